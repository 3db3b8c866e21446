// A fake kernel behind plat::SysOps: records every call the port back-ends
// make, answers from its own state, and fails chosen calls with an errno.
#pragma once
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/sys_ops.h"

namespace testing_support {

class FakeKernel {
 public:
  std::vector<std::string> calls;   // "open /dev/ttyS0", "PPWDATA 0x55", "outb 0x378 0x55" ...
  std::map<std::string, int> fail;  // call name ("open", "PPCLAIM", "ioperm" ...) -> errno
  int last_open_flags = 0;
  termios term{};                   // what tcgetattr answers, tcsetattr stores
  int file_flags = O_RDWR | O_NONBLOCK;
  int input_lines = 0;              // TIOCM bits of the input lines
  // The output lines' TIOCM bits, as the driver and TIOCMSET leave them. As
  // the 8250 does (measured): any open raises DTR and RTS, and OUT2 on a
  // UART (tty_driver ""); the last close drops OUT2, and DTR and RTS when
  // the termios has HUPCL.
  int output_lines = 0;
  unsigned char status = 0x00;      // PPRSTATUS answer
  // The parallel port's data register and the driver's copy of the control
  // register, as measured before any claim (data 04, control 0C). A claim
  // writes control 0x0C (0x1C when the port has an interrupt) and leaves the
  // data alone; PPWCONTROL changes the low four bits only, PPRCONTROL
  // answers them.
  unsigned char par_data = 0x04;
  unsigned char par_control = 0x0C;
  bool par_irq = false;
  std::map<uint16_t, uint8_t> io;   // inb answers
  std::string lockdown = "[none] integrity confidentiality";
  // sysfs as the fake kernel shows it: symbolic links (path -> target),
  // directories (path -> names) and small files (path -> text).
  std::map<std::string, std::string> links;
  std::map<std::string, std::vector<std::string>> dirs;
  std::map<std::string, std::string> files;
  bool run_lock_writable = true;
  uid_t uid = 1000, euid = 1000;
  gid_t gid = 1000, egid = 1000;
  bool root_regainable = false;     // setuid(0) succeeds after the drop
  // The tty's break (TD held) as its adapter holds it, and what the
  // driver's close does to it: a plain UART ("") and pl2303 clear it,
  // cp210x switches the adapter's UART off (ending it), ftdi_sio, ch341 and
  // cdc_acm leave it. break_refused: a pl2303 chip with the driver's
  // no-break quirk, whose TIOCSBRK and TIOCCBRK fail with ENOTTY.
  bool break_held = false;
  std::string tty_driver;
  bool break_refused = false;

  plat::SysOps ops() {
    plat::SysOps o;
    o.open = [this](const char* path, int flags, mode_t) {
      last_open_flags = flags;
      if (failed("open " + std::string(path))) return -1;
      const bool tty = is_tty(path);
      // TIOCEXCL refuses every open but root's, before the driver sees it.
      if (tty && exclusive_.count(path) != 0 && euid != 0) {
        errno = EBUSY;
        return -1;
      }
      const int fd = next_fd_++;
      fds_[fd] = path;
      if (tty) {
        ++tty_opens_[path];
        output_lines |= TIOCM_DTR | TIOCM_RTS | (tty_driver.empty() ? TIOCM_OUT2_BIT : 0);
      }
      return fd;
    };
    o.close = [this](int fd) {
      const std::string path = fds_[fd];
      calls.push_back("close " + path);
      if (is_tty(path) && --tty_opens_[path] == 0) last_tty_close(path);
      for (auto it = locks_.begin(); it != locks_.end();)
        it = it->second == fd ? locks_.erase(it) : std::next(it);
      if (claimed_.count(path) != 0) claimed_[path].erase(fd);
      exclusive_ppdev_.erase(fd);
      fds_.erase(fd);
      return 0;
    };
    o.ioctl = [this](int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); };
    o.flock = [this](int fd, int operation) {
      const std::string path = fds_[fd];
      if (failed("flock " + path)) return -1;
      auto held = locks_.find(path);
      if ((operation & LOCK_EX) && held != locks_.end() && held->second != fd) {
        errno = EWOULDBLOCK;
        return -1;
      }
      locks_[path] = fd;
      return 0;
    };
    o.get_fl = [this](int) { return failed("get_fl") ? -1 : file_flags; };
    o.set_fl = [this](int, int flags) {
      if (failed("set_fl " + flag_text(flags))) return -1;
      file_flags = flags;
      return 0;
    };
    o.tcgetattr = [this](int, termios* t) {
      if (failed("tcgetattr")) return -1;
      *t = term;
      return 0;
    };
    o.tcsetattr = [this](int, const termios* t) {
      if (failed("tcsetattr")) return -1;
      term = *t;
      return 0;
    };
    o.ioperm = [this](unsigned long from, unsigned long count, int on) {
      return failed("ioperm " + hex(from) + " " + std::to_string(count) + " " +
                    std::to_string(on))
                 ? -1
                 : 0;
    };
    o.outb = [this](uint16_t address, uint8_t value) {
      calls.push_back("outb " + hex(address) + " " + hex(value));
    };
    o.inb = [this](uint16_t address) -> uint8_t {
      calls.push_back("inb " + hex(address));
      return io[address];
    };
    o.read_text = [this](const char* path) {
      auto it = files.find(path);
      if (it != files.end()) return it->second;
      return std::string(path) == "/sys/kernel/security/lockdown" ? lockdown : std::string();
    };
    // A path resolves through its longest linked prefix, again and again
    // (links to links); a link's target exists, any other path only when it
    // names a known directory or file.
    o.real_path = [this](const char* path) { return resolve(path, 8); };
    o.list_dir = [this](const char* path) {
      auto it = dirs.find(path);
      return it != dirs.end() ? it->second : std::vector<std::string>();
    };
    o.writable_dir = [this](const char* path) {
      return std::string(path) == "/run/lock" ? run_lock_writable : true;
    };
    o.getuid = [this] { return uid; };
    o.geteuid = [this] { return euid; };
    o.getgid = [this] { return gid; };
    o.getegid = [this] { return egid; };
    o.clear_groups = [this] { return failed("setgroups") ? -1 : 0; };
    o.setgid = [this](gid_t g) {
      if (failed("setgid " + std::to_string(g))) return -1;
      gid = egid = g;
      return 0;
    };
    o.setuid = [this](uid_t u) {
      if (u == 0 && uid != 0 && euid != 0 && !root_regainable) {
        calls.push_back("setuid 0");
        errno = EPERM;
        return -1;
      }
      if (failed("setuid " + std::to_string(u))) return -1;
      uid = euid = u;
      return 0;
    };
    return o;
  }

  int open_fds() const { return static_cast<int>(fds_.size()); }
  bool called(const std::string& call) const {
    for (const auto& c : calls)
      if (c == call) return true;
    return false;
  }

  static std::string hex(unsigned long v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", v);
    return text;
  }

 private:
  // The 8250's OUT2 as TIOCM has it (the kernel's termios header, which
  // clashes with the C library's).
  static constexpr int TIOCM_OUT2_BIT = 0x4000;

  // Records the call; fails it when the whole call or its first word is in
  // `fail`.
  bool failed(const std::string& call) {
    calls.push_back(call);
    auto it = fail.find(call);
    if (it == fail.end()) it = fail.find(call.substr(0, call.find(' ')));
    if (it == fail.end()) return false;
    errno = it->second;
    return true;
  }

  std::string resolve(const std::string& p, int depth) const {
    for (size_t cut = p.size(); cut != 0 && cut != std::string::npos; cut = p.rfind('/', cut - 1)) {
      auto it = links.find(p.substr(0, cut));
      if (it == links.end()) continue;
      if (depth == 0) return std::string();
      // A link's own target exists; a path below it only when known.
      const std::string rest = p.substr(cut);
      const std::string further = resolve(it->second + rest, depth - 1);
      return !further.empty() || !rest.empty() ? further : it->second;
    }
    return dirs.count(p) != 0 || files.count(p) != 0 ? p : std::string();
  }

  static std::string flag_text(int flags) {
    return (flags & O_NONBLOCK) ? "nonblock" : "block";
  }

  static bool is_tty(const std::string& path) { return path.rfind("/dev/tty", 0) == 0; }

  void last_tty_close(const std::string& path) {
    exclusive_.erase(path);
    if (close_ends_break()) break_held = false;
    output_lines &= ~TIOCM_OUT2_BIT;
    if ((term.c_cflag & HUPCL) != 0) output_lines &= ~(TIOCM_DTR | TIOCM_RTS);
  }

  // ppdev registers its device with the port at the first claim: refused
  // (ENXIO, "no more devices allowed") while an exclusive device is
  // registered, or when this one asks for exclusive access and any is.
  int claim(int fd) {
    if (failed("PPCLAIM")) return -1;
    const std::string path = fds_[fd];
    std::set<int>& registered = claimed_[path];
    if (registered.count(fd) == 0) {
      bool excl_held = false;
      for (int other : registered) excl_held = excl_held || exclusive_ppdev_.count(other) != 0;
      if (excl_held || (exclusive_ppdev_.count(fd) != 0 && !registered.empty())) {
        errno = ENXIO;
        return -1;
      }
      registered.insert(fd);
    }
    par_control = par_irq ? 0x1C : 0x0C;
    return 0;
  }

  int ioctl(int fd, unsigned long request, void* arg) {
    auto byte = [&] { return hex(*static_cast<unsigned char*>(arg)); };
    auto lines = [&] { return static_cast<int*>(arg); };
    auto value = [&] { return *static_cast<unsigned char*>(arg); };
    switch (request) {
      case PPEXCL:
        if (failed("PPEXCL")) return -1;
        exclusive_ppdev_.insert(fd);
        return 0;
      case PPCLAIM: return claim(fd);
      case PPRELEASE: return failed("PPRELEASE") ? -1 : 0;
      case PPWDATA:
        if (failed("PPWDATA " + byte())) return -1;
        par_data = value();
        return 0;
      case PPWCONTROL:
        if (failed("PPWCONTROL " + byte())) return -1;
        par_control = static_cast<unsigned char>((par_control & 0xF0) | (value() & 0x0F));
        return 0;
      case PPRSTATUS:
        if (failed("PPRSTATUS")) return -1;
        *static_cast<unsigned char*>(arg) = status;
        return 0;
      case PPRDATA:
      case PPRCONTROL:
        if (failed(request == PPRDATA ? "PPRDATA" : "PPRCONTROL")) return -1;
        *static_cast<unsigned char*>(arg) =
            request == PPRDATA ? par_data : static_cast<unsigned char>(par_control & 0x0F);
        return 0;
      case TIOCEXCL:
        if (failed("TIOCEXCL")) return -1;
        exclusive_.insert(fds_[fd]);
        return 0;
      case TIOCNXCL:
        if (failed("TIOCNXCL")) return -1;
        exclusive_.erase(fds_[fd]);
        return 0;
      case TIOCSBRK:
      case TIOCCBRK: {
        const bool on = request == TIOCSBRK;
        if (failed(on ? "TIOCSBRK" : "TIOCCBRK")) return -1;
        if (break_refused) {
          errno = ENOTTY;
          return -1;
        }
        break_held = on;
        return 0;
      }
      case TIOCMGET:
        if (failed("TIOCMGET")) return -1;
        *lines() = input_lines | output_lines;
        return 0;
      case TIOCMSET:
        if (failed("TIOCMSET " + hex(static_cast<unsigned long>(*lines())))) return -1;
        output_lines = *lines();
        return 0;
      default:
        calls.push_back("ioctl " + hex(request));
        errno = ENOTTY;
        return -1;
    }
  }

  bool close_ends_break() const {
    return tty_driver != "ftdi_sio" && tty_driver != "ch341" && tty_driver != "cdc_acm";
  }

  int next_fd_ = 100;
  std::map<int, std::string> fds_;
  std::map<std::string, int> locks_;  // path -> fd holding the flock
  std::map<std::string, int> tty_opens_;      // tty path -> open descriptors
  std::set<std::string> exclusive_;           // tty paths under TIOCEXCL
  std::set<int> exclusive_ppdev_;             // ppdev descriptors after PPEXCL (ppdev
                                              // registers them exclusively)
  std::map<std::string, std::set<int>> claimed_;  // parport path -> registered descriptors
};

}  // namespace testing_support
