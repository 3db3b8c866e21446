#include "platform/gpio_lines.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gpio.h"
#include "platform/printable.h"

namespace plat {
namespace {

using io::Signal;

constexpr const char* CONSUMER = "zot";

int index_of(Signal s) { return static_cast<int>(s); }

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

// A name field of the uAPI, which need not end in a NUL when it is full.
template <size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

uint64_t bit(size_t k) { return uint64_t{1} << k; }
uint64_t all_bits(size_t n) { return n >= 64 ? ~uint64_t{0} : bit(n) - 1; }

class GpioBackend final : public io::Lines {
 public:
  static std::unique_ptr<GpioBackend> open(const GpioSpec& spec, std::string& error);
  ~GpioBackend() override;

  bool has(Signal s) const override { return slot_[index_of(s)] >= 0; }
  void set(Signal s, bool asserted) override { latched_[index_of(s)] = asserted; }
  bool recorded(Signal s) const override { return latched_[index_of(s)]; }
  void commit() override;
  io::SampleId request_in() override;
  bool collect(io::SampleId id) override { return id < samples_.size() ? samples_[id] : true; }
  std::string where(Signal s) const override;
  std::string device() const override { return device_; }
  std::string fault() const override { return fault_; }

 private:
  struct Line {
    unsigned offset = 0;
    std::string name;   // the chip's name for the line; may be empty
    bool active_low = false;
    bool output = true;  // driven by the program (IN is the one input)
    int value = 0;       // the signal's state last put on the line (the kernel applies active-low)
  };
  // One line request: its lines (indices into lines_) and its descriptor.
  struct Request {
    std::vector<int> lines;
    int fd = -1;
  };

  GpioBackend() = default;
  bool open_chip(const std::string& chip, std::string& error);
  bool chip_info(int fd, gpiochip_info& info);
  bool line_info(unsigned offset, gpio_v2_line_info& info);
  bool find_line(const std::string& name, unsigned count, unsigned& offset, std::string& error);
  bool find_lines(const GpioSpec& spec, std::string& error);
  uint64_t flags_of(const Line& line, bool input) const;
  gpio_v2_line_config config_of(const std::vector<int>& which, bool input) const;
  bool request(Request& r, std::string& error);
  std::string busy_line(const std::vector<int>& which);
  std::string line_text(const Line& line) const;
  std::string lines_text(const std::vector<int>& which) const;
  void failed(const std::string& what);
  bool set_values(const Request& r);
  void commit_data();
  void commit_outputs();

  GpioOps ops_;
  int chip_ = -1;
  std::string chip_text_;  // "gpiochip0"
  std::string device_;     // "/dev/gpiochip0"
  std::vector<Line> lines_;
  std::array<int, io::SIGNAL_COUNT> slot_{};  // index into lines_, -1 without a line
  Request outputs_;                           // every output but the data line
  std::vector<Signal> output_signals_;        // the signal of each
  Request data_;                              // the bidirectional line, alone
  Request in_;                                // a separate IN line
  bool data_input_ = false;
  std::array<bool, io::SIGNAL_COUNT> latched_{};
  std::vector<bool> samples_;
  std::string fault_;
};

std::unique_ptr<GpioBackend> GpioBackend::open(const GpioSpec& spec, std::string& error) {
  std::unique_ptr<GpioBackend> b(new GpioBackend);
  b->ops_ = gpio_ops();
  b->slot_.fill(-1);
  if (!b->ops_.open) {
    error = "ZQGPIO: this zot was built without GPIO support (it was configured with "
            "ZOT_GPIO=OFF)";
    return nullptr;
  }
  if (!check_gpio_spec(spec, false, error) || !b->open_chip(spec.chip, error) ||
      !b->find_lines(spec, error))
    return nullptr;

  const int data = spec.data ? b->slot_[index_of(Signal::out)] : -1;
  for (Signal s : OUTPUTS) {
    const int i = b->slot_[index_of(s)];
    if (i < 0 || i == data) continue;
    b->outputs_.lines.push_back(i);
    b->output_signals_.push_back(s);
  }
  if (data >= 0) b->data_.lines = {data};
  if (!spec.data && b->slot_[index_of(Signal::in)] >= 0) {
    b->in_.lines = {b->slot_[index_of(Signal::in)]};
    b->lines_[b->in_.lines[0]].output = false;
  }
  for (Request* r : {&b->outputs_, &b->data_, &b->in_})
    if (!b->request(*r, error)) return nullptr;
  return b;
}

bool GpioBackend::chip_info(int fd, gpiochip_info& info) {
  std::memset(&info, 0, sizeof info);
  return ops_.ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) >= 0;
}

bool GpioBackend::line_info(unsigned offset, gpio_v2_line_info& info) {
  std::memset(&info, 0, sizeof info);  // the kernel refuses nonzero padding
  info.offset = offset;
  return ops_.ioctl(chip_, GPIO_V2_GET_LINEINFO_IOCTL, &info) >= 0;
}

bool GpioBackend::open_chip(const std::string& chip, std::string& error) {
  const bool path = chip.find('/') != std::string::npos;
  const std::string dev = path ? chip : "/dev/" + chip;
  errno = 0;
  chip_ = ops_.open(dev.c_str());
  int e = errno;
  std::string tried = dev;
  gpiochip_info info{};
  if (chip_ < 0 && !path && e == ENOENT && ops_.chip_paths) {
    // Not a name: perhaps a label, which means looking at every chip.
    for (const std::string& candidate : ops_.chip_paths()) {
      errno = 0;
      const int fd = ops_.open(candidate.c_str());
      if (fd < 0) {
        if (errno != ENOENT && errno != 0) {
          e = errno;
          tried = "labelled " + chip;
          break;
        }
        continue;
      }
      if (chip_info(fd, info) && field(info.label) == chip) {
        chip_ = fd;
        break;
      }
      ops_.close(fd);
    }
  }
  if (chip_ < 0) {
    if (e == ENOENT || e == 0)
      error = "GPIO chip " + chip + " does not exist" +
              (path ? "" : " (no " + dev + " and no chip labelled " + chip + ")");
    else
      error = "cannot open GPIO chip " + tried + ": " + errno_text(e);
    return false;
  }
  if (!chip_info(chip_, info)) {
    error = "cannot read GPIO chip " + dev + ": " + errno_text(errno);
    return false;
  }
  chip_text_ = field(info.name);
  if (chip_text_.empty()) chip_text_ = chip;
  device_ = "/dev/" + chip_text_;
  return true;
}

// A line by the chip's name for it, from every line's info.
bool GpioBackend::find_line(const std::string& name, unsigned count, unsigned& offset,
                            std::string& error) {
  gpio_v2_line_info info{};
  for (unsigned o = 0; o < count; ++o) {
    errno = 0;
    if (!line_info(o, info)) {
      error = "cannot look up line " + name + " on GPIO chip " + chip_text_ + ": " +
              errno_text(errno);
      return false;
    }
    if (field(info.name) == name) {
      offset = o;
      return true;
    }
  }
  error.clear();
  return false;
}

bool GpioBackend::find_lines(const GpioSpec& spec, std::string& error) {
  gpiochip_info chip{};
  const unsigned count = chip_info(chip_, chip) ? chip.lines : 0;
  std::array<std::string, io::SIGNAL_COUNT> given;
  for (int s = 0; s < io::SIGNAL_COUNT; ++s) {
    const GpioLineSpec& want = spec.lines[s];
    if (!want.present) continue;
    const std::string word = spec.word(static_cast<Signal>(s));
    given[s] = word + "=" + want.text();
    if (spec.data && s == index_of(Signal::in)) {
      slot_[s] = slot_[index_of(Signal::out)];
      continue;
    }
    Line line;
    if (want.by_name) {
      if (!find_line(want.name, count, line.offset, error)) {
        if (error.empty())
          error = "GPIO chip " + chip_text_ + " has no line named " + want.name + " (" + word + ")";
        return false;
      }
    } else {
      if (want.offset >= count) {
        error = "GPIO chip " + chip_text_ + " has no line " + std::to_string(want.offset) + " (" +
                word + "; its lines are 0 to " + std::to_string(count == 0 ? 0 : count - 1) + ")";
        return false;
      }
      line.offset = want.offset;
    }
    gpio_v2_line_info info{};
    errno = 0;
    if (!line_info(line.offset, info)) {
      error = "cannot get line " + std::to_string(line.offset) + " of GPIO chip " + chip_text_ +
              ": " + errno_text(errno);
      return false;
    }
    line.name = field(info.name);
    line.active_low = want.active_low;
    for (int other = 0; other < s; ++other) {
      if (slot_[other] < 0 || lines_[slot_[other]].offset != line.offset) continue;
      error = "ZQGPIO: " + given[other] + " and " + given[s] + " are the same line, " +
              line_text(line);
      return false;
    }
    slot_[s] = static_cast<int>(lines_.size());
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

// A line's request flags. Each line the program drives is biased towards
// its false level (pull-down, or pull-up when active-low), so that a chip
// driver that keeps the bias after release (or does not support bias at
// all, which the kernel then ignores) never pulls a signal true; IN keeps
// the circuit's own bias.
uint64_t GpioBackend::flags_of(const Line& line, bool input) const {
  uint64_t flags = input ? GPIO_V2_LINE_FLAG_INPUT : GPIO_V2_LINE_FLAG_OUTPUT;
  if (line.active_low) flags |= GPIO_V2_LINE_FLAG_ACTIVE_LOW;
  if (line.output)
    flags |= line.active_low ? GPIO_V2_LINE_FLAG_BIAS_PULL_UP : GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
  return flags;
}

// The configuration of the lines of one request: the first line's flags as
// the default, an attribute for each other set of flags, and the outputs'
// first values.
gpio_v2_line_config GpioBackend::config_of(const std::vector<int>& which, bool input) const {
  gpio_v2_line_config config;
  std::memset(&config, 0, sizeof config);
  config.flags = flags_of(lines_[which[0]], input);
  for (size_t k = 1; k < which.size(); ++k) {
    const uint64_t flags = flags_of(lines_[which[k]], input);
    if (flags == config.flags) continue;
    unsigned a = 0;
    while (a < config.num_attrs && config.attrs[a].attr.flags != flags) ++a;
    if (a == config.num_attrs) {
      config.attrs[a].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
      config.attrs[a].attr.flags = flags;
      ++config.num_attrs;
    }
    config.attrs[a].mask |= bit(k);
  }
  if (!input) {
    gpio_v2_line_config_attribute& values = config.attrs[config.num_attrs++];
    values.attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    for (size_t k = 0; k < which.size(); ++k)
      if (lines_[which[k]].value != 0) values.attr.values |= bit(k);
    values.mask = all_bits(which.size());
  }
  return config;
}

// The first of the lines that another consumer holds, as an error text.
std::string GpioBackend::busy_line(const std::vector<int>& which) {
  for (int i : which) {
    gpio_v2_line_info info{};
    if (!line_info(lines_[i].offset, info) || (info.flags & GPIO_V2_LINE_FLAG_USED) == 0) continue;
    const std::string consumer = field(info.consumer);
    return "GPIO " + line_text(lines_[i]) + " on " + chip_text_ + " is in use by " +
           (consumer.empty() ? "another program or a kernel driver" : "\"" + consumer + "\"");
  }
  return {};
}

bool GpioBackend::request(Request& r, std::string& error) {
  if (r.lines.empty()) return true;
  // A line held elsewhere is named with its holder before anything is requested.
  error = busy_line(r.lines);
  if (!error.empty()) return false;
  gpio_v2_line_request req;
  std::memset(&req, 0, sizeof req);
  for (size_t k = 0; k < r.lines.size(); ++k) req.offsets[k] = lines_[r.lines[k]].offset;
  req.num_lines = static_cast<uint32_t>(r.lines.size());
  std::strncpy(req.consumer, CONSUMER, sizeof req.consumer - 1);
  req.config = config_of(r.lines, !lines_[r.lines[0]].output);
  errno = 0;
  if (ops_.ioctl(chip_, GPIO_V2_GET_LINE_IOCTL, &req) < 0) {
    const int e = errno;
    error = e == EBUSY ? busy_line(r.lines) : std::string();
    if (error.empty())
      error = "cannot request GPIO " + lines_text(r.lines) + " on " + chip_text_ + ": " +
              errno_text(e);
    return false;
  }
  r.fd = req.fd;
  return true;
}

GpioBackend::~GpioBackend() {
  for (Request* r : {&outputs_, &data_, &in_})
    if (r->fd >= 0) ops_.close(r->fd);
  if (chip_ >= 0) ops_.close(chip_);
}

void GpioBackend::failed(const std::string& what) {
  if (fault_.empty()) fault_ = "GPIO chip " + chip_text_ + ": " + what + ": " + errno_text(errno);
}

bool GpioBackend::set_values(const Request& r) {
  gpio_v2_line_values values{};
  for (size_t k = 0; k < r.lines.size(); ++k)
    if (lines_[r.lines[k]].value != 0) values.bits |= bit(k);
  values.mask = all_bits(r.lines.size());
  return ops_.ioctl(r.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) >= 0;
}

// The bidirectional line has a request of its own, so that it can turn to
// input for a read frame without touching the other lines. Its level goes
// out just before the other lines' when the clock rises or stays (data set
// up for the edge), just after when the clock falls (the chip takes the old
// bit on that edge), as if both had changed at once.
void GpioBackend::commit() {
  bool clock_falls = false;
  const int clk = slot_[index_of(Signal::clk)];
  if (clk >= 0) clock_falls = lines_[clk].value != 0 && !latched_[index_of(Signal::clk)];
  if (!clock_falls) commit_data();
  commit_outputs();
  if (clock_falls) commit_data();
}

void GpioBackend::commit_data() {
  if (data_.fd < 0) return;
  Line& d = lines_[data_.lines[0]];
  const bool want_input = latched_[index_of(Signal::read)];
  const int value = latched_[index_of(Signal::out)] ? 1 : 0;
  if (want_input == data_input_ && (want_input || d.value == value)) return;
  errno = 0;
  if (want_input != data_input_) {
    // A direction change is a new configuration of the data line's request.
    if (!want_input) d.value = value;
    gpio_v2_line_config config = config_of(data_.lines, want_input);
    if (ops_.ioctl(data_.fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config) < 0)
      failed(want_input ? "turning " + line_text(d) + " to input"
                        : "turning " + line_text(d) + " back to output");
    data_input_ = want_input;
    return;
  }
  d.value = value;
  if (!set_values(data_)) failed("setting " + line_text(d));
}

// Every other output in one call, so that edges that belong together reach
// the lines together.
void GpioBackend::commit_outputs() {
  bool changed = false;
  for (size_t k = 0; k < outputs_.lines.size(); ++k) {
    Line& line = lines_[outputs_.lines[k]];
    const int value = latched_[index_of(output_signals_[k])] ? 1 : 0;
    changed = changed || value != line.value;
    line.value = value;
  }
  errno = 0;
  if (changed && !set_values(outputs_)) failed("setting " + lines_text(outputs_.lines));
}

io::SampleId GpioBackend::request_in() {
  bool high = true;
  const Request& r = data_.fd >= 0 ? data_ : in_;
  if (r.fd >= 0) {
    gpio_v2_line_values values{};
    values.mask = 1;
    errno = 0;
    if (ops_.ioctl(r.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0)
      failed("reading " + line_text(lines_[r.lines[0]]));
    else
      high = (values.bits & 1) != 0;  // the kernel applies active-low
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
  std::unique_ptr<io::Lines> lines = GpioBackend::open(spec, error);
  if (!lines) error = printable(error);
  return lines;
}

}  // namespace plat
