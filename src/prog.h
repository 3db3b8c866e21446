// The entry, the run sequence, the switches, the device table and the
// memory operations.
#pragma once
#include <cstdint>

#include "io/devices.h"

// ---- Run settings (filled once from the command line) -------------------
extern const char* file_name;  // nullptr = no file given
extern int16_t opt_dump, opt_erase, opt_verify, opt_go, opt_debug, opt_silent,
    opt_no_read, opt_update, opt_mplab, opt_winui, opt_config, opt_record, opt_purge;
extern uint16_t config_value;
extern int16_t pause_at_exit;

// Returns every run setting to its program-start value (tests, fuzzers).
void prog_reset_settings();

// ---- Command line -----------------------------------------------------------
// Reads argv[1..argc-1]: switch groups and the one file name.
void read_command_line(int argc, char** argv);
void parse_switches(const char* group);
// Cuts text at its first ':' (first gets what precedes it, second the rest;
// without ':' second is empty). Both buffers receive NUL-terminated copies.
void split_at_colon(const char* text, char* first, char* second, int size);
void parse_config_value(const char* text);
void set_timing(const char* text);
void set_hardware(const char* text);
void print_usage();
[[noreturn]] void usage_stop(const char* message);

// ---- Device table -----------------------------------------------------------
// device_entry and device_table: io/devices.h
void select_device(const char* text);

// ---- Run sequence -----------------------------------------------------------
int run(int argc, char** argv);
void configure_with_banner();
void prepare_image(const char* name);

// ---- Memory operations ------------------------------------------------------
void program_word(uint16_t word);
void goto_config_address(int16_t target);
void erase_sequence();
void erase_all();
int16_t program_region(const uint16_t* words, int16_t count, uint16_t mask,
                       int16_t load_command, int16_t read_command, int16_t start);
int16_t program_all();
// After program_all: reads every programmed word back once more, silently;
// 0 (with the mismatch line) when one differs.
int16_t read_back_all();
int16_t verify_region(const uint16_t* words, int16_t count, uint16_t mask,
                      int16_t read_command, int16_t start);
int16_t verify_all();
uint16_t read_config();
bool read_all();
