// The family's algorithms, chosen from the family table (io/devices.h): one
// function per erase algorithm and per write algorithm. The families whose
// writes take the user's programming cycle (16F83/84, 16F62x, 16F87x) keep
// the region walk of prog_memops.cpp; the others (16F84A, 16F62xA, 16F87xA,
// 16F87/88, 16F818/819) are programmed here: their own times, their latch
// blocks, read before write and the erase-before-write rule.
#include <cstdio>
#include <iterator>

#include "hex.h"
#include "hw.h"
#include "prog.h"
#include "timer.h"
#include "ui.h"

namespace {

constexpr uint16_t WORD_MASK = 0x3FFF;

const family_entry& family() { return family_of(active_device); }

bool has_latch_blocks() { return family().row_words > 1; }

// Families whose program memory and configuration writes only clear bits:
// a word that needs a bit set again needs an erase first.
bool writes_only_clear_bits() { return family().writes_only_clear != 0; }

void wait_ms(int16_t ms) { link_wait(static_cast<uint32_t>(ms > 0 ? ms : 0) * TICKS_PER_MS); }

// The discharge time (TDIS) the families that end their own cycles with End
// Programming need after it before the next command.
uint32_t discharge_ticks() { return (family().discharge_us * TICKS_PER_MS + 999) / 1000; }

// A cycle the programmer ends itself: Begin Programming Only, the wait,
// End Programming, the discharge time.
void timed_write(int16_t ms) {
  send_command(cmd().begin_programming_only);
  wait_ms(ms);
  send_command(cmd().end_programming);
  link_wait(discharge_ticks());
}

void self_timed(uint16_t command, int16_t ms) {
  send_command(command);
  wait_ms(ms);
}

// One function per write algorithm: writes what the latches hold at the
// address counter. After a chip erase (erased) a block can be written
// without erasing it first.
using write_step = void (*)(memory_kind kind, bool erased);

// Begin Erase/Programming, timed by the chip (16F84A, 16F62xA).
void write_self_timed(memory_kind kind, bool) {
  const device_entry& d = *active_device;
  self_timed(cmd().begin_programming, kind == memory_kind::data ? d.data_ms : d.program_ms);
}

// 16F87xA: after a chip erase a program-only cycle, else erase and write.
void write_erase_or_timed(memory_kind kind, bool erased) {
  const device_entry& d = *active_device;
  if (kind == memory_kind::code && erased) return timed_write(d.program_ms);
  self_timed(cmd().begin_programming, d.data_ms);
}

// 16F87/88, 16F818/819: the programmer ends every cycle.
void write_programmer_timed(memory_kind kind, bool) {
  const device_entry& d = *active_device;
  timed_write(kind == memory_kind::data ? d.data_ms : d.program_ms);
}

// The original families: Begin Programming and one cycle of the user's time.
void write_in_user_cycle(memory_kind kind, bool) { write_user_cycle(kind); }

// In write_algorithm's order.
constexpr write_step WRITE_STEPS[] = {write_in_user_cycle, write_self_timed, write_erase_or_timed,
                                      write_programmer_timed};

void write_cycle(memory_kind kind, bool erased) {
  WRITE_STEPS[static_cast<int>(family().write)](kind, erased);
}

void load(uint16_t load_command, uint16_t word) {
  send_command(load_command);
  send_data(word);
}

// ---- Program memory ----------------------------------------------------------

// What the device's program memory holds, read once per programming on a
// chip that was not erased: a block is written whole, so the words of a
// block beyond the file's extent keep what the chip holds; the check of the
// erase-before-write rule reads the same words.
uint16_t chip_code[CODE_CAPACITY];
int16_t chip_code_words = 0;  // how many words of chip_code this programming has read

void read_chip_code(int16_t count) {
  if (chip_code_words >= count) return;
  enter_program_mode();
  read_words(chip_code, count, cmd().read_program, WORD_MASK);
  chip_code_words = count;
}

int16_t code_extent() { return static_cast<int16_t>(code_last + 1); }

// The file's extent rounded up to whole latch blocks, within the device.
int16_t code_blocks_end() {
  const int16_t count = code_extent();
  const int16_t words = family().row_words;
  const auto end = static_cast<int16_t>(((count + words - 1) / words) * words);
  return end <= code_size ? end : count;
}

// The block's words as they are to be: the image's within the file's
// extent, beyond it the chip's (blank after an erase).
void compose_block(int16_t start, int16_t words, bool chip_known, uint16_t* block) {
  const int16_t extent = code_extent();
  for (int16_t k = 0; k < words; ++k) {
    const int16_t a = static_cast<int16_t>(start + k);
    if (a < extent)
      block[k] = static_cast<uint16_t>(code_mem[a] & WORD_MASK);
    else
      block[k] = chip_known ? chip_code[a] : BLANK_WORD;
  }
}

bool block_needed(const uint16_t* block, int16_t start, int16_t words, bool erased, bool chip_known) {
  for (int16_t k = 0; k < words; ++k) {
    if (chip_known && block[k] != chip_code[start + k]) return true;
    if (!chip_known && (!erased || block[k] != BLANK_WORD)) return true;
  }
  return false;
}

void skip_words(int16_t n) {
  for (int16_t k = 0; k < n; ++k) send_command(cmd().increment);
}

// Loads a block whole into the latches and writes it at its last address.
void write_block(const uint16_t* block, int16_t words, bool erased) {
  for (int16_t k = 0; k < words; ++k) {
    load(cmd().load_program, block[k]);
    if (k + 1 < words) send_command(cmd().increment);
  }
  write_cycle(memory_kind::code, erased);
  send_command(cmd().increment);
}

bool program_code_blocks(bool erased) {
  const int16_t count = code_extent();
  if (count <= 0) return true;
  const int16_t words = family().row_words;
  if (words < 1 || words > MAX_ROW_WORDS)  // the table's own test keeps every row within
    finish("The device's write row is larger than the program's row buffer", 1);
  const int16_t blocks_end = static_cast<int16_t>(((count + words - 1) / words) * words);
  const bool chip_known = !erased && can_verify != 0 && blocks_end <= code_size;
  if (chip_known) read_chip_code(blocks_end);  // read already by the erase check, if it ran
  enter_program_mode();
  region table[REGION_COUNT];
  build_regions(table);
  uint16_t block[MAX_ROW_WORDS];
  for (int16_t start = 0; start < count; start = static_cast<int16_t>(start + words)) {
    compose_block(start, words, chip_known, block);
    if (!block_needed(block, start, words, erased, chip_known)) {
      // A block the chip holds already was read whole before writing: the
      // read-back after programming need not read it again.
      if (chip_known) memops_mark_checked(table[0], start, static_cast<int16_t>(start + words));
      skip_words(words);
      continue;
    }
    show_progress(start);
    write_block(block, words, erased);
  }
  // The blocks written are read back after programming (read_back_all),
  // once.
  return true;
}

bool program_code_words(bool erased) {
  region table[REGION_COUNT];
  build_regions(table);
  return !table[0].included || program_words(table[0], erased, false, true);
}

// ---- Erase-before-write rule ---------------------------------------------------

// keep_hint: the chip can be read, so -eu can keep what the file does not give.
[[noreturn]] void stop_needs_erase(const char* why, bool keep_hint = true) {
  char line[200];
  std::snprintf(line, sizeof line, "Device %s %s: use -e to erase it first%s", active_device->name,
                why, keep_hint ? " (-eu keeps its other contents)" : "");
  finish(line, 1);
}

// True when a word of the region cannot become the image's by clearing bits.
bool region_needs_erase(const region& r) {
  enter_region(r.start, true);
  read_queue q;
  read_queue_start(q, static_cast<int16_t>(r.read_command), r.count);
  for (int16_t i = 0; i < r.count; ++i) {
    const uint16_t wanted = static_cast<uint16_t>(r.words[i] & r.mask);
    const uint16_t got = static_cast<uint16_t>(read_queue_next(q) & r.mask);
    if ((wanted & static_cast<uint16_t>(~got) & r.mask) != 0) {
      read_queue_drop(q);
      return true;
    }
  }
  read_queue_finish(q);
  return false;
}

// On a family whose writes only clear bits, programming without an erase
// checks the whole image first: a chip that needs an erase is left as it is
// rather than written in part.
void check_writable_without_erase() {
  if (can_verify == 0)
    stop_needs_erase("is programmed only after an erase on a circuit that cannot read it", false);
  if (code_last >= 0) {
    read_chip_code(code_blocks_end());
    for (int16_t i = 0; i < code_extent(); ++i) {
      const auto wanted = static_cast<uint16_t>(code_mem[i] & WORD_MASK);
      if ((wanted & static_cast<uint16_t>(~chip_code[i]) & WORD_MASK) != 0)
        stop_needs_erase("holds program words that need an erase");
    }
  }
  region table[REGION_COUNT];
  build_regions(table);
  for (const region& r : table) {
    // Program memory is checked above; EEPROM bytes erase themselves.
    if (!r.included || r.kind != memory_kind::config) continue;
    if (region_needs_erase(r))
      stop_needs_erase(r.start == ID_BASE ? "holds ID words that need an erase"
                                          : "holds configuration words that need an erase");
  }
}

}  // namespace

namespace {

// Right after the ID check the device is still in programming mode, its
// address counter in the configuration space: the erase begins there with
// Load Configuration, without a new entry (with VPP first, two power-up
// times each).
void begin_erase() {
  if (!still_in_id_entry()) enter_program_mode();
}

// 16F84A: the 16F84's sequence at 0x2007 clears the protection, then a bulk
// erase of each memory.
void erase_protect_clear_timed() {
  const device_entry& d = *active_device;
  begin_erase();
  goto_config_address(CONFIG_ADDRESS);
  send_command(cmd().protect_clear_1);
  send_command(cmd().protect_clear_2);
  self_timed(cmd().begin_programming, d.erase_ms);
  send_command(cmd().protect_clear_1);
  send_command(cmd().protect_clear_2);
  enter_program_mode();
  load(cmd().load_program, BLANK_WORD);
  send_command(cmd().bulk_erase_program);
  self_timed(cmd().begin_programming, d.erase_ms);
  enter_program_mode();
  load(cmd().load_data, BLANK_WORD);
  send_command(cmd().bulk_erase_data);
  self_timed(cmd().begin_programming, d.erase_ms);
}

// 16F62xA: in the configuration space, so IDs, configuration word and
// protection go too.
void erase_bulk_in_config() {
  begin_erase();
  load(cmd().load_config, BLANK_WORD);
  self_timed(cmd().bulk_erase_program, active_device->erase_ms);
  self_timed(cmd().bulk_erase_data, active_device->erase_ms);
}

// 16F87xA, 16F87/88, 16F818/819: one chip erase, protection included.
void erase_chip() {
  begin_erase();
  load(cmd().load_config, BLANK_WORD);
  self_timed(cmd().chip_erase, active_device->erase_ms);
}

// In erase_algorithm's order.
using erase_step = void (*)();
constexpr erase_step ERASE_STEPS[] = {erase_protect_clear, erase_protect_clear_and_data,
                                      erase_protect_clear_timed, erase_bulk_in_config, erase_chip};

// How a family programs its image: the original families' region walk
// (prog_memops.cpp, read back by the caller), or the timed families' recipe
// (ending with the read-back).
struct program_step {
  int16_t (*program_all)();
  bool reads_back;
};
constexpr program_step PROGRAM_STEPS[] = {{program_regions, false},
                                          {family_program_all, true},
                                          {family_program_all, true},
                                          {family_program_all, true}};

}  // namespace

static_assert(std::size(ERASE_STEPS) == static_cast<size_t>(erase_algorithm::chip_erase) + 1);
static_assert(std::size(PROGRAM_STEPS) == static_cast<size_t>(write_algorithm::programmer_timed) + 1);
static_assert(std::size(WRITE_STEPS) == std::size(PROGRAM_STEPS));

void erase_all() {
  print_unless_silent("Erasing all ...\n");
  ERASE_STEPS[static_cast<int>(family().erase)]();
}

int16_t program_all() {
  return PROGRAM_STEPS[static_cast<int>(family().write)].program_all();
}

bool programming_reads_back() { return PROGRAM_STEPS[static_cast<int>(family().write)].reads_back; }

const command_codes& cmd() { return *family().commands; }

bool uses_user_cycle() { return family().write == write_algorithm::user_cycle; }

bool config_space_in_one_entry() { return family().one_config_entry != 0; }

int16_t family_program_all() {
  memops_forget_early_read_back();
  memops_fold_passes();
  print_unless_silent("Programming ...\n");
  chip_code_words = 0;
  const bool erased = opt_erase != 0;
  if (!erased && writes_only_clear_bits()) check_writable_without_erase();
  const bool code_ok = has_latch_blocks() ? program_code_blocks(erased) : program_code_words(erased);
  if (!code_ok) return 0;
  region table[REGION_COUNT];
  build_regions(table);
  bool in_config_space = false;  // a region of the configuration space was programmed last
  for (const region& r : table) {
    if (!r.included || r.kind == memory_kind::code) continue;  // written above
    if (r.start == CONFIG_ADDRESS && read_back_before_config_needed()) {
      if (read_back_before_config() == 0) return 0;
      in_config_space = false;  // the read-back left the address counter elsewhere
    }
    const bool config_space = r.kind == memory_kind::config;
    if (!program_words(r, erased, in_config_space && config_space, true)) return 0;
    in_config_space = config_space;
  }
  // Latch blocks are not read back one by one: the read-back after every
  // region is written reads them, and whatever else programming has not read
  // as the image wants it (words read back one by one are not read again).
  return (can_verify == 0 || read_back_all() != 0) ? 1 : 0;
}

void write_latches(memory_kind kind, bool erased) { write_cycle(kind, erased); }

void family_reset_state() { chip_code_words = 0; }

uint16_t config_mask(int16_t index) {
  if (active_device == nullptr) return WORD_MASK;
  return active_device->config_mask[index > 0 ? 1 : 0];
}
