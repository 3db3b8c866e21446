#include "sim/circuit.h"

#include "sim/front.h"

#include <algorithm>
#include <cstdio>

namespace sim {
namespace {

Signal* signal_for(Wiring& w, char letter) {
  switch (letter) {
    case 'o': return &w.out;
    case 'c': return &w.clk;
    case 'i': return &w.in;
    case 'v': return &w.vdd;
    case 'm': return &w.mclr;
    case 'p': return &w.pgm;
    case 'r': return &w.read;
    default: return nullptr;
  }
}

const char* on_off(bool on) { return on ? "on" : "off"; }
const char* high_low(bool high) { return high ? "high" : "low"; }

}  // namespace

// The simulator decodes setup strings itself, on purpose: it shares no code
// with the program's parser, so a fault there cannot hide itself in the
// tests that run the program against this circuit. Its connector model
// (which pin is which register bit) is its own for the same reason.
bool decode_setup(const std::string& setup, Wiring& wiring, std::string& error) {
  wiring = Wiring{};
  if (setup.empty()) {
    error = "the simulated circuit needs a setup string";
    return false;
  }
  const bool serial = setup[0] == 'S' || setup[0] == 's';
  wiring.kind = serial ? plat::PortKind::serial : plat::PortKind::parallel;
  const size_t length = serial ? 12 : 20;
  if (setup.size() != length) {
    error = "the setup string \"" + setup + "\" does not describe a " +
            (serial ? "serial" : "parallel") + " circuit (" + std::to_string(length) +
            " characters)";
    return false;
  }
  for (size_t p = 3; p < setup.size(); ++p) {
    const char c = setup[p];
    const int pin = static_cast<int>(p) - 2;
    const bool upper = c >= 'A' && c <= 'Z';
    Signal* s = signal_for(wiring, static_cast<char>(upper ? c - 'A' + 'a' : c));
    if (s == nullptr) continue;
    if (upper) {
      s->pins.assign(1, pin);
      s->active_low = true;
    } else {
      s->pins.push_back(pin);
    }
  }
  return true;
}

bool is_input_pin(plat::PortKind kind, int pin) {
  if (kind == plat::PortKind::parallel)
    return pin == 10 || pin == 11 || pin == 12 || pin == 13 || pin == 15;
  return pin == 1 || pin == 6 || pin == 8 || pin == 9;
}

Circuit::Circuit(plat::PortKind kind, uint16_t base, Wiring wiring, Chip& chip)
    : kind_(kind), base_(base), wiring_(std::move(wiring)), chip_(chip) {}

void Circuit::report(uint64_t t, const std::string& text) {
  ++violations_;
  if (trace_ != nullptr) trace_->chip_event(t, EventKind::violation, text);
}

bool Circuit::output_pin_level(int pin) const {
  if (kind_ == plat::PortKind::parallel) {
    switch (pin) {
      case 1: return (control_ & 0x01) == 0;  // /STROBE: inverted by the port
      case 14: return (control_ & 0x02) == 0;  // /AUTOLF: inverted
      case 16: return (control_ & 0x04) != 0;  // /INIT
      case 17: return (control_ & 0x08) == 0;  // /SELECTIN: inverted
      default:
        if (pin >= 2 && pin <= 9) return ((data_ >> (pin - 2)) & 1) != 0;
        return true;  // inputs pulled high; no pin above 17
    }
  }
  switch (pin) {
    case 3: return (lcr_ & 0x40) != 0;  // TD held in break
    case 4: return (mcr_ & 0x01) != 0;  // DTR
    case 7: return (mcr_ & 0x02) != 0;  // RTS
    case 2: return false;               // RD idles at mark
    case 5: return false;               // ground
    default: return true;               // inputs pulled high
  }
}

bool Circuit::pin_level(int pin, uint64_t t) const {
  if (is_input_pin(kind_, pin) &&
      std::find(wiring_.in.pins.begin(), wiring_.in.pins.end(), pin) != wiring_.in.pins.end())
    return in_value(t) != wiring_.in.active_low;
  return output_pin_level(pin);
}

bool Circuit::signal_true(const Signal& s) const {
  for (int pin : s.pins)
    if (output_pin_level(pin) == s.active_low) return false;
  return true;
}

bool Circuit::signal_mixed(const Signal& s) const {
  bool any_true = false, any_false = false;
  for (int pin : s.pins) (output_pin_level(pin) != s.active_low ? any_true : any_false) = true;
  return any_true && any_false;
}

Pins Circuit::chip_pins() const {
  const auto read = [this](const Signal& s) {
    return FrontSignal{s.present(), s.present() && signal_true(s)};
  };
  FrontSignals f{read(wiring_.vdd), read(wiring_.mclr), read(wiring_.pgm), read(wiring_.clk),
                 read(wiring_.out)};
  f.out_drives = wiring_.out.present();
  f.rb7_driven = wiring_.out.present();
  return pins_of(f);
}

bool Circuit::in_value(uint64_t t) const {
  if (wiring_.read.present() && !signal_true(wiring_.read)) return true;
  return chip_.rb7(t);
}

LineLevels Circuit::levels(uint64_t t) const {
  LineLevels lv = levels_of(chip_, t, wiring_.out.present());
  lv.in = in_value(t);
  return lv;
}

std::string Circuit::lines_text(uint64_t t) const {
  const LineLevels lv = levels(t);
  char text[96];
  std::snprintf(text, sizeof text, "VDD=%s MCLR=%s PGM=%s CLK=%s DATA=%s", on_off(lv.vdd),
                high_low(lv.mclr_high), high_low(lv.pgm), high_low(lv.rb6), high_low(lv.rb7));
  return text;
}

std::string Circuit::final_line(uint64_t t) const {
  return "final: " + lines_text(t) + " chip=" + state_name(chip_.state());
}

Circuit::Register Circuit::register_at(uint16_t address) const {
  const int offset = address - base_;
  if (kind_ == plat::PortKind::parallel) {
    if (offset == 0) return Register::data;
    if (offset == 1) return Register::status;
    if (offset == 2) return Register::control;
  } else {
    if (offset == 3) return Register::lcr;
    if (offset == 4) return Register::mcr;
    if (offset == 6) return Register::msr;
  }
  return Register::unused;
}

std::string Circuit::register_name(Register reg) {
  switch (reg) {
    case Register::data: return "data";
    case Register::status: return "status";
    case Register::control: return "control";
    case Register::lcr: return "LCR";
    case Register::mcr: return "MCR";
    case Register::msr: return "MSR";
    case Register::unused: break;
  }
  return "unused";
}

void Circuit::check_agreement(uint64_t t) {
  const std::pair<const char*, const Signal*> outputs[] = {
      {"OUT", &wiring_.out},   {"CLK", &wiring_.clk}, {"VDD", &wiring_.vdd},
      {"MCLR", &wiring_.mclr}, {"PGM", &wiring_.pgm}, {"READ", &wiring_.read}};
  for (const auto& [name, signal] : outputs) {
    if (signal->pins.size() < 2) continue;  // a single pin always agrees with itself
    auto it = std::find(disagreeing_.begin(), disagreeing_.end(), name);
    const bool mixed = signal_mixed(*signal);
    if (mixed && it == disagreeing_.end()) {
      disagreeing_.push_back(name);
      report(t, std::string("the pins of ") + name + " disagree; the signal counts as false");
    } else if (!mixed && it != disagreeing_.end()) {
      disagreeing_.erase(it);
    }
  }
}

void Circuit::trace_levels(uint64_t t) {
  if (trace_ == nullptr) return;
  trace_->levels(t, levels(t));
  // The chip's output settles a little after a rising clock edge.
  const uint64_t later = t + T_DATA_OUT_NS;
  if (chip_.rb7_drive(later) != chip_.rb7_drive(t)) trace_->levels_later(later, levels(later));
}

void Circuit::start(uint64_t t) {
  now_ = t;
  chip_.start(chip_pins(), t);
  trace_levels(t);
}

void Circuit::lines_changed(uint64_t t) {
  now_ = t;
  chip_.settle(t);
  check_agreement(t);
  chip_.apply(chip_pins(), t);
  trace_levels(t);
}

void Circuit::kernel_open(uint64_t t) {
  std::string event;
  if (kind_ == plat::PortKind::parallel) {
    // parport_pc's state for a newly claimed device; the data register is
    // not touched.
    control_ = 0x0C;
    event = "claim writes control 0x0C (/SELECTIN low), data left as it was";
  } else if (tty_driver().empty()) {
    mcr_ |= 0x0B;  // DTR, RTS and OUT2 (the UART's interrupt gate)
    event = "open raises DTR and RTS and sets OUT2";
  } else {
    mcr_ |= 0x03;  // a USB adapter has no OUT2
    event = "open raises DTR and RTS";
  }
  if (trace_ != nullptr) trace_->kernel_event(t, event);
}

bool tty_close_of(const std::string& driver, TtyClose& model, std::string& error) {
  static const std::pair<const char*, TtyClose> drivers[] = {
      {"", TtyClose::clears_break},           {"8250", TtyClose::clears_break},
      {"pl2303", TtyClose::clears_break},     {"ftdi_sio", TtyClose::keeps_break},
      {"ch341", TtyClose::keeps_break},       {"cdc_acm", TtyClose::keeps_break},
      {"cp210x", TtyClose::uart_off},         {"usbserial", TtyClose::no_break},
      {"usb_serial_simple", TtyClose::no_break}, {"kl5kusb105", TtyClose::no_break},
      {"oti6858", TtyClose::no_break},        {"spcp8x5", TtyClose::no_break},
      {"cypress_m8", TtyClose::no_break},
  };
  for (const auto& [name, m] : drivers)
    if (driver == name) {
      model = m;
      return true;
    }
  error = "ZQSIMTTY=" + driver +
          ": the simulator knows no such serial driver (8250, pl2303, ftdi_sio, ch341, cdc_acm, "
          "cp210x, or one without break control: usbserial, usb_serial_simple, kl5kusb105, "
          "oti6858, spcp8x5, cypress_m8)";
  return false;
}

void Circuit::set_tty(const std::string& driver, TtyClose model) {
  tty_driver_ = driver;
  tty_close_ = model;
}

void Circuit::kernel_close(uint64_t t) {
  if (kind_ != plat::PortKind::serial) return;
  const bool held = (lcr_ & 0x40) != 0;
  // The UART's events keep their plain words; a USB adapter's name its
  // driver. The UART's shutdown drops OUT2 (a USB adapter has none).
  const bool uart = tty_driver().empty();
  if (uart) mcr_ &= static_cast<uint8_t>(~0x08);
  const std::string close = uart ? "close drops OUT2" : "close (" + tty_driver_ + ")";
  std::string event;
  if (tty_close_ == TtyClose::keeps_break) {
    event = close + ": the break is left as it is, TD stays " + (held ? "high" : "low");
  } else if (!held) {
    event = close + ": no break held, TD stays low";
  } else {
    lcr_ &= static_cast<uint8_t>(~0x40);
    event = close + (tty_close_ == TtyClose::uart_off
                         ? ": the UART is switched off, the break ends (TD low)"
                         : (uart ? " and" : "") + std::string(" clears the break (TD low)"));
  }
  if (trace_ != nullptr) trace_->kernel_event(t, event);
  if (held && (lcr_ & 0x40) == 0) lines_changed(t);
}

void Circuit::write(uint16_t address, uint8_t value, uint64_t t) {
  now_ = t;
  const Register reg = register_at(address);
  if (reg == Register::data) {
    data_ = value;
  } else if (reg == Register::control) {
    if ((value & 0x20) != 0 && (control_ & 0x20) == 0)
      report(t, "control register bit 5 set: the data pins would turn into inputs");
    control_ = value;
  } else if (reg == Register::mcr) {
    mcr_ = value;
  } else if (reg == Register::lcr) {
    lcr_ = value;
    // A driver without break control accepts the request and does nothing.
    if (tty_close_ == TtyClose::no_break) lcr_ &= static_cast<uint8_t>(~0x40);
  }
  chip_.settle(t);
  const Pins pins = chip_pins();
  if (trace_ != nullptr) {
    trace_->port_access(t, true, register_name(reg), address, value, pins_text(pins).c_str());
  }
  if (reg == Register::unused || reg == Register::status || reg == Register::msr)
    report(t, "write to the " + register_name(reg) + " register ignored");
  check_agreement(t);
  chip_.apply(pins, t);
  trace_levels(t);
}

uint8_t Circuit::read(uint16_t address, uint64_t t) {
  now_ = t;
  const Register reg = register_at(address);
  uint8_t value = 0xFF;
  const bool reads_in = reg == Register::status || reg == Register::msr;
  if (reads_in) {
    // The programmer samples the data line: the chip checks its data-out delay.
    if (!wiring_.read.present() || signal_true(wiring_.read)) chip_.sample_rb7(t);
    else chip_.settle(t);
  }
  if (reg == Register::data) {
    value = data_;
  } else if (reg == Register::control) {
    value = control_;
  } else if (reg == Register::mcr) {
    value = mcr_;
  } else if (reg == Register::lcr) {
    value = lcr_;
  } else if (reg == Register::status) {
    value = 0x07;
    if (pin_level(15, t)) value |= 0x08;
    if (pin_level(13, t)) value |= 0x10;
    if (pin_level(12, t)) value |= 0x20;
    if (pin_level(10, t)) value |= 0x40;
    if (!pin_level(11, t)) value |= 0x80;  // BUSY: inverted by the port
  } else if (reg == Register::msr) {
    value = 0x00;
    if (pin_level(8, t)) value |= 0x10;  // CTS
    if (pin_level(6, t)) value |= 0x20;  // DSR
    if (pin_level(9, t)) value |= 0x40;  // RI
    if (pin_level(1, t)) value |= 0x80;  // DCD
  }
  if (trace_ != nullptr)
    trace_->port_access(t, false, register_name(reg), address, value,
                        reads_in ? std::string("<- IN=") + high_low(in_value(t)) : std::string());
  return value;
}

}  // namespace sim
