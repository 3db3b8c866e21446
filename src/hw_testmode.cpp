// The hardware test mode: shows the circuit in use, then steps every signal
// the circuit has into its true state, one key at a time, so each line can
// be measured at the device's socket, and checks the IN path at the end.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hw.h"
#include "io/connector.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "prog.h"
#include "ui.h"

// Index = connector pin for a parallel circuit, 17 + pin for a serial one.
const char* const pin_name_table[27] = {
#define PIN_NAME(i) io::connector_pins[i].name
    PIN_NAME(0),  PIN_NAME(1),  PIN_NAME(2),  PIN_NAME(3),  PIN_NAME(4),  PIN_NAME(5),  PIN_NAME(6),
    PIN_NAME(7),  PIN_NAME(8),  PIN_NAME(9),  PIN_NAME(10), PIN_NAME(11), PIN_NAME(12), PIN_NAME(13),
    PIN_NAME(14), PIN_NAME(15), PIN_NAME(16), PIN_NAME(17), PIN_NAME(18), PIN_NAME(19), PIN_NAME(20),
    PIN_NAME(21), PIN_NAME(22), PIN_NAME(23), PIN_NAME(24), PIN_NAME(25), PIN_NAME(26),
#undef PIN_NAME
};

namespace {

constexpr int KEY_CTRL_C = 3;
constexpr int SERIAL_NAME_OFFSET = io::SERIAL_PIN_OFFSET;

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

// Circuits on GPIO lines or an FTDI adapter have no connector of the PC's:
// their lines are named as the back-end knows them.
bool lines_circuit() { return hw_setup.kind == KIND_GPIO || hw_setup.kind == KIND_FTDI; }

// Shows the prompt and waits for any key, ^C included.
void step(const char* prompt) {
  std::printf("%s", prompt);
  wait_for_key();
}

// A step that puts one signal into its true state. On GPIO lines or an FTDI
// adapter the prompt names the line ("VDD on [line 24 (GPIO24)] ... ").
void step_signal(const char* prompt, io::Signal s) {
  if (!lines_circuit()) return step(prompt);
  std::string text(prompt);
  const size_t dots = text.rfind(" ... ");
  if (dots != std::string::npos) text.insert(dots, " [" + hw_lines().where(s) + "]");
  step(text.c_str());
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


void print_lines() {
  std::printf("Lines (%s):\n", hw_lines().device().c_str());
  const io::Signal order[] = {io::Signal::in,   io::Signal::out, io::Signal::clk, io::Signal::vdd,
                              io::Signal::mclr, io::Signal::pgm, io::Signal::read};
  for (io::Signal s : order)
    if (hw_lines().has(s))
      std::printf("%5s: %s\n", io::signal_name(s), hw_lines().where(s).c_str());
}

void print_configuration() {
  std::printf("Hardware setup: %s\nDelays:\n  prog cycle = %d ms\n  power up = %d ms\n"
              "  I/O delay = %d ticks\n",
              hw_setup.label != nullptr ? hw_setup.label : "", prog_cycle_ms, power_up_ms,
              io_delay_ticks);
  if (lines_circuit()) return print_lines();
  std::printf("Port %s%d (%04X) Pins:\n", serial_circuit() ? "COM" : "LPT", port_number,
              port_base());
  print_pin("   IN", hw_setup.in_pos);
  print_pin("  OUT", hw_setup.out_pos);
  print_pin("  CLK", hw_setup.clk_pos);
  print_pin("  VDD", hw_setup.vdd_pos);
  print_pin(" MCLR", hw_setup.mclr_pos);
  print_pin("  PGM", hw_setup.pgm_pos);
  print_pin(" READ", hw_setup.read_pos);
  if (const char* warning = td_exit_warning()) std::printf("%s\n", warning);
}

const char* verdict(bool good) { return good ? "OK" : "BAD"; }

bool in_is_high() {
  io::Lines& lines = hw_lines();
  return lines.collect(lines.request_in());
}

bool has(io::Signal s) { return hw_lines().has(s); }

// The IN path, with a resistor from RB7 first to VDD, then to GND.
void check_input_path() {
  read_on(0);
  out_high(1);
  step("\nConnect a 220 ohm resistor from RB7 to VDD ... ");
  std::printf("\nInput %s ... ", verdict(in_is_high()));
  out_low(1);
  step("\nConnect a 220 ohm resistor from RB7 to GND ... ");
  std::printf("\nInput %s ... ", verdict(!in_is_high()));
  read_off(1);
}

// One pass over every signal the circuit has; the lines end at their off
// levels.
void test_pass() {
  leave_program_mode(0);
  std::printf("\nBegin ... ");
  if (has(io::Signal::vdd)) {
    vdd_on(1);
    step_signal("\nVDD on ... ", io::Signal::vdd);
  }
  if (has(io::Signal::clk)) {
    clk_high(1);
    step_signal("\nCLK (RB6) high ... ", io::Signal::clk);
    clk_low(1);
  }
  if (has(io::Signal::out)) {
    out_high(1);
    step_signal("\nOUT (RB7) high ... ", io::Signal::out);
    out_low(0);  // reaches the port with the next step's write
  }
  if (has(io::Signal::mclr)) {
    mclr_high(1);
    step_signal("\nMCLR high ... ", io::Signal::mclr);
    mclr_low(1);
  }
  if (has(io::Signal::pgm)) {
    pgm_high(1);
    step_signal("\nPGM high ... ", io::Signal::pgm);
  }
  if (has(io::Signal::mclr) && has(io::Signal::pgm)) {
    mclr_high(1);
    step("\nPGM high, MCLR high ... ");
    mclr_low(1);
  }
  if (has(io::Signal::pgm)) pgm_low(1);
  if (has(io::Signal::in)) check_input_path();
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

bool hw_test_mode_asked(const char* debug_text) { return asked_for(debug_text); }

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
