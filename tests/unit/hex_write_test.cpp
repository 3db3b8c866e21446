// The hex writer: records in both variants, record splitting, the end
// record, write failures, and reading written files back.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "hex_support.h"
#include "hw.h"
#include "support.h"

using namespace hex_support;

namespace {

std::string dump_text(int16_t format) {
  dump_format = format;
  return written_by([](FILE* s) { dump_hex_file(s); });
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return lines;
}

TEST(HexWriter, ExampleImageByteAddressed) {
  example_image();
  EXPECT_EQ(dump_text(0), ":04000000830103284D\r\n:02400E00F93F78\r\n:024200001200AA\r\n:00000001FF\r\n");
  EXPECT_EQ(hex_format, 0);
}

TEST(HexWriter, ExampleImageWordAddressed) {
  example_image();
  EXPECT_EQ(dump_text(1), ":02000000018328034F\r\n:012007003FF9A0\r\n:012100000012CC\r\n:00000001FF\r\n");
  EXPECT_EQ(hex_format, 1);
}

TEST(HexWriter, IdWords) {
  blank_image();
  for (int i = 0; i < 4; ++i) id_mem[i] = static_cast<uint16_t>(i + 1);
  id_addr = ID_BASE;
  EXPECT_EQ(dump_text(0), ":084000000100020003000400AE\r\n:00000001FF\r\n");
  EXPECT_EQ(dump_text(1), ":042000000001000200030004D2\r\n:00000001FF\r\n");
}

// An empty image is the end record alone; ID words are written only when
// present, whatever id_mem holds.
TEST(HexWriter, OnlyThePresentRegions) {
  blank_image();
  id_mem[0] = 0x1234;
  config_word = 0x1111;
  EXPECT_EQ(dump_text(0), ":00000001FF\r\n");
  config_addr = CONFIG_ADDRESS;
  EXPECT_EQ(dump_text(1), ":012007001111B6\r\n:00000001FF\r\n");
}

struct SplitCase {
  int16_t format;
  int16_t code_last;
  std::vector<std::string> heads;  // count, address and type of each program record
};

class RecordSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(RecordSplitting, EightWordsARecordFromTheRegionStart) {
  blank_image();
  code_last = GetParam().code_last;
  std::vector<std::string> lines = lines_of(dump_text(GetParam().format));
  ASSERT_EQ(lines.size(), GetParam().heads.size() + 1);
  for (size_t i = 0; i < GetParam().heads.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, 9), GetParam().heads[i]);
    EXPECT_EQ(lines[i].size(), 11 + 4 * ((lines[i].size() - 11) / 4)) << lines[i];
  }
  EXPECT_EQ(lines.back(), END_RECORD);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RecordSplitting,
    ::testing::Values(SplitCase{0, 0, {":02000000"}}, SplitCase{0, 7, {":10000000"}},
                      SplitCase{0, 8, {":10000000", ":02001000"}},
                      SplitCase{0, 16, {":10000000", ":10001000", ":02002000"}},
                      SplitCase{1, 16, {":08000000", ":08000800", ":01001000"}},
                      SplitCase{1, 9, {":08000000", ":02000800"}}));

// Blank words inside the extent are written like any other.
TEST(HexWriter, BlankWordsInsideTheExtent) {
  blank_image();
  code_mem[0] = 0x0183;
  code_mem[9] = 0x2803;
  code_last = 9;
  EXPECT_EQ(dump_text(0),
            ":100000008301FF3FFF3FFF3FFF3FFF3FFF3FFF3FBA\r\n"
            ":04001000FF3F032883\r\n"
            ":00000001FF\r\n");
}

TEST(HexWriter, SixtyFourDataEntries) {
  blank_image();
  for (int i = 0; i < 64; ++i) data_mem[i] = static_cast<uint16_t>(i);
  data_last = 0x213F;
  std::vector<std::string> lines = lines_of(dump_text(1));
  ASSERT_EQ(lines.size(), 9u);
  for (int i = 0; i < 8; ++i) {
    char head[16];
    std::snprintf(head, sizeof head, ":08%04X00", 0x2100 + 8 * i);
    EXPECT_EQ(lines[i].substr(0, 9), head);
  }
  EXPECT_EQ(lines[7], ":0821380000380039003A003B003C003D003E003FC3");
}

// Every value is written whole, with all of its 16 bits.
TEST(HexWriter, WordsWrittenWhole) {
  blank_image();
  code_mem[0] = 0xABCD;
  code_last = 0;
  data_mem[0] = 0x1234;
  data_last = 0x2100;
  EXPECT_EQ(dump_text(0), ":02000000CDAB86\r\n:02420000341276\r\n:00000001FF\r\n");
}

// Markers beyond the image's arrays are held to the arrays.
TEST(HexWriter, OversizedExtentsStayInsideTheImage) {
  blank_image();
  code_last = 9000;
  data_last = 0x2300;
  std::vector<std::string> lines = lines_of(dump_text(1));
  ASSERT_EQ(lines.size(), 8192u / 8 + 256 / 8 + 1);
  EXPECT_EQ(lines[1023].substr(0, 9), ":081FF800");
  EXPECT_EQ(lines[1024 + 31].substr(0, 9), ":0821F800");
}

// A direct call without a known variant writes byte-addressed records.
TEST(HexWriter, RegionWithoutVariantIsByteAddressed) {
  blank_image();
  hex_format = -1;
  const uint16_t words[2] = {0x0183, 0x2803};
  EXPECT_EQ(written_by([&](FILE* s) { write_hex_region(s, words, 0, 2); }), ":04000000830103284D\r\n");
  EXPECT_EQ(written_by([&](FILE* s) { write_hex_region(s, words, 0, 0); }), "");
  EXPECT_EQ(written_by([&](FILE* s) { write_hex_region(s, words, 0, -5); }), "");
}

TEST(HexWriter, WriteFailureIsSticky) {
  blank_image();
  code_last = 0;
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  dump_hex_file(full);
  EXPECT_EQ(write_failed, 1);
  std::fclose(full);

  written_by([](FILE* s) { write_hex_file(s, 1, 0, 0, 0, DATA_BASE); });
  EXPECT_EQ(write_failed, 1) << "stays set until the next dump";
  written_by([](FILE* s) { dump_hex_file(s); });
  EXPECT_EQ(write_failed, 0);
}

// ---- Read after write -----------------------------------------------------

struct RoundTrip {
  int16_t format;
  int16_t code_words, data_entries;
  int16_t code_last, data_last, id_addr, config_addr;
};

class ReadAfterWrite : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ReadAfterWrite, GivesTheSameWordsAndMarkers) {
  const RoundTrip& r = GetParam();
  blank_image(r.code_words, r.data_entries);
  for (int i = 0; i < CODE_CAPACITY; ++i) code_mem[i] = static_cast<uint16_t>((i * 0x9E37 + 0x11) & 0x3FFF);
  for (int i = 0; i < DATA_CAPACITY; ++i) data_mem[i] = static_cast<uint16_t>((i * 37 + 5) & 0xFF);
  for (int i = 0; i < 4; ++i) id_mem[i] = static_cast<uint16_t>(0x0A + i);
  config_word = 0x3F72;
  code_last = r.code_last;
  data_last = r.data_last;
  id_addr = r.id_addr;
  config_addr = r.config_addr;
  dump_format = r.format;
  std::string text = written_by([](FILE* s) { dump_hex_file(s); });

  std::vector<uint16_t> code(code_mem, code_mem + CODE_CAPACITY), data(data_mem, data_mem + DATA_CAPACITY);
  std::vector<uint16_t> ids(id_mem, id_mem + 4);
  const uint16_t config = config_word;
  blank_image(r.code_words, r.data_entries);
  EXPECT_EQ(load_text(text), 0);
  EXPECT_EQ(hex_format, r.format);
  EXPECT_EQ(code_last, r.code_last);
  EXPECT_EQ(data_last, r.data_last);
  EXPECT_EQ(id_addr, r.id_addr);
  EXPECT_EQ(config_addr, r.config_addr);
  for (int i = 0; i <= r.code_last; ++i) ASSERT_EQ(code_mem[i], code[i]) << "word " << i;
  for (int i = r.code_last + 1; i < CODE_CAPACITY; ++i) ASSERT_EQ(code_mem[i], BLANK_WORD) << "word " << i;
  for (int i = 0; i <= r.data_last - DATA_BASE; ++i) ASSERT_EQ(data_mem[i], data[i]) << "entry " << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(id_mem[i], r.id_addr ? ids[i] : BLANK_WORD);
  EXPECT_EQ(config_word, r.config_addr ? config : BLANK_WORD);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ReadAfterWrite,
    ::testing::Values(RoundTrip{0, 8192, 256, 8191, 0x21FF, ID_BASE, CONFIG_ADDRESS},
                      RoundTrip{1, 8192, 256, 8191, 0x21FF, ID_BASE, CONFIG_ADDRESS},
                      RoundTrip{0, 1024, 64, 1023, 0x213F, ID_BASE, CONFIG_ADDRESS},
                      RoundTrip{1, 1024, 64, 1023, 0x213F, ID_BASE, CONFIG_ADDRESS},
                      RoundTrip{0, 1024, 64, 100, -1, 0, CONFIG_ADDRESS},
                      RoundTrip{1, 1024, 64, 0, 0x2100, ID_BASE, 0},
                      RoundTrip{0, 2048, 128, -1, 0x2105, 0, 0}, RoundTrip{1, 2048, 128, -1, 0x2105, 0, 0}),
    [](const auto& info) {
      std::ostringstream name;
      name << (info.param.format ? "Word" : "Byte") << info.index;
      return name.str();
    });

}  // namespace
