// Reading ahead on lines that batch (the FTDI adapter): programming,
// verifying and reading print the same output and send the device the same
// commands as on a PC port, where every word is read on its own; and one USB
// round trip carries many verified words.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "hw.h"
#include "platform/port.h"
#include "prog.h"
#include "sim/ftdi_adapter.h"
#include "sim/sim.h"
#include "support.h"

using namespace testing_support;

namespace {

struct Programmer {
  const char* name;
  std::map<std::string, std::string> vars;
};
const Programmer PC_PORT{"PC parallel port", {{"ZQSETUP", "8"}, {"ZQPORT", "1"}}};
const Programmer FTDI{"FTDI adapter", {{"ZQFTDI", "0403:6001/vdd=D4,mclr=~D2,clk=D0,out=D1,in=D3"}}};
const Programmer FTDI_CABLE{"FTDI RS-232 cable", {{"ZQFTDI", "0403:6001/setup=SIM--MO--CI-"}}};

struct DeviceCase {
  const char* device;     // ZQSIMDEV and the f switch
  uint16_t config;        // code protection off
  uint16_t stuck_code;    // a program word that reads back wrong (stuck at 0)
};
const DeviceCase F84{"84", 0x3FF1, 100};
const DeviceCase F877A{"877A", 0x3F71, 77};

// What one job did: its output and the commands the chip received.
struct Outcome {
  int16_t result = -1;
  std::string out;
  std::vector<std::string> commands;  // "command 4 (Read Data from Program Memory), PC=0x0012"
};

// The commands of a trace, without their times.
std::vector<std::string> commands_of(const std::string& trace) {
  std::vector<std::string> commands;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("chip: command ");
    if (at != std::string::npos) commands.push_back(line.substr(at + 6));
  }
  return commands;
}

class RunAheadTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }
  void TearDown() override { reset_all_state(); }

  // An image of random words: code words of program memory, bytes of data
  // EEPROM, the IDs and the configuration word, the same every time.
  static void fill_image(const DeviceCase& d, int16_t code, int16_t data) {
    std::mt19937 random(7);
    for (int16_t i = 0; i < code; ++i) code_mem[i] = static_cast<uint16_t>(random() & 0x3FFE);
    for (int16_t k = 0; k < data; ++k) data_mem[k] = static_cast<uint16_t>(random() & 0xFE);
    for (uint16_t& id : id_mem) id = static_cast<uint16_t>(random() & 0x3FFE);
    code_last = static_cast<int16_t>(code - 1);
    data_last = data > 0 ? static_cast<int16_t>(DATA_BASE + data - 1) : -1;
    id_addr = ID_BASE;
    config_word = d.config;
    config_addr = CONFIG_ADDRESS;
  }

  // Runs job on a freshly configured programmer in front of the chip in
  // state; the image (code_mem ...) is set up by prepare, after the
  // configuration has settled the sizes.
  template <typename Prepare, typename Job>
  Outcome run(const Programmer& p, const DeviceCase& d, const std::string& state, Prepare prepare,
              Job job, const std::string& faults = "") {
    reset_all_state();
    std::map<std::string, std::string> vars = p.vars;
    vars["ZQSIM"] = dir_.file(state);
    vars["ZQSIMDEV"] = d.device;
    if (trace_) vars["ZQSIMTRACE"] = dir_.file("trace.txt");
    if (!faults.empty()) vars["ZQSIMFAULT"] = faults;
    EnvGuard env(vars);
    Outcome o;
    select_device(d.device);
    {
      StdoutCapture quiet;
      EXPECT_EQ(hw_configure(), 0) << quiet.text();
      identify_device();
    }
    EXPECT_EQ(hw_lines().depth() > 1, p.vars.count("ZQFTDI") != 0) << p.name;
    prepare();
    {
      StdoutCapture out;
      o.result = job();
      o.out = out.text();
    }
    hw_use_lines(nullptr);
    plat::close_port();
    if (trace_) o.commands = commands_of(read_file(dir_.file("trace.txt")));
    return o;
  }

  TempDir dir_;
  bool trace_ = true;
};

void expect_same(const Outcome& pc, const Outcome& ftdi) {
  EXPECT_EQ(ftdi.result, pc.result);
  EXPECT_EQ(ftdi.out, pc.out);
  EXPECT_EQ(ftdi.commands, pc.commands);
}

// After a mismatch the FTDI run has gone on reading: the port's commands
// come first, then only reads and increments.
void expect_same_then_reads(const Outcome& pc, const Outcome& ftdi) {
  EXPECT_EQ(ftdi.result, pc.result);
  EXPECT_EQ(ftdi.out, pc.out);
  ASSERT_GE(ftdi.commands.size(), pc.commands.size());
  for (size_t k = 0; k < pc.commands.size(); ++k) ASSERT_EQ(ftdi.commands[k], pc.commands[k]) << k;
  for (size_t k = pc.commands.size(); k < ftdi.commands.size(); ++k) {
    const std::string& c = ftdi.commands[k];
    EXPECT_TRUE(c.rfind("command 4 ", 0) == 0 || c.rfind("command 5 ", 0) == 0 ||
                c.rfind("command 6 ", 0) == 0)
        << c;
  }
}

class RunAheadJobs : public RunAheadTest, public ::testing::WithParamInterface<DeviceCase> {};

// One job of a run on the same chip as the jobs before it.
struct Step {
  const char* name;
  std::function<void()> prepare;
  std::function<int16_t()> job;
  bool mismatch;  // the job stops at a mismatch: reads may follow on lines that batch
};

TEST_P(RunAheadJobs, ProgramVerifyAndReadMatchThePortWordForWord) {
  const DeviceCase& d = GetParam();
  const auto image = [&] { fill_image(d, 140, 12); };
  const auto changed = [&] {
    image();
    for (int16_t i : {0, 5, 64, 65, 130}) code_mem[i] ^= 0x0100;
    data_mem[3] ^= 0x10;  // 0x2103
  };
  const auto program = [] { return program_all(); };
  const auto verify = [] { return verify_all(); };
  std::vector<uint16_t> read_code, read_data;
  const auto read = [&] {
    const int16_t found = read_all() ? 1 : 0;
    read_code.assign(code_mem, code_mem + code_size);
    read_data.assign(data_mem, data_mem + data_size);
    return found;
  };
  // A mismatch far into program memory (past the first words read ahead),
  // and one in the data EEPROM.
  const auto wrong_code = [&] {
    changed();
    code_mem[100] ^= 0x0001;
  };
  const auto wrong_data = [&] {
    changed();
    data_mem[5] ^= 0x01;
  };
  const Step steps[] = {
      {"program an erased chip", image, program, false},
      // Words that match are read and left alone.
      {"program again with some words changed", changed, program, false},
      {"verify", changed, verify, false},
      {"verify a wrong program word", wrong_code, verify, true},
      {"verify a wrong data byte", wrong_data, verify, true},
      // The first words only: a trace of the whole memory takes long.
      {"read", [] { code_size = 160, data_size = 16; }, read, false},
  };

  std::vector<Outcome> port;
  for (const Step& step : steps) port.push_back(run(PC_PORT, d, "pc.hex", step.prepare, step.job));
  EXPECT_EQ(port[2].result, 1);
  EXPECT_EQ(port[3].result, 0);
  EXPECT_NE(port[3].out.find("0064: read"), std::string::npos) << port[3].out;
  EXPECT_EQ(port[4].result, 0);
  EXPECT_NE(port[4].out.find("2105: read"), std::string::npos) << port[4].out;
  changed();  // what the chip holds
  ASSERT_EQ(read_code.size(), static_cast<size_t>(code_size));
  for (int16_t i = 0; i < 140; ++i) ASSERT_EQ(read_code[static_cast<size_t>(i)], code_mem[i]) << i;
  for (int16_t k = 0; k < 12; ++k) ASSERT_EQ(read_data[static_cast<size_t>(k)], data_mem[k]) << k;
  const std::vector<uint16_t> port_code = read_code, port_data = read_data;

  for (const Programmer& ftdi : {FTDI, FTDI_CABLE}) {
    std::remove(dir_.file("usb.hex").c_str());
    for (size_t k = 0; k < std::size(steps); ++k) {
      SCOPED_TRACE(std::string(ftdi.name) + ": " + steps[k].name);
      const Outcome usb = run(ftdi, d, "usb.hex", steps[k].prepare, steps[k].job);
      if (steps[k].mismatch)
        expect_same_then_reads(port[k], usb);
      else
        expect_same(port[k], usb);
    }
    EXPECT_EQ(read_code, port_code);
    EXPECT_EQ(read_data, port_data);
  }
}

TEST_F(RunAheadTest, AWordThatReadsBackWrongStopsAtItsAddress) {
  for (const DeviceCase& d : {F84, F877A}) {
    // A program word stuck at 0, and a data byte.
    for (const uint16_t address : {d.stuck_code, static_cast<uint16_t>(DATA_BASE + 7)}) {
      char fault[32];
      std::snprintf(fault, sizeof fault, "stuck:%04X=0000", static_cast<unsigned>(address));
      SCOPED_TRACE(std::string("16F") + d.device + ", " + fault);
      const auto image = [&] { fill_image(d, 140, 12); };
      const auto program = [] { return program_all(); };
      const Outcome pc = run(PC_PORT, d, "pc.hex", image, program, fault);
      EXPECT_EQ(pc.result, 0);
      char line[16];
      std::snprintf(line, sizeof line, "%04X: read 0000", static_cast<unsigned>(address));
      EXPECT_NE(pc.out.find(line), std::string::npos) << pc.out;
      expect_same_then_reads(pc, run(FTDI, d, "usb.hex", image, program, fault));
      std::remove(dir_.file("pc.hex").c_str());
      std::remove(dir_.file("usb.hex").c_str());
    }
  }
}

// USB round trips of a full image: at most two per programming cycle (a
// word, or a latch block), at least 32 verified words per round trip. Without
// reading ahead a verified word took one and a programmed word three.
TEST_F(RunAheadTest, RoundTripsPerWordMeetTheirBounds) {
  trace_ = false;  // full images: no trace of every pin state
  for (const DeviceCase& d : {F84, F877A}) {
    SCOPED_TRACE(std::string("16F") + d.device);
    uint64_t trips = 0, cycles = 0;
    int words = 0;
    const auto full = [&] {
      fill_image(d, code_size, data_size);
      words = code_size + data_size + 4 + 1;
      hw_lines().flush();
      trips = sim::active_ftdi_stats().round_trips;
      cycles = sim::active_ftdi_chip()->programming_cycles();
    };
    const Outcome programmed = run(FTDI, d, "usb.hex", full, [&] {
      const int16_t ok = program_all();
      hw_lines().flush();
      trips = sim::active_ftdi_stats().round_trips - trips;
      cycles = sim::active_ftdi_chip()->programming_cycles() - cycles;
      return ok;
    });
    EXPECT_EQ(programmed.result, 1);
    ASSERT_GT(cycles, 1000u);
    // Each region's entry into programming mode waits out the power-up time
    // behind one more transfer: a handful in all.
    EXPECT_LE(trips, 2 * cycles + 16) << cycles << " cycles";

    const Outcome verified = run(FTDI, d, "usb.hex", full, [&] {
      const int16_t ok = verify_all();
      hw_lines().flush();
      trips = sim::active_ftdi_stats().round_trips - trips;
      return ok;
    });
    EXPECT_EQ(verified.result, 1);
    ASSERT_GT(trips, 0u);
    EXPECT_GE(static_cast<double>(words) / static_cast<double>(trips), 32.0)
        << words << " words, " << trips << " round trips";
    std::remove(dir_.file("usb.hex").c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, RunAheadJobs, ::testing::Values(F84, F877A),
                         [](const auto& info) { return std::string("PIC16F") + info.param.device; });

}  // namespace
