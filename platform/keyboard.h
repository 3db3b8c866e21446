// One key from the user, without echo.
#pragma once

namespace plat {

// Reads one key: from a terminal in raw mode (no echo, ^C arrives as 3),
// otherwise one byte of standard input. End of input answers 3, as ^C would.
int read_key();
// The same, but a signal counted after signals_before (interrupt_count())
// also ends the wait, so one that came just before the read is not missed.
int read_key(unsigned signals_before);
// True when the last read_key() answered 3 because standard input ended (or
// could not be read), not for a key or a signal.
bool input_has_ended();
// Puts the terminal back as it was, if a read left it raw. Idempotent and
// async-signal-safe.
void restore_terminal();

}  // namespace plat
