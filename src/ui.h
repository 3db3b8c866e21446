// Console output, questions and the single exit path.
#pragma once
#include <cstdint>

// Prefix of every error line and the name in the usage line.
extern const char* const program_name;  // "ZOT"

// Question kinds for ask().
constexpr int16_t ASK_PLAIN = 0;   // any key but ^C answers yes
constexpr int16_t ASK_YES_NO = 1;  // only y or Y answers yes

// Value 0..15 of a hexadecimal digit character, -1 for any other character.
int16_t hex_digit_value(char c);

// Decimal text as switches and environment variables give it: leading blanks
// skipped, one optional sign, digits up to the first other character (none
// gives 0); the low 16 bits of the result read as a signed number.
int16_t decimal_value(const char* text);

void print_always(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_unless_silent(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_error(const char* text);

// Shows the question (unless in MPLAB mode), reads one key and answers.
bool ask(const char* question, int16_t kind);

// The one way out: error line for status 1, device powered down or released
// once the hardware is configured, closing hook, optional pause, exit.
[[noreturn]] void finish(const char* message, int16_t status);
