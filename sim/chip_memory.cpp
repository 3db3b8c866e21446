// The chip model's reads and code protection.
#include "sim/chip.h"

namespace sim {

// ---- Reads and protection -----------------------------------------------

// The bits of a configuration word the chip does not implement read 1.
uint16_t Chip::unimplemented_config_bits(int index) const {
  return static_cast<uint16_t>(~device_.config_bits[index & 1] & 0x3FFF);
}

uint16_t Chip::protection_start() const {
  const uint16_t size = device_.code_words;
  const uint16_t cfg = memory_.config;
  if (device_.family == Family::pic16f8x || device_.family == Family::pic16f84a)
    return (cfg & 0x3FF0) == 0x3FF0 ? size : 0;
  if (!classic()) return (cfg & 0x2000) != 0 ? size : 0;  // one CP bit: all or nothing
  int cp1, cp0;
  if (device_.family == Family::pic16f62x) {
    cp1 = ((cfg >> 13) & (cfg >> 11)) & 1;
    cp0 = ((cfg >> 12) & (cfg >> 10)) & 1;
  } else {
    cp1 = ((cfg >> 13) & (cfg >> 5)) & 1;
    cp0 = ((cfg >> 12) & (cfg >> 4)) & 1;
  }
  const int cp = cp1 << 1 | cp0;
  if (cp == 3) return size;
  if (cp == 0) return 0;
  if (device_.family == Family::pic16f62x) return cp == 2 ? size / 2 : size / 4;
  if (size <= 2048) return 0;  // 870-872: protection is all or nothing
  return cp == 2 ? static_cast<uint16_t>(size - 256) : size / 2;
}

bool Chip::code_protected(uint16_t word_index) const { return word_index >= protection_start(); }

bool Chip::data_protected() const {
  if (device_.family == Family::pic16f8x || device_.family == Family::pic16f84a)
    return protection_start() < device_.code_words;
  return (memory_.config & 0x0100) == 0;
}

uint16_t Chip::read_program(uint16_t pc) const {
  if (pc < 0x2000) return read_address(code_index(pc));
  if (pc <= CONFIG_WORD_ADDRESS) return read_address(pc);
  if (pc == CONFIG_WORD2_ADDRESS && device_.config_words > 1) return read_address(pc);
  return 0x3FFF;  // unimplemented configuration space
}

uint16_t Chip::read_data(uint16_t pc) const {
  return read_address(static_cast<uint16_t>(DATA_ADDRESS + data_index(pc)));
}

uint16_t Chip::config_word(int index) const {
  return index == 0 ? static_cast<uint16_t>(memory_.config | unimplemented_config_bits(0))
                    : static_cast<uint16_t>(memory_.config2 | unimplemented_config_bits(1));
}

uint16_t Chip::read_address(uint16_t address) const {
  if (auto it = faults_.stuck.find(address); it != faults_.stuck.end()) return it->second;
  if (address < device_.code_words) return code_protected(address) ? 0 : memory_.code[address];
  if (address >= ID_ADDRESS && address < ID_ADDRESS + 4) return memory_.ids[address - ID_ADDRESS];
  if (address == DEVICE_ID_ADDRESS) return device_.device_id != 0 ? device_.device_id : 0x3FFF;
  if (address == CONFIG_WORD_ADDRESS) return config_word(0);
  if (address == CONFIG_WORD2_ADDRESS && device_.config_words > 1) return config_word(1);
  if (address >= DATA_ADDRESS && address < DATA_ADDRESS + device_.data_bytes)
    return data_protected() ? 0 : memory_.data[address - DATA_ADDRESS];
  return 0x3FFF;
}

}  // namespace sim
