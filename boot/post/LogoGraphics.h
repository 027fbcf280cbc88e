// The POST screen's graphics: the text-mode POST screen with its logo, the progress bar, images
// (BMP or JPEG) drawn aligned, clipped and scaled, screen captures and the boot graphics table
// (BGRT) that tells the operating system where the boot logo is.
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
// the console's mode adopted, the screen cleared, the board's POST logo drawn in the top-left
// corner of the text grid, its rows reserved above the POST messages, and HOOK_AFTER_LOGO.
VOID DrawPostLogo();
// Advances the bar one step and draws it; past its width nothing more is drawn.
VOID StepProgressBar();
// Draws the bar as it stands (nothing while it is not visible).
VOID DrawProgressBar();
// A line of text rendered with the HII font into a new bitmap (*Width pixels wide, *Pitch the
// row length, *Width the line's width; the line is kTextLineHeight pixels high).
EFI_STATUS RenderStringToBitmap(const CHAR16* Text, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground,
                                EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background, UINTN* Width,
                                EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Bitmap, UINTN* Pitch);
// Draws a bitmap at one of the alignments 0..8 (any other: at X, Y) clipped to the screen, and
// widens the logo's bounding box while it is tracked.
VOID DrawBitmapAligned(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap, UINT32 Alignment, UINTN Width, UINTN Height,
                       INT64 X, INT64 Y, UINTN Pitch);
// The current mode's resolution; EFI_UNSUPPORTED without a graphics output.
EFI_STATUS GetGopResolution(UINT32* Width, UINT32* Height);
// A copy of the whole screen while the quiet-boot logo shows; null otherwise or when the screen is
// too large to copy.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL* CaptureGopScreen(UINT32* Width, UINT32* Height);
// Puts a capture back and frees it; on the text POST screen the text screen is drawn anew.
VOID RestoreGopScreen(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Capture, UINT32 Width, UINT32 Height);

// Fills a rectangle of the screen while the quiet-boot logo shows.
VOID BltFillRectangle(UINTN X, UINTN Y, UINTN Width, UINTN Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel);
// Decodes a BMP ("BM") or JPEG (0xFF 0xD8) image and draws it at the alignment: a mode change to
// fit an image larger than the screen when allowed; in the scaled-logo mode a tracked logo is
// fitted into 40 % of the screen. *Width and *Height receive the decoded size. EFI_UNSUPPORTED
// without a graphics output or for another format; a decoder's refusal is returned.
EFI_STATUS DrawImage(const VOID* Image, UINTN Size, UINT32 Alignment, INT64 X, INT64 Y, BOOLEAN AllowModeChange,
                     UINTN* Width, UINTN* Height);
// Bilinear scaling in 8.8 fixed point; the fourth byte of each destination pixel is left as it is.
// Nothing is done for an empty source or destination.
VOID ScaleImageBilinear(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Source, UINTN SourceWidth, UINTN SourceHeight,
                        EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Destination, UINTN DestinationWidth, UINTN DestinationHeight);

// The logo's bounding box: 0 not tracked; 1 the next drawn image starts it; 2 and more it widens.
extern UINT8 LogoBoundsCounter;
struct LogoBounds {
  UINT64 X0;
  UINT64 Y0;
  UINT64 X1;
  UINT64 Y1;
};
extern LogoBounds LogoBox;
// 1: a tracked logo is scaled to 40 % of the screen (quiet-boot mode 2). 1 at load.
extern UINT8 ScaledLogoMode;
// The external drawing region, used while byte 3 of PostScreenFlags is set.
struct ExternalDrawRegion {
  UINT16 X;
  UINT16 Y;
  UINT16 Width;
  UINT16 Height;
};
extern ExternalDrawRegion ExternalRegion;
VOID TrackLogoBounds(UINT64 X, UINT64 Y, UINT64 Width, UINT64 Height, BOOLEAN Add);

// ---- the boot graphics table -------------------------------------------------------------------

constexpr UINTN kBootGraphicsTableSize = 56;
constexpr UINTN kBmpHeaderSize = 54;
// The largest logo box captured into the table's image (a whole 4K screen fits).
constexpr UINT64 kMaxLogoCaptureBytes = 32ULL * 1024 * 1024;
// The logo's bounding box read from the screen into a 24-bit bottom-up BMP (new pool buffer,
// *Size bytes); null for an empty or inverted box, one too large, or without a graphics output.
UINT8* CaptureLogoAreaAsBmp(UINTN* Size);
// A new 56-byte table for the image at (X, Y), its checksum made right; status 1 (displayed).
EFI_STATUS BuildBootGraphicsTable(VOID** Table, UINTN* Size, const VOID* Image, UINT32 X, UINT32 Y);
// Builds the table and installs it through the ACPI table protocol, keeping its key; on failure
// the table published before stays. The image becomes the table's (freed with it) on success.
EFI_STATUS PublishBootGraphicsTable(VOID* Image, UINT32 X, UINT32 Y);

// Marks the published table as no longer displayed (status 0, checksum kept right) and installs
// the changed copy in place of the old one.
VOID InvalidateBootLogoTable();
// Takes the boot graphics table away and frees it with its image.
VOID RemoveBootLogoTable();
// The resolution the last drawn image was drawn in, to restore before an image starts: FALSE
// when no image was drawn.
BOOLEAN GetGraphicsModeToRestore(UINT32* Width, UINT32* Height);
// Sets the graphics mode closest to Width x Height (the least |dw| + |dh|, the later of two equal
// ones); mode 0 when no mode answers. EFI_UNSUPPORTED without a graphics output.
EFI_STATUS SelectBestGopMode(UINT32 Width, UINT32 Height);

// The RAW section of a firmware file of the board's volumes, in a new pool buffer.
EFI_STATUS ReadPostImage(const EFI_GUID* File, VOID** Image, UINTN* Size);

// ---- boot-flow row 0x0B ------------------------------------------------------------------------

// Shows the board's image at the place the board gives, then tells the board it was shown.
EFI_STATUS EFIAPI ShowBoardImage(const BootFlowEntry* Row);
