// The choice of what stands behind the programmer's lines, made in one
// place: the simulated circuit (ZQSIM), raw I/O ports (ZQDEV=direct), or
// the Linux device for the port (ZQDEV, or the port number's default).
#include "hw.h"
#include "platform/backends.h"
#include "platform/gpio.h"
#include "platform/gpio_lines.h"
#include "sim/gpio_chip.h"
#include "sim/sim.h"
#include "prog.h"
#include "ui.h"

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

namespace {

int gpio_failure(const std::string& error) {
  print_error(error.c_str());
  return -1;
}

}  // namespace

int open_gpio_programmer() {
  plat::GpioSpec spec;
  std::string error;
  if (!plat::parse_gpio_spec(hw_backend.gpio, spec, error)) return gpio_failure(error);
  if (!plat::check_gpio_spec(spec, false, error)) return gpio_failure(error);
  // The lines and the state file are opened with the user's own rights.
  if (!plat::drop_privileges(error)) return gpio_failure(error);
  if (simulated() && !sim::open_simulated_gpio(simulator_settings(), hw_backend.gpio, error))
    return gpio_failure(error);
  std::unique_ptr<io::Lines> lines = plat::open_gpio_lines(spec, error);
  if (!lines) return gpio_failure(error);
  hw_use_lines(std::move(lines));
  can_run = spec.run ? 1 : 0;
  if (prompt_enabled != 0) prompt_enabled = spec.ask ? 1 : 0;
  can_verify = (spec.can_read() && !opt_no_read) ? 1 : 0;
  return 0;
}
