// A port back-end for tests: records every register access with the time
// it happened, and answers reads from a function the test supplies.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/port.h"

namespace plat {

struct PortEvent {
  bool write;
  uint16_t address;
  uint8_t value;
  uint64_t time_ns;
};

struct Recording {
  std::vector<PortEvent> events;
  std::vector<PortRequest> opens;  // every open_port request seen
  // Value for a read of a register address; default 0x00.
  std::function<uint8_t(uint16_t address)> reader;
  bool fail_open = false;  // make the next opens fail
  std::string fault;       // the back-end's fault() text (empty: no failed access)
  std::vector<PortEvent> writes() const;
};

// Makes every following open_port use a recording back-end that logs into
// the returned Recording. remove_recording_backend() undoes it.
std::shared_ptr<Recording> install_recording_backend();
void remove_recording_backend();

}  // namespace plat
