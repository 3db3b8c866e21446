// What stands behind a tty, read from sysfs: a plain UART or a USB serial
// adapter, the adapter's kernel driver, how fresh that driver's answer to
// TIOCMGET is, and whether the driver can hold TD in break at all.
//
// Where the figures come from (Linux drivers/usb/serial and
// drivers/usb/class/cdc-acm.c; USB 2.0 specification):
// - ftdi_sio and cp210x answer TIOCMGET with a control request to the
//   adapter (FTDI_SIO_GET_MODEM_STATUS_REQUEST, CP210X_GET_MDMSTS), made
//   after the request that moved the clock has completed: the answer is
//   current and needs no extra wait. (FTDI's latency timer, 16 ms by
//   default, 1 ms at least, FTDI AN232B-04, paces only the status bytes in
//   bulk-in packets, which TIOCMGET does not use.)
// - pl2303, ch341, cdc_acm and the others answer from a status the driver
//   keeps from the adapter's interrupt-IN endpoint. The host polls that
//   endpoint once per interval, which the adapter declares (bInterval) and
//   sysfs shows in ep_XX/interval; so a change shows in TIOCMGET at most one
//   interval after the adapter saw it, and the adapter sees a pin change
//   within the 1 ms USB full-speed frame of the request that caused it.
//   Settle = interval + 1 ms; 255 ms (the longest interval a full-speed
//   interrupt endpoint may declare) + 1 ms when the interval cannot be read.
// - Drivers without break control: kl5kusb105 (its break_ctl is commented
//   out), oti6858 (break_ctl listed as not implemented), spcp8x5 and
//   cypress_m8 (none), and the generic driver (module usbserial) with
//   usb_serial_simple, which uses its operations. For these TIOCSBRK does
//   nothing and returns 0.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/backends.h"
#include "platform/sys_ops.h"

namespace plat {
namespace {

constexpr uint64_t MS_NS = 1000000;
constexpr uint64_t USB_FRAME_NS = 1 * MS_NS;
constexpr uint64_t LONGEST_INTERRUPT_INTERVAL_NS = 255 * MS_NS;

// Drivers whose TIOCMGET asks the adapter itself.
constexpr const char* ASKS_ADAPTER[] = {"ftdi_sio", "cp210x"};
// Drivers without break control.
constexpr const char* NO_BREAK[] = {"kl5kusb105", "oti6858",   "spcp8x5",
                                    "cypress_m8", "usbserial", "usb_serial_simple"};
// What the drivers' close does to a held break (their close and shutdown
// operations): serial8250_do_shutdown clears LCR's break bit; pl2303_close
// calls pl2303_set_break(port, false); ftdi_close, ch341_close and
// cdc_acm's port shutdown send nothing about the break, which the adapter
// keeps; cp210x_close disables the interface (CP210X_IFC_ENABLE,
// UART_DISABLE), which ends the break.
struct CloseRow {
  const char* driver;
  TdAtClose at_close;
};
constexpr CloseRow CLOSE_ROWS[] = {
    {"", TdAtClose::cleared},         {"pl2303", TdAtClose::cleared},
    {"ftdi_sio", TdAtClose::kept},    {"ch341", TdAtClose::kept},
    {"cdc_acm", TdAtClose::kept},     {"cp210x", TdAtClose::uart_off},
};

template <size_t N>
bool listed(const char* const (&names)[N], const std::string& name) {
  return std::find_if(std::begin(names), std::end(names),
                      [&](const char* n) { return name == n; }) != std::end(names);
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string parent_dir(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// A device path inside a USB bus: a component "usbN".
bool on_usb_bus(const std::string& device_path) {
  for (size_t at = device_path.find("/usb"); at != std::string::npos;
       at = device_path.find("/usb", at + 1)) {
    const size_t digit = at + 4;
    if (digit < device_path.size() && std::isdigit(static_cast<unsigned char>(device_path[digit])))
      return true;
  }
  return false;
}

// "1ms", "125us" (sysfs ep_XX/interval) in nanoseconds; 0 when unreadable.
uint64_t interval_ns(const std::string& text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (end == text.c_str()) return 0;
  const std::string unit = end;
  if (unit == "ms") return value * MS_NS;
  if (unit == "us") return value * 1000ull;
  return 0;
}

// The longest interval of an interrupt-IN endpoint in the directory.
uint64_t interrupt_in_interval_ns(const std::string& dir) {
  SysOps& sys = sys_ops();
  uint64_t longest = 0;
  for (const std::string& name : sys.list_dir(dir.c_str())) {
    if (name.rfind("ep_", 0) != 0) continue;
    const std::string ep = dir + "/" + name + "/";
    if (trimmed(sys.read_text((ep + "type").c_str())) != "Interrupt") continue;
    if (trimmed(sys.read_text((ep + "direction").c_str())) != "in") continue;
    longest = std::max(longest, interval_ns(trimmed(sys.read_text((ep + "interval").c_str()))));
  }
  return longest;
}

// The kernel module behind the device (its driver's name when the driver
// is built in).
std::string driver_of(const std::string& device_path) {
  SysOps& sys = sys_ops();
  std::string link = sys.real_path((device_path + "/driver/module").c_str());
  if (link.empty()) link = sys.real_path((device_path + "/driver").c_str());
  return link.empty() ? std::string() : base_name(link);
}

uint64_t settle_for(const std::string& driver, const std::string& device_path) {
  if (listed(ASKS_ADAPTER, driver)) return 0;
  // usb-serial ports sit below their interface, cdc_acm ttys on it.
  uint64_t interval = interrupt_in_interval_ns(device_path);
  if (interval == 0) interval = interrupt_in_interval_ns(parent_dir(device_path));
  if (interval == 0) interval = LONGEST_INTERRUPT_INTERVAL_NS;
  return interval + USB_FRAME_NS;
}

}  // namespace

TdAtClose td_at_close(const std::string& driver) {
  if (listed(NO_BREAK, driver)) return TdAtClose::no_break;
  for (const CloseRow& row : CLOSE_ROWS)
    if (driver == row.driver) return row.at_close;
  return TdAtClose::unknown;
}

std::string no_break_reason(const std::string& driver) {
  return "its USB serial driver (" + driver + ") has no break control";
}

TtyAdapter probe_tty_adapter(const std::string& path) {
  SysOps& sys = sys_ops();
  TtyAdapter adapter;
  const std::string device_file = sys.real_path(path.c_str());
  const std::string name = base_name(device_file.empty() ? path : device_file);
  const std::string device_path = sys.real_path(("/sys/class/tty/" + name + "/device").c_str());
  if (device_path.empty() || !on_usb_bus(device_path)) return adapter;
  adapter.usb = true;
  adapter.driver = driver_of(device_path);
  adapter.read_settle_ns = settle_for(adapter.driver, device_path);
  adapter.break_control = td_at_close(adapter.driver) != TdAtClose::no_break;
  return adapter;
}

char setup_td_signal(const std::string& setup) {
  constexpr size_t TD_POSITION = 5;  // pin 3
  if (setup.size() != 12 || (setup[0] != 'S' && setup[0] != 's')) return 0;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(setup[TD_POSITION])));
  return std::string("OCVMPR").find(c) != std::string::npos ? c : 0;
}

}  // namespace plat
