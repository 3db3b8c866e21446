// The device in the socket: its ID read once before any work, compared with
// the f switch's row, and the row whose programming algorithm the run uses.
#include <cstdio>

#include "hex.h"
#include "hw.h"
#include "prog.h"
#include "ui.h"

const device_entry* active_device = nullptr;

namespace {

// The entry in which the ID was read, while no other entry followed it.
bool id_read = false;
uint16_t id_entry = 0;

constexpr uint16_t ID_BLANK = 0x3FFF;
constexpr uint16_t ID_NONE = 0x0000;

uint16_t read_device_id() {
  enter_program_mode();
  id_read = true;
  id_entry = program_mode_entries;
  goto_config_address(DEVICE_ID_WORD);
  send_command(CMD_READ_PROGRAM);
  return static_cast<uint16_t>(read_data() & BLANK_WORD);
}

// The order of entry and the second configuration word follow the device.
void use_device(const device_entry* row) {
  active_device = row;
  entry_vpp_first = (row != nullptr && family_of(row).entry == entry_order::vpp_first) ? 1 : 0;
  config2_enabled = (row != nullptr && row->config_words > 1) ? 1 : 0;
}

// The chip answers for the selected row, or is the A variant of the
// selected number (a 16F877A under -f877), whose own algorithm then runs.
bool answers_for(const device_entry* found, const device_entry* selected) {
  if (found == selected) return true;
  return selected->is_a == 0 && found->is_a != 0 && found->number == selected->number;
}

[[noreturn]] void stop_other_device(const device_entry* found, const device_entry* selected) {
  char line[96];
  std::snprintf(line, sizeof line, "Device is %s, not %s", found->name, selected->name);
  finish(line, 1);
}

// A chip whose configuration has MCLR off and the internal oscillator runs
// its own program as soon as it has power, and then does not answer; only
// VPP before VDD brings it into programming mode.
bool may_run_its_own_program(const device_entry* row) {
  return row != nullptr && family_of(row).entry == entry_order::vpp_first && !hw_lines().has(io::Signal::vdd);
}

[[noreturn]] void stop_no_answer(uint16_t id, const device_entry* row) {
  char line[400];
  std::snprintf(line, sizeof line,
                "No device answers (device ID reads %04X): check that the chip sits in the socket "
                "the right way round, the programmer's supply and cable, and the setup%s",
                static_cast<unsigned>(id),
                may_run_its_own_program(row)
                    ? "; a chip set to MCLR off with the internal oscillator runs its own program "
                      "and needs a circuit that switches VDD (VPP before VDD)"
                    : "");
  finish(line, 1);
}

}  // namespace

bool still_in_id_entry() { return id_read && program_mode_entries == id_entry; }

void reset_device_state() {
  active_device = nullptr;
  id_read = false;
  id_entry = 0;
}

// Nothing answered to an entry with VDD first. A chip that runs its own
// code when powered before VPP (MCLRE off, internal oscillator) reads so;
// it is asked once more with VPP first, unless the selected row says the
// device has no ID or enters that way already.
bool worth_asking_again(uint16_t id, const device_entry* selected) {
  if (id != ID_BLANK && id != ID_NONE) return false;
  if (entry_vpp_first != 0) return false;
  return selected == nullptr || selected->id_mask != 0;
}

namespace {

// The original families take every write and erase in one cycle of
// prog_cycle_ms (the t switch, ZQCYCLE): a cycle shorter than the longest
// time the device's row gives cuts its writes short.
int16_t row_cycle_ms(const device_entry& row) {
  int16_t ms = row.program_ms;
  if (row.data_ms > ms) ms = row.data_ms;
  if (row.erase_ms > ms) ms = row.erase_ms;
  return ms;
}

void warn_short_cycle() {
  if (active_device == nullptr || !uses_user_cycle()) return;
  const int16_t needed = row_cycle_ms(*active_device);
  if (prog_cycle_ms <= 0 || prog_cycle_ms >= needed) return;
  print_unless_silent(
      "%s: warning: the programming cycle of %d ms is shorter than the %d ms the %s needs "
      "(t switch, ZQCYCLE): its writes may not hold\n",
      program_name, prog_cycle_ms, needed, active_device->name);
}

void settle_active_device() {
  const device_entry* selected = selected_device;
  use_device(selected);
  if (can_verify == 0) return;  // the selected row decides
  uint16_t id = read_device_id();
  if (worth_asking_again(id, selected)) {
    entry_vpp_first = 1;
    id = read_device_id();
    use_device(selected);
  }
  const device_entry* found = device_by_id(id);
  if (found != nullptr) {
    if (selected != nullptr && !answers_for(found, selected)) stop_other_device(found, selected);
    if (selected == nullptr && sizes_from_switch == 0) {
      code_size = found->code_words;
      data_size = found->data_bytes;
    }
    use_device(found);
    return;
  }
  // Nothing answers: a row whose family needs an answer cannot go on; the
  // others go on as they always did (the 16F83/84 have no ID at all).
  if ((id == ID_BLANK || id == ID_NONE) && selected != nullptr && family_of(selected).needs_answer != 0)
    stop_no_answer(id, selected);
}

}  // namespace

void identify_device() {
  settle_active_device();
  warn_short_cycle();
}
