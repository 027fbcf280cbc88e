// The text label: the event sink that draws UTF-16 text for its control. It measures with the
// kit's hinted advances, wraps between words or anywhere, aligns the block in its control, sizes
// the control to the text when the control asks for it, colours runs by colour escapes, and draws
// an optional blurred drop shadow and an edit field's caret. Each character is its own draw call,
// so a colour change can fall between any two characters.
#pragma once

#include "gfx/Canvas.h"
#include "gui/tree/EventSink.h"
#include "uefi/UefiBase.h"

constexpr UINT32 kTextBlockMaxLines = 50;

// Layout modes of a text block.
constexpr UINT8 kTextOneLineWords = 0;     // one line, cut between words
constexpr UINT8 kTextWrapWords = 1;        // several lines, wrapped between words
constexpr UINT8 kTextOneLineAnywhere = 2;  // one line, cut anywhere
constexpr UINT8 kTextWrapAnywhere = 3;     // several lines, wrapped anywhere

// Vertical placement of the block in its rectangle.
constexpr UINT8 kTextBlockTop = 0;
constexpr UINT8 kTextBlockCentred = 1;
constexpr UINT8 kTextBlockBottom = 2;

// A label's laid-out text: the rectangle it is drawn in, the text without its escapes, and per
// line where it starts and ends and its baseline (lines 0..LineCount).
struct TextBlockLayout {
  float Left, Top, Right, Bottom;
  float LineScale;
  float LineExtra;
  UINT8 Mode;
  UINT8 VerticalMode;
  CHAR16* DisplayText;  // owned
  UINT64 DisplayLength;
  const CHAR16* RawText;
  UINT64 RawLength;
  gfx::Paint* Paint;
  BOOLEAN CaretVisible;
  UINT16 CaretIndex;
  UINT16 LineCount;
  UINT64 LineEnd[kTextBlockMaxLines];
  UINT64 LineStart[kTextBlockMaxLines];
  INT32 LineBaseline[kTextBlockMaxLines];
  // Escapes are skipped but keep the paint's colour (the drop shadow's pass).
  BOOLEAN KeepColour;
};

// ---- measuring (characters are UTF-16 units; a surrogate pair is one glyph) ----------------------
// Width in whole pixels of [Start, End): the 16.16 advances plus each glyph's rounded hinting
// correction against the previous one, truncated.
INT32 MeasureTextWidth(const CHAR16* Start, const CHAR16* End, const gfx::Paint* Paint);
// Characters from Start up to and including the first with which the width is reached; all of
// them when the text ends first.
UINTN CountCharsToWidth(const CHAR16* Start, const CHAR16* End, const gfx::Paint* Paint, INT32 Width);
// Characters of the next line wrapped between words at Width: a line ends after a line feed or
// NUL, trailing blanks stay on the line they end, a word longer than the width is cut where it
// overflows, and a line always takes at least one character.
UINTN CountWrappedLine(const CHAR16* Start, const CHAR16* End, const gfx::Paint* Paint, INT32 Width);
// Lines of the display text at the rectangle's width, times the line height; 0 for a width <= 0.
INT32 MeasureBlockHeight(const TextBlockLayout* Layout);
// The block's text: escapes stripped into a new display text (the old one freed).
VOID SetBlockText(TextBlockLayout* Layout, const CHAR16* Text, UINT64 Length, gfx::Paint* Paint);
// Lays out and draws the display text into the canvas; the raw text's escapes set the colour.
VOID DrawTextBlock(TextBlockLayout* Layout, gfx::Canvas* Canvas, const CHAR16* Text, UINT64 Length, gfx::Paint* Paint);
// The caret of the laid-out block at its caret index.
VOID DrawTextCaret(TextBlockLayout* Layout, gfx::Canvas* Canvas, gfx::Paint* Paint);
// Frees the display text.
VOID FreeTextBlock(TextBlockLayout* Layout);

// The colour a colour escape at Text sets: the sequence's length through its "m" (0 when it has
// none within reach, and then it is not skipped), whether it sets a colour, and the colour.
struct ColourEscape {
  BOOLEAN Starts;    // an escape begins here
  UINTN SkipLength;  // units to skip, 0 when its "m" is out of reach
  BOOLEAN SetsColour;
  UINT32 Colour;
};
ColourEscape ReadColourEscape(const CHAR16* Text, const CHAR16* End);

// The creator holds the first reference and drops it once the label is placed; the control holds
// its own, so the label lives as long as its control.
class CTextLabel : public CEventSink {
 public:
  // A control under the parent with this label as its sink, announced to the parent's layout.
  explicit CTextLabel(CControl* Parent);
  ~CTextLabel() override;

  // Shows Text (kept, not copied: it must stay valid while shown) and sizes the control to it
  // when the control's auto size, auto height or auto width flag is on.
  void SetText(const CHAR16* Text);
  void Draw(CControlBitmap* Bitmap) override;

  // The font-table face the label draws with (its font file, else the default row).
  gfx::Typeface* ChooseTypeface() const;
  const TextBlockLayout& GetLayout() const { return Layout; }

  INT32 FontSize = 18;
  INT32 PadX = 0;
  INT32 PadY = 0;
  BOOLEAN BlurText = 0;
  INT32 BlurRadius = 0;
  INT32 VerticalAlign = 1;    // 0 top, 1 middle, 2 bottom
  INT32 HorizontalAlign = 0;  // 0 left, 1 centre, 2 right
  const CHAR16* Text = nullptr;
  UINT32 TextLength = 0;
  BOOLEAN MultiLine = 1;
  BOOLEAN WordWrap = 1;
  float LineScale = 1.0f;
  float LineExtra = 4.0f;
  INT32 ShadowSize = 4;
  INT32 ReserveRight = 0;
  INT32 OffsetLeft = 0;
  UINT32 ShadowColour = 0xFF000000;
  const CHAR8* FontName = nullptr;  // stored with the label, never consulted
  const EFI_GUID* FontFile = nullptr;
  BOOLEAN CaretVisible = 0;
  UINT16 CaretIndex = 0;
  gfx::Canvas* LastCanvas = nullptr;
  gfx::Paint Paint;
  float TextLeft = 0, TextTop = 0, TextRight = 0, TextBottom = 0;
  TextBlockLayout Layout = {};

 private:
  UINT8 ModeFromFlags() const;
  void SetTextArea(TextBlockLayout* Block, const CControl* From) const;
  void PlaceBlock(TextBlockLayout* Block, const CControl* Control, BOOLEAN Horizontal) const;
};

// The form the widgets call.
inline VOID SetLabelText(CTextLabel* Label, const CHAR16* Text) {
  if (Label != nullptr) Label->SetText(Text);
}
