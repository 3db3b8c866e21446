// The choice of what stands behind the programmer's lines, made in one
// place: the simulated circuit (ZQSIM), raw I/O ports (ZQDEV=direct), or
// the Linux device for the port (ZQDEV, or the port number's default).
#include <poll.h>

#include <cstdlib>
#include <string>

#include "hw.h"
#include "platform/backends.h"
#include "platform/ftdi.h"
#include "platform/gpio.h"
#include "platform/gpio_lines.h"
#include "platform/keyboard.h"
#include "platform/printable.h"
#include "platform/signals.h"
#include "sim/ftdi_adapter.h"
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
  if (simulated()) {
    auto port = sim::open_simulated_port(request, simulator_settings(), error, hw_backend.sim_tty);
    // The simulated kernel's driver is named, not found in sysfs: the same
    // refusal as a real port's (open_tty) for one that cannot send a break.
    const char td_signal = plat::setup_td_signal(request.setup);
    const bool no_break = plat::td_at_close(hw_backend.sim_tty) == plat::TdAtClose::no_break;
    if (port && td_signal != 0 && no_break) {
      error = plat::td_refusal("COM" + std::to_string(request.number),
                               plat::no_break_reason(hw_backend.sim_tty), td_signal);
      return nullptr;
    }
    return port;
  }
  const std::string path = hw_backend.device.empty() ? default_device(request) : hw_backend.device;
  if (request.kind == plat::PortKind::parallel) return plat::open_ppdev(path, request, error);
  return plat::open_tty(path, request, error);
}

namespace {

// The error line of a GPIO or FTDI programmer that cannot be had; the
// description's control characters stay escaped whatever said it.
int lines_failure(const std::string& error) {
  print_error(plat::printable(error).c_str());
  return -1;
}

}  // namespace

int open_gpio_programmer() {
  plat::GpioSpec spec;
  std::string error;
  if (!plat::parse_gpio_spec(hw_backend.gpio, spec, error)) return lines_failure(error);
  // A job that reads the chip back needs IN (or data) on a line.
  const bool reads = opt_verify != 0 || opt_dump != 0 || opt_update != 0;
  if (!plat::check_gpio_spec(spec, reads, error)) return lines_failure(error);
  // The lines and the state file are opened with the user's own rights.
  if (!plat::drop_privileges(error)) return lines_failure(error);
  if (simulated() && !sim::open_simulated_gpio(simulator_settings(), hw_backend.gpio, error))
    return lines_failure(error);
  std::unique_ptr<io::Lines> lines = plat::open_gpio_lines(spec, error);
  if (!lines) return lines_failure(error);
  hw_use_lines(std::move(lines));
  can_run = spec.run ? 1 : 0;
  if (prompt_enabled != 0) prompt_enabled = spec.ask ? 1 : 0;
  can_verify = (spec.can_read() && !opt_no_read) ? 1 : 0;
  return 0;
}

namespace {

constexpr int KEY_CTRL_C = 3;
constexpr int HOLD_SLICE_MS = 200;  // how often a wait without input looks for a signal

// Waits for a stopping signal counted after signals_before.
void wait_for_signal(unsigned signals_before) {
  while (plat::interrupt_count() == signals_before) ::poll(nullptr, 0, HOLD_SLICE_MS);
}

}  // namespace

bool hold_running_chip() {
  if (hw_setup.kind != KIND_GPIO) return false;
  // Counted before the line is shown: a signal that answers it at once counts.
  const unsigned signals_before = plat::interrupt_count();
  print_always("The chip runs until ^C or Enter (the GPIO lines keep their levels only while "
               "zot holds them) ...");
  for (;;) {
    const int key = plat::read_key(signals_before);
    if (plat::interrupt_count() != signals_before) break;
    // Without input (a script, a closed pipe) only a signal ends the wait.
    if (plat::input_has_ended()) {
      wait_for_signal(signals_before);
      break;
    }
    if (key == KEY_CTRL_C || key == '\r' || key == '\n') break;
  }
  print_always("\n");
  return true;
}

namespace {

// A setup-string wiring names a built-in row by number or is a string.
bool resolve_ftdi_setup(plat::FtdiSpec& spec, std::string& error) {
  if (spec.setup_selection.empty()) return true;
  const std::string& selection = spec.setup_selection;
  if (selection.find_first_not_of("0123456789") != std::string::npos)
    return plat::apply_setup_string(selection, spec, error);
  const int16_t row = hw_row_number(selection.c_str());
  if (row < 0) {
    int rows = 0;
    while (hw_table[rows].setup != nullptr) ++rows;
    error = "ZQFTDI=" + spec.text + ": there is no built-in circuit " + selection + " (0 to " +
            std::to_string(rows - 1) + ")";
    return false;
  }
  return plat::apply_setup_string(hw_table[row].setup, spec, error);
}
sim::FtdiAdapterOptions simulated_adapter_options(std::string& error) {
  sim::FtdiAdapterOptions options;
  if (hw_backend.sim_usb.empty()) return options;
  char* end = nullptr;
  const long us = std::strtol(hw_backend.sim_usb.c_str(), &end, 10);
  if (*end != '\0' || us < 0 || us > 1000000)
    error = "ZQSIMUSB=" + hw_backend.sim_usb + ": give the charge per USB round trip in us (0 to 1000000)";
  else
    options.round_trip_ns = static_cast<uint64_t>(us) * 1000u;
  return options;
}

// Under uart the adapter goes back to its UART at the end, where every pin
// idles high: what that turns on is said before any work. A serial circuit
// on the cable with MCLR or VDD on TD hears the COM port's TD warning, as
// TD then leaves the break.
void warn_uart_release(const plat::FtdiSpec& spec) {
  if (!spec.to_uart || hw_test_mode_asked(std::getenv("ZQDEBUG"))) return;
  uint8_t reported = 0;
  const char td = spec.setup.empty() ? 0 : plat::setup_td_signal(spec.setup);
  if (td == 'M' || td == 'V') {
    const bool active_low = spec.setup[5] >= 'A' && spec.setup[5] <= 'Z';
    print_unless_silent("%s\n", td_warning_text(td, active_low,
                                                 "the adapter's UART ends the break when uart "
                                                 "hands it back to its serial driver at exit, so "
                                                 "%s the moment the program exits")
                                     .c_str());
    reported = 0x01;  // TD is D0
  }
  std::string effects;
  for (const std::string& e : plat::ftdi_uart_release_effects(spec, reported))
    effects += (effects.empty() ? "" : ", ") + e;
  if (!effects.empty())
    print_unless_silent("%s: warning: ZQFTDI=%s: uart hands the adapter back to its serial driver "
                        "at exit, where its pins idle high: %s the moment the program exits\n",
                        program_name, spec.text.c_str(), effects.c_str());
}

}  // namespace

int open_ftdi_programmer() {
  plat::FtdiSpec spec;
  std::string error;
  if (!plat::parse_ftdi_spec(hw_backend.ftdi, spec, error)) return lines_failure(error);
  if (!resolve_ftdi_setup(spec, error)) return lines_failure(error);
  if (!plat::drop_privileges(error)) return lines_failure(error);
  std::unique_ptr<plat::FtdiLines> lines;
  if (simulated()) {
    const sim::FtdiAdapterOptions options = simulated_adapter_options(error);
    if (!error.empty()) return lines_failure(error);
    lines = sim::open_simulated_ftdi_lines(simulator_settings(), spec, error, options);
  } else {
    lines = plat::open_ftdi_lines(spec, error);
  }
  if (!lines) return lines_failure(error);
  warn_uart_release(spec);
  const bool reads = lines->has(io::Signal::in);
  hw_use_lines(std::move(lines));
  can_run = spec.runs ? 1 : 0;
  if (prompt_enabled != 0) prompt_enabled = spec.prompts ? 1 : 0;
  can_verify = (reads && !opt_no_read) ? 1 : 0;
  return 0;
}
