/*
 * Keeps an array of child pointers beside the control's own sibling chain and rebuilds the chain
 * from it on request. Adding and removing a child changes just the array and calls Layout; the
 * chain itself is rewritten when ApplyOrder calls RelinkChildren. The array holds plain addresses
 * without owning the children, so a child has to leave it on removal, before the next relinking
 * reads through the pointers.
 */
#include "widgets/ChildLayout.h"

#include "engine/base/BaseLib.h"
#include "gui/tree/Control.h"

namespace {

// The extra zeroed entry is the null that follows the last child even when the array is full.
CControl** NewOrderArray(UINT64 Capacity) {
  return static_cast<CControl**>(AllocateZeroedBuffer(UINTN(Capacity + 1) * sizeof(CControl*)));
}

}  // namespace

CChildLayout::CChildLayout() {
  Order = NewOrderArray(kChildOrderGrowth);
  // A failed allocation leaves the capacity at 0, and AppendToOrder then tries again with the
  // first child.
  OrderCapacity = Order != nullptr ? kChildOrderGrowth : 0;
}

CChildLayout::~CChildLayout() { FreePoolAndClear(&Order); }

void CChildLayout::Release() {
  if (References == 0) return;
  if (--References == 0) delete this;
}

void CChildLayout::OnChildAdded(CControl* Control, CControl* Child) {
  AppendToOrder(Child);
  Layout(Control);
}

void CChildLayout::OnChildRemoved(CControl* Control, CControl* Child) {
  // A removed child must never be relinked by a later ApplyOrder: it leaves the order here.
  UINT16 kept = 0;
  for (UINT16 i = 0; i < OrderCount; ++i) {
    if (Order[i] != Child) Order[kept++] = Order[i];
  }
  for (UINT16 i = kept; i < OrderCount; ++i) Order[i] = nullptr;
  OrderCount = kept;
  Layout(Control);
}

BOOLEAN CChildLayout::AppendToOrder(CControl* Child) {
  // The count is 16 bits wide: one more child after 65535 would wrap it to 0 and lose the order.
  if (Child == nullptr || OrderCount == 0xFFFF) return FALSE;
  if (Order == nullptr || OrderCount >= OrderCapacity) {
    const UINT64 capacity = OrderCapacity + kChildOrderGrowth;
    CControl** grown = NewOrderArray(capacity);
    if (grown == nullptr) return FALSE;
    for (UINT16 i = 0; i < OrderCount; ++i) grown[i] = Order[i];
    FreePoolAndClear(&Order);
    Order = grown;
    OrderCapacity = capacity;
  }
  Order[OrderCount++] = Child;
  return TRUE;
}

// With the chain A, B, C, D and the order C, A, the unlisted B and D are set aside first, then C
// and A are linked and B and D follow: C, A, B, D.
VOID RelinkChildren(CControl* Control, CControl* const* Order, UINT32 Count) {
  CControl* first = nullptr;
  CControl* last = nullptr;
  auto link = [&](CControl* child) {
    child->PreviousSibling = last;
    child->NextSibling = nullptr;
    if (last != nullptr) last->NextSibling = child;
    if (first == nullptr) first = child;
    last = child;
  };
  auto listed = [&](const CControl* child) {
    for (UINT32 i = 0; i < Count; ++i) {
      if (Order[i] == child) return TRUE;
    }
    return FALSE;
  };
  // Unlisted children keep their old relative order after the listed ones.
  CControl* rest = nullptr;
  CControl* restLast = nullptr;
  // This pass must finish before link runs, as link overwrites the NextSibling pointers the walk
  // follows; next is saved for the same reason.
  for (CControl* child = Control->FirstChild; child != nullptr;) {
    CControl* next = child->NextSibling;
    if (!listed(child)) {
      child->PreviousSibling = restLast;
      child->NextSibling = nullptr;
      if (restLast != nullptr) restLast->NextSibling = child;
      if (rest == nullptr) rest = child;
      restLast = child;
    }
    child = next;
  }
  for (UINT32 i = 0; i < Count; ++i) {
    CControl* child = Order[i];
    // Entries named twice or no longer children of the control are passed over.
    BOOLEAN seen = FALSE;
    for (UINT32 j = 0; j < i; ++j) seen = seen || Order[j] == child;
    if (child == nullptr || seen || child->Parent != Control) continue;
    link(child);
  }
  for (CControl* child = rest; child != nullptr;) {
    CControl* next = child->NextSibling;
    link(child);
    child = next;
  }
  Control->FirstChild = first;
  Control->LastChild = last;
}

void CChildLayout::ApplyOrder(CControl* Control) {
  if (Control == nullptr || OrderCount == 0) return;
  RelinkChildren(Control, Order, OrderCount);
  Layout(Control);
}
