// The chip model's entry side: faults, power, MCLR and PGM, programming
// mode, the electrical checks and the chip's drive on RB7. The frames and
// commands are in chip_frames.cpp, the programming cycles in
// chip_cycles.cpp, reads and code protection in chip_memory.cpp.
#include "sim/chip.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "sim/chip_text.h"

namespace sim {
namespace detail {

std::string format(const char* fmt, ...) {
  char buffer[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

}  // namespace detail

using detail::format;
using detail::ms;

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool parse_hex(const std::string& text, unsigned long& value) {
  std::string t = text;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.empty() || t.size() > 8) return false;
  char* end = nullptr;
  value = std::strtoul(t.c_str(), &end, 16);
  return *end == '\0';
}

bool parse_stuck(const std::string& word, const std::string& body, const Device& device,
                 Faults& faults, std::string& error) {
  size_t eq = body.find('=');
  unsigned long address = 0, value = 0;
  if (eq == std::string::npos || !parse_hex(body.substr(0, eq), address) ||
      !parse_hex(body.substr(eq + 1), value)) {
    error = "ZQSIMFAULT: '" + word + "' is not stuck:ADDR=VALUE with hex ADDR and VALUE";
    return false;
  }
  bool is_code = address < device.code_words;
  const unsigned long last_config = CONFIG_WORD_ADDRESS + device.config_words - 1u;
  bool is_config = address >= ID_ADDRESS && address <= last_config;
  bool is_data = address >= DATA_ADDRESS && address < DATA_ADDRESS + static_cast<unsigned long>(device.data_bytes);
  if (!is_code && !is_config && !is_data) {
    error = "ZQSIMFAULT: '" + word + "': address " + format("%04lX", address) +
            " is not in the " + device.name;
    return false;
  }
  if (value > (is_data ? 0xFFu : 0x3FFFu)) {
    error = "ZQSIMFAULT: '" + word + "': value " + format("%lX", value) + " does not fit the word";
    return false;
  }
  faults.stuck[static_cast<uint16_t>(address)] = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool parse_faults(const std::string& text, const Device& device, Faults& faults,
                  std::string& error) {
  faults = Faults{};
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string word = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (word.empty()) continue;
    if (word == "absent") {
      faults.absent = true;
    } else if (word.rfind("stuck:", 0) == 0) {
      if (!parse_stuck(word, word.substr(6), device, faults, error)) return false;
    } else if (word.rfind("tprog:", 0) == 0) {
      const std::string number = word.substr(6);
      char* end = nullptr;
      long value = std::strtol(number.c_str(), &end, 10);
      if (number.empty() || *end != '\0' || value < 0 || value > 60000) {
        error = "ZQSIMFAULT: '" + word + "' is not tprog:MS with MS from 0 to 60000";
        return false;
      }
      faults.tprog_ms = static_cast<int>(value);
    } else if (word.rfind("vpp:", 0) == 0) {
      const std::string number = word.substr(4);
      char* end = nullptr;
      const double volts = std::strtod(number.c_str(), &end);
      if (number.empty() || *end != '\0' || !(volts >= 0.0 && volts <= 30.0)) {
        error = "ZQSIMFAULT: '" + word + "' is not vpp:VOLTS with VOLTS from 0 to 30";
        return false;
      }
      faults.vpp_mv = static_cast<uint32_t>(volts * 1000.0 + 0.5);
    } else {
      error = "ZQSIMFAULT: unknown fault '" + word +
              "' (known: absent, stuck:ADDR=VALUE, tprog:MS, vpp:VOLTS)";
      return false;
    }
  }
  return true;
}

Memory Memory::erased(const Device& device) {
  Memory m;
  m.code.assign(device.code_words, 0x3FFF);
  m.ids = {0x3FFF, 0x3FFF, 0x3FFF, 0x3FFF};
  m.config = 0x3FFF;
  m.config2 = 0x3FFF;
  m.data.assign(device.data_bytes, 0xFF);
  return m;
}

const char* state_name(ChipState state) {
  switch (state) {
    case ChipState::off: return "off";
    case ChipState::reset: return "reset";
    case ChipState::running: return "running";
    case ChipState::programming: return "programming";
  }
  return "?";
}

Chip::Chip(const Device& device, Faults faults, Memory memory)
    : device_(device), faults_(std::move(faults)), memory_(std::move(memory)) {
  if (memory_.code.size() != device_.code_words || memory_.data.size() != device_.data_bytes)
    memory_ = Memory::erased(device_);
}

void Chip::info(uint64_t t, const std::string& text) const {
  if (observer_) observer_(t, EventKind::info, text);
}

void Chip::violation(uint64_t t, const std::string& text) {
  ++violations_;
  if (observer_) observer_(t, EventKind::violation, text);
}

void Chip::tolerated(uint64_t t, const std::string& text) {
  if (strict_) return violation(t, text);
  ++tolerated_;
  if (observer_) observer_(t, EventKind::tolerated, text);
}

// A pin above the chip's supply: PGM, RB6 or a driven RB7 high while VDD is
// off (absolute maximum VDD + 0.3 V). The supply takes a moment to fall, and
// a port sets its pins one register at a time: only a state that lasts
// T_ABOVE_VDD_NS counts. MCLR at the programming voltage before VDD is the
// documented entry of the VPP-first chips, and not such a fault.
std::string Chip::lines_above_vdd() const {
  if (pins_.vdd) return "";
  std::string lines;
  auto add = [&](bool high, const char* name) {
    if (high) lines += (lines.empty() ? "" : ", ") + std::string(name);
  };
  add(pins_.pgm, "PGM");
  add(pins_.rb6, "RB6");
  add(pins_.rb7 && pins_.rb7_driven, "RB7");
  return lines;
}

// Called before every change of the pins (after_change false: has the state
// lasted long enough to count?) and after it (a new state begins).
void Chip::check_lines_against_vdd(uint64_t t, bool after_change) {
  if (!after_change) {
    if (!above_vdd_lines_.empty() && above_vdd_lines_ != above_vdd_reported_ &&
        t - above_vdd_since_ns_ >= T_ABOVE_VDD_NS) {
      const std::string text = above_vdd_lines_ + " driven high while VDD was off for " +
                               format("%.3f ms", ms(t - above_vdd_since_ns_)) +
                               " (above the chip's supply)";
      // PGM alone above an unpowered chip: loosenable (an older program's
      // VPP-first entry raised it before VDD).
      if (above_vdd_lines_ == "PGM")
        tolerated(t, text);
      else
        violation(t, text);
      above_vdd_reported_ = above_vdd_lines_;
    }
    return;
  }
  const std::string lines = lines_above_vdd();
  if (lines.empty()) above_vdd_reported_.clear();
  if (lines != above_vdd_lines_) {
    above_vdd_lines_ = lines;
    above_vdd_since_ns_ = t;
  }
}

void Chip::check_vpp(uint64_t t) {
  if (pins_.mclr != Mclr::vpp || faults_.vpp_mv <= device_.vpp_max_mv) {
    vpp_reported_ = false;
    return;
  }
  if (vpp_reported_) return;
  vpp_reported_ = true;
  violation(t, format("MCLR at %.2f V, above the %s's limit of %.2f V", faults_.vpp_mv / 1000.0,
                      device_.name, device_.vpp_max_mv / 1000.0));
}

ChipState Chip::state() const {
  if (faults_.absent || !powered_) return ChipState::off;
  if (programming_) return ChipState::programming;
  return reset_ ? ChipState::reset : ChipState::running;
}

void Chip::start(const Pins& pins, uint64_t t) {
  pins_ = pins;
  powered_ = pins.vdd;
  reset_ = pins.mclr == Mclr::low;
  programming_ = false;
  lines_changed_ns_ = rb7_changed_ns_ = t;
  own_code_ = false;
  if (!faults_.absent && powered_ && self_starting() && pins.mclr != Mclr::vpp) {
    own_code_ = true;
    own_code_from_ns_ = t;
    reset_ = false;
    info(t, "chip powered with MCLRE off and the internal oscillator: it runs its own code");
    return;
  }
  if (!faults_.absent && powered_)
    info(t, reset_ ? "chip powered, held in reset" : "chip powered and running");
}

// ---- Power, MCLR and PGM ----------------------------------------------

void Chip::apply(const Pins& next, uint64_t t) {
  settle(t);
  check_lines_against_vdd(t, false);
  const Pins old = pins_;
  pins_ = next;
  if (faults_.absent) return;
  const bool rb6_moved = old.rb6 != next.rb6;
  const bool rb7_moved = old.rb7 != next.rb7;
  const bool was_programming = programming_;
  if (rb6_moved || rb7_moved) {
    if (was_programming && t - entered_ns_ < hold_ns_)
      violation(t, format("RB6/RB7 moved %llu ns after programming mode began (hold %llu ns)",
                          static_cast<unsigned long long>(t - entered_ns_),
                          static_cast<unsigned long long>(hold_ns_)));
    lines_changed_ns_ = t;
    if (own_code_ && t >= own_code_from_ns_ && !own_code_fight_reported_) {
      own_code_fight_reported_ = true;
      violation(t, "the programmer drives RB6/RB7 while the chip's own code drives them "
                   "(MCLRE off, internal oscillator, powered before the programming voltage)");
    }
  }

  check_vpp(t);
  check_lines_against_vdd(t, true);
  if (!old.vdd && next.vdd) {
    power_on(t);
  } else if (old.vdd && !next.vdd) {
    if (programming_) leave_programming(ChipState::off, t, "VDD off");
    powered_ = false;
    own_code_ = false;
    info(t, "chip powered down");
  } else if (next.vdd) {
    if (old.mclr != next.mclr) mclr_changed(old.mclr, t);
    if (old.pgm != next.pgm) pgm_changed(t);
  }

  if (!was_programming || !programming_) {
    if (rb7_moved) rb7_changed_ns_ = t;
    return;
  }
  if (rb7_moved) {
    data_changed(t);
    rb7_changed_ns_ = t;
  }
  if (rb6_moved) {
    if (next.rb6)
      clock_rising(t);
    else
      clock_falling(t);
  }
}

bool Chip::lvp_capable() const { return device_.lvp && (memory_.config & 0x0080) != 0; }

bool Chip::classic() const {
  switch (device_.family) {
    case Family::pic16f8x:
    case Family::pic16f62x:
    case Family::pic16f87x:
    case Family::pic16f84a: return true;
    default: return false;
  }
}

// MCLRE (bit 5) off and FOSC2:FOSC0 (bits 4, 1, 0) 10x, the internal
// oscillator: such a chip starts its program as soon as it has power,
// whatever MCLR does. The original 16F62x keeps the simpler model.
bool Chip::self_starting() const {
  return device_.mclre_selfstart && (memory_.config & 0x0020) == 0 &&
         (memory_.config & 0x0012) == 0x0010;
}

void Chip::power_on(uint64_t t) {
  powered_ = true;
  reset_ = false;
  own_code_ = false;
  own_code_fight_reported_ = false;
  if (self_starting() && !(pins_.mclr == Mclr::vpp && entry_lines_low())) {
    // 87/88 and 818/819 give the programmer 250 us after VDD to raise VPP.
    const uint32_t window_us = device_.vpp_window_us;
    own_code_ = true;
    own_code_from_ns_ = t + window_us * 1000ULL;
    info(t, format("chip powered with MCLRE off and the internal oscillator: its own code runs%s",
                   window_us > 0 ? format(" %u us from now unless VPP comes first", window_us).c_str()
                                 : ""));
    return;
  }
  if (pins_.mclr == Mclr::low) {
    reset_ = true;
    info(t, "chip powered, held in reset");
  } else if (pins_.mclr == Mclr::vpp && entry_lines_low()) {
    enter_programming(false, t);
  } else if (pins_.mclr == Mclr::vdd && pins_.pgm && lvp_capable() && entry_lines_low()) {
    enter_programming(true, t);
  } else {
    info(t, "chip powered and running");
  }
}

void Chip::mclr_changed(Mclr old_level, uint64_t t) {
  const Mclr level = pins_.mclr;
  if (own_code_) {
    // MCLR is only an input of the running program: low does not reset it.
    if (level != Mclr::vpp) return;
    if (t < own_code_from_ns_ && entry_lines_low()) {
      own_code_ = false;
      enter_programming(false, t);
      return;
    }
    violation(t, "MCLR to the programming voltage while the chip runs its own code (MCLRE off, "
                 "internal oscillator, powered first): programming mode not entered");
    return;
  }
  if (level == Mclr::low) {
    if (programming_) leave_programming(ChipState::reset, t, "MCLR low");
    if (!reset_) info(t, "chip held in reset (MCLR low)");
    reset_ = true;
    return;
  }
  if (old_level != Mclr::low) return;
  if (level == Mclr::vpp && entry_lines_low()) {
    enter_programming(false, t);
  } else if (level == Mclr::vdd && pins_.pgm && lvp_capable() && entry_lines_low()) {
    enter_programming(true, t);
  } else {
    reset_ = false;
    info(t, format("MCLR up with RB6 %s and RB7 %s: chip running", pins_.rb6 ? "high" : "low",
                   pins_.rb7 ? "high" : "low"));
  }
}

void Chip::pgm_changed(uint64_t t) {
  if (own_code_) return;  // PGM is an input of the running program too
  if (pins_.pgm) {
    if (!programming_ && !reset_ && pins_.mclr == Mclr::vdd && lvp_capable() &&
        entry_lines_low())
      enter_programming(true, t);
  } else if (programming_ && lvp_mode_) {
    leave_programming(ChipState::running, t, "PGM low");
  }
}

void Chip::enter_programming(bool low_voltage, uint64_t t) {
  if (t - lines_changed_ns_ < T_SETUP_NS)
    violation(t, format("RB6/RB7 low only %llu ns before programming mode began (setup %llu ns)",
                        static_cast<unsigned long long>(t - lines_changed_ns_),
                        static_cast<unsigned long long>(T_SETUP_NS)));
  programming_ = true;
  end_programming_seen_ = false;
  lvp_mode_ = low_voltage;
  reset_ = false;
  pc_ = 0;
  latch_ = 0x3FFF;
  latches_.fill(0x3FFF);
  last_load_ = -1;
  prev_cmd_[0] = prev_cmd_[1] = -1;
  clear_frame();
  frame_ended_ = false;
  bit_latched_ = false;
  entered_ns_ = t;
  hold_ns_ = device_.hold_ns;
  drive_before_ = drive_after_ = -1;
  drive_valid_ns_ = t;
  info(t, format("programming mode (%s), PC=0x0000", low_voltage ? "low voltage" : "high voltage"));
}

void Chip::leave_programming(ChipState next, uint64_t t, const char* why) {
  if (cycle_.active && cycle_.external)
    violation(t, format("programming mode left (%s) during a programmer-timed cycle, without End "
                        "Programming (0x17)", why));
  if (cycle_.active) end_cycle(t);
  if (clocks_ > 0 || frame_open_) info(t, format("frame abandoned after %d clocks", clocks_));
  programming_ = false;
  lvp_mode_ = false;
  drive_before_ = drive_after_ = -1;
  clear_frame();
  reset_ = next == ChipState::reset;
  if (next == ChipState::off) powered_ = false;
  info(t, format("programming mode left (%s), chip %s", why, state_name(next)));
}

// ---- RB7 ----------------------------------------------------------------

int Chip::rb7_drive(uint64_t t) const {
  if (own_code_ && !faults_.absent && t >= own_code_from_ns_) return 0;  // its program's output
  if (faults_.absent || !programming_) return -1;
  return t >= drive_valid_ns_ ? drive_after_ : drive_before_;
}

bool Chip::rb7(uint64_t t) const { return pins_.rb7 && rb7_drive(t) != 0; }

bool Chip::sample_rb7(uint64_t t) {
  settle(t);
  if (programming_ && frame_ == Frame::read && t < drive_valid_ns_)
    violation(t, format("RB7 sampled %llu ns after the rising clock edge (data valid after %llu ns)",
                        static_cast<unsigned long long>(t + T_DATA_OUT_NS - drive_valid_ns_),
                        static_cast<unsigned long long>(T_DATA_OUT_NS)));
  return rb7(t);
}

void Chip::set_drive(int level, uint64_t valid_from) {
  drive_before_ = rb7_drive(valid_from > T_DATA_OUT_NS ? valid_from - T_DATA_OUT_NS : 0);
  drive_after_ = level;
  drive_valid_ns_ = valid_from;
}

void Chip::data_changed(uint64_t t) {
  if (bit_latched_ && t - last_fall_ns_ < T_HOLD_NS)
    violation(t, format("RB7 changed %llu ns after the falling clock edge (hold %llu ns)",
                        static_cast<unsigned long long>(t - last_fall_ns_),
                        static_cast<unsigned long long>(T_HOLD_NS)));
  if (frame_ == Frame::read && !pins_.rb7 && rb7_drive(t) >= 0 && !rb7_fight_reported_) {
    rb7_fight_reported_ = true;
    violation(t, "the programmer pulls RB7 low while the chip sends data");
  }
}

}  // namespace sim
