#include "io/config_fields.h"

// The fields of each configuration-word layout as the data sheets give them
// (16F83/84 and 16F84A: DS30430, DS35007; 16F627/628: DS40300; 16F627A/628A/
// 648A: DS40044; 16F870-877: DS30292; 16F873A-877A: DS39582; 16F87/88:
// DS30487; 16F818/819: DS39598). A value is the field's bits gathered,
// highest bit first: the 16F62x's CP bits 13-10 read 1010 for the pairs 10, 10.

namespace {

constexpr auto SET = field_role::setting;
constexpr auto CODE = field_role::code_protect;
constexpr auto DATA = field_role::data_protect;
constexpr auto BOTH = field_role::both_protect;

// ---- Values shared by several layouts ----------------------------------------

const field_value PWRTE_LOW[] = {{1, "power-up timer off"}, {0, "power-up timer on"}, {0, nullptr}};
const field_value WDTE[] = {{1, "watchdog on"}, {0, "watchdog off"}, {0, nullptr}};
const field_value BOREN[] = {{1, "brown-out reset on"}, {0, "brown-out reset off"}, {0, nullptr}};
const field_value CPD[] = {{1, "data EEPROM not protected"}, {0, "data EEPROM code protected"}, {0, nullptr}};
const field_value CP_ONE[] = {{1, "code protection off"}, {0, "all program memory code protected"},
                              {0, nullptr}};
const field_value DEBUG[] = {{1, "in-circuit debugger off, RB6 and RB7 general I/O"},
                             {0, "in-circuit debugger on, RB6 and RB7 dedicated to it"},
                             {0, nullptr}};
const field_value LVP_RB3[] = {{1, "low-voltage programming on, RB3 is PGM"},
                               {0, "low-voltage programming off, RB3 digital I/O"},
                               {0, nullptr}};
const field_value LVP_RB4[] = {{1, "low-voltage programming on, RB4 is PGM"},
                               {0, "low-voltage programming off, RB4 digital I/O"},
                               {0, nullptr}};
const field_value MCLRE_RA5[] = {{1, "RA5/MCLR is MCLR"},
                                 {0, "RA5 digital input, MCLR tied to VDD inside"},
                                 {0, nullptr}};
const field_value FOSC_2BIT[] = {{3, "RC oscillator"},
                                 {2, "HS oscillator"},
                                 {1, "XT oscillator"},
                                 {0, "LP oscillator"},
                                 {0, nullptr}};

// ---- 16F83/84/84A (and the 16F85/86 rows) -------------------------------------

const field_value CP_F84[] = {{0x3FF, "code protection off"},
                              {0x000, "program memory and data EEPROM code protected"},
                              {0, nullptr}};
const config_field F84_FIELDS[] = {
    {"CP", 0x3FF0, BOTH, CP_F84},
    {"PWRTE", 0x0008, SET, PWRTE_LOW},
    {"WDTE", 0x0004, SET, WDTE},
    {"FOSC", 0x0003, SET, FOSC_2BIT},
    {nullptr, 0, SET, nullptr},
};
const config_layout F84 = {"16F83/84/84A", 0x3FFF, F84_FIELDS};

// ---- 16F627/628 ----------------------------------------------------------------

const field_value CP_F62X[] = {{0xF, "code protection off"},
                               {0xA, "upper half of program memory code protected"},
                               {0x5, "upper three quarters of program memory code protected"},
                               {0x0, "all program memory code protected"},
                               {0, nullptr}};
const field_value FOSC_F62X[] = {{7, "ER oscillator: CLKOUT on RA6, resistor on RA7"},
                                 {6, "ER oscillator: I/O on RA6, resistor on RA7"},
                                 {5, "INTRC oscillator: CLKOUT on RA6, I/O on RA7"},
                                 {4, "INTRC oscillator: I/O on RA6 and RA7"},
                                 {3, "EC: I/O on RA6, CLKIN on RA7"},
                                 {2, "HS oscillator"},
                                 {1, "XT oscillator"},
                                 {0, "LP oscillator"},
                                 {0, nullptr}};
const config_field F62X_FIELDS[] = {
    {"CP", 0x3C00, CODE, CP_F62X},
    {"CPD", 0x0100, DATA, CPD},
    {"LVP", 0x0080, SET, LVP_RB4},
    {"BOREN", 0x0040, SET, BOREN},
    {"MCLRE", 0x0020, SET, MCLRE_RA5},
    {"PWRTE", 0x0008, SET, PWRTE_LOW},
    {"WDTE", 0x0004, SET, WDTE},
    {"FOSC", 0x0013, SET, FOSC_F62X},
    {nullptr, 0, SET, nullptr},
};
// Bit 9 is not implemented (reads 1).
const config_layout F62X = {"16F627/628", 0x3DFF, F62X_FIELDS};

// ---- 16F627A/628A/648A -----------------------------------------------------------

const field_value FOSC_F62XA[] = {{7, "RC oscillator: CLKOUT on RA6, resistor on RA7"},
                                  {6, "RC oscillator: I/O on RA6, resistor on RA7"},
                                  {5, "INTOSC oscillator: CLKOUT on RA6, I/O on RA7"},
                                  {4, "INTOSC oscillator: I/O on RA6 and RA7"},
                                  {3, "EC: I/O on RA6, CLKIN on RA7"},
                                  {2, "HS oscillator"},
                                  {1, "XT oscillator"},
                                  {0, "LP oscillator"},
                                  {0, nullptr}};
const config_field F62XA_FIELDS[] = {
    {"CP", 0x2000, CODE, CP_ONE},
    {"CPD", 0x0100, DATA, CPD},
    {"LVP", 0x0080, SET, LVP_RB4},
    {"BOREN", 0x0040, SET, BOREN},
    {"MCLRE", 0x0020, SET, MCLRE_RA5},
    {"PWRTE", 0x0008, SET, PWRTE_LOW},
    {"WDTE", 0x0004, SET, WDTE},
    {"FOSC", 0x0013, SET, FOSC_F62XA},
    {nullptr, 0, SET, nullptr},
};
// Bits 12-9 are not implemented (read 0).
const config_layout F62XA = {"16F627A/628A/648A", 0x21FF, F62XA_FIELDS};

// ---- 16F870-877 ------------------------------------------------------------------

const field_value WRT_F87X[] = {{1, "program memory writable by EECON control"},
                                {0, "program memory not writable by EECON control"},
                                {0, nullptr}};
// Both CP1:CP0 pairs (bits 13-12 and 5-4) must hold the same value.
const field_value CP_F873[] = {{0xF, "code protection off"},
                               {0xA, "upper 256 words of program memory code protected"},
                               {0x5, "upper half of program memory code protected"},
                               {0x0, "all program memory code protected"},
                               {0, nullptr}};
// The 2K-word chips protect all or nothing.
const field_value CP_F870[] = {{0xF, "code protection off"},
                               {0x0, "all program memory code protected"},
                               {0, nullptr}};
#define F87X_FIELDS(cp)                      \
  {                                          \
    {"CP", 0x3030, CODE, cp},                \
    {"DEBUG", 0x0800, SET, DEBUG},           \
    {"WRT", 0x0200, SET, WRT_F87X},          \
    {"CPD", 0x0100, DATA, CPD},              \
    {"LVP", 0x0080, SET, LVP_RB3},           \
    {"BOREN", 0x0040, SET, BOREN},           \
    {"PWRTE", 0x0008, SET, PWRTE_LOW},       \
    {"WDTE", 0x0004, SET, WDTE},             \
    {"FOSC", 0x0003, SET, FOSC_2BIT},        \
    {nullptr, 0, SET, nullptr},              \
  }
const config_field F873_FIELDS[] = F87X_FIELDS(CP_F873);
const config_field F870_FIELDS[] = F87X_FIELDS(CP_F870);
#undef F87X_FIELDS
// Bit 10 is not implemented (reads 1).
const config_layout F873 = {"16F873/874/876/877", 0x3BFF, F873_FIELDS};
const config_layout F870 = {"16F870/871/872", 0x3BFF, F870_FIELDS};

// ---- 16F873A-877A -------------------------------------------------------------------

const field_value WRT_LOW_PARTS[] = {{3, "write protection off"},
                                     {2, "lowest 256 words write-protected"},
                                     {1, "lowest quarter of program memory write-protected"},
                                     {0, "lowest half of program memory write-protected"},
                                     {0, nullptr}};
const config_field F87XA_FIELDS[] = {
    {"CP", 0x2000, CODE, CP_ONE},
    {"DEBUG", 0x0800, SET, DEBUG},
    {"WRT", 0x0600, SET, WRT_LOW_PARTS},
    {"CPD", 0x0100, DATA, CPD},
    {"LVP", 0x0080, SET, LVP_RB3},
    {"BOREN", 0x0040, SET, BOREN},
    {"PWRTE", 0x0008, SET, PWRTE_LOW},
    {"WDTE", 0x0004, SET, WDTE},
    {"FOSC", 0x0003, SET, FOSC_2BIT},
    {nullptr, 0, SET, nullptr},
};
// Bits 12 and 5-4 are not implemented (read 1).
const config_layout F87XA = {"16F873A/874A/876A/877A", 0x2FCF, F87XA_FIELDS};

// ---- 16F87/88 ------------------------------------------------------------------------

const field_value CCPMX_RB0[] = {{1, "CCP1 on RB0"}, {0, "CCP1 on RB3"}, {0, nullptr}};
const field_value WRT_F88[] = {{3, "write protection off"},
                               {2, "0000h-00FFh write-protected"},
                               {1, "0000h-07FFh write-protected"},
                               {0, "0000h-0FFFh write-protected"},
                               {0, nullptr}};
const field_value FOSC_NANO[] = {{7, "EXTRC oscillator: CLKO on RA6"},
                                 {6, "EXTRC oscillator: I/O on RA6"},
                                 {5, "INTRC oscillator: CLKO on RA6, I/O on RA7"},
                                 {4, "INTRC oscillator: I/O on RA6 and RA7"},
                                 {3, "ECIO: I/O on RA6, CLKI on RA7"},
                                 {2, "HS oscillator"},
                                 {1, "XT oscillator"},
                                 {0, "LP oscillator"},
                                 {0, nullptr}};
const field_value PWRTEN[] = {{1, "power-up timer off"}, {0, "power-up timer on"}, {0, nullptr}};
const field_value WDTEN[] = {{1, "watchdog on"}, {0, "watchdog off"}, {0, nullptr}};
const config_field F88_FIELDS[] = {
    {"CP", 0x2000, CODE, CP_ONE},
    {"CCPMX", 0x1000, SET, CCPMX_RB0},
    {"DEBUG", 0x0800, SET, DEBUG},
    {"WRT", 0x0600, SET, WRT_F88},
    {"CPD", 0x0100, DATA, CPD},
    {"LVP", 0x0080, SET, LVP_RB3},
    {"BOREN", 0x0040, SET, BOREN},
    {"MCLRE", 0x0020, SET, MCLRE_RA5},
    {"PWRTEN", 0x0008, SET, PWRTEN},
    {"WDTEN", 0x0004, SET, WDTEN},
    {"FOSC", 0x0013, SET, FOSC_NANO},
    {nullptr, 0, SET, nullptr},
};
const config_layout F88 = {"16F87/88", 0x3FFF, F88_FIELDS};

const field_value IESO[] = {{1, "internal/external switchover on"},
                            {0, "internal/external switchover off"},
                            {0, nullptr}};
const field_value FCMEN[] = {{1, "fail-safe clock monitor on"},
                             {0, "fail-safe clock monitor off"},
                             {0, nullptr}};
const config_field F88_WORD2_FIELDS[] = {
    {"IESO", 0x0002, SET, IESO},
    {"FCMEN", 0x0001, SET, FCMEN},
    {nullptr, 0, SET, nullptr},
};
// Bits 13-2 are not implemented (read 1).
const config_layout F88_WORD2 = {"16F87/88 word 2", 0x0003, F88_WORD2_FIELDS};

// ---- 16F818/819 ----------------------------------------------------------------------

const field_value CCPMX_RB2[] = {{1, "CCP1 on RB2"}, {0, "CCP1 on RB3"}, {0, nullptr}};
const field_value WRT_F819[] = {{3, "write protection off"},
                                {2, "0000h-01FFh write-protected"},
                                {1, "0000h-03FFh write-protected"},
                                {0, "0000h-05FFh write-protected (all of a 16F818)"},
                                {0, nullptr}};
const config_field F819_FIELDS[] = {
    {"CP", 0x2000, CODE, CP_ONE},
    {"CCPMX", 0x1000, SET, CCPMX_RB2},
    {"DEBUG", 0x0800, SET, DEBUG},
    {"WRT", 0x0600, SET, WRT_F819},
    {"CPD", 0x0100, DATA, CPD},
    {"LVP", 0x0080, SET, LVP_RB3},
    {"BOREN", 0x0040, SET, BOREN},
    {"MCLRE", 0x0020, SET, MCLRE_RA5},
    {"PWRTEN", 0x0008, SET, PWRTEN},
    {"WDTEN", 0x0004, SET, WDTEN},
    {"FOSC", 0x0013, SET, FOSC_NANO},
    {nullptr, 0, SET, nullptr},
};
const config_layout F819 = {"16F818/819", 0x3FFF, F819_FIELDS};

}  // namespace

const config_layout* const config_layouts[] = {&F84, &F62X,  &F62XA, &F873,      &F870,
                                               &F87XA, &F88, &F88_WORD2, &F819, nullptr};

namespace {

// Each family's layouts, by configuration word; where a family's parts
// differ (the 16F870-872 against the 16F873-877), the row for the smaller
// program memories comes first.
struct layout_row {
  device_family family;
  int16_t index;           // 0: the word at 0x2007, 1: at 0x2008
  int16_t up_to_words;     // parts with at most this many program words; 0: any
  const config_layout* layout;
};
constexpr layout_row LAYOUT_ROWS[] = {
    {device_family::f83_84, 0, 0, &F84},       {device_family::f84a, 0, 0, &F84},
    {device_family::f62x, 0, 0, &F62X},        {device_family::f62xa, 0, 0, &F62XA},
    {device_family::f87x, 0, 2048, &F870},     {device_family::f87x, 0, 0, &F873},
    {device_family::f87xa, 0, 0, &F87XA},      {device_family::f87_88, 0, 0, &F88},
    {device_family::f87_88, 1, 0, &F88_WORD2}, {device_family::f818_819, 0, 0, &F819},
};

}  // namespace

const config_layout* config_layout_of(const device_entry* row, int16_t index) {
  if (row == nullptr || index < 0 || index >= row->config_words) return nullptr;
  for (const layout_row& r : LAYOUT_ROWS)
    if (r.family == row->family && r.index == index &&
        (r.up_to_words == 0 || row->code_words <= r.up_to_words))
      return r.layout;
  return nullptr;
}

uint16_t field_bits(const config_field& field, uint16_t word) {
  uint16_t value = 0;
  for (int bit = 13; bit >= 0; --bit) {
    if ((field.bits & (1u << bit)) == 0) continue;
    value = static_cast<uint16_t>((value << 1) | ((word >> bit) & 1u));
  }
  return value;
}

int16_t field_width(const config_field& field) {
  int16_t width = 0;
  for (uint16_t b = field.bits; b != 0; b = static_cast<uint16_t>(b & (b - 1u))) ++width;
  return width;
}

const char* field_meaning(const config_field& field, uint16_t word) {
  const uint16_t value = field_bits(field, word);
  for (const field_value* v = field.values; v->meaning != nullptr; ++v)
    if (v->value == value) return v->meaning;
  return nullptr;
}
