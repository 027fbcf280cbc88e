// The text-mode POST screen, and stand-ins of the image routines until they land.
#include "boot/LogoGraphics.h"

#include <cstring>

#include "EngineServices.h"
#include "boot/BootManager.h"
#include "boot/PostScreen.h"
#include "engine/BaseLib.h"
#include "engine/HookList.h"
#include "engine/SetupData.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextOut.h"

UINT8 PostScreenFlags[4] = {};
VOID* BootGraphicsTable = nullptr;
UINTN BootGraphicsTableKey = 0;

const EFI_GRAPHICS_OUTPUT_BLT_PIXEL kProgressBarBackground = {0x00, 0x00, 0x00, 0x00};
const EFI_GRAPHICS_OUTPUT_BLT_PIXEL kProgressBarForeground = {0xC0, 0xC0, 0xC0, 0x00};

namespace {

constexpr UINT8 kTextAttribute = 0x07;
constexpr UINT64 kFallbackColumns = 80;
constexpr UINT64 kFallbackRows = 24;

}  // namespace

ProgressBarRecord* PostProgressBar() { return reinterpret_cast<ProgressBarRecord*>(PostProgressBarState); }

VOID ResetLogoGraphicsState() {
  std::memset(PostScreenFlags, 0, sizeof PostScreenFlags);
  BootGraphicsTable = nullptr;
  BootGraphicsTableKey = 0;
}

VOID DrawPostLogo() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = PlatformServices.SystemTable->ConOut;
  if (conOut == nullptr) return;
  if (BootPhase <= kBootPhaseSetupRunning) BootPhase = kBootPhaseLogo;
  if (ConsoleControl != nullptr) ConsoleControl->SetMode(ConsoleControl, EfiConsoleControlScreenText);

  UINTN columns = 0, rows = 0;
  if (conOut->Mode == nullptr || EFI_ERROR(conOut->QueryMode(conOut, conOut->Mode->Mode, &columns, &rows))) {
    ScreenColumns = kFallbackColumns;
    ScreenRows = kFallbackRows;
  } else if (ScreenColumns < columns && ScreenRows < rows) {
    SetTextModeToScreenSize();
  }
  conOut->EnableCursor(conOut, FALSE);
  conOut->SetAttribute(conOut, kTextAttribute);
  conOut->ClearScreen(conOut);
  if (BootPhase > kBootPhaseSetupRunning) {
    InvalidateBootLogoTable();
    return;
  }

  // The image routines draw the POST logo here, in the rows above the messages.
  const UINT64 logoRows = 0;
  InvalidateBootLogoTable();

  conOut->ClearScreen(conOut);
  conOut->EnableCursor(conOut, FALSE);
  // The console is blank now: the next flush rewrites every cell that is not.
  if (ShadowScreen != nullptr) std::memset(ShadowScreen, 0, sizeof *ShadowScreen);
  SetLogoArea(logoRows);
  CallHookChain(HOOK_AFTER_LOGO, EmptyHookFunction);
}

// The image routines provide the drawing.
VOID StepProgressBar() {
  ProgressBarRecord* bar = PostProgressBar();
  if (bar != nullptr) bar->Position += bar->StepWidth;
}

// The image routines provide this.
VOID DrawProgressBar() {}

// The image routines provide this.
EFI_STATUS RenderStringToBitmap(const CHAR16* Text, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground,
                                EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background, UINTN* Width,
                                EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Bitmap, UINTN* Pitch) {
  return EFI_UNSUPPORTED;
}

// The image routines provide this.
VOID DrawBitmapAligned(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap, UINT32 Alignment, UINTN Width, UINTN Height,
                       INT64 X, INT64 Y, UINTN Pitch) {}

EFI_STATUS GetGopResolution(UINT32* Width, UINT32* Height) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = PostGraphicsOutput;
  if (gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) return EFI_UNSUPPORTED;
  if (Width != nullptr) *Width = gop->Mode->Info->HorizontalResolution;
  if (Height != nullptr) *Height = gop->Mode->Info->VerticalResolution;
  return EFI_SUCCESS;
}

// The image routines provide this.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL* CaptureGopScreen(UINT32* Width, UINT32* Height) { return nullptr; }

// The image routines provide this.
VOID RestoreGopScreen(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Capture, UINT32 Width, UINT32 Height) {
  FreePoolAndClear(&Capture);
}

// The image routines provide this.
VOID InvalidateBootLogoTable() {}

// The image routines provide this.
VOID RemoveBootLogoTable() {}

// The image routines provide this.
BOOLEAN GetGraphicsModeToRestore(UINT32* Width, UINT32* Height) { return FALSE; }

// The image routines provide this.
EFI_STATUS SelectBestGopMode(UINT32 Width, UINT32 Height) { return EFI_UNSUPPORTED; }

// The image routines provide this.
EFI_STATUS EFIAPI ShowBoardImage(const BootFlowEntry* Row) { return EFI_NOT_FOUND; }
