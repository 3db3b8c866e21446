#include "platform/port.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/backends.h"

namespace plat {
namespace {

std::unique_ptr<PortBackend> backend;
BackendFactory factory_override;
bool skip_unchanged = true;
// (register address, last value written): a port has two or three output
// registers, so a short list searched in order beats a map on every edge.
std::vector<std::pair<uint16_t, uint8_t>> last_written;
PortCounters counters;

// Records value as the register's content; false when it held it already.
bool remember_write(uint16_t address, uint8_t value) {
  for (auto& [known, held] : last_written) {
    if (known != address) continue;
    if (held == value) return false;
    held = value;
    return true;
  }
  last_written.emplace_back(address, value);
  return true;
}

}  // namespace

bool open_port(const PortRequest& request, const BackendFactory& opener, std::string& error) {
  close_port();
  error.clear();
  const BackendFactory& choose = factory_override ? factory_override : opener;
  if (choose) backend = choose(request, error);
  last_written.clear();
  counters = {};
  if (!backend && error.empty()) error = "cannot open the port";
  return backend != nullptr;
}

bool open_port(const PortRequest& request, std::string& error) {
  return open_port(request, BackendFactory{}, error);
}

void close_port() {
  backend.reset();
  last_written.clear();
}

bool port_is_open() { return backend != nullptr; }

void port_write(uint16_t address, uint8_t value) {
  if (!backend) return;
  if (skip_unchanged && !remember_write(address, value)) {
    ++counters.skipped;
    return;
  }
  ++counters.writes;
  backend->write(address, value);
}

uint8_t port_read(uint16_t address) {
  if (!backend) return 0xFF;
  ++counters.reads;
  return backend->read(address);
}

PortCounters port_counters() { return counters; }

std::string port_fault() { return backend ? backend->fault() : std::string(); }
std::string port_serial_driver() { return backend ? backend->serial_driver() : std::string(); }

std::string failure_text(const std::string& action, int err, const std::string& hint) {
  std::string text = "cannot " + action + ": " + std::strerror(err);
  if (!hint.empty()) text += " (" + hint + ")";
  return text;
}

namespace {
std::string close_failure;
}

void note_close_failure(const std::string& text) {
  if (close_failure.empty()) close_failure = text;
}

std::string take_close_failure() {
  std::string text;
  text.swap(close_failure);
  return text;
}

void set_backend_factory(BackendFactory f) { factory_override = std::move(f); }
void set_skip_unchanged(bool on) { skip_unchanged = on; }

}  // namespace plat
