// The POST screen's graphics: the text-mode POST screen with its logo, the progress bar, images,
// screen captures and the boot graphics table (BGRT). The image routines provide the drawing and
// the table; until then the stand-ins in LogoGraphics.cpp draw no image and publish no table, and
// the text-mode POST screen is drawn without its logo.
#pragma once

#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/UefiSpec.h"

struct BootFlowEntry;

// ---- shared state ------------------------------------------------------------------------------

// Byte 2: the POST screen was set up (once per boot); byte 3: an external component draws the
// images. Shared with the board's external UI.
constexpr UINTN kPostScreenFlagsSetUp = 2;
constexpr UINTN kPostScreenFlagsExternalDrawing = 3;
extern UINT8 PostScreenFlags[4];

// The published boot graphics table and its ACPI table key; null and 0 while none is published.
extern VOID* BootGraphicsTable;
extern UINTN BootGraphicsTableKey;

// The POST progress bar, laid over the setup data's progress-bar state (PostProgressBarState).
struct ProgressBarRecord {
  UINT64 X;
  UINT64 Y;
  UINT64 Width;
  UINT64 Height;
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Background;
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Frame;
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Fill;
  UINT64 StepWidth;
  UINT64 Position;
  UINT8 Visible;
  UINT8 SetUp;
};
static_assert(offsetof(ProgressBarRecord, Background) == 32);
static_assert(offsetof(ProgressBarRecord, StepWidth) == 56);
static_assert(offsetof(ProgressBarRecord, Visible) == 72);
static_assert(sizeof(ProgressBarRecord) <= 80);

// The bar in the setup data's state, or null before the setup data is read.
ProgressBarRecord* PostProgressBar();
// Its colours: black behind, light grey for the frame and the filled part.
extern const EFI_GRAPHICS_OUTPUT_BLT_PIXEL kProgressBarBackground;
extern const EFI_GRAPHICS_OUTPUT_BLT_PIXEL kProgressBarForeground;

// Puts the shared state back (the driver's teardown).
VOID ResetLogoGraphicsState();

// ---- drawing -------------------------------------------------------------------------------------

// The text-mode POST screen: boot phase 1 (unless it is above 5), console control in text mode,
// the console's mode adopted, the screen cleared, the logo's rows reserved for the POST messages
// (which are shown from then on) and HOOK_AFTER_LOGO. The image routines draw the logo; until
// then it takes no rows.
VOID DrawPostLogo();
// Advances the bar one step and draws it. The image routines provide the drawing; until then only
// the position moves.
VOID StepProgressBar();
// Draws the bar as it stands. The image routines provide this; until then nothing is drawn.
VOID DrawProgressBar();
// A line of text rendered with the HII font into a new bitmap (*Width pixels wide, *Pitch the
// row length). The image routines provide this; until then EFI_UNSUPPORTED.
EFI_STATUS RenderStringToBitmap(const CHAR16* Text, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground,
                                EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background, UINTN* Width,
                                EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Bitmap, UINTN* Pitch);
// Draws a bitmap at one of the alignments 0..8 with clipping. The image routines provide this;
// until then nothing is drawn.
VOID DrawBitmapAligned(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap, UINT32 Alignment, UINTN Width, UINTN Height,
                       INT64 X, INT64 Y, UINTN Pitch);
// The current mode's resolution; EFI_UNSUPPORTED without a graphics output.
EFI_STATUS GetGopResolution(UINT32* Width, UINT32* Height);
// A copy of the whole screen while the quiet-boot logo shows. The image routines provide this;
// until then null (nothing to put back).
EFI_GRAPHICS_OUTPUT_BLT_PIXEL* CaptureGopScreen(UINT32* Width, UINT32* Height);
// Puts a capture back and frees it. The image routines provide this; until then the capture is
// only freed.
VOID RestoreGopScreen(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Capture, UINT32 Width, UINT32 Height);

// ---- the boot graphics table -------------------------------------------------------------------

// Marks the published table as no longer displayed. The image routines provide this; until then
// no table is published and nothing changes.
VOID InvalidateBootLogoTable();
// Takes the boot graphics table away. The image routines provide this; until then there is no table.
VOID RemoveBootLogoTable();
// The resolution the logo code remembered to restore before an image starts: FALSE when there is
// none. The image routines provide this; until then none is remembered.
BOOLEAN GetGraphicsModeToRestore(UINT32* Width, UINT32* Height);
// Sets the graphics mode closest to Width x Height. The image routines provide this; until then
// EFI_UNSUPPORTED and the mode stays.
EFI_STATUS SelectBestGopMode(UINT32 Width, UINT32 Height);

// ---- boot-flow row 0x0B ------------------------------------------------------------------------

// Shows the board's image. The image routines provide this; until then EFI_NOT_FOUND, as without
// the board's image protocol.
EFI_STATUS EFIAPI ShowBoardImage(const BootFlowEntry* Row);
