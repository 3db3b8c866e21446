// The newer chips end to end: the real zot binary on the simulated circuit
// with a 16F84A, 16F62xA, 16F87xA, 16F87/88 or 16F818/819 in the socket.
// Every run checks the exit status, standard output, the chip's contents
// afterwards (the state file) and the trace, which must hold no timing or
// protocol violation unless the case says so.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/state_file.h"
#include "support.h"

using namespace testing_support;

namespace {

using Env = std::map<std::string, std::string>;
using sim::Memory;

const std::string DONE = "Finished in 0 secs\n\n";
const std::string NO_ANSWER =
    "No device answers (device ID reads 3FFF): check that the chip sits in the socket the right "
    "way round, the programmer's supply and cable, and the setup";
const std::string NO_CHIP_HINT =
    "every word read 3FFF: no chip may be answering (check the chip in the socket, the programmer's "
    "supply and cable, and the setup)";
// A circuit that switches VDD and MCLR but has no IN line: it cannot read.
const std::string NO_IN_CIRCUIT = "PPA-OCVM------------";

std::string opening(const std::string& name) { return "Opening " + name + " ...\n"; }
std::string error(const std::string& message) { return "ZOT: " + message + "\n"; }
std::string config_line(uint16_t word) {
  char text[32];
  std::snprintf(text, sizeof text, "Config: %04X\n", static_cast<unsigned>(word));
  return text;
}

// Progress lines: each index as four hex digits, then CR.
std::string progress(const std::vector<int>& indices) {
  std::string text;
  char line[8];
  for (int i : indices) {
    std::snprintf(line, sizeof line, "%04X\r", i);
    text += line;
  }
  return text;
}

std::vector<int> span(int first, int last) {
  std::vector<int> v;
  for (int i = first; i <= last; ++i) v.push_back(i);
  return v;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- The chips -----------------------------------------------------------------

const sim::Device& chip_named(const std::string& name) {
  const sim::Device* d = sim::find_device_named(name);
  if (d == nullptr) throw std::runtime_error("no simulated chip " + name);
  return *d;
}

// The chip's own facts (the simulator's silicon table), not the program's.
sim::Family family_of(const sim::Device& d) { return d.family; }

// Program memory and configuration writes that only clear bits: a used chip
// is programmed only after an erase.
bool writes_only_clear_bits(const sim::Device& d) {
  const sim::Family f = family_of(d);
  return f == sim::Family::pic16f62xa || f == sim::Family::pic16f87_88 ||
         f == sim::Family::pic16f818_819;
}

// A configuration that leaves the chip unprotected. On the families that
// enter with VPP first it also turns MCLRE off with the internal oscillator,
// so every later run must enter in that order or find the chip running.
uint16_t image_config(const sim::Device& d) {
  switch (family_of(d)) {
    case sim::Family::pic16f84a: return 0x3FF1;
    case sim::Family::pic16f87xa: return 0x3F72;
    default: return 0x3F10;
  }
}

// MCLRE on: the chip waits in reset whatever the order of entry.
uint16_t quiet_config(const sim::Device& d) {
  return d.vpp_first ? 0x3F30 : image_config(d);
}

// Program memory and data EEPROM code protected.
uint16_t protected_config(const sim::Device& d) {
  return family_of(d) == sim::Family::pic16f84a ? 0x000F : 0x1EFF;
}

// What a configuration word reads: its unimplemented bits are 1.
uint16_t config_reads(const sim::Device& d, int index, uint16_t word) {
  const uint16_t mask = d.config_bits[index];
  return static_cast<uint16_t>(word | (~mask & 0x3FFF));
}

// ---- Images and their hex files ---------------------------------------------------

struct Image {
  std::map<int, uint16_t> code;  // program word address -> word
  std::vector<uint8_t> data;     // data EEPROM from byte 0
  std::optional<std::array<uint16_t, 4>> ids;
  std::optional<uint16_t> config, config2;

  int code_extent() const { return code.empty() ? 0 : code.rbegin()->first + 1; }

  // Byte-addressed Intel HEX, as a user's assembler writes it.
  std::string hex() const {
    std::map<uint32_t, uint8_t> bytes;
    auto word = [&](uint32_t address, uint16_t value) {
      bytes[2 * address] = static_cast<uint8_t>(value & 0xFF);
      bytes[2 * address + 1] = static_cast<uint8_t>(value >> 8);
    };
    for (const auto& [a, w] : code) word(static_cast<uint32_t>(a), w);
    for (size_t k = 0; k < data.size(); ++k) word(0x2100 + static_cast<uint32_t>(k), data[k]);
    if (ids)
      for (uint32_t i = 0; i < 4; ++i) word(0x2000 + i, (*ids)[i]);
    if (config) word(0x2007, *config);
    if (config2) word(0x2008, *config2);
    std::string text;
    auto it = bytes.begin();
    while (it != bytes.end()) {
      const uint32_t start = it->first;
      std::vector<uint8_t> record;
      while (it != bytes.end() && it->first == start + record.size() && record.size() < 16)
        record.push_back((it++)->second);
      unsigned sum = static_cast<unsigned>(record.size()) + (start >> 8) + (start & 0xFF);
      char head[16];
      std::snprintf(head, sizeof head, ":%02X%04X00", static_cast<unsigned>(record.size()), start);
      text += head;
      for (uint8_t b : record) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
        sum += b;
      }
      char tail[8];
      std::snprintf(tail, sizeof tail, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
      text += tail;
    }
    return text + ":00000001FF\n";
  }

  // m with the image's words over it, as the chip stores them.
  Memory over(const sim::Device& d, Memory m) const {
    for (const auto& [a, w] : code) m.code.at(static_cast<size_t>(a)) = w;
    for (size_t k = 0; k < data.size(); ++k) m.data.at(k) = data[k];
    if (ids) m.ids = *ids;
    if (config) m.config = config_reads(d, 0, *config);
    if (config2) m.config2 = config_reads(d, 1, *config2);
    return m;
  }
  Memory on_erased(const sim::Device& d) const { return over(d, Memory::erased(d)); }
};

uint16_t code_word(int address) {
  return static_cast<uint16_t>(0x2000 | ((address * 0x0123 + 0x0456) & 0x1FFF));
}

// Program words 0-12 and 0x21: several latch blocks, a partial block at 8
// (or 12), blank blocks between, and a partial block at 0x20; five EEPROM
// bytes, the IDs, the configuration word and on the 16F87/88 the second one.
Image standard_image(const sim::Device& d) {
  Image image;
  for (int a = 0; a <= 12; ++a) image.code[a] = code_word(a);
  image.code[0x21] = code_word(0x21);
  image.data = {0x11, 0x22, 0x33, 0x44, 0x5A};
  image.ids = std::array<uint16_t, 4>{0x0A01, 0x0B02, 0x0C03, 0x0D04};
  image.config = image_config(d);
  if (d.config_words > 1) image.config2 = 0x3FFC;
  return image;
}

uint16_t lowest_bit(uint16_t w) { return static_cast<uint16_t>(w & (~w + 1u)); }

// Words 2 and 0x21 changed by clearing one bit: programmable without an
// erase on every family.
Image clearing_patch() {
  Image p;
  for (int a : {2, 0x21}) p.code[a] = static_cast<uint16_t>(code_word(a) & ~lowest_bit(code_word(a)));
  return p;
}

// Words 2 and 0x21 changed by setting one bit: needs an erase on the
// families whose writes only clear bits.
Image setting_patch() {
  Image p;
  for (int a : {2, 0x21}) {
    const uint16_t zeros = static_cast<uint16_t>(~code_word(a) & 0x3FFF);
    p.code[a] = static_cast<uint16_t>(code_word(a) | lowest_bit(zeros));
  }
  return p;
}

Image merged(Image base, const Image& patch) {
  for (const auto& [a, w] : patch.code) base.code[a] = w;
  return base;
}

// The progress a programming run shows: each latch block written (its
// first address) or each word written, then every data byte, ID and
// configuration word. On an erased or blank chip only non-blank blocks or
// words are written.
std::vector<int> program_progress(const sim::Device& d, const Image& image) {
  std::vector<int> shown;
  const int latch = d.latch_words;
  for (int start = 0; start < image.code_extent(); start += latch) {
    bool any = false;
    for (int a = start; a < start + latch; ++a) any = any || image.code.count(a) != 0;
    if (!any) continue;
    if (latch > 1) {
      shown.push_back(start);
    } else {
      for (int a = start; a < start + latch; ++a)
        if (image.code.count(a) != 0) shown.push_back(a);
    }
  }
  shown = shown + span(0, static_cast<int>(image.data.size()) - 1);
  if (image.ids) shown = shown + span(0, 3);
  if (image.config) shown.push_back(0);
  if (image.config2) shown.push_back(0);
  return shown;
}

// The 16F84A's erase, as the 16F84's, leaves the ID words (and programming
// after an erase writes them all the same).
bool erase_keeps_ids(const sim::Device& d) { return d.family == sim::Family::pic16f84a; }

// Verify shows every word of every region the file gives; so does a blind
// write on a circuit that cannot read.
std::vector<int> every_word(const Image& image) {
  std::vector<int> shown = span(0, image.code_extent() - 1);
  shown = shown + span(0, static_cast<int>(image.data.size()) - 1);
  if (image.ids) shown = shown + span(0, 3);
  if (image.config) shown.push_back(0);
  if (image.config2) shown.push_back(0);
  return shown;
}

// ---- Differences, for readable failures -----------------------------------------------

std::string differences(const Memory& got, const Memory& want) {
  std::ostringstream out;
  int shown = 0;
  auto note = [&](const char* what, size_t i, unsigned g, unsigned w) {
    if (g != w && shown++ < 8) out << what << "[" << std::hex << i << "] " << g << " wanted " << w << "; ";
  };
  if (got.code.size() != want.code.size() || got.data.size() != want.data.size()) return "sizes differ";
  for (size_t i = 0; i < want.code.size(); ++i) note("code", i, got.code[i], want.code[i]);
  for (size_t i = 0; i < want.data.size(); ++i) note("data", i, got.data[i], want.data[i]);
  for (size_t i = 0; i < want.ids.size(); ++i) note("id", i, got.ids[i], want.ids[i]);
  note("config", 0, got.config, want.config);
  note("config2", 0, got.config2, want.config2);
  return out.str();
}

// ---- The socket: a chip's state file, the files and the runs --------------------------------

struct Outcome {
  int status = -1;
  std::string out, err, trace;
  std::string state_before, state_after;
  Memory chip;

  bool violated() const { return trace.find("VIOLATION") != std::string::npos; }
  std::string violations() const {
    std::string v;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VIOLATION", 0) == 0) v += line + "\n";
    return v;
  }
  // The trace's count of programming and erase cycles the chip ran.
  long cycles() const {
    const size_t at = trace.rfind("summary: ");
    if (at == std::string::npos) return -1;
    const size_t comma = trace.find(", ", at);
    return std::strtol(trace.c_str() + comma + 2, nullptr, 10);
  }
};

class Socket {
 public:
  Socket(const sim::Device& device, const Memory& contents) : device_(device) { put(contents); }

  void put(const Memory& contents) {
    std::string why;
    if (!sim::save_state(state(), device_, contents, why)) throw std::runtime_error(why);
  }
  void file(const std::string& name, const std::string& text) { write_file(dir_.file(name), text); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string state() const { return dir_.file("chip.hex"); }

  Outcome run(const std::vector<std::string>& args, const Env& extra = {}) {
    Env env = {{"ZQSIM", state()},      {"ZQSIMDEV", device_.name}, {"ZQSETUP", "12"},
               {"ZQPORT", "1"},         {"ZQPWRUP", "5"},           {"ZQSIMTRACE", dir_.file("trace.txt")}};
    for (const auto& [k, v] : extra) {
      if (v.empty())
        env.erase(k);
      else
        env[k] = v;
    }
    Outcome r;
    r.state_before = read_file(state());
    std::remove(dir_.file("trace.txt").c_str());
    const RunResult result = run_zot(args, env, "", dir_.path());
    r.status = result.status;
    r.out = result.out;
    r.err = result.err;
    r.trace = read_file(dir_.file("trace.txt"));
    r.state_after = read_file(state());
    bool created = false;
    std::string why;
    if (!sim::load_state(state(), device_, r.chip, created, why)) ADD_FAILURE() << why;
    return r;
  }

 private:
  const sim::Device& device_;
  TempDir dir_;
};

// The checks every run gets: status, output, the chip, no violation.
void expect_run(const Outcome& r, int status, const std::string& out, const Memory& chip,
                const std::string& what) {
  EXPECT_EQ(r.status, status) << what;
  EXPECT_EQ(r.out, out) << what;
  EXPECT_EQ(r.err, "") << what;
  EXPECT_EQ(differences(r.chip, chip), "") << what;
  EXPECT_FALSE(r.violated()) << what << "\n" << r.violations();
}

// A stop before anything is written: the state file byte for byte as it was.
void expect_untouched(const Outcome& r, const std::string& out, const std::string& what) {
  EXPECT_EQ(r.status, 1) << what;
  EXPECT_EQ(r.out, out) << what;
  EXPECT_EQ(r.err, "") << what;
  EXPECT_EQ(r.state_after, r.state_before) << what;
  EXPECT_FALSE(r.violated()) << what << "\n" << r.violations();
}

Memory dumped(const Socket& s, const sim::Device& d, const std::string& name) {
  Memory m = Memory::erased(d);
  std::string why;
  EXPECT_TRUE(sim::memory_from_hex(read_file(s.path(name)), d, m, why)) << why;
  return m;
}

// ---- Each newer device with its own f switch name ---------------------------------------------

const char* const NEW_CHIPS[] = {"84A", "627A", "628A", "648A", "873A", "874A",
                                 "876A", "877A", "87",  "88",   "818",  "819"};

class NewChip : public ::testing::TestWithParam<const char*> {
 protected:
  const sim::Device& d = chip_named(GetParam());
  const std::string f = std::string("-f") + GetParam();
  const Image image = standard_image(d);
  const std::string config = config_line(config_reads(d, 0, *image.config));
  std::string program_out(const std::string& file, const Image& written, bool erase = false) const {
    return BANNER + opening(file) + (erase ? "Erasing all ...\n" : "") + "Programming ...\n" +
           progress(program_progress(d, written)) + config + DONE;
  }
};

std::string chip_name(const ::testing::TestParamInfo<const char*>& info) {
  return std::string("PIC16F") + info.param;
}

TEST_P(NewChip, ProgramsVerifiesProgramsAgainDumpsAndErases) {
  Socket s(d, Memory::erased(d));
  s.file("image.hex", image.hex());
  const Memory programmed = image.on_erased(d);

  Outcome r = s.run({f, "image.hex"});
  expect_run(r, 0, program_out("image.hex", image), programmed, "program a blank chip");

  r = s.run({f, "-v", "image.hex"});
  expect_run(r, 0, BANNER + opening("image.hex") + "Verifying ...\n" + progress(every_word(image)) + DONE,
             programmed, "verify");

  r = s.run({f, "image.hex"});
  expect_run(r, 0, BANNER + opening("image.hex") + "Programming ...\n" + config + DONE, programmed,
             "program it again");
  EXPECT_EQ(r.cycles(), 0) << "nothing is written the second time";

  r = s.run({f, "-d", "out.hex"});
  expect_run(r, 0, BANNER + "Reading ...\n", programmed, "dump");
  EXPECT_EQ(differences(dumped(s, d, "out.hex"), programmed), "") << "the dump holds what the chip holds";
  if (d.config_words > 1) {
    EXPECT_NE(read_file(s.path("out.hex")).find(":024010"), std::string::npos)
        << "the second configuration word at byte address 0x4010";
  }

  r = s.run({f, "-e"});
  Memory wiped = Memory::erased(d);
  if (erase_keeps_ids(d)) wiped.ids = *image.ids;
  expect_run(r, 0, BANNER + "Erasing all ...\n", wiped, "erase");
}

TEST_P(NewChip, ErasesACodeProtectedChip) {
  Image locked = image;
  locked.config = protected_config(d);
  const Memory protected_chip = locked.on_erased(d);
  Socket s(d, protected_chip);
  s.file("image.hex", image.hex());

  Outcome r = s.run({f, "-e"});
  Memory wiped = Memory::erased(d);
  if (erase_keeps_ids(d)) wiped.ids = *image.ids;
  expect_run(r, 0, BANNER + "Erasing all ...\n", wiped, "erase a protected chip");

  s.put(protected_chip);
  r = s.run({f, "-e", "image.hex"});
  expect_run(r, 0, program_out("image.hex", image, true), image.on_erased(d),
             "erase a protected chip, then program it");
}

TEST_P(NewChip, UpdateKeepsTheChipsOtherWords) {
  const Memory used = image.on_erased(d);
  Socket s(d, used);
  s.file("clear.hex", clearing_patch().hex());
  s.file("set.hex", setting_patch().hex());

  const bool blocks = d.latch_words > 1;
  Outcome r = s.run({f, "-u", "clear.hex"});
  expect_run(r, 0,
             BANNER + "Reading ...\n" + opening("clear.hex") + "Programming ...\n" +
                 progress(blocks ? std::vector<int>{0, 0x20} : std::vector<int>{2, 0x21}) + config + DONE,
             merged(image, clearing_patch()).on_erased(d), "update");

  s.put(used);
  const Image everything = merged(image, setting_patch());
  r = s.run({f, "-eu", "set.hex"});
  expect_run(r, 0,
             BANNER + "Reading ...\n" + opening("set.hex") + "Erasing all ...\nProgramming ...\n" +
                 progress(program_progress(d, everything)) + config + DONE,
             everything.on_erased(d), "update with erase");
}

// A file programmed over a used chip without e: the word and block writes of
// the 16F84A and 16F87xA erase what they write (the file's extent is written
// whole, blanks included); the other families stop before anything is
// written, because their writes only clear bits.
TEST_P(NewChip, ProgrammingAUsedChipWithoutEraseWritesWholeOrStops) {
  const Memory used = image.on_erased(d);
  Socket s(d, used);
  const Image patch = setting_patch();
  s.file("set.hex", patch.hex());
  Outcome r = s.run({f, "set.hex"});
  if (!writes_only_clear_bits(d)) {
    Memory want = used;
    for (int a = 0; a < patch.code_extent(); ++a)
      want.code[static_cast<size_t>(a)] = patch.code.count(a) ? patch.code.at(a) : 0x3FFF;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(differences(r.chip, want), "");
    EXPECT_FALSE(r.violated()) << r.violations();
    return;
  }
  const std::string stop = std::string("Device ") + d.name +
                           " holds program words that need an erase: use -e to erase it first "
                           "(-eu keeps its other contents)";
  expect_untouched(r, BANNER + opening("set.hex") + "Programming ...\n" + error(stop),
                   "program words need an erase");

  // The same words, but a configuration word with a bit the chip has cleared.
  Image reconfigured = image;
  reconfigured.config = static_cast<uint16_t>(*image.config | 0x0004);
  s.file("config.hex", reconfigured.hex());
  r = s.run({f, "config.hex"});
  const std::string config_stop = std::string("Device ") + d.name +
                                  " holds configuration words that need an erase: use -e to erase it "
                                  "first (-eu keeps its other contents)";
  expect_untouched(r, BANNER + opening("config.hex") + "Programming ...\n" + error(config_stop),
                   "a configuration word needs an erase");
}

TEST_P(NewChip, AnAbsentChipStopsTheNewRowsRun) {
  Socket s(d, Memory::erased(d));
  s.file("image.hex", image.hex());
  const Env absent = {{"ZQSIMFAULT", "absent"}};
  expect_untouched(s.run({f, "image.hex"}, absent), BANNER + error(NO_ANSWER), "program");
  expect_untouched(s.run({f, "-e"}, absent), BANNER + error(NO_ANSWER), "erase");
  expect_untouched(s.run({f, "-d", "out.hex"}, absent), BANNER + error(NO_ANSWER), "dump");
  EXPECT_FALSE(std::ifstream(s.path("out.hex")).good()) << "no dump file";
}

// Without IN nothing can be read: the selected row decides. The A rows
// program after an erase (blind, every word of the file's regions); the
// families whose writes only clear bits refuse to program without one.
TEST_P(NewChip, OnACircuitThatCannotRead) {
  const Env blind = {{"ZQSETUP", NO_IN_CIRCUIT}};
  const Image used_image = merged(image, setting_patch());
  Socket s(d, used_image.on_erased(d));
  s.file("image.hex", image.hex());
  if (writes_only_clear_bits(d)) {
    const std::string stop = std::string("Device ") + d.name +
                             " is programmed only after an erase on a circuit that cannot read it: "
                             "use -e to erase it first";
    expect_untouched(s.run({f, "image.hex"}, blind),
                     BANNER + opening("image.hex") + "Programming ...\n" + error(stop), "without e");
  }
  // Word by word every word of the file's regions; in latch blocks the
  // blocks with a word of the file, then every word of the other regions.
  std::vector<int> shown = every_word(image);
  if (d.latch_words > 1) {
    shown.erase(shown.begin(), shown.begin() + image.code_extent());
    shown = program_progress(d, Image{image.code, {}, {}, {}, {}}) + shown;
  }
  const Outcome r = s.run({f, "-e", "image.hex"}, blind);
  expect_run(r, 0, BANNER + opening("image.hex") + "Erasing all ...\nProgramming ...\n" + progress(shown) + DONE,
             image.on_erased(d), "with e");
}

INSTANTIATE_TEST_SUITE_P(Families, NewChip, ::testing::ValuesIn(NEW_CHIPS), chip_name);

// ---- The device ID check ------------------------------------------------------------------

// A chip holding the image, its configuration one that waits in reset.
Memory quiet_used(const sim::Device& d) {
  Image image = standard_image(d);
  image.config = quiet_config(d);
  return image.on_erased(d);
}

TEST(FamiliesIdCheck, AnotherKnownDeviceStopsTheRunBeforeAnythingIsWritten) {
  struct Case {
    const char* chip;
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {"628A", {"-f877", "image.hex"}, "Device is 16F628A, not 16F877"},
      {"877", {"-f877A", "image.hex"}, "Device is 16F877, not 16F877A"},
      {"877A", {"-f873", "image.hex"}, "Device is 16F877A, not 16F873"},
      {"628", {"-f628A", "-e", "image.hex"}, "Device is 16F628, not 16F628A"},
      {"88", {"-f87", "-e"}, "Device is 16F88, not 16F87"},
      {"819", {"-f818", "-d", "out.hex"}, "Device is 16F819, not 16F818"},
      {"84A", {"-f628", "-v", "image.hex"}, "Device is 16F84A, not 16F628"},
      {"648A", {"-f627A", "-u", "image.hex"}, "Device is 16F648A, not 16F627A"},
      {"873A", {"-f874A", "-eu", "image.hex"}, "Device is 16F873A, not 16F874A"},
      {"627", {"-f84A", "image.hex"}, "Device is 16F627, not 16F84A"},
  };
  for (const Case& c : cases) {
    const sim::Device& d = chip_named(c.chip);
    Socket s(d, quiet_used(d));
    s.file("image.hex", setting_patch().hex());
    const Outcome r = s.run(c.args);
    expect_untouched(r, BANNER + error(c.line), c.line);
    EXPECT_EQ(r.cycles(), 0) << c.line;
    EXPECT_FALSE(std::ifstream(s.path("out.hex")).good()) << c.line << ": no dump file";
  }
}

// The chips sold today under the number of the chip they replaced: the ID
// names the A variant and its own algorithm runs, with the same output.
TEST(FamiliesIdCheck, TheAVariantUnderItsOriginalNumberUsesItsOwnAlgorithmSilently) {
  for (const char* name : {"84A", "627A", "628A", "873A", "874A", "876A", "877A"}) {
    const sim::Device& d = chip_named(name);
    const Image image = standard_image(d);
    Socket s(d, Memory::erased(d));
    s.file("image.hex", image.hex());
    const std::string original = "-f" + std::to_string(d.number);
    const std::string config = config_line(config_reads(d, 0, *image.config));
    Outcome r = s.run({original, "image.hex"});
    expect_run(r, 0,
               BANNER + opening("image.hex") + "Programming ...\n" + progress(program_progress(d, image)) +
                   config + DONE,
               image.on_erased(d), original + " on a " + name);
    r = s.run({original, "-v", "image.hex"});
    expect_run(r, 0, BANNER + opening("image.hex") + "Verifying ...\n" + progress(every_word(image)) + DONE,
               image.on_erased(d), original + " -v on a " + name);
    r = s.run({original, "-e"});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.chip.code[0], 0x3FFF) << original << " -e on a " << name << ": erased";
    EXPECT_FALSE(r.violated()) << r.violations();
  }
}

// Under an original row nothing answering is what it always was: the run
// goes on (the 16F83/84 have no ID to read).
TEST(FamiliesIdCheck, AnAbsentChipUnderAnOriginalRowGoesOnAsBefore) {
  const Env absent = {{"ZQSIMFAULT", "absent"}};
  const sim::Device& d = chip_named("877");
  const Image image = standard_image(chip_named("877A"));
  Socket s(d, Memory::erased(d));
  s.file("image.hex", image.hex());
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "0000: read 3FFF, wanted %04X", code_word(0));
  expect_untouched(s.run({"-f877", "image.hex"}, absent),
                   BANNER + opening("image.hex") + "Programming ...\n0000\r" + error(wanted) +
                       error(NO_CHIP_HINT) + error("Verify failed during programming"),
                   "program under -f877");
  const Outcome erase = s.run({"-f628", "-e"}, absent);
  expect_run(erase, 0, BANNER + "Erasing all ...\n", Memory::erased(d), "erase under -f628");
  // A 16F84 has no ID: under the 16F84A's row it reads as no device.
  const sim::Device& f84 = chip_named("84");
  Socket old(f84, Memory::erased(f84));
  old.file("image.hex", image.hex());
  expect_untouched(old.run({"-f84A", "image.hex"}), BANNER + error(NO_ANSWER), "a 16F84 under -f84A");
}

// Without an f switch a known ID selects the device and its sizes: a dump
// holds the chip's own extent, not copies of it.
TEST(FamiliesIdCheck, WithoutAnFSwitchTheIdSelectsTheDeviceAndItsSizes) {
  for (const char* name : {"628", "877A", "628A", "648A", "84A", "88", "818", "819"}) {
    const sim::Device& d = chip_named(name);
    Image image = standard_image(d);
    image.config = quiet_config(d);
    image.code[d.code_words - 1] = 0x0123;  // the last word of program memory
    image.data.resize(d.data_bytes, 0x66);  // and of the data EEPROM
    const Memory chip = image.on_erased(d);
    Socket s(d, chip);
    const Outcome r = s.run({"-d", "out.hex"});
    expect_run(r, 0, BANNER + "Reading ...\n", chip, name);
    EXPECT_EQ(differences(dumped(s, d, "out.hex"), chip), "") << name << ": the dump is the chip";
  }
  // The 16F84 has no ID: the largest sizes, eight copies of its memory.
  const sim::Device& f84 = chip_named("84");
  Memory chip = Memory::erased(f84);
  chip.code[0] = 0x0AAA;
  chip.code[1023] = 0x0BBB;
  Socket s(f84, chip);
  const Outcome r = s.run({"-d", "out.hex"});
  EXPECT_EQ(r.status, 0);
  const Memory copies = dumped(s, chip_named("877"), "out.hex");
  EXPECT_EQ(copies.code[7 * 1024], 0x0AAA);
  EXPECT_EQ(copies.code[8191], 0x0BBB);
}

// A chip with MCLRE off and the internal oscillator runs its own code when
// the first entry powers it before VPP: nothing answers, and the ID is asked
// again with VPP first, which finds it.
TEST(FamiliesIdCheck, WithoutAnFSwitchASelfStartingChipIsFoundWithVppFirst) {
  for (const char* name : {"628A", "88", "819"}) {
    const sim::Device& d = chip_named(name);
    Image image = standard_image(d);
    image.config = image_config(d);  // MCLRE off, internal oscillator
    const Memory chip = image.on_erased(d);
    Socket s(d, chip);
    const Outcome r = s.run({"-d", "out.hex"});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
    EXPECT_EQ(differences(dumped(s, d, "out.hex"), chip), "") << name << ": the dump is the chip";
  }
}

TEST(FamiliesIdCheck, WithoutAnFSwitchTheIdSelectsTheAlgorithm) {
  for (const char* name : {"877A", "628A", "88", "819"}) {
    const sim::Device& d = chip_named(name);
    Image image = standard_image(d);
    image.config = quiet_config(d);
    Socket s(d, Memory::erased(d));
    s.file("image.hex", image.hex());
    const Outcome r = s.run({"image.hex"});
    expect_run(r, 0,
               BANNER + opening("image.hex") + "Programming ...\n" + progress(program_progress(d, image)) +
                   config_line(config_reads(d, 0, *image.config)) + DONE,
               image.on_erased(d), name);
  }
}

// A circuit that cannot read has no ID check: under the original row the
// original algorithm runs, and a 16F877A then shows what silicon would: each
// word-by-word write rewrites its 8-word block from the latches, so only the
// last word written in each block survives; data, IDs and configuration
// word are written one by one and are right.
TEST(FamiliesIdCheck, WithoutInTheOriginalRowCorruptsA16F877A) {
  const sim::Device& d = chip_named("877A");
  const Image image = standard_image(d);
  Socket s(d, Memory::erased(d));
  s.file("image.hex", image.hex());
  const Outcome r = s.run({"-f877", "image.hex"}, {{"ZQSETUP", NO_IN_CIRCUIT}});
  Memory corrupted = Image{{}, image.data, image.ids, image.config, {}}.on_erased(d);
  corrupted.code[7] = image.code.at(7);
  corrupted.code[0x21] = image.code.at(0x21);
  expect_run(r, 0, BANNER + opening("image.hex") + "Programming ...\n" + progress(every_word(image)) + DONE,
             corrupted, "-f877 on a 16F877A without IN");
}

}  // namespace

namespace {

// Every configuration bit the chip implements is one verify must compare: a
// configuration word that reads back with any one of them wrong fails the
// run (before or after writing), on every family and both words of the
// 16F87/88. A verify mask in the program's table that leaves out an
// implemented bit lets such a chip pass.
TEST(FamiliesConfig, EveryImplementedConfigurationBitIsVerified) {
  for (const char* name : NEW_CHIPS) {
    const sim::Device& d = chip_named(name);
    Image image;
    image.config = quiet_config(d);
    if (d.config_words > 1) image.config2 = 0x3FFC;
    for (int index = 0; index < d.config_words; ++index) {
      const uint16_t wanted = config_reads(d, index, index == 0 ? *image.config : *image.config2);
      for (int bit = 0; bit < 14; ++bit) {
        if ((d.config_bits[index] >> bit & 1) == 0) continue;
        char fault[32];
        std::snprintf(fault, sizeof fault, "stuck:%04X=%04X", 0x2007 + index,
                      static_cast<unsigned>(wanted ^ (1u << bit)));
        Socket s(d, Memory::erased(d));
        s.file("config.hex", image.hex());
        const Outcome r = s.run({std::string("-f") + name, "config.hex"}, {{"ZQSIMFAULT", fault}});
        EXPECT_EQ(r.status, 1) << name << " " << fault << "\n" << r.out;
        EXPECT_FALSE(r.violated()) << name << " " << fault << "\n" << r.violations();
      }
    }
  }
}

// The last word of each original device's program memory and its last
// EEPROM byte are programmed and verified under its own f switch: the
// program's sizes are the chip's.
TEST(FamiliesOriginal, EachDeviceProgramsItsLastWordAndByte) {
  // Each size once, and the 16F85 and 16F86 of the original device list.
  for (const char* name : {"83", "84", "85", "86", "628", "870", "874", "877"}) {
    const sim::Device& d = chip_named(name);
    Image image;
    image.code[0] = 0x0055;
    image.code[d.code_words - 1] = 0x0123;
    image.data.assign(d.data_bytes, 0x66);
    Socket s(d, Memory::erased(d));
    s.file("image.hex", image.hex());
    const Outcome r = s.run({std::string("-f") + name, "image.hex"});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
    EXPECT_EQ(differences(r.chip, image.on_erased(d)), "") << name;
    EXPECT_FALSE(r.violated()) << name << "\n" << r.violations();
  }
}

}  // namespace
