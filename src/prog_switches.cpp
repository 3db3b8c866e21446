// The run settings, the command line and its switches, the usage text, and
// the table of supported devices with the size selection of the f switch.
#include <cstring>
#include <string>

#include "hex.h"
#include "hw.h"
#include "prog.h"
#include "ui.h"

const char* file_name = nullptr;
int16_t opt_dump, opt_erase, opt_verify, opt_go, opt_debug, opt_silent, opt_no_read, opt_update,
    opt_mplab, opt_winui, opt_config, opt_record, opt_purge;
uint16_t config_value;
int16_t pause_at_exit;
const device_entry* selected_device = nullptr;
int16_t sizes_from_switch = 0;

namespace {

// The setup text of the h switch. hw_setup.setup points into it for the
// rest of the run, so it is never freed (and may be of any length).
std::string& hardware_text() {
  static std::string* text = new std::string;
  return *text;
}

char fold_to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A value text split at its first ':' without copying: the first half is
// text[0 .. first_length-1], the second half runs from second to the end.
struct value_halves {
  const char* first;
  size_t first_length;
  const char* second;
};

value_halves halves_of(const char* text) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return {text, std::strlen(text), text + std::strlen(text)};
  return {text, static_cast<size_t>(colon - text), colon + 1};
}

// The decimal value of a first half: reading stops at the ':' anyway, since
// it is not a digit, so the whole text can be read in place.
int16_t first_half_value(const value_halves& h) { return decimal_value(h.first); }

// "877A", "628a": the digits of the first half end it with the letter A,
// which names the A variant of the device.
bool names_a_variant(const value_halves& h) {
  size_t i = 0;
  while (i < h.first_length && (h.first[i] == ' ' || h.first[i] == '\t')) ++i;
  if (i < h.first_length && (h.first[i] == '+' || h.first[i] == '-')) ++i;
  const size_t digits = i;
  while (i < h.first_length && h.first[i] >= '0' && h.first[i] <= '9') ++i;
  return i > digits && i + 1 == h.first_length && (h.first[i] == 'A' || h.first[i] == 'a');
}

// The last f value that named no device and was not two sizes; empty: none.
std::string& unknown_device_text() {
  static std::string* text = new std::string;
  return *text;
}

void copy_truncated(const char* from, size_t length, char* to, int size) {
  if (size <= 0) return;
  const size_t room = static_cast<size_t>(size) - 1;
  const size_t n = length < room ? length : room;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

}  // namespace

void prog_reset_settings() {
  file_name = nullptr;
  opt_dump = opt_erase = opt_verify = opt_go = opt_debug = opt_silent = opt_no_read = 0;
  opt_update = opt_mplab = opt_winui = opt_config = opt_record = opt_purge = 0;
  config_value = 0;
  pause_at_exit = 0;
  selected_device = nullptr;
  sizes_from_switch = 0;
  reset_device_state();
  hardware_text().clear();
  unknown_device_text().clear();
}

// ---- Command line ---------------------------------------------------------

// '-' always begins a switch group; '/' does too, except that an argument
// like "/home/me/blink.hex", which holds a second '/', is an absolute path
// on this system and names the hex file.
static bool is_switch_group(const char* argument) {
  if (argument[0] == '-') return true;
  return argument[0] == '/' && std::strchr(argument + 1, '/') == nullptr;
}

void read_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (is_switch_group(argument)) {
      parse_switches(argument + 1);
    } else if (file_name != nullptr) {
      usage_stop("Only one file can be specified");
    } else {
      file_name = argument;
    }
  }
}

void parse_switches(const char* group) {
  for (const char* p = group; *p != '\0'; ++p) {
    switch (fold_to_lower(*p)) {
      case '-':
      case '/':
        break;
      case 'd': opt_dump = 1; break;
      case 'e': opt_erase = 1; break;
      case 'v': opt_verify = 1; break;
      case 'g': opt_go = 1; break;
      case 'q':
        opt_debug = 1;
        pause_at_exit = 1;
        break;
      case 's': opt_silent = 1; break;
      case 'n': opt_no_read = 1; break;
      case '!': prompt_enabled = 0; break;
      case 'u': opt_update = 1; break;
      case 'm': opt_mplab = 1; break;
      case 'r': opt_record = 1; break;
      case 'p': opt_purge = 1; break;
      case 'w':
        // w takes the one character after it; at the end of the group its
        // value counts as other than '0'.
        if (p[1] == '\0') {
          opt_winui = 1;
          return;
        }
        ++p;
        opt_winui = (*p != '0') ? 1 : 0;
        if (*p == '0') pause_at_exit = 1;
        break;
      // The value-taking switches own the rest of the group.
      case 'c': parse_config_value(p + 1); return;
      case 'f': select_device(p + 1); return;
      case 'h': set_hardware(p + 1); return;
      case 't': set_timing(p + 1); return;
      default:
        usage_stop("Unknown switch");
    }
  }
}

void split_at_colon(const char* text, char* first, char* second, int size) {
  const value_halves h = halves_of(text);
  copy_truncated(h.first, h.first_length, first, size);
  copy_truncated(h.second, std::strlen(h.second), second, size);
}

void parse_config_value(const char* text) {
  uint16_t value = 0;
  for (const char* p = text; hex_digit_value(*p) >= 0; ++p) {
    value = static_cast<uint16_t>(value * 16u + static_cast<unsigned>(hex_digit_value(*p)));
  }
  config_value = value;
  opt_config = 1;
}

void set_timing(const char* text) {
  const value_halves h = halves_of(text);
  if (h.first_length > 0) prog_cycle_ms = first_half_value(h);
  if (*h.second != '\0') power_up_ms = decimal_value(h.second);
}

void set_hardware(const char* text) {
  const value_halves h = halves_of(text);
  if (h.first_length > 0) {
    hardware_text().assign(h.first, h.first_length);
    hw_setup.setup = hardware_text().c_str();
    hw_setup.label = "User defined";
    hw_setup.number = -1;
  }
  if (*h.second != '\0') port_number = decimal_value(h.second);
}

void print_usage() {
  print_always("Usage: %s  [ -devgqsnumwcrphft! ]  hexfile\n\n", program_name);
  print_always(
      "        d = dump,   e = erase,  v = verify,  g = go\n"
      "        q = debug,  s = silent, n = no read, ! = no wait\n"
      "        u = update, m = mplab,  wF = winui,  cHHHH = config\n"
      "        r = record, p = purge,  hS:D = hardware\n"
      "        fDDDD:DDDD = device,    tDD:DD = timing\n\n");
  print_always("Bug reports to %s\n\n", "https://github.com/zotwell/zot/issues");
}

void usage_stop(const char* message) {
  if (!opt_silent) print_usage();
  finish(message, 1);
}

// ---- Device table -----------------------------------------------------------

const char* device_switch_text() {
  return unknown_device_text().empty() ? nullptr : unknown_device_text().c_str();
}

void select_device(const char* text) {
  const value_halves h = halves_of(text);
  const bool first_given = h.first_length > 0;
  if (first_given) code_size = first_half_value(h);
  if (*h.second != '\0') {
    // Two numbers are sizes, never a device number.
    unknown_device_text().clear();
    data_size = decimal_value(h.second);
    selected_device = nullptr;
    sizes_from_switch = 1;
  } else if (first_given) {
    const device_entry* row = nullptr;
    if (names_a_variant(h)) row = find_device_row(code_size, 1);
    if (row == nullptr) row = find_device_row(code_size, 0);
    selected_device = row;
    if (row != nullptr) {
      code_size = row->code_words;
      data_size = row->data_bytes;
      unknown_device_text().clear();
    } else {
      sizes_from_switch = 1;
      // 0 is a size of its own: it leaves out the IDs and configuration word.
      if (code_size != 0)
        unknown_device_text().assign(h.first, h.first_length);
      else
        unknown_device_text().clear();
    }
  }
  if (code_size > CODE_CAPACITY) code_size = CODE_CAPACITY;
  if (data_size > DATA_CAPACITY) data_size = DATA_CAPACITY;
}
