// The programmer descriptions of ZQGPIO and ZQFTDI: any text through their
// parsers, the check of what a job needs, and a setup-string wiring. Every
// error is one line of printable text, whatever the text held.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ftdi.h"
#include "platform/gpio_spec.h"

namespace {

void check_printable(const std::string& error) {
  for (char c : error)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  plat::GpioSpec gpio;
  if (plat::parse_gpio_spec(text, gpio, error)) {
    (void)plat::check_gpio_spec(gpio, true, error);
    (void)plat::check_gpio_spec(gpio, false, error);
  }
  check_printable(error);
  error.clear();
  plat::FtdiSpec ftdi;
  if (plat::parse_ftdi_spec(text, ftdi, error)) {
    if (!ftdi.setup_selection.empty()) (void)plat::apply_setup_string(ftdi.setup_selection, ftdi, error);
    (void)plat::ftdi_wiring_text(ftdi);
  }
  check_printable(error);
  error.clear();
  // The same text as a setup string on an FTDI cable.
  plat::FtdiSpec cable;
  if (!plat::apply_setup_string(text, cable, error)) check_printable(error);
  return 0;
}
