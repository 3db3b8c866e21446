#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hex.h"
#include "hw.h"
#include "prog.h"
#include "support.h"
#include "ui.h"

using namespace testing_support;

namespace {

// Every module back to its start, and the hardware settings that switches
// fill at their program-start values.
void fresh_start() {
  reset_all_state();
  prompt_enabled = port_number = prog_cycle_ms = power_up_ms = -1;
  hw_setup = hw_description{};
}

class SwitchesTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_start(); }
  void TearDown() override { fresh_start(); }
};

// Reads the arguments (after the program's own name) as a command line and
// keeps them alive, since file_name points into them. status is the exit
// status when reading stopped the run.
struct CommandLine {
  std::vector<std::string> args;
  std::vector<char*> argv;
  std::optional<int> status;
  std::string out;

  explicit CommandLine(std::vector<std::string> arguments) : args(std::move(arguments)) {
    args.insert(args.begin(), "zot");
    for (auto& a : args) argv.push_back(a.data());
    ExitTrap trap;
    StdoutCapture capture;
    status = exit_status_of([&] { read_command_line(static_cast<int>(argv.size()), argv.data()); });
    out = capture.text();
  }
};

// Every setting of the command line in one comparable picture.
struct Settings {
  int dump = 0, erase = 0, verify = 0, go = 0, debug = 0, silent = 0, no_read = 0, update = 0,
      mplab = 0, winui = 0, config = 0, record = 0, purge = 0, pause = 0;
  unsigned config_value = 0;
  int prompt = -1, cycle = -1, power = -1, port = -1;
  std::string file = "(none)";
  std::string setup = "(none)";
  bool operator==(const Settings&) const = default;
};

Settings current() {
  Settings s;
  s.dump = opt_dump, s.erase = opt_erase, s.verify = opt_verify, s.go = opt_go;
  s.debug = opt_debug, s.silent = opt_silent, s.no_read = opt_no_read, s.update = opt_update;
  s.mplab = opt_mplab, s.winui = opt_winui, s.config = opt_config, s.record = opt_record;
  s.purge = opt_purge, s.pause = pause_at_exit, s.config_value = config_value;
  s.prompt = prompt_enabled, s.cycle = prog_cycle_ms, s.power = power_up_ms, s.port = port_number;
  if (file_name) s.file = file_name;
  if (hw_setup.setup) s.setup = hw_setup.setup;
  return s;
}

std::ostream& operator<<(std::ostream& os, const Settings& s) {
  return os << "d" << s.dump << " e" << s.erase << " v" << s.verify << " g" << s.go << " q" << s.debug
            << " s" << s.silent << " n" << s.no_read << " u" << s.update << " m" << s.mplab << " w"
            << s.winui << " c" << s.config << "=" << std::hex << s.config_value << std::dec << " r"
            << s.record << " p" << s.purge << " pause" << s.pause << " !" << s.prompt << " t"
            << s.cycle << ":" << s.power << " port" << s.port << " file " << s.file << " setup "
            << s.setup;
}

struct SwitchCase {
  std::vector<std::string> args;
  Settings (*expected)();
};

TEST_F(SwitchesTest, ArgumentListsGiveTheirSettings) {
  const std::vector<SwitchCase> cases = {
      {{}, [] { return Settings{}; }},
      {{"prog.hex"}, [] { Settings s; s.file = "prog.hex"; return s; }},
      {{"-d", "x.hex", "-e"}, [] { Settings s; s.dump = s.erase = 1; s.file = "x.hex"; return s; }},
      {{"-d-e"}, [] { Settings s; s.dump = s.erase = 1; return s; }},
      {{"-d/e"}, [] { Settings s; s.dump = s.erase = 1; return s; }},
      {{"/D"}, [] { Settings s; s.dump = 1; return s; }},
      {{"-DEVG"}, [] { Settings s; s.dump = s.erase = s.verify = s.go = 1; return s; }},
      {{"-snumrp"}, [] { Settings s; s.silent = s.no_read = s.update = s.mplab = s.record = s.purge = 1; return s; }},
      {{"-q"}, [] { Settings s; s.debug = s.pause = 1; return s; }},
      {{"-!"}, [] { Settings s; s.prompt = 0; return s; }},
      {{"-"}, [] { Settings s; return s; }},
      {{"-dd", "-d"}, [] { Settings s; s.dump = 1; return s; }},
      // c owns the rest of its group: letters after the value are not switches.
      {{"-c12AFg"}, [] { Settings s; s.config = 1; s.config_value = 0x12AF; return s; }},
      {{"-c12AFd"}, [] { Settings s; s.config = 1; s.config_value = 0x2AFD; return s; }},
      {{"-c"}, [] { Settings s; s.config = 1; return s; }},
      {{"-cxg"}, [] { Settings s; s.config = 1; return s; }},
      {{"-gc3f"}, [] { Settings s; s.go = s.config = 1; s.config_value = 0x3F; return s; }},
      {{"-c1", "-c2"}, [] { Settings s; s.config = 1; s.config_value = 2; return s; }},
      // t: each half only when given.
      {{"-t:40"}, [] { Settings s; s.power = 40; return s; }},
      {{"-t15"}, [] { Settings s; s.cycle = 15; return s; }},
      {{"-t15:"}, [] { Settings s; s.cycle = 15; return s; }},
      {{"-t10:30", "-t20"}, [] { Settings s; s.cycle = 20; s.power = 30; return s; }},
      {{"-t"}, [] { Settings s; return s; }},
      {{"-t-5:70000"}, [] { Settings s; s.cycle = -5; s.power = 4464; return s; }},
      // h: the setup text up to the first colon, the port after it.
      {{"-h:2"}, [] { Settings s; s.port = 2; return s; }},
      {{"-h3"}, [] { Settings s; s.setup = "3"; return s; }},
      {{"-h3:2:1"}, [] { Settings s; s.setup = "3"; s.port = 2; return s; }},
      {{"-hPIM-oc--------------:0"}, [] { Settings s; s.setup = "PIM-oc--------------"; s.port = 0; return s; }},
      {{"-h4", "-h5"}, [] { Settings s; s.setup = "5"; return s; }},
      {{"-h4", "-h:1"}, [] { Settings s; s.setup = "4"; s.port = 1; return s; }},
      // w takes exactly one character.
      {{"-w0d"}, [] { Settings s; s.pause = 1; s.dump = 1; return s; }},
      {{"-wd"}, [] { Settings s; s.winui = 1; return s; }},
      {{"-w"}, [] { Settings s; s.winui = 1; return s; }},
      {{"-dw"}, [] { Settings s; s.dump = s.winui = 1; return s; }},
      {{"-w1", "-w0"}, [] { Settings s; s.pause = 1; return s; }},
      {{"-w0", "-w1"}, [] { Settings s; s.winui = 1; s.pause = 1; return s; }},
      {{"-w-e"}, [] { Settings s; s.winui = 1; s.erase = 1; return s; }},
  };
  for (const auto& c : cases) {
    fresh_start();
    CommandLine cl(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_FALSE(cl.status.has_value()) << shown << "stopped: " << cl.out;
    EXPECT_EQ(current(), c.expected()) << shown;
  }
}

TEST_F(SwitchesTest, HardwareTextIsTheUsersOwnCircuit) {
  CommandLine cl({"-h7:3"});
  EXPECT_STREQ(hw_setup.setup, "7");
  EXPECT_STREQ(hw_setup.label, "User defined");
  EXPECT_EQ(hw_setup.number, -1);
  EXPECT_EQ(port_number, 3);
}

TEST_F(SwitchesTest, AnEmptyHardwareTextLeavesTheSelectionAlone) {
  hw_setup.label = "untouched";
  CommandLine cl({"-h:1"});
  EXPECT_EQ(hw_setup.setup, nullptr);
  EXPECT_STREQ(hw_setup.label, "untouched");
}

TEST_F(SwitchesTest, ValueTextsOfAnyLengthAreTakenWhole) {
  const std::string setup(100000, 'x');
  std::string digits(50000, '0');
  CommandLine cl({"-h" + setup + ":" + digits + "3", "-t" + digits + "30:" + digits + "40",
                  "-f" + digits + "84", "-c" + std::string(70000, 'F') + "0123"});
  ASSERT_FALSE(cl.status.has_value());
  ASSERT_NE(hw_setup.setup, nullptr);
  EXPECT_EQ(std::string(hw_setup.setup), setup);
  EXPECT_EQ(port_number, 3);
  EXPECT_EQ(prog_cycle_ms, 30);
  EXPECT_EQ(power_up_ms, 40);
  EXPECT_EQ(code_size, 1024);
  EXPECT_EQ(data_size, 64);
  EXPECT_EQ(config_value, 0x0123);
}

TEST_F(SwitchesTest, TheSetupTextOutlivesTheArgument) {
  {
    std::string arg = "-hPPA-OCVM----I-------";
    parse_switches(arg.c_str() + 1);
    arg.assign(arg.size(), '#');
  }
  EXPECT_STREQ(hw_setup.setup, "PPA-OCVM----I-------");
}

struct StopCase {
  std::vector<std::string> args;
  bool usage;
  std::string error;  // the error line, or empty when none shows
};

TEST_F(SwitchesTest, CommandLineErrorsStopWithUsageAndErrorLine) {
  const std::string unknown = "ZOT: Unknown switch\n";
  const std::string second = "ZOT: Only one file can be specified\n";
  const std::vector<StopCase> cases = {
      {{"-x"}, true, unknown},
      {{"-d2"}, true, unknown},
      {{"-e g"}, true, unknown},
      {{"-sx"}, false, ""},
      {{"-xs"}, true, unknown},
      {{"-x", "-s"}, true, unknown},
      {{"-s", "-m", "-x"}, false, unknown},
      {{"-ms", "-x"}, false, unknown},
      {{"-mx"}, true, unknown},
      {{"a.hex", "b.hex"}, true, second},
      {{"-s", "a.hex", "b.hex"}, false, ""},
      {{"-sm", "a.hex", "b.hex"}, false, second},
  };
  for (const auto& c : cases) {
    fresh_start();
    CommandLine cl(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(cl.status, 1) << shown;
    const bool has_usage = cl.out.find("Usage: ZOT  [ -devgqsnumwcrphft! ]  hexfile\n\n") == 0;
    EXPECT_EQ(has_usage, c.usage) << shown << cl.out;
    const std::string tail = cl.out.substr(cl.out.size() - std::min(cl.out.size(), c.error.size()));
    EXPECT_EQ(tail, c.error) << shown << cl.out;
    if (!c.usage) {
      EXPECT_EQ(cl.out, c.error) << shown;
    }
  }
}

TEST_F(SwitchesTest, AStopDoesNotSeeTheSwitchesAfterIt) {
  CommandLine cl({"-dx", "-e"});
  EXPECT_EQ(cl.status, 1);
  EXPECT_EQ(opt_dump, 1);
  EXPECT_EQ(opt_erase, 0);
}

struct SplitCase {
  std::string text, first, second;
};

TEST_F(SwitchesTest, SplitAtColonCutsAtTheFirstColon) {
  const std::vector<SplitCase> cases = {
      {"abc:def:g", "abc", "def:g"}, {"abc", "abc", ""}, {":x", "", "x"},
      {"", "", ""},                  {"84:", "84", ""},  {"::", "", ":"},
  };
  for (const auto& c : cases) {
    char first[16], second[16];
    split_at_colon(c.text.c_str(), first, second, sizeof first);
    EXPECT_EQ(std::string(first), c.first) << c.text;
    EXPECT_EQ(std::string(second), c.second) << c.text;
  }
}

TEST_F(SwitchesTest, SplitAtColonNeverWritesPastItsBuffers) {
  char buffers[2][8];
  std::memset(buffers, '#', sizeof buffers);
  split_at_colon("abcdefghijkl:mnopqrstuvwxyz", buffers[0], buffers[1], 4);
  EXPECT_STREQ(buffers[0], "abc");
  EXPECT_STREQ(buffers[1], "mno");
  EXPECT_EQ(std::string(buffers[0] + 4, 4), "####");
  EXPECT_EQ(std::string(buffers[1] + 4, 4), "####");
}

}  // namespace
