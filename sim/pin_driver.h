// Drives a simulated chip's pins directly, the way a programmer does, with
// its own simulated time: for tests and benchmarks of the chip model that do
// not go through the port or the program's link.
#pragma once
#include <cstdint>

#include "sim/chip.h"

namespace sim {

class PinDriver {
 public:
  // The chip starts with every line low and no power.
  explicit PinDriver(Chip& chip, uint64_t start_ns = 0) : chip_(chip), now_(start_ns) {
    pins_.rb7 = false;
    chip_.start(pins_, now_);
  }

  uint64_t step_ns = 5000;  // wait between line changes within a frame

  uint64_t now() const { return now_; }
  Pins& pins() { return pins_; }
  Chip& chip() { return chip_; }
  // Waits advance the time; a programming cycle whose time is up completes.
  void wait(uint64_t ns) {
    now_ += ns;
    chip_.settle(now_);
  }
  void wait_ms(uint64_t ms) { wait(ms * 1000000ULL); }
  // Puts the levels in pins() on the chip now.
  void apply() { chip_.apply(pins_, now_); }

  // Supply on, MCLR low, RB6/RB7 low; the power-up wait; MCLR to the
  // programming voltage. The chip is then in programming mode at PC 0.
  void enter_programming(uint64_t power_up_ns = 25000000ULL) {
    pins_.vdd = true;
    pins_.mclr = Mclr::low;
    pins_.rb6 = false;
    pins_.rb7 = false;
    apply();
    wait(power_up_ns);
    pins_.mclr = Mclr::vpp;
    apply();
  }
  // MCLR to the programming voltage first, then the supply (the order of
  // the 62x/62xA, 87/88 and 818/819): RB6/RB7 low throughout.
  void enter_programming_vpp_first(uint64_t vpp_ns = 100000ULL) {
    pins_.vdd = false;
    pins_.mclr = Mclr::vpp;
    pins_.rb6 = false;
    pins_.rb7 = false;
    apply();
    wait(vpp_ns);
    pins_.vdd = true;
    apply();
    wait(vpp_ns);
  }
  // Supply on, then MCLR to the programming voltage after vpp_after_ns.
  void enter_programming_vdd_first(uint64_t vpp_after_ns) { enter_programming(vpp_after_ns); }
  void power_down() {
    pins_.mclr = Mclr::low;
    pins_.rb6 = false;
    pins_.rb7 = false;
    apply();
    wait(step_ns);
    pins_.vdd = false;
    apply();
  }

  // One clock with the bit on RB7: data and rising edge together, then the
  // falling edge on which the chip takes the bit, then RB7 low.
  void send_bit(bool bit) {
    pins_.rb7 = bit;
    pins_.rb6 = true;
    apply();
    wait(step_ns);
    pins_.rb6 = false;
    apply();
    wait(step_ns);
    pins_.rb7 = false;
    apply();
  }
  void send_command(int command) {
    pins_.rb7 = false;
    apply();
    wait(step_ns);
    for (int i = 0; i < 6; ++i) send_bit(((command >> i) & 1) != 0);
    pins_.rb7 = true;
    apply();
    wait(step_ns);
  }
  void send_data(uint16_t word) {
    send_bit(false);
    for (int i = 0; i < 14; ++i) send_bit(((word >> i) & 1) != 0);
    send_bit(false);
  }
  // Releases RB7 and clocks 16 times, sampling after each falling edge.
  uint16_t read_data() {
    pins_.rb7 = true;
    apply();
    uint16_t word = 0;
    for (int clock = 1; clock <= 16; ++clock) {
      pins_.rb6 = true;
      apply();
      wait(step_ns);
      pins_.rb6 = false;
      apply();
      wait(step_ns);
      const bool bit = chip_.sample_rb7(now_);
      if (clock >= 2 && clock <= 15 && bit) word |= static_cast<uint16_t>(1u << (clock - 2));
    }
    return word;
  }

  // Device commands built from the frames.
  void load_configuration(uint16_t word = 0x3FFF) {
    send_command(0);
    send_data(word);
  }
  void load(int command, uint16_t word) {
    send_command(command);
    send_data(word);
  }
  uint16_t read(int command) {
    send_command(command);
    return read_data();
  }
  void increment(int times = 1) {
    for (int i = 0; i < times; ++i) send_command(6);
  }
  // Command 8 and the programming wait.
  void begin_programming(uint64_t cycle_ns = 20000000ULL) {
    send_command(8);
    wait(cycle_ns);
  }
  // Begin Programming Only (0x18), the programmer's wait, End Programming
  // (0x17) and the discharge time after it (TDIS, 100 us): the
  // programmer-timed cycle of the 87xA, 87/88 and 818/819.
  void program_timed(uint64_t cycle_ns = 1000000ULL, uint64_t discharge_ns = 100000ULL) {
    send_command(0x18);
    wait(cycle_ns);
    send_command(0x17);
    wait(discharge_ns);
  }
  // A self-timed command (8, 0x09, 0x0B, 0x1F, or 0x18 where the chip
  // times it) and its wait.
  void command_and_wait(int command, uint64_t cycle_ns) {
    send_command(command);
    wait(cycle_ns);
  }
  // 1, 7, 8, wait, 1, 7 at the present address.
  void erase_sequence(uint64_t cycle_ns = 20000000ULL) {
    send_command(1);
    send_command(7);
    begin_programming(cycle_ns);
    send_command(1);
    send_command(7);
  }

 private:
  Chip& chip_;
  uint64_t now_;
  Pins pins_;
};

}  // namespace sim
