// Memory operations built on the serial programming link: erase, program
// with read-before-write and read-back, verify, and reads of the device.
#include <algorithm>
#include <iterator>

#include "hex.h"
#include "hw.h"
#include "prog.h"
#include "timer.h"
#include "ui.h"

namespace {

constexpr uint16_t WORD_MASK = 0x3FFF;
constexpr uint16_t BYTE_MASK = 0x00FF;

bool config_included() { return (config_addr > 0 && code_size != 0) || opt_config != 0; }

// Set once this programming has read back everything before the
// configuration word: the read-back after programming then compares only
// the configuration word(s).
bool read_back_early = false;

// The folded passes of the families that program with their own recipe
// (family_program_all): the words this programming has read from the
// device and found as the image wants them (read before write and left as
// they were, or written and read back once) are not read again by the
// read-back after programming, which reads only what no read covered. The
// original families' programming reads everything back, as it always did.
bool fold_read_back = false;
bool checked_code[CODE_CAPACITY];
bool checked_data[DATA_CAPACITY];
bool checked_ids[4];
bool checked_config[2];
uint16_t checked_config_value = BLANK_WORD;  // the configuration word as programming read it

bool* checked_of(const uint16_t* words) {
  if (words == code_mem) return checked_code;
  if (words == data_mem) return checked_data;
  if (words == id_mem) return checked_ids;
  if (words == &config_word) return &checked_config[0];
  if (words == &config_word2) return &checked_config[1];
  return nullptr;
}

// A region larger than the device wraps on it: a later write may change a
// word read before, so only the read-back after programming covers it.
bool foldable(const region& r) {
  if (!fold_read_back || checked_of(r.words) == nullptr) return false;
  if (r.kind == memory_kind::code) return r.count <= code_size;
  if (r.kind == memory_kind::data) return r.count <= data_size;
  return true;
}

// Word i of region r read from the device as the image wants it: got.
void note_checked(const region& r, int16_t i, uint16_t got) {
  if (!foldable(r)) return;
  checked_of(r.words)[i] = true;
  if (r.words == &config_word) checked_config_value = static_cast<uint16_t>(got & WORD_MASK);
}

// True when the read-back after programming leaves word i out.
bool already_checked(const region& r, int16_t i) { return foldable(r) && checked_of(r.words)[i]; }

void forget_checked() {
  std::fill(std::begin(checked_code), std::end(checked_code), false);
  std::fill(std::begin(checked_data), std::end(checked_data), false);
  std::fill(std::begin(checked_ids), std::end(checked_ids), false);
  std::fill(std::begin(checked_config), std::end(checked_config), false);
  checked_config_value = BLANK_WORD;
}

// True when the image's configuration word, once written, hides memory
// from reading (code or data protection).
bool image_protects() { return config_included() && config_protects(config_word); }

// One programming cycle of the original algorithm: the cycle the t switch or
// ZQCYCLE gave, for every write alike; with neither, the device row's own
// time for this write (own_ms; no row: the cycle).
void wait_programming_cycle(int16_t own_ms) {
  int16_t ms = prog_cycle_ms;
  if (prog_cycle_own != 0 && active_device != nullptr && own_ms > 0) ms = own_ms;
  link_wait(static_cast<uint32_t>(ms > 0 ? ms : 0) * TICKS_PER_MS);
}

int16_t row_program_ms() { return active_device != nullptr ? active_device->program_ms : 0; }
int16_t row_data_ms() { return active_device != nullptr ? active_device->data_ms : 0; }
int16_t row_erase_ms() { return active_device != nullptr ? active_device->erase_ms : 0; }


bool in_config_area(uint32_t start) {
  const memory_map& map = family_of(active_device).map;
  return start >= map.config && start <= map.config_end;
}



// After a chip erase the words that are to be blank are known to be so:
// neither read nor written (data EEPROM bytes are always read).
bool known_blank(const region& r, int16_t i, bool erased) {
  return erased && r.kind != memory_kind::data &&
         static_cast<uint16_t>(r.words[i] & r.mask) == (BLANK_WORD & r.mask);
}

// After an erase every word reads blank, so a word that is to hold anything
// else is written without reading it first; without reading, every word is.
bool written_unread(const region& r, int16_t i, bool erased) {
  if (can_verify == 0) return true;
  return erased && static_cast<uint16_t>(r.words[i] & r.mask) != (BLANK_WORD & r.mask);
}

bool read_first(const region& r, int16_t i, bool erased) {
  return i < r.count && can_verify != 0 && !known_blank(r, i, erased) && !written_unread(r, i, erased);
}

void write_word(const region& r, int16_t i, bool erased) {
  send_command(r.load_command);
  send_data(static_cast<uint16_t>(r.words[i] & r.write_mask));
  write_latches(r.kind, erased);
}

}  // namespace

// The regions in the order they are programmed and verified. A code_size of
// 0 leaves out the ID locations, and the configuration word too unless the c
// switch gives one. The families that take the user's cycle write every bit
// the image gives (a configuration word's unimplemented bits included,
// although the comparison leaves them out); the others the compared bits.
void build_regions(region (&table)[REGION_COUNT]) {
  const family_entry& family = family_of(active_device);
  const memory_map& map = family.map;
  const bool every_bit = uses_user_cycle();
  const auto written = [every_bit](uint16_t all, uint16_t mask) { return every_bit ? all : mask; };
  const bool two_words =
      config2_enabled != 0 || (active_device != nullptr && active_device->config_words > 1);
  table[0] = {code_mem,  static_cast<int16_t>(code_last + 1), WORD_MASK, WORD_MASK, cmd().load_program,
              cmd().read_program, map.code, memory_kind::code, code_last >= 0};
  table[1] = {data_mem, static_cast<int16_t>(data_last - (DATA_BASE - 1)), BYTE_MASK, BYTE_MASK,
              cmd().load_data, cmd().read_data, map.data, memory_kind::data, data_last >= 0};
  table[2] = {id_mem, 4, WORD_MASK, WORD_MASK, cmd().load_program, cmd().read_program, map.config,
              memory_kind::config, id_addr > 0 && code_size != 0};
  table[3] = {&config_word, 1, config_mask(0), written(WORD_MASK, config_mask(0)), cmd().load_program,
              cmd().read_program, map.config_word, memory_kind::config, config_included()};
  table[4] = {&config_word2, 1, config_mask(1), written(WORD_MASK, config_mask(1)), cmd().load_program,
              cmd().read_program, map.config_word + 1, memory_kind::config,
              two_words && config2_addr > 0 && code_size != 0};
}

// Enters programming mode and moves the address counter to the region's
// start; by_config: through the configuration space whenever the start lies
// at or above it (the timed families' data EEPROM too, as they always did).
void enter_region(uint32_t start, bool by_config) {
  enter_program_mode();
  const bool config = by_config ? start >= family_of(active_device).map.config : in_config_area(start);
  if (config) goto_config_address(start);
}

bool config_protects(uint16_t word) {
  const uint16_t bits = read_protection_bits(active_device);
  return (word & bits) != bits;
}

void show_progress(int16_t index) {
  if (opt_mplab == 0) print_unless_silent("%04X\r", static_cast<unsigned>(static_cast<uint16_t>(index)));
}

void report_mismatch(int16_t address, uint16_t got, uint16_t wanted) {
  print_unless_silent("%s: %04X: read %04X, wanted %04X\n", program_name,
                      static_cast<unsigned>(static_cast<uint16_t>(address)),
                      static_cast<unsigned>(got), static_cast<unsigned>(wanted));
  report_field_differences(address, got, wanted);
  // A chip answers something other than 3FFF somewhere (its ID, a written
  // word); an IN line that never went low suggests that nothing answers.
  if (every_read_blank())
    print_unless_silent("%s: every word read 3FFF: no chip may be answering (check the chip in the "
                        "socket, the programmer's supply and cable, and the setup)\n",
                        program_name);
}

void report_compared(int16_t address, uint16_t got, uint16_t wanted, uint16_t mask) {
  const bool config = address == CONFIG_ADDRESS || address == CONFIG2_ADDRESS;
  const uint16_t shown = config ? WORD_MASK : mask;
  report_mismatch(address, static_cast<uint16_t>(got & shown), static_cast<uint16_t>(wanted & shown));
}

uint16_t read_word(int16_t read_command, uint16_t mask) {
  send_command(static_cast<uint16_t>(read_command));
  return static_cast<uint16_t>(read_data() & mask);
}

void read_queue_start(read_queue& q, int16_t read_command, int16_t count) {
  const int depth = hw_lines().depth();
  q.read_command = read_command;
  q.count = count > 0 ? count : 0;
  q.depth = static_cast<int16_t>(depth < 1 ? 1 : depth > READ_AHEAD ? READ_AHEAD : depth);
  q.queued = 0;
  q.collected = 0;
  q.increment_owed = false;
}

uint16_t read_queue_next(read_queue& q) {
  read_queue_finish(q);
  while (q.queued < q.count && q.queued - q.collected < q.depth) {
    q.slots[q.queued % READ_AHEAD] = read_request(static_cast<uint16_t>(q.read_command));
    if (q.depth > 1)
      send_command(cmd().increment);
    else
      q.increment_owed = true;
    ++q.queued;
  }
  if (q.collected >= q.queued) return BLANK_WORD;  // read past the count: nothing queued
  return read_collect(q.slots[q.collected++ % READ_AHEAD]);
}

void read_queue_drop(read_queue& q) {
  q.increment_owed = false;
  while (q.collected < q.queued) read_collect(q.slots[q.collected++ % READ_AHEAD]);
}

void read_queue_finish(read_queue& q) {
  if (!q.increment_owed) return;
  q.increment_owed = false;
  send_command(cmd().increment);
}

void read_words(uint16_t* into, int16_t count, int16_t read_command, uint16_t mask) {
  read_queue q;
  read_queue_start(q, read_command, count);
  for (int16_t i = 0; i < count; ++i) into[i] = static_cast<uint16_t>(read_queue_next(q) & mask);
  read_queue_finish(q);
}

void write_user_cycle(memory_kind kind) {
  send_command(cmd().begin_programming);
  wait_programming_cycle(kind == memory_kind::data ? row_data_ms() : row_program_ms());
}

void program_word(uint16_t word) {
  send_data(word);
  write_user_cycle(memory_kind::code);
}

void goto_config_address(uint32_t target) {
  send_command(cmd().load_config);
  send_data(BLANK_WORD);
  for (uint32_t a = family_of(active_device).map.config; a < target; ++a) send_command(cmd().increment);
}

void erase_sequence() {
  send_command(cmd().protect_clear_1);
  send_command(cmd().protect_clear_2);
  send_command(cmd().begin_programming);
  wait_programming_cycle(row_erase_ms());
  send_command(cmd().protect_clear_1);
  send_command(cmd().protect_clear_2);
}

namespace {

// The 16F62x's erase of an unprotected chip leaves its data EEPROM: a bulk
// erase of data memory clears it too.
void erase_data_62x() {
  enter_program_mode();
  send_command(cmd().load_data);
  send_data(BLANK_WORD);
  send_command(cmd().bulk_erase_data);
  send_command(cmd().begin_programming);
  wait_programming_cycle(row_erase_ms());
}

}  // namespace

void erase_protect_clear() {
  enter_program_mode();  // the configuration word first: clears code protection
  goto_config_address(CONFIG_ADDRESS);
  erase_sequence();

  enter_program_mode();  // program memory
  send_command(cmd().load_program);
  send_data(BLANK_WORD);
  erase_sequence();

  enter_program_mode();  // data memory
  send_command(cmd().load_data);
  send_data(BLANK_WORD);
  erase_sequence();
}

void erase_protect_clear_and_data() {
  erase_protect_clear();
  erase_data_62x();
}

bool program_words(const region& r, bool erased, bool in_mode, bool by_config) {
  if (in_mode)
    goto_config_address(r.start);
  else
    enter_region(r.start, by_config);
  // The next word's read-before-write goes out with the read-back of the
  // word written before it, where the lines queue more than one word: then,
  // after a word that reads back wrong, one more Increment and read have gone
  // out. At depth 1 each read is collected where it is sent.
  const bool ahead = hw_lines().depth() > 1;
  const auto request_first = [&](int16_t i, queued_read& slot) {
    if (!read_first(r, i, erased)) return false;
    slot = read_request(r.read_command);
    return true;
  };
  const auto wrong = [&](int16_t i, uint16_t got) {
    if ((got & r.mask) == (r.words[i] & r.mask)) return false;
    report_compared(static_cast<int16_t>(r.start + static_cast<uint32_t>(i)), got, r.words[i], r.mask);
    return true;
  };
  queued_read next = {};
  bool next_queued = request_first(0, next);
  for (int16_t i = 0; i < r.count; ++i) {
    const auto wanted = static_cast<uint16_t>(r.words[i] & r.mask);
    const uint16_t before = next_queued ? read_collect(next) : BLANK_WORD;
    const bool write = next_queued ? (before & r.mask) != wanted : written_unread(r, i, erased);
    if (write) {
      show_progress(i);
      write_word(r, i, erased);
    } else if (next_queued) {
      note_checked(r, i, before);
    }
    if (!write || can_verify == 0) {
      send_command(cmd().increment);
      next_queued = request_first(static_cast<int16_t>(i + 1), next);
      continue;
    }
    // One programming cycle only: a word that reads back wrong stops here.
    const queued_read back = read_request(r.read_command);
    uint16_t got = 0;
    if (!ahead) {
      got = read_collect(back);
      if (wrong(i, got)) return false;
    }
    send_command(cmd().increment);
    next_queued = request_first(static_cast<int16_t>(i + 1), next);
    if (ahead) {
      got = read_collect(back);
      if ((got & r.mask) != wanted && next_queued) read_collect(next);
      if (wrong(i, got)) return false;
    }
    note_checked(r, i, got);
  }
  return true;
}

int16_t program_regions() {
  read_back_early = false;
  fold_read_back = false;
  print_unless_silent("Programming ...\n");
  region table[REGION_COUNT];
  build_regions(table);
  for (int k = 0; k < REGION_COUNT; ++k) {
    const region& r = table[k];
    if (!r.included) continue;
    if (k == CONFIG_REGION && read_back_before_config_needed() && read_back_before_config() == 0)
      return 0;
    if (!program_words(r, false, false, false)) return 0;
  }
  return 1;
}

namespace {

// A region compared with the device; show: the progress counter of each word
// (verify), none for the read-back after programming.
// Reaches a region's start: a new entry into programming mode, or, when the
// address counter stands at from_pc in the configuration space already,
// Increments up to it.
void reach_region(uint32_t start, int32_t from_pc) {
  if (from_pc < 0) return enter_region(start, false);
  for (auto a = static_cast<uint32_t>(from_pc); a < start; ++a) send_command(cmd().increment);
}

// The configuration word as the last comparison read it, every bit: the
// families that reach the configuration space in one entry print their
// "Config:" line from it, without an entry of its own after the read-back.
bool config_seen = false;
uint16_t config_seen_word = BLANK_WORD;

void note_config_word(uint32_t address, uint16_t word) {
  if (address != static_cast<uint32_t>(CONFIG_ADDRESS)) return;
  config_seen = true;
  config_seen_word = word;
}

// A region compared with the device; show: the progress counter of each word
// (verify), none for the read-back after programming. Each word's counter is
// printed when its word comes in, so the output is the same however deep
// the lines read ahead. skip (the folded read-back): words programming read
// already, stepped over with Increment; nullptr compares every word.
int16_t compare(const uint16_t* words, int16_t count, uint16_t mask, int16_t read_command,
                uint32_t start, bool show, int32_t from_pc = -1, const region* skip = nullptr) {
  reach_region(start, from_pc);
  const auto skipped = [&](int16_t i) { return skip != nullptr && already_checked(*skip, i); };
  int16_t i = 0;
  while (i < count) {
    if (skipped(i)) {
      send_command(cmd().increment);
      ++i;
      continue;
    }
    int16_t run_end = i;
    while (run_end < count && !skipped(run_end)) ++run_end;
    read_queue q;
    read_queue_start(q, read_command, static_cast<int16_t>(run_end - i));
    for (; i < run_end; ++i) {
      const auto word = static_cast<uint16_t>(read_queue_next(q) & WORD_MASK);
      const uint32_t address = start + static_cast<uint32_t>(i);
      note_config_word(address, word);
      if (show) show_progress(i);
      if ((word & mask) != (words[i] & mask)) {
        read_queue_drop(q);
        report_compared(static_cast<int16_t>(address), word, words[i], mask);
        return 0;
      }
    }
    read_queue_finish(q);
  }
  return 1;
}

// True when programming read every word of the region already.
bool all_checked(const region& r) {
  for (int16_t i = 0; i < r.count; ++i)
    if (!already_checked(r, i)) return false;
  return true;
}

// Every region of the image compared in order. The families whose table row
// says one_config_entry go on from the IDs to the configuration word(s)
// without a new entry into programming mode (each entry with VPP first costs
// two power-up times); the others enter once per region, as they always did.
// fold: the read-back after programming, which leaves out what programming
// read already (a region read whole needs no entry at all).
int16_t compare_all(bool show, int first = 0, int end = REGION_COUNT, bool fold = false) {
  config_seen = false;
  region table[REGION_COUNT];
  build_regions(table);
  int32_t pc = -1;  // where the address counter stands in the configuration space
  for (int k = first; k < end; ++k) {
    const region& r = table[k];
    if (!r.included) continue;
    if (fold && all_checked(r)) {
      if (r.words == &config_word) note_config_word(CONFIG_ADDRESS, checked_config_value);
      pc = -1;
      continue;
    }
    const bool stay = config_space_in_one_entry() && pc >= 0 && in_config_area(r.start) &&
                      r.start >= static_cast<uint32_t>(pc);
    if (compare(r.words, r.count, r.mask, r.read_command, r.start, show, stay ? pc : -1,
                fold ? &r : nullptr) == 0)
      return 0;
    pc = in_config_area(r.start) ? static_cast<int32_t>(r.start + static_cast<uint32_t>(r.count)) : -1;
  }
  return 1;
}

}  // namespace

int16_t verify_region(const uint16_t* words, int16_t count, uint16_t mask, int16_t read_command,
                      int16_t start) {
  return compare(words, count, mask, read_command, static_cast<uint32_t>(start), true);
}

bool read_back_before_config_needed() { return can_verify != 0 && image_protects(); }

int16_t read_back_before_config() {
  read_back_early = true;
  return compare_all(false, 0, CONFIG_REGION, fold_read_back);
}

// The read-back after programming: every word of every region programmed
// (with the folded passes, every word programming has not read already),
// without progress output. Returns 0 at the first mismatch, reported.
int16_t read_back_all() {
  const int first = read_back_early ? CONFIG_REGION : 0;
  read_back_early = false;
  return compare_all(false, first, REGION_COUNT, fold_read_back);
}

int16_t verify_all() {
  print_unless_silent("Verifying ...\n");
  return compare_all(true);
}

uint16_t read_config() {
  // Where one entry reaches the configuration space, programming ended with
  // the read-back, which read the word (note_config_word).
  if (config_space_in_one_entry() && config_seen) return config_seen_word;
  enter_program_mode();
  goto_config_address(CONFIG_ADDRESS);
  return read_word(cmd().read_program, WORD_MASK);
}

bool read_all() {
  print_unless_silent("Reading ...\n");
  code_last = -1;
  data_last = -1;
  id_addr = 0;
  config_addr = 0;
  config2_addr = 0;

  // A negative size reads nothing here, yet it is not 0: the ID locations
  // and the configuration word below are still read.
  if (code_size != 0) {
    enter_program_mode();
    read_words(code_mem, code_size, cmd().read_program, WORD_MASK);
    for (int16_t i = 0; i < code_size; ++i)
      if (code_mem[i] != BLANK_WORD) code_last = i;
  }

  if (data_size != 0) {
    enter_program_mode();
    read_words(data_mem, data_size, cmd().read_data, BYTE_MASK);
    for (int16_t i = 0; i < data_size; ++i)
      if (data_mem[i] != BLANK_DATA) data_last = i;
    if (data_last >= 0) data_last = static_cast<int16_t>(data_last + DATA_BASE);
  }

  if (code_size != 0) {
    enter_program_mode();
    goto_config_address(ID_BASE);
    read_words(id_mem, 4, cmd().read_program, WORD_MASK);
    for (int i = 0; i < 4; ++i)
      if (id_mem[i] != BLANK_WORD) id_addr = ID_BASE;
    for (int i = 0; i < 3; ++i) send_command(cmd().increment);  // 0x2004 .. 0x2007
    const uint16_t w = read_word(cmd().read_program, WORD_MASK);
    config_word = w;
    if (w != BLANK_WORD) config_addr = CONFIG_ADDRESS;
    if (config2_enabled != 0) {
      send_command(cmd().increment);  // 0x2008
      config_word2 = read_word(cmd().read_program, WORD_MASK);
      // Unimplemented bits read as ones: the word is present when an
      // implemented bit differs from blank.
      if ((config_word2 & config_mask(1)) != (BLANK_WORD & config_mask(1))) config2_addr = CONFIG2_ADDRESS;
    }
  }

  return code_last != -1 || data_last != -1 || id_addr != 0 || config_addr != 0;
}

void memops_forget_early_read_back() { read_back_early = false; }

void memops_fold_passes() {
  fold_read_back = true;
  forget_checked();
}

void memops_mark_checked(const region& r, int16_t first, int16_t end) {
  for (int16_t i = first; i < end && i < r.count; ++i) note_checked(r, i, r.words[i]);
}

void memops_reset_state() {
  read_back_early = false;
  fold_read_back = false;
  forget_checked();
  config_seen = false;
  config_seen_word = BLANK_WORD;
  family_reset_state();
}
