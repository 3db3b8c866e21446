// The configuration-field tables against the device table and the data
// sheets' configuration registers: every row has a layout for each of its
// configuration words, every implemented bit belongs to exactly one field,
// verify compares every implemented bit, and the values decode as the data
// sheets say.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "io/config_fields.h"
#include "io/devices.h"

namespace {

int bits_in(uint16_t w) {
  int n = 0;
  for (; w != 0; w = static_cast<uint16_t>(w & (w - 1u))) ++n;
  return n;
}

TEST(ConfigFields, EveryImplementedBitOfEachRowsMaskBelongsToExactlyOneField) {
  for (const device_entry* row = device_table; row->name != nullptr; ++row) {
    ASSERT_GE(row->config_words, 1) << row->name;
    for (int16_t index = 0; index < row->config_words; ++index) {
      const std::string what = std::string(row->name) + " word " + std::to_string(index + 1);
      const config_layout* layout = config_layout_of(row, index);
      ASSERT_NE(layout, nullptr) << what;
      const uint16_t mask = row->config_mask[index];
      // Verify compares every bit the data sheet defines.
      EXPECT_EQ(layout->implemented & ~mask & 0x3FFF, 0) << what;
      for (int bit = 0; bit < 14; ++bit) {
        const uint16_t b = static_cast<uint16_t>(1u << bit);
        int owners = 0;
        for (const config_field* f = layout->fields; f->name != nullptr; ++f)
          if ((f->bits & b) != 0) ++owners;
        // A bit the data sheet leaves unimplemented is in no field, even
        // where verify compares it (it reads as a fixed level).
        const bool implemented = (layout->implemented & b) != 0;
        EXPECT_EQ(owners, implemented ? 1 : 0) << what << " bit " << bit
                                               << ((mask & b) != 0 ? " (compared)" : "");
      }
    }
    EXPECT_EQ(config_layout_of(row, row->config_words), nullptr) << row->name << ": one word too many";
  }
}

TEST(ConfigFields, EachFieldsValuesFitItsWidthOnceEachWithAMeaning) {
  for (const config_layout* const* l = config_layouts; *l != nullptr; ++l) {
    std::set<std::string> names;
    for (const config_field* f = (*l)->fields; f->name != nullptr; ++f) {
      const std::string what = std::string((*l)->devices) + " " + f->name;
      EXPECT_TRUE(names.insert(f->name).second) << what << " twice";
      EXPECT_EQ(field_width(*f), bits_in(f->bits)) << what;
      std::set<uint16_t> seen;
      int count = 0;
      for (const field_value* v = f->values; v->meaning != nullptr; ++v, ++count) {
        EXPECT_LT(v->value, 1u << field_width(*f)) << what;
        EXPECT_TRUE(seen.insert(v->value).second) << what << " value " << v->value << " twice";
        EXPECT_NE(std::string(v->meaning), "") << what;
      }
      EXPECT_GE(count, 2) << what;
      // The erased state (all ones) always has a meaning.
      EXPECT_NE(field_meaning(*f, 0x3FFF), nullptr) << what;
    }
  }
}

TEST(ConfigFields, ProtectionFieldsProtectWithZeros) {
  for (const config_layout* const* l = config_layouts; *l != nullptr; ++l) {
    int code = 0;
    for (const config_field* f = (*l)->fields; f->name != nullptr; ++f) {
      if (f->role == field_role::setting) continue;
      if (f->role != field_role::data_protect) ++code;
      const std::string meaning = field_meaning(*f, 0x3FFF);
      EXPECT_TRUE(meaning.find("not protected") != std::string::npos ||
                  meaning.find("protection off") != std::string::npos)
          << (*l)->devices << " " << f->name << ": all ones is unprotected";
      EXPECT_NE(std::string(field_meaning(*f, 0)).find("protected"), std::string::npos) << f->name;
    }
    if (std::string((*l)->devices).find("word 2") == std::string::npos) {
      EXPECT_EQ(code, 1) << (*l)->devices << ": one code protection field";
    }
  }
}

const config_field& field_named(const device_entry* row, int16_t index, const char* name) {
  const config_layout* layout = config_layout_of(row, index);
  for (const config_field* f = layout->fields; f->name != nullptr; ++f)
    if (std::string(f->name) == name) return *f;
  throw std::runtime_error(std::string("no field ") + name);
}

// Words decoded as the data sheets' registers give them.
TEST(ConfigFields, DecodesAsTheDataSheetsSay) {
  struct Case {
    const char* device;
    int16_t index;
    uint16_t word;
    const char* field;
    uint16_t value;
    const char* meaning;
  };
  const Case cases[] = {
      {"84", 0, 0x3FF1, "FOSC", 1, "XT oscillator"},
      {"84", 0, 0x3FF1, "PWRTE", 0, "power-up timer on"},
      {"84", 0, 0x000F, "CP", 0, "program memory and data EEPROM code protected"},
      {"85", 0, 0x3FFA, "FOSC", 2, "HS oscillator"},
      {"84A", 0, 0x3FFB, "WDTE", 0, "watchdog off"},
      {"628", 0, 0x2BFF, "CP", 0xA, "upper half of program memory code protected"},
      {"628", 0, 0x3FEF, "FOSC", 3, "EC: I/O on RA6, CLKIN on RA7"},
      {"628A", 0, 0x3F10, "FOSC", 4, "INTOSC oscillator: I/O on RA6 and RA7"},
      {"628A", 0, 0x3F10, "MCLRE", 0, "RA5 digital input, MCLR tied to VDD inside"},
      {"648A", 0, 0x3EFF, "CPD", 0, "data EEPROM code protected"},
      {"877", 0, 0x2F2F, "CP", 0xA, "upper 256 words of program memory code protected"},
      {"877", 0, 0x3DFF, "WRT", 0, "program memory not writable by EECON control"},
      {"870", 0, 0x2F2F, "CP", 0xA, nullptr},
      {"877A", 0, 0x3B7F, "WRT", 1, "lowest quarter of program memory write-protected"},
      {"877A", 0, 0x3F7F, "LVP", 0, "low-voltage programming off, RB3 digital I/O"},
      {"88", 0, 0x2FFF, "CCPMX", 0, "CCP1 on RB3"},
      {"88", 0, 0x3FFE, "FOSC", 6, "EXTRC oscillator: I/O on RA6"},
      {"88", 1, 0x3FFE, "FCMEN", 0, "fail-safe clock monitor off"},
      {"819", 0, 0x3DFF, "WRT", 2, "0000h-01FFh write-protected"},
  };
  for (const Case& c : cases) {
    const device_entry* row = device_by_name(c.device);
    ASSERT_NE(row, nullptr) << c.device;
    const config_field& f = field_named(row, c.index, c.field);
    EXPECT_EQ(field_bits(f, c.word), c.value) << c.device << " " << c.field;
    const char* meaning = field_meaning(f, c.word);
    if (c.meaning == nullptr) {
      EXPECT_EQ(meaning, nullptr) << c.device << " " << c.field;
    } else {
      ASSERT_NE(meaning, nullptr) << c.device << " " << c.field;
      EXPECT_EQ(std::string(meaning), c.meaning) << c.device << " " << c.field;
    }
  }
}

}  // namespace
