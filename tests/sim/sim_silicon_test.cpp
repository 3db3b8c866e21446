// The simulator's own silicon facts and the electrical checks they carry:
// the chip's minimum cycle times (an EEPROM byte of the 16F87/88 and
// 16F818/819, the 16F62x's bulk erases), lines above the supply, the
// programming voltage's limit and the discharge time after End Programming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/pin_driver.h"

using namespace sim;

namespace {

constexpr uint64_t MS = 1000000ULL;
constexpr uint64_t US = 1000ULL;

struct Events {
  std::vector<std::string> violations, tolerated;
  bool has(const std::vector<std::string>& list, const std::string& part) const {
    for (const auto& v : list)
      if (v.find(part) != std::string::npos) return true;
    return false;
  }
};

struct Socket {
  explicit Socket(const char* name, Faults faults = {})
      : chip(*find_device_named(name), faults, Memory::erased(*find_device_named(name))),
        drive(chip) {
    chip.set_observer([this](uint64_t, EventKind kind, const std::string& text) {
      if (kind == EventKind::violation) events.violations.push_back(text);
      if (kind == EventKind::tolerated) events.tolerated.push_back(text);
    });
  }
  Chip chip;
  PinDriver drive;
  Events events;
};

}  // namespace

TEST(SimSilicon, EveryChipOfTheDeviceListIsSimulated) {
  struct Case {
    const char* name;
    uint16_t words, bytes, id;
  } cases[] = {{"83", 512, 64, 0},         {"84", 1024, 64, 0},         {"85", 1024, 64, 0},
               {"86", 2048, 64, 0},        {"627", 1024, 128, 0x07A0},  {"628", 2048, 128, 0x07C0},
               {"870", 2048, 64, 0x0D00},  {"871", 2048, 64, 0x0D20},   {"872", 2048, 64, 0x08E0},
               {"873", 4096, 128, 0x0960}, {"874", 4096, 128, 0x0920},  {"876", 8192, 256, 0x09E0},
               {"877", 8192, 256, 0x09A0}};
  for (const auto& c : cases) {
    const Device* d = find_device_named(c.name);
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(d->code_words, c.words) << c.name;
    EXPECT_EQ(d->data_bytes, c.bytes) << c.name;
    EXPECT_EQ(d->device_id, c.id) << c.name;
    EXPECT_EQ(d->family == Family::pic16f8x, c.id == 0) << c.name;
  }
}

// The implemented configuration bits, which verify must compare: the others
// read 1 whatever is written.
TEST(SimSilicon, UnimplementedConfigurationBitsReadOne) {
  struct Case {
    const char* name;
    int index;
    uint16_t reads;  // after writing 0x0000
  } cases[] = {{"84", 0, 0x0000},  {"628", 0, 0x0200}, {"877", 0, 0x0400}, {"84A", 0, 0x0000},
               {"628A", 0, 0x1E00}, {"877A", 0, 0x1030}, {"88", 0, 0x0000}, {"88", 1, 0x3FFC},
               {"819", 0, 0x0000}};
  for (const auto& c : cases) {
    const Device& d = *find_device_named(c.name);
    EXPECT_EQ(static_cast<uint16_t>(~d.config_bits[c.index] & 0x3FFF), c.reads) << c.name;
    Memory m = Memory::erased(d);
    (c.index == 0 ? m.config : m.config2) = 0x0000;
    Chip chip(d, {}, m);
    EXPECT_EQ(chip.read_address(static_cast<uint16_t>(0x2007 + c.index)), c.reads) << c.name;
  }
}

// A data EEPROM byte of the 16F87/88 and 16F818/819 by 0x18..0x17 needs the
// EEPROM's erase and write time, not a program block's 1 ms.
TEST(SimSilicon, AnEepromByteNeedsItsOwnTime) {
  struct Case {
    const char* name;
    uint64_t wait_ns;
    bool done;
  } cases[] = {{"88", 1 * MS, false}, {"88", 3900 * US, false}, {"88", 4 * MS, true},
               {"819", 1 * MS, false}, {"818", 4 * MS, true}, {"877A", 7 * MS, false},
               {"877A", 8 * MS, true}};
  for (const auto& c : cases) {
    Socket s(c.name);
    const bool vpp_first = s.chip.device().vpp_first;
    if (vpp_first)
      s.drive.enter_programming_vpp_first();
    else
      s.drive.enter_programming(1 * MS);
    s.drive.load(3, 0x5A);
    if (s.chip.device().family == Family::pic16f87xa)
      s.drive.command_and_wait(8, c.wait_ns);
    else
      s.drive.program_timed(c.wait_ns);
    s.drive.wait(200 * US);
    s.drive.increment();
    EXPECT_EQ(s.chip.memory().data[0], c.done ? 0x5A : 0xFF) << c.name << " " << c.wait_ns;
    EXPECT_EQ(s.events.has(s.events.violations, "cut short"), !c.done) << c.name << " " << c.wait_ns;
  }
}

// The 16F627/628: the bulk erase commands need 5 ms (the documents' shorter
// reading); the 1-7-8-1-7 sequence has no figure of its own and needs 10.
TEST(SimSilicon, The62xBulkEraseCommandsAndTheSetupPairHaveTheirOwnTimes) {
  struct Case {
    bool setup_pair;
    uint64_t wait_ns;
    bool done;
  } cases[] = {{false, 4900 * US, false}, {false, 5 * MS, true},
               {true, 9 * MS, false},     {true, 10 * MS, true}};
  for (const auto& c : cases) {
    Memory m = Memory::erased(*find_device(628));
    m.data[0] = 0x12;
    Socket s("628");
    s.chip.memory() = m;
    s.drive.enter_programming_vpp_first();
    s.drive.load(3, 0x3FFF);
    if (c.setup_pair) {
      s.drive.erase_sequence(c.wait_ns);
    } else {
      s.drive.send_command(0x0B);
      s.drive.begin_programming(c.wait_ns);
      s.drive.increment();
    }
    EXPECT_EQ(s.chip.memory().data[0], c.done ? 0xFF : 0x12) << c.setup_pair << " " << c.wait_ns;
  }
}

// Lines high while VDD is off: a state that lasts (1 us or more) counts;
// PGM alone is tolerated, a violation in strict mode.
TEST(SimSilicon, ALineHighWhileVddIsOffIsReported) {
  struct Case {
    const char* what;
    bool pgm, rb6, rb7;
    uint64_t lasts_ns;
    bool strict;
    int violations, tolerated;
  } cases[] = {{"RB6 for 10 us", false, true, false, 10 * US, false, 1, 0},
               {"driven RB7 for 10 us", false, false, true, 10 * US, false, 1, 0},
               {"PGM for 10 us", true, false, false, 10 * US, false, 0, 1},
               {"PGM for 10 us, strict", true, false, false, 10 * US, true, 1, 0},
               {"RB6 for no time (one register after the other)", false, true, false, 0, false, 0, 0},
               {"nothing high", false, false, false, 10 * US, false, 0, 0}};
  for (const auto& c : cases) {
    Socket s("628A");
    s.chip.set_strict(c.strict);
    s.drive.pins().rb7_driven = true;
    s.drive.power_down();
    s.drive.wait(1 * MS);
    s.drive.pins().pgm = c.pgm;
    s.drive.pins().rb6 = c.rb6;
    s.drive.pins().rb7 = c.rb7;
    s.drive.apply();
    s.drive.wait(c.lasts_ns);
    s.drive.pins() = Pins{};
    s.drive.pins().rb7 = false;
    s.drive.apply();
    s.drive.wait(1 * MS);
    s.chip.finish(s.drive.now());
    EXPECT_EQ(s.events.violations.size(), static_cast<size_t>(c.violations)) << c.what;
    EXPECT_EQ(s.events.tolerated.size(), static_cast<size_t>(c.tolerated)) << c.what;
    EXPECT_EQ(s.chip.tolerated(), static_cast<uint64_t>(c.tolerated)) << c.what;
  }
}

TEST(SimSilicon, ProgrammingVoltageAboveTheChipsLimitIsAViolation) {
  struct Case {
    const char* name;
    const char* faults;
    bool violation;
  } cases[] = {{"84", "", false},        {"84", "vpp:14", false},     {"84", "vpp:14.5", true},
               {"877A", "vpp:13.5", false}, {"877A", "vpp:13.6", true}, {"88", "vpp:12", false}};
  for (const auto& c : cases) {
    Faults faults;
    std::string error;
    ASSERT_TRUE(parse_faults(c.faults, *find_device_named(c.name), faults, error)) << error;
    Socket s(c.name, faults);
    s.drive.enter_programming(1 * MS);
    s.drive.increment();
    EXPECT_EQ(s.events.has(s.events.violations, "above the"), c.violation) << c.name << " " << c.faults;
  }
  Faults faults;
  std::string error;
  EXPECT_FALSE(parse_faults("vpp:high", *find_device(84), faults, error));
  EXPECT_NE(error.find("vpp:VOLTS"), std::string::npos) << error;
}

// TDIS after End Programming (0x17) on the programmer-timed families:
// tolerated while the program does not wait it yet, a violation in strict
// mode; the families without End Programming have no such wait.
TEST(SimSilicon, ACommandWithinTheDischargeTimeAfterEndProgrammingIsReported) {
  struct Case {
    const char* name;
    uint64_t extra_ns;  // beyond the driver's two 5 us steps between the frames
    bool strict;
    int violations, tolerated;
  } cases[] = {{"877A", 0, false, 0, 1},      {"877A", 0, true, 1, 0},
               {"877A", 90 * US, false, 0, 0}, {"88", 40 * US, false, 0, 1},
               {"819", 90 * US, true, 0, 0}};
  for (const auto& c : cases) {
    Socket s(c.name);
    s.chip.set_strict(c.strict);
    if (s.chip.device().vpp_first)
      s.drive.enter_programming_vpp_first();
    else
      s.drive.enter_programming(1 * MS);
    s.drive.load(2, 0x0123);
    s.drive.program_timed(1 * MS, c.extra_ns);
    s.drive.increment();
    EXPECT_EQ(s.events.violations.size(), static_cast<size_t>(c.violations)) << c.name << " " << c.extra_ns;
    EXPECT_EQ(s.events.tolerated.size(), static_cast<size_t>(c.tolerated)) << c.name << " " << c.extra_ns;
    EXPECT_EQ(s.chip.memory().code[0], 0x0123) << c.name;
  }
}
