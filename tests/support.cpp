#include "support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "hex.h"
#include "hw.h"
#include "platform/gpio.h"
#include "platform/clock.h"
#include "platform/ftdi.h"
#include "platform/port.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/sys_ops.h"
#include "prog.h"

extern char** environ;

namespace testing_support {

ExitTrap::ExitTrap() {
  plat::set_exit_hook([](int status) { throw ExitCalled{status}; });
}
ExitTrap::~ExitTrap() { plat::set_exit_hook({}); }

void reset_all_state() { reset_all_modules(); }

EnvGuard::EnvGuard(std::map<std::string, std::string> vars) {
  std::vector<std::string> zq;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "ZQ", 2) == 0) {
      std::string entry = *e;
      zq.push_back(entry.substr(0, entry.find('=')));
    }
  for (const auto& name : zq) unset(name);
  for (const auto& [name, value] : vars) set(name, value);
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

void EnvGuard::save(const std::string& name) {
  if (saved_.count(name)) return;
  const char* v = std::getenv(name.c_str());
  saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

void EnvGuard::set(const std::string& name, const std::string& value) {
  save(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void EnvGuard::unset(const std::string& name) {
  save(name);
  unsetenv(name.c_str());
}

StdinFeed::StdinFeed(const std::string& text) {
  saved_fd_ = dup(STDIN_FILENO);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  // Small inputs fit the pipe buffer; write all, then close the write end.
  if (write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("pipe write");
  close(fds[1]);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
}

StdinFeed::~StdinFeed() {
  dup2(saved_fd_, STDIN_FILENO);
  close(saved_fd_);
}

StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  char tmpl[] = "/tmp/zot-capture-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp");
  path_ = tmpl;
  saved_fd_ = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  close(fd);
}

std::string StdoutCapture::text() {
  if (!done_) {
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    text_ = read_file(path_);
    unlink(path_.c_str());
    done_ = true;
  }
  return text_;
}

StdoutCapture::~StdoutCapture() { text(); }


RunResult run_zot(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  const std::string& stdin_text, const std::string& cwd) {
  TempDir io;
  const std::string in_path = io.file("stdin"), out_path = io.file("stdout"),
                    err_path = io.file("stderr");
  write_file(in_path, stdin_text);
  std::vector<std::string> env_text;
  bool has_path = false;
  for (const auto& [k, v] : env) {
    env_text.push_back(k + "=" + v);
    if (k == "PATH") has_path = true;
  }
  if (!has_path) env_text.push_back("PATH=/usr/bin:/bin");
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(ZOT_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(ZOT_BINARY, argv.data(), envp.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/zot-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string source_path(const std::string& relative) {
  return std::string(ZOT_SOURCE_DIR) + "/" + relative;
}

}  // namespace testing_support
