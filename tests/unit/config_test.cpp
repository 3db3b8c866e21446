// Hardware configuration: environment and switches, ranges and defaults,
// register addresses, signal codes, the one idle port write, the rejected
// selections and the repeated configuration.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw.h"
#include "platform/port.h"
#include "platform/recording.h"
#include "prog.h"
#include "support.h"

using namespace testing_support;

namespace {

struct Write {
  uint16_t address;
  uint8_t value;
  bool operator==(const Write&) const = default;
};

std::vector<Write> writes_of(const plat::Recording& rec) {
  std::vector<Write> out;
  for (const auto& e : rec.writes()) out.push_back({e.address, e.value});
  return out;
}

// A parallel setup string: options, then the given characters on pins 1..17,
// '-' on every other pin.
std::string parallel(const std::string& options, const std::map<int, char>& pins) {
  std::string s = "P" + options + std::string(17, '-');
  for (auto [pin, c] : pins) s[2 + pin] = c;
  return s;
}

std::string serial(const std::string& options, const std::map<int, char>& pins) {
  std::string s = "S" + options + std::string(9, '-');
  for (auto [pin, c] : pins) s[2 + pin] = c;
  return s;
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_state();
    rec = plat::install_recording_backend();
    plat::set_skip_unchanged(false);
  }
  void TearDown() override { reset_all_state(); }

  // What the h switch leaves: a non-empty setup part, a port part.
  void h_switch(const std::string& setup, std::optional<int16_t> port = std::nullopt) {
    if (!setup.empty()) {
      held_setup = setup;
      hw_setup.setup = held_setup.c_str();
      hw_setup.label = "User defined";
      hw_setup.number = -1;
    }
    if (port) port_number = *port;
  }

  int configure_capturing() {
    StdoutCapture out;
    const int result = hw_configure();
    output = out.text();
    return result;
  }

  ExitTrap trap;  // a test mode offered by mistake fails the test, not the run
  EnvGuard env;
  std::shared_ptr<plat::Recording> rec;
  std::string held_setup;
  std::string output;
};

// ---- Environment, switches, ranges and defaults -----------------------------

struct SettingsCase {
  const char* name;
  std::map<std::string, std::string> env;
  const char* h_setup;  // nullptr: no h switch setup part
  int16_t h_port;       // -1: no port part
  int16_t t_cycle, t_power;  // -1: not given
  int result;
  int16_t port, cycle, power, delay, dump;
  int16_t row;    // hw_setup.number afterwards
  uint16_t base;  // port_regs[0].address afterwards (when result is 0)
};

const SettingsCase settings_cases[] = {
    {"nothing selected", {}, nullptr, -1, -1, -1, 1, 0, 20, 25, 6, 0, 8, 0},
    {"no selection, env timings dropped",
     {{"ZQPORT", "2"}, {"ZQCYCLE", "30"}, {"ZQPWRUP", "40"}, {"ZQDELAY", "9"}},
     nullptr, -1, -1, -1, 1, 0, 20, 25, 6, 0, 8, 0},
    {"bad row", {{"ZQSETUP", "14"}}, nullptr, -1, -1, -1, 1, 0, 20, 25, 6, 0, 8, 0},
    {"ZQSETUP row", {{"ZQSETUP", "3"}}, nullptr, -1, -1, -1, 0, 0, 20, 25, 6, 0, 3, 0x0000},
    {"h wins over ZQSETUP", {{"ZQSETUP", "3"}}, "5", -1, -1, -1, 0, 0, 20, 25, 6, 0, 5, 0x0378},
    {"h port wins, LPT2", {{"ZQSETUP", "0"}, {"ZQPORT", "3"}}, nullptr, 2, -1, -1, 0, 2, 20, 25, 6,
     0, 0, 0x03BC},
    {"h port wins, COM2", {{"ZQPORT", "3"}}, "7", 2, -1, -1, 0, 2, 20, 25, 6, 0, 7, 0x02F8},
    {"h port 0 wins", {{"ZQPORT", "1"}}, "0", 0, -1, -1, 0, 0, 20, 25, 6, 0, 0, 0x0000},
    {"ZQPORT=1", {{"ZQSETUP", "0"}, {"ZQPORT", "1"}}, nullptr, -1, -1, -1, 0, 1, 20, 25, 6, 0, 0,
     0x0378},
    {"ZQPORT=5", {{"ZQSETUP", "0"}, {"ZQPORT", "5"}}, nullptr, -1, -1, -1, 0, 0, 20, 25, 6, 0, 0, 0},
    {"ZQPORT=-1", {{"ZQSETUP", "0"}, {"ZQPORT", "-1"}}, nullptr, -1, -1, -1, 0, 0, 20, 25, 6, 0, 0,
     0},
    {"ZQPORT=x", {{"ZQSETUP", "0"}, {"ZQPORT", "x"}, {"ZQLPT", "3"}}, nullptr, -1, -1, -1, 0, 0, 20,
     25, 6, 0, 0, 0},
    {"ZQLPT=3", {{"ZQSETUP", "0"}, {"ZQLPT", "3"}, {"ZQCOM", "1"}}, nullptr, -1, -1, -1, 0, 3, 20,
     25, 6, 0, 0, 0x0278},
    {"ZQCOM=2 on parallel is LPT2", {{"ZQSETUP", "0"}, {"ZQCOM", "2"}}, nullptr, -1, -1, -1, 0, 2,
     20, 25, 6, 0, 0, 0x03BC},
    {"ZQCOM=4 on serial", {{"ZQSETUP", "11"}, {"ZQCOM", "4"}}, nullptr, -1, -1, -1, 0, 4, 20, 25, 6,
     0, 11, 0x02E8},
    {"serial port 0 base", {{"ZQSETUP", "13"}}, nullptr, -1, -1, -1, 0, 0, 20, 25, 6, 0, 13, 0x0378},
    {"ZQCYCLE=60", {{"ZQSETUP", "0"}, {"ZQCYCLE", "60"}}, nullptr, -1, -1, -1, 0, 0, 20, 25, 6, 0, 0,
     0},
    {"ZQCYCLE=5", {{"ZQSETUP", "0"}, {"ZQCYCLE", "5"}}, nullptr, -1, -1, -1, 0, 0, 5, 25, 6, 0, 0, 0},
    {"ZQCYCLE=4", {{"ZQSETUP", "0"}, {"ZQCYCLE", "4"}}, nullptr, -1, -1, -1, 0, 0, 20, 25, 6, 0, 0,
     0},
    {"t 30 wins over ZQCYCLE", {{"ZQSETUP", "0"}, {"ZQCYCLE", "10"}}, nullptr, -1, 30, -1, 0, 0, 30,
     25, 6, 0, 0, 0},
    {"t 60 is out of range", {{"ZQSETUP", "0"}, {"ZQCYCLE", "10"}}, nullptr, -1, 60, -1, 0, 0, 20,
     25, 6, 0, 0, 0},
    {"ZQPWRUP=1000", {{"ZQSETUP", "0"}, {"ZQPWRUP", "1000"}}, nullptr, -1, -1, -1, 0, 0, 20, 1000, 6,
     0, 0, 0},
    {"ZQPWRUP=1001", {{"ZQSETUP", "0"}, {"ZQPWRUP", "1001"}}, nullptr, -1, -1, -1, 0, 0, 20, 25, 6,
     0, 0, 0},
    {"t power wins over ZQPWRUP", {{"ZQSETUP", "0"}, {"ZQPWRUP", "100"}}, nullptr, -1, -1, 7, 0, 0,
     20, 7, 6, 0, 0, 0},
    {"ZQDELAY=0", {{"ZQSETUP", "0"}, {"ZQDELAY", "0"}}, nullptr, -1, -1, -1, 0, 0, 20, 25, 6, 0, 0,
     0},
    {"ZQDELAY=10000", {{"ZQSETUP", "0"}, {"ZQDELAY", "10000"}}, nullptr, -1, -1, -1, 0, 0, 20, 25,
     10000, 0, 0, 0},
    {"ZQDELAY with a t switch", {{"ZQSETUP", "0"}, {"ZQDELAY", " 9"}}, nullptr, -1, 40, 50, 0, 0, 40,
     50, 9, 0, 0, 0},
    {"ZQDUMP=16", {{"ZQSETUP", "0"}, {"ZQDUMP", "16"}}, nullptr, -1, -1, -1, 0, 0, 20, 25, 6, 1, 0,
     0},
    {"ZQDUMP=10", {{"ZQSETUP", "0"}, {"ZQDUMP", "10"}}, nullptr, -1, -1, -1, 0, 0, 20, 25, 6, 0, 0,
     0},
    {"ZQDUMP=16 without a selection", {{"ZQDUMP", "16"}}, nullptr, -1, -1, -1, 1, 0, 20, 25, 6, 1, 8,
     0},
    {"wrong length", {{"ZQSETUP", "PPA-OCVM----"}, {"ZQCYCLE", "99"}}, nullptr, -1, -1, -1, -1, 0,
     20, 25, 6, 0, -1, 0},
    {"serial string of parallel length", {{"ZQPORT", "1"}}, "sIM--MO--CI-xxxxxxxx", -1, -1, -1, -1,
     1, 20, 25, 6, 0, -1, 0},
};

TEST_F(ConfigTest, SettingsFollowSwitchesThenEnvironmentThenDefaults) {
  for (const SettingsCase& c : settings_cases) {
    SCOPED_TRACE(c.name);
    reset_all_state();
    rec = plat::install_recording_backend();
    EnvGuard scoped(c.env);
    if (c.h_setup != nullptr) h_switch(c.h_setup);
    if (c.h_port >= 0) port_number = c.h_port;
    if (c.t_cycle >= 0) prog_cycle_ms = c.t_cycle;
    if (c.t_power >= 0) power_up_ms = c.t_power;

    ASSERT_EQ(hw_configure(), c.result);
    EXPECT_EQ(port_number, c.port);
    EXPECT_EQ(prog_cycle_ms, c.cycle);
    EXPECT_EQ(power_up_ms, c.power);
    EXPECT_EQ(io_delay_ticks, c.delay);
    EXPECT_EQ(dump_format, c.dump);
    EXPECT_EQ(hw_setup.number, c.row);
    EXPECT_EQ(hw_ready, c.result == 0 ? 1 : 0);
    EXPECT_EQ(first_setup, c.result == 0 ? 0 : 1);
    if (c.result == 0) {
      EXPECT_EQ(port_regs[0].address, c.base);
      const uint16_t offsets[6] = {0, 1, 2, 4, 6, 3};
      for (int slot = 1; slot < 6; ++slot)
        EXPECT_EQ(port_regs[slot].address, c.base + offsets[slot]) << "slot " << slot;
      EXPECT_EQ(rec->opens.size(), c.port > 0 ? 1u : 0u);
    }
    if (c.result == 1) {
      EXPECT_STREQ(hw_setup.label, "Istel");
      EXPECT_TRUE(rec->opens.empty());
    }
  }
}

// Only a cycle nobody gave leaves each device its own write times; a value
// out of range was still given (and reads 20).
TEST_F(ConfigTest, TheDevicesOwnTimesApplyOnlyWhenNoCycleIsGiven) {
  const struct {
    const char* name;
    const char* zqcycle;  // nullptr: unset
    int16_t t_cycle;      // -1: no t switch
    int16_t own;
  } cases[] = {{"nothing", nullptr, -1, 1},
               {"ZQCYCLE=20", "20", -1, 0},
               {"ZQCYCLE=60", "60", -1, 0},
               {"t 8", nullptr, 8, 0},
               {"t wins over ZQCYCLE", "30", 8, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_all_state();
    rec = plat::install_recording_backend();
    std::map<std::string, std::string> env = {{"ZQSETUP", "0"}};
    if (c.zqcycle != nullptr) env["ZQCYCLE"] = c.zqcycle;
    EnvGuard scoped(env);
    if (c.t_cycle >= 0) prog_cycle_ms = c.t_cycle;
    ASSERT_EQ(hw_configure(), 0);
    EXPECT_EQ(prog_cycle_own, c.own);
    ASSERT_EQ(hw_configure(), 0);
    EXPECT_EQ(prog_cycle_own, c.own) << "a second configuration keeps it";
  }
}

TEST_F(ConfigTest, FlagsComeFromTheSetupStringAndTheSwitches) {
  struct Case {
    const char* setup;
    int16_t prompt_before;  // -1 untouched, 0 after the ! switch
    int16_t no_read;
    int16_t can_run, prompt_enabled, can_verify;
  };
  const Case cases[] = {
      {"0", -1, 0, 0, 0, 1},   // Arvel: no run, no prompts, IN
      {"4", -1, 0, 1, 1, 0},   // Embra: runs, prompts, no IN
      {"4", 0, 0, 1, 0, 0},    // ! keeps prompts off
      {"7", -1, 1, 1, 1, 0},   // n switch: no verify despite IN
      {"8", -1, 0, 1, 0, 1},
      {"11", -1, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    reset_all_state();
    opt_no_read = c.no_read;
    prompt_enabled = c.prompt_before;
    h_switch(c.setup, 0);
    ASSERT_EQ(hw_configure(), 0);
    EXPECT_EQ(can_run, c.can_run);
    EXPECT_EQ(prompt_enabled, c.prompt_enabled);
    EXPECT_EQ(can_verify, c.can_verify);
  }
}

// ---- Signal codes and the one idle write --------------------------------------

struct CodesCase {
  std::string setup;
  uint16_t out, clk, in, vdd, mclr, pgm, read;
  std::vector<Write> idle;  // every port write of the configuration
};

void expect_codes(const CodesCase& c) {
  EXPECT_EQ(sig_out, c.out);
  EXPECT_EQ(sig_clk, c.clk);
  EXPECT_EQ(sig_in, c.in);
  EXPECT_EQ(sig_vdd, c.vdd);
  EXPECT_EQ(sig_mclr, c.mclr);
  EXPECT_EQ(sig_pgm, c.pgm);
  EXPECT_EQ(sig_read, c.read);
}

TEST_F(ConfigTest, ParallelStringsGiveTheirCodesAndOneWriteOfEachRegister) {
  const CodesCase cases[] = {
      {"PPA-OCVM----I-------", 0x1010, 0x1020, 0x1401, 0x1040, 0x1080, 0, 0,
       {{0x378, 0xFF}, {0x37A, 0x04}}},
      {"PPA-ocvm----i-------", 0x0010, 0x0020, 0x0401, 0x0040, 0x0080, 0, 0,
       {{0x378, 0xF0}, {0x37A, 0x04}}},
      {"PIAcM--------i--o-Pr", 0x0022, 0x0012, 0x0801, 0, 0x1010, 0x1042, 0x0082,
       {{0x378, 0xFF}, {0x37A, 0x0F}}},
      {"PIAcrv-------i--o-mp", 0x0022, 0x0012, 0x0801, 0x0020, 0x0042, 0x0082, 0x0010,
       {{0x378, 0xFC}, {0x37A, 0x0B}}},
      // spare pins held low, and the worked example of the documentation
      {parallel("PA", {{2, '_'}, {9, '_'}, {1, '_'}, {3, 'o'}}), 0x0020, 0, 0, 0, 0, 0, 0,
       {{0x378, 0x7C}, {0x37A, 0x05}}},
      {"PPM-__ocVm--i-------", 0x0040, 0x0080, 0x0401, 0x1100, 0x0200, 0, 0,
       {{0x378, 0xD0}, {0x37A, 0x04}}},
      // several pins of one signal
      {parallel("PA", {{2, 'o'}, {3, 'o'}}), 0x0030, 0, 0, 0, 0, 0, 0,
       {{0x378, 0xFC}, {0x37A, 0x04}}},
      {parallel("PA", {{2, 'O'}, {3, 'O'}}), 0x1020, 0, 0, 0, 0, 0, 0,
       {{0x378, 0xFF}, {0x37A, 0x04}}},
      {parallel("PA", {{2, 'O'}, {3, 'o'}}), 0x1030, 0, 0, 0, 0, 0, 0,
       {{0x378, 0xFF}, {0x37A, 0x04}}},
      {parallel("PA", {{1, 'c'}, {14, 'c'}}), 0, 0x0032, 0, 0, 0, 0, 0,
       {{0x378, 0xFF}, {0x37A, 0x07}}},
  };
  for (const CodesCase& c : cases) {
    SCOPED_TRACE(c.setup);
    reset_all_state();
    rec = plat::install_recording_backend();
    plat::set_skip_unchanged(false);
    h_switch(c.setup, 1);
    ASSERT_EQ(hw_configure(), 0);
    expect_codes(c);
    EXPECT_EQ(writes_of(*rec), c.idle);
    EXPECT_EQ(rec->events.size(), c.idle.size()) << "a parallel port is never read here";
  }
}

TEST_F(ConfigTest, PinsOfOneSignalMoveTogether) {
  h_switch(parallel("PA", {{2, 'o'}, {3, 'o'}}), 1);
  ASSERT_EQ(hw_configure(), 0);
  rec->events.clear();
  out_high(1);
  EXPECT_EQ(writes_of(*rec), (std::vector<Write>{{0x378, 0xFF}, {0x37A, 0x04}}));
  out_low(1);
  EXPECT_EQ(writes_of(*rec).at(2), (Write{0x378, 0xFC}));
}

TEST_F(ConfigTest, SerialStringsKeepUnusedBitsAsTheyWereRead) {
  struct Case {
    std::string setup;
    uint16_t out, clk, in, vdd, mclr, pgm, read;
    uint8_t mcr_read, lcr_read, mcr_written, lcr_written;
  };
  const Case cases[] = {
      {"SIM--MO--CI-", 0x1013, 0x1023, 0x1104, 0, 0x1405, 0, 0, 0x08, 0x03, 0x0B, 0x43},
      {"SIM--MO--CI-", 0x1013, 0x1023, 0x1104, 0, 0x1405, 0, 0, 0xF0, 0x1B, 0xF3, 0x5B},
      {"SIM--Mo-ic--", 0x0013, 0x0023, 0x0204, 0, 0x1405, 0, 0, 0x0B, 0x43, 0x08, 0x43},
      {"SPM--po--ci-", 0x0013, 0x0023, 0x0104, 0, 0, 0x0405, 0, 0xFF, 0xFF, 0xFC, 0xBF},
      // spares on outputs held, spares on inputs, RD and GND ignored
      {serial("PM", {{3, '_'}, {4, '-'}, {7, '_'}, {1, '_'}, {2, '-'}, {5, '_'}}), 0, 0, 0, 0, 0,
       0, 0, 0x00, 0x40, 0x01, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    reset_all_state();
    rec = plat::install_recording_backend();
    plat::set_skip_unchanged(false);
    rec->reader = [&c](uint16_t address) -> uint8_t {
      if (address == 0x2F8 + 4) return c.mcr_read;
      if (address == 0x2F8 + 3) return c.lcr_read;
      return 0;
    };
    h_switch(c.setup, 2);
    ASSERT_EQ(hw_configure(), 0);
    expect_codes({c.setup, c.out, c.clk, c.in, c.vdd, c.mclr, c.pgm, c.read, {}});
    ASSERT_EQ(rec->events.size(), 4u);
    EXPECT_FALSE(rec->events[0].write);
    EXPECT_EQ(rec->events[0].address, 0x2FC);  // MCR read first
    EXPECT_EQ(rec->events[1].address, 0x2FB);  // then LCR
    EXPECT_EQ(writes_of(*rec),
              (std::vector<Write>{{0x2FC, c.mcr_written}, {0x2FB, c.lcr_written}}));
  }
}

TEST_F(ConfigTest, InOnTheSerialReceivePinAlwaysReadsTrue) {
  h_switch(serial("IM", {{2, 'I'}, {4, 'o'}, {7, 'c'}}), 1);
  ASSERT_EQ(hw_configure(), 0);
  EXPECT_EQ(sig_in, 0x1000);
  EXPECT_EQ(can_verify, 1);
  rec->events.clear();
  EXPECT_NE(pin_read(sig_in), 0);
  EXPECT_TRUE(rec->events.empty());
}

TEST_F(ConfigTest, NoPortConfiguresWithoutAnyPortAccess) {
  for (const char* setup : {"8", "7", "12"}) {
    SCOPED_TRACE(setup);
    reset_all_state();
    rec = plat::install_recording_backend();
    h_switch(setup, 0);
    ASSERT_EQ(hw_configure(), 0);
    EXPECT_EQ(hw_ready, 1);
    EXPECT_TRUE(rec->opens.empty());
    EXPECT_TRUE(rec->events.empty());
    EXPECT_NE(sig_clk, 0);
  }
}

// ---- Rejections ---------------------------------------------------------------

TEST_F(ConfigTest, PortThatCannotBeOpenedIsReportedByKind) {
  struct Case {
    const char* setup;
    const char* message;
  };
  const Case cases[] = {{"8", "ZOT: Cannot open LPT port\n"}, {"7", "ZOT: Cannot open COM port\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    reset_all_state();
    rec = plat::install_recording_backend();
    rec->fail_open = true;
    h_switch(c.setup, 3);
    EXPECT_EQ(configure_capturing(), -1);
    EXPECT_EQ(output, std::string("ZOT: recording: open refused\n") + c.message);
    EXPECT_EQ(port_number, 0);
    EXPECT_EQ(hw_ready, 0);
    EXPECT_EQ(first_setup, 1);
    EXPECT_TRUE(rec->events.empty());
  }
}

TEST_F(ConfigTest, SignalsOnPinsOfDifferentRegistersAreRefused) {
  struct Case {
    std::string setup;
    const char* signal;
  };
  const Case cases[] = {
      {parallel("PA", {{2, 'o'}, {16, 'o'}}), "OUT"},  // data and control
      {parallel("PA", {{2, 'O'}, {14, 'o'}}), "OUT"},
      {parallel("PA", {{1, 'c'}, {9, 'c'}}), "CLK"},
      {parallel("PA", {{10, 'i'}, {3, 'i'}}), "IN"},  // status and data
      {parallel("PA", {{4, 'V'}, {17, 'v'}}), "VDD"},
      {parallel("PA", {{5, 'm'}, {1, 'm'}}), "MCLR"},
      {parallel("PA", {{6, 'p'}, {16, 'p'}}), "PGM"},
      {parallel("PA", {{7, 'R'}, {12, 'r'}}), "READ"},
      {serial("IM", {{4, 'c'}, {3, 'c'}}), "CLK"},  // MCR and LCR
      {serial("IM", {{4, 'I'}, {8, 'i'}}), "IN"},   // MCR and MSR
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    reset_all_state();
    rec = plat::install_recording_backend();
    h_switch(c.setup, 1);
    EXPECT_EQ(configure_capturing(), -1);
    EXPECT_EQ(output, "ZOT: Setup string " + c.setup + ": " + c.signal +
                          " is on pins of different registers\n");
    EXPECT_TRUE(rec->opens.empty()) << "refused before the port is opened";
    EXPECT_EQ(hw_ready, 0);
  }
}

TEST_F(ConfigTest, PinsOfOneRegisterOrWithoutRegisterAreAccepted) {
  struct Case {
    std::string setup;
    uint16_t out;
  };
  const Case cases[] = {
      // an upper-case letter drops the mixed pins before it
      {parallel("PA", {{2, 'o'}, {16, 'o'}, {17, 'O'}}), 0x1082},
      {parallel("PA", {{1, 'o'}, {14, 'o'}, {16, 'o'}, {17, 'o'}}), 0x00F2},
      {serial("IM", {{2, 'o'}, {4, 'o'}, {5, 'o'}}), 0x0013},  // RD and GND add nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    reset_all_state();
    rec = plat::install_recording_backend();
    h_switch(c.setup, 1);
    ASSERT_EQ(hw_configure(), 0);
    EXPECT_EQ(sig_out, c.out);
  }
}

TEST_F(ConfigTest, PortNumberOutsideTheTableIsRefused) {
  struct Case {
    const char* setup;
    int16_t port;
  };
  const Case cases[] = {{"8", 5}, {"7", 5}, {"8", 7}, {"13", 32767}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setup << " port " << c.port);
    reset_all_state();
    rec = plat::install_recording_backend();
    h_switch(c.setup, c.port);
    EXPECT_EQ(configure_capturing(), -1);
    EXPECT_EQ(output, "ZOT: Port number " + std::to_string(c.port) + " is out of range (0 to 4)\n");
    EXPECT_TRUE(rec->opens.empty());
    EXPECT_EQ(hw_ready, 0);
  }
}

// ---- Repeated configurations ----------------------------------------------------

TEST_F(ConfigTest, AfterSuccessTheEnvironmentAndTestModeAreNotLookedAtAgain) {
  EnvGuard scoped({{"ZQSETUP", "0"}, {"ZQDELAY", "9"}});
  ASSERT_EQ(hw_configure(), 0);
  EXPECT_EQ(first_setup, 0);
  EnvGuard later({{"ZQSETUP", "7"}, {"ZQDELAY", "100"}, {"ZQPORT", "1"}, {"ZQDEBUG", "1"}});
  ASSERT_EQ(hw_configure(), 0);  // would stop in the test mode if it were offered
  EXPECT_EQ(io_delay_ticks, 9);
  EXPECT_EQ(port_number, 0);
  EXPECT_EQ(hw_setup.number, 0);
  EXPECT_EQ(hw_ready, 1);
}

TEST_F(ConfigTest, AfterNoSelectionARepeatConfiguresTheFallbackWithoutPort) {
  EnvGuard scoped({{"ZQPORT", "1"}, {"ZQCYCLE", "30"}, {"ZQPWRUP", "40"}, {"ZQDELAY", "9"}});
  ASSERT_EQ(hw_configure(), 1);
  // ZQSETUP appearing now does not replace the installed fallback circuit.
  scoped.set("ZQSETUP", "0");
  ASSERT_EQ(hw_configure(), 0);
  EXPECT_EQ(hw_setup.number, FALLBACK_ROW);
  EXPECT_STREQ(hw_setup.label, "Istel");
  EXPECT_EQ(port_number, 0);
  EXPECT_EQ(prog_cycle_ms, 20);
  EXPECT_EQ(power_up_ms, 25);
  EXPECT_EQ(io_delay_ticks, 9);  // read again
  EXPECT_EQ(sig_clk, 0x0012);
  EXPECT_EQ(hw_ready, 1);
  EXPECT_TRUE(rec->opens.empty());
}

// The q switch's second configuration, on the hardware side: the first one
// finds no selection, the second shows the fallback circuit and refuses the
// port-less test mode.
TEST_F(ConfigTest, DebugAfterNoSelectionStopsAtTheDummyPort) {
  EnvGuard scoped({{"ZQDELAY", "9"}, {"ZQCYCLE", "30"}});
  opt_debug = 1;
  ASSERT_EQ(hw_configure(), 1);
  StdoutCapture out;
  const auto status = exit_status_of([] { hw_configure(); });
  const std::string text = out.text();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(text,
            "Hardware setup: Istel\nDelays:\n  prog cycle = 20 ms\n  power up = 25 ms\n"
            "  I/O delay = 9 ticks\nPort LPT0 (0000) Pins:\n   IN: BUSY (11)\n"
            "  OUT: /AUTOLF (14)\n  CLK: /STROBE (1)\n MCLR: D0 (2)\n  PGM: /INIT (16)\n"
            " READ: /SELECTIN (17)\n\n\nZOT: Cannot debug using dummy port\n");
  EXPECT_EQ(hw_ready, 0);
  EXPECT_TRUE(rec->opens.empty());
}

}  // namespace

// ---- A signal on TD: what the port's close does to it -------------------------

TEST_F(ConfigTest, CircuitWithMclrOrVddOnTdIsWarnedAboutOnce) {
  const std::string head = "ZOT: warning: ";
  const std::string tail = " the moment the program exits\n";
  const std::string closes = " is on TD (pin 3): the kernel clears the break when the port closes, so ";
  struct Case {
    std::string setup;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"7", head + "MCLR" + closes + "MCLR goes to the programming voltage" + tail},  // Hesk
      {"13", head + "MCLR" + closes + "MCLR goes to the programming voltage" + tail},  // Norrik
      {serial("IM", {{3, 'm'}, {4, 'o'}, {7, 'c'}, {8, 'i'}}),
       head + "MCLR" + closes + "MCLR goes low (reset)" + tail},
      {serial("IM", {{3, 'V'}, {4, 'o'}, {7, 'c'}}), head + "VDD" + closes + "VDD is switched on" + tail},
      {serial("IM", {{3, 'v'}, {4, 'o'}, {7, 'c'}}), head + "VDD" + closes + "VDD is switched off" + tail},
      {"11", ""},  // Lurin: PGM on TD, which the run leaves low anyway
      {"5", ""},   // Fintor: a spare pin on TD
      {serial("IM", {{4, 'M'}, {3, 'o'}, {7, 'c'}}), ""},  // MCLR on DTR
      {parallel("IM", {{3, 'M'}, {2, 'o'}, {4, 'c'}}), ""},  // pin 3 of a parallel port is D1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    reset_all_state();
    rec = plat::install_recording_backend();
    h_switch(c.setup, 1);
    ASSERT_EQ(configure_capturing(), 0) << output;
    EXPECT_EQ(output, c.warning);
    EXPECT_EQ(td_exit_warning() == nullptr, c.warning.empty());
  }
}

TEST_F(ConfigTest, TdWarningIsNotShownWhenSilentOrWithoutAPort) {
  for (bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "no port");
    reset_all_state();
    rec = plat::install_recording_backend();
    opt_silent = silent;
    h_switch("7", silent ? 1 : 0);
    ASSERT_EQ(configure_capturing(), 0) << output;
    EXPECT_EQ(output, "");
  }
}
