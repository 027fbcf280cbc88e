// The character-cell screen: the active buffer that all text drawing writes into, the shadow of
// what the console shows, and the flush that sends the console only the runs that changed.
//
// Cells are addressed linearly (row x ScreenColumns + column) in a 100 x 31 capacity, so a smaller
// screen uses the first ScreenColumns x ScreenRows cells. Drawing never flushes by itself: whoever
// draws widens the dirty range with MarkDirtyRows and calls FlushScreen when the picture is done.
#pragma once

#include <cstddef>

#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/UefiSpec.h"

// ---- the buffer record -------------------------------------------------------------------------

constexpr UINTN kScreenCapacityColumns = 100;
constexpr UINTN kScreenCapacityRows = 31;
constexpr UINTN kScreenCells = kScreenCapacityColumns * kScreenCapacityRows;

// Tags: "SACT" on the live buffer, "SSAV" on a saved copy; the shadow carries 0.
constexpr UINT32 kScreenTagActive = 'S' | 'A' << 8 | 'C' << 16 | static_cast<UINT32>('T') << 24;
constexpr UINT32 kScreenTagSaved = 'S' | 'S' << 8 | 'A' << 16 | static_cast<UINT32>('V') << 24;

// The blank cell: light grey on black, a space.
constexpr UINT8 kBlankAttribute = 0x07;
constexpr CHAR16 kBlankCharacter = u' ';
// "None" in the dirty-row globals.
constexpr UINT64 kNoDirtyRow = 0xFFFF;

struct TextScreenBuffer {
  UINT32 Tag;
  UINT8 Attributes[kScreenCells];
  CHAR16 Characters[kScreenCells];
};
static_assert(sizeof(TextScreenBuffer) == 9304);
static_assert(offsetof(TextScreenBuffer, Attributes) == 4);
static_assert(offsetof(TextScreenBuffer, Characters) == 3104);

// ---- globals -------------------------------------------------------------------------------------

extern TextScreenBuffer* ActiveScreen;  // what drawing writes into
extern TextScreenBuffer* ShadowScreen;  // what the console shows after the last flush
extern UINT64 ScreenColumns;            // columns in use (100 at load)
extern UINT64 ScreenRows;               // rows in use (31 at load)
extern UINT64 FirstDirtyRow;            // rows changed since the last flush, kNoDirtyRow = none
extern UINT64 LastDirtyRow;
// The POST screen's graphics output; the console discovery of the POST screen sets it.
extern EFI_GRAPHICS_OUTPUT_PROTOCOL* PostGraphicsOutput;

// Cells of the screen in use that lie inside the buffers: ScreenColumns x ScreenRows, never more
// than the capacity. Every write of the drawing layer stays below it.
UINTN ScreenCellLimit();
// Rows in use whose every cell lies inside the buffers.
UINTN ScreenUsableRows();

// ---- buffers -------------------------------------------------------------------------------------

// Frees any buffers held (shadow first), then allocates the shadow zero-filled and the active
// initialised. EFI_OUT_OF_RESOURCES when either allocation fails (a shadow already made stays).
EFI_STATUS AllocateScreenBuffers();
// Frees both buffers (the driver's cleanup).
VOID FreeScreenBuffers();
// Frees the buffers and puts the screen size, dirty rows and graphics output back (the driver's teardown).
VOID ResetTextScreenState();
// Tag "SACT", every cell blank with attribute 7; the dirty range is not touched.
VOID InitActiveScreenBuffer();
// Blanks the active buffer and the console (cursor off, attribute 7) and marks every row dirty.
VOID ClearScreen();
// Widens the dirty range to take in rows First to Last.
VOID MarkDirtyRows(UINT64 First, UINT64 Last);

// ---- the flush -----------------------------------------------------------------------------------

// Writes the changed runs of the dirty rows to the console and makes the shadow match; the
// screen's bottom-right cell is never written, so the console never scrolls.
VOID FlushScreen();
// The fallback of FlushScreen without a line buffer: every cell of the rows, one call each.
VOID FlushRowsCellByCell(UINT64 First, UINT64 Last);

// ---- saved screens -------------------------------------------------------------------------------

// A pool copy of the active buffer tagged "SSAV" (the caller owns it), or null.
TextScreenBuffer* SaveScreen();
// Puts a saved copy back, rewrites the whole screen and frees the copy. Nothing for null or a
// buffer not tagged "SSAV".
VOID RestoreSavedScreen(TextScreenBuffer* Copy);

// ---- console modes -------------------------------------------------------------------------------

// Sets the console's text mode whose size is ScreenColumns x ScreenRows; when that fails the
// screen becomes 80 x 24 in mode 0 and the status of that SetMode is returned.
// EFI_UNSUPPORTED without a text output console.
EFI_STATUS SetTextModeToScreenSize();
// Fills the whole graphics mode with black, when the POST screen holds a graphics output.
VOID ClearGraphicsScreen();
