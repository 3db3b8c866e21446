// Golden traces: what a user and a chip can observe of each job on each
// circuit, kept as small text files and compared byte for byte. Each case
// runs the real zot binary on the simulated circuit and chip and records the
// arguments and environment, the exit status, standard output, the chip's
// contents afterwards, the dump file, and the port register trace: how many
// accesses, a digest of the whole sequence (each access with the virtual
// time since the one before), the trace's last lines, and its first
// accesses in full.
//
// ZOT_GOLDEN_REGENERATE=1 writes the files instead of comparing them;
// ZOT_GOLDEN_TRACES=DIR also writes each case's whole normalised trace into
// DIR. scripts/golden.sh does both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

using namespace testing_support;

namespace {

using Env = std::map<std::string, std::string>;

const char* const FILES_DIR = "tests/golden/files";
const char* const FIXTURES_DIR = "tests/golden/fixtures";
constexpr size_t HEAD_ACCESSES = 40;

// ---- The matrix ----------------------------------------------------------------

struct Circuit {
  std::string name;       // file name part
  std::string describe;   // for the golden text
  Env env;                // the hardware selection
  std::vector<std::string> args;  // switches before the job's own
  std::string device;     // ZQSIMDEV
};

// The fourteen built-in rows, each on one of the four port numbers and with
// a simulated chip of a family it can program (Lurin has no MCLR line: only
// low-voltage programming reaches a 62x/87x), then one setup string of each
// port kind.
std::vector<Circuit> circuits() {
  static const char* const labels[14] = {"arvel", "bexor", "corvan", "dellis", "embra",
                                         "fintor", "gavros", "hesk", "istel", "jandor",
                                         "kelvo", "lurin", "mavet", "norrik"};
  static const char* const devices[14] = {"84", "83", "84", "84", "84", "84", "84",
                                          "84", "627", "84", "877", "628", "876", "84"};
  std::vector<Circuit> list;
  for (int row = 0; row < 14; ++row) {
    char name[32];
    std::snprintf(name, sizeof name, "row%02d-%s", row, labels[row]);
    const std::string port = std::to_string(row % 4 + 1);
    list.push_back({name, "built-in row " + std::to_string(row) + " on port " + port,
                    {{"ZQSETUP", std::to_string(row)}, {"ZQPORT", port}},
                    {},
                    devices[row]});
  }
  // Parallel: OUT on two data pins, D0/D1 held low, VDD active-low, READ on
  // /INIT; can run, prompts. Serial, from the h switch: IN on DSR, MCLR
  // active-low on TD; can run, no prompts.
  list.push_back({"user-lpt", "setup string from ZQSETUP on port 3",
                  {{"ZQSETUP", "PIM-__ocVmo-i-----r-"}, {"ZQPORT", "3"}},
                  {},
                  "873"});
  list.push_back({"user-com", "setup string from the h switch on port 2",
                  {},
                  {"-hSIA--Mo-ic--:2"},
                  "84"});
  return list;
}

struct Job {
  std::string name;
  std::vector<std::string> args;
  std::string chip;  // fixture state file of the chip in the socket; empty: erased (no file)
  std::string keys;  // standard input; its end answers like ^C
  Env env = {};
};

// Small sizes keep every trace short: 16 program words and 8 data bytes.
// The program file (fixtures/program.hex) has four code words, two data
// bytes, the ID words and the configuration word 3FF1. The chips in the
// socket: program.hex as programmed; chip_differs.hex with code word 2
// changed; chip_protected.hex with configuration 0081 (code and data
// protected on every family, low-voltage programming still on);
// chip_other.hex with other words, IDs and configuration, and a code word
// and a data byte beyond the program file's.
std::vector<Job> jobs() {
  const std::string size = "-f16:8";
  const std::string yes = "yyyy";
  return {
      {"program", {size, "prog.hex"}, "", yes},
      {"program-again", {size, "prog.hex"}, "program.hex", yes},
      {"verify-good", {size, "-v", "prog.hex"}, "program.hex", yes},
      {"verify-bad", {size, "-v", "prog.hex"}, "chip_differs.hex", yes},
      {"erase", {size, "-e"}, "program.hex", yes},
      {"erase-protected", {size, "-e"}, "chip_protected.hex", yes},
      {"update", {size, "-u", "prog.hex"}, "chip_other.hex", yes},
      {"update-erase", {size, "-eu", "prog.hex"}, "chip_other.hex", yes},
      {"config", {size, "-c3FF5"}, "program.hex", yes},
      {"dump", {size, "-d", "dump.hex"}, "program.hex", yes},
      // The sizes from the device table's row: every one of 512 words and 64 bytes.
      {"dump-f83", {"-f83", "-d", "dump.hex"}, "program.hex", yes},
      {"go", {size, "-g"}, "program.hex", yes},
      {"go-after-program", {size, "-g", "prog.hex"}, "", yes},
      // Twelve keys: one whole pass of every circuit and the start of a
      // second; the end of input then leaves at the next "^C to exit".
      {"testmode", {}, "program.hex", "yyyyyyyyyyyy", {{"ZQDEBUG", "1"}}},
  };
}

struct Case {
  Circuit circuit;
  Job job;
  std::string name() const { return circuit.name + "-" + job.name; }
  std::string test_name() const {
    std::string n = name();
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
  }
};

std::vector<Case> all_cases() {
  std::vector<Case> list;
  for (const auto& c : circuits())
    for (const auto& j : jobs()) list.push_back({c, j});
  return list;
}

// ---- Text helpers --------------------------------------------------------------

// One line of output as text: CR, tab, backslash and other non-printables escaped.
std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\\') {
      out += "\\\\";
    } else if (ch < 0x20 || ch >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A text block, each line behind "> "; a last line without its newline is marked.
std::string block(const std::string& text) {
  if (text.empty()) return "  (empty)\n";
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out += "> " + escaped(text.substr(start)) + "\n  (no newline at the end)\n";
      break;
    }
    out += "> " + escaped(text.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

uint64_t fnv1a(uint64_t hash, const std::string& text) {
  for (unsigned char ch : text) {
    hash ^= ch;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}
constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;

std::string hex64(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

std::string microseconds(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "+%llu.%03llu", static_cast<unsigned long long>(ns / 1000),
                static_cast<unsigned long long>(ns % 1000));
  return text;
}

// ---- The trace, normalised -------------------------------------------------------

// The simulator's text trace as a sequence: each access with the virtual
// time since the access before it, the chip's events and violations in
// between (timed the same way), and the header and closing lines.
struct Trace {
  std::string header;
  std::vector<std::string> accesses;  // "+dt W reg 0xADDR=0xVV": registers only
  std::vector<std::string> lines;     // accesses with the chip's levels, events, violations
  std::vector<size_t> access_line;    // index into lines of each access
  std::vector<std::string> closing;   // summary and final line
};

// "     25010.052 us  rest" -> time in ns and rest; false for an untimed line.
bool split_stamp(const std::string& line, uint64_t& ns, std::string& rest) {
  unsigned long long whole = 0, frac = 0;
  int used = 0;
  if (std::sscanf(line.c_str(), " %llu.%3llu us  %n", &whole, &frac, &used) != 2 || used == 0)
    return false;
  ns = whole * 1000 + frac;
  rest = line.substr(static_cast<size_t>(used));
  return true;
}

Trace normalise(const std::string& text, const std::string& dir) {
  Trace t;
  const std::vector<std::string> raw = lines_of(replaced(text, dir, "<dir>"));
  uint64_t last = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    uint64_t ns = 0;
    std::string rest;
    if (!split_stamp(raw[i], ns, rest)) {
      if (i == 0)
        t.header = raw[i];
      else
        t.closing.push_back(raw[i]);
      continue;
    }
    const std::string dt = microseconds(ns >= last ? ns - last : 0);
    std::istringstream in(rest);
    std::string kind, reg, address, equals, value, levels;
    if ((rest.rfind("write ", 0) == 0 || rest.rfind("read ", 0) == 0) &&
        (in >> kind >> reg >> address >> equals >> value) && equals == "=") {
      std::getline(in, levels);
      levels.erase(0, levels.find_first_not_of(' '));
      const std::string access =
          dt + " " + (kind == "write" ? "W" : "R") + " " + reg + " " + address + "=" + value;
      t.accesses.push_back(access);
      t.access_line.push_back(t.lines.size());
      t.lines.push_back(access + (levels.empty() ? "" : "  " + levels));
      last = ns;
    } else {
      t.lines.push_back(dt + " " + rest);  // chip: ... or VIOLATION: ...
    }
  }
  return t;
}

uint64_t digest(const std::vector<std::string>& lines) {
  uint64_t h = FNV_OFFSET;
  for (const auto& l : lines) h = fnv1a(fnv1a(h, l), "\n");
  return h;
}

// ---- The chip's contents, read from the state file --------------------------------

// Every word that is not blank, by region, from the byte-addressed state
// file (program word a at byte 2a, configuration space at 0x4000, data
// EEPROM byte k at 0x4200 + 2k). Read here rather than by the simulator's
// own reader, so the record does not lean on the code it checks.
std::string chip_contents(const std::string& hex) {
  std::map<uint32_t, uint8_t> bytes;
  uint32_t upper = 0;
  for (const auto& line : lines_of(hex)) {
    if (line.size() < 11 || line[0] != ':') continue;
    auto byte_at = [&](size_t i) {
      return static_cast<unsigned>(std::strtoul(line.substr(1 + 2 * i, 2).c_str(), nullptr, 16));
    };
    const unsigned count = byte_at(0), type = byte_at(3);
    const uint32_t address = byte_at(1) << 8 | byte_at(2);
    if (line.size() < 11 + 2 * count) return "  (state file damaged)\n";
    if (type == 4 && count == 2) upper = (byte_at(4) << 8 | byte_at(5)) << 16;
    if (type == 0)
      for (unsigned k = 0; k < count; ++k) bytes[upper + address + k] = static_cast<uint8_t>(byte_at(4 + k));
  }
  auto byte = [&](uint32_t a, uint8_t blank) {
    auto it = bytes.find(a);
    return it == bytes.end() ? blank : it->second;
  };
  std::map<std::string, std::vector<std::string>> regions;
  std::set<uint32_t> words;
  for (const auto& [a, v] : bytes) words.insert(a & ~1u);
  for (uint32_t a : words) {
    const unsigned w = byte(a, 0xFF) | byte(a + 1, 0x3F) << 8;
    char item[24];
    if (a < 0x4000 && w != 0x3FFF) {
      std::snprintf(item, sizeof item, "%04X=%04X", a / 2, w);
      regions["code"].push_back(item);
    } else if (a >= 0x4000 && a < 0x4200 && w != 0x3FFF) {
      std::snprintf(item, sizeof item, "%04X=%04X", a / 2, w);
      regions["config space"].push_back(item);
    } else if (a >= 0x4200 && byte(a, 0xFF) != 0xFF) {
      std::snprintf(item, sizeof item, "%02X=%02X", (a - 0x4200) / 2, byte(a, 0xFF));
      regions["data"].push_back(item);
    }
  }
  if (regions.empty()) return "  erased\n";
  std::string out;
  for (const char* name : {"code", "config space", "data"}) {
    const auto& items = regions[name];
    for (size_t i = 0; i < items.size(); i += 8) {
      out += std::string("  ") + name + ":";
      for (size_t k = i; k < items.size() && k < i + 8; ++k) out += " " + items[k];
      out += "\n";
    }
  }
  return out;
}

// ---- One case ------------------------------------------------------------------

std::string quoted_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out.empty() ? "(none)" : out;
}

struct Recorded {
  std::string golden;  // the golden text
  std::string full;    // the golden text and the whole normalised trace
};

Recorded record(const Case& c) {
  TempDir dir;
  const std::string fixtures = source_path(FIXTURES_DIR) + "/";
  write_file(dir.file("prog.hex"), read_file(fixtures + "program.hex"));
  if (!c.job.chip.empty()) write_file(dir.file("chip.hex"), read_file(fixtures + c.job.chip));

  Env env = c.circuit.env;
  env["ZQSIM"] = dir.file("chip.hex");
  env["ZQSIMDEV"] = c.circuit.device;
  env["ZQSIMTRACE"] = dir.file("trace.txt");
  for (const auto& [k, v] : c.job.env) env[k] = v;
  std::vector<std::string> args = c.circuit.args;
  args.insert(args.end(), c.job.args.begin(), c.job.args.end());

  const RunResult r = run_zot(args, env, c.job.keys, dir.path());
  auto clean = [&](const std::string& text) { return replaced(text, dir.path(), "<dir>"); };

  std::ostringstream g;
  g << "case: " << c.name() << "\n";
  g << "circuit: " << c.circuit.describe << ", simulated chip " << c.circuit.device << "\n";
  g << "args: " << quoted_args(args) << "\n";
  g << "env:";
  for (const auto& [k, v] : env) g << " " << k << "=" << clean(v);
  g << "\n";
  g << "stdin: \"" << escaped(c.job.keys) << "\"\n";
  g << "chip before: " << (c.job.chip.empty() ? "erased (no state file)" : c.job.chip) << "\n";
  g << "exit status: " << r.status << "\n";
  g << "stdout:\n" << block(clean(r.out));
  g << "stderr:\n" << block(clean(r.err));
  const std::string dump_path = dir.file("dump.hex");
  if (std::filesystem::exists(dump_path)) g << "dump.hex:\n" << block(read_file(dump_path));
  g << "chip after:\n"
    << (std::filesystem::exists(dir.file("chip.hex")) ? chip_contents(read_file(dir.file("chip.hex")))
                                                      : "  (no state file)\n");

  const std::string trace_path = dir.file("trace.txt");
  Trace t;
  if (std::filesystem::exists(trace_path)) {
    t = normalise(read_file(trace_path), dir.path());
    g << "trace: " << t.header << "\n";
    g << "accesses: " << t.accesses.size() << "\n";
    g << "access digest: fnv1a64 " << hex64(digest(t.accesses)) << "\n";
    g << "trace lines (with levels, chip events, violations): " << t.lines.size() << "\n";
    g << "trace digest: fnv1a64 " << hex64(digest(t.lines)) << "\n";
    for (const auto& l : t.closing) g << l << "\n";
    g << "first accesses (us since the previous one):\n";
    const size_t head_end = t.accesses.size() > HEAD_ACCESSES ? t.access_line[HEAD_ACCESSES]
                                                               : t.lines.size();
    size_t shown = 0;
    for (size_t i = 0; i < head_end; ++i) {
      const bool access = shown < t.access_line.size() && t.access_line[shown] == i;
      if (access) {
        g << "  " << t.accesses[shown++] << "\n";
      } else {
        g << "    " << t.lines[i] << "\n";
      }
    }
  } else {
    g << "trace: (none: the port was not opened)\n";
  }

  Recorded rec;
  rec.golden = g.str();
  rec.full = rec.golden + "whole trace:\n";
  for (const auto& l : t.lines) rec.full += "  " + l + "\n";
  return rec;
}

std::string golden_path(const Case& c) {
  return source_path(FILES_DIR) + "/" + c.name() + ".txt";
}

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// Where two texts first differ, with the lines around it.
std::string first_difference(const std::string& want, const std::string& got) {
  const auto a = lines_of(want), b = lines_of(got);
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  std::ostringstream out;
  out << "first difference at line " << i + 1 << ":\n";
  out << "  golden: " << (i < a.size() ? a[i] : "(end of file)") << "\n";
  out << "  now:    " << (i < b.size() ? b[i] : "(end of text)") << "\n";
  const std::string line = i < a.size() ? a[i] : (i < b.size() ? b[i] : "");
  if (line.rfind("access digest", 0) == 0 || line.rfind("accesses", 0) == 0)
    out << "The port register accesses changed. ";
  else if (line.rfind("trace digest", 0) == 0 || line.rfind("trace lines", 0) == 0)
    out << "The register accesses are the same; the chip's view of them (levels, events) changed. ";
  out << "To see the whole traces, run scripts/golden.sh DIR on both commits and diff the folders. "
         "If the change is meant, name it and regenerate with scripts/golden.sh.\n";
  return out.str();
}

class GoldenTrace : public ::testing::TestWithParam<Case> {};

TEST_P(GoldenTrace, Matches) {
  const Case& c = GetParam();
  const Recorded rec = record(c);
  const std::string path = golden_path(c);

  if (const char* traces = std::getenv("ZOT_GOLDEN_TRACES"); traces != nullptr && *traces != '\0') {
    std::filesystem::create_directories(traces);
    write_file(std::string(traces) + "/" + c.name() + ".trace", rec.full);
  }
  if (env_on("ZOT_GOLDEN_REGENERATE")) {
    std::filesystem::create_directories(source_path(FILES_DIR));
    write_file(path, rec.golden);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path))
      << "no golden file " << path << ": write it with scripts/golden.sh";
  const std::string want = read_file(path);
  if (want != rec.golden) {
    ADD_FAILURE() << c.name() << ": the run no longer matches " << path << "\n"
                  << first_difference(want, rec.golden);
    EXPECT_EQ(rec.golden, want);  // the whole texts, with gtest's line diff
  }
}

// The same run twice gives the same text: nothing in the record depends on
// the moment, the temporary folder or the process.
TEST(GoldenRecord, RepeatsExactly) {
  const Case c = {circuits()[6], jobs()[0]};
  EXPECT_EQ(record(c).full, record(c).full);
}

// A golden file that belongs to no case is a leftover of a renamed case.
TEST(GoldenRecord, EveryFileBelongsToACase) {
  if (env_on("ZOT_GOLDEN_REGENERATE")) GTEST_SKIP() << "regenerating";
  std::set<std::string> names;
  for (const auto& c : all_cases()) names.insert(c.name() + ".txt");
  for (const auto& entry : std::filesystem::directory_iterator(source_path(FILES_DIR)))
    EXPECT_TRUE(names.count(entry.path().filename().string()) == 1)
        << entry.path() << " belongs to no golden case: remove it or restore its case";
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenTrace, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.test_name();
                         });

}  // namespace
