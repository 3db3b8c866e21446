// The simulated chips' own silicon facts: what each PIC16 in the socket is,
// as its data sheet and programming specification describe it. This table is
// written from those documents and shares nothing with the program's device
// table, on purpose: a wrong figure in the program's table then disagrees
// with the chip it drives, and the tests that run the program against the
// simulator see it.
//
// Times are the chip's minimums: the shortest wait after which a cycle is
// complete. Where the documents give two figures, the chip accepts the
// shorter; a programmer should wait the longer.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace sim {

enum class Family {
  pic16f8x,       // 16F83, 16F84 (and the 16F85, 16F86 of the original device list)
  pic16f62x,      // 16F627, 16F628
  pic16f87x,      // 16F870 to 16F877
  pic16f84a,      // 16F84A
  pic16f62xa,     // 16F627A, 16F628A, 16F648A
  pic16f87xa,     // 16F873A to 16F877A
  pic16f87_88,    // 16F87, 16F88
  pic16f818_819,  // 16F818, 16F819
};

// The serial programming commands' codes (6 bits, sent LSB first).
namespace command {
constexpr int load_config = 0x00;
constexpr int bulk_erase_setup_1 = 0x01;
constexpr int load_program = 0x02;
constexpr int load_data = 0x03;
constexpr int read_program = 0x04;
constexpr int read_data = 0x05;
constexpr int increment = 0x06;
constexpr int bulk_erase_setup_2 = 0x07;
constexpr int begin_programming = 0x08;
constexpr int bulk_erase_program = 0x09;
constexpr int bulk_erase_data = 0x0B;
constexpr int end_programming = 0x17;
constexpr int begin_programming_only = 0x18;
constexpr int chip_erase = 0x1F;
}  // namespace command

// A set of command codes (bit n: code n is known).
constexpr uint32_t commands(std::initializer_list<int> codes) {
  uint32_t set = 0;
  for (int c : codes) set |= 1u << c;
  return set;
}

// One simulated chip.
struct Device {
  int number;           // the digits after "16F": 84 for the 16F84 and the 16F84A
  const char* name;     // "16F84"
  Family family;
  uint16_t code_words;  // program memory size (a power of two)
  uint16_t data_bytes;  // data EEPROM size (a power of two)
  uint16_t device_id;   // the word at 0x2006, revision in bits 4-0; 0 when the chip has none
  uint32_t program_ms;  // one program memory write: command 8, or a 0x18..0x17 block
  uint32_t erase_ms;    // one bulk erase (0x09, 0x0B) or chip erase (0x1F) cycle
  bool is_a = false;              // an A variant (16F84A, 16F628A, 16F877A ...)
  uint16_t latch_words = 1;       // words one write takes from the latches (1, 4 or 8)
  uint16_t config_words = 1;      // configuration words at 0x2007 (and 0x2008)
  uint32_t setup_erase_ms = 0;    // an erase by the 1-7-8 sequence (0: erase_ms)
  uint32_t program_only_ms = 0;   // a self-timed command 0x18 (84A, 62x, 87x)
  uint32_t erase_write_ms = 0;    // 87xA command 8: erase and write (EEPROM, configuration, a block)
  uint32_t data_ms = 0;           // 62xA command 8 on a data EEPROM byte; 87/88, 818/819 a
                                  // 0x18..0x17 cycle on a data EEPROM byte
  uint16_t config_bits[2] = {0x3FFF, 0};  // implemented bits of each configuration word;
                                          // the others read 1
  uint32_t known_commands = 0;    // the codes the chip obeys (commands())
  bool vpp_first = false;         // the documents ask for VPP before VDD
  bool mclre_selfstart = false;   // MCLRE off with the internal oscillator runs its code at power-up
  uint32_t vpp_window_us = 0;     // such a chip waits this long after VDD for VPP (87/88, 818/819)
  bool lvp = false;               // low-voltage programming exists (PGM, with the LVP bit 1)
  uint32_t hold_ns = 0;           // RB6/RB7 held low after programming mode begins
  uint32_t vpp_max_mv = 0;        // the highest voltage MCLR may see (VIHH maximum)
  uint32_t discharge_us = 0;      // after End Programming, before the next command (TDIS)
};

// The simulated chips, in the order of the original device list, then the
// newer chips.
const std::vector<Device>& all_devices();
// The original (not A) device with f switch number; nullptr when none.
const Device* find_device(int number);
// The device named as ZQSIMDEV names it: "84", "84A", "628a", "16F877A",
// "16f88"; nullptr when none.
const Device* find_device_named(const std::string& name);

}  // namespace sim
