// Raw I/O ports: ioperm for the port's registers, then inb/outb. Needs root
// or CAP_SYS_RAWIO. A setuid-root install takes the permission and gives up
// its privileges at once, before any file is opened.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/backends.h"
#include "platform/sys_ops.h"

namespace plat {
namespace {

constexpr const char* LOCKDOWN_FILE = "/sys/kernel/security/lockdown";
constexpr const char* LOCK_DIR = "/run/lock";
constexpr const char* LOCK_DIR_FALLBACK = "/tmp";

std::string hex_address(uint16_t address) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(address));
  return text;
}

// The PC's interval timer (0x40-0x43) and system control port (0x61) belong
// to the kernel: a port range that reaches them is refused.
bool range_is_safe(uint16_t base, uint16_t span) {
  const unsigned first = base;
  const unsigned last = first + span - 1u;
  auto overlaps = [&](unsigned lo, unsigned hi) { return first <= hi && lo <= last; };
  return base != 0 && last <= 0xFFFF && !overlaps(0x40, 0x43) && !overlaps(0x61, 0x61);
}

std::string permission_hint(int err) {
  if (err == ENOSYS) return "direct I/O is not available on this machine";
  if (err != EPERM && err != EACCES) return "";
  const std::string lockdown = kernel_lockdown();
  if (!lockdown.empty())
    return "the kernel is locked down (" + lockdown +
           "), which blocks direct I/O; use the ppdev or tty device instead";
  return "direct I/O needs root or CAP_SYS_RAWIO";
}

class RawIoBackend : public PortBackend {
 public:
  RawIoBackend(uint16_t base, uint16_t span, int lock_fd)
      : base_(base), span_(span), lock_fd_(lock_fd) {}
  ~RawIoBackend() override {
    sys_ops().ioperm(base_, span_, 0);
    sys_ops().close(lock_fd_);  // drops the lock
  }

  void write(uint16_t address, uint8_t value) override {
    if (covers(address)) sys_ops().outb(address, value);
  }
  uint8_t read(uint16_t address) override {
    return covers(address) ? sys_ops().inb(address) : 0xFF;
  }
  std::string device() const override { return "I/O port " + hex_address(base_); }

 private:
  // Only the reserved registers: any other address would fault.
  bool covers(uint16_t address) const {
    return address >= base_ && address - base_ < span_;
  }

  uint16_t base_;
  uint16_t span_;
  int lock_fd_;
};

// Takes the lock file for the port; returns its descriptor, or -1 with error set.
int lock_raw_port(uint16_t base, std::string& error) {
  const std::string path = raw_io_lock_path(base);
  return take_lock_file(path, "I/O port " + hex_address(base),
                        "in use by another program (lock file " + path + ")", error);
}

}  // namespace

uint16_t raw_io_span(PortKind kind) { return kind == PortKind::parallel ? 3 : 7; }

std::string kernel_lockdown() {
  // The active mode is the bracketed word: "none [integrity] confidentiality".
  const std::string text = sys_ops().read_text(LOCKDOWN_FILE);
  const auto open = text.find('[');
  const auto close = text.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return "";
  const std::string mode = text.substr(open + 1, close - open - 1);
  return mode == "none" ? "" : mode;
}

static std::string lock_dir() {
  return sys_ops().writable_dir(LOCK_DIR) ? LOCK_DIR : LOCK_DIR_FALLBACK;
}

std::string raw_io_lock_path(uint16_t base) {
  char name[32];
  std::snprintf(name, sizeof name, "/zot-io-%x.lock", static_cast<unsigned>(base));
  return lock_dir() + name;
}

std::string device_lock_path(const std::string& device) {
  // Every name of one device (a by-id link, the node itself) takes one lock.
  std::string name = sys_ops().real_path(device.c_str());
  if (name.empty()) name = device;
  if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
  for (char& c : name)
    if (c == '/') c = '_';
  return lock_dir() + "/zot-" + name + ".lock";
}

int take_lock_file(const std::string& path, const std::string& what, const std::string& busy_hint,
                   std::string& error) {
  SysOps& sys = sys_ops();
  // Read-only is enough for flock and lets other users share one lock file;
  // O_NOFOLLOW keeps a planted link in /tmp from redirecting it. A file
  // that exists is opened without O_CREAT, which the kernel's protection of
  // sticky directories (fs.protected_regular) refuses for another user's file.
  constexpr int FLAGS = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
  int fd = sys.open(path.c_str(), FLAGS, 0);
  if (fd < 0 && errno == ENOENT) fd = sys.open(path.c_str(), FLAGS | O_CREAT, 0644);
  if (fd < 0) {
    error = failure_text("create the lock file " + path + " for " + what, errno, "");
    return -1;
  }
  if (sys.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    sys.close(fd);
    error = failure_text("lock " + what, err, err == EWOULDBLOCK ? busy_hint : "");
    return -1;
  }
  return fd;
}

bool drop_privileges(std::string& error) {
  SysOps& sys = sys_ops();
  const uid_t uid = sys.getuid();
  const gid_t gid = sys.getgid();
  if (uid == sys.geteuid() && gid == sys.getegid()) return true;  // nothing borrowed
  auto fail = [&](const char* step) {
    error = failure_text(std::string("give up the setuid privileges (") + step + ")", errno,
                         "refusing to run with them");
    return false;
  };
  // Groups first: that needs the privileges about to go.
  if (sys.clear_groups() != 0 && sys.geteuid() == 0) return fail("setgroups");
  if (sys.setgid(gid) != 0) return fail("setgid");
  if (sys.setuid(uid) != 0) return fail("setuid");
  if (uid != 0 && sys.setuid(0) == 0) {
    errno = EPERM;
    return fail("root could be regained");
  }
  return true;
}

std::unique_ptr<PortBackend> open_raw_io(const PortRequest& request, std::string& error) {
  SysOps& sys = sys_ops();
  const uint16_t base = request.base;
  const uint16_t span = raw_io_span(request.kind);
  const std::string port = "I/O port " + hex_address(base);
  if (!range_is_safe(base, span)) {
    error = "cannot use " + port + " for direct I/O: not a parallel or serial port address";
    return nullptr;
  }
  if (sys.ioperm(base, span, 1) != 0) {
    const int err = errno;
    error = failure_text("get access to " + port, err, permission_hint(err));
    return nullptr;
  }
  if (!drop_privileges(error)) {
    sys.ioperm(base, span, 0);
    return nullptr;
  }
  const int lock_fd = lock_raw_port(base, error);
  if (lock_fd < 0) {
    sys.ioperm(base, span, 0);
    return nullptr;
  }
  return std::make_unique<RawIoBackend>(base, span, lock_fd);
}

}  // namespace plat
