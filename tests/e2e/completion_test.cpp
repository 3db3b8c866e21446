// The bash completion, sourced into bash and asked for completions as
// readline would ask: COMP_WORDS and COMP_CWORD set, then COMPREPLY read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "hw.h"
#include "io/devices.h"
#include "support.h"

using namespace testing_support;

namespace {

using Words = std::vector<std::string>;

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The completions offered for the last word of line (the program first),
// sorted, with bash run in folder cwd.
Words complete(const Words& line, const std::string& cwd) {
  TempDir scratch;
  std::string script = "source " + quoted(source_path("completion/zot")) + "\n";
  script += "complete -p zot | grep -q -- '-F _zot' || echo 'not registered'\n";
  script += "COMP_WORDS=(" + quoted(ZOT_BINARY);
  for (const auto& w : line) script += " " + quoted(w);
  script += ")\nCOMP_CWORD=" + std::to_string(line.size()) + "\n";
  script += "_zot zot\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  write_file(scratch.file("ask.sh"), script);
  const std::string out = scratch.file("out");
  const std::string command = "cd " + quoted(cwd) + " && bash --norc --noprofile " +
                              quoted(scratch.file("ask.sh")) + " >" + quoted(out) + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  Words words;
  std::istringstream in(read_file(out));
  for (std::string w; std::getline(in, w);)
    if (!w.empty()) words.push_back(w);
  std::sort(words.begin(), words.end());
  return words;
}

// head + the digits after "16F" of every device whose name has that prefix.
Words devices_after(const std::string& head, const std::string& prefix) {
  Words words;
  for (const device_entry* row = device_table; row->name != nullptr; ++row) {
    const std::string number = std::string(row->name).substr(3);
    if (number.rfind(prefix, 0) == 0) words.push_back(head + number);
  }
  std::sort(words.begin(), words.end());
  return words;
}

Words circuits_after(const std::string& head, const std::string& prefix) {
  Words words;
  for (int n = 0; hw_table[n].setup != nullptr; ++n) {
    const std::string number = std::to_string(n);
    if (number.rfind(prefix, 0) == 0) words.push_back(head + number);
  }
  std::sort(words.begin(), words.end());
  return words;
}

struct CompletionCase {
  Words line;
  Words expected;
};

TEST(Completion, SwitchValuesAndLongOptions) {
  TempDir here;
  const std::vector<CompletionCase> cases = {
      {{"-f"}, devices_after("-f", "")},
      {{"-f87"}, devices_after("-f", "87")},
      {{"-ef62"}, devices_after("-ef", "62")},
      {{"-F8"}, devices_after("-F", "8")},
      {{"-h"}, circuits_after("-h", "")},
      {{"-sh1"}, circuits_after("-sh", "1")},
      {{"-f84", "-h"}, circuits_after("-h", "")},
      {{"--"}, {"--blank", "--circuits", "--decode", "--devices", "--help", "--identify", "--version"}},
      {{"--d"}, {"--decode", "--devices"}},
      {{"--i"}, {"--identify"}},
      // The lists stand alone, the chip jobs anywhere; c and t own the rest
      // of their group.
      {{"-f84", "--"}, {"--blank", "--decode", "--identify"}},
      {{"-f84", "--de"}, {"--decode"}},
      {{"-c3f"}, {}},
      {{"-t2f"}, {}},
      {{"-x"}, {}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& w : c.line) shown += w + " ";
    EXPECT_EQ(complete(c.line, here.path()), c.expected) << shown;
  }
}

TEST(Completion, TheFileArgumentOffersHexFilesAndFolders) {
  TempDir here;
  for (const char* name : {"blink.hex", "COPY.HEX", "notes.txt", "blink.hex.bak"}) write_file(here.file(name), "");
  ASSERT_EQ(std::system(("mkdir " + quoted(here.file("build"))).c_str()), 0);
  EXPECT_EQ(complete({"-f84", ""}, here.path()), (Words{"COPY.HEX", "blink.hex", "build"}));
  EXPECT_EQ(complete({"b"}, here.path()), (Words{"blink.hex", "build"}));
  EXPECT_EQ(complete({"-v", "n"}, here.path()), Words{});
}

}  // namespace
