#include "sim/ftdi_adapter.h"

#include <cctype>
#include <cstdio>

#include "platform/clock.h"
#include "sim/circuit.h"
#include "sim/front.h"

namespace sim {
namespace {

// libftdi's codes for the failures the adapter can show.
constexpr int NOT_FOUND = -3;
constexpr int CANNOT_CLAIM = -5;
constexpr int FAILED = -1;

constexpr uint16_t COM_BASE = 0x3F8;  // the simulated circuit's register base (any)

// One chip line wired to one adapter bit, straight or through an inverter.
struct Wire {
  uint8_t mask = 0;
  bool inverted = false;
  bool present() const { return mask != 0; }
};

// The signal map: each signal on one bit; data is OUT and IN on one bit.
struct BitWiring {
  Wire out, clk, in, vdd, mclr, pgm, read;
};

int bit_of(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* serial_names[8] = {"txd", "rxd", "rts", "cts", "dtr", "dsr", "dcd", "ri"};
  if (name.size() == 2 && name[0] == 'd' && name[1] >= '0' && name[1] <= '7') return name[1] - '0';
  for (int b = 0; b < 8; ++b)
    if (name == serial_names[b]) return b;
  return -1;
}

bool decode_bit_wiring(const std::string& text, BitWiring& w, std::string& error) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;  // flags
    std::string name = item.substr(0, eq), value = item.substr(eq + 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Wire wire;
    wire.inverted = !value.empty() && value[0] == '~';
    const int bit = bit_of(wire.inverted ? value.substr(1) : value);
    if (bit < 0) {
      error = "the simulated FTDI adapter has no bit \"" + value + "\"";
      return false;
    }
    wire.mask = static_cast<uint8_t>(1u << bit);
    if (name == "data") {
      w.out = w.in = wire;
    } else if (name == "out") { w.out = wire;
    } else if (name == "clk") { w.clk = wire;
    } else if (name == "in") { w.in = wire;
    } else if (name == "vdd") { w.vdd = wire;
    } else if (name == "mclr") { w.mclr = wire;
    } else if (name == "pgm") { w.pgm = wire;
    } else if (name == "read") { w.read = wire;
    } else {
      error = "the simulated FTDI adapter knows no signal \"" + name + "\"";
      return false;
    }
  }
  if (!w.clk.present()) {
    error = "the simulated FTDI adapter's wiring \"" + text + "\" has no clk";
    return false;
  }
  return true;
}

FtdiAdapterStats last_stats;
FtdiAdapter* active = nullptr;

}  // namespace

class FtdiAdapter {
 public:
  FtdiAdapter(const FtdiAdapterOptions& options, std::unique_ptr<Bench> bench)
      : options_(options), bench_(std::move(bench)) {
    stats_.driver_attached = options.driver_attached;
  }
  ~FtdiAdapter() {
    close_bench();
    if (active == this) active = nullptr;
  }

  bool wire(const std::string& wiring, std::string& error);

  // The call table's entries.
  int usb_open(int vendor, int product, const char* serial, unsigned index);
  int usb_close();
  int control(uint8_t mask, uint8_t mode, bool bitmode);
  int set_baudrate(int baud);
  int exchange(const uint8_t* out, uint8_t* in, int size);
  bool reattach_driver = false;  // the open asked libftdi to attach ftdi_sio again at the close
  std::string error_text;

  const FtdiAdapterStats& stats() const { return stats_; }
  Chip& chip() { return bench_->chip(); }

 private:
  // A bit's level on its wire: driven by the adapter when it is an output,
  // else by the circuit (inputs pulled high).
  bool bit_high(uint8_t mask) const {
    return (stats_.direction & mask) != 0 ? (pins_ & mask) != 0 : true;
  }
  bool wire_true(const Wire& w) const { return w.present() && bit_high(w.mask) != w.inverted; }
  Pins chip_pins() const;
  LineLevels levels(uint64_t t);
  void apply(uint64_t t);
  uint8_t sample(uint64_t t);
  void charge_round_trip();
  void close_bench();
  std::string final_line(uint64_t t) const;

  FtdiAdapterOptions options_;
  std::unique_ptr<Bench> bench_;
  std::unique_ptr<Circuit> circuit_;  // the serial programmer behind an RS-232 cable
  BitWiring bits_;
  uint8_t pins_ = 0xFF;  // the levels written last (UART idle: all high)
  uint8_t mcr_ = 0xFF, lcr_ = 0xFF;  // written to the circuit last (0xFF: not yet)
  bool closed_ = false;
  FtdiAdapterStats stats_;
};

bool FtdiAdapter::wire(const std::string& wiring, std::string& error) {
  stats_.direction = 0;  // the UART's pins until bit-bang mode starts: all high
  const uint64_t t = plat::now_ns();
  if (wiring.rfind("setup=", 0) == 0) {
    Wiring w;
    if (!decode_setup(wiring.substr(6), w, error)) return false;
    if (w.kind != plat::PortKind::serial) {
      error = "the setup string \"" + wiring.substr(6) + "\" is not a serial circuit";
      return false;
    }
    circuit_ = std::make_unique<Circuit>(plat::PortKind::serial, COM_BASE, w, bench_->chip());
    if (Trace* trace = bench_->trace()) circuit_->set_trace(trace);
    circuit_->start(t);
    apply(t);
    return true;
  }
  if (!decode_bit_wiring(wiring, bits_, error)) return false;
  bench_->chip().start(chip_pins(), t);
  return true;
}

void FtdiAdapter::apply(uint64_t t) {
  if (circuit_) {
    // The cable's level shifter: a bit low is its connector pin high.
    const uint8_t mcr = static_cast<uint8_t>((bit_high(0x10) ? 0 : 0x01) |  // DTR = D4
                                             (bit_high(0x04) ? 0 : 0x02));  // RTS = D2
    const uint8_t lcr = static_cast<uint8_t>(0x03 | (bit_high(0x01) ? 0 : 0x40));  // TD = D0
    if (mcr != mcr_) circuit_->write(COM_BASE + 4, mcr, t);
    if (lcr != lcr_) circuit_->write(COM_BASE + 3, lcr, t);
    mcr_ = mcr;
    lcr_ = lcr;
    return;
  }
  const Pins p = chip_pins();
  Chip& chip = bench_->chip();
  chip.settle(t);
  if (p == chip.pins()) return;
  chip.apply(p, t);
  if (Trace* trace = bench_->trace()) trace->levels(t, levels(t));
}

LineLevels FtdiAdapter::levels(uint64_t t) {
  return levels_of(bench_->chip(), t, bits_.out.present());
}

Pins FtdiAdapter::chip_pins() const {
  const auto read = [this](const Wire& w) { return FrontSignal{w.present(), wire_true(w)}; };
  FrontSignals f{read(bits_.vdd), read(bits_.mclr), read(bits_.pgm), read(bits_.clk), read(bits_.out)};
  // OUT drives RB7 only while its bit is an output; otherwise RB7 is the chip's.
  f.out_drives = bits_.out.present() && (stats_.direction & bits_.out.mask) != 0;
  return pins_of(f);
}

uint8_t FtdiAdapter::sample(uint64_t t) {
  uint8_t byte = 0;
  for (int b = 0; b < 8; ++b)
    if (bit_high(static_cast<uint8_t>(1u << b))) byte |= static_cast<uint8_t>(1u << b);
  if (circuit_) {
    const uint8_t msr = circuit_->read(COM_BASE + 6, t);
    const auto pin = [&](uint8_t bit, uint8_t msr_bit) {
      if ((stats_.direction & bit) != 0) return;
      if ((msr & msr_bit) != 0) byte &= static_cast<uint8_t>(~bit);  // pin high: bit low
      else byte |= bit;
    };
    pin(0x08, 0x10);  // CTS = D3
    pin(0x20, 0x20);  // DSR = D5
    pin(0x80, 0x40);  // RI = D7
    pin(0x40, 0x80);  // DCD = D6
    return byte;
  }
  const Wire& in = bits_.in;
  if (in.present() && (stats_.direction & in.mask) == 0) {
    Chip& chip = bench_->chip();
    const bool read_on = !bits_.read.present() || wire_true(bits_.read);
    bool rb7 = true;
    if (read_on) rb7 = chip.sample_rb7(t);
    else chip.settle(t);
    if (rb7 != in.inverted) byte |= in.mask;
    else byte &= static_cast<uint8_t>(~in.mask);
  }
  return byte;
}

void FtdiAdapter::charge_round_trip() {
  ++stats_.round_trips;
  plat::wait_ns(options_.round_trip_ns);
}

int FtdiAdapter::usb_open(int vendor, int product, const char* serial, unsigned index) {
  charge_round_trip();
  if (vendor != options_.vendor || product != options_.product || index > 0 ||
      (serial != nullptr && options_.serial != serial)) {
    error_text = "usb device not found";
    return NOT_FOUND;
  }
  // libftdi detaches the kernel's driver at the open in either of its modes.
  if (stats_.open) {
    error_text = "unable to claim usb device. Make sure the default FTDI driver is not in use";
    return CANNOT_CLAIM;
  }
  stats_.driver_attached = false;
  stats_.open = true;
  return 0;
}

// Closing releases the interface and nothing else: in bit-bang mode the
// pins keep the levels written last; the kernel's driver is attached again
// only when the open asked for it.
int FtdiAdapter::usb_close() {
  if (!stats_.open) return FAILED;
  stats_.open = false;
  stats_.driver_attached = reattach_driver;
  if (Trace* trace = bench_ ? bench_->trace() : nullptr)
    trace->kernel_event(plat::now_ns(),
                        stats_.mode == plat::FTDI_BITMODE_RESET
                            ? "adapter closed in UART mode: the pins idle high"
                            : "adapter closed in bit-bang mode: the pins keep their levels");
  close_bench();
  return 0;
}

int FtdiAdapter::control(uint8_t mask, uint8_t mode, bool bitmode) {
  if (!stats_.open) {
    error_text = "USB device unavailable";
    return FAILED;
  }
  charge_round_trip();
  ++stats_.control_requests;
  if (bitmode) {
    // Leaving bit-bang mode gives the pins back to the UART: TXD, RTS# and
    // DTR# idle high, the inputs are pulled up.
    stats_.mode = mode;
    stats_.direction = mode == plat::FTDI_BITMODE_RESET ? 0 : mask;
    if (!closed_) apply(plat::now_ns());
  }
  return 0;
}

int FtdiAdapter::set_baudrate(int baud) {
  const int rc = control(0, 0, false);
  if (rc < 0) return rc;
  if (baud <= 0) {
    error_text = "Silly baudrate <= 0.";
    return FAILED;
  }
  stats_.baud = baud;
  return 0;
}

int FtdiAdapter::exchange(const uint8_t* out, uint8_t* in, int size) {
  if (!stats_.open || closed_ || stats_.mode != plat::FTDI_BITMODE_SYNCBB || stats_.baud <= 0) {
    error_text = "the simulated adapter is not in synchronous bit-bang mode";
    return FAILED;
  }
  charge_round_trip();
  ++stats_.transfers;
  // libftdi programs 4 x the rate in bit-bang mode; the chip steps at 16 x that.
  const uint64_t step = 1000000000ULL / (64ULL * static_cast<uint64_t>(stats_.baud));
  uint64_t t = plat::now_ns();
  for (int k = 0; k < size; ++k, t += step) {
    in[k] = sample(t);
    pins_ = out[k];
    apply(t);
  }
  stats_.bytes += static_cast<uint64_t>(size);
  plat::wait_ns(step * static_cast<uint64_t>(size));
  return size;
}

std::string FtdiAdapter::final_line(uint64_t t) const {
  if (circuit_) return circuit_->final_line(t);
  const Pins& p = bench_->chip().pins();
  char text[160];
  std::snprintf(text, sizeof text, "final: VDD=%s MCLR=%s PGM=%s CLK=%s DATA=%s chip=%s",
                p.vdd ? "on" : "off", p.mclr == Mclr::low ? "low" : "high",
                p.pgm ? "high" : "low", p.rb6 ? "high" : "low",
                bench_->chip().rb7(t) ? "high" : "low", state_name(bench_->chip().state()));
  return text;
}

void FtdiAdapter::close_bench() {
  if (closed_ || !bench_) return;
  closed_ = true;
  const uint64_t t = plat::now_ns();
  bench_->finish_chip(t);
  bench_->close(t, final_line(t), circuit_ ? circuit_->violations() : 0);
  last_stats = stats_;
}

bool make_simulated_ftdi(const Settings& settings, const std::string& wiring,
                         const FtdiAdapterOptions& options, plat::FtdiOps& ops,
                         std::string& error) {
  const std::string where = "a simulated FTDI adapter, wiring \"" + wiring + "\"";
  std::unique_ptr<Bench> bench = Bench::open(settings, where, error);
  if (!bench) return false;
  auto adapter = std::make_shared<FtdiAdapter>(options, std::move(bench));
  if (!adapter->wire(wiring, error)) return false;
  active = adapter.get();
  FtdiAdapter* a = adapter.get();
  ops = plat::FtdiOps{};
  ops.new_context = [adapter]() -> plat::FtdiHandle { return adapter.get(); };
  ops.free_context = [adapter](plat::FtdiHandle) {};
  ops.detach_and_reattach = [a](plat::FtdiHandle) { a->reattach_driver = true; };
  ops.usb_open = [a](plat::FtdiHandle, int vendor, int product, const char* serial,
                     unsigned index) { return a->usb_open(vendor, product, serial, index); };
  ops.usb_close = [a](plat::FtdiHandle) { return a->usb_close(); };
  ops.set_latency_timer = [a](plat::FtdiHandle, uint8_t) { return a->control(0, 0, false); };
  ops.purge = [a](plat::FtdiHandle) { return a->control(0, 0, false); };
  ops.set_bitmode = [a](plat::FtdiHandle, uint8_t mask, uint8_t mode) {
    return a->control(mask, mode, true);
  };
  ops.set_baudrate = [a](plat::FtdiHandle, int baud) { return a->set_baudrate(baud); };
  ops.exchange = [a](plat::FtdiHandle, const uint8_t* out, uint8_t* in, int size) {
    return a->exchange(out, in, size);
  };
  ops.error_string = [a](plat::FtdiHandle) { return a->error_text; };
  return true;
}

std::unique_ptr<plat::FtdiLines> open_simulated_ftdi_lines(const Settings& settings,
                                                           const plat::FtdiSpec& spec,
                                                           std::string& error,
                                                           const FtdiAdapterOptions& options) {
  plat::FtdiOps ops;
  if (!make_simulated_ftdi(settings, plat::ftdi_wiring_text(spec), options, ops, error))
    return nullptr;
  return plat::open_ftdi_lines(spec, ops, error);
}

FtdiAdapterStats active_ftdi_stats() { return active != nullptr ? active->stats() : last_stats; }
Chip* active_ftdi_chip() { return active != nullptr ? &active->chip() : nullptr; }

}  // namespace sim
