// The PC connectors as the programmer's port registers see them: which DB25
// (parallel) or DE9 (serial) pin is which bit of which register, which bits
// the port hardware inverts, and which pins are inputs. The pin codes, the
// hardware test mode's printout and the register back-ends read this table.
#pragma once
#include <cstdint>

namespace io {

// Register slots of a port (the latch index of the pin codes).
constexpr int SLOT_DATA = 0, SLOT_STATUS = 1, SLOT_CONTROL = 2;  // parallel
constexpr int SLOT_MCR = 3, SLOT_MSR = 4, SLOT_LCR = 5;          // serial
constexpr int SLOT_COUNT = 6;
// Each slot's register offset from the port's base address.
constexpr uint16_t slot_offset[SLOT_COUNT] = {0, 1, 2, 4, 6, 3};

struct connector_pin {
  const char* name;  // "D0 (2)": signal name and connector pin, for the test mode
  int8_t slot;       // register slot, -1: no register (RD, GND, the empty entry)
  uint8_t bit;       // the pin's bit in its register
};

// Index = connector pin: 1..17 parallel (DB25), 18..26 serial (DE9 pins
// 1..9); index 0 is no pin.
constexpr int CONNECTOR_PIN_COUNT = 27;
constexpr int SERIAL_PIN_OFFSET = 17;  // index of DE9 pin n is n + 17
constexpr connector_pin connector_pins[CONNECTOR_PIN_COUNT] = {
    {"", -1, 0},
    {"/STROBE (1)", SLOT_CONTROL, 0x01},   {"D0 (2)", SLOT_DATA, 0x01},
    {"D1 (3)", SLOT_DATA, 0x02},           {"D2 (4)", SLOT_DATA, 0x04},
    {"D3 (5)", SLOT_DATA, 0x08},           {"D4 (6)", SLOT_DATA, 0x10},
    {"D5 (7)", SLOT_DATA, 0x20},           {"D6 (8)", SLOT_DATA, 0x40},
    {"D7 (9)", SLOT_DATA, 0x80},           {"/ACK (10)", SLOT_STATUS, 0x40},
    {"BUSY (11)", SLOT_STATUS, 0x80},      {"PAPEREND (12)", SLOT_STATUS, 0x20},
    {"SELECT (13)", SLOT_STATUS, 0x10},    {"/AUTOLF (14)", SLOT_CONTROL, 0x02},
    {"/ERROR (15)", SLOT_STATUS, 0x08},    {"/INIT (16)", SLOT_CONTROL, 0x04},
    {"/SELECTIN (17)", SLOT_CONTROL, 0x08},
    {"DCD (1)", SLOT_MSR, 0x80},           {"RD (2)", -1, 0},
    {"TD (3)", SLOT_LCR, 0x40},            {"DTR (4)", SLOT_MCR, 0x01},
    {"GND (5)", -1, 0},                    {"DSR (6)", SLOT_MSR, 0x20},
    {"RTS (7)", SLOT_MCR, 0x02},           {"CTS (8)", SLOT_MSR, 0x10},
    {"RI (9)", SLOT_MSR, 0x40},
};

// Register bits that the port hardware inverts between the register and the
// pin: on the parallel control register /STROBE, /AUTOLF and /SELECTIN, on
// the status register BUSY.
constexpr uint16_t inverted_bits(int slot) {
  return slot == SLOT_CONTROL ? 0x0B : slot == SLOT_STATUS ? 0x80 : 0x00;
}

constexpr bool is_input_slot(int slot) { return slot == SLOT_STATUS || slot == SLOT_MSR; }

// The pin code of a pin: register slot in bits 0-3, the bit mask in bits
// 4-11; a pin without a register has code 0.
constexpr uint16_t pin_code(const connector_pin& pin) {
  return pin.slot < 0 ? 0 : static_cast<uint16_t>((pin.bit << 4) | pin.slot);
}

}  // namespace io
