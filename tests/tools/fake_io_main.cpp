// The program with its raw I/O port calls faked, for the setuid tests: the
// real run on the real kernel in every other respect (files, identity,
// setuid/setgid), but ioperm, inb and outb never reach the machine's ports.
//
// The fake ioperm grants access only to an effective root, as the kernel
// does for CAP_SYS_RAWIO. On standard error it reports the identity at the
// start, every ioperm call with the effective user at that moment, the
// number of port writes, and at the exit the real, effective and saved
// user and group ids and whether setuid(0) could still succeed.
// ZQFAKE_LOCKDIR, when set, holds the port's lock file instead of
// /run/lock or /tmp, so tests leave nothing behind.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sys_ops.h"
#include "prog.h"

namespace {

unsigned long port_writes = 0;

void report_identity(const char* when) {
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  getresuid(&ru, &eu, &su);
  getresgid(&rg, &eg, &sg);
  std::fprintf(stderr, "%s uid=%u,%u,%u gid=%u,%u,%u\n", when, ru, eu, su, rg, eg, sg);
}

void report_at_exit() {
  std::fprintf(stderr, "port writes=%lu\n", port_writes);
  report_identity("end");
  // The last word: can this process become root again?
  std::fprintf(stderr, "regain root=%s\n", setuid(0) == 0 ? "yes" : "no");
}

std::string lock_path(const char* path) {
  const char* dir = std::getenv("ZQFAKE_LOCKDIR");
  const std::string p = path;
  const auto name = p.rfind("/zot-io-");
  if (dir == nullptr || name == std::string::npos) return p;
  return dir + p.substr(name);
}

plat::SysOps fake_port_ops() {
  plat::SysOps ops = plat::real_sys_ops();
  ops.ioperm = [](unsigned long from, unsigned long count, int on) {
    std::fprintf(stderr, "ioperm 0x%lx %lu %d euid=%u\n", from, count, on, geteuid());
    if (on != 0 && geteuid() != 0) {
      errno = EPERM;
      return -1;
    }
    return 0;
  };
  ops.outb = [](uint16_t, uint8_t) { ++port_writes; };
  ops.inb = [](uint16_t) -> uint8_t { return 0x00; };
  const auto real_open = ops.open;
  ops.open = [real_open](const char* path, int flags, mode_t mode) {
    return real_open(lock_path(path).c_str(), flags, mode);
  };
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  report_identity("start");
  std::atexit(report_at_exit);
  plat::set_sys_ops(fake_port_ops());
  return run(argc, argv);
}
