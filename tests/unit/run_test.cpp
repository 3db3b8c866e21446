#include <gtest/gtest.h>

#include "hex.h"
#include "hw.h"
#include "prog.h"
#include "support.h"

using namespace testing_support;

namespace {

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }
  void TearDown() override { reset_all_state(); }
};

TEST_F(RunTest, TheConfigValueReplacesTheConfigWordEvenWithoutAFile) {
  opt_config = 1;
  config_value = 0x3FF1;
  prepare_image(nullptr);
  EXPECT_EQ(config_word, 0x3FF1);
}

TEST_F(RunTest, WithoutTheConfigSwitchNoFileLeavesTheImageAlone) {
  config_value = 0x1234;
  prepare_image(nullptr);
  EXPECT_EQ(config_word, BLANK_WORD);
}

TEST_F(RunTest, AMissingFileStopsAfterTheOpeningLine) {
  TempDir dir;
  const std::string name = dir.file("missing.hex");
  ExitTrap trap;
  StdoutCapture out;
  EXPECT_EQ(exit_status_of([&] { prepare_image(name.c_str()); }), 1);
  EXPECT_EQ(out.text(), "Opening " + name + " ...\nZOT: Cannot open hexfile\n");
}

TEST_F(RunTest, DeclinedUpdateQuestionAbortsBeforeTheDeviceIsRead) {
  TempDir dir;
  const std::string name = dir.file("any.hex");
  write_file(name, ":00000001FF\n");
  opt_update = 1;
  prompt_enabled = 1;
  StdinFeed feed("\x03");
  ExitTrap trap;
  StdoutCapture out;
  EXPECT_EQ(exit_status_of([&] { prepare_image(name.c_str()); }), 1);
  EXPECT_EQ(out.text(), "OK to program/read? \n\nZOT: Aborted\n");
}

}  // namespace
