// The post-manager protocol's slots: messages, cursor, progress bar, boxes and the boot phase,
// each offered first to the board's external UI where it has a slot for it.
#include "boot/post/PostManager.h"

#include <cstring>

#include "EngineServices.h"
#include "boot/options/BootManager.h"
#include "boot/options/LegacyOrder.h"
#include "boot/post/LogoGraphics.h"
#include "boot/post/PostBoxes.h"
#include "boot/post/PostScreen.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextOut.h"

// Gives the post-manager table its entry points, which check for a console or a boot phase and
// then pass the call on. The box, menu and progress-bar slots ask Deferral, which finds the
// external UI on demand through ShareEngineStateWithUi and keeps it in ExternalUi; when that gives
// null, the driver's own code does the work. The message, cursor and attribute slots do not defer
// and work on shared screen state such as PostCursorColumn and PostMessageAttribute.
// ResetPostManagerState puts the constant table back and drops the cached interface.
ExternalUiProtocol* ExternalUi = nullptr;

namespace {

// The status of the last state item shared with the external UI when it was found.
EFI_STATUS ExternalUiShareStatus = EFI_NOT_FOUND;

// Pixel rows of one line of quiet-boot text.
constexpr UINTN kTextLineHeight = 19;

// Read afresh at each call, so a slot refused with EFI_NOT_READY can succeed later, once the
// system table has a console.
BOOLEAN HaveConOut() {
  return PlatformServices.SystemTable != nullptr && PlatformServices.SystemTable->ConOut != nullptr;
}

// The external UI to defer to, or null.
ExternalUiProtocol* Deferral() { return EFI_ERROR(ShareEngineStateWithUi()) ? nullptr : ExternalUi; }

EFI_STATUS EFIAPI DisplayPostMessage(CHAR16* Text) {
  // Tested before the console, so switched-off output reports EFI_UNSUPPORTED even when there is
  // no console yet.
  if (PostOutputEnabled == 0) return EFI_UNSUPPORTED;
  if (!HaveConOut()) return EFI_NOT_READY;
  return WritePostMessage(Text, TRUE);
}

EFI_STATUS EFIAPI DisplayPostMessageEx(CHAR16* Text, UINT64 Attribute) {
  if (PostOutputEnabled == 0) return EFI_UNSUPPORTED;
  if (!HaveConOut()) return EFI_NOT_READY;
  // Only attribute 1 is taken; another value is refused before anything is written.
  if (Attribute != 1) return EFI_UNSUPPORTED;
  return WritePostMessage(Text, FALSE);
}

EFI_STATUS EFIAPI DisplayQuietBootMessage(CHAR16* Text, UINT64 X, UINT64 Y, UINT32 Alignment, UINT32 Foreground,
                                          UINT32 Background) {
  if (!HaveConOut()) return EFI_NOT_READY;
  // Searches again on each call, so the null test below sees the present state and not an older
  // pointer.
  FindGraphicsOutput();
  UINT32 width = 0, height = 0;
  // The resolution is read only to prove that the graphics output answers; width and height are
  // not used further down.
  if (EFI_ERROR(LocateHiiProtocols()) || PostGraphicsOutput == nullptr ||
      EFI_ERROR(GetGopResolution(&width, &height)) || QuietBootActive == 0) {
    return EFI_UNSUPPORTED;
  }
  // Comes after the checks above, so an empty text still reports EFI_UNSUPPORTED outside quiet
  // boot.
  if (Text == nullptr || Text[0] == 0) return EFI_SUCCESS;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL foreground, background;
  static_assert(sizeof foreground == sizeof Foreground);
  // Copies the packed colour byte for byte into the blue, green, red, reserved order of the pixel:
  // 0x00FF0000 has 0xFF as its third byte in memory and so becomes pure red.
  std::memcpy(&foreground, &Foreground, sizeof foreground);
  std::memcpy(&background, &Background, sizeof background);
  UINTN lineWidth = 0, pitch = 0;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* bitmap = nullptr;
  EFI_STATUS status = RenderStringToBitmap(Text, foreground, background, &lineWidth, &bitmap, &pitch);
  if (!EFI_ERROR(status) && bitmap != nullptr) {
    // The slot takes X and Y unsigned, but they are offsets with a sign: 0xFFFFFFFFFFFFFFFF
    // arrives here as -1.
    DrawBitmapAligned(bitmap, Alignment, lineWidth, kTextLineHeight, static_cast<INT64>(X), static_cast<INT64>(Y),
                      pitch);
  }
  // Runs after a failed rendering too, so a bitmap handed back along with an error is still
  // released.
  FreePoolAndClear(&bitmap);
  return status;
}

EFI_STATUS EFIAPI DisplayMessageBox(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* ChosenButton) {
  if (!HaveConOut()) return EFI_NOT_READY;
  if (ExternalUiProtocol* ui = Deferral()) return ui->MessageBox(Title, Text, BoxType, ChosenButton);
  // Over the logo the box is drawn on a copy of the screen that comes back afterwards.
  UINT32 width = 0, height = 0;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* capture = BootPhase == kBootPhaseLogo ? CaptureGopScreen(&width, &height) : nullptr;
  EFI_STATUS status = RunPostMessageBox(Title, Text, BoxType, ChosenButton);
  // A failed capture does not stop the box; it only means that nothing is put back afterwards.
  if (capture != nullptr) RestoreGopScreen(capture, width, height);
  return status;
}

EFI_STATUS EFIAPI SwitchToPostScreen() {
  if (PostOutputEnabled == 0 || QuietBootActive == 0) return EFI_UNSUPPORTED;
  FindGraphicsOutput();
  if (PostGraphicsOutput == nullptr) return EFI_UNSUPPORTED;
  // Makes the switch one-way: a second call stops at the first check, and DisplayQuietBootMessage
  // refuses from now on.
  QuietBootActive = 0;
  ClearGraphicsScreen();
  InvalidateBootLogoTable();
  // The clear above wiped the pixels, so all rows are marked for the flush to send again. With
  // zero rows there is no last row to name.
  if (ScreenRows != 0) MarkDirtyRows(0, ScreenRows - 1);
  FlushScreen();
  DrawPostLogo();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(UINT64 Column, UINT64 Row) {
  // Positions count from zero: on 80 columns 79 is the last one accepted and 80 is refused. A
  // refusal leaves both stored coordinates as they were.
  if (Column >= ScreenColumns || Row >= ScreenRows) return EFI_UNSUPPORTED;
  PostCursorColumn = Column;
  PostCursorRow = Row;
  return EFI_SUCCESS;
}

// Clamps only what it reports: a stored column 99 on an 80-column screen reads as 79, while
// PostCursorColumn keeps 99. While the screen size is still zero the stored value is returned as
// it is.
EFI_STATUS EFIAPI GetCursorPosition(UINT64* Column, UINT64* Row) {
  if (Column == nullptr || Row == nullptr) return EFI_INVALID_PARAMETER;
  *Column = ScreenColumns != 0 && PostCursorColumn >= ScreenColumns ? ScreenColumns - 1 : PostCursorColumn;
  *Row = ScreenRows != 0 && PostCursorRow >= ScreenRows ? ScreenRows - 1 : PostCursorRow;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InitProgressBar(UINT64 X, UINT64 Y, UINT64 Width, UINT64 Height, UINT64 StepCount) {
  if (ExternalUiProtocol* ui = Deferral()) return ui->InitProgressBar(X, Y, Width, Height, StepCount);
  // A bar that cannot be divided into steps of at least a pixel is refused.
  if (StepCount == 0 || StepCount > Width) return EFI_INVALID_PARAMETER;
  ProgressBarRecord* bar = PostProgressBar();
  if (bar == nullptr) return EFI_NOT_READY;
  bar->X = X;
  bar->Y = Y;
  bar->Height = Height;
  // StepCount is at most Width here, so StepWidth is at least 1 and the next line cannot divide by
  // zero. Width 403 in 100 steps gives StepWidth 4 and a kept Width of 400; the three odd pixels
  // are dropped so that the bar ends on a whole step.
  bar->StepWidth = Width / StepCount;
  bar->Width = Width / bar->StepWidth * bar->StepWidth;
  bar->Position = 0;
  bar->Background = &kProgressBarBackground;
  bar->Frame = &kProgressBarForeground;
  bar->Fill = &kProgressBarForeground;
  // Nothing is drawn here. SetProgressBarPosition refuses until this is set, and InitPostScreen
  // draws the bar only if it finds it set.
  bar->SetUp = 1;
  return EFI_SUCCESS;
}

// Takes no position: each call asks for one more step of the bar that InitProgressBar described.
EFI_STATUS EFIAPI SetProgressBarPosition() {
  if (ExternalUiProtocol* ui = Deferral()) return ui->StepProgressBar();
  ProgressBarRecord* bar = PostProgressBar();
  if (bar == nullptr || bar->SetUp == 0) return EFI_UNSUPPORTED;
  StepProgressBar();
  return EFI_SUCCESS;
}

// Hands out the raw phase number with no console check, so it can be asked at any time.
UINTN EFIAPI GetPostStatus() { return static_cast<UINTN>(BootPhase); }

EFI_STATUS EFIAPI DisplayInfoBox(CHAR16* Title, CHAR16* Text, UINT64 TimeoutSeconds, EFI_EVENT* Event) {
  if (!HaveConOut()) return EFI_NOT_READY;
  // Placed after the console check, so without ConOut the external UI is not asked either; the two
  // progress-bar slots defer without that check.
  if (ExternalUiProtocol* ui = Deferral()) return ui->InfoBox(Title, Text, TimeoutSeconds, Event);
  return RunInfoBox(Title, Text, TimeoutSeconds, Event);
}

EFI_STATUS EFIAPI SetPostAttribute(UINT8 Attribute) {
  PostMessageAttribute = Attribute;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DisplayPopupMenu(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 HelpStringId,
                                   PopupMenuItem* Items, UINT16 ItemCount, UINT16* Selection) {
  // Phases are compared by order, so this phase and the later ones pass. The other box slots ask
  // only for a console.
  if (!HaveConOut() || BootPhase < kBootPhaseOptionsScanned) return EFI_NOT_READY;
  if (ExternalUiProtocol* ui = Deferral()) {
    return ui->PopupMenu(HiiHandle, TitleStringId, HelpStringId, Items, ItemCount, Selection);
  }
  return RunPopupMenu(HiiHandle, TitleStringId, HelpStringId, Items, ItemCount, Selection);
}

EFI_STATUS EFIAPI DisplayMessageBoxEx(CHAR16* Title, CHAR16* Text, CHAR16* ExtraLine, UINT32 Flags, UINT8 BoxType,
                                      UINT16* ButtonIds, UINT16 ButtonCount, LegendKey* LegendKeys, UINT16 LegendCount,
                                      UINT8* ChosenButton, LegendKey* Key) {
  if (!HaveConOut()) return EFI_NOT_READY;
  if (ExternalUiProtocol* ui = Deferral()) {
    return ui->LegendMessageBox(Title, Text, ExtraLine, Flags, BoxType, ButtonIds, ButtonCount, LegendKeys, LegendCount,
                                ChosenButton, Key);
  }
  return RunLegendMessageBox(Title, Text, ExtraLine, Flags, BoxType, ButtonIds, ButtonCount, LegendKeys, LegendCount,
                             ChosenButton, Key);
}

EFI_STATUS EFIAPI DisplayProgressBox(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line, UINT64 Percent,
                                     VOID** Box, LegendKey* Key) {
  if (!HaveConOut()) return EFI_NOT_READY;
  if (ExternalUiProtocol* ui = Deferral()) return ui->ProgressBox(Operation, Title, Text, Line, Percent, Box, Key);
  return RunProgressBox(Operation, Title, Text, Line, Percent, Box, Key);
}

EFI_STATUS EFIAPI GetPostAttribute(UINT8* Attribute) {
  if (Attribute == nullptr) return EFI_INVALID_PARAMETER;
  *Attribute = PostMessageAttribute;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DisplayTextEntryBox(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, TextEntryItem* Items,
                                      UINT16 ItemCount, TEXT_ENTRY_VALIDATE Validate) {
  if (!HaveConOut()) return EFI_NOT_READY;
  if (ExternalUiProtocol* ui = Deferral())
    return ui->TextEntryBox(HiiHandle, TitleStringId, Items, ItemCount, Validate);
  return RunTextEntryBox(HiiHandle, TitleStringId, Items, ItemCount, Validate);
}

// Serves both as the last slot of PostManager and as the single member of BootLogo.
EFI_STATUS EFIAPI InvalidateBootLogo() {
  InvalidateBootLogoTable();
  return EFI_SUCCESS;
}

// The entries are matched by position, so they must stand in the member order of
// PostManagerProtocol. This copy stays constant so that the reset has the driver's own functions
// to go back to.
constexpr PostManagerProtocol kPostManager = {
    RunBootManager,     DisplayPostMessage, DisplayPostMessageEx, DisplayQuietBootMessage, DisplayMessageBox,
    SwitchToPostScreen, SetCursorPosition,  GetCursorPosition,    InitProgressBar,         SetProgressBarPosition,
    GetPostStatus,      DisplayInfoBox,     SetPostAttribute,     DisplayPopupMenu,        DisplayMessageBoxEx,
    DisplayProgressBox, GetPostAttribute,   DisplayTextEntryBox,  InvalidateBootLogo};

}  // namespace

PostManagerProtocol PostManager = kPostManager;
BootLogoProtocol BootLogo = {InvalidateBootLogo};

EFI_STATUS ShareEngineStateWithUi() {
  // A UI already found is not shared with twice. If that one share ended in an error, the error is
  // returned each time, so Deferral keeps giving null although ExternalUi is set.
  if (ExternalUi != nullptr) return ExternalUiShareStatus;
  EFI_STATUS status = PlatformServices.BootServices->LocateProtocol(&gExternalUiProtocolGuid, nullptr,
                                                                    reinterpret_cast<VOID**>(&ExternalUi));
  if (EFI_ERROR(status) || ExternalUi == nullptr) {
    // Left null so that the next call searches again.
    ExternalUi = nullptr;
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }
  struct Item {
    UINT32 Id;
    VOID* First;
    VOID* Second;
  };
  // Pointers in First are passed as they stand now, so a later change of PostGraphicsOutput is not
  // seen through its item. Second holds addresses of variables such as BootPhase, through which
  // later values can be read.
  const Item items[] = {
      {kUiStateHiiHandle, DriverHiiHandle, nullptr},
      {kUiStateLanguages, LanguageTable.Rows, &LanguageTable.Count},
      {kUiStateGraphicsOutput, PostGraphicsOutput, nullptr},
      {kUiStateBootPhase, nullptr, &BootPhase},
      {kUiStateQuietBoot, nullptr, &QuietBootActive},
      {kUiStatePostScreenFlags, nullptr, PostScreenFlags},
      {kUiStateFreeBootOption, nullptr, &BootDisabledMarker},
      {kUiStateFreeDriverOption, nullptr, &DriverDisabledMarker},
      {kUiStateBootGraphicsTable, nullptr, &BootGraphicsTable},
      {kUiStateBootGraphicsTableKey, nullptr, &BootGraphicsTableKey},
  };
  status = EFI_SUCCESS;
  for (const Item& item : items) {
    // Without a ShareState slot the status stays EFI_SUCCESS, and the UI is still deferred to.
    if (ExternalUi->ShareState != nullptr) status = ExternalUi->ShareState(item.Id, 1, item.First, item.Second);
  }
  // Comes after the sharing, so the UI has its state when it starts. Its result is ignored, and it
  // is called even if sharing failed.
  if (ExternalUi->Start != nullptr) ExternalUi->Start(PlatformServices.ImageHandle, PlatformServices.SystemTable);
  // Stored only after Start returns: a slot called from inside Start still finds EFI_NOT_FOUND, so
  // the driver's own code answers it.
  ExternalUiShareStatus = status;
  return status;
}

VOID ResetPostManagerState() {
  PostManager = kPostManager;
  BootLogo = {InvalidateBootLogo};
  // With the pointer null, the next look-up shares and starts from the beginning.
  ExternalUi = nullptr;
  ExternalUiShareStatus = EFI_NOT_FOUND;
}
