// The performance report: one run measures, side by side,
//   1. the overhead of programming and verifying full images on the
//      simulated chip in real time (wall time / the waits the run asked for),
//   2. how far delay_ticks overshoots its time,
//   3. how much CPU time a programming run burns while it waits,
//   4. the port accesses per programmed and per verified word,
//   5. how fast a full 16F877 programs and verifies in virtual time,
//   6. per newer family, the simulated time of an erase, program and verify
//      of a full image next to its floor and to the original algorithm.
//
//   bash bench/run.sh                 (builds build-bench and runs this)
//   zot_bench [--quick] [--only LIST] [--cycle84 MS] [--cycle877 MS]
//
// --quick leaves out the real-time programming runs (sections 1 and 3);
// --only 2,5 runs only the sections listed (1-6); --cycle84 and --cycle877 set the
// programming cycle of the real-time runs (default 20 and 5 ms).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hex.h"
#include "hw.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "platform/process.h"
#include "prog.h"
#include "bench/bench_image.h"
#include "sim/sim.h"
#include "timer.h"

namespace {

using bench::chip_holds_image;
using bench::fill_image;
using bench::reset_modules;

// ---- Clocks ----------------------------------------------------------------

uint64_t wall_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

// User plus system time of the whole process.
uint64_t cpu_ns() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ns = [](const timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * 1000000000ULL +
           static_cast<uint64_t>(tv.tv_usec) * 1000ULL;
  };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }
double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }
const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// ---- Programming runs on the simulated chip --------------------------------

struct ExitCalled {
  int status;
};

struct Circuit {
  const char* row;  // the ZQSETUP row number
  const char* setup;
};
const Circuit PARALLEL_ROW{"8", "PIAcM--------i--o-Pr"};
const Circuit SERIAL_ROW{"7", "SIM--MO--CI-"};

struct Job {
  int device;  // 84, 877 ...
  Circuit circuit;
  int cycle_ms;
  bool real_time;
};

// What one phase (programming or verifying) cost.
struct Phase {
  uint64_t wall = 0, cpu = 0, requested = 0, short_waits = 0;
  plat::PortCounters ports;
};

struct JobResult {
  bool ok = false;
  std::string problem;
  std::string faults;
  Phase program, verify;
  uint64_t cycles = 0, cut_short = 0, violations = 0;
  int words = 0;  // words in the image: program, data, IDs, configuration
};

class Measure {
 public:
  Measure()
      : wall_(wall_ns()),
        cpu_(cpu_ns()),
        requested_(plat::total_requested_wait_ns()),
        short_(plat::total_short_wait_ns()),
        ports_(plat::port_counters()) {}
  Phase done() const {
    Phase p;
    p.wall = wall_ns() - wall_;
    p.cpu = cpu_ns() - cpu_;
    p.requested = plat::total_requested_wait_ns() - requested_;
    p.short_waits = plat::total_short_wait_ns() - short_;
    const plat::PortCounters now = plat::port_counters();
    p.ports.writes = now.writes - ports_.writes;
    p.ports.reads = now.reads - ports_.reads;
    p.ports.skipped = now.skipped - ports_.skipped;
    return p;
  }

 private:
  uint64_t wall_, cpu_, requested_, short_;
  plat::PortCounters ports_;
};

std::string state_dir;

// The configuration word with every code protection bit at 1.
uint16_t unprotected_config(int device) { return device >= 870 ? 0x3F71 : 0x3FF1; }

void set_environment(const Job& job, const std::string& state, const std::string& faults) {
  for (const char* name : {"ZQSIMTRACE", "ZQSIMFAULT", "ZQDEBUG", "ZQDELAY", "ZQCYCLE",
                           "ZQPWRUP", "ZQLPT", "ZQCOM", "ZQDEV", "ZQDUMP"})
    unsetenv(name);
  setenv("ZQSIM", state.c_str(), 1);
  setenv("ZQSIMDEV", std::to_string(job.device).c_str(), 1);
  setenv("ZQSIMTIME", job.real_time ? "real" : "virtual", 1);
  setenv("ZQSETUP", job.circuit.row, 1);
  setenv("ZQPORT", "1", 1);
  if (!faults.empty()) setenv("ZQSIMFAULT", faults.c_str(), 1);
}

// Programs and verifies a full random image on an erased simulated chip.
JobResult run_job(const Job& job) {
  JobResult r;
  const std::string state = state_dir + "/chip" + std::to_string(job.device) + ".hex";
  std::remove(state.c_str());  // an erased chip every time
  const sim::Device* device = sim::find_device(job.device);
  if (device == nullptr) {
    r.problem = "no such simulated device";
    return r;
  }
  // A cycle shorter than the device's own needs the chip to accept it.
  if (static_cast<uint32_t>(job.cycle_ms) < device->program_ms)
    r.faults = "tprog:" + std::to_string(job.cycle_ms);

  reset_modules();
  set_environment(job, state, r.faults);
  opt_silent = 1;
  select_device(std::to_string(job.device).c_str());
  fill_image(static_cast<uint32_t>(job.device));
  config_word = unprotected_config(job.device);
  prog_cycle_ms = static_cast<int16_t>(job.cycle_ms);
  r.words = code_size + data_size + 4 + 1;

  try {
    if (hw_configure() != 0 || sim::active_chip() == nullptr) {
      r.problem = "the simulated port did not open";
      return r;
    }
    if (prog_cycle_ms != job.cycle_ms) {
      r.problem = "programming cycle refused";
      plat::close_port();
      return r;
    }
    Measure m;
    const int16_t programmed = program_all();
    r.program = m.done();
    Measure v;
    const int16_t verified = programmed != 0 ? verify_all() : 0;
    r.verify = v.done();

    const sim::Chip& chip = *sim::active_chip();
    r.cycles = chip.programming_cycles();
    r.cut_short = chip.cut_short_cycles();
    r.violations = chip.violations() + sim::active_circuit()->violations();
    r.ok = programmed != 0 && verified != 0 && chip_holds_image(chip) && r.cut_short == 0 &&
           r.violations == 0;
    if (!r.ok) r.problem = "the chip does not hold the image (or the run saw violations)";
  } catch (const ExitCalled& e) {
    r.problem = "the run ended early with status " + std::to_string(e.status);
  }
  plat::close_port();
  plat::set_virtual_clock(false);
  return r;
}

std::string job_name(const Job& job) {
  return "16F" + std::to_string(job.device) + ", row " + job.circuit.row + " \"" +
         job.circuit.setup + "\", cycle " + std::to_string(job.cycle_ms) + " ms";
}

bool report_failure(const Job& job, const JobResult& r) {
  if (r.ok) return false;
  std::printf("  %s: FAILED: %s\n", job_name(job).c_str(), r.problem.c_str());
  return true;
}

// ---- 1 and 3: real time --------------------------------------------------------

void real_time_runs(int cycle84, int cycle877) {
  std::printf("== 1. Overhead ratio and 3. CPU cost of waiting (ZQSIMTIME=real) ==\n");
  std::printf("   goals: wall / requested waits <= 1.02; CPU / wall <= 0.15\n");
  std::printf("   spin floor = the waits too short to sleep (edges), spun whole, / wall\n\n");
  const Job jobs[] = {{84, PARALLEL_ROW, cycle84, true}, {877, PARALLEL_ROW, cycle877, true}};
  for (const Job& job : jobs) {
    std::printf("  %s\n", job_name(job).c_str());
    const JobResult r = run_job(job);
    if (!r.faults.empty()) std::printf("    ZQSIMFAULT=%s\n", r.faults.c_str());
    if (report_failure(job, r)) continue;
    std::printf("    %d words, %llu programming cycles\n", r.words,
                static_cast<unsigned long long>(r.cycles));
    std::printf("    %-10s %11s %11s %9s %9s %9s\n", "phase", "wall ms", "waits ms", "ratio",
                "CPU/wall", "floor");
    const Phase both{r.program.wall + r.verify.wall, r.program.cpu + r.verify.cpu,
                     r.program.requested + r.verify.requested,
                     r.program.short_waits + r.verify.short_waits, {}};
    const struct {
      const char* name;
      const Phase& p;
    } rows[] = {{"program", r.program}, {"verify", r.verify}, {"both", both}};
    for (const auto& row : rows) {
      const double overhead = ratio(ms(row.p.wall), ms(row.p.requested));
      const double cpu = ratio(ms(row.p.cpu), ms(row.p.wall));
      std::printf("    %-10s %11.1f %11.1f %9.4f %9.3f %9.3f\n", row.name, ms(row.p.wall),
                  ms(row.p.requested), overhead, cpu, ratio(ms(row.p.short_waits), ms(row.p.wall)));
    }
    const double overhead = ratio(ms(both.wall), ms(both.requested));
    const double cpu = ratio(ms(r.program.cpu), ms(r.program.wall));
    const double floor = ratio(ms(r.program.short_waits), ms(r.program.wall));
    std::printf("    overhead (both) %.4f: %s\n", overhead, verdict(overhead <= 1.02));
    std::printf("    CPU/wall (programming run) %.3f: %s%s\n\n", cpu, verdict(cpu <= 0.15),
                floor > 0.15 ? " (the edges alone, spun whole, exceed the goal at this cycle)" : "");
  }
}

// ---- 2: delay accuracy ----------------------------------------------------------

double percentile_us(std::vector<int64_t> samples, double fraction) {
  if (samples.empty()) return 0.0;
  const size_t at = std::min(samples.size() - 1, static_cast<size_t>(fraction * samples.size()));
  std::nth_element(samples.begin(), samples.begin() + static_cast<long>(at), samples.end());
  return static_cast<double>(samples[at]) / 1000.0;
}

void delay_accuracy() {
  std::printf("== 2. Delay accuracy: overshoot of delay_ticks on the real clock ==\n");
  std::printf("   goals: median < 1 us for 6 ticks; p99 < 100 us for 20 and 25 ms\n\n");
  std::printf("    %-16s %8s %10s %10s %10s %10s %9s  %s\n", "delay", "samples", "median us",
              "p99 us", "max us", "mean us", "CPU/wall", "goal");
  struct Case {
    const char* name;
    uint32_t ticks;
    int samples;
    bool short_wait;
  } cases[] = {{"6 ticks (5 us)", 6, 200000, true},
               {"20 ms", 20 * TICKS_PER_MS, 300, false},
               {"25 ms", 25 * TICKS_PER_MS, 300, false}};
  plat::set_virtual_clock(false);
  for (const Case& c : cases) {
    const auto wanted = static_cast<int64_t>(
        (static_cast<uint64_t>(c.ticks) * 1000000ULL + TICKS_PER_MS - 1) / TICKS_PER_MS);
    std::vector<int64_t> over;
    over.reserve(static_cast<size_t>(c.samples));
    const uint64_t cpu0 = cpu_ns(), wall0 = wall_ns();
    for (int i = 0; i < c.samples; ++i) {
      const uint64_t t0 = wall_ns();
      delay_ticks(c.ticks);
      over.push_back(static_cast<int64_t>(wall_ns() - t0) - wanted);
    }
    const double cpu = ratio(static_cast<double>(cpu_ns() - cpu0), static_cast<double>(wall_ns() - wall0));
    const double median = percentile_us(over, 0.50), p99 = percentile_us(over, 0.99);
    const bool met = c.short_wait ? median < 1.0 : p99 < 100.0;
    double sum = 0;
    for (const int64_t o : over) sum += static_cast<double>(o);
    std::printf("    %-16s %8d %10.2f %10.2f %10.2f %10.2f %9.3f  %s\n", c.name, c.samples, median,
                p99, percentile_us(over, 1.0), sum / 1000.0 / static_cast<double>(over.size()), cpu,
                verdict(met));
  }
  std::printf("\n");
}

// ---- 4 and 5: virtual time --------------------------------------------------------

// The clocks a word's frames need. Programming (with read-before-write and
// read-back): Read, 16-clock read frame, Load, 16-clock data frame, Begin
// Programming, Read, read frame, Increment = 5 commands of 6 clocks and 3
// frames of 16. Verifying: Read, read frame, Increment.
constexpr int PROGRAM_WORD_CLOCKS = 5 * 6 + 3 * 16;
constexpr int VERIFY_WORD_CLOCKS = 2 * 6 + 16;
// Each clock edge needs one write of the register holding CLK (the data
// level rides along when OUT shares it); each read frame needs its 14 data
// bits sampled.
constexpr int PROGRAM_WORD_MIN_READS = 2 * 14;
constexpr int VERIFY_WORD_MIN_READS = 14;

void port_operations() {
  std::printf("== 4. Port accesses per word (16F84 image, virtual time) ==\n");
  std::printf("   minimum: one write per clock edge (data rides with the clock in one register),\n");
  std::printf("   14 reads per read frame; ceiling: two register writes per edge\n\n");
  std::printf("    %-28s %-10s %8s %8s %8s %8s %8s\n", "circuit", "per word", "writes", "min",
              "ceiling", "reads", "min");
  for (const Circuit& circuit : {PARALLEL_ROW, SERIAL_ROW}) {
    const Job job{84, circuit, 20, false};
    const JobResult r = run_job(job);
    if (report_failure(job, r)) continue;
    const std::string name = std::string("row ") + circuit.row + " \"" + circuit.setup + "\"";
    const struct {
      const char* what;
      const Phase& p;
      double words;
      int clocks, min_reads;
    } rows[] = {
        {"programmed", r.program, static_cast<double>(r.cycles), PROGRAM_WORD_CLOCKS,
         PROGRAM_WORD_MIN_READS},
        {"verified", r.verify, static_cast<double>(r.words), VERIFY_WORD_CLOCKS,
         VERIFY_WORD_MIN_READS},
    };
    for (const auto& row : rows)
      std::printf("    %-28s %-10s %8.1f %8d %8d %8.1f %8d\n", name.c_str(), row.what,
                  ratio(static_cast<double>(row.p.ports.writes), row.words), 2 * row.clocks,
                  4 * row.clocks, ratio(static_cast<double>(row.p.ports.reads), row.words),
                  row.min_reads);
    std::printf("    %-28s %-10s skipped unchanged writes: %llu programming, %llu verifying\n", "",
                "", static_cast<unsigned long long>(r.program.ports.skipped),
                static_cast<unsigned long long>(r.verify.ports.skipped));
  }
  std::printf("\n");
}

void virtual_throughput() {
  std::printf("== 5. Virtual-time throughput: full 16F877 on the simulated chip ==\n\n");
  const Job job{877, PARALLEL_ROW, 20, false};
  constexpr int RUNS = 3;
  std::vector<double> wall;
  JobResult r;
  for (int i = 0; i < RUNS; ++i) {
    r = run_job(job);
    if (report_failure(job, r)) return;
    wall.push_back(ms(r.program.wall + r.verify.wall));
  }
  std::sort(wall.begin(), wall.end());
  const double accesses = static_cast<double>(r.program.ports.writes + r.program.ports.reads +
                                              r.verify.ports.writes + r.verify.ports.reads);
  std::printf("    %s: %d words\n", job_name(job).c_str(), r.words);
  std::printf("    program + verify: median %.1f ms of %d runs (min %.1f, max %.1f)\n",
              wall[RUNS / 2], RUNS, wall.front(), wall.back());
  std::printf("    simulated time %.1f s; %.0f port accesses, %.0f ns each\n\n",
              static_cast<double>(r.program.requested + r.verify.requested) / 1e9, accesses,
              wall[RUNS / 2] * 1e6 / accesses);
}

// ---- 6: the newer families against their floor --------------------------------

// What the chip saw during a run, counted from its own events: the frames
// by kind, the programming-mode entries and the programming cycles.
struct FrameCount {
  std::map<int, uint64_t> commands;  // command code -> count
  uint64_t loads = 0, reads = 0, entries = 0, violations = 0;
  uint64_t all_commands() const {
    uint64_t n = 0;
    for (const auto& [code, count] : commands) n += count;
    return n;
  }
  uint64_t of(int code) const {
    const auto it = commands.find(code);
    return it == commands.end() ? 0 : it->second;
  }
};

void count_frames(sim::Chip& chip, FrameCount& count) {
  chip.set_observer([&count](uint64_t, sim::EventKind kind, const std::string& text) {
    if (kind == sim::EventKind::violation) {
      ++count.violations;
    } else if (text.rfind("command ", 0) == 0) {
      ++count.commands[std::atoi(text.c_str() + 8)];
    } else if (text.rfind("data 0x", 0) == 0) {
      ++count.loads;
    } else if (text.rfind("read frame sent", 0) == 0) {
      ++count.reads;
    } else if (text.rfind("programming mode (", 0) == 0) {
      ++count.entries;
    }
  });
}

struct FamilyRun {
  bool ok = false;
  std::string problem;
  uint64_t erase_ns = 0, program_ns = 0, verify_ns = 0;  // simulated time of each phase
  FrameCount frames;
  int words = 0;
  int16_t edge_ticks = 0, power_up = 0;  // the run's settings
};

// A configuration that leaves the chip unprotected and waiting in reset.
uint16_t quiet_config(const device_entry& row) {
  switch (row.family) {
    case device_family::f84a: return 0x3FF1;
    case device_family::f87xa: return 0x3F72;
    default: return 0x3F30;
  }
}

// Erases, programs and verifies a full random image as zot -e does, then
// zot -v: the ID check first, simulated time (ZQSIMTIME=virtual) per phase.
// sizes (e.g. "4096:256") runs the original algorithm on a 16F877 chip with
// the image sizes of the newer chip instead.
FamilyRun run_family(const char* chip, const char* select, const char* sizes) {
  FamilyRun r;
  const std::string state = state_dir + "/family.hex";
  std::remove(state.c_str());
  reset_modules();
  const Job job{0, PARALLEL_ROW, 20, false};
  set_environment(job, state, "");
  setenv("ZQSIMDEV", chip, 1);
  setenv("ZQSETUP", "12", 1);  // switches VDD: the VPP-first entry is what a real circuit does
  opt_silent = 1;
  opt_erase = 1;
  select_device(sizes != nullptr ? sizes : select);
  const device_entry* row = sizes != nullptr ? nullptr : device_by_name(select);
  fill_image(static_cast<uint32_t>(code_size));
  config_word = row != nullptr ? quiet_config(*row) : 0x3F71;
  try {
    if (hw_configure() != 0 || sim::active_chip() == nullptr) {
      r.problem = "the simulated port did not open";
      return r;
    }
    sim::Chip& sim_chip = *sim::active_chip();
    count_frames(sim_chip, r.frames);
    r.edge_ticks = io_delay_ticks;
    r.power_up = power_up_ms;
    uint64_t t = plat::total_requested_wait_ns();
    auto lap = [&t] {
      const uint64_t now = plat::total_requested_wait_ns();
      const uint64_t d = now - t;
      t = now;
      return d;
    };
    identify_device();
    if (active_device != nullptr && active_device->config_words > 1) {
      config_word2 = 0x3FFC;
      config2_addr = CONFIG2_ADDRESS;
    }
    r.words = code_size + data_size + 4 + (config2_addr != 0 ? 2 : 1);
    erase_all();
    r.erase_ns = lap();
    const int16_t programmed = program_all();
    r.program_ns = lap();
    const int16_t verified = programmed != 0 ? verify_all() : 0;
    r.verify_ns = lap();
    const sim::Memory& m = sim_chip.memory();
    bool holds = programmed != 0 && verified != 0;
    for (int16_t i = 0; holds && i < code_size; ++i) holds = m.code[static_cast<size_t>(i)] == code_mem[i];
    for (int16_t k = 0; holds && k < data_size; ++k) holds = m.data[static_cast<size_t>(k)] == data_mem[k];
    for (int i = 0; holds && i < 4; ++i) holds = m.ids[static_cast<size_t>(i)] == id_mem[i];
    r.ok = holds && sim_chip.cut_short_cycles() == 0 && r.frames.violations == 0;
    if (!r.ok) r.problem = "the chip does not hold the image (or the run saw violations)";
  } catch (const ExitCalled& e) {
    r.problem = "the run ended early with status " + std::to_string(e.status);
  }
  plat::close_port();
  plat::set_virtual_clock(false);
  return r;
}

// The floor of a full erase, program and verify: the waits the family's
// recipe needs (its erase cycles, one write per word or per latch block,
// each EEPROM byte, ID and configuration word) plus, at the edge delay, the
// clocks of the frames no correct run can leave out: the erase commands,
// one load of every word, the write commands, one Increment per word per
// pass over the memory (programming, the block read-back where writes go by
// blocks, verify), and one read of every word for the read-back and one for
// the verify. Programming-mode entries are not in it.
struct Floor {
  double waits_ms = 0, frames_ms = 0;
  double total() const { return waits_ms + frames_ms; }
};

Floor family_floor(const device_entry& d, int code, int data, int config_words, int edge_ticks) {
  const double edge_ms = static_cast<double>(edge_ticks) / TICKS_PER_MS;
  const double command = 12 * edge_ms, frame = 32 * edge_ms;  // 6 and 16 clocks
  const int words = code + data + 4 + config_words;
  const bool blocks = d.latch_words > 1;
  const bool programmer_timed = d.family == device_family::f87_88 || d.family == device_family::f818_819;
  // A write: Begin Programming (8), or 0x18 and 0x17.
  const auto write_commands = [&](bool timed) { return (timed ? 2 : 1) * command; };
  Floor f;
  double erase_commands = 0;
  switch (d.family) {
    case device_family::f84a:  // 1-7-8 at 0x2007, then 9-8 and 0B-8: three erase cycles
      f.waits_ms += 3 * d.erase_ms;
      erase_commands = (1 + 7 + 5 + 1 + 2 + 1 + 2) * command + 3 * frame;
      break;
    case device_family::f62xa:  // Load Configuration, 9, 0B
      f.waits_ms += 2 * d.erase_ms;
      erase_commands = 3 * command + frame;
      break;
    default:  // Load Configuration, 1F
      f.waits_ms += d.erase_ms;
      erase_commands = 2 * command + frame;
      break;
  }
  const int code_writes = blocks ? code / d.latch_words : code;
  f.waits_ms += code_writes * d.program_ms + data * d.data_ms;
  // IDs and configuration words: as program words on the 84A and 62xA and
  // in 0x18 cycles on the 87/88 and 818/819; with command 8 on the 87xA.
  const int config_space = 4 + config_words;
  f.waits_ms += config_space * (d.family == device_family::f87xa ? d.data_ms : d.program_ms);
  const bool code_timed = blocks;  // 87xA after an erase, 87/88, 818/819
  f.frames_ms = erase_commands + words * (command + frame)            // loads
                + code_writes * write_commands(code_timed)            // code writes
                + data * write_commands(programmer_timed)             // EEPROM
                + config_space * write_commands(programmer_timed)     // IDs, configuration
                + words * (blocks ? 3 : 2) * command                  // Increments
                + 2.0 * words * (command + frame);                    // read-back and verify
  return f;
}

void families_against_floor() {
  std::printf("== 6. The newer families: erase + program + verify of a full image, simulated time ==\n");
  std::printf("   floor = the recipe's own waits + the clocks of the frames no correct run can leave out\n"
              "   (entries into programming mode not counted); goal: time <= 1.15 x floor\n");
  std::printf("   original = the original algorithm (%d ms cycle, word by word) on a simulated 16F877\n"
              "   with the same sizes\n\n", 20);
  struct Family {
    const char* chip;
    const char* sizes;
  } families[] = {{"84A", "1024:64"}, {"648A", "4096:256"}, {"877A", "8192:256"}, {"88", "4096:256"},
                  {"819", "2048:256"}};
  std::vector<std::pair<std::string, FamilyRun>> runs;
  for (const Family& family : families) {
    const FamilyRun r = run_family(family.chip, family.chip, nullptr);
    const std::string name = std::string("16F") + family.chip;
    if (!r.ok) {
      std::printf("    %-8s FAILED: %s\n", name.c_str(), r.problem.c_str());
      continue;
    }
    if (runs.empty())
      std::printf("   row 12 \"PIAcrv-------i--o-mp\" (VDD switched), edges %d ticks (%.2f us), power-up "
                  "%d ms\n\n", r.edge_ticks, r.edge_ticks * 1000.0 / TICKS_PER_MS, r.power_up);
    const FamilyRun original = run_family("877", nullptr, family.sizes);
    const device_entry& row = *device_by_name(family.chip);
    const Floor floor = family_floor(row, row.code_words, row.data_bytes, row.config_words, r.edge_ticks);
    if (runs.empty())
      std::printf("    %-8s %6s %9s %10s %9s %9s %9s %9s %9s %6s %11s %6s\n", "device", "words", "erase ms",
                  "program ms", "verify ms", "total ms", "waits ms", "frames ms", "floor ms", "ratio",
                  "original ms", "x");
    const double total = ms(r.erase_ns + r.program_ns + r.verify_ns);
    const double original_ms = ms(original.erase_ns + original.program_ns + original.verify_ns);
    std::printf("    %-8s %6d %9.1f %10.1f %9.1f %9.1f %9.1f %9.1f %9.1f %6.3f %11.1f %6.1f  %s\n",
                name.c_str(), r.words, ms(r.erase_ns), ms(r.program_ns), ms(r.verify_ns), total,
                floor.waits_ms, floor.frames_ms, floor.total(), ratio(total, floor.total()),
                original.ok ? original_ms : 0.0,
                ratio(original_ms, total), verdict(total <= 1.15 * floor.total()));
    runs.emplace_back(name, r);
  }
  std::printf("\n   the frames the chip saw (commands by code, loads, reads, entries into programming mode)\n\n");
  std::printf("    %-8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "device", "loads", "reads", "Inc", "Load",
              "Read", "8", "18+17", "erase", "entries");
  for (const auto& [name, r] : runs) {
    const FrameCount& c = r.frames;
    std::printf("    %-8s %8llu %8llu %8llu %8llu %8llu %8llu %8llu %8llu %8llu\n", name.c_str(),
                static_cast<unsigned long long>(c.loads), static_cast<unsigned long long>(c.reads),
                static_cast<unsigned long long>(c.of(6)),
                static_cast<unsigned long long>(c.of(0) + c.of(2) + c.of(3)),
                static_cast<unsigned long long>(c.of(4) + c.of(5)),
                static_cast<unsigned long long>(c.of(8)),
                static_cast<unsigned long long>(c.of(24) + c.of(23)),
                static_cast<unsigned long long>(c.of(1) + c.of(7) + c.of(9) + c.of(11) + c.of(31)),
                static_cast<unsigned long long>(c.entries));
  }
  std::printf("\n");
}

// The figures depend on the machine and on what else it runs.
void print_machine() {
  char host[64] = "?";
  gethostname(host, sizeof host - 1);
  std::string load = "?";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char line[128];
    if (std::fgets(line, sizeof line, f) != nullptr) {
      load = line;
      load = load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
    }
    std::fclose(f);
  }
  std::string cpu = "?";
  if (FILE* f = std::fopen("/proc/cpuinfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "model name", 10) != 0) continue;
      const char* colon = std::strchr(line, ':');
      if (colon != nullptr) cpu = std::string(colon + 2, std::strcspn(colon + 2, "\n"));
      break;
    }
    std::fclose(f);
  }
  std::printf("machine: %s, %ld CPUs (%s), load average %s\n", host, sysconf(_SC_NPROCESSORS_ONLN),
              cpu.c_str(), load.c_str());
}

// How often the machine takes the CPU away from a spinning process: a spin
// that the scheduler or hypervisor interrupts overshoots whatever the wait
// does, so these gaps bound every real-time figure.
void print_spin_gaps() {
  constexpr uint64_t PROBE_NS = 1000000000ULL;
  uint64_t last = wall_ns();
  const uint64_t end = last + PROBE_NS;
  uint64_t lost = 0, longest = 0;
  int over_20us = 0, over_100us = 0;
  for (uint64_t t = last; t < end; last = t) {
    t = wall_ns();
    const uint64_t gap = t - last;
    if (gap > 1000) lost += gap;
    if (gap > 20000) ++over_20us;
    if (gap > 100000) ++over_100us;
    longest = std::max(longest, gap);
  }
  std::printf("spin probe (1 s): %d gaps > 20 us, %d > 100 us, longest %.0f us, %.2f%% of the time "
              "in gaps > 1 us\n",
              over_20us, over_100us, static_cast<double>(longest) / 1000.0,
              100.0 * static_cast<double>(lost) / static_cast<double>(PROBE_NS));
}

int int_option(int argc, char** argv, int& i) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "zot_bench: %s needs a value\n", argv[i]);
    std::exit(2);
  }
  const int value = std::atoi(argv[++i]);
  if (value < 5 || value > 50) {
    std::fprintf(stderr, "zot_bench: %s: choose 5 to 50 ms\n", argv[i - 1]);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  bool run_section[7] = {false, true, true, true, true, true, true};
  int cycle84 = 20, cycle877 = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      run_section[1] = run_section[3] = false;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      for (bool& on : run_section) on = false;
      for (const char* c = argv[++i]; *c != '\0'; ++c)
        if (*c >= '1' && *c <= '6') run_section[*c - '0'] = true;
    } else if (std::strcmp(argv[i], "--cycle84") == 0) {
      cycle84 = int_option(argc, argv, i);
    } else if (std::strcmp(argv[i], "--cycle877") == 0) {
      cycle877 = int_option(argc, argv, i);
    } else {
      std::fprintf(stderr, "usage: zot_bench [--quick] [--only LIST] [--cycle84 MS] [--cycle877 MS]\n");
      return 2;
    }
  }
  char dir[] = "/tmp/zot-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::fprintf(stderr, "zot_bench: cannot make a temporary folder: %s\n", std::strerror(errno));
    return 1;
  }
  state_dir = dir;
  plat::set_exit_hook([](int status) { throw ExitCalled{status}; });

  std::printf("zot benchmark report\n");
  print_machine();
  print_spin_gaps();
  std::printf("\n");
  if (run_section[1] || run_section[3]) real_time_runs(cycle84, cycle877);
  if (run_section[2]) delay_accuracy();
  if (run_section[4]) port_operations();
  if (run_section[5]) virtual_throughput();
  if (run_section[6]) families_against_floor();

  for (const char* name : {"chip84.hex", "chip877.hex", "family.hex"}) {
    const std::string path = state_dir + "/" + name;
    std::remove(path.c_str());
    std::remove((path + ".lock").c_str());
  }
  rmdir(dir);
  return 0;
}
