// The hardware test mode: shows the circuit in use, then steps every signal
// the circuit has into its true state, one key at a time, so each line can
// be measured at the device's socket, and checks the IN path at the end.
#include <cstdio>
#include <cstdlib>

#include "hw.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "prog.h"
#include "ui.h"

// Index = connector pin for a parallel circuit, 17 + pin for a serial one.
const char* const pin_name_table[27] = {
    "",
    "/STROBE (1)", "D0 (2)", "D1 (3)", "D2 (4)", "D3 (5)", "D4 (6)", "D5 (7)", "D6 (8)",
    "D7 (9)", "/ACK (10)", "BUSY (11)", "PAPEREND (12)", "SELECT (13)", "/AUTOLF (14)",
    "/ERROR (15)", "/INIT (16)", "/SELECTIN (17)",
    "DCD (1)", "RD (2)", "TD (3)", "DTR (4)", "GND (5)", "DSR (6)", "RTS (7)", "CTS (8)",
    "RI (9)",
};

namespace {

constexpr int KEY_CTRL_C = 3;
constexpr int SERIAL_NAME_OFFSET = 17;

bool serial_circuit() { return hw_setup.kind == 1; }

// Ends the test mode as an error. The exit path leaves the lines alone here,
// so they are put into their off levels first.
[[noreturn]] void stop_test_mode(const char* reason) {
  plat::begin_shutdown();
  leave_program_mode(0);
  std::printf("\n\n");
  finish(reason, 1);
}

int wait_for_key() {
  std::fflush(stdout);
  const int key = plat::read_key();
  if (plat::interrupt_pending()) stop_test_mode("Interrupted");
  // Without a keyboard the steps cannot be taken, and leaving as at ^C
  // would pass for a finished test.
  if (plat::input_has_ended()) stop_test_mode("The hardware test mode needs a keyboard (input ended)");
  return key;
}

// Shows the prompt and waits for any key, ^C included.
void step(const char* prompt) {
  std::printf("%s", prompt);
  wait_for_key();
}

// The prompts that name ^C: that key leaves the test mode.
void step_or_leave(const char* prompt) {
  std::printf("%s", prompt);
  if (wait_for_key() == KEY_CTRL_C) {
    std::printf("\n\n");
    finish(nullptr, 0);
  }
}

bool asked_for(const char* debug_text) {
  if (opt_debug) return true;
  return debug_text != nullptr && decimal_value(debug_text) == 1;
}

uint16_t port_base() {
  const int index = serial_circuit() ? port_number + 4 : port_number;
  return (index >= 0 && index < 9) ? port_base_table[index] : 0;
}

void print_configuration() {
  std::printf("Hardware setup: %s\nDelays:\n  prog cycle = %d ms\n  power up = %d ms\n"
              "  I/O delay = %d ticks\n",
              hw_setup.label != nullptr ? hw_setup.label : "", prog_cycle_ms, power_up_ms,
              io_delay_ticks);
  std::printf("Port %s%d (%04X) Pins:\n", serial_circuit() ? "COM" : "LPT", port_number,
              port_base());
  print_pin("   IN", hw_setup.in_pos);
  print_pin("  OUT", hw_setup.out_pos);
  print_pin("  CLK", hw_setup.clk_pos);
  print_pin("  VDD", hw_setup.vdd_pos);
  print_pin(" MCLR", hw_setup.mclr_pos);
  print_pin("  PGM", hw_setup.pgm_pos);
  print_pin(" READ", hw_setup.read_pos);
}

const char* verdict(bool good) { return good ? "OK" : "BAD"; }

// The IN path, with a resistor from RB7 first to VDD, then to GND.
void check_input_path() {
  read_on(0);
  out_high(1);
  step("\nConnect a 220 ohm resistor from RB7 to VDD ... ");
  std::printf("\nInput %s ... ", verdict(pin_read(sig_in) != 0));
  out_low(1);
  step("\nConnect a 220 ohm resistor from RB7 to GND ... ");
  std::printf("\nInput %s ... ", verdict(pin_read(sig_in) == 0));
  read_off(1);
}

// One pass over every signal the circuit has; the lines end at their off
// levels.
void test_pass() {
  leave_program_mode(0);
  std::printf("\nBegin ... ");
  if (sig_vdd != 0) {
    vdd_on(1);
    step("\nVDD on ... ");
  }
  if (sig_clk != 0) {
    clk_high(1);
    step("\nCLK (RB6) high ... ");
    clk_low(1);
  }
  if (sig_out != 0) {
    out_high(1);
    step("\nOUT (RB7) high ... ");
    out_low(0);  // reaches the port with the next step's write
  }
  if (sig_mclr != 0) {
    mclr_high(1);
    step("\nMCLR high ... ");
    mclr_low(1);
  }
  if (sig_pgm != 0) {
    pgm_high(1);
    step("\nPGM high ... ");
  }
  if (sig_mclr != 0 && sig_pgm != 0) {
    mclr_high(1);
    step("\nPGM high, MCLR high ... ");
    mclr_low(1);
  }
  if (sig_pgm != 0) pgm_low(1);
  if (sig_in != 0) check_input_path();
  leave_program_mode(0);
}

}  // namespace

void print_pin(const char* label, int16_t position) {
  if (position == 0) return;
  int index = position < 0 ? -position : position;
  if (serial_circuit()) index += SERIAL_NAME_OFFSET;
  if (index >= 27) return;
  std::printf("%s: %s\n", label, pin_name_table[index]);
}

void hw_test_mode(const char* debug_text) {
  if (!asked_for(debug_text)) return;
  print_configuration();
  if (port_number <= 0) {
    std::printf("\n\n");
    finish("Cannot debug using dummy port", 1);
  }
  step_or_leave("Debug mode entered ... (^C to exit) ");
  step("\nRemove PIC ... ");
  for (;;) {
    test_pass();
    step_or_leave("\nStart over ... (^C to exit) ");
  }
}
