// The dump into a named file: written whole under a temporary name and
// renamed into place, or not at all, leaving any existing file untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "hex.h"
#include "hex_support.h"
#include "hw.h"
#include "support.h"

using namespace hex_support;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

std::string expected_dump() {
  return written_by([](FILE* s) { dump_hex_file(s); });
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : saved_(umask(mask)) {}
  ~UmaskGuard() { umask(saved_); }

 private:
  mode_t saved_;
};

TEST(DumpToFile, NewFileInBothVariants) {
  for (int16_t format : {0, 1}) {
    SCOPED_TRACE(format);
    example_image();
    dump_format = format;
    TempDir dir;
    const std::string name = dir.file("out.hex");
    const char* reason = "untouched";
    EXPECT_EQ(dump_to_file(name.c_str(), &reason), 1);
    EXPECT_STREQ(reason, "untouched");
    EXPECT_EQ(read_file(name), expected_dump());
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.hex"});
  }
  EXPECT_EQ(expected_dump().substr(0, 12), ":02000000018");
}

// A new file gets the mode that creating it with fopen would give.
TEST(DumpToFile, NewFileModeFollowsTheUmask) {
  for (mode_t mask : {mode_t(022), mode_t(027), mode_t(0)}) {
    SCOPED_TRACE(mask);
    example_image();
    TempDir dir;
    UmaskGuard guard(mask);
    const char* reason = nullptr;
    ASSERT_EQ(dump_to_file(dir.file("new.hex").c_str(), &reason), 1);
    EXPECT_EQ(mode_of(dir.file("new.hex")), 0666 & ~mask);
  }
}

// An existing file is replaced whole and keeps its permission bits.
TEST(DumpToFile, ExistingFileReplacedKeepingItsMode) {
  for (mode_t mode : {mode_t(0600), mode_t(0751)}) {
    SCOPED_TRACE(mode);
    example_image();
    TempDir dir;
    const std::string name = dir.file("old.hex");
    write_file(name, std::string(100000, 'x'));
    ASSERT_EQ(chmod(name.c_str(), mode), 0);
    const char* reason = nullptr;
    EXPECT_EQ(dump_to_file(name.c_str(), &reason), 1);
    EXPECT_EQ(read_file(name), expected_dump());
    EXPECT_EQ(mode_of(name), mode);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"old.hex"});
  }
}

// A disk that fills up part way: nothing is renamed, the old file stays,
// the temporary file is gone. The file size limit stands in for the disk.
TEST(DumpToFile, FullDiskLeavesTheOldFile) {
  blank_image();
  code_last = 8191;  // some 46 KB of records
  TempDir dir;
  const std::string name = dir.file("keep.hex");
  write_file(name, "old contents\n");

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const char* reason = nullptr;
  int16_t result = dump_to_file(name.c_str(), &reason);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(result, 0);
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(std::string(reason), "Cannot create hexfile " + name + ": File too large");
  EXPECT_EQ(read_file(name), "old contents\n");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"keep.hex"});
}

struct CreateFailure {
  const char* name;
  std::string relative;  // under the TempDir
  const char* cause;
};

class CannotCreate : public ::testing::TestWithParam<CreateFailure> {};

// The target cannot be written: result 0, the reason, nothing changed.
TEST_P(CannotCreate, FailsWithTheReasonAndChangesNothing) {
  example_image();
  TempDir dir;
  write_file(dir.file("plain"), "plain\n");
  std::filesystem::create_directory(dir.file("folder"));
  write_file(dir.file("folder/inside"), "inside\n");
  const std::string name = dir.file(GetParam().relative);
  const char* reason = nullptr;
  EXPECT_EQ(dump_to_file(name.c_str(), &reason), 0);
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(std::string(reason), "Cannot create hexfile " + name + ": " + GetParam().cause);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"plain", "folder"}));
  EXPECT_EQ(names_in(dir.file("folder")), std::set<std::string>{"inside"});
  EXPECT_EQ(read_file(dir.file("plain")), "plain\n");
}

INSTANTIATE_TEST_SUITE_P(Targets, CannotCreate,
                         ::testing::Values(CreateFailure{"TargetIsAFolder", "folder", "Is a directory"},
                                           CreateFailure{"MissingFolder", "missing/out.hex", "No such file or directory"},
                                           CreateFailure{"FileAsFolder", "plain/out.hex", "Not a directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root may write anywhere, so the dump runs in a child process that gives
// up root first; the child hands back its result and reason through a pipe.
TEST(DumpToFile, ReadOnlyFolder) {
  example_image();
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir.file("ro");
  std::filesystem::create_directory(folder);
  const std::string name = folder + "/old.hex";
  write_file(name, "old\n");
  ASSERT_EQ(chmod(name.c_str(), 0644), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    const char* reason = "";
    int16_t result = dump_to_file(name.c_str(), &reason);
    ssize_t ignored = write(fds[1], reason, std::strlen(reason));
    (void)ignored;
    _exit(result);
  }
  close(fds[1]);
  std::string reason;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) reason.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  chmod(folder.c_str(), 0755);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(reason, "Cannot create hexfile " + name + ": Permission denied");
  EXPECT_EQ(read_file(name), "old\n");
  EXPECT_EQ(names_in(folder), std::set<std::string>{"old.hex"});
}

// A symbolic link stays a link; the file it names gets the dump.
TEST(DumpToFile, SymbolicLinkKeepsPointingAtItsFile) {
  example_image();
  TempDir dir;
  std::filesystem::create_directory(dir.file("real"));
  write_file(dir.file("real/target.hex"), "old\n");
  std::filesystem::create_symlink("real/target.hex", dir.file("link.hex"));
  const char* reason = nullptr;
  EXPECT_EQ(dump_to_file(dir.file("link.hex").c_str(), &reason), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.hex")));
  EXPECT_EQ(read_file(dir.file("real/target.hex")), expected_dump());
  EXPECT_EQ(names_in(dir.file("real")), std::set<std::string>{"target.hex"});
}

// A pipe cannot be replaced by a rename; it is written directly.
// Opening a named pipe would wait for a reader with the chip powered: it is
// refused at once, naming it, and stays as it was.
TEST(DumpToFile, NamedPipeIsRefusedWithoutWaitingForAReader) {
  example_image();
  TempDir dir;
  const std::string name = dir.file("fifo");
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  const char* reason = nullptr;
  EXPECT_EQ(dump_to_file(name.c_str(), &reason), 0);
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(std::string(reason), "Cannot create hexfile " + name + ": Is a named pipe (FIFO)");
  struct stat st {};
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The temporary beside the target has a short name of its own: a target
// whose name is as long as names may be can still be written.
TEST(DumpToFile, TargetNameOfTheLongestLengthIsWritten) {
  example_image();
  TempDir dir;
  const std::string name = dir.file(std::string(NAME_MAX, 'n'));
  const char* reason = nullptr;
  EXPECT_EQ(dump_to_file(name.c_str(), &reason), 1) << (reason != nullptr ? reason : "");
  EXPECT_EQ(read_file(name), expected_dump());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A link to a file that does not exist yet is followed like a live one: the
// dump is created where it points, and the link stays.
TEST(DumpToFile, DanglingSymbolicLinkIsFollowed) {
  example_image();
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  const std::string link = dir.file("out.hex");
  ASSERT_EQ(symlink("sub/real.hex", link.c_str()), 0);
  const char* reason = nullptr;
  EXPECT_EQ(dump_to_file(link.c_str(), &reason), 1) << (reason != nullptr ? reason : "");
  EXPECT_EQ(read_file(dir.file("sub/real.hex")), expected_dump());
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
