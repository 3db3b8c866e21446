// STUB: to be replaced by the hex writer.
#include "hex.h"

void dump_hex_file(FILE*) {}
void write_hex_file(FILE*, int16_t, int16_t, int16_t, int16_t, int16_t) {}
void write_hex_region(FILE*, const uint16_t*, int16_t, int16_t) {}
int16_t dump_to_file(const char*, const char** reason) {
  *reason = "not built";
  return 0;
}
