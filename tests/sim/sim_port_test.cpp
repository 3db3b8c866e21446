// The simulated circuit behind the port: register and pin mapping, the
// ZQSIM* settings, the state file across runs, the trace and the VCD. The
// lines are driven with raw register bytes, not through the program's hw
// module.
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "platform/clock.h"
#include "hw.h"
#include "platform/port.h"
#include "sim/sim.h"
#include "sim/state_file.h"
#include "support.h"

using namespace sim;
using namespace testing_support;

namespace {

constexpr const char* BEXOR = "PPA-ocvm----i-------";  // OUT D0, CLK D1, VDD D2, MCLR D3, IN pin 10
constexpr const char* HESK = "SIM--MO--CI-";           // MCLR TD, OUT DTR, CLK RTS, IN CTS, all active-low
constexpr const char* MAVET = "PIAcrv-------i--o-mp";  // CLK pin 1, MCLR pin 16, PGM pin 17

struct Levels {
  bool vdd = false, mclr = false, clk = false, out = false;
};

// The serial programming protocol on raw register bytes for one circuit.
struct RegisterLink {
  std::function<void(const Levels&)> put;
  std::function<bool()> in;
  Levels lv;

  void wait() { plat::wait_ns(5000); }
  void send_bit(bool bit) {
    lv.out = bit;
    lv.clk = true;
    put(lv);
    wait();
    lv.clk = false;
    put(lv);
    wait();
    lv.out = false;
    put(lv);
  }
  void command(int c) {
    lv.out = false;
    put(lv);
    wait();
    for (int i = 0; i < 6; ++i) send_bit((c >> i) & 1);
    lv.out = true;
    put(lv);
    wait();
  }
  void data(uint16_t w) {
    send_bit(false);
    for (int i = 0; i < 14; ++i) send_bit((w >> i) & 1);
    send_bit(false);
  }
  uint16_t read() {
    lv.out = true;
    put(lv);
    uint16_t w = 0;
    for (int k = 1; k <= 16; ++k) {
      lv.clk = true;
      put(lv);
      wait();
      lv.clk = false;
      put(lv);
      wait();
      if (in() && k >= 2 && k <= 15) w |= static_cast<uint16_t>(1u << (k - 2));
    }
    return w;
  }
  void enter() {
    lv = Levels{true, false, false, false};
    put(lv);
    plat::wait_ns(25000000);
    lv.mclr = true;
    put(lv);
  }
  void power_down() {
    lv = Levels{true, false, false, false};
    put(lv);
    wait();
    lv.vdd = false;
    put(lv);
  }
};

RegisterLink bexor_link() {
  RegisterLink link;
  link.put = [](const Levels& l) {
    plat::port_write(0x378, static_cast<uint8_t>(0xF0 | l.out | l.clk << 1 | l.vdd << 2 | l.mclr << 3));
  };
  link.in = [] { return (plat::port_read(0x379) & 0x40) != 0; };
  return link;
}

// Row 7's lines; mclr_active_low false: the same circuit with MCLR
// active-high on TD.
RegisterLink hesk_link(bool mclr_active_low = true) {
  RegisterLink link;
  link.put = [mclr_active_low](const Levels& l) {
    plat::port_write(0x3FC, static_cast<uint8_t>((l.out ? 0 : 1) | (l.clk ? 0 : 2)));
    const bool brk = l.mclr != mclr_active_low;  // TD high (break) when the pin must be high
    plat::port_write(0x3FB, static_cast<uint8_t>(0x03 | (brk ? 0x40 : 0)));
  };
  link.in = [] { return (plat::port_read(0x3FE) & 0x10) == 0; };
  return link;
}

plat::PortRequest parallel_request(const char* setup = BEXOR) {
  return {plat::PortKind::parallel, 1, 0x378, setup};
}
plat::PortRequest serial_request(const char* setup = HESK) {
  return {plat::PortKind::serial, 1, 0x3F8, setup};
}

bool open(const plat::PortRequest& request, std::string* error_out = nullptr) {
  std::string error;
  read_backend_environment();  // the ZQSIM* variables the test set
  const bool ok = plat::open_port(request, open_register_backend, error);
  if (error_out != nullptr) *error_out = error;
  return ok;
}

std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') + 1);
}

class SimPort : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }
  void TearDown() override { reset_all_state(); }
  TempDir dir;
  std::string state = dir.file("chip.hex");
};

}  // namespace

TEST_F(SimPort, WordProgrammedInOneRunIsThereInTheNext) {
  EnvGuard env({{"ZQSIM", state}});
  ASSERT_TRUE(open(parallel_request()));
  EXPECT_TRUE(plat::virtual_clock());
  RegisterLink link = bexor_link();
  link.enter();
  link.command(2);
  link.data(0x1234);
  link.command(8);
  plat::wait_ns(20000000);
  link.command(4);
  EXPECT_EQ(link.read(), 0x1234);
  ASSERT_NE(active_chip(), nullptr);
  EXPECT_EQ(active_chip()->programming_cycles(), 1u);
  link.power_down();
  plat::close_port();
  EXPECT_EQ(active_chip(), nullptr);

  Memory m;
  std::string error;
  ASSERT_TRUE(memory_from_hex(read_file(state), *find_device(84), m, error)) << error;
  EXPECT_EQ(m.code[0], 0x1234);

  ASSERT_TRUE(open(parallel_request()));
  link.enter();
  link.command(4);
  EXPECT_EQ(link.read(), 0x1234);
}

TEST_F(SimPort, SerialCircuitWithActiveLowLinesReadsTheDeviceId) {
  EnvGuard env({{"ZQSIM", state}, {"ZQSIMDEV", "877"}});
  ASSERT_TRUE(open(serial_request()));
  RegisterLink link = hesk_link();
  link.enter();
  ASSERT_EQ(active_chip()->state(), ChipState::programming);
  link.command(0);
  link.data(0x3FFF);
  for (int i = 0; i < 6; ++i) link.command(6);
  link.command(4);
  EXPECT_EQ(link.read(), 0x09A0);
}

TEST_F(SimPort, MissingStateFileIsCreatedErasedAtOpen) {
  EnvGuard env({{"ZQSIM", state}, {"ZQSIMDEV", "83"}});
  ASSERT_TRUE(open(parallel_request()));
  Memory m;
  std::string error;
  ASSERT_TRUE(memory_from_hex(read_file(state), *find_device(83), m, error)) << error;
  EXPECT_TRUE(m == Memory::erased(*find_device(83)));
}

TEST_F(SimPort, SecondRunOnTheSameChipIsRefused) {
  EnvGuard env({{"ZQSIM", state}});
  ASSERT_TRUE(open(parallel_request()));
  std::string error;
  const Settings settings{state, "", "", "", ""};
  EXPECT_EQ(open_simulated_port(parallel_request(), settings, error), nullptr);
  EXPECT_NE(error.find(state), std::string::npos) << error;
  plat::close_port();
  auto again = open_simulated_port(parallel_request(), settings, error);
  EXPECT_NE(again, nullptr) << error;
}

TEST_F(SimPort, BadSettingsAreRefusedWithTheirValueNamed) {
  struct Case {
    const char* name;
    const char* value;
    const char* named;
  } cases[] = {{"ZQSIMDEV", "99", "99"},
               {"ZQSIMDEV", "84x", "84x"},
               {"ZQSIMFAULT", "absent,wobble", "wobble"},
               {"ZQSIMTIME", "fast", "fast"}};
  for (const auto& c : cases) {
    EnvGuard env({{"ZQSIM", state}, {c.name, c.value}});
    std::string error;
    EXPECT_FALSE(open(parallel_request(), &error)) << c.name;
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
  EnvGuard env({{"ZQSIM", state}});
  std::string error;
  EXPECT_FALSE(open(parallel_request("PPA-oc"), &error));
  EXPECT_FALSE(open(serial_request(BEXOR), &error)) << "a parallel string on a serial port";
  write_file(state, "not hex\n");
  EXPECT_FALSE(open(parallel_request(), &error));
  EXPECT_NE(error.find(state), std::string::npos) << error;
}

TEST_F(SimPort, ChipNamesSelectTheNewerChips) {
  struct Case {
    const char* value;
    const char* chip;
  } cases[] = {{"84A", "16F84A"}, {"628a", "16F628A"}, {"648A", "16F648A"}, {"877A", "16F877A"},
               {"88", "16F88"},   {"819", "16F819"},   {"16F873A", "16F873A"}, {"877", "16F877"},
               {"85", "16F85"},   {"16f86", "16F86"}};
  for (const auto& c : cases) {
    EnvGuard env({{"ZQSIM", state}, {"ZQSIMDEV", c.value}});
    std::string error;
    ASSERT_TRUE(open(parallel_request(), &error)) << c.value << ": " << error;
    EXPECT_STREQ(active_chip()->device().name, c.chip) << c.value;
    plat::close_port();
    std::remove(state.c_str());
  }
  EnvGuard env({{"ZQSIM", state}, {"ZQSIMDEV", "875"}});
  std::string error;
  EXPECT_FALSE(open(parallel_request(), &error)) << "there is no 16F875";
  EXPECT_NE(error.find("877A"), std::string::npos) << "the choices name the new chips: " << error;
}

TEST_F(SimPort, RealTimeLeavesTheClockAlone) {
  EnvGuard env({{"ZQSIM", state}, {"ZQSIMTIME", "real"}});
  ASSERT_TRUE(open(parallel_request()));
  EXPECT_FALSE(plat::virtual_clock());
}

TEST_F(SimPort, TraceEndsWithTheFinalLineForEachEndState) {
  struct Case {
    std::function<void(RegisterLink&)> finish;
    const char* final_line;
  } cases[] = {
      {[](RegisterLink& l) { l.power_down(); },
       "final: VDD=off MCLR=low PGM=low CLK=low DATA=low chip=off"},
      {[](RegisterLink&) {}, "final: VDD=on MCLR=high PGM=low CLK=low DATA=high chip=programming"},
      {[](RegisterLink& l) {
         l.lv.mclr = false;
         l.put(l.lv);
         plat::wait_ns(5000);
         l.lv = Levels{true, true, true, true};  // release: MCLR up with CLK and OUT high
         l.put(l.lv);
       },
       "final: VDD=on MCLR=high PGM=low CLK=high DATA=high chip=running"},
      {[](RegisterLink& l) {
         l.lv.mclr = false;
         l.put(l.lv);
       },
       "final: VDD=on MCLR=low PGM=low CLK=low DATA=high chip=reset"},
  };
  for (const auto& c : cases) {
    const std::string trace = dir.file("trace.txt");
    EnvGuard env({{"ZQSIM", state}, {"ZQSIMTRACE", trace}});
    ASSERT_TRUE(open(parallel_request()));
    RegisterLink link = bexor_link();
    link.enter();
    link.command(2);
    link.data(0x0042);
    link.command(8);
    plat::wait_ns(20000000);
    link.command(6);
    c.finish(link);
    plat::close_port();
    const std::string text = read_file(trace);
    EXPECT_EQ(last_line(text), c.final_line);
    EXPECT_NE(text.find("command 2 (Load Data for program memory), PC=0x0000"), std::string::npos);
    EXPECT_NE(text.find("data 0x0042 loaded"), std::string::npos);
    EXPECT_NE(text.find("summary: 16F84, 1 programming cycles (0 cut short), 0 violations"),
              std::string::npos)
        << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    EXPECT_EQ(text.find("VIOLATION"), std::string::npos);
  }
}

TEST_F(SimPort, TraceReportsACutShortCycle) {
  const std::string trace = dir.file("trace.txt");
  EnvGuard env({{"ZQSIM", state}, {"ZQSIMTRACE", trace}, {"ZQSIMFAULT", "tprog:30"}});
  ASSERT_TRUE(open(parallel_request()));
  RegisterLink link = bexor_link();
  link.enter();
  link.command(2);
  link.data(0x0042);
  link.command(8);
  plat::wait_ns(20000000);
  link.command(4);
  EXPECT_EQ(link.read(), 0x3FFF);
  plat::close_port();
  const std::string text = read_file(trace);
  EXPECT_NE(text.find("VIOLATION: programming cycle cut short"), std::string::npos);
  EXPECT_NE(text.find("(1 cut short)"), std::string::npos);
}

TEST_F(SimPort, VcdShowsBothSidesOfRb7) {
  const std::string vcd = dir.file("wave.vcd");
  EnvGuard env({{"ZQSIM", state}, {"ZQSIMTRACE", vcd}, {"ZQSIMFAULT", "stuck:0=1555"}});
  ASSERT_TRUE(open(parallel_request()));
  RegisterLink link = bexor_link();
  link.enter();
  link.command(4);
  EXPECT_EQ(link.read(), 0x1555);
  plat::close_port();
  const std::string text = read_file(vcd);
  EXPECT_NE(text.find("$timescale 1ns $end"), std::string::npos);
  EXPECT_NE(text.find("$var wire 1 ' RB7_chip $end"), std::string::npos) << text.substr(0, 600);
  EXPECT_NE(text.find("$var wire 1 & RB7_prog $end"), std::string::npos);
  EXPECT_NE(text.find("\n0'\n"), std::string::npos) << "the chip drives RB7 low";
  EXPECT_NE(text.find("\n1'\n"), std::string::npos) << "and high";
  EXPECT_NE(text.find("\nz'\n"), std::string::npos) << "and releases it";
  EXPECT_NE(text.find("final: VDD=on"), std::string::npos);
  // Times never go backwards.
  long long last = -1;
  for (size_t at = text.find("\n#"); at != std::string::npos; at = text.find("\n#", at + 1)) {
    const long long t = std::stoll(text.substr(at + 2));
    EXPECT_GT(t, last);
    last = t;
  }
}

TEST_F(SimPort, AbsentChipReadsAllOnes) {
  EnvGuard env({{"ZQSIM", state}, {"ZQSIMFAULT", "absent"}});
  ASSERT_TRUE(open(parallel_request()));
  RegisterLink link = bexor_link();
  link.enter();
  link.command(4);
  EXPECT_EQ(link.read(), 0x3FFF);
  EXPECT_EQ(active_chip()->state(), ChipState::off);
}

TEST_F(SimPort, LowVoltageCircuitWithoutSupplyOrMclrLinesEntersByPgm) {
  EnvGuard env({{"ZQSIM", state}, {"ZQSIMDEV", "628"}});
  ASSERT_TRUE(open(serial_request("SPM--po--ci-")));  // PGM on TD, OUT DTR, CLK RTS, IN CTS
  EXPECT_EQ(active_chip()->state(), ChipState::running) << "always powered, MCLR at VDD";
  plat::port_write(0x3FC, 0x00);
  plat::port_write(0x3FB, 0x43);
  EXPECT_EQ(active_chip()->state(), ChipState::programming);
  EXPECT_TRUE(active_chip()->low_voltage_mode());
}

TEST(SimCircuit, ParallelControlAndStatusRegistersFollowThePortsInversions) {
  Chip chip(*find_device(84));
  Wiring w;
  std::string error;
  ASSERT_TRUE(decode_setup("PIAcM--------i--o-Pr", w, error)) << error;  // row 8
  Circuit c(plat::PortKind::parallel, 0x378, w, chip);
  c.start(0);
  EXPECT_TRUE(c.pin_level(1, 0)) << "opened with every output pin high";
  c.write(0x37A, 0x00, 1000);  // bits 0, 1, 3 inverted: pins 1, 14, 17 high; pin 16 low
  EXPECT_TRUE(c.pin_level(1, 1000));
  EXPECT_TRUE(c.pin_level(14, 1000));
  EXPECT_FALSE(c.pin_level(16, 1000));
  EXPECT_TRUE(c.pin_level(17, 1000));
  Pins p = c.chip_pins();
  EXPECT_TRUE(p.rb6);   // CLK on pin 1
  EXPECT_TRUE(p.rb7);   // OUT on pin 14
  EXPECT_TRUE(p.pgm);   // PGM active-low on pin 16
  c.write(0x37A, 0x0F, 2000);
  p = c.chip_pins();
  EXPECT_FALSE(p.rb6);
  EXPECT_FALSE(p.rb7);
  EXPECT_FALSE(p.pgm);
  c.write(0x378, 0xFE, 3000);  // MCLR active-low on pin 2: D0 low = programming voltage
  EXPECT_EQ(c.chip_pins().mclr, Mclr::vpp);
  EXPECT_TRUE(c.chip_pins().vdd) << "no VDD line: always powered";
  // READ off (pin 17 low): IN sees high, on BUSY (pin 11), which the port inverts.
  EXPECT_EQ(c.read(0x379, 4000), 0x7F);
  EXPECT_EQ(c.read(0x37A, 4000), 0x0F) << "output registers read back";
}

TEST(SimCircuit, SerialRegistersStartAsAPortHasThemAndMsrFollowsThePins) {
  Chip chip(*find_device(84));
  Wiring w;
  std::string error;
  ASSERT_TRUE(decode_setup(HESK, w, error)) << error;
  Circuit c(plat::PortKind::serial, 0x3F8, w, chip);
  c.start(0);
  EXPECT_EQ(c.read(0x3FC, 0), 0x00);
  EXPECT_EQ(c.read(0x3FB, 0), 0x13) << "the 8250 driver's 8N1 has the even-parity bit set";
  EXPECT_EQ(c.read(0x3FE, 0), 0xE0) << "IN true (RB7 high) pulls active-low CTS low; others high";
  c.write(0x3FC, 0x02, 10);
  c.write(0x3FB, 0x43, 10);
  EXPECT_EQ(c.read(0x3FC, 20), 0x02);
  EXPECT_EQ(c.read(0x3FB, 20), 0x43);
  const Pins p = c.chip_pins();
  EXPECT_TRUE(p.rb7) << "DTR low: active-low OUT true";
  EXPECT_FALSE(p.rb6) << "RTS high: active-low CLK false";
  EXPECT_EQ(p.mclr, Mclr::low) << "TD in break: active-low MCLR false";
}

TEST(SimCircuit, SetupStringsDecodeTheirSignalsAndPolarities) {
  Wiring w;
  std::string error;
  ASSERT_TRUE(decode_setup("PPA-OoVM----I-------", w, error));
  EXPECT_EQ(w.out.pins, (std::vector<int>{2, 3}));
  EXPECT_TRUE(w.out.active_low) << "an upper-case letter first, lower-case added";
  ASSERT_TRUE(decode_setup("PPA-oO------i-------", w, error));
  EXPECT_EQ(w.out.pins, (std::vector<int>{3})) << "an upper-case letter starts afresh";
  EXPECT_FALSE(w.vdd.present());
  EXPECT_EQ(w.in.pins, (std::vector<int>{10}));
  EXPECT_FALSE(w.in.active_low);
  EXPECT_FALSE(decode_setup("SIM--MO--CI-x", w, error));
  EXPECT_FALSE(decode_setup("", w, error));
}

// ---- What the serial driver does at open and close --------------------------

TEST_F(SimPort, OpeningASerialPortRaisesDtrAndRtsBeforeTheFirstWrite) {
  struct Case {
    const char* driver;  // ZQSIMTTY
    uint8_t mcr;
    const char* kernel_line;
  };
  // The UART's open also sets OUT2 (no pin); a USB adapter has none.
  for (const Case& c : {Case{"", 0x0B, "open raises DTR and RTS and sets OUT2"},
                        Case{"ftdi_sio", 0x03, "open raises DTR and RTS"}}) {
    const std::string trace = dir.file("trace.txt");
    EnvGuard env({{"ZQSIM", state}, {"ZQSIMTRACE", trace}, {"ZQSIMTTY", c.driver}});
    ASSERT_TRUE(open(serial_request()));
    EXPECT_EQ(plat::port_read(0x3FC), c.mcr) << "DTR and RTS high, as the tty open leaves them";
    EXPECT_EQ(plat::port_read(0x3FB), 0x13) << "no break";
    const Pins p = active_circuit()->chip_pins();
    EXPECT_FALSE(p.rb7) << "DTR high: active-low OUT false";
    EXPECT_FALSE(p.rb6) << "RTS high: active-low CLK false";
    plat::close_port();
    const std::string text = read_file(trace);
    const size_t second_line = text.find('\n') + 1;
    EXPECT_EQ(text.substr(second_line, text.find('\n', second_line) - second_line),
              std::string("         0.000 us  kernel: ") + c.kernel_line);
  }
}

TEST_F(SimPort, ClosingASerialPortClearsTheBreakAndTheChipSeesIt) {
  struct Case {
    const char* name;
    const char* setup;
    bool mclr_active_low;
    std::function<void(RegisterLink&)> finish;
    const char* kernel_line;
    const char* final_line;
  };
  auto released = [](RegisterLink& l) {
    l.lv.mclr = false;
    l.put(l.lv);
    plat::wait_ns(5000);
    l.lv = Levels{true, true, true, true};
    l.put(l.lv);
  };
  const Case cases[] = {
      // MCLR active-low on TD: powered down means break held; the close
      // lets MCLR rise to VPP with RB6/RB7 low, and the chip (always
      // powered: no VDD line) enters programming mode after the program left.
      {"powered down, MCLR on TD", HESK, true, [](RegisterLink& l) { l.power_down(); },
       "kernel: close drops OUT2 and clears the break (TD low)",
       "final: VDD=on MCLR=high PGM=low CLK=low DATA=low chip=programming"},
      // Released to run: MCLR true already means TD low; nothing changes.
      {"released, MCLR on TD", HESK, true, released,
       "kernel: close drops OUT2: no break held, TD stays low",
       "final: VDD=on MCLR=high PGM=low CLK=high DATA=high chip=running"},
      // MCLR active-high on TD: the released chip is put into reset.
      {"released, active-high MCLR on TD", "SIM--mO--CI-", false, released,
       "kernel: close drops OUT2 and clears the break (TD low)",
       "final: VDD=on MCLR=low PGM=low CLK=high DATA=high chip=reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string trace = dir.file("trace.txt");
    EnvGuard env({{"ZQSIM", state}, {"ZQSIMTRACE", trace}});
    ASSERT_TRUE(open(serial_request(c.setup)));
    RegisterLink link = hesk_link(c.mclr_active_low);
    link.enter();
    link.command(6);
    c.finish(link);
    plat::close_port();
    const std::string text = read_file(trace);
    EXPECT_NE(text.find(c.kernel_line), std::string::npos) << text.substr(text.size() - 600);
    EXPECT_EQ(last_line(text), c.final_line);
  }
}

// The claim writes control 0x0C: /SELECTIN (pin 17) low, the other control
// pins high; the data pins stay as they were. The release changes nothing.
TEST_F(SimPort, AParallelPortsClaimDrivesSelectinLowAndItsReleaseNothing) {
  {
    EnvGuard env({{"ZQSIM", state}});
    ASSERT_TRUE(open(parallel_request(MAVET)));
    EXPECT_EQ(plat::port_read(0x37A), 0x0C);
    EXPECT_EQ(plat::port_read(0x378), 0xFF);
    const Pins p = active_circuit()->chip_pins();
    EXPECT_FALSE(p.pgm) << "PGM on pin 17 (/SELECTIN) is low after the claim";
    EXPECT_TRUE(p.rb6) << "CLK on pin 1 (/STROBE, control bit 0 clear) is high";
    EXPECT_EQ(p.mclr, Mclr::vpp) << "MCLR on pin 16 (/INIT, control bit 2 set) is high";
    plat::close_port();
  }
  const std::string trace = dir.file("trace.txt");
  EnvGuard env({{"ZQSIM", state}, {"ZQSIMTRACE", trace}});
  ASSERT_TRUE(open(parallel_request()));
  RegisterLink link = bexor_link();
  link.enter();
  link.power_down();
  plat::close_port();
  const std::string text = read_file(trace);
  const size_t kernel = text.find("kernel:");
  EXPECT_NE(text.find("kernel: claim writes control 0x0C (/SELECTIN low), data left as it was"),
            std::string::npos);
  EXPECT_EQ(text.find("kernel:", kernel + 1), std::string::npos) << "nothing at the release";
  EXPECT_EQ(last_line(text), "final: VDD=off MCLR=low PGM=low CLK=low DATA=low chip=off");
}
