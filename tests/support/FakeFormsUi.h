// A stand-in graphical setup for engine tests: installs itself into the forms-UI table, records
// every call in order and answers from scriptable values. One instance at a time; the table goes
// back to its neutral defaults when the fake is destroyed. The hosts that start the driver put a
// living fake back after the start (InstallCurrent).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/session/FormsUi.h"

namespace fakes {

class FakeFormsUi {
 public:
  enum class Op {
    EnterGraphicalSetup,
    PrepareGraphicsModeOnce,
    FindFormTab,
    SwitchToForm,
    RebindFormElements,
    BuildFormItemList,
    OpenHotKeyPage,
    ConfirmSaveChangesAndExit,
    ConfirmDiscardChangesAndExit,
    ConfirmResetWithoutSaving,
    ShowMessageBoxText,
    ShowEditBox,
    BuildUserProfileInfo,
    ShowElementTree,
    ReleaseElementWidgets,
    FreePageTree,
    DispatchFunctionKey,
  };

  // One call with its arguments; unused fields stay 0 or empty.
  struct Call {
    Op op;
    uint64_t first = 0;             // page index or id, first page, handle, title id, tree
    uint64_t second = 0;            // end page, text id, focus, box type
    std::u16string title = {};      // message-box title
    std::u16string text = {};       // message-box text
    uint64_t size = 0;              // edit-box buffer size
    const void* pointer = nullptr;  // page table, value buffer or key record
  };

  FakeFormsUi();
  ~FakeFormsUi();
  FakeFormsUi(const FakeFormsUi&) = delete;
  FakeFormsUi& operator=(const FakeFormsUi&) = delete;

  // Calls of one kind, in order.
  std::vector<Call> CallsOf(Op op) const;

  std::vector<Call> calls;

  // Answers.
  EFI_STATUS enterResult = EFI_SUCCESS;
  // Runs inside EnterGraphicalSetup, with SetupSessionActive set as while the real setup runs.
  std::function<void()> duringSetup;
  EFI_STATUS openHotKeyPageResult = EFI_UNSUPPORTED;
  EFI_STATUS messageBoxResult = EFI_SUCCESS;
  uint8_t messageBoxButton = 0;                 // written through the result pointer when one is given
  std::map<uint64_t, UiElementNode*> formTabs;  // FindFormTab by page index
  std::u16string editBoxAnswer;                 // copied into the edit box's buffer (truncated to fit, NUL-ended)
  std::vector<ExitActionRow> exitActions;       // installed when not empty (add the end row yourself)

  // Applies exitActions to the table (call after filling it).
  void InstallExitActions();
  // The driver's start puts its own graphical setup in the table: the hosts that start it call
  // this afterwards, so that a fake made before stays the one the engine reaches. Nothing when no
  // fake lives (false then).
  static bool InstallCurrent();

 private:
  static FakeFormsUi* current_;
  static EFI_STATUS EFIAPI EnterGraphicalSetup();
  static VOID EFIAPI PrepareGraphicsModeOnce();
  static UiElementNode* EFIAPI FindFormTab(UINTN PageIndex);
  static VOID EFIAPI SwitchToForm(UINTN PageId);
  static VOID EFIAPI RebindFormElements(UINT8* PageTable);
  static VOID EFIAPI BuildFormItemList(UINTN First, UINTN End);
  static EFI_STATUS EFIAPI OpenHotKeyPage(VOID* Ignored);
  static VOID EFIAPI ConfirmSaveChangesAndExit();
  static VOID EFIAPI ConfirmDiscardChangesAndExit();
  static VOID EFIAPI ConfirmResetWithoutSaving();
  static EFI_STATUS EFIAPI ShowMessageBoxText(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* Result);
  static VOID EFIAPI ShowEditBox(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID TitleStringId, EFI_STRING_ID TextStringId,
                                 CHAR16* Value, UINTN Size);
  static VOID EFIAPI BuildUserProfileInfo();
  static VOID EFIAPI ShowElementTree(UiElementNode* Tree, UiElementNode* Focus);
  static VOID EFIAPI ReleaseElementWidgets(UiElementNode* Tree);
  static VOID EFIAPI FreePageTree(UiElementNode* Tree);
  static BOOLEAN EFIAPI DispatchFunctionKey(const KeyEventRecord* Key);
};

}  // namespace fakes
