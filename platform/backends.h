// The real-port back-ends behind plat::open_port.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/port.h"

namespace plat {

// Register offsets from the port's base address.
constexpr uint16_t PAR_DATA = 0, PAR_STATUS = 1, PAR_CONTROL = 2;
constexpr uint16_t SER_LCR = 3, SER_MCR = 4, SER_MSR = 6;
constexpr uint8_t LCR_BREAK = 0x40;
// What a serial back-end without a real LCR reports: 8 data bits, no parity.
constexpr uint8_t LCR_DEFAULT = 0x03;

// Parallel port through Linux ppdev (/dev/parportN): PPEXCL, PPCLAIM,
// PPWDATA, PPWCONTROL, PPRSTATUS.
std::unique_ptr<PortBackend> open_ppdev(const std::string& path, const PortRequest& request,
                                        std::string& error);
// Serial port through the tty modem-line ioctls (/dev/ttyS*, /dev/ttyUSB*).
std::unique_ptr<PortBackend> open_tty(const std::string& path, const PortRequest& request,
                                      std::string& error);
// Raw I/O ports at the request's base address (ioperm, inb/outb).
std::unique_ptr<PortBackend> open_raw_io(const PortRequest& request, std::string& error);

// ---- Serial register <-> TIOCM modem-line translation ---------------------
// The MSR byte for the input lines in a TIOCMGET result (delta bits 0).
uint8_t msr_from_tiocm(int lines);
// The MCR byte for the output lines in a TIOCMGET result.
uint8_t mcr_from_tiocm(int lines);
// The TIOCMSET value that drives the lines as an MCR byte says.
int tiocm_from_mcr(uint8_t mcr);

// ---- USB serial adapters (tty_usb.cpp) -----------------------------------
struct TtyAdapter {
  bool usb = false;             // the tty's device sits on a USB bus
  std::string driver;           // its kernel module ("ftdi_sio"), empty when unknown
  uint64_t read_settle_ns = 0;  // how long after a line change TIOCMGET shows the inputs
  bool break_control = true;    // TIOCSBRK really holds TD
};
// Looks the tty device file up in sysfs (/sys/class/tty/<name>/device).
// A device that is not there, or not on a USB bus, is a plain UART:
// no settle, break control.
TtyAdapter probe_tty_adapter(const std::string& path);
// The signal letter (upper case) a serial setup string puts on TD (pin 3);
// 0 when TD carries no output signal.
char setup_td_signal(const std::string& setup);

// ---- Raw I/O helpers --------------------------------------------------
// Registers reserved by ioperm for a port of this kind: parallel base..+2,
// serial base..+6.
uint16_t raw_io_span(PortKind kind);
// The kernel's lockdown mode ("integrity", "confidentiality"), or empty
// when the kernel is not locked down.
std::string kernel_lockdown();
// The lock file that keeps two runs off the same raw port:
// /run/lock/zot-io-<base hex>.lock, or under /tmp when /run/lock is not
// writable.
std::string raw_io_lock_path(uint16_t base);
// Gives up setuid/setgid privileges for good (setgroups, setgid, setuid,
// then checks that setuid(0) fails). Does nothing when the process runs with
// its own identity. On failure returns false and sets error.
bool drop_privileges(std::string& error);

// ---- Error texts --------------------------------------------------------
// "cannot <action>: <strerror(err)>" plus " (<hint>)" when there is a hint.
std::string failure_text(const std::string& action, int err, const std::string& hint);

}  // namespace plat
