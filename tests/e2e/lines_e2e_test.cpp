// The whole program on programmers that are not PC ports: GPIO lines
// (ZQGPIO, in front of the simulated gpiochip) and an FTDI adapter in
// bit-bang mode (ZQFTDI, in front of the simulated adapter), with the real
// zot binary. Every job, the test mode, the h switch's precedence and
// unusable descriptions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "child_process.h"
#include "sim/state_file.h"
#include "support.h"

using namespace testing_support;

namespace {

using Env = std::map<std::string, std::string>;

const char* const ONE_DATA_LINE = "gpiochip0:vdd=24,mclr=~4,clk=17,data=27,pgm=23,run";
const char* const SEPARATE_LINES = "gpiochip0:vdd=24,mclr=~4,clk=17,out=27,in=22";

// A programmer by its variable and description.
struct Wiring {
  const char* variable;
  const char* text;
};
const Wiring WIRINGS[] = {
    {"ZQGPIO", ONE_DATA_LINE},
    {"ZQGPIO", SEPARATE_LINES},
    {"ZQFTDI", "0403:6001/vdd=D4,mclr=~D2,clk=D0,out=D1,in=D3,run"},
    {"ZQFTDI", "0403:6001/vdd=D4,mclr=~D2,clk=D0,data=D1"},
    {"ZQFTDI", "0403:6001/setup=7"},  // built-in serial row 7 on an RS-232 cable
    {"ZQFTDI", "0403:6001/setup=SIM--MO--CI-"},
};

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
    return run_on({"ZQGPIO", gpio.c_str()}, args, extra, keys);
  }
  RunResult run_on(const Wiring& w, const std::vector<std::string>& args, Env extra = {},
                   const std::string& keys = "") {
    Env env = {{"ZQSIM", state}, {"ZQSIMDEV", "84"}, {w.variable, w.text},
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

TEST(LinesEndToEnd, EveryJobRunsOnEveryWiring) {
  for (const Wiring& wiring : WIRINGS) {
    SCOPED_TRACE(std::string(wiring.variable) + "=" + wiring.text);
    Bench b;
    auto run = [&](const std::vector<std::string>& args, const std::string& keys = "") {
      return b.run_on(wiring, args, {}, keys);
    };
    RunResult r = run({"-f84", "blink.hex"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Config: 3FF1\nFinished in")) << r.out;
    EXPECT_TRUE(chip_in(b.state) == blink());
    EXPECT_FALSE(contains(read_file(b.dir.file("trace.txt")), "VIOLATION"));

    r = run({"-f84", "-v", "blink.hex"});
    EXPECT_EQ(r.status, 0) << r.out;

    r = run({"-f84", "-d", "copy.hex"});
    EXPECT_EQ(r.status, 0) << r.out;
    sim::Memory dumped = sim::Memory::erased(f84());
    std::string why;
    ASSERT_TRUE(sim::memory_from_hex(read_file(b.dir.file("copy.hex")), f84(), dumped, why)) << why;
    EXPECT_TRUE(dumped == blink());

    r = run({"-f84", "-e"}, "y");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(chip_in(b.state).code, sim::Memory::erased(f84()).code);

    r = run({"-f84", "-c3FF2"}, "y");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(chip_in(b.state).config, 0x3FF2);
  }
}

TEST(LinesEndToEnd, GoReleasesTheChipOnlyWhenTheCircuitCanRunIt) {
  Bench b;
  const RunResult r = b.run({"-f84", "-g", "blink.hex"}, SEPARATE_LINES);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "The chip runs until")) << r.out;
  EXPECT_EQ(b.final_line(), "final: VDD=off MCLR=low PGM=low CLK=low DATA=low chip=off");
}

// GPIO lines fall to their pulls once given back, so g holds them while the
// chip runs, until ^C, Enter or a stopping signal; then the chip is powered
// down with the lines at their off levels, and the run ends well.
TEST(LinesEndToEnd, GoOnGpioHoldsTheRunningChipUntilStopped) {
  struct Case {
    const char* name;
    bool terminal;
    const char* typed;  // keys typed, or nullptr
    int signal;         // else this signal sent
    bool input_closed;  // standard input ends first (a script)
  } cases[] = {
      {"typed ^C", true, "\x03", 0, false},
      {"typed Enter", true, "\r", 0, false},
      {"SIGINT", false, nullptr, SIGINT, false},
      {"SIGTERM", false, nullptr, SIGTERM, false},
      {"SIGHUP after the input ended", false, nullptr, SIGHUP, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    ChildOptions o;
    o.args = {"-f84", "-g", "blink.hex"};
    o.env = {{"ZQSIM", b.state}, {"ZQSIMDEV", "84"}, {"ZQGPIO", ONE_DATA_LINE},
             {"ZQSIMTRACE", b.dir.file("trace.txt")}};
    o.cwd = b.dir.path();
    o.terminal = c.terminal;
    ChildProcess child(o);
    ASSERT_TRUE(child.wait_for_output("The chip runs until ^C or Enter")) << child.out();
    if (c.input_closed) child.close_input();
    if (c.typed != nullptr) {
      // A key typed before the terminal is in raw mode would be flushed away.
      for (int i = 0; i < 500 && child.terminal_echoes(); ++i) usleep(10000);
      child.send(c.typed);
    } else {
      child.signal(c.signal);
    }
    EXPECT_EQ(child.wait(), 0) << child.out();
    EXPECT_FALSE(contains(child.out(), "Interrupted")) << child.out();
    EXPECT_TRUE(chip_in(b.state) == blink());
    // Running while held; powered down before the lines were given back.
    const std::string trace = read_file(b.dir.file("trace.txt"));
    const size_t running = trace.rfind("chip running");
    const size_t down = trace.rfind("chip powered down");
    const size_t released = trace.find("release 24,4,23,17");
    ASSERT_NE(running, std::string::npos) << trace;
    EXPECT_LT(running, down);
    EXPECT_LT(down, released);
    EXPECT_EQ(b.final_line(), "final: VDD=off MCLR=low PGM=low CLK=low DATA=low chip=off");
  }
}

TEST(LinesEndToEnd, TestModeNamesEachSignalsLine) {
  Bench b;
  const RunResult r = b.run({"-f84", "blink.hex"}, ONE_DATA_LINE, {{"ZQDEBUG", "1"}},
                             // ten steps, then ^C at "Start over"
                             "xxxxxxxxxx\003");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* line : {"Hardware setup: GPIO lines\n", "Lines (/dev/gpiochip0):\n",
                           "  CLK: line 17 (GPIO17)\n", "VDD on [line 24 (GPIO24)] ... ",
                           "MCLR high [line 4 (GPIO4)] ... "})
    EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
}

TEST(LinesEndToEnd, TheHSwitchWinsOverZqgpio) {
  Bench b;
  // Built-in row 6 on LPT1: the simulated PC port, not the GPIO lines.
  const RunResult r = b.run({"-h6:1", "-f84", "blink.hex"}, ONE_DATA_LINE, {}, "y");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(read_file(b.dir.file("trace.txt")), "on LPT1"));
}

TEST(LinesEndToEnd, FtdiTestModeAndBothVariablesAtOnce) {
  Bench b;
  const Wiring ftdi = WIRINGS[2];
  // Eight steps (no PGM line), then ^C at "Start over".
  RunResult r = b.run_on(ftdi, {"-f84", "blink.hex"}, {{"ZQDEBUG", "1"}}, "xxxxxxxx\003");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Hardware setup: FTDI adapter\n")) << r.out;
  r = b.run_on(ftdi, {"-f84", "blink.hex"}, {{"ZQGPIO", ONE_DATA_LINE}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "ZOT: ZQGPIO and ZQFTDI both name a programmer: set only one of them\n"
                              "ZOT: Check setup\n"))
      << r.out;
  r = b.run_on({"ZQFTDI", "0403:6001/setup=99"}, {"-f84", "blink.hex"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "no built-in circuit 99")) << r.out;
}

TEST(LinesEndToEnd, AnUnusableDescriptionStopsWithCheckSetup) {
  struct Case {
    const char* gpio;
    const char* says;
  } cases[] = {
      {"gpiochip0:vdd=24,mclr=4,clk=17,bogus=27", "unknown signal"},
      {"gpiochip0:vdd=24,mclr=24,clk=17,data=27", "24"},
      {"gpiochip0:vdd=24,mclr=4,data=27", "no line for clk"},
      // Verifying reads the chip back: a circuit without IN cannot.
      {"gpiochip0:vdd=24,mclr=4,clk=17,out=27", "no line for in or data"},
      // Control characters come back escaped, whichever part refused the text.
      {"gpiochip0:vdd=24,mclr=4,cl\x1b[2Jk=17,data=27", "unknown signal \"cl\\x1b[2jk\""},
      {"gpiochip0:vdd=24,mclr=4,clk=GPIO\x01,data=27", "no line \"GPIO\\x01\""},
  };
  for (const Case& c : cases) {
    Bench b;
    const RunResult r = b.run({"-f84", "-v", "blink.hex"}, c.gpio);
    EXPECT_EQ(r.status, 1) << c.gpio;
    EXPECT_TRUE(contains(r.out, c.says)) << c.gpio << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "ZOT: Check setup\n")) << r.out;
    for (char control : {'\x1b', '\x01'}) EXPECT_FALSE(contains(r.out, std::string(1, control)));
  }
}

// A hex file of count random program words (one changed at flip, when not
// negative), eight data bytes and the configuration word.
std::string random_hex(int count, uint16_t config, int flip = -1) {
  std::string text;
  char line[80];
  const auto add = [&](unsigned address, const std::vector<uint8_t>& bytes) {
    unsigned sum = static_cast<unsigned>(bytes.size()) + (address >> 8) + (address & 0xFF);
    std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(bytes.size()), address);
    text += line;
    for (uint8_t b : bytes) {
      std::snprintf(line, sizeof line, "%02X", b);
      text += line;
      sum += b;
    }
    std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += line;
  };
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0x3FFE; };
  for (int w = 0; w < count; w += 8) {
    std::vector<uint8_t> bytes;
    for (int k = w; k < std::min(count, w + 8); ++k) {
      const unsigned value = next() ^ (k == flip ? 1u : 0u);
      bytes.push_back(static_cast<uint8_t>(value & 0xFF));
      bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    add(static_cast<unsigned>(w * 2), bytes);
  }
  std::vector<uint8_t> data;
  for (int k = 0; k < 8; ++k) data.insert(data.end(), {static_cast<uint8_t>(next() & 0xFE), 0});
  add(0x4200, data);
  add(0x400E, {static_cast<uint8_t>(config & 0xFF), static_cast<uint8_t>(config >> 8)});
  return text + ":00000001FF\n";
}

// The elapsed time is the only thing the programmers may print differently.
std::string without_seconds(const std::string& out) {
  // (Written out by hand: GCC 12 with the sanitizers reports false warnings
  // inside std::regex.)
  const std::string mark = "Finished in ";
  std::string text = out;
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    size_t end = at + mark.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    text.replace(at + mark.size(), end - (at + mark.size()), "N");
  }
  return text;
}

TEST(LinesEndToEnd, FtdiRunsPrintWhatPortRunsPrint) {
  struct Device {
    const char* f, *sim;
    uint16_t config;  // code protection off
  } devices[] = {{"-f84", "84", 0x3FF1}, {"-f877A", "877A", 0x3F71}};
  for (const Device& d : devices) {
    SCOPED_TRACE(d.f);
    TempDir dir;
    write_file(dir.file("image.hex"), random_hex(200, d.config));
    write_file(dir.file("wrong.hex"), random_hex(200, d.config, 150));
    const auto run = [&](const Env& programmer, const std::string& state,
                         const std::vector<std::string>& args) {
      Env env = programmer;
      env["ZQSIM"] = dir.file(state);
      env["ZQSIMDEV"] = d.sim;
      return run_zot(args, env, "", dir.path());
    };
    const Env port = {{"ZQSETUP", "8"}, {"ZQPORT", "1"}};
    const Env usb = {{"ZQFTDI", "0403:6001/vdd=D4,mclr=~D2,clk=D0,out=D1,in=D3"}};
    const std::vector<std::vector<std::string>> jobs = {
        {d.f, "image.hex"}, {d.f, "-v", "image.hex"}, {d.f, "-v", "wrong.hex"}, {d.f, "-d", "copy.hex"}};
    for (const auto& args : jobs) {
      SCOPED_TRACE(args[1]);
      std::remove(dir.file("copy.hex").c_str());
      const RunResult a = run(port, "port.hex", args);
      const std::string port_copy = args[1] == "-d" ? read_file(dir.file("copy.hex")) : "";
      std::remove(dir.file("copy.hex").c_str());
      const RunResult b = run(usb, "usb.hex", args);
      EXPECT_EQ(b.status, a.status) << b.out;
      EXPECT_EQ(without_seconds(b.out), without_seconds(a.out));
      if (args[1] == "-d") {
        EXPECT_EQ(read_file(dir.file("copy.hex")), port_copy);
      }
    }
    EXPECT_TRUE(contains(run(port, "port.hex", jobs[2]).out, "0096: read")) << "the mismatch";
  }
}

// At the end the FTDI adapter stays in bit-bang mode with every line off,
// whatever the wiring; only :uart hands it back to the UART, whose idle
// levels (every pin high) the run names before any work.
TEST(LinesEndToEnd, FtdiReleaseKeepsEveryLineOffUnlessHandedBackToTheUart) {
  const struct {
    const char* text;
    const char* warning;  // nullptr: none
    const char* final_line;
  } cases[] = {
      {"0403:6001/vdd=D4,mclr=~D2,clk=D0,out=D1,in=D3", nullptr,
       "final: VDD=off MCLR=low PGM=low CLK=low DATA=low chip=off"},
      {"0403:6001/vdd=D4,mclr=D2,clk=D0,out=D1,in=D3", nullptr,
       "final: VDD=off MCLR=low PGM=low CLK=low DATA=low chip=off"},
      {"0403:6001/setup=13", nullptr, "final: VDD=on MCLR=low PGM=low CLK=low DATA=low chip=reset"},
      {"0403:6001:uart/vdd=D4,mclr=~D2,clk=D0,out=D1,in=D3",
       "ZOT: warning: ZQFTDI=0403:6001:uart/vdd=D4,mclr=~D2,clk=D0,out=D1,in=D3: uart hands the "
       "adapter back to its serial driver at exit, where its pins idle high: VDD is switched on "
       "(D4 (DTR)) the moment the program exits\n",
       "final: VDD=on MCLR=low PGM=low CLK=high DATA=high chip=reset"},
      {"0403:6001:uart/vdd=D4,mclr=D2,clk=D0,out=D1,in=D3",
       "ZOT: warning: ZQFTDI=0403:6001:uart/vdd=D4,mclr=D2,clk=D0,out=D1,in=D3: uart hands the "
       "adapter back to its serial driver at exit, where its pins idle high: VDD is switched on "
       "(D4 (DTR)), MCLR goes to the programming voltage (D2 (RTS)) the moment the program "
       "exits\n",
       "final: VDD=on MCLR=high PGM=low CLK=high DATA=high chip=running"},
      // The COM port's TD warning, for the same reason: TD leaves the break.
      {"0403:6001:uart/setup=13",
       "ZOT: warning: MCLR is on TD (pin 3): the adapter's UART ends the break when uart hands "
       "it back to its serial driver at exit, so MCLR goes to the programming voltage the "
       "moment the program exits\n",
       "final: VDD=on MCLR=high PGM=low CLK=low DATA=low chip=programming"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Bench b;
    const RunResult r = b.run_on({"ZQFTDI", c.text}, {"-f84", "blink.hex"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(chip_in(b.state) == blink());
    const size_t banner_end = r.out.find("\n\n") + 2;
    EXPECT_EQ(r.out.substr(banner_end, r.out.find("Opening") - banner_end),
              c.warning != nullptr ? c.warning : "");
    EXPECT_EQ(b.final_line(), c.final_line);
  }
}

}  // namespace
