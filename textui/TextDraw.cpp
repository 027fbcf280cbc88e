// Text drawing into the active screen: strings, colour escapes, wrapping, boxes, POST messages.
#include "textui/TextDraw.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "textui/TextScreen.h"

// Stores characters and attributes in the cells of ActiveScreen, at index row * ScreenColumns +
// column, and keeps a scrolling message region on top of that. Strings pass through a
// length-bounded routine that interprets colour sequences, so wrapped lines can be drawn straight
// out of a larger buffer without a NUL after each. The message functions share the PostArea and
// PostCursor variables. Messages written before SetLogoArea just fill the buffer; from that call
// on, each one is marked dirty and flushed. NarrowPostMessageRows has to run while ScreenColumns
// still holds the old width, because it reads the rows at that stride.
UINT64 PostAreaLeft = 0;
UINT64 PostAreaTop = 0;
UINT64 PostAreaRight = kScreenCapacityColumns;
UINT64 PostAreaBottom = kScreenCapacityRows;
UINT64 PostCursorRow = 0;
UINT64 PostCursorColumn = 0;
UINT8 PostMessageAttribute = 0;
BOOLEAN PostAreaLive = FALSE;

// Repeats the initialisers above by hand, so a changed load value has to be changed in both
// places.
VOID ResetPostAreaState() {
  PostAreaLeft = PostAreaTop = 0;
  PostAreaRight = kScreenCapacityColumns;
  PostAreaBottom = kScreenCapacityRows;
  PostCursorRow = PostCursorColumn = 0;
  PostMessageAttribute = 0;
  PostAreaLive = FALSE;
}

namespace {

constexpr UINTN kPixelsPerCell = 19;  // GetStringPixelWidth counts cells in units of 19
constexpr CHAR16 kFontMarkerA = 0xFFF0;
constexpr CHAR16 kFontMarkerB = 0xFFF1;
constexpr CHAR16 kBlank = u' ';
constexpr CHAR16 kLineFeed = u'\n';
constexpr CHAR16 kCarriageReturn = u'\r';
// The "m" of a sequence stands at most this far in (11 characters in all).
constexpr UINTN kLastEscapeIndex = 10;
constexpr UINT8 kDrawCharAttribute = 0x0F;

// Measures one character by wrapping it in a one-character string, since the width function takes
// strings. The division by 19 turns its result into cells.
UINTN CharCells(CHAR16 Character) {
  // The font markers take no cell, whatever glyph the font has for them.
  if (Character == 0 || Character == kFontMarkerA || Character == kFontMarkerB) return 0;
  CHAR16 one[2] = {Character, 0};
  return GetStringPixelWidth(one) / kPixelsPerCell;
}

UINTN CellWidthN(const CHAR16* Text, UINTN Length) {
  UINTN cells = 0;
  for (UINTN i = 0; i < Length; i++) cells += CharCells(Text[i]);
  return cells;
}

// Stops before the first character that would pass Width. With Width 3 and two wide glyphs the
// sums are 2 and 4, so the count is 1. Characters of no width still count once the cells are full.
UINTN CharsFittingN(const CHAR16* Text, UINTN Length, UINTN Width) {
  UINTN sum = 0;
  UINTN count = 0;
  while (count < Length) {
    sum += CharCells(Text[count]);
    if (sum > Width) break;
    count++;
  }
  return count;
}

// ParseAnsiColorEscape over at most Length characters of Text (the sequence must lie inside).
UINTN ParseEscapeN(const CHAR16* Text, UINTN Length, UINT8* Intensity, UINT8* Foreground, UINT8* Background) {
  if (Length < 3 || Text[0] != kEscape || Text[1] != u'[') return 0;
  UINT8 intensity = kColorNotGiven;
  UINT8 foreground = kColorNotGiven;
  UINT8 number = kColorNotGiven;
  UINTN separators = 0;
  // Numbers are assigned from the right: a ";" moves the number read so far into intensity, then
  // into foreground, and whatever stands before the "m" is the background. "1;33;44m" gives 1, 33
  // and 44; "1;44m" gives intensity 1 and background 44; "44m" gives the background alone.
  for (UINTN index = 2; index <= kLastEscapeIndex && index < Length; index++) {
    CHAR16 c = Text[index];
    if (c == 0) return 0;
    if (c == u'm') {
      if (Intensity != nullptr) *Intensity = intensity;
      if (Foreground != nullptr) *Foreground = foreground;
      if (Background != nullptr) *Background = number;
      return index;
    }
    if (c == u';') {
      if (separators == 0) {
        intensity = number;
        number = kColorNotGiven;
      } else if (separators == 1) {
        foreground = number;
        number = kColorNotGiven;
      }
      separators++;
      continue;
    }
    // Anything else counts as a digit, in 8-bit arithmetic; the first one replaces "not given".
    UINT8 digit = static_cast<UINT8>(c - 0x30);
    number = number == kColorNotGiven ? digit : static_cast<UINT8>(number * 10 + digit);
  }
  return 0;
}

BOOLEAN BeginsEscape(const CHAR16* Text, UINTN Length) { return Length >= 2 && Text[0] == kEscape && Text[1] == u'['; }

// CopyColorEscape over Length characters.
VOID CopyEscapeN(const CHAR16* Text, UINTN Length, CHAR16* Buffer) {
  // Length serves as "none found", since no sequence can start there.
  UINTN found = Length;
  UINTN foundLength = 0;
  for (UINTN i = 0; i < Length; i++) {
    if (Text[i] != kEscape) continue;
    UINTN m = ParseEscapeN(Text + i, Length - i, nullptr, nullptr, nullptr);
    if (m != 0) {
      found = i;
      foundLength = m + 1;
      // Moves to the "m"; the loop's own increment then steps past it. Going on to the end makes
      // the last sequence win.
      i += m;
    }
  }
  if (found == Length) return;
  // Clearing all 12 characters supplies the NUL, as a sequence copies at most 11.
  memset(Buffer, 0, kColorSequenceBufferLength * sizeof(CHAR16));
  memcpy(Buffer, Text + found, foundLength * sizeof(CHAR16));
}

// Base is 30 for a foreground and 40 for a background. Number 34 with base 30 selects entry 4,
// which is index 1 (blue). A number outside the eight colours yields 0, black.
UINT8 ColourIndex(UINT8 Number, UINT8 Base) {
  // ANSI order (black, red, green, brown, blue, magenta, cyan, grey) to the UEFI colour index.
  static const UINT8 kUefiIndex[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (Number < Base || Number > Base + 7) return 0;
  return kUefiIndex[Number - Base];
}

// DrawString over Length characters of Text.
VOID DrawStringN(UINTN Column, UINTN Row, const CHAR16* Text, UINTN Length, UINT8 Attribute) {
  if (ActiveScreen == nullptr || Text == nullptr || Row >= ScreenRows || Length == 0) return;
  const UINTN width = CellWidthN(Text, Length);
  if (width == 0) return;
  const UINT64 limit = ScreenCellLimit();
  const UINT64 start = static_cast<UINT64>(Row) * ScreenColumns + Column;
  if (Attribute != 0) {
    for (UINT64 cell = start; cell < start + width && cell < limit; cell++) ActiveScreen->Attributes[cell] = Attribute;
  }
  // Holds the attribute for the next characters; 0 means that their cells keep the attribute they
  // have.
  UINT8 current = Attribute;
  UINT64 cell = start;
  for (UINTN i = 0; i < Length && cell < limit; i++) {
    const CHAR16 c = Text[i];
    if (c == kFontMarkerA || c == kFontMarkerB) continue;
    if (c == kEscape) {
      UINT8 intensity, foreground, background;
      UINTN m = ParseEscapeN(Text + i, Length - i, &intensity, &foreground, &background);
      if (m != 0) {
        // Starts from the call's attribute, not from current, so sequences do not add up: each
        // replaces the one before, and one without numbers brings the call's attribute back.
        current = ApplyColorEscape(Attribute, intensity, foreground, background);
        // Leaves i on the "m", which the loop increment then passes, so a complete sequence takes
        // no cell. An ESC that begins no complete sequence falls through and is stored like any
        // other character.
        i += m;
        continue;
      }
    }
    const BOOLEAN wide = IsWideGlyph(c);
    // A wide glyph needs both its cells on the screen.
    if (!wide || cell + 1 < limit) {
      ActiveScreen->Characters[cell] = c;
      if (current != 0) ActiveScreen->Attributes[cell] = current;
    }
    cell += wide ? 2 : 1;
  }
}

// The state of one wrapping pass. It must start zeroed, since Used, Lines and an empty Colour all
// rely on that.
struct WrapOutput {
  CHAR16* Result;  // null: only count
  UINTN Used;
  UINTN Lines;
  // The last colour sequence among the lines emitted so far, NUL-terminated; a first character of
  // 0 means that none has come yet.
  CHAR16 Colour[kColorSequenceBufferLength];
};

// Adds at most 11 colour characters and one LF to the line itself, which is the 12 characters per
// line that WrapText allocates. The counting pass changes only Lines.
VOID EmitLine(WrapOutput* Out, const CHAR16* Line, UINTN Length) {
  if (Out->Result != nullptr) {
    // A line that opens with its own sequence gets no repeated one.
    if (Out->Colour[0] != 0 && !BeginsEscape(Line, Length)) {
      for (UINTN i = 0; Out->Colour[i] != 0; i++) Out->Result[Out->Used++] = Out->Colour[i];
    }
    memcpy(Out->Result + Out->Used, Line, Length * sizeof(CHAR16));
    Out->Used += Length;
    Out->Result[Out->Used++] = kLineFeed;
    // Comes after the prefix is written, so a colour set inside this line affects the lines after
    // it. A line without a sequence leaves the remembered colour alone.
    CopyEscapeN(Line, Length, Out->Colour);
  }
  Out->Lines++;
}

// Takes the lines out of Copy (segments ended by LF) into Out.
VOID WrapSegments(const CHAR16* Copy, UINTN Length, UINTN Width, WrapOutput* Out) {
  UINTN position = 0;
  while (position < Length) {
    UINTN segmentEnd = position;
    while (segmentEnd < Length && Copy[segmentEnd] != kLineFeed) segmentEnd++;
    const CHAR16* rest = Copy + position;
    const UINTN restLength = segmentEnd - position;
    UINTN lineLength = restLength;
    // Steps over the LF that ended the segment; at the end of the text it lands past Length and
    // ends the loop.
    UINTN next = segmentEnd + 1;
    if (CellWidthN(rest, restLength) > Width) {
      UINTN fit = CharsFittingN(rest, restLength, Width);
      // Takes one character even if it is too wide, as with Width 0 or a wide glyph in one column;
      // otherwise position would not advance and the loop would not end.
      if (fit == 0) fit = 1;
      lineLength = fit;
      next = position + fit;
      // Searches backwards for a blank and leaves out index 0, because breaking there would emit
      // an empty line. If there is none, the word is split after fit characters.
      for (UINTN b = fit - 1; b >= 1; b--) {
        if (rest[b] == kBlank) {
          lineLength = b;
          next = position + b + 1;
          break;
        }
      }
      // The blanks at a break belong to neither line: the next one starts at the padding.
      while (lineLength > 1 && rest[lineLength - 1] == kBlank) lineLength--;
      while (next < segmentEnd && Copy[next] == kBlank) next++;
      if (next == segmentEnd) next++;  // nothing but blanks was left of the segment
    }
    EmitLine(Out, rest, lineLength);
    position = next;
  }
}

}  // namespace

// ---- measuring -----------------------------------------------------------------------------------

UINTN TextCellWidth(const CHAR16* Text) { return Text == nullptr ? 0 : CellWidthN(Text, WideStringLength(Text)); }

BOOLEAN IsWideGlyph(CHAR16 Character) { return CharCells(Character) == 2; }

// The count is capped at 0xFFFF because the result is 16 bits wide.
UINT16 CharsFittingWidth(const CHAR16* Text, UINTN Width) {
  if (Text == nullptr) return 0;
  UINTN count = CharsFittingN(Text, WideStringLength(Text), Width);
  return static_cast<UINT16>(count > 0xFFFF ? 0xFFFF : count);
}

// ---- colour escape sequences ---------------------------------------------------------------------

UINTN ParseAnsiColorEscape(const CHAR16* Text, UINT8* Intensity, UINT8* Foreground, UINT8* Background) {
  if (Text == nullptr) return 0;
  // The huge length is harmless for NUL-terminated text: parsing gives up at the NUL or after
  // index 10, whichever comes first.
  return ParseEscapeN(Text, MAX_UINTN, Intensity, Foreground, Background);
}

// Replaces only the parts that were given: bits 4-6 for the background, 0-2 for the foreground,
// bit 3 for intensity. For 0x07 with 1, 33 and 44, the background makes it 0x17, the foreground
// 0x16 and the intensity 0x1E. Bit 7 is kept from the call.
UINT8 ApplyColorEscape(UINT8 CallAttribute, UINT8 Intensity, UINT8 Foreground, UINT8 Background) {
  UINT8 attribute = CallAttribute;
  if (Background != kColorNotGiven)
    attribute = static_cast<UINT8>((attribute & ~0x70) | ColourIndex(Background, 40) << 4);
  if (Foreground != kColorNotGiven) attribute = static_cast<UINT8>((attribute & ~0x07) | ColourIndex(Foreground, 30));
  if (Intensity != kColorNotGiven) attribute = static_cast<UINT8>((attribute & ~0x08) | (Intensity & 1) << 3);
  return attribute;
}

VOID CopyColorEscape(const CHAR16* Text, CHAR16* Buffer) {
  if (Text == nullptr || Buffer == nullptr) return;
  CopyEscapeN(Text, WideStringLength(Text), Buffer);
}

// ---- strings -------------------------------------------------------------------------------------

VOID DrawString(UINTN Column, UINTN Row, const CHAR16* Text, UINT8 Attribute) {
  if (Text == nullptr) return;
  DrawStringN(Column, Row, Text, WideStringLength(Text), Attribute);
}

VOID DrawAlignedString(UINTN StartColumn, UINTN EndColumn, UINTN Row, UINTN Alignment, const CHAR16* Text,
                       UINT8 Attribute) {
  if (Text == nullptr) return;
  // A private copy is needed because centring may shorten the text and the caller's string is
  // const. Each path below has to free it.
  CHAR16* copy = DuplicateWideString(Text);
  if (copy == nullptr) return;
  const UINTN width = TextCellWidth(copy);
  if (width == 0) {
    FreePoolAndClear(&copy);
    return;
  }
  UINTN x = StartColumn;
  if (Alignment == kAlignRight) {
    // EndColumn is exclusive: a text of 6 cells with EndColumn 30 starts at 24. A text too wide
    // for the range starts at StartColumn instead.
    if (width < EndColumn) x = EndColumn - width;
    if (x < StartColumn) x = StartColumn;
  } else if (Alignment == kAlignCentre) {
    const UINTN span = EndColumn > StartColumn ? EndColumn - StartColumn : 0;
    if (width < span) {
      // Between columns 10 and 30, a text of 6 cells starts at 10 + (20 - 6) / 2 = 17; an odd
      // remainder puts the extra cell on the right.
      x = StartColumn + (span - width) / 2;
    } else {
      // The comparison keeps the NUL inside the copy, whose length in characters can be below its
      // width in cells.
      if (span < WideStringLength(copy)) copy[span] = 0;
    }
  }
  DrawString(x, Row, copy, Attribute);
  FreePoolAndClear(&copy);
}

VOID DrawChar(CHAR16 Character, UINTN CellIndex) {
  if (ActiveScreen == nullptr || CellIndex >= ScreenCellLimit()) return;
  ActiveScreen->Characters[CellIndex] = Character;
  ActiveScreen->Attributes[CellIndex] = kDrawCharAttribute;
}

CHAR16* WrapText(const CHAR16* Text, UINTN Width, UINT16* LineCount) {
  // Set before anything can fail, so a null result comes with a line count of 0.
  if (LineCount != nullptr) *LineCount = 0;
  if (Text == nullptr) return nullptr;
  CHAR16* colour = static_cast<CHAR16*>(AllocateZeroedBuffer(kColorSequenceBufferLength * sizeof(CHAR16)));
  CHAR16* copy = DuplicateWideString(Text);
  if (colour == nullptr || copy == nullptr) {
    FreePoolAndClear(&colour);
    FreePoolAndClear(&copy);
    return nullptr;
  }
  // Every line end (CR LF, CR, LF) becomes one LF.
  UINTN length = 0;
  // Compacts the copy in place. The write index never passes the read index, and looking at copy[i
  // + 1] is fine because the NUL is still there.
  for (UINTN i = 0; copy[i] != 0; i++) {
    if (copy[i] == kCarriageReturn) {
      if (copy[i + 1] == kLineFeed) i++;
      copy[length++] = kLineFeed;
    } else {
      copy[length++] = copy[i];
    }
  }
  copy[length] = 0;

  // A counting pass first, so that the result has room for the text plus a repeated colour
  // sequence and an LF on every line.
  WrapOutput counting = {};
  WrapSegments(copy, length, Width, &counting);
  CHAR16* result = static_cast<CHAR16*>(
      AllocateZeroedBuffer((length + counting.Lines * kColorSequenceBufferLength + 1) * sizeof(CHAR16)));
  if (result == nullptr) {
    FreePoolAndClear(&colour);
    FreePoolAndClear(&copy);
    return nullptr;
  }
  WrapOutput output = {};
  output.Result = result;
  // Must get the same copy, length and width as the counting pass, or the buffer size no longer
  // matches the lines written.
  WrapSegments(copy, length, Width, &output);
  result[output.Used] = 0;
  if (LineCount != nullptr) *LineCount = static_cast<UINT16>(output.Lines > 0xFFFF ? 0xFFFF : output.Lines);
  FreePoolAndClear(&colour);
  FreePoolAndClear(&copy);
  return result;
}

VOID DrawMultilineString(UINTN Column, UINTN Row, UINTN Width, UINTN MaxLines, const CHAR16* Text, UINT8 Attribute) {
  CHAR16* wrapped = WrapText(Text, Width, nullptr);
  if (wrapped == nullptr) return;
  const CHAR16* p = wrapped;
  // Each line already carries any colour set on an earlier one, so it can be drawn on its own with
  // the call's attribute. MaxLines cuts off the rest.
  for (UINTN line = 0; line < MaxLines && *p != 0; line++) {
    const CHAR16* end = p;
    while (*end != 0 && *end != kCarriageReturn && *end != kLineFeed) end++;
    DrawStringN(Column, Row + line, p, static_cast<UINTN>(end - p), Attribute);
    p = end;
    if (*p == kCarriageReturn || *p == kLineFeed) p++;
    if (*p == kCarriageReturn || *p == kLineFeed) p++;
  }
  FreePoolAndClear(&wrapped);
}

// ---- rectangles and boxes ------------------------------------------------------------------------

VOID FillRectangle(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute) {
  if (ActiveScreen == nullptr || ShadowScreen == nullptr || Width == 0 || Height == 0) return;
  // Never the last row nor the last column of the screen.
  if (ScreenRows < 2 || Row > ScreenRows - 2 || Column + 1 >= ScreenColumns) return;
  UINT64 lastRow = Row + Height - 1;
  // On 25 rows, a rectangle from row 20 with height 10 ends at row 23, one above the last row.
  if (Row + Height >= ScreenRows) lastRow = ScreenRows - 2;
  UINT64 width = Width;
  // On 80 columns, a rectangle from column 70 with width 20 keeps 9 columns, 70 to 78.
  if (Column + Width >= ScreenColumns) width = ScreenColumns - Column - 1;
  const UINT64 usable = ScreenUsableRows();
  for (UINT64 r = Row; r <= lastRow && r < usable; r++) {
    const UINT64 start = r * ScreenColumns + Column;
    if (Column != 0 && IsWideGlyph(ShadowScreen->Characters[start - 1])) {
      ActiveScreen->Characters[start - 1] = kBlank;  // the glyph would be cut
    }
    for (UINT64 i = 0; i < width; i++) {
      ActiveScreen->Characters[start + i] = kBlank;
      ActiveScreen->Attributes[start + i] = Attribute;
    }
  }
}

VOID DrawBoxBorder(UINTN Column, UINTN Row, UINTN Width, UINTN Height) {
  if (Height == 0 || Width < 2 || Column >= ScreenColumns) return;
  // The frame is clipped to the screen: lines stop at the right edge, a side beyond it is left out.
  const UINT64 visible = Column + Width <= ScreenColumns ? Width : ScreenColumns - Column;
  CHAR16* line = static_cast<CHAR16*>(AllocateZeroedBuffer((visible + 1) * sizeof(CHAR16)));
  if (line == nullptr) return;
  // With Height 1 this is the top row too, so the bottom line overwrites the top one and no sides
  // are drawn.
  const UINT64 bottom = Row + Height - 1;
  for (int pass = 0; pass < 2; pass++) {
    const BOOLEAN top = pass == 0;
    for (UINT64 i = 0; i < visible; i++) line[i] = kBoxHorizontal;
    line[0] = top ? kBoxTopLeft : kBoxBottomLeft;
    if (visible == Width) line[Width - 1] = top ? kBoxTopRight : kBoxBottomRight;
    DrawString(Column, top ? Row : bottom, line, 0);
  }
  const CHAR16 side[2] = {kBoxVertical, 0};
  for (UINT64 r = Row + 1; r < bottom; r++) {
    DrawString(Column, r, side, 0);
    if (visible == Width) DrawString(Column + Width - 1, r, side, 0);
  }
  FreePoolAndClear(&line);
}

VOID DrawBox(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute, BOOLEAN Border, BOOLEAN Shadow) {
  // The shadow goes first, moved two columns right and one row down, so that the box then covers
  // all but its right and lower edges. The border comes last because the fill would blank it.
  if (Shadow) FillRectangle(Column + 2, Row + 1, Width, Height, 0);
  FillRectangle(Column, Row, Width, Height, Attribute);
  if (Border && Width != 0) DrawBoxBorder(Column, Row, Width, Height);
}

// ---- the POST message area -----------------------------------------------------------------------

VOID ScrollPostMessages() {
  if (ActiveScreen == nullptr || PostAreaTop >= PostAreaBottom) return;
  const UINT64 rows = ScreenUsableRows();
  const UINT64 right = PostAreaRight < ScreenColumns ? PostAreaRight : ScreenColumns;
  if (PostAreaLeft >= right) return;
  const UINT64 count = right - PostAreaLeft;
  // Runs from the top down, so each row is copied upwards before it is overwritten itself.
  for (UINT64 r = PostAreaTop; r <= PostAreaBottom && r < rows; r++) {
    const UINT64 to = r * ScreenColumns + PostAreaLeft;
    if (r < PostAreaBottom && r + 1 < rows) {
      const UINT64 from = to + ScreenColumns;
      // Source and target cannot overlap: they lie ScreenColumns cells apart and count is no
      // larger than that.
      memcpy(&ActiveScreen->Attributes[to], &ActiveScreen->Attributes[from], count);
      memcpy(&ActiveScreen->Characters[to], &ActiveScreen->Characters[from], count * sizeof(CHAR16));
    } else {
      // The bottom row, or a row whose successor lies beyond the screen.
      for (UINT64 i = 0; i < count; i++) ActiveScreen->Characters[to + i] = kBlank;
    }
  }
}

// Draws the text piece by piece, a piece ending at a line end or at the row's limit; n counts the
// rows gone down from PostCursorRow. Appending "ABCDE" in narrow glyphs at column 78 of 80 draws
// "AB", moves to the next row, draws "CDE" and leaves the cursor at column 3.
EFI_STATUS WritePostMessage(const CHAR16* Text, BOOLEAN LineMode) {
  if (Text == nullptr) return EFI_SUCCESS;
  // Line mode leaves the cursor below its message without scrolling, so the scroll that makes room
  // happens here, when the next message arrives.
  if (LineMode && PostCursorRow > PostAreaBottom) {
    ScrollPostMessages();
    PostCursorRow = PostAreaBottom;
    PostCursorColumn = PostAreaLeft;
  }
  UINT64 startColumn = PostCursorColumn;
  const UINT64 limit = LineMode ? PostAreaRight : ScreenColumns;
  const UINT8 attribute = PostMessageAttribute;
  UINT64 n = 0;
  const CHAR16* piece = Text;
  for (;;) {
    UINTN pieceLength = 0;
    while (piece[pieceLength] != 0 && piece[pieceLength] != kCarriageReturn && piece[pieceLength] != kLineFeed) {
      pieceLength++;
    }
    UINTN fit = CharsFittingN(piece, pieceLength, limit > startColumn ? limit - startColumn : 0);
    // A row start that cannot take even one character takes it anyway, so the message ends.
    if (fit == 0 && startColumn == 0 && pieceLength != 0) fit = 1;
    if (LineMode && PostCursorRow + n >= ScreenRows) {
      ScrollPostMessages();
      // Keeps the row being drawn on the last row; the sum of the two is what counts.
      if (n < ScreenRows) {
        // With 25 rows, PostCursorRow 23 and n 2, the sum 25 is off the screen; the cursor row
        // becomes 22, and 22 + 2 is row 24, the last one.
        PostCursorRow = ScreenRows - n - 1;
      } else {
        // After more rows than the screen holds, the subtraction above would wrap below zero, so n
        // is reduced instead.
        PostCursorRow = 0;
        n = ScreenRows - 1;
      }
    }
    const BOOLEAN cut = pieceLength > fit;
    const UINTN drawn = cut ? fit : pieceLength;
    DrawStringN(static_cast<UINTN>(startColumn), static_cast<UINTN>(PostCursorRow + n), piece, drawn, attribute);
    PostCursorColumn = startColumn + drawn;
    const CHAR16* after = piece + drawn;
    // The text ended on this row. Leaving here keeps PostCursorColumn behind the last character,
    // where append mode continues.
    if (!cut && *after == 0) break;
    startColumn = 0;
    PostCursorColumn = 0;
    if (cut) {
      n++;
      piece = after;
    } else if (*after == kCarriageReturn && after[1] == kLineFeed) {
      n++;
      piece = after + 2;
    } else if (*after == kLineFeed) {
      n++;
      piece = after + 1;
    } else {
      piece = after + 1;  // a lone CR rewrites the row from column 0
    }
    if (*piece == 0) break;
  }
  // Until the area is live the rows stay unflushed in the buffer, and SetLogoArea shows them
  // later.
  if (PostAreaLive) {
    MarkDirtyRows(PostAreaTop, PostCursorRow + n);
    FlushScreen();
  }
  if (LineMode) {
    PostCursorColumn = PostAreaLeft;
    // May leave the cursor one row past the area.
    PostCursorRow = PostCursorRow + n + 1;
    if (PostCursorRow > ScreenRows) PostCursorRow = ScreenRows;
  } else {
    // Brings a column beyond the screen's width back into range, so 90 on 80 columns becomes 10;
    // the test for 0 avoids a division by zero.
    if (PostCursorColumn > ScreenColumns && ScreenColumns != 0) PostCursorColumn %= ScreenColumns;
    PostCursorRow += n;
    if (PostCursorRow > PostAreaBottom) {
      ScrollPostMessages();
      PostCursorRow = PostAreaBottom;
    }
  }
  return EFI_SUCCESS;
}

// Only the first call with an active screen moves messages, until ResetPostAreaState clears the
// live flag. A later call just marks and flushes the rows written.
VOID SetLogoArea(UINT64 FirstRow) {
  if (!PostAreaLive && ActiveScreen != nullptr) {
    const UINT64 used = PostCursorRow > PostAreaTop ? PostCursorRow - PostAreaTop : 0;
    const UINT64 room = ScreenRows > FirstRow ? ScreenRows - FirstRow : 0;
    // With PostAreaTop 0, 25 rows, 20 used and FirstRow 15, there is room for 10, so the top
    // becomes 10. Rows 10 to 19 then move down by 5 to rows 15 to 24.
    if (used >= room) PostAreaTop = used - room;  // the oldest rows drop out
    if (FirstRow > PostAreaTop) {
      const UINT64 shift = FirstRow - PostAreaTop;
      if (PostCursorRow > PostAreaTop) {
        const UINT64 limit = ScreenCellLimit();
        const UINT64 first = PostAreaTop * ScreenColumns;
        const UINT64 offset = shift * ScreenColumns;
        // Goes from the last cell back to the first, because the target lies further on and may
        // overlap the source. A forward pass would overwrite cells not yet moved.
        for (UINT64 cell = PostCursorRow * ScreenColumns; cell-- > first;) {
          if (cell >= limit) continue;
          if (cell + offset < limit) {
            ActiveScreen->Characters[cell + offset] = ActiveScreen->Characters[cell];
            ActiveScreen->Attributes[cell + offset] = ActiveScreen->Attributes[cell];
          }
          // Clears the source after copying; a cell that is also a target is filled again when an
          // earlier cell reaches it.
          ActiveScreen->Characters[cell] = kBlank;
          ActiveScreen->Attributes[cell] = kBlankAttribute;
        }
      }
      // Later messages go below the logo even when none came before it.
      PostCursorRow += shift;
      PostAreaTop = FirstRow;
    }
    if (PostAreaBottom > ScreenRows) PostAreaBottom = ScreenRows;
    if (PostAreaRight > ScreenColumns) PostAreaRight = ScreenColumns;
  }
  PostAreaLive = TRUE;
  // PostCursorRow is the row after the last message here, hence the - 1. Without messages there is
  // no range to mark.
  if (PostCursorRow > PostAreaTop) {
    MarkDirtyRows(PostAreaTop, PostCursorRow - 1);
    FlushScreen();
  }
}

// Must run before ScreenColumns changes. Going from 100 to 80 columns, row 1 moves from cell 100
// to cell 80 and loses its last 20 columns. A width that is not smaller changes nothing.
VOID NarrowPostMessageRows(UINT64 NewColumns) {
  if (ActiveScreen == nullptr || NewColumns >= ScreenColumns) return;
  const UINT64 rows = PostCursorRow < ScreenUsableRows() ? PostCursorRow : ScreenUsableRows();
  for (UINT64 r = 0; r < rows; r++) {
    // Rows are packed in ascending order, and a row's new end never passes its old end, so no
    // unread row is overwritten. A row can overlap its own old place, which is why this is
    // memmove.
    memmove(&ActiveScreen->Attributes[r * NewColumns], &ActiveScreen->Attributes[r * ScreenColumns], NewColumns);
    memmove(&ActiveScreen->Characters[r * NewColumns], &ActiveScreen->Characters[r * ScreenColumns],
            NewColumns * sizeof(CHAR16));
  }
  const UINT64 from = rows * NewColumns;
  const UINT64 count = (ScreenColumns - NewColumns) * rows;
  // Blanks the characters that packing left behind: 10 rows going from 100 to 80 columns fill
  // cells 0 to 799, and cells 800 to 999 are cleared.
  for (UINT64 i = 0; i < count && from + i < kScreenCells; i++) ActiveScreen->Characters[from + i] = kBlank;
}
