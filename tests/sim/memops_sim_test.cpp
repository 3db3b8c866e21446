// The memory operations on the simulated circuit and chip: the hardware is
// configured as a run configures it (ZQSETUP, ZQPORT, ZQSIM*), then erase,
// program, verify and read run against the chip model, which also checks
// every timing of the protocol.
#include <gtest/gtest.h>

#include <algorithm>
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

class MemopsSimTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }
  void TearDown() override {
    plat::close_port();
    env_.reset();
    reset_all_state();
  }

  // Configures circuit row `setup` on LPT1 with a simulated chip; the
  // selected device sizes follow the chip.
  void configure(const std::string& device, const std::string& faults = "",
                 const std::string& setup = "1") {
    configure_any(device, setup, faults);
    ASSERT_EQ(can_verify, 1);
  }

  // As configure, for circuits that may not read the device back.
  void configure_any(const std::string& device, const std::string& setup,
                     const std::string& faults = "") {
    std::map<std::string, std::string> vars{
        {"ZQSIM", dir_.file("chip" + device + ".hex")}, {"ZQSIMDEV", device}, {"ZQSETUP", setup}, {"ZQPORT", "1"}};
    if (!faults.empty()) vars["ZQSIMFAULT"] = faults;
    env_ = std::make_unique<EnvGuard>(vars);
    select_device(device.c_str());
    StdoutCapture quiet;
    ASSERT_EQ(hw_configure(), 0) << quiet.text();
    chip_ = sim::active_chip();
    ASSERT_NE(chip_, nullptr);
  }

  uint64_t violations() const { return chip_->violations() + sim::active_circuit()->violations(); }

  template <typename F>
  static std::string output_of(F&& f) {
    StdoutCapture out;
    f();
    return out.text();
  }

  // A file's worth of image: program words, data bytes, IDs and config word.
  static void file_image() {
    const uint16_t code[] = {0x2805, 0x0000, 0x1683, 0x3FFF, 0x0186, 0x2808};
    std::copy(std::begin(code), std::end(code), code_mem);
    code_last = 5;
    data_mem[0] = 0x0055;
    data_mem[1] = 0x00AA;
    data_mem[2] = 0x0001;
    data_last = 0x2102;
    id_mem[0] = 0x0001;
    id_mem[1] = 0x0002;
    id_mem[2] = 0x0003;
    id_mem[3] = 0x0004;
    id_addr = 0x2000;
    config_word = 0x3FF1;
    config_addr = 0x2007;
  }

  TempDir dir_;
  std::unique_ptr<EnvGuard> env_;
  sim::Chip* chip_ = nullptr;
};

TEST_F(MemopsSimTest, ProgrammedImageVerifiesAndReadsBackTheSame) {
  configure("84");
  file_image();
  EXPECT_EQ(output_of([] { EXPECT_EQ(program_all(), 1); }).rfind("Programming ...\n", 0), 0u);
  EXPECT_EQ(output_of([] { EXPECT_EQ(verify_all(), 1); }).rfind("Verifying ...\n", 0), 0u);
  const sim::Memory& m = chip_->memory();
  EXPECT_EQ(m.code[0], 0x2805);
  EXPECT_EQ(m.code[5], 0x2808);
  EXPECT_EQ(m.data[1], 0xAA);
  EXPECT_EQ(m.ids[3], 0x0004);
  EXPECT_EQ(m.config, 0x3FF1);
  EXPECT_EQ(violations(), 0u);

  uint16_t code[6], data[3], ids[4];
  std::copy(code_mem, code_mem + 6, code);
  std::copy(data_mem, data_mem + 3, data);
  std::copy(id_mem, id_mem + 4, ids);
  image_reset(8192, 256);
  EXPECT_EQ(output_of([] { EXPECT_TRUE(read_all()); }), "Reading ...\n");
  EXPECT_TRUE(std::equal(code, code + 6, code_mem));
  EXPECT_TRUE(std::equal(data, data + 3, data_mem));
  EXPECT_TRUE(std::equal(ids, ids + 4, id_mem));
  EXPECT_EQ(config_word, 0x3FF1);
  EXPECT_EQ(code_last, 5);
  EXPECT_EQ(data_last, 0x2102);
  EXPECT_EQ(id_addr, 0x2000);
  EXPECT_EQ(config_addr, 0x2007);
  EXPECT_EQ(read_config(), 0x3FF1);
  EXPECT_EQ(violations(), 0u);
}

TEST_F(MemopsSimTest, SecondProgrammingOfTheSameImageRunsNoCycle) {
  configure("877", "", "12");  // a circuit with every line, PGM and READ included
  file_image();
  output_of([] { program_all(); });
  const uint64_t cycles = chip_->programming_cycles();
  EXPECT_EQ(cycles, 5u + 3 + 4 + 1);  // word 3 is already blank
  int16_t result = 0;
  EXPECT_EQ(output_of([&] { result = program_all(); }), "Programming ...\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(chip_->programming_cycles(), cycles);
  EXPECT_EQ(violations(), 0u);
}

TEST_F(MemopsSimTest, StuckWordStopsProgrammingWithTheMismatchLine) {
  configure("84", "stuck:0002=0000");
  file_image();
  int16_t result = 1;
  const std::string text = output_of([&] { result = program_all(); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(text, "Programming ...\n0000\r0001\r0002\rZOT: 0002: read 0000, wanted 1683\n");
  EXPECT_EQ(chip_->memory().code[0], 0x2805);
  EXPECT_EQ(chip_->memory().code[4], 0x3FFF);  // nothing after it was programmed
  EXPECT_EQ(chip_->memory().data[0], 0xFF);
  EXPECT_EQ(chip_->memory().config, 0x3FFF);
  EXPECT_EQ(chip_->programming_cycles(), 3u);  // one cycle each, no retry
}

TEST_F(MemopsSimTest, VerifyStopsAtTheFirstDifference) {
  configure("84");
  file_image();
  output_of([] { program_all(); });
  chip_->memory().data[1] = 0xAB;
  chip_->memory().config = 0x3FF0;
  int16_t result = 1;
  const std::string text = output_of([&] { result = verify_all(); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(text,
            "Verifying ...\n0000\r0001\r0002\r0003\r0004\r0005\r"
            "0000\r0001\rZOT: 2101: read 00AB, wanted 00AA\n");
}

TEST_F(MemopsSimTest, EraseClearsACodeProtectedChip) {
  // The code-protect disable erases program memory, data and the
  // configuration word; the 16F87x erases its ID locations too, the 16F84 not.
  struct row {
    const char* device;
    const char* setup;
    bool ids_erased;
  } rows[] = {{"84", "1", false}, {"877", "12", true}};
  for (const auto& r : rows) {
    SetUp();
    configure(r.device, "", r.setup);
    file_image();
    config_word = 0x000F;  // every code protection bit on
    output_of([] { program_all(); });
    image_reset(8192, 256);
    output_of([] { read_all(); });
    EXPECT_EQ(code_mem[0], 0x0000) << r.device;  // protected program memory reads as 0
    EXPECT_EQ(output_of([] { erase_all(); }), "Erasing all ...\n");
    bool any = true;
    output_of([&] { any = read_all(); });
    EXPECT_EQ(any, !r.ids_erased) << r.device;
    EXPECT_EQ(code_last, -1) << r.device;
    EXPECT_EQ(data_last, -1) << r.device;
    EXPECT_EQ(config_addr, 0) << r.device;
    EXPECT_EQ(id_addr, r.ids_erased ? 0 : 0x2000) << r.device;
    EXPECT_EQ(violations(), 0u) << r.device;
    TearDown();
  }
}

TEST_F(MemopsSimTest, DataBytesAreProgrammedAndComparedOnTheirLowEightBits) {
  configure("84");
  data_mem[0] = 0xAB12;
  data_last = 0x2100;
  output_of([] { EXPECT_EQ(program_all(), 1); });
  EXPECT_EQ(chip_->memory().data[0], 0x12);
  output_of([] { EXPECT_EQ(verify_all(), 1); });
}

TEST_F(MemopsSimTest, WithoutReadBackEverythingIsProgrammedAndNothingRead) {
  configure("84");
  can_verify = 0;
  file_image();
  const uint64_t reads = plat::port_counters().reads;
  const std::string text = output_of([] { EXPECT_EQ(program_all(), 1); });
  EXPECT_EQ(chip_->programming_cycles(), 6u + 3 + 4 + 1);
  EXPECT_EQ(plat::port_counters().reads, reads);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 14);
  EXPECT_EQ(chip_->memory().config, 0x3FF1);
}

TEST_F(MemopsSimTest, ConfigSwitchAloneWritesTheConfigWordWithoutProgramMemorySize) {
  configure("84");
  code_size = 0;
  opt_config = 1;
  config_word = 0x3FF2;
  id_addr = 0x2000;  // present, but left out with a program memory size of 0
  id_mem[0] = 0x0000;
  EXPECT_EQ(output_of([] { EXPECT_EQ(program_all(), 1); }), "Programming ...\n0000\r");
  EXPECT_EQ(chip_->memory().config, 0x3FF2);
  EXPECT_EQ(chip_->memory().ids[0], 0x3FFF);
}

TEST_F(MemopsSimTest, ReadAllMarkersOnErasedPartlyWrittenAndIdOnlyChips) {
  configure("84");
  bool any = true;
  output_of([&] { any = read_all(); });
  EXPECT_FALSE(any);
  EXPECT_EQ(code_last, -1);
  EXPECT_EQ(data_last, -1);
  EXPECT_EQ(id_addr, 0);
  EXPECT_EQ(config_addr, 0);

  chip_->memory().code[10] = 0x0000;
  chip_->memory().code[700] = 0x1234;
  chip_->memory().data[63] = 0x00;
  output_of([&] { any = read_all(); });
  EXPECT_TRUE(any);
  EXPECT_EQ(code_last, 700);
  EXPECT_EQ(code_mem[10], 0x0000);
  EXPECT_EQ(code_mem[11], 0x3FFF);
  EXPECT_EQ(data_last, 0x213F);
  EXPECT_EQ(id_addr, 0);
  EXPECT_EQ(config_addr, 0);

  chip_->memory() = sim::Memory::erased(chip_->device());
  chip_->memory().ids[2] = 0x0123;
  output_of([&] { any = read_all(); });
  EXPECT_TRUE(any);
  EXPECT_EQ(code_last, -1);
  EXPECT_EQ(data_last, -1);
  EXPECT_EQ(id_addr, 0x2000);
  EXPECT_EQ(id_mem[2], 0x0123);
  EXPECT_EQ(config_addr, 0);
  EXPECT_EQ(violations(), 0u);
}

}  // namespace

namespace {

// Every built-in circuit programs the chip without a protocol or timing
// violation, and the end of the run leaves the chip off or running.
TEST_F(MemopsSimTest, EveryBuiltInCircuitProgramsAndPowersDownOrReleases) {
  for (int row = 0; row <= 13; ++row) {
    SetUp();
    configure_any("877", std::to_string(row));
    code_mem[0] = 0x2805;
    code_mem[1] = 0x0123;
    code_last = 1;
    config_word = 0x3FF1;
    config_addr = 0x2007;
    output_of([] { EXPECT_EQ(program_all(), 1); });
    if (can_verify) output_of([] { EXPECT_EQ(verify_all(), 1); });
    EXPECT_EQ(chip_->memory().code[1], 0x0123) << "row " << row;
    EXPECT_EQ(chip_->memory().config, 0x3FF1) << "row " << row;
    EXPECT_EQ(violations(), 0u) << "row " << row;
    {
      StdinFeed key(" ");
      StdoutCapture quiet;
      leave_program_mode(1);
    }
    // Powered down, as far as the circuit's lines reach: without a VDD line
    // the supply stays on, and without MCLR the chip runs whenever PGM is low.
    const auto has = [](uint16_t code) { return ((code >> 4) & 0xFF) != 0; };
    const sim::ChipState expected = can_run         ? sim::ChipState::running
                                    : has(sig_vdd)  ? sim::ChipState::off
                                    : has(sig_mclr) ? sim::ChipState::reset
                                                    : sim::ChipState::running;
    EXPECT_STREQ(sim::state_name(chip_->state()), sim::state_name(expected)) << "row " << row;
    TearDown();
  }
}

}  // namespace
