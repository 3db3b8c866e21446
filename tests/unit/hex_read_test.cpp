// The hex reader: character input, variant detection, records, the address
// map, extended address records, result codes, and files made by gpasm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hex.h"
#include "hex_support.h"
#include "support.h"

using namespace hex_support;

namespace {

// The example image as a byte-addressed and as a word-addressed file.
const std::string BYTE_EXAMPLE =
    ":04000000830103284D\n:02400E00F93F78\n:024200001200AA\n:00000001FF\n";
const std::string WORD_EXAMPLE =
    ":02000000018328034F\n:012007003FF9A0\n:012100000012CC\n:00000001FF\n";

// Program word 0 = 0x3412, byte-addressed.
const std::string DATA_LINE = record(0x0000, 0, {0x12, 0x34}) + "\n";

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void expect_example_image() {
  EXPECT_EQ(code_mem[0], 0x0183);
  EXPECT_EQ(code_mem[1], 0x2803);
  EXPECT_EQ(code_mem[2], BLANK_WORD);
  EXPECT_EQ(code_last, 1);
  EXPECT_EQ(config_word, 0x3FF9);
  EXPECT_EQ(config_addr, 0x2007);
  EXPECT_EQ(id_addr, 0);
  EXPECT_EQ(data_mem[0], 0x0012);
  EXPECT_EQ(data_mem[1], BLANK_DATA);
  EXPECT_EQ(data_last, 0x2100);
}

struct VariantCase {
  const char* name;
  std::string text;
  int16_t format;
};

class ExampleFiles : public ::testing::TestWithParam<VariantCase> {};

// Both variants, with every kind of line end, give the same image.
TEST_P(ExampleFiles, ReadIntoTheSameImage) {
  blank_image();
  EXPECT_EQ(load_text(GetParam().text), 0);
  EXPECT_EQ(hex_format, GetParam().format);
  expect_example_image();
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, ExampleFiles,
    ::testing::Values(
        VariantCase{"ByteLf", BYTE_EXAMPLE, 0}, VariantCase{"ByteCrLf", with_crlf(BYTE_EXAMPLE), 0},
        VariantCase{"ByteCtrlZ", with_crlf(BYTE_EXAMPLE) + "\x1A" + "garbage", 0},
        VariantCase{"ByteNoFinalLineEnd", BYTE_EXAMPLE.substr(0, BYTE_EXAMPLE.size() - 1), 0},
        VariantCase{"ByteCtrlZAsLineEnd", BYTE_EXAMPLE.substr(0, BYTE_EXAMPLE.size() - 1) + "\x1A", 0},
        // Carriage returns are dropped wherever they stand, digits included
        // (after the first record, whose raw length tells the variant).
        VariantCase{"ByteStrayCr", ":04000000830103284D\r\n:02\r400E\r\r00F93F78\n:02420000\r1200AA\r\r\n" + END_RECORD,
                    0},
        VariantCase{"WordLf", WORD_EXAMPLE, 1}, VariantCase{"WordCrLf", with_crlf(WORD_EXAMPLE), 1},
        VariantCase{"WordCtrlZ", WORD_EXAMPLE + "\x1A:0100000012", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing after the end record is read, valid or not.
TEST(HexReader, StopsAtTheEndRecord) {
  blank_image();
  EXPECT_EQ(load_text(BYTE_EXAMPLE + record(0x0000, 0, {0x11, 0x11}) + "\nrubbish"), 0);
  expect_example_image();
}

struct ErrorCase {
  const char* name;
  std::string text;
  int16_t result;
};

class ResultCodes : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ResultCodes, SmallestFileShowingIt) {
  blank_image();
  EXPECT_EQ(load_text(GetParam().text), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ResultCodes,
    ::testing::Values(
        ErrorCase{"EndRecordOnly", ":00000001FF\n", 0}, ErrorCase{"Empty", "", -3},
        ErrorCase{"NoEndRecord", DATA_LINE, -3},
        ErrorCase{"NoColon", "00000001FF\n", -3},
        ErrorCase{"BlankLineBetween", DATA_LINE + "\n:00000001FF\n", -3},
        ErrorCase{"BlanksAfterChecksum", DATA_LINE + record(0x0002, 0, {0x12, 0x34}) + "  \n:00000001FF\n", -3},
        ErrorCase{"CtrlZBeforeEnd", DATA_LINE + "\x1A:00000001FF\n", -3},
        ErrorCase{"EofInCount", ":0", -1}, ErrorCase{"EofInAddress", ":00000", -1},
        ErrorCase{"EofInType", ":0000000", -1}, ErrorCase{"EofInData", ":020000001234", -1},
        ErrorCase{"EofInChecksum", ":00000001F", -1}, ErrorCase{"CtrlZInData", ":02000000\x1A" "12345A\n", -1},
        ErrorCase{"LowerCaseInEnd", ":00000001ff\n", -2},
        ErrorCase{"LowerCaseInData", ":020000001a34B8\n:00000001FF\n", -2},
        ErrorCase{"LowerCaseInCount", ":0a0000001234\n", -2},
        ErrorCase{"BlankInAddress", ":00 000001FF\n", -2},
        ErrorCase{"BadChecksumData", ":0200000012344B\n:00000001FF\n", -4},
        ErrorCase{"BadChecksumEnd", ":00000001FE\n", -4},
        // An odd byte count: a bad checksum is still one, a missing one a
        // short record.
        ErrorCase{"OddCountBadSum", ":0100000012EE\n:00000001FF\n", -4},
        ErrorCase{"OddCountNoSum", ":0100000012\n:00000001FF\n", -2},
        ErrorCase{"WordOutsideImage", DATA_LINE + record(0x4008, 0, {0, 0}) + "\n" + END_RECORD, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Bytes at their own byte addresses -------------------------------------

// In the byte-addressed variant every byte lands at its own byte address:
// a word's low byte at 2n, its high byte at 2n + 1. A byte the file does not
// give keeps what the image holds (blank: 0xFF low, 0x3F high).
struct PlacementCase {
  const char* name;
  std::string records;
  std::vector<std::pair<int, uint16_t>> code;  // word address -> word
  int16_t code_last;
  uint16_t config, data0;
};

class BytePlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(BytePlacement, EveryByteAtItsOwnAddress) {
  const PlacementCase& c = GetParam();
  blank_image();
  ASSERT_EQ(load_text(c.records + END_RECORD + "\n"), 0);
  for (const auto& [address, word] : c.code) EXPECT_EQ(code_mem[address], word) << "word " << address;
  EXPECT_EQ(code_last, c.code_last);
  EXPECT_EQ(config_word, c.config);
  EXPECT_EQ(data_mem[0], c.data0);
}

INSTANTIATE_TEST_SUITE_P(
    Records, BytePlacement,
    ::testing::Values(
        PlacementCase{"EvenAddressEvenCount", DATA_LINE, {{0, 0x3412}, {1, BLANK_WORD}}, 0, BLANK_WORD, BLANK_DATA},
        // Byte 1 is word 0's high byte, byte 2 word 1's low byte: nothing shifts.
        PlacementCase{"OddAddress", ":02000100AB054D\n", {{0, 0xABFF}, {1, 0x3F05}, {2, BLANK_WORD}}, 1,
                      BLANK_WORD, BLANK_DATA},
        PlacementCase{"OddCount", ":03000000AB12CD73\n", {{0, 0x12AB}, {1, 0x3FCD}}, 1, BLANK_WORD, BLANK_DATA},
        PlacementCase{"OneByte", record(0x0000, 0, {0x05}) + "\n", {{0, 0x3F05}}, 0, BLANK_WORD, BLANK_DATA},
        // Two records that give the halves of one word make it whole.
        PlacementCase{"HalvesInTwoRecords", record(0x0003, 0, {0x28}) + "\n" + record(0x0002, 0, {0x05}) + "\n",
                      {{0, BLANK_WORD}, {1, 0x2805}}, 1, BLANK_WORD, BLANK_DATA},
        PlacementCase{"OddRunAcrossWords", record(0x0001, 0, {0x11, 0x22, 0x33}) + "\n",
                      {{0, 0x11FF}, {1, 0x3322}}, 1, BLANK_WORD, BLANK_DATA},
        PlacementCase{"ConfigLowByteOnly", record(0x400E, 0, {0xF1}) + "\n", {{0, BLANK_WORD}}, -1, 0x3FF1,
                      BLANK_DATA},
        PlacementCase{"EepromByte", record(0x4200, 0, {0x5A}) + "\n", {{0, BLANK_WORD}}, -1, BLANK_WORD, 0x005A}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexReader, ErrorTexts) {
  EXPECT_STREQ(hex_error_text(1), "Some records ignored");
  EXPECT_STREQ(hex_error_text(-1), "Unexpected EOF");
  EXPECT_STREQ(hex_error_text(-2), "Hex digit expected");
  EXPECT_STREQ(hex_error_text(-3), "':' expected");
  EXPECT_STREQ(hex_error_text(-4), "Checksum error");
  EXPECT_STREQ(hex_error_text(-5), "Hex file must be a regular file (cannot seek)");
  EXPECT_EQ(HEX_CANNOT_SEEK, -5);
}

// A bad digit is sticky: the rest of its field is not read, and the reader
// stops at the end of that field.
TEST(HexReader, DigitErrorStopsReadingAtOnce) {
  blank_image();
  TextStream s(":00x0000001FF\n");
  EXPECT_EQ(load_hex_file(s.get()), -2);
  EXPECT_EQ(read_error, -2);
  EXPECT_EQ(std::ftell(s.get()), 4);  // ':', '0', '0', 'x' and nothing more
}

// The image as far as the reader got stays; words before the fault are in.
TEST(HexReader, FaultLeavesWordsReadSoFar) {
  blank_image();
  EXPECT_EQ(load_text(DATA_LINE + ":02000200ABCD00\n"), -4);
  EXPECT_EQ(code_mem[0], 0x3412);
  EXPECT_EQ(code_mem[1], 0xCDAB);
  EXPECT_EQ(code_last, 1);
}

TEST(HexReader, PipeCannotBeDetected) {
  blank_image();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], BYTE_EXAMPLE.data(), BYTE_EXAMPLE.size()), static_cast<ssize_t>(BYTE_EXAMPLE.size()));
  close(fds[1]);
  FILE* stream = fdopen(fds[0], "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(load_hex_file(stream), -5);
  EXPECT_EQ(hex_format, -1);
  EXPECT_EQ(code_mem[0], BLANK_WORD);
  std::fclose(stream);
}

// ---- Variant detection ------------------------------------------------

class Detection : public ::testing::TestWithParam<VariantCase> {};

TEST_P(Detection, TakesTheVariantFromTheFirstRecord) {
  blank_image();
  TextStream s(GetParam().text);
  detect_hex_format(s.get());
  EXPECT_EQ(hex_format, GetParam().format);
  EXPECT_EQ(std::ftell(s.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    FirstRecords, Detection,
    ::testing::Values(VariantCase{"ByteData", BYTE_EXAMPLE, 0}, VariantCase{"ByteDataCrLf", with_crlf(BYTE_EXAMPLE), 0},
                      VariantCase{"WordData", WORD_EXAMPLE, 1},
                      VariantCase{"EndRecordFirst", END_RECORD + "\n", 0},
                      VariantCase{"LinearAddressFirst", ":020000040000FA\n" + END_RECORD + "\n", 0},
                      VariantCase{"ByteBlanksAfterChecksum", ":04000000830103284D  \n" + END_RECORD, 1},
                      VariantCase{"WordNoDataFirst", ":0000000000\n:012007003FF9A0\n" + END_RECORD, 0},
                      VariantCase{"LastLineWithoutEnd", END_RECORD, 1}, VariantCase{"Empty", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The shapes that detection gets wrong make their records fail.
TEST(HexReader, MisdetectedFilesFail) {
  blank_image();
  EXPECT_EQ(load_text(":04000000830103284D  \n" + END_RECORD + "\n"), -2);
  blank_image();
  EXPECT_EQ(load_text(":0000000000\n:012007003FF9A0\n" + END_RECORD + "\n"), -4);
}

// A digit error left over from an earlier read does not spoil detection.
TEST(HexReader, DetectionIgnoresAStaleDigitError) {
  blank_image();
  read_error = -2;
  EXPECT_EQ(load_text(WORD_EXAMPLE), 0);
  EXPECT_EQ(hex_format, 1);
}

// A variant already known is used as it stands.
TEST(HexReader, KnownVariantIsNotDetectedAgain) {
  blank_image();
  hex_format = 1;
  EXPECT_EQ(load_text(BYTE_EXAMPLE), -2);
  EXPECT_EQ(hex_format, 1);
}

// ---- The address map ------------------------------------------------------

enum class Region { none, code, id, config, data };

struct MapCase {
  uint16_t address;  // word address (word-addressed file)
  Region region;     // where the word must land
  int index;         // its index there
};

uint16_t& place_of(Region region, int index) {
  switch (region) {
    case Region::code:
      return code_mem[index];
    case Region::id:
      return id_mem[index];
    case Region::data:
      return data_mem[index];
    default:
      return config_word;
  }
}

// Small limits: 4 program words, 2 data entries.
TEST(AddressMap, RegionsAndTheirLimits) {
  const std::vector<MapCase> cases = {
      {0x0000, Region::code, 0},   {0x0003, Region::code, 3}, {0x0004, Region::none, 0},
      {0x1FFF, Region::none, 0},   {0x2000, Region::id, 0},   {0x2003, Region::id, 3},
      {0x2004, Region::none, 0},   {0x2006, Region::none, 0}, {0x2007, Region::config, 0},
      {0x2008, Region::none, 0},   {0x20FF, Region::none, 0}, {0x2100, Region::data, 0},
      {0x2101, Region::data, 1},   {0x2102, Region::none, 0}, {0x2200, Region::none, 0},
      {0x8000, Region::none, 0},   {0xFFFF, Region::none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    blank_image(4, 2);
    hex_format = 1;
    std::string text = word_record(c.address, 0, {0xAB, 0xCD}) + "\n" + END_RECORD + "\n";
    EXPECT_EQ(load_text(text), c.region == Region::none ? 1 : 0);
    if (c.region != Region::none) {
      EXPECT_EQ(place_of(c.region, c.index), 0xABCD);
    }
    const int16_t address = static_cast<int16_t>(c.address);
    EXPECT_EQ(code_last, c.region == Region::code ? address : -1);
    EXPECT_EQ(data_last, c.region == Region::data ? address : -1);
    EXPECT_EQ(id_addr, c.region == Region::id ? ID_BASE : 0);
    EXPECT_EQ(config_addr, c.region == Region::config ? CONFIG_ADDRESS : 0);
  }
}

// Each word of a record finds its own place, so a record can run out of one
// region; a later record overwrites an earlier word.
TEST(AddressMap, WordByWordAcrossLimits) {
  blank_image(2, 256);
  EXPECT_EQ(load_text(record(0x0000, 0, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00}) + "\n" +
                      record(0x0000, 0, {0x09, 0x00}) + "\n" + END_RECORD + "\n"),
            1);
  EXPECT_EQ(code_mem[0], 0x0009);
  EXPECT_EQ(code_mem[1], 0x0002);
  EXPECT_EQ(code_mem[2], BLANK_WORD);
  EXPECT_EQ(code_last, 1);
}

// The markers start afresh; the contents the file does not name stay.
TEST(AddressMap, MarkersResetContentsKept) {
  blank_image();
  code_mem[5] = 0x1111;
  code_last = 7;
  data_last = 0x2105;
  id_addr = ID_BASE;
  config_addr = CONFIG_ADDRESS;
  EXPECT_EQ(load_text(DATA_LINE + END_RECORD), 0);
  EXPECT_EQ(code_last, 0);
  EXPECT_EQ(code_mem[5], 0x1111);
  EXPECT_EQ(data_last, -1);
  EXPECT_EQ(id_addr, 0);
  EXPECT_EQ(config_addr, 0);
}

// Words are stored whole: no 14- or 8-bit mask.
TEST(AddressMap, WordsStoredWhole) {
  blank_image();
  hex_format = 1;
  EXPECT_EQ(load_text(word_record(0x0000, 0, {0xFF, 0xFF}) + "\n" + word_record(0x2100, 0, {0xAB, 0xCD}) + "\n" + END_RECORD),
            0);
  EXPECT_EQ(code_mem[0], 0xFFFF);
  EXPECT_EQ(data_mem[0], 0xABCD);
}

// With the 16F84's 1024 words, word 0x0400 has no place.
TEST(AddressMap, SixteenF84CodeLimit) {
  blank_image(1024, 64);
  EXPECT_EQ(load_text(record(0x07FE, 0, {0x34, 0x12}) + "\n" + END_RECORD), 0);
  EXPECT_EQ(code_mem[0x3FF], 0x1234);
  blank_image(1024, 64);
  EXPECT_EQ(load_text(record(0x0800, 0, {0x34, 0x12}) + "\n" + END_RECORD), 1);
  EXPECT_EQ(code_mem[0x400], BLANK_WORD);
  EXPECT_EQ(code_last, -1);
}

// The top byte addresses are not wrapped onto word 0, and limits beyond
// the image's capacity never reach past its arrays.
TEST(AddressMap, HighAddressesAndOversizedLimits) {
  blank_image();
  EXPECT_EQ(load_text(record(0xFFFE, 0, {0x11, 0x11, 0x22, 0x22}) + "\n" + record(0xFFFF, 0, {0x33, 0x33}) + "\n" +
                      END_RECORD),
            1);
  EXPECT_EQ(code_mem[0], BLANK_WORD);
  EXPECT_EQ(code_last, -1);

  blank_image();
  hex_format = 1;
  TextStream s(word_record(0x2000, 0, {0x12, 0x34}) + "\n" + word_record(0x2200, 0, {0x56, 0x78}) + "\n" + END_RECORD);
  EXPECT_EQ(read_hex_file(s.get(), 32767, 32767, ID_BASE, CONFIG_ADDRESS, DATA_BASE), 1);
  EXPECT_EQ(id_mem[0], 0x1234);
  EXPECT_EQ(data_last, -1);
}

// Regions are wherever the caller puts them.
TEST(AddressMap, CallerGivesTheRegions) {
  blank_image();
  hex_format = 1;
  TextStream s(word_record(0x0100, 0, {0x00, 0x01, 0x00, 0x02}) + "\n" + word_record(0x0200, 0, {0x00, 0x03}) + "\n" +
               word_record(0x0300, 0, {0x00, 0x04}) + "\n" + END_RECORD);
  EXPECT_EQ(read_hex_file(s.get(), 16, 4, 0x0100, 0x0200, 0x0300), 0);
  EXPECT_EQ(id_mem[0], 0x0001);
  EXPECT_EQ(id_mem[1], 0x0002);
  EXPECT_EQ(id_addr, 0x0100);
  EXPECT_EQ(config_word, 0x0003);
  EXPECT_EQ(config_addr, 0x0200);
  EXPECT_EQ(data_mem[0], 0x0004);
  EXPECT_EQ(data_last, 0x0300);
}

// ---- Record types ---------------------------------------------------------

const std::string LINEAR_ZERO = ":020000040000FA\n";

TEST(RecordTypes, LinearAddressZeroBeforeAndAfterCode) {
  blank_image();
  code_mem[0] = 0x1111;
  EXPECT_EQ(load_text(LINEAR_ZERO + ":04000000830103284D\n" + LINEAR_ZERO + ":02400E00F93F78\n:024200001200AA\n" +
                      LINEAR_ZERO + END_RECORD + "\n"),
            0);
  expect_example_image();
}

// Byte address 0x10000 and up lie beyond every region.
TEST(RecordTypes, LinearAddressAboveTheImage) {
  for (uint8_t upper : {0x01, 0x02, 0x80, 0xFF}) {
    SCOPED_TRACE(upper);
    blank_image();
    EXPECT_EQ(load_text(LINEAR_ZERO + record(0x0000, 4, {0x00, upper}) + "\n" + record(0x0000, 0, {0x11, 0x11}) +
                        "\n" + record(0x400E, 0, {0x22, 0x22}) + "\n" + LINEAR_ZERO + record(0x0002, 0, {0x33, 0x33}) +
                        "\n" + END_RECORD),
              1);
    EXPECT_EQ(code_mem[0], BLANK_WORD);
    EXPECT_EQ(code_mem[1], 0x3333);
    EXPECT_EQ(code_last, 1);
    EXPECT_EQ(config_addr, 0);
  }
}

// A segment base moves the records after it by value x 16 bytes.
TEST(RecordTypes, SegmentAddress) {
  blank_image();
  EXPECT_EQ(load_text(record(0x0000, 2, {0x04, 0x00}) + "\n" + record(0x000E, 0, {0xF9, 0x3F}) + "\n" +
                      record(0x0000, 2, {0x00, 0x00}) + "\n" + record(0x0000, 0, {0x83, 0x01}) + "\n" + END_RECORD),
            0);
  EXPECT_EQ(config_word, 0x3FF9);
  EXPECT_EQ(config_addr, CONFIG_ADDRESS);
  EXPECT_EQ(code_mem[0], 0x0183);
  EXPECT_EQ(code_last, 0);
}

// In a word-addressed file the bases shift word addresses.
TEST(RecordTypes, WordAddressedExtendedAddresses) {
  blank_image();
  hex_format = 1;
  EXPECT_EQ(load_text(word_record(0x0000, 2, {0x02, 0x10}) + "\n" + word_record(0x0001, 0, {0x00, 0x42}) + "\n" +
                      word_record(0x0000, 4, {0x00, 0x01}) + "\n" + word_record(0x0000, 0, {0x11, 0x11}) + "\n" + END_RECORD),
            1);
  EXPECT_EQ(data_mem[1], 0x0042);
  EXPECT_EQ(data_last, 0x2101);
  EXPECT_EQ(code_mem[0], BLANK_WORD);
}

// Start addresses are checked and skipped.
TEST(RecordTypes, StartAddressesSkipped) {
  blank_image();
  EXPECT_EQ(load_text(record(0x0000, 3, {0x00, 0x00, 0x38, 0x00}) + "\n" + record(0x0000, 5, {0x00, 0x00, 0x00, 0xCD}) +
                      "\n" + record(0x0002, 0, {0x66, 0x66}) + "\n" + END_RECORD),
            0);
  EXPECT_EQ(code_mem[0], BLANK_WORD);
  EXPECT_EQ(code_mem[1], 0x6666);
  EXPECT_EQ(code_last, 1);
}

// Other record types, and data in an end record, are damage: refused with
// the type and the line, and none of their bytes reach the image.
TEST(RecordTypes, UnknownTypesAndDataInTheEndRecordAreRefused) {
  const std::string data_line = record(0x0000, 0, {0x05, 0x28});
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {":020000070100F6\n" + END_RECORD, "Unknown record type 07 on line 1"},
      {data_line + "\n" + record(0x0004, 6, {0x77, 0x77}) + "\n" + END_RECORD,
       "Unknown record type 06 on line 2"},
      {data_line + "\n" + data_line + "\n" + record(0x0000, 0xFF, {0x01}) + "\n" + END_RECORD,
       "Unknown record type FF on line 3"},
      {data_line + "\n" + record(0x0002, 1, {0x66, 0x66}), "End record with data (record type 01) on line 2"},
  };
  for (const auto& c : cases) {
    blank_image();
    const int16_t result = load_text(c.text);
    EXPECT_EQ(result, HEX_BAD_RECORD) << c.text;
    EXPECT_EQ(std::string(hex_error_text(result)), c.message) << c.text;
    EXPECT_EQ(code_mem[1], BLANK_WORD) << c.text;
    EXPECT_EQ(code_mem[2], BLANK_WORD) << c.text;
  }
}

TEST(RecordTypes, AddressRecordsAreChecked) {
  blank_image();
  EXPECT_EQ(load_text(LINEAR_ZERO + ":0400000500000000F6\n" + END_RECORD), -4);
  blank_image();
  EXPECT_EQ(load_text(LINEAR_ZERO + ":040000030000ab0000\n" + END_RECORD), -2);
  blank_image();
  EXPECT_EQ(load_text(":020000040000FB\n" + END_RECORD), -4);
  EXPECT_EQ(code_mem[0], BLANK_WORD);
}

// An INHX32 file with data EEPROM only.
TEST(RecordTypes, EepromOnlyFile) {
  blank_image(1024, 64);
  EXPECT_EQ(load_text(LINEAR_ZERO + record(0x4200, 0, {0x12, 0x00, 0x34, 0x00}) + "\n" + END_RECORD + "\n"), 0);
  EXPECT_EQ(hex_format, 0);
  EXPECT_EQ(data_mem[0], 0x0012);
  EXPECT_EQ(data_mem[1], 0x0034);
  EXPECT_EQ(data_last, 0x2101);
  EXPECT_EQ(code_last, -1);
  EXPECT_EQ(code_mem[0], BLANK_WORD);
}

// ---- Files made by gpasm (sources beside them) --------------------------

struct Assembled {
  const char* file;
  int16_t format;
  int16_t code_words, data_entries;
  std::vector<uint16_t> code;  // from word 0
  int16_t far_start;           // further code at far_start, or -1
  std::vector<uint16_t> far_code;
  uint16_t ids[4];
  uint16_t config;
  std::vector<uint16_t> data;
};

const std::vector<uint16_t> F84_CODE = {0x1683, 0x0186, 0x1283, 0x0A86, 0x2803};
const std::vector<uint16_t> F84_DATA = {0x12, 0x34, 0xAB};
const std::vector<uint16_t> F877_CODE = {0x3018, 0x008A, 0x2FFC};
const std::vector<uint16_t> F877_FAR = {0x0103, 0x3E3F, 0x3400, 0x0000};
const std::vector<uint16_t> F877_DATA = {'O', 'K', 0x00, 0x5A};

class GpasmFiles : public ::testing::TestWithParam<Assembled> {};

TEST_P(GpasmFiles, ReadWithTheSourcesWords) {
  const Assembled& a = GetParam();
  blank_image(a.code_words, a.data_entries);
  std::string text = testing_support::read_file(testing_support::source_path(std::string("tests/fixtures/hex/") + a.file));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(load_text(text), 0);
  EXPECT_EQ(hex_format, a.format);
  for (size_t i = 0; i < a.code.size(); ++i) EXPECT_EQ(code_mem[i], a.code[i]) << "word " << i;
  EXPECT_EQ(code_mem[a.code.size()], BLANK_WORD);
  if (a.far_start >= 0) {
    EXPECT_EQ(code_mem[a.far_start - 1], BLANK_WORD);
    for (size_t i = 0; i < a.far_code.size(); ++i) EXPECT_EQ(code_mem[a.far_start + i], a.far_code[i]);
    EXPECT_EQ(code_last, a.far_start + int16_t(a.far_code.size()) - 1);
  } else {
    EXPECT_EQ(code_last, int16_t(a.code.size()) - 1);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(id_mem[i], a.ids[i]);
  EXPECT_EQ(id_addr, ID_BASE);
  EXPECT_EQ(config_word, a.config);
  EXPECT_EQ(config_addr, CONFIG_ADDRESS);
  for (size_t i = 0; i < a.data.size(); ++i) EXPECT_EQ(data_mem[i], a.data[i]);
  EXPECT_EQ(data_mem[a.data.size()], BLANK_DATA);
  EXPECT_EQ(data_last, DATA_BASE + int16_t(a.data.size()) - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, GpasmFiles,
    ::testing::Values(Assembled{"f84_inhx8m.hex", 0, 1024, 64, F84_CODE, -1, {}, {1, 2, 3, 4}, 0x3FF1, F84_DATA},
                      Assembled{"f84_inhx16.hex", 1, 1024, 64, F84_CODE, -1, {}, {1, 2, 3, 4}, 0x3FF1, F84_DATA},
                      Assembled{"f84_inhx32.hex", 0, 1024, 64, F84_CODE, -1, {}, {1, 2, 3, 4}, 0x3FF1, F84_DATA},
                      Assembled{"f877_inhx8m.hex", 0, 8192, 256, F877_CODE, 0x1FFC, F877_FAR, {0xA, 0x5, 0xC, 0x3},
                                0x3F7A, F877_DATA},
                      Assembled{"f877_inhx16.hex", 1, 8192, 256, F877_CODE, 0x1FFC, F877_FAR, {0xA, 0x5, 0xC, 0x3},
                                0x3F7A, F877_DATA},
                      Assembled{"f877_inhx32.hex", 0, 8192, 256, F877_CODE, 0x1FFC, F877_FAR, {0xA, 0x5, 0xC, 0x3},
                                0x3F7A, F877_DATA}),
    [](const auto& info) {
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

}  // namespace
