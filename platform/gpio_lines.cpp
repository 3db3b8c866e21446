#include "platform/gpio_lines.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/gpio.h"

namespace plat {
namespace {

using io::Signal;

constexpr const char* CONSUMER = "zot";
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

std::string signal_word_of(Signal s, bool data) {
  if (data && (s == Signal::out || s == Signal::in)) return "data";
  return lower(io::signal_name(s));
}

}  // namespace

std::string GpioLineSpec::text() const {
  return (active_low ? "~" : "") + (by_name ? name : std::to_string(offset));
}

bool parse_gpio_spec(const std::string& text, GpioSpec& spec, std::string& error) {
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

namespace {

// The signals a GPIO circuit drives, in the order the lines are requested.
constexpr Signal OUTPUTS[] = {Signal::vdd, Signal::mclr, Signal::pgm, Signal::clk,
                              Signal::out, Signal::read};

std::string permission_hint() {
  return " (add your user to the gpio group, or give a group access to /dev/gpiochip* "
         "with a udev rule: see /usr/share/doc/zot/ports.md.gz)";
}

std::string errno_text(int e) {
  std::string text = std::strerror(e);
  if (e == EACCES || e == EPERM) text += permission_hint();
  return text;
}

class GpioBackend final : public io::Lines {
 public:
  static std::unique_ptr<GpioBackend> open(const GpioSpec& spec, std::string& error);
  ~GpioBackend() override;

  bool has(Signal s) const override { return slot_[index_of(s)] >= 0; }
  void set(Signal s, bool asserted) override { latched_[index_of(s)] = asserted; }
  bool latched(Signal s) const override { return latched_[index_of(s)]; }
  void commit() override;
  io::SampleId request_in() override;
  bool collect(io::SampleId id) override { return id < samples_.size() ? samples_[id] : true; }
  std::string where(Signal s) const override;
  std::string device() const override { return device_; }
  std::string fault() const override { return fault_; }

 private:
  struct Line {
    GpioLine* handle = nullptr;
    unsigned offset = 0;
    std::string name;   // the chip's name for the line; may be empty
    bool active_low = false;
    int level = 0;      // the level last put on the line (0 low, 1 high)
  };

  GpioBackend() = default;
  bool open_chip(const std::string& chip, std::string& error);
  bool find_lines(const GpioSpec& spec, std::string& error);
  bool request(const std::vector<int>& which, GpioDirection direction, std::string& error);
  std::string busy_line(const std::vector<int>& which);
  std::string line_text(const Line& line) const;
  std::string lines_text(const std::vector<int>& which) const;
  int level_for(const Line& line, bool asserted) const { return asserted != line.active_low; }
  void failed(const std::string& what);
  void commit_data();
  void commit_outputs();

  GpioOps ops_;
  GpioChip* chip_ = nullptr;
  std::string chip_text_;  // "gpiochip0"
  std::string device_;     // "/dev/gpiochip0"
  std::vector<Line> lines_;
  std::array<int, io::SIGNAL_COUNT> slot_{};  // index into lines_, -1 without a line
  std::vector<int> outputs_;                  // lines_ indices of the one output request
  std::vector<Signal> output_signals_;        // the signal of each
  GpioLines output_handles_;
  std::vector<int> output_levels_;
  std::vector<int> requested_[3];             // every request made: outputs, data, in
  int data_ = -1;                             // the bidirectional line
  bool data_input_ = false;
  std::array<bool, io::SIGNAL_COUNT> latched_{};
  std::vector<bool> samples_;
  std::string fault_;
};

std::unique_ptr<GpioBackend> GpioBackend::open(const GpioSpec& spec, std::string& error) {
  std::unique_ptr<GpioBackend> b(new GpioBackend);
  b->ops_ = gpio_ops();
  b->slot_.fill(-1);
  if (!b->ops_.chip_open) {
    error = "ZQGPIO: this zot was built without GPIO support (libgpiod was not found when "
            "it was built)";
    return nullptr;
  }
  if (!check_gpio_spec(spec, false, error) || !b->open_chip(spec.chip, error) ||
      !b->find_lines(spec, error))
    return nullptr;

  for (Signal s : OUTPUTS) {
    const int i = b->slot_[index_of(s)];
    if (i < 0 || i == b->data_) continue;
    b->outputs_.push_back(i);
    b->output_signals_.push_back(s);
  }
  if (!b->request(b->outputs_, GpioDirection::output, error)) return nullptr;
  if (b->data_ >= 0 && !b->request({b->data_}, GpioDirection::output, error)) return nullptr;
  const int in = b->slot_[index_of(Signal::in)];
  if (in >= 0 && in != b->data_ && !b->request({in}, GpioDirection::input, error)) return nullptr;
  for (int i : b->outputs_) {
    b->output_handles_.push_back(b->lines_[i].handle);
    b->output_levels_.push_back(b->lines_[i].level);
  }
  return b;
}

bool GpioBackend::open_chip(const std::string& chip, std::string& error) {
  const bool path = chip.find('/') != std::string::npos;
  const std::string dev = path ? chip : "/dev/" + chip;
  errno = 0;
  chip_ = ops_.chip_open(dev.c_str());
  int e = errno;
  std::string tried = dev;
  if (chip_ == nullptr && !path && e == ENOENT && ops_.chip_open_by_label) {
    // Not a name: perhaps a label, which means looking at every chip.
    errno = 0;
    chip_ = ops_.chip_open_by_label(chip.c_str());
    if (chip_ == nullptr && errno != ENOENT && errno != 0) {
      e = errno;
      tried = "labelled " + chip;
    }
  }
  if (chip_ == nullptr) {
    if (e == ENOENT || e == 0)
      error = "GPIO chip " + chip + " does not exist" +
              (path ? "" : " (no " + dev + " and no chip labelled " + chip + ")");
    else
      error = "cannot open GPIO chip " + tried + ": " + errno_text(e);
    return false;
  }
  chip_text_ = ops_.chip_name(chip_);
  if (chip_text_.empty()) chip_text_ = chip;
  device_ = "/dev/" + chip_text_;
  return true;
}

bool GpioBackend::find_lines(const GpioSpec& spec, std::string& error) {
  const unsigned count = ops_.chip_num_lines(chip_);
  std::array<std::string, io::SIGNAL_COUNT> given;
  for (int s = 0; s < io::SIGNAL_COUNT; ++s) {
    const GpioLineSpec& want = spec.lines[s];
    if (!want.present) continue;
    const std::string word = signal_word_of(static_cast<Signal>(s), spec.data);
    given[s] = word + "=" + want.text();
    if (spec.data && s == index_of(Signal::in)) {
      slot_[s] = slot_[index_of(Signal::out)];
      continue;
    }
    GpioLine* handle = nullptr;
    errno = 0;
    if (want.by_name) {
      handle = ops_.chip_find_line(chip_, want.name.c_str());
      if (handle == nullptr) {
        error = errno == ENOENT || errno == 0
                    ? "GPIO chip " + chip_text_ + " has no line named " + want.name + " (" + word + ")"
                    : "cannot look up line " + want.name + " on GPIO chip " + chip_text_ + ": " +
                          errno_text(errno);
        return false;
      }
    } else {
      if (want.offset >= count) {
        error = "GPIO chip " + chip_text_ + " has no line " + std::to_string(want.offset) + " (" +
                word + "; its lines are 0 to " + std::to_string(count == 0 ? 0 : count - 1) + ")";
        return false;
      }
      handle = ops_.chip_get_line(chip_, want.offset);
      if (handle == nullptr) {
        error = "cannot get line " + std::to_string(want.offset) + " of GPIO chip " + chip_text_ +
                ": " + errno_text(errno);
        return false;
      }
    }
    Line line;
    line.handle = handle;
    line.offset = ops_.line_offset(handle);
    line.name = ops_.line_name(handle);
    line.active_low = want.active_low;
    line.level = level_for(line, false);
    for (int other = 0; other < s; ++other) {
      if (slot_[other] < 0 || lines_[slot_[other]].offset != line.offset) continue;
      error = "ZQGPIO: " + given[other] + " and " + given[s] + " are the same line, " +
              line_text(line);
      return false;
    }
    slot_[s] = static_cast<int>(lines_.size());
    if (spec.data && s == index_of(Signal::out)) data_ = slot_[s];
    lines_.push_back(line);
  }
  return true;
}

std::string GpioBackend::line_text(const Line& line) const {
  std::string text = "line " + std::to_string(line.offset);
  if (!line.name.empty()) text += " (" + line.name + ")";
  return text;
}

std::string GpioBackend::lines_text(const std::vector<int>& which) const {
  std::string text;
  for (int i : which) text += (text.empty() ? "" : ", ") + line_text(lines_[i]);
  return text;
}

// The first of the lines that another consumer holds, as an error text.
std::string GpioBackend::busy_line(const std::vector<int>& which) {
  for (int i : which) {
    GpioLine* h = lines_[i].handle;
    ops_.line_update(h);
    if (!ops_.line_is_used(h)) continue;
    const std::string consumer = ops_.line_consumer(h);
    return "GPIO " + line_text(lines_[i]) + " on " + chip_text_ + " is in use by " +
           (consumer.empty() ? "another program or a kernel driver" : "\"" + consumer + "\"");
  }
  return {};
}

bool GpioBackend::request(const std::vector<int>& which, GpioDirection direction,
                          std::string& error) {
  if (which.empty()) return true;
  // A line held elsewhere is named with its holder before anything is requested.
  error = busy_line(which);
  if (!error.empty()) return false;
  GpioLines handles;
  std::vector<int> levels;
  for (int i : which) {
    handles.push_back(lines_[i].handle);
    levels.push_back(lines_[i].level);
  }
  GpioRequest req;
  req.consumer = CONSUMER;
  req.direction = direction;
  errno = 0;
  if (ops_.request_bulk(handles, req, direction == GpioDirection::output ? levels
                                                                         : std::vector<int>{}) < 0) {
    const int e = errno;
    error = e == EBUSY ? busy_line(which) : std::string();
    if (error.empty())
      error = "cannot request GPIO " + lines_text(which) + " on " + chip_text_ + ": " + errno_text(e);
    return false;
  }
  for (auto& r : requested_)
    if (r.empty()) {
      r = which;
      break;
    }
  return true;
}

GpioBackend::~GpioBackend() {
  for (const auto& r : requested_) {
    if (r.empty()) continue;
    GpioLines handles;
    for (int i : r) handles.push_back(lines_[i].handle);
    ops_.release_bulk(handles);
  }
  if (chip_ != nullptr) ops_.chip_close(chip_);
}

void GpioBackend::failed(const std::string& what) {
  if (fault_.empty()) fault_ = "GPIO chip " + chip_text_ + ": " + what + ": " + errno_text(errno);
}

// The bidirectional line has a request of its own, so that it can turn to
// input for a read frame without touching the other lines. Its level goes
// out just before the other lines' when the clock rises or stays (data set
// up for the edge), just after when the clock falls (the chip takes the old
// bit on that edge), as if both had changed at once.
void GpioBackend::commit() {
  bool clock_falls = false;
  const int clk = slot_[index_of(Signal::clk)];
  if (clk >= 0 && clk != data_)
    clock_falls = lines_[clk].level != level_for(lines_[clk], latched_[index_of(Signal::clk)]) &&
                  !latched_[index_of(Signal::clk)];
  if (!clock_falls) commit_data();
  commit_outputs();
  if (clock_falls) commit_data();
}

void GpioBackend::commit_data() {
  if (data_ < 0) return;
  Line& d = lines_[data_];
  const bool want_input = latched_[index_of(Signal::read)];
  const int level = level_for(d, latched_[index_of(Signal::out)]);
  if (want_input && !data_input_) {
    if (ops_.set_direction_input(d.handle) < 0) failed("turning " + line_text(d) + " to input");
    data_input_ = true;
  } else if (!want_input && data_input_) {
    if (ops_.set_direction_output(d.handle, level) < 0)
      failed("turning " + line_text(d) + " back to output");
    data_input_ = false;
    d.level = level;
  } else if (!want_input && d.level != level) {
    if (ops_.set_value_bulk({d.handle}, {level}) < 0) failed("setting " + line_text(d));
    d.level = level;
  }
}

// Every other output in one bulk set, so that edges that belong together
// reach the lines together.
void GpioBackend::commit_outputs() {
  bool changed = false;
  for (size_t k = 0; k < outputs_.size(); ++k) {
    Line& line = lines_[outputs_[k]];
    const int level = level_for(line, latched_[index_of(output_signals_[k])]);
    changed = changed || level != output_levels_[k];
    output_levels_[k] = level;
    line.level = level;
  }
  if (changed && ops_.set_value_bulk(output_handles_, output_levels_) < 0)
    failed("setting " + lines_text(outputs_));
}

io::SampleId GpioBackend::request_in() {
  bool high = true;
  const int i = slot_[index_of(Signal::in)];
  if (i >= 0) {
    errno = 0;
    const int v = ops_.get_value(lines_[i].handle);
    if (v < 0) failed("reading " + line_text(lines_[i]));
    else high = (v != 0) != lines_[i].active_low;
  }
  samples_.push_back(high);
  return static_cast<io::SampleId>(samples_.size() - 1);
}

std::string GpioBackend::where(Signal s) const {
  const int i = slot_[index_of(s)];
  return i >= 0 ? line_text(lines_[i]) : std::string();
}

}  // namespace

std::unique_ptr<io::Lines> open_gpio_lines(const GpioSpec& spec, std::string& error) {
  return GpioBackend::open(spec, error);
}

}  // namespace plat
