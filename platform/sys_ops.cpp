#include "platform/sys_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ZOT_HAVE_PORT_IO 1
#endif

namespace plat {
namespace {

SysOps& current() {
  static SysOps ops = real_sys_ops();
  return ops;
}

}  // namespace

SysOps real_sys_ops() {
  SysOps ops;
  ops.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
  ops.close = [](int fd) { return ::close(fd); };
  ops.ioctl = [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); };
  ops.flock = [](int fd, int operation) { return ::flock(fd, operation); };
  ops.get_fl = [](int fd) { return ::fcntl(fd, F_GETFL); };
  ops.set_fl = [](int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); };
  ops.tcgetattr = [](int fd, termios* t) { return ::tcgetattr(fd, t); };
  ops.tcsetattr = [](int fd, const termios* t) { return ::tcsetattr(fd, TCSANOW, t); };
#ifdef ZOT_HAVE_PORT_IO
  ops.ioperm = [](unsigned long from, unsigned long count, int on) {
    return ::ioperm(from, count, on);
  };
  ops.outb = [](uint16_t address, uint8_t value) { ::outb(value, address); };
  ops.inb = [](uint16_t address) -> uint8_t { return ::inb(address); };
#else
  ops.ioperm = [](unsigned long, unsigned long, int) {
    errno = ENOSYS;
    return -1;
  };
  ops.outb = [](uint16_t, uint8_t) {};
  ops.inb = [](uint16_t) -> uint8_t { return 0xFF; };
#endif
  ops.read_text = [](const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
  };
  ops.real_path = [](const char* path) {
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) != nullptr ? std::string(resolved) : std::string();
  };
  ops.list_dir = [](const char* path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path);
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  };
  ops.writable_dir = [](const char* path) { return ::access(path, W_OK | X_OK) == 0; };
  ops.getuid = [] { return ::getuid(); };
  ops.geteuid = [] { return ::geteuid(); };
  ops.getgid = [] { return ::getgid(); };
  ops.getegid = [] { return ::getegid(); };
  ops.clear_groups = [] { return ::setgroups(0, nullptr); };
  ops.setgid = [](gid_t gid) { return ::setgid(gid); };
  ops.setuid = [](uid_t uid) { return ::setuid(uid); };
  return ops;
}

SysOps& sys_ops() { return current(); }
void set_sys_ops(SysOps ops) { current() = std::move(ops); }
void reset_sys_ops() { current() = real_sys_ops(); }

}  // namespace plat
