// The hex reader and writer on regions anywhere in the device's address
// space: extended linear address records where the upper address changes,
// none for today's images, and records that never cross a 64K boundary.
#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "hex_support.h"
#include "support.h"

using namespace hex_support;

namespace {

class HexRegions : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::reset_all_state(); }
  void TearDown() override { testing_support::reset_all_state(); }
};

// A family whose configuration space lies at 0x8000 and EEPROM at 0xF000.
constexpr hex_regions WIDE = {2, 1, 0x8000, 0x8007, 0x8008, 0xF000};

void wide_image() {
  blank_image();
  code_mem[0] = 0x3001;
  code_mem[1] = 0x2802;
  id_mem[0] = 0x0001;
  config_word = 0x3F3A;
  config_word2 = 0x3FFC;
  data_mem[0] = 0x0042;
}

TEST_F(HexRegions, ByteAddressedWritesOneExtendedAddressWhereTheUpperAddressChanges) {
  wide_image();
  hex_format = 0;
  EXPECT_EQ(written_by([](FILE* s) { write_hex_regions(s, WIDE); }),
            ":0400000001300228A1\r\n"          // program memory, upper address 0
            ":020000040001F9\r\n"              // 0x8000 words is byte 0x10000: upper 0001
            ":080000000100FF3FFF3FFF3F3D\r\n"  // the IDs
            ":02000E003A3F77\r\n"              // the configuration words
            ":02001000FC3FB3\r\n"
            ":02E000004200DC\r\n"              // EEPROM at 0xF000 words: the same upper address
            ":00000001FF\r\n");
}

TEST_F(HexRegions, WordAddressedStaysBelowTheBoundary) {
  wide_image();
  hex_format = 1;
  const std::string text = written_by([](FILE* s) { write_hex_regions(s, WIDE); });
  EXPECT_EQ(text.find(":02000004"), std::string::npos) << text;
  EXPECT_NE(text.find(":018007003F3AFF\r\n"), std::string::npos) << text;
}

TEST_F(HexRegions, WhatIsWrittenReadsBackIntoTheSameRegions) {
  for (int16_t format : {0, 1}) {
    SCOPED_TRACE(format);
    wide_image();
    hex_format = format;
    const std::string text = written_by([](FILE* s) { write_hex_regions(s, WIDE); });
    blank_image();
    TextStream in(text);
    ASSERT_EQ(read_hex_regions(in.get(), {8192, 256, 0x8000, 0x8007, 0x8008, 0xF000}), 0);
    EXPECT_EQ(code_mem[0], 0x3001);
    EXPECT_EQ(code_mem[1], 0x2802);
    EXPECT_EQ(code_last, 1);
    EXPECT_EQ(id_mem[0], 0x0001);
    EXPECT_EQ(config_word, 0x3F3A);
    EXPECT_EQ(config_word2, 0x3FFC);
    EXPECT_EQ(data_mem[0], 0x0042);
  }
}

// Today's largest image, every region full, in both variants: no
// extended address record at all.
TEST_F(HexRegions, TodaysImagesNeedNoExtendedAddress) {
  for (int16_t format : {0, 1}) {
    SCOPED_TRACE(format);
    blank_image();
    code_last = 8191;
    data_last = static_cast<int16_t>(DATA_BASE + 255);
    id_addr = ID_BASE;
    config_addr = CONFIG_ADDRESS;
    config2_addr = CONFIG2_ADDRESS;
    dump_format = format;
    const std::string text = written_by([](FILE* s) { dump_hex_file(s); });
    EXPECT_EQ(text.find(":02000004"), std::string::npos);
  }
}

// A region whose byte addresses run over 0x10000 is cut there: the words
// before it, the new upper address, the words after it.
TEST_F(HexRegions, NoRecordCrossesA64KBoundary) {
  hex_format = 0;
  const uint16_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(written_by([&](FILE* s) { write_hex_records(s, words, 0x7FFC, 8); }),
            ":08FFF8000100020003000400F7\r\n"
            ":020000040001F9\r\n"
            ":080000000500060007000800DE\r\n");
}

}  // namespace
