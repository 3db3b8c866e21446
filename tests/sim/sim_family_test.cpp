// The newer simulated chips (16F84A, 16F62xA, 16F87xA, 16F87/88, 16F818/819)
// against their programming specifications' facts, driven pin by pin: each
// family's own recipe works, and the original algorithm fails on them the
// way it fails on silicon.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/pin_driver.h"
#include "sim/state_file.h"

using namespace sim;

namespace {

constexpr uint64_t MS = 1000000ULL;
constexpr uint64_t US = 1000ULL;

const Device& named(const std::string& name) {
  const Device* d = find_device_named(name);
  if (d == nullptr) throw std::runtime_error("no simulated chip " + name);
  return *d;
}

// One chip with its driver, recording every violation the chip reports.
struct Bench {
  explicit Bench(const std::string& name, Faults faults = {})
      : device(named(name)), chip(device, faults, Memory::erased(device)), drive(chip) {
    chip.set_observer([this](uint64_t, EventKind kind, const std::string& text) {
      if (kind == EventKind::violation) violations.push_back(text);
    });
  }
  bool violated(const std::string& part) const {
    for (const auto& v : violations)
      if (v.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all_violations() const {
    std::string text;
    for (const auto& v : violations) text += v + "\n";
    return text;
  }
  Family family() const { return device.family; }
  bool latch_family() const {
    return family() == Family::pic16f87xa || family() == Family::pic16f87_88 ||
           family() == Family::pic16f818_819;
  }
  bool vpp_first() const { return family() != Family::pic16f84a && family() != Family::pic16f87xa; }

  // Programming mode in the family's order, from power off.
  void enter() {
    drive.power_down();
    drive.wait_ms(1);
    if (vpp_first())
      drive.enter_programming_vpp_first();
    else
      drive.enter_programming(1 * MS);
  }
  // The family's erase of everything, protection included.
  void erase() {
    enter();
    switch (family()) {
      case Family::pic16f84a:
        drive.load_configuration(0x3FFF);
        drive.increment(7);
        drive.erase_sequence(10 * MS);
        enter();
        drive.load(3, 0x3FFF);
        drive.send_command(0x0B);
        drive.begin_programming(10 * MS);
        break;
      case Family::pic16f62xa:
        drive.load_configuration(0x3FFF);
        drive.command_and_wait(0x09, 6 * MS);
        drive.command_and_wait(0x0B, 6 * MS);
        break;
      default:
        drive.load_configuration(0x3FFF);
        drive.command_and_wait(0x1F, 10 * MS);
        break;
    }
    enter();
  }
  // One word or byte with the family's single-location write.
  void write_one(int load_command, uint16_t value) {
    drive.load(load_command, value);
    switch (family()) {
      case Family::pic16f84a: drive.begin_programming(8 * MS); break;
      case Family::pic16f62xa: drive.begin_programming(6 * MS); break;
      case Family::pic16f87xa: drive.begin_programming(10 * MS); break;
      default: drive.program_timed(load_command == 3 ? 4 * MS : 1 * MS); break;  // EEPROM 4 ms
    }
  }
  // Program memory from address 0, in latch blocks where the chip has them.
  void write_code(const std::vector<uint16_t>& words) {
    enter();
    const size_t n = device.latch_words;
    for (size_t i = 0; i < words.size(); ++i) {
      if (n == 1) {
        write_one(2, words[i]);
      } else {
        drive.load(2, words[i]);
        if (i % n == n - 1 || i + 1 == words.size()) drive.program_timed(1 * MS);
      }
      drive.increment();
    }
  }
  void write_data(const std::vector<uint8_t>& bytes) {
    enter();
    for (uint8_t b : bytes) {
      write_one(3, b);
      drive.increment();
    }
  }
  // Configuration word index 0 (0x2007) or 1 (0x2008).
  void write_config(int index, uint16_t value) {
    enter();
    drive.load_configuration(0x3FFF);
    drive.increment(7 + index);
    write_one(2, value);
  }
  uint16_t read_code(int address) {
    enter();
    drive.increment(address);
    return drive.read(4);
  }
  uint16_t read_config_space(int offset) {
    enter();
    drive.load_configuration(0x3FFF);
    drive.increment(offset);
    return drive.read(4);
  }

  // A used chip: program words, data bytes, IDs and a configuration.
  void fill(uint16_t config) {
    Memory& m = chip.memory();
    for (size_t i = 0; i < 0x80; ++i) m.code[i] = static_cast<uint16_t>(0x1000 + i);
    for (size_t i = 0; i < 4; ++i) m.data[i] = static_cast<uint8_t>(0x10 + i);
    m.ids = {0x0001, 0x0002, 0x0003, 0x0004};
    m.config = config;
    m.config2 = 0x3FFC;
  }

  const Device& device;
  Chip chip;
  PinDriver drive;
  std::vector<std::string> violations;
};

const char* const NEW_CHIPS[] = {"84A",  "627A", "628A", "648A", "873A", "874A",
                                 "876A", "877A", "87",   "88",   "818",  "819"};

// The 1-7-8-1-7 erase of the original families: configuration space, then
// program and data memory.
void original_erase(Bench& b) {
  b.enter();
  b.drive.load_configuration(0x3FFF);
  b.drive.increment(7);
  b.drive.erase_sequence(20 * MS);
  b.enter();
  b.drive.load(2, 0x3FFF);
  b.drive.erase_sequence(20 * MS);
  b.drive.load(3, 0x3FFF);
  b.drive.erase_sequence(20 * MS);
}

}  // namespace

TEST(SimFamily, TheNewChipsHaveTheirDataSheetSizesIdsAndLatches) {
  struct Case {
    const char* name;
    uint16_t words, bytes, id, latches, configs;
  } cases[] = {{"84A", 1024, 64, 0x0560, 1, 1},   {"627A", 1024, 128, 0x1040, 1, 1},
               {"628A", 2048, 128, 0x1060, 1, 1}, {"648A", 4096, 256, 0x1100, 1, 1},
               {"873A", 4096, 128, 0x0E40, 8, 1}, {"874A", 4096, 128, 0x0E60, 8, 1},
               {"876A", 8192, 256, 0x0E00, 8, 1}, {"877A", 8192, 256, 0x0E20, 8, 1},
               {"87", 4096, 256, 0x0720, 4, 2},   {"88", 4096, 256, 0x0760, 4, 2},
               {"818", 1024, 128, 0x04C0, 4, 1},  {"819", 2048, 256, 0x04E0, 4, 1}};
  for (const auto& c : cases) {
    Bench b(c.name);
    EXPECT_EQ(b.device.code_words, c.words) << c.name;
    EXPECT_EQ(b.device.data_bytes, c.bytes) << c.name;
    EXPECT_EQ(b.device.latch_words, c.latches) << c.name;
    EXPECT_EQ(b.device.config_words, c.configs) << c.name;
    const uint16_t id = b.read_config_space(6);
    EXPECT_EQ(id & 0x3FE0, c.id) << c.name;
    EXPECT_NE(id & 0x001F, 0) << c.name << ": the revision is in bits 4-0";
    EXPECT_TRUE(b.violations.empty()) << c.name << "\n" << b.all_violations();
  }
}

TEST(SimFamily, DeviceListsKeepTheOriginalNumbersAndAddTheNames) {
  EXPECT_STREQ(find_device(84)->name, "16F84") << "84 is still the 16F84";
  EXPECT_STREQ(find_device(877)->name, "16F877");
  EXPECT_STREQ(find_device_named("84a")->name, "16F84A");
  EXPECT_STREQ(find_device_named("16F628A")->name, "16F628A");
  EXPECT_STREQ(find_device(88)->name, "16F88");
  EXPECT_STREQ(find_device_named("85")->name, "16F85") << "the device list's 16F85 and 16F86";
  EXPECT_STREQ(find_device_named("16f86")->name, "16F86");
  EXPECT_EQ(find_device_named("877B"), nullptr);
  EXPECT_EQ(all_devices().size(), 13u + 12u);
}

TEST(SimFamily, EachFamilysRecipeErasesProgramsAndVerifies) {
  const std::vector<uint16_t> words = {0x0001, 0x0102, 0x0203, 0x0304, 0x0405, 0x0506, 0x0607,
                                       0x0708, 0x0809, 0x090A, 0x0A0B, 0x0B0C, 0x0C0D};
  for (const char* name : NEW_CHIPS) {
    for (bool protect : {false, true}) {
      Bench b(name);
      const bool f84a = b.family() == Family::pic16f84a;
      b.fill(protect ? (f84a ? 0x000F : 0x1EFF) : 0x3FF1);
      b.erase();
      const Memory& m = b.chip.memory();
      EXPECT_EQ(m.code[0], 0x3FFF) << name << " protected " << protect;
      EXPECT_EQ(m.code[0x7F], 0x3FFF) << name;
      EXPECT_EQ(m.data[3], 0xFF) << name << " protected " << protect;
      EXPECT_EQ(m.config, 0x3FFF) << name << ": protection cleared";
      EXPECT_EQ(m.ids[0], f84a ? 0x0001 : 0x3FFF) << name << ": IDs (the 84A keeps them, as the 84)";
      if (b.device.config_words > 1) {
        EXPECT_EQ(m.config2, 0x3FFF) << name;
      }

      b.write_code(words);
      b.write_data({0x5A, 0xA5});
      const uint16_t config = f84a ? 0x3FF1 : 0x3F72;  // unprotected
      b.write_config(0, config);
      if (b.device.config_words > 1) b.write_config(1, 0x3FFE);
      for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(b.read_code(static_cast<int>(i)), words[i]) << name << " word " << i;
      b.enter();
      EXPECT_EQ(b.drive.read(5), 0x5A) << name;
      b.drive.increment();
      EXPECT_EQ(b.drive.read(5), 0xA5) << name;
      const uint16_t mask = b.device.config_bits[0];
      EXPECT_EQ(b.read_config_space(7) & mask, config & mask) << name;
      if (b.device.config_words > 1) {
        EXPECT_EQ(b.read_config_space(8), 0x3FFE) << name;
      }
      EXPECT_TRUE(b.violations.empty()) << name << "\n" << b.all_violations();
    }
  }
}

TEST(SimFamily, TheOriginalEraseLeavesTheNewerChipsProgrammed) {
  for (const char* name : {"627A", "628A", "648A", "873A", "877A", "87", "88", "818", "819"}) {
    Bench b(name);
    b.fill(0x3FF1);
    original_erase(b);
    EXPECT_EQ(b.chip.memory().code[0x40], 0x1040) << name << ": program memory not erased";
    EXPECT_EQ(b.chip.memory().data[1], 0x11) << name << ": data memory not erased";
    EXPECT_TRUE(b.violated("is not a 16F" + std::string(name) + " command")) << name;
  }
  Bench f84a("84A");  // the 16F84A still knows the 16F84's erase
  f84a.fill(0x3FF1);
  original_erase(f84a);
  EXPECT_EQ(f84a.chip.memory().code[0x40], 0x3FFF);
  EXPECT_EQ(f84a.chip.memory().data[1], 0xFF);
}

TEST(SimFamily, The62xaCommand8OnlyWritesSoAUsedWordKeepsItsZeros) {
  for (const char* name : {"627A", "628A", "648A"}) {
    Bench b(name);
    b.fill(0x3FF1);
    b.enter();
    b.drive.load(2, 0x2ABC);
    b.drive.begin_programming(20 * MS);
    EXPECT_EQ(b.drive.read(4), 0x1000 & 0x2ABC) << name << ": written bits ANDed into the old word";
    b.drive.load_configuration(0x3FFF);
    b.drive.increment(7);
    b.drive.load(2, 0x3FFF);
    b.drive.begin_programming(20 * MS);
    EXPECT_EQ(b.chip.memory().config & 0x21FF, 0x3FF1 & 0x21FF) << name << ": no bit back to 1";
  }
}

TEST(SimFamily, The87xaWordByWordCommand8PassesEachReadBackButLosesTheNeighbours) {
  for (const char* name : {"873A", "874A", "876A", "877A"}) {
    Bench b(name);
    b.enter();
    for (uint16_t i = 0; i < 10; ++i) {
      b.drive.load(2, static_cast<uint16_t>(0x0100 + i));
      b.drive.begin_programming(20 * MS);
      EXPECT_EQ(b.drive.read(4), 0x0100 + i) << name << " word " << i << " reads back at once";
      b.drive.increment();
    }
    const Memory& m = b.chip.memory();
    for (uint16_t i = 0; i < 10; ++i) {
      const bool last_of_its_block = i == 7 || i == 9;
      EXPECT_EQ(m.code[i], last_of_its_block ? 0x0100 + i : 0x3FFF) << name << " word " << i;
    }
  }
}

TEST(SimFamily, The87xaBlockTakesUnloadedLatchesAsBlank) {
  Bench b("877A");
  b.fill(0x3FF1);  // words 0-7 used
  b.enter();
  b.drive.load(2, 0x0AAA);
  b.drive.increment();
  b.drive.load(2, 0x0BBB);
  b.drive.begin_programming(8 * MS);  // command 8: erase and write the block from the latches
  const Memory& m = b.chip.memory();
  EXPECT_EQ(m.code[0], 0x0AAA);
  EXPECT_EQ(m.code[1], 0x0BBB);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(m.code[i], 0x3FFF) << i;
  EXPECT_EQ(m.code[8], 0x1008) << "the next block is untouched";

  Bench q("88");  // 0x18..0x17 only programs: unloaded latches change nothing
  q.fill(0x3FF1);
  q.enter();
  q.drive.increment(4);
  q.drive.load(2, 0x0000);
  q.drive.program_timed(1 * MS);
  EXPECT_EQ(q.chip.memory().code[4], 0x0000);
  EXPECT_EQ(q.chip.memory().code[5], 0x1005);
  EXPECT_TRUE(q.violations.empty()) << q.all_violations();
}

TEST(SimFamily, The87And818Command8OnlyErasesNothingIsWritten) {
  for (const char* name : {"87", "88", "818", "819"}) {
    Bench b(name);
    b.fill(0x3FF1);
    b.enter();
    b.drive.increment(0x21);
    b.drive.load(2, 0x0123);
    b.drive.begin_programming(20 * MS);  // the original's write
    EXPECT_EQ(b.drive.read(4), 0x3FFF) << name << ": the word is erased, not written";
    const Memory& m = b.chip.memory();
    EXPECT_EQ(m.code[0x20], 0x3FFF) << name << ": its 32-word row went with it";
    EXPECT_EQ(m.code[0x1F], 0x101F) << name;
    EXPECT_EQ(m.code[0x40], 0x1040) << name;
    EXPECT_TRUE(b.violated("End Programming (0x17) was due")) << name;
  }
}

TEST(SimFamily, TooShortWaitsLeaveTheWriteUndone) {
  struct Case {
    const char* name;
    int command;      // 8, 0x18 or 0x1F
    uint64_t wait_ns;
    bool done;
  } cases[] = {{"84A", 8, 7 * MS, false},       {"84A", 8, 8 * MS, true},
               {"84A", 0x18, 3 * MS, false},    {"84A", 0x18, 4 * MS, true},
               {"628A", 8, 3 * MS, false},      {"628A", 8, 4 * MS, true},
               {"877A", 0x18, 500 * US, false}, {"877A", 0x18, 1 * MS, true},
               {"877A", 8, 7 * MS, false},      {"88", 0x18, 900 * US, false},
               {"88", 0x18, 1 * MS, true},      {"819", 0x18, 500 * US, false},
               {"877A", 0x1F, 5 * MS, false},   {"877A", 0x1F, 10 * MS, true},
               {"88", 0x1F, 9 * MS, false},     {"819", 0x1F, 8 * MS, true}};
  for (const auto& c : cases) {
    Bench b(c.name);
    if (c.command == 0x1F) b.fill(0x3FF1);
    b.enter();
    if (c.command == 0x1F) {
      b.drive.load_configuration(0x3FFF);
      b.drive.command_and_wait(0x1F, c.wait_ns);
      b.drive.increment();  // the next command after the wait
    } else {
      b.drive.load(2, 0x0055);
      if (c.command == 0x18 && b.latch_family())
        b.drive.program_timed(c.wait_ns);
      else
        b.drive.command_and_wait(c.command, c.wait_ns);
      b.drive.increment();
    }
    const uint16_t word0 = b.chip.memory().code[0];
    const uint16_t expected = c.command == 0x1F ? (c.done ? 0x3FFF : 0x1000) : (c.done ? 0x0055 : 0x3FFF);
    EXPECT_EQ(word0, expected) << c.name << " command " << c.command << " " << c.wait_ns;
    EXPECT_EQ(b.violated("cut short"), !c.done) << c.name << " " << c.command << "\n" << b.all_violations();
  }
}

TEST(SimFamily, ProtectionOnlyTheFamilysEraseClears) {
  struct Case {
    const char* name;
    bool load_configuration;
    int command;
    bool code_erased, still_protected;
  } cases[] = {{"628A", false, 0x09, true, true},   // 62xA: 0x09 works protected
               {"628A", true, 0x09, true, false},   // and in configuration space clears it
               {"877A", true, 0x09, false, true},   // 87xA: refused while protected
               {"877A", false, 0x1F, true, false},  // only the chip erase clears it
               {"88", true, 0x1F, true, false},
               {"818", false, 0x09, false, true}};
  for (const auto& c : cases) {
    Bench b(c.name);
    b.fill(0x1EFF);
    b.enter();
    EXPECT_EQ(b.drive.read(4), 0) << c.name << ": protected memory reads 0";
    if (c.load_configuration) b.drive.load_configuration(0x3FFF);
    b.drive.command_and_wait(c.command, 10 * MS);
    EXPECT_EQ(b.chip.memory().code[0] == 0x3FFF, c.code_erased) << c.name << " " << c.command;
    EXPECT_EQ(b.chip.code_protected(0), c.still_protected) << c.name << " " << c.command;
  }
}

TEST(SimFamily, ConfigurationWordsReadTheirUnimplementedBitsAsOne) {
  struct Case {
    const char* name;
    int word;
    uint16_t reads;
  } cases[] = {{"84A", 0, 0x0000}, {"628A", 0, 0x1E00}, {"648A", 0, 0x1E00}, {"877A", 0, 0x1030},
               {"88", 0, 0x0000},  {"88", 1, 0x3FFC},   {"819", 0, 0x0000},  {"628", 0, 0x0200}};
  for (const auto& c : cases) {
    Bench b(c.name);
    b.chip.memory().config = 0;
    b.chip.memory().config2 = 0;
    EXPECT_EQ(b.read_config_space(7 + c.word), c.reads) << c.name << " word " << c.word;
  }
  Bench f877a("877A");
  EXPECT_EQ(f877a.read_config_space(8), 0x3FFF) << "0x2008 is no word on a 16F877A";
}

TEST(SimFamily, ChipWithMclrOffAndInternalOscillatorRunsItsCodeWhenPoweredFirst) {
  constexpr uint16_t SELF_STARTING = 0x3F10;  // MCLRE 0, FOSC 100 (internal oscillator)
  struct Case {
    const char* name;
    uint16_t config;
    bool vpp_first;
    uint64_t vpp_after_ns;  // VDD first: how long before MCLR rises
    bool enters;
  } cases[] = {{"628A", SELF_STARTING, false, 1 * MS, false},
               {"628A", SELF_STARTING, true, 0, true},
               {"628A", 0x3F30, false, 1 * MS, true},  // MCLRE on: MCLR low holds it in reset
               {"648A", 0x3F11, false, 1 * MS, false},  // FOSC 101: internal oscillator, CLKOUT
               {"628A", 0x3F12, false, 1 * MS, true},   // FOSC 110: external RC
               {"88", SELF_STARTING, false, 100 * US, true},  // VPP within 250 us of VDD
               {"88", SELF_STARTING, false, 1 * MS, false},
               {"819", SELF_STARTING, false, 300 * US, false},
               {"819", SELF_STARTING, true, 0, true},
               {"628", SELF_STARTING, false, 1 * MS, true}};  // the original 16F628 model
  for (const auto& c : cases) {
    Bench b(c.name);
    b.chip.memory().config = c.config;
    b.chip.memory().code[0] = 0x1234;
    if (c.vpp_first)
      b.drive.enter_programming_vpp_first();
    else
      b.drive.enter_programming_vdd_first(c.vpp_after_ns);
    const std::string what = std::string(c.name) + " " + std::to_string(c.config) +
                             (c.vpp_first ? " VPP first" : " VDD first");
    EXPECT_EQ(b.chip.state() == ChipState::programming, c.enters) << what;
    EXPECT_EQ(b.chip.running_own_code(), !c.enters) << what;
    b.drive.wait(10 * US);
    b.drive.load_configuration(0x3FFF);
    b.drive.increment(6);
    const uint16_t id = b.drive.read(4);
    if (c.enters) {
      EXPECT_EQ(id & 0x3FE0, b.device.device_id & 0x3FE0) << what;
      EXPECT_TRUE(b.violations.empty()) << what << "\n" << b.all_violations();
    } else {
      EXPECT_EQ(id, 0x0000) << what << ": the chip's own code holds RB7 low";
      EXPECT_TRUE(b.violated("not entered")) << what;
      EXPECT_TRUE(b.violated("own code drives")) << what;
      b.drive.load(2, 0x0000);
      b.drive.begin_programming(20 * MS);
      EXPECT_EQ(b.chip.memory().code[0], 0x1234) << what << ": the chip is untouched";
      b.drive.power_down();
      b.drive.wait_ms(1);
      b.drive.enter_programming_vpp_first();
      EXPECT_EQ(b.chip.state(), ChipState::programming) << what << ": VPP first always enters";
    }
  }
}

TEST(SimFamily, SecondConfigurationWordLivesAt0x2008AndAt0x4010InTheStateFile) {
  Bench b("88");
  b.write_config(1, 0x0001);
  EXPECT_EQ(b.chip.memory().config2, 0x3FFD) << "bits 13-2 are unimplemented and read 1";
  EXPECT_EQ(b.chip.memory().config, 0x3FFF) << "word 1 untouched";
  EXPECT_EQ(b.read_config_space(8), 0x3FFD);

  Memory m = Memory::erased(b.device);
  m.config = 0x3F72;
  m.config2 = 0x3FFC;
  const std::string hex = memory_to_hex(b.device, m);
  EXPECT_NE(hex.find(":04400E00723FFC3F"), std::string::npos) << hex;
  Memory back;
  std::string error;
  ASSERT_TRUE(memory_from_hex(hex, b.device, back, error)) << error;
  EXPECT_TRUE(back == m);
  EXPECT_FALSE(memory_from_hex(hex, named("877A"), back, error)) << "one word only on the 877A";
  EXPECT_NE(error.find("0x4010"), std::string::npos) << error;

  const Device& f648a = named("648A");  // the largest 62xA round-trips whole
  Memory big = Memory::erased(f648a);
  big.code[4095] = 0x0123;
  big.data[255] = 0x45;
  ASSERT_TRUE(memory_from_hex(memory_to_hex(f648a, big), f648a, back, error)) << error;
  EXPECT_TRUE(back == big);
}

TEST(SimFamily, StuckFaultsReachTheSecondConfigurationWordOnlyWhereItExists) {
  Faults faults;
  std::string error;
  EXPECT_TRUE(parse_faults("stuck:2008=0", named("88"), faults, error)) << error;
  EXPECT_FALSE(parse_faults("stuck:2008=0", named("877A"), faults, error));
  EXPECT_NE(error.find("2008"), std::string::npos) << error;
}
