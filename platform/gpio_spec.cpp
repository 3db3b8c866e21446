#include "platform/gpio_spec.h"

#include <array>
#include <cctype>
#include <utility>

#include "platform/printable.h"

namespace plat {
namespace {

using io::Signal;

constexpr unsigned MAX_OFFSET = 65535;

int index_of(Signal s) { return static_cast<int>(s); }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The signal a ZQGPIO word names; data stands for OUT (and IN with it).
bool signal_word(const std::string& word, Signal& s) {
  static const std::pair<const char*, Signal> words[] = {
      {"vdd", Signal::vdd}, {"mclr", Signal::mclr}, {"vpp", Signal::mclr},
      {"clk", Signal::clk}, {"out", Signal::out},   {"in", Signal::in},
      {"data", Signal::out}, {"pgm", Signal::pgm},  {"read", Signal::read}};
  for (const auto& [w, signal] : words)
    if (word == w) {
      s = signal;
      return true;
    }
  return false;
}

bool parse_line(const std::string& word, const std::string& value, GpioLineSpec& line,
                std::string& error) {
  std::string v = value;
  line = GpioLineSpec{};
  line.present = true;
  if (!v.empty() && v[0] == '~') {
    line.active_low = true;
    v = trim(v.substr(1));
  }
  if (v.empty()) {
    error = "ZQGPIO: no line given for " + word;
    return false;
  }
  bool digits = true;
  for (char c : v) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (digits) {
    if (v.size() > 5 || std::stoul(v) > MAX_OFFSET) {
      error = "ZQGPIO: line " + v + " for " + word + " is out of range";
      return false;
    }
    line.offset = static_cast<unsigned>(std::stoul(v));
    return true;
  }
  for (char c : v)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '~' || c == '=' || c == ':') {
      error = "ZQGPIO: \"" + value + "\" is not a line for " + word +
              " (give an offset such as 17 or a line name such as GPIO17)";
      return false;
    }
  line.by_name = true;
  line.name = v;
  return true;
}

bool same_line(const GpioLineSpec& a, const GpioLineSpec& b) {
  if (a.by_name != b.by_name) return false;
  return a.by_name ? a.name == b.name : a.offset == b.offset;
}

}  // namespace

std::string GpioLineSpec::text() const {
  return (active_low ? "~" : "") + (by_name ? name : std::to_string(offset));
}

std::string GpioSpec::word(Signal s) const {
  if (data && (s == Signal::out || s == Signal::in)) return "data";
  return lower(io::signal_name(s));
}

namespace {

bool parse_text(const std::string& text, GpioSpec& spec, std::string& error) {
  spec = GpioSpec{};
  const std::string all = trim(text);
  if (all.empty()) {
    error = "ZQGPIO is empty: name the chip and the lines, for example "
            "gpiochip0:vdd=24,mclr=4,clk=17,data=27";
    return false;
  }
  const size_t colon = all.rfind(':');
  if (colon == std::string::npos) {
    error = "ZQGPIO: \"" + all + "\" has no colon between the chip and its signals";
    return false;
  }
  spec.chip = trim(all.substr(0, colon));
  if (spec.chip.empty()) {
    error = "ZQGPIO: no chip before the colon";
    return false;
  }
  const std::string rest = all.substr(colon + 1);
  if (trim(rest).empty()) {
    error = "ZQGPIO: no signals after " + spec.chip + ":";
    return false;
  }
  std::array<std::string, io::SIGNAL_COUNT> given;  // the word each signal was given as
  size_t start = 0;
  while (start <= rest.size()) {
    size_t comma = rest.find(',', start);
    if (comma == std::string::npos) comma = rest.size();
    const std::string item = trim(rest.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) {
      error = "ZQGPIO: an empty entry between commas";
      return false;
    }
    const size_t eq = item.find('=');
    const std::string word = lower(trim(item.substr(0, eq)));
    if (eq == std::string::npos || word == "run" || word == "ask") {
      if (word != "run" && word != "ask") {
        error = "ZQGPIO: unknown flag \"" + item + "\" (flags: run, ask; signals take =line)";
        return false;
      }
      if (eq != std::string::npos) {
        error = "ZQGPIO: the flag " + word + " takes no value";
        return false;
      }
      bool& flag = word == "run" ? spec.run : spec.ask;
      if (flag) {
        error = "ZQGPIO: the flag " + word + " is given twice";
        return false;
      }
      flag = true;
      continue;
    }
    Signal s;
    if (!signal_word(word, s)) {
      error = "ZQGPIO: unknown signal \"" + word +
              "\" (signals: vdd, mclr or vpp, clk, out, in, data, pgm, read)";
      return false;
    }
    GpioLineSpec line;
    if (!parse_line(word, trim(item.substr(eq + 1)), line, error)) return false;
    const bool data = word == "data";
    if (data && (spec.has(Signal::out) || spec.has(Signal::in))) {
      error = "ZQGPIO: data is OUT and IN on one line; it cannot go with " + given[index_of(
                  spec.has(Signal::out) ? Signal::out : Signal::in)];
      return false;
    }
    if (!data && spec.data && (s == Signal::out || s == Signal::in)) {
      error = "ZQGPIO: " + word + " cannot go with data, which is OUT and IN on one line";
      return false;
    }
    if (spec.has(s)) {
      const std::string& before = given[index_of(s)];
      error = "ZQGPIO: " + word + " is named twice" +
              (before != word ? " (" + before + " and " + word + " are the same signal)" : "");
      return false;
    }
    for (int i = 0; i < io::SIGNAL_COUNT; ++i) {
      if (!spec.lines[i].present || !same_line(spec.lines[i], line)) continue;
      error = "ZQGPIO: line " + (line.by_name ? line.name : std::to_string(line.offset)) +
              " is named twice (" + given[i] + " and " + word + ")";
      return false;
    }
    spec.lines[index_of(s)] = line;
    given[index_of(s)] = word;
    if (data) {
      spec.data = true;
      spec.lines[index_of(Signal::in)] = line;
      given[index_of(Signal::in)] = word;
    }
    if (comma == rest.size()) break;
  }
  return true;
}

}  // namespace

bool parse_gpio_spec(const std::string& text, GpioSpec& spec, std::string& error) {
  if (parse_text(text, spec, error)) return true;
  error = printable(error);
  return false;
}

bool check_gpio_spec(const GpioSpec& spec, bool reads, std::string& error) {
  if (!spec.has(Signal::clk)) {
    error = "ZQGPIO: no line for clk, the programming clock";
    return false;
  }
  if (!spec.has(Signal::out)) {
    error = "ZQGPIO: no line for out or data, the data to the chip";
    return false;
  }
  if (reads && !spec.can_read()) {
    error = "ZQGPIO: no line for in or data, which reading the chip needs";
    return false;
  }
  return true;
}

}  // namespace plat
