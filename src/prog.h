// The entry, the run sequence, the switches, the device table and the
// memory operations.
#pragma once
#include <cstdint>

#include "hw.h"
#include "io/devices.h"

// ---- Run settings (filled once from the command line) -------------------
extern const char* file_name;  // nullptr = no file given
extern int16_t opt_dump, opt_erase, opt_verify, opt_go, opt_debug, opt_silent,
    opt_no_read, opt_update, opt_mplab, opt_winui, opt_config, opt_record, opt_purge;
extern uint16_t config_value;
extern int16_t pause_at_exit;

// Returns every run setting to its program-start value (tests, fuzzers).
void prog_reset_settings();
// Returns every module (run settings, device, memory operations, hardware,
// image, hex reader and writer, port and platform hooks) to its
// program-start state: the one reset the tests, fuzzers and benchmarks call.
void reset_all_modules();

// ---- Command line -----------------------------------------------------------
// Reads argv[1..argc-1]: switch groups and the one file name.
void read_command_line(int argc, char** argv);
void parse_switches(const char* group);
// Cuts text at its first ':' (first gets what precedes it, second the rest;
// without ':' second is empty). Both buffers receive NUL-terminated copies.
void split_at_colon(const char* text, char* first, char* second, int size);
void parse_config_value(const char* text);
void set_timing(const char* text);
void set_hardware(const char* text);
void print_usage();
[[noreturn]] void usage_stop(const char* message);

// ---- Device table -----------------------------------------------------------
// device_entry and device_table: io/devices.h
// Sizes from an f switch's value; a value that names a device also selects
// its row ("877", "877A", "88"), two numbers set sizes only.
void select_device(const char* text);
extern const device_entry* selected_device;  // the row the f switches named; nullptr: none
extern int16_t sizes_from_switch;            // 1: an f switch set sizes without naming a row
// The f value that named no known device and was not two sizes ("99",
// "16F84"), for the warning; nullptr when there is none.
const char* device_switch_text();

// ---- The device in the socket ----------------------------------------------
// The row whose programming algorithm the run uses: the selected row, or the
// one the device ID named; nullptr: the original algorithm, no row known.
extern const device_entry* active_device;
// Reads the device ID (when the circuit can read) and settles active_device
// before the device is erased, programmed, verified or read; stops the run
// when the chip in the socket is another known device, or when nothing
// answers on a newer device's row.
void identify_device();
// From the active device's family (the 16F83/84's when no row is known):
// whether its writes take the user's programming cycle (the t switch), whether
// program_all ends with the read-back itself, and whether one entry reaches
// the IDs and the configuration words.
bool uses_user_cycle();
// The command codes of the active device's family.
const command_codes& cmd();
bool programming_reads_back();
bool config_space_in_one_entry();
// True while the device is still in the programming-mode entry in which its
// ID was read (in the configuration space): an erase can follow without a
// new entry.
bool still_in_id_entry();
void reset_device_state();

// ---- What the program supports (zot --devices, zot --circuits) -------------
const char* device_family_name(device_family family);
void print_device_list();
void print_circuit_list();

// ---- Knowing the chip: --identify, --blank, --decode (prog_identify.cpp) ---
// Takes the job options out of argv (wherever they stand) and returns the
// arguments left; the switches and the file argument are read as always.
int take_job_options(int argc, char** argv);
// --decode: decodes the word(s) or the hex file named by the file argument
// for the f switch's device, without hardware, and ends the run.
void decode_if_requested();
// --identify or --blank was given: checked instead of the usual validation,
// then run (never returns) once the port is known.
bool chip_job_requested();
void validate_chip_job();
[[noreturn]] void run_chip_job();
// After the mismatch line of a configuration word: the fields that differ.
void report_field_differences(int16_t address, uint16_t got, uint16_t wanted);

// ---- Run sequence -----------------------------------------------------------
int run(int argc, char** argv);
void configure_with_banner();
void prepare_image(const char* name);

// ---- The family's algorithms (prog_family.cpp) ------------------------------
// Erases the chip by its family's erase algorithm.
void erase_all();
// Programs the image by its family's write algorithm; 0 at the first word
// that reads back wrong (reported).
int16_t program_all();
// The timed families' programming (their own cycles, latch blocks, read
// before write, the read-back at the end).
int16_t family_program_all();
void family_reset_state();
// The bits of configuration word index (0: 0x2007, 1: 0x2008) that verify
// compares: the device row's implemented bits, every bit when no row is known.
uint16_t config_mask(int16_t index);

// ---- Memory operations ------------------------------------------------------
// True when configuration word word protects memory from reading on the
// active device (on any family when no row is known).
bool config_protects(uint16_t word);
// "%04X\r" progress (not under m) and the mismatch line of programming and
// verification; a read command and its data frame under mask.
void show_progress(int16_t index);

// Consecutive words read ahead as deep as the lines allow (io::Lines::depth,
// at most READ_AHEAD): each word's read command, read frame and Increment
// are queued before the oldest is collected, so one transfer carries many
// words. At depth 1 each word is read and collected at once and its
// Increment goes out only when the next word is asked for (or at
// read_queue_finish), the word-by-word order. The device sees the same
// commands either way; words queued beyond the point where a caller stops
// are read and dropped.
constexpr int16_t READ_AHEAD = 64;
struct read_queue {
  queued_read slots[READ_AHEAD];
  int16_t read_command;
  int16_t count;      // words to read from the address counter on
  int16_t depth;      // words queued ahead at most
  int16_t queued;     // words queued so far
  int16_t collected;  // words collected so far
  bool increment_owed;  // depth 1: the last word's Increment is still to go out
};
void read_queue_start(read_queue& q, int16_t read_command, int16_t count);
// The next word (the 14 bits of its frame, unmasked).
uint16_t read_queue_next(read_queue& q);
// Collects and drops whatever is still queued (the caller stops here).
void read_queue_drop(read_queue& q);
// After the last word wanted: its Increment, where still owed.
void read_queue_finish(read_queue& q);
// Reads count words into into[] from the address counter on, each followed
// by Increment (read ahead as deep as the lines allow).
void read_words(uint16_t* into, int16_t count, int16_t read_command, uint16_t mask);
void report_mismatch(int16_t address, uint16_t got, uint16_t wanted);
// The mismatch line of a word compared under mask: a configuration word
// (0x2007, 0x2008) shows every bit read and every bit the image gives,
// other words what was compared.
void report_compared(int16_t address, uint16_t got, uint16_t wanted, uint16_t mask);
uint16_t read_word(int16_t read_command, uint16_t mask);
void program_word(uint16_t word);

// ---- One region walk -------------------------------------------------------
enum class memory_kind : int16_t { code, data, config };
// A region of the image as it is programmed and compared: its words, where
// the device keeps them (a wide word address from the family's memory map)
// and how they are written.
struct region {
  const uint16_t* words;
  int16_t count;
  uint16_t mask;        // the bits compared
  uint16_t write_mask;  // the bits written
  uint16_t load_command, read_command;
  uint32_t start;
  memory_kind kind;
  bool included;
};
constexpr int REGION_COUNT = 5;  // program memory, data, IDs, configuration word(s)
constexpr int CONFIG_REGION = 3;  // the configuration word(s) come last
// The image's regions in the order they are programmed and verified.
void build_regions(region (&table)[REGION_COUNT]);
// The write of one word or latch block, by the family's write algorithm.
void write_latches(memory_kind kind, bool erased);
// The user's programming cycle: Begin Programming and the wait.
void write_user_cycle(memory_kind kind);
// Enters programming mode and moves the address counter to start: through
// the configuration space when start lies in it, or with by_config whenever
// start lies at or above it (the timed families reach their data EEPROM so).
void enter_region(uint32_t start, bool by_config);
// Programs one region word by word: read before write (not after a chip
// erase, erased), write only what differs, read back once; false at a word
// that reads back wrong (reported). by_config: the region is reached through
// the configuration space however high it lies; in_mode: the region before
// ended in the configuration space, which Load Configuration reaches again.
bool program_words(const region& r, bool erased, bool in_mode, bool by_config);
// Load Configuration, then Increments from the family's configuration space
// (0x2000 today) up to target, a wide word address.
void goto_config_address(uint32_t target);
void erase_sequence();
// The original erase algorithms: Protection Clear at 0x2007, then program
// and data memory; the 16F62x's adds a bulk erase of data memory.
void erase_protect_clear();
void erase_protect_clear_and_data();
// The original families' programming: each region word by word, read before
// write, one cycle of the user's time, read back.
int16_t program_regions();
void memops_forget_early_read_back();
// The folded passes of a family's own programming (family_program_all):
// from now on the words programming reads as the image wants them (read
// before write and kept, or written and read back) are left out of the
// read-back after programming, which reads the rest. program_regions ends
// it: the original families read everything back.
void memops_fold_passes();
// Words first..end-1 of region r read from the device already, as the
// image wants them (a latch block the chip held already).
void memops_mark_checked(const region& r, int16_t first, int16_t end);
// After program_all: reads every programmed word back once more (with the
// folded passes, those programming has not read already), silently; 0
// (with the mismatch line) when one differs.
int16_t read_back_all();
// A configuration word that protects memory (code or data protection)
// hides it from the read-back after programming: programming then calls
// read_back_before_config just before it writes the configuration word,
// which reads back everything before it, silently, while it can be read;
// read_back_all then compares only the configuration word(s).
bool read_back_before_config_needed();
// 0 (with the mismatch line) when a word differs.
int16_t read_back_before_config();
int16_t verify_region(const uint16_t* words, int16_t count, uint16_t mask,
                      int16_t read_command, int16_t start);
int16_t verify_all();
uint16_t read_config();
bool read_all();
// Forgets what the memory operations remember between calls (the early
// read-back, the configuration word last compared, the chip's code read).
void memops_reset_state();
