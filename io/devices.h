// The devices the programmer knows, as data: one row per device, read by the
// program (device selection, the programming algorithms, the ID check), by
// the simulator (its chips' sizes, IDs and times) and by the documentation
// (zot --devices).
#pragma once
#include <cstdint>

// The programming algorithm a device needs. The original three families and
// the chips that replaced them differ in their erase commands, in what
// Begin Erase/Programming does and in how many words one cycle writes.
enum class device_family : int16_t {
  f83_84,    // 16F83, 16F84 (and the table's 16F85/86)
  f84a,      // 16F84A
  f62x,      // 16F627, 16F628
  f62xa,     // 16F627A, 16F628A, 16F648A
  f87x,      // 16F870 to 16F877
  f87xa,     // 16F873A to 16F877A
  f87_88,    // 16F87, 16F88
  f818_819,  // 16F818, 16F819
};

struct device_entry;

// How programming mode is entered where the circuit switches VDD.
enum class entry_order : int16_t {
  vdd_first,  // VDD on, then MCLR to VPP
  vpp_first,  // MCLR to VPP, then VDD (chips whose own code may run when powered first)
  // (room for the low-voltage key: PGM or a key sequence with MCLR low)
};

// How a family erases the whole chip.
enum class erase_algorithm : int16_t {
  protect_clear,           // Protection Clear at 0x2007, then program and data memory, each one
                           // programming cycle of the user's time (16F83/84, 16F87x)
  protect_clear_and_data,  // the same, then Bulk Erase Data (16F62x: an unprotected chip keeps
                           // its EEPROM)
  protect_clear_timed,     // the 16F84's sequence at 0x2007, then Bulk Erase Program and Bulk
                           // Erase Data, each timed by the row's erase time (16F84A)
  bulk_in_config,          // Bulk Erase Program and Bulk Erase Data from the configuration space:
                           // IDs, configuration word and protection too (16F62xA)
  chip_erase,              // one Chip Erase, protection included (16F87xA, 16F87/88, 16F818/819)
};

// What one write of the latches is.
enum class write_algorithm : int16_t {
  user_cycle,        // Begin Programming and one programming cycle of the user's time (t switch)
  self_timed,        // Begin Erase/Programming, timed by the chip; the row's times (16F84A, 62xA)
  erase_or_timed,    // after a chip erase a timed program-only cycle, else erase and write
                     // (16F87xA)
  programmer_timed,  // Begin Programming Only, the wait, End Programming, the discharge time
                     // (16F87/88, 16F818/819)
};

// Device command codes of the serial programming protocol, per family (the
// families of today share one set).
struct command_codes {
  uint16_t load_config, protect_clear_1, load_program, load_data, read_program, read_data,
      increment, protect_clear_2, begin_programming, bulk_erase_program, bulk_erase_data,
      end_programming, begin_programming_only, chip_erase;
};

// Where each memory lies, in word addresses of the device's address counter
// (wide: the next families place their configuration space at 0x8000 and
// their EEPROM at 0xF000).
struct memory_map {
  uint32_t code;         // program memory
  uint32_t config;       // the configuration space, reached by Load Configuration: the IDs first
  uint32_t device_id;    // the device ID word
  uint32_t config_word;  // the first configuration word (a second one follows it)
  uint32_t config_end;   // the last word the program writes in the configuration space
  uint32_t data;         // data EEPROM, as the hex file places it
};

// A word the chip's maker programmed and an erase must keep (an oscillator
// calibration); none on today's families.
struct calibration_place {
  uint32_t address;
  uint16_t mask;
};

// One row per family: what programming it takes. A device row names its
// family; the program picks each operation from here once. The
// configuration word's fields, for decoding, are the family's layouts in
// io/config_fields (config_layout_of).
struct family_entry {
  device_family family;
  const char* name;  // "16F87xA", as zot --devices shows it
  entry_order entry;
  erase_algorithm erase;
  write_algorithm write;
  int16_t row_words;  // program words one write cycle writes (the latch block)
  const calibration_place* calibration;  // calibration_count places
  int16_t calibration_count;
  const command_codes* commands;
  memory_map map;
  uint16_t protection_bits;  // the configuration word's bits that protect memory from reading
  uint32_t discharge_us;     // TDIS after End Programming; 0 when the chip ends its own cycles
  int16_t writes_only_clear;  // 1: a write only clears bits, a set bit needs an erase first
  int16_t one_config_entry;   // 1: one entry goes from the IDs through the configuration words
  int16_t needs_answer;       // 1: a chip whose ID reads blank or zero is not there
};

// The program's row buffers hold this many words: no family's row_words may
// be larger.
constexpr int16_t MAX_ROW_WORDS = 32;
constexpr int FAMILY_COUNT = 8;
extern const family_entry family_table[FAMILY_COUNT];
// The family of row; the 16F83/84's (the original algorithm) for nullptr, a
// device no row names.
const family_entry& family_of(const device_entry* row);

struct device_entry {
  const char* name;     // "16F84"; nullptr in the end row
  int16_t number;       // the f switch's number: the digits after "16F"
  int16_t code_words;   // program memory words
  int16_t data_bytes;   // data EEPROM bytes
  int16_t is_a;         // 1: the A variant of number (-f877A), 0 otherwise
  device_family family;
  uint16_t device_id;   // the ID word at 0x2006 under id_mask; 0 when the device has none
  uint16_t id_mask;     // 0x3FE0 (bits 4-0 are the revision); 0 when the device has none
  int16_t latch_words;  // program words one programming cycle writes: the family's row_words
  int16_t program_ms;   // one program memory write (word or block)
  int16_t data_ms;      // one data EEPROM or configuration word write
  int16_t erase_ms;     // one bulk erase, chip erase or protection-clear cycle
  int16_t config_words; // configuration words at 0x2007 (and 0x2008)
  uint16_t config_mask[2];  // bits of each configuration word that verify compares
  int16_t in_spec_table;    // 1: one of the thirteen original rows
};

// Every device, the thirteen original rows first in their order, then the
// newer chips, then the end row (name nullptr, number 0, 8192 words and 256
// bytes; its other fields are never used).
extern const device_entry device_table[];

// The bits of the configuration word at 0x2007 that protect memory from
// reading: while any of them is 0, protected program words read 0000 and
// protected data bytes 00 (the ID words and the configuration words always
// read plainly). For row nullptr (a device no row names) the bits of every
// family together.
uint16_t read_protection_bits(const device_entry* row);

// The row for f switch number and variant, or nullptr.
const device_entry* find_device_row(int16_t number, int16_t is_a);
// The row whose ID matches word (under its mask), or nullptr. Devices
// without an ID never match.
const device_entry* device_by_id(uint16_t word);
// The row named by text such as "84", "84A", "628a", "16F877A", or nullptr.
const device_entry* device_by_name(const char* text);

// Device command codes of the serial programming protocol (every family's
// today: family_entry::commands).
constexpr uint16_t CMD_LOAD_CONFIG = 0x00;
constexpr uint16_t CMD_PROTECT_CLEAR_1 = 0x01;
constexpr uint16_t CMD_LOAD_PROGRAM = 0x02;
constexpr uint16_t CMD_LOAD_DATA = 0x03;
constexpr uint16_t CMD_READ_PROGRAM = 0x04;
constexpr uint16_t CMD_READ_DATA = 0x05;
constexpr uint16_t CMD_INCREMENT = 0x06;
constexpr uint16_t CMD_PROTECT_CLEAR_2 = 0x07;
constexpr uint16_t CMD_BEGIN_PROGRAMMING = 0x08;
constexpr uint16_t CMD_BULK_ERASE_PROGRAM = 0x09;
constexpr uint16_t CMD_BULK_ERASE_DATA = 0x0B;
constexpr uint16_t CMD_END_PROGRAMMING = 0x17;
constexpr uint16_t CMD_BEGIN_PROGRAMMING_ONLY = 0x18;
constexpr uint16_t CMD_CHIP_ERASE = 0x1F;

// Device addresses.
constexpr uint16_t DEVICE_ID_WORD = 0x2006;
constexpr uint16_t DEVICE_ID_MASK = 0x3FE0;
