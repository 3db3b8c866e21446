#include "fuzz/fuzz_common.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "hex.h"
#include "hw.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "platform/process.h"
#include "platform/recording.h"
#include "platform/signals.h"
#include "prog.h"

namespace fuzz {

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  plat::set_exit_hook([](int status) { throw Exited{status}; });
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("stdout");
  if (std::freopen("/dev/null", "r", stdin) == nullptr) std::perror("stdin");
  plat::set_virtual_clock(true);
}

namespace {

// The image as the program starts with it, copied back over only the part an
// input can have reached: every word the hex reader stores lies at or below
// the markers it raises (code_last, data_last). Blanking all 8192 words in an
// instrumented loop on every input would cost most of the fuzzing time.
void reset_touched_image() {
  static uint16_t blank_code[CODE_CAPACITY];
  static uint16_t blank_data[DATA_CAPACITY];
  static bool made = false;
  if (!made) {
    made = true;
    std::fill(std::begin(blank_code), std::end(blank_code), BLANK_WORD);
    std::fill(std::begin(blank_data), std::end(blank_data), BLANK_DATA);
    std::memcpy(code_mem, blank_code, sizeof code_mem);
    std::memcpy(data_mem, blank_data, sizeof data_mem);
  }
  const int code_words = code_last >= CODE_CAPACITY ? CODE_CAPACITY : code_last + 1;
  if (code_words > 0) std::memcpy(code_mem, blank_code, sizeof(uint16_t) * code_words);
  const int data_entries = data_last < DATA_BASE ? 0 : data_last - DATA_BASE + 1;
  if (data_entries > 0)
    std::memcpy(data_mem, blank_data,
                sizeof(uint16_t) * (data_entries > DATA_CAPACITY ? DATA_CAPACITY : data_entries));
  // The rest of image_reset_state: markers, sizes and the reader's state.
  for (uint16_t& word : id_mem) word = BLANK_WORD;
  config_word = BLANK_WORD;
  code_last = -1;
  data_last = -1;
  id_addr = 0;
  config_addr = 0;
  code_size = CODE_CAPACITY;
  data_size = DATA_CAPACITY;
  hex_format = -1;
  read_error = 0;
  record_sum = 0;
  ignored_flag = 0;
  write_failed = 0;
}

}  // namespace

void reset_state() {
  prog_reset_settings();
  hw_reset_state();
  reset_touched_image();
  plat::close_port();
  plat::reset_interrupts();
  // A fresh recording each time, so the log never grows without bound.
  plat::install_recording_backend();
  plat::set_virtual_clock(true);
}

}  // namespace fuzz
