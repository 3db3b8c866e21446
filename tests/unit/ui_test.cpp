#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "hw.h"
#include "platform/keyboard.h"
#include "platform/recording.h"
#include "platform/signals.h"
#include "prog.h"
#include "support.h"
#include "ui.h"

using namespace testing_support;

namespace {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }
  void TearDown() override { reset_all_state(); }
};

struct HexDigitCase {
  char c;
  int16_t value;
};

TEST_F(UiTest, HexDigitValueOfEveryKindOfCharacter) {
  const std::vector<HexDigitCase> cases = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
      {'G', -1}, {':', -1}, {' ', -1}, {'\0', -1}, {'/', -1}, {'@', -1}, {'`', -1},
      {static_cast<char>(0xB0), -1}, {static_cast<char>(0xE1), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_digit_value(c.c), c.value) << "code " << int(c.c);
}

struct DecimalCase {
  std::string text;
  int16_t value;
};

TEST_F(UiTest, DecimalValueReadsLikeSwitchesAndEnvironment) {
  const std::vector<DecimalCase> cases = {
      {"", 0},          {"abc", 0},        {"12", 12},         {"  \t12", 12},
      {"\n\v\f\r7", 7}, {"+7", 7},         {"-5", -5},         {"12abc", 12},
      {"1 2", 1},       {"--5", 0},        {"+-5", 0},         {"- 5", 0},
      {"32767", 32767}, {"32768", -32768}, {"65535", -1},      {"65536", 0},
      {"65620", 84},    {"-32769", 32767}, {"-0", 0},          {"007", 7},
      {"84:64", 84},
      // Far more digits than any integer type holds: only the low 16 bits count.
      {std::string(30, '9'), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal_value(c.text.c_str()), c.value) << '"' << c.text << '"';

  std::string long_number;
  for (int i = 0; i < 20; ++i) long_number += "123456789";
  EXPECT_EQ(decimal_value(long_number.c_str()), 24341);
  EXPECT_EQ(decimal_value(("-" + long_number).c_str()), -24341);
  uint16_t sevens = 0;
  for (int i = 0; i < 100000; ++i) sevens = static_cast<uint16_t>(sevens * 10 + 7);
  EXPECT_EQ(decimal_value(std::string(100000, '7').c_str()), static_cast<int16_t>(sevens));
}

struct AskCase {
  int16_t kind;
  std::string keys;
  bool answer;
};

TEST_F(UiTest, AskAnswersFromOneKey) {
  const std::vector<AskCase> cases = {
      // A plain question goes on with any key but ^C (and codes masking to 3).
      {ASK_PLAIN, "\n", true},
      {ASK_PLAIN, "n", true},
      {ASK_PLAIN, "N", true},
      {ASK_PLAIN, "\x1b", true},
      {ASK_PLAIN, " ", true},
      {ASK_PLAIN, "\x03", false},
      {ASK_PLAIN, "#", false},
      {ASK_PLAIN, "\xa3", false},
      {ASK_PLAIN, "", false},  // end of input counts as ^C
      // A y/n question needs y or Y.
      {ASK_YES_NO, "y", true},
      {ASK_YES_NO, "Y", true},
      {ASK_YES_NO, "\xd9", true},  // bit 7 is masked off as well
      {ASK_YES_NO, "n", false},
      {ASK_YES_NO, "\n", false},
      {ASK_YES_NO, "\x1b", false},
      {ASK_YES_NO, "x", false},
      {ASK_YES_NO, "", false},
  };
  for (const auto& c : cases) {
    StdinFeed feed(c.keys);
    StdoutCapture out;
    EXPECT_EQ(ask("Go on?", c.kind), c.answer) << "key \"" << c.keys << "\" kind " << c.kind;
    EXPECT_EQ(out.text(), c.kind == ASK_YES_NO ? "Go on? (y/n) \n\n" : "Go on? \n\n");
  }
}

TEST_F(UiTest, AskTakesExactlyOneKey) {
  StdinFeed feed("nY");
  StdoutCapture out;
  EXPECT_FALSE(ask("First?", ASK_YES_NO));
  EXPECT_TRUE(ask("Second?", ASK_YES_NO));
}

TEST_F(UiTest, AskIsShownInSilentMode) {
  opt_silent = 1;
  StdinFeed feed("y");
  StdoutCapture out;
  EXPECT_TRUE(ask("Overwrite existing file?", ASK_YES_NO));
  EXPECT_EQ(out.text(), "Overwrite existing file? (y/n) \n\n");
}

TEST_F(UiTest, AskInMplabModeShowsNothingReadsNothingAndSaysYes) {
  opt_mplab = 1;
  StdinFeed feed("\x03n");
  StdoutCapture out;
  EXPECT_TRUE(ask("OK to program/read?", ASK_PLAIN));
  EXPECT_TRUE(ask("Overwrite existing file?", ASK_YES_NO));
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(plat::read_key(), 3);  // the ^C is still waiting: nothing was read
  EXPECT_EQ(plat::read_key(), 'n');
}

struct ErrorCase {
  int16_t silent, mplab;
  std::string shown;
};

TEST_F(UiTest, ErrorLineFollowsSilentAndMplab) {
  const std::vector<ErrorCase> cases = {
      {0, 0, "ZOT: Check setup\n"},
      {1, 0, ""},
      {1, 1, "ZOT: Check setup\n"},
      {0, 1, "ZOT: Check setup\n"},
  };
  for (const auto& c : cases) {
    opt_silent = c.silent;
    opt_mplab = c.mplab;
    StdoutCapture out;
    print_error("Check setup");
    EXPECT_EQ(out.text(), c.shown) << "s=" << c.silent << " m=" << c.mplab;
  }
}

TEST_F(UiTest, SilentModeSilencesOnlyProgress) {
  StdoutCapture out;
  print_unless_silent("a%d ", 1);
  opt_silent = 1;
  print_unless_silent("b%d ", 2);
  print_always("c%s", "3");
  EXPECT_EQ(out.text(), "a1 c3");
}

struct FinishCase {
  const char* message;
  int16_t status;
  int16_t silent, mplab, pause;
  std::string keys;
  std::string shown;
};

TEST_F(UiTest, FinishPrintsTheErrorLinePausesAndExitsWithTheStatus) {
  const std::string pause = "\nHit <ENTER> to continue ... \n\n";
  const std::vector<FinishCase> cases = {
      {"Cancelled", 1, 0, 0, 0, "", "ZOT: Cancelled\n"},
      {nullptr, 1, 0, 0, 0, "", ""},
      {"Not shown", 0, 0, 0, 0, "", ""},
      {nullptr, 0, 0, 0, 0, "", ""},
      {"Cancelled", 1, 0, 0, 1, "x", "ZOT: Cancelled\n" + pause},
      {nullptr, 0, 0, 0, 1, "\x03", pause},
      // Silent without m: only the pause shows.
      {"Cancelled", 1, 1, 0, 1, "x", pause},
      // m never waits and shows no pause, but keeps the error line.
      {"Cancelled", 1, 1, 1, 1, "x", "ZOT: Cancelled\n"},
  };
  ExitTrap trap;
  for (const auto& c : cases) {
    opt_silent = c.silent;
    opt_mplab = c.mplab;
    pause_at_exit = c.pause;
    StdinFeed feed(c.keys);
    StdoutCapture out;
    EXPECT_EQ(exit_status_of([&] { finish(c.message, c.status); }), c.status);
    EXPECT_EQ(out.text(), c.shown) << (c.message ? c.message : "(none)") << " status " << c.status;
  }
}

TEST_F(UiTest, PauseAtExitWaitsEvenWithAPendingInterrupt) {
  plat::install_interrupt_handlers();
  raise(SIGTERM);
  ASSERT_TRUE(plat::interrupt_pending());
  pause_at_exit = 1;
  StdinFeed feed("xy");
  ExitTrap trap;
  {
    StdoutCapture out;
    EXPECT_EQ(exit_status_of([] { finish("Interrupted", 1); }), 1);
  }
  EXPECT_FALSE(plat::interrupt_pending());
  EXPECT_EQ(plat::read_key(), 'y');  // the pause took exactly the first key
}

TEST_F(UiTest, StopOnTheCommandLineTouchesNoHardwareEvenWithGo) {
  auto recording = plat::install_recording_backend();
  ExitTrap trap;
  std::vector<std::string> args = {"zot", "-g", "-x"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  StdoutCapture out;
  EXPECT_EQ(exit_status_of([&] { run(static_cast<int>(argv.size()), argv.data()); }), 1);
  plat::remove_recording_backend();
  EXPECT_EQ(hw_ready, 0);
  EXPECT_TRUE(recording->opens.empty());
  EXPECT_TRUE(recording->events.empty());
  EXPECT_NE(out.text().find("ZOT: Unknown switch\n"), std::string::npos);
}

TEST_F(UiTest, AFailedPortAccessFailsTheRunAndIsNamedFirst) {
  auto recording = plat::install_recording_backend();
  const std::string fault = "/dev/ttyUSB0: cannot switch the modem lines: No such device";
  recording->fault = fault;
  ExitTrap trap;
  struct {
    const char* message;
    int16_t status;
    std::string shown;
  } cases[] = {
      {nullptr, 0, "ZOT: " + fault + "\n"},
      {"Verify failed", 1, "ZOT: " + fault + "\nZOT: Verify failed\n"},
  };
  for (const auto& c : cases) {
    std::string error;  // finish releases the port: open it afresh each time
    ASSERT_TRUE(plat::open_port({plat::PortKind::serial, 1, 0x3F8, "SIM--MO--CI-"}, error));
    StdoutCapture out;
    EXPECT_EQ(exit_status_of([&] { finish(c.message, c.status); }), 1);
    EXPECT_EQ(out.text(), c.shown);
  }
}

}  // namespace
