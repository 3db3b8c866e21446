#include "platform/signals.h"

#include <sys/time.h>

#include <csignal>

namespace plat {
namespace {

volatile std::sig_atomic_t pending = 0;
volatile std::sig_atomic_t shutting_down = 0;
volatile std::sig_atomic_t count = 0;
volatile std::sig_atomic_t guard_armed = 0;

constexpr int STOPPING[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int FAILING_WRITES[] = {SIGPIPE, SIGXFSZ};
// Once a run is being stopped, a call that still blocks (a write into a pipe
// nobody reads) is interrupted this often, so the way out stays bounded.
constexpr long GUARD_INTERVAL_US = 100000;

// A timer tick only interrupts the call in progress.
void on_guard_tick(int) {}

void arm_guard() {
  if (guard_armed != 0) return;
  guard_armed = 1;
  itimerval every{{0, GUARD_INTERVAL_US}, {0, GUARD_INTERVAL_US}};
  setitimer(ITIMER_REAL, &every, nullptr);  // a plain system call on Linux
}

void on_signal(int) {
  pending = 1;
  count = count + 1;
  arm_guard();
}

bool ignored_at_start(int sig) {
  struct sigaction old {};
  return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void install_interrupt_handlers() {
  for (int sig : STOPPING)
    if (!ignored_at_start(sig)) set_handler(sig, on_signal);
  for (int sig : FAILING_WRITES) set_handler(sig, SIG_IGN);
  set_handler(SIGALRM, on_guard_tick);
}

bool interrupt_pending() { return pending != 0 && shutting_down == 0; }
unsigned interrupt_count() { return static_cast<unsigned>(count); }
void begin_shutdown() { shutting_down = 1; }

void request_stop() {
  pending = 1;
  arm_guard();
}

void reset_interrupts() {
  pending = 0;
  shutting_down = 0;
  count = 0;
  if (guard_armed != 0) {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    guard_armed = 0;
  }
}

}  // namespace plat
