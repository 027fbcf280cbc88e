/*
 * Implements the post manager and boot logo protocols with static functions that log calls and
 * answer from fields the test sets. Install either overwrites the slots of a table that is already
 * published or publishes its own, and Uninstall reverses whichever was done. The functions have no
 * object parameter and find the fake through gActive, which a successful Install sets. Popups and
 * boxes are logged with a slot number equal to their function's position in the table, which
 * BoxesOf uses as a filter.
 */
#include "tests/support/FakePostManager.h"

#include <algorithm>
#include <cstring>

#include "platform/Platform.h"

namespace fakes {
namespace {

// The fake that answers calls, or null before the first successful Install. A later Install by
// another fake replaces it.
FakePostManager* gActive = nullptr;

std::u16string Text(const CHAR16* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

FakePostManager::FakePostManager() {
  // The initializers are positional, so their order has to follow the members of
  // PostManagerProtocol. Counting from 0 also gives the slot numbers used in the log:
  // DisplayMessageBox is 4 and DisplayTextEntryBox is 17.
  table_ = {RunBootManager,    DisplayPostMessage,     DisplayPostMessageEx, DisplayQuietBootMessage,
            DisplayMessageBox, SwitchToPostScreen,     SetCursorPosition,    GetCursorPosition,
            InitProgressBar,   SetProgressBarPosition, GetPostStatus,        DisplayInfoBox,
            SetPostAttribute,  DisplayPopupMenu,       DisplayMessageBoxEx,  DisplayProgressBox,
            GetPostAttribute,  DisplayTextEntryBox,    InvalidateBootLogo};
  logo_ = {InvalidateBootLogo};
}

FakePostManager::~FakePostManager() {
  Uninstall();
  // Another fake may have been installed since, and its registration must survive this destructor.
  if (gActive == this) gActive = nullptr;
}

// Looks for a published post manager first. Code that already holds a pointer to that table then
// reaches the fake too, which a second table on another handle would not achieve. In this case the
// logo protocol is not installed.
EFI_STATUS FakePostManager::Install() {
  VOID* installed = nullptr;
  if (!EFI_ERROR(hosted::BootServices()->LocateProtocol(&gPostManagerProtocolGuid, nullptr, &installed)) &&
      installed != nullptr) {
    // The driver's own table is there: its slots are taken over in place, as the graphical setup
    // does during its session, and given back on Uninstall.
    taken_ = static_cast<PostManagerProtocol*>(installed);
    // The saved copy must be taken before the overwrite. Call Uninstall before installing again,
    // since a second save would copy the fake's own slots over the original ones.
    saved_ = *taken_;
    *taken_ = table_;
    gActive = this;
    return EFI_SUCCESS;
  }
  // Both interfaces go on one new handle, as handle_ is null here. The list of GUID and interface
  // pairs must end with a null pointer.
  EFI_STATUS status = hosted::BootServices()->InstallMultipleProtocolInterfaces(
      &handle_, &gPostManagerProtocolGuid, &table_, &gBootLogoProtocolGuid, &logo_, nullptr);
  if (!EFI_ERROR(status)) gActive = this;
  return status;
}

// Can be called repeatedly, as the destructor does after a manual call, because taken_ and handle_
// are cleared once handled. gActive is left alone, so a caller still holding the fake's table
// keeps reaching this object until it is destroyed.
void FakePostManager::Uninstall() {
  if (taken_) {
    *taken_ = saved_;
    taken_ = nullptr;
  }
  if (handle_ && hosted::PlatformRunning()) {
    hosted::BootServices()->UninstallMultipleProtocolInterfaces(handle_, &gPostManagerProtocolGuid, &table_,
                                                                &gBootLogoProtocolGuid, &logo_, nullptr);
  }
  handle_ = nullptr;
}

std::vector<FakePostManager::Box> FakePostManager::BoxesOf(int slot) const {
  std::vector<Box> found;
  for (const Box& box : boxes)
    if (box.slot == slot) found.push_back(box);
  return found;
}

FakePostManager* FakePostManager::Active() { return gActive; }

EFI_STATUS EFIAPI FakePostManager::RunBootManager() {
  FakePostManager* self = Active();
  // With no active fake, most functions answer EFI_NOT_READY instead of dereferencing null.
  if (!self) return EFI_NOT_READY;
  self->bootManagerRuns++;
  return self->bootManagerStatus;
}

EFI_STATUS EFIAPI FakePostManager::DisplayPostMessage(CHAR16* Text) {
  FakePostManager* self = Active();
  if (!self) return EFI_NOT_READY;
  // The parameter named Text hides the helper, so the helper needs its namespace in front.
  self->postMessages.push_back(fakes::Text(Text));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePostManager::DisplayPostMessageEx(CHAR16* Text, UINT64 Attribute) {
  FakePostManager* self = Active();
  if (!self) return EFI_NOT_READY;
  // Any attribute other than 1 is refused before logging, so such a message does not show up in
  // postMessages.
  if (Attribute != 1) return EFI_UNSUPPORTED;
  self->postMessages.push_back(fakes::Text(Text));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePostManager::DisplayQuietBootMessage(CHAR16* Text, UINT64 X, UINT64 Y, UINT32 Alignment,
                                                           UINT32 Foreground, UINT32 Background) {
  FakePostManager* self = Active();
  if (!self) return EFI_NOT_READY;
  self->quietBootMessages.push_back(fakes::Text(Text));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePostManager::DisplayMessageBox(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* ChosenButton) {
  FakePostManager* self = Active();
  if (!self) return EFI_NOT_READY;
  Box box;
  box.slot = 4;
  box.title = fakes::Text(Title);
  box.text = fakes::Text(Text);
  box.type = BoxType;
  self->boxes.push_back(box);
  // The button is written even if boxStatus is an error; DisplayPopupMenu, in contrast, writes its
  // selection only on success.
  if (ChosenButton) *ChosenButton = self->chosenButton;
  return self->boxStatus;
}

EFI_STATUS EFIAPI FakePostManager::SwitchToPostScreen() { return Active() ? EFI_SUCCESS : EFI_NOT_READY; }

EFI_STATUS EFIAPI FakePostManager::SetCursorPosition(UINT64 Column, UINT64 Row) {
  FakePostManager* self = Active();
  if (!self) return EFI_NOT_READY;
  self->cursorColumn = Column;
  self->cursorRow = Row;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePostManager::GetCursorPosition(UINT64* Column, UINT64* Row) {
  FakePostManager* self = Active();
  if (!self) return EFI_NOT_READY;
  if (!Column || !Row) return EFI_INVALID_PARAMETER;
  *Column = self->cursorColumn;
  *Row = self->cursorRow;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePostManager::InitProgressBar(UINT64 X, UINT64 Y, UINT64 Width, UINT64 Height, UINT64 StepCount) {
  FakePostManager* self = Active();
  if (!self) return EFI_NOT_READY;
  self->progressBars.push_back({X, Y, Width, Height, StepCount});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePostManager::SetProgressBarPosition() {
  FakePostManager* self = Active();
  if (!self) return EFI_NOT_READY;
  // A step needs an earlier InitProgressBar; refused steps are not counted.
  if (self->progressBars.empty()) return EFI_UNSUPPORTED;
  self->progressSteps++;
  return EFI_SUCCESS;
}

UINTN EFIAPI FakePostManager::GetPostStatus() {
  FakePostManager* self = Active();
  // The return value is a phase and not a status, so a missing fake is answered with 0 rather than
  // an error code.
  return self ? self->bootPhase : 0;
}

EFI_STATUS EFIAPI FakePostManager::DisplayInfoBox(CHAR16* Title, CHAR16* Text, UINT64 TimeoutSeconds,
                                                  EFI_EVENT* Event) {
  FakePostManager* self = Active();
  if (!self) return EFI_NOT_READY;
  Box box;
  box.slot = 11;
  box.title = fakes::Text(Title);
  box.text = fakes::Text(Text);
  box.timeoutSeconds = TimeoutSeconds;
  self->boxes.push_back(box);
  // No event is created; the caller's variable is cleared so that it does not keep a stale value.
  if (Event) *Event = nullptr;
  return self->boxStatus;
}

EFI_STATUS EFIAPI FakePostManager::SetPostAttribute(UINT8 Attribute) {
  // Without an active fake the attribute is dropped and the call still succeeds.
  if (FakePostManager* self = Active()) self->postAttribute = Attribute;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePostManager::DisplayPopupMenu(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 HelpStringId,
                                                    PopupMenuItem* Items, UINT16 ItemCount, UINT16* Selection) {
  FakePostManager* self = Active();
  if (!self) return EFI_NOT_READY;
  // Invalid pointers are rejected before logging, so boxes holds only calls that passed this
  // check.
  if (!Selection || !Items) return EFI_INVALID_PARAMETER;
  Box box;
  box.slot = 13;
  box.hiiHandle = HiiHandle;
  box.titleId = TitleStringId;
  box.helpId = HelpStringId;
  for (UINT16 i = 0; i < ItemCount; ++i) box.itemIds.push_back(Items[i].TextStringId);
  self->boxes.push_back(box);
  if (!EFI_ERROR(self->boxStatus)) *Selection = self->popupSelection;
  return self->boxStatus;
}

EFI_STATUS EFIAPI FakePostManager::DisplayMessageBoxEx(CHAR16* Title, CHAR16* Text, CHAR16* ExtraLine, UINT32 Flags,
                                                       UINT8 BoxType, UINT16* ButtonIds, UINT16 ButtonCount,
                                                       LegendKey* LegendKeys, UINT16 LegendCount, UINT8* ChosenButton,
                                                       LegendKey* Key) {
  FakePostManager* self = Active();
  if (!self) return EFI_NOT_READY;
  Box box;
  box.slot = 14;
  box.title = fakes::Text(Title);
  box.text = fakes::Text(Text);
  box.extraLine = fakes::Text(ExtraLine);
  box.type = BoxType;
  // A null ButtonIds skips the loop whatever ButtonCount says, and itemIds stays empty.
  for (UINT16 i = 0; ButtonIds && i < ButtonCount; ++i) box.itemIds.push_back(ButtonIds[i]);
  self->boxes.push_back(box);
  if (ChosenButton) *ChosenButton = self->chosenButton;
  // A key is reported only if the caller offered at least one legend key.
  if (Key && LegendCount) *Key = self->key;
  return self->boxStatus;
}

EFI_STATUS EFIAPI FakePostManager::DisplayProgressBox(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line,
                                                      UINT64 Percent, VOID** Box, LegendKey* Key) {
  FakePostManager* self = Active();
  if (!self) return EFI_NOT_READY;
  // The parameter Box hides the nested type of the same name, hence the qualified name.
  FakePostManager::Box box;
  box.slot = 15;
  box.operation = Operation;
  box.title = fakes::Text(Title);
  box.text = fakes::Text(Text);
  box.extraLine = fakes::Text(Line);
  box.percent = Percent;
  self->boxes.push_back(box);
  // The address of progressBox_ serves as the token for the open box. Opening hands it out, and an
  // update has to bring the same address back.
  if (Operation == kProgressBoxOpen && Box) *Box = &self->progressBox_;
  // The call is already logged at this point, so an update with a missing or foreign token still
  // appears in boxes although it fails.
  if (Operation == kProgressBoxUpdate && (!Box || *Box != &self->progressBox_)) return EFI_UNSUPPORTED;
  if (Operation == kProgressBoxUpdate && Key) *Key = self->key;
  return self->boxStatus;
}

EFI_STATUS EFIAPI FakePostManager::GetPostAttribute(UINT8* Attribute) {
  FakePostManager* self = Active();
  if (self && Attribute) *Attribute = self->postAttribute;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePostManager::DisplayTextEntryBox(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId,
                                                       TextEntryItem* Items, UINT16 ItemCount,
                                                       TEXT_ENTRY_VALIDATE Validate) {
  FakePostManager* self = Active();
  if (!self) return EFI_NOT_READY;
  if (!HiiHandle) return EFI_UNSUPPORTED;
  Box box;
  box.slot = 17;
  box.hiiHandle = HiiHandle;
  box.titleId = TitleStringId;
  for (UINT16 i = 0; i < ItemCount; ++i) {
    // One unusable item rejects the whole call before it is logged, even if the items before it
    // were fine.
    if (!Items[i].Text || Items[i].MaxLength == 0) return EFI_INVALID_PARAMETER;
    box.itemIds.push_back(Items[i].PromptStringId);
  }
  self->boxes.push_back(box);
  if (EFI_ERROR(self->boxStatus)) return self->boxStatus;
  // Stops at the shorter of the two lists. Items without an entered text keep what their buffers
  // held.
  for (UINT16 i = 0; i < ItemCount && i < self->enteredTexts.size(); ++i) {
    const std::u16string& text = self->enteredTexts[i];
    // MaxLength counts characters without the terminator, so the buffer needs MaxLength + 1 of
    // them. With MaxLength 4, a six-character text is cut to four and the NUL goes to index 4.
    size_t n = std::min<size_t>(text.size(), Items[i].MaxLength);
    std::memcpy(Items[i].Text, text.data(), n * sizeof(CHAR16));
    Items[i].Text[n] = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePostManager::InvalidateBootLogo() {
  // Serves both the last slot of the post manager table and the boot logo protocol, so the counter
  // adds up calls from either.
  if (FakePostManager* self = Active()) self->logoInvalidations++;
  return EFI_SUCCESS;
}

}  // namespace fakes
