// STUB: to be replaced by the hardware test mode.
#include "hw.h"

const char* const pin_name_table[27] = {};
void hw_test_mode(const char*) {}
void print_pin(const char*, int16_t) {}
