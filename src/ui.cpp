// Console services: the two kinds of output, the error line, the one-key
// question, hexadecimal and decimal text values, and the single exit path.
#include "ui.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "hw.h"
#include "platform/keyboard.h"
#include "platform/port.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "prog.h"

const char* const program_name = "ZOT";

namespace {

constexpr int KEY_CTRL_C = 3;
constexpr int ANSWER_YES = 'Y';
// Clears bits 5 and 7 of a key code: folds lower-case letters onto upper case.
constexpr int ANSWER_MASK = 0x5F;

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Console output is written straight to descriptor 1, every text at once,
// so that an interrupted write can be told from a lost one. A signal, or
// the exit path's guard tick (platform/signals), interrupts a write that
// blocks (a pipe nobody reads): the write is tried again, until it has made
// no progress for STUCK_LIMIT interruptions, when the console counts as
// gone. Output that can no longer arrive (a closed pipe: EPIPE; the file
// size limit: EFBIG) stops the run as a signal would: the reader has gone,
// and the chip must not go on being worked on unseen. Any other failed write
// (a full disk: ENOSPC, /dev/full) loses that text only, and the run then
// ends with status 1 and the reason on standard error, so that output lost
// is never a success.
constexpr int STUCK_LIMIT = 10;
bool console_gone = false;
int output_errno = 0;  // the first failed write of the output; 0: none

void note_output_failure(int error) {
  if (output_errno == 0 && error != EPIPE) output_errno = error;  // EPIPE: nobody left to tell
}

void write_console(const char* text, size_t length) {
  std::fflush(stdout);  // what the test mode printed through stdio comes first
  int stuck = 0;
  while (length > 0 && !console_gone) {
    const ssize_t n = write(STDOUT_FILENO, text, length);
    if (n > 0) {
      text += n;
      length -= static_cast<size_t>(n);
      stuck = 0;
      continue;
    }
    if (n < 0 && errno == EINTR && ++stuck < STUCK_LIMIT) continue;
    if (n < 0 && errno != EINTR) note_output_failure(errno);
    if (n < 0 && (errno == EPIPE || errno == EFBIG)) plat::request_stop();
    if (n < 0 && errno != EINTR && errno != EPIPE && errno != EFBIG) return;  // this text only
    console_gone = true;
  }
}

void print_formatted(const char* format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    write_console(small, static_cast<size_t>(n));
  } else {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    write_console(text.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

// The output written through stdio (the test mode's) is flushed; a write
// of the output that failed makes the run fail, with the reason on standard
// error (standard output is where the failure happened).
int16_t settle_output(int16_t status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) note_output_failure(errno != 0 ? errno : EIO);
  if (output_errno == 0) return status;
  std::fprintf(stderr, "%s: Cannot write the output: %s\n", program_name, std::strerror(output_errno));
  std::fflush(stderr);
  output_errno = 0;  // tests run many jobs in one process
  return 1;
}

// One key for a question. False when a signal came instead of the key, also
// during the exit path (the questions there must not hold a powered chip).
bool wait_for_answer(const char* question, int16_t kind, int& key) {
  // Counted before the question shows: a signal sent on seeing it is seen.
  const unsigned signals_before = plat::interrupt_count();
  print_always("%s%s", question, kind == ASK_YES_NO ? " (y/n) " : " ");
  key = plat::read_key(signals_before);
  print_always("\n\n");
  return !plat::interrupt_pending() && plat::interrupt_count() == signals_before;
}

}  // namespace

int16_t hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<int16_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int16_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int16_t>(c - 'A' + 10);
  return -1;
}

int16_t decimal_value(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (is_white_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  // Unsigned 16-bit arithmetic wraps by definition, so any number of digits
  // leaves exactly the low 16 bits of the true value.
  uint16_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
  }
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

void print_always(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_formatted(format, args);
  va_end(args);
}

void print_unless_silent(const char* format, ...) {
  if (opt_silent) return;
  va_list args;
  va_start(args, format);
  print_formatted(format, args);
  va_end(args);
}

void print_error(const char* text) {
  // An IDE running us with s and m still receives every error line.
  if (opt_silent && !opt_mplab) return;
  print_always("%s: %s\n", program_name, text);
}

bool ask(const char* question, int16_t kind) {
  int answer = ANSWER_YES;
  if (!opt_mplab) {
    int key = 0;
    // A signal during the wait ends the wait; it is not an answer.
    if (!wait_for_answer(question, kind, key)) finish("Interrupted", 1);
    answer = key & ANSWER_MASK;
  }
  if (kind == ASK_YES_NO) return answer == ANSWER_YES;
  return answer != KEY_CTRL_C;
}

void finish(const char* message, int16_t status) {
  // A signal at a question of the exit path ("OK to run?") comes back here:
  // the chip is then powered down, and the run ends as interrupted.
  static bool finishing = false;
  if (finishing) {
    print_error(message);
    if (hw_ready) leave_program_mode(0);
    hw_end();
    const std::string closing = plat::take_close_failure();
    if (!closing.empty()) print_error(closing.c_str());
    finishing = false;  // tests run many jobs in one process
    console_gone = false;
    plat::exit_process(settle_output(1));
  }
  finishing = true;
  // From here on a further signal must not cut the power-down short.
  plat::begin_shutdown();
  // A port that stopped answering during the run (a USB adapter pulled out)
  // makes every result after it meaningless: the run fails, and says why.
  const std::string fault = hw_lines().fault();
  if (!fault.empty()) {
    print_error(fault.c_str());
    status = 1;
  }
  if (message != nullptr && status == 1) print_error(message);
  if (hw_ready) leave_program_mode(status != 1 && opt_go ? 1 : 0);
  hw_end();
  // Releasing the port can fail too (the simulator saves its chip then).
  const std::string closing = plat::take_close_failure();
  if (!closing.empty()) {
    print_error(closing.c_str());
    status = 1;
  }
  int key = 0;
  if (pause_at_exit && !opt_mplab && !wait_for_answer("\nHit <ENTER> to continue ...", ASK_PLAIN, key)) {
    print_error("Interrupted");
    status = 1;
  }
  status = settle_output(status);
  finishing = false;  // tests run many jobs in one process
  console_gone = false;
  plat::exit_process(status);
}
