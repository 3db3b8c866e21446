// The configuration words' fields, as data: one table per configuration-word
// layout, each field with its data sheet's name, its bits and the meaning of
// each value. Read by the program (zot --identify, zot --decode, the verify
// mismatch of a configuration word) and by the documentation.
#pragma once
#include <cstdint>

#include "io/devices.h"

// What a field guards, for the protection lines.
enum class field_role : int16_t {
  setting,        // an ordinary setting
  code_protect,   // program memory code protection (a 0 bit protects)
  data_protect,   // data EEPROM code protection (a 0 bit protects)
  both_protect,   // one field protecting program memory and data EEPROM
};

struct field_value {
  uint16_t value;       // the field's bits gathered, highest bit first
  const char* meaning;  // nullptr in the end entry
};

struct config_field {
  const char* name;            // the data sheet's name: "FOSC", "WDTE", "CP"
  uint16_t bits;               // the field's bits in the word (not always adjacent)
  field_role role;
  const field_value* values;   // ends with a nullptr meaning
};

struct config_layout {
  const char* devices;          // "16F627A/628A/648A": the rows it describes
  uint16_t implemented;         // the bits the data sheet defines
  const config_field* fields;   // highest bit first, ends with a nullptr name
};

// The layout of configuration word index (0: 0x2007, 1: 0x2008) of row;
// nullptr when the row has no such word.
const config_layout* config_layout_of(const device_entry* row, int16_t index);

// Every layout, for the tables' own checks; ends with nullptr.
extern const config_layout* const config_layouts[];

// The field's bits of word gathered into one number, highest bit first.
uint16_t field_bits(const config_field& field, uint16_t word);
// Bits in the field (the width of its value).
int16_t field_width(const config_field& field);
// The meaning of the field's value in word; nullptr when the data sheet
// gives none.
const char* field_meaning(const config_field& field, uint16_t word);
