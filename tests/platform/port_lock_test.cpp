// Two runs on one port never interleave: while a first run holds the
// simulated chip (waiting at a question), a second run on the same state
// file is refused at once with the file named, and leaves the chip alone.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "child_process.h"
#include "support.h"

using namespace testing_support;

namespace {

const std::string HEX = source_path("examples/blink84.hex");
const std::string SETUP_WITH_PROMPTS = "PIMcrv-------i--o-mp";

class PortOwnership : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }
  std::map<std::string, std::string> env(const std::string& trace) const {
    return {{"ZQSIM", state_}, {"ZQSETUP", SETUP_WITH_PROMPTS}, {"ZQPORT", "1"},
            {"ZQSIMTRACE", dir_.file(trace)}};
  }
  TempDir dir_;
  std::string state_ = dir_.file("chip.hex");
};

TEST_F(PortOwnership, SecondRunOnTheSameChipIsRefusedWhileTheFirstHoldsIt) {
  // The chip holds a program, so an erase by either run would show.
  ASSERT_EQ(run_zot({"-!", HEX}, env("program.txt")).status, 0);
  const std::string programmed = read_file(state_);

  ChildOptions o;
  o.args = {"-e"};
  o.env = env("first.txt");
  ChildProcess first(o);
  ASSERT_TRUE(first.wait_for_output("OK to program/read? ")) << first.out();

  for (const auto& args : {std::vector<std::string>{"-e"}, std::vector<std::string>{"-v", HEX},
                           std::vector<std::string>{"-!", HEX}}) {
    const RunResult second = run_zot(args, env("second.txt"));
    EXPECT_EQ(second.status, 1) << args[0];
    EXPECT_NE(second.out.find("ZOT: "), std::string::npos) << second.out;
    EXPECT_NE(second.out.find(state_), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("Erasing"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("Programming"), std::string::npos) << second.out;
    EXPECT_EQ(read_file(state_), programmed);
  }

  // The first run goes on undisturbed: it erases the chip and ends well.
  first.send("y");
  EXPECT_EQ(first.wait(), 0) << first.out();
  EXPECT_NE(first.out().find("Erasing all ..."), std::string::npos) << first.out();
  EXPECT_NE(read_file(state_), programmed);

  // Once the first run has ended, the chip is free again.
  const RunResult third = run_zot({"-!", HEX}, env("third.txt"));
  EXPECT_EQ(third.status, 0) << third.out;
}

}  // namespace
