// Hex file writer: the memory image as Intel HEX, byte-addressed or
// word-addressed, and the safe dump of the image into a named file.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hex.h"
#include "hw.h"
#include "platform/files.h"

int16_t write_failed = 0;

namespace {

int write_failed_errno = 0;  // the cause of the first failed write

constexpr int16_t WORDS_PER_RECORD = 8;

void note_write_failure() {
  if (!write_failed) write_failed_errno = errno != 0 ? errno : EIO;
  write_failed = 1;
}

void write_text(FILE* stream, const char* text) {
  if (std::fputs(text, stream) == EOF) note_write_failure();
}

void write_byte(FILE* stream, uint16_t value) {
  value &= 0xFF;
  if (std::fprintf(stream, "%02X", static_cast<unsigned>(value)) != 2) note_write_failure();
  record_sum = static_cast<uint16_t>(record_sum + value);
}

void write_word(FILE* stream, uint16_t word) {
  write_byte(stream, static_cast<uint16_t>(word >> 8));
  write_byte(stream, word);
}

uint16_t swap_bytes(uint16_t w) { return static_cast<uint16_t>(w << 8 | w >> 8); }

int16_t clamp_count(int16_t n, int16_t capacity) { return n < capacity ? n : capacity; }

}  // namespace

namespace {

uint32_t upper_written = 0;  // the upper 16 bits of the address records now carry

constexpr uint16_t RECORD_LINEAR_BASE = 4;

void write_upper_address(FILE* stream, uint32_t upper) {
  record_sum = 0;
  write_text(stream, ":");
  write_byte(stream, 2);
  write_word(stream, 0);
  write_byte(stream, RECORD_LINEAR_BASE);
  write_word(stream, static_cast<uint16_t>(upper));
  write_byte(stream, static_cast<uint16_t>(-record_sum));
  write_text(stream, "\r\n");
  upper_written = upper;
}

}  // namespace

void hex_writer_reset() { upper_written = 0; }

void write_hex_records(FILE* stream, const uint16_t* words, uint32_t address, int32_t n) {
  const bool byte_addressed = hex_format != 1;
  const uint32_t unit = byte_addressed ? 2 : 1;  // record addresses count bytes or words
  while (n > 0) {
    const uint32_t file_address = address * unit;
    const uint32_t upper = file_address >> 16;
    if (upper != upper_written) write_upper_address(stream, upper);
    // Up to eight words, never across a 64K boundary of the file's addresses.
    const uint32_t room = (0x10000 - (file_address & 0xFFFF)) / unit;
    int32_t k = n > WORDS_PER_RECORD ? WORDS_PER_RECORD : n;
    if (static_cast<uint32_t>(k) > room) k = static_cast<int32_t>(room);
    record_sum = 0;
    write_text(stream, ":");
    write_byte(stream, static_cast<uint16_t>(unit * static_cast<uint32_t>(k)));
    write_word(stream, static_cast<uint16_t>(file_address));
    write_byte(stream, 0);
    for (int32_t i = 0; i < k; ++i) write_word(stream, byte_addressed ? swap_bytes(words[i]) : words[i]);
    write_byte(stream, static_cast<uint16_t>(-record_sum));
    write_text(stream, "\r\n");
    n -= k;
    address += static_cast<uint32_t>(k);
    words += k;
  }
}

void write_hex_region(FILE* stream, const uint16_t* words, int16_t address, int16_t n) {
  write_hex_records(stream, words, static_cast<uint16_t>(address), n);
}

void write_hex_regions(FILE* stream, const hex_regions& r) {
  upper_written = 0;
  // The counts come from the image's markers; never read past the arrays.
  write_hex_records(stream, code_mem, 0, clamp_count(static_cast<int16_t>(r.code_words), CODE_CAPACITY));
  if (r.id_base != 0) write_hex_records(stream, id_mem, r.id_base, 4);
  if (r.config_address != 0) write_hex_records(stream, &config_word, r.config_address, 1);
  if (r.config2_address != 0) write_hex_records(stream, &config_word2, r.config2_address, 1);
  write_hex_records(stream, data_mem, r.data_base,
                    clamp_count(static_cast<int16_t>(r.data_entries), DATA_CAPACITY));
  write_text(stream, ":00000001FF\r\n");
}

void write_hex_file(FILE* stream, int16_t code_words, int16_t data_entries, int16_t id_address,
                    int16_t config_address, int16_t data_base) {
  const auto wide = [](int16_t a) { return static_cast<uint32_t>(static_cast<uint16_t>(a)); };
  write_hex_regions(stream, {code_words, data_entries, wide(id_address), wide(config_address),
                             config2_addr != 0 ? wide(CONFIG2_ADDRESS) : 0, wide(data_base)});
}

void dump_hex_file(FILE* stream) {
  hex_format = dump_format;
  write_failed = 0;
  write_failed_errno = 0;
  write_hex_file(stream, static_cast<int16_t>(code_last + 1), static_cast<int16_t>(data_last - 0x20FF),
                 id_addr, config_addr, DATA_BASE);
}

// ---- Dump into a named file ------------------------------------------------

namespace {

char dump_reason[PATH_MAX + 128];
char temp_name[PATH_MAX];
char resolved_name[PATH_MAX];

const char* failure_text(const char* file_name, int error) {
  std::snprintf(dump_reason, sizeof dump_reason, "Cannot create hexfile %s: %s", file_name,
                std::strerror(error));
  return dump_reason;
}

mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Writes the dump onto an open stream and makes sure it reached the disk.
// Returns 0 on success, else the errno of the first failure. Closes stream.
int write_and_close(FILE* stream, bool sync) {
  dump_hex_file(stream);
  int error = write_failed ? write_failed_errno : 0;
  if (std::fflush(stream) != 0 && error == 0) error = errno;
  if (std::ferror(stream) && error == 0) error = EIO;
  if (sync && fsync(fileno(stream)) != 0 && error == 0) error = errno;
  if (std::fclose(stream) != 0 && error == 0) error = errno;
  return error;
}

// Devices and pipes cannot be replaced by a rename: they are written
// directly, still with every write checked.
int16_t dump_in_place(const char* file_name, const char** reason) {
  FILE* stream = std::fopen(file_name, "w");
  if (stream == nullptr) {
    *reason = failure_text(file_name, errno);
    return 0;
  }
  int error = write_and_close(stream, false);
  if (error != 0) {
    *reason = failure_text(file_name, error);
    return 0;
  }
  return 1;
}

void sync_folder_of(const char* path) {
  char folder[PATH_MAX];
  std::snprintf(folder, sizeof folder, "%s", path);
  char* slash = std::strrchr(folder, '/');
  if (slash == nullptr) {
    std::snprintf(folder, sizeof folder, ".");
  } else if (slash == folder) {
    slash[1] = '\0';
  } else {
    *slash = '\0';
  }
  int fd = open(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

int16_t dump_to_file(const char* file_name, const char** reason) {
  // A symbolic link keeps pointing at the file it names, also one that does
  // not exist yet: the new file takes the link target's place.
  if (!plat::follow_links(file_name, resolved_name, sizeof resolved_name)) {
    *reason = failure_text(file_name, errno);
    return 0;
  }
  const char* target = resolved_name;
  if (plat::is_named_pipe(target)) {
    std::snprintf(dump_reason, sizeof dump_reason, "Cannot create hexfile %s: Is a named pipe (FIFO)",
                  file_name);
    *reason = dump_reason;
    return 0;
  }

  struct stat existing;
  bool exists = stat(target, &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return dump_in_place(file_name, reason);

  // The temporary's name is short, so a target name near the longest
  // allowed still has room beside it.
  int fd = plat::create_temp_beside(target, temp_name, sizeof temp_name);
  if (fd < 0) {
    *reason = failure_text(file_name, errno);
    return 0;
  }
  mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~current_umask());
  int error = fchmod(fd, mode) != 0 ? errno : 0;
  FILE* stream = error == 0 ? fdopen(fd, "w") : nullptr;
  if (stream == nullptr) {
    if (error == 0) error = errno;
    close(fd);
  } else {
    error = write_and_close(stream, true);
  }
  if (error == 0 && rename(temp_name, target) != 0) error = errno;
  if (error != 0) {
    unlink(temp_name);
    *reason = failure_text(file_name, error);
    return 0;
  }
  sync_folder_of(target);
  return 1;
}
