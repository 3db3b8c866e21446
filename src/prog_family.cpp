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
constexpr uint16_t BYTE_MASK = 0x00FF;

enum class memory_kind { code, data, config };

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
  send_command(CMD_BEGIN_PROGRAMMING_ONLY);
  wait_ms(ms);
  send_command(CMD_END_PROGRAMMING);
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
  self_timed(CMD_BEGIN_PROGRAMMING, kind == memory_kind::data ? d.data_ms : d.program_ms);
}

// 16F87xA: after a chip erase a program-only cycle, else erase and write.
void write_erase_or_timed(memory_kind kind, bool erased) {
  const device_entry& d = *active_device;
  if (kind == memory_kind::code && erased) return timed_write(d.program_ms);
  self_timed(CMD_BEGIN_PROGRAMMING, d.data_ms);
}

// 16F87/88, 16F818/819: the programmer ends every cycle.
void write_programmer_timed(memory_kind kind, bool) {
  const device_entry& d = *active_device;
  timed_write(kind == memory_kind::data ? d.data_ms : d.program_ms);
}

// In write_algorithm's order; the user's cycle (the original families) is
// written by the region walk of prog_memops.cpp.
constexpr write_step WRITE_STEPS[] = {nullptr, write_self_timed, write_erase_or_timed,
                                      write_programmer_timed};

void write_cycle(memory_kind kind, bool erased) {
  WRITE_STEPS[static_cast<int>(family().write)](kind, erased);
}

void load(uint16_t load_command, uint16_t word) {
  send_command(load_command);
  send_data(word);
}

void enter_at(int16_t start) {
  enter_program_mode();
  if (start >= ID_BASE) goto_config_address(start);
}

// ---- One region word by word ------------------------------------------------

struct word_region {
  const uint16_t* words;
  int16_t count;
  uint16_t mask;
  uint16_t load_command, read_command;
  int16_t start;
  memory_kind kind;
  bool included;
};

constexpr int WORD_REGIONS = 4;  // data, IDs, configuration word(s)

void build_word_regions(word_region (&table)[WORD_REGIONS]) {
  const device_entry& d = *active_device;
  table[0] = {data_mem, static_cast<int16_t>(data_last - (DATA_BASE - 1)), BYTE_MASK, CMD_LOAD_DATA,
              CMD_READ_DATA, DATA_BASE, memory_kind::data, data_last >= 0};
  table[1] = {id_mem, 4, WORD_MASK, CMD_LOAD_PROGRAM, CMD_READ_PROGRAM, ID_BASE,
              memory_kind::config, id_addr > 0 && code_size != 0};
  table[2] = {&config_word, 1, d.config_mask[0], CMD_LOAD_PROGRAM, CMD_READ_PROGRAM, CONFIG_ADDRESS,
              memory_kind::config, (config_addr > 0 && code_size != 0) || opt_config != 0};
  table[3] = {&config_word2, 1, d.config_mask[1], CMD_LOAD_PROGRAM, CMD_READ_PROGRAM,
              CONFIG2_ADDRESS, memory_kind::config,
              d.config_words > 1 && config2_addr > 0 && code_size != 0};
}

// After a chip erase the words that are to be blank are known to be so:
// neither read nor written (data EEPROM bytes are always read).
bool known_blank(const word_region& r, int16_t i, bool erased) {
  return erased && r.kind != memory_kind::data &&
         static_cast<uint16_t>(r.words[i] & r.mask) == (BLANK_WORD & r.mask);
}

// After an erase every word reads blank, so a word that is to hold anything
// else is written without reading it first.
bool written_unread(const word_region& r, int16_t i, bool erased) {
  return erased && static_cast<uint16_t>(r.words[i] & r.mask) != (BLANK_WORD & r.mask);
}

// in_mode: programming mode is still on from the region before, which ended
// in the configuration space too; Load Configuration reaches the region
// without a new entry.
void begin_region(const word_region& r, bool in_mode) {
  if (in_mode)
    goto_config_address(r.start);
  else
    enter_at(r.start);
}

// program_words on lines that batch: the read-back of a written word, its
// Increment and the next word's read-before-write go out in one transfer.
// The device sees the same commands; after a word that reads back wrong, one
// more Increment and read may have gone out.
bool program_words_batched(const word_region& r, bool erased, bool in_mode) {
  begin_region(r, in_mode);
  const auto read_if_needed = [&](int16_t i, queued_read& slot) {
    if (i >= r.count || known_blank(r, i, erased) || written_unread(r, i, erased)) return false;
    slot = read_request(r.read_command);
    return true;
  };
  queued_read next = {};
  bool next_queued = read_if_needed(0, next);
  for (int16_t i = 0; i < r.count; ++i) {
    const uint16_t wanted = static_cast<uint16_t>(r.words[i] & r.mask);
    const bool write = next_queued ? (read_collect(next) & r.mask) != wanted : written_unread(r, i, erased);
    if (!write) {
      send_command(CMD_INCREMENT);
      next_queued = read_if_needed(static_cast<int16_t>(i + 1), next);
      continue;
    }
    show_progress(i);
    load(r.load_command, wanted);
    write_cycle(r.kind, erased);
    const queued_read back = read_request(r.read_command);
    send_command(CMD_INCREMENT);
    next_queued = read_if_needed(static_cast<int16_t>(i + 1), next);
    const uint16_t got = read_collect(back);
    if ((got & r.mask) != wanted) {
      if (next_queued) read_collect(next);
      report_compared(static_cast<int16_t>(r.start + i), got, r.words[i], r.mask);
      return false;
    }
  }
  return true;
}

// Read before write, write only what differs, read back once.
bool program_words(const word_region& r, bool erased, bool in_mode) {
  if (can_verify != 0 && hw_lines().batches()) return program_words_batched(r, erased, in_mode);
  begin_region(r, in_mode);
  for (int16_t i = 0; i < r.count; ++i) {
    const uint16_t wanted = static_cast<uint16_t>(r.words[i] & r.mask);
    const bool blank = wanted == (BLANK_WORD & r.mask);
    const bool known_blank = erased && blank && r.kind != memory_kind::data;
    if (can_verify != 0 && !known_blank) {
      if ((erased && !blank) || read_word(static_cast<int16_t>(r.read_command), r.mask) != wanted) {
        show_progress(i);
        load(r.load_command, wanted);
        write_cycle(r.kind, erased);
        const uint16_t got = read_word(static_cast<int16_t>(r.read_command), WORD_MASK);
        if ((got & r.mask) != wanted) {
          report_compared(static_cast<int16_t>(r.start + i), got, r.words[i], r.mask);
          return false;
        }
      }
    } else if (can_verify == 0) {
      show_progress(i);
      load(r.load_command, wanted);
      write_cycle(r.kind, erased);
    }
    send_command(CMD_INCREMENT);
  }
  return true;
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
  read_words(chip_code, count, CMD_READ_PROGRAM, WORD_MASK);
  chip_code_words = count;
}

int16_t code_extent() { return static_cast<int16_t>(code_last + 1); }

// The file's extent rounded up to whole latch blocks, within the device.
int16_t code_blocks_end() {
  const int16_t count = code_extent();
  const int16_t words = active_device->latch_words;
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
  for (int16_t k = 0; k < n; ++k) send_command(CMD_INCREMENT);
}

// Loads a block whole into the latches and writes it at its last address.
void write_block(const uint16_t* block, int16_t words, bool erased) {
  for (int16_t k = 0; k < words; ++k) {
    load(CMD_LOAD_PROGRAM, block[k]);
    if (k + 1 < words) send_command(CMD_INCREMENT);
  }
  write_cycle(memory_kind::code, erased);
  send_command(CMD_INCREMENT);
}

bool program_code_blocks(bool erased) {
  const int16_t count = code_extent();
  if (count <= 0) return true;
  const int16_t words = active_device->latch_words;
  const int16_t blocks_end = static_cast<int16_t>(((count + words - 1) / words) * words);
  const bool chip_known = !erased && can_verify != 0 && blocks_end <= code_size;
  if (chip_known) read_chip_code(blocks_end);  // read already by the erase check, if it ran
  enter_program_mode();
  uint16_t block[8];
  for (int16_t start = 0; start < count; start = static_cast<int16_t>(start + words)) {
    compose_block(start, words, chip_known, block);
    if (!block_needed(block, start, words, erased, chip_known)) {
      skip_words(words);
      continue;
    }
    show_progress(start);
    write_block(block, words, erased);
  }
  // The blocks are read back with everything else after programming
  // (read_back_all), once.
  return true;
}

bool program_code_words(bool erased) {
  const word_region code = {code_mem, code_extent(), WORD_MASK, CMD_LOAD_PROGRAM, CMD_READ_PROGRAM,
                            0, memory_kind::code, code_last >= 0};
  return !code.included || program_words(code, erased, false);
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
bool region_needs_erase(const uint16_t* words, int16_t count, uint16_t mask, uint16_t read_command,
                        int16_t start) {
  enter_at(start);
  if (hw_lines().batches()) {
    read_queue q;
    read_queue_start(q, static_cast<int16_t>(read_command), count);
    for (int16_t i = 0; i < count; ++i) {
      const uint16_t wanted = static_cast<uint16_t>(words[i] & mask);
      const uint16_t got = static_cast<uint16_t>(read_queue_next(q) & mask);
      if ((wanted & static_cast<uint16_t>(~got) & mask) != 0) {
        read_queue_drop(q);
        return true;
      }
    }
    return false;
  }
  for (int16_t i = 0; i < count; ++i) {
    const uint16_t wanted = static_cast<uint16_t>(words[i] & mask);
    const uint16_t got = read_word(static_cast<int16_t>(read_command), mask);
    if ((wanted & static_cast<uint16_t>(~got) & mask) != 0) return true;
    send_command(CMD_INCREMENT);
  }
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
  word_region table[WORD_REGIONS];
  build_word_regions(table);
  for (const word_region& r : table) {
    if (!r.included || r.kind == memory_kind::data) continue;  // EEPROM bytes erase themselves
    if (region_needs_erase(r.words, r.count, r.mask, r.read_command, r.start))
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
  send_command(CMD_PROTECT_CLEAR_1);
  send_command(CMD_PROTECT_CLEAR_2);
  self_timed(CMD_BEGIN_PROGRAMMING, d.erase_ms);
  send_command(CMD_PROTECT_CLEAR_1);
  send_command(CMD_PROTECT_CLEAR_2);
  enter_program_mode();
  load(CMD_LOAD_PROGRAM, BLANK_WORD);
  send_command(CMD_BULK_ERASE_PROGRAM);
  self_timed(CMD_BEGIN_PROGRAMMING, d.erase_ms);
  enter_program_mode();
  load(CMD_LOAD_DATA, BLANK_WORD);
  send_command(CMD_BULK_ERASE_DATA);
  self_timed(CMD_BEGIN_PROGRAMMING, d.erase_ms);
}

// 16F62xA: in the configuration space, so IDs, configuration word and
// protection go too.
void erase_bulk_in_config() {
  begin_erase();
  load(CMD_LOAD_CONFIG, BLANK_WORD);
  self_timed(CMD_BULK_ERASE_PROGRAM, active_device->erase_ms);
  self_timed(CMD_BULK_ERASE_DATA, active_device->erase_ms);
}

// 16F87xA, 16F87/88, 16F818/819: one chip erase, protection included.
void erase_chip() {
  begin_erase();
  load(CMD_LOAD_CONFIG, BLANK_WORD);
  self_timed(CMD_CHIP_ERASE, active_device->erase_ms);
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

bool uses_user_cycle() { return family().write == write_algorithm::user_cycle; }

bool config_space_in_one_entry() { return family().one_config_entry != 0; }

int16_t family_program_all() {
  memops_forget_early_read_back();
  print_unless_silent("Programming ...\n");
  chip_code_words = 0;
  const bool erased = opt_erase != 0;
  if (!erased && writes_only_clear_bits()) check_writable_without_erase();
  const bool code_ok = has_latch_blocks() ? program_code_blocks(erased) : program_code_words(erased);
  if (!code_ok) return 0;
  word_region table[WORD_REGIONS];
  build_word_regions(table);
  bool in_config_space = false;  // a region of the configuration space was programmed last
  for (const word_region& r : table) {
    if (!r.included) continue;
    if (r.start == CONFIG_ADDRESS && read_back_before_config_needed()) {
      if (read_back_before_config() == 0) return 0;
      in_config_space = false;  // the read-back left the address counter elsewhere
    }
    const bool config_space = r.kind == memory_kind::config;
    if (!program_words(r, erased, in_config_space && config_space)) return 0;
    in_config_space = config_space;
  }
  // Latch blocks are not read back one by one: the whole image is, once,
  // after every region is written (a write that disturbed a word written
  // earlier shows too).
  return (can_verify == 0 || read_back_all() != 0) ? 1 : 0;
}

void family_reset_state() { chip_code_words = 0; }

uint16_t config_mask(int16_t index) {
  if (active_device == nullptr) return WORD_MASK;
  return active_device->config_mask[index > 0 ? 1 : 0];
}
