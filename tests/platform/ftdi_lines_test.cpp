// The FTDI lines against a fake libftdi: the bit-bang setup, the pin map, the
// pin states queued for each frame, the samples, when transfers happen, the
// release of the adapter and the errors.
#include <gtest/gtest.h>

#include <memory>

#include "fake_ftdi.h"
#include "icsp_frames.h"
#include "platform/clock.h"
#include "platform/ftdi.h"

namespace {

using io::Signal;
using testing_support::FakeFtdi;
using testing_support::IcspFrames;

class FtdiLinesTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::set_virtual_clock(true); }
  void TearDown() override {
    lines.reset();
    plat::set_virtual_clock(false);
  }
  // Opens the lines on the fake; a setup string resolves the selection.
  // The exact-byte tests open without measuring the step (see
  // StepIsMeasuredAtTheOpen).
  void open(const std::string& text, const std::string& setup = "",
            plat::FtdiTiming timing = {}, bool measure = false) {
    if (!measure) timing.calibration_steps = 0;
    std::string error;
    ASSERT_TRUE(plat::parse_ftdi_spec(text, spec, error)) << error;
    if (!setup.empty()) {
      ASSERT_TRUE(plat::apply_setup_string(setup, spec, error)) << error;
    }
    lines = plat::open_ftdi_lines(spec, fake.ops(), error, timing);
    ASSERT_TRUE(lines) << error;
    opened = fake.written.size();
  }
  std::string open_error(const std::string& text) {
    std::string error;
    EXPECT_TRUE(plat::parse_ftdi_spec(text, spec, error)) << error;
    EXPECT_FALSE(plat::open_ftdi_lines(spec, fake.ops(), error));
    return error;
  }
  // The pin states written since opening.
  std::vector<uint8_t> since_open() const {
    return {fake.written.begin() + static_cast<std::ptrdiff_t>(opened), fake.written.end()};
  }
  static std::vector<uint8_t> clocked(const std::string& bits, uint8_t clk, uint8_t out) {
    std::vector<uint8_t> bytes;
    for (char b : bits) {
      const uint8_t o = b == '1' ? out : 0;
      bytes.push_back(static_cast<uint8_t>(o | clk));
      bytes.push_back(o);
    }
    return bytes;
  }
  size_t transfers() const { return fake.transfer_sizes.size(); }

  FakeFtdi fake;
  plat::FtdiSpec spec;
  std::unique_ptr<plat::FtdiLines> lines;
  size_t opened = 0;
};

TEST_F(FtdiLinesTest, OpenDetachesSetsUpSyncBitBangAndPutsEverySignalFalse) {
  open("0403:6014:serial=AB12:index=1/vdd=D4,mclr=~D2,clk=D0,data=D1");
  EXPECT_EQ(fake.setup_calls(),
            (std::vector<std::string>{"new", "usb_open 0403:6014 serial=AB12 index=1", "latency 1",
                                      "purge", "bitmode 0x17 0x04", "baudrate 15625"}));
  // One transfer of one state: MCLR false is D2 high, all else low.
  EXPECT_EQ(fake.written, std::vector<uint8_t>{0x04});
  EXPECT_EQ(fake.transfer_sizes, std::vector<int>{1});
  EXPECT_EQ(lines->device(), "FTDI adapter 0403:6014 serial AB12 index 1");
  EXPECT_EQ(lines->where(Signal::vdd), "D4 (DTR)");
  EXPECT_EQ(lines->where(Signal::mclr), "D2 (RTS), active low");
  EXPECT_EQ(lines->where(Signal::pgm), "");
  EXPECT_TRUE(lines->has(Signal::in));
  EXPECT_FALSE(lines->has(Signal::pgm));
}

// The release: what is queued goes out; then the adapter stays in bit-bang
// mode with the pins as the program left them (libftdi's close changes no
// pin), unless uart asks for the UART and the serial driver again.
TEST_F(FtdiLinesTest, ReleaseKeepsBitBangModeUnlessTheUartIsAskedFor) {
  const struct {
    const char* text;
    std::vector<std::string> open_calls;   // before usb_open
    std::vector<std::string> close_calls;  // from the release
  } cases[] = {
      {"/clk=D0,out=D1", {"new"}, {"exchange 1", "usb_close", "free"}},
      {":uart/clk=D0,out=D1",
       {"new", "detach+reattach"},
       {"exchange 1", "bitmode 0x00 0x00", "usb_close", "free"}},
      {"uart/clk=D0,out=D1",
       {"new", "detach+reattach"},
       {"exchange 1", "bitmode 0x00 0x00", "usb_close", "free"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fake = FakeFtdi{};
    open(c.text);
    const std::vector<std::string> setup = fake.setup_calls();
    EXPECT_EQ(std::vector<std::string>(setup.begin(), setup.begin() + static_cast<std::ptrdiff_t>(
                                                                          c.open_calls.size())),
              c.open_calls);
    lines->set(Signal::out, true);
    lines->commit();
    const size_t before = fake.calls.size();
    lines.reset();
    EXPECT_EQ(std::vector<std::string>(fake.calls.begin() + static_cast<std::ptrdiff_t>(before),
                                       fake.calls.end()),
              c.close_calls);
    EXPECT_EQ(fake.written.back(), 0x02);
  }
}

struct MapCase {
  const char* text;
  const char* setup;  // the resolved setup string, or ""
  std::vector<Signal> asserted;
  uint8_t expected;
};

class FtdiPinMap : public FtdiLinesTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(FtdiPinMap, SignalsReachTheirBitsWithTheirPolarity) {
  const MapCase& c = GetParam();
  open(c.text, c.setup);
  for (Signal s : c.asserted) lines->set(s, true);
  lines->commit();
  lines->flush();
  ASSERT_EQ(since_open().size(), 1u);
  EXPECT_EQ(since_open()[0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    MapsAndCables, FtdiPinMap,
    ::testing::Values(
        MapCase{"/vdd=D4,mclr=~D2,clk=D0,data=D1", "", {}, 0x04},
        MapCase{"/vdd=D4,mclr=~D2,clk=D0,data=D1", "", {Signal::vdd, Signal::mclr}, 0x10},
        MapCase{"/vdd=D4,mclr=~D2,clk=D0,data=D1", "", {Signal::clk, Signal::out}, 0x07},
        MapCase{"/clk=~TXD,out=DTR,pgm=~RI,read=D6", "", {}, 0x81},
        MapCase{"/clk=~TXD,out=DTR,pgm=~RI,read=D6", "", {Signal::read, Signal::pgm}, 0x41},
        // Row 7 on a cable: active low at the connector, so active high at the bits.
        MapCase{"/setup=7", "SIM--MO--CI-", {}, 0x00},
        MapCase{"/setup=7", "SIM--MO--CI-", {Signal::mclr, Signal::clk}, 0x05},
        // Row 5: active high at the connector; TD held high there (D0 low).
        MapCase{"/setup=5", "SIM---o--c--", {}, 0x14},
        MapCase{"/setup=5", "SIM---o--c--", {Signal::out}, 0x04},
        // Row 13: MCLR on TD active low, OUT DTR and CLK RTS active high.
        MapCase{"/setup=13", "SIM--Mo--ci-", {Signal::mclr}, 0x15},
        // TD held low at the connector: D0 high.
        MapCase{"/setup=x", "SIM--_o--c--", {Signal::clk}, 0x11}));

TEST_F(FtdiLinesTest, CommandFrameQueuesTwoStatesPerClockLsbFirstThenTheGap) {
  open("/clk=D0,data=D1");
  IcspFrames frames(*lines);
  frames.command(0x06);  // Increment Address: 0 1 1 0 0 0
  EXPECT_EQ(transfers(), 1u) << "nothing is sent before a result is needed";
  lines->flush();
  std::vector<uint8_t> want = clocked("011000", 0x01, 0x02);
  want.push_back(0x00);  // 2 ticks (1.68 us) = the last state for two 1-us steps
  EXPECT_EQ(since_open(), want);
  EXPECT_EQ(transfers(), 2u);
}

TEST_F(FtdiLinesTest, DataFrameIsStartBitFourteenBitsLsbFirstStopBit) {
  open("/clk=D5,out=~D6");
  IcspFrames frames(*lines);
  frames.data(0x2AAA);
  lines->flush();
  // OUT is active low on D6: a 1 bit is D6 low.
  std::vector<uint8_t> want;
  for (char b : std::string("0") + "01010101010101" + "0") {
    const uint8_t out = b == '1' ? 0x00 : 0x40;
    want.push_back(static_cast<uint8_t>(out | 0x20));
    want.push_back(out);
  }
  want.push_back(0x40);
  EXPECT_EQ(since_open(), want);
}

TEST_F(FtdiLinesTest, ReadFrameSwitchesTheDataBitToInputAndReturnsTheWord) {
  open("/clk=D0,data=D1,vdd=D4");
  fake.clk_bit = 0x01;
  fake.data_bit = 0x02;
  fake.word = 0x1ABC;
  IcspFrames frames(*lines);
  lines->set(Signal::vdd, true);
  lines->commit();
  const size_t first = fake.calls.size();
  const auto ids = frames.read_frame();
  const uint16_t value = frames.value(ids);
  EXPECT_EQ(value, 0x1ABC);
  // The queue goes out before each change of direction: never a state
  // meant for one direction clocked with the other.
  EXPECT_EQ(std::vector<std::string>(fake.calls.begin() + static_cast<std::ptrdiff_t>(first),
                                     fake.calls.end()),
            (std::vector<std::string>{"exchange 1", "bitmode 0x11 0x04", "exchange 32",
                                      "bitmode 0x13 0x04"}));
  EXPECT_EQ(lines->counters().direction_changes, 2u);
  // After the frame: OUT low again, the data bit an output, one gap step.
  lines->flush();
  const std::vector<uint8_t> after = since_open();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[after.size() - 1], 0x10);
}

TEST_F(FtdiLinesTest, SampleIsTheStateAfterTheLastCommit) {
  open("/clk=D0,data=D3");
  // The data bit is an output here: the adapter reads back its own level.
  lines->set(Signal::out, true);
  lines->commit();
  const io::SampleId high = lines->request_in();
  lines->set(Signal::out, false);
  lines->commit();
  const io::SampleId low = lines->request_in();
  lines->set(Signal::out, true);
  lines->commit();
  lines->commit();
  const io::SampleId high_again = lines->request_in();
  EXPECT_EQ(transfers(), 1u);
  EXPECT_TRUE(lines->collect(high));
  EXPECT_EQ(transfers(), 2u) << "the first collect sends the queue";
  EXPECT_FALSE(lines->collect(low));
  EXPECT_TRUE(lines->collect(high_again));
  EXPECT_EQ(transfers(), 2u) << "later samples came back with the same transfer";
  // The last sample needed one more step of the same state.
  EXPECT_EQ(since_open(), (std::vector<uint8_t>{0x08, 0x00, 0x08, 0x08, 0x08}));
}

TEST_F(FtdiLinesTest, ManyWordsOfSamplesComeBackInOneTransfer) {
  open("/clk=D0,out=D1,in=D3");
  IcspFrames frames(*lines);
  std::vector<std::array<io::SampleId, 14>> words;
  for (int w = 0; w < 32; ++w) words.push_back(frames.read_next());
  EXPECT_EQ(transfers(), 1u);
  for (const auto& ids : words) frames.value(ids);
  EXPECT_EQ(transfers(), 2u);
  EXPECT_LE(fake.transfer_sizes.back(), 2048);
}

TEST_F(FtdiLinesTest, CircuitWithoutInReadsHighWithoutATransfer) {
  open("/setup=5", "SIM---o--c--");
  const io::SampleId id = lines->request_in();
  EXPECT_TRUE(lines->collect(id));
  EXPECT_EQ(transfers(), 1u);
  EXPECT_FALSE(lines->has(Signal::in));
}

struct WaitCase {
  uint32_t ticks;
  size_t repeats;  // extra steps of the last state (1 us each)
};

class FtdiShortWaits : public FtdiLinesTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(FtdiShortWaits, BecomeRepeatedStatesOfExactLength) {
  open("/clk=D0,out=D1");
  lines->set(Signal::clk, true);
  lines->commit();
  const uint64_t t = plat::now_ns();
  EXPECT_TRUE(lines->wait(GetParam().ticks));
  EXPECT_EQ(plat::now_ns(), t) << "no host wait";
  lines->set(Signal::clk, false);
  lines->commit();
  lines->flush();
  std::vector<uint8_t> want(GetParam().repeats + 1, 0x01);
  want.push_back(0x00);
  EXPECT_EQ(since_open(), want);
  EXPECT_EQ(lines->counters().sleeps, 0u);
}

// ticks of 1/1194 ms: 1 = 0.84 us, 2 = 1.68 us, 6 = 5.03 us, 1194 = 1 ms, 2388 = 2 ms,
// 23890 = 20 ms (a programming cycle: still within one transfer's 32768 states).
INSTANTIATE_TEST_SUITE_P(Ticks, FtdiShortWaits,
                         ::testing::Values(WaitCase{0, 0}, WaitCase{1, 0}, WaitCase{2, 1},
                                           WaitCase{6, 5}, WaitCase{1194, 999},
                                           WaitCase{2388, 1999}, WaitCase{23890, 20008}));

// Short waits are pin states; the open measures how long one lasts, so an
// adapter that clocks faster than assumed gets more of them and no wait is
// cut short. A slower one, or one that cannot be timed, keeps the assumed
// step (its waits only grow).
TEST_F(FtdiLinesTest, StepIsMeasuredAtTheOpen) {
  const struct {
    uint64_t adapter_step_ns, latency_ns;
    uint64_t least_ns, most_ns;  // the step the waits count
  } cases[] = {
      {1000, 1000000, 1000, 1000},  // as assumed
      {250, 1000000, 200, 250},     // four times faster
      {50, 125000, 40, 50},
      {4000, 1000000, 1000, 1000},  // slower: the assumed step
      {0, 0, 1000, 1000},           // answers at once: nothing to measure
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.adapter_step_ns) + " ns per state");
    fake = FakeFtdi{};
    fake.step_ns = c.adapter_step_ns;
    fake.latency_ns = c.latency_ns;
    open("/clk=D0,out=D1", "", {}, true);
    const uint64_t step = lines->counters().step_ns;
    EXPECT_GE(step, c.least_ns);
    EXPECT_LE(step, c.most_ns);
    // A 100 us wait lasts 100 us at least on this adapter.
    lines->set(Signal::out, true);
    lines->commit();
    const size_t before = fake.written.size();
    EXPECT_TRUE(lines->wait(120));  // 100.5 us
    lines->flush();
    const uint64_t states = fake.written.size() - before;
    if (c.adapter_step_ns != 0) {
      EXPECT_GE(states * c.adapter_step_ns, 100000u) << "the wait in states: " << states;
    }
  }
}

TEST_F(FtdiLinesTest, LongWaitSendsTheQueueThenSleeps) {
  open("/clk=D0,out=D1");
  lines->set(Signal::out, true);
  lines->commit();
  const uint64_t t = plat::now_ns();
  EXPECT_TRUE(lines->wait(2389 * 20));  // 40 ms: longer than one transfer of 32768 states
  EXPECT_EQ(transfers(), 2u);
  EXPECT_EQ(since_open(), std::vector<uint8_t>{0x02});
  EXPECT_GE(plat::now_ns() - t, 40000000u);
  EXPECT_EQ(lines->counters().sleeps, 1u);
}

TEST_F(FtdiLinesTest, LongQueuesGoOutInTransfersOfAtMostTheLimit) {
  plat::FtdiTiming timing;
  timing.max_transfer = 64;
  open("/clk=D0,out=D1,in=D2", "", timing);
  for (int k = 0; k < 200; ++k) {
    lines->set(Signal::clk, (k & 1) != 0);
    lines->commit();
  }
  const io::SampleId id = lines->request_in();
  lines->collect(id);
  EXPECT_EQ(fake.transfer_sizes, (std::vector<int>{1, 64, 64, 64, 9}));
  EXPECT_EQ(since_open().size(), 201u);
}

TEST_F(FtdiLinesTest, FlushWithNothingQueuedSendsNothing) {
  open("/clk=D0,out=D1");
  lines->flush();
  lines->flush();
  EXPECT_EQ(transfers(), 1u);
}

struct OpenErrorCase {
  const char* call;
  int code;
  std::vector<const char*> parts;
};

class FtdiOpenErrors : public FtdiLinesTest, public ::testing::WithParamInterface<OpenErrorCase> {};

TEST_P(FtdiOpenErrors, NameTheAdapterAndTheReason) {
  fake.fail[GetParam().call] = GetParam().code;
  const std::string error = open_error("0403:6001:serial=S1/clk=D0,out=D1");
  for (const char* part : GetParam().parts) EXPECT_NE(error.find(part), std::string::npos) << error;
  EXPECT_EQ(fake.calls.back(), "free") << "the context is always given back";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FtdiOpenErrors,
    ::testing::Values(
        OpenErrorCase{"usb_open", -3, {"FTDI adapter 0403:6001 serial S1: not found"}},
        OpenErrorCase{"usb_open", -4,
                      {"FTDI adapter 0403:6001 serial S1: cannot open it: fake libftdi says no",
                       "no permission", "ATTRS{idVendor}==\"0403\"",
                       "ATTRS{idProduct}==\"6001\"", "see /usr/share/doc/zot/ports.md.gz"}},
        OpenErrorCase{"usb_open", -5, {"serial S1: busy: another program holds it"}},
        OpenErrorCase{"usb_open", -8, {"serial S1: cannot open it: fake libftdi says no"}},
        OpenErrorCase{"latency", -1, {"cannot set the latency timer: fake libftdi says no"}},
        OpenErrorCase{"bitmode", -1, {"cannot turn on synchronous bit-bang mode"}},
        OpenErrorCase{"baudrate", -1, {"cannot set the bit-bang rate"}}));

TEST_F(FtdiLinesTest, ContextThatCannotStartIsReported) {
  fake.fail["new"] = -1;
  EXPECT_NE(open_error("/clk=D0,out=D1").find("cannot start libftdi"), std::string::npos);
}

TEST_F(FtdiLinesTest, ProgramWithoutFtdiSupportSaysSo) {
  std::string error;
  ASSERT_TRUE(plat::parse_ftdi_spec("/clk=D0,out=D1", spec, error));
  EXPECT_FALSE(plat::open_ftdi_lines(spec, plat::FtdiOps{}, error));
  EXPECT_EQ(error, "ZQFTDI=/clk=D0,out=D1: this zot was built without FTDI support (install "
                   "libftdi1-dev and build again)");
  if (!plat::ftdi_built_in()) {
    EXPECT_FALSE(plat::open_ftdi_lines(spec, error));
    EXPECT_NE(error.find("without FTDI support"), std::string::npos);
  }
}

TEST_F(FtdiLinesTest, UnappliedSetupStringIsNotOpened) {
  EXPECT_NE(open_error("/setup=7").find("the wiring is not set"), std::string::npos);
}

TEST_F(FtdiLinesTest, FailedTransferBecomesTheFaultAndStopsTheTraffic) {
  open("/clk=D0,data=D1");
  fake.fail_exchange_after = 1;
  EXPECT_EQ(lines->fault(), "");
  lines->set(Signal::out, false);
  lines->commit();
  const io::SampleId id = lines->request_in();
  EXPECT_TRUE(lines->collect(id)) << "a lost sample reads high";
  EXPECT_NE(lines->fault().find("FTDI adapter 0403:6001: a USB transfer of 2 pin states failed: "
                                "fake libftdi says no"),
            std::string::npos)
      << lines->fault();
  const size_t sent = transfers();
  lines->commit();
  lines->flush();
  EXPECT_EQ(transfers(), sent);
  lines.reset();
  EXPECT_EQ(fake.calls.back(), "free");
  EXPECT_EQ(fake.calls[fake.calls.size() - 2], "usb_close");
}

}  // namespace
