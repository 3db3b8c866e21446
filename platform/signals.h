// SIGINT, SIGTERM and SIGHUP during device work: recorded, then noticed by
// the link at its next step, which ends the run through the one exit path.
#pragma once

namespace plat {

void install_interrupt_handlers();
// True once a signal arrived, until shutdown has begun.
bool interrupt_pending();
// From now on interrupt_pending() is false: the exit path powers down
// without being cut short by a second signal.
void begin_shutdown();
void reset_interrupts();  // tests

}  // namespace plat
