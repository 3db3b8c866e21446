#include "bench/bench_image.h"

#include <random>

#include "hex.h"
#include "hw.h"
#include "platform/clock.h"
#include "platform/ftdi.h"
#include "platform/gpio.h"
#include "platform/port.h"
#include "prog.h"

namespace bench {

void reset_modules() { reset_all_modules(); }

void fill_image(uint32_t seed) {
  std::mt19937 random(seed);
  const auto word = [&random](uint16_t mask, uint16_t blank) {
    auto w = static_cast<uint16_t>(random() & mask);
    return w == blank ? static_cast<uint16_t>(w ^ 1u) : w;
  };
  for (int16_t i = 0; i < code_size; ++i) code_mem[i] = word(BLANK_WORD, BLANK_WORD);
  for (int16_t k = 0; k < data_size; ++k) data_mem[k] = word(BLANK_DATA, BLANK_DATA);
  for (uint16_t& id : id_mem) id = word(BLANK_WORD, BLANK_WORD);
  code_last = static_cast<int16_t>(code_size - 1);
  data_last = data_size > 0 ? static_cast<int16_t>(DATA_BASE + data_size - 1) : -1;
  id_addr = ID_BASE;
  config_addr = CONFIG_ADDRESS;
}

bool chip_holds_image(const sim::Chip& chip) {
  const sim::Memory& m = chip.memory();
  for (int16_t i = 0; i < code_size; ++i)
    if (m.code[static_cast<size_t>(i)] != code_mem[i]) return false;
  for (int16_t k = 0; k < data_size; ++k)
    if (m.data[static_cast<size_t>(k)] != data_mem[k]) return false;
  for (int i = 0; i < 4; ++i)
    if (m.ids[static_cast<size_t>(i)] != id_mem[i]) return false;
  return chip.read_address(sim::CONFIG_WORD_ADDRESS) == config_word;
}

}  // namespace bench
