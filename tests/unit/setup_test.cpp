// Setup strings and the built-in circuits: resolving a selection text,
// taking ZQSETUP's text, parsing a string into the circuit description,
// and the circuit table of the user documentation.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "hw.h"
#include "support.h"

using namespace testing_support;

namespace {

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }
  void TearDown() override { reset_all_state(); }
};

std::string text_of(const char* s) { return s == nullptr ? "(null)" : s; }

TEST_F(SetupTest, SelectResolvesRowNumbersAndRejectsEverythingElseShort) {
  struct Case {
    const char* text;
    int result;
    int16_t number;  // expected when accepted
    const char* label;
  };
  const Case cases[] = {
      {"0", 0, 0, "Arvel"},
      {"3", 0, 3, "Dellis"},
      {"8", 0, 8, "Istel"},
      {"13", 0, 13, "Norrik"},
      {"00000000003", 0, 3, "Dellis"},  // eleven digits
      {"65539", 0, 3, "Dellis"},        // low 16 bits
      {"14", 1, 0, nullptr},
      {"40000", 1, 0, nullptr},         // negative as a 16-bit number
      {"-1", 1, 0, nullptr},
      {"+3", 1, 0, nullptr},
      {" 3", 1, 0, nullptr},
      {"3a", 1, 0, nullptr},
      {"3 ", 1, 0, nullptr},
      {"", 1, 0, nullptr},
      {nullptr, 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text_of(c.text));
    reset_all_state();
    hw_setup.setup = c.text;
    hw_setup.label = "User defined";  // as the h switch leaves it
    hw_setup.number = -1;
    ASSERT_EQ(hw_select(), c.result);
    if (c.result == 0) {
      EXPECT_EQ(hw_setup.number, c.number);
      EXPECT_STREQ(hw_setup.setup, hw_table[c.number].setup);
      EXPECT_STREQ(hw_setup.label, c.label);
    } else {
      ASSERT_NE(hw_setup.setup, nullptr);
      EXPECT_STREQ(hw_setup.setup, "");
    }
  }
}

TEST_F(SetupTest, SelectTakesTwelveCharactersOrMoreAsASetupString) {
  struct Case {
    const char* text;
    const char* label_before;
    const char* label_after;
    int16_t number_after;
  };
  const Case cases[] = {
      {"SIM--MO--CI-", nullptr, "User defined", -1},
      {"SIM--MO--CI-", "", "User defined", -1},
      {"PIAcM--------i--o-Pr", "Istel", "Istel", 8},  // a label already set stays
      {"123456789012", nullptr, "User defined", -1},   // digits, but long: a string
      {"anything at all, any length", nullptr, "User defined", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reset_all_state();
    hw_setup.setup = c.text;
    hw_setup.label = c.label_before;
    hw_setup.number = c.label_before != nullptr && *c.label_before ? 8 : 0;
    ASSERT_EQ(hw_select(), 0);
    EXPECT_EQ(hw_setup.setup, c.text);
    EXPECT_STREQ(hw_setup.label, c.label_after);
    EXPECT_EQ(hw_setup.number, c.number_after);
  }
}

TEST_F(SetupTest, EnvironmentTextFillsOnlyAnEmptySelection) {
  setup_from_env(nullptr);
  EXPECT_EQ(hw_setup.setup, nullptr);

  const char* env = "SIM--MO--CI-";
  setup_from_env(env);
  EXPECT_EQ(hw_setup.setup, env);
  EXPECT_STREQ(hw_setup.label, "User defined");
  EXPECT_EQ(hw_setup.number, -1);

  // A selection already made (the h switch) wins.
  hw_setup.setup = "5";
  setup_from_env("3");
  EXPECT_STREQ(hw_setup.setup, "5");

  // After a rejection the empty text may be filled.
  hw_setup.setup = "x";
  ASSERT_EQ(hw_select(), 1);
  setup_from_env("3");
  EXPECT_STREQ(hw_setup.setup, "3");
}

struct Parsed {
  int16_t kind, runs, prompts, out, clk, in, vdd, mclr, pgm, read;
};

Parsed parsed() {
  return {hw_setup.kind,    hw_setup.runs,     hw_setup.prompts, hw_setup.out_pos,
          hw_setup.clk_pos, hw_setup.in_pos,   hw_setup.vdd_pos, hw_setup.mclr_pos,
          hw_setup.pgm_pos, hw_setup.read_pos};
}

void expect_parsed(const Parsed& want) {
  const Parsed got = parsed();
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.runs, want.runs);
  EXPECT_EQ(got.prompts, want.prompts);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.clk, want.clk);
  EXPECT_EQ(got.in, want.in);
  EXPECT_EQ(got.vdd, want.vdd);
  EXPECT_EQ(got.mclr, want.mclr);
  EXPECT_EQ(got.pgm, want.pgm);
  EXPECT_EQ(got.read, want.read);
}

TEST_F(SetupTest, ParseFillsKindFlagsAndLastPinOfEachSignal) {
  struct Case {
    const char* text;
    Parsed want;
  };
  const Case cases[] = {
      //                        kind runs prm  out  clk   in  vdd mclr  pgm read
      {"SIM--MO--CI-",         {1, 1, 1, -4, -7, -8, 0, -3, 0, 0}},
      {"PIAcM--------i--o-Pr", {0, 1, 0, 14, 1, 11, 0, -2, -16, 17}},
      {"PPA-OCVM----I-------", {0, 0, 0, -2, -3, -10, -4, -5, 0, 0}},
      {"PIAcrv-------i--o-mp", {0, 1, 0, 14, 1, 11, 3, 16, 17, 2}},
      {"spa--po--ci-",         {1, 0, 1, 4, 7, 8, 0, 0, 3, 0}},   // lower-case s, p, a
      {"PiA-oc--------------", {0, 0, 0, 2, 3, 0, 0, 0, 0, 0}},   // lower-case i: no run
      {"PIa-oc--------------", {0, 1, 1, 2, 3, 0, 0, 0, 0, 0}},   // lower-case a: prompts
      {"PPA-oo--------------", {0, 0, 0, 3, 0, 0, 0, 0, 0, 0}},   // later pin wins
      {"PPA-Oo--------------", {0, 0, 0, 3, 0, 0, 0, 0, 0, 0}},
      {"PPA-oO--------------", {0, 0, 0, -3, 0, 0, 0, 0, 0, 0}},
      {"PPA-xyz_#_----------", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},   // spares and others
      {"SIM-I-o--c--",         {1, 1, 1, 4, 7, -2, 0, 0, 0, 0}},  // IN on RD, no register
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reset_all_state();
    hw_setup.out_pos = 99;  // stale fields must be cleared
    hw_setup.setup = c.text;
    ASSERT_EQ(setup_parse(), 0);
    expect_parsed(c.want);
  }
}

TEST_F(SetupTest, ParseRejectsALengthThatDoesNotFitThePortKind) {
  struct Case {
    const char* text;
    int16_t kind;
  };
  const Case cases[] = {
      {"PPA-OCVM----", 0},                  // parallel needs 20
      {"PPA-OCVM----I--------", 0},         // 21
      {"PPA-OCVM----I------", 0},           // 19
      {"sIM--MO--CI-xxxxxxxx", 1},          // serial needs 12
      {"SIM--MO--CI", 1},
      {"SIM--MO--CI--", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reset_all_state();
    hw_setup.runs = 7;
    hw_setup.out_pos = 5;
    hw_setup.setup = c.text;
    EXPECT_EQ(setup_parse(), 1);
    EXPECT_EQ(hw_setup.kind, c.kind);
    EXPECT_EQ(hw_setup.runs, 7);  // the rest keeps its earlier values
    EXPECT_EQ(hw_setup.out_pos, 5);
  }
}

TEST_F(SetupTest, ParseOfAnEmptySelectionInstallsTheFallbackCircuit) {
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    reset_all_state();
    hw_setup.setup = text;
    ASSERT_EQ(setup_parse(), 0);
    EXPECT_EQ(hw_setup.number, FALLBACK_ROW);
    EXPECT_STREQ(hw_setup.label, "Istel");
    EXPECT_STREQ(hw_setup.setup, "PIAcM--------i--o-Pr");
    expect_parsed({0, 1, 0, 14, 1, 11, 0, -2, -16, 17});
  }
}

TEST_F(SetupTest, TableHasFourteenRowsThatAllParse) {
  int rows = 0;
  for (; hw_table[rows].setup != nullptr; ++rows) {
    SCOPED_TRACE(rows);
    reset_all_state();
    hw_setup.setup = hw_table[rows].setup;
    EXPECT_EQ(setup_parse(), 0);
    ASSERT_NE(hw_table[rows].label, nullptr);
  }
  EXPECT_EQ(rows, 14);
  EXPECT_STREQ(hw_table[FALLBACK_ROW].label, "Istel");
}

// ---- The circuit table of docs/circuits.md ---------------------------------

std::string pin_cell(int16_t position, int16_t kind) {
  if (position == 0) return "";
  const int pin = position < 0 ? -position : position;
  std::string cell = pin_name_table[pin + (kind == 1 ? 17 : 0)];
  if (position < 0) cell += " AL";
  return cell;
}

// One documentation table line per built-in circuit, made from hw_table.
std::vector<std::string> circuit_table_lines() {
  std::vector<std::string> lines;
  for (int16_t row = 0; hw_table[row].setup != nullptr; ++row) {
    reset_all_state();
    hw_setup.setup = hw_table[row].setup;
    setup_parse();
    std::ostringstream line;
    line << "| " << row << " | " << hw_table[row].label << " | `" << hw_table[row].setup
         << "` | " << (hw_setup.kind == 1 ? "COM" : "LPT") << " | "
         << (hw_setup.runs ? "yes" : "no") << " | " << (hw_setup.prompts ? "yes" : "no");
    for (int16_t pos : {hw_setup.out_pos, hw_setup.clk_pos, hw_setup.in_pos, hw_setup.vdd_pos,
                        hw_setup.mclr_pos, hw_setup.pgm_pos, hw_setup.read_pos})
      line << " | " << pin_cell(pos, hw_setup.kind);
    line << " |";
    lines.push_back(line.str());
  }
  return lines;
}

TEST_F(SetupTest, DocumentationTableMatchesTheBuiltInCircuits) {
  const std::string doc = read_file(source_path("docs/circuits.md"));
  ASSERT_FALSE(doc.empty()) << "docs/circuits.md is missing";
  std::string expected;
  for (const auto& line : circuit_table_lines()) expected += line + "\n";
  // The table sits between two markers so it can be replaced as a whole.
  const std::string begin = "<!-- circuit-table-begin -->\n", end = "<!-- circuit-table-end -->";
  const size_t from = doc.find(begin), to = doc.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::string table = doc.substr(from + begin.size(), to - from - begin.size());
  // Skip the header and the separator line.
  for (int i = 0; i < 2; ++i) table.erase(0, table.find('\n') + 1);
  EXPECT_EQ(table, expected) << "Replace the table rows in docs/circuits.md with:\n" << expected;
}

}  // namespace
