// STUB: to be replaced by the hex reader.
#include "hex.h"

int16_t hex_format = -1;
int16_t read_error = 0;
uint16_t record_sum = 0;
int16_t ignored_flag = 0;
int16_t load_hex_file(FILE*) { return -3; }
int16_t read_hex_file(FILE*, int16_t, int16_t, int16_t, int16_t, int16_t) { return -3; }
void detect_hex_format(FILE*) {}
const char* hex_error_text(int16_t) { return ""; }
