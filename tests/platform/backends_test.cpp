// The ppdev, tty and raw I/O back-ends, run against a fake kernel: the
// system-call sequences for open, claim, write, read and close, the error
// texts, and the TIOCM <-> register translation.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "fake_sys.h"
#include "platform/backends.h"
#include "platform/clock.h"
#include "platform/sys_ops.h"
#include "support.h"

using namespace testing_support;
using plat::PortKind;
using plat::PortRequest;
using Calls = std::vector<std::string>;

namespace {

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_state();
    plat::set_sys_ops(kernel.ops());
  }
  void TearDown() override { reset_all_state(); }
  static PortRequest parallel(uint16_t base = 0x378) { return {PortKind::parallel, 1, base, ""}; }
  static PortRequest serial(uint16_t base = 0x3F8) { return {PortKind::serial, 1, base, ""}; }
  // The calls made since the last look.
  Calls take_calls() {
    Calls c = kernel.calls;
    kernel.calls.clear();
    return c;
  }

  FakeKernel kernel;
  std::string error;
};

bool has_substring(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- ppdev -----------------------------------------------------------------

using PpdevTest = BackendTest;

TEST_F(PpdevTest, OpenAsksExclusiveAccessBeforeClaimingAndWritesNothing) {
  auto port = plat::open_ppdev("/dev/parport0", parallel(), error);
  ASSERT_NE(port, nullptr) << error;
  EXPECT_EQ(take_calls(), (Calls{"open /dev/parport0", "PPEXCL", "PPCLAIM"}));
  EXPECT_EQ(kernel.last_open_flags & O_ACCMODE, O_RDWR);
  EXPECT_EQ(port->device(), "/dev/parport0");
}

TEST_F(PpdevTest, RegistersMapOntoTheirIoctlsWithRawBytes) {
  auto port = plat::open_ppdev("/dev/parport1", parallel(0x278), error);
  ASSERT_NE(port, nullptr) << error;
  take_calls();
  port->write(0x278, 0x55);
  port->write(0x27A, 0x04);
  port->write(0x27A, 0x2B);  // the direction bit never reaches the port
  port->write(0x279, 0x12);  // status is an input: ignored
  port->write(0x37A, 0x04);  // another port's address: ignored
  kernel.status = 0x5A;
  EXPECT_EQ(port->read(0x279), 0x5A);  // returned as read, no inversion here
  EXPECT_EQ(port->read(0x27E), 0xFF);  // no such register: nothing asked
  EXPECT_EQ(take_calls(), (Calls{"PPWDATA 0x55", "PPWCONTROL 0x4", "PPWCONTROL 0xb", "PPRSTATUS"}));
}

TEST_F(PpdevTest, ClaimWritesControl0CAndLeavesTheDataAlone) {
  // The registers as the guest's kernel left them before any claim.
  for (bool irq : {false, true}) {
    FakeKernel k;
    k.par_irq = irq;
    plat::set_sys_ops(k.ops());
    auto port = plat::open_ppdev("/dev/parport0", parallel(), error);
    ASSERT_NE(port, nullptr) << error;
    EXPECT_EQ(k.par_control, irq ? 0x1C : 0x0C);  // /SELECTIN low, /INIT high
    EXPECT_EQ(port->read(0x37A), 0x0C);           // the driver's copy, low four bits
    EXPECT_EQ(port->read(0x378), 0x04);           // as it was
    port->write(0x37A, 0x0F);
    EXPECT_EQ(k.par_control, irq ? 0x1F : 0x0F);  // the interrupt enable stays the claim's
  }
}

// A second run on the port gets as far as the claim, which the kernel
// refuses while the first holds it exclusively; the first's lines stay.
TEST_F(PpdevTest, SecondRunIsRefusedAtTheClaimAndLeavesTheFirstRunsLines) {
  auto first = plat::open_ppdev("/dev/parport0", parallel(), error);
  ASSERT_NE(first, nullptr) << error;
  first->write(0x378, 0xFE);
  first->write(0x37A, 0x0B);
  take_calls();
  EXPECT_EQ(plat::open_ppdev("/dev/parport0", parallel(), error), nullptr);
  EXPECT_EQ(error,
            "cannot claim /dev/parport0: No such device or address (in use by another program, "
            "or held by the printer driver: rmmod lp)");
  EXPECT_EQ(take_calls(), (Calls{"open /dev/parport0", "PPEXCL", "PPCLAIM", "close /dev/parport0"}));
  EXPECT_EQ(kernel.par_data, 0xFE);
  EXPECT_EQ(kernel.par_control, 0x0B);
  EXPECT_EQ(kernel.open_fds(), 1);
  first.reset();
  EXPECT_NE(plat::open_ppdev("/dev/parport0", parallel(), error), nullptr) << error;
}

TEST_F(PpdevTest, CloseReleasesTheClaimWithoutTouchingTheLines) {
  auto port = plat::open_ppdev("/dev/parport0", parallel(), error);
  ASSERT_NE(port, nullptr);
  port->write(0x378, 0xA5);
  take_calls();
  port.reset();
  EXPECT_EQ(take_calls(), (Calls{"PPRELEASE", "close /dev/parport0"}));
  EXPECT_EQ(kernel.open_fds(), 0);
}

struct OpenFailure {
  std::string step;  // the fake call that fails
  int err;
  std::string action;  // how the message starts
  std::string hint;
};

class PpdevFailureTest : public BackendTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(PpdevFailureTest, NamesTheDeviceTheReasonAndTheHintAndLeavesNothingOpen) {
  const OpenFailure& f = GetParam();
  kernel.fail[f.step] = f.err;
  EXPECT_EQ(plat::open_ppdev("/dev/parport2", parallel(), error), nullptr);
  EXPECT_TRUE(has_substring(error, "cannot " + f.action + " /dev/parport2: ")) << error;
  EXPECT_TRUE(has_substring(error, std::strerror(f.err))) << error;
  EXPECT_TRUE(has_substring(error, f.hint)) << error;
  EXPECT_EQ(kernel.open_fds(), 0);
  for (const auto& c : kernel.calls) EXPECT_NE(c.rfind("PPW", 0), 0u) << c;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, PpdevFailureTest,
    ::testing::Values(OpenFailure{"open", EACCES, "open", "lp group"},
                      OpenFailure{"open", ENOENT, "open", "modprobe ppdev"},
                      OpenFailure{"open", ENXIO, "open", "modprobe ppdev"},
                      OpenFailure{"open", EBUSY, "open", "in use by another program"},
                      OpenFailure{"PPEXCL", EBUSY, "claim", "in use by another program"},
                      OpenFailure{"PPCLAIM", ENXIO, "claim", "rmmod lp"},
                      OpenFailure{"PPCLAIM", ENOTTY, "claim", "not a ppdev parallel port"}));

TEST_F(PpdevTest, ErrorTextsReadInFull) {
  kernel.fail["open"] = EACCES;
  plat::open_ppdev("/dev/parport0", parallel(), error);
  EXPECT_EQ(error,
            "cannot open /dev/parport0: Permission denied (the device belongs to the lp group: "
            "sudo usermod -aG lp $USER, then log in again)");
  kernel.fail = {{"PPCLAIM", ENXIO}};
  plat::open_ppdev("/dev/parport0", parallel(), error);
  EXPECT_EQ(error,
            "cannot claim /dev/parport0: No such device or address (in use by another program, "
            "or held by the printer driver: rmmod lp)");
}

TEST_F(PpdevTest, FirstFailedAccessIsKeptAsTheFault) {
  auto port = plat::open_ppdev("/dev/parport0", parallel(), error);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->fault(), "");
  kernel.fail["PPWDATA"] = EIO;
  port->write(0x378, 0x01);
  kernel.fail = {{"PPRSTATUS", ENODEV}};
  port->read(0x379);
  EXPECT_EQ(port->fault(), "/dev/parport0: cannot access the parallel port: Input/output error");
}

// ---- tty modem lines -------------------------------------------------------

using TtyTest = BackendTest;

TEST_F(TtyTest, OpenTakesTheLockFileFirstGoesRawAndBlockingAndChangesNoLine) {
  kernel.term.c_cflag = HUPCL | CRTSCTS | CS7;
  kernel.term.c_lflag = ICANON | ECHO | ISIG;
  auto port = plat::open_tty("/dev/ttyUSB0", serial(), error);
  ASSERT_NE(port, nullptr) << error;
  EXPECT_EQ(take_calls(),
            (Calls{"open /run/lock/zot-ttyUSB0.lock", "flock /run/lock/zot-ttyUSB0.lock",
                   "open /dev/ttyUSB0", "flock /dev/ttyUSB0", "tcgetattr", "TIOCEXCL", "tcsetattr",
                   "get_fl", "set_fl block", "TIOCMGET"}));
  EXPECT_EQ(kernel.last_open_flags & (O_ACCMODE | O_NOCTTY | O_NONBLOCK),
            O_RDWR | O_NOCTTY | O_NONBLOCK);
  const tcflag_t cflag = kernel.term.c_cflag;
  EXPECT_TRUE(cflag & CLOCAL);
  EXPECT_TRUE(cflag & CREAD);
  EXPECT_FALSE(cflag & CRTSCTS);
  EXPECT_FALSE(cflag & HUPCL);
  EXPECT_EQ(kernel.term.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

struct LineCase {
  int tiocm;
  uint8_t reg;
};

TEST(TiocmTranslation, InputLinesMapOntoMsrBitsOnly) {
  for (const LineCase& c : {LineCase{TIOCM_CTS, 0x10}, LineCase{TIOCM_DSR, 0x20},
                            LineCase{TIOCM_RI, 0x40}, LineCase{TIOCM_CD, 0x80},
                            LineCase{TIOCM_DTR, 0x00}, LineCase{TIOCM_RTS, 0x00}}) {
    EXPECT_EQ(plat::msr_from_tiocm(c.tiocm), c.reg) << std::hex << c.tiocm;
  }
  EXPECT_EQ(plat::msr_from_tiocm(TIOCM_CTS | TIOCM_CD | TIOCM_DTR), 0x90);
}

TEST(TiocmTranslation, OutputLinesMapBothWays) {
  for (const LineCase& c : {LineCase{TIOCM_DTR, 0x01}, LineCase{TIOCM_RTS, 0x02},
                            LineCase{0x4000 /* OUT2 */, 0x08}}) {
    EXPECT_EQ(plat::tiocm_from_mcr(c.reg), c.tiocm) << int(c.reg);
    EXPECT_EQ(plat::mcr_from_tiocm(c.tiocm), c.reg) << c.tiocm;
  }
  // The inputs never show in the MCR, and every MCR output bit survives a
  // round trip through the modem-line bits.
  EXPECT_EQ(plat::mcr_from_tiocm(TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD), 0x00);
  for (int mcr = 0; mcr < 256; ++mcr)
    EXPECT_EQ(plat::mcr_from_tiocm(plat::tiocm_from_mcr(static_cast<uint8_t>(mcr))), mcr & 0x1F);
}

TEST_F(TtyTest, McrWriteSetsBothLinesInOneCallAndReadsBack) {
  auto port = plat::open_tty("/dev/ttyS0", serial(0x2F8), error);
  ASSERT_NE(port, nullptr) << error;
  take_calls();
  port->write(0x2FC, 0x03);
  port->write(0x2FC, 0x02);
  EXPECT_EQ(take_calls(), (Calls{"TIOCMSET " + FakeKernel::hex(TIOCM_DTR | TIOCM_RTS),
                                 "TIOCMSET " + FakeKernel::hex(TIOCM_RTS)}));
  kernel.input_lines = TIOCM_DSR | TIOCM_RI;
  EXPECT_EQ(port->read(0x2FC), 0x02);  // MCR: the outputs as set
  EXPECT_EQ(port->read(0x2FE), 0x60);  // MSR: the inputs
  EXPECT_EQ(take_calls(), (Calls{"TIOCMGET", "TIOCMGET"}));
}

TEST_F(TtyTest, TheOpenRaisesDtrAndRtsAndOut2OnAUartAndTheBitsAreWrittenBack) {
  struct Case {
    std::string driver;
    uint8_t mcr_at_open;
  };
  for (const Case& c : {Case{"", 0x0B}, Case{"ftdi_sio", 0x03}}) {
    FakeKernel k;
    k.tty_driver = c.driver;
    plat::set_sys_ops(k.ops());
    auto port = plat::open_tty("/dev/ttyS0", serial(), error);
    ASSERT_NE(port, nullptr) << error;
    const uint8_t mcr = port->read(0x3FC);
    EXPECT_EQ(mcr, c.mcr_at_open) << c.driver;
    // The program's off levels keep the bits no signal uses (OUT2).
    k.calls.clear();
    port->write(0x3FC, static_cast<uint8_t>(mcr & ~0x03));
    EXPECT_EQ(k.calls, (Calls{"TIOCMSET " + FakeKernel::hex(c.driver.empty() ? 0x4000 : 0)}));
  }
}

TEST_F(TtyTest, LcrBreakBitHoldsTdAndIsReportedBack) {
  auto port = plat::open_tty("/dev/ttyS0", serial(), error);
  ASSERT_NE(port, nullptr);
  take_calls();
  EXPECT_EQ(port->read(0x3FB), 0x13);  // raw 8N1 as the 8250 driver sets it; no break
  port->write(0x3FB, 0x53);
  EXPECT_EQ(port->read(0x3FB), 0x53);
  port->write(0x3FB, 0x13);
  EXPECT_EQ(port->read(0x3FB), 0x13);
  EXPECT_EQ(take_calls(), (Calls{"TIOCSBRK", "TIOCCBRK"}));  // LCR reads ask the kernel nothing
}

// The 8250's close (HUPCL off, as the back-end sets it): OUT2 drops, a held
// break is cleared, DTR and RTS keep their levels.
TEST_F(TtyTest, CloseDropsExclusivityAndOut2AndFreesThePortLeavingDtrAndRts) {
  auto port = plat::open_tty("/dev/ttyS0", serial(), error);
  ASSERT_NE(port, nullptr);
  port->write(0x3FC, 0x09);
  port->write(0x3FB, 0x53);
  take_calls();
  port.reset();
  EXPECT_EQ(take_calls(),
            (Calls{"TIOCNXCL", "close /dev/ttyS0", "close /run/lock/zot-ttyS0.lock"}));
  EXPECT_EQ(kernel.open_fds(), 0);
  EXPECT_EQ(kernel.output_lines, TIOCM_DTR);
  EXPECT_FALSE(kernel.break_held);
}

// What the lock before the open is for: the kernel lets root's open through
// TIOCEXCL, and that open alone raises DTR and RTS on the port in use.
TEST_F(TtyTest, TheKernelLetsRootsOpenThroughTiocexclAndItRaisesTheLines) {
  auto first = plat::open_tty("/dev/ttyS1", serial(), error);
  ASSERT_NE(first, nullptr);
  first->write(0x3FC, 0x08);
  EXPECT_EQ(plat::sys_ops().open("/dev/ttyS1", O_RDWR, 0), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(kernel.output_lines, 0x4000);
  kernel.euid = 0;
  EXPECT_GE(plat::sys_ops().open("/dev/ttyS1", O_RDWR, 0), 0);
  EXPECT_EQ(kernel.output_lines, 0x4000 | TIOCM_DTR | TIOCM_RTS);
}

// A second run, as a user or as root and by any name of the device, is
// refused at the lock file: it never opens the device, so the first run's
// lines stay where they are.
TEST_F(TtyTest, SecondRunIsRefusedBeforeItOpensTheDeviceAndLeavesTheFirstRunsLines) {
  kernel.links["/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"] = "/dev/ttyUSB1";
  for (uid_t euid : {1000u, 0u}) {
    for (const char* second_name : {"/dev/ttyUSB1", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"}) {
      kernel.euid = 1000;
      auto first = plat::open_tty("/dev/ttyUSB1", serial(), error);
      ASSERT_NE(first, nullptr) << error;
      first->write(0x3FC, 0x02);  // CLK (RTS) high, DTR low
      first->write(0x3FB, 0x53);  // MCLR's break held
      kernel.euid = euid;
      take_calls();
      EXPECT_EQ(plat::open_tty(second_name, serial(), error), nullptr);
      EXPECT_EQ(error, "cannot lock " + std::string(second_name) + ": " +
                           std::strerror(EWOULDBLOCK) + " (in use by another program)");
      EXPECT_EQ(take_calls(), (Calls{"open /run/lock/zot-ttyUSB1.lock",
                                     "flock /run/lock/zot-ttyUSB1.lock",
                                     "close /run/lock/zot-ttyUSB1.lock"}))
          << euid << " " << second_name;
      EXPECT_EQ(kernel.output_lines, TIOCM_RTS);
      EXPECT_TRUE(kernel.break_held);
      EXPECT_EQ(kernel.open_fds(), 2);  // the first run's device and lock file
      first.reset();
    }
  }
  kernel.euid = 1000;
  EXPECT_NE(plat::open_tty("/dev/ttyUSB1", serial(), error), nullptr) << error;
}

TEST_F(TtyTest, LockFileFallsBackToTmpAndAFileThatCannotBeMadeRefusesTheRunUnopened) {
  kernel.run_lock_writable = false;
  kernel.fail["open /tmp/zot-ttyACM0.lock"] = EROFS;
  EXPECT_EQ(plat::open_tty("/dev/ttyACM0", serial(), error), nullptr);
  EXPECT_EQ(error, "cannot create the lock file /tmp/zot-ttyACM0.lock for /dev/ttyACM0: " +
                       std::string(std::strerror(EROFS)));
  EXPECT_FALSE(kernel.called("open /dev/ttyACM0"));
  EXPECT_EQ(kernel.open_fds(), 0);
}

class TtyFailureTest : public BackendTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(TtyFailureTest, NamesTheDeviceTheReasonAndTheHintAndLeavesNothingOpen) {
  const OpenFailure& f = GetParam();
  kernel.fail[f.step] = f.err;
  EXPECT_EQ(plat::open_tty("/dev/ttyS3", serial(), error), nullptr);
  EXPECT_TRUE(has_substring(error, "cannot " + f.action + " /dev/ttyS3: ")) << error;
  EXPECT_TRUE(has_substring(error, std::strerror(f.err))) << error;
  EXPECT_TRUE(has_substring(error, f.hint)) << error;
  EXPECT_EQ(kernel.open_fds(), 0);
  for (const auto& c : kernel.calls) {
    EXPECT_NE(c.rfind("TIOCMSET", 0), 0u) << c;
    EXPECT_NE(c.rfind("TIOCSBRK", 0), 0u) << c;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, TtyFailureTest,
    ::testing::Values(OpenFailure{"open /dev/ttyS3", EACCES, "open", "dialout group"},
                      OpenFailure{"open /dev/ttyS3", ENOENT, "open", "check the COM port number"},
                      OpenFailure{"open /dev/ttyS3", EBUSY, "open", "in use by another program"},
                      OpenFailure{"open /dev/ttyS3", EIO, "open", "no serial port hardware"},
                      OpenFailure{"flock /run/lock/zot-ttyS3.lock", EWOULDBLOCK, "lock",
                                  "in use by another program"},
                      OpenFailure{"flock /dev/ttyS3", EWOULDBLOCK, "lock",
                                  "in use by another program"},
                      OpenFailure{"tcgetattr", ENOTTY, "set up", "not a serial port"},
                      OpenFailure{"TIOCMGET", EINVAL, "read the modem lines of",
                                  "no modem control lines"}));

TEST_F(TtyTest, FailedModemLineCallBecomesTheFault) {
  auto port = plat::open_tty("/dev/ttyUSB0", serial(), error);
  ASSERT_NE(port, nullptr);
  kernel.fail["TIOCMGET"] = EIO;
  EXPECT_EQ(port->read(0x3FE), 0xFF);
  EXPECT_EQ(port->fault(), "/dev/ttyUSB0: cannot switch the modem lines: Input/output error");
}

// ---- raw I/O ports -----------------------------------------------------------

using RawIoTest = BackendTest;

TEST_F(RawIoTest, ParallelPortReservesItsThreeRegistersAndLocksThePort) {
  auto port = plat::open_raw_io(parallel(0x378), error);
  ASSERT_NE(port, nullptr) << error;
  EXPECT_EQ(take_calls(), (Calls{"ioperm 0x378 3 1", "open /run/lock/zot-io-378.lock",
                                 "flock /run/lock/zot-io-378.lock"}));
  kernel.io[0x379] = 0x87;
  port->write(0x378, 0x55);
  port->write(0x37A, 0x04);
  port->write(0x37B, 0x01);  // outside the reserved range: never reaches outb
  EXPECT_EQ(port->read(0x379), 0x87);
  EXPECT_EQ(port->read(0x3FE), 0xFF);
  EXPECT_EQ(take_calls(), (Calls{"outb 0x378 0x55", "outb 0x37a 0x4", "inb 0x379"}));
  port.reset();
  EXPECT_EQ(take_calls(), (Calls{"ioperm 0x378 3 0", "close /run/lock/zot-io-378.lock"}));
}

TEST_F(RawIoTest, SerialPortReservesUpToTheMsr) {
  kernel.run_lock_writable = false;
  auto port = plat::open_raw_io(serial(0x2E8), error);
  ASSERT_NE(port, nullptr) << error;
  EXPECT_EQ(take_calls(), (Calls{"ioperm 0x2e8 7 1", "open /tmp/zot-io-2e8.lock",
                                 "flock /tmp/zot-io-2e8.lock"}));
  kernel.io[0x2EE] = 0xB0;
  EXPECT_EQ(port->read(0x2EE), 0xB0);
  port->write(0x2EC, 0x03);
  EXPECT_EQ(take_calls(), (Calls{"inb 0x2ee", "outb 0x2ec 0x3"}));
}

TEST_F(RawIoTest, SecondRunOnTheSamePortIsRefusedByName) {
  auto first = plat::open_raw_io(parallel(0x3BC), error);
  ASSERT_NE(first, nullptr);
  take_calls();
  EXPECT_EQ(plat::open_raw_io(parallel(0x3BC), error), nullptr);
  EXPECT_EQ(error, "cannot lock I/O port 0x3BC: " + std::string(std::strerror(EWOULDBLOCK)) +
                       " (in use by another program (lock file /run/lock/zot-io-3bc.lock))");
  const Calls calls = take_calls();
  EXPECT_EQ(calls.back(), "ioperm 0x3bc 3 0");  // the refused run gives its permission back
  EXPECT_EQ(kernel.open_fds(), 1);
}

struct PermissionCase {
  std::string lockdown;
  std::string hint;
};

TEST_F(RawIoTest, RefusedPermissionExplainsRootOrLockdown) {
  for (const PermissionCase& c :
       {PermissionCase{"[none] integrity confidentiality", "(direct I/O needs root or CAP_SYS_RAWIO)"},
        PermissionCase{"", "(direct I/O needs root or CAP_SYS_RAWIO)"},
        PermissionCase{"none [integrity] confidentiality\n",
                       "(the kernel is locked down (integrity), which blocks direct I/O; use the "
                       "ppdev or tty device instead)"}}) {
    kernel.lockdown = c.lockdown;
    kernel.fail["ioperm"] = EPERM;
    EXPECT_EQ(plat::open_raw_io(parallel(0x278), error), nullptr);
    EXPECT_EQ(error, "cannot get access to I/O port 0x278: Operation not permitted " + c.hint);
  }
  for (const auto& call : kernel.calls) EXPECT_NE(call.rfind("open", 0), 0u) << call;
}

TEST_F(RawIoTest, LockdownModeIsTheBracketedWord) {
  const std::pair<std::string, std::string> cases[] = {
      {"[none] integrity confidentiality\n", ""},
      {"none [integrity] confidentiality\n", "integrity"},
      {"none integrity [confidentiality]\n", "confidentiality"},
      {"", ""},
  };
  for (const auto& [text, mode] : cases) {
    kernel.lockdown = text;
    EXPECT_EQ(plat::kernel_lockdown(), mode) << text;
  }
}

TEST_F(RawIoTest, AddressesOutsideAPortRangeAreRefusedUntouched) {
  for (uint16_t base : {uint16_t{0x0000}, uint16_t{0x0040}, uint16_t{0x005E}, uint16_t{0xFFFE}}) {
    EXPECT_EQ(plat::open_raw_io(serial(base), error), nullptr) << base;
    EXPECT_TRUE(has_substring(error, "for direct I/O")) << error;
  }
  EXPECT_TRUE(kernel.calls.empty());
}

// ---- setuid privileges --------------------------------------------------------

TEST_F(RawIoTest, SetuidRunTakesThePortThenDropsPrivilegesBeforeOpeningAnyFile) {
  kernel.euid = 0;
  kernel.egid = 0;
  auto port = plat::open_raw_io(parallel(0x378), error);
  ASSERT_NE(port, nullptr) << error;
  EXPECT_EQ(take_calls(), (Calls{"ioperm 0x378 3 1", "setgroups", "setgid 1000", "setuid 1000",
                                 "setuid 0", "open /run/lock/zot-io-378.lock",
                                 "flock /run/lock/zot-io-378.lock"}));
  EXPECT_EQ(kernel.euid, 1000u);
  EXPECT_EQ(kernel.egid, 1000u);
}

TEST_F(RawIoTest, RegainableRootIsAnErrorAndThePortIsGivenBack) {
  kernel.euid = 0;
  kernel.root_regainable = true;
  EXPECT_EQ(plat::open_raw_io(parallel(0x378), error), nullptr);
  EXPECT_TRUE(has_substring(error, "cannot give up the setuid privileges")) << error;
  EXPECT_EQ(kernel.calls.back(), "ioperm 0x378 3 0");
  EXPECT_EQ(kernel.open_fds(), 0);
}

TEST_F(RawIoTest, PrivilegeDropStopsAtTheFirstFailedStep) {
  kernel.euid = 0;
  kernel.fail["setuid"] = EAGAIN;
  EXPECT_FALSE(plat::drop_privileges(error));
  EXPECT_EQ(error, "cannot give up the setuid privileges (setuid): " +
                       std::string(std::strerror(EAGAIN)) + " (refusing to run with them)");
  EXPECT_FALSE(kernel.called("setuid 0"));
}

TEST_F(RawIoTest, OwnIdentityNeedsNoDrop) {
  kernel.uid = kernel.euid = 0;  // run by root itself
  kernel.gid = kernel.egid = 0;
  EXPECT_TRUE(plat::drop_privileges(error));
  EXPECT_TRUE(kernel.calls.empty());
}

TEST_F(RawIoTest, SetgidOnlyInstallDropsTheGroup) {
  kernel.egid = 7;  // setgid lp
  EXPECT_TRUE(plat::drop_privileges(error)) << error;
  EXPECT_EQ(kernel.egid, 1000u);
  EXPECT_TRUE(kernel.called("setgid 1000"));
}

}  // namespace

// ---- the real system calls, on files that are no port ----------------------

namespace {

TEST(RealKernel, RegularFileIsNoParallelPort) {
  reset_all_state();
  plat::reset_sys_ops();
  TempDir dir;
  write_file(dir.file("parport"), "");
  std::string error;
  EXPECT_EQ(plat::open_ppdev(dir.file("parport"), {PortKind::parallel, 1, 0x378, ""}, error),
            nullptr);
  EXPECT_EQ(error, "cannot claim " + dir.file("parport") + ": " + std::strerror(ENOTTY) +
                       " (not a ppdev parallel port device)");
}

TEST(RealKernel, PseudoTerminalIsSetUpButHasNoModemLines) {
  reset_all_state();
  plat::reset_sys_ops();
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  std::string error;
  EXPECT_EQ(plat::open_tty(slave, {PortKind::serial, 1, 0x3F8, ""}, error), nullptr);
  EXPECT_EQ(error.rfind("cannot read the modem lines of " + slave + ": ", 0), 0u) << error;
  close(master);
}

TEST(RealKernel, MissingDeviceNamesItAndTheReason) {
  reset_all_state();
  plat::reset_sys_ops();
  TempDir dir;
  std::string error;
  EXPECT_EQ(plat::open_tty(dir.file("ttyUSB9"), {PortKind::serial, 1, 0x3F8, ""}, error), nullptr);
  EXPECT_EQ(error, "cannot open " + dir.file("ttyUSB9") +
                       ": No such file or directory (no such serial port; check the COM port "
                       "number or name the device in ZQDEV)");
}

}  // namespace

// ---- USB serial adapters -----------------------------------------------------

namespace {

constexpr const char* USB_INTERFACE = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";

struct Adapter {
  const char* tty;       // "ttyUSB0"
  const char* driver;    // the driver's name in sysfs
  const char* module;    // its module, nullptr when built in
  const char* interval;  // the interrupt-IN endpoint's interval, nullptr: no endpoint shown
};

// Puts a USB serial adapter into the fake sysfs: a usb-serial port below
// its interface, or a cdc_acm tty on the interface itself.
void add_usb_adapter(FakeKernel& kernel, const Adapter& a) {
  const std::string tty = a.tty;
  const bool acm = tty.rfind("ttyACM", 0) == 0;
  const std::string device = acm ? std::string(USB_INTERFACE) : std::string(USB_INTERFACE) + "/" + tty;
  const std::string bus = acm ? "/sys/bus/usb/drivers/" : "/sys/bus/usb-serial/drivers/";
  kernel.links["/sys/class/tty/" + tty + "/device"] = device;
  kernel.links[device + "/driver"] = bus + a.driver;
  if (a.module != nullptr) kernel.links[bus + a.driver + "/module"] = std::string("/sys/module/") + a.module;
  std::vector<std::string>& names = kernel.dirs[USB_INTERFACE];
  names = {"ep_02", "power", "ep_83"};
  if (!acm) names.push_back(tty);
  const std::string bulk = std::string(USB_INTERFACE) + "/ep_83/";
  kernel.files[bulk + "type"] = "Bulk\n";
  kernel.files[bulk + "direction"] = "in\n";
  kernel.files[bulk + "interval"] = "0ms\n";
  if (a.interval == nullptr) return;
  names.push_back("ep_81");
  const std::string ep = std::string(USB_INTERFACE) + "/ep_81/";
  kernel.files[ep + "type"] = "Interrupt\n";
  kernel.files[ep + "direction"] = "in\n";
  kernel.files[ep + "interval"] = std::string(a.interval) + "\n";
}

constexpr uint64_t MS = 1000000;

}  // namespace

using UsbSerialTest = BackendTest;

TEST_F(UsbSerialTest, SysfsTellsAUartFromAUsbAdapterItsDriverAndItsReadSettle) {
  struct Case {
    const char* name;
    std::function<void(FakeKernel&)> sysfs;
    const char* path;
    bool usb;
    const char* driver;
    uint64_t settle_ns;
    bool break_control;
  };
  const Case cases[] = {
      {"on-board UART",
       [](FakeKernel& k) {
         k.links["/sys/class/tty/ttyS0/device"] = "/sys/devices/pnp0/00:04";
         k.links["/sys/devices/pnp0/00:04/driver"] = "/sys/bus/pnp/drivers/serial";
       },
       "/dev/ttyS0", false, "", 0, true},
      {"no sysfs entry", [](FakeKernel&) {}, "/dev/ttyS1", false, "", 0, true},
      // TIOCMGET asks the adapter: no settle.
      {"FTDI", [](FakeKernel& k) { add_usb_adapter(k, {"ttyUSB0", "ftdi_sio", "ftdi_sio", "1ms"}); },
       "/dev/ttyUSB0", true, "ftdi_sio", 0, true},
      {"CP210x", [](FakeKernel& k) { add_usb_adapter(k, {"ttyUSB0", "cp210x", "cp210x", "1ms"}); },
       "/dev/ttyUSB0", true, "cp210x", 0, true},
      // Status cached from the interrupt endpoint: its interval plus a frame.
      {"PL2303", [](FakeKernel& k) { add_usb_adapter(k, {"ttyUSB0", "pl2303", "pl2303", "1ms"}); },
       "/dev/ttyUSB0", true, "pl2303", 2 * MS, true},
      {"CH341 (driver ch341-uart)",
       [](FakeKernel& k) { add_usb_adapter(k, {"ttyUSB1", "ch341-uart", "ch341", "8ms"}); },
       "/dev/ttyUSB1", true, "ch341", 9 * MS, true},
      {"CDC ACM", [](FakeKernel& k) { add_usb_adapter(k, {"ttyACM0", "cdc_acm", "cdc_acm", "16ms"}); },
       "/dev/ttyACM0", true, "cdc_acm", 17 * MS, true},
      {"high-speed interval in us",
       [](FakeKernel& k) { add_usb_adapter(k, {"ttyUSB0", "pl2303", "pl2303", "125us"}); },
       "/dev/ttyUSB0", true, "pl2303", 1125000, true},
      {"interval not shown",
       [](FakeKernel& k) { add_usb_adapter(k, {"ttyUSB0", "pl2303", "pl2303", nullptr}); },
       "/dev/ttyUSB0", true, "pl2303", 256 * MS, true},
      {"built-in driver, no module link",
       [](FakeKernel& k) { add_usb_adapter(k, {"ttyUSB0", "ftdi_sio", nullptr, "1ms"}); },
       "/dev/ttyUSB0", true, "ftdi_sio", 0, true},
      {"no break control", [](FakeKernel& k) { add_usb_adapter(k, {"ttyUSB0", "kl5kusb105d", "kl5kusb105", "1ms"}); },
       "/dev/ttyUSB0", true, "kl5kusb105", 2 * MS, false},
      {"generic driver", [](FakeKernel& k) { add_usb_adapter(k, {"ttyUSB0", "generic", "usbserial", "1ms"}); },
       "/dev/ttyUSB0", true, "usbserial", 2 * MS, false},
      {"named through /dev/serial/by-id",
       [](FakeKernel& k) {
         add_usb_adapter(k, {"ttyUSB0", "ftdi_sio", "ftdi_sio", "1ms"});
         k.links["/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"] = "/dev/ttyUSB0";
       },
       "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", true, "ftdi_sio", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kernel = FakeKernel{};
    c.sysfs(kernel);
    plat::set_sys_ops(kernel.ops());
    const plat::TtyAdapter a = plat::probe_tty_adapter(c.path);
    EXPECT_EQ(a.usb, c.usb);
    EXPECT_EQ(a.driver, c.driver);
    EXPECT_EQ(a.read_settle_ns, c.settle_ns);
    EXPECT_EQ(a.break_control, c.break_control);
  }
}

TEST_F(UsbSerialTest, InputReadWaitsOutTheSettleAfterALineChangeOnly) {
  add_usb_adapter(kernel, {"ttyUSB0", "pl2303", "pl2303", "1ms"});  // settle 2 ms
  plat::set_virtual_clock(true);
  auto port = plat::open_tty("/dev/ttyUSB0", serial(), error);
  ASSERT_NE(port, nullptr) << error;
  port->write(0x3FC, 0x01);  // clock edge
  const uint64_t edge = plat::now_ns();
  port->read(0x3FE);
  EXPECT_EQ(plat::now_ns() - edge, 2 * MS) << "the MSR read waited for the adapter's status";
  port->read(0x3FE);
  EXPECT_EQ(plat::now_ns() - edge, 2 * MS) << "nothing changed since: no second wait";
  port->write(0x3FB, 0x43);  // break on: a line change too
  const uint64_t brk = plat::now_ns();
  plat::wait_ns(MS / 2);
  port->read(0x3FE);
  EXPECT_EQ(plat::now_ns() - brk, 2 * MS) << "only the rest of the settle";
  port->write(0x3FC, 0x00);
  const uint64_t before_mcr_read = plat::now_ns();
  port->read(0x3FC);
  port->read(0x3FB);
  EXPECT_EQ(plat::now_ns(), before_mcr_read) << "output registers read back at once";
}

TEST_F(UsbSerialTest, PlainUartAndAskingAdaptersReadWithoutWaiting) {
  for (const char* path : {"/dev/ttyS0", "/dev/ttyUSB0"}) {
    SCOPED_TRACE(path);
    kernel = FakeKernel{};
    add_usb_adapter(kernel, {"ttyUSB0", "ftdi_sio", "ftdi_sio", "16ms"});
    plat::set_sys_ops(kernel.ops());
    plat::set_virtual_clock(true);
    auto port = plat::open_tty(path, serial(), error);
    ASSERT_NE(port, nullptr) << error;
    const uint64_t waited = plat::total_requested_wait_ns();
    const uint64_t start = plat::now_ns();
    port->write(0x3FC, 0x01);
    port->read(0x3FE);
    EXPECT_EQ(plat::now_ns(), start);
    EXPECT_EQ(plat::total_requested_wait_ns(), waited) << "no wait requested at all";
  }
}

TEST_F(UsbSerialTest, CircuitNeedingTdIsRefusedOnAnAdapterWithoutBreakControl) {
  add_usb_adapter(kernel, {"ttyUSB0", "kl5kusb105d", "kl5kusb105", "1ms"});
  struct Case {
    const char* setup;
    const char* signal;  // nullptr: opens
  };
  for (const Case& c : {Case{"SIM--MO--CI-", "MCLR"}, Case{"SPM--po--ci-", "PGM"},
                        Case{"SIM--vo--ci-", "VDD"}, Case{"SIM---o--c--", nullptr},
                        Case{"SIM--io--c--", nullptr}}) {
    SCOPED_TRACE(c.setup);
    auto port = plat::open_tty("/dev/ttyUSB0", {PortKind::serial, 1, 0x3F8, c.setup}, error);
    if (c.signal == nullptr) {
      EXPECT_NE(port, nullptr) << error;
      continue;
    }
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(error, std::string("cannot use /dev/ttyUSB0: its USB serial driver (kl5kusb105) has no "
                                 "break control, so TD (pin 3) cannot carry ") +
                         c.signal +
                         " (use an adapter whose driver holds a break, such as ftdi_sio, cp210x or "
                         "pl2303, or a circuit without a signal on TD)");
    EXPECT_EQ(kernel.open_fds(), 0) << "nothing left open";
  }
}

// An adapter whose driver has the break operation but refuses it (a pl2303
// chip with the driver's no-break quirk: ENOTTY) is found at the open, by
// asking for the TD signal's off level, and refused before any work.
TEST_F(UsbSerialTest, AdapterThatRefusesABreakIsRefusedForATdCircuit) {
  add_usb_adapter(kernel, {"ttyUSB0", "pl2303", "pl2303", "1ms"});
  kernel.break_refused = true;
  auto port = plat::open_tty("/dev/ttyUSB0", {PortKind::serial, 1, 0x3F8, "SIM--MO--CI-"}, error);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(error, "cannot use /dev/ttyUSB0: it refuses to send a break (the pl2303 driver answers "
                   "ENOTTY: an adapter without break support), so TD (pin 3) cannot carry MCLR "
                   "(use an adapter whose driver holds a break, such as ftdi_sio, cp210x or "
                   "pl2303, or a circuit without a signal on TD)");
  EXPECT_EQ(kernel.open_fds(), 0) << "nothing left open";
  // Without a signal on TD the break is never asked for.
  port = plat::open_tty("/dev/ttyUSB0", {PortKind::serial, 1, 0x3F8, "SIM---o--c--"}, error);
  EXPECT_NE(port, nullptr) << error;
}

// The open puts TD at the signal's off level at once (break for an
// active-low signal); what the port's close then does to it is the driver's.
TEST_F(UsbSerialTest, TdAtTheOffLevelFromTheOpenAndAfterTheCloseAsTheDriverLeavesIt) {
  const struct {
    const char* driver;  // "" a plain UART
    const char* setup;
    bool held_while_open, held_after;
  } cases[] = {
      {"", "SIM--MO--CI-", true, false},         {"pl2303", "SIM--MO--CI-", true, false},
      {"cp210x", "SIM--MO--CI-", true, false},   {"ftdi_sio", "SIM--MO--CI-", true, true},
      {"ch341", "SIM--MO--CI-", true, true},     {"cdc_acm", "SIM--MO--CI-", true, true},
      {"ftdi_sio", "SIM--mO--CI-", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " " + c.setup);
    kernel = FakeKernel{};
    std::string path = "/dev/ttyS0";
    if (*c.driver != 0) {
      const bool acm = std::string(c.driver) == "cdc_acm";
      add_usb_adapter(kernel, {acm ? "ttyACM0" : "ttyUSB0", c.driver, c.driver, "1ms"});
      path = acm ? "/dev/ttyACM0" : "/dev/ttyUSB0";
    }
    kernel.tty_driver = c.driver;
    kernel.break_held = !c.held_while_open;  // as another program left it
    plat::set_sys_ops(kernel.ops());
    auto port = plat::open_tty(path, {PortKind::serial, 1, 0x3F8, c.setup}, error);
    ASSERT_NE(port, nullptr) << error;
    EXPECT_EQ(kernel.break_held, c.held_while_open);
    EXPECT_EQ(port->serial_driver(), c.driver);
    port.reset();
    EXPECT_EQ(kernel.break_held, c.held_after);
  }
}

TEST_F(UsbSerialTest, AdapterWithBreakControlTakesATdCircuit) {
  add_usb_adapter(kernel, {"ttyUSB0", "pl2303", "pl2303", "1ms"});
  auto port = plat::open_tty("/dev/ttyUSB0", {PortKind::serial, 1, 0x3F8, "SIM--MO--CI-"}, error);
  EXPECT_NE(port, nullptr) << error;
}
