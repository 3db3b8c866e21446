#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {
namespace {

constexpr int SLICE_MS = 20;

void set_close_on_exec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void become_child(const ChildOptions& o, const char* slave_name, int in_fd, int out_fd,
                               int err_fd, char** argv, char** envp) {
  if (slave_name != nullptr) {
    setsid();  // the terminal becomes the child's controlling terminal
    const int tty = open(slave_name, O_RDWR);
    if (tty < 0) _exit(125);
    in_fd = out_fd = tty;
  }
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    bool ignored = false;
    for (int i : o.ignored_signals) ignored = ignored || i == sig;
    std::signal(sig, ignored ? SIG_IGN : SIG_DFL);
  }
  for (int fd : o.closed_descriptors) close(fd);
  if (o.file_size_limit) {
    const rlimit limit{static_cast<rlim_t>(*o.file_size_limit), static_cast<rlim_t>(*o.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(123);
  }
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
  if (o.user) {
    if (setgroups(0, nullptr) != 0 || setgid(*o.user) != 0 || setuid(*o.user) != 0) _exit(124);
  }
  execve(argv[0], argv, envp);
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& o) {
  std::vector<std::string> args{o.binary.empty() ? std::string(ZOT_BINARY) : o.binary};
  args.insert(args.end(), o.args.begin(), o.args.end());
  std::vector<std::string> env_text;
  bool has_path = false;
  for (const auto& [k, v] : o.env) {
    env_text.push_back(k + "=" + v);
    if (k == "PATH") has_path = true;
  }
  if (!has_path) env_text.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2];
  std::string slave_name;
  if (pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  if (o.terminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      throw std::runtime_error("pseudo-terminal");
    slave_name = ptsname(master);
    slave_fd_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    set_close_on_exec(master);
    set_close_on_exec(slave_fd_);
    in_fd_ = master;
    out_fd_ = master;
  } else {
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe");
    if (o.output_pipe_size > 0 && fcntl(out_pipe[0], F_SETPIPE_SZ, o.output_pipe_size) < 0)
      throw std::runtime_error("pipe size");
    set_close_on_exec(in_pipe[1]);
    set_close_on_exec(out_pipe[0]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
  }
  set_close_on_exec(err_pipe[0]);
  err_fd_ = err_pipe[0];

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0)
    become_child(o, o.terminal ? slave_name.c_str() : nullptr, in_pipe[0], out_pipe[1],
                 err_pipe[1], argv.data(), envp.data());
  close(err_pipe[1]);
  if (!o.terminal) {
    close(in_pipe[0]);
    close(out_pipe[1]);
  }
  std::signal(SIGPIPE, SIG_IGN);  // a child that has gone must not end the test
}

ChildProcess::~ChildProcess() {
  if (!ended_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_fd_, out_fd_ == in_fd_ ? -1 : out_fd_, err_fd_, slave_fd_})
    if (fd >= 0) close(fd);
}

void ChildProcess::send(const std::string& keys) {
  if (in_fd_ >= 0 && write(in_fd_, keys.data(), keys.size()) < 0) {
    // The child has gone; what it did shows in its output and status.
  }
}

void ChildProcess::close_input() {
  if (in_fd_ >= 0 && in_fd_ != out_fd_) {
    close(in_fd_);
    in_fd_ = -1;
  }
}

void ChildProcess::close_output() {
  if (out_fd_ >= 0 && out_fd_ != in_fd_) {
    close(out_fd_);
    out_fd_ = -1;
  }
}

bool ChildProcess::output_full() const {
  if (out_fd_ < 0 || out_fd_ == in_fd_) return false;
  int queued = 0;
  const int capacity = fcntl(out_fd_, F_GETPIPE_SZ);
  // Within a short write of full: a write that does not fit whole waits.
  constexpr int SHORT_WRITE = 512;
  return ioctl(out_fd_, FIONREAD, &queued) == 0 && capacity > 0 && queued >= capacity - SHORT_WRITE;
}

int ChildProcess::wait_unread(int guard_ms) {
  const int64_t deadline = now_ms() + guard_ms;
  while (!ended_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (now_ms() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      ended_ = true;
      status_ = -1;
      break;
    }
    usleep(SLICE_MS * 1000);
  }
  return status_;
}

void ChildProcess::signal(int sig) {
  if (!ended_) kill(pid_, sig);
}

// A stream at its end (EIO on a terminal whose child has gone). The
// terminal's master stays open until the destructor: it is also the input.
void ChildProcess::end_of_stream(int& fd) {
  if (fd != in_fd_) close(fd);
  fd = -1;
}

void ChildProcess::read_available(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
    if (n <= 0) end_of_stream(i == 0 ? out_fd_ : err_fd_);

  }
}

bool ChildProcess::wait_for_output(const std::string& text, int guard_ms) {
  const int64_t deadline = now_ms() + guard_ms;
  while (out_.find(text) == std::string::npos) {
    if (now_ms() > deadline) return false;
    if (!ended_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    if (out_fd_ < 0 && err_fd_ < 0) return out_.find(text) != std::string::npos;
    read_available(ended_ ? 0 : SLICE_MS);
    if (ended_) {
      // Whatever is left in the streams, then the verdict.
      for (int i = 0; i < 64 && (out_fd_ >= 0 || err_fd_ >= 0); ++i) read_available(0);
      return out_.find(text) != std::string::npos;
    }
  }
  return true;
}

int ChildProcess::wait(int guard_ms) {
  const int64_t deadline = now_ms() + guard_ms;
  while (!ended_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (now_ms() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      ended_ = true;
      status_ = -1;
      break;
    }
    if (out_fd_ >= 0 || err_fd_ >= 0)
      read_available(SLICE_MS);
    else
      usleep(SLICE_MS * 1000);
  }
  // The rest of the output: a pipe ends at EOF; a terminal (whose slave we
  // hold) simply has nothing more to read.
  for (int i = 0; i < 1024 && (out_fd_ >= 0 || err_fd_ >= 0); ++i) {
    const size_t before = out_.size() + err_.size();
    read_available(0);
    if (out_.size() + err_.size() == before && slave_fd_ >= 0) break;
  }
  return status_;
}

bool ChildProcess::terminal_echoes() const {
  termios t{};
  return slave_fd_ >= 0 && tcgetattr(slave_fd_, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

bool ChildProcess::terminal_canonical() const {
  termios t{};
  return slave_fd_ >= 0 && tcgetattr(slave_fd_, &t) == 0 && (t.c_lflag & ICANON) != 0;
}

}  // namespace testing_support
