// STUB: to be replaced by port and pin control.
#include "hw.h"

int16_t port_number = -1;
int16_t prog_cycle_ms = -1;
int16_t power_up_ms = -1;
int16_t io_delay_ticks = -1;
int16_t can_run, can_verify, prompt_enabled = -1, hw_ready;
int16_t dump_format;
int16_t first_setup = 1;
port_reg port_regs[6];
const uint16_t pin_code_table[27] = {};
const uint16_t port_base_table[9] = {};
uint16_t sig_out, sig_clk, sig_in, sig_vdd, sig_mclr, sig_pgm, sig_read;
void hw_reset_state() {}
int port_open() { return 0; }
void pin_assert(uint16_t) {}
void pin_deassert(uint16_t) {}
int pin_read(uint16_t) { return 1; }
void port_flush(int16_t) {}
void out_high(int16_t) {}
void out_low(int16_t) {}
void clk_high(int16_t) {}
void clk_low(int16_t) {}
void vdd_on(int16_t) {}
void vdd_off(int16_t) {}
void mclr_high(int16_t) {}
void mclr_low(int16_t) {}
void pgm_high(int16_t) {}
void pgm_low(int16_t) {}
void read_on(int16_t) {}
void read_off(int16_t) {}
int hw_begin() { return 0; }
void hw_end() {}
