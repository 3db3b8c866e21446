// Ending the process.
#pragma once
#include <functional>

namespace plat {

// Flushes standard output, restores the terminal, releases the port and
// ends the process with the status.
[[noreturn]] void exit_process(int status);
// Tests: called instead of ending the process; it must not return (throw).
void set_exit_hook(std::function<void(int)> hook);

}  // namespace plat
