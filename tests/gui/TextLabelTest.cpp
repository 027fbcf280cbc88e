// Text labels as the screen shows them: widths from FreeType's hinted advances and deltas, lines
// wrapped between words or cut anywhere, colour escapes, the block aligned in its control, auto
// sizes, the caret, at most 50 lines; the tooltip box around its label, the cursor's control and
// the interface fonts of the board's firmware volume.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "BoardProtocols.h"
#include "EngineServices.h"
#include "SetupGuids.h"
#include "board/Board.h"
#include "gfx/Kit.h"
#include "gui/media/BuiltInFont.h"
#include "gui/media/FontTable.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/CursorSink.h"
#include "gui/widget/LayoutAttributes.h"
#include "gui/widget/TextBox.h"
#include "gui/widget/TextLabel.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kMicroHei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// FreeType itself, loaded as the kit loads glyphs: the width rule written out over its metrics.
class FreeTypeOracle {
 public:
  FreeTypeOracle(const char* file, int pixels) {
    FT_Init_FreeType(&library_);
    FT_New_Face(library_, file, 0, &face_);
    FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
    FT_Set_Char_Size(face_, 0, pixels * 64, 72, 72);
  }
  ~FreeTypeOracle() {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  int Width(const std::u32string& text) const {
    int64_t sum = 0;
    int previousRsb = 0;
    for (char32_t c : text) {
      FT_Load_Char(face_, c, FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_NORMAL);
      int64_t delta = face_->glyph->lsb_delta - previousRsb + 32;
      sum += int64_t(face_->glyph->advance.x) * 1024 + (delta >= 0 ? delta / 64 : -((-delta + 63) / 64)) * 65536;
      previousRsb = int(face_->glyph->rsb_delta);
    }
    return int(sum / 65536);
  }
  float Ascent() const { return -float(face_->size->metrics.ascender) / 64; }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

std::u16string U16(const std::u32string& s) {
  std::u16string out;
  for (char32_t c : s) {
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

class LabelTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    driverboot::DriverTest::SetUp();
    ASSERT_EQ(InstallFallbackTypeface(), EFI_SUCCESS);
    paint.setTextSize(18);
    VOID* gop = nullptr;
    ASSERT_FALSE(EFI_ERROR(PlatformServices.BootServices->LocateProtocol(
        const_cast<EFI_GUID*>(&gEfiGraphicsOutputProtocolGuid), nullptr, &gop)));
    this->gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(gop);
  }
  void TearDown() override {
    if (root != nullptr) root->Release();
    driverboot::DriverTest::TearDown();
  }
  int Measure(const std::u16string& s) { return MeasureTextWidth(s.data(), s.data() + s.size(), &paint); }
  // A white root of the screen's size, attached to the compositor.
  void MakeRoot() {
    AttachScreenBuffer(gop);
    root = new CControl(nullptr);
    root->SetWidth(INT32(gop->Mode->Info->HorizontalResolution));
    root->SetHeight(INT32(gop->Mode->Info->VerticalResolution));
    root->SetBackgroundColour(0xFFFFFFFF);
    ASSERT_TRUE(AttachCompositorRoot(root, nullptr, nullptr));
  }
  // A label of the root at (x, y, w, h) in black, owned by its control.
  CTextLabel* Label(INT32 x, INT32 y, INT32 w, INT32 h) {
    CTextLabel* label = new CTextLabel(root);
    CControl* c = label->GetControl();
    c->SetX(x);
    c->SetY(y);
    c->SetWidth(w);
    c->SetHeight(h);
    c->SetTextColour(0xFF000000);
    label->Release();
    return label;
  }
  void Frames() {
    for (int i = 0; i < 3; ++i) RunMessageLoopPass(GetEventManager());
  }
  uint32_t Pixel(UINTN x, UINTN y) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL p = {};
    gop->Blt(gop, &p, EfiBltVideoToBltBuffer, x, y, 0, 0, 1, 1, 0);
    return (uint32_t(p.Red) << 16) | (uint32_t(p.Green) << 8) | p.Blue;
  }
  struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
    bool empty() const { return right < 0; }
  };
  // Pixels of the region that are not the white background.
  Box Ink(int x0, int y0, int x1, int y1) {
    Box b;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (Pixel(x, y) != 0xFFFFFF) {
          b.left = std::min(b.left, x), b.right = std::max(b.right, x);
          b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        }
    return b;
  }
  std::vector<uint32_t> Region(int x0, int y0, int x1, int y1) {
    std::vector<uint32_t> out;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) out.push_back(Pixel(x, y));
    return out;
  }

  gfx::Paint paint;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  CControl* root = nullptr;
};

TEST_F(LabelTest, WidthsAreFreeTypesHintedAdvancesWithTheirRoundedDeltas) {
  FreeTypeOracle oracle(kDejaVu, 18);
  for (const std::u32string& s :
       std::vector<std::u32string>{U"Hello", U"AVAVAV", U"Wwwwww.", U"iiiilll", U"fi fl", U"1234567890",
                                   U"Setup Utility", U"\u00c4\u00f6\u00df", U"x"}) {
    EXPECT_EQ(Measure(U16(s)), oracle.Width(s)) << std::string(s.begin(), s.end());
  }
  EXPECT_EQ(Measure(u""), 0);
  // A surrogate pair is one glyph; a lone high surrogate is a glyph of its own.
  std::u16string pair = U16(U"a\U0001D400b");
  EXPECT_EQ(Measure(pair), oracle.Width(U"a\U0001D400b"));
  EXPECT_EQ(CountCharsToWidth(pair.data() + 1, pair.data() + pair.size(), &paint, 1), 2u);
  std::u16string lone = u"\xD835z";
  EXPECT_EQ(CountCharsToWidth(lone.data(), lone.data() + 2, &paint, 1), 1u);
}

TEST_F(LabelTest, LinesEndAtTheWidthBetweenWordsOrAnywhere) {
  struct Case {
    const char* what;
    std::u16string text;
    std::u16string widthOf;  // the width is this text's plus extra
    int extra;
    bool anywhere;
    size_t expected;
  } cases[] = {
      {"the next word starts the next line", u"one two", u"one tw", 0, false, 4},
      {"trailing spaces stay on the line they end", u"hello   world", u"hello", 1, false, 8},
      {"a word longer than the width is cut where it overflows", u"abcdefghij", u"abcd", 0, false, 4},
      {"a line starting with an overflowing character takes it alone", u"Wide", u"", 1, false, 1},
      {"a line feed ends the line after it", u"ab\ncd", u"abcdef", 0, false, 3},
      {"everything fits", u"short", u"short text", 0, false, 5},
      {"anywhere: the character reaching the width is included", u"abcdef", u"abc", 0, true, 3},
      {"anywhere: one pixel more takes the next one", u"abcdef", u"abc", 1, true, 4},
      {"anywhere: a line feed does not end the line", u"ab\ncd", u"abcdef", 50, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int width = Measure(c.widthOf) + c.extra;
    const char16_t* end = c.text.data() + c.text.size();
    size_t n = c.anywhere ? CountCharsToWidth(c.text.data(), end, &paint, width)
                          : CountWrappedLine(c.text.data(), end, &paint, width);
    EXPECT_EQ(n, c.expected);
  }
}

TEST_F(LabelTest, ColourEscapesAreReadWithinTheirReach) {
  struct Case {
    const char* what;
    std::u16string text;
    bool starts;
    size_t skip;
    bool sets;
    uint32_t colour;
  } cases[] = {
      {"second parameter 31", u"\x1b[0;31;40mRed", true, 10, true, 0xFFFF0037},
      {"one parameter changes nothing", u"\x1b[31mAB", true, 5, false, 0},
      {"'[' then 'm' at once", u"\x1b[mAB", true, 3, false, 0},
      {"the literal form", u"\\x1b[0;32;0mGreen", true, 12, true, 0xFF178918},
      {"a code not in the table: the first row", u"\x1b[0;99;0m", true, 9, true, 0xFF000000},
      {"the last row", u"\x1b[1;45;1m", true, 9, true, 0xFFFFFFFF},
      {"no 'm' in reach: the colour changes, nothing is skipped", u"\x1b[0;33;400000m", true, 0, true, 0xFFFFF100},
      {"cut off at the end of the text", u"\x1b[0;3", true, 0, false, 0},
      {"ESC without '['",
       u"\x1b"
       u"0;31;0m",
       false, 0, false, 0},
      {"plain text", u"abc", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ColourEscape e = ReadColourEscape(c.text.data(), c.text.data() + c.text.size());
    EXPECT_EQ(bool(e.Starts), c.starts);
    EXPECT_EQ(e.SkipLength, c.skip);
    EXPECT_EQ(bool(e.SetsColour), c.sets);
    if (c.sets) { EXPECT_EQ(e.Colour, c.colour); }
  }
}

TEST_F(LabelTest, EscapesColourTheTextAfterThemAndAreNotDrawn) {
  MakeRoot();
  std::u16string red = u"\x1b[0;31;40mRed";
  std::u16string plain = u"\x1b[31mAB";
  std::u16string reference = u"AB";
  CTextLabel* a = Label(10, 10, 300, 40);
  CTextLabel* b = Label(10, 60, 300, 40);
  CTextLabel* c = Label(10, 110, 300, 40);
  SetLabelText(a, red.c_str());
  SetLabelText(b, plain.c_str());
  SetLabelText(c, reference.c_str());
  Frames();
  // The darkest pixel of the red text is the escape's colour (0xFF0037), not the label's black.
  uint32_t darkest = 0xFFFFFF;
  int darkestSum = 3 * 255;
  for (int y = 10; y < 50; ++y)
    for (int x = 10; x < 310; ++x) {
      uint32_t p = Pixel(x, y);
      int sum = int((p >> 16) & 255) + int((p >> 8) & 255) + int(p & 255);
      if (sum < darkestSum) darkestSum = sum, darkest = p;
    }
  EXPECT_EQ(darkest, 0xFF0037u);
  // "ESC[31m" leaves the colour and draws nothing: the same pixels as the plain text.
  EXPECT_EQ(Region(10, 60, 310, 100), Region(10, 110, 310, 150));
  EXPECT_FALSE(Ink(10, 60, 310, 100).empty());
}

TEST_F(LabelTest, TheBlockIsAlignedInItsControl) {
  MakeRoot();
  FreeTypeOracle oracle(kDejaVu, 18);
  const int x0 = 100, y0 = 100, w = 300, h = 100;
  const int textWidth = oracle.Width(U"HHHH");
  const float t = 18 + 4;
  const float ascent = oracle.Ascent();
  struct Case {
    const char* what;
    INT32 horizontal, vertical;
    int penLeft;     // where the first glyph's origin lies, relative to the control
    float blockTop;  // the line's top, relative to the control
  } cases[] = {
      {"left, top", 0, 0, 0, 0},
      {"centre, middle", 1, 1, w / 2 - textWidth / 2, (h - t) / 2},
      {"right, bottom", 2, 2, w - textWidth, h - t},
  };
  std::u16string text = u"HHHH";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTextLabel* label = Label(x0, y0, w, h);
    label->HorizontalAlign = c.horizontal;
    label->VerticalAlign = c.vertical;
    SetLabelText(label, text.c_str());
    Frames();
    Box ink = Ink(x0, y0, x0 + w, y0 + h);
    ASSERT_FALSE(ink.empty());
    // "H" stands on the baseline and starts a pixel or two right of its origin.
    int baseline = y0 + int(c.blockTop - ascent);
    EXPECT_NEAR(ink.bottom, baseline - 1, 1);
    EXPECT_GE(ink.left, x0 + c.penLeft);
    EXPECT_LE(ink.left, x0 + c.penLeft + 3);
    EXPECT_LE(ink.right, x0 + c.penLeft + textWidth);
    label->GetControl()->SetVisible(0);
    root->RemoveChild(label->GetControl());
    Frames();
  }
}

TEST_F(LabelTest, AutoSizesFollowTheTextAndAMiddleBlockKeepsTheExtraBelowIt) {
  MakeRoot();
  FreeTypeOracle oracle(kDejaVu, 18);
  // Three lines at a width that holds two words.
  std::u16string text = u"word word word word word word";
  CTextLabel* label = Label(20, 20, oracle.Width(U"word word") + 2 * 5, 10);
  label->PadX = 5;
  label->PadY = 5;
  label->GetControl()->SetAutoHeight(1);
  SetLabelText(label, text.c_str());
  const int t = 22;
  ASSERT_EQ(label->GetControl()->Height, 3 * t + 2 * 5 + 4);
  Frames();
  const TextBlockLayout& layout = label->GetLayout();
  EXPECT_EQ(layout.LineCount, 2u);
  // The block's top is the padding; below its last line lie the padding and four pixels.
  EXPECT_NEAR(layout.LineBaseline[0] + oracle.Ascent(), 5, 1);
  EXPECT_NEAR(label->GetControl()->Height - (layout.LineBaseline[2] + oracle.Ascent() + t), 4 + 5, 1);
  // Auto width: the whole text as one line plus the paddings.
  CTextLabel* wide = Label(20, 200, 10, 40);
  wide->PadX = 7;
  wide->GetControl()->SetAutoWidth(1);
  std::u16string word = u"Boot";
  SetLabelText(wide, word.c_str());
  EXPECT_EQ(wide->GetControl()->Width, oracle.Width(U"Boot") + 14);
  // Auto size measures against the parent and sets both.
  CTextLabel* both = Label(20, 300, 10, 10);
  both->GetControl()->SetAutoSize(1);
  SetLabelText(both, word.c_str());
  EXPECT_EQ(both->GetControl()->Width, oracle.Width(U"Boot"));
  EXPECT_EQ(both->GetControl()->Height, t + 4);
}

// A label sized to its text shows the whole text: each glyph stands where the text's measured
// width puts it, so the last ones are not cut off at the label's edge. The same text in a wide
// label reaches as far, and its ink ends within the measured width.
TEST_F(LabelTest, ALabelSizedToItsTextShowsItsLastGlyphsWhole) {
  MakeRoot();
  const std::u16string texts[] = {u"MyFavorite(F3)", u"Kfan Control(F6)", u"VIRL ON/OFF(F4)",
                                  u"Advanced\\Storage Configuration", u"My Favorites"};
  const int y = 10;
  for (INT32 size : {12, 16, 18}) {
    for (const std::u16string& text : texts) {
      SCOPED_TRACE(std::to_string(size) + " " + std::string(text.begin(), text.end()));
      CTextLabel* fitted = Label(10, y, 10, 10);
      fitted->FontSize = size;
      fitted->GetControl()->SetAutoSize(1);
      SetLabelText(fitted, text.c_str());
      CTextLabel* wide = Label(10, y + 30, 600, 28);
      wide->FontSize = size;
      SetLabelText(wide, text.c_str());
      Frames();
      gfx::Paint sized;
      sized.setTextSize(float(size));
      const int measured = MeasureTextWidth(text.data(), text.data() + text.size(), &sized);
      EXPECT_EQ(fitted->GetControl()->Width, measured);
      const Box inWide = Ink(10, y + 30, 620, y + 58);
      ASSERT_FALSE(inWide.empty());
      EXPECT_LT(inWide.right, 10 + measured) << "the ink ends within the measured width";
      const Box inFitted = Ink(10, y, 620, y + 28);
      EXPECT_EQ(inFitted.left, inWide.left);
      EXPECT_EQ(inFitted.right, inWide.right) << "the fitted label shows the whole line, as the wide one does";
      for (CTextLabel* label : {fitted, wide}) {
        label->GetControl()->SetVisible(0);
        root->RemoveChild(label->GetControl());
      }
      Frames();
    }
  }
}

TEST_F(LabelTest, ATallLabelLaysOutAtMostFiftyLines) {
  MakeRoot();
  std::u16string text;
  for (int i = 0; i < 60; ++i) text += u"a\n";
  CTextLabel* label = Label(0, 0, 200, 60 * 22 + 40);
  label->VerticalAlign = 0;
  SetLabelText(label, text.c_str());
  Frames();
  const TextBlockLayout& layout = label->GetLayout();
  EXPECT_EQ(layout.LineCount, 49u);
  EXPECT_EQ(layout.LineStart[49], 98u);
  EXPECT_EQ(layout.LineEnd[49], 98u + 1);
  EXPECT_EQ(layout.LineBaseline[49] - layout.LineBaseline[0], 49 * 22);
}

TEST_F(LabelTest, TheCaretStandsAtItsIndexOrAtTheNextLineAfterAFeed) {
  MakeRoot();
  FreeTypeOracle oracle(kDejaVu, 18);
  struct Case {
    const char* what;
    std::u16string text;
    UINT16 index;
    int x;     // relative to the control
    int line;  // the caret's line
  } cases[] = {
      {"inside the text", u"ab", 1, oracle.Width(U"a"), 0},
      {"after a trailing line feed", u"ab\n", 3, 0, 1},
      {"empty text", u"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTextLabel* label = Label(50, 50, 300, 100);
    label->VerticalAlign = 0;
    label->CaretVisible = 1;
    label->CaretIndex = c.index;
    label->GetControl()->SetTextColour(0xFF0000FF);
    SetLabelText(label, c.text.c_str());
    label->GetControl()->Redraw();
    Frames();
    int baseline = 50 + int(-oracle.Ascent()) + c.line * 22;
    // A blue vertical line of 16 pixels ending at the baseline, in the caret's column.
    int blue = 0;
    for (int y = baseline - 16; y < baseline; ++y)
      for (int x = 50 + c.x - 1; x <= 50 + c.x; ++x)
        if ((Pixel(x, y) & 0xFFFF00) != 0xFFFF00 && (Pixel(x, y) & 0xFF) > 0x80) ++blue;
    EXPECT_GE(blue, 14);
    root->RemoveChild(label->GetControl());
    Frames();
  }
}

// The shadow of a label is the Gaussian of its whole text's coverage (two pixels down and right,
// radius two) within the blur's rounding, on one line and on two: neighbouring glyphs' blurs add
// as one shadow, not laid over each other glyph by glyph.
TEST_F(LabelTest, TheShadowIsTheBlurOfTheWholeTextsCoverage) {
  MakeRoot();
  const std::u16string texts[] = {u"Shadowed words", u"Two lines of\nshadowed text"};
  const INT32 w = 220, h = 70;
  for (const std::u16string& text : texts) {
    // The shadow alone (the text itself clear), and the text alone in the shadow's colour.
    std::vector<uint32_t> drawn[2];
    for (int shadowed = 0; shadowed < 2; ++shadowed) {
      CTextLabel* label = Label(0, 0, w, h);
      CControl* c = label->GetControl();
      label->MultiLine = 1;
      label->CaretVisible = 0;
      c->SetDrawShadow(UINT8(shadowed));
      c->SetTextColour(shadowed ? 0x00000000 : 0xFF000000);
      SetLabelText(label, text.c_str());
      CControlBitmap* bitmap = CreateOffscreenBitmap(w, h);
      ASSERT_NE(bitmap, nullptr);
      label->Draw(bitmap);
      const uint32_t* px = static_cast<const uint32_t*>(bitmap->Pixels);
      drawn[shadowed].assign(px, px + size_t(w) * h);
      FreeControlBitmap(&bitmap);
    }
    const double sigma = gfx::BlurMaskFilter::ConvertRadiusToSigma(2);
    const int reach = int(std::ceil(3 * sigma)), shift = 2;
    std::vector<double> g(2 * reach + 1);
    double total = 0;
    for (int d = -reach; d <= reach; ++d) total += g[d + reach] = std::exp(-d * d / (2 * sigma * sigma));
    for (double& v : g) v /= total;
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double v = 0;
        for (int dy = -reach; dy <= reach; ++dy)
          for (int dx = -reach; dx <= reach; ++dx) {
            int sx = x + dx - shift, sy = y + dy - shift;
            if (sx >= 0 && sy >= 0 && sx < w && sy < h)
              v += g[dx + reach] * g[dy + reach] * double(drawn[0][size_t(sy) * w + sx] >> 24);
          }
        worst = std::max(worst, std::abs(int(drawn[1][size_t(y) * w + x] >> 24) - int(std::lround(v))));
      }
    EXPECT_LE(worst, 1) << std::string(text.begin(), text.end());
    EXPECT_NE(std::count(drawn[0].begin(), drawn[0].end(), 0u), ptrdiff_t(w) * h);
  }
}

TEST_F(LabelTest, TheTooltipBoxHoldsItsLabelThreePixelsIn) {
  gLayoutScale = {1024, 768};
  MakeRoot();
  CTextBox* box = new CTextBox(root);
  box->Release();
  CControl* control = box->GetControl();
  ASSERT_NE(control, nullptr);
  EXPECT_FALSE(control->IsVisible());
  EXPECT_EQ(box->Label->FontSize, 12);
  std::u16string help = u"Help";
  SetTextBoxText(box, help.c_str());
  CControl* label = box->Label->GetControl();
  EXPECT_EQ(control->Width, label->Width + 6);
  EXPECT_EQ(control->Height, label->Height + 6);
  EXPECT_EQ(label->Height, 12 + 4 + 4);
  control->SetX(400);
  control->SetY(300);
  control->SetVisible(1);
  control->Redraw();
  Frames();
  EXPECT_EQ(label->GetAbsoluteX(), 403);
  EXPECT_EQ(label->GetAbsoluteY(), 303);
  // The box is drawn in white over a grey root; the text lies inside the label's area.
  root->SetBackgroundColour(0xFF808080);
  root->Redraw();
  Frames();
  EXPECT_EQ(Pixel(400, 300), 0xFFFFFFu);
  EXPECT_EQ(Pixel(400 + control->Width - 1, 300 + control->Height - 1), 0xFFFFFFu);
  EXPECT_EQ(Pixel(399, 300), 0x808080u);
  Box ink = Ink(400, 300, 400 + control->Width, 300 + control->Height);
  ASSERT_FALSE(ink.empty());
  EXPECT_GE(ink.left, 403);
  EXPECT_GE(ink.top, 303);
  // The copy is the box's: the caller's buffer may go.
  help = u"XXXX";
  EXPECT_EQ(std::u16string(box->Text), u"Help");
  // A 1280 x 1024 screen scales the tooltip's text.
  gLayoutScale = {1280, 1024};
  CTextBox* scaled = new CTextBox(root);
  scaled->Release();
  EXPECT_EQ(scaled->Label->FontSize, 16);
}

TEST_F(LabelTest, TheCursorIsAThirtyTwoPixelControlShowingTheArrow) {
  MakeRoot();
  CEventSink* cursor = CreateCursorSink(root);
  ASSERT_NE(cursor, nullptr);
  CControl* control = cursor->GetControl();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->GetParent(), root);
  EXPECT_EQ(control->Width, 32);
  EXPECT_EQ(control->Height, 32);
  EXPECT_TRUE(control->ShowImage);
  EXPECT_EQ(control->GetImageBitmap(), LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, 2560));
  // The control holds its own reference: the creator's may go.
  cursor->Release();
  EXPECT_EQ(root->GetLastChild()->GetSink(), cursor);
}

TEST_F(LabelTest, TheInterfaceFontsComeFromTheBoardsVolumeInTheirOrder) {
  hosted::RunBoot([] {
    board::BoardInstance instance;
    ASSERT_TRUE(board::InstallBoard("demo", &instance));
  });
  // Before the table is loaded a label draws with the fallback face.
  EXPECT_EQ(FindFontTableTypeface(nullptr), nullptr);
  ASSERT_EQ(LoadInterfaceFonts(), EFI_SUCCESS);
  ASSERT_EQ(FontTableCount, 3u);
  EXPECT_EQ(memcmp(&FontTable[0].FileGuid, &gUiDefaultFontFileGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(FindFontTableTypeface(&gUiCjkFontFileGuid), FontTable[2].Typeface);
  EXPECT_EQ(FindFontTableTypeface(nullptr), FontTable[0].Typeface);
  EFI_GUID unknown = {1, 2, 3, {4}};
  EXPECT_EQ(FindFontTableTypeface(&unknown), FontTable[0].Typeface);
  // Each row's face reads the row's section bytes in place, the fallback face the image's own
  // font: no face copies its file.
  for (UINT32 i = 0; i < FontTableCount; ++i) {
    const FT_Face face = static_cast<FT_Face>(FontTable[i].Typeface->face());
    EXPECT_EQ(face->stream->base, FontTable[i].FontData) << i;
  }
  gfx::Typeface* fallback = gfx::Typeface::RefDefault();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(static_cast<FT_Face>(fallback->face())->stream->base, BuiltInFontData());
  EXPECT_EQ(static_cast<FT_Face>(fallback->face())->stream->size, BuiltInFontSize());
  fallback->unref();
  // A label naming the CJK file measures with that face.
  MakeRoot();
  CTextLabel* label = Label(0, 0, 400, 40);
  label->FontFile = &gUiCjkFontFileGuid;
  label->GetControl()->SetAutoWidth(1);
  std::u16string text = u"\u4e2d\u6587 Setup";
  SetLabelText(label, text.c_str());
  FreeTypeOracle oracle(kMicroHei, 18);
  EXPECT_EQ(label->GetControl()->Width, oracle.Width(U"\u4e2d\u6587 Setup"));
  // Loading again replaces the table.
  const EFI_GUID* one[] = {&gUiBoldFontFileGuid};
  ASSERT_EQ(LoadFontTable(one, 1), EFI_SUCCESS);
  EXPECT_EQ(FontTableCount, 1u);
  const EFI_GUID* none[] = {&unknown};
  EXPECT_EQ(LoadFontTable(none, 1), EFI_NOT_FOUND);
  EXPECT_EQ(FontTableCount, 0u);
}

}  // namespace
