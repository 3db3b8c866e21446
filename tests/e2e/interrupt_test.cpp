// Signals that end a run while the device is being worked on: the run stops
// through the one exit path with "Interrupted" and status 1, the chip is
// powered down, the terminal is back in its normal mode, and no dump file
// is left behind. The real program runs on the simulated chip with real
// waits, on a pseudo-terminal (so ^C can be typed and the terminal's mode
// looked at afterwards).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "support.h"

using namespace testing_support;

namespace {

const std::string HEX = source_path("examples/blink84.hex");
// Row 12 switches VDD, so the power-down shows in the trace; it asks nothing.
const std::string SETUP_WITH_VDD = "12";
// The same circuit with confirmation questions.
const std::string SETUP_WITH_PROMPTS = "PIMcrv-------i--o-mp";
const std::string POWERED_DOWN = "final: VDD=off";

// How a signal reaches the program.
struct Delivery {
  const char* name;
  int signal;         // sent with kill()
  const char* typed;  // instead: this key typed on the terminal (^C: SIGINT, ^\\: SIGQUIT)
};
const Delivery DELIVERIES[] = {
    {"TypedCtrlC", SIGINT, "\x03"},
    {"Sigint", SIGINT, nullptr},
    {"Sigterm", SIGTERM, nullptr},
    {"Sighup", SIGHUP, nullptr},
    {"TypedCtrlBackslash", SIGQUIT, "\x1c"},
    {"Sigquit", SIGQUIT, nullptr},
};

struct Job {
  const char* name;
  std::vector<std::string> args;  // "DUMP" stands for the dump target's path
  std::string started;            // the job's first line: the device work is under way
  bool chip_programmed;           // the chip holds the example first
};
const Job JOBS[] = {
    {"Program", {HEX}, "Programming ...", false},
    {"Verify", {"-v", HEX}, "Verifying ...", true},
    {"Erase", {"-e"}, "Erasing all ...", true},
    {"Dump", {"-d", "DUMP"}, "Reading ...", true},
};

void PrintTo(const Job& j, std::ostream* os) { *os << j.name; }
void PrintTo(const Delivery& d, std::ostream* os) { *os << d.name; }

void deliver(ChildProcess& child, const Delivery& d) {
  if (d.typed != nullptr)
    child.send(d.typed);
  else
    child.signal(d.signal);
}

// A key typed before the question switches the terminal to raw mode would be
// flushed away, so the tests wait for raw mode (a guard against a hang, not
// a timing check).
void wait_for_raw_mode(const ChildProcess& child) {
  for (int i = 0; i < 500 && child.terminal_echoes(); ++i) usleep(10000);
}

std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Interrupted : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }

  std::map<std::string, std::string> env(const std::string& setup = SETUP_WITH_VDD) {
    // Real waits, and a long power-up, so every job lasts well beyond the
    // moment the signal is sent.
    return {{"ZQSIM", dir_.file("chip.hex")}, {"ZQSETUP", setup},   {"ZQPORT", "1"},
            {"ZQSIMTIME", "real"},            {"ZQPWRUP", "200"},   {"ZQSIMTRACE", trace_path()}};
  }
  std::string trace_path() const { return dir_.file("trace.txt"); }
  std::string trace() const { return read_file(trace_path()); }

  void program_chip() {
    const RunResult r = run_zot({HEX}, {{"ZQSIM", dir_.file("chip.hex")}, {"ZQSETUP", "12"},
                                        {"ZQPORT", "1"}});
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // The checks every interrupted run must pass.
  void expect_clean_interruption(ChildProcess& child, int status) {
    EXPECT_EQ(status, 1) << child.out();
    EXPECT_EQ(count_of(child.out(), "ZOT: Interrupted"), 1u) << child.out();
    EXPECT_EQ(child.out().find("Finished in"), std::string::npos) << child.out();
    EXPECT_TRUE(child.terminal_echoes());
    EXPECT_TRUE(child.terminal_canonical());
    const std::string final_line = last_line(trace());
    EXPECT_EQ(final_line.rfind(POWERED_DOWN, 0), 0u) << final_line;
    EXPECT_NE(final_line.find("chip=off"), std::string::npos) << final_line;
    EXPECT_EQ(child.err(), "");
  }

  TempDir dir_;
};

class InterruptedJob : public Interrupted,
                       public ::testing::WithParamInterface<std::tuple<Job, Delivery>> {};

TEST_P(InterruptedJob, PowersDownRestoresTheTerminalAndEndsWithStatusOne) {
  const auto& [job, delivery] = GetParam();
  if (job.chip_programmed) program_chip();
  const std::string dump_target = dir_.file("dump.hex");
  ChildOptions o;
  for (const auto& a : job.args) o.args.push_back(a == "DUMP" ? dump_target : a);
  o.env = env();
  o.terminal = true;
  ChildProcess child(o);
  ASSERT_TRUE(child.wait_for_output(job.started)) << child.out();
  // Well inside the job: its real waits last longer than this.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  deliver(child, delivery);
  const int status = child.wait();
  expect_clean_interruption(child, status);
  // The chip was worked on when the signal came.
  EXPECT_NE(trace().find("chip: programming mode"), std::string::npos);
  // Nothing but the chip's own files: no dump, no half-written temporary.
  EXPECT_EQ(files_in(dir_.path()),
            (std::vector<std::string>{"chip.hex", "chip.hex.lock", "trace.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    AllJobsAllSignals, InterruptedJob,
    ::testing::Combine(::testing::ValuesIn(JOBS), ::testing::ValuesIn(DELIVERIES)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

TEST_F(Interrupted, DumpOntoAnExistingFileLeavesItUntouched) {
  program_chip();
  const std::string target = dir_.file("old.hex");
  const std::string old_text = ":00000001FF\n";
  write_file(target, old_text);
  ChildOptions o;
  o.args = {"-d", target};
  o.env = env();
  o.terminal = true;
  ChildProcess child(o);
  ASSERT_TRUE(child.wait_for_output("Overwrite existing file? (y/n) ")) << child.out();
  wait_for_raw_mode(child);
  child.send("y");
  ASSERT_TRUE(child.wait_for_output("Reading ...")) << child.out();
  child.signal(SIGTERM);
  expect_clean_interruption(child, child.wait());
  EXPECT_EQ(read_file(target), old_text);
  EXPECT_EQ(files_in(dir_.path()),
            (std::vector<std::string>{"chip.hex", "chip.hex.lock", "old.hex", "trace.txt"}));
}

// A second signal while the exit path powers down does not cut it short.
TEST_F(Interrupted, SecondSignalDuringThePowerDownIsIgnored) {
  ChildOptions o;
  o.args = {HEX};
  o.env = env();
  o.terminal = true;
  ChildProcess child(o);
  ASSERT_TRUE(child.wait_for_output("Programming ...")) << child.out();
  child.send("\x03");
  // The error line comes before the power-down, which waits the power-up time.
  ASSERT_TRUE(child.wait_for_output("ZOT: Interrupted")) << child.out();
  child.signal(SIGTERM);
  child.signal(SIGHUP);
  expect_clean_interruption(child, child.wait());
  EXPECT_NE(trace().find("chip: chip powered down"), std::string::npos);
}

TEST_F(Interrupted, TwoSignalsBackToBackStopTheRunOnce) {
  ChildOptions o;
  o.args = {HEX};
  o.env = env();
  o.terminal = true;
  ChildProcess child(o);
  ASSERT_TRUE(child.wait_for_output("Programming ...")) << child.out();
  child.signal(SIGINT);
  child.signal(SIGTERM);
  expect_clean_interruption(child, child.wait());
}

// At a question the terminal is in raw mode: ^C is a key there (it declines),
// while a signal from outside still ends the run as an interruption.
TEST_F(Interrupted, SignalAtAQuestionEndsTheRunAndRestoresTheTerminal) {
  ChildOptions o;
  o.args = {"-e"};
  o.env = env(SETUP_WITH_PROMPTS);
  o.terminal = true;
  ChildProcess child(o);
  ASSERT_TRUE(child.wait_for_output("OK to program/read? ")) << child.out();
  wait_for_raw_mode(child);
  EXPECT_FALSE(child.terminal_echoes());
  child.signal(SIGTERM);
  expect_clean_interruption(child, child.wait());
  EXPECT_EQ(child.out().find("Cancelled"), std::string::npos) << child.out();
  EXPECT_EQ(child.out().find("Erasing"), std::string::npos) << child.out();
}

TEST_F(Interrupted, CtrlCAtAQuestionIsTheKeyThatDeclines) {
  ChildOptions o;
  o.args = {"-e"};
  o.env = env(SETUP_WITH_PROMPTS);
  o.terminal = true;
  ChildProcess child(o);
  ASSERT_TRUE(child.wait_for_output("OK to program/read? ")) << child.out();
  wait_for_raw_mode(child);
  child.send("\x03");
  EXPECT_EQ(child.wait(), 1);
  EXPECT_NE(child.out().find("ZOT: Cancelled"), std::string::npos) << child.out();
  EXPECT_EQ(child.out().find("Interrupted"), std::string::npos) << child.out();
  EXPECT_TRUE(child.terminal_echoes());
  EXPECT_TRUE(child.terminal_canonical());
  EXPECT_EQ(last_line(trace()).rfind(POWERED_DOWN, 0), 0u) << last_line(trace());
}

// The hardware test mode leaves its lines as they are on its own exits; a
// signal while VDD is on turns them off before the run ends.
TEST_F(Interrupted, SignalInTheTestModePowersDown) {
  ChildOptions o;
  auto e = env();
  e["ZQDEBUG"] = "1";
  o.env = e;
  o.terminal = true;
  ChildProcess child(o);
  ASSERT_TRUE(child.wait_for_output("Debug mode entered ... (^C to exit) ")) << child.out();
  wait_for_raw_mode(child);
  child.send("x");
  ASSERT_TRUE(child.wait_for_output("Remove PIC ... ")) << child.out();
  wait_for_raw_mode(child);
  child.send("x");
  ASSERT_TRUE(child.wait_for_output("VDD on ... ")) << child.out();
  child.signal(SIGTERM);
  expect_clean_interruption(child, child.wait());
  EXPECT_EQ(child.out().find("CLK (RB6) high"), std::string::npos) << child.out();
}

// Every back-end ends an interrupted run with the chip in reset and, where
// the circuit switches it, its supply off: after the exit too, in the
// simulator's last line (the lines as they stay once the program is gone).
TEST_F(Interrupted, EveryBackEndEndsWithTheSupplyOffAndMclrLow) {
  const struct {
    const char* name;
    std::map<std::string, std::string> programmer;
    const char* final_start;
  } backends[] = {
      {"LPT row 12", {{"ZQSETUP", "12"}, {"ZQPORT", "1"}}, "final: VDD=off MCLR=low"},
      {"COM, no signal on TD (ftdi_sio)",
       {{"ZQSETUP", "SIM--oM--ci-"}, {"ZQPORT", "1"}, {"ZQSIMTTY", "ftdi_sio"}},
       "final: VDD=on MCLR=low"},  // the circuit does not switch VDD
      {"COM row 7, MCLR on TD (ch341)", {{"ZQSETUP", "7"}, {"ZQPORT", "1"}, {"ZQSIMTTY", "ch341"}},
       "final: VDD=on MCLR=low"},
      {"GPIO", {{"ZQGPIO", "gpiochip0:vdd=24,mclr=~4,clk=17,out=27,in=22"}},
       "final: VDD=off MCLR=low"},
      {"FTDI signal map", {{"ZQFTDI", "0403:6001/vdd=D4,mclr=~D2,clk=D0,out=D1,in=D3"}},
       "final: VDD=off MCLR=low"},
      {"FTDI cable, row 13", {{"ZQFTDI", "0403:6001/setup=13"}}, "final: VDD=on MCLR=low"},
  };
  for (const auto& b : backends) {
    SCOPED_TRACE(b.name);
    ChildOptions o;
    o.args = {"-f84", HEX};
    o.env = {{"ZQSIM", dir_.file("chip.hex")}, {"ZQSIMTIME", "real"}, {"ZQPWRUP", "200"},
             {"ZQSIMTRACE", trace_path()},     {"ZQSIMDEV", "84"}};
    for (const auto& [k, v] : b.programmer) o.env[k] = v;
    o.terminal = true;
    ChildProcess child(o);
    ASSERT_TRUE(child.wait_for_output("Programming ...")) << child.out();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 1) << child.out();
    EXPECT_EQ(count_of(child.out(), "ZOT: Interrupted"), 1u) << child.out();
    const std::string final_line = last_line(trace());
    EXPECT_EQ(final_line.rfind(b.final_start, 0), 0u) << final_line;
  }
}

}  // namespace
