// STUB: to be replaced by the command line and the device table.
#include "prog.h"
#include "ui.h"

const char* file_name = nullptr;
int16_t opt_dump, opt_erase, opt_verify, opt_go, opt_debug, opt_silent, opt_no_read, opt_update,
    opt_mplab, opt_winui, opt_config, opt_record, opt_purge;
uint16_t config_value;
int16_t pause_at_exit;
void prog_reset_settings() {}
void read_command_line(int, char**) {}
void parse_switches(const char*) {}
void split_at_colon(const char*, char* first, char* second, int) {
  first[0] = second[0] = '\0';
}
void parse_config_value(const char*) {}
void set_timing(const char*) {}
void set_hardware(const char*) {}
void print_usage() {}
void usage_stop(const char* message) { finish(message, 1); }
const device_entry device_table[] = {{nullptr, 0, 8192, 256}};
void select_device(const char*) {}
