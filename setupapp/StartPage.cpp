/*
 * Declines to build pages: the three builders share one helper.
 */
#include "setupapp/StartPage.h"

namespace {

// Nulls the caller's pointer, if given, so a failed build leaves no stale tree behind.
EFI_STATUS NothingBuilt(UiElementNode** Nodes) {
  if (Nodes != nullptr) *Nodes = nullptr;
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS BuildStartPage(UiElementNode** Nodes) { return NothingBuilt(Nodes); }
EFI_STATUS BuildBootPage(UiElementNode** Nodes) { return NothingBuilt(Nodes); }
EFI_STATUS BuildBootPopupPage(UiElementNode** Nodes) { return NothingBuilt(Nodes); }
VOID SaveStartPageLayout() {}
VOID EFIAPI OnBootMenuKey(VOID* Context, VOID* Object, VOID* Cookie) {}
