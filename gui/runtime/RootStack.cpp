/*
 * Keeps replaced roots in a growing array, last in first out; an entry's reference is taken by
 * Push and passes to whoever calls Pop.
 */
#include "gui/runtime/RootStack.h"

#include <cstring>

#include "gui/tree/Control.h"

namespace {
// Room for the two roots a session stack usually holds; it doubles beyond that.
constexpr UINT32 kFirstCapacity = 2;
}  // namespace

CRootStack::~CRootStack() {
  Clear();
  FreePoolAndClear(&Entries);
}

EFI_STATUS CRootStack::Push(CControl* Root) {
  if (Used == Capacity) {
    // Capacity runs 2, 4, 8 and so on.
    UINT32 capacity = Capacity ? Capacity * 2 : kFirstCapacity;
    auto* grown = static_cast<CControl**>(AllocateZeroedBuffer(capacity * sizeof(CControl*)));
    // The old array is still in place, so a failed push loses nothing.
    if (!grown) return EFI_OUT_OF_RESOURCES;
    if (Entries) memcpy(grown, Entries, Used * sizeof(CControl*));
    FreePoolAndClear(&Entries);
    Entries = grown;
    Capacity = capacity;
  }
  if (Root) Root->AddRef();
  Entries[Used++] = Root;
  return EFI_SUCCESS;
}

CControl* CRootStack::Pop() {
  if (Used == 0) return nullptr;
  CControl* root = Entries[--Used];
  Entries[Used] = nullptr;
  return root;
}

VOID CRootStack::Clear() {
  while (Used) {
    if (CControl* root = Pop()) root->Release();
  }
}

VOID CRootStack::Forget(const CControl* Root) {
  for (UINT32 i = 0; Root && i < Used; ++i) {
    // No early exit, as a root may have been pushed more than once.
    if (Entries[i] == Root) Entries[i] = nullptr;
  }
}
