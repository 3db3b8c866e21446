// What the program supports, printed from its own tables: the devices
// (zot --devices) and the built-in circuits (zot --circuits).
#include <cstdio>

#include "hw.h"
#include "prog.h"
#include "ui.h"

namespace {

// The setup string's first character names the port kind: S or s is a
// serial port, anything else a parallel port.
const char* port_kind_name(const char* setup) {
  return (setup[0] == 'S' || setup[0] == 's') ? "serial" : "parallel";
}

}  // namespace

const char* device_family_name(device_family family) {
  for (const family_entry& f : family_table)
    if (f.family == family) return f.name;
  return "unknown";
}

void print_device_list() {
  print_always("%-8s  %10s  %10s  %-9s  %s\n", "Device", "Code words", "Data bytes", "Device ID",
               "Family");
  for (const device_entry* row = device_table; row->name != nullptr; ++row) {
    char id[8] = "none";
    if (row->id_mask != 0) std::snprintf(id, sizeof id, "%04X", static_cast<unsigned>(row->device_id));
    print_always("%-8s  %10d  %10d  %-9s  %s\n", row->name, row->code_words, row->data_bytes, id,
                 device_family_name(row->family));
  }
}

void print_circuit_list() {
  print_always("%-3s  %-8s  %-20s  %s\n", "No.", "Name", "Setup string", "Port");
  for (int16_t n = 0; hw_table[n].setup != nullptr; ++n)
    print_always("%3d  %-8s  %-20s  %s\n", n, hw_table[n].label, hw_table[n].setup,
                 port_kind_name(hw_table[n].setup));
}
