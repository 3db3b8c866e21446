// The one reset of every module's state that the tests, the fuzzers and the
// benchmarks call: whatever a job leaves behind is back at its
// program-start value, the second configuration word's state included.
#include <gtest/gtest.h>

#include "hex.h"
#include "hw.h"
#include "prog.h"

namespace {

void leave_state_behind() {
  code_mem[0] = 0x1234;
  code_mem[CODE_CAPACITY - 1] = 0x0001;
  data_mem[DATA_CAPACITY - 1] = 0x0012;
  id_mem[3] = 0x0007;
  config_word = 0x3F00;
  config_word2 = 0x0001;
  code_last = 5;
  data_last = DATA_BASE;
  id_addr = ID_BASE;
  config_addr = CONFIG_ADDRESS;
  config2_addr = CONFIG2_ADDRESS;
  config2_enabled = 1;
  code_size = 1024;
  data_size = 64;
  hex_format = 1;
  write_failed = 1;
  opt_erase = 1;
  opt_config = 1;
  config_value = 0x3FF1;
  active_device = device_by_name("16F88");
}

TEST(ResetAllModules, EveryModuleIsBackAtItsStart) {
  leave_state_behind();
  reset_all_modules();
  EXPECT_EQ(code_mem[0], BLANK_WORD);
  EXPECT_EQ(code_mem[CODE_CAPACITY - 1], BLANK_WORD);
  EXPECT_EQ(data_mem[DATA_CAPACITY - 1], BLANK_DATA);
  EXPECT_EQ(id_mem[3], BLANK_WORD);
  EXPECT_EQ(config_word, BLANK_WORD);
  EXPECT_EQ(config_word2, BLANK_WORD);
  EXPECT_EQ(code_last, -1);
  EXPECT_EQ(data_last, -1);
  EXPECT_EQ(id_addr, 0);
  EXPECT_EQ(config_addr, 0);
  EXPECT_EQ(config2_addr, 0);
  EXPECT_EQ(config2_enabled, 0);
  EXPECT_EQ(code_size, CODE_CAPACITY);
  EXPECT_EQ(data_size, DATA_CAPACITY);
  EXPECT_EQ(hex_format, -1);
  EXPECT_EQ(write_failed, 0);
  EXPECT_EQ(opt_erase, 0);
  EXPECT_EQ(opt_config, 0);
  EXPECT_EQ(config_value, 0);
  EXPECT_EQ(active_device, nullptr);
}

}  // namespace
