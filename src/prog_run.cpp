// The run sequence: one job per start, in a fixed order. Command line, then
// hardware configuration, validation, confirmation, and exactly one of dump,
// go, verify, or erase and program.
#include <sys/stat.h>

#include <cerrno>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "hex.h"
#include "hw.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "prog.h"
#include "ui.h"

namespace {

constexpr const char* TITLE = "Zotwell";
constexpr const char* VERSION = "Version 0.9";
constexpr const char* NOTICE = "Flash PIC16 programmer for Linux";

// The conventional --help and --version, and the lists of what the program
// supports, answered before anything else when they are the only argument.
void answer_ecosystem_options(int argc, char** argv) {
  if (argc != 2) return;
  if (std::strcmp(argv[1], "--help") == 0) {
    print_usage();
    finish(nullptr, 0);
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    print_always("%s %s\n", TITLE, VERSION);
    finish(nullptr, 0);
  }
  if (std::strcmp(argv[1], "--devices") == 0) {
    print_device_list();
    finish(nullptr, 0);
  }
  if (std::strcmp(argv[1], "--circuits") == 0) {
    print_circuit_list();
    finish(nullptr, 0);
  }
}

void validate_request() {
  if (!hw_ready) usage_stop("No hardware specified");
  if (opt_winui) usage_stop("Not running Windows");
  if (opt_silent && !opt_mplab) prompt_enabled = 0;
  if ((opt_dump || opt_verify) && file_name == nullptr) usage_stop("Need a file");
  if (opt_verify && !can_verify) usage_stop("Hardware cannot verify device");
  if (!opt_erase && !opt_go && !opt_config && file_name == nullptr) usage_stop("Need a file");
}

// Every job that gets past validation works on a chip. Without a port it
// would only pretend to: it stops before its first step.
constexpr const char* NO_PORT =
    "No port selected: set ZQPORT to 1-4 (LPTn or COMn) or give it with the h switch (-h:1)";

void require_port() {
  if (port_number <= 0) finish(NO_PORT, 1);
}

void confirm_request() {
  const bool config_only = opt_config && file_name == nullptr;
  if (prompt_enabled && (opt_erase || config_only)) {
    if (!ask("OK to program/read?", ASK_PLAIN)) finish("Cancelled", 1);
  }
}

// A directory opens for reading on Linux, but cannot be read or replaced;
// opening a named pipe waits for its other end, with the chip powered. Both
// are refused up front, with the name and the reason.
bool is_directory(const char* name) {
  struct stat info;
  return stat(name, &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_fifo(const char* name) { return plat::is_named_pipe(name); }

const char* refusal(const char* action, const char* name, const char* reason) {
  static char text[512];
  std::snprintf(text, sizeof text, "Cannot %s hexfile %s: %s", action, name, reason);
  return text;
}

const char* directory_refusal(const char* action, const char* name) {
  return refusal(action, name, std::strerror(EISDIR));
}

constexpr const char* FIFO_REASON = "Is a named pipe (FIFO)";

// The hex file is refused before any question and before the chip is read.
void refuse_unusable_hex_file() {
  if (file_name != nullptr && !opt_dump && is_fifo(file_name))
    finish(refusal("open", file_name, FIFO_REASON), 1);
}

// Whether the dump would replace something. Opening the file for reading
// would miss one the user may write but not read, which the dump would then
// replace without asking.
bool file_exists(const char* name) {
  struct stat st {};
  return ::stat(name, &st) == 0;
}

// The image's extent and presence markers.
struct image_extent {
  int16_t code_last, data_last, id_addr, config_addr, config2_addr;
};

image_extent current_extent() { return {code_last, data_last, id_addr, config_addr, config2_addr}; }

// The reader marks only what the file gives. Under u the image also holds
// what the device held, and that must be written back too: with e the device
// is erased first, and whatever lies outside the file's extent would be lost.
void keep_extent(const image_extent& device) {
  if (device.code_last > code_last) code_last = device.code_last;
  if (device.data_last > data_last) data_last = device.data_last;
  if (device.id_addr != 0) id_addr = device.id_addr;
  if (device.config_addr != 0) config_addr = device.config_addr;
  if (device.config2_addr != 0) config2_addr = device.config2_addr;
}

// A chip without a device ID (16F83, 16F84) and no f switch: the sizes
// are the largest the program knows, and a smaller chip's memory shows
// repeated in the dump.
void warn_unknown_size() {
  if (active_device != nullptr || selected_device != nullptr || sizes_from_switch != 0) return;
  print_unless_silent("%s: warning: the device has no known device ID, so its size is unknown: the "
                      "dump holds %d program words and %d data bytes; name the device with the f "
                      "switch (for example -f84)\n",
                      program_name, code_size, data_size);
}

// An f value that names no device and is not two sizes: its number is
// taken as the program memory's size.
void warn_unknown_device_switch() {
  const char* text = device_switch_text();
  if (text == nullptr) return;
  // A full name ("16F84") is not an f value; say which one names it.
  const device_entry* named = device_by_name(text);
  char hint[64] = "";
  if (named != nullptr)
    std::snprintf(hint, sizeof hint, "; -f%d%s names the %s", named->number, named->is_a ? "A" : "",
                  named->name);
  print_unless_silent("%s: warning: -f%s names no known device (zot --devices lists them): using "
                      "%d program words and %d data bytes%s\n",
                      program_name, text, code_size, data_size, hint);
}

[[noreturn]] void dump_device(const char* name) {
  if (is_directory(name)) finish(directory_refusal("create", name), 1);
  if (is_fifo(name)) finish(refusal("create", name, FIFO_REASON), 1);
  if (file_exists(name)) {
    if (opt_silent) finish("Dump would overwrite existing file", 1);
    if (!ask("Overwrite existing file?", ASK_YES_NO)) finish("Cancelled", 1);
  }
  identify_device();
  warn_unknown_size();
  if (!read_all()) finish("PIC is erased - nothing to dump", 1);
  if (config_addr != 0 && config_protects(config_word))
    print_unless_silent("%s: warning: the device is code protected (configuration word %04X): its "
                        "protected memory reads as zeros, and so does the dump\n",
                        program_name, static_cast<unsigned>(config_word));
  // The file may take its time (a slow disk, a signal): the chip is not
  // kept in programming mode meanwhile.
  leave_program_mode(0);
  const char* reason = nullptr;
  if (!dump_to_file(name, &reason)) finish(reason != nullptr ? reason : "Cannot create hexfile", 1);
  finish(nullptr, 0);
}

void work_on_device() {
  if (file_name != nullptr && opt_verify) {
    if (!verify_all()) finish("Verify failed", 1);
    return;
  }
  if (opt_erase) {
    erase_all();
    if (file_name == nullptr && !opt_config) finish(nullptr, 0);
  }
  if (file_name != nullptr || opt_config) {
    // The whole image is read back once more: a word that a later write
    // disturbed (an image larger than the chip wraps) shows only now.
    // (Some families' programming ends with it already.)
    if (!program_all() || (can_verify && !programming_reads_back() && !read_back_all()))
      finish("Verify failed during programming", 1);
    if (can_verify) print_unless_silent("Config: %04X\n", static_cast<unsigned>(read_config()));
  }
}

}  // namespace

int run(int argc, char** argv) {
  plat::ensure_standard_descriptors();
  plat::install_interrupt_handlers();
  answer_ecosystem_options(argc, argv);

  image_reset(CODE_CAPACITY, DATA_CAPACITY);
  argc = take_job_options(argc, argv);
  read_command_line(argc, argv);
  decode_if_requested();
  if (opt_purge) finish(nullptr, 0);
  if (opt_record) finish(nullptr, 0);
  if (opt_mplab && !opt_debug) pause_at_exit = 0;

  // Under q the first configuration ends in the test mode; the second is
  // reached only when the first found no usable hardware selection.
  configure_with_banner();
  if (opt_debug) configure_with_banner();

  warn_unknown_device_switch();
  if (chip_job_requested()) {
    validate_chip_job();
    require_port();
    run_chip_job();
  }
  validate_request();
  require_port();
  refuse_unusable_hex_file();
  confirm_request();
  if (opt_dump) dump_device(file_name);
  if (file_name == nullptr && !opt_config && opt_go) finish(nullptr, 0);

  prepare_image(file_name);
  const int64_t start = plat::clock_seconds();
  work_on_device();
  const int16_t elapsed = static_cast<int16_t>(plat::clock_seconds() - start);
  print_unless_silent("Finished in %d sec%c\n\n", elapsed, elapsed == 1 ? ' ' : 's');
  finish(nullptr, 0);
}

void configure_with_banner() {
  print_unless_silent("%s  %s  %s\n\n", TITLE, VERSION, NOTICE);
  if (hw_configure() == -1) finish("Check setup", 1);
}

void prepare_image(const char* name) {
  // The device is known before the file is read: its sizes bound the image.
  if (name == nullptr || !opt_update) identify_device();
  if (name != nullptr) {
    if (opt_update) {
      if (prompt_enabled && !ask("OK to program/read?", ASK_PLAIN)) finish("Aborted", 1);
      identify_device();
      read_all();
    }
    const image_extent device = current_extent();
    print_unless_silent("Opening %s ...\n", name);
    // Binary mode: the reader handles CR LF line ends itself.
    FILE* stream = std::fopen(name, "rb");
    if (stream == nullptr) finish("Cannot open hexfile", 1);
    if (is_directory(name)) finish(directory_refusal("open", name), 1);
    const int16_t result = load_hex_file(stream);
    std::fclose(stream);
    if (result < 0) finish(hex_error_text(result), 1);
    if (opt_update) keep_extent(device);
    if (result == 1) print_unless_silent("%s: warning: Some records ignored\n", program_name);
  }
  if (opt_config) config_word = config_value;
}
