// Byte-wide register access to the programmer's port, routed to the
// back-end chosen for it: ppdev, a tty's modem lines, raw I/O ports, the
// simulated circuit, or (in tests) a recording back-end.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat {

enum class PortKind { parallel = 0, serial = 1 };

struct PortRequest {
  PortKind kind = PortKind::parallel;
  int number = 0;       // 1..4: LPTn or COMn
  uint16_t base = 0;    // register base address of the port
  std::string setup;    // the setup string in use (the simulator wires itself by it)
};

// One open port. Addresses are the register addresses base + offset:
// parallel data +0, status +1, control +2; serial LCR +3, MCR +4, MSR +6.
// Values are the raw register bytes as the PC's port hardware has them.
class PortBackend {
 public:
  virtual ~PortBackend() = default;
  virtual void write(uint16_t address, uint8_t value) = 0;
  virtual uint8_t read(uint16_t address) = 0;
  // The device or file behind the port, for messages ("/dev/parport0").
  virtual std::string device() const = 0;
  // The first failed access since opening (a device unplugged mid-run),
  // naming the device and the reason; empty while all went well.
  virtual std::string fault() const { return {}; }
  // A serial port's kernel driver ("ftdi_sio"); empty for a plain UART and
  // for every other port.
  virtual std::string serial_driver() const { return {}; }
};

using BackendFactory =
    std::function<std::unique_ptr<PortBackend>(const PortRequest&, std::string& error)>;

// Opens the port through opener (the program's choice of back-end), or
// through the factory a test installed with set_backend_factory. On failure
// returns false and sets error to a line naming the device, the reason and a
// hint.
bool open_port(const PortRequest& request, const BackendFactory& opener, std::string& error);
// The same with no back-end of the program's: only a test's factory opens.
bool open_port(const PortRequest& request, std::string& error);
// Releases the port (the lines keep their levels). Safe to call when closed.
void close_port();
bool port_is_open();

// A write of a value the register already holds since the last write is
// skipped; the first write after opening always goes out.
void port_write(uint16_t address, uint8_t value);
uint8_t port_read(uint16_t address);

// Counts of the register accesses that reached the back-end since opening.
struct PortCounters {
  uint64_t writes = 0, reads = 0, skipped = 0;
};
PortCounters port_counters();
// The open back-end's fault() text: empty while every access succeeded.
std::string port_fault();
// The open back-end's serial_driver(); empty when no port is open.
std::string port_serial_driver();

// A back-end whose release failed (the simulator could not save its chip)
// notes it here; the exit path takes it after closing the port and fails
// the run with it. Empty when the release went well.
void note_close_failure(const std::string& text);
std::string take_close_failure();

// Replaces the default choice of back-end (tests, benchmarks). An empty
// factory restores the default.
void set_backend_factory(BackendFactory factory);
// Turns the skipping of unchanged register writes on (default) or off.
void set_skip_unchanged(bool on);

}  // namespace plat
