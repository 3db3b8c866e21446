// The register access layer: skipping of unchanged writes, the counters,
// no access to a port that is not open, and the choice of back-end.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_sys.h"
#include "hw.h"
#include "platform/port.h"
#include "platform/recording.h"
#include "platform/sys_ops.h"
#include "support.h"

using namespace testing_support;
using plat::PortKind;
using plat::PortRequest;

namespace {

const PortRequest LPT1{PortKind::parallel, 1, 0x378, ""};

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_state();
    rec = plat::install_recording_backend();
  }
  void TearDown() override {
    plat::close_port();
    plat::remove_recording_backend();
  }
  void open() {
    std::string error;
    ASSERT_TRUE(plat::open_port(LPT1, error)) << error;
  }
  // The (address, value) pairs of the writes that reached the back-end.
  std::vector<std::pair<uint16_t, uint8_t>> written() const {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (const auto& e : rec->writes()) out.emplace_back(e.address, e.value);
    return out;
  }

  std::shared_ptr<plat::Recording> rec;
};

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

TEST_F(PortTest, FirstWriteOfEachRegisterGoesOutThenRepeatsAreSkipped) {
  open();
  plat::port_write(0x378, 0x00);  // the same value a fresh latch might hold
  plat::port_write(0x37A, 0x00);  // another register, same value
  plat::port_write(0x378, 0x00);
  plat::port_write(0x37A, 0x00);
  EXPECT_EQ(written(), (Writes{{0x378, 0x00}, {0x37A, 0x00}}));
  const plat::PortCounters c = plat::port_counters();
  EXPECT_EQ(c.writes, 2u);
  EXPECT_EQ(c.skipped, 2u);
}

TEST_F(PortTest, ChangesAndReturnsToEarlierValuesGoOut) {
  open();
  for (uint8_t v : {0x01, 0x02, 0x01, 0x01, 0x02}) plat::port_write(0x378, v);
  EXPECT_EQ(written(), (Writes{{0x378, 0x01}, {0x378, 0x02}, {0x378, 0x01}, {0x378, 0x02}}));
  EXPECT_EQ(plat::port_counters().skipped, 1u);
}

TEST_F(PortTest, ReopeningForgetsWhatWasWrittenAndResetsTheCounters) {
  open();
  plat::port_write(0x378, 0x55);
  plat::port_read(0x379);
  open();
  EXPECT_EQ(plat::port_counters().writes, 0u);
  EXPECT_EQ(plat::port_counters().reads, 0u);
  plat::port_write(0x378, 0x55);
  EXPECT_EQ(written(), (Writes{{0x378, 0x55}, {0x378, 0x55}}));
  EXPECT_EQ(rec->opens.size(), 2u);
}

TEST_F(PortTest, SkippingCanBeTurnedOff) {
  plat::set_skip_unchanged(false);
  open();
  for (int i = 0; i < 3; ++i) plat::port_write(0x37A, 0x04);
  EXPECT_EQ(written().size(), 3u);
  EXPECT_EQ(plat::port_counters().skipped, 0u);
}

TEST_F(PortTest, EveryReadReachesTheBackend) {
  uint8_t status = 0x80;
  rec->reader = [&](uint16_t) { return status; };
  open();
  EXPECT_EQ(plat::port_read(0x379), 0x80);
  status = 0x00;
  EXPECT_EQ(plat::port_read(0x379), 0x00);
  EXPECT_EQ(plat::port_counters().reads, 2u);
}

TEST_F(PortTest, NothingReachesAPortThatIsNotOpen) {
  plat::port_write(0x378, 0x12);
  EXPECT_EQ(plat::port_read(0x379), 0xFF);
  rec->fail_open = true;
  std::string error;
  EXPECT_FALSE(plat::open_port(LPT1, error));
  EXPECT_EQ(error, "recording: open refused");
  EXPECT_FALSE(plat::port_is_open());
  plat::port_write(0x378, 0x12);
  EXPECT_EQ(plat::port_read(0x379), 0xFF);
  EXPECT_TRUE(rec->events.empty());
  const plat::PortCounters c = plat::port_counters();
  EXPECT_EQ(c.writes + c.reads + c.skipped, 0u);
}

TEST_F(PortTest, ClosingStopsAccess) {
  open();
  plat::close_port();
  EXPECT_FALSE(plat::port_is_open());
  plat::port_write(0x378, 0x01);
  EXPECT_TRUE(rec->events.empty());
}

// ---- choice of back-end, against the fake kernel ----------------------------

class PortChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_state();
    plat::set_sys_ops(kernel.ops());
  }
  void TearDown() override { reset_all_state(); }
  FakeKernel kernel;
};

// Opens through the program's choice of back-end, from the environment.
bool open_chosen(const plat::PortRequest& request, std::string& error) {
  read_backend_environment();
  return plat::open_port(request, open_register_backend, error);
}

struct ChoiceCase {
  PortKind kind;
  int number;
  uint16_t base;
  std::string zqdev;  // empty: unset
  std::string first_call;
};

TEST_F(PortChoiceTest, DefaultDevicesAndZqdevOverrides) {
  const ChoiceCase cases[] = {
      {PortKind::parallel, 1, 0x378, "", "open /dev/parport0"},
      {PortKind::parallel, 3, 0x278, "", "open /dev/parport2"},
      {PortKind::serial, 1, 0x3F8, "", "open /dev/ttyS0"},
      {PortKind::serial, 4, 0x2E8, "", "open /dev/ttyS3"},
      {PortKind::serial, 1, 0x3F8, "/dev/ttyUSB0", "open /dev/ttyUSB0"},
      {PortKind::parallel, 1, 0x378, "/dev/parport1", "open /dev/parport1"},
      {PortKind::parallel, 2, 0x3BC, "direct", "ioperm 0x3bc 3 1"},
      {PortKind::serial, 2, 0x2F8, "direct", "ioperm 0x2f8 7 1"},
  };
  for (const ChoiceCase& c : cases) {
    EnvGuard env;
    if (!c.zqdev.empty()) env.set("ZQDEV", c.zqdev);
    kernel.calls.clear();
    std::string error;
    EXPECT_TRUE(open_chosen({c.kind, c.number, c.base, ""}, error)) << error;
    // The first call past the lock file a tty takes before its open.
    auto first = kernel.calls.begin();
    while (first != kernel.calls.end() && first->find(" /run/lock/zot-tty") != std::string::npos)
      ++first;
    ASSERT_NE(first, kernel.calls.end());
    EXPECT_EQ(*first, c.first_call);
    plat::close_port();
  }
}

TEST_F(PortChoiceTest, FailureTextOfTheBackendIsPassedOnAndNothingIsWritten) {
  EnvGuard env;
  kernel.fail["PPCLAIM"] = ENXIO;
  std::string error;
  EXPECT_FALSE(open_chosen(LPT1, error));
  EXPECT_EQ(error.rfind("cannot claim /dev/parport0: ", 0), 0u) << error;
  kernel.calls.clear();
  plat::port_write(0x378, 0xFF);
  plat::port_write(0x37A, 0x04);
  EXPECT_TRUE(kernel.calls.empty());
}

TEST_F(PortChoiceTest, FirstWritesAfterTheClaimGoOutEvenWhenRepeated) {
  EnvGuard env;
  std::string error;
  ASSERT_TRUE(open_chosen(LPT1, error)) << error;
  ASSERT_TRUE(open_chosen(LPT1, error)) << error;  // a second configuration
  kernel.calls.clear();
  plat::port_write(0x378, 0xFF);
  plat::port_write(0x37A, 0x04);
  plat::port_write(0x37A, 0x04);
  EXPECT_EQ(kernel.calls, (std::vector<std::string>{"PPWDATA 0xff", "PPWCONTROL 0x4"}));
}

TEST_F(PortChoiceTest, SetuidInstallOpensDeviceFilesWithTheUsersRights) {
  EnvGuard env;
  kernel.euid = 0;
  std::string error;
  ASSERT_TRUE(open_chosen({PortKind::serial, 1, 0x3F8, ""}, error)) << error;
  const auto setuid_at = std::find(kernel.calls.begin(), kernel.calls.end(), "setuid 1000");
  const auto open_at = std::find(kernel.calls.begin(), kernel.calls.end(), "open /dev/ttyS0");
  ASSERT_NE(setuid_at, kernel.calls.end());
  EXPECT_LT(setuid_at, open_at);
}

TEST_F(PortChoiceTest, FaultOfTheOpenBackendIsReported) {
  EnvGuard env;
  std::string error;
  ASSERT_TRUE(open_chosen({PortKind::serial, 2, 0x2F8, ""}, error)) << error;
  EXPECT_EQ(plat::port_fault(), "");
  kernel.fail["TIOCMSET"] = EIO;
  plat::port_write(0x2FC, 0x01);
  EXPECT_EQ(plat::port_fault(), "/dev/ttyS1: cannot switch the modem lines: Input/output error");
  plat::close_port();
  EXPECT_EQ(plat::port_fault(), "");
}

}  // namespace
