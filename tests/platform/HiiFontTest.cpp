// HII Font through the service tables: glyphs of the console font and strings laid out in images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "platform/hii/Hii.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiDatabase.h"
#include "uefi/Protocol/HiiFont.h"

namespace {

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;
// The members of a BLT pixel come in the order blue, green, red, reserved, so red is the third
// value.
constexpr Pixel kRed = {0, 0, 0xFF, 0};
constexpr Pixel kBlue = {0xFF, 0, 0, 0};
constexpr Pixel kGreen = {0, 0xFF, 0, 0};
constexpr Pixel kWhite = {0xFF, 0xFF, 0xFF, 0};
constexpr Pixel kBlack = {0, 0, 0, 0};
// Column value expected for a character that has no drawn cell, such as a line feed or one that
// was clipped away.
constexpr UINTN kNone = ~UINTN(0);

// The reserved byte is left out, as it carries no colour.
bool operator==(const Pixel& a, const Pixel& b) { return a.Blue == b.Blue && a.Green == b.Green && a.Red == b.Red; }

// The unifont source of a glyph: 16 rows of width bits, most significant bit left.
struct Source {
  unsigned width = 0;
  std::vector<unsigned> rows;
};

// Scans the text file for the line of the code and cuts its hex digits into 16 rows. Lit() asks
// once per pixel, so results are kept in a cache that lives across tests. A code that is not found
// is cached too, with width 0 and no rows.
Source Unifont(unsigned code) {
  static std::map<unsigned, Source> cache;
  auto found = cache.find(code);
  if (found != cache.end()) return found->second;
  std::ifstream in("/usr/share/unifont/unifont.hex");
  std::string line;
  char prefix[8];
  std::snprintf(prefix, sizeof(prefix), "%04X:", code);
  Source source;
  while (std::getline(in, line)) {
    if (line.compare(0, 5, prefix) != 0) continue;
    std::string bits = line.substr(5);
    // A line has 32 digits for a narrow glyph, 2 per row, or 64 for a wide one, 4 per row.
    source.width = bits.size() == 32 ? 8 : 16;
    size_t digits = source.width / 4;
    for (size_t r = 0; r < 16; ++r) source.rows.push_back(std::stoul(bits.substr(r * digits, digits), nullptr, 16));
    break;
  }
  return cache[code] = source;
}

// Whether the console glyph of code has pixel (column, row) set: the unifont rows one row down.
bool Lit(unsigned code, unsigned column, unsigned row) {
  Source s = Unifont(code);
  if (row < 1 || row > 16) return false;
  return (s.rows[row - 1] >> (s.width - 1 - column)) & 1;
}

// With mask 0 both given colours are used; the SYS bits make the font take the system colour
// instead.
EFI_FONT_DISPLAY_INFO Colours(Pixel fore, Pixel back, EFI_FONT_INFO_MASK mask = 0) {
  EFI_FONT_DISPLAY_INFO info{};
  info.ForegroundColor = fore;
  info.BackgroundColor = back;
  info.FontInfoMask = mask;
  return info;
}

// A caller-owned image filled with one colour.
struct Canvas {
  // The green fill is a colour no test draws with, so a pixel that is still green was not touched.
  // The bitmap points into the canvas's own vector, so a copied canvas would still draw into the
  // first one.
  Canvas(UINT16 width, UINT16 height) : pixels(size_t(width) * height, kGreen) {
    image.Width = width;
    image.Height = height;
    image.Image.Bitmap = pixels.data();
  }
  const Pixel& At(unsigned x, unsigned y) const { return pixels[size_t(y) * image.Width + x]; }
  std::vector<Pixel> pixels;
  EFI_IMAGE_OUTPUT image{};
  // The font takes a pointer to an image pointer. A non-null one means drawing into that image; a
  // null one makes the font allocate.
  EFI_IMAGE_OUTPUT* pointer = &image;
};

struct Row {
  // The end index is inclusive and counts the blank or line break that ended the row; width is in
  // pixels.
  UINTN start, end, width;
  bool operator==(const Row& o) const { return start == o.start && end == o.end && width == o.width; }
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << r.start << ", " << r.end << ", " << r.width << "}";
}

class HiiFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted::PlatformStart(hosted::PlatformOptions());
    ASSERT_TRUE(hosted::hii::ConsoleFontLoaded()) << "the platform loads the console font the build makes";
    void* found = nullptr;
    ASSERT_EQ(hosted::BootServices()->LocateProtocol(&gEfiHiiFontProtocolGuid, nullptr, &found), EFI_SUCCESS);
    font = static_cast<EFI_HII_FONT_PROTOCOL*>(found);
    // Counted after the platform has started, so that only what a test leaves behind makes a
    // difference in TearDown(), which compares before it stops the platform.
    blocks = hosted::pool::LiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(hosted::pool::LiveBlocks(), blocks) << "every returned buffer was freed";
    hosted::PlatformStop();
  }

  void Free(void* buffer) { EXPECT_EQ(hosted::BootServices()->FreePool(buffer), EFI_SUCCESS); }

  // Renders into the canvas; the rows of the row information.
  std::vector<Row> Render(Canvas& canvas, const char16_t* text, EFI_HII_OUT_FLAGS flags,
                          const EFI_FONT_DISPLAY_INFO* info = nullptr, UINTN* columns = nullptr) {
    EFI_HII_ROW_INFO* rows = nullptr;
    UINTN count = 0;
    EXPECT_EQ(font->StringToImage(font, flags, text, info, &canvas.pointer, 0, 0, &rows, &count, columns), EFI_SUCCESS);
    std::vector<Row> out;
    for (UINTN i = 0; i < count; ++i) {
      // Each line has the same height and baseline whatever it contains, so this is checked here
      // and left out of Row.
      EXPECT_EQ(rows[i].LineHeight, 19u);
      EXPECT_EQ(rows[i].BaselineOffset, 15u);
      out.push_back({rows[i].StartIndex, rows[i].EndIndex, rows[i].LineWidth});
    }
    // The row array comes from the pool and belongs to the caller; TearDown() would report it if
    // it were kept.
    if (rows != nullptr) Free(rows);
    return out;
  }

  EFI_HII_FONT_PROTOCOL* font = nullptr;
  size_t blocks = 0;
};

TEST_F(HiiFontTest, GlyphsAreUnifontInNineteenRows) {
  struct Case {
    CHAR16 code;
    EFI_STATUS status;
    unsigned width;
    unsigned shownAs;  // the code whose glyph the image holds
  } cases[] = {
      {u'A', EFI_SUCCESS, 8, u'A'},
      {u'g', EFI_SUCCESS, 8, u'g'},
      {u'\u00E9', EFI_SUCCESS, 8, u'\u00E9'},
      {u'\u4E00', EFI_SUCCESS, 16, u'\u4E00'},
      {u'\uAC00', EFI_SUCCESS, 16, u'\uAC00'},
      {u'\uE000', EFI_WARN_UNKNOWN_GLYPH, 8, u' '},  // private use: not in the font
      {u'\u0001', EFI_WARN_UNKNOWN_GLYPH, 8, u' '},  // controls have no glyph
      {CHAR16(0xD800), EFI_WARN_UNKNOWN_GLYPH, 8, u' '},
  };
  EFI_FONT_DISPLAY_INFO info = Colours(kRed, kBlue);
  for (const Case& c : cases) {
    EFI_IMAGE_OUTPUT* image = nullptr;
    UINTN baseline = 0;
    EXPECT_EQ(font->GetGlyph(font, c.code, &info, &image, &baseline), c.status) << std::hex << unsigned(c.code);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width, c.width);
    EXPECT_EQ(image->Height, 19);
    EXPECT_EQ(baseline, 15u);
    // Wrong pixels are counted so that a bad glyph gives one failure and not up to 152 for a
    // narrow cell of 8 by 19.
    int wrong = 0;
    for (unsigned y = 0; y < 19; ++y)
      for (unsigned x = 0; x < c.width; ++x)
        wrong += !(image->Image.Bitmap[y * c.width + x] == (Lit(c.shownAs, x, y) ? kRed : kBlue));
    EXPECT_EQ(wrong, 0) << std::hex << unsigned(c.code);
    // Image and bitmap are two pool buffers, and the bitmap has to go first because its address is
    // stored in the image.
    Free(image->Image.Bitmap);
    Free(image);
  }
}

// The padding rule of Lit() does not hold for this character: row 0 repeats the first glyph row,
// and rows 17 and 18 repeat the last, so vertical lines meet between text rows. The test therefore
// reads the source rows directly.
TEST_F(HiiFontTest, BoxDrawingJoinsAcrossThePadding) {
  EFI_IMAGE_OUTPUT* image = nullptr;
  // Without display information the glyph is drawn in the system colours, hence the comparison
  // with white below.
  ASSERT_EQ(font->GetGlyph(font, u'\u2502', nullptr, &image, nullptr), EFI_SUCCESS);
  Source s = Unifont(0x2502);
  for (unsigned x = 0; x < 8; ++x) {
    bool top = (s.rows[0] >> (7 - x)) & 1;
    bool bottom = (s.rows[15] >> (7 - x)) & 1;
    EXPECT_EQ(image->Image.Bitmap[0 * 8 + x] == kWhite, top) << x;
    EXPECT_EQ(image->Image.Bitmap[17 * 8 + x] == kWhite, bottom) << x;
    EXPECT_EQ(image->Image.Bitmap[18 * 8 + x] == kWhite, bottom) << x;
  }
  Free(image->Image.Bitmap);
  Free(image);
}

TEST_F(HiiFontTest, GlyphColoursFollowTheMask) {
  struct Case {
    EFI_FONT_INFO_MASK mask;
    Pixel fore, back;
  } cases[] = {
      {0, kRed, kBlue},
      {EFI_FONT_INFO_SYS_FORE_COLOR, kWhite, kBlue},
      {EFI_FONT_INFO_SYS_BACK_COLOR, kRed, kBlack},
  };
  for (const Case& c : cases) {
    EFI_FONT_DISPLAY_INFO info = Colours(kRed, kBlue, c.mask);
    EFI_IMAGE_OUTPUT* image = nullptr;
    ASSERT_EQ(font->GetGlyph(font, u'\u2588', &info, &image, nullptr), EFI_SUCCESS);  // full block
    // Column 3, row 9 lies inside the cell. The full block covers it, so it shows the foreground;
    // the blank drawn next shows the background at the same place.
    EXPECT_TRUE(image->Image.Bitmap[9 * 8 + 3] == c.fore) << c.mask;
    Free(image->Image.Bitmap);
    Free(image);
    ASSERT_EQ(font->GetGlyph(font, u' ', &info, &image, nullptr), EFI_SUCCESS);
    EXPECT_TRUE(image->Image.Bitmap[9 * 8 + 3] == c.back) << c.mask;
    Free(image->Image.Bitmap);
    Free(image);
  }
  EXPECT_EQ(font->GetGlyph(font, u'A', nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiFontTest, WrapsAtBlanksAndWideCharactersInLinesOfNineteen) {
  struct Case {
    const char* name;
    const char16_t* text;
    EFI_HII_OUT_FLAGS flags;
    // A blank that fits counts in the width: "abc " gives 32. One beyond the edge does not: "ab
    // cd" fills all 40 pixels, and the blank at index 5 is only added to the end index, so the
    // next row starts at 6.
    std::vector<Row> rows;
  } cases[] = {
      {"blank at the edge ends the line", u"ab cd efgh", EFI_HII_OUT_FLAG_WRAP, {{0, 5, 40}, {6, 9, 32}}},
      {"word moves down", u"abc defghi", EFI_HII_OUT_FLAG_WRAP, {{0, 3, 32}, {4, 9, 40}}},
      {"wide characters break anywhere", u"\u4E00\u4E8C\u4E09", EFI_HII_OUT_FLAG_WRAP, {{0, 1, 32}, {2, 2, 16}}},
      {"no break opportunity cuts the line", u"abcdefgh ij", EFI_HII_OUT_FLAG_WRAP, {{0, 10, 40}}},
      {"line feed", u"a\nbc", EFI_HII_OUT_FLAG_WRAP, {{0, 1, 8}, {2, 3, 16}}},
      {"carriage return and line feed", u"ab\r\ncd", 0, {{0, 3, 16}, {4, 5, 16}}},
      {"line breaks ignored", u"ab\ncd", EFI_HII_IGNORE_LINE_BREAK, {{0, 4, 32}}},
      {"without wrap the line runs on", u"abcdefg", 0, {{0, 6, 40}}},
      {"lines below the image are left out", u"a\nb\nc\nd", 0, {{0, 1, 8}, {2, 3, 8}, {4, 5, 8}}},
      {"unknown glyph drawn as a blank", u"a\uE000b", 0, {{0, 2, 24}}},
      {"unknown glyph skipped", u"a\uE000b", EFI_HII_IGNORE_IF_NO_GLYPH, {{0, 2, 16}}},
      {"empty text", u"", 0, {{0, 0, 0}}},
  };
  for (const Case& c : cases) {
    // Room for five narrow cells by three lines of 19, which is why the text with four lines
    // yields three rows.
    Canvas canvas(40, 57);
    EXPECT_EQ(Render(canvas, c.text, c.flags), c.rows) << c.name;
  }
}

TEST_F(HiiFontTest, ColoursAndTransparency) {
  EFI_FONT_DISPLAY_INFO info = Colours(kRed, kBlue);
  for (bool transparent : {false, true}) {
    Canvas canvas(16, 19);
    Render(canvas, u"A", transparent ? EFI_HII_OUT_FLAG_TRANSPARENT : 0, &info);
    int wrong = 0;
    for (unsigned y = 0; y < 19; ++y) {
      for (unsigned x = 0; x < 16; ++x) {
        // The text fills only the first 8 columns. Beyond them the canvas stays green in both
        // modes, and inside the cell transparency spares just the pixels that are not part of the
        // glyph.
        Pixel expected = x >= 8 ? kGreen : Lit('A', x, y) ? kRed : transparent ? kGreen : kBlue;
        wrong += !(canvas.At(x, y) == expected);
      }
    }
    EXPECT_EQ(wrong, 0) << (transparent ? "transparent" : "opaque");
  }
}

TEST_F(HiiFontTest, ClippingAtTheEdges) {
  EFI_FONT_DISPLAY_INFO info = Colours(kRed, kBlue);
  struct Case {
    const char* name;
    UINT16 width, height;
    const char16_t* text;
    EFI_HII_OUT_FLAGS flags;
    // Expected x position of each character. In "a\nb" the line feed has no cell, and b starts
    // again at 0. At 20 pixels wide the third cell spans 16 to 23 and is cut; at 30 high the
    // second line spans 19 to 37.
    std::vector<UINTN> columns;
    size_t rows;
    Pixel at19x0;  // the last column, in the third cell
  } cases[] = {
      {"partial cell drawn", 20, 19, u"abc", 0, {0, 8, 16}, 1, kBlue},
      {"partial cell left out", 20, 19, u"abc", EFI_HII_OUT_FLAG_CLIP_CLEAN_X, {0, 8, kNone}, 1, kGreen},
      {"partial line drawn", 20, 30, u"a\nb", 0, {0, kNone, 0}, 2, kGreen},
      {"partial line left out", 20, 30, u"a\nb", EFI_HII_OUT_FLAG_CLIP_CLEAN_Y, {0, kNone, kNone}, 1, kGreen},
  };
  for (const Case& c : cases) {
    Canvas canvas(c.width, c.height);
    // The three texts' characters need three entries each, and the odd start value shows up if one
    // is not written.
    std::vector<UINTN> columns(3, 12345);
    EXPECT_EQ(Render(canvas, c.text, c.flags, &info, columns.data()).size(), c.rows) << c.name;
    EXPECT_EQ(columns, c.columns) << c.name;
    // Row 0 is padding, so the background there shows that the third cell was drawn, whatever part
    // of the glyph was cut off.
    EXPECT_TRUE(canvas.At(19, 0) == c.at19x0) << c.name;
  }
}

TEST_F(HiiFontTest, AllocatedImageFitsTheTextForASecondPass) {
  // The caller's way to size a one-line bitmap: first let the font allocate, read the row, then
  // render again into its own bitmap of that size.
  EFI_FONT_DISPLAY_INFO info = Colours(kRed, kBlue);
  // A null image pointer asks the font to allocate both the image and its bitmap; the test frees
  // them below.
  EFI_IMAGE_OUTPUT* image = nullptr;
  EFI_HII_ROW_INFO* rows = nullptr;
  UINTN count = 0;
  ASSERT_EQ(
      font->StringToImage(font, EFI_HII_OUT_FLAG_WRAP, u"Hello \u4E16", &info, &image, 0, 0, &rows, &count, nullptr),
      EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  // Six narrow cells, counting the blank, and one wide cell: 48 + 16 = 64 pixels.
  EXPECT_EQ(rows[0].LineWidth, 6u * 8 + 16);
  EXPECT_EQ(rows[0].LineHeight, 19u);
  EXPECT_EQ(image->Width, rows[0].LineWidth);
  EXPECT_EQ(image->Height, 19);

  Canvas canvas(static_cast<UINT16>(rows[0].LineWidth), static_cast<UINT16>(rows[0].LineHeight));
  Render(canvas, u"Hello \u4E16", EFI_HII_OUT_FLAG_WRAP, &info);
  // The text covers the whole canvas, so no green is left and the two bitmaps can be compared byte
  // by byte, including the reserved byte.
  EXPECT_EQ(std::memcmp(canvas.pixels.data(), image->Image.Bitmap, canvas.pixels.size() * sizeof(Pixel)), 0);
  Free(rows);
  Free(image->Image.Bitmap);
  Free(image);
  EXPECT_EQ(font->StringToImage(font, 0, nullptr, nullptr, &image, 0, 0, nullptr, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(HiiFontTest, StringIdToImageReadsThePackageList) {
  void* found = nullptr;
  ASSERT_EQ(hosted::BootServices()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &found), EFI_SUCCESS);
  auto* db = static_cast<EFI_HII_DATABASE_PROTOCOL*>(found);
  constexpr EFI_GUID kList = {0x61616161, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  tools::Bytes list =
      tools::PackageListBuilder(kList).Add(tools::StringPackageBuilder("en-US").Set(1, u"Hi").Package()).Build();
  EFI_HII_HANDLE handle = nullptr;
  ASSERT_EQ(db->NewPackageList(db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle),
            EFI_SUCCESS);
  Canvas canvas(40, 19);
  UINTN count = 0;
  EXPECT_EQ(
      font->StringIdToImage(font, 0, handle, 1, "en-US", nullptr, &canvas.pointer, 0, 0, nullptr, &count, nullptr),
      EFI_SUCCESS);
  EXPECT_EQ(count, 1u);
  // "Hi" covers columns 0 to 15. Row 0 of a cell is padding, so this pixel shows the system
  // background, while column 30 lies past the text.
  EXPECT_TRUE(canvas.At(12, 0) == kBlack) << "drawn in the system colours, past the text untouched";
  EXPECT_TRUE(canvas.At(30, 5) == kGreen);
  // Only string 1 was put into the package, so ID 2 has no text to draw.
  EXPECT_EQ(
      font->StringIdToImage(font, 0, handle, 2, "en-US", nullptr, &canvas.pointer, 0, 0, nullptr, nullptr, nullptr),
      EFI_NOT_FOUND);
}

TEST_F(HiiFontTest, OneFontIsReported) {
  EFI_FONT_HANDLE handle = nullptr;
  EFI_FONT_DISPLAY_INFO* info = nullptr;
  // A null handle starts the search, and the text limits it to fonts that have a glyph for each of
  // its characters.
  ASSERT_EQ(font->GetFontInfo(font, &handle, nullptr, &info, u"Abc \u4E00"), EFI_SUCCESS);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(info->FontInfo.FontSize, 19);
  Free(info);
  // Passing the handle back asks for the next font. There is none, and the handle is reset to
  // null, so the call after this starts from the beginning and fails because of the missing glyph.
  EXPECT_EQ(font->GetFontInfo(font, &handle, nullptr, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(font->GetFontInfo(font, &handle, nullptr, nullptr, u"a\uE000"), EFI_NOT_FOUND);
}

}  // namespace
