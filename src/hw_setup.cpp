// STUB: to be replaced by setup strings and the built-in circuits.
#include "hw.h"

hw_description hw_setup;
const hw_table_row hw_table[] = {{nullptr, nullptr}};
int hw_select() { return 1; }
void setup_from_env(const char*) {}
int setup_parse() { return 1; }
