// Frames end to end through the FTDI lines on the simulated adapter and chip,
// for signal maps on a TTL breakout and for serial circuits on an RS-232
// cable.
#include <gtest/gtest.h>

#include "icsp_frames.h"
#include "platform/clock.h"
#include "platform/ftdi.h"
#include "sim/ftdi_adapter.h"
#include "sim/state_file.h"
#include "support.h"

namespace {

using testing_support::IcspFrames;
using testing_support::TempDir;

struct Wiring {
  const char* name;
  const char* text;
  const char* setup;   // the resolved setup string, or ""
  bool data_bit;       // OUT and IN share one bit: two direction changes per read frame
};

constexpr uint32_t CYCLE_84 = 20 * 1194;  // 20 ms
const uint16_t WORDS[] = {0x1234, 0x0ABC, 0x3FFE, 0x2001};

class SimFtdi : public ::testing::TestWithParam<Wiring> {
 protected:
  void SetUp() override { testing_support::reset_all_state(); }
  void TearDown() override {
    lines.reset();
    testing_support::reset_all_state();
  }
  bool open(const std::string& text, const std::string& setup, std::string& error,
            const sim::FtdiAdapterOptions& options = {}) {
    if (!plat::parse_ftdi_spec(text, spec, error)) return false;
    if (!setup.empty() && !plat::apply_setup_string(setup, spec, error)) return false;
    sim::Settings settings;
    settings.state_path = state;
    lines = sim::open_simulated_ftdi_lines(settings, spec, error, options);
    return lines != nullptr;
  }
  TempDir dir;
  std::string state = dir.file("chip.hex");
  plat::FtdiSpec spec;
  std::unique_ptr<plat::FtdiLines> lines;
};

TEST_P(SimFtdi, WordsProgrammedAreReadBackAndKeptInTheStateFile) {
  std::string error;
  ASSERT_TRUE(open(GetParam().text, GetParam().setup, error)) << error;
  IcspFrames frames(*lines);
  frames.enter();
  lines->flush();
  const plat::FtdiCounters before_program = lines->counters();
  for (uint16_t w : WORDS) frames.program(w, CYCLE_84);
  // Each word's cycle is pin states on the adapter's clock, not a sleep:
  // only a full queue of 32768 states sends a transfer.
  const plat::FtdiCounters after_program = lines->counters();
  EXPECT_EQ(after_program.sleeps, before_program.sleeps);
  EXPECT_EQ(after_program.transfers - before_program.transfers,
            (after_program.bytes - before_program.bytes) / 32768);
  frames.leave();
  frames.wait(1194);
  frames.enter();
  lines->flush();  // the power-up steps go out first, so the count below is the reads'
  const uint64_t before_verify = lines->counters().transfers;
  std::vector<std::array<io::SampleId, 14>> ids;
  for (size_t k = 0; k < std::size(WORDS); ++k) ids.push_back(frames.read_next());
  for (size_t k = 0; k < std::size(WORDS); ++k) EXPECT_EQ(frames.value(ids[k]), WORDS[k]) << k;
  const uint64_t verify_transfers = lines->counters().transfers - before_verify;
  // Run ahead: all four words in one transfer, unless the data bit has to
  // turn round twice in every read frame.
  EXPECT_EQ(verify_transfers, GetParam().data_bit ? 2 * std::size(WORDS) : 1u);
  sim::Chip* chip = sim::active_ftdi_chip();
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->programming_cycles(), std::size(WORDS));
  EXPECT_EQ(chip->cut_short_cycles(), 0u);
  EXPECT_EQ(chip->violations(), 0u);
  frames.leave();
  EXPECT_EQ(lines->fault(), "");
  lines.reset();

  sim::Memory m;
  ASSERT_TRUE(sim::memory_from_hex(testing_support::read_file(state), *sim::find_device(84), m,
                                   error))
      << error;
  for (size_t k = 0; k < std::size(WORDS); ++k) EXPECT_EQ(m.code[k], WORDS[k]);
}

INSTANTIATE_TEST_SUITE_P(
    Wirings, SimFtdi,
    ::testing::Values(
        Wiring{"TtlDataBit", "/vdd=D4,mclr=~D2,clk=D0,data=D1", "", true},
        Wiring{"TtlSeparateIn", "/vdd=DTR,mclr=~RTS,clk=~TXD,out=RXD,in=~CTS", "", false},
        Wiring{"CableRow7", "/setup=7", "SIM--MO--CI-", false},
        Wiring{"CableRow13", "/setup=13", "SIM--Mo--ci-", false}),
    [](const auto& info) { return std::string(info.param.name); });

// libftdi detaches the kernel's driver at the open; the close attaches it
// again, after leaving bit-bang mode, only under uart.
TEST_F(SimFtdi, KernelDriverIsDetachedWhileHeldAndAttachedAgainOnlyUnderUart) {
  const struct {
    const char* text;
    bool attached_after;
    uint8_t mode_after;
  } cases[] = {{"/clk=D0,data=D1", false, plat::FTDI_BITMODE_SYNCBB},
               {":uart/clk=D0,data=D1", true, plat::FTDI_BITMODE_RESET}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    ASSERT_TRUE(open(c.text, "", error)) << error;
    EXPECT_TRUE(sim::active_ftdi_stats().open);
    EXPECT_FALSE(sim::active_ftdi_stats().driver_attached);
    EXPECT_EQ(sim::active_ftdi_stats().mode, plat::FTDI_BITMODE_SYNCBB);
    lines.reset();
    EXPECT_FALSE(sim::active_ftdi_stats().open);
    EXPECT_EQ(sim::active_ftdi_stats().driver_attached, c.attached_after);
    EXPECT_EQ(sim::active_ftdi_stats().mode, c.mode_after);
  }
}

TEST_F(SimFtdi, AdapterHeldByAnotherOpenIsBusy) {
  sim::Settings settings;
  settings.state_path = state;
  plat::FtdiOps ops;
  std::string error;
  ASSERT_TRUE(sim::make_simulated_ftdi(settings, "clk=D0,data=D1", {}, ops, error)) << error;
  ASSERT_TRUE(plat::parse_ftdi_spec("/clk=D0,data=D1", spec, error));
  lines = plat::open_ftdi_lines(spec, ops, error);
  ASSERT_TRUE(lines) << error;
  EXPECT_FALSE(plat::open_ftdi_lines(spec, ops, error));
  EXPECT_NE(error.find("FTDI adapter 0403:6001: busy"), std::string::npos) << error;
}

// What the chip sees once the program has powered it down and let the
// adapter go: in bit-bang mode every pin keeps its off level; back in UART
// mode every pin idles high, which turns on whatever is true on high bits.
TEST_F(SimFtdi, ReleasedAdapterKeepsTheOffLevelsUnlessHandedBackToTheUart) {
  const struct {
    const char* text;
    const char* setup;
    const char* final_line;  // its start
  } cases[] = {
      {"/vdd=D4,mclr=~D2,clk=D0,data=D1", "", "final: VDD=off MCLR=low PGM=low CLK=low"},
      {":uart/vdd=D4,mclr=~D2,clk=D0,data=D1", "", "final: VDD=on MCLR=low PGM=low CLK=high"},
      {"/vdd=D4,mclr=D2,clk=D0,data=D1", "", "final: VDD=off MCLR=low PGM=low CLK=low"},
      {":uart/vdd=D4,mclr=D2,clk=D0,data=D1", "", "final: VDD=on MCLR=high PGM=low CLK=high"},
      {"/setup=13", "SIM--Mo--ci-", "final: VDD=on MCLR=low"},
      {":uart/setup=13", "SIM--Mo--ci-", "final: VDD=on MCLR=high"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    ASSERT_TRUE(plat::parse_ftdi_spec(c.text, spec, error)) << error;
    if (*c.setup != 0) {
      ASSERT_TRUE(plat::apply_setup_string(c.setup, spec, error)) << error;
    }
    sim::Settings settings;
    settings.state_path = state;
    settings.trace = dir.file("run.txt");
    lines = sim::open_simulated_ftdi_lines(settings, spec, error);
    ASSERT_TRUE(lines) << error;
    IcspFrames frames(*lines);
    frames.enter();
    frames.command(6);
    frames.leave();
    lines.reset();
    const std::string trace = testing_support::read_file(settings.trace);
    const size_t at = trace.find("final: ");
    ASSERT_NE(at, std::string::npos) << trace;
    EXPECT_EQ(trace.substr(at, std::string(c.final_line).size()), c.final_line)
        << trace.substr(at, trace.find('\n', at) - at);
  }
}

TEST_F(SimFtdi, AnotherSerialNumberIsNotFound) {
  std::string error;
  EXPECT_FALSE(open("0403:6001:serial=OTHER/clk=D0,data=D1", "", error));
  EXPECT_EQ(error, "FTDI adapter 0403:6001 serial OTHER: not found (is it plugged in? lsusb "
                   "lists the adapters)");
}

TEST_F(SimFtdi, EveryRoundTripIsChargedAndEveryStepClocked) {
  sim::FtdiAdapterOptions options;
  options.round_trip_ns = 3000000;
  std::string error;
  ASSERT_TRUE(open("/clk=D0,out=D1,in=D3", "", error, options)) << error;
  const sim::FtdiAdapterStats start = sim::active_ftdi_stats();
  // Opening: usb_open, latency, purge, bit mode, rate, the first state, and
  // the step measured in two pairs of transfers (16 and 16 + 16384 states).
  constexpr uint64_t MEASURING = 2 * (16 + 16 + 16384);
  EXPECT_EQ(start.round_trips, 10u);
  EXPECT_EQ(start.control_requests, 4u);
  EXPECT_EQ(start.bytes, 1 + MEASURING);
  // The simulated adapter steps exactly as assumed: so does the measure.
  EXPECT_EQ(lines->counters().step_ns, 1000u);
  const uint64_t t = plat::now_ns();
  IcspFrames frames(*lines);
  frames.command(4);  // 12 states + 1 gap step
  lines->flush();
  EXPECT_EQ(plat::now_ns() - t, 3000000u + 13 * 1000u);
  EXPECT_EQ(sim::active_ftdi_stats().round_trips, 11u);
  EXPECT_EQ(sim::active_ftdi_stats().bytes, 1 + MEASURING + 13);
}

TEST_F(SimFtdi, WiringTheAdapterCannotHaveIsRefused) {
  std::string error;
  EXPECT_FALSE(open("/setup=8", "PIAcM--------i--o-Pr", error));
  EXPECT_NE(error.find("is for a parallel port"), std::string::npos) << error;
  sim::Settings settings;
  settings.state_path = state;
  plat::FtdiOps ops;
  EXPECT_FALSE(sim::make_simulated_ftdi(settings, "clk=D9", {}, ops, error));
  EXPECT_NE(error.find("no bit \"D9\""), std::string::npos) << error;
}

}  // namespace

namespace {

TEST_F(SimFtdi, TraceShowsTheRunAndTheLinesAfterTheRelease) {
  sim::Settings settings;
  settings.state_path = state;
  settings.trace = dir.file("run.txt");
  std::string error;
  ASSERT_TRUE(plat::parse_ftdi_spec("/vdd=D4,mclr=~D2,clk=D0,data=D1", spec, error));
  lines = sim::open_simulated_ftdi_lines(settings, spec, error);
  ASSERT_TRUE(lines) << error;
  IcspFrames frames(*lines);
  frames.enter();
  frames.command(6);
  lines->flush();
  lines.reset();
  const std::string trace = testing_support::read_file(settings.trace);
  EXPECT_NE(trace.find("simulated FTDI adapter, wiring \"vdd=D4,mclr=~D2,clk=D0,data=D1\""),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("programming mode (high voltage)"), std::string::npos) << trace;
  EXPECT_NE(trace.find("command 6 (Increment Address)"), std::string::npos) << trace;
  // Released in bit-bang mode, the pins keep their levels: here still in
  // programming mode, as no power-down came first.
  EXPECT_NE(trace.find("adapter closed in bit-bang mode: the pins keep their levels"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("final: VDD=on MCLR=high PGM=low"), std::string::npos) << trace;
}

}  // namespace
