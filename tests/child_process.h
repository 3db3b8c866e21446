// A run of a program that a test drives while it runs: its standard input
// stays open (a pipe, or a pseudo-terminal that is also its standard
// output), its output is read as it arrives, and signals can be sent to it.
#pragma once
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ChildOptions {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // the whole environment (PATH added)
  std::string binary;                      // empty: the zot binary
  std::string cwd;                         // empty: the current directory
  bool terminal = false;  // stdin and stdout on a pseudo-terminal, else pipes
  std::optional<uid_t> user;  // run as this user and group (needs root)
  // Every signal starts at its default action, except these, ignored (nohup).
  std::vector<int> ignored_signals;
  std::vector<int> closed_descriptors;   // closed before the program starts
  std::optional<long> file_size_limit;   // RLIMIT_FSIZE in bytes (ulimit -f)
  int output_pipe_size = 0;              // standard output's pipe capacity (0: default)
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();  // a child still running is killed
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& keys);
  void close_input();
  // Closes our end of the child's standard output (a reader that went away).
  void close_output();
  // True when the child's standard output pipe is (all but) full: a write
  // that does not fit waits.
  bool output_full() const;
  // Waits for the end without reading the child's output.
  int wait_unread(int guard_ms = 60000);
  void signal(int sig);
  // Reads output until it contains text; false when the child ended or the
  // guard time (against a hung test, not a speed check) ran out first.
  bool wait_for_output(const std::string& text, int guard_ms = 30000);
  // Waits for the end; the exit status, or -1 when a signal ended it. A child
  // still running after the guard time is killed.
  int wait(int guard_ms = 60000);
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // The pseudo-terminal's current mode flags (terminal runs only).
  bool terminal_echoes() const;
  bool terminal_canonical() const;

 private:
  void read_available(int timeout_ms);
  void end_of_stream(int& fd);
  pid_t pid_ = -1;
  int in_fd_ = -1;    // our end of the child's stdin (the pty master when terminal)
  int out_fd_ = -1;   // our end of its stdout (the pty master when terminal)
  int err_fd_ = -1;
  int slave_fd_ = -1; // kept open so the terminal outlives the child
  bool ended_ = false;
  int status_ = -1;
  std::string out_, err_;
};

}  // namespace testing_support
