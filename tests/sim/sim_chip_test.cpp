// The simulated chip against the programming protocol's facts, driven pin by
// pin without the port or the program's link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/pin_driver.h"

using namespace sim;

namespace {

constexpr uint64_t MS = 1000000ULL;

// One chip with its driver, recording every violation the chip reports.
struct Bench {
  explicit Bench(int number, Faults faults = {})
      : chip(*find_device(number), faults, Memory::erased(*find_device(number))), drive(chip) {
    chip.set_observer([this](uint64_t, EventKind kind, const std::string& text) {
      if (kind == EventKind::violation) violations.push_back(text);
    });
  }
  bool violated(const std::string& part) const {
    for (const auto& v : violations)
      if (v.find(part) != std::string::npos) return true;
    return false;
  }
  // Programs one word at the present address with a full cycle.
  void program(int load_command, uint16_t word) {
    drive.load(load_command, word);
    drive.begin_programming(20 * MS);
  }
  Chip chip;
  PinDriver drive;
  std::vector<std::string> violations;
};

}  // namespace

TEST(SimChip, EntersProgrammingModeOnlyWithClockAndDataLowWhenMclrRises) {
  struct Case {
    bool rb6, rb7;
    ChipState expected;
  } cases[] = {{false, false, ChipState::programming},
               {true, false, ChipState::running},
               {false, true, ChipState::running},
               {true, true, ChipState::running}};
  for (const auto& c : cases) {
    Bench b(84);
    b.drive.pins().vdd = true;
    b.drive.pins().rb6 = c.rb6;
    b.drive.pins().rb7 = c.rb7;
    b.drive.apply();
    EXPECT_EQ(b.chip.state(), ChipState::reset);
    b.drive.wait_ms(25);
    b.drive.pins().mclr = Mclr::vpp;
    b.drive.apply();
    EXPECT_EQ(b.chip.state(), c.expected) << c.rb6 << c.rb7;
  }
}

TEST(SimChip, MclrLowResetsAndPowerOffTurnsTheChipOff) {
  Bench b(84);
  b.drive.enter_programming();
  ASSERT_EQ(b.chip.state(), ChipState::programming);
  b.drive.increment(3);
  b.drive.pins().rb7 = false;
  b.drive.pins().mclr = Mclr::low;
  b.drive.apply();
  EXPECT_EQ(b.chip.state(), ChipState::reset);
  b.drive.wait_ms(1);
  b.drive.pins().mclr = Mclr::vpp;
  b.drive.apply();
  EXPECT_EQ(b.chip.state(), ChipState::programming);
  EXPECT_EQ(b.chip.pc(), 0) << "a new entry starts at address 0";
  b.drive.power_down();
  EXPECT_EQ(b.chip.state(), ChipState::off);
}

TEST(SimChip, ProgrammingVoltageBeforeSupplyAlsoEntersThe62xWay) {
  Bench b(628);
  b.drive.pins().mclr = Mclr::vpp;
  b.drive.apply();
  b.drive.wait_ms(1);
  b.drive.pins().vdd = true;
  b.drive.apply();
  EXPECT_EQ(b.chip.state(), ChipState::programming);
}

TEST(SimChip, LowVoltageProgrammingWithMclrAtTheSupply) {
  Bench b(877);
  b.drive.pins().vdd = true;
  b.drive.pins().mclr = Mclr::vdd;
  b.drive.apply();
  EXPECT_EQ(b.chip.state(), ChipState::running);
  b.drive.wait_ms(1);
  b.drive.pins().pgm = true;
  b.drive.apply();
  EXPECT_EQ(b.chip.state(), ChipState::programming);
  EXPECT_TRUE(b.chip.low_voltage_mode());
  b.drive.wait_ms(1);
  b.drive.pins().pgm = false;
  b.drive.apply();
  EXPECT_EQ(b.chip.state(), ChipState::running);

  // Once the LVP bit is programmed to 0, PGM no longer enters the mode; the
  // 16F84 has no low-voltage programming at all.
  Bench no_lvp(877);
  no_lvp.chip.memory().config = 0x3F7F;
  Bench f84(84);
  for (Bench* x : {&no_lvp, &f84}) {
    x->drive.pins().vdd = true;
    x->drive.pins().mclr = Mclr::vdd;
    x->drive.apply();
    x->drive.wait_ms(1);
    x->drive.pins().pgm = true;
    x->drive.apply();
    EXPECT_EQ(x->chip.state(), ChipState::running);
  }
}

TEST(SimChip, ProgramsAndReadsBackAWordWithOneCycle) {
  Bench b(84);
  b.drive.enter_programming();
  EXPECT_EQ(b.drive.read(4), 0x3FFF);
  b.program(2, 0x1234);
  EXPECT_EQ(b.chip.programming_cycles(), 1u);
  EXPECT_EQ(b.drive.read(4), 0x1234);
  EXPECT_EQ(b.chip.memory().code[0], 0x1234);
  EXPECT_EQ(b.chip.pc(), 0) << "load, read and programming do not move the address";
  EXPECT_TRUE(b.violations.empty()) << b.violations.front();
}

TEST(SimChip, DataFrameTakesFourteenBitsAndIgnoresStartAndStopBits) {
  Bench b(84);
  b.drive.enter_programming();
  b.drive.send_command(2);
  b.drive.send_bit(true);  // start bit 1: ignored
  for (int i = 0; i < 14; ++i) b.drive.send_bit(((0x2A5A >> i) & 1) != 0);
  b.drive.send_bit(true);  // stop bit 1: ignored
  EXPECT_EQ(b.chip.latch(), 0x2A5A);
  b.drive.begin_programming(20 * MS);
  EXPECT_EQ(b.drive.read(4), 0x2A5A);
}

TEST(SimChip, ReadFrameDrivesBitsFromTheSecondClockAndReleasesAfterTheSixteenth) {
  Bench b(84);
  b.chip.memory().code[0] = 0x0001;  // only bit 0 set
  b.drive.enter_programming();
  b.drive.send_command(4);
  auto clock = [&](bool& high_after_rise) {
    b.drive.pins().rb6 = true;
    b.drive.apply();
    b.drive.wait(5000);
    high_after_rise = b.chip.rb7(b.drive.now());
    b.drive.pins().rb6 = false;
    b.drive.apply();
    b.drive.wait(5000);
  };
  bool level = false;
  clock(level);
  EXPECT_TRUE(level) << "clock 1: the chip does not drive yet";
  EXPECT_EQ(b.chip.rb7_drive(b.drive.now()), -1);
  clock(level);
  EXPECT_TRUE(level) << "clock 2 carries bit 0 = 1";
  clock(level);
  EXPECT_FALSE(level) << "clock 3 carries bit 1 = 0";
  for (int i = 4; i <= 15; ++i) clock(level);
  EXPECT_EQ(b.chip.rb7_drive(b.drive.now()), 0) << "bit 13 still driven through clock 15";
  clock(level);
  EXPECT_EQ(b.chip.rb7_drive(b.drive.now()), -1) << "released after the 16th rising edge";
}

TEST(SimChip, IncrementsAliasAndWrapTheProgramCounter) {
  Bench b(84);  // 1K words: address 0x400 is word 0 again
  b.drive.enter_programming();
  b.program(2, 0x0ABC);
  b.drive.increment(0x400);
  EXPECT_EQ(b.chip.pc(), 0x400);
  EXPECT_EQ(b.drive.read(4), 0x0ABC);
  b.drive.increment(0x2000 - 0x400);
  EXPECT_EQ(b.chip.pc(), 0) << "0x1FFF wraps to 0";
}

TEST(SimChip, LoadConfigurationMovesToTheConfigurationSpaceUntilReEntry) {
  Bench b(877);
  b.drive.enter_programming();
  b.drive.increment(5);
  b.drive.load_configuration();
  EXPECT_EQ(b.chip.pc(), 0x2000);
  b.program(2, 0x0011);  // ID word 0
  b.drive.increment(6);
  EXPECT_EQ(b.drive.read(4), 0x09A0) << "device ID";
  b.drive.increment();
  b.program(2, 0x3B72);
  EXPECT_EQ(b.drive.read(4), 0x3F72) << "unimplemented bit 10 reads 1";
  EXPECT_EQ(b.chip.memory().ids[0], 0x0011);
  b.drive.increment(0x2000 - 7);
  EXPECT_EQ(b.chip.pc(), 0x2000) << "the configuration space wraps to 0x2000";
  EXPECT_EQ(b.drive.read(4), 0x0011);

  Bench f84(84);
  f84.drive.enter_programming();
  f84.drive.load_configuration();
  f84.drive.increment(6);
  EXPECT_EQ(f84.drive.read(4), 0x3FFF) << "the 16F84 has no device ID";
}

TEST(SimChip, DataEepromIsAddressedByTheLowBitsOfTheCounter) {
  struct Case {
    int device, increments;
    uint16_t byte;
  } cases[] = {{84, 5, 5}, {84, 0x45, 5}, {628, 0x85, 5}, {877, 0x1FF, 0xFF}, {877, 0x205, 5}};
  for (const auto& c : cases) {
    Bench b(c.device);
    b.drive.enter_programming();
    b.drive.increment(c.increments);
    b.program(3, 0x3FA5);
    EXPECT_EQ(b.chip.memory().data[c.byte], 0xA5) << c.device << " " << c.increments;
    EXPECT_EQ(b.drive.read(5), 0x00A5) << "only the low 8 bits are data";
    EXPECT_EQ(b.chip.memory().code[c.byte], 0x3FFF) << "program memory untouched";
  }
}

namespace {

// A 16F84 or 16F877 with program, data, ID and configuration contents.
void fill(Bench& b, uint16_t config) {
  Memory& m = b.chip.memory();
  m.code[0] = 0x1111;
  m.code[1] = 0x2222;
  m.data[0] = 0x33;
  m.ids[0] = 0x0044;
  m.config = config;
}

}  // namespace

TEST(SimChip, EraseSequenceErasesTheMemoryOfTheLastLoadOnAnUnprotectedChip) {
  for (int device : {84, 877}) {
    Bench b(device);
    fill(b, 0x3FFF);
    b.drive.enter_programming();
    b.drive.load(2, 0x3FFF);
    b.drive.erase_sequence(20 * MS);
    EXPECT_EQ(b.chip.memory().code[0], 0x3FFF);
    EXPECT_EQ(b.chip.memory().code[1], 0x3FFF);
    EXPECT_EQ(b.chip.memory().data[0], 0x33) << "data memory stays";
    b.drive.enter_programming();
    b.drive.load(3, 0x3FFF);
    b.drive.erase_sequence(20 * MS);
    EXPECT_EQ(b.chip.memory().data[0], 0xFF);
    EXPECT_EQ(b.chip.memory().ids[0], 0x0044) << device << ": IDs stay";
    EXPECT_EQ(b.chip.programming_cycles(), 2u);
  }
}

TEST(SimChip, CodeProtectionHidesMemoryAndOnlyTheDisableSequenceErasesIt) {
  struct Case {
    int device;
    uint16_t protected_config;
    bool ids_erased;
  } cases[] = {{84, 0x000F, false}, {877, 0x0ECF, true}};
  for (const auto& c : cases) {
    Bench b(c.device);
    fill(b, c.protected_config);
    b.drive.enter_programming();
    EXPECT_EQ(b.drive.read(4), 0x0000) << "protected program memory reads 0";
    EXPECT_EQ(b.drive.read(5), 0x0000) << "protected data reads 0";
    b.drive.load(2, 0x0000);
    b.drive.begin_programming(20 * MS);
    EXPECT_EQ(b.chip.memory().code[0], 0x1111) << "writes are ignored";
    b.drive.load(2, 0x3FFF);
    b.drive.erase_sequence(20 * MS);
    EXPECT_EQ(b.chip.memory().code[0], 0x1111) << "bulk erase refused while protected";
    b.drive.load_configuration();
    b.drive.increment(7);
    EXPECT_EQ(b.drive.read(4) & 0x3BFF, c.protected_config & 0x3BFF)
        << "the configuration word reads plainly";

    b.drive.enter_programming();
    b.drive.load_configuration(0x3FFF);
    b.drive.increment(7);
    b.drive.erase_sequence(20 * MS);
    const Memory& m = b.chip.memory();
    EXPECT_EQ(m.code[0], 0x3FFF);
    EXPECT_EQ(m.data[0], 0xFF);
    EXPECT_EQ(m.config, 0x3FFF);
    EXPECT_EQ(m.ids[0], c.ids_erased ? 0x3FFF : 0x0044) << c.device;
    b.drive.enter_programming();
    EXPECT_EQ(b.drive.read(4), 0x3FFF) << "readable again";
  }
}

TEST(SimChip, PartialProtectionCoversTheTopOfProgramMemory) {
  struct Case {
    int device;
    uint16_t config;
    uint16_t first_protected;
  } cases[] = {{877, 0x2FEF, 0x1F00}, {877, 0x1FDF, 0x1000}, {873, 0x2FEF, 0x0F00},
               {628, 0x2BFF, 0x0400}, {628, 0x37FF, 0x0200}, {872, 0x2FEF, 0x0000}};
  for (const auto& c : cases) {
    Bench b(c.device);
    b.chip.memory().config = c.config;
    if (c.first_protected > 0) {
      EXPECT_FALSE(b.chip.code_protected(c.first_protected - 1)) << c.device << " " << std::hex
                                                                  << c.config;
    }
    EXPECT_TRUE(b.chip.code_protected(c.first_protected)) << c.device << " " << std::hex << c.config;
  }
}

TEST(SimChip, TooShortProgrammingCycleLeavesTheWordUnwritten) {
  Bench b(84);
  b.drive.enter_programming();
  b.drive.load(2, 0x0155);
  b.drive.begin_programming(5 * MS);
  EXPECT_EQ(b.drive.read(4), 0x3FFF);
  EXPECT_EQ(b.chip.cut_short_cycles(), 1u);
  EXPECT_TRUE(b.violated("cut short"));

  Bench fast(84, Faults{false, {}, 2});  // tprog:2
  fast.drive.enter_programming();
  fast.drive.load(2, 0x0155);
  fast.drive.begin_programming(5 * MS);
  EXPECT_EQ(fast.drive.read(4), 0x0155);

  Bench slow(877, Faults{false, {}, 30});  // tprog:30 beats the 8 ms of a 16F877
  slow.drive.enter_programming();
  slow.drive.load(2, 0x0155);
  slow.drive.begin_programming(20 * MS);
  EXPECT_EQ(slow.drive.read(4), 0x3FFF);
}

TEST(SimChip, PowerLossDuringACycleLosesTheWord) {
  Bench b(84);
  b.drive.enter_programming();
  b.drive.load(2, 0x0155);
  b.drive.send_command(8);
  b.drive.wait_ms(2);
  b.drive.power_down();
  EXPECT_EQ(b.chip.memory().code[0], 0x3FFF);
  EXPECT_EQ(b.chip.cut_short_cycles(), 1u);
}

TEST(SimChip, FastLinesAreReportedAsTimingViolations) {
  struct Case {
    uint64_t step_ns;
    const char* expected;
  } cases[] = {{50, "setup"}, {50, "hold"}, {300, "Tdly"}, {20, "data valid after"}};
  for (const auto& c : cases) {
    Bench b(84);
    b.drive.enter_programming();
    b.drive.step_ns = c.step_ns;
    b.drive.send_command(4);
    b.drive.read_data();
    EXPECT_TRUE(b.violated(c.expected)) << c.expected;
  }
  Bench slow_enough(84);
  slow_enough.drive.step_ns = 1000;
  slow_enough.drive.enter_programming();
  slow_enough.drive.load(2, 0x0001);
  slow_enough.drive.send_command(4);
  slow_enough.drive.read_data();
  EXPECT_TRUE(slow_enough.violations.empty()) << slow_enough.violations.front();
}

TEST(SimChip, HoldAfterEnteringIsLongerOnThe877) {
  Bench b(877);
  b.drive.step_ns = 1000;
  b.drive.enter_programming();
  b.drive.send_command(6);  // first clock 1 us after MCLR rose: too early for 5 us
  EXPECT_TRUE(b.violated("after programming mode began"));
  Bench f84(84);
  f84.drive.step_ns = 1000;
  f84.drive.enter_programming();
  f84.drive.send_command(6);
  EXPECT_TRUE(f84.violations.empty());
}

TEST(SimChip, AbsentChipNeverAnswers) {
  Bench b(84, Faults{true, {}, -1});
  b.drive.enter_programming();
  EXPECT_EQ(b.chip.state(), ChipState::off);
  b.program(2, 0x0000);
  EXPECT_EQ(b.drive.read(4), 0x3FFF) << "the data line floats high";
  EXPECT_EQ(b.chip.programming_cycles(), 0u);
}

TEST(SimChip, StuckWordAlwaysReadsItsValueAndNeverPrograms) {
  Faults faults;
  std::string error;
  ASSERT_TRUE(parse_faults("stuck:0003=1234, stuck:2101=5A", *find_device(84), faults, error))
      << error;
  Bench b(84, faults);
  b.drive.enter_programming();
  b.drive.increment(3);
  EXPECT_EQ(b.drive.read(4), 0x1234);
  b.program(2, 0x0000);
  EXPECT_EQ(b.drive.read(4), 0x1234);
  EXPECT_EQ(b.chip.memory().code[3], 0x3FFF) << "the cell itself never changed";
  b.drive.increment();
  EXPECT_EQ(b.drive.read(4), 0x3FFF) << "its neighbour is fine";
  b.drive.enter_programming();
  b.drive.increment();
  EXPECT_EQ(b.drive.read(5), 0x5A);
  b.program(3, 0x00);
  b.drive.load(3, 0x3FFF);
  b.drive.erase_sequence();
  EXPECT_EQ(b.drive.read(5), 0x5A) << "erasing does not unstick it";
}

TEST(SimChip, FaultTextErrorsNameTheWord) {
  struct Case {
    const char* text;
    const char* named;
  } cases[] = {{"absent,bogus", "'bogus'"},
               {"stuck:12", "'stuck:12'"},
               {"stuck:0400=0", "0400"},
               {"stuck:0001=4000", "4000"},
               {"stuck:2100=100", "100"},
               {"tprog:x", "'tprog:x'"},
               {"tprog:-3", "'tprog:-3'"}};
  for (const auto& c : cases) {
    Faults faults;
    std::string error;
    EXPECT_FALSE(parse_faults(c.text, *find_device(84), faults, error)) << c.text;
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
  Faults faults;
  std::string error;
  ASSERT_TRUE(parse_faults(" absent , tprog:7 ,stuck:2007=0", *find_device(84), faults, error));
  EXPECT_TRUE(faults.absent);
  EXPECT_EQ(faults.tprog_ms, 7);
  EXPECT_EQ(faults.stuck.at(0x2007), 0);
}

TEST(SimChip, DeviceTableHasTheRealSizes) {
  struct Case {
    int number;
    uint16_t words, bytes;
  } cases[] = {{83, 512, 64},    {84, 1024, 64},   {85, 1024, 64},   {86, 2048, 64},
               {627, 1024, 128}, {628, 2048, 128},
               {870, 2048, 64},  {872, 2048, 64},  {873, 4096, 128}, {874, 4096, 128},
               {876, 8192, 256}, {877, 8192, 256}};
  for (const auto& c : cases) {
    const Device* d = find_device(c.number);
    ASSERT_NE(d, nullptr) << c.number;
    EXPECT_EQ(d->code_words, c.words);
    EXPECT_EQ(d->data_bytes, c.bytes);
  }
  EXPECT_EQ(find_device(875), nullptr);
}
