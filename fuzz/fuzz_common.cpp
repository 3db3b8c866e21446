#include "fuzz/fuzz_common.h"

#include <cstdio>

#include "hex.h"
#include "hw.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "platform/process.h"
#include "platform/recording.h"
#include "platform/signals.h"
#include "prog.h"

namespace fuzz {

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  plat::set_exit_hook([](int status) { throw Exited{status}; });
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("stdout");
  if (std::freopen("/dev/null", "r", stdin) == nullptr) std::perror("stdin");
  plat::set_virtual_clock(true);
}

void reset_state() {
  reset_all_modules();
  // A fresh recording each time, so the log never grows without bound.
  plat::install_recording_backend();
  plat::set_virtual_clock(true);
}

}  // namespace fuzz
