/*
 * Parses option texts by fixed character positions, without searching. Each reader first measures
 * the text up to where its shown part begins, so the indexes used afterwards lie inside it, and
 * then cuts the stated length to the characters that are there. The results point into the
 * caller's text, which must therefore outlive them.
 */
#include "widgets/OptionMarkup.h"

namespace {

// Characters of Text, looking no further than Limit.
UINTN LengthUpTo(const CHAR16* Text, UINTN Limit) {
  UINTN n = 0;
  while (n < Limit && Text[n] != 0) ++n;
  return n;
}

}  // namespace

UINT32 ReadMarkupHex(const CHAR16* Digits, UINTN Count) {
  UINT32 value = 0;
  for (UINTN i = 0; i < Count; ++i) {
    const CHAR16 c = Digits[i];
    UINT32 digit = 0;
    if (c >= u'0' && c <= u'9') {
      digit = UINT32(c - u'0');
    } else if (c >= u'A' && c <= u'F') {
      digit = UINT32(c - u'A' + 10);
    }
    // Earlier digits move up four bits: "1F" gives 1, then 31. Past eight digits the first ones
    // drop out.
    value = (value << 4) | digit;
  }
  return value;
}

BOOLEAN ReadOptionColourMarkup(const CHAR16* Text, OptionColourMarkup* Out) {
  if (Text == nullptr || Out == nullptr) return FALSE;
  const UINTN length = LengthUpTo(Text, kMarkupTextStart);
  if (length < kMarkupTextStart) return FALSE;
  if (Text[0] != u'[' || Text[1] != u':' || Text[2] != u'C') return FALSE;
  Out->Count = ReadMarkupHex(Text + 4, 2);
  Out->TextColour = ReadMarkupHex(Text + 7, 8);
  Out->BackgroundColour = ReadMarkupHex(Text + 16, 8);
  Out->Text = Text + kMarkupTextStart;
  // The count never reaches past the text's end.
  const UINTN rest = LengthUpTo(Out->Text, Out->Count);
  if (Out->Count > rest) Out->Count = rest;
  return TRUE;
}

BOOLEAN IsOptionMarker(const CHAR16* Text) {
  if (Text == nullptr) return FALSE;
  if (LengthUpTo(Text, kMarkerTextStart) < kMarkerTextStart) return FALSE;
  return Text[0] == u'[' && Text[1] == u':' && Text[12] == u']';
}

BOOLEAN ReadOptionMarker(const CHAR16* Text, OptionMarker* Out) {
  if (Out == nullptr) return FALSE;
  *Out = {FALSE, 0, kMarkerWhiteColour, nullptr};
  if (!IsOptionMarker(Text)) return FALSE;
  Out->ReadOnly = Text[2] != u'N';
  Out->Length = ReadMarkupHex(Text + 3, 2);
  Out->Colour = Text[5] == u'R' ? kMarkerRedColour : kMarkerWhiteColour;
  Out->Text = Text + kMarkerTextStart;
  const UINTN rest = LengthUpTo(Out->Text, kMarkerTextMax);
  // A stated length of FF, 255, over a long text becomes 128, since rest is measured no further
  // than that.
  if (Out->Length > rest) Out->Length = rest;
  return TRUE;
}
