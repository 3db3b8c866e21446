// Hex file reader: Intel HEX in the byte-addressed and the word-addressed
// variant, read character by character into the memory image.
//
// Byte-addressed files count bytes in their counts and addresses and give
// every word low byte first (each byte lands at its own byte address, so a
// record may start at an odd address or hold an odd count); word-addressed
// files count words and give every word high byte first. The variant is
// told from the first record's shape.
// Extended address records (types 02 and 04) shift the addresses of the
// records after them; start address records (03, 05) are checked and skipped.
#include <cstdint>
#include <cstdio>

#include "hex.h"

int16_t hex_format = -1;
int16_t read_error = 0;
uint16_t record_sum = 0;
int16_t ignored_flag = 0;

namespace {

constexpr int CTRL_Z = 0x1A;
constexpr int CARRIAGE_RETURN = 0x0D;
constexpr int LINE_FEED = 0x0A;

constexpr int16_t RECORD_DATA = 0;
constexpr int16_t RECORD_END = 1;
constexpr int16_t RECORD_SEGMENT_BASE = 2;
// 3: segment start address, 5: linear start address (checked and skipped)
constexpr int16_t RECORD_LINEAR_BASE = 4;
constexpr int16_t RECORD_LINEAR_START = 5;

constexpr int16_t RESULT_IGNORED = 1;
constexpr int16_t RESULT_NO_COLON = -3;
constexpr int16_t RESULT_CHECKSUM = -4;
constexpr int16_t RESULT_CANNOT_SEEK = HEX_CANNOT_SEEK;
constexpr int16_t RESULT_BAD_RECORD = HEX_BAD_RECORD;

// The record that made the read fail with RESULT_BAD_RECORD: its type, and
// its line (records counted from 1, one per line).
uint16_t bad_record_type = 0;
int32_t bad_record_line = 0;
int32_t record_line = 0;

// A Ctrl-Z ends the input: once met, nothing more is read from the stream.
bool input_ended = false;
// Set by the detection when one of its seeks failed.
bool seek_failed = false;

// Where the image's regions lie for the read in progress, in device word
// addresses; the counts never exceed the image's capacity.
using RegionMap = hex_regions;

// One character of a DOS text file: carriage returns are dropped, Ctrl-Z
// and the real end of the stream both give EOF.
int read_char(FILE* stream) {
  if (input_ended) return EOF;
  for (;;) {
    int c = std::getc(stream);
    if (c == CARRIAGE_RETURN) continue;
    if (c == CTRL_Z || c == EOF) {
      input_ended = true;
      return EOF;
    }
    return c;
  }
}

// One hex digit, upper case only. Once read_error is set nothing is read.
uint16_t read_digit(FILE* stream) {
  if (read_error != 0) return 0;
  int c = read_char(stream);
  if (c == EOF) {
    read_error = -1;
    return 0;
  }
  if (c >= '0' && c <= '9') return static_cast<uint16_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint16_t>(c - 'A' + 10);
  read_error = -2;
  return 0;
}

uint16_t read_byte(FILE* stream) {
  uint16_t high = read_digit(stream);
  uint16_t low = read_digit(stream);
  uint16_t value = static_cast<uint16_t>(high * 16 + low);
  record_sum = static_cast<uint16_t>(record_sum + value);
  return value;
}

// Two bytes, the first one read as the high 8 bits.
uint16_t read_word(FILE* stream) {
  uint16_t high = read_byte(stream);
  uint16_t low = read_byte(stream);
  return static_cast<uint16_t>(high << 8 | low);
}

int32_t clamp_limit(int32_t limit, int32_t capacity) {
  if (limit < 0) return 0;
  return limit < capacity ? limit : capacity;
}

// The image's word at device word address a, marked as given by the file,
// or nullptr (noted) when it has no place. The address is wide: extended
// address records can put it far beyond 16 bits, and such words never land
// in the image.
uint16_t* word_slot(const RegionMap& map, int64_t a) {
  if (a >= 0 && a < map.code_words) {
    if (a > code_last) code_last = static_cast<int16_t>(a);
    return &code_mem[a];
  }
  if (map.id_base != 0 && a >= map.id_base && a < int64_t{map.id_base} + 4) {
    id_addr = static_cast<int16_t>(map.id_base);
    return &id_mem[a - map.id_base];
  }
  if (map.config_address != 0 && a == map.config_address) {
    config_addr = static_cast<int16_t>(map.config_address);
    return &config_word;
  }
  if (map.config2_address != 0 && a == map.config2_address) {
    config2_addr = static_cast<int16_t>(map.config2_address);
    return &config_word2;
  }
  if (a >= map.data_base && a < int64_t{map.data_base} + map.data_entries) {
    if (a > data_last) data_last = static_cast<int16_t>(a);
    return &data_mem[a - map.data_base];
  }
  ignored_flag = 1;
  return nullptr;
}

void store_word(const RegionMap& map, int64_t a, uint16_t w) {
  if (uint16_t* slot = word_slot(map, a)) *slot = w;
}

// The byte-addressed variant places each byte at its own byte address: a
// word's low byte at 2a, its high byte at 2a + 1. A word whose other byte
// the file does not give keeps that byte as the image holds it (blank, or
// under u what the chip held), so records at odd addresses or with odd
// counts neither shift nor lose data.
void store_byte(const RegionMap& map, int64_t byte_address, uint16_t b) {
  uint16_t* slot = word_slot(map, byte_address >> 1);  // an arithmetic shift: negatives stay out
  if (slot == nullptr) return;
  if ((byte_address & 1) == 0)
    *slot = static_cast<uint16_t>((*slot & 0xFF00) | b);
  else
    *slot = static_cast<uint16_t>((*slot & 0x00FF) | (b << 8));
}

// No tool writes other record types, nor data in an end record: a file
// that holds them is damaged, and its bytes are not program data.
bool is_known_record(uint16_t type, uint16_t count) {
  if (type == RECORD_END) return count == 0;
  return type <= RECORD_LINEAR_START;
}

// Reads one record after its ":". Returns 0 to go on, 1 after the end
// record, or a negative result code. `base` is the extended address (in the
// file's own units: bytes or words) that the record's address is added to.
int16_t read_record(FILE* stream, const RegionMap& map, int64_t& base) {
  record_sum = 0;
  uint16_t count = read_byte(stream);
  if (read_error != 0) return read_error;
  uint16_t address = read_word(stream);
  if (read_error != 0) return read_error;
  uint16_t type = read_byte(stream);
  if (read_error != 0) return read_error;
  ++record_line;
  if (!is_known_record(type, count)) {
    bad_record_type = type;
    bad_record_line = record_line;
    return RESULT_BAD_RECORD;
  }

  bool byte_addressed = hex_format == 0;
  int64_t full = base + address;
  uint16_t first_word = 0;  // an address record's value, as written: high byte first

  if (byte_addressed) {
    // Counts and addresses in bytes: each byte goes to its own byte address.
    for (int i = 0; i < count; ++i) {
      uint16_t b = read_byte(stream);
      if (read_error != 0) return read_error;
      if (i < 2) first_word = static_cast<uint16_t>(first_word << 8 | b);
      if (type == RECORD_DATA) store_byte(map, full + i, b);
    }
  } else {
    for (int i = 0; i < count; ++i) {
      uint16_t w = read_word(stream);
      if (read_error != 0) return read_error;
      if (i == 0) first_word = w;
      if (type == RECORD_DATA) store_word(map, full + i, w);
    }
  }

  read_byte(stream);  // the checksum
  if (read_error != 0) return read_error;
  read_char(stream);  // the line end, whatever it is
  if ((record_sum & 0xFF) != 0) return RESULT_CHECKSUM;

  if (type == RECORD_LINEAR_BASE) base = static_cast<int64_t>(first_word) << 16;
  if (type == RECORD_SEGMENT_BASE) base = static_cast<int64_t>(first_word) * 16;
  return type == RECORD_END ? 1 : 0;
}

}  // namespace

void detect_hex_format(FILE* stream) {
  input_ended = false;
  read_error = 0;
  seek_failed = std::fseek(stream, 1, SEEK_SET) != 0;
  if (seek_failed) return;
  int16_t n = static_cast<int16_t>(read_byte(stream));
  input_ended = false;
  seek_failed = std::fseek(stream, 2L * n + 11, SEEK_SET) != 0;
  if (seek_failed) return;
  int c = read_char(stream);
  hex_format = c == LINE_FEED ? 0 : 1;
  input_ended = false;
  seek_failed = std::fseek(stream, 0, SEEK_SET) != 0;
}

int16_t read_hex_regions(FILE* stream, const hex_regions& regions) {
  if (hex_format == -1) {
    // The variant is told by seeking in the file; a pipe cannot do that.
    if (std::fseek(stream, 0, SEEK_SET) != 0) return RESULT_CANNOT_SEEK;
    detect_hex_format(stream);
    if (seek_failed) {
      hex_format = -1;
      return RESULT_CANNOT_SEEK;
    }
  }
  read_error = 0;
  input_ended = false;
  code_last = -1;
  data_last = -1;
  id_addr = 0;
  config_addr = 0;
  config2_addr = 0;
  ignored_flag = 0;
  record_line = 0;

  RegionMap map = regions;
  map.code_words = clamp_limit(map.code_words, CODE_CAPACITY);
  map.data_entries = clamp_limit(map.data_entries, DATA_CAPACITY);
  int64_t base = 0;
  for (;;) {
    if (read_char(stream) != ':') return RESULT_NO_COLON;
    int16_t result = read_record(stream, map, base);
    if (result < 0) return result;
    if (result == 1) break;
  }
  return ignored_flag ? RESULT_IGNORED : 0;
}

// The 16-bit interface: the addresses as the image's 16-bit values (a
// negative one, as a 16-bit value read wide, matches nothing).
int16_t read_hex_file(FILE* stream, int16_t code_limit, int16_t data_limit, int16_t id_base,
                      int16_t config_address, int16_t data_base) {
  const auto wide = [](int16_t a) { return static_cast<uint32_t>(static_cast<uint16_t>(a)); };
  return read_hex_regions(stream, {code_limit, data_limit, wide(id_base), wide(config_address),
                                   config2_enabled != 0 ? wide(CONFIG2_ADDRESS) : 0, wide(data_base)});
}

int16_t load_hex_file(FILE* stream) {
  return read_hex_file(stream, code_size, data_size, ID_BASE, CONFIG_ADDRESS, DATA_BASE);
}

const char* hex_error_text(int16_t code) {
  switch (code) {
    case 0:
      return "";
    case RESULT_IGNORED:
      return "Some records ignored";
    case -1:
      return "Unexpected EOF";
    case -2:
      return "Hex digit expected";
    case RESULT_NO_COLON:
      return "':' expected";
    case RESULT_CHECKSUM:
      return "Checksum error";
    case RESULT_CANNOT_SEEK:
      return "Hex file must be a regular file (cannot seek)";
    case RESULT_BAD_RECORD: {
      static char text[96];
      if (bad_record_type == RECORD_END)
        std::snprintf(text, sizeof text, "End record with data (record type 01) on line %ld",
                      static_cast<long>(bad_record_line));
      else
        std::snprintf(text, sizeof text, "Unknown record type %02X on line %ld",
                      static_cast<unsigned>(bad_record_type), static_cast<long>(bad_record_line));
      return text;
    }
    default:
      return "Unknown hex file error";
  }
}
