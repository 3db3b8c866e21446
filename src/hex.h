// The memory image, the hex file reader and the hex file writer.
#pragma once
#include <cstdint>
#include <cstdio>

// ---- Memory image -------------------------------------------------------
constexpr int16_t ID_BASE = 0x2000;
constexpr int16_t CONFIG_ADDRESS = 0x2007;
constexpr int16_t DATA_BASE = 0x2100;
constexpr uint16_t BLANK_WORD = 0x3FFF;
constexpr uint16_t BLANK_DATA = 0x00FF;
constexpr int16_t CODE_CAPACITY = 8192;
constexpr int16_t DATA_CAPACITY = 256;

extern uint16_t code_mem[CODE_CAPACITY];
extern uint16_t data_mem[DATA_CAPACITY];
extern uint16_t id_mem[4];
extern uint16_t config_word;
extern int16_t code_last;    // -1 = no program word present
extern int16_t data_last;    // -1, or device address 0x2100 + k of the last entry
extern int16_t id_addr;      // 0 or ID_BASE
extern int16_t config_addr;  // 0 or CONFIG_ADDRESS
// The second configuration word of the devices that have one (16F87/88), at
// 0x2008 (byte address 0x4010 in a byte-addressed file). The reader keeps it
// only while config2_enabled is set.
constexpr int16_t CONFIG2_ADDRESS = 0x2008;
extern uint16_t config_word2;
extern int16_t config2_addr;     // 0 or CONFIG2_ADDRESS
extern int16_t config2_enabled;  // 1: the device in use has a second configuration word
extern int16_t code_size;    // program words of the selected device
extern int16_t data_size;    // data EEPROM bytes of the selected device

// Blanks code_mem[0..n-1], data_mem[0..m-1], the ID words and the config word.
void image_reset(int16_t n, int16_t m);

// Returns the image, markers, sizes and the reader/writer state to their program-start values
// (for tests and fuzzers, which run many jobs in one process).
void image_reset_state();

// ---- The image's regions, as the reader and the writer see them -----------
// Where each region lies in the device's word addresses (wide: a family's
// configuration space may lie at 0x8000, its EEPROM at 0xF000) and how many
// words of it there are: for the reader the most it takes, for the writer
// how many it writes. An address of 0 leaves the ID words or a
// configuration word out.
struct hex_regions {
  int32_t code_words;        // program words from address 0
  int32_t data_entries;      // data EEPROM entries from data_base
  uint32_t id_base;          // the four ID words
  uint32_t config_address;   // the configuration word
  uint32_t config2_address;  // the second configuration word
  uint32_t data_base;
};

// ---- Hex reader -----------------------------------------------------------
extern int16_t hex_format;     // -1 unknown, 0 byte-addressed, 1 word-addressed
extern int16_t read_error;     // 0, -1 end of input, -2 not a hex digit (sticky)
extern uint16_t record_sum;
extern int16_t ignored_flag;

int16_t load_hex_file(FILE* stream);
int16_t read_hex_file(FILE* stream, int16_t code_limit, int16_t data_limit,
                      int16_t id_base, int16_t config_address, int16_t data_base);
// The same for regions anywhere in the device's address space.
int16_t read_hex_regions(FILE* stream, const hex_regions& regions);
void detect_hex_format(FILE* stream);
const char* hex_error_text(int16_t code);
// Result of read_hex_file when the variant must be detected and the stream
// cannot seek (a pipe): the file must be a regular file.
constexpr int16_t HEX_CANNOT_SEEK = -5;
// Result of read_hex_file for a record of a type other than 00-05, or an
// end record that carries data; hex_error_text then names the type and line.
constexpr int16_t HEX_BAD_RECORD = -6;

// ---- Hex writer -----------------------------------------------------------
// Set (1) when a write of the writer to its stream failed; sticky until the
// next dump_hex_file begins, which clears it.
extern int16_t write_failed;

void dump_hex_file(FILE* stream);
void write_hex_file(FILE* stream, int16_t code_words, int16_t data_entries,
                    int16_t id_address, int16_t config_address, int16_t data_base);
void write_hex_region(FILE* stream, const uint16_t* words, int16_t address, int16_t n);
// The image's regions anywhere in the device's address space: a type 04
// record (extended linear address) goes before a record whose upper 16
// address bits differ from the last one written (never for an image below
// 0x8000 words), and no record crosses such a boundary.
void write_hex_regions(FILE* stream, const hex_regions& regions);
void write_hex_records(FILE* stream, const uint16_t* words, uint32_t address, int32_t n);
// Forgets the upper address last written (a new file starts at 0).
void hex_writer_reset();

// Writes the dump of the image to file_name safely: a temporary file in the
// same folder, every write checked, flushed and synced, then renamed into
// place. Returns 1 on success. On failure returns 0, leaves any existing file
// as it was, and sets *reason to a text naming the file and the cause.
int16_t dump_to_file(const char* file_name, const char** reason);
