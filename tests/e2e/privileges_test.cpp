// A setuid-root install started by an ordinary user: the privileges are
// given up before any file is opened and for good. Direct I/O keeps them
// only until it has the port; every other run gives them up at the start.
//
// The program runs as a setuid-root copy started by the user nobody. Its
// files are a hex file only root may read, one anybody may read, and a
// folder only root may write into. Direct I/O runs use zot_fakeio, the
// program with ioperm/inb/outb faked (its ioperm grants access only to an
// effective root, like the kernel), so no test touches a real port.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "child_process.h"
#include "support.h"

using namespace testing_support;

namespace {

constexpr uid_t NOBODY = 65534;
const std::string HEX = source_path("examples/blink84.hex");
// A parallel circuit without questions; IN on /ACK (pin 10).
const std::string SETUP = "PPA-ocvm----i-------";
const std::string ALL_NOBODY = "uid=65534,65534,65534 gid=65534,65534,65534";

class SetuidRun : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_state();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to install a setuid-root copy";
    struct statvfs fs {};
    if (statvfs(dir_.path().c_str(), &fs) != 0 || (fs.f_flag & ST_NOSUID) != 0)
      GTEST_SKIP() << "the temporary folder ignores setuid bits";
    chmod(dir_.path().c_str(), 0755);
    mkdir(work_.c_str(), 0700);
    ASSERT_EQ(chown(work_.c_str(), NOBODY, NOBODY), 0);
    mkdir(root_only_.c_str(), 0700);
    write_file(secret_, read_file(HEX));
    chmod(secret_.c_str(), 0600);
    write_file(open_hex_, read_file(HEX));
    chmod(open_hex_.c_str(), 0644);
    zot_ = install_setuid(ZOT_BINARY, "zot");
    fakeio_ = install_setuid(ZOT_FAKEIO_BINARY, "zot_fakeio");
  }

  std::string install_setuid(const std::string& from, const std::string& name) {
    const std::string to = dir_.file(name);
    std::filesystem::copy_file(from, to);
    EXPECT_EQ(chown(to.c_str(), 0, 0), 0);
    EXPECT_EQ(chmod(to.c_str(), 04755), 0);
    return to;
  }

  struct Result {
    int status;
    std::string out, err;
  };
  Result run_as(std::optional<uid_t> user, const std::string& binary,
                const std::vector<std::string>& args, std::map<std::string, std::string> env) {
    env["ZQSETUP"] = SETUP;
    // A setuid process cannot be inspected by the leak checker of a
    // sanitizer build; the check is of no use here.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    ChildOptions o;
    o.binary = binary;
    o.args = args;
    o.env = env;
    o.user = user;
    o.cwd = work_;
    ChildProcess child(o);
    child.close_input();
    const int status = child.wait();
    return {status, child.out(), child.err()};
  }
  Result run_as_nobody(const std::string& binary, const std::vector<std::string>& args,
                       std::map<std::string, std::string> env) {
    return run_as(NOBODY, binary, args, std::move(env));
  }
  std::map<std::string, std::string> direct_io(const std::string& port = "1") const {
    std::map<std::string, std::string> env{{"ZQDEV", "direct"}, {"ZQFAKE_LOCKDIR", work_}};
    if (!port.empty()) env["ZQPORT"] = port;
    return env;
  }

  TempDir dir_;
  std::string work_ = dir_.file("work");          // nobody's own folder
  std::string root_only_ = dir_.file("root-only");  // root's folder, 0700
  std::string secret_ = dir_.file("secret.hex");    // root's file, 0600
  std::string open_hex_ = dir_.file("open.hex");    // anybody may read it
  std::string zot_, fakeio_;
};

TEST_F(SetuidRun, RootCouldReadTheSecretFile) {
  // The control: with its privileges the same program reads the file, so a
  // refusal below comes from the privileges having gone.
  const Result r = run_as(std::nullopt, zot_, {"-n", secret_},
                          {{"ZQSIM", work_ + "/root-chip.hex"}, {"ZQPORT", "1"}});
  EXPECT_EQ(r.status, 0) << r.out;
}

struct Refusal {
  const char* what;
  bool direct_io;  // run zot_fakeio with ZQDEV=direct, else zot
  std::map<std::string, std::string> env;
  std::vector<std::string> args;  // "SECRET", "OPEN", "ROOT_ONLY" stand for the paths
  int status;
  std::string shown;  // in the output
};

TEST_F(SetuidRun, StartedByNobodyTheProgramOpensFilesOnlyWithNobodysRights) {
  const std::string state = work_ + "/chip.hex";
  const std::vector<Refusal> cases = {
      // Without a port no job starts, and no file is opened.
      {"no port", false, {}, {"SECRET"}, 1, "ZOT: " + NO_PORT},
      {"simulated port, readable file", false, {{"ZQSIM", state}, {"ZQPORT", "1"}}, {"-n", "OPEN"},
       0, "Finished in"},
      {"simulated port", false, {{"ZQSIM", state}, {"ZQPORT", "1"}}, {"SECRET"}, 1,
       "ZOT: Cannot open hexfile"},
      {"direct I/O", true, direct_io(), {"SECRET"}, 1, "ZOT: Cannot open hexfile"},
      {"direct I/O, readable file", true, direct_io(), {"-n", "OPEN"}, 0, "Finished in"},
      {"direct I/O, no port number", true, direct_io(""), {"SECRET"}, 1, "ZOT: " + NO_PORT},
      {"direct I/O, dump into root's folder", true, direct_io(), {"-d", "ROOT_ONLY"}, 1,
       "ZOT: Cannot create hexfile " + root_only_ + "/dump.hex: Permission denied"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const auto& a : c.args)
      args.push_back(a == "SECRET"     ? secret_
                     : a == "OPEN"     ? open_hex_
                     : a == "ROOT_ONLY" ? root_only_ + "/dump.hex"
                                        : a);
    const Result r = run_as_nobody(c.direct_io ? fakeio_ : zot_, args, c.env);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.what << "\n" << r.out;
    if (!c.direct_io) continue;
    // Started with root's rights, kept them only for the port, and ended
    // as nobody through and through, with no way back.
    EXPECT_NE(r.err.find("start uid=65534,0,0"), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find("end " + ALL_NOBODY), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find("regain root=no"), std::string::npos) << c.what << "\n" << r.err;
    const bool has_port = c.env.count("ZQPORT") != 0;
    EXPECT_EQ(r.err.find("ioperm 0x378 3 1 euid=0") != std::string::npos, has_port)
        << c.what << "\n" << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(root_only_ + "/dump.hex"));
}

TEST_F(SetuidRun, DirectIoWritesThePortAfterThePrivilegesHaveGone) {
  const Result r = run_as_nobody(fakeio_, {"-n", open_hex_}, direct_io());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("port writes=0\n"), std::string::npos) << r.err;
  // The lock file was made with nobody's rights, in nobody's folder.
  struct stat st {};
  ASSERT_EQ(stat((work_ + "/zot-io-378.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, NOBODY);
}

}  // namespace
