// The element tree: the link operations as their edge cases have them, the look-ups (by id never
// the start node, by record the start node first), a page built from its static rows (links by
// item number, the records' roles and handlers, the layout rows applied) and refused when its rows
// name a missing parent, a second root or each other, and the two releases: a tree built node by
// node frees only the form pages' own records, a page tree frees its records and payloads but
// leaves shared records and the nodes' storage.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/LayoutAttributes.h"
#include "platform/core/Services.h"
#include "setupapp/ElementTree.h"
#include "tests/support/DriverBoot.h"

namespace {

using ElementTree = driverboot::DriverTest;

// Nodes a, b, c, ... in one array, all fields zero.
struct Nodes {
  // The vector value-initializes its elements, so links and data start null. It is never resized
  // afterwards, so pointers taken to its elements stay valid as long as the Nodes object lives.
  explicit Nodes(size_t n) : nodes(n) {}
  UiElementNode& operator[](size_t i) { return nodes[i]; }
  std::vector<UiElementNode> nodes;
};

std::vector<UiElementNode*> Children(const UiElementNode& parent) {
  std::vector<UiElementNode*> out;
  // The walk stops after ten children, so links that run in a circle fail the comparison instead
  // of hanging the test. It follows Next only; Prev needs its own checks.
  for (UiElementNode* c = parent.FirstChild; c != nullptr && out.size() < 10; c = c->Next) out.push_back(c);
  return out;
}

TEST_F(ElementTree, AppendingMakesTheChildLastAndLeavesTheParentsOtherFields) {
  Nodes n(4);
  UiElementNode& parent = n[0];
  // Non-zero values, so that an append that cleared or overwrote the parent's own fields would
  // show.
  parent.ElementId = 7, parent.ItemNumber = 9, parent.Dirty = kDirtyRebind;
  AppendChildElement(&parent, &n[1]);
  EXPECT_EQ(parent.FirstChild, &n[1]);
  EXPECT_EQ(n[1].Parent, &parent);
  EXPECT_EQ(parent.ElementId, 7u);
  EXPECT_EQ(parent.ItemNumber, 9u);
  EXPECT_EQ(parent.Dirty, kDirtyRebind);
  EXPECT_EQ(parent.Next, nullptr);
  AppendChildElement(&parent, &n[2]);
  AppendChildElement(&parent, &n[3]);
  EXPECT_EQ(Children(parent), (std::vector<UiElementNode*>{&n[1], &n[2], &n[3]}));
  EXPECT_EQ(n[3].Prev, &n[2]);
  EXPECT_EQ(n[2].Prev, &n[1]);
  EXPECT_EQ(n[3].Next, nullptr);
}

TEST_F(ElementTree, RemovingAChildRelinksItsSiblingsAndTheChildKeepsItsLinks) {
  struct Case {
    const char* what;
    size_t removed;  // 1, 2 or 3 of three children
    std::vector<size_t> left;
  } cases[] = {
      {"the first", 1, {2, 3}},
      {"the middle one", 2, {1, 3}},
      {"the last", 3, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh nodes for each case: a removed child keeps its old links, which would leak into the
    // next case.
    Nodes n(4);
    for (size_t i = 1; i <= 3; ++i) AppendChildElement(&n[0], &n[i]);
    // Taken before the removal, because the child must still hold these same pointers after it.
    // For the middle case they are n[1] and n[3].
    UiElementNode* prev = n[c.removed].Prev;
    UiElementNode* next = n[c.removed].Next;
    RemoveChildElement(&n[0], &n[c.removed]);
    std::vector<UiElementNode*> expected;
    // The numbers in left index the node array, where 0 is the parent, so {1, 3} stands for n[1]
    // and n[3].
    for (size_t i : c.left) expected.push_back(&n[i]);
    EXPECT_EQ(Children(n[0]), expected);
    EXPECT_EQ(n[c.removed].Prev, prev) << "the child keeps its own links";
    EXPECT_EQ(n[c.removed].Next, next);
    EXPECT_EQ(n[c.removed].Parent, &n[0]);
  }
  // A child of another parent, or none at all, changes nothing.
  Nodes n(3);
  AppendChildElement(&n[0], &n[1]);
  // n[2] was never linked, so its Parent is null. The next call is the reverse: n[1] is linked,
  // but under n[0] and not under the node given.
  RemoveChildElement(&n[0], &n[2]);
  RemoveChildElement(&n[2], &n[1]);
  EXPECT_EQ(Children(n[0]), std::vector<UiElementNode*>{&n[1]});
}

TEST_F(ElementTree, ByIdTheSearchPassesOverItsStartNodeByRecordItLooksThereFirst) {
  // 0 -> [1 -> [3], 2]; the ids repeat so that the order decides.
  Nodes n(4);
  AppendChildElement(&n[0], &n[1]);
  AppendChildElement(&n[0], &n[2]);
  AppendChildElement(&n[1], &n[3]);
  // The visiting order from n[0] is 1, 3, 2. Nodes 2 and 3 share 0x300, so a search going level by
  // level would return n[2] and fail the check below.
  n[0].ElementId = 0x100;
  n[1].ElementId = 0x200;
  n[2].ElementId = 0x300;
  n[3].ElementId = 0x300;
  EXPECT_EQ(FindElementById(&n[0], 0x100), nullptr) << "never the start node";
  EXPECT_EQ(FindElementById(&n[0], 0x300), &n[3]) << "a child's subtree before its next sibling";
  EXPECT_EQ(FindElementById(&n[0], 0x200), &n[1]);
  EXPECT_EQ(FindElementById(&n[1], 0x300), &n[3]);
  EXPECT_EQ(FindElementById(&n[0], 0x999), nullptr);
  UiDataRecord a{}, b{};
  n[0].Data = &a;
  n[2].Data = &b;
  n[3].Data = &b;
  EXPECT_EQ(FindElementByData(&a, &n[0]), &n[0]) << "the start node first";
  // n[0] holds the other record, so the search descends and meets n[3] through n[1] before it
  // reaches n[2]. Started at n[2], it matches there at once, where the look-up by id would have
  // passed over it.
  EXPECT_EQ(FindElementByData(&b, &n[0]), &n[3]);
  EXPECT_EQ(FindElementByData(&b, &n[2]), &n[2]);
}

// ---- pages from rows ---------------------------------------------------------------------------------

UINTN EFIAPI Handler(UiDataRecord*) { return 0; }

// Item 1 gets a role its row does not carry, which proves the function was asked. The others
// return their string id, so item 2 ends with SubKind 0x53.
UINT32 RoleByItem(const PageTableRow* Row) { return Row->ItemNumber == 1 ? kRoleConfirmDialog : Row->StringId; }

TEST_F(ElementTree, APageIsBuiltFromItsRowsWithRolesHandlersAndLayout) {
  const PageTableRow rows[] = {
      MakePageRow(nullptr, 0, 0, kElementPage, 0, 1, 0x100),
      MakePageRow(reinterpret_cast<VOID*>(&Handler), 0x53, kValueU8, kElementLabel, 1, 2, 0x101),
      MakePageRow(nullptr, 0x4E, 0, kElementPack, 1, 3, 0x102),
      MakePageRow(reinterpret_cast<VOID*>(&Handler), 0x52, 0, kElementSettingRow, 3, 4, 0x103),
  };
  const UINT32 width = 640;
  // The rows of element 0x101 close with an attribute of 0, and the table closes with an all-zero
  // row. No row names 0x100, so the root must end without attributes.
  LayoutAttributeRow layout[] = {{0x101, kAttrWidth, {}}, {0x101, 0, {}}, {0, 0, {}}};
  std::memcpy(layout[0].Value, &width, sizeof width);
  // The slot selects which payload field receives a row's handler. The page is built once for
  // each, and the field not selected must stay null.
  for (UINT8 slot : {kHandlerOnCommit, kHandlerOnAction}) {
    SCOPED_TRACE(slot);
    // Counted before the build, so the equal count after the release covers every pool block the
    // build took.
    const size_t before = hosted::pool::LiveBlocks();
    UiElementNode* nodes = nullptr;
    ASSERT_EQ(BuildPageTree(rows, 4, layout, RoleByItem, slot, &nodes), EFI_SUCCESS);
    UiElementNode& root = nodes[0];
    // Nodes lie in row order, while the links come from item numbers: rows 2 and 3 name parent 1,
    // and row 4 names parent 3, so nodes[3] hangs below nodes[2].
    EXPECT_EQ(Children(root), (std::vector<UiElementNode*>{&nodes[1], &nodes[2]}));
    EXPECT_EQ(Children(nodes[2]), std::vector<UiElementNode*>{&nodes[3]});
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      UiDataRecord* record = ElementData(&nodes[i]);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->Kind, kRecordItem);
      auto* payload = static_cast<ItemPayload*>(record->Payload);
      ASSERT_NE(payload, nullptr);
      EXPECT_EQ(payload->StringId, rows[i].StringId);
      const ITEM_HANDLER expected = rows[i].Handler != nullptr ? &Handler : nullptr;
      EXPECT_EQ(slot == kHandlerOnCommit ? payload->OnCommit : payload->OnAction, expected);
      EXPECT_EQ(slot == kHandlerOnCommit ? payload->OnAction : payload->OnCommit, nullptr);
      EXPECT_EQ(nodes[i].HasHandler, rows[i].Handler != nullptr ? 1 : 0);
      EXPECT_EQ(nodes[i].Dirty, kDirtyRebind);
      EXPECT_EQ(nodes[i].ElementKind, rows[i].ElementKind);
      EXPECT_EQ(nodes[i].ValueType, rows[i].ValueType);
      EXPECT_EQ(nodes[i].ElementId, rows[i].ElementId);
      EXPECT_EQ(nodes[i].ItemNumber, rows[i].ItemNumber);
    }
    EXPECT_EQ(ElementData(&nodes[0])->SubKind, kRoleConfirmDialog) << "the builder's role";
    EXPECT_EQ(ElementData(&nodes[1])->SubKind, 0x53u) << "a string id otherwise";
    const LayoutAttribute* w = FindLayoutAttribute(nodes[1].Attributes, kAttrWidth);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(nodes[0].Attributes, nullptr);
    FreePageTreeNodes(&nodes);
    EXPECT_EQ(nodes, nullptr);
    EXPECT_EQ(hosted::pool::LiveBlocks(), before) << "records, payloads, lists and the array given back";
  }
}

TEST_F(ElementTree, RowsWithoutAParentTheyNameOrWithASecondRootOrACycleBuildNothing) {
  // In the first case item 2 names parent 7, but only items 1 and 2 exist. Parent 0 marks a root,
  // so a second 0 is refused, as is a first row whose parent is 2. In the last case items 2 and 3
  // name each other, so neither can be reached from root 1.
  struct Case {
    const char* what;
    std::vector<PageTableRow> rows;
    EFI_STATUS status;
  } cases[] = {
      {"a parent no row has",
       {MakePageRow(nullptr, 0, 0, kElementPage, 0, 1, 1), MakePageRow(nullptr, 0, 0, kElementLabel, 7, 2, 2)},
       EFI_NOT_FOUND},
      {"a second root",
       {MakePageRow(nullptr, 0, 0, kElementPage, 0, 1, 1), MakePageRow(nullptr, 0, 0, kElementLabel, 0, 2, 2)},
       EFI_INVALID_PARAMETER},
      {"a first row with a parent",
       {MakePageRow(nullptr, 0, 0, kElementPage, 2, 1, 1), MakePageRow(nullptr, 0, 0, kElementLabel, 1, 2, 2)},
       EFI_INVALID_PARAMETER},
      {"two rows that name each other",
       {MakePageRow(nullptr, 0, 0, kElementPage, 0, 1, 1), MakePageRow(nullptr, 0, 0, kElementLabel, 3, 2, 2),
        MakePageRow(nullptr, 0, 0, kElementLabel, 2, 3, 3)},
       EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = hosted::pool::LiveBlocks();
    // A non-null start value that is never dereferenced: the null check below passes only if the
    // refused build itself cleared the pointer.
    UiElementNode* nodes = reinterpret_cast<UiElementNode*>(1);
    EXPECT_EQ(BuildPageTree(c.rows.data(), c.rows.size(), nullptr, nullptr, kHandlerOnCommit, &nodes), c.status);
    EXPECT_EQ(nodes, nullptr);
    EXPECT_EQ(hosted::pool::LiveBlocks(), before) << "nothing is kept";
  }
}

// ---- releases ----------------------------------------------------------------------------------------

UiElementNode* NewNode() { return static_cast<UiElementNode*>(AllocateZeroedBuffer(sizeof(UiElementNode))); }
UiDataRecord* NewRecord(UINT32 role) {
  auto* r = static_cast<UiDataRecord*>(AllocateZeroedBuffer(sizeof(UiDataRecord)));
  r->Kind = kRecordEngine;
  r->SubKind = role;
  return r;
}

TEST_F(ElementTree, ATreeBuiltNodeByNodeFreesOnlyTheFormPagesOwnRecords) {
  const size_t before = hosted::pool::LiveBlocks();
  // A form page (its record the tree's own) holding a row whose record belongs to the advanced page.
  UiElementNode* page = NewNode();
  UiElementNode* row = NewNode();
  UiElementNode* value = NewNode();
  page->Data = NewRecord(kRoleFormPage);
  UiDataRecord* kept = NewRecord(kRoleFormRow);
  row->Data = kept;
  // A marker value and not an address, so the release must neither read through it nor free it.
  value->Data = reinterpret_cast<UiDataRecord*>(kNoElementData);
  LayoutAttributeRow layout[] = {{0x10012, kAttrX, {}}, {0x10012, 0, {}}, {0, 0, {}}};
  // Layout rows are matched by element id, so the id has to be set before the attributes are
  // applied.
  row->ElementId = 0x10012;
  AppendChildElement(page, row);
  AppendChildElement(row, value);
  ASSERT_EQ(ApplyLayoutAttributes(page, layout), EFI_SUCCESS);
  // Makes sure there is an attribute list to release; without one the block count below would not
  // cover it.
  ASSERT_NE(row->Attributes, nullptr);
  FreeElementTree(page);
  // Three nodes, two records and the attribute list were live. All are gone but the kRoleFormRow
  // record, hence one block above the start.
  EXPECT_EQ(hosted::pool::LiveBlocks(), before + 1) << "only the row's record is left";
  FreePoolAndClear(&kept);
  EXPECT_EQ(hosted::pool::LiveBlocks(), before);
}

TEST_F(ElementTree, APageTreesReleaseLeavesSharedRecordsAndTheEnginesPayloads) {
  const PageTableRow rows[] = {
      MakePageRow(nullptr, 0, 0, kElementPage, 0, 1, 0x100),
      MakePageRow(nullptr, 0, 0, kElementOptionList, 1, kPopupListItemNumber, 0x101),
      MakePageRow(nullptr, 0, 0, kElementLabel, 1, 3, 0x102),
  };
  UiElementNode* nodes = nullptr;
  ASSERT_EQ(BuildPageTree(rows, 3, nullptr, nullptr, kHandlerOnCommit, &nodes), EFI_SUCCESS);
  // The list's record is shared with its callers; the label shows an engine control.
  UiDataRecord* shared = ElementData(&nodes[1]);
  // Set after the build, and it is what makes the release pass over this record while it clears
  // the Data of the other two nodes.
  shared->Shared = 1;
  UiDataRecord* label = ElementData(&nodes[2]);
  // The payload from the build is freed here because the pointer is about to be replaced, and
  // nothing else would still reach that block.
  FreePoolAndClear(&label->Payload);
  // Static storage, not a pool block, so the release must leave it alone when it frees the label's
  // record.
  static SetupControlRecord control{};
  label->Kind = kRecordEngine;
  label->Payload = &control;
  label->Text = static_cast<UINT8*>(AllocateZeroedBuffer(4));
  // A made-up non-null value, there only to show that the release clears the field.
  nodes[2].Widget = reinterpret_cast<VOID*>(0x1234);
  // Takes the root node itself, not the address of the pointer, so nodes still points at the array
  // for the checks that follow.
  FreePageTree(&nodes[0]);
  EXPECT_EQ(nodes[1].Data, shared) << "a shared record stays";
  EXPECT_EQ(nodes[2].Data, nullptr);
  EXPECT_EQ(nodes[2].Widget, nullptr);
  EXPECT_EQ(nodes[0].Data, nullptr);
  // The shared record and its payload go with their owner; the array is the caller's.
  FreePoolAndClear(&shared->Payload);
  // Freed after its payload, which is reached through this record.
  FreePoolAndClear(&shared);
  FreePoolAndClear(&nodes);
}

}  // namespace
