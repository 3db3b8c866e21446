#include "sim/trace.h"

#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>

namespace sim {

LineLevels levels_of(const Chip& chip, uint64_t t, bool programmer_drives) {
  const Pins& p = chip.pins();
  LineLevels lv;
  lv.vdd = p.vdd;
  lv.mclr_high = p.mclr == Mclr::vpp || (p.mclr == Mclr::vdd && p.vdd);
  lv.vpp = p.mclr == Mclr::vpp;
  lv.pgm = p.pgm;
  lv.rb6 = p.rb6;
  lv.rb7_programmer = programmer_drives ? p.rb7 : -1;
  lv.rb7_chip = chip.rb7_drive(t);
  lv.rb7 = chip.rb7(t);
  lv.in = lv.rb7;
  lv.state = chip.state();
  return lv;
}

namespace {

class FileTrace : public Trace {
 public:
  FileTrace(std::FILE* file, uint64_t start_ns) : file_(file), start_ns_(start_ns) {}
  ~FileTrace() override {
    if (file_ != nullptr) std::fclose(file_);
  }

 protected:
  uint64_t since_start(uint64_t t) const { return t >= start_ns_ ? t - start_ns_ : 0; }
  std::FILE* file_;
  uint64_t start_ns_;
};

class TextTrace : public FileTrace {
 public:
  TextTrace(std::FILE* file, uint64_t start_ns, const std::string& header)
      : FileTrace(file, start_ns) {
    std::fprintf(file_, "%s\n", header.c_str());
  }
  void port_access(uint64_t t, bool write, const std::string& reg, uint16_t address, uint8_t value,
                   const std::string& lines) override {
    stamp(t);
    std::fprintf(file_, "%s %-7s 0x%03X = 0x%02X  %s\n", write ? "write" : "read ", reg.c_str(),
                 address, value, lines.c_str());
  }
  void line_access(uint64_t t, const std::string& text) override {
    stamp(t);
    std::fprintf(file_, "%s\n", text.c_str());
  }
  void chip_event(uint64_t t, EventKind kind, const std::string& text) override {
    stamp(t);
    const char* label = kind == EventKind::violation   ? "VIOLATION: "
                        : kind == EventKind::tolerated ? "TOLERATED: "
                                                       : "chip: ";
    std::fprintf(file_, "%s%s\n", label, text.c_str());
  }
  void kernel_event(uint64_t t, const std::string& text) override {
    stamp(t);
    std::fprintf(file_, "kernel: %s\n", text.c_str());
  }
  void finish(uint64_t, const std::string& summary, const std::string& final_line) override {
    std::fprintf(file_, "%s\n%s\n", summary.c_str(), final_line.c_str());
    std::fflush(file_);
  }

 private:
  void stamp(uint64_t t) {
    const uint64_t ns = since_start(t);
    std::fprintf(file_, "%10llu.%03llu us  ", static_cast<unsigned long long>(ns / 1000),
                 static_cast<unsigned long long>(ns % 1000));
  }
};

// VCD: one-bit wires, 1 ns steps. RB7 appears three times: as the
// programmer drives it, as the chip drives it (z when released), and the
// resulting line.
class VcdTrace : public FileTrace {
 public:
  VcdTrace(std::FILE* file, uint64_t start_ns, const std::string& header)
      : FileTrace(file, start_ns) {
    std::fprintf(file_, "$comment %s $end\n$timescale 1ns $end\n$scope module chip $end\n",
                 header.c_str());
    for (int i = 0; i < count; ++i)
      std::fprintf(file_, "$var wire 1 %c %s $end\n", id(i), names[i]);
    std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n");
  }
  void levels(uint64_t t, const LineLevels& lv) override {
    flush_pending(t);
    char values[count];
    encode(lv, values);
    emit(t, values);
  }
  void levels_later(uint64_t t, const LineLevels& lv) override {
    pending_ = true;
    pending_time_ = t;
    encode(lv, pending_values_);
  }
  void finish(uint64_t t, const std::string& summary, const std::string& final_line) override {
    flush_pending(t);
    const uint64_t end = std::max(since_start(t), last_time_);
    if (end != last_time_ || !started_) std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(end));
    std::fprintf(file_, "$comment %s $end\n$comment %s $end\n", summary.c_str(), final_line.c_str());
    std::fflush(file_);
  }

 private:
  static constexpr int count = 8;
  static constexpr const char* names[count] = {"VDD", "MCLR",     "VPP",      "PGM",
                                                "RB6", "RB7_prog", "RB7_chip", "RB7"};
  static char id(int i) { return static_cast<char>('!' + i); }
  static char bit(int v) { return v < 0 ? 'z' : (v ? '1' : '0'); }
  static void encode(const LineLevels& lv, char* v) {
    v[0] = bit(lv.vdd);
    v[1] = bit(lv.mclr_high);
    v[2] = bit(lv.vpp);
    v[3] = bit(lv.pgm);
    v[4] = bit(lv.rb6);
    v[5] = bit(lv.rb7_programmer);
    v[6] = bit(lv.rb7_chip);
    v[7] = bit(lv.rb7);
  }
  // A pending change happens only if nothing else happened before it.
  void flush_pending(uint64_t t) {
    if (pending_ && pending_time_ <= t) emit(pending_time_, pending_values_);
    pending_ = false;
  }
  void emit(uint64_t t, const char* values) {
    const uint64_t rel = std::max(since_start(t), last_time_);
    if (!started_) {
      std::fprintf(file_, "#%llu\n$dumpvars\n", static_cast<unsigned long long>(rel));
      for (int j = 0; j < count; ++j) std::fprintf(file_, "%c%c\n", values[j], id(j));
      std::fprintf(file_, "$end\n");
      std::memcpy(current_, values, count);
      started_ = true;
      last_time_ = rel;
      return;
    }
    bool stamped = rel == last_time_;
    for (int i = 0; i < count; ++i) {
      if (values[i] == current_[i]) continue;
      if (!stamped) std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(rel));
      stamped = true;
      std::fprintf(file_, "%c%c\n", values[i], id(i));
      current_[i] = values[i];
    }
    if (stamped) last_time_ = rel;
  }

  bool started_ = false;
  uint64_t last_time_ = 0;
  char current_[count] = {};
  bool pending_ = false;
  uint64_t pending_time_ = 0;
  char pending_values_[count] = {};
};

}  // namespace

std::unique_ptr<Trace> open_trace(const std::string& path, const std::string& header,
                                  uint64_t start_ns, std::string& error) {
  // Opening a named pipe would wait for a reader that may never come.
  if (plat::is_named_pipe(path.c_str())) {
    error = "the simulator trace " + path + " is a named pipe (FIFO): give a regular file";
    return nullptr;
  }
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = "cannot write the simulator trace " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  const bool vcd = path.size() >= 4 && path.compare(path.size() - 4, 4, ".vcd") == 0;
  if (vcd) return std::make_unique<VcdTrace>(file, start_ns, header);
  return std::make_unique<TextTrace>(file, start_ns, header);
}

}  // namespace sim
