// The system calls the port back-ends make, gathered in one replaceable
// table so that tests can run the back-ends against a fake kernel. A fake
// reports failure as the real calls do: -1 with errno set.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {

struct SysOps {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<int(int fd)> close;
  std::function<int(int fd, unsigned long request, void* arg)> ioctl;
  std::function<int(int fd, int operation)> flock;
  std::function<int(int fd)> get_fl;             // fcntl(F_GETFL)
  std::function<int(int fd, int flags)> set_fl;  // fcntl(F_SETFL)
  std::function<int(int fd, termios* t)> tcgetattr;
  std::function<int(int fd, const termios* t)> tcsetattr;  // TCSANOW
  // Raw I/O ports.
  std::function<int(unsigned long from, unsigned long count, int on)> ioperm;
  std::function<void(uint16_t address, uint8_t value)> outb;
  std::function<uint8_t(uint16_t address)> inb;
  // Small text files (the kernel lockdown state); empty when unreadable.
  std::function<std::string(const char* path)> read_text;
  // The canonical path (symbolic links resolved, as realpath does); empty
  // when the path does not resolve.
  std::function<std::string(const char* path)> real_path;
  // The names in a directory ("." and ".." left out); empty when unreadable.
  std::function<std::vector<std::string>(const char* path)> list_dir;
  // True when the directory exists and this process may create files in it.
  std::function<bool(const char* path)> writable_dir;
  // Identity, for giving up setuid privileges.
  std::function<uid_t()> getuid, geteuid;
  std::function<gid_t()> getgid, getegid;
  std::function<int()> clear_groups;  // setgroups(0, NULL)
  std::function<int(gid_t)> setgid;
  std::function<int(uid_t)> setuid;
};

// The table in use.
SysOps& sys_ops();
// The real system calls.
SysOps real_sys_ops();
// Replaces the table (tests); reset_sys_ops() puts the real calls back.
void set_sys_ops(SysOps ops);
void reset_sys_ops();

}  // namespace plat
