#include "sim/bench.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/port.h"

namespace sim {

const Device* choose_device(const std::string& text, std::string& error) {
  if (text.empty()) return find_device(84);
  const Device* device = find_device_named(text);
  if (device == nullptr) {
    std::string known;
    for (const auto& d : all_devices())
      known += (known.empty() ? "" : ", ") + std::string(d.name).substr(3);
    error = "ZQSIMDEV=" + text + ": no such simulated chip (choose " + known + ")";
  }
  return device;
}

std::unique_ptr<Bench> Bench::open(const Settings& settings, const std::string& where,
                                   std::string& error) {
  std::unique_ptr<Bench> bench(new Bench);
  bench->settings_ = settings;
  bench->device_ = choose_device(settings.device, error);
  if (bench->device_ == nullptr) return nullptr;
  const Device& device = *bench->device_;
  Faults faults;
  if (!parse_faults(settings.faults, device, faults, error)) return nullptr;
  const std::string& time_mode = settings.time_mode;
  if (!time_mode.empty() && time_mode != "real" && time_mode != "virtual") {
    error = "ZQSIMTIME=" + time_mode + ": choose real or virtual";
    return nullptr;
  }
  const std::string& path = settings.state_path;
  if (!bench->lock_.acquire(path, error)) return nullptr;
  Memory memory;
  bool created = false;
  if (!load_state(path, device, memory, created, error)) return nullptr;
  if (created && !save_state(path, device, memory, error)) return nullptr;

  if (time_mode != "real") plat::set_virtual_clock(true);
  bench->start_ns_ = plat::now_ns();
  if (!settings.trace.empty()) {
    const std::string header = "zot simulated circuit: " + std::string(device.name) + " on " +
                               where + ", state file " + path +
                               (settings.faults.empty() ? "" : ", faults " + settings.faults);
    bench->trace_ = open_trace(settings.trace, header, bench->start_ns_, error);
    if (!bench->trace_) return nullptr;
  }
  bench->chip_ = std::make_unique<Chip>(device, faults, std::move(memory));
  // ZQSIMSTRICT=0: the two loosenable checks are only counted (tolerated).
  const char* strict = std::getenv("ZQSIMSTRICT");
  bench->chip_->set_strict(!(strict != nullptr && std::string(strict) == "0"));
  if (bench->trace_) {
    Trace* trace = bench->trace_.get();
    bench->chip_->set_observer(
        [trace](uint64_t t, EventKind kind, const std::string& text) { trace->chip_event(t, kind, text); });
  }
  return bench;
}

void Bench::finish_chip(uint64_t t) {
  if (!closed_ && chip_) chip_->finish(t);
}

void Bench::close(uint64_t t, const std::string& final_line, uint64_t extra_violations) {
  if (closed_ || !chip_) return;
  closed_ = true;
  if (trace_) {
    char summary[240];
    char tolerated[48] = "";
    if (chip_->tolerated() > 0)
      std::snprintf(tolerated, sizeof tolerated, " (%llu tolerated)",
                    static_cast<unsigned long long>(chip_->tolerated()));
    std::snprintf(summary, sizeof summary,
                  "summary: %s, %llu programming cycles (%llu cut short), %llu violations%s, "
                  "%.3f ms simulated",
                  device_->name, static_cast<unsigned long long>(chip_->programming_cycles()),
                  static_cast<unsigned long long>(chip_->cut_short_cycles()),
                  static_cast<unsigned long long>(chip_->violations() + extra_violations),
                  tolerated, static_cast<double>(t - start_ns_) / 1e6);
    trace_->finish(t, summary, final_line);
  }
  // A chip that cannot be saved is a lost result: the run fails with it.
  if (!save_state(path(), *device_, chip_->memory(), save_error_))
    plat::note_close_failure(save_error_);
}

Bench::~Bench() {
  if (closed_ || !chip_) return;
  const uint64_t t = plat::now_ns();
  finish_chip(t);
  close(t, "final: (no lines)", 0);
}

}  // namespace sim
