#include "platform/signals.h"

#include <csignal>

namespace plat {
namespace {
volatile std::sig_atomic_t pending = 0;
volatile std::sig_atomic_t shutting_down = 0;

void on_signal(int) { pending = 1; }
}  // namespace

void install_interrupt_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

bool interrupt_pending() { return pending != 0 && shutting_down == 0; }
void begin_shutdown() { shutting_down = 1; }
void reset_interrupts() {
  pending = 0;
  shutting_down = 0;
}

}  // namespace plat
