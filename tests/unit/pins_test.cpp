// Port and pin control: latches, pin codes, the register writes and reads
// that reach the port, and the no-port behaviour.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "hw.h"
#include "platform/port.h"
#include "platform/recording.h"
#include "support.h"

using namespace testing_support;

namespace {

constexpr uint16_t LPT1 = 0x0378;
constexpr uint16_t COM1 = 0x03F8;

struct Access {
  bool write;
  uint16_t address;
  uint8_t value;
  bool operator==(const Access&) const = default;
};

std::vector<Access> accesses(const plat::Recording& rec) {
  std::vector<Access> out;
  for (const auto& e : rec.events) out.push_back({e.write, e.address, e.value});
  return out;
}

// The register addresses as configuration sets them from one base.
void set_addresses(uint16_t base) {
  const uint16_t offsets[6] = {0, 1, 2, 4, 6, 3};
  for (int i = 0; i < 6; ++i) port_regs[i].address = static_cast<uint16_t>(base + offsets[i]);
}

class PinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_state();
    rec = plat::install_recording_backend();
    plat::set_skip_unchanged(false);
  }
  void TearDown() override { reset_all_state(); }

  // Opens port 1 of the kind; reads answer from `registers` (default 0).
  void open(int16_t kind, uint16_t base) {
    hw_setup.kind = kind;
    hw_setup.setup = kind == 1 ? "SIM--MO--CI-" : "PIAcM--------i--o-Pr";
    port_number = 1;
    set_addresses(base);
    rec->reader = [this](uint16_t address) {
      auto it = registers.find(address);
      return it == registers.end() ? uint8_t{0} : it->second;
    };
    ASSERT_EQ(port_open(), 0);
    rec->events.clear();
  }

  std::shared_ptr<plat::Recording> rec;
  std::map<uint16_t, uint8_t> registers;
};

TEST_F(PinsTest, ParallelOpenDrivesAllOutputsHighWithoutPortAccess) {
  hw_setup.kind = 0;
  hw_setup.setup = "PPA-OCVM----I-------";
  port_number = 2;
  set_addresses(0x03BC);
  ASSERT_EQ(port_open(), 0);
  EXPECT_TRUE(rec->events.empty());
  ASSERT_EQ(rec->opens.size(), 1u);
  EXPECT_EQ(rec->opens[0].kind, plat::PortKind::parallel);
  EXPECT_EQ(rec->opens[0].number, 2);
  EXPECT_EQ(rec->opens[0].base, 0x03BC);
  EXPECT_EQ(rec->opens[0].setup, "PPA-OCVM----I-------");
  EXPECT_EQ(port_regs[0].latch, 0xFF);
  EXPECT_EQ(port_regs[2].latch, 0x0F);

  port_flush(1);
  const std::vector<Access> want = {{true, 0x03BC, 0xFF}, {true, 0x03BE, 0x04}};
  EXPECT_EQ(accesses(*rec), want);
}

TEST_F(PinsTest, SerialOpenKeepsTheRegistersAsRead) {
  registers = {{COM1 + 4, 0x0A}, {COM1 + 3, 0x03}};
  hw_setup.kind = 1;
  hw_setup.setup = "SIM--MO--CI-";
  port_number = 1;
  set_addresses(COM1);
  rec->reader = [this](uint16_t a) { return registers.count(a) ? registers[a] : uint8_t{0}; };
  ASSERT_EQ(port_open(), 0);
  EXPECT_EQ(rec->opens.at(0).kind, plat::PortKind::serial);
  EXPECT_EQ(rec->opens.at(0).base, COM1);
  const std::vector<Access> reads = {{false, COM1 + 4, 0x0A}, {false, COM1 + 3, 0x03}};
  EXPECT_EQ(accesses(*rec), reads);

  rec->events.clear();
  port_flush(1);
  const std::vector<Access> writes = {{true, COM1 + 4, 0x0A}, {true, COM1 + 3, 0x03}};
  EXPECT_EQ(accesses(*rec), writes);
}

TEST_F(PinsTest, FailedOpenReportsFailureAndTouchesNothing) {
  rec->fail_open = true;
  hw_setup.kind = 0;
  port_number = 1;
  set_addresses(LPT1);
  EXPECT_NE(port_open(), 0);
  EXPECT_TRUE(rec->events.empty());
  EXPECT_EQ(port_regs[0].latch, 0);
  EXPECT_FALSE(plat::port_is_open());
}

TEST_F(PinsTest, NoPortNeverOpensReadsOrWrites) {
  for (int16_t number : {int16_t{0}, int16_t{-1}}) {
    for (int16_t kind : {int16_t{0}, int16_t{1}}) {
      SCOPED_TRACE(testing::Message() << "port " << number << " kind " << kind);
      hw_setup.kind = kind;
      port_number = number;
      set_addresses(kind == 1 ? COM1 : LPT1);
      EXPECT_EQ(port_open(), 0);
      pin_assert(0x0010);
      pin_deassert(0x1013);
      out_high(1);
      port_flush(1);
      for (uint16_t code : {0x0801, 0x1801, 0x0804, 0x1104, 0x0000, 0x0010})
        EXPECT_EQ(pin_read(code), 1) << std::hex << code;
      EXPECT_EQ(port_regs[0].latch, 0);
      EXPECT_EQ(port_regs[3].latch, 0);
    }
  }
  EXPECT_TRUE(rec->opens.empty());
  EXPECT_TRUE(rec->events.empty());
}

TEST_F(PinsTest, ActiveLowStrobeGoesLowOnTheControlRegister) {
  open(0, LPT1);
  pin_assert(0x1012);
  EXPECT_EQ(port_regs[2].latch, 0x0E);
  port_flush(1);
  const std::vector<Access> want = {{true, LPT1, 0xFF}, {true, LPT1 + 2, 0x05}};
  EXPECT_EQ(accesses(*rec), want);
}

TEST_F(PinsTest, AssertAndDeassertFollowThePolarity) {
  open(0, LPT1);
  struct Case {
    uint16_t code;
    int slot;
    uint16_t after_deassert, after_assert;
  };
  const Case cases[] = {
      {0x0010, 0, 0xFE, 0xFF},  // D0 active-high
      {0x1010, 0, 0xFF, 0xFE},  // D0 active-low
      {0x0030, 0, 0xFC, 0xFF},  // D0 and D1 together
      {0x0800, 0, 0x7F, 0xFF},  // D7
      {0x0082, 2, 0x07, 0x0F},  // /SELECTIN active-high
      {0x1042, 2, 0x0F, 0x0B},  // /INIT active-low
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    port_regs[0].latch = 0xFF;
    port_regs[2].latch = 0x0F;
    pin_deassert(c.code);
    EXPECT_EQ(port_regs[c.slot].latch, c.after_deassert);
    pin_assert(c.code);
    EXPECT_EQ(port_regs[c.slot].latch, c.after_assert);
  }
  EXPECT_TRUE(rec->events.empty()) << "latch steps must not write the port";
}

TEST_F(PinsTest, InputRegistersAndEmptyCodesAreNeverDriven) {
  for (int16_t kind : {int16_t{0}, int16_t{1}}) {
    registers = {{COM1 + 4, 0x55}, {COM1 + 3, 0xAA}};
    open(kind, kind == 1 ? COM1 : LPT1);
    for (auto& reg : port_regs) reg.latch = 0x5A;
    // status and MSR codes, mask 0 codes, and a slot index past the six slots
    for (uint16_t code : {0x0801, 0x1401, 0x0F81, 0x0804, 0x1104, 0x0000, 0x1000, 0x0002,
                          0x0FF6, 0x1FFF}) {
      pin_assert(code);
      pin_deassert(code);
    }
    for (const auto& reg : port_regs) EXPECT_EQ(reg.latch, 0x5A);
    EXPECT_TRUE(rec->events.empty());
  }
}

TEST_F(PinsTest, ParallelReadsTheStatusRegisterWithBusyInverted) {
  open(0, LPT1);
  struct Case {
    uint16_t code;
    uint8_t status;
    int want;
  };
  const Case cases[] = {
      {0x0801, 0x00, 0x80}, {0x0801, 0x80, 0},     // BUSY, inverted by the port
      {0x1801, 0x00, 0},    {0x1801, 0x80, 0x80},  // the same, active-low
      {0x0401, 0x40, 0x40}, {0x0401, 0xBF, 0},     // /ACK, not inverted
      {0x1401, 0x40, 0},    {0x1401, 0x00, 0x40},
      {0x0C01, 0x40, 0xC0},                        // /ACK and BUSY together
  };
  for (const Case& c : cases) {
    registers[LPT1 + 1] = c.status;
    rec->events.clear();
    EXPECT_EQ(pin_read(c.code), c.want) << std::hex << c.code << " status " << int(c.status);
    const std::vector<Access> want = {{false, LPT1 + 1, c.status}};
    EXPECT_EQ(accesses(*rec), want);
  }
}

TEST_F(PinsTest, SerialReadsTheModemStatusAsItStands) {
  open(1, COM1);
  struct Case {
    uint16_t code;
    uint8_t msr;
    int want;
  };
  const Case cases[] = {
      {0x0104, 0x10, 0x10}, {0x0104, 0xEF, 0},  // CTS
      {0x1104, 0x10, 0},    {0x1104, 0x00, 0x10},
      {0x0804, 0x80, 0x80}, {0x0404, 0x80, 0},  // DCD, RI
  };
  for (const Case& c : cases) {
    registers[COM1 + 6] = c.msr;
    rec->events.clear();
    EXPECT_EQ(pin_read(c.code), c.want) << std::hex << c.code;
    const std::vector<Access> want = {{false, COM1 + 6, c.msr}};
    EXPECT_EQ(accesses(*rec), want);
  }
}

TEST_F(PinsTest, ReadsOutsideTheInputRegisterAnswerTrueWithoutReading) {
  open(0, LPT1);
  for (uint16_t code : {0x0010, 0x1010, 0x0012, 0x0082, 0x0804, 0x0000, 0x1000, 0x0001})
    EXPECT_EQ(pin_read(code), 1) << std::hex << code;
  open(1, COM1);
  for (uint16_t code : {0x0013, 0x1023, 0x0405, 0x0801, 0x0000, 0x1000, 0x0004})
    EXPECT_EQ(pin_read(code), 1) << std::hex << code;
  EXPECT_TRUE(rec->events.empty());
}

TEST_F(PinsTest, LatchOnlyChangesReachThePortTogether) {
  open(0, LPT1);
  sig_out = 0x0010;  // D0
  sig_clk = 0x1042;  // /INIT, active-low
  out_low(0);
  clk_high(0);
  EXPECT_TRUE(rec->events.empty());
  mclr_low(1);  // no MCLR: only the write
  const std::vector<Access> want = {{true, LPT1, 0xFE}, {true, LPT1 + 2, 0x0B ^ 0x0B}};
  EXPECT_EQ(accesses(*rec), want);
}

// Each signal operation moves its own signal in the right direction and
// writes only when asked.
TEST_F(PinsTest, SignalOperationsDriveTheirSignals) {
  struct Op {
    const char* name;
    uint16_t* signal;
    void (*fn)(int16_t);
    bool high;
  };
  const Op ops[] = {
      {"out_high", &sig_out, out_high, true},    {"out_low", &sig_out, out_low, false},
      {"clk_high", &sig_clk, clk_high, true},    {"clk_low", &sig_clk, clk_low, false},
      {"vdd_on", &sig_vdd, vdd_on, true},        {"vdd_off", &sig_vdd, vdd_off, false},
      {"mclr_high", &sig_mclr, mclr_high, true}, {"mclr_low", &sig_mclr, mclr_low, false},
      {"pgm_high", &sig_pgm, pgm_high, true},    {"pgm_low", &sig_pgm, pgm_low, false},
      {"read_on", &sig_read, read_on, true},     {"read_off", &sig_read, read_off, false},
  };
  uint16_t* all[] = {&sig_out, &sig_clk, &sig_vdd, &sig_mclr, &sig_pgm, &sig_read};
  for (const Op& op : ops) {
    for (uint16_t polarity : {uint16_t{0}, PIN_ACTIVE_LOW}) {
      SCOPED_TRACE(testing::Message() << op.name << " polarity " << polarity);
      open(0, LPT1);
      // Every signal on its own data pin; only the one under test may move.
      for (int i = 0; i < 6; ++i) *all[i] = static_cast<uint16_t>((0x10 << i) | polarity);
      port_regs[0].latch = 0x55;
      const uint16_t bit = static_cast<uint16_t>((*op.signal >> 4) & 0xFF);
      const bool pin_high = op.high != (polarity != 0);
      const uint16_t want = pin_high ? (0x55 | bit) : (0x55 & ~bit);
      op.fn(0);
      EXPECT_EQ(port_regs[0].latch, want);
      EXPECT_TRUE(rec->events.empty());
      op.fn(1);
      const std::vector<Access> writes = {{true, LPT1, static_cast<uint8_t>(want)},
                                          {true, LPT1 + 2, 0x04}};
      EXPECT_EQ(accesses(*rec), writes);
    }
  }
}

TEST_F(PinsTest, SerialSignalsUseTheModemAndLineControlRegisters) {
  registers = {{COM1 + 4, 0x00}, {COM1 + 3, 0x03}};
  open(1, COM1);
  sig_mclr = 0x1405;  // TD, active-low
  sig_out = 0x1013;   // DTR, active-low
  sig_clk = 0x0023;   // RTS
  mclr_low(0);        // TD high: break bit set
  out_high(0);        // DTR low
  clk_high(1);        // RTS high
  const std::vector<Access> want = {{true, COM1 + 4, 0x02}, {true, COM1 + 3, 0x43}};
  EXPECT_EQ(accesses(*rec), want);
}

TEST_F(PinsTest, EndReleasesThePortWithoutWriting) {
  open(0, LPT1);
  EXPECT_EQ(hw_begin(), 0);
  hw_end();
  EXPECT_FALSE(plat::port_is_open());
  EXPECT_TRUE(rec->events.empty());
  hw_end();  // a second release is harmless
}

TEST_F(PinsTest, ResetReturnsEveryPieceOfStateToProgramStart) {
  port_number = 3;
  prog_cycle_ms = 30;
  power_up_ms = 40;
  io_delay_ticks = 7;
  can_run = can_verify = hw_ready = 1;
  prompt_enabled = 0;
  dump_format = 1;
  first_setup = 0;
  hw_setup = {1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, "x", "y"};
  for (auto& reg : port_regs) reg = {0x1234, 0x00FF};
  sig_out = sig_clk = sig_in = sig_vdd = sig_mclr = sig_pgm = sig_read = 0x1010;

  hw_reset_state();

  EXPECT_EQ(port_number, -1);
  EXPECT_EQ(prog_cycle_ms, -1);
  EXPECT_EQ(power_up_ms, -1);
  EXPECT_EQ(io_delay_ticks, -1);
  EXPECT_EQ(can_run, 0);
  EXPECT_EQ(can_verify, 0);
  EXPECT_EQ(prompt_enabled, -1);
  EXPECT_EQ(hw_ready, 0);
  EXPECT_EQ(dump_format, 0);
  EXPECT_EQ(first_setup, 1);
  const int16_t fields[] = {hw_setup.kind,     hw_setup.runs,    hw_setup.prompts,
                            hw_setup.out_pos,  hw_setup.clk_pos, hw_setup.in_pos,
                            hw_setup.vdd_pos,  hw_setup.mclr_pos, hw_setup.pgm_pos,
                            hw_setup.read_pos, hw_setup.number};
  for (int16_t f : fields) EXPECT_EQ(f, 0);
  EXPECT_EQ(hw_setup.setup, nullptr);
  EXPECT_EQ(hw_setup.label, nullptr);
  for (const auto& reg : port_regs) {
    EXPECT_EQ(reg.address, 0);
    EXPECT_EQ(reg.latch, 0);
  }
  for (uint16_t s : {sig_out, sig_clk, sig_in, sig_vdd, sig_mclr, sig_pgm, sig_read})
    EXPECT_EQ(s, 0);
}

TEST(PinTables, DataPinsAreTheDataBitsInOrder) {
  // Parallel pins 2..9 are data bits 0..7; serial pins 2 and 5 have no register.
  for (int pin = 2; pin <= 9; ++pin)
    EXPECT_EQ(pin_code_table[pin], (0x10 << (pin - 2)) & 0x0FF0) << pin;
  EXPECT_EQ(pin_code_table[0], 0);
  EXPECT_EQ(pin_code_table[19], 0);
  EXPECT_EQ(pin_code_table[22], 0);
  for (uint16_t code : pin_code_table) EXPECT_EQ(code & PIN_ACTIVE_LOW, 0);
}

}  // namespace
