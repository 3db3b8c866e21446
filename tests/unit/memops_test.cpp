// The memory operations, against a small chip model that listens to the
// recorded port writes: it decodes commands and data frames on the wire,
// answers read frames through the input pin, and logs every command with
// the address it ran at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hex.h"
#include "hw.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "platform/recording.h"
#include "prog.h"
#include "support.h"
#include "timer.h"

using namespace testing_support;

namespace {

constexpr uint16_t BASE = 0x378;
// The circuit: OUT D0, CLK D1, VDD D2, MCLR D3, PGM D4, READ D5, IN on /ACK.
constexpr uint8_t OUT_BIT = 0x01, CLK_BIT = 0x02, VDD_BIT = 0x04, MCLR_BIT = 0x08;
constexpr uint8_t ACK_PIN = 0x40;

struct command_record {
  int number;
  int address;    // the chip's address counter when the command ran
  int last_load;  // the load command before it (2 program, 3 data, 0 configuration)
  uint64_t start_ns = 0;  // its first rising clock edge
  uint64_t end_ns = 0;    // its sixth falling edge

  // Where a begin-programming command writes, as a device address.
  int target() const { return last_load == 3 ? 0x2100 + (address & 0xFF) : address; }
};

// A flash PIC16F87x in programming mode, as far as the memory operations
// can see it.
class fake_chip {
 public:
  uint16_t program[8192];
  uint16_t data[256];
  uint16_t config_area[8];
  bool code_protected = false;
  std::map<int, uint16_t> stuck;  // device address -> the value a write leaves there
  std::vector<command_record> log;
  int input_reads = 0;

  fake_chip() { blank(); }

  void blank() {
    std::fill(std::begin(program), std::end(program), 0x3FFF);
    std::fill(std::begin(data), std::end(data), 0x00FF);
    std::fill(std::begin(config_area), std::end(config_area), 0x3FFF);
  }

  void attach(plat::Recording& rec) {
    rec_ = &rec;
    rec.reader = [this](uint16_t address) -> uint8_t {
      catch_up();
      if (address != BASE + 1) return 0;
      ++input_reads;
      const bool high = driving_ ? drive_bit_ : true;
      return static_cast<uint8_t>((high ? ACK_PIN : 0) ^ 0x80);  // BUSY reads inverted
    };
  }

  // Processes every port write recorded so far.
  void catch_up() {
    for (; cursor_ < rec_->events.size(); ++cursor_) {
      const auto& e = rec_->events[cursor_];
      if (e.write && e.address == BASE) lines(e.value, e.time_ns);
    }
  }

  int count(int number) {
    catch_up();
    return static_cast<int>(std::count_if(log.begin(), log.end(),
                                          [&](const command_record& c) { return c.number == number; }));
  }
  std::vector<int> commands() {
    catch_up();
    std::vector<int> out;
    for (const auto& c : log) out.push_back(c.number);
    return out;
  }

  void clear_log() {
    catch_up();
    log.clear();
  }
  const std::vector<command_record>& full_log() {
    catch_up();
    return log;
  }

  // Device addresses of every begin-programming command, in order.
  std::vector<int> programmed_at() {
    catch_up();
    std::vector<int> out;
    for (const auto& c : log)
      if (c.number == 8) out.push_back(c.target());
    return out;
  }

 private:
  enum class phase { command, load, read };

  void lines(uint8_t v, uint64_t t) {
    now_ = t;
    const bool powered = v & VDD_BIT, mclr = v & MCLR_BIT, clk = v & CLK_BIT;
    if (!powered || !mclr) {
      in_mode_ = false;
    } else if (!in_mode_) {
      in_mode_ = true;  // MCLR rose with the supply on: programming mode at address 0
      address_ = 0;
      phase_ = phase::command;
      bits_ = 0;
      shift_ = 0;
    }
    if (in_mode_ && clk_ && !clk) falling_edge(v & OUT_BIT);
    if (in_mode_ && !clk_ && clk && phase_ == phase::command && bits_ == 0) command_start_ = t;
    if (in_mode_ && !clk_ && clk && phase_ == phase::read) rising_edge();
    clk_ = clk;
  }

  void rising_edge() {
    // Bit n of the word shows from the rising edge of clock n + 2.
    const int clock = bits_ + 1;
    driving_ = clock >= 2 && clock <= 15;
    drive_bit_ = driving_ && ((read_value_ >> (clock - 2)) & 1);
  }

  void falling_edge(bool bit) {
    if (phase_ == phase::read) {
      if (++bits_ == 16) {
        driving_ = false;
        phase_ = phase::command;
        bits_ = 0;
      }
      return;
    }
    if (bit) shift_ |= 1u << bits_;
    ++bits_;
    if (phase_ == phase::command && bits_ == 6) run_command(static_cast<int>(shift_));
    else if (phase_ == phase::load && bits_ == 16) load(static_cast<uint16_t>((shift_ >> 1) & 0x3FFF));
  }

  void next_command() {
    phase_ = phase::command;
    bits_ = 0;
    shift_ = 0;
  }

  void run_command(int number) {
    log.push_back({number, address_, last_load_, command_start_, now_});
    next_command();
    switch (number) {
      case 0:
      case 2:
      case 3:
        pending_load_ = number;
        phase_ = phase::load;
        break;
      case 4:
        read_value_ = address_ >= 0x2000 ? config_area[address_ & 7]
                      : code_protected  ? 0
                                        : program[address_ & 0x1FFF];
        phase_ = phase::read;
        break;
      case 5:
        read_value_ = code_protected ? 0 : data[address_ & 0xFF];
        phase_ = phase::read;
        break;
      case 6:
        address_ = address_ >= 0x2000 ? 0x2000 + ((address_ + 1) & 0x1FFF) : (address_ + 1) & 0x1FFF;
        break;
      case 8:
        begin_programming();
        break;
      default:
        break;
    }
    erase_pair_ = (number == 1) ? 1 : (number == 7 && erase_pair_ == 1) ? 2 : (number == 8 ? erase_pair_ : 0);
  }

  void load(uint16_t word) {
    next_command();
    if (pending_load_ == 0) address_ = 0x2000;
    latch_ = word;
    last_load_ = pending_load_;
  }

  void begin_programming() {
    if (erase_pair_ == 2) {  // 1, 7, 8: erase, what depends on where and the last load
      if (address_ == 0x2007) {
        blank();
        code_protected = false;
      } else if (last_load_ == 2) {
        std::fill(std::begin(program), std::end(program), 0x3FFF);
      } else if (last_load_ == 3) {
        std::fill(std::begin(data), std::end(data), 0x00FF);
      }
      return;
    }
    const int key = last_load_ == 3 ? 0x2100 + (address_ & 0xFF) : address_;
    const uint16_t value = stuck.count(key) ? stuck[key] : latch_;
    if (last_load_ == 3)
      data[address_ & 0xFF] = value & 0xFF;
    else if (address_ >= 0x2000)
      config_area[address_ & 7] = value;
    else
      program[address_ & 0x1FFF] = value;
  }

  plat::Recording* rec_ = nullptr;
  size_t cursor_ = 0;
  bool in_mode_ = false, clk_ = false, driving_ = false, drive_bit_ = false;
  phase phase_ = phase::command;
  int bits_ = 0;
  uint32_t shift_ = 0;
  int pending_load_ = 0, last_load_ = 0, erase_pair_ = 0;
  int address_ = 0;
  uint64_t now_ = 0, command_start_ = 0;
  uint16_t latch_ = 0x3FFF, read_value_ = 0;
};

class MemopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_state();
    rec_ = plat::install_recording_backend();
    plat::set_virtual_clock(true);
    hw_setup.kind = 0;
    port_number = 1;
    const uint16_t offsets[6] = {0, 1, 2, 4, 6, 3};
    for (int i = 0; i < 6; ++i) port_regs[i] = {static_cast<uint16_t>(BASE + offsets[i]), 0};
    sig_out = 0x0010;
    sig_clk = 0x0020;
    sig_vdd = 0x0040;
    sig_mclr = 0x0080;
    sig_pgm = 0x0100;
    sig_read = 0x0200;
    sig_in = 0x0401;
    io_delay_ticks = 6;
    power_up_ms = 25;
    prog_cycle_ms = 20;
    can_verify = 1;
    can_run = 1;
    prompt_enabled = 0;
    plat::PortRequest request;
    request.base = BASE;
    request.number = 1;
    std::string error;
    ASSERT_TRUE(plat::open_port(request, error)) << error;
    ASSERT_EQ(port_open(), 0);
    chip_ = std::make_unique<fake_chip>();
    chip_->attach(*rec_);
  }
  void TearDown() override {
    plat::close_port();
    plat::remove_recording_backend();
    reset_all_state();
  }

  // A small image: three program words, two data bytes, IDs and config.
  static void small_image() {
    code_mem[0] = 0x2805;
    code_mem[1] = 0x0000;
    code_mem[2] = 0x3FFF;
    code_mem[3] = 0x1283;
    code_last = 3;
    data_mem[0] = 0x0012;
    data_mem[1] = 0x12AB;  // the file gave a high byte: only AB goes to the chip
    data_last = 0x2101;
    id_mem[0] = 0x0001;
    id_mem[1] = 0x0002;
    id_mem[2] = 0x0003;
    id_mem[3] = 0x0004;
    id_addr = 0x2000;
    config_word = 0x3F71;
    config_addr = 0x2007;
  }

  template <typename F>
  std::string output_of(F&& f) {
    StdoutCapture out;
    f();
    return out.text();
  }

  std::shared_ptr<plat::Recording> rec_;
  std::unique_ptr<fake_chip> chip_;
};

TEST_F(MemopsTest, ProgrammedImageVerifiesAndReadsBackTheSame) {
  small_image();
  int16_t programmed = 0, verified = 0;
  const std::string text = output_of([&] {
    programmed = program_all();
    verified = verify_all();
  });
  EXPECT_EQ(programmed, 1);
  EXPECT_EQ(verified, 1);
  EXPECT_EQ(chip_->program[0], 0x2805);
  EXPECT_EQ(chip_->program[3], 0x1283);
  EXPECT_EQ(chip_->data[1], 0x00AB);
  EXPECT_EQ(chip_->config_area[3], 0x0004);
  EXPECT_EQ(chip_->config_area[7], 0x3F71);
  EXPECT_EQ(text.rfind("Programming ...\n", 0), 0u);
  EXPECT_NE(text.find("Verifying ...\n"), std::string::npos);

  uint16_t code[4], data[2];
  std::copy(code_mem, code_mem + 4, code);
  std::copy(data_mem, data_mem + 2, data);
  image_reset(8192, 256);
  code_size = 1024;
  data_size = 64;
  bool any = false;
  output_of([&] { any = read_all(); });
  EXPECT_TRUE(any);
  EXPECT_TRUE(std::equal(code, code + 4, code_mem));
  EXPECT_EQ(data_mem[0], 0x0012);
  EXPECT_EQ(data_mem[1], 0x00AB);
  EXPECT_EQ(code_last, 3);
  EXPECT_EQ(data_last, 0x2101);
  EXPECT_EQ(id_addr, 0x2000);
  EXPECT_EQ(config_addr, 0x2007);
  EXPECT_EQ(id_mem[3], 0x0004);
  EXPECT_EQ(config_word, 0x3F71);
}

TEST_F(MemopsTest, ProgressShowsRegionIndexesOfProgrammedWordsOnly) {
  small_image();
  // Word 2 of program memory is already blank on the chip and needs nothing.
  const std::string text = output_of([] { program_all(); });
  EXPECT_EQ(text,
            "Programming ...\n"
            "0000\r0001\r0003\r"  // program memory
            "0000\r0001\r"        // data EEPROM
            "0000\r0001\r0002\r0003\r"  // ID locations
            "0000\r");                  // configuration word
}

TEST_F(MemopsTest, SecondProgrammingRunsNoCycleAndPrintsNoProgress) {
  small_image();
  output_of([] { program_all(); });
  const int cycles = chip_->count(8);
  EXPECT_EQ(cycles, 10);  // 3 + 2 + 4 + 1 words differed from the blank chip
  int16_t result = 0;
  const std::string text = output_of([&] { result = program_all(); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(text, "Programming ...\n");
  EXPECT_EQ(chip_->count(8), cycles);
  EXPECT_EQ(chip_->count(2) + chip_->count(3), 10);  // no new loads either
}

TEST_F(MemopsTest, WordThatWillNotProgramStopsWithTheMismatchLine) {
  small_image();
  chip_->stuck[1] = 0x3FFF;  // program word 1 keeps its erased value
  int16_t result = 1;
  const std::string text = output_of([&] { result = program_all(); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(text, "Programming ...\n0000\r0001\rZOT: 0001: read 3FFF, wanted 0000\n");
  EXPECT_EQ(chip_->program[0], 0x2805);
  EXPECT_EQ(chip_->program[3], 0x3FFF);  // nothing after it was touched
  EXPECT_EQ(chip_->data[0], 0x00FF);
  EXPECT_EQ(chip_->config_area[7], 0x3FFF);
  EXPECT_EQ(chip_->count(8), 2);  // one cycle for word 0, one (no retry) for word 1
}

TEST_F(MemopsTest, MismatchNamesDeviceAddressesInDataAndConfigArea) {
  struct row {
    int stuck_address;
    uint16_t stuck_value;
    const char* line;
  } rows[] = {
      {0x2101, 0x00A8, "ZOT: 2101: read 00A8, wanted 00AB\n"},
      {0x2002, 0x3FFF, "ZOT: 2002: read 3FFF, wanted 0003\n"},
      {0x2007, 0x1F71, "ZOT: 2007: read 1F71, wanted 3F71\n"},
  };
  for (const auto& r : rows) {
    SetUp();
    small_image();
    chip_->stuck[r.stuck_address] = r.stuck_value;
    opt_mplab = 1;  // no progress lines, yet the mismatch shows
    int16_t result = 1;
    const std::string text = output_of([&] { result = program_all(); });
    EXPECT_EQ(result, 0) << r.line;
    EXPECT_EQ(text, std::string("Programming ...\n") + r.line);
    TearDown();
  }
}

TEST_F(MemopsTest, VerifyStopsAtTheFirstDifference) {
  small_image();
  output_of([] { program_all(); });
  chip_->program[1] = 0x0100;
  chip_->program[3] = 0x0000;
  const int reads_before = chip_->count(4);
  int16_t result = 1;
  const std::string text = output_of([&] { result = verify_all(); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(text, "Verifying ...\n0000\r0001\rZOT: 0001: read 0100, wanted 0000\n");
  EXPECT_EQ(chip_->count(4) - reads_before, 2);
  EXPECT_EQ(chip_->count(8), 10);  // verification programs nothing
}

TEST_F(MemopsTest, DataBytesAreComparedOnTheirLowEightBits) {
  data_mem[0] = 0xFF34;
  data_last = 0x2100;
  chip_->data[0] = 0x34;
  EXPECT_EQ(output_of([] { EXPECT_EQ(program_all(), 1); }), "Programming ...\n");
  EXPECT_EQ(chip_->count(8), 0);
  output_of([] { EXPECT_EQ(verify_all(), 1); });
}

TEST_F(MemopsTest, IdAndConfigWordsAreReachedThroughLoadConfigurationAndIncrements) {
  id_mem[2] = 0x0ABC;
  id_addr = 0x2000;
  config_word = 0x3FF2;  // no code protection: nothing is read back before it
  config_addr = 0x2007;
  output_of([] { EXPECT_EQ(program_all(), 1); });
  EXPECT_EQ(chip_->config_area[2], 0x0ABC);
  EXPECT_EQ(chip_->config_area[7], 0x3FF2);
  // Only the words that differ from the blank chip are programmed.
  EXPECT_EQ(chip_->programmed_at(), (std::vector<int>{0x2002, 0x2007}));
  EXPECT_EQ(chip_->count(0), 2);  // one load configuration per region
  EXPECT_EQ(read_config(), 0x3FF2);
}

TEST_F(MemopsTest, EraseClearsACodeProtectedChipInThreePasses) {
  small_image();
  output_of([] { program_all(); });
  chip_->code_protected = true;
  chip_->clear_log();
  const std::string text = output_of([] { erase_all(); });
  EXPECT_EQ(text, "Erasing all ...\n");
  std::vector<int> erase_at;
  for (const auto& c : chip_->full_log())
    if (c.number == 8) erase_at.push_back(c.address);
  EXPECT_EQ(erase_at, (std::vector<int>{0x2007, 0, 0}));
  EXPECT_EQ(chip_->commands(), (std::vector<int>{0, 6, 6, 6, 6, 6, 6, 6, 1, 7, 8, 1, 7,  //
                                                 2, 1, 7, 8, 1, 7,                       //
                                                 3, 1, 7, 8, 1, 7}));
  EXPECT_FALSE(chip_->code_protected);
  code_size = 1024;
  data_size = 64;
  bool any = true;
  output_of([&] { any = read_all(); });
  EXPECT_FALSE(any);
}

TEST_F(MemopsTest, WithoutReadBackEveryWordIsProgrammedAndNothingIsRead) {
  can_verify = 0;
  small_image();
  chip_->program[2] = 0x3FFF;
  int16_t result = 0;
  const std::string text = output_of([&] { result = program_all(); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(chip_->count(8), 11);  // 4 + 2 + 4 + 1, the blank word too
  EXPECT_EQ(chip_->count(4) + chip_->count(5), 0);
  EXPECT_EQ(chip_->input_reads, 0);
  EXPECT_EQ(text, "Programming ...\n0000\r0001\r0002\r0003\r0000\r0001\r0000\r0001\r0002\r0003\r0000\r");
}

uint64_t requested_wait_of(const std::function<void()>& f) {
  const uint64_t before = plat::total_requested_wait_ns();
  f();
  return plat::total_requested_wait_ns() - before;
}

// The same work with two programming cycle settings: the difference is the
// longer cycle's extra time, once per begin-programming command.
TEST_F(MemopsTest, EachProgrammingAndEraseCycleWaitsProgCycle) {
  const uint64_t extra = requested_wait_of([] { delay_ticks(45 * TICKS_PER_MS); }) -
                         requested_wait_of([] { delay_ticks(20 * TICKS_PER_MS); });
  can_verify = 0;
  code_mem[0] = 0x0000;
  code_mem[1] = 0x0001;
  code_last = 1;
  struct row {
    const char* name;
    std::function<void()> op;
    uint64_t cycles;
  } rows[] = {{"program two words", [] { program_all(); }, 2}, {"erase", [] { erase_all(); }, 3}};
  for (const auto& r : rows) {
    StdoutCapture quiet;
    prog_cycle_ms = 20;
    const uint64_t short_cycles = requested_wait_of(r.op);
    prog_cycle_ms = 45;
    const uint64_t long_cycles = requested_wait_of(r.op);
    quiet.text();
    EXPECT_EQ(long_cycles - short_cycles, r.cycles * extra) << r.name;
  }
}

// With no cycle given (prog_cycle_own), each write of the original algorithm
// waits the device row's own time for its kind: as long as the same work
// with that row time given as the cycle. Without a row, the cycle.
TEST_F(MemopsTest, WithNoCycleGivenEachWriteWaitsTheRowsOwnTime) {
  enum kind { code_words, data_bytes, erase };
  const struct {
    const char* device;  // nullptr: no row known
    kind what;
    int16_t own_ms;      // the cycle the same waits take when given
  } rows[] = {{"16F84", code_words, 20}, {"16F84", erase, 10},   {"16F627", code_words, 13},
              {"16F627", data_bytes, 13}, {"16F627", erase, 15}, {"16F877", code_words, 8},
              {"16F877", data_bytes, 8},  {"16F877", erase, 8},  {nullptr, code_words, 45}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.device != nullptr ? row.device : "no row") + " " +
                 std::to_string(row.what));
    active_device = row.device != nullptr ? device_by_name(row.device) : nullptr;
    ASSERT_TRUE(row.device == nullptr || active_device != nullptr);
    can_verify = 0;
    code_mem[0] = 0x0000;
    code_mem[1] = 0x0001;
    code_last = row.what == code_words ? 1 : -1;
    data_mem[0] = 0x0012;
    data_last = row.what == data_bytes ? DATA_BASE : -1;
    code_size = 0;  // no IDs or configuration word
    const auto op = [&] {
      StdoutCapture quiet;
      if (row.what == erase) erase_all();
      else program_all();
      quiet.text();
    };
    prog_cycle_own = 1;
    prog_cycle_ms = 45;
    const uint64_t own = requested_wait_of(op);
    prog_cycle_own = 0;
    prog_cycle_ms = row.own_ms;
    const uint64_t given = requested_wait_of(op);
    EXPECT_EQ(own, given);
    prog_cycle_ms = static_cast<int16_t>(row.own_ms + 7);
    EXPECT_GT(requested_wait_of(op), given) << "the cycle given is waited";
  }
  active_device = nullptr;
  prog_cycle_own = 0;
}

TEST_F(MemopsTest, RegionsTakePartByTheirMarkersSizeAndTheConfigSwitch) {
  struct row {
    const char* name;
    int16_t code_size;
    int16_t opt_config;
    std::vector<int> programmed_at;
  } rows[] = {
      {"normal", 1024, 0, {0, 0x2100, 0x2000, 0x2001, 0x2002, 0x2003, 0x2007}},
      {"code_size_0", 0, 0, {0, 0x2100}},
      {"code_size_0_with_c", 0, 1, {0, 0x2100, 0x2007}},
      {"negative_code_size", -5, 0, {0, 0x2100, 0x2000, 0x2001, 0x2002, 0x2003, 0x2007}},
  };
  for (const auto& r : rows) {
    SetUp();
    can_verify = 0;
    code_mem[0] = 0x0000;
    code_last = 0;
    data_mem[0] = 0x0000;
    data_last = 0x2100;
    id_addr = 0x2000;
    config_addr = 0x2007;
    code_size = r.code_size;
    opt_config = r.opt_config;
    output_of([] { program_all(); });
    EXPECT_EQ(chip_->programmed_at(), r.programmed_at) << r.name;
    TearDown();
  }
}

TEST_F(MemopsTest, ConfigSwitchAloneProgramsAndVerifiesTheConfigWord) {
  opt_config = 1;
  config_word = 0x3F30;
  code_size = 0;
  EXPECT_EQ(output_of([] { EXPECT_EQ(program_all(), 1); }), "Programming ...\n0000\r");
  EXPECT_EQ(chip_->config_area[7], 0x3F30);
  output_of([] { EXPECT_EQ(verify_all(), 1); });
}

TEST_F(MemopsTest, NothingPresentTouchesNoRegion) {
  const size_t events = rec_->events.size();
  EXPECT_EQ(output_of([] { EXPECT_EQ(program_all(), 1); }), "Programming ...\n");
  EXPECT_EQ(output_of([] { EXPECT_EQ(verify_all(), 1); }), "Verifying ...\n");
  EXPECT_EQ(rec_->events.size(), events);
}

TEST_F(MemopsTest, ReadAllOnAnErasedChipFindsNothing) {
  code_size = 512;
  data_size = 64;
  code_mem[5] = 0x1234;  // left over from before: overwritten by the read
  data_mem[3] = 0x0042;
  bool any = true;
  EXPECT_EQ(output_of([&] { any = read_all(); }), "Reading ...\n");
  EXPECT_FALSE(any);
  EXPECT_EQ(code_last, -1);
  EXPECT_EQ(data_last, -1);
  EXPECT_EQ(id_addr, 0);
  EXPECT_EQ(config_addr, 0);
  EXPECT_TRUE(std::all_of(code_mem, code_mem + 512, [](uint16_t w) { return w == 0x3FFF; }));
  EXPECT_TRUE(std::all_of(data_mem, data_mem + 64, [](uint16_t w) { return w == 0x00FF; }));
  EXPECT_EQ(chip_->count(4), 512 + 5);
  EXPECT_EQ(chip_->count(5), 64);
}

TEST_F(MemopsTest, ReadAllMarksTheHighestWrittenWords) {
  code_size = 512;
  data_size = 64;
  chip_->program[7] = 0x0123;
  chip_->program[200] = 0x3FFE;
  chip_->data[9] = 0x00;
  output_of([] { EXPECT_TRUE(read_all()); });
  EXPECT_EQ(code_last, 200);
  EXPECT_EQ(code_mem[7], 0x0123);
  EXPECT_EQ(code_mem[8], 0x3FFF);
  EXPECT_EQ(data_last, 0x2109);
  EXPECT_EQ(data_mem[9], 0x0000);
  EXPECT_EQ(id_addr, 0);
  EXPECT_EQ(config_addr, 0);
}

TEST_F(MemopsTest, ReadAllWithOneIdWordMarksTheIdsButNotABlankConfig) {
  code_size = 16;
  data_size = 16;
  chip_->config_area[1] = 0x0007;
  output_of([] { EXPECT_TRUE(read_all()); });
  EXPECT_EQ(id_addr, 0x2000);
  EXPECT_EQ(id_mem[0], 0x3FFF);
  EXPECT_EQ(id_mem[1], 0x0007);
  EXPECT_EQ(config_addr, 0);
  EXPECT_EQ(config_word, 0x3FFF);
  EXPECT_EQ(code_last, -1);
  EXPECT_EQ(data_last, -1);
}

TEST_F(MemopsTest, ReadAllLeavesOutWhatTheSizesExclude) {
  struct row {
    const char* name;
    int16_t code_size, data_size;
    int program_reads, data_reads;  // commands 4 and 5
  } rows[] = {
      {"data_size_0", 8, 0, 8 + 5, 0},
      {"code_size_0", 0, 8, 0, 8},
      {"negative_code_size", -3, 4, 5, 4},
  };
  for (const auto& r : rows) {
    SetUp();
    code_size = r.code_size;
    data_size = r.data_size;
    chip_->data[0] = 0x11;
    chip_->program[0] = 0x0022;
    chip_->config_area[7] = 0x3F00;
    data_mem[0] = 0x0077;
    code_mem[0] = 0x0066;
    output_of([] { read_all(); });
    EXPECT_EQ(chip_->count(4), r.program_reads) << r.name;
    EXPECT_EQ(chip_->count(5), r.data_reads) << r.name;
    EXPECT_EQ(data_mem[0], r.data_size == 0 ? 0x0077 : 0x0011) << r.name;
    EXPECT_EQ(code_mem[0], r.code_size > 0 ? 0x0022 : 0x0066) << r.name;
    EXPECT_EQ(config_addr, r.code_size != 0 ? 0x2007 : 0) << r.name;
    TearDown();
  }
}


// The families whose programming cycles the programmer ends with End
// Programming (0x17) wait the discharge time after it, 100 us, before the
// next command; the others send no 0x17 at all.
TEST_F(MemopsTest, EndProgrammingIsFollowedByTheDischargeTimeBeforeTheNextCommand) {
  const struct {
    const char* device;
    bool ends_cycles;
  } rows[] = {{"16F877A", true}, {"16F88", true}, {"16F819", true}, {"16F628A", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.device);
    active_device = device_by_name(row.device);
    ASSERT_NE(active_device, nullptr);
    can_verify = 0;  // only the writes
    opt_erase = 1;
    for (int i = 0; i < 16; ++i) code_mem[i] = static_cast<uint16_t>(0x0100 + i);
    code_last = 15;
    chip_->clear_log();
    output_of([] { (void)family_program_all(); });
    const auto& log = chip_->full_log();
    int ends = 0;
    for (size_t i = 0; i + 1 < log.size(); ++i) {
      if (log[i].number != 0x17) continue;
      ++ends;
      EXPECT_GE(log[i + 1].start_ns - log[i].end_ns, 100000u) << "after End Programming " << ends;
    }
    EXPECT_EQ(ends > 0, row.ends_cycles);
  }
}

}  // namespace
