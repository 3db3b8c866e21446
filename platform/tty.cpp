// Serial port through the tty modem-line ioctls. The programmer's lines are
// DTR and RTS (the MCR), TD held in break (LCR bit 6), and the inputs CTS,
// DSR, RI and CD (the MSR).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <iterator>

#include "io/connector.h"
#include "platform/backends.h"
#include "platform/clock.h"
#include "platform/sys_ops.h"

// The 8250's extra MCR outputs, from the kernel's termios header (which
// clashes with the C library's).
#ifndef TIOCM_OUT1
#define TIOCM_OUT1 0x2000
#define TIOCM_OUT2 0x4000
#define TIOCM_LOOP 0x8000
#endif

namespace plat {
namespace {

// The one translation between TIOCM modem-line bits and UART register bits.
struct LineBit {
  int tiocm;
  uint8_t reg;
  bool in_msr;  // true: MSR input, false: MCR output
};
// The register bit of DE9 pin n, from the connector table.
constexpr uint8_t de9_bit(int pin) { return io::connector_pins[pin + io::SERIAL_PIN_OFFSET].bit; }
// OUT1, OUT2 and LOOP have no connector pin: the 8250's MCR bits 2 to 4.
constexpr LineBit LINE_BITS[] = {
    {TIOCM_DTR, de9_bit(4), false}, {TIOCM_RTS, de9_bit(7), false}, {TIOCM_OUT1, 0x04, false},
    {TIOCM_OUT2, 0x08, false},      {TIOCM_LOOP, 0x10, false},      {TIOCM_CTS, de9_bit(8), true},
    {TIOCM_DSR, de9_bit(6), true},  {TIOCM_RI, de9_bit(9), true},   {TIOCM_CD, de9_bit(1), true},
};

uint8_t register_from_tiocm(int lines, bool msr) {
  uint8_t reg = 0;
  for (const LineBit& b : LINE_BITS)
    if (b.in_msr == msr && (lines & b.tiocm) != 0) reg |= b.reg;
  return reg;
}

std::string open_hint(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "the device belongs to the dialout group: sudo usermod -aG dialout $USER, then log "
             "in again";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such serial port; check the COM port number or name the device in ZQDEV";
    case EIO:
      return "no serial port hardware behind this device";
    case EBUSY:
    case EWOULDBLOCK:
      return "in use by another program";
    default:
      return "";
  }
}

std::string setup_hint(int err) {
  if (err == ENOTTY || err == EINVAL) return "not a serial port";
  if (err == EBUSY || err == EWOULDBLOCK) return "in use by another program";
  return "";
}

// Raw mode; no modem-line side effects: CLOCAL (opens and reads ignore CD),
// no RTS/CTS handshake (it would own RTS), no hang-up on close (a device
// released to run keeps its supply and MCLR after the program ends).
void make_raw(termios& t) {
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

class TtyBackend : public PortBackend {
 public:
  // settle_ns: the wait between a line change and an MSR read that a USB
  // adapter's late modem status needs (0 on a UART).
  TtyBackend(int fd, int lock_fd, uint16_t base, std::string path, uint64_t settle_ns,
             std::string driver)
      : fd_(fd), lock_fd_(lock_fd), base_(base), path_(std::move(path)), settle_ns_(settle_ns),
        driver_(std::move(driver)) {
    if (settle_ns_ != 0) last_change_ns_ = now_ns();  // the open raised DTR and RTS
  }
  ~TtyBackend() override {
    sys_ops().ioctl(fd_, TIOCNXCL, nullptr);
    sys_ops().close(fd_);
    sys_ops().close(lock_fd_);  // the port is free once the device is closed
  }

  void write(uint16_t address, uint8_t value) override {
    const uint16_t offset = static_cast<uint16_t>(address - base_);
    if (offset == SER_MCR) {
      int lines = tiocm_from_mcr(value);
      call(TIOCMSET, &lines);
      lines_changed();
    } else if (offset == SER_LCR) {
      break_on_ = (value & LCR_BREAK) != 0;
      call(break_on_ ? TIOCSBRK : TIOCCBRK, nullptr);
      lines_changed();
    }
  }

  uint8_t read(uint16_t address) override {
    const uint16_t offset = static_cast<uint16_t>(address - base_);
    if (offset == SER_LCR) return LCR_DEFAULT | (break_on_ ? LCR_BREAK : 0);
    if (offset != SER_MSR && offset != SER_MCR) return 0xFF;
    if (offset == SER_MSR) settle();
    int lines = 0;
    if (!call(TIOCMGET, &lines)) return 0xFF;
    return offset == SER_MSR ? msr_from_tiocm(lines) : mcr_from_tiocm(lines);
  }

  std::string device() const override { return path_; }
  std::string fault() const override { return fault_; }
  std::string serial_driver() const override { return driver_; }

 private:
  void lines_changed() {
    if (settle_ns_ != 0) last_change_ns_ = now_ns();
  }
  // Waits until the adapter's status can show the last line change.
  void settle() {
    if (settle_ns_ == 0) return;
    const uint64_t since = now_ns() - last_change_ns_;
    if (since < settle_ns_) wait_ns(settle_ns_ - since);
  }

  bool call(unsigned long request, void* arg) {
    if (sys_ops().ioctl(fd_, request, arg) == 0) return true;
    if (fault_.empty())
      fault_ = path_ + ": " + failure_text("switch the modem lines", errno, "");
    return false;
  }

  int fd_;
  int lock_fd_;
  uint16_t base_;
  std::string path_;
  bool break_on_ = false;  // the break state this program set; clear at open
  uint64_t settle_ns_;
  uint64_t last_change_ns_ = 0;
  std::string driver_;
  std::string fault_;
};

// Puts the open tty into the state the back-end needs; on failure sets
// error and returns false (the caller closes fd).
bool prepare_tty(int fd, const std::string& path, std::string& error) {
  SysOps& sys = sys_ops();
  auto fail = [&](const std::string& action) {
    const int err = errno;
    error = failure_text(action + " " + path, err, setup_hint(err));
    return false;
  };
  // flock on the device keeps out other programs that lock it; TIOCEXCL
  // makes every later open() fail with EBUSY (except for root's).
  if (sys.flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("lock");
  termios t{};
  if (sys.tcgetattr(fd, &t) != 0) return fail("set up");
  if (sys.ioctl(fd, TIOCEXCL, nullptr) != 0) return fail("lock");
  make_raw(t);
  if (sys.tcsetattr(fd, &t) != 0) return fail("set up");
  const int flags = sys.get_fl(fd);
  if (flags < 0 || sys.set_fl(fd, flags & ~O_NONBLOCK) != 0) return fail("set up");
  int lines = 0;
  if (sys.ioctl(fd, TIOCMGET, &lines) != 0) {
    const int err = errno;
    error = failure_text("read the modem lines of " + path, err,
                         err == ENOTTY || err == EINVAL ? "the device has no modem control lines"
                                                        : "");
    return false;
  }
  return true;
}

const char* signal_name(char letter) {
  switch (letter) {
    case 'O': return "OUT";
    case 'C': return "CLK";
    case 'V': return "VDD";
    case 'M': return "MCLR";
    case 'P': return "PGM";
    default: return "READ";
  }
}

// A signal's off level on TD, from its setup letter: an upper-case (active
// low) signal is off with TD held in break.
unsigned long td_off_request(char letter) {
  return letter >= 'A' && letter <= 'Z' ? TIOCSBRK : TIOCCBRK;
}

}  // namespace

std::string td_refusal(const std::string& path, const std::string& why, char signal) {
  return "cannot use " + path + ": " + why + ", so TD (pin 3) cannot carry " + signal_name(signal) +
         " (use an adapter whose driver holds a break, such as ftdi_sio, cp210x or pl2303, or "
         "a circuit without a signal on TD)";
}

uint8_t msr_from_tiocm(int lines) { return register_from_tiocm(lines, true); }
uint8_t mcr_from_tiocm(int lines) { return register_from_tiocm(lines, false); }

int tiocm_from_mcr(uint8_t mcr) {
  int lines = 0;
  for (const LineBit& b : LINE_BITS)
    if (!b.in_msr && (mcr & b.reg) != 0) lines |= b.tiocm;
  return lines;
}

std::unique_ptr<PortBackend> open_tty(const std::string& path, const PortRequest& request,
                                      std::string& error) {
  SysOps& sys = sys_ops();
  // The lock comes before the open: opening a tty raises DTR and RTS even
  // when the port is in use (root passes TIOCEXCL), which would move the
  // lines under another run.
  const int lock_fd = take_lock_file(device_lock_path(path), path, open_hint(EBUSY), error);
  if (lock_fd < 0) return nullptr;
  // O_NONBLOCK: do not wait for carrier; cleared once CLOCAL is set.
  const int fd = sys.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    const int err = errno;
    error = failure_text("open " + path, err, open_hint(err));
    sys.close(lock_fd);
    return nullptr;
  }
  if (!prepare_tty(fd, path, error)) {
    sys.close(fd);
    sys.close(lock_fd);
    return nullptr;
  }
  const TtyAdapter adapter = probe_tty_adapter(path);
  const char td_signal = setup_td_signal(request.setup);
  std::string refusal;
  if (td_signal != 0 && !adapter.break_control) refusal = no_break_reason(adapter.driver);
  // Some adapters refuse a break although their driver has the operation
  // (pl2303 chips with its no-break quirk answer ENOTTY). Asking for the
  // signal's off level finds out before any work, and puts TD there.
  if (td_signal != 0 && refusal.empty() &&
      sys.ioctl(fd, td_off_request(request.setup[5]), nullptr) != 0 && errno == ENOTTY)
    refusal = "it refuses to send a break (" +
              (adapter.driver.empty() ? std::string("its driver")
                                      : "the " + adapter.driver + " driver") +
              " answers ENOTTY: an adapter without break support)";
  if (!refusal.empty()) {
    error = td_refusal(path, refusal, td_signal);
    sys.ioctl(fd, TIOCNXCL, nullptr);
    sys.close(fd);
    sys.close(lock_fd);
    return nullptr;
  }
  return std::make_unique<TtyBackend>(fd, lock_fd, request.base, path, adapter.read_settle_ns,
                                      adapter.driver);
}

}  // namespace plat
