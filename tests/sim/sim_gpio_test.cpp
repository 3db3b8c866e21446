// The program's GPIO back-end against the simulated gpiochip: the chip's
// serial programming protocol driven through io::Lines, its state across
// runs, the trace, and the simulator's view of a data line that is not
// turned around for reading.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/clock.h"
#include "platform/gpio.h"
#include "platform/gpio_lines.h"
#include "sim/gpio_chip.h"
#include "sim/state_file.h"
#include "support.h"

using io::Signal;
using namespace testing_support;

namespace {

constexpr const char* PI = "gpiochip0:vdd=24,mclr=~4,clk=17,data=27,pgm=23,run";

// The serial programming protocol on signal levels.
struct Link {
  io::Lines& l;
  bool turn_around = true;  // assert READ for read frames

  void wait(uint64_t ns = 5000) { plat::wait_ns(ns); }
  void put(Signal s, bool on) {
    l.set(s, on);
    l.commit();
  }
  void bit(bool b) {
    l.set(Signal::out, b);
    put(Signal::clk, true);
    wait();
    put(Signal::clk, false);
    wait();
  }
  void command(int c) {
    for (int i = 0; i < 6; ++i) bit((c >> i) & 1);
    put(Signal::out, false);
    wait();
  }
  void data(uint16_t w) {
    bit(false);
    for (int i = 0; i < 14; ++i) bit((w >> i) & 1);
    bit(false);
    put(Signal::out, false);
    wait();
  }
  uint16_t read() {
    l.set(Signal::read, turn_around);
    put(Signal::out, true);
    uint16_t w = 0;
    for (int k = 1; k <= 16; ++k) {
      put(Signal::clk, true);
      wait();
      put(Signal::clk, false);
      wait();
      if (l.collect(l.request_in()) && k >= 2 && k <= 15) w |= static_cast<uint16_t>(1u << (k - 2));
    }
    l.set(Signal::read, false);
    put(Signal::out, false);
    wait();
    return w;
  }
  void enter() {
    put(Signal::vdd, true);
    wait(25000000);
    put(Signal::mclr, true);
    wait();
  }
  void program(uint16_t w) {
    command(2);
    data(w);
    command(8);
    wait(20000000);
  }
  void power_down() {
    put(Signal::mclr, false);
    wait();
    put(Signal::vdd, false);
  }
  // Released to run: held in reset, then MCLR up with RB6 and RB7 high.
  void run() {
    put(Signal::mclr, false);
    wait();
    l.set(Signal::clk, true);
    l.set(Signal::out, true);
    put(Signal::mclr, true);
  }
};

class SimGpio : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }
  void TearDown() override { reset_all_state(); }

  std::shared_ptr<sim::SimulatedGpio> open_sim(const std::string& text, const std::string& device = "",
                                               const std::string& trace = "") {
    std::string error;
    auto g = sim::open_simulated_gpio(sim::Settings{state, device, "", trace, ""}, text, error);
    EXPECT_NE(g, nullptr) << error;
    return g;
  }
  std::unique_ptr<io::Lines> open_lines(const std::string& text) {
    plat::GpioSpec spec;
    std::string error;
    EXPECT_TRUE(plat::parse_gpio_spec(text, spec, error)) << error;
    auto lines = plat::open_gpio_lines(spec, error);
    EXPECT_NE(lines, nullptr) << error;
    return lines;
  }
  sim::Memory saved(int device = 84) {
    sim::Memory m;
    std::string error;
    EXPECT_TRUE(sim::memory_from_hex(read_file(state), *sim::find_device(device), m, error)) << error;
    return m;
  }

  TempDir dir;
  std::string state = dir.file("chip.hex");
};

TEST_F(SimGpio, WordsProgrammedThroughGpioLinesAreReadBackAndSaved) {
  auto g = open_sim(PI);
  ASSERT_NE(g, nullptr);
  {
    auto lines = open_lines(PI);
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->device(), "/dev/gpiochip0");
    EXPECT_EQ(g->line_consumer(27), "zot");
    Link link{*lines};
    link.enter();
    ASSERT_EQ(g->chip()->state(), sim::ChipState::programming);
    link.program(0x1234);
    link.command(4);
    EXPECT_EQ(link.read(), 0x1234);
    link.command(6);
    link.program(0x0ABC);
    link.command(4);
    EXPECT_EQ(link.read(), 0x0ABC);
    EXPECT_EQ(g->chip()->programming_cycles(), 2u);
    EXPECT_EQ(g->chip()->violations(), 0u);
    EXPECT_EQ(g->violations(), 0u);
    EXPECT_EQ(lines->fault(), "");
    link.power_down();
  }
  // The program closed the chip: the bench is saved.
  EXPECT_EQ(g->chip(), nullptr);
  const sim::Memory m = saved();
  EXPECT_EQ(m.code[0], 0x1234);
  EXPECT_EQ(m.code[1], 0x0ABC);
  EXPECT_EQ(m.code[2], 0x3FFF);

  // The next run finds them.
  auto lines = open_lines(PI);
  ASSERT_NE(lines, nullptr);
  ASSERT_NE(g->chip(), nullptr);
  Link link{*lines};
  link.enter();
  link.command(4);
  EXPECT_EQ(link.read(), 0x1234);
}

TEST_F(SimGpio, SeparateOutAndInWithReadGateAndLinesByName) {
  const std::string text = "pinctrl-bcm2711:vdd=GPIO24,mclr=4,clk=GPIO17,out=~27,in=~22,read=5";
  auto g = open_sim(text, "877");
  ASSERT_NE(g, nullptr);
  auto lines = open_lines(text);
  ASSERT_NE(lines, nullptr);
  Link link{*lines};
  link.enter();
  ASSERT_EQ(g->chip()->state(), sim::ChipState::programming);
  link.command(0);
  link.data(0x3FFF);
  for (int i = 0; i < 6; ++i) link.command(6);
  link.command(4);
  EXPECT_EQ(link.read(), 0x09A0);  // the 16F877's device id
  // Without READ the circuit's IN buffer shows nothing but high.
  link.turn_around = false;
  link.command(4);
  EXPECT_EQ(link.read(), 0x3FFF);
  EXPECT_EQ(g->chip()->violations(), 0u);
}

TEST_F(SimGpio, DataLineLeftDrivingWhileTheChipAnswersIsAViolation) {
  auto g = open_sim(PI);
  ASSERT_NE(g, nullptr);
  auto lines = open_lines(PI);
  ASSERT_NE(lines, nullptr);
  Link link{*lines};
  link.enter();
  link.program(0x0000);
  link.turn_around = false;  // READ never asserted: the data line stays an output
  link.command(4);
  link.read();
  EXPECT_GT(g->violations(), 0u);
}

TEST_F(SimGpio, LinesReleasedWhileRunningDropToTheirPullsAndTheChipPowersDown) {
  const std::string trace = dir.file("trace.txt");
  auto g = open_sim(PI, "", trace);
  ASSERT_NE(g, nullptr);
  {
    auto lines = open_lines(PI);
    ASSERT_NE(lines, nullptr);
    Link link{*lines};
    link.enter();
    link.program(0x2222);
    link.command(4);
    EXPECT_EQ(link.read(), 0x2222);
    link.run();
    EXPECT_EQ(g->chip()->state(), sim::ChipState::running);
    EXPECT_EQ(g->line_level(24), 1);
    EXPECT_EQ(g->line_level(4), 0);  // MCLR (active low) asserted
  }
  // Given back, each line is an input at its pull: the bias the program
  // asked for (pull-up for the active-low MCLR, pull-down for the others).
  for (unsigned offset : {24u, 4u, 23u, 17u, 27u}) {
    EXPECT_FALSE(g->line_output(offset)) << offset;
    EXPECT_EQ(g->line_level(offset), offset == 4 ? 1 : 0) << offset;
    EXPECT_EQ(g->line_consumer(offset), "") << offset;
  }
  const std::string text = read_file(trace);
  EXPECT_NE(text.find("zot simulated circuit: 16F84 on gpiochip0"), std::string::npos) << text;
  EXPECT_NE(text.find("request output 24,4,23,17 for zot"), std::string::npos) << text;
  EXPECT_NE(text.find("set 24=1 4=1 23=0 17=0  -> VDD=on MCLR=low"), std::string::npos) << text;
  EXPECT_NE(text.find("input 27"), std::string::npos) << text;
  EXPECT_NE(text.find("release 24,4,23,17  -> VDD=off MCLR=low"), std::string::npos) << text;
  std::string last = text.substr(0, text.size() - 1);
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_EQ(last, "final: VDD=off MCLR=low PGM=low CLK=low DATA=low chip=off");
}

// A line requested straight through the uAPI, then given back: where it
// sits while requested and after.
TEST_F(SimGpio, AReleasedLineSitsAtItsPullLevel) {
  struct Case {
    unsigned offset;
    uint64_t flags;
    int value;  // the output's logical value
    int held, released;  // physical levels
    const char* final_has;
  } cases[] = {
      // VDD driven on, then the default pull-down: off.
      {24, GPIO_V2_LINE_FLAG_OUTPUT, 1, 1, 0, "VDD=off MCLR=low"},
      // The active-low MCLR's line is pulled up by the circuit ("~"): MCLR low.
      {4, GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW, 1, 0, 1, "MCLR=low"},
      // A bias flag sets the pull: pulled down, the "~" line makes MCLR true.
      {4, GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, 1, 1, 0, "MCLR=high"},
      {24, GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP, 0, 0, 1, "VDD=on"},
      // An input sits at its pull while requested too.
      {17, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP, 0, 1, 1, "CLK=high"},
      // A line the circuit does not use.
      {30, GPIO_V2_LINE_FLAG_OUTPUT, 1, 1, 0, "VDD=off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    reset_all_state();
    const std::string trace = dir.file("trace.txt");
    auto g = open_sim(PI, "", trace);
    ASSERT_NE(g, nullptr);
    plat::GpioOps& ops = plat::gpio_ops();
    const int chip = ops.open("/dev/gpiochip0");
    ASSERT_GE(chip, 0);
    gpio_v2_line_request req{};
    req.offsets[0] = c.offset;
    req.num_lines = 1;
    std::strcpy(req.consumer, "test");
    req.config.flags = c.flags;
    req.config.num_attrs = 1;
    req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    req.config.attrs[0].attr.values = static_cast<uint64_t>(c.value);
    req.config.attrs[0].mask = 1;
    ASSERT_EQ(ops.ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req), 0);
    EXPECT_EQ(g->line_level(c.offset), c.held);
    EXPECT_EQ(g->line_consumer(c.offset), "test");
    EXPECT_EQ(ops.close(req.fd), 0);
    EXPECT_EQ(g->line_level(c.offset), c.released);
    EXPECT_FALSE(g->line_output(c.offset));
    EXPECT_EQ(ops.ioctl(req.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &req), -1) << "released";
    EXPECT_EQ(ops.close(chip), 0);
    EXPECT_EQ(g->chip(), nullptr) << "the last descriptor closes the bench";
    EXPECT_NE(g->final_line().find(c.final_has), std::string::npos) << g->final_line();
  }
}

TEST_F(SimGpio, SecondRunOnTheSameStateFileIsRefused) {
  auto g = open_sim(PI);
  ASSERT_NE(g, nullptr);
  std::string error;
  EXPECT_EQ(sim::SimulatedGpio::open(sim::Settings{state, "", "", "", ""}, PI, error), nullptr);
  EXPECT_NE(error.find(state), std::string::npos) << error;
}

TEST_F(SimGpio, WiringTextsTheSimulatorCannotUse) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"gpiochip0", "chip:signal=line"},
      {"gpiochip0:clk=60,data=27", "no line \"60\""},
      {"gpiochip0:clk=SPI_CLK,data=27", "no line \"SPI_CLK\""},
      {"gpiochip0:clock=17,data=27", "no signal \"clock\""},
  };
  for (const auto& c : cases) {
    sim::GpioWiring w;
    std::string error;
    EXPECT_FALSE(sim::decode_gpio_wiring(c.text, w, error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  sim::GpioWiring w;
  std::string error;
  ASSERT_TRUE(sim::decode_gpio_wiring(PI, w, error)) << error;
  EXPECT_TRUE(w.data);
  EXPECT_EQ(w.in.offset, 27);
  EXPECT_TRUE(w.mclr.active_low);
}

}  // namespace
