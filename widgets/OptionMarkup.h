// The markup other drivers put into option texts, read by character position: the colour markup
// "[:C" that shows a part of the text in its own colours, and the marker entry "[:" .. "]" that a
// three-entry list carries as its third entry (the drop-down's read-only look). Every position is
// read only once the text is known to reach it; counts and lengths never run past the text.
#pragma once

#include "uefi/UefiBase.h"

// Colour markup: "[:C" count(4-5) colours(7-14, 16-23), the text from position 25.
constexpr UINTN kMarkupTextStart = 25;
struct OptionColourMarkup {
  UINTN Count;  // characters to show, clamped to the text there is
  UINT32 TextColour;
  UINT32 BackgroundColour;
  const CHAR16* Text;  // position 25 of the entry's text
};
// True when Text carries the colour markup (its header complete); the count is clamped.
BOOLEAN ReadOptionColourMarkup(const CHAR16* Text, OptionColourMarkup* Out);

// Marker entry: '[' ':' at 0 and 1, ']' at 12, kind at 2, length at 3-4, colour at 5, the text
// from 13 (at most 128 characters of it read).
constexpr UINTN kMarkerTextStart = 13;
constexpr UINTN kMarkerTextMax = 128;
constexpr UINT32 kMarkerRedColour = 0xFFFF0037;
constexpr UINT32 kMarkerWhiteColour = 0xFFFFFFFF;
struct OptionMarker {
  BOOLEAN ReadOnly;  // kind other than 'N'
  UINTN Length;      // clamped to the marker's text and to 128
  UINT32 Colour;
  const CHAR16* Text;
};
// True when Text has the marker's form ('[', ':', ']' in place).
BOOLEAN IsOptionMarker(const CHAR16* Text);
// The marker's fields; a text without the form reads as kind normal (false).
BOOLEAN ReadOptionMarker(const CHAR16* Text, OptionMarker* Out);

// Two or eight hex digits ('0'-'9', 'A'-'F'; any other character counts 0).
UINT32 ReadMarkupHex(const CHAR16* Digits, UINTN Count);
