// One key from the user without echo. On a terminal the line discipline is
// switched to raw mode for exactly the one read (so ^C arrives as the code 3
// instead of a signal) and put back right after; from a pipe or a file one
// byte is read as it stands.
#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/signals.h"

namespace plat {
namespace {

constexpr int KEY_END_OF_INPUT = 3;  // answered like ^C
// How long one wait for input lasts before a pending interrupt is looked at
// again (a signal that lands just before the wait is then still noticed).
constexpr int POLL_SLICE_MS = 200;

termios saved_mode{};
volatile std::sig_atomic_t raw_active = 0;
bool input_ended = false;

void enter_raw_mode() {
  if (tcgetattr(STDIN_FILENO, &saved_mode) != 0) return;
  termios raw = saved_mode;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Output processing (OPOST) stays on: "\n" keeps moving to a new line.
  raw_active = 1;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) raw_active = 0;
}

// Waits until standard input can be read. False when the wait should end
// without a key: an interrupt is pending, a signal came during the wait
// (also once shutdown has begun: a question there must not hold the run),
// or the input is gone.
bool wait_for_input(unsigned signals_before) {
  for (;;) {
    if (interrupt_pending() || interrupt_count() != signals_before) return false;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&fd, 1, POLL_SLICE_MS);
    if (ready > 0) return (fd.revents & POLLNVAL) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

int read_one_byte(unsigned signals_before) {
  for (;;) {
    if (!wait_for_input(signals_before)) {
      input_ended = interrupt_count() == signals_before && !interrupt_pending();
      return KEY_END_OF_INPUT;
    }
    unsigned char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    input_ended = true;
    return KEY_END_OF_INPUT;
  }
}

}  // namespace

int read_key() { return read_key(interrupt_count()); }

int read_key(unsigned signals_before) {
  input_ended = false;
  const bool terminal = isatty(STDIN_FILENO) == 1;
  if (terminal) enter_raw_mode();
  const int key = read_one_byte(signals_before);
  restore_terminal();
  return key;
}

bool input_has_ended() { return input_ended; }

void restore_terminal() {
  // Only async-signal-safe calls: this also runs on the way out of a signal.
  if (raw_active == 0) return;
  raw_active = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
}

}  // namespace plat
