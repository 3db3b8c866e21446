#include "sim/silicon.h"

#include <cctype>
#include <cstdlib>

namespace sim {
namespace {

using namespace command;

// The silicon revision the simulated newer chips answer in device ID bits
// 4-0: nonzero, so that an ID compare without the mask fails as it would on
// real silicon. The original chips answer revision 0.
constexpr uint16_t REVISION = 0x04;

// Commands per family, as the programming specifications list them.
constexpr uint32_t ORIGINAL = commands({load_config, bulk_erase_setup_1, load_program, load_data,
                                        read_program, read_data, increment, bulk_erase_setup_2,
                                        begin_programming});
constexpr uint32_t F8X = ORIGINAL;
constexpr uint32_t F84A = ORIGINAL | commands({bulk_erase_program, bulk_erase_data,
                                               begin_programming_only});
constexpr uint32_t F62X = F84A;
constexpr uint32_t F87X = ORIGINAL | commands({begin_programming_only});
constexpr uint32_t F62XA = commands({load_config, load_program, load_data, read_program,
                                     read_data, increment, begin_programming,
                                     bulk_erase_program, bulk_erase_data});
constexpr uint32_t LATCHED = commands({load_config, load_program, load_data, read_program,
                                       read_data, increment, begin_programming,
                                       bulk_erase_program, bulk_erase_data, end_programming,
                                       begin_programming_only, chip_erase});

// One family's facts; each chip adds its name, sizes and ID.
struct FamilyFacts {
  Family family;
  uint32_t program_ms, erase_ms, setup_erase_ms, program_only_ms, erase_write_ms, data_ms;
  uint16_t latch_words, config_words;
  uint16_t config_bits[2];
  uint32_t known_commands;
  bool vpp_first, mclre_selfstart;
  uint32_t vpp_window_us;
  bool lvp;
  uint32_t hold_ns, vpp_max_mv, discharge_us;
};

// DS30262 (16F8x): command 8 erases and writes in up to 20 ms (no shorter
// figure is given); the 1-7-8-1-7 erase 10 ms. VIHH 12-14 V.
constexpr FamilyFacts PIC16F8X = {Family::pic16f8x, 20, 10, 0, 0, 0, 0, 1, 1, {0x3FFF, 0},
                                  F8X, false, false, 0, false, 100, 14000, 0};
// DS30034 (16F62x): command 8 erase 5 + program 8 ms; 0x18 programs only (8
// ms); bulk erase 0x09/0x0B 5 ms (another reading: 15). The 1-7-8-1-7 erase
// has no figure of its own (TERA): this chip needs 10 ms for it. Bit 9 of
// the configuration word is unimplemented. VPP first.
constexpr FamilyFacts PIC16F62X = {Family::pic16f62x, 13, 5, 10, 8, 0, 0, 1, 1, {0x3DFF, 0},
                                   F62X, true, false, 0, true, 5000, 13500, 0};
// DS39025 (16F87x): command 8 erase 4 + program 4 ms; 0x18 programs only
// (4 ms); the 1-7-8-1-7 erase 8 ms. Bit 10 unimplemented.
constexpr FamilyFacts PIC16F87X = {Family::pic16f87x, 8, 8, 0, 4, 0, 0, 1, 1, {0x3BFF, 0},
                                   F87X, false, false, 0, true, 5000, 14000, 0};
// The 16F84A's programming specification: command 8 8 ms (erase 4 +
// program 4), 0x18 4 ms (another reading: 8), bulk erases 8 ms (8-10).
constexpr FamilyFacts PIC16F84A = {Family::pic16f84a, 8, 8, 0, 4, 0, 0, 1, 1, {0x3FFF, 0},
                                   F84A, false, false, 0, false, 100, 14000, 0};
// DS41196 (16F62xA): command 8 writes only, 4 ms program memory, 6 ms
// EEPROM; bulk erases 6 ms. CP bit 13, bits 12-9 unimplemented. VPP first;
// MCLRE off with the internal oscillator runs at once.
constexpr FamilyFacts PIC16F62XA = {Family::pic16f62xa, 4, 6, 0, 0, 0, 6, 1, 1, {0x21FF, 0},
                                    F62XA, true, true, 0, true, 5000, 13500, 0};
// DS39589 (16F87xA): 0x18..0x17 1 ms per 8-word block; command 8 (EEPROM,
// configuration word, a block) 8 ms (8-10); chip erase 10 ms; TDIS 100 us.
// Bits 12, 5 and 4 unimplemented.
constexpr FamilyFacts PIC16F87XA = {Family::pic16f87xa, 1, 10, 0, 0, 8, 0, 8, 1, {0x2FCF, 0},
                                    LATCHED, false, false, 0, true, 5000, 13500, 100};
// DS39607 (16F87/88): 0x18..0x17 1 ms per 4-word block at 5 V (2 ms below
// 4.5 V); an EEPROM byte's erase and write 4 ms (the data sheet's typical
// EEPROM cycle; 8 ms its maximum); chip erase 10 ms; TDIS 100 us. Second
// configuration word: IESO and FCMEN only. VPP first, or within 250 us.
constexpr FamilyFacts PIC16F87_88 = {Family::pic16f87_88, 1, 10, 0, 0, 0, 4, 4, 2, {0x3FFF, 0x0003},
                                     LATCHED, true, true, 250, true, 5000, 13500, 100};
// DS39603 (16F818/819): as the 16F87/88 with a chip erase of 8 ms and one
// configuration word.
constexpr FamilyFacts PIC16F818_819 = {Family::pic16f818_819, 1, 8, 0, 0, 0, 4, 4, 1, {0x3FFF, 0},
                                       LATCHED, true, true, 250, true, 5000, 13500, 100};

Device chip(const char* name, const FamilyFacts& f, uint16_t words, uint16_t bytes, uint16_t id) {
  Device d{std::atoi(name + 3), name, f.family, words, bytes, id, f.program_ms, f.erase_ms};
  const size_t last = std::char_traits<char>::length(name) - 1;
  d.is_a = name[last] == 'A';
  d.latch_words = f.latch_words;
  d.config_words = f.config_words;
  d.setup_erase_ms = f.setup_erase_ms;
  d.program_only_ms = f.program_only_ms;
  d.erase_write_ms = f.erase_write_ms;
  d.data_ms = f.data_ms;
  d.config_bits[0] = f.config_bits[0];
  d.config_bits[1] = f.config_bits[1];
  d.known_commands = f.known_commands;
  d.vpp_first = f.vpp_first;
  d.mclre_selfstart = f.mclre_selfstart;
  d.vpp_window_us = f.vpp_window_us;
  d.lvp = f.lvp;
  d.hold_ns = f.hold_ns;
  d.vpp_max_mv = f.vpp_max_mv;
  d.discharge_us = f.discharge_us;
  return d;
}

std::vector<Device> build_devices() {
  const uint16_t R = REVISION;
  return {
      // The original device list. The 16F85 and 16F86 are named there with
      // their sizes; no document of them is known, so they are 16F84s of
      // those sizes.
      chip("16F83", PIC16F8X, 512, 64, 0),
      chip("16F84", PIC16F8X, 1024, 64, 0),
      chip("16F85", PIC16F8X, 1024, 64, 0),
      chip("16F86", PIC16F8X, 2048, 64, 0),
      chip("16F627", PIC16F62X, 1024, 128, 0x07A0),
      chip("16F628", PIC16F62X, 2048, 128, 0x07C0),
      chip("16F870", PIC16F87X, 2048, 64, 0x0D00),
      chip("16F871", PIC16F87X, 2048, 64, 0x0D20),
      chip("16F872", PIC16F87X, 2048, 64, 0x08E0),
      chip("16F873", PIC16F87X, 4096, 128, 0x0960),
      chip("16F874", PIC16F87X, 4096, 128, 0x0920),
      chip("16F876", PIC16F87X, 8192, 256, 0x09E0),
      chip("16F877", PIC16F87X, 8192, 256, 0x09A0),
      // The newer chips.
      chip("16F84A", PIC16F84A, 1024, 64, 0x0560 | R),
      chip("16F627A", PIC16F62XA, 1024, 128, 0x1040 | R),
      chip("16F628A", PIC16F62XA, 2048, 128, 0x1060 | R),
      chip("16F648A", PIC16F62XA, 4096, 256, 0x1100 | R),
      chip("16F873A", PIC16F87XA, 4096, 128, 0x0E40 | R),
      chip("16F874A", PIC16F87XA, 4096, 128, 0x0E60 | R),
      chip("16F876A", PIC16F87XA, 8192, 256, 0x0E00 | R),
      chip("16F877A", PIC16F87XA, 8192, 256, 0x0E20 | R),
      chip("16F87", PIC16F87_88, 4096, 256, 0x0720 | R),
      chip("16F88", PIC16F87_88, 4096, 256, 0x0760 | R),
      chip("16F818", PIC16F818_819, 1024, 128, 0x04C0 | R),
      chip("16F819", PIC16F818_819, 2048, 256, 0x04E0 | R),
  };
}

}  // namespace

const std::vector<Device>& all_devices() {
  static const std::vector<Device> list = build_devices();
  return list;
}

const Device* find_device(int number) {
  for (const auto& d : all_devices())
    if (d.number == number && !d.is_a) return &d;
  return nullptr;
}

// "84", "84A", "84a", "16F84A", "16f84": an optional 16F, the number, an
// optional A, nothing else.
const Device* find_device_named(const std::string& name) {
  const char* text = name.c_str();
  if (text[0] == '1' && text[1] == '6' && (text[2] == 'F' || text[2] == 'f')) text += 3;
  if (!std::isdigit(static_cast<unsigned char>(*text))) return nullptr;
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  bool is_a = false;
  if (*end == 'A' || *end == 'a') {
    is_a = true;
    ++end;
  }
  if (*end != '\0' || number <= 0 || number > 9999) return nullptr;
  for (const auto& d : all_devices())
    if (d.number == number && d.is_a == is_a) return &d;
  return nullptr;
}

}  // namespace sim
