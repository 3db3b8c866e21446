#include "sim/sim.h"

#include <cstdio>

#include "platform/clock.h"
#include "sim/bench.h"

namespace sim {
namespace {

class SimulatedPort;
SimulatedPort* active_port = nullptr;

// The PC port's registers in front of a bench.
class SimulatedPort : public plat::PortBackend {
 public:
  static std::unique_ptr<SimulatedPort> open(const plat::PortRequest& request,
                                             const Settings& settings, std::string& error,
                                             const std::string& tty_driver);
  ~SimulatedPort() override;
  void write(uint16_t address, uint8_t value) override {
    circuit_->write(address, value, plat::now_ns());
  }
  uint8_t read(uint16_t address) override { return circuit_->read(address, plat::now_ns()); }
  std::string device() const override {
    return std::string("simulated ") + bench_->device().name + " (" + bench_->path() + ")";
  }
  std::string serial_driver() const override { return circuit_->tty_driver(); }
  Chip& chip() { return bench_->chip(); }
  Circuit& circuit() { return *circuit_; }

 private:
  SimulatedPort() = default;
  std::unique_ptr<Bench> bench_;
  std::unique_ptr<Circuit> circuit_;
};

std::unique_ptr<SimulatedPort> SimulatedPort::open(const plat::PortRequest& request,
                                                   const Settings& settings, std::string& error,
                                                   const std::string& tty_driver) {
  std::unique_ptr<SimulatedPort> port(new SimulatedPort);
  TtyClose close_model{};
  if (!tty_close_of(tty_driver, close_model, error)) return nullptr;
  Wiring wiring;
  if (!decode_setup(request.setup, wiring, error)) return nullptr;
  if (wiring.kind != request.kind) {
    error = "the setup string \"" + request.setup + "\" is for a " +
            (wiring.kind == plat::PortKind::serial ? "serial" : "parallel") +
            " port, but the simulated port is not";
    return nullptr;
  }
  char base[16];
  std::snprintf(base, sizeof base, "0x%03X", request.base);
  const std::string where = std::string(request.kind == plat::PortKind::serial ? "COM" : "LPT") +
                            std::to_string(request.number) + " (base " + base + "), setup \"" +
                            request.setup + "\"";
  port->bench_ = Bench::open(settings, where, error);
  if (!port->bench_) return nullptr;
  port->circuit_ =
      std::make_unique<Circuit>(request.kind, request.base, wiring, port->bench_->chip());
  if (Trace* trace = port->bench_->trace()) port->circuit_->set_trace(trace);
  port->circuit_->set_tty(tty_driver, close_model);
  port->circuit_->kernel_open(port->bench_->start_ns());
  port->circuit_->start(port->bench_->start_ns());
  return port;
}

SimulatedPort::~SimulatedPort() {
  if (active_port == this) active_port = nullptr;
  if (!bench_) return;
  const uint64_t t = plat::now_ns();
  circuit_->kernel_close(t);
  bench_->finish_chip(t);
  bench_->close(t, circuit_->final_line(t), circuit_->violations());
}

}  // namespace

std::unique_ptr<plat::PortBackend> open_simulated_port(const plat::PortRequest& request,
                                                       const Settings& settings,
                                                       std::string& error,
                                                       const std::string& tty_driver) {
  auto port = SimulatedPort::open(request, settings, error, tty_driver);
  if (port) active_port = port.get();
  return port;
}

Chip* active_chip() { return active_port != nullptr ? &active_port->chip() : nullptr; }
Circuit* active_circuit() { return active_port != nullptr ? &active_port->circuit() : nullptr; }

}  // namespace sim
