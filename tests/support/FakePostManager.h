// A post-manager protocol for tests of the engine before the boot manager exists: it installs the
// 19-slot table (and the boot-logo interface) on a new handle, records every box, message and
// progress call, and answers with scriptable buttons, selections and statuses. One instance may
// be installed at a time, since the slots take no interface pointer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PostManagerProtocol.h"
#include "uefi/UefiSpec.h"

namespace fakes {

class FakePostManager {
 public:
  struct Box {
    int slot = 0;  // the slot that showed it: 4, 11, 13, 14, 15 or 17
    std::u16string title, text, extraLine;
    UINT8 type = 0;
    UINT64 timeoutSeconds = 0;  // info boxes
    UINT8 operation = 0;        // progress boxes
    UINT64 percent = 0;
    EFI_HII_HANDLE hiiHandle = nullptr;  // popup menus and text-entry boxes
    UINT16 titleId = 0, helpId = 0;
    std::vector<UINT16> itemIds;  // popup item texts, text-entry prompts, legend-box buttons
  };

  FakePostManager();
  ~FakePostManager();
  FakePostManager(const FakePostManager&) = delete;
  FakePostManager& operator=(const FakePostManager&) = delete;

  // Puts the table and the boot-logo interface on a new handle (the platform must be running).
  // When a post manager is installed already (the driver's), its slots are replaced in place by
  // the fake's instead, and Uninstall puts them back.
  EFI_STATUS Install();
  void Uninstall();
  EFI_HANDLE Handle() const { return handle_; }
  PostManagerProtocol* Protocol() { return taken_ ? taken_ : &table_; }

  // What was shown, in order.
  std::vector<Box> boxes;
  std::vector<std::u16string> postMessages;  // slots 1 and 2
  std::vector<std::u16string> quietBootMessages;
  int bootManagerRuns = 0;
  int logoInvalidations = 0;
  int progressSteps = 0;
  std::vector<std::vector<UINT64>> progressBars;  // x, y, width, height, steps per slot-8 call

  // Answers.
  EFI_STATUS boxStatus = EFI_SUCCESS;  // of slots 4, 11, 13, 14, 15 and 17
  EFI_STATUS bootManagerStatus = EFI_SUCCESS;
  UINT8 chosenButton = 0;
  UINT16 popupSelection = 0;
  LegendKey key{};                           // handed back by slots 14 and 15
  std::vector<std::u16string> enteredTexts;  // copied into the text-entry items, in order
  UINTN bootPhase = 0;
  UINT8 postAttribute = 0;
  UINT64 cursorColumn = 0, cursorRow = 0;

  // The boxes shown by one slot.
  std::vector<Box> BoxesOf(int slot) const;

 private:
  static FakePostManager* Active();
  static EFI_STATUS EFIAPI RunBootManager();
  static EFI_STATUS EFIAPI DisplayPostMessage(CHAR16* Text);
  static EFI_STATUS EFIAPI DisplayPostMessageEx(CHAR16* Text, UINT64 Attribute);
  static EFI_STATUS EFIAPI DisplayQuietBootMessage(CHAR16* Text, UINT64 X, UINT64 Y, UINT32 Alignment,
                                                   UINT32 Foreground, UINT32 Background);
  static EFI_STATUS EFIAPI DisplayMessageBox(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* ChosenButton);
  static EFI_STATUS EFIAPI SwitchToPostScreen();
  static EFI_STATUS EFIAPI SetCursorPosition(UINT64 Column, UINT64 Row);
  static EFI_STATUS EFIAPI GetCursorPosition(UINT64* Column, UINT64* Row);
  static EFI_STATUS EFIAPI InitProgressBar(UINT64 X, UINT64 Y, UINT64 Width, UINT64 Height, UINT64 StepCount);
  static EFI_STATUS EFIAPI SetProgressBarPosition();
  static UINTN EFIAPI GetPostStatus();
  static EFI_STATUS EFIAPI DisplayInfoBox(CHAR16* Title, CHAR16* Text, UINT64 TimeoutSeconds, EFI_EVENT* Event);
  static EFI_STATUS EFIAPI SetPostAttribute(UINT8 Attribute);
  static EFI_STATUS EFIAPI DisplayPopupMenu(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 HelpStringId,
                                            PopupMenuItem* Items, UINT16 ItemCount, UINT16* Selection);
  static EFI_STATUS EFIAPI DisplayMessageBoxEx(CHAR16* Title, CHAR16* Text, CHAR16* ExtraLine, UINT32 Flags,
                                               UINT8 BoxType, UINT16* ButtonIds, UINT16 ButtonCount,
                                               LegendKey* LegendKeys, UINT16 LegendCount, UINT8* ChosenButton,
                                               LegendKey* Key);
  static EFI_STATUS EFIAPI DisplayProgressBox(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line,
                                              UINT64 Percent, VOID** Box, LegendKey* Key);
  static EFI_STATUS EFIAPI GetPostAttribute(UINT8* Attribute);
  static EFI_STATUS EFIAPI DisplayTextEntryBox(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, TextEntryItem* Items,
                                               UINT16 ItemCount, TEXT_ENTRY_VALIDATE Validate);
  static EFI_STATUS EFIAPI InvalidateBootLogo();

  PostManagerProtocol table_;
  BootLogoProtocol logo_;
  PostManagerProtocol* taken_ = nullptr;  // the installed table whose slots the fake took over
  PostManagerProtocol saved_{};
  EFI_HANDLE handle_ = nullptr;
  int progressBox_ = 0;  // the box handle handed out by slot 15
};

}  // namespace fakes
