// Runs that try to break the program from outside: signals other than the
// usual three, calls that block, signals at the exit path's questions,
// signals ignored at start, closed standard descriptors, a closed output
// pipe and the file size limit. The real program on the simulated chip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/port.h"
#include "prog.h"
#include "sim/sim.h"
#include "sim/chip.h"
#include "sim/state_file.h"
#include "hw.h"
#include "support.h"

using namespace testing_support;

namespace {

using Env = std::map<std::string, std::string>;

const std::string HEX = source_path("examples/blink84.hex");
const std::string POWERED_DOWN = "final: VDD=off";
// Row 12 switches VDD and asks nothing; the same circuit with questions.
const std::string SETUP_WITH_PROMPTS = "PIMcrv-------i--o-mp";

std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A whole chip's program memory, word i = i, as a hex file.
std::string full_image_hex(int device_number) {
  const sim::Device& device = *sim::find_device(device_number);
  sim::Memory m = sim::Memory::erased(device);
  for (size_t i = 0; i < m.code.size(); ++i) m.code[i] = static_cast<uint16_t>(i & 0x3FFF);
  return sim::memory_to_hex(device, m);
}

class Robustness : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }

  Env env(const std::string& setup = "12") const {
    return {{"ZQSIM", chip()}, {"ZQSETUP", setup}, {"ZQPORT", "1"}, {"ZQSIMTRACE", trace_path()}};
  }
  // Real waits and a long power-up: the job lasts well beyond a signal.
  Env slow_env(const std::string& setup = "12") const {
    Env e = env(setup);
    e["ZQSIMTIME"] = "real";
    e["ZQPWRUP"] = "200";
    return e;
  }
  std::string chip() const { return dir_.file("chip.hex"); }
  std::string trace_path() const { return dir_.file("trace.txt"); }
  std::string final_line() const { return last_line(read_file(trace_path())); }
  bool powered_down() const { return final_line().rfind(POWERED_DOWN, 0) == 0; }
  std::vector<std::string> chip_files_only() const {
    return {"chip.hex", "chip.hex.lock", "trace.txt"};
  }

  void program_chip(const std::string& hex = HEX, const std::string& device = "84") {
    Env e{{"ZQSIM", chip()}, {"ZQSETUP", "12"}, {"ZQPORT", "1"}, {"ZQSIMDEV", device}};
    const RunResult r = run_zot({"-f" + device, hex}, e);
    ASSERT_EQ(r.status, 0) << r.out;
  }

  TempDir dir_;
};

// ---- Writes that cannot arrive ------------------------------------------------

// The reader of standard output went away (`zot ... | head -c1`): the write
// fails with EPIPE instead of killing the program, and the run stops as at a
// signal, powered down.
TEST_F(Robustness, ClosedOutputPipeStopsTheRunPoweredDown) {
  const std::string hex = dir_.file("full.hex");
  write_file(hex, full_image_hex(877));
  ChildOptions o;
  o.args = {"-f877", hex};
  o.env = env();
  o.env["ZQSIMDEV"] = "877";
  ChildProcess child(o);
  child.close_output();
  EXPECT_EQ(child.wait(), 1);  // not killed by SIGPIPE (-1)
  EXPECT_TRUE(powered_down()) << final_line();
  EXPECT_EQ(child.err(), "");
  std::vector<std::string> expected = chip_files_only();
  expected.insert(expected.begin() + 2, "full.hex");
  EXPECT_EQ(files_in(dir_.path()), expected);
}

// Past the file size limit (`ulimit -f`) the dump fails with EFBIG like any
// write error: no signal ends the run, no partial file is left.
TEST_F(Robustness, FileSizeLimitFailsTheDumpAsAWriteError) {
  const std::string hex = dir_.file("full.hex");
  write_file(hex, full_image_hex(84));
  program_chip(hex);
  const std::string chip_before = read_file(chip());
  ChildOptions o;
  o.args = {"-dm", dir_.file("out.hex")};
  o.env = {{"ZQSIM", chip()}, {"ZQSETUP", "12"}, {"ZQPORT", "1"}};
  o.file_size_limit = 4096;
  ChildProcess child(o);
  EXPECT_EQ(child.wait(), 1);
  EXPECT_NE(child.out().find("ZOT: Cannot create hexfile " + dir_.file("out.hex") +
                             ": File too large\n"),
            std::string::npos)
      << child.out();
  // The chip's own file could not be saved either; it stays as it was.
  EXPECT_NE(child.out().find("ZOT: cannot write the simulated chip's state file " + chip() +
                             ": File too large\n"),
            std::string::npos)
      << child.out();
  EXPECT_EQ(read_file(chip()), chip_before);
  EXPECT_EQ(files_in(dir_.path()), (std::vector<std::string>{"chip.hex", "chip.hex.lock", "full.hex"}));
}

// ---- Calls that block -----------------------------------------------------------

// A named pipe would hold the run (with the chip powered) until something
// opens its other end: each use is refused before anything waits.
TEST_F(Robustness, NamedPipesAreRefusedUpFront) {
  const std::string fifo = dir_.file("f");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  program_chip();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Env extra;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"dump target", {"-d", fifo}, {}, "ZOT: Cannot create hexfile " + fifo + ": Is a named pipe (FIFO)\n"},
      {"hex file", {fifo}, {}, "ZOT: Cannot open hexfile " + fifo + ": Is a named pipe (FIFO)\n"},
      {"update from", {"-u", fifo}, {}, "ZOT: Cannot open hexfile " + fifo + ": Is a named pipe (FIFO)\n"},
      {"verify against", {"-v", fifo}, {}, "ZOT: Cannot open hexfile " + fifo + ": Is a named pipe (FIFO)\n"},
      {"state file", {HEX}, {{"ZQSIM", fifo}}, "state file " + fifo + " is not a regular file (a named pipe)"},
      {"trace", {HEX}, {{"ZQSIMTRACE", fifo}}, "the simulator trace " + fifo + " is a named pipe (FIFO)"},
  };
  for (const auto& c : cases) {
    ChildOptions o;
    o.args = c.args;
    o.env = {{"ZQSIM", chip()}, {"ZQSETUP", "12"}, {"ZQPORT", "1"}};
    for (const auto& [k, v] : c.extra) o.env[k] = v;
    ChildProcess child(o);
    child.close_input();
    EXPECT_EQ(child.wait(20000), 1) << c.what << "\n" << child.out();
    EXPECT_NE(child.out().find(c.shown), std::string::npos) << c.what << "\n" << child.out();
    EXPECT_EQ(child.out().find("Reading ..."), std::string::npos) << c.what << "\n" << child.out();
  }
}

// Standard output into a pipe nobody reads: the program blocks in a write
// during programming. A signal interrupts the write (no call is restarted),
// and the way out stays bounded although the pipe never drains.
TEST_F(Robustness, SignalEndsARunBlockedInAWriteToAFullPipe) {
  const std::string hex = dir_.file("full.hex");
  write_file(hex, full_image_hex(877));
  ChildOptions o;
  o.args = {"-f877", hex};
  o.env = env();
  o.env["ZQSIMDEV"] = "877";
  o.output_pipe_size = 4096;
  ChildProcess child(o);
  for (int i = 0; i < 3000 && !child.output_full(); ++i) usleep(10000);
  ASSERT_TRUE(child.output_full());
  usleep(100000);  // the program is now blocked in its write
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait_unread(20000), 1);
  EXPECT_TRUE(powered_down()) << final_line();
}

// ---- Signals at the exit path's questions -------------------------------------------

TEST_F(Robustness, SignalAtOkToRunPowersDownAndFails) {
  for (int sig : {SIGTERM, SIGINT}) {
    ChildOptions o;
    o.args = {"-g", HEX};
    o.env = env(SETUP_WITH_PROMPTS);
    o.terminal = true;
    ChildProcess child(o);
    ASSERT_TRUE(child.wait_for_output("OK to run? ")) << child.out();
    child.signal(sig);
    EXPECT_EQ(child.wait(20000), 1) << child.out();
    EXPECT_GT(child.out().find("ZOT: Interrupted"), child.out().find("OK to run? ")) << child.out();
    EXPECT_NE(child.out().find("ZOT: Interrupted"), std::string::npos) << child.out();
    EXPECT_TRUE(powered_down()) << final_line();
    EXPECT_TRUE(child.terminal_echoes());
  }
}

TEST_F(Robustness, SignalAtThePauseAtExitFails) {
  ChildOptions o;
  o.args = {"-w0", HEX};
  o.env = env();
  o.terminal = true;
  ChildProcess child(o);
  ASSERT_TRUE(child.wait_for_output("Hit <ENTER> to continue ... ")) << child.out();
  child.signal(SIGHUP);
  EXPECT_EQ(child.wait(20000), 1) << child.out();
  // (The terminal turns each line end into CR LF.)
  const auto pause = child.out().find("Hit <ENTER> to continue ... ");
  const auto interrupted = child.out().find("ZOT: Interrupted");
  ASSERT_NE(interrupted, std::string::npos) << child.out();
  EXPECT_GT(interrupted, pause) << child.out();
  EXPECT_TRUE(powered_down()) << final_line();
  EXPECT_TRUE(child.terminal_canonical());
}

// ---- Signals ignored at start (nohup) -------------------------------------------

TEST_F(Robustness, SignalIgnoredAtStartStaysIgnored) {
  ChildOptions o;
  o.args = {HEX};
  o.env = slow_env();
  o.ignored_signals = {SIGHUP, SIGQUIT};
  ChildProcess child(o);
  ASSERT_TRUE(child.wait_for_output("Programming ...")) << child.out();
  child.signal(SIGHUP);
  child.signal(SIGQUIT);
  EXPECT_EQ(child.wait(), 0) << child.out();
  EXPECT_NE(child.out().find("Finished in"), std::string::npos) << child.out();
  EXPECT_EQ(child.out().find("Interrupted"), std::string::npos) << child.out();
}

// ---- Closed standard descriptors -------------------------------------------------

// A closed descriptor 0, 1 or 2 would be taken by the next file opened (the
// simulator's lock file, on hardware the port): the program's output would
// land there. They are opened on /dev/null first.
TEST_F(Robustness, ClosedStandardDescriptorsReceiveNothingOfTheRun) {
  const std::vector<std::vector<int>> closings = {{1}, {0}, {2}, {0, 1, 2}};
  for (const auto& closed : closings) {
    TempDir dir;
    ChildOptions o;
    o.args = {HEX};
    o.env = {{"ZQSIM", dir.file("chip.hex")}, {"ZQSETUP", "12"}, {"ZQPORT", "1"}};
    o.closed_descriptors = closed;
    ChildProcess child(o);
    EXPECT_EQ(child.wait(), 0) << closed.size();
    EXPECT_EQ(read_file(dir.file("chip.hex.lock")), "") << closed.size();
    sim::Memory m;
    bool created = false;
    std::string error;
    EXPECT_TRUE(sim::load_state(dir.file("chip.hex"), *sim::find_device(84), m, created, error))
        << error;
    EXPECT_EQ(m.code[0], 0x2805 & 0x3FFF) << closed.size();
  }
}

// ---- Read-back after programming ------------------------------------------------

// An image larger than the chip: its addresses wrap, and later words
// overwrite earlier ones. Each word reads back right after its write; only
// the read-back of the whole image finds the loss.
TEST_F(Robustness, ReadBackOfTheWholeImageFindsOverwrittenWords) {
  const std::string hex = dir_.file("full.hex");
  write_file(hex, full_image_hex(877));
  const RunResult r =
      run_zot({"-f877", hex}, {{"ZQSIM", chip()}, {"ZQSETUP", "12"}, {"ZQPORT", "1"}, {"ZQSIMDEV", "84"}, {"ZQCYCLE", "20"}});
  EXPECT_EQ(r.status, 1);
  const std::string tail = "ZOT: 0000: read 1C00, wanted 0000\nZOT: Verify failed during programming\n";
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// ---- The dump is written with the chip powered down ------------------------------

// A port that notes whether the dump file already exists when a register
// write reaches it.
class WatchingPort : public plat::PortBackend {
 public:
  WatchingPort(std::unique_ptr<plat::PortBackend> inner, std::string file, bool& wrote_late)
      : inner_(std::move(inner)), file_(std::move(file)), wrote_late_(wrote_late) {}
  void write(uint16_t address, uint8_t value) override {
    struct stat st {};
    if (stat(file_.c_str(), &st) == 0) wrote_late_ = true;
    inner_->write(address, value);
  }
  uint8_t read(uint16_t address) override { return inner_->read(address); }
  std::string device() const override { return inner_->device(); }

 private:
  std::unique_ptr<plat::PortBackend> inner_;
  std::string file_;
  bool& wrote_late_;
};

TEST_F(Robustness, DumpFileIsWrittenAfterThePowerDown) {
  program_chip();
  TempDir out_dir;
  const std::string target = out_dir.file("dump.hex");
  bool wrote_late = false;
  EnvGuard env_guard(env());
  plat::set_backend_factory([&](const plat::PortRequest& request,
                                std::string& error) -> std::unique_ptr<plat::PortBackend> {
    read_backend_environment();  // the ZQSIM* variables of the run
    auto inner = open_register_backend(request, error);
    if (!inner) return nullptr;
    return std::make_unique<WatchingPort>(std::move(inner), target, wrote_late);
  });
  ExitTrap trap;
  std::vector<std::string> args = {"zot", "-d", target};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  {
    StdoutCapture out;
    EXPECT_EQ(exit_status_of([&] { run(static_cast<int>(argv.size()), argv.data()); }), 0)
        << out.text();
  }
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_FALSE(wrote_late);  // no line moved once the file was there
  EXPECT_TRUE(powered_down()) << final_line();
}

}  // namespace
