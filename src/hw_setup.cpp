// Setup strings and the built-in circuits: resolving the user's selection
// (a row number or a setup string) and parsing a setup string into the
// description of the circuit in use.
#include <cstring>
#include <initializer_list>

#include "hw.h"

hw_description hw_setup;

// Every built-in circuit names each signal on one pin only; spare pins are
// held high.
const hw_table_row hw_table[] = {
    {"PPA-OCVM----I-------", "Arvel"},
    {"PPA-ocvm----i-------", "Bexor"},
    {"PPA-OCvm----I-------", "Corvan"},
    {"PPA-ocVM----i-------", "Dellis"},
    {"PIM-oc--------------", "Embra"},
    {"SIM---o--c--", "Fintor"},
    {"PIM-ocM-----i-------", "Gavros"},
    {"SIM--MO--CI-", "Hesk"},
    {"PIAcM--------i--o-Pr", "Istel"},
    {"PPA-OCVM----I-------", "Jandor"},
    {"PPA-ocmp----i-------", "Kelvo"},
    {"SPM--po--ci-", "Lurin"},
    {"PIAcrv-------i--o-mp", "Mavet"},
    {"SIM--Mo--ci-", "Norrik"},
    {nullptr, nullptr},
};

namespace {

const char* const USER_LABEL = "User defined";
constexpr size_t PARALLEL_LENGTH = 20;
constexpr size_t SERIAL_LENGTH = 12;
constexpr size_t FIRST_PIN_POSITION = 3;

bool is_empty(const char* text) { return text == nullptr || *text == '\0'; }

int16_t row_count() {
  int16_t n = 0;
  while (hw_table[n].setup != nullptr) ++n;
  return n;
}

int reject_selection() {
  hw_setup.setup = "";
  return 1;
}

void use_row(int16_t row) {
  hw_setup.number = row;
  hw_setup.setup = hw_table[row].setup;
  hw_setup.label = hw_table[row].label;
}

// The position field a pin letter names, or nullptr for any other character.
int16_t* position_field(char letter) {
  switch (letter) {
    case 'O': case 'o': return &hw_setup.out_pos;
    case 'C': case 'c': return &hw_setup.clk_pos;
    case 'I': case 'i': return &hw_setup.in_pos;
    case 'V': case 'v': return &hw_setup.vdd_pos;
    case 'M': case 'm': return &hw_setup.mclr_pos;
    case 'P': case 'p': return &hw_setup.pgm_pos;
    case 'R': case 'r': return &hw_setup.read_pos;
    default: return nullptr;
  }
}

}  // namespace

int hw_select() {
  const char* text = hw_setup.setup;
  if (is_empty(text)) return reject_selection();
  if (std::strlen(text) >= SERIAL_LENGTH) {
    if (is_empty(hw_setup.label)) {
      hw_setup.label = USER_LABEL;
      hw_setup.number = -1;
    }
    return 0;
  }
  const int16_t row = hw_row_number(text);
  if (row < 0) return reject_selection();
  use_row(row);
  return 0;
}

int16_t hw_row_number(const char* text) {
  // A short text is a row number: digits only, read modulo 2^16.
  if (is_empty(text)) return -1;
  uint16_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return -1;
    value = static_cast<uint16_t>(value * 10u + static_cast<uint16_t>(*c - '0'));
  }
  const auto row = static_cast<int16_t>(value);
  return (row < 0 || row >= row_count()) ? -1 : row;
}

void setup_from_env(const char* text) {
  if (text == nullptr || !is_empty(hw_setup.setup)) return;
  hw_setup.setup = text;
  hw_setup.label = USER_LABEL;
  hw_setup.number = -1;
}

int setup_parse() {
  if (is_empty(hw_setup.setup)) use_row(FALLBACK_ROW);
  const char* text = hw_setup.setup;
  hw_setup.kind = (text[0] == 'S' || text[0] == 's') ? 1 : 0;
  const size_t length = std::strlen(text);
  if (length != (hw_setup.kind == 1 ? SERIAL_LENGTH : PARALLEL_LENGTH)) return 1;
  hw_setup.runs = text[1] == 'I' ? 1 : 0;
  hw_setup.prompts = text[2] == 'A' ? 0 : 1;
  for (int16_t* field : {&hw_setup.out_pos, &hw_setup.clk_pos, &hw_setup.in_pos,
                         &hw_setup.vdd_pos, &hw_setup.mclr_pos, &hw_setup.pgm_pos,
                         &hw_setup.read_pos})
    *field = 0;
  for (size_t p = FIRST_PIN_POSITION; p < length; ++p) {
    int16_t* field = position_field(text[p]);
    if (field == nullptr) continue;
    const auto pin = static_cast<int16_t>(p - 2);
    const bool active_low = text[p] >= 'A' && text[p] <= 'Z';
    *field = active_low ? static_cast<int16_t>(-pin) : pin;
  }
  return 0;
}
