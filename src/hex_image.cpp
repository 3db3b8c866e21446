// STUB: to be replaced by the memory image.
#include "hex.h"

uint16_t code_mem[CODE_CAPACITY];
uint16_t data_mem[DATA_CAPACITY];
uint16_t id_mem[4];
uint16_t config_word;
int16_t code_last = -1;
int16_t data_last = -1;
int16_t id_addr = 0;
int16_t config_addr = 0;
int16_t code_size = 8192;
int16_t data_size = 256;
void image_reset(int16_t, int16_t) {}
void image_reset_state() {}
