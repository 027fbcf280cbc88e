/*
 * Breaks a label's UTF-16 text into lines, sizes the label's control from them and draws them.
 * SetText keeps the caller's pointer, strips the colour escapes into a display copy and measures
 * that copy; Draw builds the block again with the label's own paint and hands it to DrawTextBlock.
 * Measuring and drawing share the line counters and WidthSum, so both break lines by the same
 * rules. While drawing, a second position walks the raw text to pick up the colours the display
 * copy no longer holds. The text given to SetText must stay valid for later draws.
 */
#include "gui/widget/TextLabel.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "gui/media/FontTable.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"

namespace {

constexpr CHAR16 kLineFeed = 10;
constexpr CHAR16 kEscape = 0x1B;
// Reach of a sequence's "m", counted from its first character.
constexpr UINTN kEscapeReach = 10;
// Three more than kEscapeReach because this form's head is 5 units long, not 2: either form has 8
// units after its head to reach the "m".
constexpr UINTN kLiteralEscapeReach = 13;
constexpr float kCaretHeight = 16;

constexpr UINT32 kEscapeColours[16] = {
    0xFF000000, 0xFFFF0037, 0xFF178918, 0xFFFFF100, 0xFF5BEBE5, 0xFFF421CC, 0xFF08E0E0, 0xFF9E9E9E,
    0xFF101010, 0xFF1010FF, 0xFF10FF10, 0xFF10FFFF, 0xFFFF1010, 0xFFFF10F0, 0xFFFFFF10, 0xFFFFFFFF,
};

// The code point at P (a high and a low surrogate joined) and how many units it takes.
UINT32 NextCodePoint(const CHAR16* P, const CHAR16* End, UINTN* Units) {
  UINT32 u = *P;
  // A high surrogate at End, or without a low one after it, is returned alone as one unit, so a
  // caller's loop still moves forward.
  if (u >= 0xD800 && u < 0xDC00 && P + 1 < End && P[1] >= 0xDC00 && P[1] < 0xE000) {
    *Units = 2;
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((u - 0xD800) << 10) + (UINT32(P[1]) - 0xDC00);
  }
  *Units = 1;
  return u;
}

// Rounds towards minus infinity, where plain division would round towards zero: -1 gives -1, not
// 0, and -64 gives -1.
INT64 FloorDiv64(INT64 Value) { return Value >= 0 ? Value / 64 : -((-Value + 63) / 64); }

// The running 16.16 width: each glyph's advance plus its hinting correction against the previous
// glyph, in whole pixels.
struct WidthSum {
  const gfx::Paint* Paint;
  INT32 PreviousRsb = 0;
  INT64 Sum = 0;
  void Add(UINT32 CodePoint) {
    gfx::GlyphMetrics m;
    Paint->getGlyphMetrics(CodePoint, &m);
    // The deltas are in 1/64 pixel, and + 32 rounds their difference to the nearest pixel. With an
    // lsbDelta of 0 after a PreviousRsb of 40, -8 floors to -1 and the glyph moves one pixel left;
    // after a PreviousRsb of 20, 12 gives 0.
    Sum += INT64(m.advanceX) + FloorDiv64(INT64(m.lsbDelta) - PreviousRsb + 32) * 65536;
    PreviousRsb = m.rsbDelta;
  }
};

// Takes in tab, line feed and return as well as the space. NUL is left out; CountWrappedLine ends
// the line at it instead.
BOOLEAN IsBlank(UINT32 CodePoint) { return CodePoint >= 1 && CodePoint <= 32; }

float LineHeight(const TextBlockLayout* Layout, const gfx::Paint* Paint) {
  return Paint->getTextSize() * Layout->LineScale + Layout->LineExtra;
}

BOOLEAN MultiLineMode(UINT8 Mode) { return Mode == kTextWrapWords || Mode == kTextWrapAnywhere; }

// The Anywhere modes may cut between any two characters, the others prefer word starts.
// MeasureBlockHeight and DrawTextBlock both come through here, so they wrap alike.
UINTN CountLine(UINT8 Mode, const CHAR16* Start, const CHAR16* End, const gfx::Paint* Paint, INT32 Width) {
  if (Mode == kTextOneLineAnywhere || Mode == kTextWrapAnywhere) return CountCharsToWidth(Start, End, Paint, Width);
  return CountWrappedLine(Start, End, Paint, Width);
}

UINTN CountLines(UINT8 Mode, const CHAR16* Text, UINT64 Length, const gfx::Paint* Paint, INT32 Width) {
  const CHAR16* p = Text;
  const CHAR16* end = Text + Length;
  UINTN lines = 0;
  while (p < end) {
    UINTN n = CountLine(Mode, p, end, Paint, Width);
    if (n == 0) break;
    p += n;
    ++lines;
  }
  return lines;
}

}  // namespace

// ---- measuring ---------------------------------------------------------------------------------

INT32 MeasureTextWidth(const CHAR16* Start, const CHAR16* End, const gfx::Paint* Paint) {
  if (Start == nullptr || Paint == nullptr) return 0;
  WidthSum sum{Paint};
  for (const CHAR16* p = Start; p < End;) {
    UINTN n;
    sum.Add(NextCodePoint(p, End, &n));
    p += n;
  }
  return INT32(sum.Sum / 65536);
}

// The character that reaches Width is still counted: 10 pixel glyphs and a width of 35 give 4. A
// non-empty range therefore gives at least one character, even at width 0. Line feeds do not end
// the count.
UINTN CountCharsToWidth(const CHAR16* Start, const CHAR16* End, const gfx::Paint* Paint, INT32 Width) {
  if (Start == nullptr || Paint == nullptr) return 0;
  const INT64 limit = INT64(Width) * 65536;
  WidthSum sum{Paint};
  const CHAR16* p = Start;
  while (p < End) {
    UINTN n;
    sum.Add(NextCodePoint(p, End, &n));
    p += n;
    if (sum.Sum >= limit) break;
  }
  return UINTN(p - Start);
}

UINTN CountWrappedLine(const CHAR16* Start, const CHAR16* End, const gfx::Paint* Paint, INT32 Width) {
  if (Start == nullptr || Paint == nullptr || End <= Start) return 0;
  const UINTN total = UINTN(End - Start);
  // A line feed or NUL ends the line after it.
  UINTN hardEnd = total;
  for (UINTN i = 0; i < total; ++i) {
    if (Start[i] == 0 || Start[i] == kLineFeed) {
      hardEnd = i + 1;
      break;
    }
  }
  const INT64 limit = INT64(Width) * 65536;
  WidthSum sum{Paint};
  UINTN wordStart = 0;
  BOOLEAN previousBlank = 0;
  for (UINTN i = 0; i < total;) {
    UINTN n;
    UINT32 cp = NextCodePoint(Start + i, End, &n);
    BOOLEAN blank = IsBlank(cp);
    if (!blank && previousBlank) wordStart = i;
    sum.Add(cp);
    if (sum.Sum > limit) {
      UINTN taken;
      if (blank) {
        // Trailing blanks stay on the line they end.
        taken = i + n;
        while (taken < total && IsBlank(Start[taken])) ++taken;
      } else if (wordStart > 0) {
        // "ab cd" with 10 pixel glyphs and a width of 40 overflows at "d"; the cut goes back to
        // index 3, so "cd" starts the next line.
        taken = wordStart;
      } else if (i == 0) {
        // A first glyph wider than the line is taken anyway, or the caller would get 0 and stop.
        taken = n;
      } else {
        taken = i;  // a word longer than the line is cut
      }
      // The width loop does not stop at a line feed, so the cut can lie past one: with a feed at
      // index 2 and a cut at 5 the line is 3 units long.
      return taken < hardEnd ? taken : hardEnd;
    }
    previousBlank = blank;
    i += n;
  }
  return hardEnd;
}

INT32 MeasureBlockHeight(const TextBlockLayout* Layout) {
  if (Layout == nullptr || Layout->Paint == nullptr || Layout->DisplayText == nullptr) return 0;
  float width = Layout->Right - Layout->Left;
  if (!(width > 0)) return 0;
  UINTN lines = CountLines(Layout->Mode, Layout->DisplayText, Layout->DisplayLength, Layout->Paint, INT32(width));
  // Three lines of size 16 with LineScale 1 and LineExtra 0 give 48.
  return INT32(float(lines) * LineHeight(Layout, Layout->Paint));
}

// ---- colour escapes ----------------------------------------------------------------------------

ColourEscape ReadColourEscape(const CHAR16* Text, const CHAR16* End) {
  // Starts tells that a sequence begins at Text, SkipLength how many units to pass over, and
  // SetsColour whether Colour holds. ESC[1;31;40m has its "m" at index 9, so SkipLength is 10; the
  // number after the first semicolon, 31, picks the second table colour.
  ColourEscape e = {};
  if (Text == nullptr || Text >= End) return e;
  UINTN available = UINTN(End - Text);
  UINTN head;
  UINTN reach;
  if (available >= 2 && Text[0] == kEscape && Text[1] == u'[') {
    head = 2;
    reach = kEscapeReach;
  } else if (available >= 5 && Text[0] == u'\\' && Text[1] == u'x' && Text[2] == u'1' && Text[3] == u'b' &&
             Text[4] == u'[') {
    head = 5;
    reach = kLiteralEscapeReach;
  } else {
    return e;
  }
  e.Starts = 1;
  if (reach > available) reach = available;
  UINTN m = 0;
  for (UINTN i = head; i < reach; ++i) {
    if (Text[i] == u'm') {
      m = i;
      break;
    }
  }
  if (m != 0) e.SkipLength = m + 1;
  // "[m" sets nothing; otherwise the parameters run to the "m" or, without one, to the reach.
  UINTN paramsEnd = m != 0 ? m : reach;
  UINTN semicolons = 0;
  UINTN firstSemicolon = 0;
  for (UINTN i = head; i < paramsEnd; ++i) {
    if (Text[i] == u';') {
      if (semicolons++ == 0) firstSemicolon = i;
    }
  }
  // ESC[0m is skipped like any other sequence but changes no colour.
  if (semicolons < 2) return e;
  UINT32 code = 0;
  for (UINTN i = firstSemicolon + 1; i < paramsEnd && Text[i] >= u'0' && Text[i] <= u'9'; ++i) {
    code = code * 10 + UINT32(Text[i] - u'0');
    // Stops a long run of digits before code can overflow; such a code lies outside 30 to 45 and
    // takes the first colour.
    if (code > 1000) break;
  }
  e.SetsColour = 1;
  e.Colour = code >= 30 && code <= 45 ? kEscapeColours[code - 30] : kEscapeColours[0];
  return e;
}

// ---- the block ---------------------------------------------------------------------------------

VOID FreeTextBlock(TextBlockLayout* Layout) {
  if (Layout == nullptr) return;
  FreePoolAndClear(&Layout->DisplayText);
  Layout->DisplayLength = 0;
}

// Text and Paint are only pointed to and must outlive their use through the block; the display
// copy is the block's own. Text must not be the block's DisplayText, which is freed before the
// copy is made. If the bounded copy cannot be allocated, the block has no display text:
// MeasureBlockHeight gives 0 and DrawTextCaret draws nothing.
VOID SetBlockText(TextBlockLayout* Layout, const CHAR16* Text, UINT64 Length, gfx::Paint* Paint) {
  if (Layout == nullptr) return;
  Layout->RawText = Text;
  Layout->RawLength = Length;
  Layout->Paint = Paint;
  FreeTextBlock(Layout);
  if (Text == nullptr) return;
  // The stripper reads to a terminator: give it exactly Length units.
  CHAR16* bounded = static_cast<CHAR16*>(AllocateBuffer(UINTN(Length + 1) * sizeof(CHAR16)));
  if (bounded == nullptr) return;
  memcpy(bounded, Text, UINTN(Length) * sizeof(CHAR16));
  bounded[Length] = 0;
  Layout->DisplayText = StripColorEscapes(bounded);
  FreePoolAndClear(&bounded);
  Layout->DisplayLength = WideStringLength(Layout->DisplayText);
}

// Works on the line DrawTextBlock has just laid out: LineCount is that line's index at this point,
// not a number of lines.
VOID DrawTextCaret(TextBlockLayout* Layout, gfx::Canvas* Canvas, gfx::Paint* Paint) {
  if (Layout == nullptr || Canvas == nullptr || Paint == nullptr || Layout->DisplayText == nullptr) return;
  UINT16 line = Layout->LineCount < kTextBlockMaxLines ? Layout->LineCount : kTextBlockMaxLines - 1;
  UINT64 start = Layout->LineStart[line];
  UINT64 caret = Layout->CaretIndex;
  if (caret > Layout->DisplayLength) caret = Layout->DisplayLength;
  float x;
  float y = float(Layout->LineBaseline[line]);
  CHAR16 before = caret > 0 ? Layout->DisplayText[caret - 1] : 0;
  if (caret == Layout->LineEnd[line] + 1 && (before == kLineFeed || before == u' ')) {
    // After a line's last blank or line feed the caret stands at the next line's start.
    x = Layout->Left;
    y += LineHeight(Layout, Paint);
  } else {
    if (caret < start) caret = start;
    x = Layout->Left + float(MeasureTextWidth(Layout->DisplayText + start, Layout->DisplayText + caret, Paint));
  }
  Canvas->drawLine(x, y, x, y - kCaretHeight, *Paint);
}

VOID DrawTextBlock(TextBlockLayout* Layout, gfx::Canvas* Canvas, const CHAR16* Text, UINT64 Length, gfx::Paint* Paint) {
  if (Layout == nullptr || Canvas == nullptr || Text == nullptr || Paint == nullptr) return;
  float width = Layout->Right - Layout->Left;
  if (!(width > 0) || Length == 0) return;
  // The loop turns tabs, returns and line-ending feeds into spaces in its own copy.
  CHAR16* scratch = static_cast<CHAR16*>(AllocateBuffer(UINTN(Length) * sizeof(CHAR16)));
  if (scratch == nullptr) return;
  memcpy(scratch, Text, UINTN(Length) * sizeof(CHAR16));
  const CHAR16* end = scratch + Length;
  Paint->setTextEncoding(gfx::Paint::Utf16Encoding);
  const UINT8 mode = Layout->Mode;
  const float t = LineHeight(Layout, Paint);
  const INT32 lineWidth = INT32(width);
  // The block: every line of a wrapping mode (as many as are drawn), one line otherwise.
  UINTN blockLines = 1;
  if (MultiLineMode(mode)) {
    blockLines = CountLines(mode, scratch, Length, Paint, lineWidth);
    if (blockLines > kTextBlockMaxLines) blockLines = kTextBlockMaxLines;
  }
  const float blockHeight = t * float(blockLines);
  const float rectHeight = Layout->Bottom - Layout->Top;
  float offset = 0;
  if (Layout->VerticalMode == kTextBlockCentred)
    offset = (rectHeight - blockHeight) * 0.5f;
  else if (Layout->VerticalMode == kTextBlockBottom)
    offset = rectHeight - blockHeight;
  gfx::FontMetrics fm;
  Paint->getFontMetrics(&fm);
  // Ascent is negative, so subtracting it moves down from the block's top: top 4, offset 0 and
  // ascent -15 give a baseline of 19.
  float baseline = Layout->Top + offset - fm.ascent;

  const CHAR16* raw = Layout->RawText;
  const CHAR16* rawEnd = raw != nullptr ? raw + Layout->RawLength : nullptr;
  UINT64 rawPos = 0;
  BOOLEAN caretDrawn = 0;
  // A blurred text (a shadow) is blurred as a whole: its glyphs of one colour gather into one mask.
  gfx::Canvas::TextPiece* pieces = nullptr;
  if (Paint->getMaskFilter() != nullptr) {
    // A piece covers at least one unit, so Length entries are enough. If the allocation fails, the
    // glyphs are drawn singly.
    pieces = static_cast<gfx::Canvas::TextPiece*>(AllocateBuffer(UINTN(Length) * sizeof(gfx::Canvas::TextPiece)));
  }
  UINTN pieceCount = 0;
  auto drawPieces = [&] {
    if (pieceCount > 0) Canvas->drawTextPieces(pieces, pieceCount, *Paint);
    pieceCount = 0;
  };
  UINT64 pos = 0;
  Layout->LineCount = 0;
  for (;;) {
    UINTN count = CountLine(mode, scratch + pos, end, Paint, lineWidth);
    if (count == 0) break;
    UINT64 lineStart = pos;
    pos += count;
    UINT16 line = Layout->LineCount;
    UINT64 lineEnd = pos;
    CHAR16 last = scratch[pos - 1];
    // A space at the very end of the text stays in the line, so a caret after it stays on this
    // line. A feed, or a space with more text after it, lies outside LineEnd.
    if (last == kLineFeed || (last == u' ' && pos < Length)) --lineEnd;
    Layout->LineStart[line] = lineStart;
    Layout->LineEnd[line] = lineEnd;
    Layout->LineBaseline[line] = INT32(baseline);
    if (mode == kTextOneLineWords || mode == kTextWrapWords) {
      for (UINT64 i = lineStart; i < pos; ++i) {
        if (scratch[i] == kLineFeed) {
          if (i == pos - 1) scratch[i] = u' ';
          break;
        }
        if (scratch[i] == 9 || scratch[i] == 13) scratch[i] = u' ';
      }
    }
    // A line wholly above the rectangle's top is not drawn.
    if (baseline + fm.descent + fm.leading > 0) {
      // Each glyph stands where the line's running width puts it (its own hinting correction
      // against the glyph before it included), so the line ends where MeasureTextWidth says.
      // Advanced glyph by glyph, each measured alone, the corrections would push the line past
      // its measured box and a label sized to its text would cut its last glyphs off.
      WidthSum sum{Paint};
      float x = Layout->Left;
      for (UINT64 i = lineStart; i < pos;) {
        if (raw != nullptr && raw + rawPos < rawEnd) {
          // The escapes are gone from scratch, so they are looked for at rawPos, which has to keep
          // pace with i. For raw ESC[1;31;40mA, rawPos jumps from 0 to 10, where the "A" stands
          // that scratch holds at 0.
          ColourEscape e = ReadColourEscape(raw + rawPos, rawEnd);
          if (e.Starts) {
            if (e.SetsColour && !Layout->KeepColour) {
              // Pieces already gathered belong to the old colour and must be drawn before Paint
              // changes.
              drawPieces();
              Paint->setColor(e.Colour);
            }
            // Passed over even when KeepColour leaves the colour alone, or rawPos would fall
            // behind i.
            rawPos += e.SkipLength;
          }
        }
        UINTN n;
        const UINT32 codePoint = NextCodePoint(scratch + i, end, &n);
        gfx::GlyphMetrics metrics;
        Paint->getGlyphMetrics(codePoint, &metrics);
        // The glyph's left edge: the sum so far plus its correction, without its advance. It has
        // to be worked out before Add, which replaces PreviousRsb with this glyph's own.
        const INT64 at = sum.Sum + FloorDiv64(INT64(metrics.lsbDelta) - sum.PreviousRsb + 32) * 65536;
        x = Layout->Left + float(INT32(at / 65536));
        if (pieces != nullptr)
          pieces[pieceCount++] = gfx::Canvas::TextPiece{scratch + i, n * sizeof(CHAR16), x, baseline};
        else
          Canvas->drawText(scratch + i, n * sizeof(CHAR16), x, baseline, *Paint);
        sum.Add(codePoint);
        i += n;
        rawPos += n;
      }
    }
    if (Layout->CaretVisible && !caretDrawn && pos >= Layout->CaretIndex) {
      drawPieces();
      DrawTextCaret(Layout, Canvas, Paint);
      caretDrawn = 1;
    }
    if (!MultiLineMode(mode)) break;
    baseline += t;
    // The next line must start above the rectangle's bottom.
    if (pos >= Length || !(Layout->Bottom > baseline + fm.ascent) || line + 1u >= kTextBlockMaxLines) break;
    // Raised only when another line follows, so after the loop it is the index of the last line:
    // three lines leave 2.
    ++Layout->LineCount;
  }
  // A text ending with a line feed has an empty line after it (where a caret can stand).
  if (pos >= Length && Text[Length - 1] == kLineFeed && Layout->LineCount + 1u < kTextBlockMaxLines) {
    UINT16 next = UINT16(Layout->LineCount + 1);
    Layout->LineStart[next] = Length;
    Layout->LineEnd[next] = Length;
    Layout->LineBaseline[next] = Layout->LineBaseline[next - 1] + INT32(t);
    Layout->LineCount = next;
  }
  // The pieces point into scratch, so they are drawn before it is freed.
  drawPieces();
  FreePoolAndClear(&pieces);
  // Comes after the caret and the test for a last line feed, which need the feeds still in the
  // display text.
  if (Text == Layout->DisplayText) memcpy(Layout->DisplayText, scratch, UINTN(Length) * sizeof(CHAR16));
  FreePoolAndClear(&scratch);
}

// ---- the label ---------------------------------------------------------------------------------

CTextLabel::CTextLabel(CControl* Parent) {
  FontName = "Sans";
  Layout.LineScale = 1.0f;
  Layout.LineExtra = 0;
  // SetText's AutoSizeBoth case measures in whichever mode is current: this one, until Draw or the
  // auto-height case sets another from the flags.
  Layout.Mode = kTextWrapWords;
  Layout.VerticalMode = kTextBlockTop;
  CControl* control = new CControl(Parent);
  if (control == nullptr) return;
  AddRef();  // the control's
  control->SetSink(this);
  control->SetHasContent(1);
  if (Parent != nullptr) Parent->NotifyLayoutChildAdded(control);
}

CTextLabel::~CTextLabel() { FreeTextBlock(&Layout); }

// Looked up by FontFile for each SetText and Draw, so both use the same face; FontName plays no
// part.
gfx::Typeface* CTextLabel::ChooseTypeface() const { return FindFontTableTypeface(FontFile); }

UINT8 CTextLabel::ModeFromFlags() const {
  if (MultiLine) return WordWrap ? kTextWrapWords : kTextWrapAnywhere;
  return WordWrap ? kTextOneLineWords : kTextOneLineAnywhere;
}

// The text area inside From's size less the paddings.
void CTextLabel::SetTextArea(TextBlockLayout* Block, const CControl* From) const {
  Block->Left = float(PadX + OffsetLeft);
  Block->Top = float(PadY);
  // OffsetLeft moves both edges, while ReserveRight narrows the area: width 300, PadX 5,
  // OffsetLeft 10 and ReserveRight 20 give 15 to 285.
  Block->Right = Block->Left + float(From->Width - 2 * PadX - ReserveRight);
  Block->Bottom = Block->Top + float(From->Height - 2 * PadY);
}

// The vertical and horizontal place of the block in the text area. Middle centres the block,
// except in a control that takes its height from the text: there the block stays at the top and
// the four pixels the height adds lie below it.
void CTextLabel::PlaceBlock(TextBlockLayout* Block, const CControl* Control, BOOLEAN Horizontal) const {
  if (VerticalAlign == 1) {
    BOOLEAN autoHeight = Control->AutoHeight || Control->AutoSizeBoth;
    Block->VerticalMode = autoHeight ? kTextBlockTop : kTextBlockCentred;
  } else if (VerticalAlign == 2) {
    Block->VerticalMode = kTextBlockBottom;
  } else {
    Block->VerticalMode = kTextBlockTop;
  }
  if (!Horizontal || (HorizontalAlign != 1 && HorizontalAlign != 2)) return;
  // Needs the display text, the paint and the edges in the block, so SetBlockText and SetTextArea
  // come first. The whole text is measured as one line.
  float width = float(MeasureTextWidth(Block->DisplayText, Block->DisplayText + Block->DisplayLength, Block->Paint));
  float left = HorizontalAlign == 1 ? float(Control->Width / 2) - width * 0.5f : Block->Right - width;
  // A text wider than its area starts at the area's left, as a left-aligned one does.
  if (left > Block->Left) Block->Left = left;
}

void CTextLabel::SetText(const CHAR16* NewText) {
  UINT32 oldLength = TextLength;
  Text = NewText;
  TextLength = UINT32(WideStringLength(NewText));
  // A text that becomes empty must still go on, so that the control is resized and redrawn.
  if (oldLength == 0 && TextLength == 0) return;
  gfx::Paint paint;
  paint.setTextEncoding(gfx::Paint::Utf16Encoding);
  if (FontSize > 0) paint.setTextSize(float(FontSize));
  paint.setTypeface(ChooseTypeface());
  Layout.LineScale = LineScale;
  Layout.LineExtra = LineExtra;
  SetBlockText(&Layout, Text, TextLength, &paint);
  CControl* control = GetControl();
  if (control != nullptr) {
    INT32 shadow = control->DrawShadow ? 2 * ShadowSize : 0;
    const CHAR16* display = Layout.DisplayText;
    const CHAR16* displayEnd = display != nullptr ? display + Layout.DisplayLength : nullptr;
    if (control->AutoSizeBoth) {
      // The control's own width is about to be set from the text, so lines are counted against the
      // parent's width.
      SetTextArea(&Layout, control->Parent != nullptr ? control->Parent : control);
      Layout.VerticalMode = kTextBlockBottom;
      INT32 height = MeasureBlockHeight(&Layout) + 2 * PadY + 4 + shadow;
      INT32 width = MeasureTextWidth(display, displayEnd, &paint) + 2 * PadX - ReserveRight + shadow;
      control->SetHeight(height);
      control->SetWidth(width);
    } else if (control->AutoHeight) {
      Layout.Mode = ModeFromFlags();
      Layout.VerticalMode = kTextBlockBottom;
      SetTextArea(&Layout, control);
      // Two lines of 16 with a PadY of 3 and no shadow give 32 + 6 + 4 = 42.
      control->SetHeight(MeasureBlockHeight(&Layout) + 2 * PadY + 4 + shadow);
    } else if (control->AutoWidth) {
      control->SetWidth(MeasureTextWidth(display, displayEnd, &paint) + 2 * PadX - ReserveRight + shadow);
    }
  }
  Layout.Paint = nullptr;  // the paint goes here
  if (control != nullptr) control->Redraw();
}

void CTextLabel::Draw(CControlBitmap* Bitmap) {
  CControl* control = GetControl();
  if (Bitmap == nullptr || control == nullptr) return;
  gfx::Canvas* canvas = &Bitmap->Canvas;
  gfx::Typeface* face = ChooseTypeface();
  if (TextLength == 0 || Text == nullptr) {
    if (!CaretVisible) return;
    gfx::Paint caret;
    caret.setTypeface(face);
    if (FontSize > 0) caret.setTextSize(float(FontSize));
    caret.setColor(control->TextColour);
    gfx::FontMetrics fm;
    caret.getFontMetrics(&fm);
    float x = float(OffsetLeft + PadX), y = float(PadY) - fm.ascent;
    canvas->drawLine(x, y, x, y - kCaretHeight, caret);
    return;
  }
  TextBlockLayout* shadowBlock = nullptr;
  if (control->DrawShadow) {
    // Zeroed, so CaretVisible is 0 and the shadow draws no caret. If the allocation fails, the
    // text is drawn without its shadow.
    shadowBlock = static_cast<TextBlockLayout*>(AllocateZeroedBuffer(sizeof(TextBlockLayout)));
  }
  if (shadowBlock != nullptr) {
    gfx::Paint shadow;
    shadow.setAntiAlias(true);
    shadow.setTypeface(face);
    if (FontSize > 0) shadow.setTextSize(float(FontSize));
    shadow.setColor(ShadowColour);
    // ShadowSize - 2 is the blur radius here and the shift below: a ShadowSize of 6 blurs by 4 and
    // moves the shadow 4 pixels right and down.
    gfx::MaskFilter* blur = gfx::BlurMaskFilter::Make(float(ShadowSize - 2), gfx::BlurStyle::Normal);
    shadow.setMaskFilter(blur);
    gfx::SafeUnref(blur);
    shadowBlock->LineScale = LineScale;
    shadowBlock->LineExtra = LineExtra;
    shadowBlock->Mode = ModeFromFlags();
    shadowBlock->KeepColour = 1;
    SetBlockText(shadowBlock, Text, TextLength, &shadow);
    SetTextArea(shadowBlock, control);
    float shift = float(ShadowSize - 2);
    shadowBlock->Left += shift;
    shadowBlock->Right += shift;
    shadowBlock->Top += shift;
    shadowBlock->Bottom += shift;
    PlaceBlock(shadowBlock, control, FALSE);  // the shadow is not aligned horizontally
    DrawTextBlock(shadowBlock, canvas, shadowBlock->DisplayText, shadowBlock->DisplayLength, &shadow);
    // The block owns its display copy, so that is freed before the block itself.
    FreeTextBlock(shadowBlock);
    FreePoolAndClear(&shadowBlock);
  }

  LastCanvas = canvas;
  // Paint lives on from draw to draw, so what the last one left is overwritten: the mask filter
  // with null when BlurText is off, the colour because escapes may have changed it.
  Paint.setAntiAlias(true);
  Paint.setTextEncoding(gfx::Paint::Utf16Encoding);
  gfx::MaskFilter* blur = nullptr;
  if (BlurText) {
    blur = gfx::BlurMaskFilter::Make(float(BlurRadius),
                                     control->TextBlurStyle == 2 ? gfx::BlurStyle::Outer : gfx::BlurStyle::Normal);
  }
  Paint.setMaskFilter(blur);
  gfx::SafeUnref(blur);
  Paint.setTypeface(face);
  if (FontSize > 0) Paint.setTextSize(float(FontSize));
  Paint.setColor(control->TextColour);

  SetTextArea(&Layout, control);
  Layout.LineScale = LineScale;
  Layout.LineExtra = LineExtra;
  Layout.Mode = ModeFromFlags();
  Layout.KeepColour = 0;
  SetBlockText(&Layout, Text, TextLength, &Paint);
  // Follows SetTextArea, which sets Left back to the padding; otherwise alignment would start from
  // the edge the last draw had shifted.
  PlaceBlock(&Layout, control, TRUE);
  // Taken after PlaceBlock, so TextLeft is where the aligned text starts.
  TextLeft = Layout.Left;
  TextTop = Layout.Top;
  TextRight = Layout.Right;
  TextBottom = Layout.Bottom;
  Layout.CaretVisible = CaretVisible;
  Layout.CaretIndex = CaretIndex;
  DrawTextBlock(&Layout, canvas, Layout.DisplayText, Layout.DisplayLength, &Paint);
}
