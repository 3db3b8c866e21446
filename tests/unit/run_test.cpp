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

// A cycle time (t switch, ZQCYCLE) shorter than the device's row asks for is
// named once the device is known; the newer families do not use it.
TEST_F(RunTest, ACycleShorterThanTheDevicesTimeIsWarnedOf) {
  const struct {
    const char* device;
    int16_t cycle_ms;
    const char* warning;  // nullptr: none
  } cases[] = {
      {"16F84", 5, "ZOT: warning: the programming cycle of 5 ms is shorter than the 20 ms the "
                   "16F84 needs (t switch, ZQCYCLE): its writes may not hold\n"},
      {"16F84", 19, "ZOT: warning: the programming cycle of 19 ms is shorter than the 20 ms the "
                    "16F84 needs (t switch, ZQCYCLE): its writes may not hold\n"},
      {"16F84", 20, nullptr},
      {"16F628", 15, nullptr},
      {"16F628", 12, "ZOT: warning: the programming cycle of 12 ms is shorter than the 15 ms the "
                     "16F628 needs (t switch, ZQCYCLE): its writes may not hold\n"},
      {"16F877", 8, nullptr},
      {"16F877", 5, "ZOT: warning: the programming cycle of 5 ms is shorter than the 8 ms the "
                    "16F877 needs (t switch, ZQCYCLE): its writes may not hold\n"},
      {"16F628A", 5, nullptr},  // its own times
      {"16F877A", 5, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " at " + std::to_string(c.cycle_ms) + " ms");
    reset_all_state();
    selected_device = device_by_name(c.device);
    ASSERT_NE(selected_device, nullptr);
    can_verify = 0;  // the selected row decides, nothing is read
    prog_cycle_ms = c.cycle_ms;
    StdoutCapture out;
    identify_device();
    EXPECT_EQ(out.text(), c.warning != nullptr ? c.warning : "");
  }
}

}  // namespace
