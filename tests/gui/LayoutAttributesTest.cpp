// Layout tables into element attribute lists: the width each attribute id keeps, the skipped ids,
// positions and sizes scaled to 1280 x 1024, 800 x 600 and 2048 wide, and how a tree takes a table
// (runs found by node id, empty runs, nodes without a run, the descendants but not the siblings).
#include "gui/widget/LayoutAttributes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/DriverBoot.h"

namespace {

LayoutAttributeRow Row(UINT32 node, UINT32 id, uint64_t value) {
  LayoutAttributeRow row{node, id, {}};
  std::memcpy(row.Value, &value, sizeof value);
  return row;
}

LayoutAttributeRow GuidRow(UINT32 node, UINT32 id) {
  LayoutAttributeRow row{node, id, {}};
  for (int i = 0; i < 16; ++i) row.Value[i] = static_cast<UINT8>(0xA0 + i);
  return row;
}

std::vector<std::pair<UINT32, UINT16>> IdsAndLengths(const LayoutAttribute* list) {
  std::vector<std::pair<UINT32, UINT16>> out;
  for (; list != nullptr; list = list->Next) out.push_back({list->Id, list->Length});
  return out;
}

int64_t Signed32(const LayoutAttribute* a) {
  int32_t v = 0;
  std::memcpy(&v, a->Value, 4);
  return v;
}
uint64_t Unsigned(const LayoutAttribute* a) {
  uint64_t v = 0;
  std::memcpy(&v, a->Value, a->Length < 8 ? a->Length : 8);
  return v;
}

class LayoutAttributesTest : public driverboot::DriverTest {};

TEST_F(LayoutAttributesTest, EveryIdKeepsTheWidthOfItsClassAndIdsInNoClassAreSkipped) {
  // The classes as the layout tables use them, range by range; every id up to 1100 not listed
  // here is skipped.
  struct Range {
    UINT32 first;
    UINT32 last;
    UINT16 width;
  } ranges[] = {
      {301, 306, 4},  {309, 309, 16}, {310, 310, 4},  {312, 312, 1},   {313, 313, 16}, {314, 317, 4},  {322, 323, 4},
      {324, 324, 16}, {326, 327, 16}, {328, 332, 1},  {333, 334, 4},   {335, 335, 1},  {336, 347, 4},  {348, 349, 1},
      {350, 351, 4},  {352, 355, 1},  {356, 361, 8},  {362, 365, 4},   {366, 366, 1},  {367, 368, 16}, {370, 371, 16},
      {372, 373, 2},  {375, 376, 2},  {377, 379, 16}, {381, 381, 16},  {382, 386, 2},  {387, 387, 8},  {388, 388, 1},
      {389, 389, 4},  {390, 395, 1},  {397, 397, 4},  {398, 401, 1},   {402, 404, 4},  {405, 406, 1},  {407, 407, 4},
      {408, 409, 1},  {501, 510, 16}, {512, 513, 4},  {514, 516, 16},  {517, 518, 4},  {519, 526, 16}, {527, 528, 4},
      {529, 536, 16}, {537, 538, 4},  {539, 548, 16}, {549, 558, 2},   {559, 561, 16}, {562, 564, 2},  {565, 571, 16},
      {573, 581, 16}, {582, 597, 2},  {599, 605, 2},  {1000, 1024, 4},
  };
  std::vector<UINT16> expected(1101, 0);
  for (const Range& r : ranges)
    for (UINT32 id = r.first; id <= r.last; ++id) expected[id] = r.width;

  std::vector<LayoutAttributeRow> rows;
  for (UINT32 id = 1; id <= 1100; ++id) rows.push_back(Row(0x10, id, 0));
  rows.push_back(Row(0x10, 0, 0));
  LayoutAttribute* list = nullptr;
  ASSERT_EQ(BuildLayoutAttributeList(&list, rows.data()), EFI_SUCCESS);
  std::vector<std::pair<UINT32, UINT16>> want;
  for (UINT32 id = 1; id <= 1100; ++id)
    if (expected[id] != 0) want.push_back({id, expected[id]});
  EXPECT_EQ(IdsAndLengths(list), want);
  for (UINT32 skipped :
       {307u, 308u, 311u, 318u, 321u, 325u, 369u, 374u, 380u, 396u, 410u, 500u, 511u, 572u, 598u, 606u, 999u, 1025u}) {
    EXPECT_EQ(expected[skipped], 0) << skipped;
    EXPECT_EQ(FindLayoutAttribute(list, skipped), nullptr) << skipped;
  }
  FreeLayoutAttributeList(&list);
  EXPECT_EQ(list, nullptr);
}

TEST_F(LayoutAttributesTest, PositionsAndSizesScaleToTheScreenTowardZero) {
  struct Case {
    UINT32 width;
    UINT32 height;
    UINT32 id;
    int64_t value;
    int64_t scaled;
  } cases[] = {
      {1024, 768, 303, 200, 200},
      {1280, 1024, 303, 200, 250},
      {1280, 1024, 304, 100, 133},
      {2048, 1536, 301, -10, -20},
      {800, 600, 303, 200, 156},
      {800, 600, 304, 100, 78},
      {800, 600, 301, -10, -7},  // toward 0, not down
      {800, 600, 302, -10, -7},
      {800, 600, 322, 33, 25},
      {800, 600, 323, -33, -25},
      {1280, 1024, 310, 30, 40},
      {1280, 1024, 537, 8, 10},
      {1280, 1024, 538, 3, 4},
      {1280, 1024, 333, -1000, -1250},
      {1024, 768, 303, 0xFFFFFF00, 0xFFFFFF00},   // unsigned ids read all 32 bits
      {2048, 1536, 303, 0xF0000000, 0xFFFFFFFF},  // beyond 32 bits: saturated
      {2048, 1536, 301, 0x7FFFFFF0, 0x7FFFFFFF},
      {1280, 1024, 305, 0xFF102030, 0xFF102030},  // colours stay as they are
      {1280, 1024, 329, 0x180, 0x80},             // one byte kept
      {1280, 1024, 372, 0x12345, 0x2345},         // two bytes kept
      {1280, 1024, 356, 0x123456789, 0x123456789},
  };
  for (const Case& c : cases) {
    SetLayoutScaleForScreen(c.width, c.height);
    const LayoutAttributeRow rows[] = {Row(0x1100, c.id, static_cast<uint64_t>(c.value) & 0xFFFFFFFFFFULL),
                                       Row(0x1100, 0, 0)};
    LayoutAttribute* list = nullptr;
    ASSERT_EQ(BuildLayoutAttributeList(&list, rows), EFI_SUCCESS);
    ASSERT_NE(list, nullptr);
    const LayoutValueClass cls = LayoutAttributeClass(c.id);
    const bool isSigned = cls == kLayoutSignedX || cls == kLayoutSignedY;
    EXPECT_EQ(isSigned ? Signed32(list) : static_cast<int64_t>(Unsigned(list)), c.scaled)
        << c.width << "x" << c.height << " id " << c.id;
    FreeLayoutAttributeList(&list);
  }
}

TEST_F(LayoutAttributesTest, GuidValuesAreCopiedWhole) {
  const LayoutAttributeRow rows[] = {GuidRow(1, 313), GuidRow(1, 581), Row(1, 0, 0)};
  LayoutAttribute* list = nullptr;
  ASSERT_EQ(BuildLayoutAttributeList(&list, rows), EFI_SUCCESS);
  for (const LayoutAttribute* a = list; a != nullptr; a = a->Next) {
    ASSERT_EQ(a->Length, 16);
    EXPECT_EQ(std::memcmp(a->Value, rows[0].Value, 16), 0);
  }
  EXPECT_EQ(IdsAndLengths(list).size(), 2u);
  FreeLayoutAttributeList(&list);
}

TEST_F(LayoutAttributesTest, ATreeTakesTheRunsOfItsNodeIds) {
  const LayoutAttributeRow table[] = {
      Row(0x1100, 301, 0),
      Row(0x1100, 302, 0),
      Row(0x1100, 303, 1024),
      Row(0x1100, 304, 786),
      Row(0x1100, 306, 0xFF000000),
      Row(0x1100, 0, 0),
      Row(0x1200, 0, 0),  // an empty run
      Row(0x1300, 325, 5),
      Row(0x1300, 303, 40),
      Row(0x1300, 0, 0),  // 325 skipped, the rest read
      Row(0x1400, 303, 7),
      Row(0x1400, 0, 0),
      Row(0, 0, 0),
      Row(0x1500, 303, 9),
      Row(0x1500, 0, 0),  // behind the table's end
  };
  SetLayoutScaleForScreen(1024, 768);
  // root(0x1100) -> [a(0x1200), b(0x1300) -> [c(0x1500)], d(0x1600)];  sibling(0x1400) of root
  UiElementNode root{}, a{}, b{}, c{}, d{}, sibling{};
  root.ElementId = 0x1100;
  a.ElementId = 0x1200;
  b.ElementId = 0x1300;
  c.ElementId = 0x1500;
  d.ElementId = 0x1600;
  sibling.ElementId = 0x1400;
  root.FirstChild = &a;
  root.Next = &sibling;
  a.Next = &b;
  b.Next = &d;
  b.FirstChild = &c;
  // Lists made before: the empty run frees a's, d has no run and keeps its own.
  const LayoutAttributeRow old[] = {Row(1, 303, 1), Row(1, 0, 0)};
  ASSERT_EQ(BuildLayoutAttributeList(&a.Attributes, old), EFI_SUCCESS);
  ASSERT_EQ(BuildLayoutAttributeList(&d.Attributes, old), EFI_SUCCESS);
  LayoutAttribute* dList = d.Attributes;

  ASSERT_EQ(ApplyLayoutAttributes(&root, table), EFI_SUCCESS);
  using V = std::vector<std::pair<UINT32, UINT16>>;
  EXPECT_EQ(IdsAndLengths(root.Attributes), (V{{301, 4}, {302, 4}, {303, 4}, {304, 4}, {306, 4}}));
  EXPECT_EQ(Unsigned(FindLayoutAttribute(root.Attributes, 304)), 786u);
  EXPECT_EQ(a.Attributes, nullptr);
  EXPECT_EQ(IdsAndLengths(b.Attributes), (V{{303, 4}}));
  EXPECT_EQ(c.Attributes, nullptr);  // its run lies behind the end row
  EXPECT_EQ(d.Attributes, dList);
  EXPECT_EQ(sibling.Attributes, nullptr);  // a sibling of the node given is no descendant
  for (UiElementNode* n : {&root, &a, &b, &c, &d}) EXPECT_EQ(n->Dirty, kLayoutAppliedLevel) << n->ElementId;
  EXPECT_EQ(sibling.Dirty, 0);

  // Applying again rebuilds the lists in place of the old ones.
  ASSERT_EQ(ApplyLayoutAttributes(&root, table), EFI_SUCCESS);
  EXPECT_EQ(IdsAndLengths(root.Attributes).size(), 5u);
  for (UiElementNode* n : {&root, &a, &b, &c, &d}) FreeLayoutAttributeList(&n->Attributes);
}

TEST_F(LayoutAttributesTest, FreeingStopsAtAnEndNodeOrFreedPoolAndClearsTheOwner) {
  const LayoutAttributeRow rows[] = {Row(1, 301, 1), Row(1, 302, 2), Row(1, 0, 0)};
  LayoutAttribute* list = nullptr;
  ASSERT_EQ(BuildLayoutAttributeList(&list, rows), EFI_SUCCESS);
  FreeLayoutAttributeList(&list);
  EXPECT_EQ(list, nullptr);
  FreeLayoutAttributeList(&list);  // twice is harmless
  FreeLayoutAttributeList(nullptr);
  EXPECT_EQ(BuildLayoutAttributeList(nullptr, rows), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ApplyLayoutAttributes(nullptr, rows), EFI_INVALID_PARAMETER);
}

}  // namespace
