// The forms-UI seam's globals and the neutral defaults used while no graphical setup is present.
#include "engine/session/FormsUi.h"

#include <cstring>

#include "engine/base/BaseLib.h"

// Holds the state shared by the engine and the graphical setup, and the operation table through
// which the engine calls it. The table starts with neutral functions, so calls made before a
// session have a defined result; ResetFormsUi restores them alone, and ResetFormsUiState also
// clears shared globals. The removed-tab list is a growing array whose pointer, count and capacity
// must change together.
UINT32 CurrentPageId;
UINT16 ExternalFormsetsPageId;
UiElementNode** RemovedFormTabs;
UINTN RemovedFormTabCount;
PendingPageRecord PendingPage;
VariableCacheEntry* EntrySnapshot;
UINT32 StartPageIndex;
UINT64 UiStateMask;

namespace {

UINTN RemovedFormTabCapacity;

// Without a graphical setup there is nothing to enter: the caller goes on booting.
EFI_STATUS EFIAPI NoGraphicalSetup() { return EFI_NOT_FOUND; }
VOID EFIAPI DoNothing() {}
UiElementNode* EFIAPI NoFormTab(UINTN) { return nullptr; }
VOID EFIAPI IgnorePage(UINTN) {}
VOID EFIAPI IgnorePageTable(UINT8*) {}
VOID EFIAPI IgnorePageRange(UINTN, UINTN) {}
EFI_STATUS EFIAPI NoPageElement(VOID*) { return EFI_UNSUPPORTED; }
// No box to show: nothing chosen, nothing written through Result.
EFI_STATUS EFIAPI NoMessageBox(CHAR16*, CHAR16*, UINT8, UINT8*) { return EFI_SUCCESS; }
VOID EFIAPI NoEditBox(EFI_HII_HANDLE, EFI_STRING_ID, EFI_STRING_ID, CHAR16*, UINTN) {}
VOID EFIAPI IgnoreTrees(UiElementNode*, UiElementNode*) {}
VOID EFIAPI IgnoreTree(UiElementNode*) {}
BOOLEAN EFIAPI NoFunctionKeys(const KeyEventRecord*) { return FALSE; }

const ExitActionRow kNoExitActions[] = {{kExitActionEnd, nullptr}};

// Each member gets a non-null value, so the engine can call through the table without testing
// pointers first.
constexpr FormsUiOperations kDefaults = {
    .EnterGraphicalSetup = NoGraphicalSetup,
    .PrepareGraphicsModeOnce = DoNothing,
    .FindFormTab = NoFormTab,
    .SwitchToForm = IgnorePage,
    .RebindFormElements = IgnorePageTable,
    .BuildFormItemList = IgnorePageRange,
    .OpenHotKeyPage = NoPageElement,
    .ConfirmSaveChangesAndExit = DoNothing,
    .ConfirmDiscardChangesAndExit = DoNothing,
    .ConfirmResetWithoutSaving = DoNothing,
    .ShowMessageBoxText = NoMessageBox,
    .ShowEditBox = NoEditBox,
    .BuildUserProfileInfo = DoNothing,
    .ShowElementTree = IgnoreTrees,
    .ReleaseElementWidgets = IgnoreTree,
    .FreePageTree = IgnoreTree,
    .DispatchFunctionKey = NoFunctionKeys,
    .ExitActions = kNoExitActions,
};

}  // namespace

FormsUiOperations FormsUi = kDefaults;

VOID ResetFormsUi() { FormsUi = kDefaults; }

EFI_STATUS AppendRemovedFormTab(UiElementNode* Tab) {
  if (RemovedFormTabCount == RemovedFormTabCapacity) {
    // Capacity runs 8, 16, 32 and so on; the ninth tab moves the list to an array of 16. The old
    // array is freed only after the copy, so a failed allocation loses nothing.
    UINTN capacity = RemovedFormTabCapacity == 0 ? 8 : RemovedFormTabCapacity * 2;
    auto* grown = static_cast<UiElementNode**>(AllocateZeroedBuffer(capacity * sizeof(UiElementNode*)));
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    if (RemovedFormTabCount != 0) std::memcpy(grown, RemovedFormTabs, RemovedFormTabCount * sizeof(UiElementNode*));
    FreePoolAndClear(&RemovedFormTabs);
    RemovedFormTabs = grown;
    RemovedFormTabCapacity = capacity;
  }
  RemovedFormTabs[RemovedFormTabCount++] = Tab;
  return EFI_SUCCESS;
}

// Capacity must return to 0 with the pointer; otherwise the next append would skip the allocation
// and write through null.
VOID ClearRemovedFormTabs() {
  FreePoolAndClear(&RemovedFormTabs);
  RemovedFormTabCount = 0;
  RemovedFormTabCapacity = 0;
}

// The tabs themselves are not freed, only the array that lists them.
VOID ResetFormsUiState() {
  ClearRemovedFormTabs();
  CurrentPageId = 0;
  ExternalFormsetsPageId = 0;
  PendingPage = {};
  StartPageIndex = 0;
  UiStateMask = 0;
  FormsUi = kDefaults;
}
