// STUB: to be replaced by the serial programming link.
#include "hw.h"

void enter_program_mode() {}
void leave_program_mode(int16_t) {}
void send_bit(int16_t) {}
void send_command(uint16_t) {}
void send_data(uint16_t) {}
int16_t read_bit() { return 1; }
uint16_t read_data() { return 0x3FFF; }
