// Code- and data-protected images and the configuration word, end to end:
// the real zot binary on the simulated circuit and chip of every family.
// What a protection hides reads as zeros once the configuration word is
// written, so programming reads it back before; a later verify still fails.
// The configuration words compare under their implemented bits and show
// whole in a mismatch; a dump of a protected chip says so.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/devices.h"
#include "sim/chip.h"
#include "sim/state_file.h"
#include "hex_support.h"
#include "support.h"

using namespace testing_support;

namespace {

using Env = std::map<std::string, std::string>;

const device_entry& row_named(const std::string& name) {
  const device_entry* row = device_by_name(name.c_str());
  if (row == nullptr) throw std::runtime_error("no device row " + name);
  return *row;
}

const sim::Device& chip_named(const std::string& name) {
  const sim::Device* d = sim::find_device_named(name);
  if (d == nullptr) throw std::runtime_error("no simulated chip " + name);
  return *d;
}

std::string hex_of(const std::map<uint32_t, uint16_t>& words) { return hex_support::words_file(words); }

// A chip in its socket: the state file, the files, and runs of zot on it.
class Socket {
 public:
  explicit Socket(const std::string& device) : device_(chip_named(device)), name_(device) {
    std::string why;
    if (!sim::save_state(state(), device_, sim::Memory::erased(device_), why)) throw std::runtime_error(why);
  }
  std::string state() const { return dir_.file("chip.hex"); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  void file(const std::string& name, const std::string& text) const { write_file(dir_.file(name), text); }

  RunResult run(const std::vector<std::string>& args, const Env& extra = {}) const {
    Env env = {{"ZQSIM", state()},  {"ZQSIMDEV", name_},  {"ZQSETUP", "12"},
               {"ZQPORT", "1"},     {"ZQPWRUP", "5"},     {"ZQSIMTRACE", dir_.file("trace.txt")}};
    for (const auto& [k, v] : extra) {
      if (v.empty())
        env.erase(k);
      else
        env[k] = v;
    }
    return run_zot(args, env, "", dir_.path());
  }
  sim::Memory chip() const {
    sim::Memory m;
    bool created = false;
    std::string why;
    if (!sim::load_state(state(), device_, m, created, why)) ADD_FAILURE() << why;
    return m;
  }
  std::string trace() const { return read_file(dir_.file("trace.txt")); }

 private:
  const sim::Device& device_;
  std::string name_;
  TempDir dir_;
};

bool violated(const std::string& trace) { return trace.find("VIOLATION") != std::string::npos; }

// ---- Programming a protected image ------------------------------------------------------

// A configuration word per family that protects program memory and data
// EEPROM (MCLR on where the chip enters with VPP first).
uint16_t fully_protected(const device_entry& row) {
  switch (row.family) {
    case device_family::f83_84:
    case device_family::f84a: return 0x000D;
    case device_family::f62x: return 0x0030;  // CP1:CP0 both pairs 00, CPD 0
    case device_family::f87x: return 0x0ECF;  // CP1:CP0 both pairs 00, CPD 0
    default: return 0x1EFF;                   // CP 0, CPD 0
  }
}

struct ProtectedCase {
  const char* device;
  uint16_t config;  // 0: the family's full protection
  const char* options;
  Env programmer;  // empty: the PC port of built-in row 12
  const char* label;
};

class ProtectedImage : public ::testing::TestWithParam<ProtectedCase> {};

// The image: program words at the start and at the top of program memory
// (where a partial protection begins), two EEPROM bytes, the IDs, the
// protecting configuration word.
TEST_P(ProtectedImage, ProgramsAndLaterVerifyFails) {
  const ProtectedCase& c = GetParam();
  const device_entry& row = row_named(c.device);
  const uint16_t config = c.config != 0 ? c.config : fully_protected(row);
  const int top = row.code_words - 1;
  const std::map<uint32_t, uint16_t> words = {
      {0, 0x1234}, {1, 0x2805}, {2, 0x0183}, {static_cast<uint32_t>(top), 0x3A5C},
      {0x2000, 0x0001}, {0x2001, 0x0002}, {0x2002, 0x0003}, {0x2003, 0x0004},
      {0x2007, config}, {0x2100, 0x0011}, {0x2101, 0x00A5}};
  Socket s(c.device);
  s.file("cp.hex", hex_of(words));
  std::vector<std::string> args = {std::string("-f") + c.device};
  if (*c.options != '\0') args.push_back(c.options);
  args.push_back("cp.hex");

  const RunResult r = s.run(args, c.programmer);
  EXPECT_EQ(r.status, 0) << r.out;
  char config_line[32];
  std::snprintf(config_line, sizeof config_line, "Config: %04X\n",
                static_cast<unsigned>(config | (~row.config_mask[0] & 0x3FFF)));
  EXPECT_NE(r.out.find(config_line), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Finished in"), std::string::npos) << r.out;
  EXPECT_FALSE(violated(s.trace()));

  const sim::Memory m = s.chip();
  EXPECT_EQ(m.code.at(0), 0x1234);
  EXPECT_EQ(m.code.at(1), 0x2805);
  EXPECT_EQ(m.code.at(2), 0x0183);
  EXPECT_EQ(m.code.at(static_cast<size_t>(top)), 0x3A5C);
  EXPECT_EQ(m.code.at(3), 0x3FFF);
  EXPECT_EQ(m.data.at(0), 0x11);
  EXPECT_EQ(m.data.at(1), 0xA5);
  EXPECT_EQ(m.ids, (std::array<uint16_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(m.config & row.config_mask[0], config & row.config_mask[0]);

  // What the protection hides reads as zeros: verify fails as it always did.
  args.erase(args.begin() + 1, args.end() - 1);
  args.insert(args.end() - 1, "-v");
  const RunResult v = s.run(args, c.programmer);
  EXPECT_EQ(v.status, 1) << v.out;
  EXPECT_NE(v.out.find("ZOT: Verify failed\n"), std::string::npos) << v.out;
}

const Env FTDI = {{"ZQFTDI", "0403:6001/vdd=D4,mclr=~D2,clk=D0,out=D1,in=D3"}, {"ZQSETUP", ""}, {"ZQPORT", ""}};
const Env GPIO = {{"ZQGPIO", "gpiochip0:vdd=24,mclr=~4,clk=17,out=27,in=22"}, {"ZQSETUP", ""}, {"ZQPORT", ""}};

std::vector<ProtectedCase> protected_cases() {
  std::vector<ProtectedCase> cases;
  const char* const devices[] = {"83",   "84",   "84A",  "627",  "628",  "627A", "628A", "648A",
                                 "870",  "871",  "872",  "873",  "874",  "876",  "877",  "873A",
                                 "874A", "876A", "877A", "87",   "88",   "818",  "819"};
  const char* const options[] = {"", "-e", "-u", "-eu"};
  for (const char* d : devices)
    for (const char* o : options) cases.push_back({d, 0, o, {}, "pc"});
  // Data protection alone; part of program memory protected.
  for (const char* o : options) {
    cases.push_back({"628A", 0x3E7E, o, {}, "data_only"});
    cases.push_back({"628", 0x3EFF, o, {}, "data_only"});
    cases.push_back({"877", 0x2FEF, o, {}, "top_256_words"});
    cases.push_back({"628", 0x2BFF, o, {}, "upper_half"});
  }
  // Lines that batch (FTDI), and GPIO lines.
  cases.push_back({"877A", 0, "", FTDI, "ftdi"});
  cases.push_back({"84", 0, "-e", FTDI, "ftdi"});
  cases.push_back({"628A", 0, "", GPIO, "gpio"});
  cases.push_back({"84", 0, "", GPIO, "gpio"});
  return cases;
}

std::string protected_name(const ::testing::TestParamInfo<ProtectedCase>& info) {
  std::string options = info.param.options;
  if (!options.empty()) options = "_" + options.substr(1);
  return std::string("PIC16F") + info.param.device + "_" + info.param.label + options;
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, ProtectedImage, ::testing::ValuesIn(protected_cases()), protected_name);

// ---- The configuration word under its implemented bits ----------------------------------------

struct ConfigCase {
  const char* device;
  const char* config;   // the c switch's value
  const char* reads;    // the "Config:" line's word
};

class ConfigBits : public ::testing::TestWithParam<ConfigCase> {};

// Unimplemented bits read 1 (the 16F62x's bit 9, the 16F87x's bit 10): the
// word programs and verifies all the same.
TEST_P(ConfigBits, UnimplementedBitsReadingOneAreNoMismatch) {
  const ConfigCase& c = GetParam();
  Socket s(c.device);
  const RunResult r = s.run({std::string("-f") + c.device, std::string("-c") + c.config});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(std::string("Config: ") + c.reads + "\n"), std::string::npos) << r.out;
  EXPECT_FALSE(violated(s.trace()));
}

INSTANTIATE_TEST_SUITE_P(
    OriginalRows, ConfigBits,
    ::testing::Values(ConfigCase{"84", "0000", "0000"}, ConfigCase{"83", "3FF1", "3FF1"},
                      ConfigCase{"627", "0000", "0200"}, ConfigCase{"628", "0000", "0200"},
                      ConfigCase{"628", "3DFF", "3FFF"}, ConfigCase{"870", "0000", "0400"},
                      ConfigCase{"877", "0000", "0400"}, ConfigCase{"877", "3BFF", "3FFF"}),
    [](const auto& info) { return std::string("PIC16F") + info.param.device + "_" + info.param.config; });

// ---- A configuration word that will not program: whole words in the line --------------------------

struct MismatchCase {
  const char* device;
  const char* fault;  // ZQSIMFAULT
  std::map<uint32_t, uint16_t> words;
  const char* line;
};

class ConfigMismatch : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(ConfigMismatch, PrintsTheWordsReadAndWanted) {
  const MismatchCase& c = GetParam();
  Socket s(c.device);
  s.file("image.hex", hex_of(c.words));
  const RunResult r = s.run({std::string("-f") + c.device, "image.hex"}, {{"ZQSIMFAULT", c.fault}});
  EXPECT_EQ(r.status, 1) << r.out;
  // The whole words, then the fields that differ, then the end of the run.
  EXPECT_NE(r.out.find(std::string("ZOT: ") + c.line + "\nZOT: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nZOT: Verify failed during programming\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Words, ConfigMismatch,
    ::testing::Values(
        // The stuck words hold more ones than wanted: the families whose
        // writes only clear bits write them without an erase.
        MismatchCase{"88", "stuck:2008=3FFD", {{0x2007, 0x3F30}, {0x2008, 0x3FFC}}, "2008: read 3FFD, wanted 3FFC"},
        MismatchCase{"87", "stuck:2008=3FFE", {{0x2007, 0x3F30}, {0x2008, 0x0000}}, "2008: read 3FFE, wanted 0000"},
        MismatchCase{"628A", "stuck:2007=3F31", {{0x2007, 0x3F30}}, "2007: read 3F31, wanted 3F30"},
        MismatchCase{"877A", "stuck:2007=3F73", {{0x2007, 0x3F72}}, "2007: read 3F73, wanted 3F72"},
        MismatchCase{"628", "stuck:2007=3FF0", {{0x2007, 0x3DF1}}, "2007: read 3FF0, wanted 3DF1"}),
    [](const auto& info) { return std::string("PIC16F") + info.param.device + "_" + std::to_string(info.index); });

// ---- A dump of a protected chip ----------------------------------------------------------------

struct DumpCase {
  const char* device;
  uint16_t config;
  bool warned;
};

class ProtectedDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(ProtectedDump, SaysTheChipIsProtected) {
  const DumpCase& c = GetParam();
  Socket s(c.device);
  s.file("image.hex", hex_of({{0, 0x1234}, {0x2007, c.config}, {0x2100, 0x0042}}));
  const std::string f = std::string("-f") + c.device;
  ASSERT_EQ(s.run({f, "image.hex"}).status, 0);
  const RunResult r = s.run({f, "-d", "out.hex"});
  EXPECT_EQ(r.status, 0) << r.out;
  char warning[160];
  std::snprintf(warning, sizeof warning,
                "ZOT: warning: the device is code protected (configuration word %04X): its protected "
                "memory reads as zeros, and so does the dump\n",
                static_cast<unsigned>(s.chip().config | (~row_named(c.device).config_mask[0] & 0x3FFF)));
  EXPECT_EQ(r.out.find(warning) != std::string::npos, c.warned) << r.out;
  EXPECT_EQ(r.out.find("code protected") != std::string::npos, c.warned) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ProtectedDump,
    ::testing::Values(DumpCase{"84", 0x000D, true}, DumpCase{"84", 0x3FF1, false},
                      DumpCase{"628", 0x3EFF, true}, DumpCase{"877", 0x2FEF, true},
                      DumpCase{"877", 0x3BFF, false}, DumpCase{"628A", 0x3E7E, true},
                      DumpCase{"88", 0x3F30, false}, DumpCase{"819", 0x1F30, true}),
    [](const auto& info) { return std::string("PIC16F") + info.param.device + "_" + std::to_string(info.index); });

}  // namespace
