// The whole program on a programmer wired to GPIO lines: the real zot
// binary with ZQGPIO, in front of the simulated gpiochip and chip. Every
// job, the test mode, the h switch's precedence and unusable descriptions.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/state_file.h"
#include "support.h"

using namespace testing_support;

namespace {

using Env = std::map<std::string, std::string>;

const char* const ONE_DATA_LINE = "gpiochip0:vdd=24,mclr=~4,clk=17,data=27,pgm=23,run";
const char* const SEPARATE_LINES = "gpiochip0:vdd=24,mclr=~4,clk=17,out=27,in=22";

const sim::Device& f84() { return *sim::find_device(84); }

sim::Memory chip_in(const std::string& state) {
  sim::Memory m;
  bool created = false;
  std::string why;
  EXPECT_TRUE(sim::load_state(state, f84(), m, created, why)) << why;
  return m;
}

sim::Memory blink() {
  sim::Memory m = sim::Memory::erased(f84());
  std::string why;
  EXPECT_TRUE(sim::memory_from_hex(read_file(source_path("examples/blink84.hex")), f84(), m, why))
      << why;
  return m;
}

struct Bench {
  TempDir dir;
  std::string state = dir.file("chip.hex");
  Bench() { write_file(dir.file("blink.hex"), read_file(source_path("examples/blink84.hex"))); }
  RunResult run(const std::vector<std::string>& args, const std::string& gpio, Env extra = {},
                const std::string& keys = "") {
    Env env = {{"ZQSIM", state}, {"ZQSIMDEV", "84"}, {"ZQGPIO", gpio},
               {"ZQSIMTRACE", dir.file("trace.txt")}};
    for (const auto& [k, v] : extra) env[k] = v;
    return run_zot(args, env, keys, dir.path());
  }
  std::string final_line() {
    std::string t = read_file(dir.file("trace.txt"));
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t.substr(t.rfind('\n') + 1);
  }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(GpioEndToEnd, EveryJobRunsOnBothWirings) {
  for (const char* wiring : {ONE_DATA_LINE, SEPARATE_LINES}) {
    SCOPED_TRACE(wiring);
    Bench b;
    RunResult r = b.run({"-f84", "blink.hex"}, wiring);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Config: 3FF1\nFinished in")) << r.out;
    EXPECT_TRUE(chip_in(b.state) == blink());
    EXPECT_FALSE(contains(read_file(b.dir.file("trace.txt")), "VIOLATION"));

    r = b.run({"-f84", "-v", "blink.hex"}, wiring);
    EXPECT_EQ(r.status, 0) << r.out;

    r = b.run({"-f84", "-d", "copy.hex"}, wiring);
    EXPECT_EQ(r.status, 0) << r.out;
    sim::Memory dumped = sim::Memory::erased(f84());
    std::string why;
    ASSERT_TRUE(sim::memory_from_hex(read_file(b.dir.file("copy.hex")), f84(), dumped, why)) << why;
    EXPECT_TRUE(dumped == blink());

    r = b.run({"-f84", "-e"}, wiring, {}, "y");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(chip_in(b.state).code, sim::Memory::erased(f84()).code);

    r = b.run({"-f84", "-c3FF2"}, wiring);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(chip_in(b.state).config, 0x3FF2);
  }
}

TEST(GpioEndToEnd, GoReleasesTheChipOnlyWhenTheCircuitCanRunIt) {
  Bench b;
  EXPECT_EQ(b.run({"-f84", "-g", "blink.hex"}, ONE_DATA_LINE).status, 0);
  EXPECT_TRUE(contains(b.final_line(), "chip=running")) << b.final_line();
  EXPECT_EQ(b.run({"-f84", "-g", "blink.hex"}, SEPARATE_LINES).status, 0);
  EXPECT_TRUE(contains(b.final_line(), "chip=off")) << b.final_line();
}

TEST(GpioEndToEnd, TestModeNamesEachSignalsLine) {
  Bench b;
  const RunResult r = b.run({"-f84", "blink.hex"}, ONE_DATA_LINE, {{"ZQDEBUG", "1"}}, "xxxxxx\003");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* line : {"Hardware setup: GPIO lines\n", "Lines (/dev/gpiochip0):\n",
                           "  CLK: line 17 (GPIO17)\n", "VDD on [line 24 (GPIO24)] ... ",
                           "MCLR high [line 4 (GPIO4)] ... "})
    EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
}

TEST(GpioEndToEnd, TheHSwitchWinsOverZqgpio) {
  Bench b;
  // Built-in row 6 on LPT1: the simulated PC port, not the GPIO lines.
  const RunResult r = b.run({"-h6:1", "-f84", "blink.hex"}, ONE_DATA_LINE, {}, "y");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(read_file(b.dir.file("trace.txt")), "on LPT1"));
}

TEST(GpioEndToEnd, AnUnusableDescriptionStopsWithCheckSetup) {
  struct Case {
    const char* gpio;
    const char* says;
  } cases[] = {
      {"gpiochip0:vdd=24,mclr=4,clk=17,bogus=27", "unknown signal"},
      {"gpiochip0:vdd=24,mclr=24,clk=17,data=27", "24"},
      {"gpiochip0:vdd=24,mclr=4,data=27", "no line for clk"},
  };
  for (const Case& c : cases) {
    Bench b;
    const RunResult r = b.run({"-f84", "blink.hex"}, c.gpio);
    EXPECT_EQ(r.status, 1) << c.gpio;
    EXPECT_TRUE(contains(r.out, c.says)) << c.gpio << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "ZOT: Check setup\n")) << r.out;
  }
}

}  // namespace
