// The programmer's lines on an FTDI adapter in synchronous bit-bang mode:
// every commit queues one pin-state byte; a transfer sends the queue and
// reads back as many bytes, each the pins sampled just before the byte with
// the same index went out.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <vector>

#include "platform/clock.h"
#include "platform/ftdi.h"

namespace plat {
namespace {

using io::Signal;

constexpr int SIGNALS = io::SIGNAL_COUNT;
constexpr uint8_t LATENCY_MS = 1;  // the chip sends a short packet after 1 ms, not 16

uint64_t ticks_to_ns(uint32_t ticks) {
  return (static_cast<uint64_t>(ticks) * 1000000ULL + 1193) / 1194;
}

class AdapterLines final : public FtdiLines {
 public:
  AdapterLines(const FtdiSpec& spec, const FtdiOps& ops, FtdiTiming timing, FtdiHandle handle)
      : spec_(spec), ops_(ops), timing_(timing), handle_(handle), step_ns_(timing.step_ns()) {
    counters_.step_ns = step_ns_;
  }
  ~AdapterLines() override;

  bool has(Signal s) const override { return spec_.pin(s).mask != 0; }
  void set(Signal s, bool asserted) override { latched_[static_cast<int>(s)] = asserted; }
  bool recorded(Signal s) const override { return latched_[static_cast<int>(s)]; }
  void commit() override;
  io::SampleId request_in() override;
  bool collect(io::SampleId id) override;
  void flush() override;
  // As many words as the program reads ahead at most (64): one USB transfer
  // carries them.
  int depth() const override { return 64; }
  bool wait(uint32_t ticks) override;
  std::string where(Signal s) const override;
  std::string device() const override { return spec_.adapter(); }
  std::string fault() const override { return fault_; }
  FtdiCounters counters() const override { return counters_; }

  // The first pin state: every signal false, spare bits at their levels.
  bool start(std::string& error);

 private:
  struct Pending {
    io::SampleId id;
    uint64_t index;  // the byte whose sample answers it
  };
  uint8_t pin_byte() const;
  bool in_level(uint8_t sampled) const;
  void queue(uint8_t byte);
  void send(size_t count);
  void fail(const std::string& action, int code);
  void set_direction(bool reading);
  uint64_t timed_repeat(size_t states);
  void measure_step();

  FtdiSpec spec_;
  FtdiOps ops_;
  FtdiTiming timing_;
  FtdiHandle handle_;
  uint64_t step_ns_;           // what short waits count one pin state as
  bool latched_[SIGNALS] = {};
  uint8_t current_ = 0;        // the last byte queued
  bool reading_ = false;       // the data bit is an input now
  std::vector<uint8_t> queue_; // bytes not sent yet
  uint64_t sent_ = 0;          // bytes sent before queue_[0]
  std::deque<Pending> pending_;
  std::map<io::SampleId, bool> known_;
  io::SampleId next_id_ = 0;
  bool dead_ = false;
  std::string fault_;
  FtdiCounters counters_;
};

uint8_t AdapterLines::pin_byte() const {
  uint8_t byte = spec_.held_high;
  for (int i = 0; i < SIGNALS; ++i) {
    if (static_cast<Signal>(i) == Signal::in) continue;
    const FtdiPin& p = spec_.pins[i];
    if (p.mask == 0) continue;
    if (latched_[i] != p.active_low) byte |= p.mask;
    else byte &= static_cast<uint8_t>(~p.mask);
  }
  return byte;
}

bool AdapterLines::in_level(uint8_t sampled) const {
  const FtdiPin& p = spec_.pin(Signal::in);
  if (p.mask == 0) return true;
  const uint8_t seen = p.active_low ? static_cast<uint8_t>(~sampled) : sampled;
  return (seen & p.mask) != 0;
}

void AdapterLines::fail(const std::string& action, int code) {
  if (fault_.empty()) {
    const std::string why = ops_.error_string ? ops_.error_string(handle_) : std::string();
    fault_ = spec_.adapter() + ": " + action + " failed: " +
             (why.empty() ? "error " + std::to_string(code) : why) +
             " (was the adapter unplugged?)";
  }
  dead_ = true;
}

void AdapterLines::queue(uint8_t byte) {
  current_ = byte;
  if (dead_) return;
  queue_.push_back(byte);
  ++counters_.bytes;
  if (queue_.size() >= static_cast<size_t>(timing_.max_transfer)) send(queue_.size());
}

// Sends the first count queued bytes in one round trip and answers the
// requests they carry.
void AdapterLines::send(size_t count) {
  if (count == 0) return;
  std::vector<uint8_t> in(count, 0xFF);
  if (!dead_) {
    ++counters_.transfers;
    const int n = ops_.exchange(handle_, queue_.data(), in.data(), static_cast<int>(count));
    if (n != static_cast<int>(count)) {
      fail("a USB transfer of " + std::to_string(count) + " pin states", n);
      std::fill(in.begin(), in.end(), 0xFF);
    }
  }
  const uint64_t end = sent_ + count;
  while (!pending_.empty() && pending_.front().index < end) {
    const Pending p = pending_.front();
    pending_.pop_front();
    known_[p.id] = dead_ ? true : in_level(in[p.index - sent_]);
  }
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
  sent_ = end;
}

void AdapterLines::set_direction(bool reading) {
  flush();
  reading_ = reading;
  if (dead_) return;
  const uint8_t mask =
      reading ? static_cast<uint8_t>(spec_.outputs & ~spec_.data_bit) : spec_.outputs;
  ++counters_.direction_changes;
  const int rc = ops_.set_bitmode(handle_, mask, FTDI_BITMODE_SYNCBB);
  if (rc < 0) fail(std::string("switching the data bit to ") + (reading ? "input" : "output"), rc);
}

void AdapterLines::commit() {
  const bool reading = spec_.data_bit != 0 && recorded(Signal::read);
  if (reading != reading_) set_direction(reading);
  queue(pin_byte());
}

io::SampleId AdapterLines::request_in() {
  const io::SampleId id = next_id_++;
  if (!has(Signal::in) || dead_) known_[id] = true;
  else pending_.push_back({id, sent_ + queue_.size()});
  return id;
}

bool AdapterLines::collect(io::SampleId id) {
  auto it = known_.find(id);
  if (it == known_.end()) {
    flush();
    it = known_.find(id);
    if (it == known_.end()) return true;  // never requested
  }
  const bool level = it->second;
  known_.erase(it);
  return level;
}

void AdapterLines::flush() {
  // A sample of the state after the last byte comes back with one more byte:
  // the same state again, one step longer.
  if (!pending_.empty() && pending_.back().index == sent_ + queue_.size()) queue(current_);
  while (!queue_.empty())
    send(std::min(queue_.size(), static_cast<size_t>(timing_.max_transfer)));
}

bool AdapterLines::wait(uint32_t ticks) {
  const uint64_t ns = ticks_to_ns(ticks);
  const uint64_t limit = timing_.long_wait_ns != 0
                             ? timing_.long_wait_ns
                             : step_ns_ * static_cast<uint64_t>(timing_.max_transfer);
  if (ns <= limit) {
    // The last state is already on for one step; repeat it for the rest.
    const uint64_t step = step_ns_;
    const uint64_t steps = (ns + step - 1) / step;
    for (uint64_t k = 1; k < steps; ++k) queue(current_);
    return true;
  }
  flush();
  ++counters_.sleeps;
  wait_ns(ns);
  return true;
}

std::string AdapterLines::where(Signal s) const {
  const FtdiPin& p = spec_.pin(s);
  std::string text;
  for (int b = 0; b < 8; ++b)
    if ((p.mask >> b) & 1u) text += (text.empty() ? "" : " + ") + ftdi_bit_name(static_cast<uint8_t>(1u << b));
  if (!text.empty() && p.active_low) text += ", active low";
  return text;
}

// The time one transfer of the current state repeated takes.
uint64_t AdapterLines::timed_repeat(size_t states) {
  const uint64_t t0 = now_ns();
  for (size_t k = 0; k < states; ++k) queue(current_);
  flush();
  return now_ns() - t0;
}

void AdapterLines::measure_step() {
  constexpr size_t SHORT = 16;
  constexpr int ROUNDS = 2;
  const size_t extra = timing_.calibration_steps;
  if (extra == 0) return;
  uint64_t shortest_difference = UINT64_MAX, short_min = UINT64_MAX, short_max = 0;
  for (int round = 0; round < ROUNDS && !dead_; ++round) {
    const uint64_t short_ns = timed_repeat(SHORT);
    const uint64_t long_ns = timed_repeat(SHORT + extra);
    short_min = std::min(short_min, short_ns);
    short_max = std::max(short_max, short_ns);
    if (long_ns > short_ns) shortest_difference = std::min(shortest_difference, long_ns - short_ns);
  }
  // Nothing measurable (an adapter that answers at once): the assumed step.
  if (dead_ || shortest_difference == UINT64_MAX) return;
  const uint64_t spread = short_max - short_min;
  const uint64_t least =
      shortest_difference > spread ? (shortest_difference - spread) / extra : 0;
  step_ns_ = std::min(step_ns_, std::max<uint64_t>(least, 1));
  counters_.step_ns = step_ns_;
}

bool AdapterLines::start(std::string& error) {
  queue(pin_byte());
  flush();
  measure_step();
  if (!fault_.empty()) error = fault_;
  return fault_.empty();
}

// Closing in bit-bang mode leaves every pin at the level written last (the
// program's off levels after a power-down) for as long as the adapter stays
// plugged in: libftdi's ftdi_usb_close only releases the interface and
// closes the device. Only when asked (to_uart) does the adapter go back to
// the UART, whose pins idle high, and to the kernel's serial driver.
AdapterLines::~AdapterLines() {
  if (!dead_) {
    flush();
    if (!dead_ && spec_.to_uart) ops_.set_bitmode(handle_, 0, FTDI_BITMODE_RESET);
  }
  ops_.usb_close(handle_);
  ops_.free_context(handle_);
}

std::string open_failure(const FtdiSpec& spec, int code, const std::string& why) {
  const std::string adapter = spec.adapter();
  char ids[96];
  std::snprintf(ids, sizeof ids, "ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\"",
                spec.vendor, spec.product);
  switch (code) {
    case -3:
      return adapter + ": not found (is it plugged in? lsusb lists the adapters)";
    case -4:
      return adapter + ": cannot open it: " + why +
             " (no permission? add a udev rule: SUBSYSTEM==\"usb\", " + ids +
             ", MODE=\"0660\", GROUP=\"plugdev\", see /usr/share/doc/zot/ports.md.gz)";
    case -5:
      return adapter + ": busy: another program holds it (" + why + ")";
    default:
      return adapter + ": cannot open it: " + (why.empty() ? "error " + std::to_string(code) : why);
  }
}

}  // namespace

std::unique_ptr<FtdiLines> open_ftdi_lines(const FtdiSpec& spec, const FtdiOps& ops,
                                           std::string& error, FtdiTiming timing) {
  if (!ops.new_context) {
    error = "ZQFTDI=" + spec.text +
            ": this zot was built without FTDI support (install libftdi1-dev and build again)";
    return nullptr;
  }
  if (!spec.wired()) {
    error = "ZQFTDI=" + spec.text + ": the wiring is not set (a setup string not yet applied)";
    return nullptr;
  }
  FtdiHandle h = ops.new_context();
  if (h == nullptr) {
    error = spec.adapter() + ": cannot start libftdi (out of memory or no libusb)";
    return nullptr;
  }
  const auto why = [&]() { return ops.error_string ? ops.error_string(h) : std::string(); };
  // libftdi detaches ftdi_sio at the open either way; it attaches it again at
  // the close only in this mode.
  if (spec.to_uart) ops.detach_and_reattach(h);
  int rc = ops.usb_open(h, spec.vendor, spec.product,
                        spec.serial.empty() ? nullptr : spec.serial.c_str(), spec.index);
  if (rc < 0) {
    error = open_failure(spec, rc, why());
    ops.free_context(h);
    return nullptr;
  }
  // Each step either succeeds or ends the open with its name.
  const std::pair<const char*, std::function<int()>> steps[] = {
      {"set the latency timer", [&] { return ops.set_latency_timer(h, LATENCY_MS); }},
      {"purge its buffers", [&] { return ops.purge(h); }},
      {"turn on synchronous bit-bang mode",
       [&] { return ops.set_bitmode(h, spec.outputs, FTDI_BITMODE_SYNCBB); }},
      {"set the bit-bang rate", [&] { return ops.set_baudrate(h, timing.baud); }},
  };
  for (const auto& [action, call] : steps) {
    rc = call();
    if (rc < 0) {
      error = spec.adapter() + ": cannot " + action + ": " +
              (why().empty() ? "error " + std::to_string(rc) : why());
      ops.usb_close(h);
      ops.free_context(h);
      return nullptr;
    }
  }
  auto lines = std::make_unique<AdapterLines>(spec, ops, timing, h);
  if (!lines->start(error)) return nullptr;
  return lines;
}

std::unique_ptr<FtdiLines> open_ftdi_lines(const FtdiSpec& spec, std::string& error) {
  return open_ftdi_lines(spec, ftdi_ops(), error);
}

}  // namespace plat
