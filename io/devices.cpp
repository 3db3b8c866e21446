#include "io/devices.h"

#include <cctype>
#include <cstdlib>

namespace {
constexpr uint16_t M = DEVICE_ID_MASK;
}  // namespace

// Sizes as the data sheets give them (the 16F874 has 128 data bytes, the
// 16F876 8192 words and 256 bytes, like their larger siblings). Times are
// the longest waits the programming specifications ask for. The masks are
// the configuration words' implemented bits (the 16F62x's bit 9 and the
// 16F87x's bit 10 are unimplemented and read 1).
const device_entry device_table[] = {
    // name      number words bytes A  family                      ID     mask latch prog data erase cfg  masks            spec
    {"16F83",    83,   512,  64,  0, device_family::f83_84,   0x0000, 0, 1, 20, 20, 10, 1, {0x3FFF, 0}, 1},
    {"16F84",    84,   1024, 64,  0, device_family::f83_84,   0x0000, 0, 1, 20, 20, 10, 1, {0x3FFF, 0}, 1},
    {"16F85",    85,   1024, 64,  0, device_family::f83_84,   0x0000, 0, 1, 20, 20, 10, 1, {0x3FFF, 0}, 1},
    {"16F86",    86,   2048, 64,  0, device_family::f83_84,   0x0000, 0, 1, 20, 20, 10, 1, {0x3FFF, 0}, 1},
    {"16F627",   627,  1024, 128, 0, device_family::f62x,     0x07A0, M, 1, 13, 13, 15, 1, {0x3DFF, 0}, 1},
    {"16F628",   628,  2048, 128, 0, device_family::f62x,     0x07C0, M, 1, 13, 13, 15, 1, {0x3DFF, 0}, 1},
    {"16F870",   870,  2048, 64,  0, device_family::f87x,     0x0D00, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, 1},
    {"16F871",   871,  2048, 64,  0, device_family::f87x,     0x0D20, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, 1},
    {"16F872",   872,  2048, 64,  0, device_family::f87x,     0x08E0, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, 1},
    {"16F873",   873,  4096, 128, 0, device_family::f87x,     0x0960, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, 1},
    {"16F874",   874,  4096, 128, 0, device_family::f87x,     0x0920, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, 1},
    {"16F876",   876,  8192, 256, 0, device_family::f87x,     0x09E0, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, 1},
    {"16F877",   877,  8192, 256, 0, device_family::f87x,     0x09A0, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, 1},
    {"16F84A",   84,   1024, 64,  1, device_family::f84a,     0x0560, M, 1, 8,  8,  10, 1, {0x3FFF, 0}, 0},
    {"16F627A",  627,  1024, 128, 1, device_family::f62xa,    0x1040, M, 1, 4,  6,  6,  1, {0x21FF, 0}, 0},
    {"16F628A",  628,  2048, 128, 1, device_family::f62xa,    0x1060, M, 1, 4,  6,  6,  1, {0x21FF, 0}, 0},
    {"16F648A",  648,  4096, 256, 1, device_family::f62xa,    0x1100, M, 1, 4,  6,  6,  1, {0x21FF, 0}, 0},
    {"16F873A",  873,  4096, 128, 1, device_family::f87xa,    0x0E40, M, 8, 1,  10, 10, 1, {0x2FCF, 0}, 0},
    {"16F874A",  874,  4096, 128, 1, device_family::f87xa,    0x0E60, M, 8, 1,  10, 10, 1, {0x2FCF, 0}, 0},
    {"16F876A",  876,  8192, 256, 1, device_family::f87xa,    0x0E00, M, 8, 1,  10, 10, 1, {0x2FCF, 0}, 0},
    {"16F877A",  877,  8192, 256, 1, device_family::f87xa,    0x0E20, M, 8, 1,  10, 10, 1, {0x2FCF, 0}, 0},
    {"16F87",    87,   4096, 256, 0, device_family::f87_88,   0x0720, M, 4, 2,  10, 10, 2, {0x3FFF, 0x0003}, 0},
    {"16F88",    88,   4096, 256, 0, device_family::f87_88,   0x0760, M, 4, 2,  10, 10, 2, {0x3FFF, 0x0003}, 0},
    {"16F818",   818,  1024, 128, 0, device_family::f818_819, 0x04C0, M, 4, 1,  10, 8,  1, {0x3FFF, 0}, 0},
    {"16F819",   819,  2048, 256, 0, device_family::f818_819, 0x04E0, M, 4, 1,  10, 8,  1, {0x3FFF, 0}, 0},
    {nullptr,    0,    8192, 256, 0, device_family::f83_84,   0x0000, 0, 1, 20, 20, 10, 1, {0x3FFF, 0}, 0},
};

namespace {

constexpr auto VDD = entry_order::vdd_first;
constexpr auto VPP = entry_order::vpp_first;
constexpr command_codes COMMANDS = {
    CMD_LOAD_CONFIG,       CMD_PROTECT_CLEAR_1,   CMD_LOAD_PROGRAM,      CMD_LOAD_DATA,
    CMD_READ_PROGRAM,      CMD_READ_DATA,         CMD_INCREMENT,         CMD_PROTECT_CLEAR_2,
    CMD_BEGIN_PROGRAMMING, CMD_BULK_ERASE_PROGRAM, CMD_BULK_ERASE_DATA,  CMD_END_PROGRAMMING,
    CMD_BEGIN_PROGRAMMING_ONLY, CMD_CHIP_ERASE};
// Program memory at 0, the configuration space at 0x2000 (IDs 0x2000-3, the
// device ID 0x2006, configuration words 0x2007 and 0x2008), EEPROM at 0x2100.
constexpr memory_map MID_RANGE = {0x0000, 0x2000, 0x2006, 0x2007, 0x2008, 0x2100};

using E = erase_algorithm;
using W = write_algorithm;

}  // namespace

// The protection bits from the data sheets' configuration word: the code
// protection bits (on the 16F62x and 16F87x two pairs that select a range)
// and CPD.
const family_entry family_table[FAMILY_COUNT] = {
    // family                  name          entry erase                      write             row cal       codes      map        protect TDIS clear one  answer
    {device_family::f83_84,   "16F83/84",   VDD, E::protect_clear,          W::user_cycle,       1, nullptr, 0, &COMMANDS, MID_RANGE, 0x3FF0, 0,   0, 0, 0},  // CP 13-4
    {device_family::f84a,     "16F84A",     VDD, E::protect_clear_timed,    W::self_timed,       1, nullptr, 0, &COMMANDS, MID_RANGE, 0x3FF0, 0,   0, 1, 1},  // CP 13-4
    {device_family::f62x,     "16F62x",     VPP, E::protect_clear_and_data, W::user_cycle,       1, nullptr, 0, &COMMANDS, MID_RANGE, 0x3D00, 0,   0, 0, 0},  // CP 13-10, CPD 8
    {device_family::f62xa,    "16F62xA",    VPP, E::bulk_in_config,         W::self_timed,       1, nullptr, 0, &COMMANDS, MID_RANGE, 0x2100, 0,   1, 1, 1},  // CP 13, CPD 8
    {device_family::f87x,     "16F87x",     VDD, E::protect_clear,          W::user_cycle,       1, nullptr, 0, &COMMANDS, MID_RANGE, 0x3130, 0,   0, 0, 0},  // CP 13-12, 5-4, CPD 8
    {device_family::f87xa,    "16F87xA",    VDD, E::chip_erase,             W::erase_or_timed,   8, nullptr, 0, &COMMANDS, MID_RANGE, 0x2100, 100, 0, 1, 1},  // CP 13, CPD 8
    {device_family::f87_88,   "16F87/88",   VPP, E::chip_erase,             W::programmer_timed, 4, nullptr, 0, &COMMANDS, MID_RANGE, 0x2100, 100, 1, 1, 1},  // CP 13, CPD 8
    {device_family::f818_819, "16F818/819", VPP, E::chip_erase,             W::programmer_timed, 4, nullptr, 0, &COMMANDS, MID_RANGE, 0x2100, 100, 1, 1, 1},  // CP 13, CPD 8
};

const family_entry& family_of(const device_entry* row) {
  const device_family family = row != nullptr ? row->family : device_family::f83_84;
  for (const family_entry& f : family_table)
    if (f.family == family) return f;
  return family_table[0];
}

uint16_t read_protection_bits(const device_entry* row) {
  if (row != nullptr) return family_of(row).protection_bits;
  uint16_t every = 0;
  for (const family_entry& f : family_table) every = static_cast<uint16_t>(every | f.protection_bits);
  return every;
}

const device_entry* find_device_row(int16_t number, int16_t is_a) {
  for (const device_entry* row = device_table; row->name != nullptr; ++row)
    if (row->number == number && row->is_a == is_a) return row;
  return nullptr;
}

const device_entry* device_by_id(uint16_t word) {
  for (const device_entry* row = device_table; row->name != nullptr; ++row)
    if (row->id_mask != 0 && (word & row->id_mask) == row->device_id) return row;
  return nullptr;
}

const device_entry* device_by_name(const char* text) {
  if (text == nullptr) return nullptr;
  // "16F" or "12F" before the number: the row's name must begin so too.
  char series = '\0';
  if (text[0] == '1' && (text[1] == '6' || text[1] == '2') && (text[2] == 'F' || text[2] == 'f')) {
    series = text[1];
    text += 3;
  }
  if (!std::isdigit(static_cast<unsigned char>(*text))) return nullptr;
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  int16_t is_a = 0;
  if (*end == 'A' || *end == 'a') {
    is_a = 1;
    ++end;
  }
  if (*end != '\0' || number <= 0 || number > 9999) return nullptr;
  const device_entry* row = find_device_row(static_cast<int16_t>(number), is_a);
  if (row != nullptr && series != '\0' && row->name[1] != series) return nullptr;
  return row;
}
