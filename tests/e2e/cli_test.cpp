// The real program, started as a user would start it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support.h"

using namespace testing_support;

namespace {

struct CliCase {
  std::vector<std::string> args;
  std::string stdin_text;
  int status;
  std::string out;
};

// An argument that begins with '/' is a switch group unless it holds a
// second '/' (an absolute path).
void expect_runs(const std::vector<CliCase>& cases, const std::map<std::string, std::string>& env = {},
                 const std::string& cwd = "") {
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const RunResult r = run_zot(c.args, env, c.stdin_text, cwd);
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, "") << shown;
  }
}

TEST(Cli, HelpAndVersion) {
  expect_runs({
      {{"--help"}, "", 0, USAGE},
      {{"--version"}, "", 0, "Zotwell Version 0.9\n"},
  });
}

TEST(Cli, HelpAndVersionCountOnlyAsTheOneArgument) {
  // Otherwise "--version" is a switch group: '-' is skipped, then v, e, r
  // and s are switches and i stops the run, silently since s came first.
  const RunResult r = run_zot({"--version", "x.hex"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST(Cli, CommandLineErrors) {
  expect_runs({
      {{"-x"}, "", 1, USAGE + "ZOT: Unknown switch\n"},
      {{"-d2"}, "", 1, USAGE + "ZOT: Unknown switch\n"},
      {{"-sx"}, "", 1, ""},
      {{"-xs"}, "", 1, USAGE + "ZOT: Unknown switch\n"},
      {{"-s", "-m", "-x"}, "", 1, "ZOT: Unknown switch\n"},
      {{"a.hex", "b.hex"}, "", 1, USAGE + "ZOT: Only one file can be specified\n"},
      {{"-sm", "a.hex", "b.hex"}, "", 1, "ZOT: Only one file can be specified\n"},
      // The pause at exit still waits after an error, even when silent.
      {{"-q", "-x"}, "", 1, USAGE + "ZOT: Unknown switch\n" + PAUSE},
      {{"-sq", "-x"}, "", 1, PAUSE},
      {{"-mq", "-x"}, "", 1, USAGE + "ZOT: Unknown switch\n"},
  });
}

TEST(Cli, AnArgumentBeginningWithASlashIsASwitchGroup) {
  expect_runs({
      {{"/P"}, "", 0, ""},
      {{"/x.hex"}, "", 1, USAGE + "ZOT: Unknown switch\n"},
  });
}

TEST(Cli, AnAbsolutePathIsTheFileNotASwitchGroup) {
  // Two names: the second '/'-argument is a path too, so it is a second file.
  expect_runs({
      {{"/tmp/a.hex", "/tmp/b.hex"}, "", 1, USAGE + "ZOT: Only one file can be specified\n"},
      {{"-s", "/D/E", "/tmp/b.hex"}, "", 1, ""},
  });
}

TEST(Cli, PurgeAndRecordEndAtOnce) {
  expect_runs({
      {{"-p"}, "", 0, ""},
      {{"-r"}, "", 0, ""},
      {{"-r", "-e", "-g", "file.hex"}, "", 0, ""},
      {{"-pq"}, "", 0, PAUSE},
      {{"-r", "-w0"}, "", 0, PAUSE},
      // q keeps the pause even under m, but m never shows or waits for it.
      {{"-pmq"}, "", 0, ""},
      {{"-p", "-x"}, "", 1, USAGE + "ZOT: Unknown switch\n"},
  });
}

TEST(Cli, NoHardwareSelected) {
  expect_runs({
      {{}, "", 1, BANNER + USAGE + "ZOT: No hardware specified\n"},
      {{"-e"}, "", 1, BANNER + USAGE + "ZOT: No hardware specified\n"},
      {{"-w1"}, "", 1, BANNER + USAGE + "ZOT: No hardware specified\n"},
      {{"-s", "-e"}, "", 1, ""},
      {{"-sm", "-e"}, "", 1, "ZOT: No hardware specified\n"},
      {{"-m", "-e"}, "", 1, BANNER + USAGE + "ZOT: No hardware specified\n"},
      {{"-w0"}, "", 1, BANNER + USAGE + "ZOT: No hardware specified\n" + PAUSE},
  });
}

// ---- With a circuit configured on the simulated chip --------------------------

// One chip for the whole test program (each test case is its own process).
const TempDir CHIP_DIR;
// Built-in row 4 asks questions and has no IN line; row 6 asks and has one.
const std::map<std::string, std::string> NO_IN = {
    {"ZQSETUP", "4"}, {"ZQPORT", "1"}, {"ZQSIM", CHIP_DIR.file("chip.hex")}};
const std::map<std::string, std::string> WITH_IN = {
    {"ZQSETUP", "6"}, {"ZQPORT", "1"}, {"ZQSIM", CHIP_DIR.file("chip.hex")}};

// Without a port a job would only pretend to work on a chip: every job
// that would touch one stops before its first step; jobs that touch none
// keep their behaviour.
TEST(CliConfigured, JobsWithoutAPortStopBeforeTheirFirstStep) {
  TempDir dir;
  write_file(dir.file("x.hex"), ":02000000FF3FC0\n:00000001FF\n");
  const std::string no_port = "ZOT: " + NO_PORT + "\n";
  const std::map<std::string, std::string> row12 = {{"ZQSETUP", "12"}};
  expect_runs(
      {
          {{"-e"}, "", 1, BANNER + no_port},
          {{"x.hex"}, "", 1, BANNER + no_port},
          {{"-n", "-f877", "x.hex"}, "", 1, BANNER + no_port},
          {{"-c3FFF!"}, "", 1, BANNER + no_port},
          {{"-v", "x.hex"}, "", 1, BANNER + no_port},
          {{"-d", "out.hex"}, "", 1, BANNER + no_port},
          {{"-g"}, "", 1, BANNER + no_port},
          {{"-h:0", "-e"}, "", 1, BANNER + no_port},
          {{"-p"}, "", 0, ""},
          {{"-r"}, "", 0, ""},
          {{"-d"}, "", 1, BANNER + USAGE + "ZOT: Need a file\n"},
      },
      row12, dir.path());
  expect_runs({{{"x.hex"}, "", 1, BANNER + no_port}}, {{"ZQSETUP", "12"}, {"ZQPORT", "5"}},
              dir.path());
  EXPECT_FALSE(std::ifstream(dir.file("out.hex")).good());
}

TEST(CliConfigured, ValidationStopsInOrder) {
  const std::string need = BANNER + USAGE + "ZOT: Need a file\n";
  expect_runs(
      {
          {{}, "", 1, need},
          {{"-d"}, "", 1, need},
          {{"-v"}, "", 1, need},
          {{"-u"}, "", 1, need},
          {{"-w1", "-d"}, "", 1, BANNER + USAGE + "ZOT: Not running Windows\n"},
          {{"-v", "f.hex"}, "", 1, BANNER + USAGE + "ZOT: Hardware cannot verify device\n"},
          {{"-s", "-v"}, "", 1, ""},
          {{"-sm", "-v", "f.hex"}, "", 1, "ZOT: Hardware cannot verify device\n"},
      },
      NO_IN);
  expect_runs({{{"-vn", "f.hex"}, "", 1, BANNER + USAGE + "ZOT: Hardware cannot verify device\n"}},
              WITH_IN);
}

TEST(CliConfigured, RejectedSetupStringStopsWithCheckSetup) {
  // Twelve characters for a parallel circuit, which needs twenty.
  expect_runs({{{"-e"}, "", 1, BANNER + "ZOT: Check setup\n"}},
              {{"ZQSETUP", "PPA-OCVM----"}, {"ZQPORT", "1"}});
}

TEST(CliConfigured, DeclinedQuestionsCancel) {
  expect_runs(
      {
          {{"-e"}, "\x03", 1, BANNER + "OK to program/read? \n\nZOT: Cancelled\n"},
          {{"-c3FF1"}, "", 1, BANNER + "OK to program/read? \n\nZOT: Cancelled\n"},
          {{"-eg"}, "#", 1, BANNER + "OK to program/read? \n\nZOT: Cancelled\n"},
          {{"-u", "f.hex"}, "\x03", 1, BANNER + "OK to program/read? \n\nZOT: Aborted\n"},
      },
      NO_IN);
}

TEST(CliConfigured, EraseAndGoWithoutAFileEraseNothing) {
  const RunResult r = run_zot({"-eg"}, NO_IN, "x");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("OK to program/read? \n\n"), BANNER.size());
  EXPECT_EQ(r.out.find("Erasing"), std::string::npos);
}

TEST(CliConfigured, EraseOnlyPrintsNoFinishedLine) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-e"}, {"-e!"}, {"-se"}}) {
    const RunResult r = run_zot(args, NO_IN, "x");
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out.find("Finished in"), std::string::npos) << args[0];
    // Only the plain e asks; ! and s keep the question away.
    EXPECT_EQ(r.out.find("OK to program/read?") != std::string::npos, args[0] == "-e") << args[0];
  }
}

TEST(CliConfigured, MissingHexFile) {
  TempDir dir;
  const std::string name = "missing.hex";
  expect_runs({{{name}, "", 1, BANNER + "Opening " + name + " ...\nZOT: Cannot open hexfile\n"},
               {{"-s", name}, "", 1, ""}},
              NO_IN, dir.path());
}

TEST(CliConfigured, ProgrammingAFileEndsWithTheElapsedTime) {
  TempDir dir;
  const std::string name = "one.hex";
  write_file(dir.file(name), ":02000000FF3FC0\n:00000001FF\n");
  const RunResult r = run_zot({name}, NO_IN, "", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find(BANNER + "Opening " + name + " ...\n"), 0u) << r.out;
  EXPECT_EQ(r.out.find("Config:"), std::string::npos);  // no IN line: nothing read back
  const auto at = r.out.rfind("Finished in ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string last = r.out.substr(at);
  EXPECT_TRUE(last == "Finished in 1 sec \n\n" ||
              (last.size() > 18 && last.substr(last.size() - 7) == " secs\n\n"))
      << last;
}

TEST(CliConfigured, IgnoredRecordsAreReported) {
  TempDir dir;
  const std::string name = "far.hex";
  // A word far beyond the 1024 words of the 16F84.
  write_file(dir.file(name), ":02300000FF3F90\n:00000001FF\n");
  const RunResult r = run_zot({"-f84", name}, NO_IN, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ZOT: warning: Some records ignored\n"), std::string::npos) << r.out;
  const RunResult quiet = run_zot({"-sf84", name}, NO_IN, "", dir.path());
  EXPECT_EQ(quiet.out, "");
}

TEST(CliConfigured, DumpOntoAnExistingFile) {
  TempDir dir;
  const std::string name = "keep.hex";
  write_file(dir.file(name), "precious");
  expect_runs(
      {
          {{"-sd", name}, "y", 1, ""},
          {{"-smd", name}, "", 1, "ZOT: Dump would overwrite existing file\n"},
          {{"-d", name}, "n", 1, BANNER + "Overwrite existing file? (y/n) \n\nZOT: Cancelled\n"},
          {{"-d", name}, "\n", 1, BANNER + "Overwrite existing file? (y/n) \n\nZOT: Cancelled\n"},
      },
      NO_IN, dir.path());
  EXPECT_EQ(read_file(dir.file(name)), "precious");
}

TEST(CliConfigured, DumpOfABlankDeviceWritesNoFile) {
  TempDir dir;
  // The simulated chip is new, and erased.
  const RunResult r = run_zot({"-d", "new.hex"}, NO_IN, "", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ZOT: PIC is erased - nothing to dump\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Opening"), std::string::npos);
  EXPECT_FALSE(std::ifstream(dir.file("new.hex")).good());
}

}  // namespace
