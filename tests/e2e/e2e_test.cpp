// The whole program as a user runs it: the real zot binary on the simulated
// circuit and chip, keys on standard input. Each case checks standard output
// byte for byte, the exit status, the chip's contents afterwards (the state
// file), the dump file and, where it matters, the trace's final line levels.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/state_file.h"
#include "support.h"

using namespace testing_support;

namespace {

using Env = std::map<std::string, std::string>;
using sim::Memory;

// The device table lives in another file: not looked up before main.
const sim::Device& f84() { return *sim::find_device(84); }

// ---- Texts ------------------------------------------------------------------

const std::string ASK = "OK to program/read? \n\n";
const std::string OVERWRITE = "Overwrite existing file? (y/n) \n\n";
const std::string DONE = "Finished in 0 secs\n\n";

std::string opening(const std::string& name) { return "Opening " + name + " ...\n"; }
std::string error(const std::string& message) { return "ZOT: " + message + "\n"; }
// The hint after a mismatch when every word read 3FFF (a 16F84 has no
// device ID, so a blank one reads as no chip does).
const std::string NO_CHIP_HINT =
    "every word read 3FFF: no chip may be answering (check the chip in the socket, the programmer's "
    "supply and cable, and the setup)";

// Progress lines: the index of each word within its region, then CR.
std::string progress(std::initializer_list<std::pair<int, int>> spans) {
  std::string text;
  char line[8];
  for (const auto& [first, last] : spans)
    for (int i = first; i <= last; ++i) {
      std::snprintf(line, sizeof line, "%04X\r", i);
      text += line;
    }
  return text;
}

// examples/blink84.hex holds program words 0 and 5-0x16, data bytes 0-1,
// all four ID words and the configuration word 3FF1.
const std::string BLINK_CODE = progress({{0, 0}, {5, 0x16}});
const std::string BLINK_REST = progress({{0, 1}, {0, 3}, {0, 0}});  // data, IDs, config
const std::string BLINK_ALL = BLINK_CODE + BLINK_REST;
// Every word of every region the file gives, as verify or a blind write walks them.
const std::string BLINK_EVERY = progress({{0, 0x16}, {0, 1}, {0, 3}, {0, 0}});
const std::string PROGRAM_BLINK =
    opening("blink.hex") + "Programming ...\n" + BLINK_ALL + "Config: 3FF1\n" + DONE;

// Built-in row 6 ("Gavros") on LPT1: asks questions, reads back (IN), can
// release the chip to run, and has no VDD switch.
const std::string GAVROS_TEST_MODE =
    "Hardware setup: Gavros\n"
    "Delays:\n"
    "  prog cycle = 20 ms\n"
    "  power up = 25 ms\n"
    "  I/O delay = 6 ticks\n"
    "Port LPT1 (0378) Pins:\n"
    "   IN: /ACK (10)\n"
    "  OUT: D0 (2)\n"
    "  CLK: D1 (3)\n"
    " MCLR: D2 (4)\n"
    "Debug mode entered ... (^C to exit) \n\n";

// ---- Chip contents ------------------------------------------------------------

Memory erased() { return Memory::erased(f84()); }

Memory memory_of(const std::string& hex_text) {
  Memory m = erased();
  std::string why;
  EXPECT_TRUE(sim::memory_from_hex(hex_text, f84(), m, why)) << why;
  return m;
}

Memory blink() { return memory_of(read_file(source_path("examples/blink84.hex"))); }

template <typename F>
Memory with(Memory m, F change) {
  change(m);
  return m;
}

// What an erase leaves of blink: a 16F84 keeps its ID words.
Memory wiped() {
  return with(erased(), [](Memory& m) { m.ids = blink().ids; });
}

// Up to a few differing places, for a readable failure.
std::string differences(const Memory& got, const Memory& want) {
  std::ostringstream out;
  int shown = 0;
  auto note = [&](const char* what, size_t i, unsigned g, unsigned w) {
    if (g != w && shown++ < 6) out << what << "[" << std::hex << i << "] " << g << " wanted " << w << "; ";
  };
  for (size_t i = 0; i < want.code.size(); ++i) note("code", i, got.code.at(i), want.code[i]);
  for (size_t i = 0; i < want.data.size(); ++i) note("data", i, got.data.at(i), want.data[i]);
  for (size_t i = 0; i < want.ids.size(); ++i) note("id", i, got.ids[i], want.ids[i]);
  note("config", 0, got.config, want.config);
  return out.str();
}

// ---- The bench: a folder with the files, the chip's state and the run ----------

enum class DumpFile { none, untouched, written };

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string keys;  // standard input; its end answers like ^C
  int status;
  std::string out;
  Memory before;  // the chip in the socket
  Memory after;   // and once the run has ended
  Env env = {};   // over the bench's; an empty value removes the variable
  std::optional<std::string> existing = std::nullopt;  // out.hex before the run
  DumpFile dump = DumpFile::none;                       // out.hex after it
  std::string final_line = "";  // the trace's last line, when given
};

const char* const FIXTURES[] = {"patch84.hex", "eof.hex", "digit.hex", "colon.hex",
                                "checksum.hex"};

void check_dump(const Case& c, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  const bool exists = f != nullptr;
  if (f != nullptr) std::fclose(f);
  switch (c.dump) {
    case DumpFile::none:
      EXPECT_FALSE(exists) << c.name << ": a dump file appeared";
      break;
    case DumpFile::untouched:
      EXPECT_EQ(read_file(path), *c.existing) << c.name;
      break;
    case DumpFile::written: {
      const std::string text = read_file(path);
      EXPECT_EQ(differences(memory_of(text), c.before), "") << c.name;
      // Every line ends in CR LF, the last one is the end record.
      size_t lines = 0, crlf = 0;
      for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
          ++lines;
          if (i > 0 && text[i - 1] == '\r') ++crlf;
        }
      EXPECT_EQ(crlf, lines) << c.name;
      EXPECT_TRUE(text.size() > 13 && text.substr(text.size() - 13) == ":00000001FF\r\n") << c.name;
      break;
    }
  }
}

std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);  // npos + 1 is 0
}

void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  write_file(dir.file("blink.hex"), read_file(source_path("examples/blink84.hex")));
  for (const char* f : FIXTURES)
    write_file(dir.file(f), read_file(source_path(std::string("tests/fixtures/e2e/") + f)));
  const std::string state = dir.file("chip.hex");
  std::string why;
  ASSERT_TRUE(sim::save_state(state, f84(), c.before, why)) << why;
  if (c.existing) write_file(dir.file("out.hex"), *c.existing);

  Env env = {{"ZQSIM", state}, {"ZQSIMDEV", "84"}, {"ZQSETUP", "6"}, {"ZQPORT", "1"}};
  if (!c.final_line.empty()) env["ZQSIMTRACE"] = dir.file("trace.txt");
  for (const auto& [k, v] : c.env) {
    if (v.empty())
      env.erase(k);
    else
      env[k] = v;
  }

  const RunResult r = run_zot(c.args, env, c.keys, dir.path());
  EXPECT_EQ(r.status, c.status) << c.name;
  EXPECT_EQ(r.out, c.out) << c.name;
  EXPECT_EQ(r.err, "") << c.name;

  Memory now;
  bool created = false;
  ASSERT_TRUE(sim::load_state(state, f84(), now, created, why)) << why;
  EXPECT_EQ(differences(now, c.after), "") << c.name;
  check_dump(c, dir.file("out.hex"));
  if (!c.final_line.empty()) {
    EXPECT_EQ(last_line(read_file(dir.file("trace.txt"))), c.final_line) << c.name;
  }
}

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) run_case(c);
}

// ---- The jobs ---------------------------------------------------------------

const char* const TD_MCLR_WARNING =
    "warning: MCLR is on TD (pin 3): the kernel clears the break when the port closes, so MCLR "
    "goes to the programming voltage the moment the program exits";
const char* const TD_MCLR_AFTER_EXIT =
    "final: VDD=on MCLR=high PGM=low CLK=low DATA=low chip=programming";

// Row 7 (MCLR active-low on TD) on the serial drivers the simulated kernel
// models: each driver's close does its own thing to the break, and the
// warning says what. A driver that cannot send a break is refused before
// any work.
TEST(EndToEnd, TheTdWarningAndTheLineAfterExitFollowTheSerialDriver) {
  const std::string kept_until =
      " driver leaves the break as the program left it when the port closes, until another "
      "program opens the port or the adapter is unplugged; if the break ends, MCLR goes to the "
      "programming voltage";
  const char* const held_in_reset = "final: VDD=on MCLR=low PGM=low CLK=low DATA=low chip=reset";
  std::vector<Case> cases;
  for (const char* driver : {"pl2303", "8250"})
    cases.push_back({driver, {"blink.hex"}, "", 0, BANNER + error(TD_MCLR_WARNING) + PROGRAM_BLINK,
                     erased(), blink(), {{"ZQSETUP", "7"}, {"ZQSIMTTY", driver}}, std::nullopt,
                     DumpFile::none, TD_MCLR_AFTER_EXIT});
  cases.push_back(
      {"cp210x", {"blink.hex"}, "", 0,
       BANNER +
           error("warning: MCLR is on TD (pin 3): the cp210x driver switches the adapter's UART "
                 "off when the port closes, which ends the break, so MCLR goes to the "
                 "programming voltage the moment the program exits") +
           PROGRAM_BLINK,
       erased(), blink(), {{"ZQSETUP", "7"}, {"ZQSIMTTY", "cp210x"}}, std::nullopt,
       DumpFile::none, TD_MCLR_AFTER_EXIT});
  for (const char* driver : {"ftdi_sio", "ch341", "cdc_acm"})
    cases.push_back({driver, {"blink.hex"}, "", 0,
                     BANNER + error(std::string("warning: MCLR is on TD (pin 3): the ") + driver +
                                    kept_until) +
                         PROGRAM_BLINK,
                     erased(), blink(), {{"ZQSETUP", "7"}, {"ZQSIMTTY", driver}}, std::nullopt,
                     DumpFile::none, held_in_reset});
  cases.push_back(
      {"usbserial: refused", {"blink.hex"}, "", 1,
       BANNER + error("cannot use COM1: its USB serial driver (usbserial) "
                      "has no break control, so TD (pin 3) cannot carry MCLR (use an adapter "
                      "whose driver holds a break, such as ftdi_sio, cp210x or pl2303, or a "
                      "circuit without a signal on TD)") +
           error("Cannot open COM port") + error("Check setup"),
       erased(), erased(), {{"ZQSETUP", "7"}, {"ZQSIMTTY", "usbserial"}}});
  run_cases(cases);
}

TEST(EndToEnd, ProgramVerifyEraseAndConfig) {
  const Memory locked = with(blink(), [](Memory& m) { m.config = 0x0001; });  // every CP bit 0
  const Memory one_off = with(blink(), [](Memory& m) { m.code[0x12] = 0x0B8D; });
  run_cases({
      {"program an erased chip", {"blink.hex"}, "", 0, BANNER + PROGRAM_BLINK, erased(), blink()},
      // Every word already reads right: no programming cycle, no progress line.
      {"program it again", {"blink.hex"}, "", 0,
       BANNER + opening("blink.hex") + "Programming ...\nConfig: 3FF1\n" + DONE, blink(), blink()},
      // Row 7 has MCLR active-low on TD: the program warns, and after it
      // exits the closed port's cleared break puts VPP on MCLR, so the chip
      // (always powered) ends in programming mode.
      {"the same on a serial circuit (row 7, COM1)", {"blink.hex"}, "", 0,
       BANNER + error(TD_MCLR_WARNING) + PROGRAM_BLINK, erased(), blink(), {{"ZQSETUP", "7"}},
       std::nullopt, DumpFile::none, TD_MCLR_AFTER_EXIT},
      {"row 7, silent: no warning", {"-s", "blink.hex"}, "", 0, "", erased(), blink(),
       {{"ZQSETUP", "7"}}, std::nullopt, DumpFile::none, TD_MCLR_AFTER_EXIT},
      // 26 programming cycles of 50 ms and the power-up waits: just over a second.
      {"one second", {"blink.hex"}, "", 0,
       BANNER + opening("blink.hex") + "Programming ...\n" + BLINK_ALL +
           "Config: 3FF1\nFinished in 1 sec \n\n",
       erased(), blink(), {{"ZQCYCLE", "50"}}},
      {"verify good", {"-v", "blink.hex"}, "", 0,
       BANNER + opening("blink.hex") + "Verifying ...\n" + BLINK_EVERY + DONE, blink(), blink()},
      {"verify bad", {"-v", "blink.hex"}, "", 1,
       BANNER + opening("blink.hex") + "Verifying ...\n" + progress({{0, 0x12}}) +
           error("0012: read 0B8D, wanted 0B8C") + error("Verify failed"),
       one_off, one_off},
      // v with e only verifies, after the question.
      {"verify with e erases nothing", {"-ev", "blink.hex"}, "y", 0,
       BANNER + ASK + opening("blink.hex") + "Verifying ...\n" + BLINK_EVERY + DONE, blink(), blink()},
      {"erase only", {"-e"}, "y", 0, BANNER + ASK + "Erasing all ...\n", blink(), wiped()},
      {"erase declined", {"-e"}, "\x03", 1, BANNER + ASK + error("Cancelled"), blink(), blink()},
      // A protected chip reads 0 and ignores writes; e clears the protection.
      {"program a protected chip", {"blink.hex"}, "", 1,
       BANNER + opening("blink.hex") + "Programming ...\n0000\r" + error("0000: read 0000, wanted 2805") +
           error("Verify failed during programming"),
       locked, locked},
      {"erase a protected chip, then program", {"-e", "blink.hex"}, "y", 0,
       BANNER + ASK + opening("blink.hex") + "Erasing all ...\nProgramming ...\n" + BLINK_CODE +
           progress({{0, 1}, {0, 0}}) + "Config: 3FF1\n" + DONE,
       locked, blink()},
      {"c alone", {"-c3FF2"}, "y", 0, BANNER + ASK + "Programming ...\n0000\rConfig: 3FF2\n" + DONE,
       erased(), with(erased(), [](Memory& m) { m.config = 0x3FF2; })},
      {"c alone declined", {"-c3FF2"}, "\x03", 1, BANNER + ASK + error("Cancelled"), erased(), erased()},
      {"c with a file", {"-c3FF2", "blink.hex"}, "", 0,
       BANNER + opening("blink.hex") + "Programming ...\n" + BLINK_ALL + "Config: 3FF2\n" + DONE, erased(),
       with(blink(), [](Memory& m) { m.config = 0x3FF2; })},
  });
}

// Keeps a long run (a whole device read, an erase, then programming) within
// one clock second, so its last line stays "Finished in 0 secs".
const Env FAST_POWER_UP = {{"ZQPWRUP", "5"}};

TEST(EndToEnd, UpdateMergesTheFileOverTheChip) {
  // patch84.hex gives program words 2 (0000) and 0x20 (2820) and the
  // configuration word 3FF2; everything else comes from the chip.
  const Memory merged = with(blink(), [](Memory& m) {
    m.code[2] = 0x0000;
    m.code[0x20] = 0x2820;
    m.config = 0x3FF2;
  });
  run_cases({
      {"update", {"-uf84", "patch84.hex"}, "y", 0,
       BANNER + ASK + "Reading ...\n" + opening("patch84.hex") + "Programming ...\n" +
           progress({{2, 2}, {0x20, 0x20}, {0, 0}}) + "Config: 3FF2\n" + DONE,
       blink(), merged},
      // Read first, then erased, then the merged image goes back whole.
      {"update with erase", {"-euf84", "patch84.hex"}, "yy", 0,
       BANNER + ASK + ASK + "Reading ...\n" + opening("patch84.hex") + "Erasing all ...\nProgramming ...\n" +
           progress({{0, 0}, {2, 2}, {5, 0x16}, {0x20, 0x20}, {0, 1}, {0, 0}}) + "Config: 3FF2\n" + DONE,
       blink(), merged, FAST_POWER_UP},
      {"update declined", {"-uf84", "patch84.hex"}, "\x03", 1, BANNER + ASK + error("Aborted"), blink(),
       blink()},
  });
}

TEST(EndToEnd, Dump) {
  const std::string precious = "precious\n";
  run_cases({
      {"dump to a new file", {"-df84", "out.hex"}, "", 0, BANNER + "Reading ...\n", blink(), blink(), {},
       std::nullopt, DumpFile::written},
      {"dump onto a file: y", {"-df84", "out.hex"}, "y", 0, BANNER + OVERWRITE + "Reading ...\n", blink(),
       blink(), {}, precious, DumpFile::written},
      {"dump onto a file: n", {"-df84", "out.hex"}, "n", 1, BANNER + OVERWRITE + error("Cancelled"),
       blink(), blink(), {}, precious, DumpFile::untouched},
      {"dump onto a file: s", {"-sdf84", "out.hex"}, "y", 1, "", blink(), blink(), {}, precious,
       DumpFile::untouched},
      // m answers the question unseen.
      {"dump onto a file: m", {"-mdf84", "out.hex"}, "", 0, BANNER + "Reading ...\n", blink(), blink(), {},
       precious, DumpFile::written},
      // A dump does nothing else, whatever else is asked.
      {"dump with e and a config", {"-edf84", "-c0000", "out.hex"}, "y", 0, BANNER + ASK + "Reading ...\n",
       blink(), blink(), {}, std::nullopt, DumpFile::written},
      {"dump of an erased chip", {"-df84", "out.hex"}, "", 1,
       BANNER + "Reading ...\n" + error("PIC is erased - nothing to dump"), erased(), erased()},
  });
}

// ---- Switches that change questions and lines ---------------------------------

TEST(EndToEnd, SilentMplabNoWaitAndNoRead) {
  const Env stuck = {{"ZQSIMFAULT", "stuck:0005=0000"}};
  const Memory first_word = with(erased(), [](Memory& m) { m.code[0] = 0x2805; });
  run_cases({
      {"s", {"-s", "blink.hex"}, "", 0, "", erased(), blink()},
      {"m: no progress counters", {"-m", "blink.hex"}, "", 0,
       BANNER + opening("blink.hex") + "Programming ...\nConfig: 3FF1\n" + DONE, erased(), blink()},
      {"m: the question answers yes unseen", {"-me"}, "", 0, BANNER + "Erasing all ...\n", blink(),
       wiped()},
      {"!: no question", {"-e!"}, "", 0, BANNER + "Erasing all ...\n", blink(), wiped()},
      {"s: no question", {"-se"}, "", 0, "", blink(), wiped()},
      {"s: a failure shows nothing", {"-s", "blink.hex"}, "", 1, "", erased(), first_word, stuck},
      {"s+m: only the error line", {"-sm", "blink.hex"}, "", 1, error("Verify failed during programming"),
       erased(), first_word, stuck},
      {"m: the mismatch line without progress", {"-m", "blink.hex"}, "", 1,
       BANNER + opening("blink.hex") + "Programming ...\n" + error("0005: read 0000, wanted 1683") +
           error("Verify failed during programming"),
       erased(), first_word, stuck},
      // n: nothing is read back, so every word is written and no Config line.
      {"n", {"-n", "blink.hex"}, "", 0,
       BANNER + opening("blink.hex") + "Programming ...\n" + BLINK_EVERY + DONE, blink(), blink()},
  });
}

// ---- Faults of the chip and of the file ---------------------------------------

TEST(EndToEnd, ChipFaults) {
  run_cases({
      {"a program word that will not program", {"blink.hex"}, "", 1,
       BANNER + opening("blink.hex") + "Programming ...\n0000\r0005\r" + error("0005: read 0000, wanted 1683") +
           error("Verify failed during programming"),
       erased(), with(erased(), [](Memory& m) { m.code[0] = 0x2805; }),
       {{"ZQSIMFAULT", "stuck:0005=0000"}}},
      {"a configuration word that will not program", {"blink.hex"}, "", 1,
       BANNER + opening("blink.hex") + "Programming ...\n" + BLINK_ALL +
           error("2007: read 3FFF, wanted 3FF1") + error("Verify failed during programming"),
       erased(), with(blink(), [](Memory& m) { m.config = 0x3FFF; }), {{"ZQSIMFAULT", "stuck:2007=3FFF"}}},
      {"a data byte that will not program", {"blink.hex"}, "", 1,
       BANNER + opening("blink.hex") + "Programming ...\n" + BLINK_CODE + "0000\r0001\r" +
           error("2101: read 0000, wanted 00A5") + error("Verify failed during programming"),
       erased(), with(erased(), [](Memory& m) {
         const Memory b = blink();
         m.code = b.code;
         m.data[0] = b.data[0];
       }),
       {{"ZQSIMFAULT", "stuck:2101=0000"}}},
      {"no chip: program", {"blink.hex"}, "", 1,
       BANNER + opening("blink.hex") + "Programming ...\n0000\r" + error("0000: read 3FFF, wanted 2805") + error(NO_CHIP_HINT) +
           error("Verify failed during programming"),
       erased(), erased(), {{"ZQSIMFAULT", "absent"}}},
      {"no chip: verify", {"-v", "blink.hex"}, "", 1,
       BANNER + opening("blink.hex") + "Verifying ...\n0000\r" + error("0000: read 3FFF, wanted 2805") + error(NO_CHIP_HINT) +
           error("Verify failed"),
       blink(), blink(), {{"ZQSIMFAULT", "absent"}}},
      {"no chip: dump", {"-df84", "out.hex"}, "", 1,
       BANNER + "Reading ...\n" + error("PIC is erased - nothing to dump"), blink(), blink(),
       {{"ZQSIMFAULT", "absent"}}},
  });
}

TEST(EndToEnd, HexFileErrorsProgramNothing) {
  auto stop = [](const char* file, const char* message) {
    return Case{file, {file}, "", 1, BANNER + opening(file) + error(message), erased(), erased()};
  };
  run_cases({
      stop("missing.hex", "Cannot open hexfile"),
      stop("eof.hex", "Unexpected EOF"),
      stop("digit.hex", "Hex digit expected"),
      stop("colon.hex", "':' expected"),
      stop("checksum.hex", "Checksum error"),
  });
}

// ---- Stops before any device work ---------------------------------------------

TEST(EndToEnd, ValidationStopsLeaveTheChipAlone) {
  auto stop = [](const char* name, std::vector<std::string> args, std::string out, Env env = {}) {
    return Case{name, std::move(args), "y", 1, std::move(out), blink(), blink(), std::move(env)};
  };
  const std::string need = BANNER + USAGE + error("Need a file");
  const std::string cannot_verify = BANNER + USAGE + error("Hardware cannot verify device");
  run_cases({
      stop("nothing to do", {}, need),
      stop("d without a file", {"-d"}, need),
      stop("v without a file", {"-v"}, need),
      stop("u without a file", {"-u"}, need),
      stop("w1", {"-w1", "blink.hex"}, BANNER + USAGE + error("Not running Windows")),
      stop("v with n", {"-vn", "blink.hex"}, cannot_verify),
      stop("v without IN (row 4)", {"-v", "blink.hex"}, cannot_verify, {{"ZQSETUP", "4"}}),
      stop("no hardware selected", {"-e"}, BANNER + USAGE + error("No hardware specified"), {{"ZQSETUP", ""}}),
      stop("setup string of the wrong length", {"-e"}, BANNER + error("Check setup"),
           {{"ZQSETUP", "PPA-OCVM----"}}),
      stop("port out of range", {"-h6:7", "-e"},
           BANNER + error("Port number 7 is out of range (0 to 4)") + error("Check setup")),
      stop("unknown switch", {"-ex"}, USAGE + error("Unknown switch")),
  });
}

TEST(EndToEnd, TestModeTakesOverTheRun) {
  run_cases({
      // ^C leaves the test mode with status 0; q also pauses at exit.
      {"q", {"-q"}, "\x03", 0, BANNER + GAVROS_TEST_MODE + PAUSE, blink(), blink()},
      // The end of input is no key: the test mode needs a keyboard.
      {"q at end of input", {"-q"}, "", 1,
       BANNER + GAVROS_TEST_MODE + error(NEEDS_KEYBOARD) + PAUSE, blink(), blink()},
      // ZQDEBUG enters it too, and the erase never comes.
      {"ZQDEBUG", {"-e"}, "", 1, BANNER + GAVROS_TEST_MODE + error(NEEDS_KEYBOARD), blink(),
       blink(), {{"ZQDEBUG", "1"}}},
      // No circuit selected: the second configuration shows the fallback
      // circuit on no port, which the test mode cannot drive.
      {"q without hardware", {"-q"}, "", 1,
       BANNER + BANNER +
           "Hardware setup: Istel\n"
           "Delays:\n"
           "  prog cycle = 20 ms\n"
           "  power up = 25 ms\n"
           "  I/O delay = 6 ticks\n"
           "Port LPT0 (0000) Pins:\n"
           "   IN: BUSY (11)\n"
           "  OUT: /AUTOLF (14)\n"
           "  CLK: /STROBE (1)\n"
           " MCLR: D0 (2)\n"
           "  PGM: /INIT (16)\n"
           " READ: /SELECTIN (17)\n\n\n" +
           error("Cannot debug using dummy port") + PAUSE,
       blink(), blink(), {{"ZQSETUP", ""}}},
  });
}

// ---- Go: where the chip is left ----------------------------------------------

const std::string RUNNING = "final: VDD=on MCLR=high PGM=low CLK=high DATA=high chip=running";
const std::string POWERED_DOWN = "final: VDD=off MCLR=low PGM=low CLK=low DATA=low chip=off";
// Without a VDD switch the chip keeps its supply; it is held in reset.
const std::string HELD_IN_RESET = "final: VDD=on MCLR=low PGM=low CLK=low DATA=low chip=reset";

TEST(EndToEnd, GoReleasesTheChipOnlyAfterASuccessfulRun) {
  const Env mavet = {{"ZQSETUP", "12"}};  // switches VDD, can run, asks nothing
  const Env arvel = {{"ZQSETUP", "0"}};   // switches VDD, cannot run
  auto go = [](const char* name, std::vector<std::string> args, std::string keys, int status, std::string out,
               Memory before, Memory after, Env env, std::string final_line) {
    return Case{name,   std::move(args), std::move(keys), status, std::move(out), std::move(before),
                std::move(after), std::move(env), std::nullopt, DumpFile::none, std::move(final_line)};
  };
  run_cases({
      go("g alone, VDD switched", {"-g"}, "", 0, BANNER, blink(), blink(), mavet, RUNNING),
      go("g after programming", {"-g", "blink.hex"}, "", 0, BANNER + PROGRAM_BLINK, erased(), blink(), mavet,
         RUNNING),
      go("g after a failed verify", {"-gv", "blink.hex"}, "", 1,
         BANNER + opening("blink.hex") + "Verifying ...\n0000\r" + error("0000: read 3FFF, wanted 2805") + error(NO_CHIP_HINT) +
             error("Verify failed"),
         erased(), erased(), mavet, POWERED_DOWN),
      go("g on a circuit that cannot run", {"-g", "blink.hex"}, "", 0, BANNER + PROGRAM_BLINK, erased(),
         blink(), arvel, POWERED_DOWN),
      go("no g", {"blink.hex"}, "", 0, BANNER + PROGRAM_BLINK, erased(), blink(), mavet, POWERED_DOWN),
      // Row 6 asks "OK to run?" before the release; any key goes on.
      go("g alone, with prompts", {"-g"}, "\x03", 0, BANNER + "OK to run? \n\n", blink(), blink(), {},
         RUNNING),
      go("g alone, !", {"-g!"}, "", 0, BANNER, blink(), blink(), {}, RUNNING),
      // e with g and neither a file nor c: asked, nothing erased, released.
      go("e and g alone", {"-eg"}, "y", 0, BANNER + ASK + "OK to run? \n\n", blink(), blink(), {}, RUNNING),
      go("g after a failure, no VDD switch", {"-gv", "blink.hex"}, "", 1,
         BANNER + opening("blink.hex") + "Verifying ...\n0000\r" + error("0000: read 3FFF, wanted 2805") + error(NO_CHIP_HINT) +
             error("Verify failed"),
         erased(), erased(), {}, HELD_IN_RESET),
  });
}

}  // namespace
