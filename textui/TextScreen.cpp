// The character-cell screen buffers, the flush against the shadow, saved screens and text modes.
#include "textui/TextScreen.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "textui/TextDraw.h"
#include "uefi/Protocol/SimpleTextOut.h"

// ---- globals -------------------------------------------------------------------------------------

TextScreenBuffer* ActiveScreen = nullptr;
TextScreenBuffer* ShadowScreen = nullptr;
// Columns and rows in use, not the buffers' capacity; Row * ScreenColumns is the address of a
// row's first cell, so changing ScreenColumns changes where each later row lies.
UINT64 ScreenColumns = kScreenCapacityColumns;
UINT64 ScreenRows = kScreenCapacityRows;
UINT64 FirstDirtyRow = kNoDirtyRow;
UINT64 LastDirtyRow = kNoDirtyRow;
EFI_GRAPHICS_OUTPUT_PROTOCOL* PostGraphicsOutput = nullptr;

namespace {

// Runs of more than this many cells are trimmed against the shadow.
constexpr UINTN kShortRun = 10;

// Null before the system table is there, so callers test the result before they use it.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConsoleOut() {
  return PlatformServices.SystemTable != nullptr ? PlatformServices.SystemTable->ConOut : nullptr;
}

// What the flush sends for the glyph at Cell when the row (or run) stops at End: a wide glyph
// whose second half lies at or past End cannot be shown whole and goes out as a blank.
struct FlushGlyph {
  CHAR16 Character;
  UINTN Cells;
};

// Cells is what the caller steps by, 1 or 2, so a loop over glyphs makes progress and never passes
// End. With End at 80, a wide glyph at cell 78 gives 2, and one at 79 gives a blank and 1.
FlushGlyph GlyphAt(UINTN Cell, UINTN End) {
  CHAR16 c = ActiveScreen->Characters[Cell];
  if (IsWideGlyph(c)) {
    if (Cell + 1 < End) return {c, 2};
    return {kBlankCharacter, 1};
  }
  return {c, 1};
}

// The console state the flush has set so far.
struct ConsoleState {
  // Needed apart from Attribute, whose initial 0 is itself an attribute value and must not count
  // as already sent.
  BOOLEAN AttributeSent = FALSE;
  UINT8 Attribute = 0;
  BOOLEAN CursorKnown = FALSE;  // set by a written run: where the console cursor now stands
  UINTN CursorColumn = 0;
  UINTN CursorRow = 0;
};

// Writes the glyphs of cells [Start, Stop) of Row as one OutputString.
VOID WriteRun(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out, ConsoleState* State, CHAR16* Line, UINTN RowStart, UINTN Row,
              UINTN Start, UINTN Stop, UINTN RowEnd) {
  // Characters and cells are counted apart: a wide glyph adds one character to Line but two to
  // cell.
  UINTN count = 0;
  UINTN cell = Start;
  while (cell < Stop) {
    FlushGlyph glyph = GlyphAt(cell, RowEnd);
    Line[count++] = glyph.Character;
    cell += glyph.Cells;
  }
  Line[count] = 0;
  // The first cell's attribute stands for the whole string, so callers pass runs of a single
  // attribute.
  UINT8 attribute = ActiveScreen->Attributes[Start];
  if (!State->AttributeSent || State->Attribute != attribute) {
    Out->SetAttribute(Out, attribute);
    State->AttributeSent = TRUE;
    State->Attribute = attribute;
  }
  // Start is a linear buffer address, while the console wants the column within the row.
  UINTN column = Start - RowStart;
  if (!State->CursorKnown || State->CursorColumn != column || State->CursorRow != Row) {
    Out->SetCursorPosition(Out, column, Row);
  }
  Out->OutputString(Out, Line);
  // The cursor position is worked out from cells, not characters, and used to save a
  // SetCursorPosition before an adjoining run. On 80 columns a run of 10 cells from column 70
  // gives 80, which becomes column 0 of the next row.
  UINTN next = column + (cell - Start);
  State->CursorKnown = TRUE;
  State->CursorRow = Row;
  if (next >= ScreenColumns) {
    next -= ScreenColumns;
    State->CursorRow = Row + 1;
  }
  State->CursorColumn = next;
}

// Both arrays must match: the same text in another colour still has to be sent.
BOOLEAN RowEqualsShadow(UINTN RowStart) {
  return memcmp(&ActiveScreen->Attributes[RowStart], &ShadowScreen->Attributes[RowStart], ScreenColumns) == 0 &&
         memcmp(&ActiveScreen->Characters[RowStart], &ShadowScreen->Characters[RowStart],
                ScreenColumns * sizeof(CHAR16)) == 0;
}

// Splits the row into runs of one attribute and writes, trims or skips each by comparing it with
// the shadow. It leaves the shadow as it is; FlushScreen updates that after the last row.
VOID FlushRow(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out, ConsoleState* State, CHAR16* Line, UINTN Row) {
  const UINTN rowStart = Row * ScreenColumns;
  if (RowEqualsShadow(rowStart)) return;
  UINTN end = rowStart + ScreenColumns;
  // The bottom-right cell is never written: the console would scroll.
  if (Row == ScreenRows - 1) end--;
  Out->EnableCursor(Out, FALSE);
  // This move is not noted in State, which does no harm: what an earlier row left there names that
  // row, or column 0 of the row below it, where the cursor now stands.
  Out->SetCursorPosition(Out, 0, Row);

  const UINT8* attributes = ActiveScreen->Attributes;
  const CHAR16* characters = ActiveScreen->Characters;
  const UINT8* shadowAttributes = ShadowScreen->Attributes;
  const CHAR16* shadowCharacters = ShadowScreen->Characters;

  UINTN cell = rowStart;
  while (cell < end) {
    const UINTN runStart = cell;
    const UINT8 runAttribute = attributes[runStart];
    // Attributes are tested at glyph starts only, so a different attribute on the second cell of a
    // wide glyph does not split the glyph.
    UINTN runEnd = runStart;
    while (runEnd < end && attributes[runEnd] == runAttribute) runEnd += GlyphAt(runEnd, end).Cells;

    // Up to ten cells go out without a comparison, even when only another part of the row changed.
    if (runEnd - runStart <= kShortRun) {
      WriteRun(Out, State, Line, rowStart, Row, runStart, runEnd, end);
      cell = runEnd;
      continue;
    }
    // One changed colour sends the whole run, since comparing characters alone would miss it.
    BOOLEAN attributeChanged = FALSE;
    for (UINTN i = runStart; i < runEnd && !attributeChanged; i++) {
      attributeChanged = attributes[i] != shadowAttributes[i];
    }
    if (attributeChanged) {
      WriteRun(Out, State, Line, rowStart, Row, runStart, runEnd, end);
      cell = runEnd;
      continue;
    }
    // Differences are looked for at glyph starts; second cells of wide glyphs hold stale text.
    UINTN firstDiff = runEnd;
    // Both start at runEnd, which lies outside the run and so means "no difference found".
    UINTN lastDiff = runEnd;
    for (UINTN i = runStart; i < runEnd; i += GlyphAt(i, end).Cells) {
      if (characters[i] != shadowCharacters[i]) {
        if (firstDiff == runEnd) firstDiff = i;
        lastDiff = i;
      }
    }
    if (firstDiff == runEnd) {
      cell = runEnd;  // the console already shows this run
      continue;
    }
    // The console may show half of a wide glyph next to the last difference; take it in too.
    if (!IsWideGlyph(characters[lastDiff]) && IsWideGlyph(shadowCharacters[lastDiff])) {
      // The old wide glyph also covered the next cell, which may compare equal and yet needs
      // redrawing.
      if (lastDiff + 1 < runEnd) lastDiff += 1;
    } else if (IsWideGlyph(characters[lastDiff]) && lastDiff + 1 < end && IsWideGlyph(shadowCharacters[lastDiff + 1])) {
      // A new wide glyph at cell 20 overlays the first half of an old one at 21, which also
      // covered 22; the write therefore has to reach 22.
      if (lastDiff + 2 < runEnd) lastDiff += 2;
    }
    // For a run of cells 0 to 59 with changes in 30 to 35, this pass only moves to 30. The next
    // writes 30 to 35 and the last finds 36 to 59 unchanged. Progress is certain, because
    // firstDiff then equals runStart.
    if (firstDiff - runStart > kShortRun) {
      cell = firstDiff;  // skip the unchanged head; the rest opens a new run
      continue;
    }
    UINTN lastStop = lastDiff + GlyphAt(lastDiff, end).Cells;
    // A tail of ten cells or fewer would be written as a short run anyway, so it goes out in the
    // same string as the change.
    if (runEnd - lastStop > kShortRun) {
      WriteRun(Out, State, Line, rowStart, Row, runStart, lastStop, end);
      cell = lastStop;  // the unchanged tail forms its own run and is skipped
      continue;
    }
    WriteRun(Out, State, Line, rowStart, Row, runStart, runEnd, end);
    cell = runEnd;
  }
}

}  // namespace

UINTN ScreenCellLimit() {
  // The product can wrap in 64 bits; dividing it back by the rows shows that, and zero rows simply
  // give 0 cells.
  UINT64 cells = ScreenColumns * ScreenRows;
  if (ScreenRows != 0 && cells / ScreenRows != ScreenColumns) return kScreenCells;  // overflowed
  return cells < kScreenCells ? static_cast<UINTN>(cells) : kScreenCells;
}

UINTN ScreenUsableRows() {
  if (ScreenColumns == 0) return 0;
  // Whole rows only: 120 columns fit 3100 / 120 = 25 times, so a screen of 40 such rows has 25
  // usable ones. At 80 x 24, 38 would fit and the answer is 24.
  UINT64 fitting = kScreenCells / ScreenColumns;
  return static_cast<UINTN>(ScreenRows < fitting ? ScreenRows : fitting);
}

// ---- buffers -------------------------------------------------------------------------------------

EFI_STATUS AllocateScreenBuffers() {
  FreePoolAndClear(&ShadowScreen);
  FreePoolAndClear(&ActiveScreen);
  // Zero matches neither the blank attribute 0x07 nor a space, so even a blank row differs from
  // the fresh shadow and is written at its first flush.
  ShadowScreen = static_cast<TextScreenBuffer*>(AllocateZeroedBuffer(sizeof(TextScreenBuffer)));
  if (ShadowScreen == nullptr) return EFI_OUT_OF_RESOURCES;
  ActiveScreen = static_cast<TextScreenBuffer*>(AllocateBuffer(sizeof(TextScreenBuffer)));
  if (ActiveScreen == nullptr) return EFI_OUT_OF_RESOURCES;
  InitActiveScreenBuffer();
  return EFI_SUCCESS;
}

VOID FreeScreenBuffers() {
  FreePoolAndClear(&ShadowScreen);
  FreePoolAndClear(&ActiveScreen);
}

// The graphics output is only forgotten here, not closed or freed.
VOID ResetTextScreenState() {
  FreeScreenBuffers();
  ScreenColumns = kScreenCapacityColumns;
  ScreenRows = kScreenCapacityRows;
  FirstDirtyRow = LastDirtyRow = kNoDirtyRow;
  PostGraphicsOutput = nullptr;
}

VOID InitActiveScreenBuffer() {
  if (ActiveScreen == nullptr) return;
  ActiveScreen->Tag = kScreenTagActive;
  memset(ActiveScreen->Attributes, kBlankAttribute, sizeof(ActiveScreen->Attributes));
  // Characters are 16 bits wide, so memset cannot fill them with spaces. The whole capacity is
  // blanked, not just the part in use.
  for (CHAR16& c : ActiveScreen->Characters) c = kBlankCharacter;
}

VOID ClearScreen() {
  InitActiveScreenBuffer();
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConsoleOut()) {
    out->EnableCursor(out, FALSE);
    out->SetAttribute(out, kBlankAttribute);
    out->ClearScreen(out);
  }
  // With zero rows, ScreenRows - 1 would wrap to a huge row number.
  if (ScreenRows != 0) MarkDirtyRows(0, ScreenRows - 1);
}

// Keeps one range that spans all marks: rows 5 to 7 and then 2 to 3 give 2 to 7. Last needs its
// test for kNoDirtyRow, since 0xFFFF would otherwise win the maximum.
VOID MarkDirtyRows(UINT64 First, UINT64 Last) {
  FirstDirtyRow = FirstDirtyRow == kNoDirtyRow ? First : (First < FirstDirtyRow ? First : FirstDirtyRow);
  LastDirtyRow = LastDirtyRow == kNoDirtyRow ? Last : (Last > LastDirtyRow ? Last : LastDirtyRow);
}

// ---- the flush -----------------------------------------------------------------------------------

VOID FlushScreen() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConsoleOut();
  // None of the early returns clears the dirty range, so rows marked while there is no console
  // stay pending.
  if (FirstDirtyRow == kNoDirtyRow || LastDirtyRow == kNoDirtyRow || out == nullptr || FirstDirtyRow >= ScreenRows) {
    return;
  }
  if (ActiveScreen == nullptr || ShadowScreen == nullptr || ScreenColumns == 0) return;
  UINT64 first = FirstDirtyRow;
  UINT64 last = LastDirtyRow;
  if (first > last) {
    UINT64 swap = first;
    first = last;
    last = swap;
  }
  // ScreenRows is above 0 here, because the first dirty row was found to be below it, so the
  // subtraction cannot wrap.
  if (last > ScreenRows - 1) last = ScreenRows - 1;
  // Rows past the buffers' capacity (a screen larger than 100 x 31) are not the buffers' to show.
  const UINTN usable = ScreenUsableRows();
  if (first >= usable) return;
  if (last >= usable) last = usable - 1;

  // One character for each column and the NUL; a row of narrow glyphs needs them all.
  CHAR16* line = static_cast<CHAR16*>(AllocateZeroedBuffer((ScreenColumns + 1) * sizeof(CHAR16)));
  if (line == nullptr) {
    // The fallback leaves the shadow and the dirty range as they were, so the next flush visits
    // these rows again.
    FlushRowsCellByCell(first, last);
    return;
  }
  // Shared by all rows of this flush, so an attribute that carries on into the next row is not
  // sent twice.
  ConsoleState state;
  for (UINT64 row = first; row <= last; row++) FlushRow(out, &state, line, static_cast<UINTN>(row));

  // Rows 2 to 4 on 80 columns copy 240 cells from cell 160.
  const UINTN from = static_cast<UINTN>(first * ScreenColumns);
  const UINTN cells = static_cast<UINTN>((last - first + 1) * ScreenColumns);
  memcpy(&ShadowScreen->Attributes[from], &ActiveScreen->Attributes[from], cells);
  memcpy(&ShadowScreen->Characters[from], &ActiveScreen->Characters[from], cells * sizeof(CHAR16));
  FirstDirtyRow = kNoDirtyRow;
  LastDirtyRow = kNoDirtyRow;
  FreePoolAndClear(&line);
}

VOID FlushRowsCellByCell(UINT64 First, UINT64 Last) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConsoleOut();
  if (out == nullptr || ActiveScreen == nullptr) return;
  out->SetCursorPosition(out, 0, First);
  const UINTN limit = ScreenCellLimit();
  UINTN stop = static_cast<UINTN>((Last + 1) * ScreenColumns);
  if (stop > limit) stop = limit;
  UINTN previous = 255;
  for (UINTN cell = static_cast<UINTN>(First * ScreenColumns); cell < stop; cell++) {
    UINT8 attribute = ActiveScreen->Attributes[cell];
    if (attribute != previous) {
      out->SetAttribute(out, attribute);
      previous = attribute;
    }
    CHAR16 one[2] = {ActiveScreen->Characters[cell], 0};
    out->OutputString(out, one);
  }
}

// ---- saved screens -------------------------------------------------------------------------------

TextScreenBuffer* SaveScreen() {
  if (ActiveScreen == nullptr) return nullptr;
  TextScreenBuffer* copy = static_cast<TextScreenBuffer*>(AllocateBuffer(sizeof(TextScreenBuffer)));
  if (copy == nullptr) return nullptr;
  memcpy(copy, ActiveScreen, sizeof(TextScreenBuffer));
  copy->Tag = kScreenTagSaved;
  return copy;
}

// Takes ownership once the tag is accepted: the copy is freed even when there are no buffers to
// restore into, and the caller's own pointer is left dangling.
VOID RestoreSavedScreen(TextScreenBuffer* Copy) {
  if (Copy == nullptr || Copy->Tag != kScreenTagSaved) return;
  if (ActiveScreen == nullptr || ShadowScreen == nullptr) {
    FreePoolAndClear(&Copy);
    return;
  }
  memset(ActiveScreen, 0, sizeof(TextScreenBuffer));
  // Emptying the shadow makes the restored rows differ from it, so the flush rewrites them
  // whatever the console shows now.
  memset(ShadowScreen, 0, sizeof(TextScreenBuffer));
  memcpy(ActiveScreen, Copy, sizeof(TextScreenBuffer));
  // The copy brought its "SSAV" tag along; left in place, it would mark the live buffer as a saved
  // one.
  ActiveScreen->Tag = kScreenTagActive;
  if (ScreenRows != 0) MarkDirtyRows(0, ScreenRows - 1);
  FlushScreen();
  FreePoolAndClear(&Copy);
}

// ---- console modes -------------------------------------------------------------------------------

EFI_STATUS SetTextModeToScreenSize() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConsoleOut();
  if (out == nullptr) return EFI_UNSUPPORTED;
  out->Reset(out, FALSE);
  const UINTN maxMode = out->Mode != nullptr && out->Mode->MaxMode > 0 ? static_cast<UINTN>(out->Mode->MaxMode) : 0;
  UINTN mode = 0;
  // When no mode has the wanted size, mode ends equal to maxMode, one past the last valid number.
  // SetMode then fails and the 80 x 24 fallback below takes over.
  for (; mode < maxMode; mode++) {
    UINTN columns = 0;
    UINTN rows = 0;
    if (EFI_ERROR(out->QueryMode(out, mode, &columns, &rows))) continue;
    if (columns == ScreenColumns && rows == ScreenRows) break;
  }
  EFI_STATUS status = out->SetMode(out, mode);
  if (EFI_ERROR(status)) {
    ScreenRows = 24;
    ScreenColumns = 80;
    status = out->SetMode(out, 0);
  }
  return status;
}

VOID ClearGraphicsScreen() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = PostGraphicsOutput;
  if (gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) return;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL black = {0, 0, 0, 0};
  // A video fill takes its colour from the single pixel, so the source position and the row length
  // stay 0. The text buffers are not touched.
  gop->Blt(gop, &black, EfiBltVideoFill, 0, 0, 0, 0, gop->Mode->Info->HorizontalResolution,
           gop->Mode->Info->VerticalResolution, 0);
}
