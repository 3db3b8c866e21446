#include "sim/chip.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace sim {
namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

const char* command_name(int command) {
  switch (command) {
    case command::load_config: return "Load Configuration";
    case command::bulk_erase_setup_1: return "Bulk Erase Setup 1";
    case command::load_program: return "Load Data for program memory";
    case command::load_data: return "Load Data for data memory";
    case command::read_program: return "Read Data from program memory";
    case command::read_data: return "Read Data from data memory";
    case command::increment: return "Increment Address";
    case command::bulk_erase_setup_2: return "Bulk Erase Setup 2";
    case command::begin_programming: return "Begin Erase/Programming";
    case command::bulk_erase_program: return "Bulk Erase Program Memory";
    case command::bulk_erase_data: return "Bulk Erase Data Memory";
    case command::end_programming: return "End Programming";
    case command::begin_programming_only: return "Begin Programming Only";
    case command::chip_erase: return "Chip Erase";
    default: return "unknown";
  }
}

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
      // PGM alone before VDD is a known fault of the program's VPP-first
      // entry: tolerated until it is fixed.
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
  frame_ = Frame::command;
  clocks_ = 0;
  shift_ = 0;
  frame_open_ = false;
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
  frame_ = Frame::command;
  clocks_ = 0;
  frame_open_ = false;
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

// ---- Frames -------------------------------------------------------------

void Chip::clock_rising(uint64_t t) {
  if (cycle_.active && !cycle_.external) end_cycle(t);
  if (!frame_open_) {
    frame_open_ = true;
    if (frame_ == Frame::command && end_programming_seen_) {
      end_programming_seen_ = false;
      const uint64_t discharge_ns = device_.discharge_us * 1000ULL;
      // The elder program sends its next command 5 us after End
      // Programming: tolerated until it waits the discharge time.
      if (t - end_programming_ns_ < discharge_ns)
        tolerated(t, format("command %llu ns after End Programming (discharge time TDIS %llu ns)",
                            static_cast<unsigned long long>(t - end_programming_ns_),
                            static_cast<unsigned long long>(discharge_ns)));
    }
    if (frame_ended_ && t - frame_end_ns_ < T_DLY_NS)
      violation(t, format("only %llu ns from the last clock of a frame to the next (Tdly %llu ns)",
                          static_cast<unsigned long long>(t - frame_end_ns_),
                          static_cast<unsigned long long>(T_DLY_NS)));
  }
  if (frame_ != Frame::read) return;
  const int k = clocks_ + 1;  // this rising edge's number within the frame
  if (k >= 2 && k <= 15) {
    set_drive((read_value_ >> (k - 2)) & 1, t + T_DATA_OUT_NS);
    if (!pins_.rb7 && !rb7_fight_reported_) {
      rb7_fight_reported_ = true;
      violation(t, "the programmer pulls RB7 low while the chip sends data");
    }
  } else if (k == 16) {
    drive_before_ = drive_after_ = -1;
    drive_valid_ns_ = t;
  }
}

void Chip::clock_falling(uint64_t t) {
  const int k = ++clocks_;
  const bool bit = rb7(t);
  auto check_setup = [&] {
    if (t - rb7_changed_ns_ < T_SETUP_NS)
      violation(t, format("RB7 changed %llu ns before the falling clock edge (setup %llu ns)",
                          static_cast<unsigned long long>(t - rb7_changed_ns_),
                          static_cast<unsigned long long>(T_SETUP_NS)));
  };
  last_fall_ns_ = t;
  bit_latched_ = false;
  switch (frame_) {
    case Frame::command:
      check_setup();
      bit_latched_ = true;
      shift_ |= static_cast<uint16_t>(bit) << (k - 1);
      if (k == 6) {
        const int command = shift_ & 0x3F;
        end_frame(t);
        execute(command, t);
      }
      break;
    case Frame::load:
      if (k >= 2 && k <= 15) {
        check_setup();
        bit_latched_ = true;
        shift_ |= static_cast<uint16_t>(bit) << (k - 2);
      }
      if (k == 16) {
        latch_ = shift_ & 0x3FFF;
        // Latch-block chips: Load Data for program memory fills the latch
        // the PC's low bits select.
        if (latch_family() && last_load_ == 2 && pc_ < 0x2000)
          latches_[pc_ & (device_.latch_words - 1)] = latch_;
        if (observer_) info(t, format("data 0x%04X loaded", latch_));
        end_frame(t);
      }
      break;
    case Frame::read:
      if (k == 16) {
        if (observer_) info(t, format("read frame sent 0x%04X", read_value_));
        end_frame(t);
      }
      break;
  }
}

void Chip::end_frame(uint64_t t) {
  frame_ = Frame::command;
  clocks_ = 0;
  shift_ = 0;
  frame_open_ = false;
  frame_ended_ = true;
  frame_end_ns_ = t;
  rb7_fight_reported_ = false;
}

bool Chip::known_command(int command) const {
  return command >= 0 && command < 32 && (device_.known_commands >> command & 1u) != 0;
}

void Chip::execute(int command, uint64_t t) {
  if (cycle_.active && cycle_.external) {
    // Only End Programming ends a programmer-timed cycle in order; any other
    // command ends it too (the write is done if it had its time), reported.
    if (command != 23)
      violation(t, format("command %d (%s) during a programmer-timed cycle: End Programming "
                          "(0x17) was due", command, command_name(command)));
    end_cycle(t);
    end_programming_seen_ = command == command::end_programming;
    end_programming_ns_ = t;
    if (command == command::end_programming) {
      prev_cmd_[1] = prev_cmd_[0];
      prev_cmd_[0] = command;
      if (observer_) info(t, format("command 23 (End Programming), PC=0x%04X", pc_));
      return;
    }
  }
  const int last = prev_cmd_[0], before_last = prev_cmd_[1];
  prev_cmd_[1] = prev_cmd_[0];
  prev_cmd_[0] = command;
  if (!known_command(command)) {
    violation(t, format("command %d (%s) is not a %s command: ignored", command,
                        command_name(command), device_.name));
    return;
  }
  // Texts for the observer are built only when one listens: frames are the
  // simulator's hot path.
  if (observer_) info(t, format("command %d (%s), PC=0x%04X", command, command_name(command), pc_));
  switch (command) {
    case command::load_config:
      pc_ = 0x2000;
      last_load_ = 0;
      frame_ = Frame::load;
      break;
    case command::load_program:
    case command::load_data:
      last_load_ = command;
      frame_ = Frame::load;
      break;
    case command::read_program:
      read_value_ = read_program(pc_);
      frame_ = Frame::read;
      break;
    case command::read_data:
      read_value_ = read_data(pc_);
      frame_ = Frame::read;
      break;
    case command::increment:
      increment();
      break;
    case command::begin_programming:
      ++cycles_;
      if (!classic())
        family_command(command, t);
      else if (before_last == command::bulk_erase_setup_1 && last == command::bulk_erase_setup_2)
        begin_bulk_erase(t);
      else if (last == command::bulk_erase_program || last == command::bulk_erase_data)
        begin_cycle(t, last == command::bulk_erase_program ? CycleKind::erase_program : CycleKind::erase_data);
      else
        begin_cycle(t, CycleKind::program);
      break;
    case command::begin_programming_only:
      if (classic())
        begin_cycle(t, CycleKind::program_only);
      else
        family_command(command, t);
      break;
    case command::end_programming:
      info(t, "End Programming with no programming cycle under way");
      break;
    default:  // 1, 7, and on 84A/62x 9, 11: they only prepare a following 8
      if (!classic()) family_command(command, t);
      break;
  }
}

// Begin Erase/Programming, Begin Programming Only and the erase commands of
// the families whose command 8 is not the original erase-then-write.
void Chip::family_command(int command, uint64_t t) {
  if (command != 8) ++cycles_;
  switch (command) {
    case command::bulk_erase_program: return begin_cycle(t, CycleKind::erase_program);
    case command::bulk_erase_data: return begin_cycle(t, CycleKind::erase_data);
    case command::chip_erase: return begin_cycle(t, CycleKind::chip_erase);
    case command::begin_programming_only: return begin_cycle(t, CycleKind::program_only, true);
    default: break;
  }
  switch (device_.family) {
    case Family::pic16f62xa: return begin_cycle(t, CycleKind::write_only);
    case Family::pic16f87xa: return begin_cycle(t, CycleKind::program);
    default: return begin_cycle(t, CycleKind::erase_row, true);  // 87/88, 818/819
  }
}

void Chip::increment() {
  if (pc_ < 0x2000)
    pc_ = (pc_ + 1) & 0x1FFF;
  else
    pc_ = 0x2000 + ((pc_ - 0x2000 + 1) & 0x1FFF);
}

// ---- Programming cycles -------------------------------------------------

uint64_t Chip::cycle_ns(bool erase) const {
  return ms_ns(erase ? device_.erase_ms : device_.program_ms);
}

uint64_t Chip::ms_ns(uint32_t msec) const {
  const uint64_t n = faults_.tprog_ms >= 0 ? static_cast<uint64_t>(faults_.tprog_ms) : msec;
  return n * 1000000ULL;
}

// The 1-7-8 sequence: its erase takes the chip's setup-pair erase time.
void Chip::begin_bulk_erase(uint64_t t) {
  setup_pair_erase_ = true;
  if (pc_ >= 0x2000) {
    begin_cycle(t, CycleKind::erase_all);
  } else if (last_load_ == 3) {
    begin_cycle(t, CycleKind::erase_data);
  } else {
    begin_cycle(t, CycleKind::erase_program);
  }
  setup_pair_erase_ = false;
}

std::string Chip::describe(const Cycle& c) const {
  const bool config_too = c.config_space && device_.family != Family::pic16f62x;
  switch (c.kind) {
    case CycleKind::erase_program:
      return config_too ? "bulk erase of program memory, configuration word and IDs"
                        : "bulk erase of program memory";
    case CycleKind::erase_data: return "bulk erase of data memory";
    case CycleKind::erase_all:
      return device_.family == Family::pic16f87x
                 ? "code-protect disable (program, data, IDs, configuration)"
                 : "code-protect disable (program, data, configuration)";
    case CycleKind::chip_erase:
      return c.config_space ? "chip erase (program, data, IDs, configuration)"
                            : "chip erase (program, data, configuration)";
    case CycleKind::erase_row:
      if (c.data) return format("erase of data EEPROM byte 0x%02X", c.address);
      if (c.address < 0x2000)
        return format("erase of program row 0x%04X-0x%04X", c.address, c.address + 31);
      return format("erase of configuration space 0x%04X", c.address);
    case CycleKind::program:
    case CycleKind::program_only:
    case CycleKind::write_only:
      if (c.block_words > 0)
        return format("latch block 0x%04X-0x%04X", c.address, c.address + c.block_words - 1);
      if (c.data) return format("data EEPROM byte 0x%02X = 0x%02X", c.address, c.value);
      if (c.address < 0x2000) return format("program word 0x%04X = 0x%04X", c.address, c.value);
      return format("configuration space 0x%04X = 0x%04X", c.address, c.value);
  }
  return "?";
}

void Chip::begin_cycle(uint64_t t, CycleKind kind, bool external) {
  Cycle c;
  c.active = true;
  c.kind = kind;
  c.start_ns = t;
  c.external = external;
  c.config_space = pc_ >= 0x2000;
  const bool erase = kind == CycleKind::erase_program || kind == CycleKind::erase_data ||
                     kind == CycleKind::erase_all || kind == CycleKind::chip_erase;
  c.data = !erase && last_load_ == 3;
  if (erase && setup_pair_erase_ && device_.setup_erase_ms > 0) {
    c.needs_ns = ms_ns(device_.setup_erase_ms);
  } else if (erase) {
    c.needs_ns = cycle_ns(true);
  } else if (classic()) {
    c.needs_ns = kind == CycleKind::program_only ? ms_ns(device_.program_only_ms) : cycle_ns(false);
  } else if (kind == CycleKind::write_only) {
    c.needs_ns = ms_ns(c.data ? device_.data_ms : device_.program_ms);
  } else if (kind == CycleKind::program) {  // 87xA command 8
    c.needs_ns = ms_ns(device_.erase_write_ms);
  } else if (kind == CycleKind::program_only && c.data && device_.data_ms > 0) {
    c.needs_ns = ms_ns(device_.data_ms);  // 87/88, 818/819: an EEPROM byte's erase and write
  } else {
    c.needs_ns = cycle_ns(false);
  }
  cycle_time_needed_ += c.needs_ns;
  // What the cycle will do is settled now, by the protection in force. The
  // 62xA's bulk erases work on a protected chip; elsewhere only the
  // code-protect disable and the chip erase do.
  const bool overrides = device_.family == Family::pic16f62xa && kind == CycleKind::erase_program;
  c.protected_now = !overrides &&
                    ((kind == CycleKind::erase_program && protection_start() < device_.code_words) ||
                     (kind == CycleKind::erase_data && data_protected()));
  if (!erase) {
    if (c.data) {
      c.address = data_index(pc_);
      c.value = latch_ & 0xFF;
    } else if (pc_ < 0x2000 && kind == CycleKind::erase_row) {
      c.address = static_cast<uint16_t>(code_index(pc_) & ~31u);
    } else if (pc_ < 0x2000 && latch_family()) {
      c.block_words = device_.latch_words;
      c.address = static_cast<uint16_t>(code_index(pc_) & ~(device_.latch_words - 1u));
      c.block = latches_;
      latches_.fill(0x3FFF);  // the latches are taken; a new block starts blank
    } else {
      c.address = pc_ < 0x2000 ? code_index(pc_) : pc_;
      c.value = latch_ & 0x3FFF;
    }
    if (last_load_ < 0 && kind != CycleKind::erase_row)
      info(t, "programming with nothing loaded since entry: the latch holds 0x3FFF");
  }
  cycle_ = c;
  if (observer_)
    info(t, format("programming cycle %llu: %s, needs %.3f ms%s",
                   static_cast<unsigned long long>(cycles_), describe(c).c_str(), ms(c.needs_ns),
                   external ? " (ended by End Programming)" : ""));
}

void Chip::end_cycle(uint64_t t) {
  const uint64_t took = t - cycle_.start_ns;
  cycle_.active = false;
  if (took >= cycle_.needs_ns) {
    commit(cycle_, cycle_.external ? t : cycle_.start_ns + cycle_.needs_ns);
    return;
  }
  ++cut_short_;
  violation(t, format("programming cycle cut short after %.3f ms (needs %.3f ms): %s not done",
                      ms(took), ms(cycle_.needs_ns), describe(cycle_).c_str()));
}

void Chip::settle(uint64_t t) {
  if (cycle_.active && !cycle_.external && t - cycle_.start_ns >= cycle_.needs_ns) end_cycle(t);
}

void Chip::finish(uint64_t t) {
  settle(t);
  check_lines_against_vdd(t, false);
  if (cycle_.active && programming_ && powered_) {
    cycle_.active = false;
    info(t, "the run ended during a programming cycle; the chip stays powered and completes it");
    commit(cycle_, t);
  }
}

bool Chip::stuck(uint16_t address) const { return faults_.stuck.count(address) != 0; }

void Chip::erase_code(bool with_config_space, bool ids, uint64_t t) {
  (void)t;
  for (size_t i = 0; i < memory_.code.size(); ++i)
    if (!stuck(static_cast<uint16_t>(i))) memory_.code[i] = 0x3FFF;
  if (with_config_space) {
    if (!stuck(CONFIG_WORD_ADDRESS)) memory_.config = 0x3FFF;
    if (device_.config_words > 1 && !stuck(CONFIG_WORD2_ADDRESS)) memory_.config2 = 0x3FFF;
  }
  if (ids)
    for (uint16_t i = 0; i < 4; ++i)
      if (!stuck(ID_ADDRESS + i)) memory_.ids[i] = 0x3FFF;
}

void Chip::erase_data_memory() {
  for (size_t i = 0; i < memory_.data.size(); ++i)
    if (!stuck(static_cast<uint16_t>(DATA_ADDRESS + i))) memory_.data[i] = 0xFF;
}

void Chip::commit(const Cycle& c, uint64_t t) {
  if (c.protected_now) {
    info(t, describe(c) + " refused: the chip is code protected");
    return;
  }
  const bool config_too = c.config_space && device_.family != Family::pic16f62x;
  switch (c.kind) {
    case CycleKind::erase_program:
      erase_code(config_too, config_too, t);
      break;
    case CycleKind::erase_data:
      erase_data_memory();
      break;
    case CycleKind::erase_all:
      erase_code(true, device_.family == Family::pic16f87x, t);
      erase_data_memory();
      break;
    case CycleKind::chip_erase:
      erase_code(true, c.config_space, t);
      erase_data_memory();
      break;
    case CycleKind::erase_row:
      erase_row(c, t);
      return;
    case CycleKind::program:
    case CycleKind::program_only:
    case CycleKind::write_only:
      if (c.block_words > 0)
        write_block(c, t);
      else
        write_word(c, t);
      return;
  }
  info(t, describe(c) + " done");
}

void Chip::write_block(const Cycle& c, uint64_t t) {
  const bool erase_first = c.kind == CycleKind::program;
  int skipped = 0;
  for (uint16_t i = 0; i < c.block_words; ++i) {
    const uint16_t a = static_cast<uint16_t>(c.address + i);
    if (code_protected(a) || stuck(a)) {
      ++skipped;
      continue;
    }
    memory_.code[a] = erase_first ? c.block[i] : static_cast<uint16_t>(memory_.code[a] & c.block[i]);
  }
  info(t, describe(c) + (skipped > 0 ? format(" done but for %d protected or stuck words", skipped)
                                     : std::string(" done")));
}

void Chip::erase_row(const Cycle& c, uint64_t t) {
  const std::string what = describe(c);
  if (c.data) {
    if (data_protected()) return info(t, what + " ignored: data memory is code protected");
    if (!stuck(DATA_ADDRESS + c.address)) memory_.data[c.address] = 0xFF;
  } else if (c.address < 0x2000) {
    for (uint16_t i = 0; i < 32 && c.address + i < device_.code_words; ++i) {
      const uint16_t a = static_cast<uint16_t>(c.address + i);
      if (!code_protected(a) && !stuck(a)) memory_.code[a] = 0x3FFF;
    }
  } else if (c.address < ID_ADDRESS + 4) {
    if (!stuck(c.address)) memory_.ids[c.address - ID_ADDRESS] = 0x3FFF;
  } else if (c.address == CONFIG_WORD_ADDRESS ||
             (c.address == CONFIG_WORD2_ADDRESS && device_.config_words > 1)) {
    if (protection_start() < device_.code_words || data_protected())
      return info(t, what + " refused: only a chip erase clears the protection");
    if (!stuck(c.address)) (c.address == CONFIG_WORD_ADDRESS ? memory_.config : memory_.config2) = 0x3FFF;
  } else {
    return info(t, what + " ignored: nothing can be erased there");
  }
  info(t, what + " done (nothing written)");
}

void Chip::write_word(const Cycle& c, uint64_t t) {
  // Begin Programming Only, and command 8 of the 62xA, do not erase first:
  // flash bits only go from 1 to 0. The newer chips' data EEPROM erases
  // each byte itself. A protected newer chip's configuration word only
  // takes more zeros: a bulk or chip erase is the way back.
  const bool and_only = c.kind == CycleKind::program_only || c.kind == CycleKind::write_only;
  const bool protected_config =
      !classic() && (protection_start() < device_.code_words || data_protected());
  auto store = [&](auto& cell, bool and_write) {
    using T = std::remove_reference_t<decltype(cell)>;
    cell = static_cast<T>(and_write ? (cell & c.value) : c.value);
  };
  const std::string what = describe(c);
  if (c.data) {
    if (data_protected()) return info(t, what + " ignored: data memory is code protected");
    if (stuck(DATA_ADDRESS + c.address)) return info(t, what + " not stored: the byte is stuck");
    store(memory_.data[c.address], and_only && classic());
  } else if (c.address < 0x2000) {
    if (code_protected(c.address)) return info(t, what + " ignored: the word is code protected");
    if (stuck(c.address)) return info(t, what + " not stored: the word is stuck");
    store(memory_.code[c.address], and_only);
  } else if (c.address < ID_ADDRESS + 4 || c.address == CONFIG_WORD_ADDRESS ||
             (c.address == CONFIG_WORD2_ADDRESS && device_.config_words > 1)) {
    if (stuck(c.address)) return info(t, what + " not stored: the word is stuck");
    if (c.address == CONFIG_WORD_ADDRESS) {
      store(memory_.config, and_only || protected_config);
      memory_.config |= unimplemented_config_bits(0);
    } else if (c.address == CONFIG_WORD2_ADDRESS) {
      store(memory_.config2, and_only || protected_config);
      memory_.config2 |= unimplemented_config_bits(1);
    } else {
      store(memory_.ids[c.address - ID_ADDRESS], and_only);
    }
  } else {
    return info(t, what + " ignored: nothing can be programmed there");
  }
  info(t, what + " done");
}

// ---- Reads and protection -----------------------------------------------

// The bits of a configuration word the chip does not implement read 1.
uint16_t Chip::unimplemented_config_bits(int index) const {
  return static_cast<uint16_t>(~device_.config_bits[index & 1] & 0x3FFF);
}

uint16_t Chip::protection_start() const {
  const uint16_t size = device_.code_words;
  const uint16_t cfg = memory_.config;
  if (device_.family == Family::pic16f8x || device_.family == Family::pic16f84a)
    return (cfg & 0x3FF0) == 0x3FF0 ? size : 0;
  if (!classic()) return (cfg & 0x2000) != 0 ? size : 0;  // one CP bit: all or nothing
  int cp1, cp0;
  if (device_.family == Family::pic16f62x) {
    cp1 = ((cfg >> 13) & (cfg >> 11)) & 1;
    cp0 = ((cfg >> 12) & (cfg >> 10)) & 1;
  } else {
    cp1 = ((cfg >> 13) & (cfg >> 5)) & 1;
    cp0 = ((cfg >> 12) & (cfg >> 4)) & 1;
  }
  const int cp = cp1 << 1 | cp0;
  if (cp == 3) return size;
  if (cp == 0) return 0;
  if (device_.family == Family::pic16f62x) return cp == 2 ? size / 2 : size / 4;
  if (size <= 2048) return 0;  // 870-872: protection is all or nothing
  return cp == 2 ? static_cast<uint16_t>(size - 256) : size / 2;
}

bool Chip::code_protected(uint16_t word_index) const { return word_index >= protection_start(); }

bool Chip::data_protected() const {
  if (device_.family == Family::pic16f8x || device_.family == Family::pic16f84a)
    return protection_start() < device_.code_words;
  return (memory_.config & 0x0100) == 0;
}

uint16_t Chip::read_program(uint16_t pc) const {
  if (pc < 0x2000) return read_address(code_index(pc));
  if (pc <= CONFIG_WORD_ADDRESS) return read_address(pc);
  if (pc == CONFIG_WORD2_ADDRESS && device_.config_words > 1) return read_address(pc);
  return 0x3FFF;  // unimplemented configuration space
}

uint16_t Chip::read_data(uint16_t pc) const {
  return read_address(static_cast<uint16_t>(DATA_ADDRESS + data_index(pc)));
}

uint16_t Chip::config_word(int index) const {
  return index == 0 ? static_cast<uint16_t>(memory_.config | unimplemented_config_bits(0))
                    : static_cast<uint16_t>(memory_.config2 | unimplemented_config_bits(1));
}

uint16_t Chip::read_address(uint16_t address) const {
  if (auto it = faults_.stuck.find(address); it != faults_.stuck.end()) return it->second;
  if (address < device_.code_words) return code_protected(address) ? 0 : memory_.code[address];
  if (address >= ID_ADDRESS && address < ID_ADDRESS + 4) return memory_.ids[address - ID_ADDRESS];
  if (address == DEVICE_ID_ADDRESS) return device_.device_id != 0 ? device_.device_id : 0x3FFF;
  if (address == CONFIG_WORD_ADDRESS) return config_word(0);
  if (address == CONFIG_WORD2_ADDRESS && device_.config_words > 1) return config_word(1);
  if (address >= DATA_ADDRESS && address < DATA_ADDRESS + device_.data_bytes)
    return data_protected() ? 0 : memory_.data[address - DATA_ADDRESS];
  return 0x3FFF;
}

}  // namespace sim
