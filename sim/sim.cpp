#include "sim/sim.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "sim/state_file.h"
#include "sim/trace.h"

namespace sim {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

const Device* choose_device(std::string& error) {
  const std::string text = env("ZQSIMDEV");
  if (text.empty()) return find_device(84);
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  const Device* device = *end == '\0' ? find_device(static_cast<int>(number)) : nullptr;
  if (device == nullptr) {
    std::string known;
    for (const auto& d : all_devices()) known += (known.empty() ? "" : ", ") + std::to_string(d.number);
    error = "ZQSIMDEV=" + text + ": no such simulated chip (choose " + known + ")";
  }
  return device;
}

class SimulatedPort;
SimulatedPort* active_port = nullptr;

class SimulatedPort : public plat::PortBackend {
 public:
  static std::unique_ptr<SimulatedPort> open(const plat::PortRequest& request, std::string& error);
  ~SimulatedPort() override;
  void write(uint16_t address, uint8_t value) override {
    circuit_->write(address, value, plat::now_ns());
  }
  uint8_t read(uint16_t address) override { return circuit_->read(address, plat::now_ns()); }
  std::string device() const override {
    return std::string("simulated ") + device_->name + " (" + path_ + ")";
  }
  Chip& chip() { return *chip_; }
  Circuit& circuit() { return *circuit_; }

 private:
  SimulatedPort() = default;
  std::string path_;
  const Device* device_ = nullptr;
  StateLock lock_;
  std::unique_ptr<Chip> chip_;
  std::unique_ptr<Circuit> circuit_;
  std::unique_ptr<Trace> trace_;
  uint64_t start_ns_ = 0;
};

std::unique_ptr<SimulatedPort> SimulatedPort::open(const plat::PortRequest& request,
                                                   std::string& error) {
  std::unique_ptr<SimulatedPort> port(new SimulatedPort);
  port->path_ = env("ZQSIM");
  port->device_ = choose_device(error);
  if (port->device_ == nullptr) return nullptr;
  const Device& device = *port->device_;
  Faults faults;
  const std::string fault_text = env("ZQSIMFAULT");
  if (!parse_faults(fault_text, device, faults, error)) return nullptr;
  const std::string time_mode = env("ZQSIMTIME");
  if (!time_mode.empty() && time_mode != "real" && time_mode != "virtual") {
    error = "ZQSIMTIME=" + time_mode + ": choose real or virtual";
    return nullptr;
  }
  Wiring wiring;
  if (!decode_setup(request.setup, wiring, error)) return nullptr;
  if (wiring.kind != request.kind) {
    error = "the setup string \"" + request.setup + "\" is for a " +
            (wiring.kind == plat::PortKind::serial ? "serial" : "parallel") +
            " port, but the simulated port is not";
    return nullptr;
  }
  if (!port->lock_.acquire(port->path_, error)) return nullptr;
  Memory memory;
  bool created = false;
  if (!load_state(port->path_, device, memory, created, error)) return nullptr;
  if (created && !save_state(port->path_, device, memory, error)) return nullptr;

  if (time_mode != "real") plat::set_virtual_clock(true);
  port->start_ns_ = plat::now_ns();
  const std::string trace_path = env("ZQSIMTRACE");
  const std::string port_name =
      std::string(request.kind == plat::PortKind::serial ? "COM" : "LPT") +
      std::to_string(request.number);
  if (!trace_path.empty()) {
    char base[16];
    std::snprintf(base, sizeof base, "0x%03X", request.base);
    const std::string header = "zot simulated circuit: " + std::string(device.name) + " on " +
                               port_name + " (base " + base + "), setup \"" + request.setup +
                               "\", state file " + port->path_ +
                               (fault_text.empty() ? "" : ", faults " + fault_text);
    port->trace_ = open_trace(trace_path, header, port->start_ns_, error);
    if (!port->trace_) return nullptr;
  }
  port->chip_ = std::make_unique<Chip>(device, faults, std::move(memory));
  port->circuit_ = std::make_unique<Circuit>(request.kind, request.base, wiring, *port->chip_);
  if (port->trace_) {
    Trace* trace = port->trace_.get();
    port->circuit_->set_trace(trace);
    port->chip_->set_observer(
        [trace](uint64_t t, EventKind kind, const std::string& text) { trace->chip_event(t, kind, text); });
  }
  port->circuit_->start(port->start_ns_);
  return port;
}

SimulatedPort::~SimulatedPort() {
  if (active_port == this) active_port = nullptr;
  if (!chip_) return;
  const uint64_t t = plat::now_ns();
  chip_->finish(t);
  if (trace_) {
    char summary[200];
    std::snprintf(summary, sizeof summary,
                  "summary: %s, %llu programming cycles (%llu cut short), %llu violations, "
                  "%.3f ms simulated",
                  device_->name, static_cast<unsigned long long>(chip_->programming_cycles()),
                  static_cast<unsigned long long>(chip_->cut_short_cycles()),
                  static_cast<unsigned long long>(chip_->violations() + circuit_->violations()),
                  static_cast<double>(t - start_ns_) / 1e6);
    trace_->finish(t, summary, circuit_->final_line(t));
  }
  // A chip that cannot be saved is a lost result: the run fails with it.
  std::string error;
  if (!save_state(path_, *device_, chip_->memory(), error)) plat::note_close_failure(error);
}

}  // namespace

std::unique_ptr<plat::PortBackend> open_simulated_port(const plat::PortRequest& request,
                                                       std::string& error) {
  auto port = SimulatedPort::open(request, error);
  if (port) active_port = port.get();
  return port;
}

Chip* active_chip() { return active_port != nullptr ? &active_port->chip() : nullptr; }
Circuit* active_circuit() { return active_port != nullptr ? &active_port->circuit() : nullptr; }

}  // namespace sim
