// zot --devices and zot --circuits against the tables they come from, and
// the device lists of the README and the manual page against the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hw.h"
#include "io/devices.h"
#include "prog.h"
#include "support.h"

using namespace testing_support;

namespace {

using Fields = std::vector<std::string>;

// The family names as the documentation gives them.
const std::map<device_family, std::string> FAMILY_NAMES = {
    {device_family::f83_84, "16F83/84"},  {device_family::f84a, "16F84A"},
    {device_family::f62x, "16F62x"},      {device_family::f62xa, "16F62xA"},
    {device_family::f87x, "16F87x"},      {device_family::f87xa, "16F87xA"},
    {device_family::f87_88, "16F87/88"},  {device_family::f818_819, "16F818/819"},
};

// What every device row shows: name, program words, data bytes, device ID
// (four hex digits, or "none") and family.
std::vector<Fields> expected_device_rows() {
  std::vector<Fields> rows;
  for (const device_entry* row = device_table; row->name != nullptr; ++row) {
    char id[8] = "none";
    if (row->id_mask != 0) std::snprintf(id, sizeof id, "%04X", static_cast<unsigned>(row->device_id));
    rows.push_back({row->name, std::to_string(row->code_words), std::to_string(row->data_bytes), id,
                    FAMILY_NAMES.at(row->family)});
  }
  return rows;
}

Fields words_of(const std::string& line) {
  Fields words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The cells of a Markdown table row ("| a | b |"), trimmed.
Fields cells_of(const std::string& line) {
  Fields cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] != '|') {
      cell += line[i];
      continue;
    }
    const size_t first = cell.find_first_not_of(' ');
    const size_t last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    cell.clear();
  }
  return cells;
}

// The lines of text that split into fields whose first one names a PIC16F
// device; device_rows_of keeps them in order.
std::vector<Fields> device_rows_of(const std::string& text, bool markdown) {
  std::vector<Fields> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (markdown && line.rfind("| ", 0) != 0) continue;
    const Fields fields = markdown ? cells_of(line) : words_of(line);
    if (fields.size() == 5 && fields[0].rfind("16F", 0) == 0) rows.push_back(fields);
  }
  return rows;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Lists, EveryFamilyHasItsName) {
  for (const auto& [family, name] : FAMILY_NAMES) EXPECT_EQ(device_family_name(family), name);
}

TEST(Lists, DevicesListsEveryRowOfTheTableWithItsValues) {
  const RunResult r = run_zot({"--devices"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  const std::vector<Fields> expected = expected_device_rows();
  ASSERT_EQ(lines.size(), expected.size() + 1) << r.out;
  EXPECT_EQ(words_of(lines[0]), (Fields{"Device", "Code", "words", "Data", "bytes", "Device", "ID", "Family"}));
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(words_of(lines[i + 1]), expected[i]) << lines[i + 1];
}

TEST(Lists, CircuitsListsEveryBuiltInCircuitWithNumberNameSetupAndPort) {
  const RunResult r = run_zot({"--circuits"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  int rows = 0;
  while (hw_table[rows].setup != nullptr) ++rows;
  ASSERT_EQ(lines.size(), static_cast<size_t>(rows) + 1) << r.out;
  EXPECT_EQ(words_of(lines[0]), (Fields{"No.", "Name", "Setup", "string", "Port"}));
  for (int n = 0; n < rows; ++n) {
    const std::string setup = hw_table[n].setup;
    const std::string kind = (setup[0] == 'S' || setup[0] == 's') ? "serial" : "parallel";
    EXPECT_EQ(words_of(lines[n + 1]), (Fields{std::to_string(n), hw_table[n].label, setup, kind}));
  }
}

TEST(Lists, SerialAndParallelCircuitsAreBothAmongTheBuiltIns) {
  // Row 5 is a serial circuit and row 8 a parallel one.
  const std::vector<std::string> lines = lines_of(run_zot({"--circuits"}).out);
  ASSERT_GT(lines.size(), 9u);
  EXPECT_EQ(words_of(lines[6]).back(), "serial");
  EXPECT_EQ(words_of(lines[9]).back(), "parallel");
}

TEST(Lists, CountOnlyAsTheOneArgument) {
  // With a second argument each is read as a switch group: "--devices"
  // holds d, e, v, then the unknown i; "--circuits" is a configuration
  // word, so the run needs hardware.
  const RunResult devices = run_zot({"--devices", "x.hex"});
  EXPECT_EQ(devices.status, 1);
  EXPECT_EQ(devices.out, USAGE + "ZOT: Unknown switch\n");
  const RunResult circuits = run_zot({"--circuits", "x.hex"});
  EXPECT_EQ(circuits.status, 1);
  EXPECT_EQ(circuits.out, BANNER + USAGE + "ZOT: No hardware specified\n");
}

TEST(Lists, ReadmeListsEveryDeviceOfTheTable) {
  EXPECT_EQ(device_rows_of(read_file(source_path("README.md")), true), expected_device_rows());
}

TEST(Lists, ManualPageListsEveryDeviceOfTheTable) {
  EXPECT_EQ(device_rows_of(read_file(source_path("man/zot.1")), false), expected_device_rows());
}

}  // namespace
