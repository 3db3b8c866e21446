#include "io/devices.h"

#include <cctype>
#include <cstdlib>

namespace {
constexpr uint16_t M = DEVICE_ID_MASK;
constexpr auto VDD = entry_order::vdd_first;
constexpr auto VPP = entry_order::vpp_first;
}  // namespace

// Sizes as the data sheets give them (the 16F874 has 128 data bytes, the
// 16F876 8192 words and 256 bytes, like their larger siblings). Times are
// the longest waits the programming specifications ask for. The masks are
// the configuration words' implemented bits (the 16F62x's bit 9 and the
// 16F87x's bit 10 are unimplemented and read 1).
const device_entry device_table[] = {
    // name      number words bytes A  family                      ID     mask latch prog data erase cfg  masks            entry spec
    {"16F83",    83,   512,  64,  0, device_family::f83_84,   0x0000, 0, 1, 20, 20, 10, 1, {0x3FFF, 0}, VDD, 1},
    {"16F84",    84,   1024, 64,  0, device_family::f83_84,   0x0000, 0, 1, 20, 20, 10, 1, {0x3FFF, 0}, VDD, 1},
    {"16F85",    85,   1024, 64,  0, device_family::f83_84,   0x0000, 0, 1, 20, 20, 10, 1, {0x3FFF, 0}, VDD, 1},
    {"16F86",    86,   2048, 64,  0, device_family::f83_84,   0x0000, 0, 1, 20, 20, 10, 1, {0x3FFF, 0}, VDD, 1},
    {"16F627",   627,  1024, 128, 0, device_family::f62x,     0x07A0, M, 1, 13, 13, 15, 1, {0x3DFF, 0}, VPP, 1},
    {"16F628",   628,  2048, 128, 0, device_family::f62x,     0x07C0, M, 1, 13, 13, 15, 1, {0x3DFF, 0}, VPP, 1},
    {"16F870",   870,  2048, 64,  0, device_family::f87x,     0x0D00, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, VDD, 1},
    {"16F871",   871,  2048, 64,  0, device_family::f87x,     0x0D20, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, VDD, 1},
    {"16F872",   872,  2048, 64,  0, device_family::f87x,     0x08E0, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, VDD, 1},
    {"16F873",   873,  4096, 128, 0, device_family::f87x,     0x0960, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, VDD, 1},
    {"16F874",   874,  4096, 128, 0, device_family::f87x,     0x0920, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, VDD, 1},
    {"16F876",   876,  8192, 256, 0, device_family::f87x,     0x09E0, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, VDD, 1},
    {"16F877",   877,  8192, 256, 0, device_family::f87x,     0x09A0, M, 1, 8,  8,  8,  1, {0x3BFF, 0}, VDD, 1},
    {"16F84A",   84,   1024, 64,  1, device_family::f84a,     0x0560, M, 1, 8,  8,  10, 1, {0x3FFF, 0}, VDD, 0},
    {"16F627A",  627,  1024, 128, 1, device_family::f62xa,    0x1040, M, 1, 4,  6,  6,  1, {0x21FF, 0}, VPP, 0},
    {"16F628A",  628,  2048, 128, 1, device_family::f62xa,    0x1060, M, 1, 4,  6,  6,  1, {0x21FF, 0}, VPP, 0},
    {"16F648A",  648,  4096, 256, 1, device_family::f62xa,    0x1100, M, 1, 4,  6,  6,  1, {0x21FF, 0}, VPP, 0},
    {"16F873A",  873,  4096, 128, 1, device_family::f87xa,    0x0E40, M, 8, 1,  10, 10, 1, {0x2FCF, 0}, VDD, 0},
    {"16F874A",  874,  4096, 128, 1, device_family::f87xa,    0x0E60, M, 8, 1,  10, 10, 1, {0x2FCF, 0}, VDD, 0},
    {"16F876A",  876,  8192, 256, 1, device_family::f87xa,    0x0E00, M, 8, 1,  10, 10, 1, {0x2FCF, 0}, VDD, 0},
    {"16F877A",  877,  8192, 256, 1, device_family::f87xa,    0x0E20, M, 8, 1,  10, 10, 1, {0x2FCF, 0}, VDD, 0},
    {"16F87",    87,   4096, 256, 0, device_family::f87_88,   0x0720, M, 4, 2,  10, 10, 2, {0x3FFF, 0x0003}, VPP, 0},
    {"16F88",    88,   4096, 256, 0, device_family::f87_88,   0x0760, M, 4, 2,  10, 10, 2, {0x3FFF, 0x0003}, VPP, 0},
    {"16F818",   818,  1024, 128, 0, device_family::f818_819, 0x04C0, M, 4, 1,  10, 8,  1, {0x3FFF, 0}, VPP, 0},
    {"16F819",   819,  2048, 256, 0, device_family::f818_819, 0x04E0, M, 4, 1,  10, 8,  1, {0x3FFF, 0}, VPP, 0},
    {nullptr,    0,    8192, 256, 0, device_family::f83_84,   0x0000, 0, 1, 20, 20, 10, 1, {0x3FFF, 0}, VDD, 0},
};

namespace {

// Per family, from the data sheets' configuration word: the code protection
// bits (on the 16F62x and 16F87x two pairs that select a range) and CPD.
struct protection_row {
  device_family family;
  uint16_t bits;
};
constexpr protection_row protection_table[] = {
    {device_family::f83_84, 0x3FF0},    // CP, bits 13-4
    {device_family::f84a, 0x3FF0},      // CP, bits 13-4
    {device_family::f62x, 0x3D00},      // CP1:CP0 bits 13-12 and 11-10, CPD 8
    {device_family::f62xa, 0x2100},     // CP 13, CPD 8
    {device_family::f87x, 0x3130},      // CP1:CP0 bits 13-12 and 5-4, CPD 8
    {device_family::f87xa, 0x2100},     // CP 13, CPD 8
    {device_family::f87_88, 0x2100},    // CP 13, CPD 8
    {device_family::f818_819, 0x2100},  // CP 13, CPD 8
};

}  // namespace

uint16_t read_protection_bits(const device_entry* row) {
  uint16_t every = 0;
  for (const protection_row& p : protection_table) {
    if (row != nullptr && p.family == row->family) return p.bits;
    every = static_cast<uint16_t>(every | p.bits);
  }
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
  if ((text[0] == '1') && text[1] == '6' && (text[2] == 'F' || text[2] == 'f')) text += 3;
  if (!std::isdigit(static_cast<unsigned char>(*text))) return nullptr;
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  int16_t is_a = 0;
  if (*end == 'A' || *end == 'a') {
    is_a = 1;
    ++end;
  }
  if (*end != '\0' || number <= 0 || number > 9999) return nullptr;
  return find_device_row(static_cast<int16_t>(number), is_a);
}
