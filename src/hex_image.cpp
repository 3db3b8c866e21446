// The memory image: one static copy of every memory of a device, with the
// markers of how far each region's contents reach and the selected sizes.
#include "hex.h"

#include <cstring>

uint16_t code_mem[CODE_CAPACITY];
uint16_t data_mem[DATA_CAPACITY];
uint16_t id_mem[4];
uint16_t config_word;
int16_t code_last = -1;
int16_t data_last = -1;
int16_t id_addr = 0;
int16_t config_addr = 0;
uint16_t config_word2 = BLANK_WORD;
int16_t config2_addr = 0;
int16_t config2_enabled = 0;
int16_t code_size = CODE_CAPACITY;
int16_t data_size = DATA_CAPACITY;

namespace {
int16_t within(int16_t count, int16_t capacity) {
  if (count < 0) return 0;
  return count > capacity ? capacity : count;
}
}  // namespace

void image_reset(int16_t n, int16_t m) {
  // Counts beyond the image's capacity blank the whole region, never more.
  const int16_t words = within(n, CODE_CAPACITY);
  const int16_t entries = within(m, DATA_CAPACITY);
  for (int16_t i = 0; i < words; ++i) code_mem[i] = BLANK_WORD;
  for (int16_t k = 0; k < entries; ++k) data_mem[k] = BLANK_DATA;
  for (uint16_t& word : id_mem) word = BLANK_WORD;
  config_word = BLANK_WORD;
  config_word2 = BLANK_WORD;
}

void image_reset_state() {
  code_last = -1;
  data_last = -1;
  id_addr = 0;
  config_addr = 0;
  config2_addr = 0;
  config2_enabled = 0;
  code_size = CODE_CAPACITY;
  data_size = DATA_CAPACITY;
  // Copied from a blank image made once: the fuzzers reset before every
  // input, and a copy costs them far less than an instrumented loop.
  static uint16_t blank_code[CODE_CAPACITY];
  static uint16_t blank_data[DATA_CAPACITY];
  static const bool made = [] {
    for (uint16_t& w : blank_code) w = BLANK_WORD;
    for (uint16_t& b : blank_data) b = BLANK_DATA;
    return true;
  }();
  (void)made;
  std::memcpy(code_mem, blank_code, sizeof code_mem);
  std::memcpy(data_mem, blank_data, sizeof data_mem);
  image_reset(0, 0);  // the ID words and both configuration words
  // The reader's and writer's state start afresh too.
  hex_format = -1;
  read_error = 0;
  record_sum = 0;
  ignored_flag = 0;
  write_failed = 0;
  hex_writer_reset();
}
