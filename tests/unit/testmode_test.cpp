// The hardware test mode, entered from the first configuration and driven
// with keys on standard input: its printout, every step and prompt in
// order, the two ways out, the refused dummy port, and the line levels.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw.h"
#include "platform/port.h"
#include "platform/recording.h"
#include "prog.h"
#include "support.h"

using namespace testing_support;

namespace {

constexpr char CTRL_C = 3;

const char* const ROW8_HEADER =
    "Hardware setup: Istel\n"
    "Delays:\n"
    "  prog cycle = 20 ms\n"
    "  power up = 25 ms\n"
    "  I/O delay = 6 ticks\n"
    "Port LPT1 (0378) Pins:\n"
    "   IN: BUSY (11)\n"
    "  OUT: /AUTOLF (14)\n"
    "  CLK: /STROBE (1)\n"
    " MCLR: D0 (2)\n"
    "  PGM: /INIT (16)\n"
    " READ: /SELECTIN (17)\n"
    "Debug mode entered ... (^C to exit) ";

// Which signals are on, as a set of letters in the order V M P C O R.
using Levels = std::string;

struct Outcome {
  std::optional<int> status;
  std::string out;
};

class TestModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_state();
    rec = plat::install_recording_backend();
    plat::set_skip_unchanged(false);
    rec->reader = [this](uint16_t address) { return read_register(address); };
  }
  void TearDown() override { reset_all_state(); }

  // Configures the circuit with the q switch and feeds the keys.
  Outcome run(const char* setup, int16_t port, const std::string& keys) {
    opt_debug = 1;
    held_setup = setup;
    hw_setup.setup = held_setup.c_str();
    hw_setup.label = "User defined";
    hw_setup.number = -1;
    port_number = port;
    StdinFeed feed(keys);
    StdoutCapture capture;
    Outcome o;
    o.status = exit_status_of([] { hw_configure(); });
    o.out = capture.text();
    return o;
  }

  // Register value last written, or what opening found.
  uint8_t written(uint16_t address, uint8_t otherwise) const {
    for (auto it = rec->events.rbegin(); it != rec->events.rend(); ++it)
      if (it->write && it->address == address) return it->value;
    return otherwise;
  }

  // The pin level of a one-pin code, from the registers as written.
  static bool pin_high(uint16_t code, const std::map<uint16_t, uint8_t>& regs) {
    const int slot = code & 0x0F;
    const uint8_t mask = static_cast<uint8_t>((code >> 4) & 0xFF);
    uint8_t value = regs.at(port_regs[slot].address);
    if (hw_setup.kind == 0 && slot == 2) value ^= 0x0B;
    return (value & mask) != 0;
  }

  static bool signal_on(uint16_t code, const std::map<uint16_t, uint8_t>& regs) {
    return pin_high(code, regs) != ((code & PIN_ACTIVE_LOW) != 0);
  }

  // The signal levels after every complete port update, with repeats
  // folded: two writes per update, the second register completes it.
  std::vector<Levels> level_history() const {
    const bool serial = hw_setup.kind == 1;
    const uint16_t first = port_regs[serial ? 3 : 0].address;
    const uint16_t second = port_regs[serial ? 5 : 2].address;
    std::map<uint16_t, uint8_t> regs = {{first, 0}, {second, 0}};
    const std::pair<char, uint16_t> signals[] = {{'V', sig_vdd}, {'M', sig_mclr},
                                                 {'P', sig_pgm}, {'C', sig_clk},
                                                 {'O', sig_out}, {'R', sig_read}};
    std::vector<Levels> history;
    for (const auto& e : rec->events) {
      if (!e.write) continue;
      regs[e.address] = e.value;
      if (e.address != second) continue;
      Levels now;
      for (auto [letter, code] : signals)
        if (code != 0 && signal_on(code, regs)) now += letter;
      if (history.empty() || history.back() != now) history.push_back(now);
    }
    return history;
  }

  // A working IN path: RB7 follows OUT, so IN reads what OUT drives.
  uint8_t read_register(uint16_t address) {
    if (hw_setup.kind == 1) {
      if (address == port_regs[4].address) {
        if (in_stuck) return *in_stuck;
        std::map<uint16_t, uint8_t> regs = {{port_regs[3].address, written(port_regs[3].address, 0)},
                                            {port_regs[5].address, written(port_regs[5].address, 0)}};
        const bool out_on = signal_on(sig_out, regs);
        const uint8_t mask = static_cast<uint8_t>((sig_in >> 4) & 0xFF);
        const bool pin = out_on != ((sig_in & PIN_ACTIVE_LOW) != 0);
        return pin ? mask : 0;
      }
      return 0;
    }
    if (address != port_regs[1].address) return 0;
    if (in_stuck) return *in_stuck;
    std::map<uint16_t, uint8_t> regs = {{port_regs[0].address, written(port_regs[0].address, 0xFF)},
                                        {port_regs[2].address, written(port_regs[2].address, 0x04)}};
    const bool out_on = signal_on(sig_out, regs);
    const uint8_t mask = static_cast<uint8_t>((sig_in >> 4) & 0xFF);
    bool pin = out_on != ((sig_in & PIN_ACTIVE_LOW) != 0);
    if (mask & 0x80) pin = !pin;  // BUSY is inverted by the port
    return pin ? mask : 0;
  }

  ExitTrap trap;
  EnvGuard env;
  std::shared_ptr<plat::Recording> rec;
  std::string held_setup;
  std::optional<uint8_t> in_stuck;  // a broken IN path reads this status
};

TEST_F(TestModeTest, Row8PrintsItsCircuitAndLeavesWithCtrlC) {
  const Outcome o = run("8", 1, std::string(1, CTRL_C));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string(ROW8_HEADER) + "\n\n");
  EXPECT_EQ(hw_ready, 0);
  EXPECT_FALSE(plat::port_is_open()) << "the exit path releases the port";
  // The lines stay as configuration left them: every signal off.
  EXPECT_EQ(written(0x378, 0), 0xFF);
  EXPECT_EQ(written(0x37A, 0), 0x0F);
  EXPECT_EQ(level_history(), (std::vector<Levels>{""}));
}

// Without a keyboard the test mode cannot be done: that is an error, not
// the ^C that leaves it.
TEST_F(TestModeTest, EndOfInputEndsTheRunWithStatusOne) {
  for (const std::string keys : {"", "x", "xx"}) {
    const Outcome o = run("8", 1, keys);
    EXPECT_EQ(o.status, 1) << keys.size();
    EXPECT_EQ(o.out.find(ROW8_HEADER), 0u) << o.out;
    EXPECT_NE(o.out.find("\n\nZOT: " + NEEDS_KEYBOARD + "\n"), std::string::npos) << o.out;
  }
}

TEST_F(TestModeTest, Row8PassStepsEverySignalInOrder) {
  // ^C at the steps that do not name it must not leave.
  const std::string keys = std::string("x") + CTRL_C + CTRL_C + "a" + CTRL_C + "bc" + CTRL_C + "d" +
                           CTRL_C;
  const Outcome o = run("8", 1, keys);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string(ROW8_HEADER) +
                       "\nRemove PIC ... "
                       "\nBegin ... "
                       "\nCLK (RB6) high ... "
                       "\nOUT (RB7) high ... "
                       "\nMCLR high ... "
                       "\nPGM high ... "
                       "\nPGM high, MCLR high ... "
                       "\nConnect a 220 ohm resistor from RB7 to VDD ... "
                       "\nInput OK ... "
                       "\nConnect a 220 ohm resistor from RB7 to GND ... "
                       "\nInput OK ... "
                       "\nStart over ... (^C to exit) "
                       "\n\n");
  // OUT's return to low rides on the MCLR step's write.
  EXPECT_EQ(level_history(), (std::vector<Levels>{"", "C", "", "O", "M", "", "P", "MP", "P", "",
                                                  "OR", "R", ""}));
  EXPECT_EQ(written(0x378, 0), 0xFF);
  EXPECT_EQ(written(0x37A, 0), 0x0F);
}

TEST_F(TestModeTest, BrokenInPathReadsBad) {
  struct Case {
    uint8_t status;
    const char* first;
    const char* second;
  };
  // BUSY reads inverted: 0x80 is a low pin, 0x00 a high one.
  const Case cases[] = {{0x80, "BAD", "OK"}, {0x00, "OK", "BAD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.status));
    reset_all_state();
    rec = plat::install_recording_backend();
    rec->reader = [this](uint16_t address) { return read_register(address); };
    in_stuck = c.status;
    const Outcome o = run("8", 1, std::string("xxxxxxxxx") + CTRL_C);
    EXPECT_EQ(o.status, 0);
    const std::string want = std::string("VDD ... \nInput ") + c.first +
                             " ... \nConnect a 220 ohm resistor from RB7 to GND ... \nInput " +
                             c.second + " ... ";
    EXPECT_NE(o.out.find(want), std::string::npos) << o.out;
  }
}

TEST_F(TestModeTest, StartOverRunsAnotherPass) {
  const Outcome o = run("4", 1, std::string("x") + "x" + "cc" + "y" + "cc" + CTRL_C);
  EXPECT_EQ(o.status, 0);
  const std::string pass =
      "\nBegin ... \nCLK (RB6) high ... \nOUT (RB7) high ... \nStart over ... (^C to exit) ";
  EXPECT_EQ(o.out, "Hardware setup: Embra\nDelays:\n  prog cycle = 20 ms\n  power up = 25 ms\n"
                   "  I/O delay = 6 ticks\nPort LPT1 (0378) Pins:\n  OUT: D0 (2)\n  CLK: D1 (3)\n"
                   "Debug mode entered ... (^C to exit) \nRemove PIC ... " +
                       pass + pass + "\n\n");
  EXPECT_EQ(level_history(), (std::vector<Levels>{"", "C", "", "O", "", "C", "", "O", ""}));
}

TEST_F(TestModeTest, VddStaysOnForTheWholePass) {
  const Outcome o = run("12", 1, std::string(10, 'k') + CTRL_C);
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("\nBegin ... \nVDD on ... \nCLK (RB6) high ... "), std::string::npos);
  EXPECT_EQ(level_history(),
            (std::vector<Levels>{"", "V", "VC", "V", "VO", "VM", "V", "VP", "VMP", "VP", "V",
                                 "VOR", "VR", "V", ""}));
}

TEST_F(TestModeTest, SerialCircuitOnCom2) {
  const Outcome o = run("7", 2, std::string(7, 'k') + CTRL_C);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "Hardware setup: Hesk\nDelays:\n  prog cycle = 20 ms\n  power up = 25 ms\n"
            "  I/O delay = 6 ticks\nPort COM2 (02F8) Pins:\n   IN: CTS (8)\n  OUT: DTR (4)\n"
            "  CLK: RTS (7)\n MCLR: TD (3)\n"
            "ZOT: warning: MCLR is on TD (pin 3): the kernel clears the break when the port "
            "closes, so MCLR goes to the programming voltage the moment the program exits\n"
            "Debug mode entered ... (^C to exit) \nRemove PIC ... \nBegin ... "
            "\nCLK (RB6) high ... \nOUT (RB7) high ... \nMCLR high ... "
            "\nConnect a 220 ohm resistor from RB7 to VDD ... \nInput OK ... "
            "\nConnect a 220 ohm resistor from RB7 to GND ... \nInput OK ... "
            "\nStart over ... (^C to exit) \n\n");
  EXPECT_EQ(level_history(), (std::vector<Levels>{"", "C", "", "O", "M", "", "O", ""}));
}

TEST_F(TestModeTest, CircuitWithMclrAndNoPgmShowsOnlyTheMclrStep) {
  const Outcome o = run("6", 1, std::string(7, 'k') + CTRL_C);
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("\nMCLR high ... \nConnect"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("PGM high"), std::string::npos);
}

TEST_F(TestModeTest, DummyPortIsRefusedAfterThePrintout) {
  struct Case {
    const char* setup;
    const char* port_line;
  };
  const Case cases[] = {{"7", "Port COM0 (0378) Pins:\n"}, {"8", "Port LPT0 (0000) Pins:\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    reset_all_state();
    rec = plat::install_recording_backend();
    const Outcome o = run(c.setup, 0, "xxxx");
    EXPECT_EQ(o.status, 1);
    const std::string out = o.out;
    const size_t at = out.find(c.port_line);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find("\n\n\nZOT: Cannot debug using dummy port\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Debug mode entered"), std::string::npos);
    EXPECT_TRUE(rec->events.empty());
  }
}

// Entered with the q switch, or when ZQDEBUG reads as 1; a dummy port shows
// whether it was entered (it stops there).
TEST_F(TestModeTest, EntryFollowsTheSwitchAndZqdebug) {
  struct Case {
    int16_t q;
    const char* zqdebug;  // nullptr: unset
    bool entered;
  };
  const Case cases[] = {
      {0, nullptr, false}, {0, "0", false}, {0, "x", false},   {0, "2", false},
      {0, "1", true},      {0, " +1", true}, {0, "1x", true},  {0, "65537", true},
      {1, nullptr, true},  {1, "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "q " << c.q << " ZQDEBUG "
                                    << (c.zqdebug ? c.zqdebug : "unset"));
    reset_all_state();
    EnvGuard scoped(std::map<std::string, std::string>{{"ZQSETUP", "8"}});
    if (c.zqdebug) scoped.set("ZQDEBUG", c.zqdebug);
    opt_debug = c.q;
    StdoutCapture capture;
    const auto status = exit_status_of([] { EXPECT_EQ(hw_configure(), 0); });
    const std::string out = capture.text();
    if (c.entered) {
      EXPECT_EQ(status, 1);
      EXPECT_NE(out.find("Cannot debug using dummy port"), std::string::npos);
    } else {
      EXPECT_EQ(status, std::nullopt);
      EXPECT_EQ(out, "");
      EXPECT_EQ(hw_ready, 1);
    }
  }
}

TEST_F(TestModeTest, PrintPinNamesConnectorPinsByPortKind) {
  struct Case {
    int16_t kind, position;
    const char* want;
  };
  const Case cases[] = {
      {0, 11, "   IN: BUSY (11)\n"}, {0, -2, "   IN: D0 (2)\n"}, {0, 17, "   IN: /SELECTIN (17)\n"},
      {1, 8, "   IN: CTS (8)\n"},    {1, -3, "   IN: TD (3)\n"}, {1, 1, "   IN: DCD (1)\n"},
      {0, 0, ""},                    {1, 0, ""},
  };
  for (const Case& c : cases) {
    hw_setup.kind = c.kind;
    StdoutCapture capture;
    print_pin("   IN", c.position);
    EXPECT_EQ(capture.text(), c.want);
  }
}

}  // namespace
