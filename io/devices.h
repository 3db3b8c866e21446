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

// How programming mode is entered where the circuit switches VDD.
enum class entry_order : int16_t {
  vdd_first,  // VDD on, then MCLR to VPP
  vpp_first,  // MCLR to VPP, then VDD (chips whose own code may run when powered first)
};

struct device_entry {
  const char* name;     // "16F84"; nullptr in the end row
  int16_t number;       // the f switch's number: the digits after "16F"
  int16_t code_words;   // program memory words
  int16_t data_bytes;   // data EEPROM bytes
  int16_t is_a;         // 1: the A variant of number (-f877A), 0 otherwise
  device_family family;
  uint16_t device_id;   // the ID word at 0x2006 under id_mask; 0 when the device has none
  uint16_t id_mask;     // 0x3FE0 (bits 4-0 are the revision); 0 when the device has none
  int16_t latch_words;  // program words one programming cycle writes (a latch block)
  int16_t program_ms;   // one program memory write (word or block)
  int16_t data_ms;      // one data EEPROM or configuration word write
  int16_t erase_ms;     // one bulk erase, chip erase or protection-clear cycle
  int16_t config_words; // configuration words at 0x2007 (and 0x2008)
  uint16_t config_mask[2];  // bits of each configuration word that verify compares
  entry_order entry;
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

// Device command codes of the serial programming protocol.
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
