#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/keyboard.h"
#include "platform/signals.h"
#include "support.h"

using namespace testing_support;

namespace {

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }
  void TearDown() override { reset_all_state(); }
};

// Standard input replaced by the slave side of a pseudo-terminal for the
// scope; the test types on the master side.
class PtyStdin {
 public:
  PtyStdin() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    saved_ = dup(STDIN_FILENO);
    dup2(slave_, STDIN_FILENO);
  }
  ~PtyStdin() {
    if (saved_ >= 0) {
      dup2(saved_, STDIN_FILENO);
      close(saved_);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }

 private:
  int master_ = -1, slave_ = -1, saved_ = -1;
};

// Types the byte again and again until stopped: raw mode flushes what was
// typed before it took effect, so one early byte could be lost.
class Typist {
 public:
  Typist(int fd, char c)
      : thread_([this, fd, c] {
          while (!stop_) {
            if (write(fd, &c, 1) != 1) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~Typist() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int read_key_typed_on_terminal(char typed, termios* mode_after) {
  PtyStdin pty;
  if (!pty.ok()) return -100;
  int key;
  {
    Typist typist(pty.master(), typed);
    key = plat::read_key();
  }
  tcgetattr(STDIN_FILENO, mode_after);
  return key;
}

TEST_F(KeyboardTest, ControlCOnATerminalArrivesAsCode3AndTheModeIsRestored) {
  termios after{};
  const int key = read_key_typed_on_terminal('\x03', &after);
  if (key == -100) GTEST_SKIP() << "no pseudo-terminal available";
  EXPECT_EQ(key, 3);
  // The terminal is back in its ordinary line mode.
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_TRUE(after.c_lflag & ISIG);
  EXPECT_TRUE(after.c_iflag & ICRNL);
}

TEST_F(KeyboardTest, ReturnOnATerminalIsTakenAsItsOwnCode) {
  termios after{};
  const int key = read_key_typed_on_terminal('\r', &after);
  if (key == -100) GTEST_SKIP() << "no pseudo-terminal available";
  EXPECT_EQ(key, '\r');  // no CR to LF translation, no waiting for a line
}

TEST_F(KeyboardTest, EndOfInputAnswersLikeControlC) {
  StdinFeed feed("");
  EXPECT_EQ(plat::read_key(), 3);
  EXPECT_EQ(plat::read_key(), 3);
}

TEST_F(KeyboardTest, ClosedStandardInputAnswersLikeControlC) {
  const int saved = dup(STDIN_FILENO);
  close(STDIN_FILENO);
  const int key = plat::read_key();
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(key, 3);
}

TEST_F(KeyboardTest, BytesFromAPipeComeOneByOneUnchanged) {
  StdinFeed feed("a\xff\n");
  EXPECT_EQ(plat::read_key(), 'a');
  EXPECT_EQ(plat::read_key(), 0xFF);
  EXPECT_EQ(plat::read_key(), '\n');
}

TEST_F(KeyboardTest, AnInterruptEndsAWaitForAKeyThatNeverComes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  plat::install_interrupt_handlers();
  // The signal may land on either thread; the wait must notice it anyway.
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGTERM);
  });
  const int key = plat::read_key();
  sender.join();
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(key, 3);
}

TEST_F(KeyboardTest, RestoreTerminalWithoutARawReadChangesNothing) {
  PtyStdin pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
  termios before{}, after{};
  tcgetattr(STDIN_FILENO, &before);
  plat::restore_terminal();
  plat::restore_terminal();
  tcgetattr(STDIN_FILENO, &after);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
}

}  // namespace
