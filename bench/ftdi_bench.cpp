// The FTDI back-end's cost on the simulated adapter and chip: USB round
// trips per programmed and per verified word and the simulated time of a
// full program memory, next to the chip's own time and to the tty back-end
// on a USB serial adapter, whose every modem-line change and every read is a
// USB request with the same charge.
//
//   zot_ftdi_bench [--rtt-us N]      (round-trip charge, default 1000)
//
// The frames come from a minimal frame driver (tests/icsp_frames.h): a
// programmed word is Load Data, its data frame, Begin Programming, the
// cycle's wait and Increment; a verified word is Read Data, its read frame
// and Increment, with 64 words requested before their samples are
// collected (run-ahead verify). The program's own link adds its read-before-
// write and read-back frames; wire it to the FTDI lines to measure those.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "icsp_frames.h"
#include "platform/clock.h"
#include "platform/ftdi.h"
#include "sim/ftdi_adapter.h"

namespace {

using testing_support::IcspFrames;

constexpr size_t RUN_AHEAD = 64;

struct WiringCase {
  const char* name;
  const char* text;
  const char* setup;
};
const WiringCase WIRINGS[] = {
    {"TTL, separate in", "/vdd=D4,mclr=~D2,clk=D0,out=D1,in=D3", ""},
    {"TTL, one data bit", "/vdd=D4,mclr=~D2,clk=D0,data=D1", ""},
    {"RS-232 cable, row 7", "/setup=7", "SIM--MO--CI-"},
};

struct Result {
  bool ok = false;
  std::string problem;
  uint64_t program_trips = 0, verify_trips = 0;
  uint64_t program_ns = 0, verify_ns = 0;
  uint64_t cycles = 0, violations = 0, cut_short = 0;
};

// Counts what a register back-end would do with the same frames: one write
// per commit that changes a line, one read per sample.
class CountingLines : public io::Lines {
 public:
  uint64_t changes = 0, reads = 0;
  bool has(io::Signal) const override { return true; }
  void set(io::Signal s, bool a) override { next_[static_cast<int>(s)] = a; }
  bool latched(io::Signal s) const override { return next_[static_cast<int>(s)]; }
  void commit() override {
    for (int i = 0; i < io::SIGNAL_COUNT; ++i)
      if (next_[i] != now_[i] && static_cast<io::Signal>(i) != io::Signal::read) {
        ++changes;
        break;
      }
    for (int i = 0; i < io::SIGNAL_COUNT; ++i) now_[i] = next_[i];
  }
  io::SampleId request_in() override { return static_cast<io::SampleId>(reads++); }
  bool collect(io::SampleId) override { return true; }
  std::string where(io::Signal) const override { return {}; }
  std::string device() const override { return "counting"; }

 private:
  bool next_[io::SIGNAL_COUNT] = {}, now_[io::SIGNAL_COUNT] = {};
};

Result run(const sim::Device& device, const WiringCase& wiring, uint64_t rtt_ns,
           const std::string& state) {
  Result r;
  std::remove(state.c_str());
  plat::FtdiSpec spec;
  std::string error;
  if (!plat::parse_ftdi_spec(wiring.text, spec, error) ||
      (wiring.setup[0] != '\0' && !plat::apply_setup_string(wiring.setup, spec, error))) {
    r.problem = error;
    return r;
  }
  sim::Settings settings;
  settings.state_path = state;
  settings.device = std::to_string(device.number);
  sim::FtdiAdapterOptions options;
  options.round_trip_ns = rtt_ns;
  auto lines = sim::open_simulated_ftdi_lines(settings, spec, error, options);
  if (!lines) {
    r.problem = error;
    return r;
  }
  std::mt19937 random(device.number);
  std::vector<uint16_t> words(device.code_words);
  for (uint16_t& w : words) w = static_cast<uint16_t>(random() & 0x3FFE);
  const uint32_t cycle_ticks = device.program_ms * 1194;

  IcspFrames frames(*lines);
  frames.enter();
  lines->flush();
  uint64_t trips = sim::active_ftdi_stats().round_trips;
  uint64_t t = plat::now_ns();
  for (uint16_t w : words) frames.program(w, cycle_ticks);
  lines->flush();
  r.program_trips = sim::active_ftdi_stats().round_trips - trips;
  r.program_ns = plat::now_ns() - t;

  frames.leave();
  frames.wait(1194);
  frames.enter();
  lines->flush();
  trips = sim::active_ftdi_stats().round_trips;
  t = plat::now_ns();
  bool same = true;
  for (size_t start = 0; start < words.size(); start += RUN_AHEAD) {
    std::vector<std::array<io::SampleId, 14>> ids;
    for (size_t k = start; k < std::min(words.size(), start + RUN_AHEAD); ++k)
      ids.push_back(frames.read_next());
    for (size_t k = 0; k < ids.size(); ++k) same = same && frames.value(ids[k]) == words[start + k];
  }
  r.verify_trips = sim::active_ftdi_stats().round_trips - trips;
  r.verify_ns = plat::now_ns() - t;
  frames.leave();
  sim::Chip* chip = sim::active_ftdi_chip();
  r.cycles = chip->programming_cycles();
  r.violations = chip->violations();
  r.cut_short = chip->cut_short_cycles();
  r.ok = same && r.violations == 0 && r.cut_short == 0 && r.cycles == words.size() &&
         lines->fault().empty();
  if (!r.ok) r.problem = same ? "chip faults" : "verify read other words";
  lines.reset();
  plat::set_virtual_clock(false);
  return r;
}

double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  uint64_t rtt_ns = 1000000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rtt-us") == 0 && i + 1 < argc) {
      rtt_ns = std::strtoull(argv[++i], nullptr, 10) * 1000;
    } else {
      std::fprintf(stderr, "usage: zot_ftdi_bench [--rtt-us N]\n");
      return 2;
    }
  }
  char dir_template[] = "/tmp/zot-ftdi-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return 1;
  const std::string state = std::string(dir) + "/chip.hex";

  // The tty back-end's requests per word, from the same frames.
  CountingLines count;
  IcspFrames counting(count);
  counting.program(0x1234, 0);
  const double tty_program = static_cast<double>(count.changes + count.reads);
  count.changes = count.reads = 0;
  counting.value(counting.read_next());
  const double tty_verify = static_cast<double>(count.changes + count.reads);

  std::printf("FTDI synchronous bit-bang on the simulated adapter: round trip %.3f ms, steps of "
              "1 us, program memory only, run-ahead verify of %zu words\n",
              ms(rtt_ns), RUN_AHEAD);
  std::printf("tty back-end, same charge per request: %.0f requests per programmed word, %.0f "
              "per verified word\n\n",
              tty_program, tty_verify);
  std::printf("%-8s %-22s %9s %9s %11s %11s %11s %9s %12s\n", "device", "wiring", "trips/pw",
              "vw/trip", "program ms", "verify ms", "total ms", "x floor", "tty total s");
  for (int number : {84, 877}) {
    const sim::Device& device = *sim::find_device(number);
    const double words = device.code_words;
    const double floor_ms = words * device.program_ms;
    const double tty_ms =
        words * (tty_program * ms(rtt_ns) + device.program_ms) + words * tty_verify * ms(rtt_ns);
    for (const WiringCase& w : WIRINGS) {
      const Result r = run(device, w, rtt_ns, state);
      if (!r.ok) {
        std::printf("%-8s %-22s failed: %s\n", device.name, w.name, r.problem.c_str());
        continue;
      }
      const double total = ms(r.program_ns + r.verify_ns);
      std::printf("%-8s %-22s %9.2f %9.1f %11.1f %11.1f %11.1f %9.3f %12.1f\n", device.name,
                  w.name, static_cast<double>(r.program_trips) / words,
                  words / static_cast<double>(r.verify_trips), ms(r.program_ns), ms(r.verify_ns),
                  total, total / floor_ms, tty_ms / 1000.0);
    }
    std::printf("%-8s floor (the chip's programming cycles): %.1f ms\n\n", device.name, floor_ms);
  }
  std::remove(state.c_str());
  rmdir(dir);
  return 0;
}
