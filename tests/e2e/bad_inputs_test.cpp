// Hostile inputs, one table: hex files that are missing, unreadable, a
// folder, a pipe, huge, binary or with endless lines; setup strings full of
// odd characters; out-of-range numbers in switches and variables; dump
// targets that cannot be written. Each must end with its clear message and
// status, and none may program the chip: the simulated chip's state file
// stays as it was and its trace shows no programming cycle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "support.h"

using namespace testing_support;

namespace {

constexpr uid_t NOBODY = 65534;
const std::string HEX = source_path("examples/blink84.hex");

struct BadInput {
  const char* what;
  std::vector<std::string> args;           // "@name" stands for a file in the test's folder
  std::map<std::string, std::string> env;  // over the simulated circuit's settings
  std::string shown;                       // expected in the output ("@" as in args)
  int status;
  bool as_nobody = false;                  // root ignores permission bits
  std::string stdin_text = "";
};

std::string long_text(size_t n, char c) { return std::string(n, c); }

// Bytes of every value, in a fixed order, none of them a ':' first.
std::string binary_bytes() {
  std::string s(1, '\x7f');
  uint32_t x = 12345;
  for (int i = 0; i < 65536; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>(x >> 24));
  }
  return s;
}

class BadInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_state();
    if (geteuid() != 0) GTEST_SKIP() << "the permission cases need root to set up";
    chmod(dir_.path().c_str(), 0755);
    // The chip holds a program, so a dump has something to write and any
    // programming or erasing would show in the state file.
    ASSERT_EQ(run_zot({HEX}, base_env()).status, 0);
    make_files();
    // Runs as nobody must still reach the chip's files.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      if (e.path().filename().string().rfind("chip.hex", 0) == 0) {
        ASSERT_EQ(chown(e.path().c_str(), NOBODY, NOBODY), 0);
      }
    }
    ASSERT_EQ(chown(dir_.path().c_str(), NOBODY, NOBODY), 0);
  }

  void make_files() {
    write_file(at("@unreadable.hex"), read_file(HEX));
    chmod(at("@unreadable.hex").c_str(), 0600);  // root's own
    mkdir(at("@folder").c_str(), 0755);
    mkdir(at("@read-only").c_str(), 0555);  // root's, nobody cannot write in it
    write_file(at("@existing.hex"), ":00000001FF\n");
    // nobody may write this one but not read it.
    write_file(at("@write-only.hex"), ":00000001FF\n");
    ASSERT_EQ(chown(at("@write-only.hex").c_str(), NOBODY, NOBODY), 0);
    chmod(at("@write-only.hex").c_str(), 0200);
    // 5 GB that take no room: a hole reads as NUL bytes.
    write_file(at("@huge.hex"), "");
    ASSERT_EQ(truncate(at("@huge.hex").c_str(), 5LL << 30), 0);
    write_file(at("@binary.hex"), binary_bytes());
    write_file(at("@empty.hex"), "");
    write_file(at("@endless-record.hex"), ":" + long_text(1 << 20, 'F') + "\n");
    write_file(at("@endless-garbage.hex"),
               ":020000000528D1\n" + long_text(1 << 20, 'x'));  // no line end at all
    write_file(at("@lower-case.hex"), ":020000000528d1\n:00000001FF\n");
    write_file(at("@truncated.hex"), ":1000000005");
    write_file(at("@no-end-record.hex"), ":020000000528D1\n");
    write_file(at("@type7.hex"), ":020000070100F6\n:00000001FF\n");
    write_file(at("@end-with-data.hex"), ":020000000528D1\n:020000010100FC\n");
  }

  std::map<std::string, std::string> base_env() const {
    return {{"ZQSIM", dir_.file("chip.hex")}, {"ZQSETUP", "12"}, {"ZQPORT", "1"},
            {"ZQSIMTRACE", dir_.file("trace.txt")}};
  }
  std::string at(const std::string& text) const {
    std::string out = text;
    for (auto p = out.find('@'); p != std::string::npos; p = out.find('@', p + 1))
      out.replace(p, 1, dir_.path() + "/");
    return out;
  }

  TempDir dir_;
};

TEST_F(BadInputs, EachEndsWithItsMessageAndLeavesTheChipAlone) {
  const std::string setup_chars = "\x01\x02\t\x1b[2J%s%n\xff\xfe:/\\\"'`$(x);|&";
  const std::vector<BadInput> cases = {
      // Hex files.
      {"missing hex file", {"@missing.hex"}, {}, "ZOT: Cannot open hexfile\n", 1},
      {"unreadable hex file", {"@unreadable.hex"}, {}, "ZOT: Cannot open hexfile\n", 1, true},
      {"a folder as hex file", {"@folder"}, {},
       "ZOT: Cannot open hexfile @folder: Is a directory\n", 1},
      {"hex file on a pipe", {"/dev/stdin"}, {},
       "ZOT: Hex file must be a regular file (cannot seek)\n", 1, false, read_file(HEX)},
      {"huge file of NUL bytes", {"@huge.hex"}, {}, "ZOT: ':' expected\n", 1},
      {"binary file", {"@binary.hex"}, {}, "ZOT: ':' expected\n", 1},
      {"empty file", {"@empty.hex"}, {}, "ZOT: ':' expected\n", 1},
      {"a record a megabyte long", {"@endless-record.hex"}, {},
       "ZOT: Unknown record type FF on line 1\n", 1},
      {"a megabyte of garbage without a line end", {"@endless-garbage.hex"}, {},
       "ZOT: ':' expected\n", 1},
      {"lower-case hex digits", {"@lower-case.hex"}, {}, "ZOT: Hex digit expected\n", 1},
      {"record cut short", {"@truncated.hex"}, {}, "ZOT: Unexpected EOF\n", 1},
      {"no end record", {"@no-end-record.hex"}, {}, "ZOT: ':' expected\n", 1},
      {"record of an unknown type", {"@type7.hex"}, {}, "ZOT: Unknown record type 07 on line 1\n", 1},
      {"end record with data", {"@end-with-data.hex"}, {},
       "ZOT: End record with data (record type 01) on line 2\n", 1},
      // Setup strings.
      {"empty setup", {HEX}, {{"ZQSETUP", ""}}, "ZOT: No hardware specified\n", 1},
      {"setup of odd characters", {HEX}, {{"ZQSETUP", setup_chars}}, "ZOT: Check setup\n", 1},
      {"odd characters on the spare pins", {"-v", HEX},
       {{"ZQSETUP", "PIAcrv" + setup_chars.substr(0, 7) + "i\x7f\x80o\x01mp"}}, "Finished in", 0},
      {"short text with odd characters", {HEX}, {{"ZQSETUP", setup_chars.substr(0, 5)}},
       "ZOT: No hardware specified\n", 1},
      {"setup of 5000 characters", {HEX}, {{"ZQSETUP", "P" + long_text(4999, 'O')}},
       "ZOT: Check setup\n", 1},
      {"row number far out of range", {HEX}, {{"ZQSETUP", "99999999999"}},
       "ZOT: No hardware specified\n", 1},
      {"negative row number", {HEX}, {{"ZQSETUP", "-1"}}, "ZOT: No hardware specified\n", 1},
      {"h switch row out of range", {"-h14:1", HEX}, {}, "ZOT: No hardware specified\n", 1},
      {"h switch port out of range", {"-h12:7", HEX}, {},
       "ZOT: Port number 7 is out of range (0 to 4)\nZOT: Check setup\n", 1},
      {"h switch with odd characters", {"-h" + setup_chars.substr(0, 12), HEX}, {},
       "ZOT: Check setup\n", 1},
      // Numbers out of range: ports mean no port, timings fall back to the defaults.
      {"port variable out of range", {HEX}, {{"ZQPORT", "99999"}}, "ZOT: No port selected", 1},
      {"timing switch out of range", {"-t99999:-99999", "-v", HEX}, {}, "Finished in", 0},
      {"timing variables out of range", {"-v", HEX},
       {{"ZQCYCLE", "0"}, {"ZQPWRUP", "-1"}, {"ZQDELAY", "99999999999"}}, "Finished in", 0},
      {"w switch with a value", {"-w1", HEX}, {}, "ZOT: Not running Windows\n", 1},
      // Dump targets.
      {"dump into a missing folder", {"-d", "@missing/dump.hex"}, {},
       "ZOT: Cannot create hexfile @missing/dump.hex: No such file or directory\n", 1},
      {"dump into a read-only folder", {"-d", "@read-only/dump.hex"}, {},
       "ZOT: Cannot create hexfile @read-only/dump.hex: Permission denied\n", 1, true},
      {"dump onto a folder", {"-d", "@folder"}, {},
       "ZOT: Cannot create hexfile @folder: Is a directory\n", 1},
      {"silent dump onto an existing file", {"-sm", "-d", "@existing.hex"}, {},
       "ZOT: Dump would overwrite existing file\n", 1},
      {"silent dump onto a file that cannot be read", {"-sm", "-d", "@write-only.hex"}, {},
       "ZOT: Dump would overwrite existing file\n", 1, true},
      {"dump onto a file that cannot be read, declined", {"-d", "@write-only.hex"}, {},
       "Overwrite existing file? (y/n) \n\nZOT: Cancelled\n", 1, true, "n"},
  };

  const std::string state = dir_.file("chip.hex");
  const std::string programmed = read_file(state);
  for (const auto& c : cases) {
    ChildOptions o;
    for (const auto& a : c.args) o.args.push_back(at(a));
    o.env = base_env();
    for (const auto& [k, v] : c.env) o.env[k] = v;
    if (c.as_nobody) o.user = NOBODY;
    std::filesystem::remove(dir_.file("trace.txt"));
    ChildProcess child(o);
    child.send(c.stdin_text);
    child.close_input();
    const int status = child.wait();
    EXPECT_EQ(status, c.status) << c.what << "\n" << child.out();
    EXPECT_NE(child.out().find(at(c.shown)), std::string::npos) << c.what << "\n" << child.out();
    EXPECT_EQ(child.err(), "") << c.what;
    EXPECT_EQ(read_file(state), programmed) << c.what;
    EXPECT_EQ(read_file(dir_.file("trace.txt")).find("chip: programming cycle"), std::string::npos)
        << c.what;
  }
  EXPECT_EQ(read_file(at("@existing.hex")), ":00000001FF\n");
  EXPECT_EQ(read_file(at("@write-only.hex")), ":00000001FF\n");
  EXPECT_FALSE(std::filesystem::exists(at("@read-only/dump.hex")));
  EXPECT_TRUE(std::filesystem::is_empty(at("@folder")));
}

}  // namespace
