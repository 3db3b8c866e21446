// The simulated chip's contents between runs: a byte-addressed Intel HEX
// file of the whole chip (program word a at byte 2a, low byte first; IDs at
// 0x4000, the configuration word at 0x400E and on the 16F87/88 the second
// at 0x4010, data EEPROM byte k at 0x4200+2k followed by 00), and a lock so that two runs never share one chip.
#pragma once
#include <string>

#include "sim/chip.h"

namespace sim {

// The chip's contents as hex text, 16 bytes per record.
std::string memory_to_hex(const Device& device, const Memory& memory);
// Reads hex text into memory (bytes the text does not give stay erased).
// Returns false with error on a malformed record, a bad checksum or data
// outside the device.
bool memory_from_hex(const std::string& text, const Device& device, Memory& memory,
                     std::string& error);

// Loads the state file; a missing file gives an erased chip and sets created.
bool load_state(const std::string& path, const Device& device, Memory& memory, bool& created,
                std::string& error);
// Writes the state file atomically: a temporary file beside it, then rename.
bool save_state(const std::string& path, const Device& device, const Memory& memory,
                std::string& error);

// An exclusive lock on PATH.lock, held for the object's life.
class StateLock {
 public:
  StateLock() = default;
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  // False with error naming the state file when another run holds it.
  bool acquire(const std::string& state_path, std::string& error);
  void release();

 private:
  int fd_ = -1;
};

}  // namespace sim
