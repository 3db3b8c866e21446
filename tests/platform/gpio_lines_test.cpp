// The GPIO back-end against a fake kernel GPIO character device: what it
// requests with which flags, how levels reach the lines, the data line's
// turn-around for read frames, the errors, and what it leaves at the end.
#include <gtest/gtest.h>

#include <linux/gpio.h>

#include <memory>
#include <vector>

#include "fake_gpio.h"
#include "platform/gpio.h"
#include "platform/gpio_lines.h"

using io::Signal;
using testing_support::FakeGpio;

namespace {

constexpr const char* PI = "gpiochip0:vdd=24,mclr=~4,clk=17,data=27,pgm=23,run";
constexpr const char* SPLIT = "gpiochip0:vdd=24,mclr=4,clk=17,out=27,in=~22,read=5";

class GpioLines : public ::testing::Test {
 protected:
  void SetUp() override { plat::set_gpio_ops(fake.ops()); }
  void TearDown() override { plat::reset_gpio_ops(); }

  std::unique_ptr<io::Lines> open(const std::string& text) {
    plat::GpioSpec spec;
    EXPECT_TRUE(plat::parse_gpio_spec(text, spec, error)) << error;
    error.clear();
    auto lines = plat::open_gpio_lines(spec, error);
    EXPECT_EQ(lines == nullptr, !error.empty()) << error;
    return lines;
  }
  int level(unsigned offset) const { return fake.lines[offset].level; }
  size_t count(const std::string& prefix) const { return fake.calls_starting(prefix).size(); }

  FakeGpio fake;
  std::string error;
};

TEST_F(GpioLines, EveryLineRequestedOnceAsZotAtItsFalseLevel) {
  auto lines = open(PI);
  ASSERT_NE(lines, nullptr) << error;
  // The outputs together, the data line on its own.
  EXPECT_EQ(fake.calls_starting("request"),
            (std::vector<std::string>{"request output 24,4,23,17 consumer zot",
                                      "request output 27 consumer zot"}));
  // MCLR active-low (high, pulled up), the others low and pulled down.
  for (unsigned offset : {24u, 4u, 23u, 17u, 27u}) {
    EXPECT_EQ(fake.lines[offset].consumer, "zot") << offset;
    EXPECT_EQ(fake.lines[offset].flags_text(),
              offset == 4 ? "output active-low pull-up" : "output pull-down")
        << offset;
    EXPECT_EQ(level(offset), offset == 4 ? 1 : 0) << offset;
  }
  EXPECT_TRUE(fake.misuse.empty()) << fake.misuse[0];
  EXPECT_EQ(lines->device(), "/dev/gpiochip0");
}

TEST_F(GpioLines, SeparateInIsRequestedAsInput) {
  auto lines = open(SPLIT);
  ASSERT_NE(lines, nullptr) << error;
  EXPECT_EQ(fake.calls_starting("request"),
            (std::vector<std::string>{"request output 24,4,17,27,5 consumer zot",
                                      "request input 22 consumer zot"}));
  // IN keeps the circuit's bias.
  EXPECT_EQ(fake.lines[22].flags_text(), "input active-low");
  for (Signal s : {Signal::vdd, Signal::mclr, Signal::clk, Signal::out, Signal::in, Signal::read})
    EXPECT_TRUE(lines->has(s)) << io::signal_name(s);
  EXPECT_FALSE(lines->has(Signal::pgm));
}

TEST_F(GpioLines, AssertedLevelsHonourActiveLow) {
  struct Case {
    Signal signal;
    unsigned offset;
    int asserted_level;
  } cases[] = {{Signal::vdd, 24, 1}, {Signal::mclr, 4, 0}, {Signal::clk, 17, 1},
               {Signal::pgm, 23, 1}, {Signal::out, 27, 1}};
  for (const auto& c : cases) {
    auto lines = open(PI);
    ASSERT_NE(lines, nullptr) << error;
    lines->set(c.signal, true);
    EXPECT_TRUE(lines->recorded(c.signal));
    EXPECT_EQ(level(c.offset), 1 - c.asserted_level) << "moved before the commit";
    lines->commit();
    EXPECT_EQ(level(c.offset), c.asserted_level) << io::signal_name(c.signal);
    lines->set(c.signal, false);
    lines->commit();
    EXPECT_EQ(level(c.offset), 1 - c.asserted_level) << io::signal_name(c.signal);
  }
}

TEST_F(GpioLines, ActiveLowInReadsInverted) {
  auto lines = open(SPLIT);
  ASSERT_NE(lines, nullptr) << error;
  for (int pin : {0, 1}) {
    fake.lines[22].level = pin;
    EXPECT_EQ(lines->collect(lines->request_in()), pin == 0) << "line level " << pin;
  }
}

TEST_F(GpioLines, LevelsThatChangeTogetherGoOutInOneBulkSet) {
  auto lines = open(SPLIT);
  ASSERT_NE(lines, nullptr) << error;
  fake.calls.clear();
  lines->set(Signal::out, true);
  lines->set(Signal::clk, true);
  lines->set(Signal::vdd, true);
  lines->commit();
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"set 24,4,17,27,5 = 1,0,1,1,0"}));
  // Nothing changed: nothing sent.
  lines->set(Signal::clk, true);
  lines->commit();
  lines->commit();
  EXPECT_EQ(count("set"), 1u);
  lines->set(Signal::clk, false);
  lines->commit();
  EXPECT_EQ(fake.calls.back(), "set 24,4,17,27,5 = 1,0,0,1,0");
  EXPECT_TRUE(fake.misuse.empty()) << fake.misuse[0];
}

TEST_F(GpioLines, DataLineTurnsToInputForReadFramesAndBack) {
  auto lines = open(PI);
  ASSERT_NE(lines, nullptr) << error;
  lines->set(Signal::vdd, true);
  lines->set(Signal::out, true);
  lines->commit();
  EXPECT_EQ(level(27), 1);
  fake.calls.clear();

  // A read frame: READ with OUT high turns the line around; IN samples it.
  lines->set(Signal::read, true);
  lines->commit();
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"input 27"}));
  EXPECT_EQ(fake.lines[27].flags_text(), "input pull-down");
  for (int chip_drives : {0, 1, 0}) {
    fake.lines[27].level = chip_drives;
    lines->set(Signal::clk, true);
    lines->commit();
    lines->set(Signal::clk, false);
    lines->commit();
    EXPECT_EQ(lines->collect(lines->request_in()), chip_drives == 1);
  }
  // OUT changes while reading do not reach the line.
  lines->set(Signal::out, false);
  lines->commit();
  EXPECT_EQ(count("set 27"), 0u);
  // READ cleared: the line drives again, at OUT's latched level.
  lines->set(Signal::read, false);
  lines->commit();
  EXPECT_EQ(fake.calls.back(), "output 27 = 0");
  EXPECT_EQ(fake.lines[27].flags_text(), "output pull-down");
  lines->set(Signal::out, true);
  lines->commit();
  EXPECT_EQ(fake.calls.back(), "set 27 = 1");
  EXPECT_EQ(count("input"), 1u);
  EXPECT_EQ(count("output"), 1u);
  EXPECT_TRUE(fake.misuse.empty()) << fake.misuse[0];
}

TEST_F(GpioLines, ActiveLowDataLineKeepsItsFlagsWhenItTurns) {
  auto lines = open("gpiochip0:vdd=24,clk=17,data=~27");
  ASSERT_NE(lines, nullptr) << error;
  EXPECT_EQ(fake.lines[27].flags_text(), "output active-low pull-up");
  EXPECT_EQ(level(27), 1) << "OUT false: the line high";
  lines->set(Signal::read, true);
  lines->commit();
  EXPECT_EQ(fake.lines[27].flags_text(), "input active-low pull-up");
  for (int pin : {0, 1}) {
    fake.lines[27].level = pin;
    EXPECT_EQ(lines->collect(lines->request_in()), pin == 0) << "line level " << pin;
  }
  lines->set(Signal::out, true);
  lines->set(Signal::read, false);
  lines->commit();
  EXPECT_EQ(fake.lines[27].flags_text(), "output active-low pull-up");
  EXPECT_EQ(level(27), 0) << "OUT true: the line low";
  EXPECT_TRUE(fake.misuse.empty()) << fake.misuse[0];
}

TEST_F(GpioLines, OutputsOfMixedPolarityShareOneRequestThroughAttributes) {
  // Two active-low lines among active-high ones: one flags attribute covers both.
  plat::GpioOps ops = fake.ops();
  auto ioctl = ops.ioctl;
  std::vector<gpio_v2_line_config> configs;
  ops.ioctl = [&configs, ioctl](int fd, unsigned long call, void* arg) {
    if (call == GPIO_V2_GET_LINE_IOCTL)
      configs.push_back(static_cast<gpio_v2_line_request*>(arg)->config);
    return ioctl(fd, call, arg);
  };
  plat::set_gpio_ops(ops);
  auto lines = open("gpiochip0:vdd=~24,mclr=4,pgm=~23,clk=17,out=27,in=22");
  ASSERT_NE(lines, nullptr) << error;
  ASSERT_EQ(configs.size(), 2u);
  const gpio_v2_line_config& c = configs[0];  // 24, 4, 23, 17, 27
  EXPECT_EQ(c.flags, GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW |
                         GPIO_V2_LINE_FLAG_BIAS_PULL_UP);
  ASSERT_EQ(c.num_attrs, 2u);
  EXPECT_EQ(c.attrs[0].attr.id, static_cast<uint32_t>(GPIO_V2_LINE_ATTR_ID_FLAGS));
  EXPECT_EQ(c.attrs[0].attr.flags, GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN);
  EXPECT_EQ(c.attrs[0].mask, 0b11010u);
  EXPECT_EQ(c.attrs[1].attr.id, static_cast<uint32_t>(GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES));
  EXPECT_EQ(c.attrs[1].attr.values, 0u) << "every signal false";
  EXPECT_EQ(c.attrs[1].mask, 0b11111u);
  EXPECT_EQ(configs[1].flags, GPIO_V2_LINE_FLAG_INPUT) << "IN: no bias, no output values";
  EXPECT_EQ(configs[1].num_attrs, 0u);
  for (unsigned offset : {24u, 23u}) EXPECT_EQ(level(offset), 1) << offset;
  for (unsigned offset : {4u, 17u, 27u}) EXPECT_EQ(level(offset), 0) << offset;
  EXPECT_TRUE(fake.misuse.empty()) << fake.misuse[0];
}

TEST_F(GpioLines, DataLineThatCannotTurnIsAFault) {
  auto lines = open(PI);
  ASSERT_NE(lines, nullptr) << error;
  fake.fail["input"] = EIO;
  lines->set(Signal::read, true);
  lines->commit();
  EXPECT_NE(lines->fault().find("turning line 27 (GPIO27) to input: Input/output error"),
            std::string::npos)
      << lines->fault();
}

TEST_F(GpioLines, DataLineChangesBeforeARisingClockAndAfterAFallingOne) {
  auto lines = open(PI);
  ASSERT_NE(lines, nullptr) << error;
  fake.calls.clear();
  lines->set(Signal::out, true);
  lines->set(Signal::clk, true);
  lines->commit();
  lines->set(Signal::out, false);
  lines->set(Signal::clk, false);
  lines->commit();
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"set 27 = 1", "set 24,4,23,17 = 0,1,0,1",
                                                  "set 24,4,23,17 = 0,1,0,0", "set 27 = 0"}));
}

TEST_F(GpioLines, CircuitWithoutInReadsHigh) {
  auto lines = open("gpiochip0:clk=17,out=27");
  ASSERT_NE(lines, nullptr) << error;
  fake.calls.clear();
  EXPECT_TRUE(lines->collect(lines->request_in()));
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_FALSE(lines->wait(100));
}

TEST_F(GpioLines, WhereNamesEachSignalsLine) {
  fake.lines[4].name = "";
  auto lines = open(PI);
  ASSERT_NE(lines, nullptr) << error;
  EXPECT_EQ(lines->where(Signal::clk), "line 17 (GPIO17)");
  EXPECT_EQ(lines->where(Signal::mclr), "line 4");
  EXPECT_EQ(lines->where(Signal::out), "line 27 (GPIO27)");
  EXPECT_EQ(lines->where(Signal::in), "line 27 (GPIO27)");
  EXPECT_EQ(lines->where(Signal::read), "");
}

TEST_F(GpioLines, LinesByNameAreLookedUpInTheChip) {
  fake.lines[17].name = "PROG_CLK";
  auto lines = open("gpiochip0:clk=PROG_CLK,data=GPIO27");
  ASSERT_NE(lines, nullptr) << error;
  EXPECT_EQ(fake.calls_starting("request").front(), "request output 17 consumer zot");
  EXPECT_EQ(lines->where(Signal::clk), "line 17 (PROG_CLK)");
}

TEST_F(GpioLines, ChipByLabelOrPath) {
  for (const char* chip : {"pinctrl-bcm2711", "/dev/gpiochip0"}) {
    auto lines = open(std::string(chip) + ":clk=17,data=27");
    EXPECT_NE(lines, nullptr) << chip << ": " << error;
    EXPECT_EQ(lines ? lines->device() : "", "/dev/gpiochip0");
  }
}

TEST_F(GpioLines, OpenErrorsNameTheChipOrLine) {
  struct Case {
    const char* text;
    const char* fail;  // fake call that fails with errno
    int errnum;
    std::vector<const char*> says;
  } cases[] = {
      {"gpiochip7:clk=17,data=27", nullptr, 0,
       {"GPIO chip gpiochip7 does not exist", "/dev/gpiochip7", "labelled gpiochip7"}},
      {"/dev/gpiochip7:clk=17,data=27", nullptr, 0, {"GPIO chip /dev/gpiochip7 does not exist"}},
      {PI, "open", EACCES,
       {"/dev/gpiochip0", "Permission denied", "gpio group",
        "udev rule: see /usr/share/doc/zot/ports.md.gz"}},
      {PI, "open", EPERM, {"/dev/gpiochip0", "gpio group", "udev rule"}},
      {"pinctrl-rp1:clk=17,data=27", "open", EACCES,
       {"cannot open GPIO chip labelled pinctrl-rp1", "Permission denied", "gpio group"}},
      {PI, "request", EACCES, {"line 24 (GPIO24)", "gpiochip0", "gpio group"}},
      {PI, "request", EIO, {"cannot request GPIO line 24 (GPIO24), line 4 (GPIO4), line 23", "Input/output error"}},
      {"gpiochip0:clk=60,data=27", nullptr, 0, {"gpiochip0 has no line 60", "clk", "0 to 53"}},
      {"gpiochip0:clk=GPIO99,data=27", nullptr, 0, {"no line named GPIO99", "clk"}},
      {"gpiochip0:clk=GPIO17,data=17", nullptr, 0,
       {"data=17 and clk=GPIO17 are the same line, line 17 (GPIO17)"}},
      {"gpiochip0:vdd=3,data=27", nullptr, 0, {"ZQGPIO: no line for clk"}},
  };
  for (const auto& c : cases) {
    fake = FakeGpio();
    if (c.fail != nullptr) fake.fail[c.fail] = c.errnum;
    plat::set_gpio_ops(fake.ops());
    EXPECT_EQ(open(c.text), nullptr) << c.text;
    for (const char* part : c.says) EXPECT_NE(error.find(part), std::string::npos) << error;
    // Whatever was requested before the failure is given back.
    for (const auto& r : fake.requests) EXPECT_TRUE(r.released) << c.text;
    EXPECT_EQ(fake.closed, fake.open) << c.text;
  }
}

TEST_F(GpioLines, LineHeldByAnotherProgramNamesLineAndConsumer) {
  fake.hold(27, "spi0 CS1");
  EXPECT_EQ(open(PI), nullptr);
  EXPECT_NE(error.find("line 27 (GPIO27)"), std::string::npos) << error;
  EXPECT_NE(error.find("\"spi0 CS1\""), std::string::npos) << error;
  EXPECT_EQ(fake.lines[27].consumer, "spi0 CS1");
  EXPECT_FALSE(fake.lines[24].used) << "the outputs requested first are released";
  EXPECT_TRUE(fake.closed);
}

TEST_F(GpioLines, LineTakenBetweenLookAndRequestIsStillNamed) {
  // The request itself fails busy: the holder is looked up again.
  plat::GpioOps ops = fake.ops();
  auto ioctl = ops.ioctl;
  ops.ioctl = [this, ioctl](int fd, unsigned long call, void* arg) {
    if (call == GPIO_V2_GET_LINE_IOCTL) fake.hold(23, "");
    return ioctl(fd, call, arg);
  };
  plat::set_gpio_ops(ops);
  EXPECT_EQ(open(PI), nullptr);
  EXPECT_NE(error.find("line 23 (GPIO23) on gpiochip0 is in use by another program"),
            std::string::npos)
      << error;
}

TEST_F(GpioLines, FailedAccessIsKeptAsTheFirstFault) {
  auto lines = open(PI);
  ASSERT_NE(lines, nullptr) << error;
  EXPECT_EQ(lines->fault(), "");
  fake.fail["set"] = EIO;
  lines->set(Signal::clk, true);
  lines->commit();
  fake.fail["get"] = ENODEV;
  lines->request_in();
  EXPECT_NE(lines->fault().find("gpiochip0"), std::string::npos) << lines->fault();
  EXPECT_NE(lines->fault().find("line 17 (GPIO17)"), std::string::npos) << lines->fault();
  EXPECT_NE(lines->fault().find("Input/output error"), std::string::npos) << lines->fault();
}

TEST_F(GpioLines, ReleasedAtTheLevelsTheRunLeaves) {
  {
    auto lines = open(PI);
    ASSERT_NE(lines, nullptr) << error;
    lines->set(Signal::vdd, true);
    lines->set(Signal::mclr, true);
    lines->commit();
    lines->set(Signal::clk, true);  // latched, never committed
    fake.calls.clear();
  }
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"release 24,4,23,17", "release 27", "close"}));
  EXPECT_EQ(level(24), 1);
  EXPECT_EQ(level(4), 0);
  EXPECT_EQ(level(17), 0);
  for (const auto& r : fake.requests) EXPECT_TRUE(r.released);
  EXPECT_TRUE(fake.misuse.empty()) << fake.misuse[0];
}

TEST_F(GpioLines, BuildWithoutGpioSupportSaysSo) {
  plat::set_gpio_ops(plat::GpioOps{});
  EXPECT_EQ(open(PI), nullptr);
  EXPECT_NE(error.find("built without GPIO support"), std::string::npos) << error;
}

TEST(GpioTable, RealTableMatchesTheBuild) {
  EXPECT_EQ(static_cast<bool>(plat::real_gpio_ops().open), plat::gpio_library_built_in());
  EXPECT_EQ(static_cast<bool>(plat::real_gpio_ops().ioctl), plat::gpio_library_built_in());
}

}  // namespace
