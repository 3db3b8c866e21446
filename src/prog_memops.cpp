// STUB: to be replaced by the memory operations.
#include "prog.h"

void program_word(uint16_t) {}
void goto_config_address(int16_t) {}
void erase_sequence() {}
void erase_all() {}
int16_t program_region(const uint16_t*, int16_t, uint16_t, int16_t, int16_t, int16_t) { return 0; }
int16_t program_all() { return 0; }
int16_t verify_region(const uint16_t*, int16_t, uint16_t, int16_t, int16_t) { return 0; }
int16_t verify_all() { return 0; }
uint16_t read_config() { return 0; }
bool read_all() { return false; }
