// ZQGPIO's text: the chip, each signal's line, active-low marks and flags,
// and a clear error for every way the text can be wrong.
#include <gtest/gtest.h>

#include "platform/gpio_lines.h"

using io::Signal;
using plat::GpioSpec;

namespace {

GpioSpec parsed(const std::string& text) {
  GpioSpec spec;
  std::string error;
  EXPECT_TRUE(plat::parse_gpio_spec(text, spec, error)) << text << ": " << error;
  return spec;
}

TEST(GpioSpec, FullExampleGivesEverySignalItsLine) {
  const GpioSpec s = parsed("gpiochip0:vdd=24,mclr=~4,clk=17,data=27,pgm=23,run");
  EXPECT_EQ(s.chip, "gpiochip0");
  EXPECT_EQ(s.line(Signal::vdd).offset, 24u);
  EXPECT_FALSE(s.line(Signal::vdd).active_low);
  EXPECT_EQ(s.line(Signal::mclr).offset, 4u);
  EXPECT_TRUE(s.line(Signal::mclr).active_low);
  EXPECT_EQ(s.line(Signal::clk).offset, 17u);
  EXPECT_EQ(s.line(Signal::pgm).offset, 23u);
  EXPECT_TRUE(s.data);
  EXPECT_EQ(s.line(Signal::out).offset, 27u);
  EXPECT_EQ(s.line(Signal::in).offset, 27u);
  EXPECT_TRUE(s.can_read());
  EXPECT_FALSE(s.has(Signal::read));
  EXPECT_TRUE(s.run);
  EXPECT_FALSE(s.ask);
}

TEST(GpioSpec, LinesByNameSeparateOutAndInAliasesAndFlags) {
  const GpioSpec s = parsed(" /dev/gpiochip1 : VPP = ~GPIO4 , Clk=GPIO17, out=5, in=~6, read=7, ask ");
  EXPECT_EQ(s.chip, "/dev/gpiochip1");
  EXPECT_TRUE(s.line(Signal::mclr).by_name);
  EXPECT_EQ(s.line(Signal::mclr).name, "GPIO4");
  EXPECT_TRUE(s.line(Signal::mclr).active_low);
  EXPECT_EQ(s.line(Signal::mclr).text(), "~GPIO4");
  EXPECT_EQ(s.line(Signal::clk).name, "GPIO17");
  EXPECT_FALSE(s.data);
  EXPECT_EQ(s.line(Signal::out).offset, 5u);
  EXPECT_EQ(s.line(Signal::in).offset, 6u);
  EXPECT_TRUE(s.line(Signal::in).active_low);
  EXPECT_EQ(s.line(Signal::read).offset, 7u);
  EXPECT_TRUE(s.ask);
  EXPECT_FALSE(s.run);
  EXPECT_FALSE(s.has(Signal::vdd));
}

TEST(GpioSpec, ChipByLabelAndNoInMeansNoReading) {
  const GpioSpec s = parsed("pinctrl-bcm2711:clk=17,out=27");
  EXPECT_EQ(s.chip, "pinctrl-bcm2711");
  EXPECT_FALSE(s.can_read());
  std::string error;
  EXPECT_TRUE(plat::check_gpio_spec(s, false, error)) << error;
  EXPECT_FALSE(plat::check_gpio_spec(s, true, error));
  EXPECT_NE(error.find("in or data"), std::string::npos) << error;
}

TEST(GpioSpec, MissingClockOrDataIsNamed) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"gpiochip0:vdd=24,data=27", "no line for clk"},
      {"gpiochip0:vdd=24,clk=17,in=27", "no line for out or data"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(plat::check_gpio_spec(parsed(c.text), false, error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
  }
}

TEST(GpioSpec, BadTextsSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"", "ZQGPIO is empty"},
      {"   ", "ZQGPIO is empty"},
      {"gpiochip0", "no colon"},
      {":clk=17,data=27", "no chip"},
      {"gpiochip0:", "no signals"},
      {"gpiochip0:clk=17,,data=27", "empty entry"},
      {"gpiochip0:clk=17,data=27,", "empty entry"},
      {"gpiochip0:clock=17,data=27", "unknown signal \"clock\""},
      {"gpiochip0:clk=17,data=27,fast", "unknown flag \"fast\""},
      {"gpiochip0:clk=17,data=27,run=1", "the flag run takes no value"},
      {"gpiochip0:clk=17,data=27,ask,ask", "the flag ask is given twice"},
      {"gpiochip0:clk=17,clk=18,data=27", "clk is named twice"},
      {"gpiochip0:mclr=4,vpp=5,clk=17,data=27", "mclr and vpp are the same signal"},
      {"gpiochip0:clk=17,data=17", "line 17 is named twice (clk and data)"},
      {"gpiochip0:clk=GPIO17,out=GPIO17", "line GPIO17 is named twice"},
      {"gpiochip0:clk=17,out=5,data=27", "cannot go with out"},
      {"gpiochip0:clk=17,data=27,in=5", "in cannot go with data"},
      {"gpiochip0:clk=,data=27", "no line given for clk"},
      {"gpiochip0:clk=~,data=27", "no line given for clk"},
      {"gpiochip0:clk=17,data=99999999999", "out of range"},
      {"gpiochip0:clk=17,data=GPIO 27", "is not a line for data"},
      {"gpiochip0:clk=17,data=~~27", "is not a line for data"},
  };
  for (const auto& c : cases) {
    GpioSpec spec;
    std::string error;
    EXPECT_FALSE(plat::parse_gpio_spec(c.text, spec, error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
