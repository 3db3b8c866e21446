// A small driver of the serial programming frames over io::Lines, for the
// back-ends' tests and benchmarks: commands of 6 clocks, data frames of 16
// (start bit, 14 data bits LSB first, stop bit), read frames whose bits the
// chip sends from the rising edge of clock 2 and that are sampled after each
// falling edge, and program mode entry.
#pragma once
#include <array>
#include <cstdint>

#include "io/lines.h"

namespace testing_support {

class IcspFrames {
 public:
  // Ticks of 1/1194 ms: between frames (at least 1 us) and after MCLR rises.
  static constexpr uint32_t FRAME_GAP = 2;
  static constexpr uint32_t VPP_SETTLE = 6;
  static constexpr uint32_t POWER_UP = 1194;  // 1 ms

  explicit IcspFrames(io::Lines& lines) : l_(lines) {}

  // Every line low, VDD on, then MCLR to the programming voltage.
  void enter() {
    for (io::Signal s : {io::Signal::vdd, io::Signal::mclr, io::Signal::clk, io::Signal::out,
                         io::Signal::pgm, io::Signal::read})
      l_.set(s, false);
    l_.commit();
    l_.set(io::Signal::vdd, true);
    l_.commit();
    wait(POWER_UP);
    l_.set(io::Signal::mclr, true);
    l_.commit();
    wait(VPP_SETTLE);
  }
  void leave() {
    l_.set(io::Signal::mclr, false);
    l_.commit();
    l_.set(io::Signal::vdd, false);
    l_.commit();
  }
  void clock_bit(bool bit) {
    l_.set(io::Signal::out, bit);
    l_.set(io::Signal::clk, true);
    l_.commit();
    l_.set(io::Signal::clk, false);
    l_.commit();
  }
  void command(int code) {
    for (int i = 0; i < 6; ++i) clock_bit(((code >> i) & 1) != 0);
    l_.set(io::Signal::out, false);
    wait(FRAME_GAP);
  }
  void data(uint16_t value) {
    clock_bit(false);
    for (int i = 0; i < 14; ++i) clock_bit(((value >> i) & 1) != 0);
    clock_bit(false);
    l_.set(io::Signal::out, false);
    wait(FRAME_GAP);
  }
  // A read frame's samples, bit 0 first; collect them with value().
  std::array<io::SampleId, 14> read_frame() {
    std::array<io::SampleId, 14> ids{};
    l_.set(io::Signal::read, true);
    l_.set(io::Signal::out, true);  // released, so the chip can drive RB7
    for (int k = 0; k < 16; ++k) {
      l_.set(io::Signal::clk, true);
      l_.commit();
      l_.set(io::Signal::clk, false);
      l_.commit();
      if (k >= 1 && k <= 14) ids[static_cast<size_t>(k - 1)] = l_.request_in();
    }
    l_.set(io::Signal::read, false);
    l_.set(io::Signal::out, false);
    l_.commit();
    wait(FRAME_GAP);
    return ids;
  }
  uint16_t value(const std::array<io::SampleId, 14>& ids) {
    uint16_t v = 0;
    for (size_t n = 0; n < ids.size(); ++n)
      if (l_.collect(ids[n])) v = static_cast<uint16_t>(v | (1u << n));
    return v;
  }
  void wait(uint32_t ticks) { l_.wait(ticks); }

  // Program memory words from the current address on: Load Data, Begin
  // Erase/Programming, the cycle's wait, Increment.
  void program(uint16_t word, uint32_t cycle_ticks) {
    command(2);
    data(word);
    command(8);
    wait(cycle_ticks);
    command(6);
  }
  // Read Data from program memory, then Increment: the frame's samples.
  std::array<io::SampleId, 14> read_next() {
    command(4);
    auto ids = read_frame();
    command(6);
    return ids;
  }

 private:
  io::Lines& l_;
};

}  // namespace testing_support
