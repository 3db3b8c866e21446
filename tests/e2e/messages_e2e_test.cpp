// What the program says when things are not as they seem, end to end on the
// simulated circuit and chip: output that cannot be written fails the run; a
// dump whose size is unknown, an f value that names no device, ID words that
// need an erase and a chip that runs its own program are named as such.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "sim/chip.h"
#include "sim/state_file.h"
#include "hex_support.h"
#include "support.h"

using namespace testing_support;

namespace {

using Env = std::map<std::string, std::string>;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const sim::Device& chip_named(const std::string& name) {
  const sim::Device* d = sim::find_device_named(name);
  if (d == nullptr) throw std::runtime_error("no simulated chip " + name);
  return *d;
}

std::string hex_of(const std::map<uint32_t, uint16_t>& words) { return hex_support::words_file(words); }

const std::string SMALL_IMAGE = hex_of({{0, 0x2805}, {1, 0x0183}, {0x2007, 0x3FF1}});

// A chip in its socket on built-in row 12 (PC port, VDD switched).
class Socket {
 public:
  explicit Socket(const std::string& device) : Socket(device, sim::Memory::erased(chip_named(device))) {}
  Socket(const std::string& device, const sim::Memory& contents) : device_(chip_named(device)), name_(device) {
    std::string why;
    if (!sim::save_state(state(), device_, contents, why)) throw std::runtime_error(why);
  }
  std::string state() const { return dir_.file("chip.hex"); }
  const std::string& dir() const { return dir_.path(); }
  void file(const std::string& name, const std::string& text) const { write_file(dir_.file(name), text); }
  Env env(const Env& extra = {}) const {
    Env e = {{"ZQSIM", state()}, {"ZQSIMDEV", name_}, {"ZQSETUP", "12"}, {"ZQPORT", "1"}, {"ZQPWRUP", "5"}};
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }
  RunResult run(const std::vector<std::string>& args, const Env& extra = {}) const {
    return run_zot(args, env(extra), "", dir_.path());
  }

 private:
  const sim::Device& device_;
  std::string name_;
  TempDir dir_;
};

// ---- Output that cannot be written --------------------------------------------------------

struct OutputCase {
  const char* name;
  std::vector<std::string> args;
  bool on_chip;  // a job on the simulated chip
};

class LostOutput : public ::testing::TestWithParam<OutputCase> {};

// Standard output on /dev/full: every write fails with ENOSPC.
TEST_P(LostOutput, FailsTheRunWithTheReasonOnStandardError) {
  const OutputCase& c = GetParam();
  Socket s("84");
  s.file("small.hex", SMALL_IMAGE);
  ChildOptions o;
  o.binary = "/bin/sh";
  o.args = {"-c", "exec \"$0\" \"$@\" >/dev/full", ZOT_BINARY};
  o.args.insert(o.args.end(), c.args.begin(), c.args.end());
  if (c.on_chip) o.env = s.env();
  o.cwd = s.dir();
  ChildProcess child(o);
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(child.err(), "ZOT: Cannot write the output: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, LostOutput,
    ::testing::Values(OutputCase{"Devices", {"--devices"}, false}, OutputCase{"Circuits", {"--circuits"}, false},
                      OutputCase{"Help", {"--help"}, false}, OutputCase{"Version", {"--version"}, false},
                      OutputCase{"UsageError", {"-x"}, false}, OutputCase{"Program", {"-f84", "small.hex"}, true},
                      OutputCase{"Verify", {"-f84", "-v", "small.hex"}, true},
                      OutputCase{"Identify", {"-f84", "--identify"}, true},
                      OutputCase{"Blank", {"-f84", "--blank"}, true},
                      OutputCase{"Decode", {"--decode", "-f628A", "3F10"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Sizes the program cannot know -----------------------------------------------------------

const std::string UNKNOWN_SIZE =
    "ZOT: warning: the device has no known device ID, so its size is unknown: the dump holds 8192 "
    "program words and 256 data bytes; name the device with the f switch (for example -f84)\n";

struct DumpSizeCase {
  const char* device;
  std::vector<std::string> args;
  bool warned;
  size_t copies;  // of the program in the dump
};

class DumpSize : public ::testing::TestWithParam<DumpSizeCase> {};

// A chip without a device ID dumped without f: the dump keeps the largest
// sizes, and says so.
TEST_P(DumpSize, UnknownSizeIsNamed) {
  const DumpSizeCase& c = GetParam();
  Socket s(c.device);
  s.file("small.hex", SMALL_IMAGE);
  ASSERT_EQ(s.run({std::string("-f") + c.device, "small.hex"}).status, 0);
  std::vector<std::string> args = c.args;
  args.push_back("out.hex");
  const RunResult r = s.run(args);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(contains(r.out, UNKNOWN_SIZE), c.warned) << r.out;
  if (c.warned) {
    EXPECT_TRUE(contains(r.out, UNKNOWN_SIZE + "Reading ...\n")) << "named before the read";
  }
  // Words 0 and 1 as the dump writes them, low byte first: a 1024-word
  // chip read as 8192 words shows them eight times.
  const std::string dump = read_file(s.dir() + "/out.hex");
  size_t copies = 0;
  for (size_t at = dump.find("05288301"); at != std::string::npos; at = dump.find("05288301", at + 1)) ++copies;
  EXPECT_EQ(copies, c.copies);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, DumpSize,
    ::testing::Values(
        DumpSizeCase{"84", {"-d"}, true, 8}, DumpSizeCase{"83", {"-d"}, true, 16},
        DumpSizeCase{"84", {"-df84"}, false, 1}, DumpSizeCase{"84", {"-df16:8"}, false, 1},
        DumpSizeCase{"877", {"-d"}, false, 1}),
    [](const auto& info) { return std::string("PIC16F") + info.param.device + "_" + std::to_string(info.index); });

struct SwitchCase {
  const char* value;
  const char* warning;      // nullptr: none
  const char* then = "";    // a second f switch after it
};

class DeviceSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(DeviceSwitch, AValueNamingNoDeviceIsWarned) {
  const SwitchCase& c = GetParam();
  Socket s("84");
  s.file("small.hex", SMALL_IMAGE);
  std::vector<std::string> args = {std::string("-f") + c.value, "small.hex"};
  if (*c.then != '\0') args.insert(args.begin() + 1, std::string("-f") + c.then);
  const RunResult r = s.run(args);
  if (c.warning == nullptr) {
    EXPECT_FALSE(contains(r.out, "names no known device")) << r.out;
  } else {
    EXPECT_TRUE(contains(r.out, BANNER + "ZOT: warning: " + c.warning + "\nOpening small.hex ...\n")) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, DeviceSwitch,
    ::testing::Values(
        SwitchCase{"99", "-f99 names no known device (zot --devices lists them): using 99 program words and "
                         "256 data bytes"},
        SwitchCase{"16F84", "-f16F84 names no known device (zot --devices lists them): using 16 program words "
                            "and 256 data bytes; -f84 names the 16F84"},
        SwitchCase{"16f628a", "-f16f628a names no known device (zot --devices lists them): using 16 program "
                              "words and 256 data bytes; -f628A names the 16F628A"},
        SwitchCase{"84", nullptr}, SwitchCase{"84a", nullptr}, SwitchCase{"1024:64", nullptr},
        SwitchCase{"99:64", nullptr}, SwitchCase{"0", nullptr}, SwitchCase{"99", nullptr, "84"}),
    [](const auto& info) { return "F" + std::to_string(info.index); });

// ---- What a chip that only clears bits needs -----------------------------------------------------

struct EraseCase {
  const char* device;
  bool ids;  // the IDs need an erase (else the configuration word)
  const char* what;
};

class NeedsErase : public ::testing::TestWithParam<EraseCase> {};

TEST_P(NeedsErase, NamesTheWordsThatNeedIt) {
  const EraseCase& c = GetParam();
  sim::Memory used = sim::Memory::erased(chip_named(c.device));
  used.ids = {0x0000, 0x0000, 0x0000, 0x0000};
  used.config = 0x3F30;
  Socket s(c.device, used);
  std::map<uint32_t, uint16_t> image = {{0x2007, c.ids ? 0x3F30 : 0x3F70}};
  if (c.ids) image[0x2001] = 0x0005;
  s.file("image.hex", hex_of(image));
  const std::string before = read_file(s.state());
  const RunResult r = s.run({std::string("-f") + c.device, "image.hex"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, std::string("ZOT: Device 16F") + c.device + " holds " + c.what +
                                  " that need an erase: use -e to erase it first (-eu keeps its other contents)\n"))
      << r.out;
  EXPECT_EQ(read_file(s.state()), before) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(
    Families, NeedsErase,
    ::testing::Values(EraseCase{"628A", true, "ID words"}, EraseCase{"88", true, "ID words"},
                      EraseCase{"819", true, "ID words"}, EraseCase{"628A", false, "configuration words"},
                      EraseCase{"88", false, "configuration words"}),
    [](const auto& info) { return std::string("PIC16F") + info.param.device + (info.param.ids ? "_ids" : "_config"); });

// ---- A chip that runs its own program ----------------------------------------------------------------

const std::string NO_ANSWER =
    "ZOT: No device answers (device ID reads 0000): check that the chip sits in the socket the right "
    "way round, the programmer's supply and cable, and the setup";
const std::string RUNS_ITS_PROGRAM =
    "; a chip set to MCLR off with the internal oscillator runs its own program and needs a circuit that "
    "switches VDD (VPP before VDD)";

struct RunningCase {
  const char* device;
  const char* setup;  // ZQSETUP
  int status;
  std::string line;   // in the output; empty: no "No device answers"
};

class SelfRunningChip : public ::testing::TestWithParam<RunningCase> {};

// MCLR off with the internal oscillator: without VDD switched the chip runs
// before MCLR reaches VPP, and does not answer.
TEST_P(SelfRunningChip, NoAnswerSaysWhatItNeeds) {
  const RunningCase& c = GetParam();
  sim::Memory running = sim::Memory::erased(chip_named(c.device));
  running.config = 0x3F10;
  Socket s(c.device, running);
  s.file("small.hex", hex_of({{0, 0x2805}, {0x2007, 0x3F10}}));
  const RunResult r = s.run({std::string("-f") + c.device, "small.hex"}, {{"ZQSETUP", c.setup}});
  EXPECT_EQ(r.status, c.status) << r.out;
  if (c.line.empty()) {
    EXPECT_FALSE(contains(r.out, "No device answers")) << r.out;
  } else {
    EXPECT_TRUE(contains(r.out, c.line + "\n")) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Circuits, SelfRunningChip,
    ::testing::Values(RunningCase{"628A", "8", 1, NO_ANSWER + RUNS_ITS_PROGRAM},
                      RunningCase{"88", "8", 1, NO_ANSWER + RUNS_ITS_PROGRAM},
                      RunningCase{"819", "8", 1, NO_ANSWER + RUNS_ITS_PROGRAM},
                      RunningCase{"628A", "12", 0, ""}, RunningCase{"88", "12", 0, ""}),
    [](const auto& info) { return std::string("PIC16F") + info.param.device + "_row" + info.param.setup; });

// A chip that does not run its own program and is absent: no such hint.
TEST(SelfRunningChipHint, NotForAChipThatEntersWithVddFirst) {
  Socket s("877A");
  s.file("small.hex", SMALL_IMAGE);
  const RunResult r = s.run({"-f877A", "small.hex"}, {{"ZQSETUP", "8"}, {"ZQSIMFAULT", "absent"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "No device answers")) << r.out;
  EXPECT_FALSE(contains(r.out, RUNS_ITS_PROGRAM)) << r.out;
}

}  // namespace
