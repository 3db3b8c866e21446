// The chip model's frames: commands, data and read frames, and what each
// command does.
#include "sim/chip.h"

#include "sim/chip_text.h"

namespace sim {

using detail::format;

namespace {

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

}  // namespace

// ---- Frames -------------------------------------------------------------

void Chip::clock_rising(uint64_t t) {
  if (cycle_.active && !cycle_.external) end_cycle(t);
  if (!frame_open_) {
    frame_open_ = true;
    if (frame_ == Frame::command && end_programming_seen_) {
      end_programming_seen_ = false;
      const uint64_t discharge_ns = device_.discharge_us * 1000ULL;
      // Loosenable: an older program sent its next command 5 us after End
      // Programming.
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

void Chip::clear_frame() {
  frame_ = Frame::command;
  clocks_ = 0;
  shift_ = 0;
  frame_open_ = false;
}

void Chip::end_frame(uint64_t t) {
  clear_frame();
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

}  // namespace sim
