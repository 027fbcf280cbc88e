/*
 * Links, searches, builds and releases trees of UI nodes joined by parent, first-child and sibling
 * pointers. A page built from table rows keeps its nodes in one array, while each row's record and
 * payload are separate allocations; a node made alone is its own allocation. That difference
 * decides the release: one path frees each node, the other empties the nodes and leaves their
 * array to be freed once. The build reuses the append and page-release routines, so a failed build
 * hands nothing back.
 */
#include "setupapp/ElementTree.h"

#include "engine/base/BaseLib.h"
#include "gui/widget/LayoutAttributes.h"

// ---- links and look-ups ----------------------------------------------------------------------------

VOID AppendChildElement(UiElementNode* Parent, UiElementNode* Child) {
  if (Parent == nullptr || Child == nullptr) return;
  if (Parent->FirstChild == nullptr) {
    Parent->FirstChild = Child;
  } else {
    // There is no tail pointer, so each append walks the whole sibling chain; children therefore
    // stay in the order they were appended.
    UiElementNode* last = Parent->FirstChild;
    while (last->Next != nullptr) last = last->Next;
    Child->Next = nullptr;
    Child->Prev = last;
    last->Next = Child;
  }
  Child->Parent = Parent;
}

VOID RemoveChildElement(UiElementNode* Parent, UiElementNode* Child) {
  if (Parent == nullptr || Child == nullptr || Parent->FirstChild == nullptr) return;
  // Walks back to the head of the chain, then forward to Child. A node whose Prev points at itself
  // counts as the head, otherwise the backward walk would never end.
  UiElementNode* node = Parent->FirstChild;
  // The first child recorded may not be the first of the chain.
  while (node->Prev != nullptr && node->Prev != node) node = node->Prev;
  while (node != nullptr && node != Child) node = node->Next;
  // Child is not in this parent's chain, so no link is touched.
  if (node == nullptr) return;
  if (Child->Prev != nullptr) Child->Prev->Next = Child->Next;
  if (Child->Next != nullptr) Child->Next->Prev = Child->Prev;
  // Child's own links are still intact here, so they supply the replacement. In a chain A, B, C
  // with B recorded as first, removing B records A; if B heads the chain, C is recorded, and an
  // only child leaves null.
  if (Parent->FirstChild == Child) Parent->FirstChild = Child->Prev != nullptr ? Child->Prev : Child->Next;
}

UiElementNode* FindElementById(UiElementNode* Start, UINT32 Id) {
  if (Start == nullptr) return nullptr;
  for (UiElementNode* child = Start->FirstChild; child != nullptr; child = child->Next) {
    if (child->ElementId == Id) return child;
    // A child's whole subtree is searched before its next sibling, so with duplicate ids a deep
    // match under an earlier child wins over a later sibling.
    if (UiElementNode* found = FindElementById(child, Id)) return found;
  }
  return nullptr;
}

UiElementNode* FindElementByData(UiDataRecord* Record, UiElementNode* Start) {
  if (Start == nullptr) return nullptr;
  // Compares record addresses, not contents; a null Record matches the first node that has no
  // record.
  if (Start->Data == Record) return Start;
  for (UiElementNode* child = Start->FirstChild; child != nullptr; child = child->Next) {
    if (UiElementNode* found = FindElementByData(Record, child)) return found;
  }
  return nullptr;
}

UINT32 EFIAPI GetElementSubKind(UiElementNode* Node) {
  const UiDataRecord* record = ElementData(Node);
  return record != nullptr ? record->SubKind : 0;
}

UINT32 EFIAPI GetWidgetRecordSubKind(UiElementNode* Record) {
  if (Record == nullptr || reinterpret_cast<UINTN>(Record) == kNoElementData) return 0;
  return reinterpret_cast<const UiDataRecord*>(Record)->SubKind;
}

// ---- building --------------------------------------------------------------------------------------

namespace {

// Counts Node and its descendants but not Node's own siblings.
UINTN CountNodes(const UiElementNode* Node) {
  UINTN count = 1;
  for (const UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next) count += CountNodes(child);
  return count;
}

}  // namespace

EFI_STATUS BuildPageTree(const PageTableRow* Rows, UINTN Count, const LayoutAttributeRow* Layout, PAGE_ROW_ROLE RoleOf,
                         UINT8 Handler, UiElementNode** Nodes) {
  if (Nodes == nullptr) return EFI_INVALID_PARAMETER;
  *Nodes = nullptr;
  if (Rows == nullptr || Count == 0) return EFI_INVALID_PARAMETER;
  auto* nodes = static_cast<UiElementNode*>(AllocateZeroedBuffer(Count * sizeof(UiElementNode)));
  if (nodes == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = EFI_SUCCESS;
  for (UINTN i = 0; i < Count && !EFI_ERROR(status); ++i) {
    const PageTableRow& row = Rows[i];
    auto* record = static_cast<UiDataRecord*>(AllocateZeroedBuffer(sizeof(UiDataRecord)));
    auto* payload = static_cast<ItemPayload*>(AllocateZeroedBuffer(sizeof(ItemPayload)));
    // Neither block hangs on a node yet, so the cleanup at the end could not reach them; they are
    // released here.
    if (record == nullptr || payload == nullptr) {
      FreePoolAndClear(&record);
      FreePoolAndClear(&payload);
      status = EFI_OUT_OF_RESOURCES;
      break;
    }
    payload->StringId = row.StringId;
    auto handler = reinterpret_cast<ITEM_HANDLER>(row.Handler);
    // Any value other than kHandlerOnAction puts the handler in OnCommit.
    if (Handler == kHandlerOnAction)
      payload->OnAction = handler;
    else
      payload->OnCommit = handler;
    record->Kind = kRecordItem;
    record->SubKind = RoleOf != nullptr ? RoleOf(&row) : row.StringId;
    record->Payload = payload;
    UiElementNode& node = nodes[i];
    node.Data = record;
    node.ValueType = row.ValueType;
    node.ElementKind = row.ElementKind;
    node.ElementId = row.ElementId;
    node.ItemNumber = row.ItemNumber;
    node.Dirty = kDirtyRebind;
    node.HasHandler = row.Handler != nullptr ? 1 : 0;
  }
  // Each row under the row its parent item number names; the first row is the root, and the only
  // one without a parent (a second root would be lost to every release).
  if (!EFI_ERROR(status) && Rows[0].ParentItem != 0) status = EFI_INVALID_PARAMETER;
  // Links in row order, so siblings appear as the table lists them. A parent may stand later in
  // the table, since all nodes already exist. If item numbers repeat, the first matching row
  // becomes the parent; a row naming only itself finds none.
  for (UINTN i = 1; i < Count && !EFI_ERROR(status); ++i) {
    if (Rows[i].ParentItem == 0) {
      status = EFI_INVALID_PARAMETER;
      break;
    }
    UiElementNode* parent = nullptr;
    for (UINTN j = 0; j < Count && parent == nullptr; ++j) {
      if (j != i && Rows[j].ItemNumber == Rows[i].ParentItem) parent = &nodes[j];
    }
    if (parent == nullptr) {
      status = EFI_NOT_FOUND;
      break;
    }
    AppendChildElement(parent, &nodes[i]);
  }
  // Rows that name each other as parents hang on no root.
  if (!EFI_ERROR(status) && CountNodes(&nodes[0]) != Count) status = EFI_INVALID_PARAMETER;
  if (!EFI_ERROR(status) && Layout != nullptr) status = ApplyLayoutAttributes(&nodes[0], Layout);
  if (EFI_ERROR(status)) {
    // Nodes not linked under the root are released one by one.
    for (UINTN i = 0; i < Count; ++i) {
      UiElementNode& node = nodes[i];
      // With its links cleared, each node is released as a tree of one, so no node is visited
      // through another. Nodes after a failed row are still zeroed.
      node.FirstChild = node.Next = node.Prev = node.Parent = nullptr;
      FreePageTree(&node);
    }
    FreePoolAndClear(&nodes);
    return status;
  }
  *Nodes = nodes;
  return EFI_SUCCESS;
}

// ---- releasing -------------------------------------------------------------------------------------

namespace {

// Options and Text go with the record in either case; WithPayload tells whether the payload
// belongs to it too.
VOID FreeRecord(UiDataRecord** Record, BOOLEAN WithPayload) {
  UiDataRecord* record = *Record;
  if (record == nullptr) return;
  FreePoolAndClear(&record->Options);
  FreePoolAndClear(&record->Text);
  if (WithPayload) FreePoolAndClear(&record->Payload);
  FreePoolAndClear(Record);
}

}  // namespace

VOID FreeElementTree(UiElementNode* Node) {
  if (Node == nullptr) return;
  UiElementNode* child = Node->FirstChild;
  while (child != nullptr) {
    // The sibling link must be read first, because the recursive call frees the child that holds
    // it.
    UiElementNode* next = child->Next;
    FreeElementTree(child);
    child = next;
  }
  UiDataRecord* record = ElementData(Node);
  // The payload of a form page's record is left alone, and records of other roles are not freed
  // here.
  if (record != nullptr && record->SubKind == kRoleFormPage) FreeRecord(&record, FALSE);
  FreeLayoutAttributeList(&Node->Attributes);
  FreePoolAndClear(&Node);
}

VOID EFIAPI FreePageTree(UiElementNode* Node) {
  if (Node == nullptr) return;
  UiElementNode* child = Node->FirstChild;
  while (child != nullptr) {
    UiElementNode* next = child->Next;
    FreePageTree(child);
    child = next;
  }
  FreeLayoutAttributeList(&Node->Attributes);
  UiDataRecord* record = ElementData(Node);
  // A shared record stays attached to its node, since other nodes may still use it.
  if (record != nullptr && !record->Shared) {
    // An engine record's payload is the forms model's; an item's is the page's own.
    FreeRecord(&record, record->Kind == kRecordItem);
    // Clearing the pointer keeps a second release from reaching the freed record.
    Node->Data = nullptr;
  }
  Node->Widget = nullptr;
}

VOID FreePageTreeNodes(UiElementNode** Nodes) {
  if (Nodes == nullptr || *Nodes == nullptr) return;
  // Records and attribute lists are reachable only through the nodes, so they go before the array.
  // The root is the array's first element, so its address frees the whole block.
  FreePageTree(*Nodes);
  FreePoolAndClear(Nodes);
}

UiElementNode* NewElementNode(UINT32 ElementKind, UINT32 ElementId, UINT32 RecordKind, UINT32 SubKind, VOID* Payload,
                              UINT8 State) {
  auto* node = static_cast<UiElementNode*>(AllocateZeroedBuffer(sizeof(UiElementNode)));
  auto* record = static_cast<UiDataRecord*>(AllocateZeroedBuffer(sizeof(UiDataRecord)));
  // One allocation may have succeeded, so both pointers are released.
  if (node == nullptr || record == nullptr) {
    FreePoolAndClear(&node);
    FreePoolAndClear(&record);
    return nullptr;
  }
  record->Kind = RecordKind;
  record->SubKind = SubKind;
  record->Payload = Payload;
  record->State = State;
  node->Data = record;
  node->ElementKind = ElementKind;
  node->ElementId = ElementId;
  node->Dirty = kDirtyRebind;
  return node;
}
