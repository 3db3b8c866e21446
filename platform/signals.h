// Signals during a run. SIGINT, SIGTERM, SIGHUP and SIGQUIT are recorded,
// then noticed by the link at its next step (or by a question that waits),
// which ends the run through the one exit path. SIGPIPE and SIGXFSZ are
// ignored, so a write to a closed pipe or past the file size limit fails
// with EPIPE or EFBIG like any other write error. A signal that was ignored
// when the program started (nohup) stays ignored.
//
// No handler restarts the call it interrupted: a read, write or open that
// blocks returns EINTR, so the record is looked at in bounded time.
#pragma once

namespace plat {

void install_interrupt_handlers();
// True once a signal arrived, until shutdown has begun.
bool interrupt_pending();
// How many stopping signals arrived so far, shutdown or not: a wait that
// must end on a signal compares it before and after.
unsigned interrupt_count();
// From now on interrupt_pending() is false: the exit path powers down
// without being cut short by a second signal.
void begin_shutdown();
// Records that the run must stop as at a signal (standard output went away).
void request_stop();
void reset_interrupts();  // tests

}  // namespace plat
