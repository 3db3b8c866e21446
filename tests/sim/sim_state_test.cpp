// The simulated chip's state file: hex layout, reading back, atomic saving
// and the lock between runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "sim/state_file.h"
#include "support.h"

using namespace sim;
using namespace testing_support;

namespace {

const Device& f84() { return *find_device(84); }

Memory sample_memory(const Device& d) {
  Memory m = Memory::erased(d);
  m.code[0] = 0x1234;
  m.code[d.code_words - 1] = 0x0001;
  m.ids = {0x0001, 0x0002, 0x0003, 0x3FFF};
  m.config = 0x3FF1;
  m.data[0] = 0x05;
  m.data[d.data_bytes - 1] = 0xA5;
  return m;
}

}  // namespace

TEST(SimState, HexLayoutPutsEachRegionAtItsByteAddress) {
  const std::string hex = memory_to_hex(f84(), sample_memory(f84()));
  EXPECT_EQ(hex.rfind(":020000040000FA\n", 0), 0u);
  EXPECT_NE(hex.find(":1000000034" "12FF3FFF3FFF3FFF3FFF3FFF3FFF3F"), std::string::npos) << hex;
  EXPECT_NE(hex.find(":084000000100020003" "00FF3F"), std::string::npos);
  EXPECT_NE(hex.find(":02400E00F13F80\n"), std::string::npos);
  EXPECT_NE(hex.find(":10420000050" "0FF00FF00FF00FF00FF00FF00FF00"), std::string::npos);
  EXPECT_EQ(hex.substr(hex.size() - 12), ":00000001FF\n");
}

TEST(SimState, HexRoundTripKeepsTheWholeChip) {
  for (int number : {83, 84, 628, 873, 877}) {
    const Device& d = *find_device(number);
    const Memory m = sample_memory(d);
    Memory back;
    std::string error;
    ASSERT_TRUE(memory_from_hex(memory_to_hex(d, m), d, back, error)) << error;
    EXPECT_TRUE(back == m) << number;
  }
}

TEST(SimState, ReadsTheAssembledExample) {
  Memory m;
  std::string error;
  ASSERT_TRUE(memory_from_hex(read_file(source_path("examples/blink84.hex")), f84(), m, error))
      << error;
  EXPECT_EQ(m.code[0], 0x2805) << "goto start";
  EXPECT_EQ(m.code[1], 0x3FFF) << "a gap stays erased";
  EXPECT_EQ(m.config, 0x3FF1);
  EXPECT_EQ(m.ids[3], 0x0002);
  EXPECT_EQ(m.data[0], 0x05);
  EXPECT_EQ(m.data[1], 0xA5);
  EXPECT_EQ(m.data[2], 0xFF);
}

TEST(SimState, RejectsBrokenOrForeignFiles) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {":0200000034128A\n", "checksum"},
      {":02000000341\n", "not an Intel HEX"},
      {"0200000034128A\n", "not an Intel HEX"},
      {":0300000034128A\n", "length"},
      {":02080000FF3FB8\n", "outside the 16F84"},  // word 0x400: beyond 1K
      {":020000040001F9\n:02000000FF3FC0\n", "outside"},
      {":02000000ZZ128A\n", "hex digit"},
  };
  for (const auto& c : cases) {
    Memory m;
    std::string error;
    EXPECT_FALSE(memory_from_hex(c.text, f84(), m, error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
  }
  Memory m;
  std::string error;
  EXPECT_TRUE(memory_from_hex(":020000003412B8\r\n\n:00000001FF\r\n:garbage after the end\n", f84(),
                              m, error))
      << error;
  EXPECT_EQ(m.code[0], 0x1234);
}

TEST(SimState, MissingFileIsAnErasedChipAndSavingReplacesTheFile) {
  TempDir dir;
  const std::string path = dir.file("chip.hex");
  Memory m;
  bool created = false;
  std::string error;
  ASSERT_TRUE(load_state(path, f84(), m, created, error)) << error;
  EXPECT_TRUE(created);
  EXPECT_TRUE(m == Memory::erased(f84()));

  const Memory sample = sample_memory(f84());
  ASSERT_TRUE(save_state(path, f84(), sample, error)) << error;
  ASSERT_TRUE(load_state(path, f84(), m, created, error)) << error;
  EXPECT_FALSE(created);
  EXPECT_TRUE(m == sample);
  struct stat st{};
  EXPECT_NE(stat((path + ".tmp." + std::to_string(getpid())).c_str(), &st), 0)
      << "no temporary file left behind";

  write_file(path, ":0200000034128A\n");
  EXPECT_FALSE(load_state(path, f84(), m, created, error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

TEST(SimState, SavingIntoAMissingDirectoryFailsWithTheFileNamed) {
  std::string error;
  EXPECT_FALSE(save_state("/nonexistent-dir/chip.hex", f84(), Memory::erased(f84()), error));
  EXPECT_NE(error.find("/nonexistent-dir/chip.hex"), std::string::npos);
}

TEST(SimState, SecondLockOnTheSameChipIsRefused) {
  TempDir dir;
  const std::string path = dir.file("chip.hex");
  StateLock first, second;
  std::string error;
  ASSERT_TRUE(first.acquire(path, error)) << error;
  EXPECT_FALSE(second.acquire(path, error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  first.release();
  EXPECT_TRUE(second.acquire(path, error)) << error;
}
