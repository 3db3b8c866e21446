// ZQFTDI: the adapter and its wiring, as a signal map or a serial setup
// string.
#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/ftdi.h"
#include "platform/printable.h"

namespace plat {
namespace {

using io::Signal;

// The FT232R's names for its eight bit-bang bits, D0 to D7.
constexpr const char* BIT_NAMES[8] = {"TXD", "RXD", "RTS", "CTS", "DTR", "DSR", "DCD", "RI"};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool parse_hex16(const std::string& s, int& value) {
  if (s.empty() || s.size() > 4) return false;
  value = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return true;
}

bool parse_small_decimal(const std::string& s, unsigned limit, unsigned& value) {
  if (s.empty() || s.size() > 3) return false;
  value = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= limit;
}

// "D4", "d4", "DTR", "dtr" -> 4; -1 when not a bit name.
int bit_number(const std::string& text) {
  const std::string t = lower(text);
  if (t.size() == 2 && t[0] == 'd' && t[1] >= '0' && t[1] <= '7') return t[1] - '0';
  for (int b = 0; b < 8; ++b)
    if (t == lower(BIT_NAMES[b])) return b;
  return -1;
}

bool signal_by_name(const std::string& name, Signal& s) {
  static const std::pair<const char*, Signal> names[] = {
      {"out", Signal::out}, {"clk", Signal::clk},   {"in", Signal::in},   {"vdd", Signal::vdd},
      {"mclr", Signal::mclr}, {"pgm", Signal::pgm}, {"read", Signal::read}};
  for (const auto& [n, sig] : names)
    if (name == n) {
      s = sig;
      return true;
    }
  return false;
}

FtdiPin& pin_of(FtdiSpec& spec, Signal s) { return spec.pins[static_cast<int>(s)]; }

bool parse_adapter(const std::string& text, FtdiSpec& spec, std::string& why) {
  if (text.empty()) return true;
  std::vector<std::string> parts = split(text, ':');
  size_t next = 0;
  if (parts[0].empty()) {
    next = 1;  // ":serial=..." keeps the default vendor:product
  } else if (lower(parts[0]) == "uart") {
    next = 0;  // "uart/..." keeps the default vendor:product
  } else if (parts[0].find('=') == std::string::npos) {
    if (parts.size() < 2 || !parse_hex16(parts[0], spec.vendor) ||
        !parse_hex16(parts[1], spec.product)) {
      why = "\"" + text + "\" does not begin with the adapter's USB vendor:product in hex "
            "(such as 0403:6001)";
      return false;
    }
    next = 2;
  }
  bool have_serial = false, have_index = false;
  for (; next < parts.size(); ++next) {
    const std::string& part = parts[next];
    const std::string key = lower(part.substr(0, part.find('=')));
    const std::string value =
        part.find('=') == std::string::npos ? std::string() : part.substr(part.find('=') + 1);
    if (key == "serial" && !have_serial && !value.empty()) {
      for (char c : value)
        if (!std::isgraph(static_cast<unsigned char>(c))) {
          why = "the serial number \"" + value + "\" has " +
                (static_cast<unsigned char>(c) >= 0x80 ? "a non-ASCII character"
                                                       : "a blank or control character");
          return false;
        }
      spec.serial = value;
      have_serial = true;
    } else if (key == "index" && !have_index && parse_small_decimal(value, 255, spec.index)) {
      have_index = true;
    } else if (key == "uart" && part.find('=') == std::string::npos && !spec.to_uart) {
      spec.to_uart = true;
    } else {
      why = "\"" + part + "\" is not serial=NUMBER, index=0..255 or uart (each at most once)";
      return false;
    }
  }
  return true;
}

bool parse_map(const std::string& text, FtdiSpec& spec, std::string& why) {
  uint8_t used = 0;
  bool given[io::SIGNAL_COUNT] = {};
  for (const std::string& raw : split(text, ',')) {
    const std::string item = lower(raw);
    if (item == "run" || item == "ask") {
      (item == "run" ? spec.runs : spec.prompts) = true;
      continue;
    }
    const size_t eq = item.find('=');
    if (eq == std::string::npos) {
      why = raw.empty() ? std::string("an empty item in the signal map")
                        : "\"" + raw + "\" is not signal=bit, run or ask";
      return false;
    }
    const std::string name = item.substr(0, eq);
    std::string value = raw.substr(eq + 1);
    const bool inverted = !value.empty() && value[0] == '~';
    if (inverted) value.erase(0, 1);
    const int bit = bit_number(value);
    Signal s{};
    const bool is_data = name == "data";
    if (!is_data && !signal_by_name(name, s)) {
      why = "\"" + name + "\" is not a signal (out, clk, in, data, vdd, mclr, pgm, read)";
      return false;
    }
    if (bit < 0) {
      const std::string given = raw.substr(eq + 1);  // named: see ftdi_bit_name
      why = "\"" + given + "\" is not a bit (D0-D7, TXD RXD RTS CTS DTR DSR DCD RI; "
            "~ before it for active low)";
      return false;
    }
    const auto mask = static_cast<uint8_t>(1u << bit);
    if ((used & mask) != 0) {
      why = "bit " + ftdi_bit_name(mask) + " is given to two signals";
      return false;
    }
    used |= mask;
    const Signal targets[2] = {is_data ? Signal::out : s, Signal::in};
    for (int k = 0; k < (is_data ? 2 : 1); ++k) {
      const int index = static_cast<int>(targets[k]);
      if (given[index]) {
        why = std::string(io::signal_name(targets[k])) + " is given twice (data= is OUT and IN)";
        return false;
      }
      given[index] = true;
      spec.pins[index] = FtdiPin{mask, inverted};
    }
    if (is_data) spec.data_bit = mask;
    if (is_data || s != Signal::in) spec.outputs |= mask;
  }
  if (!given[static_cast<int>(Signal::clk)] || !given[static_cast<int>(Signal::out)]) {
    why = "the signal map needs clk= and out= (or data=)";
    return false;
  }
  return true;
}

// The 9-pin connector's pins on an FTDI RS-232 cable: the FT232R bit behind
// each pin, and whether the cable drives it (an output) or reads it.
struct SerialPin {
  int bit;  // -1: none (ground) or unusable (RD, driven by the cable's receiver)
  bool output;
};
constexpr SerialPin SERIAL_PINS[10] = {
    {-1, false},  // (no pin 0)
    {6, false},   // 1 DCD
    {-1, false},  // 2 RD: the cable's receiver drives RXD
    {0, true},    // 3 TD
    {4, true},    // 4 DTR
    {-1, false},  // 5 ground
    {5, false},   // 6 DSR
    {2, true},    // 7 RTS
    {3, false},   // 8 CTS
    {7, false},   // 9 RI
};

Signal* signal_for_letter(char lower_letter, Signal& storage) {
  switch (lower_letter) {
    case 'o': storage = Signal::out; break;
    case 'c': storage = Signal::clk; break;
    case 'i': storage = Signal::in; break;
    case 'v': storage = Signal::vdd; break;
    case 'm': storage = Signal::mclr; break;
    case 'p': storage = Signal::pgm; break;
    case 'r': storage = Signal::read; break;
    default: return nullptr;
  }
  return &storage;
}

}  // namespace

std::string ftdi_bit_name(uint8_t mask) {
  for (int b = 0; b < 8; ++b)
    if (mask == (1u << b)) {
      // A named string, not "D" + a temporary: GCC 12 reports a false -Wrestrict
      // in operator+(const char*, std::string&&) at -O3 (GCC bug 105329).
      const std::string digit = std::to_string(b);
      return "D" + digit + " (" + BIT_NAMES[b] + ")";
    }
  char text[16];
  std::snprintf(text, sizeof text, "mask 0x%02X", mask);
  return text;
}

std::vector<std::string> ftdi_uart_release_effects(const FtdiSpec& spec, uint8_t skip_mask) {
  std::vector<std::string> effects;
  if (!spec.to_uart) return effects;
  static const std::pair<Signal, const char*> turning_on[] = {
      {Signal::vdd, "VDD is switched on"},
      {Signal::mclr, "MCLR goes to the programming voltage"},
      {Signal::pgm, "PGM goes high"},
  };
  for (const auto& [s, effect] : turning_on) {
    const FtdiPin& p = spec.pin(s);
    if (p.mask == 0 || p.active_low || (p.mask & skip_mask) != 0) continue;
    std::string bits;
    for (int b = 0; b < 8; ++b)
      if ((p.mask >> b) & 1u)
        bits += (bits.empty() ? "" : " + ") + ftdi_bit_name(static_cast<uint8_t>(1u << b));
    effects.push_back(std::string(effect) + " (" + bits + ")");
  }
  return effects;
}

std::string FtdiSpec::adapter() const {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
  std::string text = std::string("FTDI adapter ") + ids;
  if (!serial.empty()) text += " serial " + serial;
  if (index > 0) text += " index " + std::to_string(index);
  return text;
}

bool parse_ftdi_spec(const std::string& text, FtdiSpec& spec, std::string& error) {
  spec = FtdiSpec{};
  spec.text = text;
  const std::string where = "ZQFTDI=" + printable(text) + ": ";
  const size_t slash = text.find('/');
  if (slash == std::string::npos) {
    error = where + "the wiring is missing: give it after a /, for example "
            "ZQFTDI=0403:6001/vdd=D4,mclr=~D2,clk=D0,data=D1 or ZQFTDI=/setup=5";
    return false;
  }
  std::string why;
  if (!parse_adapter(text.substr(0, slash), spec, why)) {
    error = where + printable(why);
    return false;
  }
  const std::string wiring = text.substr(slash + 1);
  if (lower(wiring.substr(0, 6)) == "setup=") {
    spec.setup_selection = wiring.substr(6);
    if (spec.setup_selection.empty()) {
      error = where + "setup= needs a row number (0-13) or a serial setup string";
      return false;
    }
    return true;
  }
  if (wiring.empty() || !parse_map(wiring, spec, why)) {
    error = where + (wiring.empty() ? "the wiring after the / is empty" : printable(why));
    return false;
  }
  return true;
}

bool apply_setup_string(const std::string& setup, FtdiSpec& spec, std::string& error) {
  const std::string where = "ZQFTDI=" + printable(spec.text) + ": ";
  if (setup.empty() || (setup[0] != 'S' && setup[0] != 's')) {
    error = where + "the setup string \"" + printable(setup) +
            "\" is for a parallel port; an FTDI RS-232 cable needs a serial (S...) circuit";
    return false;
  }
  if (setup.size() != 12) {
    error = where + "the serial setup string \"" + printable(setup) + "\" must have 12 characters";
    return false;
  }
  for (FtdiPin& p : spec.pins) p = FtdiPin{};
  spec.data_bit = spec.outputs = spec.held_high = spec.held_low = 0;
  spec.setup = setup;
  spec.runs = setup[1] == 'I';
  spec.prompts = setup[2] != 'A';
  bool connector_low[io::SIGNAL_COUNT] = {};
  for (size_t p = 3; p < setup.size(); ++p) {
    const SerialPin pin = SERIAL_PINS[p - 2];
    const char c = setup[p];
    if (pin.bit < 0) continue;
    const auto mask = static_cast<uint8_t>(1u << pin.bit);
    // The level shifter inverts: the connector pin high is the bit low.
    if (c == '-' || c == '_') {
      if (!pin.output) continue;
      (c == '-' ? spec.held_low : spec.held_high) |= mask;
      spec.outputs |= mask;
      continue;
    }
    const bool upper = c >= 'A' && c <= 'Z';
    Signal storage{};
    const Signal* s =
        signal_for_letter(static_cast<char>(upper ? c - 'A' + 'a' : c), storage);
    if (s == nullptr) continue;
    FtdiPin& target = pin_of(spec, *s);
    // An upper-case letter starts the signal afresh, active low at the
    // connector; a lower-case one adds its pin and keeps the polarity.
    bool& low_at_connector = connector_low[static_cast<int>(*s)];
    if (upper) {
      target = FtdiPin{};
      low_at_connector = true;
    }
    target.active_low = !low_at_connector;
    const bool reads = *s == Signal::in;
    // An output signal on an input pin is never driven; IN on an output pin
    // reads nothing (the signal then reads true).
    if (reads != pin.output) {
      target.mask |= mask;
      if (!reads) spec.outputs |= mask;
    }
  }
  return true;
}

std::string ftdi_wiring_text(const FtdiSpec& spec) {
  if (!spec.setup.empty()) return "setup=" + spec.setup;
  const size_t slash = spec.text.find('/');
  return slash == std::string::npos ? std::string() : spec.text.substr(slash + 1);
}

}  // namespace plat
