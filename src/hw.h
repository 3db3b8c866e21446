// Programmer hardware: setup strings, port and pin control, the serial
// programming link, hardware configuration and the hardware test mode.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "io/lines.h"
#include "platform/port.h"

// ---- Hardware settings (-1 = not yet set) -------------------------------
extern int16_t port_number;     // 1..4 LPTn/COMn, 0 = no port
extern int16_t prog_cycle_ms;   // 5..50, default 20
// 1: neither the t switch nor ZQCYCLE gave the cycle, so each write waits the
// device row's own time for it (prog_cycle_ms still reads 20); set by the
// first configuration.
extern int16_t prog_cycle_own;
extern int16_t power_up_ms;     // 5..1000, default 25
extern int16_t io_delay_ticks;  // 1..10000, default 6
extern int16_t can_run, can_verify, prompt_enabled, hw_ready;
extern int16_t dump_format;     // 0 byte-addressed, 1 word-addressed
extern int16_t first_setup;
// 1: programming mode is entered with MCLR at VPP before VDD comes on (the
// device in the socket may run its own code when powered first); set once
// the device is known.
extern int16_t entry_vpp_first;

// Returns every hardware setting, hw_setup, the latches and the signal codes
// to their program-start values (tests, fuzzers).
void hw_reset_state();

// ---- Setup strings and the built-in circuits ----------------------------
struct hw_description {
  int16_t kind;  // 0 parallel, 1 serial, 2 GPIO lines, 3 FTDI bit-bang (no port number)
  int16_t runs, prompts;
  int16_t out_pos, clk_pos, in_pos, vdd_pos, mclr_pos, pgm_pos, read_pos;
  int16_t number;     // hw_table row, -1 = the user's own string
  const char* setup;  // not owned
  const char* label;  // not owned
};
extern hw_description hw_setup;

struct hw_table_row {
  const char* setup;  // nullptr ends the table
  const char* label;
};
extern const hw_table_row hw_table[];
constexpr int16_t FALLBACK_ROW = 8;

int hw_select();
// The built-in row a short selection text names ("8"), or -1: not digits
// only, or no such row.
int16_t hw_row_number(const char* text);
void setup_from_env(const char* text);
int setup_parse();

// ---- Port and pin control -----------------------------------------------
struct port_reg {
  uint16_t address;
  uint16_t latch;
};
extern port_reg port_regs[6];
extern const uint16_t pin_code_table[27];
extern const uint16_t port_base_table[9];
extern uint16_t sig_out, sig_clk, sig_in, sig_vdd, sig_mclr, sig_pgm, sig_read;

constexpr uint16_t PIN_ACTIVE_LOW = 0x1000;

int port_open();
void pin_assert(uint16_t code);
void pin_deassert(uint16_t code);
int pin_read(uint16_t code);
void port_flush(int16_t write);

void out_high(int16_t write);
void out_low(int16_t write);
void clk_high(int16_t write);
void clk_low(int16_t write);
void vdd_on(int16_t write);
void vdd_off(int16_t write);
void mclr_high(int16_t write);
void mclr_low(int16_t write);
void pgm_high(int16_t write);
void pgm_low(int16_t write);
void read_on(int16_t write);
void read_off(int16_t write);

int hw_begin();
void hw_end();

// The lines the link drives: the PC connector (the latches above), or the
// GPIO or USB lines that the back-end choice installed with hw_use_lines
// (nullptr goes back to the PC connector).
io::Lines& hw_lines();
void hw_use_lines(std::unique_ptr<io::Lines> lines);

// ---- Back-end choice ------------------------------------------------------
// What the environment says stands behind the programmer's lines; read once
// by the first configuration (hw_config.cpp), used by the back-end choice
// (hw_backend.cpp).
struct backend_settings {
  std::string sim, sim_device, sim_faults, sim_trace, sim_time;  // ZQSIM*
  std::string device;                                            // ZQDEV
  std::string gpio;                                              // ZQGPIO
  std::string ftdi;                                              // ZQFTDI
  std::string sim_usb;  // ZQSIMUSB: the simulated adapter's charge per USB round trip, in us
  std::string sim_tty;  // ZQSIMTTY: the simulated serial port's kernel driver (8250 when empty)
};
extern backend_settings hw_backend;
void read_backend_environment();
// True when the port will be reached by direct I/O (ZQDEV=direct, no ZQSIM):
// only that back-end needs a setuid install's privileges, until it has the
// port.
bool direct_io_requested();
// The register back-end for a PC port: the simulator when ZQSIM is set, raw
// I/O ports when ZQDEV=direct, otherwise the device file ZQDEV names or the
// default /dev/parport(n-1) or /dev/ttyS(n-1).
std::unique_ptr<plat::PortBackend> open_register_backend(const plat::PortRequest& request,
                                                         std::string& error);
// The programmer on GPIO lines that ZQGPIO describes (behind the simulated
// gpiochip when ZQSIM is set), installed as the active lines. Returns 0, or
// -1 after an error line (the text cannot be used, the chip or a line
// cannot be had).
int open_gpio_programmer();
// The programmer on an FTDI adapter that ZQFTDI describes (behind the
// simulated adapter when ZQSIM is set), installed as the active lines; a
// setup-string wiring ("setup=5") is resolved like ZQSETUP. 0, or -1 after
// an error line.
int open_ftdi_programmer();
// After the chip was released to run: on GPIO lines, whose levels the
// kernel does not keep once the program gives them back, says so and holds
// them until ^C (or Enter, or another stopping signal), then returns true
// for the chip to be powered down. False on other lines (they keep their
// levels when released).
bool hold_running_chip();
constexpr int16_t KIND_GPIO = 2;
constexpr int16_t KIND_FTDI = 3;

// ---- Serial programming link --------------------------------------------
void enter_program_mode();
void leave_program_mode(int16_t go);
// Entries into programming mode since the start: a caller can tell whether
// the device is still in the session it left it in.
extern uint16_t program_mode_entries;
void send_bit(int16_t bit);
void send_command(uint16_t command);
void send_data(uint16_t word);
int16_t read_bit();
uint16_t read_data();
// A read frame whose samples are requested but not yet collected: on lines
// that batch, many words' frames then travel in one transfer.
struct queued_read {
  io::SampleId bits[14];
};
// Sends the read command and its read frame; the word is collected later.
queued_read read_request(uint16_t command);
// The 14-bit word of a queued frame (sends what is queued when needed).
uint16_t read_collect(const queued_read& request);
// True when the run has read words and every one was 3FFF: an IN line that
// only ever reads high, as when no chip answers.
bool every_read_blank();
extern uint16_t words_read;          // words read so far (stops counting at 65535)
extern bool read_other_than_blank;   // one of them was not 3FFF
// A wait of the link: the lines take it when they time their own waits
// (queued as line states), else the timer does.
void link_wait(uint32_t ticks);

// ---- Hardware configuration and test mode -------------------------------
int hw_configure();
extern const char* const pin_name_table[27];
void hw_test_mode(const char* debug_text);
// True when the test mode will run: the q switch, or ZQDEBUG=1.
bool hw_test_mode_asked(const char* debug_text);
// The warning line for a serial circuit with MCLR or VDD on TD (pin 3): what
// the port's driver does to the break when the port closes (the 8250 and
// pl2303 clear it, so that signal changes when the program exits).
// nullptr for every other circuit.
const char* td_exit_warning();
// The same warning for a signal (letter V or M, active low when upper case
// in the setup string) on TD: cause says what happens to the break and
// holds one %s for what that does to the signal.
std::string td_warning_text(char letter, bool active_low, const std::string& cause);
void print_pin(const char* label, int16_t position);
