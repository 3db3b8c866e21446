// Hex file reader: Intel HEX in the byte-addressed and the word-addressed
// variant, read character by character into the memory image.
//
// Byte-addressed files count bytes in their counts and addresses and give
// every word low byte first; word-addressed files count words and give every
// word high byte first. The variant is told from the first record's shape.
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
constexpr int16_t RECORD_SEGMENT_START = 3;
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
// addresses; the limits never exceed the image's capacity.
struct RegionMap {
  int32_t code_limit;
  int32_t data_limit;
  int32_t id_base;
  int32_t config_address;
  int32_t data_base;
};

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

uint16_t swap_bytes(uint16_t w) { return static_cast<uint16_t>(w << 8 | w >> 8); }

int32_t clamp_limit(int16_t limit, int16_t capacity) {
  if (limit < 0) return 0;
  return limit < capacity ? limit : capacity;
}

// Stores word w at device word address a, or notes that it has no place.
// The address is wide: extended address records can put it far beyond
// 16 bits, and such words never land in the image.
void store_word(const RegionMap& map, int64_t a, uint16_t w) {
  if (a >= 0 && a < map.code_limit) {
    code_mem[a] = w;
    if (a > code_last) code_last = static_cast<int16_t>(a);
  } else if (a >= map.id_base && a < map.id_base + 4) {
    id_mem[a - map.id_base] = w;
    id_addr = static_cast<int16_t>(map.id_base);
  } else if (a == map.config_address) {
    config_word = w;
    config_addr = static_cast<int16_t>(map.config_address);
  } else if (a == CONFIG2_ADDRESS && config2_enabled != 0) {
    config_word2 = w;
    config2_addr = CONFIG2_ADDRESS;
  } else if (a >= map.data_base && a < map.data_base + map.data_limit) {
    data_mem[a - map.data_base] = w;
    if (a > data_last) data_last = static_cast<int16_t>(a);
  } else {
    ignored_flag = 1;
  }
}

// No tool writes other record types, nor data in an end record: a file
// that holds them is damaged, and its bytes are not program data.
bool is_known_record(uint16_t type, uint16_t count) {
  if (type == RECORD_END) return count == 0;
  return type <= RECORD_LINEAR_START;
}

bool is_address_record(uint16_t type) {
  return type == RECORD_SEGMENT_BASE || type == RECORD_SEGMENT_START ||
         type == RECORD_LINEAR_BASE || type == RECORD_LINEAR_START;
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
  int words = byte_addressed ? count / 2 : count;
  int64_t full = base + address;
  // In the byte-addressed variant a word sits at byte address 2a.
  int64_t word_address = byte_addressed ? full / 2 : full;
  bool address_record = is_address_record(type);
  uint16_t first_word = 0;

  for (int i = 0; i < words; ++i) {
    uint16_t w = read_word(stream);
    if (read_error != 0) return read_error;
    if (i == 0) first_word = w;  // as written: high byte first
    if (address_record || type != RECORD_DATA) continue;
    store_word(map, word_address + i, byte_addressed ? swap_bytes(w) : w);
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

int16_t read_hex_file(FILE* stream, int16_t code_limit, int16_t data_limit, int16_t id_base,
                      int16_t config_address, int16_t data_base) {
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

  const RegionMap map{clamp_limit(code_limit, CODE_CAPACITY), clamp_limit(data_limit, DATA_CAPACITY),
                      id_base, config_address, data_base};
  int64_t base = 0;
  for (;;) {
    if (read_char(stream) != ':') return RESULT_NO_COLON;
    int16_t result = read_record(stream, map, base);
    if (result < 0) return result;
    if (result == 1) break;
  }
  return ignored_flag ? RESULT_IGNORED : 0;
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
