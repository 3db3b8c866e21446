// The hex reader on arbitrary bytes, through a seekable in-memory stream.
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_common.h"
#include "hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setup_once();
  fuzz::reset_state();
  if (size == 0) return 0;
  // The first byte picks the device sizes, so small limits are explored too.
  const int16_t limits[][2] = {{8192, 256}, {1024, 64}, {0, 0}, {-5, 300}};
  const auto& lim = limits[data[0] % 4];
  code_size = lim[0];
  data_size = lim[1];
  FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1 == 0 ? 1 : size - 1, "rb");
  if (f == nullptr) return 0;
  if (size == 1) {
    std::fclose(f);
    return 0;
  }
  const int16_t r = load_hex_file(f);
  (void)hex_error_text(r);
  std::fclose(f);
  return 0;
}
