// Knowing the chip end to end: the real zot binary on the simulated circuit
// and chip, zot --identify and zot --blank on one chip of every configuration
// layout in every state (erased, programmed, protected, absent, another
// device named), and zot --decode offline. The chip's state file is written
// here as the hex text the simulator keeps, and must be byte for byte the
// same after every run: neither job writes to the chip.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

using namespace testing_support;

namespace {

using Env = std::map<std::string, std::string>;

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string error(const std::string& message) { return "ZOT: " + message + "\n"; }

// ---- The chip's contents as the simulator's state file --------------------------------------

struct Contents {
  std::map<unsigned, uint16_t> code;  // program word address -> word
  std::map<unsigned, uint8_t> data;   // data EEPROM byte -> value
  std::optional<uint16_t> config, config2;
};

// Byte-addressed Intel HEX: word a at byte 2a, low byte first; the
// configuration word at 0x400E (0x4010 the second), data byte k at 0x4200+2k.
std::string hex_of(const Contents& c) {
  std::string text;
  auto word = [&](unsigned address, uint16_t value) {
    const unsigned at = 2 * address, lo = value & 0xFFu, hi = value >> 8;
    const unsigned sum = 2 + (at >> 8) + (at & 0xFF) + lo + hi;
    char line[32];
    std::snprintf(line, sizeof line, ":02%04X00%02X%02X%02X\n", at, lo, hi, (0x100 - (sum & 0xFF)) & 0xFF);
    text += line;
  };
  for (const auto& [a, w] : c.code) word(a, w);
  for (const auto& [k, b] : c.data) word(0x2100 + k, b);
  if (c.config) word(0x2007, *c.config);
  if (c.config2) word(0x2008, *c.config2);
  return text + ":00000001FF\n";
}

// ---- One chip of every layout -------------------------------------------------------------------

struct Chip {
  const char* name;        // ZQSIMDEV and the f switch's value
  const char* full_name;   // as zot names it
  bool has_id;
  int config_words;
  uint16_t programmed;     // an unprotected configuration word, as it reads
  const char* field_line;  // one of its fields, decoded
  uint16_t protected_config;
  const char* other;       // an f switch value naming another device
};

const Chip CHIPS[] = {
    {"84", "16F84", false, 1, 0x3FF1, "  FOSC = 01 (XT oscillator)\n", 0x000F, "628A"},
    {"84A", "16F84A", true, 1, 0x3FF1, "  WDTE = 0 (watchdog off)\n", 0x000F, "628A"},
    {"628", "16F628", true, 1, 0x3F30, "  FOSC = 100 (INTRC oscillator: I/O on RA6 and RA7)\n", 0x0330,
     "84"},
    {"628A", "16F628A", true, 1, 0x3F30, "  FOSC = 100 (INTOSC oscillator: I/O on RA6 and RA7)\n",
     0x1F30, "877A"},
    {"877", "16F877", true, 1, 0x3F39, "  CP = 1111 (code protection off)\n", 0x0F09, "84"},
    {"872", "16F872", true, 1, 0x3F39, "  LVP = 0 (low-voltage programming off, RB3 digital I/O)\n",
     0x0F09, "628A"},
    {"877A", "16F877A", true, 1, 0x3F72, "  FOSC = 10 (HS oscillator)\n", 0x1F72, "88"},
    {"88", "16F88", true, 2, 0x3F30, "  CCPMX = 1 (CCP1 on RB0)\n", 0x1F30, "819"},
    {"819", "16F819", true, 1, 0x3F30, "  CCPMX = 1 (CCP1 on RB2)\n", 0x1F30, "84A"},
    {"86", "16F86", false, 1, 0x3FF1, "  FOSC = 01 (XT oscillator)\n", 0x000F, "628A"},
};

enum class State { erased, programmed, protected_chip, absent, other_device };

const char* state_name(State s) {
  switch (s) {
    case State::erased: return "erased";
    case State::programmed: return "programmed";
    case State::protected_chip: return "protected";
    case State::absent: return "absent";
    case State::other_device: return "another device named";
  }
  return "?";
}

const State STATES[] = {State::erased, State::programmed, State::protected_chip, State::absent,
                        State::other_device};

Contents contents_of(const Chip& chip, State state) {
  Contents c;
  if (state == State::erased) return c;
  c.code[5] = 0x1234;
  c.data[0] = 0x42;
  c.config = state == State::protected_chip ? chip.protected_config : chip.programmed;
  if (chip.config_words > 1) c.config2 = 0x3FFC;
  return c;
}

uint16_t config_of(const Chip& chip, State state) {
  const Contents c = contents_of(chip, state);
  return c.config ? *c.config : 0x3FFF;
}

struct Outcome {
  int status = -1;
  std::string out, err;
  bool untouched = false;    // the state file as it was
  bool nothing_written = false;  // the trace counts no programming cycle
  bool violated = true;
  bool powered_down = false;  // the chip left unpowered at the end
};

class Socket {
 public:
  Socket(const Chip& chip, State state) : Socket(chip, state, contents_of(chip, state)) {}
  Socket(const Chip& chip, State state, const Contents& contents) : chip_(chip), state_(state) {
    write_file(dir_.file("chip.hex"), hex_of(contents));
    // The simulator keeps the whole chip in its own layout: a run that only
    // opens the port (g alone) brings the file to it, so that the jobs'
    // runs can be checked byte for byte.
    Env plain = env();
    plain.erase("ZQSIMFAULT");
    const RunResult r = run_zot({"-g"}, plain, "", dir_.path());
    if (r.status != 0) ADD_FAILURE() << "the state file does not load: " << r.out;
  }

  RunResult run_with(const std::vector<std::string>& args) {
    return run_zot(args, env(), "", dir_.path());
  }

  Env env() const {
    Env env = {{"ZQSIM", dir_.file("chip.hex")}, {"ZQSIMDEV", chip_.name}, {"ZQSETUP", "12"},
               {"ZQPORT", "1"}, {"ZQPWRUP", "5"}, {"ZQSIMTRACE", dir_.file("trace.txt")}};
    if (state_ == State::absent) env["ZQSIMFAULT"] = "absent";
    return env;
  }

  Outcome run(const std::string& job, bool name_it = true) {
    std::vector<std::string> args = {job};
    if (name_it) args.push_back(std::string("-f") + (state_ == State::other_device ? chip_.other : chip_.name));
    const std::string before = read_file(dir_.file("chip.hex"));
    const RunResult r = run_zot(args, env(), "", dir_.path());
    const std::string trace = read_file(dir_.file("trace.txt"));
    Outcome o;
    o.status = r.status;
    o.out = r.out;
    o.err = r.err;
    o.untouched = read_file(dir_.file("chip.hex")) == before;
    o.nothing_written = trace.find(" 0 programming cycles") != std::string::npos;
    o.violated = trace.find("VIOLATION") != std::string::npos;
    o.powered_down = trace.find("\nfinal: VDD=off") != std::string::npos;
    return o;
  }

 private:
  const Chip& chip_;
  State state_;
  TempDir dir_;
};

const char* full_name_of(const char* f_value) {
  for (const Chip& c : CHIPS)
    if (std::string(c.name) == f_value) return c.full_name;
  return "?";
}

std::string no_answer_line(bool newer_row) {
  // A newer row's ID check stops the job before it begins; the original
  // rows reach the job, which says the same with its hint.
  if (newer_row)
    return error(
        "No device answers (device ID reads 3FFF): check that the chip sits in the socket the right "
        "way round, the programmer's supply and cable, and the setup");
  return error(
      "No device answers (device ID reads 3FFF): a 16F83/84 has no device ID and must be named with "
      "the f switch; otherwise check the chip, the supply, the cable and the setup");
}

bool newer_row(const Chip& chip) {
  const std::string n = chip.name;
  return n.back() == 'A' || n == "88" || n == "87" || n == "818" || n == "819";
}

// What a run that stops on the chip's identity prints, or "" when it goes on.
std::string identity_stop(const Chip& chip, State state) {
  if (state == State::absent && chip.has_id) return BANNER + no_answer_line(newer_row(chip));
  if (state == State::other_device) {
    if (!chip.has_id) return BANNER + no_answer_line(true);  // a 16F84 cannot answer for another row
    return BANNER + error(std::string("Device is ") + chip.full_name + ", not " + full_name_of(chip.other));
  }
  return "";
}

void expect_read_only(const Outcome& o, const std::string& what) {
  EXPECT_TRUE(o.untouched) << what;
  EXPECT_TRUE(o.nothing_written) << what;
  EXPECT_FALSE(o.violated) << what;
  EXPECT_TRUE(o.powered_down) << what;
  EXPECT_EQ(o.err, "") << what;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- zot --identify ------------------------------------------------------------------------------

TEST(Identify, EveryLayoutInEveryState) {
  for (const Chip& chip : CHIPS) {
    for (State state : STATES) {
      const std::string what = std::string(chip.name) + ", " + state_name(state);
      Socket socket(chip, state);
      const Outcome o = socket.run("--identify");
      expect_read_only(o, what);
      const std::string stop = identity_stop(chip, state);
      if (!stop.empty()) {
        EXPECT_EQ(o.status, 1) << what;
        EXPECT_EQ(o.out, stop) << what;
        continue;
      }
      // A 16F84 or 16F86 has no ID: an empty socket reads as an erased chip.
      const uint16_t config = state == State::absent ? 0x3FFF : config_of(chip, state);
      EXPECT_EQ(o.status, 0) << what << "\n" << o.out;
      const std::string head =
          chip.has_id ? BANNER + "Device: " + chip.full_name + "\nDevice ID: "
                      : BANNER + "Device: no device ID (" + chip.full_name + " as the f switch names it)\n";
      EXPECT_EQ(o.out.substr(0, head.size()), head) << what;
      EXPECT_NE(o.out.find("\nConfig: " + hex4(config) + "\n"), std::string::npos) << what << "\n" << o.out;
      if (state == State::programmed) {
        EXPECT_NE(o.out.find(chip.field_line), std::string::npos) << what << "\n" << o.out;
      }
      if (chip.config_words > 1 && state != State::erased && state != State::absent) {
        EXPECT_NE(o.out.find("\nConfig 2: 3FFC\n  IESO = 0 (internal/external switchover off)\n"),
                  std::string::npos)
            << what;
      }
      const bool locked = state == State::protected_chip;
      // The 16F83-86's one CP field protects the data EEPROM too.
      const std::string n = chip.name;
      const bool data_locked = locked && (n == "84" || n == "84A" || n == "86");
      EXPECT_TRUE(ends_with(o.out, std::string("Code protection: ") + (locked ? "on" : "off") +
                                       "\nData protection: " + (data_locked ? "on" : "off") +
                                       "\n"))
          << what << "\n" << o.out;
    }
  }
}

// The ID word names the chip without an f switch, with its revision.
TEST(Identify, TheDeviceIdNamesTheChipWithoutTheFSwitch) {
  for (const Chip& chip : CHIPS) {
    if (!chip.has_id) continue;
    Socket socket(chip, State::programmed);
    const Outcome o = socket.run("--identify", false);
    expect_read_only(o, chip.name);
    EXPECT_EQ(o.status, 0) << chip.name;
    const std::string head = BANNER + "Device: " + chip.full_name + "\nDevice ID: ";
    ASSERT_EQ(o.out.substr(0, head.size()), head) << chip.name;
    const unsigned id = static_cast<unsigned>(std::stoul(o.out.substr(head.size(), 4), nullptr, 16));
    EXPECT_NE(o.out.find("\nRevision: " + std::to_string(id & 0x1F) + "\n"), std::string::npos)
        << chip.name << "\n" << o.out;
  }
  // No ID, no f switch: nothing can be named.
  Socket f84(CHIPS[0], State::programmed);
  const Outcome o = f84.run("--identify", false);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, BANNER + no_answer_line(false));
}

TEST(Identify, SilentModeShowsNothingAndTheStatusTells) {
  struct Case {
    State state;
    const char* job;
    int status;
  };
  const Case cases[] = {{State::programmed, "--identify", 0}, {State::absent, "--identify", 1},
                        {State::erased, "--blank", 0},        {State::programmed, "--blank", 1},
                        {State::protected_chip, "--blank", 1}};
  for (const Case& c : cases) {
    Socket socket(CHIPS[3], c.state);
    const RunResult r = socket.run_with({c.job, "-s", "-f628A"});
    EXPECT_EQ(r.status, c.status) << c.job << ", " << state_name(c.state);
    EXPECT_EQ(r.out, "") << c.job << ", " << state_name(c.state);
  }
}

// The chip jobs are checked before the port is opened, as the other jobs.
TEST(Identify, RefusesWhatItCannotDo) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string out;
  };
  const std::string cannot = BANNER + USAGE + error("Hardware cannot verify device");
  const std::string no_job = BANNER + USAGE + error("--identify and --blank take no other job and no file");
  const std::vector<Case> cases = {
      {{"--identify", "-f628A"}, {{"ZQSETUP", "PPA-OCVM------------"}}, cannot},
      {{"--blank", "-n", "-f628A"}, {}, cannot},
      {{"--identify", "-e"}, {}, no_job},
      {{"--blank", "blink.hex"}, {}, no_job},
      {{"--identify", "-c3F10"}, {}, no_job},
      {{"--identify"}, {{"ZQPORT", "0"}}, BANNER + error(NO_PORT)},
      {{"--blank", "--identify"}, {}, USAGE + error("Only one of --identify, --blank and --decode")},
  };
  for (const Case& c : cases) {
    Socket socket(CHIPS[3], State::programmed);
    Env env = socket.env();
    for (const auto& [k, v] : c.env) env[k] = v;
    const RunResult r = run_zot(c.args, env);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, c.out) << shown;
  }
}

// ---- zot --blank ---------------------------------------------------------------------------------

TEST(Blank, EveryLayoutInEveryState) {
  for (const Chip& chip : CHIPS) {
    for (State state : STATES) {
      const std::string what = std::string(chip.name) + ", " + state_name(state);
      Socket socket(chip, state);
      const Outcome o = socket.run("--blank");
      expect_read_only(o, what);
      std::string want = identity_stop(chip, state);
      int status = 1;
      if (want.empty()) {
        switch (state) {
          case State::erased:
          case State::absent:  // a 16F84 has no ID: an empty socket reads as erased
            want = BANNER + "Reading ...\nBlank\n";
            status = 0;
            break;
          case State::programmed:
            want = BANNER + "Reading ...\n" +
                   error("Not blank: 0005 reads 1234 (" + std::to_string(chip.config_words + 2) +
                         " places not blank)");
            break;
          default:
            want = BANNER + error("Protected: program memory is code protected");
        }
      }
      EXPECT_EQ(o.status, status) << what;
      EXPECT_EQ(o.out, want) << what;
    }
  }
}

TEST(Blank, NamesTheFirstPlaceThatIsNotErased) {
  struct Case {
    Contents contents;
    std::string line;
  };
  Contents data_only;
  data_only.data[7] = 0x00;
  Contents config_only;
  config_only.config = 0x3FF7;
  Contents data_protected;
  data_protected.config = 0x3E30;
  const std::vector<Case> cases = {
      {data_only, error("Not blank: 2107 reads 0000 (1 place not blank)")},
      {config_only, error("Not blank: 2007 reads 3FF7 (1 place not blank)")},
  };
  for (const Case& c : cases) {
    Socket socket(CHIPS[3], State::erased, c.contents);
    const Outcome o = socket.run("--blank");
    EXPECT_EQ(o.status, 1) << c.line;
    EXPECT_EQ(o.out, BANNER + "Reading ...\n" + c.line);
  }
  Socket socket(CHIPS[3], State::erased, data_protected);
  const Outcome o = socket.run("--blank");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, BANNER + error("Protected: data EEPROM is code protected"));
}

}  // namespace

namespace {

// ---- zot --decode ---------------------------------------------------------------------------------

const std::string DECODED_628A_3F10 =
    "Config: 3F10\n"
    "  CP = 1 (code protection off)\n"
    "  CPD = 1 (data EEPROM not protected)\n"
    "  LVP = 0 (low-voltage programming off, RB4 digital I/O)\n"
    "  BOREN = 0 (brown-out reset off)\n"
    "  MCLRE = 0 (RA5 digital input, MCLR tied to VDD inside)\n"
    "  PWRTE = 0 (power-up timer on)\n"
    "  WDTE = 0 (watchdog off)\n"
    "  FOSC = 100 (INTOSC oscillator: I/O on RA6 and RA7)\n"
    "Code protection: off\n"
    "Data protection: off\n";

const std::string DECODED_88_3F10_3FFC =
    "Config: 3F10\n"
    "  CP = 1 (code protection off)\n"
    "  CCPMX = 1 (CCP1 on RB0)\n"
    "  DEBUG = 1 (in-circuit debugger off, RB6 and RB7 general I/O)\n"
    "  WRT = 11 (write protection off)\n"
    "  CPD = 1 (data EEPROM not protected)\n"
    "  LVP = 0 (low-voltage programming off, RB3 digital I/O)\n"
    "  BOREN = 0 (brown-out reset off)\n"
    "  MCLRE = 0 (RA5 digital input, MCLR tied to VDD inside)\n"
    "  PWRTEN = 0 (power-up timer on)\n"
    "  WDTEN = 0 (watchdog off)\n"
    "  FOSC = 100 (INTRC oscillator: I/O on RA6 and RA7)\n"
    "Config 2: 3FFC\n"
    "  IESO = 0 (internal/external switchover off)\n"
    "  FCMEN = 0 (fail-safe clock monitor off)\n"
    "Code protection: off\n"
    "Data protection: off\n";

const std::string DECODED_85_000F =
    "Config: 000F\n"
    "  CP = 0000000000 (program memory and data EEPROM code protected)\n"
    "  PWRTE = 1 (power-up timer off)\n"
    "  WDTE = 1 (watchdog on)\n"
    "  FOSC = 11 (RC oscillator)\n"
    "Code protection: on\n"
    "Data protection: on\n";

const std::string DECODED_872_2F29 =
    "Config: 2F29\n"
    "  CP = 1010 (not a data sheet setting)\n"
    "  DEBUG = 1 (in-circuit debugger off, RB6 and RB7 general I/O)\n"
    "  WRT = 1 (program memory writable by EECON control)\n"
    "  CPD = 1 (data EEPROM not protected)\n"
    "  LVP = 0 (low-voltage programming off, RB3 digital I/O)\n"
    "  BOREN = 0 (brown-out reset off)\n"
    "  PWRTE = 1 (power-up timer off)\n"
    "  WDTE = 0 (watchdog off)\n"
    "  FOSC = 01 (XT oscillator)\n"
    "Code protection: on\n"
    "Data protection: off\n";

TEST(Decode, WordsAndHexFilesOfflineForANamedDevice) {
  TempDir dir;
  Contents config_3f10;
  config_3f10.config = 0x3F10;
  Contents both_words = config_3f10;
  both_words.config2 = 0x3FFC;
  write_file(dir.file("blink.hex"), hex_of(config_3f10));
  write_file(dir.file("blink88.hex"), hex_of(both_words));
  Contents code_only;
  code_only.code[0] = 0x2805;
  write_file(dir.file("code.hex"), hex_of(code_only));
  write_file(dir.file("bad.hex"), ":02400E00103F\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"--decode", "-f628A", "3F10"}, 0, DECODED_628A_3F10},
      {{"-f628a", "3f10", "--decode"}, 0, DECODED_628A_3F10},
      {{"--decode", "-f628A", "blink.hex"}, 0, DECODED_628A_3F10},
      {{"--decode", "-f88", "3F10:3FFC"}, 0, DECODED_88_3F10_3FFC},
      {{"--decode", "-f88", "blink88.hex"}, 0, DECODED_88_3F10_3FFC},
      {{"--decode", "-f85", "000F"}, 0, DECODED_85_000F},
      {{"--decode", "-f872", "2F29"}, 0, DECODED_872_2F29},
      {{"--decode", "-s", "-f628A", "3F10"}, 0, ""},
      {{"--decode", "-f628A", "3F10:3FFF"}, 1, error("16F628A has one configuration word")},
      {{"--decode", "-f628A", "code.hex"}, 1, error("No configuration word in code.hex")},
      {{"--decode", "-f628A", "missing.hex"}, 1, error("Cannot open hexfile")},
      {{"--decode", "-f628A", "bad.hex"}, 1, std::string()},  // the reader's own error line
      {{"--decode", "-f628A"}, 1, USAGE + error("Need a configuration word or a file")},
      {{"--decode", "3F10"}, 1, USAGE + error("Need a device: name it with the f switch")},
      {{"--decode", "-f1024:64", "3F10"}, 1, USAGE + error("Need a device: name it with the f switch")},
      {{"--decode", "--blank", "-f628A", "3F10"}, 1,
       USAGE + error("Only one of --identify, --blank and --decode")},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // No simulator and no port: the decoding needs no hardware.
    const RunResult r = run_zot(c.args, {}, "", dir.path());
    EXPECT_EQ(r.status, c.status) << shown;
    if (!c.out.empty() || c.status == 0) {
      EXPECT_EQ(r.out, c.out) << shown;
    } else {
      EXPECT_EQ(r.out.rfind("ZOT: ", 0), 0u) << shown << r.out;
    }
    EXPECT_EQ(r.err, "") << shown;
  }
}

// ---- The verify mismatch of a configuration word ------------------------------------------------

TEST(VerifyMismatch, AConfigurationWordsLineIsFollowedByTheFieldsThatDiffer) {
  struct Case {
    const Chip& chip;
    Contents file;
    std::string lines;
  };
  Contents word1;
  word1.config = 0x3FF1;
  Contents word2;
  word2.config = 0x3FFF;
  word2.config2 = 0x3FFC;
  const std::vector<Case> cases = {
      {CHIPS[1], word1,
       "ZOT: 2007: read 3FFF, wanted 3FF1\n"
       "ZOT: 2007: fields differ: PWRTE read 1 wanted 0, WDTE read 1 wanted 0, FOSC read 11 wanted 01\n"},
      {CHIPS[7], word2,
       "ZOT: 2008: read 3FFF, wanted 3FFC\n"
       "ZOT: 2008: fields differ: IESO read 1 wanted 0, FCMEN read 1 wanted 0\n"},
  };
  for (const Case& c : cases) {
    Socket socket(c.chip, State::erased);
    TempDir dir;
    write_file(dir.file("c.hex"), hex_of(c.file));
    const RunResult r = socket.run_with({std::string("-f") + c.chip.name, "-v", dir.file("c.hex")});
    EXPECT_EQ(r.status, 1) << c.chip.name;
    EXPECT_EQ(r.out, BANNER + "Opening " + dir.file("c.hex") + " ...\nVerifying ...\n" +
                         (c.chip.config_words > 1 ? "0000\r0000\r" : "0000\r") + c.lines +
                         error("Verify failed"))
        << c.chip.name;
  }
}

}  // namespace
