// Ending the process.
#pragma once
#include <functional>

namespace plat {

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so no
// file opened later takes its place (and receives the program's output).
// Called first thing at start.
void ensure_standard_descriptors();
// Flushes standard output, restores the terminal, releases the port and
// ends the process with the status.
[[noreturn]] void exit_process(int status);
// Tests: called instead of ending the process; it must not return (throw).
void set_exit_hook(std::function<void(int)> hook);

}  // namespace plat
