// The programmer descriptions of ZQGPIO and ZQFTDI: any text through their
// parsers, the check of what a job needs, and a setup-string wiring.
#include <cstdint>
#include <string>

#include "platform/ftdi.h"
#include "platform/gpio_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  plat::GpioSpec gpio;
  if (plat::parse_gpio_spec(text, gpio, error)) {
    (void)plat::check_gpio_spec(gpio, true, error);
    (void)plat::check_gpio_spec(gpio, false, error);
  }
  plat::FtdiSpec ftdi;
  if (plat::parse_ftdi_spec(text, ftdi, error)) {
    if (!ftdi.setup_selection.empty()) (void)plat::apply_setup_string(ftdi.setup_selection, ftdi, error);
    (void)plat::ftdi_wiring_text(ftdi);
  }
  // The same text as a setup string on an FTDI cable.
  plat::FtdiSpec cable;
  (void)plat::apply_setup_string(text, cable, error);
  return 0;
}
