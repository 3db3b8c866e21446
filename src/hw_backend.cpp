// The choice of what stands behind the programmer's lines, made in one
// place: the simulated circuit (ZQSIM), raw I/O ports (ZQDEV=direct), or
// the Linux device for the port (ZQDEV, or the port number's default).
#include "hw.h"
#include "platform/backends.h"
#include "sim/sim.h"

backend_settings hw_backend;

namespace {

bool simulated() { return !hw_backend.sim.empty(); }

sim::Settings simulator_settings() {
  sim::Settings settings;
  settings.state_path = hw_backend.sim;
  settings.device = hw_backend.sim_device;
  settings.faults = hw_backend.sim_faults;
  settings.trace = hw_backend.sim_trace;
  settings.time_mode = hw_backend.sim_time;
  return settings;
}

std::string default_device(const plat::PortRequest& request) {
  if (request.kind == plat::PortKind::parallel)
    return "/dev/parport" + std::to_string(request.number - 1);
  return "/dev/ttyS" + std::to_string(request.number - 1);
}

}  // namespace

bool direct_io_requested() { return !simulated() && hw_backend.device == "direct"; }

std::unique_ptr<plat::PortBackend> open_register_backend(const plat::PortRequest& request,
                                                         std::string& error) {
  if (direct_io_requested())
    return plat::open_raw_io(request, error);  // takes the port, then gives up privileges
  // A setuid install needs its privileges only for direct I/O: device and
  // state files are opened with the user's own rights.
  if (!plat::drop_privileges(error)) return nullptr;
  if (simulated()) return sim::open_simulated_port(request, simulator_settings(), error);
  const std::string path = hw_backend.device.empty() ? default_device(request) : hw_backend.device;
  if (request.kind == plat::PortKind::parallel) return plat::open_ppdev(path, request, error);
  return plat::open_tty(path, request, error);
}
