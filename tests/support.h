// Shared helpers for the tests: trapping the exit path, resetting the
// modules' state, a controlled environment, and running the real binary.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The program's own fixed texts, as the tests expect them on standard output.
inline const std::string USAGE =
    "Usage: ZOT  [ -devgqsnumwcrphft! ]  hexfile\n\n"
    "        d = dump,   e = erase,  v = verify,  g = go\n"
    "        q = debug,  s = silent, n = no read, ! = no wait\n"
    "        u = update, m = mplab,  wF = winui,  cHHHH = config\n"
    "        r = record, p = purge,  hS:D = hardware\n"
    "        fDDDD:DDDD = device,    tDD:DD = timing\n\n"
    "Bug reports to https://github.com/zotwell/zot/issues\n\n";
inline const std::string BANNER = "Zotwell  Version 0.9  Flash PIC16 programmer for Linux\n\n";
inline const std::string PAUSE = "\nHit <ENTER> to continue ... \n\n";
inline const std::string NEEDS_KEYBOARD = "The hardware test mode needs a keyboard (input ended)";
inline const std::string NO_PORT =
    "No port selected: set ZQPORT to 1-4 (LPTn or COMn) or give it with the h switch (-h:1)";

// Thrown by the exit hook that ExitTrap installs: finish() ends here.
struct ExitCalled {
  int status;
};

// While alive, the exit path throws ExitCalled instead of ending the
// process. Use: EXPECT_EQ(exit_status_of([]{ finish(...); }), 1).
class ExitTrap {
 public:
  ExitTrap();
  ~ExitTrap();
};

// Runs f; returns the status passed to the exit path, or nullopt when f
// returned normally. Needs an ExitTrap alive.
template <typename F>
std::optional<int> exit_status_of(F&& f) {
  try {
    f();
  } catch (const ExitCalled& e) {
    return e.status;
  }
  return std::nullopt;
}

// Every module back to its program-start state; port closed, default
// back-end, real clock, no pending interrupt.
void reset_all_state();

// Sets or unsets environment variables for the scope, and restores them.
// Also unsets every ZQ* variable of the test runner's own environment.
class EnvGuard {
 public:
  EnvGuard(std::map<std::string, std::string> vars = {});
  ~EnvGuard();
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  void save(const std::string& name);
};

// Feeds text to standard input for the scope (a pipe replaces fd 0).
class StdinFeed {
 public:
  explicit StdinFeed(const std::string& text);
  ~StdinFeed();

 private:
  int saved_fd_;
};

// Captures what the scope writes to standard output.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string text();  // stops capturing on the first call

 private:
  int saved_fd_;
  std::string path_;
  bool done_ = false;
  std::string text_;
};

struct RunResult {
  int status = -1;     // exit status, or -1 when killed by a signal
  std::string out;     // standard output
  std::string err;     // standard error (the program writes nothing there)
};

// Runs the zot binary with the arguments, an environment made only of env
// (plus PATH), standard input fed from stdin_text, in directory cwd (empty:
// the current one).
RunResult run_zot(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {},
                  const std::string& stdin_text = "", const std::string& cwd = "");

// A fresh empty directory under the system's temporary folder, removed at
// the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// Path of a file under the source tree (fixtures, examples).
std::string source_path(const std::string& relative);

}  // namespace testing_support
