/*
 * Exercises two helpers that edit the layout lists: one appends records to a singly linked
 * attribute list through its head pointer, the other deletes table rows by item number in place.
 * The append test checks order, lengths and bytes, then makes allocation fail. The removal test
 * runs a table of cases and compares both the returned count and each row left in the array.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/BaseLib.h"
#include "engine/model/LayoutLists.h"
#include "tests/engine/CountedPool.h"

namespace {

TEST(LayoutLists, AppendValueRecordKeepsOrder) {
  counted::Pool services;
  LayoutAttribute* head = nullptr;
  const UINT32 wide = 0x11223344;
  ASSERT_EQ(AppendValueRecord(&head, 301, 4, &wide), EFI_SUCCESS);
  ASSERT_EQ(AppendValueRecord(&head, 302, 1, "\x07"), EFI_SUCCESS);
  // A length of zero goes with a null value and still makes a record of its own.
  ASSERT_EQ(AppendValueRecord(&head, 303, 0, nullptr), EFI_SUCCESS);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->Id, 301u);
  EXPECT_EQ(head->Length, 4);
  EXPECT_EQ(0, memcmp(head->Value, &wide, 4));
  ASSERT_NE(head->Next, nullptr);
  EXPECT_EQ(head->Next->Id, 302u);
  EXPECT_EQ(head->Next->Value[0], 7);
  ASSERT_NE(head->Next->Next, nullptr);
  EXPECT_EQ(head->Next->Next->Id, 303u);
  EXPECT_EQ(head->Next->Next->Next, nullptr);
  while (head != nullptr) {
    // Next is read before the node is freed. The loop leaves head null, so the failing append
    // below starts from an empty list.
    LayoutAttribute* next = head->Next;
    FreePoolAndClear(&head);
    head = next;
  }
  counted::gFailAllocations = true;
  EXPECT_EQ(AppendValueRecord(&head, 1, 1, "x"), EFI_OUT_OF_RESOURCES);
}

TEST(LayoutLists, RemoveListItemsById) {
  struct Case {
    const char* what;
    std::vector<UINT32> items;  // item numbers; 0 is the zero row
    std::vector<UINT32> ids;
    std::vector<UINT32> left;
    // Rows up to and including the zero row: {1, 2, 3, 0} without 1 gives 3.
    UINTN count;
  } cases[] = {
      {"first of three", {1, 2, 3, 0}, {1}, {2, 3, 0, 0}, 3},
      {"middle and last", {1, 2, 3, 0}, {3, 2}, {1, 0, 0, 0}, 2},
      {"nothing matches", {1, 2, 3, 0}, {9}, {1, 2, 3, 0}, 4},
      {"all", {4, 5, 0}, {4, 5}, {0, 0, 0}, 1},
      {"rows after the zero row are not looked at", {1, 0, 1}, {1}, {0, 1, 0}, 1},
      {"no zero row within the count", {1, 2}, {7}, {1, 2}, 2},
      {"removal from a table without a zero row", {1, 2}, {1}, {2, 0}, 2},
  };
  for (const Case& c : cases) {
    std::vector<PageTableRow> rows(c.items.size());
    for (size_t i = 0; i < rows.size(); i++) {
      rows[i] = {};
      rows[i].ItemNumber = c.items[i];
      // Ten times the item number, so a row moved only in part shows up.
      rows[i].ElementId = c.items[i] * 10;
    }
    UINTN count = rows.size();
    ASSERT_EQ(RemoveListItemsById(rows.data(), &count, c.ids.data(), c.ids.size()), EFI_SUCCESS) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
    for (size_t i = 0; i < rows.size(); i++) {
      EXPECT_EQ(rows[i].ItemNumber, c.left[i]) << c.what << " row " << i;
      EXPECT_EQ(rows[i].ElementId, c.left[i] * 10) << c.what << " row " << i << " moved whole";
    }
  }
  PageTableRow row{};
  UINTN count = 0;
  EXPECT_EQ(RemoveListItemsById(&row, &count, nullptr, 0), EFI_UNSUPPORTED);
  count = 1;
  EXPECT_EQ(RemoveListItemsById(nullptr, &count, nullptr, 0), EFI_UNSUPPORTED);
}

}  // namespace
