// A simulated flash PIC16 (16F83/84/85/86/84A, 16F627/628, 16F627A/628A/648A,
// 16F870-877, 16F873A-877A, 16F87/88, 16F818/819) in serial programming
// mode, driven pin by pin: VDD, MCLR, PGM, RB6 (clock) and RB7 (data). Each
// family has its own commands: what Begin Erase/Programming does, bulk and
// chip erase, write latches and programmer-timed cycles.
//
// The model keeps its own simulated time: every pin change and every look at
// RB7 carries a time in nanoseconds that never goes backwards. Programming
// cycles last as long as the device needs (or as a fault says); a cycle that
// the programmer interrupts too early leaves its word unwritten. Every
// timing, protocol or electrical fault is reported to the observer as a
// violation (or, for a fault the program is known to have, as tolerated).
// What each chip is comes from its own silicon table (sim/silicon.h).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/silicon.h"

namespace sim {

// Device addresses as the programmer's hex files use them.
constexpr uint16_t ID_ADDRESS = 0x2000;
constexpr uint16_t DEVICE_ID_ADDRESS = 0x2006;
constexpr uint16_t CONFIG_WORD_ADDRESS = 0x2007;
constexpr uint16_t CONFIG_WORD2_ADDRESS = 0x2008;  // 16F87/88 only
constexpr uint16_t DATA_ADDRESS = 0x2100;

struct Faults {
  bool absent = false;                 // no chip in the socket
  std::map<uint16_t, uint16_t> stuck;  // device address -> the value it always reads
  int tprog_ms = -1;                   // every programming cycle needs this long; -1: the device's own
  uint32_t vpp_mv = 13000;             // the circuit's programming voltage on MCLR, in millivolts
};

// Parses ZQSIMFAULT's text: comma-separated absent, stuck:ADDR=VALUE (hex),
// tprog:MS, vpp:VOLTS. Returns false with error naming the offending word.
bool parse_faults(const std::string& text, const Device& device, Faults& faults,
                  std::string& error);

// Everything the chip stores.
struct Memory {
  std::vector<uint16_t> code;         // code_words words
  std::array<uint16_t, 4> ids{};      // 0x2000-0x2003
  uint16_t config = 0x3FFF;           // 0x2007
  uint16_t config2 = 0x3FFF;          // 0x2008 (16F87/88; 0x3FFF elsewhere)
  std::vector<uint8_t> data;          // data_bytes bytes
  static Memory erased(const Device& device);
  bool operator==(const Memory&) const = default;
};

// MCLR's three levels: held low (reset), at VDD (tied to the supply, in a
// circuit without an MCLR line), or at the programming voltage.
enum class Mclr { low, vdd, vpp };

enum class ChipState { off, reset, running, programming };
const char* state_name(ChipState state);

// The levels the programmer's side puts on the chip's pins.
struct Pins {
  bool vdd = false;
  Mclr mclr = Mclr::low;
  bool pgm = false;
  bool rb6 = false;
  bool rb7 = true;  // the programmer's drive on RB7: false pulls it low, true leaves it high
  bool rb7_driven = false;  // true: the programmer drives RB7 (high when rb7), not a pull-up
  bool operator==(const Pins&) const = default;
};

// A tolerated event is a violation the chip counts and reports but that does
// not fail a run: only with set_strict(false) (ZQSIMSTRICT=0), for replaying
// an older program's runs; by default these are violations.
enum class EventKind { info, violation, tolerated };
using ChipObserver = std::function<void(uint64_t time_ns, EventKind kind, const std::string& text)>;

// Minimum timings the model checks, in nanoseconds.
constexpr uint64_t T_SETUP_NS = 100;       // RB6/RB7 low before MCLR rises; data before the falling edge
constexpr uint64_t T_HOLD_NS = 100;        // data after the falling edge
constexpr uint64_t T_DLY_NS = 1000;        // last clock of one frame to the first of the next
constexpr uint64_t T_DATA_OUT_NS = 80;     // rising clock edge to valid read data
constexpr uint64_t T_ABOVE_VDD_NS = 1000;  // a line high while VDD is off for this long is a fault

class Chip {
 public:
  explicit Chip(const Device& device, Faults faults = {}, Memory memory = {});

  // The pin levels the chip finds when the simulation starts, without edges:
  // powered with MCLR up means running, powered with MCLR low means reset.
  void start(const Pins& pins, uint64_t time_ns);
  // New levels from the programmer's side at time_ns; edges take effect.
  void apply(const Pins& pins, uint64_t time_ns);
  // RB7 at time_ns: the programmer's drive AND the chip's (wired-AND, pulled high).
  bool rb7(uint64_t time_ns) const;
  // The chip's own drive on RB7 at time_ns: -1 released, 0 low, 1 high.
  int rb7_drive(uint64_t time_ns) const;
  // The programmer samples RB7 at time_ns (checks the data-out delay).
  bool sample_rb7(uint64_t time_ns);
  // Completes a programming cycle whose time is up by time_ns.
  void settle(uint64_t time_ns);
  // End of the simulation: the lines keep their levels, so a cycle under way
  // completes if the chip stays powered in programming mode.
  void finish(uint64_t time_ns);

  ChipState state() const;
  bool low_voltage_mode() const { return lvp_mode_; }
  uint16_t pc() const { return pc_; }
  uint16_t latch() const { return latch_; }
  const Pins& pins() const { return pins_; }
  const Device& device() const { return device_; }
  const Faults& faults() const { return faults_; }
  const Memory& memory() const { return memory_; }
  Memory& memory() { return memory_; }

  uint64_t programming_cycles() const { return cycles_; }  // command 8 executions
  // The time every programming and erase cycle begun so far needs by the
  // device's data: no programmer can write the same in less.
  uint64_t cycle_time_needed_ns() const { return cycle_time_needed_; }
  // A chip with MCLRE off and the internal oscillator, powered while MCLR was
  // not at the programming voltage: it runs its own code and drives RB6/RB7.
  bool running_own_code() const { return own_code_; }
  // The write latch i of a latch-block device (0x3FFF when not loaded).
  uint16_t write_latch(int i) const { return latches_[static_cast<size_t>(i) & 7]; }
  uint64_t cut_short_cycles() const { return cut_short_; }
  uint64_t violations() const { return violations_; }
  uint64_t tolerated() const { return tolerated_; }
  // Tolerated checks (see EventKind) fail as violations from now on.
  void set_strict(bool strict) { strict_ = strict; }
  bool cycle_in_progress() const { return cycle_.active; }

  // What a read command returns for a device address (0x0000-0x1FFF program
  // memory, 0x2000-0x2007 configuration space, 0x2100+ data EEPROM): with
  // code protection and stuck words applied.
  uint16_t read_address(uint16_t address) const;
  bool code_protected(uint16_t word_index) const;
  bool data_protected() const;

  void set_observer(ChipObserver observer) { observer_ = std::move(observer); }

 private:
  enum class Frame { command, load, read };
  enum class CycleKind {
    program,        // erase and write one word (or a latch block on 87xA)
    program_only,   // write without erasing: bits only go 1 -> 0
    write_only,     // 62xA command 8: as program_only
    erase_program,  // bulk erase of program memory (with the configuration space where the PC is there)
    erase_data,     // bulk erase of data memory
    erase_all,      // code-protect disable (1-7-8 in the configuration space)
    chip_erase,     // 0x1F: everything; IDs when the PC is in the configuration space
    erase_row,      // 87/88, 818/819 command 8: erase the row (or word, byte) only
  };
  struct Cycle {
    bool active = false;
    CycleKind kind = CycleKind::program;
    uint64_t start_ns = 0;
    uint64_t needs_ns = 0;
    bool data = false;       // a data EEPROM word (address is the byte index)
    uint16_t address = 0;    // program word index or configuration address
    uint16_t value = 0;
    bool protected_now = false;  // a bulk erase the code protection refuses
    bool external = false;       // timed by the programmer: ends with End Programming (0x17)
    bool config_space = false;   // erase cycles: the PC was in the configuration space
    uint16_t block_words = 0;    // >0: a latch block write of that many words at address
    std::array<uint16_t, 8> block{};
  };

  void power_on(uint64_t t);
  void mclr_changed(Mclr old_level, uint64_t t);
  void pgm_changed(uint64_t t);
  void enter_programming(bool low_voltage, uint64_t t);
  void leave_programming(ChipState next, uint64_t t, const char* why);
  bool lvp_capable() const;
  // Outside programming mode the chip never drives RB7, so the programmer's
  // drive is the line's level.
  bool entry_lines_low() const { return !pins_.rb6 && !pins_.rb7; }

  void clock_rising(uint64_t t);
  void clock_falling(uint64_t t);
  void data_changed(uint64_t t);
  void execute(int command, uint64_t t);
  void end_frame(uint64_t t);
  // Back to waiting for a command frame: no clock counted, nothing shifted in.
  void clear_frame();
  void begin_bulk_erase(uint64_t t);
  void begin_cycle(uint64_t t, CycleKind kind, bool external = false);
  bool known_command(int command) const;
  bool classic() const;  // Begin Erase/Programming writes one word, the 1-7 pair exists
  bool latch_family() const { return device_.latch_words > 1; }
  bool self_starting() const;
  void family_command(int command, uint64_t t);
  void erase_code(bool with_config_space, bool ids, uint64_t t);
  void erase_data_memory();
  void write_block(const Cycle& cycle, uint64_t t);
  void erase_row(const Cycle& cycle, uint64_t t);
  uint16_t config_word(int index) const;
  std::string describe(const Cycle& cycle) const;
  bool stuck(uint16_t address) const;
  void end_cycle(uint64_t t);
  void commit(const Cycle& cycle, uint64_t t);
  void write_word(const Cycle& cycle, uint64_t t);
  void increment();
  uint16_t read_program(uint16_t pc) const;
  uint16_t read_data(uint16_t pc) const;
  uint16_t data_index(uint16_t pc) const { return pc & (device_.data_bytes - 1); }
  uint16_t code_index(uint16_t pc) const { return pc & (device_.code_words - 1); }
  uint16_t protection_start() const;
  uint16_t unimplemented_config_bits(int index = 0) const;
  uint64_t cycle_ns(bool erase) const;
  uint64_t ms_ns(uint32_t msec) const;
  void set_drive(int level, uint64_t valid_from);

  void info(uint64_t t, const std::string& text) const;
  void violation(uint64_t t, const std::string& text);
  void tolerated(uint64_t t, const std::string& text);
  std::string lines_above_vdd() const;
  void check_lines_against_vdd(uint64_t t, bool after_change);
  void check_vpp(uint64_t t);

  Device device_;
  Faults faults_;
  Memory memory_;
  ChipObserver observer_;

  Pins pins_;
  bool powered_ = false;
  bool reset_ = true;
  bool programming_ = false;
  bool lvp_mode_ = false;

  uint16_t pc_ = 0;
  uint16_t latch_ = 0x3FFF;
  int last_load_ = -1;  // 0, 2 or 3: the last load command since entry
  std::array<uint16_t, 8> latches_{};  // write latches of the latch-block families
  bool setup_pair_erase_ = false;      // the erase under way began with the 1-7 pair
  bool own_code_ = false;              // see running_own_code()
  uint64_t own_code_from_ns_ = 0;      // when the chip's own code began (or begins) to run
  bool own_code_fight_reported_ = false;
  int prev_cmd_[2] = {-1, -1};  // [0] the last command, [1] the one before

  Frame frame_ = Frame::command;
  int clocks_ = 0;  // falling edges within the frame so far
  uint16_t shift_ = 0;
  uint16_t read_value_ = 0;
  bool frame_open_ = false;  // a rising edge began the frame
  bool rb7_fight_reported_ = false;

  uint64_t entered_ns_ = 0;
  uint64_t hold_ns_ = 0;
  uint64_t last_fall_ns_ = 0;
  bool bit_latched_ = false;   // the last falling edge latched a bit
  uint64_t frame_end_ns_ = 0;
  bool frame_ended_ = false;   // a frame ended since entry
  uint64_t lines_changed_ns_ = 0;  // RB6 or RB7 last moved
  uint64_t rb7_changed_ns_ = 0;

  int drive_before_ = -1;
  int drive_after_ = -1;
  uint64_t drive_valid_ns_ = 0;

  Cycle cycle_;
  uint64_t cycles_ = 0;
  uint64_t cut_short_ = 0;
  uint64_t cycle_time_needed_ = 0;
  uint64_t violations_ = 0;
  uint64_t tolerated_ = 0;
  bool strict_ = true;
  std::string above_vdd_lines_;      // lines high while VDD is off, since above_vdd_since_ns_
  uint64_t above_vdd_since_ns_ = 0;
  std::string above_vdd_reported_;   // the lines last reported; cleared when none is high
  bool vpp_reported_ = false;
  bool end_programming_seen_ = false;
  uint64_t end_programming_ns_ = 0;  // the last End Programming that ended a cycle
};

}  // namespace sim
