// The family table beside the device table: every row's family is there,
// the rows agree with their family, and the program's choices follow it.
#include <gtest/gtest.h>

#include <set>

#include "hex.h"
#include "io/devices.h"
#include "prog.h"
#include "support.h"

namespace {

TEST(FamilyTable, EveryFamilyHasOneRowAndEveryDeviceRowFindsItsOwn) {
  std::set<device_family> seen;
  for (const family_entry& f : family_table) {
    EXPECT_TRUE(seen.insert(f.family).second) << f.name;
    EXPECT_GE(f.row_words, 1) << f.name;
    EXPECT_LE(f.row_words, MAX_ROW_WORDS) << f.name;  // the program's row buffers hold it
  }
  for (const device_entry* row = device_table; row->name != nullptr; ++row) {
    const family_entry& f = family_of(row);
    EXPECT_EQ(f.family, row->family) << row->name;
    EXPECT_EQ(row->latch_words, f.row_words) << row->name;  // the row repeats its family's size
    EXPECT_NE(f.commands, nullptr) << row->name;
  }
  EXPECT_EQ(family_of(nullptr).write, write_algorithm::user_cycle);  // no row: the original way
}

// The memory map reaches the places the image keeps its regions at, in
// wide addresses.
TEST(FamilyTable, MemoryMapHoldsTheImagesPlaces) {
  for (const family_entry& f : family_table) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.map.config, static_cast<uint32_t>(ID_BASE));
    EXPECT_EQ(f.map.config_word, static_cast<uint32_t>(CONFIG_ADDRESS));
    EXPECT_EQ(f.map.config_end, static_cast<uint32_t>(CONFIG2_ADDRESS));
    EXPECT_EQ(f.map.data, static_cast<uint32_t>(DATA_BASE));
    EXPECT_EQ(f.map.device_id, static_cast<uint32_t>(DEVICE_ID_WORD));
    EXPECT_EQ(f.calibration_count, 0);
  }
}

// What the program takes from the active device's family.
TEST(FamilyTable, TheProgramsChoicesFollowTheActiveFamily) {
  const struct {
    const char* device;  // nullptr: no row known
    bool user_cycle, reads_back, one_entry;
  } cases[] = {
      {nullptr, true, false, false},   {"16F84", true, false, false},
      {"16F628", true, false, false},  {"16F877", true, false, false},
      {"16F84A", false, true, true},   {"16F628A", false, true, true},
      {"16F877A", false, true, true},  {"16F88", false, true, true},
      {"16F819", false, true, true},
  };
  testing_support::reset_all_state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device != nullptr ? c.device : "none");
    active_device = c.device != nullptr ? device_by_name(c.device) : nullptr;
    if (c.device != nullptr) {
      ASSERT_NE(active_device, nullptr);
    }
    EXPECT_EQ(uses_user_cycle(), c.user_cycle);
    EXPECT_EQ(programming_reads_back(), c.reads_back);
    EXPECT_EQ(config_space_in_one_entry(), c.one_entry);
  }
  testing_support::reset_all_state();
}

TEST(FamilyTable, DeviceNamesMayBeginWith16FOr12F) {
  ASSERT_NE(device_by_name("628A"), nullptr);
  EXPECT_EQ(device_by_name("16f628a"), device_by_name("628A"));
  EXPECT_EQ(device_by_name("12F628A"), nullptr);  // read as a 12F name: no such row today
  EXPECT_EQ(device_by_name("18F628A"), nullptr);
}

}  // namespace
