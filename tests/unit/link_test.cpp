// The serial programming link, watched at the connector: every port update
// decoded into the levels of VDD, MCLR, PGM, CLK, OUT and READ, with the
// waits between updates, on circuits with different sets of lines.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hw.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "platform/recording.h"
#include "platform/signals.h"
#include "prog.h"
#include "support.h"
#include "timer.h"
#include "ui.h"

using namespace testing_support;

namespace {

// Order of the signals in a state text: upper case = on/high, lower case =
// off/low, '-' = the circuit lacks the signal.
constexpr char SIGNAL_LETTERS[] = "VMPCOR";

struct circuit {
  const char* name;
  int16_t kind;  // 0 parallel, 1 serial
  uint16_t out, clk, in, vdd, mclr, pgm, read;
};

// Pin codes: parallel data D0..D4 = 0x0010..0x0100, /STROBE 0x0012, BUSY
// 0x0801, /ACK 0x0401; serial TD 0x0405, DTR 0x0013, RTS 0x0023, CTS 0x0104.
// Active-low variants (0x1000) and the inverting control/status pins are mixed in.
const circuit CIRCUITS[] = {
    {"parallel_all_lines", 0, 0x0010, 0x0020, 0x0801, 0x1040, 0x0080, 0x0100, 0x0012},
    {"parallel_active_low", 0, 0x1010, 0x0022, 0x1401, 0x0040, 0x1082, 0x0100, 0x1012},
    {"parallel_no_pgm_read", 0, 0x0010, 0x0020, 0x0401, 0x0040, 0x0080, 0, 0},
    {"parallel_no_vdd_no_in", 0, 0x0010, 0x0020, 0, 0, 0x0080, 0x0100, 0},
    {"serial_three_lines", 1, 0x0405, 0x0013, 0x0104, 0, 0x1023, 0, 0},
};

void PrintTo(const circuit& c, std::ostream* os) { *os << c.name; }

uint16_t code_of(const circuit& c, char letter) {
  switch (letter) {
    case 'V': return c.vdd;
    case 'M': return c.mclr;
    case 'P': return c.pgm;
    case 'C': return c.clk;
    case 'O': return c.out;
    default: return c.read;
  }
}

bool has_signal(uint16_t code) { return ((code >> 4) & 0xFF) != 0; }

constexpr uint16_t PARALLEL_BASE = 0x378;
constexpr uint16_t SERIAL_BASE = 0x3F8;

// The connector, as the port hardware drives it: pin levels of each output
// register, taken from the raw bytes written.
struct connector {
  uint8_t pins[6] = {0, 0, 0, 0, 0, 0};  // by register slot

  void apply(const circuit& c, uint16_t address, uint8_t value) {
    const uint16_t base = c.kind == 0 ? PARALLEL_BASE : SERIAL_BASE;
    if (c.kind == 0 && address == base) pins[0] = value;
    if (c.kind == 0 && address == base + 2) pins[2] = value ^ 0x0B;  // inverted pins
    if (c.kind == 1 && address == base + 4) pins[3] = value;
    if (c.kind == 1 && address == base + 3) pins[5] = value;
  }
  // The register written last in each port update.
  static bool ends_update(const circuit& c, uint16_t address) {
    return address == (c.kind == 0 ? PARALLEL_BASE + 2 : SERIAL_BASE + 3);
  }
  bool on(uint16_t code) const {
    const uint8_t mask = (code >> 4) & 0xFF;
    const bool high = (pins[code & 0x0F] & mask) == mask;
    return (code & PIN_ACTIVE_LOW) ? !high : high;
  }
  std::string state(const circuit& c) const {
    std::string s;
    for (const char* p = SIGNAL_LETTERS; *p; ++p) {
      const uint16_t code = code_of(c, *p);
      s += !has_signal(code) ? '-' : on(code) ? *p : static_cast<char>(*p + ('a' - 'A'));
    }
    return s;
  }
};

// Raw status/MSR byte that shows IN at the given level.
uint8_t raw_input_byte(const circuit& c, bool in_on) {
  const uint8_t mask = (c.in >> 4) & 0xFF;
  const bool high = (c.in & PIN_ACTIVE_LOW) ? !in_on : in_on;
  const uint8_t pins = high ? mask : 0;
  return c.kind == 0 ? static_cast<uint8_t>(pins ^ 0x80) : pins;  // BUSY is inverted
}

// Expected traces, built from the levels the link must put on the lines.
struct wire {
  std::string state;
  std::vector<std::string> tokens;

  explicit wire(std::string start) : state(std::move(start)) {}
  // Sets the named levels (upper = on, lower = off) and shows one port update.
  wire& put(const std::string& levels) {
    set(levels);
    tokens.push_back(state);
    return *this;
  }
  // Sets levels without a port update.
  wire& set(const std::string& levels) {
    for (char l : levels) {
      const char upper = static_cast<char>(l & ~0x20);
      if (const char* p = std::strchr(SIGNAL_LETTERS, upper); p != nullptr && *p != '\0')
        state[p - SIGNAL_LETTERS] = l;
    }
    return *this;
  }
  wire& io() { return token("io"); }
  wire& power_up() { return token("power-up"); }
  wire& sample() { return token("in"); }
  wire& token(const char* t) {
    tokens.push_back(t);
    return *this;
  }
  wire& bit(bool b) { return put(b ? "OC" : "oC").io().put("c").io().put("o"); }
  wire& command(uint16_t cmd) {
    put("o").io();
    for (int n = 0; n < 6; ++n) bit((cmd >> n) & 1);
    return put("O").io();
  }
  wire& data(uint16_t w) {
    bit(false);
    for (int n = 0; n < 14; ++n) bit((w >> n) & 1);
    return bit(false);
  }
  wire& read_clock() { return put("C").io().put("c").io().sample(); }
  wire& read_frame() {
    put("RO");
    for (int n = 0; n < 16; ++n) read_clock();
    return put("r");
  }
  // ... and at least 100 us for VPP to settle before the first clock.
  wire& enter() { return put("Vrcom").io().put("p").power_up().put("P").io().put("M").token("vpp settle"); }
  wire& power_down() { return put("rcom").io().put("p").power_up().put("v"); }
  wire& release() { return put("m").io().put("p").io().put("rCOM"); }

  // The same trace on a circuit that lacks some signals.
  std::vector<std::string> on(const circuit& c) const {
    std::vector<std::string> out = tokens;
    for (auto& t : out)
      if (t.size() == 6)  // a state, not a wait
        for (int i = 0; i < 6; ++i)
          if (!has_signal(code_of(c, SIGNAL_LETTERS[i]))) t[i] = '-';
    return out;
  }
};

class LinkTest : public ::testing::TestWithParam<circuit> {
 protected:
  void SetUp() override {
    reset_all_state();
    rec_ = plat::install_recording_backend();
    plat::set_skip_unchanged(false);
    plat::set_virtual_clock(true);
    configure(GetParam());
  }
  void TearDown() override {
    plat::close_port();
    plat::remove_recording_backend();
    reset_all_state();
  }

  void configure(const circuit& c) {
    c_ = c;
    hw_setup.kind = c.kind;
    port_number = 1;
    const uint16_t base = c.kind == 0 ? PARALLEL_BASE : SERIAL_BASE;
    const uint16_t offsets[6] = {0, 1, 2, 4, 6, 3};
    for (int i = 0; i < 6; ++i) port_regs[i] = {static_cast<uint16_t>(base + offsets[i]), 0};
    sig_out = c.out;
    sig_clk = c.clk;
    sig_in = c.in;
    sig_vdd = c.vdd;
    sig_mclr = c.mclr;
    sig_pgm = c.pgm;
    sig_read = c.read;
    io_delay_ticks = 7;
    power_up_ms = 5;
    prog_cycle_ms = 9;
    can_run = 1;
    prompt_enabled = 0;
    open_the_port();
    io_ns_ = wait_of(io_delay_ticks);
    power_up_ns_ = wait_of(static_cast<uint32_t>(power_up_ms) * TICKS_PER_MS);
    settle_ns_ = wait_of(SETTLE_TICKS);
    ASSERT_GT(io_ns_, 0u);
    ASSERT_NE(io_ns_, power_up_ns_);
  }

  void open_the_port() {
    plat::PortRequest request;
    request.kind = c_.kind == 0 ? plat::PortKind::parallel : plat::PortKind::serial;
    request.number = 1;
    request.base = port_regs[0].address;
    std::string error;
    ASSERT_TRUE(plat::open_port(request, error)) << error;
    ASSERT_EQ(port_open(), 0);
  }

  static uint64_t wait_of(uint32_t ticks) {
    const uint64_t before = plat::total_requested_wait_ns();
    delay_ticks(ticks);
    return plat::total_requested_wait_ns() - before;
  }

  std::string wait_token(uint64_t ns) const {
    if (ns == io_ns_) return "io";
    if (ns == power_up_ns_) return "power-up";
    if (ns == settle_ns_) return "vpp settle";
    return "wait " + std::to_string(ns) + " ns";
  }

  // Runs op and returns its trace: one state text per port update, a token
  // per wait between updates, "in" per read of the input register.
  std::vector<std::string> trace(const std::function<void()>& op) {
    connector pins;
    for (const auto& e : rec_->events)
      if (e.write) pins.apply(c_, e.address, e.value);
    const size_t first = rec_->events.size();
    uint64_t last = plat::now_ns();
    exit_status_.reset();
    try {
      op();
    } catch (const ExitCalled& e) {
      exit_status_ = e.status;
    }
    std::vector<std::string> out;
    auto gap = [&](uint64_t t) {
      if (t != last) out.push_back(wait_token(t - last));
      last = t;
    };
    for (size_t i = first; i < rec_->events.size(); ++i) {
      const auto& e = rec_->events[i];
      gap(e.time_ns);
      if (!e.write) {
        out.push_back("in");
        continue;
      }
      pins.apply(c_, e.address, e.value);
      if (connector::ends_update(c_, e.address)) out.push_back(pins.state(c_));
    }
    gap(plat::now_ns());
    return out;
  }

  // Puts the device into programming mode and returns the levels it left.
  // The lines' state after entry (the trace ends with the settle wait).
  std::string enter_and_state() {
    auto t = trace([] { enter_program_mode(); });
    return t.at(t.size() - 2);
  }

  // A state text as it shows on this circuit.
  std::string masked(const std::string& state) const {
    wire w(state);
    w.tokens.push_back(state);
    return w.on(c_).back();
  }

  // The levels on the lines now.
  std::string current_state() const {
    connector pins;
    for (const auto& e : rec_->events)
      if (e.write) pins.apply(c_, e.address, e.value);
    return pins.state(c_);
  }

  circuit c_{};
  std::optional<int> exit_status_;
  std::shared_ptr<plat::Recording> rec_;
  uint64_t io_ns_ = 0, power_up_ns_ = 0, settle_ns_ = 0;
  // 100 us at 1194 ticks per ms, rounded up.
  static constexpr uint32_t SETTLE_TICKS = 120;
};

TEST_P(LinkTest, PowerUpSwitchesSupplyWithResetThenPgmThenMclr) {
  // From the idle levels that configuration gives the lines.
  (void)trace([] { leave_program_mode(0); });
  wire w("vmpcor");
  w.enter();
  EXPECT_EQ(trace([] { enter_program_mode(); }), w.on(c_));
}

// VPP first: the supply off with the device in reset, MCLR to VPP, then the
// supply with PGM in one update. No line but MCLR is ever high while the
// supply is off (on a powered device as on an idle one).
TEST_P(LinkTest, VppFirstEntryRaisesPgmWithTheSupplyAndNothingElseWhileItIsOff) {
  entry_vpp_first = 1;
  for (const char* from : {"idle", "powered"}) {
    SCOPED_TRACE(from);
    const int16_t go = std::string(from) == "idle" ? 0 : 1;
    (void)trace([go] { leave_program_mode(go); });
    wire w(current_state());
    w.put("vrcom").io().put("p").power_up().put("M").io().put("VP");
    w.tokens.push_back(wait_token(power_up_ns_ + settle_ns_));  // power-up, then VPP settles
    const auto t = trace([] { enter_program_mode(); });
    EXPECT_EQ(t, w.on(c_));
    for (const std::string& state : t)
      if (state.size() == 6 && state[0] == 'v') {
        EXPECT_EQ(state.find_first_of("PCOR"), std::string::npos) << state;
      }
  }
}

TEST_P(LinkTest, PowerUpOnAPoweredDeviceHoldsItInResetWithSupplyOn) {
  std::string s = enter_and_state();
  wire w(s);
  w.command(6);
  (void)trace([] { send_command(6); });
  wire again(w.state);
  again.enter();
  EXPECT_EQ(trace([] { enter_program_mode(); }), again.on(c_));
}

TEST_P(LinkTest, CommandFrameSendsSixBitsLowFirstAndLeavesOutHigh) {
  const std::string s = enter_and_state();
  for (uint16_t cmd : {0x00, 0x01, 0x08, 0x2A, 0x3F}) {
    wire w(s);
        w.command(cmd);
    EXPECT_EQ(trace([cmd] { send_command(cmd); }), w.on(c_)) << "command " << cmd;
    (void)trace([] { send_data(0); });  // OUT back low for the next case
  }
}

TEST_P(LinkTest, CommandAbove63SendsOnlyItsLowSixBits) {
  enter_and_state();
  const auto low = trace([] { send_command(0x07); });
  EXPECT_EQ(trace([] { send_command(0x47); }), low);
  EXPECT_EQ(trace([] { send_command(0xFFC7); }), low);
}

TEST_P(LinkTest, DataFrameOfAllOnesHasLowStartAndStopBits) {
  const std::string s = enter_and_state();
  (void)trace([] { send_command(2); });
  wire w(s);
  w.set("O");
  w.data(0x3FFF);
  // After the command OUT rests high; the start bit pulls it low together
  // with the first rising clock edge.
  EXPECT_EQ(trace([] { send_data(0x3FFF); }), w.on(c_));
}

TEST_P(LinkTest, DataFrameNeverSendsBitsFourteenAndFifteen) {
  enter_and_state();
  for (uint16_t w : {0x0000, 0x1234, 0x2AAA}) {
    const auto plain = trace([w] { send_data(w); });
    EXPECT_EQ(trace([w] { send_data(static_cast<uint16_t>(w | 0xC000)); }), plain);
  }
}

TEST_P(LinkTest, ReadFrameSamplesAfterEachFallingEdgeAndIgnoresFirstAndLast) {
  const std::string s = enter_and_state();
  (void)trace([] { send_command(4); });
  // Samples 1 and 16 show the opposite of what would make them look like data.
  const uint16_t word = 0x2A5C;
  std::vector<bool> samples{true};
  for (int n = 0; n < 14; ++n) samples.push_back((word >> n) & 1);
  samples.push_back(true);
  size_t next = 0;
  const circuit c = c_;
  rec_->reader = [&, c](uint16_t) { return raw_input_byte(c, next < 16 ? samples[next++] : true); };
  uint16_t got = 0;
  auto t = trace([&] { got = read_data(); });
  if (!has_signal(c_.in)) {
    EXPECT_EQ(got, 0x3FFF);
    return;
  }
  EXPECT_EQ(got, word);
  EXPECT_EQ(next, 16u);
  wire w(s);
  w.set("O");
  w.read_frame();
  EXPECT_EQ(t, w.on(c_));
}

TEST_P(LinkTest, PowerDownPutsEveryLineOffAfterThePowerUpTime) {
  const std::string s = enter_and_state();
  (void)trace([] { send_command(4); });
  (void)trace([] { read_data(); });
  wire w(s);
  w.set("O");
  w.power_down();
  EXPECT_EQ(trace([] { leave_program_mode(0); }), w.on(c_));
  EXPECT_EQ(current_state(), masked("vmpcor"));
}

TEST_P(LinkTest, ReleaseKeepsSupplyOnAndLetsMclrUpWithClockAndDataHigh) {
  const std::string s = enter_and_state();
  wire w(s);
    w.release();
  EXPECT_EQ(trace([] { leave_program_mode(1); }), w.on(c_));
  EXPECT_EQ(current_state(), masked("VMpCOr"));
}

TEST_P(LinkTest, GoWithoutCanRunPowersDown) {
  can_run = 0;
  prompt_enabled = 1;
  const std::string s = enter_and_state();
  wire w(s);
    w.power_down();
  StdoutCapture out;
  EXPECT_EQ(trace([] { leave_program_mode(1); }), w.on(c_));
  EXPECT_EQ(out.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Circuits, LinkTest, ::testing::ValuesIn(CIRCUITS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- One circuit is enough for the rest ------------------------------------

class LinkOnParallel : public LinkTest {};

TEST_P(LinkOnParallel, ReleaseAsksOkToRunWhenPromptsAreOn) {
  prompt_enabled = 1;
  enter_and_state();
  StdinFeed key("n");
  StdoutCapture out;
  leave_program_mode(1);
  EXPECT_NE(out.text().find("OK to run?"), std::string::npos);
}

TEST_P(LinkOnParallel, ReleaseWithoutPromptsAsksNothing) {
  prompt_enabled = 0;
  enter_and_state();
  StdoutCapture out;
  leave_program_mode(1);
  EXPECT_EQ(out.text(), "");
}

TEST_P(LinkOnParallel, WithoutInputSignalReadsAllOnesAndReadsNoPort) {
  sig_in = 0;
  enter_and_state();
  int reads = 0;
  rec_->reader = [&](uint16_t) {
    ++reads;
    return uint8_t{0};
  };
  EXPECT_EQ(read_data(), 0x3FFF);
  EXPECT_EQ(reads, 0);
}

// Every wait of a whole session, in io waits and power-up waits.
uint64_t session_waits(uint16_t* read_back) {
  const uint64_t before = plat::total_requested_wait_ns();
  enter_program_mode();
  send_command(2);
  send_data(0x1234);
  send_command(4);
  *read_back = read_data();
  leave_program_mode(0);
  return plat::total_requested_wait_ns() - before;
}

TEST_P(LinkOnParallel, WaitsOfASessionAreTwoPerClockPlusPowerSteps) {
  uint16_t word = 0;
  // enter: 2 io + power-up + settle; command: 14 io each; data and read: 32
  // io each; power down: 1 io + power-up.
  EXPECT_EQ(session_waits(&word),
            (2 + 14 + 32 + 14 + 32 + 1) * io_ns_ + 2 * power_up_ns_ + settle_ns_);
}

TEST_P(LinkOnParallel, WithoutAPortEveryWaitStillRunsAndNothingIsTouched) {
  port_number = 0;
  const size_t events = rec_->events.size();
  uint16_t word = 0;
  EXPECT_EQ(session_waits(&word),
            (2 + 14 + 32 + 14 + 32 + 1) * io_ns_ + 2 * power_up_ns_ + settle_ns_);
  EXPECT_EQ(word, 0x3FFF);
  EXPECT_EQ(rec_->events.size(), events);
}

TEST_P(LinkOnParallel, PowerUpWaitIsFormedWithoutSixteenBitOverflow) {
  power_up_ms = 1000;  // 1194000 ticks
  const uint64_t expected = wait_of(1194000u);
  const uint64_t before = plat::total_requested_wait_ns();
  enter_program_mode();
  EXPECT_EQ(plat::total_requested_wait_ns() - before, expected + 2 * io_ns_ + settle_ns_);
}

// A signal during device work ends the run at the next frame, through the
// exit path, before any further clock.
TEST_P(LinkOnParallel, PendingInterruptStopsAtTheNextFrame) {
  plat::install_interrupt_handlers();
  const std::vector<std::function<void()>> steps = {
      [] { send_command(4); }, [] { send_data(0); }, [] { read_data(); },
      [] { enter_program_mode(); }};
  for (const auto& step : steps) {
    open_the_port();  // the exit path released it
    enter_program_mode();
    plat::reset_interrupts();
    std::raise(SIGINT);
    ASSERT_TRUE(plat::interrupt_pending());
    ExitTrap trap;
    hw_ready = 1;
    wire w(current_state());
    w.power_down();
    std::vector<std::string> t;
    std::string text;
    {
      StdoutCapture out;
      t = trace(step);
      text = out.text();
    }
    // Nothing but the exit path's power-down reaches the lines.
    EXPECT_EQ(t, w.on(c_));
    EXPECT_EQ(exit_status_, 1);
    EXPECT_NE(text.find("ZOT: Interrupted"), std::string::npos) << text;
  }
  plat::reset_interrupts();
}

INSTANTIATE_TEST_SUITE_P(Parallel, LinkOnParallel, ::testing::Values(CIRCUITS[0]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
