// The simulated chip's state file under hostile conditions: other names for
// the file (links), files that are no state file, a planted link at a
// temporary's name, a save that fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "sim/chip.h"
#include "sim/state_file.h"
#include "support.h"

using namespace testing_support;

namespace {

const sim::Device& f84() { return *sim::find_device(84); }
const std::string HEX = source_path("examples/blink84.hex");
const std::string STATE = "the simulated chip's state file ";

std::map<std::string, std::string> sim_env(const std::string& state, const std::string& setup = "12") {
  return {{"ZQSIM", state}, {"ZQSETUP", setup}, {"ZQPORT", "1"}};
}

sim::Memory programmed() {
  sim::Memory m = sim::Memory::erased(f84());
  m.code[0] = 0x1234;
  return m;
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A symbolic link is followed: the chip stays in the real file, the link
// stays a link, and a run under either name holds the same lock.
TEST(StateFileSafety, SymbolicLinkNamesTheSameChip) {
  TempDir dir;
  const std::string real = dir.file("chip.hex"), link = dir.file("link.hex");
  ASSERT_EQ(symlink("chip.hex", link.c_str()), 0);  // dangling until the first run
  const RunResult r = run_zot({HEX}, sim_env(link));
  ASSERT_EQ(r.status, 0) << r.out;
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  sim::Memory m;
  bool created = true;
  std::string error;
  ASSERT_TRUE(sim::load_state(real, f84(), m, created, error)) << error;
  EXPECT_FALSE(created);
  EXPECT_EQ(m.code[0], 0x2805);

  sim::StateLock first, second;
  ASSERT_TRUE(first.acquire(link, error)) << error;
  EXPECT_FALSE(second.acquire(real, error));
  EXPECT_EQ(error, "the simulated chip " + real + " is in use by another run");
}

// While a run through the link waits at its question, a run through the
// real name is refused.
TEST(StateFileSafety, TwoNamesOfOneChipDoNotRunAtOnce) {
  TempDir dir;
  const std::string real = dir.file("chip.hex"), link = dir.file("link.hex");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ChildOptions o;
  o.args = {"-e"};
  o.env = sim_env(link, "PIMcrv-------i--o-mp");
  o.terminal = true;
  ChildProcess first(o);
  ASSERT_TRUE(first.wait_for_output("OK to program/read? ")) << first.out();
  const RunResult second = run_zot({HEX}, sim_env(real));
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.out.find("is in use by another run"), std::string::npos) << second.out;
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 1);
}

// Anything but a regular file with one name is refused, naming it, and left
// as it was.
TEST(StateFileSafety, OnlyARegularFileWithOneNameIsAStateFile) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex"), other = dir.file("other.hex");
  std::string error;
  ASSERT_TRUE(sim::save_state(chip, f84(), programmed(), error)) << error;
  ASSERT_EQ(link(chip.c_str(), other.c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  struct Case {
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      {other, STATE + other + " has 2 names (hard links); a chip is kept under one name"},
      {"/dev/null", STATE + "/dev/null is not a regular file"},
      {"/dev/zero", STATE + "/dev/zero is not a regular file"},
      {dir.file("folder"), STATE + dir.file("folder") + " is not a regular file (a folder)"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_zot({HEX}, sim_env(c.path));
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
  }
  sim::Memory m;
  bool created = false;
  error.clear();
  EXPECT_FALSE(sim::load_state(other, f84(), m, created, error));
  EXPECT_EQ(error, STATE + other + " has 2 names (hard links); a chip is kept under one name");
  struct stat st {};
  ASSERT_EQ(stat(chip.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);  // both names still name the one file
}

// The old temporary name was predictable (path.tmp.<pid>) and a link
// planted there was followed. The temporary is now created exclusively.
TEST(StateFileSafety, LinkPlantedAtTheOldTemporaryNameIsNotFollowed) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex"), victim = dir.file("victim");
  write_file(victim, "keep me");
  const std::string planted = chip + ".tmp." + std::to_string(getpid());
  ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
  std::string error;
  ASSERT_TRUE(sim::save_state(chip, f84(), programmed(), error)) << error;
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(files_in(dir.path()),
            (std::vector<std::string>{"chip.hex", "chip.hex.tmp." + std::to_string(getpid()), "victim"}));
  sim::Memory m;
  bool created = false;
  ASSERT_TRUE(sim::load_state(chip, f84(), m, created, error)) << error;
  EXPECT_EQ(m.code[0], 0x1234);
}

TEST(StateFileSafety, FileCutShortOrTooLargeIsRefused) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  std::string error;
  ASSERT_TRUE(sim::save_state(chip, f84(), programmed(), error)) << error;
  std::string text = read_file(chip);
  // Without its end record the file would read as a partly erased chip.
  const std::string cut = text.substr(0, text.size() / 2);
  write_file(chip, cut.substr(0, cut.rfind('\n') + 1));
  sim::Memory m;
  bool created = false;
  EXPECT_FALSE(sim::load_state(chip, f84(), m, created, error));
  EXPECT_NE(error.find("no end record"), std::string::npos) << error;
  // A huge file is not read into memory.
  ASSERT_EQ(truncate(chip.c_str(), 1 << 30), 0);
  error.clear();
  EXPECT_FALSE(sim::load_state(chip, f84(), m, created, error));
  EXPECT_NE(error.find("is larger than any chip's contents could be"), std::string::npos) << error;
}

// The save is the run's last result: when it fails the run fails, and says
// so on standard output like every error.
TEST(StateFileSafety, SaveThatFailsFailsTheRun) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  ASSERT_EQ(run_zot({HEX}, sim_env(chip)).status, 0);
  const std::string before = read_file(chip);
  ChildOptions o;
  o.args = {"-e"};
  o.env = sim_env(chip);
  o.file_size_limit = 1024;  // the state file does not fit
  ChildProcess child(o);
  child.close_input();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_NE(child.out().find("Erasing all ...\nZOT: cannot write " + STATE + chip + ": File too large\n"),
            std::string::npos)
      << child.out();
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(read_file(chip), before);
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"chip.hex", "chip.hex.lock"}));
}

}  // namespace
