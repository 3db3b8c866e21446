#include "platform/process.h"

#include <cstdio>
#include <cstdlib>

#include "platform/keyboard.h"
#include "platform/port.h"

namespace plat {
namespace {
std::function<void(int)> exit_hook;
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
