#include "sim/state_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/files.h"

namespace sim {
namespace {

constexpr uint32_t ID_BYTES = 0x4000;
constexpr uint32_t CONFIG_BYTES = 0x400E;
constexpr uint32_t CONFIG2_BYTES = 0x4010;  // the 16F87/88's second configuration word
constexpr uint32_t DATA_BYTES = 0x4200;

void append_record(std::string& out, uint32_t address, const uint8_t* bytes, size_t count,
                   uint8_t type = 0) {
  char text[16];
  unsigned sum = static_cast<unsigned>(count) + ((address >> 8) & 0xFF) + (address & 0xFF) + type;
  std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(count),
                static_cast<unsigned>(address & 0xFFFF), type);
  out += text;
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, "%02X", bytes[i]);
    out += text;
    sum += bytes[i];
  }
  std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  out += text;
}

void append_block(std::string& out, uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); i += 16)
    append_record(out, address + static_cast<uint32_t>(i), bytes.data() + i,
                  std::min<size_t>(16, bytes.size() - i));
}

std::vector<uint8_t> words_to_bytes(const uint16_t* words, size_t count) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) {
    bytes.push_back(static_cast<uint8_t>(words[i] & 0xFF));
    bytes.push_back(static_cast<uint8_t>(words[i] >> 8));
  }
  return bytes;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void set_byte_of(uint16_t& word, bool high, uint8_t value) {
  word = high ? static_cast<uint16_t>((word & 0x00FF) | (value << 8))
              : static_cast<uint16_t>((word & 0xFF00) | value);
}

// Puts one byte of the hex file into the memory; false when the byte
// address is outside the device.
bool store_byte(uint32_t address, uint8_t value, const Device& device, Memory& memory) {
  const bool high = (address & 1) != 0;
  if (address < 2u * device.code_words) {
    set_byte_of(memory.code[address / 2], high, value);
  } else if (address >= ID_BYTES && address < ID_BYTES + 8) {
    set_byte_of(memory.ids[(address - ID_BYTES) / 2], high, value);
  } else if (address >= ID_BYTES + 8 && address < CONFIG_BYTES) {
    // reserved words and the device ID: read-only, not stored
  } else if (address == CONFIG_BYTES || address == CONFIG_BYTES + 1) {
    set_byte_of(memory.config, high, value);
  } else if (device.config_words > 1 && (address == CONFIG2_BYTES || address == CONFIG2_BYTES + 1)) {
    set_byte_of(memory.config2, high, value);
  } else if (address >= DATA_BYTES && address < DATA_BYTES + 2u * device.data_bytes) {
    if (!high) memory.data[(address - DATA_BYTES) / 2] = value;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string memory_to_hex(const Device& device, const Memory& memory) {
  std::string out;
  const uint8_t no_bytes[2] = {0, 0};
  append_record(out, 0, no_bytes, 2, 4);  // extended linear address 0, as assemblers write it
  append_block(out, 0, words_to_bytes(memory.code.data(), memory.code.size()));
  append_block(out, ID_BYTES, words_to_bytes(memory.ids.data(), memory.ids.size()));
  const uint16_t configs[2] = {memory.config, memory.config2};
  append_block(out, CONFIG_BYTES, words_to_bytes(configs, device.config_words > 1 ? 2 : 1));
  std::vector<uint8_t> data;
  for (uint8_t b : memory.data) {
    data.push_back(b);
    data.push_back(0);
  }
  append_block(out, DATA_BYTES, data);
  append_record(out, 0, nullptr, 0, 1);
  return out;
}

bool memory_from_hex(const std::string& text, const Device& device, Memory& memory,
                     std::string& error) {
  memory = Memory::erased(device);
  std::istringstream in(text);
  std::string line;
  uint32_t base = 0;
  int line_number = 0;
  bool ended = false;
  while (!ended && std::getline(in, line)) {
    ++line_number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (line.empty()) continue;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(line_number) + ": " + why;
      return false;
    };
    if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0)
      return fail("not an Intel HEX record");
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
      int hi = hex_value(line[i]), lo = hex_value(line[i + 1]);
      if (hi < 0 || lo < 0) return fail("a character that is not a hex digit");
      bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    const size_t count = bytes[0];
    if (bytes.size() != count + 5) return fail("the record length does not match its byte count");
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    if ((sum & 0xFF) != 0) return fail("bad checksum");
    const uint32_t offset = static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
    const uint8_t type = bytes[3];
    const uint8_t* payload = bytes.data() + 4;
    switch (type) {
      case 0:
        for (size_t i = 0; i < count; ++i) {
          const uint32_t address = base + ((offset + i) & 0xFFFF);
          if (!store_byte(address, payload[i], device, memory)) {
            char where[64];
            std::snprintf(where, sizeof where, "byte address 0x%X is outside the %s", address,
                          device.name);
            return fail(where);
          }
        }
        break;
      case 1:
        ended = true;
        break;
      case 2:
        if (count != 2) return fail("a bad segment address record");
        base = (static_cast<uint32_t>(payload[0]) << 8 | payload[1]) << 4;
        break;
      case 4:
        if (count != 2) return fail("a bad linear address record");
        base = (static_cast<uint32_t>(payload[0]) << 8 | payload[1]) << 16;
        break;
      case 3:
      case 5:
        break;  // start addresses mean nothing here
      default:
        return fail("unknown record type " + std::to_string(type));
    }
  }
  // A file cut short would pass for a partly erased chip.
  if (!ended) {
    error = "no end record (the file is cut short)";
    return false;
  }
  for (auto& w : memory.code) w &= 0x3FFF;
  for (auto& w : memory.ids) w &= 0x3FFF;
  memory.config &= 0x3FFF;
  memory.config2 &= 0x3FFF;
  return true;
}

namespace {

const std::string STATE_FILE = "the simulated chip's state file ";

// The largest state file any chip's contents could make: every byte of the
// biggest chip in a record of its own (":01AAAA00DDCC" and CR LF), plus the
// address records. Anything larger is not a state file.
size_t largest_state_file() {
  size_t bytes = 0;
  for (const Device& d : all_devices())
    bytes = std::max<size_t>(bytes, 2u * d.code_words + 2u * 4 + 2 + 2u * d.data_bytes);
  return bytes * 15 + 4096;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The real file behind a ZQSIM name: links followed (a link to a file that
// does not exist yet too), the folder made absolute. Every name of one chip
// gives the same text, so it keys the lock. False with error when the name
// is not of a regular file (a device, a pipe, a folder), or the file has
// other names (hard links), whose chip a save would part from this one.
bool real_state_path(const std::string& path, std::string& real, std::string& error) {
  char followed[PATH_MAX];
  if (!plat::follow_links(path.c_str(), followed, sizeof followed)) {
    error = "cannot resolve " + STATE_FILE + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string name = followed;
  char folder[PATH_MAX];
  if (realpath(folder_of(name).c_str(), folder) == nullptr) {
    error = "cannot resolve " + STATE_FILE + path + ": " + std::strerror(errno);
    return false;
  }
  const auto slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  real = std::string(folder) + (std::string(folder) == "/" ? "" : "/") + base;
  struct stat info {};
  if (lstat(real.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;  // a new chip
    error = "cannot read " + STATE_FILE + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = STATE_FILE + path + " is not a regular file" +
            (S_ISFIFO(info.st_mode) ? " (a named pipe)" : S_ISDIR(info.st_mode) ? " (a folder)" : "");
    return false;
  }
  if (info.st_nlink > 1) {
    error = STATE_FILE + path + " has " + std::to_string(info.st_nlink) +
            " names (hard links); a chip is kept under one name";
    return false;
  }
  return true;
}

}  // namespace

bool load_state(const std::string& path, const Device& device, Memory& memory, bool& created,
                std::string& error) {
  created = false;
  std::string real;
  if (!real_state_path(path, real, error)) return false;
  const int fd = open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      error = "cannot read " + STATE_FILE + path + ": " + std::strerror(errno);
      return false;
    }
    memory = Memory::erased(device);
    created = true;
    return true;
  }
  const size_t limit = largest_state_file();
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    error = STATE_FILE + path + " is not a regular file";
    return false;
  }
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  bool read_error = false;
  // Reads at most one byte beyond the limit: a file that grows meanwhile is
  // still caught.
  while (text.size() <= limit) {
    n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      read_error = n < 0;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (read_error) {
    error = "cannot read " + STATE_FILE + path;
    return false;
  }
  if (text.size() > limit) {
    error = STATE_FILE + path + " is larger than any chip's contents could be (over " +
            std::to_string(limit) + " bytes)";
    return false;
  }
  std::string why;
  if (!memory_from_hex(text, device, memory, why)) {
    error = STATE_FILE + path + " is not a " + device.name + " hex file: " + why;
    return false;
  }
  return true;
}

bool save_state(const std::string& path, const Device& device, const Memory& memory,
                std::string& error) {
  std::string real;
  if (!real_state_path(path, real, error)) return false;
  const std::string text = memory_to_hex(device, memory);
  char temp[PATH_MAX];
  const int fd = plat::create_temp_beside(real.c_str(), temp, sizeof temp);
  if (fd < 0) {
    error = "cannot write " + STATE_FILE + path + ": " + std::strerror(errno);
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0644 & ~mask) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  int saved_errno = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (ok && std::rename(temp, real.c_str()) == 0) return true;
  if (ok) saved_errno = errno;
  error = "cannot write " + STATE_FILE + path + ": " + std::strerror(saved_errno);
  unlink(temp);
  return false;
}

StateLock::~StateLock() { release(); }

bool StateLock::acquire(const std::string& state_path, std::string& error) {
  release();
  std::string real;
  if (!real_state_path(state_path, real, error)) return false;
  const std::string lock_path = real + ".lock";
  fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error = "cannot lock " + STATE_FILE + state_path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    error = busy ? "the simulated chip " + state_path + " is in use by another run"
                 : "cannot lock " + STATE_FILE + state_path + ": " + std::strerror(errno);
    release();
    return false;
  }
  return true;
}

void StateLock::release() {
  if (fd_ >= 0) close(fd_);  // closing drops the lock
  fd_ = -1;
}

}  // namespace sim
