// The interface fonts of the graphical setup: up to three faces read from the board's firmware
// volumes at the session's start, in load order, the first the default; and the kit's fallback
// face, which its font host reads from the file port's built-in memory file.
#pragma once

#include "gfx/Stream.h"
#include "gfx/Typeface.h"
#include "uefi/UefiBase.h"

constexpr UINT32 kFontTableRows = 3;

// A row owns the file's bytes; its typeface (and stream) read them in place, so the row frees the
// face and the stream before the bytes. Faces are looked up for each draw and never kept past the
// table (the labels hold none).
struct FontTableRow {
  EFI_GUID FileGuid;
  VOID* FontData;           // the file's RAW section, owned
  gfx::Typeface* Typeface;  // over FontData, borrowed
  gfx::Stream* Stream;      // over FontData
};

extern FontTableRow FontTable[kFontTableRows];
extern UINT32 FontTableCount;

// The session's start: frees an earlier table, then reads each of the files (at most three) from
// the firmware volumes and adds a row for every one that holds a face. Installs the fallback face
// first. EFI_NOT_FOUND when no file gave a face (labels then draw with the fallback).
EFI_STATUS LoadFontTable(const EFI_GUID* const* Files, UINT32 Count);
// The board's three interface fonts, in their order.
EFI_STATUS LoadInterfaceFonts();
// The face of the first row with that file GUID; the first row's for null or no match; null for an
// empty table (the kit's fallback face then draws).
gfx::Typeface* FindFontTableTypeface(const EFI_GUID* File);
// The kit's fallback face from the built-in memory file, when none is set yet.
EFI_STATUS InstallFallbackTypeface();

// Frees every row; the driver's teardown calls it before the kit's reset.
VOID ResetFontTableState();
