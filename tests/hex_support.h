// Helpers for the hex reader and writer tests: a blank image with chosen
// sizes, building records with their checksums, and reading or writing
// through a real (seekable) stream.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>

#include "hex.h"
#include "hw.h"
#include "support.h"

namespace hex_support {

// Every image field blank and the markers empty, sizes as given, the hex
// module as at program start.
inline void blank_image(int16_t code_words = 8192, int16_t data_entries = 256) {
  testing_support::reset_all_state();  // blank image, empty markers, hex state
  code_size = code_words;
  data_size = data_entries;
}

// The example image: two program words, the configuration word, one data byte.
inline void example_image() {
  blank_image();
  code_mem[0] = 0x0183;
  code_mem[1] = 0x2803;
  code_last = 1;
  config_word = 0x3FF9;
  config_addr = CONFIG_ADDRESS;
  data_mem[0] = 0x0012;
  data_last = 0x2100;
}

// One record line with its checksum and no line end: ":", count, address,
// type, data bytes as given, checksum.
inline std::string raw_record(uint8_t count, uint16_t address, uint8_t type,
                              std::initializer_list<uint8_t> data) {
  char buf[16];
  unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", count, address, type);
  std::string line = buf;
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + buf;
}

// A byte-addressed record: the count is the number of data bytes.
inline std::string record(uint16_t address, uint8_t type, std::initializer_list<uint8_t> data) {
  return raw_record(static_cast<uint8_t>(data.size()), address, type, data);
}

// A word-addressed record: the count is the number of words (byte pairs).
inline std::string word_record(uint16_t address, uint8_t type, std::initializer_list<uint8_t> data) {
  return raw_record(static_cast<uint8_t>(data.size() / 2), address, type, data);
}

inline const std::string END_RECORD = ":00000001FF";

// A whole byte-addressed file: one two-byte record per word (word address ->
// word, low byte first), then the end record; every line ends in "\n".
inline std::string words_file(const std::map<uint32_t, uint16_t>& words) {
  std::string text;
  for (const auto& [address, word] : words)
    text += record(static_cast<uint16_t>(address * 2), 0,
                   {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)}) + "\n";
  return text + END_RECORD + "\n";
}

// A temporary file holding text, open for reading at its start.
class TextStream {
 public:
  explicit TextStream(const std::string& text) {
    stream_ = std::tmpfile();
    if (stream_ == nullptr) throw std::runtime_error("tmpfile");
    std::fwrite(text.data(), 1, text.size(), stream_);
    std::rewind(stream_);
  }
  ~TextStream() { std::fclose(stream_); }
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;
  FILE* get() const { return stream_; }

 private:
  FILE* stream_;
};

// Reads text as a hex file with the selected sizes (load_hex_file).
inline int16_t load_text(const std::string& text) {
  TextStream s(text);
  return load_hex_file(s.get());
}

// Runs write(stream) on a temporary file and returns all that it wrote.
template <typename F>
std::string written_by(F&& write) {
  FILE* stream = std::tmpfile();
  if (stream == nullptr) throw std::runtime_error("tmpfile");
  write(stream);
  std::fflush(stream);
  std::string text;
  std::rewind(stream);
  for (int c; (c = std::getc(stream)) != EOF;) text += static_cast<char>(c);
  std::fclose(stream);
  return text;
}

}  // namespace hex_support
