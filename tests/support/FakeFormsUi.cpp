/*
 * Replaces the entries of the global FormsUi table with static functions that log their arguments
 * and return values set by the test. The functions find their fake through current_, which the
 * constructor sets before filling the table. Each call is appended to calls before anything else
 * happens, so nested calls appear after the one that caused them. The destructor resets the table
 * before it clears current_, because the static functions use that pointer without a null check.
 */
#include "tests/support/FakeFormsUi.h"

#include <cassert>

#include "boot/options/BootManager.h"

namespace fakes {

FakeFormsUi* FakeFormsUi::current_ = nullptr;

namespace {

std::u16string Text(const CHAR16* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

}  // namespace

FakeFormsUi::FakeFormsUi() {
  // A second living fake would take over current_ and the table from the first, so the overlap is
  // stopped here.
  assert(current_ == nullptr);
  current_ = this;
  InstallCurrent();
}

// Only rewrites function entries, so it can be repeated without touching the log or the answers.
// ExitActions is not among them; after a driver start, InstallExitActions has to be called
// separately if the rows are needed.
bool FakeFormsUi::InstallCurrent() {
  if (current_ == nullptr) return false;
  FormsUi.EnterGraphicalSetup = EnterGraphicalSetup;
  FormsUi.PrepareGraphicsModeOnce = PrepareGraphicsModeOnce;
  FormsUi.FindFormTab = FindFormTab;
  FormsUi.SwitchToForm = SwitchToForm;
  FormsUi.RebindFormElements = RebindFormElements;
  FormsUi.BuildFormItemList = BuildFormItemList;
  FormsUi.OpenHotKeyPage = OpenHotKeyPage;
  FormsUi.ConfirmSaveChangesAndExit = ConfirmSaveChangesAndExit;
  FormsUi.ConfirmDiscardChangesAndExit = ConfirmDiscardChangesAndExit;
  FormsUi.ConfirmResetWithoutSaving = ConfirmResetWithoutSaving;
  FormsUi.ShowMessageBoxText = ShowMessageBoxText;
  FormsUi.ShowEditBox = ShowEditBox;
  FormsUi.BuildUserProfileInfo = BuildUserProfileInfo;
  FormsUi.ShowElementTree = ShowElementTree;
  FormsUi.ReleaseElementWidgets = ReleaseElementWidgets;
  FormsUi.FreePageTree = FreePageTree;
  FormsUi.DispatchFunctionKey = DispatchFunctionKey;
  return true;
}

FakeFormsUi::~FakeFormsUi() {
  // The table must stop pointing at the static functions before current_ becomes null, or a late
  // call would dereference null.
  ResetFormsUi();
  current_ = nullptr;
}

std::vector<FakeFormsUi::Call> FakeFormsUi::CallsOf(Op op) const {
  std::vector<Call> found;
  for (const Call& call : calls) {
    if (call.op == op) found.push_back(call);
  }
  return found;
}

void FakeFormsUi::InstallExitActions() {
  // The table gets a pointer into the vector, not a copy. Adding rows afterwards may reallocate
  // and leave it dangling, so fill exitActions first and call this again after any change. An
  // empty vector leaves the table's current rows in place.
  if (!exitActions.empty()) FormsUi.ExitActions = exitActions.data();
}

EFI_STATUS EFIAPI FakeFormsUi::EnterGraphicalSetup() {
  current_->calls.push_back({.op = Op::EnterGraphicalSetup});
  // Without a hook the session flag is never touched.
  if (!current_->duringSetup) return current_->enterResult;
  // The session's flag is set while the setup runs, as the real entry sets it.
  UINT8 active = SetupSessionActive;
  // The previous value is put back afterwards instead of 0, so an entry made while a session was
  // already active leaves the flag set.
  SetupSessionActive = 1;
  current_->duringSetup();
  SetupSessionActive = active;
  return current_->enterResult;
}

VOID EFIAPI FakeFormsUi::PrepareGraphicsModeOnce() { current_->calls.push_back({.op = Op::PrepareGraphicsModeOnce}); }

UiElementNode* EFIAPI FakeFormsUi::FindFormTab(UINTN PageIndex) {
  current_->calls.push_back({.op = Op::FindFormTab, .first = PageIndex});
  // Uses find rather than operator[], which would add a null entry for each unknown page. A page
  // the test did not register answers null.
  auto found = current_->formTabs.find(PageIndex);
  return found == current_->formTabs.end() ? nullptr : found->second;
}

VOID EFIAPI FakeFormsUi::SwitchToForm(UINTN PageId) {
  current_->calls.push_back({.op = Op::SwitchToForm, .first = PageId});
}

VOID EFIAPI FakeFormsUi::RebindFormElements(UINT8* PageTable) {
  current_->calls.push_back({.op = Op::RebindFormElements, .pointer = PageTable});
}

VOID EFIAPI FakeFormsUi::BuildFormItemList(UINTN First, UINTN End) {
  current_->calls.push_back({.op = Op::BuildFormItemList, .first = First, .second = End});
}

EFI_STATUS EFIAPI FakeFormsUi::OpenHotKeyPage(VOID*) {
  current_->calls.push_back({.op = Op::OpenHotKeyPage});
  return current_->openHotKeyPageResult;
}

VOID EFIAPI FakeFormsUi::ConfirmSaveChangesAndExit() {
  current_->calls.push_back({.op = Op::ConfirmSaveChangesAndExit});
}

VOID EFIAPI FakeFormsUi::ConfirmDiscardChangesAndExit() {
  current_->calls.push_back({.op = Op::ConfirmDiscardChangesAndExit});
}

VOID EFIAPI FakeFormsUi::ConfirmResetWithoutSaving() {
  current_->calls.push_back({.op = Op::ConfirmResetWithoutSaving});
}

EFI_STATUS EFIAPI FakeFormsUi::ShowMessageBoxText(CHAR16* Title, CHAR16* Text_, UINT8 BoxType, UINT8* Result) {
  // The box type goes into second; first stays 0 for this call.
  current_->calls.push_back(
      {.op = Op::ShowMessageBoxText, .second = BoxType, .title = Text(Title), .text = Text(Text_)});
  if (Result != nullptr) *Result = current_->messageBoxButton;
  return current_->messageBoxResult;
}

// Logs the call, then plays the user typing editBoxAnswer into the caller's buffer. The two 16-bit
// string ids share second, title in the upper half: title 0x0012 and text 0x0034 are logged as
// 0x00120034.
VOID EFIAPI FakeFormsUi::ShowEditBox(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID TitleStringId, EFI_STRING_ID TextStringId,
                                     CHAR16* Value, UINTN Size) {
  current_->calls.push_back({.op = Op::ShowEditBox,
                             .first = reinterpret_cast<uint64_t>(HiiHandle),
                             .second = (static_cast<uint64_t>(TitleStringId) << 16) | TextStringId,
                             .size = Size,
                             .pointer = Value});
  // Size is in bytes, room in characters. With no room even for the terminator nothing is written,
  // which also keeps room - 1 below from wrapping around.
  size_t room = Size / sizeof(CHAR16);
  if (Value == nullptr || room == 0) return;
  // One character is reserved for the NUL. A Size of 8 gives room 4, so a five-character answer is
  // cut to three and the NUL lands at index 3.
  size_t n = current_->editBoxAnswer.size() < room - 1 ? current_->editBoxAnswer.size() : room - 1;
  for (size_t i = 0; i < n; i++) Value[i] = current_->editBoxAnswer[i];
  Value[n] = 0;
}

VOID EFIAPI FakeFormsUi::BuildUserProfileInfo() { current_->calls.push_back({.op = Op::BuildUserProfileInfo}); }

VOID EFIAPI FakeFormsUi::ShowElementTree(UiElementNode* Tree, UiElementNode* Focus) {
  current_->calls.push_back({.op = Op::ShowElementTree,
                             .first = reinterpret_cast<uint64_t>(Tree),
                             .second = reinterpret_cast<uint64_t>(Focus)});
}

VOID EFIAPI FakeFormsUi::ReleaseElementWidgets(UiElementNode* Tree) {
  current_->calls.push_back({.op = Op::ReleaseElementWidgets, .first = reinterpret_cast<uint64_t>(Tree)});
}

VOID EFIAPI FakeFormsUi::FreePageTree(UiElementNode* Tree) {
  current_->calls.push_back({.op = Op::FreePageTree, .first = reinterpret_cast<uint64_t>(Tree)});
}

BOOLEAN EFIAPI FakeFormsUi::DispatchFunctionKey(const KeyEventRecord* Key) {
  // Only the address of the key record is kept, so a test can compare it but should not read
  // through it once the caller's record is gone.
  current_->calls.push_back({.op = Op::DispatchFunctionKey, .pointer = Key});
  // Always reports the key as not handled.
  return FALSE;
}

}  // namespace fakes
