// Hardware configuration: environment and switches settle the circuit, the
// port and the timings; the setup string becomes one pin code per signal,
// and every line is put into its idle state with one port write.
#include <cstdio>
#include <cstdlib>

#include "hw.h"
#include "io/connector.h"
#include "platform/backends.h"
#include "platform/port.h"
#include "prog.h"
#include "ui.h"

namespace {

constexpr int16_t MAX_PORT_NUMBER = 4;
constexpr int16_t SERIAL_FIRST_PIN_INDEX = 18;  // pin_code_table index of COM pin 1
constexpr int16_t PARALLEL_FIRST_PIN_INDEX = 1;
constexpr int16_t SERIAL_BASE_OFFSET = 4;       // COMn is port_base_table[n + 4]
constexpr size_t FIRST_PIN_POSITION = 3;

constexpr int16_t DEFAULT_PROG_CYCLE_MS = 20;
constexpr int16_t DEFAULT_POWER_UP_MS = 25;
constexpr int16_t DEFAULT_IO_DELAY_TICKS = 6;

// The seven signals in one place: their letter, their name for messages and
// the signal code each one builds.
struct signal_slot {
  char letter;  // upper case
  const char* name;
  uint16_t* code;
};
const signal_slot signals[] = {
    {'O', "OUT", &sig_out}, {'C', "CLK", &sig_clk},   {'I', "IN", &sig_in},
    {'V', "VDD", &sig_vdd}, {'M', "MCLR", &sig_mclr}, {'P', "PGM", &sig_pgm},
    {'R', "READ", &sig_read},
};
constexpr int SIGNAL_COUNT = 7;

// Index into signals for a pin character, -1 for any other character.
int signal_index(char c) {
  const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  for (int i = 0; i < SIGNAL_COUNT; ++i)
    if (signals[i].letter == upper) return i;
  return -1;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// A code's register slot, -1 when it names no pin (such a code adds nothing
// to the signal when combined).
int slot_of_pin(uint16_t code) { return (code & 0x0FF0) != 0 ? (code & 0x000F) : -1; }

int16_t env_value(const char* name, bool* present) {
  const char* text = std::getenv(name);
  *present = text != nullptr;
  return text != nullptr ? decimal_value(text) : 0;
}

std::string env_text(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? text : "";
}

// The first configuration's look at the environment.
void read_environment() {
  read_backend_environment();
  hw_begin();
  setup_from_env(std::getenv("ZQSETUP"));
  bool present = false;
  if (port_number < 0) {
    int16_t value = env_value("ZQPORT", &present);
    if (!present) value = env_value("ZQLPT", &present);
    if (!present) value = env_value("ZQCOM", &present);
    port_number = (value < 0 || value > MAX_PORT_NUMBER) ? 0 : value;
  }
  int16_t value = env_value("ZQDELAY", &present);
  if (present) io_delay_ticks = value;
  value = env_value("ZQCYCLE", &present);
  if (present && prog_cycle_ms == -1) prog_cycle_ms = value;
  value = env_value("ZQPWRUP", &present);
  if (present && power_up_ms == -1) power_up_ms = value;
  value = env_value("ZQDUMP", &present);
  if (present && value == 16) dump_format = 1;
}

}  // namespace

void read_backend_environment() {
  hw_backend.sim = env_text("ZQSIM");
  hw_backend.sim_device = env_text("ZQSIMDEV");
  hw_backend.sim_faults = env_text("ZQSIMFAULT");
  hw_backend.sim_trace = env_text("ZQSIMTRACE");
  hw_backend.sim_time = env_text("ZQSIMTIME");
  hw_backend.device = env_text("ZQDEV");
  hw_backend.gpio = env_text("ZQGPIO");
  hw_backend.ftdi = env_text("ZQFTDI");
  hw_backend.sim_usb = env_text("ZQSIMUSB");
  hw_backend.sim_tty = env_text("ZQSIMTTY");
}

namespace {

int16_t in_range(int16_t value, int16_t low, int16_t high, int16_t fallback) {
  return (value < low || value > high) ? fallback : value;
}

int16_t first_pin_index() {
  return hw_setup.kind == 1 ? SERIAL_FIRST_PIN_INDEX : PARALLEL_FIRST_PIN_INDEX;
}

// Builds the signal codes the setup string describes into codes[]: an
// upper-case letter starts the signal afresh (active-low), a lower-case one
// adds its pin. Returns the index of a signal whose combined pins lie in
// different registers, or -1 when every signal stays within one register.
int build_codes(uint16_t codes[SIGNAL_COUNT]) {
  int slot[SIGNAL_COUNT];    // register of the signal's pins, -1 none yet
  bool mixed[SIGNAL_COUNT];  // pins of more than one register combined
  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    codes[i] = 0;
    slot[i] = -1;
    mixed[i] = false;
  }
  const char* text = hw_setup.setup;
  int16_t index = first_pin_index();
  for (size_t p = FIRST_PIN_POSITION; text[p] != '\0'; ++p, ++index) {
    const int s = signal_index(text[p]);
    if (s < 0) continue;
    const uint16_t code = pin_code_table[index];
    const int pin_slot = slot_of_pin(code);
    if (is_upper(text[p])) {
      codes[s] = static_cast<uint16_t>(PIN_ACTIVE_LOW | code);
      slot[s] = pin_slot;
      mixed[s] = false;
      continue;
    }
    codes[s] |= code;
    if (pin_slot < 0) continue;
    if (slot[s] >= 0 && slot[s] != pin_slot) mixed[s] = true;
    if (slot[s] < 0) slot[s] = pin_slot;
  }
  for (int i = 0; i < SIGNAL_COUNT; ++i)
    if (mixed[i]) return i;
  return -1;
}

// Rejections of selections the port model cannot serve; each prints its
// error line naming the culprit.
bool port_number_usable() {
  if (port_number >= 0 && port_number <= MAX_PORT_NUMBER) return true;
  char line[64];
  std::snprintf(line, sizeof line, "Port number %d is out of range (0 to %d)", port_number,
                MAX_PORT_NUMBER);
  print_error(line);
  return false;
}

void report_mixed_registers(int signal) {
  char line[96];
  std::snprintf(line, sizeof line, "Setup string %s: %s is on pins of different registers",
                hw_setup.setup, signals[signal].name);
  print_error(line);
}

void set_register_addresses() {
  const int16_t table_index = static_cast<int16_t>(
      hw_setup.kind == 1 ? port_number + SERIAL_BASE_OFFSET : port_number);
  const uint16_t base = port_base_table[table_index];
  for (int slot = 0; slot < io::SLOT_COUNT; ++slot)
    port_regs[slot].address = static_cast<uint16_t>(base + io::slot_offset[slot]);
}

// Holds the spare pins at their levels in the latches; nothing is written.
void hold_spare_pins() {
  const char* text = hw_setup.setup;
  int16_t index = first_pin_index();
  for (size_t p = FIRST_PIN_POSITION; text[p] != '\0'; ++p, ++index) {
    if (text[p] == '-') pin_assert(pin_code_table[index]);
    if (text[p] == '_') pin_deassert(pin_code_table[index]);
  }
}

bool names_in_signal() {
  for (const char* c = hw_setup.setup + FIRST_PIN_POSITION; *c != '\0'; ++c)
    if (*c == 'I' || *c == 'i') return true;
  return false;
}

constexpr int16_t TD_PIN = 3;

// What clearing the break (TD low) does to a signal on TD, by its polarity.
const char* td_cleared_effect(const char* signal, bool active_low) {
  if (signal[0] == 'M')
    return active_low ? "MCLR goes to the programming voltage" : "MCLR goes low (reset)";
  return active_low ? "VDD is switched on" : "VDD is switched off";
}

void warn_td_at_exit() {
  const char* warning = td_exit_warning();
  if (warning != nullptr && !hw_test_mode_asked(std::getenv("ZQDEBUG")))
    print_unless_silent("%s\n", warning);
}

void put_lines_idle() {
  clk_low(0);
  out_low(0);
  read_off(0);
  pgm_low(0);
  vdd_off(0);
  mclr_low(1);
}

// A programmer on GPIO lines (ZQGPIO) or an FTDI adapter (ZQFTDI), unless
// the h switch gave a setup string: the switch wins over the environment,
// and these variables win over ZQSETUP and ZQPORT. Such a programmer has no
// port number.
bool h_switch_setup() { return hw_setup.setup != nullptr && *hw_setup.setup != '\0'; }

int16_t lines_circuit() {
  if (hw_setup.kind == KIND_GPIO || hw_setup.kind == KIND_FTDI) return hw_setup.kind;  // again
  if (h_switch_setup()) return 0;
  if (!hw_backend.gpio.empty()) return KIND_GPIO;
  if (!hw_backend.ftdi.empty()) return KIND_FTDI;
  return 0;
}

void settle_timings() {
  if (first_setup) prog_cycle_own = prog_cycle_ms == -1 ? 1 : 0;
  prog_cycle_ms = in_range(prog_cycle_ms, 5, 50, DEFAULT_PROG_CYCLE_MS);
  power_up_ms = in_range(power_up_ms, 5, 1000, DEFAULT_POWER_UP_MS);
  io_delay_ticks = in_range(io_delay_ticks, 1, 10000, DEFAULT_IO_DELAY_TICKS);
}

int configure_lines(int16_t kind) {
  if (!hw_backend.gpio.empty() && !hw_backend.ftdi.empty() && hw_setup.kind == 0) {
    print_error("ZQGPIO and ZQFTDI both name a programmer: set only one of them");
    return -1;
  }
  hw_setup = hw_description{};
  hw_setup.kind = kind;
  hw_setup.setup = "";
  hw_setup.label = kind == KIND_GPIO ? "GPIO lines" : "FTDI adapter";
  hw_setup.number = -1;
  settle_timings();
  port_number = 0;
  if ((kind == KIND_GPIO ? open_gpio_programmer() : open_ftdi_programmer()) != 0) return -1;
  port_number = 1;  // a programmer is there: the lines stand for the port
  put_lines_idle();
  if (first_setup) hw_test_mode(std::getenv("ZQDEBUG"));
  first_setup = 0;
  hw_ready = 1;
  return 0;
}

}  // namespace

std::string td_warning_text(char letter, bool active_low, const std::string& cause) {
  const char* signal = letter == 'M' || letter == 'm' ? "MCLR" : "VDD";
  std::string body = cause;
  const size_t at = body.find("%s");
  if (at != std::string::npos) body.replace(at, 2, td_cleared_effect(signal, active_low));
  return std::string(program_name) + ": warning: " + signal + " is on TD (pin 3): " + body;
}

namespace {

// What the port's driver does to a held break at close, by driver.
std::string td_close_cause(const std::string& driver) {
  switch (plat::td_at_close(driver)) {
    case plat::TdAtClose::cleared:
      return "the kernel clears the break when the port closes, so %s the moment the program "
             "exits";
    case plat::TdAtClose::uart_off:
      return "the " + driver +
             " driver switches the adapter's UART off when the port closes, which ends the "
             "break, so %s the moment the program exits";
    case plat::TdAtClose::kept:
      return "the " + driver +
             " driver leaves the break as the program left it when the port closes, until "
             "another program opens the port or the adapter is unplugged; if the break ends, %s";
    default:
      return "the " + driver + " driver may clear the break when the port closes, and then %s";
  }
}

}  // namespace

const char* td_exit_warning() {
  static std::string line;
  if (hw_setup.kind != 1) return nullptr;
  char letter = 0;
  bool active_low = false;
  if (hw_setup.mclr_pos == TD_PIN || hw_setup.mclr_pos == -TD_PIN) {
    letter = 'M';
    active_low = hw_setup.mclr_pos < 0;
  } else if (hw_setup.vdd_pos == TD_PIN || hw_setup.vdd_pos == -TD_PIN) {
    letter = 'V';
    active_low = hw_setup.vdd_pos < 0;
  }
  if (letter == 0) return nullptr;
  line = td_warning_text(letter, active_low, td_close_cause(plat::port_serial_driver()));
  return line.c_str();
}

int hw_configure() {
  hw_ready = 0;
  if (first_setup) read_environment();
  if (const int16_t kind = lines_circuit(); kind != 0) return configure_lines(kind);

  if (hw_select() != 0) {
    setup_parse();  // installs the fallback circuit's description
    port_number = 0;
    prog_cycle_ms = DEFAULT_PROG_CYCLE_MS;
    power_up_ms = DEFAULT_POWER_UP_MS;
    io_delay_ticks = DEFAULT_IO_DELAY_TICKS;
    return 1;
  }
  settle_timings();
  if (setup_parse() != 0) return -1;

  if (!port_number_usable()) return -1;
  uint16_t codes[SIGNAL_COUNT];
  const int mixed = build_codes(codes);
  if (mixed >= 0) {
    report_mixed_registers(mixed);
    return -1;
  }

  can_run = hw_setup.runs;
  if (prompt_enabled != 0) prompt_enabled = hw_setup.prompts;

  set_register_addresses();
  if (port_open() != 0) {
    print_error(hw_setup.kind == 1 ? "Cannot open COM port" : "Cannot open LPT port");
    port_number = 0;
    return -1;
  }

  if (port_number > 0) warn_td_at_exit();
  for (int i = 0; i < SIGNAL_COUNT; ++i) *signals[i].code = codes[i];
  hold_spare_pins();
  can_verify = (names_in_signal() && !opt_no_read) ? 1 : 0;
  put_lines_idle();

  if (first_setup) hw_test_mode(std::getenv("ZQDEBUG"));
  first_setup = 0;
  hw_ready = 1;
  return 0;
}
