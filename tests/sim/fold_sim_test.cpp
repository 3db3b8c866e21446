// The folded passes of the newer families' programming, on the simulated
// chip: the read-back after programming reads only the words programming
// has not read as the image wants them, and still finds every word that does
// not hold.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "hex.h"
#include "hw.h"
#include "platform/port.h"
#include "prog.h"
#include "sim/sim.h"
#include "support.h"

using namespace testing_support;

namespace {

struct FamilyCase {
  const char* device;
  uint16_t config;  // unprotected, every code protection bit at 1
};

// One device of each newer family.
const FamilyCase NEWER[] = {{"84A", 0x3FF1}, {"648A", 0x3F30}, {"877A", 0x3F72}, {"88", 0x3F30},
                            {"819", 0x3F30}};

class FoldSimTest : public ::testing::TestWithParam<FamilyCase> {
 protected:
  void SetUp() override { reset_all_state(); }
  void TearDown() override {
    plat::close_port();
    env_.reset();
    reset_all_state();
  }

  void configure(const std::string& device, const std::string& faults = "") {
    std::map<std::string, std::string> vars{{"ZQSIM", dir_.file("chip" + device + ".hex")},
                                            {"ZQSIMDEV", device},
                                            {"ZQSETUP", "12"},
                                            {"ZQPORT", "1"}};
    if (!faults.empty()) vars["ZQSIMFAULT"] = faults;
    env_ = std::make_unique<EnvGuard>(vars);
    select_device(device.c_str());
    StdoutCapture quiet;
    ASSERT_EQ(hw_configure(), 0) << quiet.text();
    ASSERT_EQ(can_verify, 1);
    identify_device();  // the device in the socket: its family's programming
    ASSERT_NE(active_device, nullptr) << quiet.text();
    chip_ = sim::active_chip();
    ASSERT_NE(chip_, nullptr);
  }

  // 64 program words, 8 data bytes, the IDs and the configuration word,
  // none blank.
  static void image(uint16_t config) {
    for (int16_t i = 0; i < 64; ++i) code_mem[i] = static_cast<uint16_t>((i * 0x0123 + 0x0101) & 0x1FFF);
    code_last = 63;
    for (int16_t i = 0; i < 8; ++i) data_mem[i] = static_cast<uint16_t>(0x10 + i);
    data_last = 0x2107;
    for (uint16_t i = 0; i < 4; ++i) id_mem[i] = static_cast<uint16_t>(0x0A00 + i);
    id_addr = 0x2000;
    config_word = config;
    config_addr = 0x2007;
  }

  // The words of every region programming includes.
  static int image_words() {
    region table[REGION_COUNT];
    build_regions(table);
    int n = 0;
    for (const region& r : table)
      if (r.included) n += r.count;
    return n;
  }

  // Erases, programs; returns program_all's result, its output and the
  // words it read.
  int16_t erase_and_program(std::string& text, int& reads) {
    opt_erase = 1;
    StdoutCapture out;
    erase_all();
    const uint16_t before = words_read;
    const int16_t result = program_all();
    reads = words_read - before;
    text = out.text();
    return result;
  }

  uint64_t violations() const { return chip_->violations() + sim::active_circuit()->violations(); }

  TempDir dir_;
  std::unique_ptr<EnvGuard> env_;
  sim::Chip* chip_ = nullptr;
};

// After an erase every word of the image is written and read back once,
// word by word or, for latch blocks, by the read-back after programming:
// one read per word in all, and the chip holds the image.
TEST_P(FoldSimTest, EraseAndProgramReadsEveryWordOnce) {
  configure(GetParam().device);
  image(GetParam().config);
  std::string text;
  int reads = 0;
  ASSERT_EQ(erase_and_program(text, reads), 1) << text;
  EXPECT_EQ(reads, image_words());
  EXPECT_EQ(violations(), 0u);
  StdoutCapture quiet;
  EXPECT_EQ(verify_all(), 1) << quiet.text();
  EXPECT_EQ(read_config() & config_mask(0), GetParam().config & config_mask(0));
}

// A word that does not hold still fails programming with its mismatch line:
// program memory (read back one by one, or in the read-back of the blocks)
// and a data byte (read back one by one).
TEST_P(FoldSimTest, AWordThatDoesNotHoldIsStillReported) {
  struct Stuck {
    const char* fault;
    const char* line;
  };
  for (const Stuck& s : {Stuck{"stuck:0009=0000", "ZOT: 0009: read 0000, wanted 0B3C\n"},
                         Stuck{"stuck:2103=0000", "ZOT: 2103: read 0000, wanted 0013\n"}}) {
    SCOPED_TRACE(s.fault);
    configure(GetParam().device, s.fault);
    image(GetParam().config);
    std::string text;
    int reads = 0;
    EXPECT_EQ(erase_and_program(text, reads), 0);
    EXPECT_NE(text.find(s.line), std::string::npos) << text;
    TearDown();
    SetUp();
  }
}

INSTANTIATE_TEST_SUITE_P(Newer, FoldSimTest, ::testing::ValuesIn(NEWER),
                         [](const auto& info) { return std::string("PIC16F") + info.param.device; });

class FoldSimOnce : public FoldSimTest {};

// Programming a 16F877A again without an erase: program memory is read once
// before writing; only the block that changed is read back, and the data
// bytes, IDs and configuration word, read as the image wants them, are not
// read again.
TEST_F(FoldSimOnce, AgainWithoutEraseReadsBackOnlyTheChangedBlock) {
  configure("877A");
  image(0x3F72);
  std::string text;
  int reads = 0;
  ASSERT_EQ(erase_and_program(text, reads), 1) << text;
  code_mem[9] = 0x0555;  // the second latch block
  opt_erase = 0;
  const uint64_t cycles = chip_->programming_cycles();
  const uint16_t before = words_read;
  {
    StdoutCapture quiet;
    ASSERT_EQ(program_all(), 1) << quiet.text();
  }
  EXPECT_EQ(chip_->programming_cycles(), cycles + 1);
  EXPECT_EQ(words_read - before, image_words() + 8);
  EXPECT_EQ(chip_->memory().code[9], 0x0555);
  EXPECT_EQ(violations(), 0u);
}

// A protecting configuration word: everything before it is read back
// first, once; a block that does not hold stops programming there, with the
// configuration word not yet written.
TEST_F(FoldSimOnce, AProtectedImageIsReadBackBeforeItsConfigurationWord) {
  for (const bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "a stuck word" : "every word holds");
    configure("877A", stuck ? "stuck:0009=0000" : "");
    image(static_cast<uint16_t>(0x3F72 & ~read_protection_bits(active_device)));
    ASSERT_TRUE(config_protects(config_word));
    std::string text;
    int reads = 0;
    EXPECT_EQ(erase_and_program(text, reads), stuck ? 0 : 1) << text;
    if (stuck) {
      EXPECT_NE(text.find("ZOT: 0009: read 0000, wanted 0B3C\n"), std::string::npos) << text;
      EXPECT_EQ(chip_->memory().config, 0x3FFF);
    } else {
      EXPECT_EQ(reads, image_words());
      EXPECT_EQ(chip_->memory().config & config_mask(0), config_word & config_mask(0));
    }
    TearDown();
    SetUp();
  }
}

// An image larger than the device wraps on it: a later word overwrites one
// that read back right after its write, and the read-back after programming
// still reads the whole of program memory and finds it.
TEST_F(FoldSimOnce, AnImageThatWrapsIsReadBackWhole) {
  configure("84A");
  image(0x3FF1);
  for (int16_t i = 0; i < 2 * code_size; ++i) code_mem[i] = static_cast<uint16_t>(i & 0x3FFF);
  code_last = static_cast<int16_t>(2 * code_size - 1);
  std::string text;
  int reads = 0;
  EXPECT_EQ(erase_and_program(text, reads), 0);
  EXPECT_NE(text.find("ZOT: 0000: read 0400, wanted 0000\n"), std::string::npos) << text;
}

}  // namespace
