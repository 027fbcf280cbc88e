// Drawing into the active text screen: strings with colour escape sequences, aligned and wrapped
// text, single characters, filled rectangles and single-line boxes, and the POST message area.
//
// Columns and rows are zero-based cells of the active buffer. An attribute of 0 leaves the cells'
// attributes as they are, except in FillRectangle and DrawBox, which store the attribute given.
// Nothing here flushes, except the POST message area once it is live: callers mark the rows they
// changed (MarkDirtyRows) and call FlushScreen. Nothing is ever written outside the screen's cells.
#pragma once

#include "uefi/UefiSpec.h"

// ---- measuring -----------------------------------------------------------------------------------

// Cells a text takes: GetStringPixelWidth / 19 (a narrow glyph 1, a wide glyph 2, a character
// without a glyph as a blank); 0 for null.
UINTN TextCellWidth(const CHAR16* Text);
// True when the character's own cell width is exactly 2.
BOOLEAN IsWideGlyph(CHAR16 Character);
// How many leading characters fit in Width cells.
UINT16 CharsFittingWidth(const CHAR16* Text, UINTN Width);

// ---- colour escape sequences ---------------------------------------------------------------------
//
// ESC "[" up to three decimal numbers separated by ";" then "m", at most 11 characters: none
// restores the call's attribute, one sets the background, two set intensity and background, three
// set intensity, foreground and background. 30-37 / 40-47 are the colours.

constexpr CHAR16 kEscape = 0x1B;
constexpr UINTN kColorSequenceBufferLength = 12;  // the longest sequence and its NUL
constexpr UINT8 kColorNotGiven = 255;

// 0 when Text does not begin a complete sequence, else the index of its "m" (the sequence is
// that many characters plus one). Numbers not given come back as kColorNotGiven.
UINTN ParseAnsiColorEscape(const CHAR16* Text, UINT8* Intensity, UINT8* Foreground, UINT8* Background);
// The attribute a sequence's numbers make of the call's attribute.
UINT8 ApplyColorEscape(UINT8 CallAttribute, UINT8 Intensity, UINT8 Foreground, UINT8 Background);
// Copies the last complete sequence of Text into Buffer (kColorSequenceBufferLength characters,
// cleared first, NUL-terminated); Buffer stays as it was when Text has none.
VOID CopyColorEscape(const CHAR16* Text, CHAR16* Buffer);

// ---- strings -------------------------------------------------------------------------------------

// Draws Text from the cell (Column, Row) on through the following cells (a row's end runs on into
// the next row); cells beyond the screen's last are dropped. U+FFF0 and U+FFF1 take no cell.
VOID DrawString(UINTN Column, UINTN Row, const CHAR16* Text, UINT8 Attribute);
// Alignment 0 centres between the columns, 2 right-aligns, anything else left-aligns.
constexpr UINTN kAlignCentre = 0;
constexpr UINTN kAlignLeft = 1;
constexpr UINTN kAlignRight = 2;
VOID DrawAlignedString(UINTN StartColumn, UINTN EndColumn, UINTN Row, UINTN Alignment, const CHAR16* Text,
                       UINT8 Attribute);
// Stores one character at a linear cell index with attribute 0x0F.
VOID DrawChar(CHAR16 Character, UINTN CellIndex);
// Wraps Text to Width cells and draws at most MaxLines of it on the rows from Row down.
VOID DrawMultilineString(UINTN Column, UINTN Row, UINTN Width, UINTN MaxLines, const CHAR16* Text, UINT8 Attribute);
// The lines of Text wrapped to Width cells, each ending in LF, in a new pool string (the caller
// frees it); *LineCount (optional) receives their number. Breaks at the last blank that fits,
// else inside the word; CR LF, CR and LF end lines; a colour set on one line is repeated at the
// start of the lines wrapped after it. Null when out of memory.
CHAR16* WrapText(const CHAR16* Text, UINTN Width, UINT16* LineCount);

// ---- rectangles and boxes ------------------------------------------------------------------------

// Blanks a rectangle with one attribute (0 included). It never reaches the screen's last row or
// last column. A wide glyph that the rectangle would cut on its left becomes a blank.
VOID FillRectangle(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute);
// A single-line frame, drawn with attribute 0 (the cells keep their colours).
VOID DrawBoxBorder(UINTN Column, UINTN Row, UINTN Width, UINTN Height);
// A filled box, with a frame when Border is set, and with a black shadow two columns wide on its
// right and one row high below it when Shadow is set.
VOID DrawBox(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute, BOOLEAN Border, BOOLEAN Shadow);

constexpr CHAR16 kBoxTopLeft = 0x250C;
constexpr CHAR16 kBoxTopRight = 0x2510;
constexpr CHAR16 kBoxBottomLeft = 0x2514;
constexpr CHAR16 kBoxBottomRight = 0x2518;
constexpr CHAR16 kBoxHorizontal = 0x2500;
constexpr CHAR16 kBoxVertical = 0x2502;

// ---- the POST message area -----------------------------------------------------------------------
//
// The scrolling region into which the post-manager protocol's message slots write. The driver
// start's hook sets the POST defaults (bottom 24, right 80, the rest 0).

extern UINT64 PostAreaLeft;         // first column of the area
extern UINT64 PostAreaTop;          // first row of the area
extern UINT64 PostAreaRight;        // column limit of the area, exclusive (100 at load)
extern UINT64 PostAreaBottom;       // last row that scrolling moves (31 at load)
extern UINT64 PostCursorRow;        // row of the next message
extern UINT64 PostCursorColumn;     // column of the next appended message
extern UINT8 PostMessageAttribute;  // attribute of messages
extern BOOLEAN PostAreaLive;        // set once the logo area is fixed; every message is then flushed

// Line mode (LineMode set) starts a message on a fresh row; append mode continues on the cursor's
// row. CR returns to column 0 of the same row, LF and CR LF go to the next row, text that does not
// fit the row goes on on the next one.
EFI_STATUS WritePostMessage(const CHAR16* Text, BOOLEAN LineMode);
// Puts the message area back to its load values (the driver's teardown).
VOID ResetPostAreaState();
// Moves the area's rows up by one; the characters of its bottom row become blanks.
VOID ScrollPostMessages();
// Moves the messages written so far below the logo, whose first free row is FirstRow, and makes
// the area live.
VOID SetLogoArea(UINT64 FirstRow);
// Re-lays the message rows written so far from a stride of ScreenColumns to NewColumns, before the
// screen is narrowed to a smaller console mode.
VOID NarrowPostMessageRows(UINT64 NewColumns);
