#include "sim/gpio_chip.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "sim/front.h"

namespace sim {
namespace {

std::string strip(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A line of the simulated chip by offset or by its name "GPIOn".
int line_number(const std::string& text) {
  std::string digits = text;
  if (digits.size() > 4 && (digits.compare(0, 4, "GPIO") == 0 || digits.compare(0, 4, "gpio") == 0))
    digits = digits.substr(4);
  if (digits.empty() || digits.size() > 3) return -1;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  const int n = std::atoi(digits.c_str());
  return n < static_cast<int>(SIM_GPIO_LINES) ? n : -1;
}

const char* on_off(bool on) { return on ? "on" : "off"; }
const char* high_low(bool high) { return high ? "high" : "low"; }

std::string join(const std::vector<unsigned>& offsets) {
  std::string s;
  // Appended piece by piece: "," + a temporary draws a false -Wrestrict from
  // GCC 12 at -O3 (GCC bug 105329).
  for (unsigned o : offsets) {
    if (!s.empty()) s += ',';
    s += std::to_string(o);
  }
  return s;
}

}  // namespace

bool decode_gpio_wiring(const std::string& text, GpioWiring& wiring, std::string& error) {
  wiring = GpioWiring{};
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    error = "the simulated gpiochip needs ZQGPIO as chip:signal=line,...";
    return false;
  }
  wiring.chip = strip(text.substr(0, colon));
  std::string rest = text.substr(colon + 1) + ",";
  for (size_t at = 0, comma; (comma = rest.find(',', at)) != std::string::npos; at = comma + 1) {
    const std::string item = strip(rest.substr(at, comma - at));
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;  // flags and empty entries: not part of the wiring
    std::string word = strip(item.substr(0, eq));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = strip(item.substr(eq + 1));
    GpioWire wire;
    if (!value.empty() && value[0] == '~') {
      wire.active_low = true;
      value = strip(value.substr(1));
    }
    wire.offset = line_number(value);
    if (wire.offset < 0) {
      error = "the simulated gpiochip has no line \"" + value + "\" (lines 0 to " +
              std::to_string(SIM_GPIO_LINES - 1) + ", named GPIO0 to GPIO" +
              std::to_string(SIM_GPIO_LINES - 1) + ")";
      return false;
    }
    if (word == "vdd") wiring.vdd = wire;
    else if (word == "mclr" || word == "vpp") wiring.mclr = wire;
    else if (word == "clk") wiring.clk = wire;
    else if (word == "out") wiring.out = wire;
    else if (word == "in") wiring.in = wire;
    else if (word == "pgm") wiring.pgm = wire;
    else if (word == "read") wiring.read = wire;
    else if (word == "data") {
      wiring.out = wiring.in = wire;
      wiring.data = true;
    } else {
      error = "the simulated gpiochip knows no signal \"" + word + "\"";
      return false;
    }
  }
  return true;
}

std::shared_ptr<SimulatedGpio> SimulatedGpio::open(const Settings& settings,
                                                   const std::string& gpio_text,
                                                   std::string& error) {
  std::shared_ptr<SimulatedGpio> g(new SimulatedGpio);
  if (!decode_gpio_wiring(gpio_text, g->wiring_, error)) return nullptr;
  g->settings_ = settings;
  g->text_ = gpio_text;
  // The chip is whatever the text names: gpiochipN by name or path, else a label.
  std::string chip = g->wiring_.chip;
  if (chip.compare(0, 5, "/dev/") == 0) chip = chip.substr(5);
  if (chip.compare(0, 8, "gpiochip") == 0 && chip.find('/') == std::string::npos)
    g->name_ = chip;
  else
    g->label_ = g->wiring_.chip;
  g->lines_.resize(SIM_GPIO_LINES);
  for (unsigned i = 0; i < SIM_GPIO_LINES; ++i) g->lines_[i].name = "GPIO" + std::to_string(i);
  // The circuit pulls each line to its signal's false level: up where "~".
  const GpioWiring& w = g->wiring_;
  for (const GpioWire* wire : {&w.vdd, &w.mclr, &w.clk, &w.out, &w.in, &w.pgm, &w.read})
    if (wire->present() && wire->active_low) g->lines_[wire->offset].pull = g->lines_[wire->offset].level = 1;
  if (!g->open_bench(error)) return nullptr;
  return g;
}

bool SimulatedGpio::open_bench(std::string& error) {
  bench_ = Bench::open(settings_, name_ + " (GPIO lines \"" + text_ + "\")", error);
  if (!bench_) return false;
  // The chip finds the lines as they stand: undriven, or as a run before left them.
  fighting_ = false;
  bench_->chip().start(pins(), bench_->start_ns());
  if (Trace* tr = bench_->trace()) tr->levels(bench_->start_ns(), levels(bench_->start_ns()));
  return true;
}

SimulatedGpio::~SimulatedGpio() { close(); }

Chip* SimulatedGpio::chip() { return bench_ ? &bench_->chip() : nullptr; }

void SimulatedGpio::close() {
  if (!bench_) return;
  const uint64_t t = plat::now_ns();
  bench_->finish_chip(t);
  last_final_ = final_line();
  bench_->close(t, last_final_, violations_);
  bench_.reset();
}

int SimulatedGpio::request_of(int fd) const {
  const int r = fd - FIRST_REQUEST_FD;
  return r >= 0 && r < static_cast<int>(requests_.size()) && !requests_[r].released ? r : -1;
}

// The data line while it is requested and turned to input for a read frame.
bool SimulatedGpio::data_turned() const {
  const Line& l = lines_[wiring_.out.offset];
  return l.used && !l.output;
}

// A signal is true when its line is at the signal's true level, driven or
// at its pull level.
bool SimulatedGpio::signal_true(const GpioWire& wire) const {
  if (!wire.present()) return false;
  return (lines_[wire.offset].level != 0) != wire.active_low;
}

Pins SimulatedGpio::pins() const {
  const auto read = [this](const GpioWire& w) { return FrontSignal{w.present(), signal_true(w)}; };
  FrontSignals f{read(wiring_.vdd), read(wiring_.mclr), read(wiring_.pgm), read(wiring_.clk),
                 read(wiring_.out)};
  f.out_drives = wiring_.out.present() && !(wiring_.data && data_turned());  // turned: an input
  return pins_of(f);
}

// IN as the programmer sees it: RB7, gated by READ in a circuit with
// separate OUT and IN lines.
bool SimulatedGpio::in_value(uint64_t t) {
  Chip& c = bench_->chip();
  if (!wiring_.data && wiring_.read.present() && !signal_true(wiring_.read)) {
    c.settle(t);
    return true;
  }
  return c.sample_rb7(t);
}

int SimulatedGpio::read_line(unsigned offset, uint64_t t) {
  const Line& l = lines_[offset];
  if (l.output) return l.level;
  if (wiring_.in.present() && static_cast<unsigned>(wiring_.in.offset) == offset)
    return in_value(t) != wiring_.in.active_low ? 1 : 0;
  return l.level;  // any other undriven line: its pull level
}

LineLevels SimulatedGpio::levels(uint64_t t) const {
  const bool driving = wiring_.out.present() && (!wiring_.data || !data_turned());
  return levels_of(bench_->chip(), t, driving);
}

std::string SimulatedGpio::pins_text() const {
  const bool released = wiring_.data && wiring_.out.present() && data_turned();
  return sim::pins_text(pins(), released ? "released" : nullptr);
}

std::string SimulatedGpio::final_line() const {
  if (!bench_) return last_final_;
  const uint64_t t = plat::now_ns();
  const LineLevels lv = levels(t);
  char text[128];
  std::snprintf(text, sizeof text, "final: VDD=%s MCLR=%s PGM=%s CLK=%s DATA=%s chip=%s",
                on_off(lv.vdd), high_low(lv.mclr_high), high_low(lv.pgm), high_low(lv.rb6),
                high_low(lv.rb7), state_name(lv.state));
  return text;
}

void SimulatedGpio::trace(uint64_t t, const std::string& text) {
  if (Trace* tr = bench_->trace()) tr->line_access(t, text);
}

// A GPIO output pushes and pulls: driving RB7 while the chip drives it
// against that level would fight the chip.
void SimulatedGpio::check_contention(uint64_t t) {
  bool fight = false;
  if (wiring_.data && lines_[wiring_.out.offset].output) {
    const int chip_drive = bench_->chip().rb7_drive(t);
    fight = chip_drive >= 0 && chip_drive != (pins().rb7 ? 1 : 0);
  }
  if (fight && !fighting_) {
    ++violations_;
    if (Trace* tr = bench_->trace())
      tr->chip_event(t, EventKind::violation,
                     "line " + std::to_string(wiring_.out.offset) +
                         " drives RB7 as an output while the chip drives it");
  }
  fighting_ = fight;
}

void SimulatedGpio::changed(uint64_t t, const std::string& what) {
  ++operations_;
  Chip& c = bench_->chip();
  c.settle(t);
  trace(t, what + "  " + pins_text());
  c.apply(pins(), t);
  check_contention(t);
  if (Trace* tr = bench_->trace()) {
    tr->levels(t, levels(t));
    const uint64_t later = t + T_DATA_OUT_NS;
    if (c.rb7_drive(later) != c.rb7_drive(t)) tr->levels_later(later, levels(later));
  }
}

namespace {

template <size_t N>
void put_name(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::strncpy(field, text.c_str(), N - 1);
}

uint64_t bias_of(uint64_t flags) {
  return flags & (GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                  GPIO_V2_LINE_FLAG_BIAS_DISABLED);
}

// The flags the kernel reads for line k of a request, and its output value.
uint64_t flags_for(const gpio_v2_line_config& c, size_t k) {
  for (unsigned a = 0; a < c.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a)
    if (c.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && (c.attrs[a].mask >> k & 1))
      return c.attrs[a].attr.flags;
  return c.flags;
}
int value_for(const gpio_v2_line_config& c, size_t k) {
  for (unsigned a = 0; a < c.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a)
    if (c.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (c.attrs[a].mask >> k & 1))
      return (c.attrs[a].attr.values >> k & 1) ? 1 : 0;
  return 0;
}

bool valid_config(const gpio_v2_line_config& c, size_t lines) {
  if (c.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX) return false;
  for (size_t k = 0; k < lines; ++k) {
    const uint64_t f = flags_for(c, k);
    const bool in = f & GPIO_V2_LINE_FLAG_INPUT, out = f & GPIO_V2_LINE_FLAG_OUTPUT;
    const uint64_t bias = bias_of(f);
    if ((in && out) || (bias & (bias - 1)) != 0 || (bias != 0 && !in && !out)) return false;
  }
  return true;
}

}  // namespace

int SimulatedGpio::open_chip(const char* path) {
  if (std::string(path) != "/dev/" + name_) {
    errno = ENOENT;
    return -1;
  }
  if (!bench_) {
    std::string error;
    if (!open_bench(error)) {
      std::fprintf(stderr, "zot: %s\n", error.c_str());
      errno = EIO;
      return -1;
    }
  }
  ++open_chips_;
  return CHIP_FD;
}

// The last descriptor closed closes the bench (the state file is saved).
int SimulatedGpio::close_fd(int fd) {
  if (fd == CHIP_FD && open_chips_ > 0) {
    --open_chips_;
  } else if (const int r = request_of(fd); r >= 0) {
    release(r);
  } else {
    errno = EBADF;
    return -1;
  }
  if (open_chips_ == 0 && open_requests_ == 0) close();
  return 0;
}

int SimulatedGpio::chip_ioctl(unsigned long call, void* arg) {
  if (call == GPIO_GET_CHIPINFO_IOCTL) {
    auto& info = *static_cast<gpiochip_info*>(arg);
    put_name(info.name, name_);
    put_name(info.label, label_);
    info.lines = SIM_GPIO_LINES;
    return 0;
  }
  if (call == GPIO_V2_GET_LINEINFO_IOCTL) {
    auto& info = *static_cast<gpio_v2_line_info*>(arg);
    if (info.offset >= SIM_GPIO_LINES) {
      errno = EINVAL;
      return -1;
    }
    const unsigned offset = info.offset;
    const Line& l = lines_[offset];
    std::memset(&info, 0, sizeof info);
    info.offset = offset;
    put_name(info.name, l.name);
    put_name(info.consumer, l.consumer);
    info.flags = (l.output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT) | l.bias |
                 (l.used ? GPIO_V2_LINE_FLAG_USED : 0) |
                 (l.used && l.active_low ? GPIO_V2_LINE_FLAG_ACTIVE_LOW : 0);
    return 0;
  }
  if (call == GPIO_V2_GET_LINE_IOCTL) return request_lines(*static_cast<gpio_v2_line_request*>(arg));
  errno = ENOTTY;
  return -1;
}

// A line takes its flags: direction, active-low, and a bias flag sets its
// pull; an output is driven at its (logical) value.
void SimulatedGpio::configure(unsigned offset, uint64_t flags, int value) {
  Line& line = lines_[offset];
  line.active_low = flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW;
  if (flags & GPIO_V2_LINE_FLAG_OUTPUT) line.output = true;
  else if (flags & GPIO_V2_LINE_FLAG_INPUT) line.output = false;
  if (const uint64_t bias = bias_of(flags); bias != 0) {
    line.bias = bias;
    if (bias != GPIO_V2_LINE_FLAG_BIAS_DISABLED) line.pull = bias == GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
  }
  line.level = line.output ? value ^ (line.active_low ? 1 : 0) : line.pull;
}

int SimulatedGpio::request_lines(gpio_v2_line_request& req) {
  if (!bench_ || req.num_lines == 0 || req.num_lines > GPIO_V2_LINES_MAX ||
      !valid_config(req.config, req.num_lines)) {
    errno = EINVAL;
    return -1;
  }
  Request r;
  for (unsigned k = 0; k < req.num_lines; ++k) {
    const unsigned off = req.offsets[k];
    if (off >= SIM_GPIO_LINES) {
      errno = EINVAL;
      return -1;
    }
    if (lines_[off].used || std::find(r.offsets.begin(), r.offsets.end(), off) != r.offsets.end()) {
      errno = EBUSY;
      return -1;
    }
    r.offsets.push_back(off);
  }
  const std::string consumer(req.consumer, strnlen(req.consumer, sizeof req.consumer));
  for (size_t k = 0; k < r.offsets.size(); ++k) {
    Line& line = lines_[r.offsets[k]];
    line.used = true;
    line.consumer = consumer;
    line.request = static_cast<int>(requests_.size());
    configure(r.offsets[k], flags_for(req.config, k), value_for(req.config, k));
  }
  const bool output = flags_for(req.config, 0) & GPIO_V2_LINE_FLAG_OUTPUT;
  requests_.push_back(r);
  ++open_requests_;
  req.fd = FIRST_REQUEST_FD + static_cast<int>(requests_.size()) - 1;
  changed(plat::now_ns(), std::string("request ") + (output ? "output " : "input ") +
                              join(r.offsets) + " for " + consumer);
  return 0;
}

// Given back, a line is an input again and sits at its pull level.
void SimulatedGpio::release(int r) {
  requests_[r].released = true;
  --open_requests_;
  for (unsigned off : requests_[r].offsets) {
    Line& line = lines_[off];
    line.used = false;
    line.consumer.clear();
    line.request = -1;
    line.output = false;
    line.level = line.pull;
  }
  if (bench_) changed(plat::now_ns(), "release " + join(requests_[r].offsets));
}

int SimulatedGpio::request_ioctl(int r, unsigned long call, void* arg) {
  const std::vector<unsigned>& offsets = requests_[r].offsets;
  if (!bench_) {
    errno = ENODEV;
    return -1;
  }
  if (call == GPIO_V2_LINE_SET_VALUES_IOCTL) {
    const auto& v = *static_cast<const gpio_v2_line_values*>(arg);
    if (v.mask == 0) {
      errno = EINVAL;
      return -1;
    }
    std::string text = "set";
    for (size_t k = 0; k < offsets.size(); ++k) {
      if ((v.mask >> k & 1) == 0) continue;
      Line& line = lines_[offsets[k]];
      if (!line.output) {
        errno = EPERM;
        return -1;
      }
      line.level = static_cast<int>(v.bits >> k & 1) ^ (line.active_low ? 1 : 0);
      text += ' ';
      text += std::to_string(offsets[k]);
      text += '=';
      text += std::to_string(line.level);
    }
    changed(plat::now_ns(), text);
    return 0;
  }
  if (call == GPIO_V2_LINE_GET_VALUES_IOCTL) {
    auto& v = *static_cast<gpio_v2_line_values*>(arg);
    if (v.mask == 0) {
      errno = EINVAL;
      return -1;
    }
    const uint64_t t = plat::now_ns();
    ++operations_;
    std::string text = "get";
    v.bits = 0;
    for (size_t k = 0; k < offsets.size(); ++k) {
      if ((v.mask >> k & 1) == 0) continue;
      const int level = read_line(offsets[k], t);
      if (level ^ (lines_[offsets[k]].active_low ? 1 : 0)) v.bits |= uint64_t{1} << k;
      text += ' ';
      text += std::to_string(offsets[k]);
      text += '=';
      text += std::to_string(level);
    }
    check_contention(t);
    trace(t, text);
    return 0;
  }
  if (call == GPIO_V2_LINE_SET_CONFIG_IOCTL) {
    const auto& c = *static_cast<const gpio_v2_line_config*>(arg);
    if (!valid_config(c, offsets.size())) {
      errno = EINVAL;
      return -1;
    }
    std::string text;
    for (size_t k = 0; k < offsets.size(); ++k) {
      configure(offsets[k], flags_for(c, k), value_for(c, k));
      const Line& line = lines_[offsets[k]];
      if (!text.empty()) text += ' ';
      text += line.output ? "output " : "input ";
      text += std::to_string(offsets[k]);
      if (line.output) {
        text += '=';
        text += std::to_string(line.level);
      }
    }
    changed(plat::now_ns(), text);
    return 0;
  }
  errno = ENOTTY;
  return -1;
}

plat::GpioOps SimulatedGpio::ops() {
  std::shared_ptr<SimulatedGpio> self = shared_from_this();
  plat::GpioOps o;
  o.chip_paths = [self] { return std::vector<std::string>{"/dev/" + self->name_}; };
  o.open = [self](const char* path) { return self->open_chip(path); };
  o.close = [self](int fd) { return self->close_fd(fd); };
  o.ioctl = [self](int fd, unsigned long call, void* arg) {
    if (fd == CHIP_FD && self->open_chips_ > 0) return self->chip_ioctl(call, arg);
    const int r = self->request_of(fd);
    if (r < 0) {
      errno = EBADF;
      return -1;
    }
    return self->request_ioctl(r, call, arg);
  };
  return o;
}

namespace {
std::weak_ptr<SimulatedGpio> last_opened;
}  // namespace

std::shared_ptr<SimulatedGpio> open_simulated_gpio(const Settings& settings,
                                                   const std::string& gpio_text,
                                                   std::string& error) {
  auto gpio = SimulatedGpio::open(settings, gpio_text, error);
  if (gpio) {
    plat::set_gpio_ops(gpio->ops());
    last_opened = gpio;
  }
  return gpio;
}

std::shared_ptr<SimulatedGpio> last_simulated_gpio() { return last_opened.lock(); }

}  // namespace sim
