// The serial programming link: the device's bit-level protocol on RB6 (clock)
// and RB7 (data), power-up into programming mode, and power-down or release.
// Every line change goes through the signal operations, every wait through
// link_wait; "latch" steps only record a level, "write" steps put every
// recorded level on the lines in one update. Samples of IN are requested as
// the frame runs and collected at its end, so lines that batch can carry a
// whole read frame in one transfer.

#include "hw.h"
#include "platform/signals.h"
#include "timer.h"
#include "ui.h"

namespace {

constexpr int16_t LATCH = 0;
constexpr int16_t WRITE = 1;

constexpr int COMMAND_BITS = 6;
// After MCLR rises the programming voltage takes microseconds to reach its
// level, and the device's hold time before the first clock counts from
// there: at least 100 us pass before the first clock.
constexpr uint32_t VPP_SETTLE_TICKS = 120;
constexpr int DATA_BITS = 14;
static_assert(sizeof(queued_read::bits) / sizeof(io::SampleId) == DATA_BITS);

// A setting that is not yet settled (negative) waits nothing rather than
// turning into an enormous unsigned count.
void wait_io() { link_wait(io_delay_ticks > 0 ? static_cast<uint32_t>(io_delay_ticks) : 0); }

void wait_power_up() {
  const uint32_t ms = power_up_ms > 0 ? static_cast<uint32_t>(power_up_ms) : 0;
  link_wait(ms * TICKS_PER_MS);
}

// A signal (Ctrl-C, SIGTERM, SIGHUP) that arrived during device work ends the
// run here, between steps, through the one exit path, which powers down.
void stop_if_interrupted() {
  if (plat::interrupt_pending()) finish("Interrupted", 1);
}

// Records the supply as on; true when it was off until now. That is the case
// under g alone, where no device work came before the release.
bool latch_supply_on() {
  const bool was_off = !hw_lines().recorded(io::Signal::vdd);
  vdd_on(LATCH);
  return was_off;
}

// One clock of a read frame; the IN sample is requested one io wait after
// the falling edge.
io::SampleId clock_and_sample() {
  clk_high(WRITE);
  wait_io();
  clk_low(WRITE);
  wait_io();
  return hw_lines().request_in();
}

void release_to_run() {
  const bool was_off = latch_supply_on();
  mclr_low(WRITE);
  wait_io();
  pgm_low(WRITE);
  wait_io();
  if (was_off) wait_power_up();
  // Only a pause: whatever the key, the device is released. Meanwhile it is
  // held in reset with its supply on.
  if (prompt_enabled != 0) ask("OK to run?", ASK_PLAIN);
  read_off(LATCH);
  clk_high(LATCH);
  out_high(LATCH);
  mclr_high(WRITE);
}

// The device held in reset, the data lines low, PGM low, for the power-up
// time (the supply as latched before).
void hold_in_reset() {
  read_off(LATCH);
  clk_low(LATCH);
  out_low(LATCH);
  mclr_low(WRITE);
  wait_io();
  pgm_low(WRITE);
  wait_power_up();
}

void power_down() {
  hold_in_reset();
  vdd_off(WRITE);
}

}  // namespace

void send_bit(int16_t bit) {
  if (bit != 0)
    out_high(LATCH);
  else
    out_low(LATCH);
  clk_high(WRITE);  // data level and rising edge in one update
  wait_io();
  clk_low(WRITE);  // the device takes the bit on the falling edge
  wait_io();
  out_low(WRITE);
}

void send_command(uint16_t command) {
  stop_if_interrupted();
  out_low(WRITE);
  wait_io();
  for (int n = 0; n < COMMAND_BITS; ++n) send_bit(static_cast<int16_t>((command >> n) & 1));
  out_high(WRITE);
  wait_io();
}

void send_data(uint16_t word) {
  stop_if_interrupted();
  send_bit(0);  // start bit
  for (int n = 0; n < DATA_BITS; ++n) send_bit(static_cast<int16_t>((word >> n) & 1));
  send_bit(0);  // stop bit
}

int16_t read_bit() { return hw_lines().collect(clock_and_sample()) ? 1 : 0; }

namespace {

// READ on and OUT high together, then 16 clocks: the first and the last
// carry no data.
queued_read read_frame() {
  read_on(LATCH);
  out_high(WRITE);
  clock_and_sample();
  queued_read frame;
  for (io::SampleId& bit : frame.bits) bit = clock_and_sample();
  clock_and_sample();
  read_off(WRITE);
  return frame;
}

}  // namespace

uint16_t words_read = 0;
bool read_other_than_blank = false;

uint16_t read_collect(const queued_read& request) {
  uint16_t word = 0;
  for (int n = 0; n < DATA_BITS; ++n)
    if (hw_lines().collect(request.bits[n])) word = static_cast<uint16_t>(word | (1u << n));
  if (words_read < UINT16_MAX) ++words_read;
  if (word != 0x3FFF) read_other_than_blank = true;
  return word;
}

bool every_read_blank() { return words_read > 0 && !read_other_than_blank; }

uint16_t read_data() {
  stop_if_interrupted();
  return read_collect(read_frame());
}

queued_read read_request(uint16_t command) {
  send_command(command);
  stop_if_interrupted();
  return read_frame();
}

void link_wait(uint32_t ticks) {
  if (!hw_lines().wait(ticks)) delay_ticks(ticks);
}

uint16_t program_mode_entries = 0;

void enter_program_mode() {
  stop_if_interrupted();
  ++program_mode_entries;
  if (entry_vpp_first != 0) {
    // Supply off with the device in reset, then MCLR to VPP, then the supply:
    // a device that would run its own code when powered first never starts.
    // No other line is high while the supply is off (a pin above VDD): PGM
    // rises with the supply, in the same update, and falls with it.
    vdd_off(LATCH);
    pgm_low(LATCH);
    hold_in_reset();
    mclr_high(WRITE);
    wait_io();
    pgm_high(LATCH);
    vdd_on(WRITE);  // programming mode, address counter at 0
    wait_power_up();
  } else {
    // Supply on (or kept on) with the device held in reset and the data lines low.
    vdd_on(LATCH);
    hold_in_reset();
    pgm_high(WRITE);
    wait_io();
    mclr_high(WRITE);  // programming mode, address counter at 0
  }
  link_wait(VPP_SETTLE_TICKS);
}

void leave_program_mode(int16_t go) {
  if (go != 0 && can_run != 0) {
    release_to_run();
    // Lines that lose their levels when given back are held while the chip
    // runs, and the chip is powered down at the end.
    if (hold_running_chip()) power_down();
  } else {
    power_down();
  }
}
