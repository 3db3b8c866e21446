#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/keyboard.h"
#include "platform/port.h"

namespace plat {
namespace {
std::function<void(int)> exit_hook;
}

void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor: this one, as the ones below
    // it are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
    if (opened != fd) _exit(127);  // cannot even start safely
  }
}

void exit_process(int status) {
  std::fflush(stdout);
  restore_terminal();
  if (exit_hook) {
    exit_hook(status);
  }
  close_port();
  std::exit(status);
}

void set_exit_hook(std::function<void(int)> hook) { exit_hook = std::move(hook); }

}  // namespace plat
