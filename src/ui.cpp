// STUB: to be replaced by the console services.
#include "ui.h"

#include <cstdarg>
#include <cstdio>

#include "platform/process.h"

const char* const program_name = "ZOT";
int16_t hex_digit_value(char) { return -1; }
int16_t decimal_value(const char*) { return 0; }
void print_always(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
}
void print_unless_silent(const char*, ...) {}
void print_error(const char*) {}
bool ask(const char*, int16_t) { return false; }
void finish(const char*, int16_t status) { plat::exit_process(status); }
