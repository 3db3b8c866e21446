// Setup strings, switch values and ZQ variables through the whole hardware
// configuration, on a recording back-end (no real port is ever opened).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "hw.h"
#include "prog.h"

namespace {

const char* const variables[] = {"ZQSETUP", "ZQPORT", "ZQLPT",  "ZQCOM",  "ZQDELAY",
                                 "ZQCYCLE", "ZQPWRUP", "ZQDUMP", "ZQDEBUG"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setup_once();
  fuzz::reset_state();
  // Fields separated by NUL: h value, t value, then one per variable.
  std::vector<std::string> fields(2 + std::size(variables));
  size_t field = 0;
  for (size_t i = 0; i < size && field < fields.size(); ++i) {
    if (data[i] == 0)
      ++field;
    else
      fields[field].push_back(static_cast<char>(data[i]));
  }
  for (size_t v = 0; v < std::size(variables); ++v) {
    const std::string& value = fields[2 + v];
    if (value.empty())
      unsetenv(variables[v]);
    else
      setenv(variables[v], value.c_str(), 1);
  }
  // The switch values must outlive the configuration, as argv would.
  static std::string hardware, timing;
  hardware = fields[0];
  timing = fields[1];
  try {
    if (!hardware.empty()) set_hardware(hardware.c_str());
    if (!timing.empty()) set_timing(timing.c_str());
    hw_configure();
    hw_configure();
  } catch (const fuzz::Exited&) {
  }
  return 0;
}
