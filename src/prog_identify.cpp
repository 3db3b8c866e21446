// Knowing the chip in the socket: zot --identify (the device, its ID and its
// configuration decoded), zot --blank (is everything erased), zot --decode (a
// configuration word or a hex file's decoded for a named device, offline),
// and the fields that differ in a configuration word's verify mismatch. The
// fields themselves are rows of io/config_fields.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hex.h"
#include "hw.h"
#include "io/config_fields.h"
#include "platform/files.h"
#include "prog.h"
#include "ui.h"

namespace {

enum class chip_job : int16_t { none, identify, blank, decode };
chip_job requested = chip_job::none;

struct job_option {
  const char* text;
  chip_job job;
};
constexpr job_option JOB_OPTIONS[] = {
    {"--identify", chip_job::identify},
    {"--blank", chip_job::blank},
    {"--decode", chip_job::decode},
};

constexpr uint16_t ID_BLANK = 0x3FFF;
constexpr uint16_t ID_NONE = 0x0000;
constexpr uint16_t REVISION_MASK = 0x001F;

// ---- The decoded configuration --------------------------------------------

// The field's value as binary digits, as wide as the field.
std::string binary_text(const config_field& field, uint16_t word) {
  const uint16_t value = field_bits(field, word);
  std::string text;
  for (int16_t i = static_cast<int16_t>(field_width(field) - 1); i >= 0; --i)
    text += ((value >> i) & 1u) != 0 ? '1' : '0';
  return text;
}

// A protecting field protects as soon as one of its bits is 0.
bool field_protects(const config_field& field, uint16_t word) {
  return (word & field.bits) != field.bits;
}

struct protection {
  bool code = false;
  bool data = false;
};

protection protection_of(const device_entry* row, const uint16_t* words) {
  protection p;
  for (int16_t index = 0; row != nullptr && index < row->config_words; ++index) {
    const config_layout* layout = config_layout_of(row, index);
    for (const config_field* f = layout->fields; f->name != nullptr; ++f) {
      if (!field_protects(*f, words[index])) continue;
      if (f->role == field_role::code_protect || f->role == field_role::both_protect) p.code = true;
      if (f->role == field_role::data_protect || f->role == field_role::both_protect) p.data = true;
    }
  }
  return p;
}

void print_config_word(const device_entry* row, int16_t index, uint16_t word) {
  if (index == 0)
    print_unless_silent("Config: %04X\n", static_cast<unsigned>(word));
  else
    print_unless_silent("Config %d: %04X\n", index + 1, static_cast<unsigned>(word));
  const config_layout* layout = config_layout_of(row, index);
  if (layout == nullptr) return;
  for (const config_field* f = layout->fields; f->name != nullptr; ++f) {
    const char* meaning = field_meaning(*f, word);
    print_unless_silent("  %s = %s (%s)\n", f->name, binary_text(*f, word).c_str(),
                        meaning != nullptr ? meaning : "not a data sheet setting");
  }
}

// Every configuration word of row, decoded, then its protection.
void print_configuration(const device_entry* row, const uint16_t* words) {
  for (int16_t index = 0; index < row->config_words; ++index) print_config_word(row, index, words[index]);
  const protection p = protection_of(row, words);
  print_unless_silent("Code protection: %s\n", p.code ? "on" : "off");
  print_unless_silent("Data protection: %s\n", p.data ? "on" : "off");
  // None of these families keeps calibration values: the newer chips that do
  // (an OSCCAL word, band-gap bits) would print theirs here.
}

// ---- Reading the configuration space ---------------------------------------

struct config_space {
  uint16_t device_id;
  uint16_t words[2];  // 0x2007, 0x2008
};

// One entry: the device ID and the configuration word(s), nothing written.
config_space read_config_space(const device_entry* row) {
  config_space cs{ID_BLANK, {BLANK_WORD, BLANK_WORD}};
  enter_program_mode();
  goto_config_address(DEVICE_ID_WORD);
  cs.device_id = read_word(CMD_READ_PROGRAM, BLANK_WORD);
  send_command(CMD_INCREMENT);
  cs.words[0] = read_word(CMD_READ_PROGRAM, BLANK_WORD);
  if (row != nullptr && row->config_words > 1) {
    send_command(CMD_INCREMENT);
    cs.words[1] = read_word(CMD_READ_PROGRAM, BLANK_WORD);
  }
  return cs;
}

bool nothing_answers(uint16_t id) { return id == ID_BLANK || id == ID_NONE; }

[[noreturn]] void stop_nothing_answers(uint16_t id) {
  char line[240];
  std::snprintf(line, sizeof line,
                "No device answers (device ID reads %04X): a 16F83/84 has no device ID and must be "
                "named with the f switch; otherwise check the chip, the supply, the cable and the setup",
                static_cast<unsigned>(id));
  finish(line, 1);
}

[[noreturn]] void stop_unknown_device(uint16_t id) {
  char line[120];
  std::snprintf(line, sizeof line, "Unknown device (device ID reads %04X): name it with the f switch",
                static_cast<unsigned>(id));
  finish(line, 1);
}

// ---- zot --identify ----------------------------------------------------------

[[noreturn]] void identify_job() {
  identify_device();  // refuses another known device than the f switch names
  const device_entry* row = active_device;
  const config_space cs = read_config_space(row);
  if (row == nullptr) {
    if (nothing_answers(cs.device_id)) stop_nothing_answers(cs.device_id);
    // Something answered that no row knows: what was read is all there is.
    print_unless_silent("Device: unknown\n");
    print_unless_silent("Device ID: %04X\n", static_cast<unsigned>(cs.device_id));
    print_unless_silent("Config: %04X\n", static_cast<unsigned>(cs.words[0]));
    finish(nullptr, 0);
  }
  if (row->id_mask != 0) {
    if (nothing_answers(cs.device_id)) stop_nothing_answers(cs.device_id);
    print_unless_silent("Device: %s\n", row->name);
    print_unless_silent("Device ID: %04X\n", static_cast<unsigned>(cs.device_id));
    print_unless_silent("Revision: %u\n", static_cast<unsigned>(cs.device_id & REVISION_MASK));
  } else {
    print_unless_silent("Device: no device ID (%s as the f switch names it)\n", row->name);
  }
  print_configuration(row, cs.words);
  finish(nullptr, 0);
}

// ---- zot --blank ---------------------------------------------------------------

struct blank_scan {
  int32_t places = 0;    // words and bytes that are not erased
  int32_t first = -1;    // the first one's device address
  uint16_t value = 0;    // what it reads
};

void note(blank_scan& scan, int32_t address, uint16_t value, bool blank) {
  if (blank) return;
  if (scan.places++ == 0) {
    scan.first = address;
    scan.value = value;
  }
}

// The bits of a configuration word that an erase sets: the layout's, or
// every bit where none is known.
uint16_t erased_bits(const device_entry* row, int16_t index) {
  const config_layout* layout = config_layout_of(row, index);
  return layout != nullptr ? layout->implemented : BLANK_WORD;
}

// In address order: program memory, the IDs, the configuration word(s),
// the data EEPROM.
blank_scan scan_image(const device_entry* row) {
  blank_scan scan;
  for (int16_t i = 0; i < code_size; ++i) note(scan, i, code_mem[i], code_mem[i] == BLANK_WORD);
  for (int16_t i = 0; i < 4; ++i) note(scan, ID_BASE + i, id_mem[i], id_mem[i] == BLANK_WORD);
  const uint16_t words[2] = {config_word, config_word2};
  for (int16_t index = 0; index < row->config_words; ++index) {
    const uint16_t bits = erased_bits(row, index);
    note(scan, CONFIG_ADDRESS + index, words[index], (words[index] & bits) == bits);
  }
  for (int16_t i = 0; i < data_size; ++i)
    note(scan, DATA_BASE + i, data_mem[i], data_mem[i] == BLANK_DATA);
  return scan;
}

[[noreturn]] void blank_job() {
  identify_device();
  const device_entry* row = active_device;
  const config_space cs = read_config_space(row);
  if (row == nullptr) {
    if (nothing_answers(cs.device_id)) stop_nothing_answers(cs.device_id);
    stop_unknown_device(cs.device_id);
  }
  // The original rows go on without an answer in the other jobs; this one
  // would call an empty socket blank.
  if (row->id_mask != 0 && nothing_answers(cs.device_id)) stop_nothing_answers(cs.device_id);
  // A protected chip reads its memory as zeros, or not at all: protected
  // is what it is, whatever the words read.
  const protection p = protection_of(row, cs.words);
  if (p.code) finish("Protected: program memory is code protected", 1);
  if (p.data) finish("Protected: data EEPROM is code protected", 1);
  read_all();
  const blank_scan scan = scan_image(row);
  if (scan.places == 0) {
    print_unless_silent("Blank\n");
    finish(nullptr, 0);
  }
  char line[120];
  std::snprintf(line, sizeof line, "Not blank: %04X reads %04X (%ld place%s not blank)",
                static_cast<unsigned>(scan.first), static_cast<unsigned>(scan.value),
                static_cast<long>(scan.places), scan.places == 1 ? "" : "s");
  finish(line, 1);
}

// ---- zot --decode ------------------------------------------------------------

// "3F10" or, for two words, "3F10:3FFF": one to four hex digits each.
bool read_words_text(const char* text, uint16_t* words, int16_t& count) {
  count = 0;
  const char* p = text;
  while (count < 2) {
    int16_t digits = 0;
    uint16_t value = 0;
    for (; hex_digit_value(*p) >= 0 && digits < 5; ++p, ++digits)
      value = static_cast<uint16_t>(value * 16u + static_cast<unsigned>(hex_digit_value(*p)));
    if (digits == 0 || digits > 4 || value > BLANK_WORD) return false;
    words[count++] = value;
    if (*p == '\0') return true;
    if (*p != ':') return false;
    ++p;
  }
  return false;
}

const char* file_refusal(const char* name, const char* reason) {
  static char text[512];
  std::snprintf(text, sizeof text, "Cannot open hexfile %s: %s", name, reason);
  return text;
}

// The configuration of a hex file for row: the words it gives.
int16_t words_of_file(const device_entry* row, const char* name, uint16_t* words) {
  struct stat info {};
  if (stat(name, &info) == 0 && S_ISDIR(info.st_mode)) finish(file_refusal(name, "Is a directory"), 1);
  if (plat::is_named_pipe(name)) finish(file_refusal(name, "Is a named pipe (FIFO)"), 1);
  config2_enabled = row->config_words > 1 ? 1 : 0;
  FILE* stream = std::fopen(name, "rb");
  if (stream == nullptr) finish("Cannot open hexfile", 1);
  const int16_t result = load_hex_file(stream);
  std::fclose(stream);
  if (result < 0) finish(hex_error_text(result), 1);
  if (config_addr == 0) {
    static char line[512];
    std::snprintf(line, sizeof line, "No configuration word in %s", name);
    finish(line, 1);
  }
  words[0] = config_word;
  words[1] = config2_addr != 0 ? config_word2 : BLANK_WORD;
  return row->config_words;
}

[[noreturn]] void decode_job() {
  const device_entry* row = selected_device;
  if (row == nullptr) usage_stop("Need a device: name it with the f switch");
  if (file_name == nullptr) usage_stop("Need a configuration word or a file");
  uint16_t words[2] = {BLANK_WORD, BLANK_WORD};
  int16_t count = 0;
  if (read_words_text(file_name, words, count)) {
    if (count > row->config_words) {
      char line[96];
      std::snprintf(line, sizeof line, "%s has one configuration word", row->name);
      finish(line, 1);
    }
  } else {
    count = words_of_file(row, file_name, words);
  }
  for (int16_t index = 0; index < count; ++index) print_config_word(row, index, words[index]);
  const protection p = protection_of(row, words);
  print_unless_silent("Code protection: %s\n", p.code ? "on" : "off");
  print_unless_silent("Data protection: %s\n", p.data ? "on" : "off");
  finish(nullptr, 0);
}

}  // namespace

int take_job_options(int argc, char** argv) {
  requested = chip_job::none;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    chip_job job = chip_job::none;
    for (const job_option& option : JOB_OPTIONS)
      if (std::strcmp(argv[i], option.text) == 0) job = option.job;
    if (job == chip_job::none) {
      argv[kept++] = argv[i];
      continue;
    }
    if (requested != chip_job::none && requested != job)
      usage_stop("Only one of --identify, --blank and --decode");
    requested = job;
  }
  if (kept < argc) argv[kept] = nullptr;
  return kept;
}

void decode_if_requested() {
  if (requested == chip_job::decode) decode_job();
}

bool chip_job_requested() { return requested == chip_job::identify || requested == chip_job::blank; }

void validate_chip_job() {
  if (!hw_ready) usage_stop("No hardware specified");
  if (opt_winui) usage_stop("Not running Windows");
  if (opt_dump || opt_erase || opt_verify || opt_go || opt_config || opt_update || file_name != nullptr)
    usage_stop("--identify and --blank take no other job and no file");
  if (!can_verify) usage_stop("Hardware cannot verify device");
}

void run_chip_job() {
  if (requested == chip_job::identify) identify_job();
  blank_job();
}

void report_field_differences(int16_t address, uint16_t got, uint16_t wanted) {
  if (address != CONFIG_ADDRESS && address != CONFIG2_ADDRESS) return;
  const config_layout* layout =
      config_layout_of(active_device, static_cast<int16_t>(address - CONFIG_ADDRESS));
  if (layout == nullptr) return;
  std::string line;
  for (const config_field* f = layout->fields; f->name != nullptr; ++f) {
    if (((got ^ wanted) & f->bits) == 0) continue;
    line += line.empty() ? "" : ", ";
    line += std::string(f->name) + " read " + binary_text(*f, got) + " wanted " + binary_text(*f, wanted);
  }
  if (line.empty()) return;
  print_unless_silent("%s: %04X: fields differ: %s\n", program_name,
                      static_cast<unsigned>(static_cast<uint16_t>(address)), line.c_str());
}
