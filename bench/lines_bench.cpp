// What the program's own link costs on each kind of programmer, in virtual
// time on the simulated chip, for a full image (program memory, data
// EEPROM, ID locations, configuration word) on an erased chip:
//
//   1. FTDI synchronous bit-bang on the simulated adapter: USB round trips
//      per programming cycle (a word, or a latch block) and verified words
//      per round trip, with the simulated time of both phases next to the
//      chip's own floor (the time its programming cycles need) and to the
//      tty back-end on a USB serial adapter, whose every modem-line ioctl
//      is a USB request with the same charge;
//   2. GPIO lines on the simulated gpiochip: line operations per programmed
//      and verified word next to the parallel and serial circuits' port
//      register accesses;
//   3. per family and kind of programmer, a full erase + program + verify
//      against its physical floor (bench/physical_floor.h), at the default
//      edges and at ZQDELAY=1.
//
//   zot_lines_bench [--rtt-us N] [--floor]   (round-trip charge, default 1000;
//                                             --floor: section 3 alone)
//
// Every run goes through the program's configuration (the ZQ* variables,
// hw_configure), identify_device, program_all (after erase_all under e)
// and verify_all, as zot does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hex.h"
#include "hw.h"
#include "platform/clock.h"
#include "platform/gpio.h"
#include "platform/port.h"
#include "platform/process.h"
#include "prog.h"
#include "bench/bench_image.h"
#include "bench/physical_floor.h"
#include "sim/ftdi_adapter.h"
#include "sim/gpio_chip.h"
#include "sim/sim.h"

namespace {

using bench::chip_holds_image;
using bench::fill_image;
using bench::reset_modules;

struct ExitCalled {
  int status;
};

enum class Kind { ftdi, pc, gpio };

struct Programmer {
  const char* name;
  Kind kind;
  const char* text;  // ZQFTDI, ZQSETUP (row, on port 1) or ZQGPIO
};

const Programmer FTDI_SEPARATE{"FTDI TTL, separate in", Kind::ftdi,
                               "0403:6001/vdd=D4,mclr=~D2,clk=D0,out=D1,in=D3"};
const Programmer FTDI_ONE_BIT{"FTDI TTL, one data bit", Kind::ftdi,
                              "0403:6001/vdd=D4,mclr=~D2,clk=D0,data=D1"};
const Programmer FTDI_CABLE{"FTDI RS-232, row 7", Kind::ftdi, "0403:6001/setup=7"};
const Programmer PC_SERIAL{"PC serial, row 7", Kind::pc, "7"};
const Programmer PC_PARALLEL{"PC parallel, row 8", Kind::pc, "8"};
const Programmer PC_SWITCHED{"PC parallel, row 12", Kind::pc, "12"};  // switches VDD
const Programmer GPIO_SEPARATE{"GPIO, separate in", Kind::gpio,
                               "gpiochip0:vdd=24,mclr=~4,clk=17,out=27,in=22"};
const Programmer GPIO_ONE_LINE{"GPIO, one data line", Kind::gpio,
                               "gpiochip0:vdd=24,mclr=~4,clk=17,data=27,pgm=23"};

struct Job {
  const char* device;  // ZQSIMDEV and the f switch: "84", "877A"
  bool erase;          // e: a chip erase first, and the block writes that follow one
  int delay_ticks;     // ZQDELAY, the wait after each clock edge; 0: the default (6 ticks, 5 us)
};

// What one phase cost.
struct Phase {
  uint64_t ns = 0;          // simulated time
  uint64_t floor_ns = 0;    // the time the chip's cycles need
  uint64_t cycles = 0;      // programming and erase cycles begun
  uint64_t trips = 0;       // USB round trips (FTDI)
  uint64_t operations = 0;  // line operations (GPIO)
  plat::PortCounters ports; // register accesses (PC port)
};

struct Result {
  bool ok = false;
  std::string problem;
  Phase program, verify;
  int words = 0;  // words verified: program memory, data, IDs, configuration
};

uint64_t rtt_ns = 1000000;

// A configuration word with every code protection bit at 1 that leaves the
// chip waiting in reset.
uint16_t quiet_config(const char* device) {
  const std::string name = device;
  if (name == "84" || name == "84A") return 0x3FF1;
  if (name.size() > 3 && name.compare(0, 2, "87") == 0 && name.back() == 'A') return 0x3F72;
  if (name == "648A" || name == "628A" || name == "627A" || name == "88" || name == "87" ||
      name == "819" || name == "818")
    return 0x3F30;
  return 0x3F71;
}
std::string state_dir;

void set_environment(const Job& job, const Programmer& p, const std::string& state) {
  for (const char* name : {"ZQSIMTRACE", "ZQSIMFAULT", "ZQDEBUG", "ZQDELAY", "ZQCYCLE", "ZQPWRUP",
                           "ZQLPT", "ZQCOM", "ZQDEV", "ZQDUMP", "ZQSETUP", "ZQPORT", "ZQGPIO",
                           "ZQFTDI", "ZQSIMUSB"})
    unsetenv(name);
  setenv("ZQSIM", state.c_str(), 1);
  setenv("ZQSIMDEV", job.device, 1);
  setenv("ZQSIMTIME", "virtual", 1);
  setenv("ZQSIMUSB", std::to_string(rtt_ns / 1000).c_str(), 1);
  if (job.delay_ticks > 0) setenv("ZQDELAY", std::to_string(job.delay_ticks).c_str(), 1);
  switch (p.kind) {
    case Kind::ftdi: setenv("ZQFTDI", p.text, 1); break;
    case Kind::gpio: setenv("ZQGPIO", p.text, 1); break;
    case Kind::pc:
      setenv("ZQSETUP", p.text, 1);
      setenv("ZQPORT", "1", 1);
      break;
  }
}

// The counters of whatever stands behind the lines now.
class Snapshot {
 public:
  explicit Snapshot(Kind kind) : kind_(kind) {
    hw_lines().flush();  // nothing of the phase before is left queued
    ns_ = plat::now_ns();
    const sim::Chip* c = chip();
    floor_ = c != nullptr ? c->cycle_time_needed_ns() : 0;
    cycles_ = c != nullptr ? c->programming_cycles() : 0;
    trips_ = sim::active_ftdi_stats().round_trips;
    operations_ = gpio_operations();
    ports_ = plat::port_counters();
  }
  Phase since() const {
    hw_lines().flush();
    Phase p;
    const Snapshot now(kind_);
    p.ns = now.ns_ - ns_;
    p.floor_ns = now.floor_ - floor_;
    p.cycles = now.cycles_ - cycles_;
    if (kind_ == Kind::ftdi) p.trips = now.trips_ - trips_;
    if (kind_ == Kind::gpio) p.operations = now.operations_ - operations_;
    if (kind_ == Kind::pc) {
      p.ports.writes = now.ports_.writes - ports_.writes;
      p.ports.reads = now.ports_.reads - ports_.reads;
    }
    return p;
  }
  const sim::Chip* chip() const {
    switch (kind_) {
      case Kind::ftdi: return sim::active_ftdi_chip();
      case Kind::pc: return sim::active_chip();
      case Kind::gpio: {
        const auto gpio = sim::last_simulated_gpio();
        return gpio ? gpio->chip() : nullptr;
      }
    }
    return nullptr;
  }

 private:
  static uint64_t gpio_operations() {
    const auto gpio = sim::last_simulated_gpio();
    return gpio ? gpio->operations() : 0;
  }
  Kind kind_;
  uint64_t ns_ = 0, floor_ = 0, cycles_ = 0, trips_ = 0, operations_ = 0;
  plat::PortCounters ports_;
};

Result run(const Job& job, const Programmer& p) {
  Result r;
  const std::string state = state_dir + "/chip.hex";
  std::remove(state.c_str());  // an erased chip every time
  reset_modules();
  set_environment(job, p, state);
  opt_silent = 1;
  opt_erase = job.erase ? 1 : 0;
  select_device(job.device);
  fill_image(static_cast<uint32_t>(code_size));
  config_word = quiet_config(job.device);
  r.words = code_size + data_size + 4 + 1;
  try {
    if (hw_configure() != 0) {
      r.problem = "the programmer did not open";
      return r;
    }
    identify_device();
    if (active_device != nullptr && active_device->config_words > 1) {
      config_word2 = 0x3FFC;
      config2_addr = CONFIG2_ADDRESS;
      ++r.words;
    }
    const Snapshot before_program(p.kind);
    if (before_program.chip() == nullptr) {
      r.problem = "no simulated chip";
      return r;
    }
    if (job.erase) erase_all();
    const int16_t programmed = program_all();
    r.program = before_program.since();
    const Snapshot before_verify(p.kind);
    const int16_t verified = programmed != 0 ? verify_all() : 0;
    r.verify = before_verify.since();
    const sim::Chip& chip = *before_verify.chip();
    r.ok = programmed != 0 && verified != 0 && chip_holds_image(chip) && chip.violations() == 0 &&
           chip.cut_short_cycles() == 0 && hw_lines().fault().empty();
    if (!r.ok) r.problem = "the chip does not hold the image (or the run saw violations)";
  } catch (const ExitCalled& e) {
    r.problem = "the run ended early with status " + std::to_string(e.status);
  }
  hw_use_lines(nullptr);
  plat::close_port();
  plat::reset_gpio_ops();
  plat::set_virtual_clock(false);
  return r;
}

double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }
double per(uint64_t n, double d) { return d > 0 ? static_cast<double>(n) / d : 0.0; }

std::string job_name(const Job& job) {
  return std::string("16F") + job.device + (job.erase ? " -e" : "") +
         (job.delay_ticks > 0 ? " D" + std::to_string(job.delay_ticks) : "");
}

void ftdi_section(const std::vector<Job>& jobs) {
  std::printf("== 1. FTDI synchronous bit-bang: the program's link on the simulated adapter ==\n");
  std::printf("   round trip %.3f ms, steps of 1 us; goals: <= 2 round trips per programming cycle,\n"
              "   >= 32 verified words per round trip, program + verify <= 1.5 x floor\n"
              "   floor = the time the chip's programming and erase cycles need\n"
              "   tty = the PC serial run's time + its modem-line ioctls x the round trip\n",
              ms(rtt_ns));
  std::printf("   D1 = ZQDELAY=1: edges of one tick (0.84 us; one 1 us step on the adapter)\n\n");
  std::printf("%-12s %-24s %7s %8s %8s %11s %11s %11s %11s %7s %11s\n", "job", "programmer",
              "cycles", "trips/c", "vw/trip", "program ms", "verify ms", "total ms", "floor ms",
              "x floor", "tty s");
  for (const Job& job : jobs) {
    const Result serial = run(job, PC_SERIAL);
    double tty_s = 0;
    double ioctl_program = 0, ioctl_verify = 0;
    if (serial.ok) {
      const uint64_t pi = serial.program.ports.writes + serial.program.ports.reads;
      const uint64_t vi = serial.verify.ports.writes + serial.verify.ports.reads;
      ioctl_program = per(pi, static_cast<double>(serial.program.cycles));
      ioctl_verify = per(vi, serial.words);
      tty_s = (ms(serial.program.ns + serial.verify.ns) + static_cast<double>(pi + vi) * ms(rtt_ns)) /
              1000.0;
    }
    for (const Programmer& p : {FTDI_SEPARATE, FTDI_ONE_BIT, FTDI_CABLE}) {
      const Result r = run(job, p);
      if (!r.ok) {
        std::printf("%-12s %-24s failed: %s\n", job_name(job).c_str(), p.name, r.problem.c_str());
        continue;
      }
      const double total = ms(r.program.ns + r.verify.ns);
      const double floor = ms(r.program.floor_ns + r.verify.floor_ns);
      std::printf("%-12s %-24s %7llu %8.2f %8.1f %11.1f %11.1f %11.1f %11.1f %7.2f %11.1f\n",
                  job_name(job).c_str(), p.name, static_cast<unsigned long long>(r.program.cycles),
                  per(r.program.trips, static_cast<double>(r.program.cycles)),
                  per(static_cast<uint64_t>(r.words), static_cast<double>(r.verify.trips)),
                  ms(r.program.ns), ms(r.verify.ns), total, floor, floor > 0 ? total / floor : 0.0,
                  tty_s);
    }
    if (serial.ok)
      std::printf("%-12s tty: %.1f ioctls per programming cycle, %.1f per verified word\n",
                  job_name(job).c_str(), ioctl_program, ioctl_verify);
    else
      std::printf("%-12s PC serial run failed: %s\n", job_name(job).c_str(), serial.problem.c_str());
    std::printf("\n");
  }
}

void gpio_section() {
  const Job job{"84", false, 0};
  std::printf("== 2. Line operations per word (16F84 image) ==\n");
  std::printf("   GPIO: the simulated gpiochip's operations (requests, sets, reads, direction\n"
              "   changes); PC ports: register writes and reads\n\n");
  std::printf("%-24s %14s %14s\n", "programmer", "per programmed", "per verified");
  for (const Programmer& p : {GPIO_SEPARATE, GPIO_ONE_LINE, PC_PARALLEL, PC_SERIAL}) {
    const Result r = run(job, p);
    if (!r.ok) {
      std::printf("%-24s failed: %s\n", p.name, r.problem.c_str());
      continue;
    }
    const auto count = [&](const Phase& ph) {
      return p.kind == Kind::gpio ? ph.operations : ph.ports.writes + ph.ports.reads;
    };
    std::printf("%-24s %14.1f %14.1f\n", p.name,
                per(count(r.program), static_cast<double>(r.program.cycles)),
                per(count(r.verify), r.words));
  }
  std::printf("\n");
}

// ---- 3. The physical floor ---------------------------------------------------

bench::FloorLines floor_lines(Kind kind) {
  switch (kind) {
    case Kind::ftdi: return bench::FloorLines::ftdi;
    case Kind::gpio: return bench::FloorLines::gpio;
    case Kind::pc: break;
  }
  return bench::FloorLines::port;
}

void floor_section() {
  std::printf("== 3. A full erase + program + verify against the physical floor ==\n");
  std::printf("   floor = the chip's minimum cycle times (the simulator's silicon table) + one load and\n"
              "   one verify of every word at the fastest edge (PC port, GPIO: one write + one tick,\n"
              "   0.84 us; FTDI: one 1 us pin state) + the round trips of one stream of full transfers\n"
              "   (%.3f ms each); no cycle time given; D1 = ZQDELAY=1\n\n", ms(rtt_ns));
  std::printf("   zot ms: zot -e file, then zot -v file (two runs, each reading every word); -e ms:\n"
              "   zot -e file alone, whose read-back checks every word once (the same job in one run)\n\n");
  std::printf("%-12s %-22s %11s %10s %10s %9s %10s %7s %10s %8s\n", "job", "programmer", "zot ms",
              "cycles ms", "traffic ms", "trips ms", "floor ms", "ratio", "-e ms", "ratio -e");
  const char* devices[] = {"84", "628", "877", "84A", "648A", "877A", "88", "819"};
  for (const char* device : devices) {
    const sim::Device* chip = sim::find_device_named(device);
    if (chip == nullptr) continue;
    for (int delay : {0, 1}) {
      const Job job{device, true, delay};
      for (const Programmer& p : {PC_SWITCHED, GPIO_SEPARATE, FTDI_SEPARATE}) {
        const Result r = run(job, p);
        if (!r.ok) {
          std::printf("%-12s %-22s failed: %s\n", job_name(job).c_str(), p.name, r.problem.c_str());
          continue;
        }
        const bench::PhysicalFloor f = bench::physical_floor(*chip, floor_lines(p.kind), rtt_ns);
        const double total = ms(r.program.ns + r.verify.ns);
        const double one_run = ms(r.program.ns);
        std::printf("%-12s %-22s %11.1f %10.1f %10.1f %9.1f %10.1f %7.2f %10.1f %8.2f\n",
                    job_name(job).c_str(), p.name, total, ms(f.cycles_ns), ms(f.traffic_ns),
                    ms(f.trips_ns), ms(f.total_ns()), total / ms(f.total_ns()), one_run,
                    one_run / ms(f.total_ns()));
      }
    }
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool floor_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rtt-us") == 0 && i + 1 < argc) {
      rtt_ns = std::strtoull(argv[++i], nullptr, 10) * 1000;
    } else if (std::strcmp(argv[i], "--floor") == 0) {
      floor_only = true;
    } else {
      std::fprintf(stderr, "usage: zot_lines_bench [--rtt-us N] [--floor]\n");
      return 2;
    }
  }
  char dir[] = "/tmp/zot-lines-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  state_dir = dir;
  plat::set_exit_hook([](int status) { throw ExitCalled{status}; });

  if (!floor_only) {
    ftdi_section({{"84", false, 0}, {"84", false, 1}, {"877A", false, 0}, {"877A", true, 0},
                  {"877A", false, 1}, {"877A", true, 1}});
    gpio_section();
  }
  floor_section();

  const std::string state = state_dir + "/chip.hex";
  std::remove(state.c_str());
  std::remove((state + ".lock").c_str());
  rmdir(dir);
  return 0;
}
