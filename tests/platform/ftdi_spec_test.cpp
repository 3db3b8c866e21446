// ZQFTDI: the adapter, the signal map and the serial setup strings as the
// FTDI lines wire them.
#include <gtest/gtest.h>

#include "platform/ftdi.h"

namespace {

using io::Signal;
using plat::FtdiSpec;

struct PinCase {
  Signal signal;
  uint8_t mask;
  bool active_low;
};

struct MapCase {
  const char* text;
  int vendor, product;
  const char* serial;
  unsigned index;
  std::vector<PinCase> pins;
  uint8_t outputs, data_bit;
  bool runs, prompts;
};

class FtdiSpecMaps : public ::testing::TestWithParam<MapCase> {};

TEST_P(FtdiSpecMaps, AdapterAndSignalMapAreRead) {
  const MapCase& c = GetParam();
  FtdiSpec spec;
  std::string error;
  ASSERT_TRUE(plat::parse_ftdi_spec(c.text, spec, error)) << error;
  EXPECT_EQ(spec.vendor, c.vendor);
  EXPECT_EQ(spec.product, c.product);
  EXPECT_EQ(spec.serial, c.serial);
  EXPECT_EQ(spec.index, c.index);
  EXPECT_TRUE(spec.setup_selection.empty());
  for (int i = 0; i < io::SIGNAL_COUNT; ++i) {
    PinCase want{static_cast<Signal>(i), 0, false};
    for (const PinCase& p : c.pins)
      if (p.signal == want.signal) want = p;
    EXPECT_EQ(spec.pins[i].mask, want.mask) << io::signal_name(want.signal);
    if (want.mask != 0) {
      EXPECT_EQ(spec.pins[i].active_low, want.active_low) << io::signal_name(want.signal);
    }
  }
  EXPECT_EQ(spec.outputs, c.outputs);
  EXPECT_EQ(spec.data_bit, c.data_bit);
  EXPECT_EQ(spec.runs, c.runs);
  EXPECT_EQ(spec.prompts, c.prompts);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FtdiSpecMaps,
    ::testing::Values(
        MapCase{"0403:6001/vdd=D4,mclr=~D2,clk=D0,data=D1", 0x0403, 0x6001, "", 0,
                {{Signal::vdd, 0x10, false}, {Signal::mclr, 0x04, true}, {Signal::clk, 0x01, false},
                 {Signal::out, 0x02, false}, {Signal::in, 0x02, false}},
                0x17, 0x02, false, false},
        MapCase{"/clk=TXD,out=rts,in=~CTS,pgm=D7,run,ask", 0x0403, 0x6001, "", 0,
                {{Signal::clk, 0x01, false}, {Signal::out, 0x04, false}, {Signal::in, 0x08, true},
                 {Signal::pgm, 0x80, false}},
                0x85, 0x00, true, true},
        MapCase{"0403:6014:serial=A1B2C3/CLK=d5,Out=D6,READ=D3", 0x0403, 0x6014, "A1B2C3", 0,
                {{Signal::clk, 0x20, false}, {Signal::out, 0x40, false}, {Signal::read, 0x08, false}},
                0x68, 0x00, false, false},
        MapCase{"1234:abcd:index=2:serial=X9/clk=D0,data=~DSR", 0x1234, 0xABCD, "X9", 2,
                {{Signal::clk, 0x01, false}, {Signal::out, 0x20, true}, {Signal::in, 0x20, true}},
                0x21, 0x20, false, false}));

// uart, in the adapter's part: hand the adapter back to the UART at the end.
TEST(FtdiSpecUart, IsAnAdapterOptionGivenAtMostOnce) {
  const struct {
    const char* text;
    bool parses, to_uart;
    int product;
  } cases[] = {
      {"0403:6001/clk=D0,out=D1", true, false, 0x6001},
      {"0403:6014:uart/clk=D0,out=D1", true, true, 0x6014},
      {":uart/setup=7", true, true, 0x6001},
      {"UART/clk=D0,out=D1", true, true, 0x6001},
      {"0403:6001:serial=A1:uart:index=1/clk=D0,out=D1", true, true, 0x6001},
      {"0403:6001:uart:uart/clk=D0,out=D1", false, false, 0},
      {"0403:6001:uart=1/clk=D0,out=D1", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FtdiSpec spec;
    std::string error;
    EXPECT_EQ(plat::parse_ftdi_spec(c.text, spec, error), c.parses) << error;
    if (!c.parses) {
      EXPECT_NE(error.find("is not serial=NUMBER, index=0..255 or uart (each at most once)"),
                std::string::npos)
          << error;
      continue;
    }
    EXPECT_EQ(spec.to_uart, c.to_uart);
    EXPECT_EQ(spec.product, c.product);
  }
}

struct BadCase {
  const char* text;
  const char* message;  // a part of the error
};

class FtdiSpecErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(FtdiSpecErrors, SayWhatIsWrong) {
  FtdiSpec spec;
  std::string error;
  EXPECT_FALSE(plat::parse_ftdi_spec(GetParam().text, spec, error));
  EXPECT_NE(error.find(std::string("ZQFTDI=") + GetParam().text + ": "), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FtdiSpecErrors,
    ::testing::Values(
        BadCase{"", "the wiring is missing"},
        BadCase{"0403:6001", "the wiring is missing"},
        BadCase{"0403/clk=D0,out=D1", "vendor:product in hex"},
        BadCase{"04031:6001/clk=D0,out=D1", "vendor:product in hex"},
        BadCase{"0403:60g1/clk=D0,out=D1", "vendor:product in hex"},
        BadCase{"0403:6001:serial=/clk=D0,out=D1", "\"serial=\" is not serial=NUMBER"},
        BadCase{"0403:6001:index=256/clk=D0,out=D1", "index=0..255"},
        BadCase{"0403:6001:color=red/clk=D0,out=D1", "\"color=red\" is not"},
        BadCase{"0403:6001:index=1:index=2/clk=D0,out=D1", "each at most once"},
        BadCase{"/", "the wiring after the / is empty"},
        BadCase{"/clk=D0,out=D1,", "an empty item"},
        BadCase{"/clk=D0,out=D1,fast", "\"fast\" is not signal=bit, run or ask"},
        BadCase{"/clk=D0,dat=D1", "\"dat\" is not a signal"},
        BadCase{"/clk=D8,out=D1", "\"D8\" is not a bit"},
        BadCase{"/clk=~,out=D1", "\"~\" is not a bit"},
        BadCase{"/clk=D0,out=D0", "bit D0 (TXD) is given to two signals"},
        BadCase{"/clk=D0,out=D1,out=D2", "OUT is given twice"},
        BadCase{"/clk=D0,data=D1,in=D2", "IN is given twice"},
        BadCase{"/clk=D0,vdd=D4", "needs clk= and out= (or data=)"},
        BadCase{"/out=D1", "needs clk= and out="},
        BadCase{"/setup=", "setup= needs a row number"}));

TEST(FtdiSpec, SetupSelectionIsLeftForTheCallerToResolve) {
  FtdiSpec spec;
  std::string error;
  ASSERT_TRUE(plat::parse_ftdi_spec("0403:6001/setup=5", spec, error)) << error;
  EXPECT_EQ(spec.setup_selection, "5");
  EXPECT_FALSE(spec.wired());
  ASSERT_TRUE(plat::parse_ftdi_spec("/SETUP=SIM--MO--CI-", spec, error)) << error;
  EXPECT_EQ(spec.setup_selection, "SIM--MO--CI-");
}

struct SetupCase {
  const char* setup;
  std::vector<PinCase> pins;  // the signals present
  uint8_t outputs, held_high, held_low;
  bool runs, prompts;
};

class FtdiSetupStrings : public ::testing::TestWithParam<SetupCase> {};

// Connector pins to FT232R bits: TD=D0 RTS=D2 DTR=D4 (outputs), CTS=D3 DSR=D5
// DCD=D6 RI=D7 (inputs); the cable's level shifter turns every polarity round.
TEST_P(FtdiSetupStrings, MapTheConnectorPinsWithTheCablesInversion) {
  const SetupCase& c = GetParam();
  FtdiSpec spec;
  std::string error;
  ASSERT_TRUE(plat::parse_ftdi_spec("/setup=x", spec, error));
  ASSERT_TRUE(plat::apply_setup_string(c.setup, spec, error)) << error;
  EXPECT_TRUE(spec.wired());
  for (int i = 0; i < io::SIGNAL_COUNT; ++i) {
    PinCase want{static_cast<Signal>(i), 0, false};
    for (const PinCase& p : c.pins)
      if (p.signal == want.signal) want = p;
    EXPECT_EQ(spec.pins[i].mask, want.mask) << io::signal_name(want.signal);
    if (want.mask != 0) {
      EXPECT_EQ(spec.pins[i].active_low, want.active_low) << io::signal_name(want.signal);
    }
  }
  EXPECT_EQ(spec.outputs, c.outputs);
  EXPECT_EQ(spec.held_high, c.held_high);
  EXPECT_EQ(spec.held_low, c.held_low);
  EXPECT_EQ(spec.data_bit, 0);
  EXPECT_EQ(spec.runs, c.runs);
  EXPECT_EQ(spec.prompts, c.prompts);
  EXPECT_EQ(plat::ftdi_wiring_text(spec), std::string("setup=") + c.setup);
}

INSTANTIATE_TEST_SUITE_P(
    BuiltInAndOwn, FtdiSetupStrings,
    ::testing::Values(
        // Row 7: MCLR TD, OUT DTR, CLK RTS, IN CTS, all active low at the connector.
        SetupCase{"SIM--MO--CI-",
                  {{Signal::mclr, 0x01, false}, {Signal::out, 0x10, false},
                   {Signal::clk, 0x04, false}, {Signal::in, 0x08, false}},
                  0x15, 0x00, 0x00, true, true},
        // Row 5: OUT DTR, CLK RTS active high; TD held high at the connector.
        SetupCase{"SIM---o--c--",
                  {{Signal::out, 0x10, true}, {Signal::clk, 0x04, true}},
                  0x15, 0x00, 0x01, true, true},
        // Row 11: PGM TD, OUT DTR, CLK RTS, IN CTS, active high.
        SetupCase{"SPM--po--ci-",
                  {{Signal::pgm, 0x01, true}, {Signal::out, 0x10, true},
                   {Signal::clk, 0x04, true}, {Signal::in, 0x08, true}},
                  0x15, 0x00, 0x00, false, true},
        // Own: VDD on DTR and RTS together, IN on DSR, TD held low, CLK and
        // OUT on input pins (never driven), no prompts.
        SetupCase{"sIA--_v-ivco",
                  {{Signal::vdd, 0x14, true}, {Signal::in, 0x20, true}},
                  0x15, 0x01, 0x00, true, false}));

TEST(FtdiSpec, SetupStringsForOtherPortsOrOfTheWrongLengthAreRefused) {
  FtdiSpec spec;
  std::string error;
  ASSERT_TRUE(plat::parse_ftdi_spec("/setup=8", spec, error));
  EXPECT_FALSE(plat::apply_setup_string("PIAcM--------i--o-Pr", spec, error));
  EXPECT_NE(error.find("is for a parallel port"), std::string::npos) << error;
  EXPECT_FALSE(plat::apply_setup_string("SIM--MO--CI", spec, error));
  EXPECT_NE(error.find("must have 12 characters"), std::string::npos) << error;
  EXPECT_NE(error.find("ZQFTDI=/setup=8"), std::string::npos) << error;
}

TEST(FtdiSpec, AdapterNamesItselfForMessages) {
  FtdiSpec spec;
  std::string error;
  ASSERT_TRUE(plat::parse_ftdi_spec("0403:6010:serial=FT9/clk=D0,out=D1", spec, error));
  EXPECT_EQ(spec.adapter(), "FTDI adapter 0403:6010 serial FT9");
  ASSERT_TRUE(plat::parse_ftdi_spec(":index=3/clk=D0,out=D1", spec, error)) << error;
  EXPECT_EQ(spec.adapter(), "FTDI adapter 0403:6001 index 3");
  EXPECT_EQ(plat::ftdi_wiring_text(spec), "clk=D0,out=D1");
}

}  // namespace
