#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.h"
#include "prog.h"
#include "support.h"

using namespace testing_support;

namespace {

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }
  void TearDown() override { reset_all_state(); }
};

struct DeviceCase {
  std::vector<std::string> values;  // one per f switch, in order
  int16_t code, data;
};

TEST_F(ImageTest, DeviceSelectionGivesTheSizes) {
  const std::vector<DeviceCase> cases = {
      {{}, 8192, 256},
      {{"84"}, 1024, 64},
      {{"84:"}, 1024, 64},
      {{"83"}, 512, 64},
      {{"627"}, 1024, 128},
      {{"628"}, 2048, 128},
      {{"873"}, 4096, 128},
      // The data-sheet sizes of the 16F874 and 16F876.
      {{"874"}, 4096, 128},
      {{"876"}, 8192, 256},
      {{"877"}, 8192, 256},
      {{"  +84"}, 1024, 64},
      // No such device: the number is taken as a size in words.
      {{"99"}, 99, 256},
      {{"84", "99"}, 99, 64},
      {{"16F84"}, 16, 256},
      {{"0"}, 0, 256},
      // Two numbers are sizes; no table search.
      {{"84:64"}, 84, 64},
      {{"2048:64"}, 2048, 64},
      {{":128"}, 8192, 128},
      {{"8193:257"}, 8192, 256},
      {{"84", ":32"}, 1024, 32},
      {{""}, 8192, 256},
      {{"84", ""}, 1024, 64},
      // Signed 16 bits: large values turn negative and stay so; 65536 and up
      // keep their low 16 bits and are looked up like any other number.
      {{"32768"}, -32768, 256},
      {{"-5"}, -5, 256},
      {{":-1"}, 8192, -1},
      {{"65620"}, 1024, 64},
      {{"65536"}, 0, 256},
      {{"9999999999999999999999999999999999999999"}, -1, 256},
  };
  for (const auto& c : cases) {
    reset_all_state();
    std::string shown;
    for (const auto& v : c.values) {
      select_device(v.c_str());
      shown += "f" + v + " ";
    }
    EXPECT_EQ(code_size, c.code) << shown;
    EXPECT_EQ(data_size, c.data) << shown;
  }
}

TEST_F(ImageTest, TheThirteenOriginalRowsComeFirstAndTheTableEndsWithItsNamelessRow) {
  int rows = 0;
  while (device_table[rows].name != nullptr && device_table[rows].in_spec_table != 0) ++rows;
  EXPECT_EQ(rows, 13);
  while (device_table[rows].name != nullptr) EXPECT_EQ(device_table[rows++].in_spec_table, 0);
  EXPECT_EQ(device_table[rows].number, 0);
}

void dirty_image() {
  for (auto& w : code_mem) w = 0x1234;
  for (auto& d : data_mem) d = 0x0042;
  for (auto& w : id_mem) w = 0x0001;
  config_word = 0x0002;
  code_last = 17;
  data_last = 0x2105;
  id_addr = ID_BASE;
  config_addr = CONFIG_ADDRESS;
}

TEST_F(ImageTest, ResetBlanksTheContentsAndKeepsTheMarkers) {
  dirty_image();
  image_reset(CODE_CAPACITY, DATA_CAPACITY);
  for (int i = 0; i < CODE_CAPACITY; ++i) ASSERT_EQ(code_mem[i], BLANK_WORD) << i;
  for (int k = 0; k < DATA_CAPACITY; ++k) ASSERT_EQ(data_mem[k], BLANK_DATA) << k;
  for (auto w : id_mem) EXPECT_EQ(w, BLANK_WORD);
  EXPECT_EQ(config_word, BLANK_WORD);
  EXPECT_EQ(code_last, 17);
  EXPECT_EQ(data_last, 0x2105);
  EXPECT_EQ(id_addr, ID_BASE);
  EXPECT_EQ(config_addr, CONFIG_ADDRESS);
}

TEST_F(ImageTest, ResetBlanksOnlyTheCountsItIsGiven) {
  dirty_image();
  image_reset(10, 5);
  EXPECT_EQ(code_mem[9], BLANK_WORD);
  EXPECT_EQ(code_mem[10], 0x1234);
  EXPECT_EQ(data_mem[4], BLANK_DATA);
  EXPECT_EQ(data_mem[5], 0x0042);
  EXPECT_EQ(id_mem[3], BLANK_WORD);
  EXPECT_EQ(config_word, BLANK_WORD);
}

TEST_F(ImageTest, ResetNeverReachesPastTheImage) {
  dirty_image();
  image_reset(32767, 32767);  // the sanitizers see any write past the arrays
  EXPECT_EQ(code_mem[CODE_CAPACITY - 1], BLANK_WORD);
  EXPECT_EQ(data_mem[DATA_CAPACITY - 1], BLANK_DATA);
  dirty_image();
  image_reset(-1, -300);
  EXPECT_EQ(code_mem[0], 0x1234);
  EXPECT_EQ(data_mem[0], 0x0042);
}

TEST_F(ImageTest, ResetStateGivesTheProgramStartImage) {
  dirty_image();
  code_size = 99;
  data_size = 7;
  image_reset_state();
  EXPECT_EQ(code_last, -1);
  EXPECT_EQ(data_last, -1);
  EXPECT_EQ(id_addr, 0);
  EXPECT_EQ(config_addr, 0);
  EXPECT_EQ(code_size, 8192);
  EXPECT_EQ(data_size, 256);
  EXPECT_EQ(code_mem[CODE_CAPACITY - 1], BLANK_WORD);
  EXPECT_EQ(data_mem[0], BLANK_DATA);
  EXPECT_EQ(config_word, BLANK_WORD);
}

}  // namespace
