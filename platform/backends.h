// The real-port back-ends behind plat::open_port.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "io/connector.h"
#include "platform/port.h"

namespace plat {

// Register offsets from the port's base address, from the connector table.
constexpr uint16_t PAR_DATA = io::slot_offset[io::SLOT_DATA];
constexpr uint16_t PAR_STATUS = io::slot_offset[io::SLOT_STATUS];
constexpr uint16_t PAR_CONTROL = io::slot_offset[io::SLOT_CONTROL];
constexpr uint16_t SER_LCR = io::slot_offset[io::SLOT_LCR];
constexpr uint16_t SER_MCR = io::slot_offset[io::SLOT_MCR];
constexpr uint16_t SER_MSR = io::slot_offset[io::SLOT_MSR];
// TD (DE9 pin 3) is held in break by LCR bit 6.
constexpr uint8_t LCR_BREAK = io::connector_pins[3 + io::SERIAL_PIN_OFFSET].bit;
// What a serial back-end without a real LCR reports: the 8250 driver's LCR
// for raw 8N1, 0x13 (measured: the driver sets the even-parity bit, 0x10,
// with parity off).
constexpr uint8_t LCR_DEFAULT = 0x13;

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
// What a serial driver does to TD when the port closes.
enum class TdAtClose {
  cleared,   // clears a held break: TD low (8250 and other UARTs, pl2303)
  kept,      // leaves the break as it is (ftdi_sio, ch341, cdc_acm)
  uart_off,  // switches the adapter's UART off, and the break with it (cp210x)
  unknown,   // another USB serial driver
  no_break,  // cannot send a break at all: TD never leaves its idle level
};
// By the driver's module name; "" is a plain UART.
TdAtClose td_at_close(const std::string& driver);
// The refusal of a circuit with signal (a setup letter) on TD, on a port
// whose driver or adapter cannot send a break: why names the reason;
// signal is upper case (setup_td_signal).
std::string td_refusal(const std::string& path, const std::string& why, char signal);
// The refusal's reason for a driver without break control.
std::string no_break_reason(const std::string& driver);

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
// The lock file that keeps two runs off one device, taken before the device
// is opened (a tty's open alone raises DTR and RTS, even on a port in use):
// /run/lock/zot-<name>.lock (or under /tmp), the name from the device's
// canonical path below /dev ("/dev/ttyS1" -> zot-ttyS1.lock).
std::string device_lock_path(const std::string& device);
// Opens (creating it when missing) and flocks the lock file path for what
// (a device or port, for the messages). Returns its descriptor, which holds
// the lock until closed, or -1 with error set: busy_hint is the hint when
// another run holds the lock.
int take_lock_file(const std::string& path, const std::string& what, const std::string& busy_hint,
                   std::string& error);
// Gives up setuid/setgid privileges for good (setgroups, setgid, setuid,
// then checks that setuid(0) fails). Does nothing when the process runs with
// its own identity. On failure returns false and sets error.
bool drop_privileges(std::string& error);

// ---- Error texts --------------------------------------------------------
// "cannot <action>: <strerror(err)>" plus " (<hint>)" when there is a hint.
std::string failure_text(const std::string& action, int err, const std::string& hint);

}  // namespace plat
