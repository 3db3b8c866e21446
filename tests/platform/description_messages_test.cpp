// What a ZQGPIO or ZQFTDI text says back in its error lines: control
// characters, newlines and bytes past ASCII arrive escaped, so an error stays
// one line of printable text, and a serial number says what is wrong with it.
#include <gtest/gtest.h>

#include <string>

#include "platform/ftdi.h"
#include "platform/gpio_spec.h"
#include "platform/printable.h"

namespace {

bool printable_ascii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  return true;
}

TEST(Printable, EscapesEveryByteOutsidePrintableAscii) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"gpiochip0", "gpiochip0"},
      {"a\nb", "a\\nb"},
      {"\t\r", "\\t\\r"},
      {std::string("x\0y", 3), "x\\x00y"},
      {"\x01\x1b[2J\x7f", "\\x01\\x1b[2J\\x7f"},
      {"\xc3\xa9", "\\xc3\\xa9"},
      {"back\\slash ~=:", "back\\slash ~=:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::printable(c.text), c.shown);
    EXPECT_EQ(plat::printable(c.shown), c.shown) << "escaping twice changes nothing";
  }
}

struct Bad {
  bool gpio;  // ZQGPIO, else ZQFTDI
  std::string text;
  const char* says;  // a part of the one error line
};

TEST(DescriptionMessages, ControlCharactersAreEscapedAndSerialNumbersSayWhatIsWrong) {
  const Bad cases[] = {
      {true, "gpiochip0\nclk=17", "\"gpiochip0\\nclk=17\" has no colon"},
      {true, "gpiochip0:clk=17,data=27,\x1b[2J", "unknown flag \"\\x1b[2J\""},
      {true, "gpiochip0:cl\rk=17,data=27", "unknown signal \"cl\\rk\""},
      {true, "gpiochip0:clk=17,data=GPIO\x01\n27", "\"GPIO\\x01\\n27\" is not a line for data"},
      {true, "gpio\x07:", "no signals after gpio\\x07:"},
      {false, "0403:6001:serial=A\x01/clk=D0,data=D1",
       "ZQFTDI=0403:6001:serial=A\\x01/clk=D0,data=D1: the serial number \"A\\x01\" has a blank or "
       "control character"},
      {false, "0403:6001:serial=A B/clk=D0,data=D1", "\"A B\" has a blank or control character"},
      {false, "0403:6001:serial=FT\xc3\xa9/clk=D0,data=D1",
       "the serial number \"FT\\xc3\\xa9\" has a non-ASCII character"},
      {false, "/clk=D0,\nout=D1", "\"\\nout\" is not a signal"},
      {false, "/clk=D0,data=D\x1b", "\"D\\x1b\" is not a bit"},
      {false, "/setup=S\tI", "the serial setup string \"S\\tI\" must have 12 characters"},
      {false, "\x1b]0;owned\x07", "ZQFTDI=\\x1b]0;owned\\x07: the wiring is missing"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(plat::printable(c.text));
    std::string error;
    if (c.gpio) {
      plat::GpioSpec spec;
      EXPECT_FALSE(plat::parse_gpio_spec(c.text, spec, error));
    } else {
      plat::FtdiSpec spec;
      bool ok = plat::parse_ftdi_spec(c.text, spec, error);
      if (ok && !spec.setup_selection.empty())
        ok = plat::apply_setup_string(spec.setup_selection, spec, error);
      EXPECT_FALSE(ok);
    }
    EXPECT_TRUE(printable_ascii(error)) << plat::printable(error);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

}  // namespace
