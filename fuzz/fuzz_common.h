// What every fuzz target shares: the exit path turned into an exception,
// quiet output, no keyboard, and no real port ever opened.
#pragma once

namespace fuzz {

struct Exited {
  int status;
};

// Once per process: exit hook, stdout and stdin to /dev/null, the recording
// back-end in place of every real port.
void setup_once();
// Before each input: every module back to its program-start state.
void reset_state();

}  // namespace fuzz
