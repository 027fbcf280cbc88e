// The ordered list's value: options put in the stored order, and the value it stores packed in
// the option width with zeros after the last option, never past the question's containers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "textui/TextOrderedListControl.h"

namespace {

TEST(OrderedValuesTest, OptionsFollowTheStoredOrder) {
  struct Case {
    std::vector<UINT8> stored;  // one byte per element
    std::vector<UINT64> expected;
  } cases[] = {
      {{3, 1, 2}, {3, 1, 2}}, {{1, 2, 3}, {1, 2, 3}},
      {{3, 9, 1}, {3, 2, 1}},  // an element that names no option leaves its position
      {{2}, {2, 1, 3}},        // fewer elements than options
      {{0, 0, 0}, {1, 2, 3}},  // an order never stored
  };
  for (const Case& c : cases) {
    UINT64 values[] = {1, 2, 3};
    UINT16 ids[] = {0x101, 0x102, 0x103};
    SortOptionsByStoredOrder(ids, values, 3, c.stored.data(), c.stored.size(), 1);
    EXPECT_EQ(std::vector<UINT64>(values, values + 3), c.expected);
    for (int i = 0; i < 3; i++) EXPECT_EQ(ids[i], 0x100 + values[i]) << "ids move with their values";
  }
  // Two-byte elements compare both bytes.
  UINT64 wide[] = {0x0102, 0x0201};
  UINT16 ids[] = {1, 2};
  const UINT8 stored[] = {0x01, 0x02, 0x02, 0x01};  // 0x0201, 0x0102
  SortOptionsByStoredOrder(ids, wide, 2, stored, 2, 2);
  EXPECT_EQ(wide[0], 0x0201u);
}

TEST(OrderedValuesTest, PackedValueIsZeroFilledAndCapped) {
  const UINT64 values[] = {3, 1, 2};
  UINT8 buffer[8];
  memset(buffer, 0xEE, sizeof buffer);
  PackOrderedValues(values, 3, 1, 5, buffer);
  EXPECT_EQ(std::vector<UINT8>(buffer, buffer + 6), (std::vector<UINT8>{3, 1, 2, 0, 0, 0xEE}));
  // More options than containers: only the containers are written.
  memset(buffer, 0xEE, sizeof buffer);
  PackOrderedValues(values, 3, 2, 2, buffer);
  EXPECT_EQ(std::vector<UINT8>(buffer, buffer + 5), (std::vector<UINT8>{3, 0, 1, 0, 0xEE}));
}

}  // namespace
