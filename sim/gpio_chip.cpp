#include "sim/gpio_chip.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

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

bool SimulatedGpio::accepts(const char* text, bool label) const {
  const std::string s = text;
  return label ? s == label_ : s == "/dev/" + name_;
}

unsigned SimulatedGpio::offset_of(plat::GpioLine* line) const {
  const auto* l = reinterpret_cast<const Line*>(line);
  return static_cast<unsigned>(l - lines_.data());
}

plat::GpioLine* SimulatedGpio::handle(unsigned offset) {
  return reinterpret_cast<plat::GpioLine*>(&lines_[offset]);
}

int SimulatedGpio::whole_request(const plat::GpioLines& lines) const {
  std::vector<unsigned> offsets;
  for (auto* l : lines) offsets.push_back(offset_of(l));
  for (size_t r = 0; r < requests_.size(); ++r)
    if (!requests_[r].released && requests_[r].offsets == offsets) return static_cast<int>(r);
  return -1;
}

// A signal is true when its line is driven to the signal's true level; an
// undriven line leaves it false.
bool SimulatedGpio::signal_true(const GpioWire& wire) const {
  if (!wire.present()) return false;
  const Line& l = lines_[wire.offset];
  return l.output && (l.level != 0) != wire.active_low;
}

Pins SimulatedGpio::pins() const {
  Pins p;
  p.vdd = !wiring_.vdd.present() || signal_true(wiring_.vdd);
  p.mclr = !wiring_.mclr.present() ? Mclr::vdd
                                   : (signal_true(wiring_.mclr) ? Mclr::vpp : Mclr::low);
  p.pgm = signal_true(wiring_.pgm);
  p.rb6 = signal_true(wiring_.clk);
  if (!wiring_.out.present()) p.rb7 = true;
  else if (wiring_.data && !lines_[wiring_.out.offset].output) p.rb7 = true;  // turned to input
  else p.rb7 = signal_true(wiring_.out);
  return p;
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
  // Any other undriven line reads its signal's false level.
  for (const GpioWire* w : {&wiring_.vdd, &wiring_.mclr, &wiring_.clk, &wiring_.out,
                            &wiring_.pgm, &wiring_.read})
    if (w->present() && static_cast<unsigned>(w->offset) == offset) return w->active_low ? 1 : 0;
  return 0;
}

LineLevels SimulatedGpio::levels(uint64_t t) const {
  const bool driving = wiring_.out.present() &&
                       (!wiring_.data || lines_[wiring_.out.offset].output);
  return levels_of(bench_->chip(), t, driving);
}

std::string SimulatedGpio::pins_text() const {
  const Pins p = pins();
  char text[96];
  std::snprintf(text, sizeof text, "-> VDD=%s MCLR=%s PGM=%s CLK=%s OUT=%s", on_off(p.vdd),
                p.mclr == Mclr::vpp ? "vpp" : (p.mclr == Mclr::vdd ? "vdd" : "low"),
                high_low(p.pgm), high_low(p.rb6),
                wiring_.data && wiring_.out.present() && !lines_[wiring_.out.offset].output
                    ? "released"
                    : high_low(p.rb7));
  return text;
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

plat::GpioOps SimulatedGpio::ops() {
  std::shared_ptr<SimulatedGpio> self = shared_from_this();
  plat::GpioOps o;
  auto open_chip = [self](bool ok) -> plat::GpioChip* {
    if (!ok) {
      errno = ENOENT;
      return nullptr;
    }
    if (!self->bench_) {
      std::string error;
      if (!self->open_bench(error)) {
        std::fprintf(stderr, "zot: %s\n", error.c_str());
        errno = EIO;
        return nullptr;
      }
    }
    ++self->open_handles_;
    return reinterpret_cast<plat::GpioChip*>(self.get());
  };
  o.chip_open = [self, open_chip](const char* path) { return open_chip(self->accepts(path, false)); };
  o.chip_open_by_label = [self, open_chip](const char* label) {
    return open_chip(self->accepts(label, true));
  };
  o.chip_close = [self](plat::GpioChip*) {
    // Closing the chip gives back every line it still holds, at its level.
    for (auto& r : self->requests_) r.released = true;
    for (auto& l : self->lines_) {
      l.used = false;
      l.consumer.clear();
      l.request = -1;
    }
    if (self->open_handles_ > 0 && --self->open_handles_ == 0) self->close();
  };
  o.chip_name = [self](plat::GpioChip*) { return self->name_; };
  o.chip_label = [self](plat::GpioChip*) { return self->label_; };
  o.chip_num_lines = [](plat::GpioChip*) { return SIM_GPIO_LINES; };
  o.chip_get_line = [self](plat::GpioChip*, unsigned offset) -> plat::GpioLine* {
    if (offset >= SIM_GPIO_LINES) {
      errno = EINVAL;
      return nullptr;
    }
    return self->handle(offset);
  };
  o.chip_find_line = [self](plat::GpioChip*, const char* name) -> plat::GpioLine* {
    for (unsigned i = 0; i < SIM_GPIO_LINES; ++i)
      if (self->lines_[i].name == name) return self->handle(i);
    errno = ENOENT;
    return nullptr;
  };
  o.line_offset = [self](plat::GpioLine* l) { return self->offset_of(l); };
  o.line_name = [self](plat::GpioLine* l) { return self->lines_[self->offset_of(l)].name; };
  o.line_consumer = [self](plat::GpioLine* l) { return self->lines_[self->offset_of(l)].consumer; };
  o.line_is_used = [self](plat::GpioLine* l) { return self->lines_[self->offset_of(l)].used; };
  o.line_update = [](plat::GpioLine*) { return 0; };
  o.request_bulk = [self](const plat::GpioLines& lines, const plat::GpioRequest& request,
                          const std::vector<int>& values) {
    if (!self->bench_ || lines.empty()) {
      errno = EINVAL;
      return -1;
    }
    Request r;
    for (auto* l : lines) {
      if (self->lines_[self->offset_of(l)].used) {
        errno = EBUSY;
        return -1;
      }
      r.offsets.push_back(self->offset_of(l));
    }
    const bool output = request.direction == plat::GpioDirection::output;
    for (size_t i = 0; i < r.offsets.size(); ++i) {
      Line& line = self->lines_[r.offsets[i]];
      line.used = true;
      line.consumer = request.consumer;
      line.request = static_cast<int>(self->requests_.size());
      line.output = output;
      // The kernel's active-low flag inverts the value asked for.
      if (output) {
        const int v = i < values.size() ? (values[i] != 0) : 0;
        line.level = (request.flags & plat::GPIO_FLAG_ACTIVE_LOW) ? !v : v;
      }
    }
    self->requests_.push_back(r);
    self->changed(plat::now_ns(), std::string("request ") + (output ? "output " : "input ") +
                                      join(r.offsets) + " for " + request.consumer);
    return 0;
  };
  o.release_bulk = [self](const plat::GpioLines& lines) {
    const int r = self->whole_request(lines);
    if (r < 0) return;
    self->requests_[r].released = true;
    for (unsigned off : self->requests_[r].offsets) {
      self->lines_[off].used = false;
      self->lines_[off].consumer.clear();
      self->lines_[off].request = -1;
    }
    if (self->bench_) self->trace(plat::now_ns(), "release " + join(self->requests_[r].offsets));
  };
  o.set_value_bulk = [self](const plat::GpioLines& lines, const std::vector<int>& values) {
    const int r = self->whole_request(lines);
    if (r < 0 || values.size() != lines.size() || !self->bench_) {
      errno = EINVAL;
      return -1;
    }
    std::string text = "set";
    for (size_t i = 0; i < lines.size(); ++i) {
      const unsigned off = self->offset_of(lines[i]);
      if (!self->lines_[off].output) {
        errno = EPERM;
        return -1;
      }
      self->lines_[off].level = values[i] != 0;
      text += ' ';  // appended, as in join()
      text += std::to_string(off) + "=" + std::to_string(values[i] != 0);
    }
    self->changed(plat::now_ns(), text);
    return 0;
  };
  o.get_value = [self](plat::GpioLine* l) {
    const unsigned off = self->offset_of(l);
    if (self->lines_[off].request < 0 || !self->bench_) {
      errno = EPERM;
      return -1;
    }
    const uint64_t t = plat::now_ns();
    ++self->operations_;
    const int v = self->read_line(off, t);
    self->check_contention(t);
    self->trace(t, "get " + std::to_string(off) + "=" + std::to_string(v));
    return v;
  };
  auto direction = [self](plat::GpioLine* l, bool output, int value) {
    const unsigned off = self->offset_of(l);
    Line& line = self->lines_[off];
    // The kernel's line handle turns all its lines: only a line requested
    // alone can turn by itself.
    if (line.request < 0 || self->requests_[line.request].offsets.size() != 1 || !self->bench_) {
      errno = EINVAL;
      return -1;
    }
    line.output = output;
    if (output) line.level = value != 0;
    std::string what = output ? "output " : "input ";  // appended, as in join()
    what += std::to_string(off);
    if (output) what += value != 0 ? "=1" : "=0";
    self->changed(plat::now_ns(), what);
    return 0;
  };
  o.set_direction_input = [direction](plat::GpioLine* l) { return direction(l, false, 0); };
  o.set_direction_output = [direction](plat::GpioLine* l, int value) {
    return direction(l, true, value);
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
