// HII Font over the console font: glyph images and strings laid out in 19-pixel lines.
#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>

#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "platform/hii/Hii.h"

namespace hosted::hii {
namespace {

// The offsets and widths tables are empty before loading and have 0x10000 entries afterwards, so a
// CHAR16 can index them unchecked once loaded is set.
struct FontData {
  bool loaded = false;
  std::vector<uint8_t> file;
  std::vector<uint32_t> offsets;  // by code: where its bits start in file
  std::vector<uint8_t> widths;    // by code: 0 = no glyph
};

FontData& Data() {
  static FontData data;
  return data;
}

// Two bytes a row, enough for the widest glyph of 16 pixels.
const uint8_t kNoBits[2 * kGlyphRows] = {};
constexpr CHAR16 kBlank = u' ';
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kSystemForeground = {0xFF, 0xFF, 0xFF, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kSystemBackground = {0x00, 0x00, 0x00, 0};
const CHAR16 kFontName[] = u"fwsetup console";
// Only the address counts; it is unique and not null, and the value is never read.
int kFontHandleMarker;  // the one font's handle is this address

// The glyph drawn for a character the font lacks.
Glyph BlankGlyph() {
  Glyph blank = FindGlyph(kBlank);
  // Without a font, or with one that has no blank, an empty cell 8 pixels wide stands in. The
  // result therefore never has width 0, which elsewhere means no glyph.
  if (blank.width == 0) blank = {8, kNoBits};
  return blank;
}

struct Colours {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL fore = kSystemForeground;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL back = kSystemBackground;
};

// A set mask bit asks for the system colour, so the caller's colour is used only when the bit is
// clear. Null info gives white on black.
Colours ColoursOf(const EFI_FONT_DISPLAY_INFO* info) {
  Colours colours;
  if (info == nullptr) return colours;
  if ((info->FontInfoMask & EFI_FONT_INFO_SYS_FORE_COLOR) == 0) colours.fore = info->ForegroundColor;
  if ((info->FontInfoMask & EFI_FONT_INFO_SYS_BACK_COLOR) == 0) colours.back = info->BackgroundColor;
  return colours;
}

// Where glyphs are drawn: pixels of the rectangle (x0, y0, width, height), pitch in pixels.
struct Canvas {
  // The first pixel is the one at (x0, y0), not at (0, 0), so a buffer can cover just part of the
  // screen.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* pixels = nullptr;
  size_t pitch = 0;
  size_t x0 = 0, y0 = 0, width = 0, height = 0;
};

// Coordinates are those of the whole image or screen. Clipping is done pixel by pixel, so a glyph
// may hang over any edge of the canvas.
void DrawGlyph(const Canvas& canvas, const Glyph& glyph, size_t x, size_t y, const Colours& colours, bool transparent) {
  unsigned rowBytes = glyph.width / 8;
  for (unsigned row = 0; row < kGlyphRows; ++row) {
    size_t py = y + row;
    if (py < canvas.y0 || py >= canvas.y0 + canvas.height) continue;
    for (unsigned column = 0; column < glyph.width; ++column) {
      size_t px = x + column;
      if (px < canvas.x0 || px >= canvas.x0 + canvas.width) continue;
      // Rows are 1 or 2 bytes, leftmost pixel in the highest bit. Column 10 of a wide glyph is in
      // the row's second byte under mask 0x20.
      bool on = (glyph.bits[row * rowBytes + column / 8] & (0x80 >> (column % 8))) != 0;
      if (!on && transparent) continue;
      // With x0 = 100, y0 = 40 and pitch 50, the pixel at (103, 41) goes to index 1 * 50 + 3 = 53.
      canvas.pixels[(py - canvas.y0) * canvas.pitch + (px - canvas.x0)] = on ? colours.fore : colours.back;
    }
  }
}

// ---- layout ----------------------------------------------------------------------------------------

struct Cell {
  // Needed because characters without a cell are skipped, so a cell's position in the line need
  // not match its position in the text.
  size_t index;  // in the string
  Glyph glyph;
};

// The range start to end also covers characters that are not drawn, such as line breaks and
// cut-off text; cells holds only what is drawn.
struct Line {
  size_t start = 0;
  size_t end = 0;  // last index of the line, inclusive
  std::vector<Cell> cells;
  size_t Width() const {
    size_t width = 0;
    for (const Cell& cell : cells) width += cell.glyph.width;
    return width;
  }
};

// Line feed, carriage return, and the Unicode line and paragraph separators.
bool IsLineBreak(CHAR16 c) { return c == 0x000A || c == 0x000D || c == 0x2028 || c == 0x2029; }

// A line may break before cells[k] after a blank, or next to a wide character.
bool BreaksBefore(const std::vector<Cell>& cells, size_t k, const CHAR16* text) {
  // The start of a line is no break opportunity, since breaking there would leave an empty line
  // and move nothing.
  if (k == 0 || k > cells.size()) return false;
  const Cell& before = cells[k - 1];
  if (text[before.index] == kBlank || before.glyph.width > 8) return true;
  return k < cells.size() && cells[k].glyph.width > 8;
}

// Splits the text into lines at its line breaks and, with wrapping, where the next character would
// not fit into `room` pixels: at the last break opportunity, or, when there is none, the rest of the
// line is cut off.
std::vector<Line> LayOut(const CHAR16* text, size_t length, EFI_HII_OUT_FLAGS flags, size_t room) {
  // SIZE_MAX means there is no image yet to set a limit, so lines end only at line breaks.
  bool wrap = (flags & EFI_HII_OUT_FLAG_WRAP) != 0 && room != SIZE_MAX;
  bool ignoreBreaks = (flags & EFI_HII_IGNORE_LINE_BREAK) != 0;
  bool skipUnknown = (flags & EFI_HII_IGNORE_IF_NO_GLYPH) != 0;
  std::vector<Line> lines;
  Line line;
  // Once set, the following characters are dropped until the next line break, though they still
  // count in the line's index range.
  bool cutOff = false;
  size_t i = 0;
  while (i < length) {
    CHAR16 c = text[i];
    if (IsLineBreak(c) && !ignoreBreaks) {
      size_t next = i + 1;
      // A carriage return and line feed make one break. In "ab", CR, LF, "c" the first line covers
      // indexes 0 to 3 and the next starts at 4.
      if (c == 0x000D && next < length && text[next] == 0x000A) ++next;
      line.end = next - 1;
      lines.push_back(std::move(line));
      line = Line();
      line.start = line.end = next;
      cutOff = false;
      i = next;
      continue;
    }
    line.end = i;
    // A line break gets here only when breaks are ignored. It is then left out, not drawn as a
    // blank.
    Glyph glyph = IsLineBreak(c) ? Glyph() : FindGlyph(c);
    if (IsLineBreak(c) || cutOff || (glyph.width == 0 && skipUnknown)) {
      ++i;
      continue;
    }
    if (glyph.width == 0) glyph = BlankGlyph();
    // The first cell of a line is accepted even if it is wider than the room; otherwise a narrow
    // image would never take a character.
    if (wrap && line.Width() + glyph.width > room && !line.cells.empty()) {
      if (c == kBlank) {
        // The blank ends the line and is not drawn.
        Line next;
        next.start = next.end = i + 1;
        lines.push_back(std::move(line));
        line = std::move(next);
        ++i;
        continue;
      }
      // The new character is added to a trial copy, so the search can also consider a break right
      // before it.
      std::vector<Cell> with = line.cells;
      with.push_back({i, glyph});
      // Searches backwards for the last opportunity. With room 40 and 8-pixel glyphs, "ab cdef"
      // overflows at e; the search stops at k = 3, after the blank, leaving "ab " and moving c and
      // d to the next line.
      size_t k = line.cells.size();
      while (k > 0 && !BreaksBefore(with, k, text)) --k;
      if (k == 0) {
        cutOff = true;
        ++i;
        continue;
      }
      Line next;
      // When the break falls right before the new character, no cells move and the next line
      // starts at that character.
      next.start = k < line.cells.size() ? line.cells[k].index : i;
      next.cells.assign(line.cells.begin() + static_cast<std::ptrdiff_t>(k), line.cells.end());
      line.cells.resize(k);
      // Taken from the next line's start, so characters without a cell between the two lines stay
      // with the earlier one.
      line.end = next.start - 1;
      lines.push_back(std::move(line));
      line = std::move(next);
    }
    // After a wrap the fit needs no second check: at least one cell of 8 pixels or more has left
    // the line, and a wide character breaks right before itself, onto an empty line.
    line.cells.push_back({i, glyph});
    line.end = i;
    ++i;
  }
  // The last line is added even when empty. Empty text gives one line, and text ending in a line
  // break gets an empty line after it.
  lines.push_back(std::move(line));
  return lines;
}

// ---- the protocol -----------------------------------------------------------------------------------

EFI_IMAGE_OUTPUT* NewImage(size_t width, size_t height, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& fill) {
  // The image and its bitmap are two pool allocations, and the caller has to free both.
  auto* image = static_cast<EFI_IMAGE_OUTPUT*>(internal::AllocatePool(sizeof(EFI_IMAGE_OUTPUT)));
  if (image == nullptr) return nullptr;
  // At least one pixel is allocated, so an image of zero width or height still has a bitmap.
  size_t pixels = std::max<size_t>(width * height, 1);
  auto* bitmap = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(
      internal::AllocatePool(pixels * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
  if (bitmap == nullptr) {
    BootServices()->FreePool(image);
    return nullptr;
  }
  std::fill(bitmap, bitmap + pixels, fill);
  image->Width = static_cast<UINT16>(width);
  image->Height = static_cast<UINT16>(height);
  image->Image.Bitmap = bitmap;
  return image;
}

// Lays the text out first, then picks a target: a new image, the caller's bitmap, or a buffer that
// is copied to the screen. Row and column data describe only the lines that are shown.
EFI_STATUS EFIAPI StringToImage(const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS Flags, const CHAR16* String,
                                const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt, UINTN BltX, UINTN BltY,
                                EFI_HII_ROW_INFO** RowInfoArray, UINTN* RowInfoArraySize, UINTN* ColumnInfoArray) {
  ServiceEntry entry("HiiFont.StringToImage", kActs);
  if (String == nullptr || Blt == nullptr) return EFI_INVALID_PARAMETER;
  bool toScreen = (Flags & EFI_HII_DIRECT_TO_SCREEN) != 0;
  // Drawing to the screen needs an existing image that names it, as there is no size to create one
  // from.
  if (toScreen && (*Blt == nullptr || (*Blt)->Image.Screen == nullptr)) return EFI_INVALID_PARAMETER;
  bool transparent = (Flags & EFI_HII_OUT_FLAG_TRANSPARENT) != 0;
  Colours colours = ColoursOf(StringInfo);
  size_t length = 0;
  while (String[length] != 0) ++length;

  bool bounded = *Blt != nullptr;
  size_t width = bounded ? (*Blt)->Width : 0;
  size_t height = bounded ? (*Blt)->Height : 0;
  // Width left to the right of BltX: 640 and 600 leave 40. A start beyond the edge gives 0 where
  // the subtraction would wrap.
  size_t room = bounded ? (width > BltX ? width - BltX : 0) : SIZE_MAX;
  std::vector<Line> lines = LayOut(String, length, Flags, room);
  size_t widest = 0;
  for (const Line& line : lines) widest = std::max(widest, line.Width());

  if (!bounded) {
    // Image sizes are 16-bit fields, hence the cap; text beyond it is clipped. With BltX 10, a
    // widest line of 80 and two lines, the image is 90 wide and BltY + 38 high.
    width = std::min<size_t>(BltX + widest, 0xFFFF);
    height = std::min<size_t>(BltY + lines.size() * kGlyphRows, 0xFFFF);
    EFI_IMAGE_OUTPUT* image = NewImage(width, height, transparent ? EFI_GRAPHICS_OUTPUT_BLT_PIXEL{} : colours.back);
    if (image == nullptr) return EFI_OUT_OF_RESOURCES;
    *Blt = image;
  }

  // Lines drawn: those that start inside the image, the last one only when whole under CLIP_CLEAN_Y.
  size_t shown = 0;
  while (shown < lines.size()) {
    size_t y = BltY + shown * kGlyphRows;
    if (y >= height) break;
    // At height 50 and BltY 0, the third line starts at 38 and would end at 57. It is dropped here
    // under the flag and cut at the edge without it.
    if (y + kGlyphRows > height && (Flags & EFI_HII_OUT_FLAG_CLIP_CLEAN_Y) != 0) break;
    ++shown;
  }

  Canvas canvas;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> region;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* screen = toScreen ? (*Blt)->Image.Screen : nullptr;
  if (screen != nullptr) {
    // Only the rectangle the text covers goes through a buffer to the screen.
    canvas.x0 = std::min<size_t>(BltX, width);
    // Limiting the origin to the image keeps the subtractions below from wrapping when the text
    // starts outside.
    canvas.y0 = std::min<size_t>(BltY, height);
    canvas.width = std::min(widest, width - canvas.x0);
    canvas.height = std::min(shown * kGlyphRows, height - canvas.y0);
    region.assign(std::max<size_t>(canvas.width * canvas.height, 1), colours.back);
    canvas.pixels = region.data();
    canvas.pitch = canvas.width;
    // Transparent drawing skips unset pixels, so the buffer must first hold what the screen shows
    // there, or writing it back would erase the background.
    if (transparent && canvas.width != 0 && canvas.height != 0) {
      EFI_STATUS status = screen->Blt(screen, region.data(), EfiBltVideoToBltBuffer, canvas.x0, canvas.y0, 0, 0,
                                      canvas.width, canvas.height, 0);
      if (EFI_ERROR(status)) return status;
    }
  } else {
    canvas.pixels = (*Blt)->Image.Bitmap;
    canvas.pitch = width;
    canvas.width = width;
    canvas.height = height;
  }

  // All bits set marks a character that is not drawn. The caller's array needs one entry for each
  // character of the string, without the terminator.
  if (ColumnInfoArray != nullptr) std::fill(ColumnInfoArray, ColumnInfoArray + length, ~UINTN(0));
  std::vector<EFI_HII_ROW_INFO> rows;
  for (size_t r = 0; r < shown; ++r) {
    const Line& line = lines[r];
    size_t y = BltY + r * kGlyphRows;
    size_t x = BltX;
    for (const Cell& cell : line.cells) {
      bool partial = x + cell.glyph.width > width;
      // A glyph cut by the right edge is left out whole under CLIP_CLEAN_X; otherwise DrawGlyph
      // clips it. It still advances x, so nothing later moves into the gap.
      if (x < width && !(partial && (Flags & EFI_HII_OUT_FLAG_CLIP_CLEAN_X) != 0)) {
        // An image with a null bitmap is not drawn to, but its row and column data are still
        // filled in.
        if (canvas.pixels != nullptr) DrawGlyph(canvas, cell.glyph, x, y, colours, transparent);
        if (ColumnInfoArray != nullptr) ColumnInfoArray[cell.index] = x;
      }
      x += cell.glyph.width;
    }
    EFI_HII_ROW_INFO row{};
    row.StartIndex = line.start;
    row.EndIndex = std::max(line.start, line.end);
    row.LineHeight = kGlyphRows;
    row.LineWidth = std::min(line.Width(), room);
    row.BaselineOffset = kGlyphBaseline;
    rows.push_back(row);
  }

  // All lines reach the screen in one transfer. The buffer's rows are exactly canvas.width pixels,
  // which is why the last argument, the row stride, can be 0.
  if (screen != nullptr && canvas.width != 0 && canvas.height != 0) {
    EFI_STATUS status = screen->Blt(screen, region.data(), EfiBltBufferToVideo, 0, 0, canvas.x0, canvas.y0,
                                    canvas.width, canvas.height, 0);
    if (EFI_ERROR(status)) return status;
  }
  if (RowInfoArraySize != nullptr) *RowInfoArraySize = rows.size();
  if (RowInfoArray != nullptr) {
    *RowInfoArray = nullptr;
    if (!rows.empty()) {
      // Handed to the caller, who frees it. With no line shown, the caller gets a null array and
      // size 0.
      auto* array = static_cast<EFI_HII_ROW_INFO*>(internal::AllocatePool(rows.size() * sizeof(EFI_HII_ROW_INFO)));
      if (array == nullptr) return EFI_OUT_OF_RESOURCES;
      std::memcpy(array, rows.data(), rows.size() * sizeof(EFI_HII_ROW_INFO));
      *RowInfoArray = array;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StringIdToImage(const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS Flags,
                                  EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8* Language,
                                  const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt, UINTN BltX,
                                  UINTN BltY, EFI_HII_ROW_INFO** RowInfoArray, UINTN* RowInfoArraySize,
                                  UINTN* ColumnInfoArray) {
  ServiceEntry entry("HiiFont.StringIdToImage", kActs);
  if (Language == nullptr || Blt == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string text;
  // Lookup errors are returned before anything is drawn, and the caller's image pointer stays
  // unchanged.
  EFI_STATUS status = internal::ReadString(PackageList, Language, StringId, &text);
  if (EFI_ERROR(status)) return status;
  return StringToImage(This, Flags, text.c_str(), StringInfo, Blt, BltX, BltY, RowInfoArray, RowInfoArraySize,
                       ColumnInfoArray);
}

EFI_STATUS EFIAPI GetGlyph(const EFI_HII_FONT_PROTOCOL* This, CHAR16 Char, const EFI_FONT_DISPLAY_INFO* StringInfo,
                           EFI_IMAGE_OUTPUT** Blt, UINTN* Baseline) {
  ServiceEntry entry("HiiFont.GetGlyph", kActs);
  if (Blt == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_SUCCESS;
  Glyph glyph = FindGlyph(Char);
  if (glyph.width == 0) {
    glyph = BlankGlyph();
    // A warning, not an error: the caller still gets an image, showing the blank, and must free
    // it.
    status = EFI_WARN_UNKNOWN_GLYPH;
  }
  Colours colours = ColoursOf(StringInfo);
  EFI_IMAGE_OUTPUT* image = NewImage(glyph.width, kGlyphRows, colours.back);
  if (image == nullptr) return EFI_OUT_OF_RESOURCES;
  // The canvas covers exactly one glyph, so nothing is clipped. Drawing is opaque, so unset pixels
  // get the background colour.
  Canvas canvas{image->Image.Bitmap, glyph.width, 0, 0, glyph.width, kGlyphRows};
  DrawGlyph(canvas, glyph, 0, 0, colours, false);
  *Blt = image;
  if (Baseline != nullptr) *Baseline = kGlyphBaseline;
  return status;
}

// One font, the console font, which any request gets.
EFI_STATUS EFIAPI GetFontInfo(const EFI_HII_FONT_PROTOCOL* This, EFI_FONT_HANDLE* FontHandle,
                              const EFI_FONT_DISPLAY_INFO* StringInfoIn, EFI_FONT_DISPLAY_INFO** StringInfoOut,
                              const CHAR16* String) {
  ServiceEntry entry("HiiFont.GetFontInfo", Query(StringInfoIn, String));
  EFI_FONT_HANDLE ours = &kFontHandleMarker;
  // A handle passed in asks for the font after that one. There is only one, so the search ends
  // with a null handle.
  if (FontHandle != nullptr && *FontHandle != nullptr) {
    *FontHandle = nullptr;
    return EFI_NOT_FOUND;
  }
  // The font qualifies only if it has a glyph for each character of String, line breaks aside. A
  // null String skips the test.
  for (const CHAR16* c = String; c != nullptr && *c != 0; ++c)
    if (!IsLineBreak(*c) && FindGlyph(*c).width == 0) return EFI_NOT_FOUND;
  if (StringInfoOut != nullptr) {
    // FontName is an array at the end of the structure, so the size is its offset plus the name;
    // sizeof includes the terminating zero.
    size_t size = offsetof(EFI_FONT_DISPLAY_INFO, FontInfo) + offsetof(EFI_FONT_INFO, FontName) + sizeof(kFontName);
    auto* info = static_cast<EFI_FONT_DISPLAY_INFO*>(internal::AllocatePool(size));
    if (info == nullptr) return EFI_OUT_OF_RESOURCES;
    Colours colours = ColoursOf(StringInfoIn);
    info->ForegroundColor = colours.fore;
    info->BackgroundColor = colours.back;
    info->FontInfoMask = StringInfoIn != nullptr ? StringInfoIn->FontInfoMask : EFI_FONT_INFO_SYS_FONT;
    info->FontInfo.FontStyle = EFI_HII_FONT_STYLE_NORMAL;
    info->FontInfo.FontSize = kGlyphRows;
    std::memcpy(info->FontInfo.FontName, kFontName, sizeof(kFontName));
    *StringInfoOut = info;
  }
  if (FontHandle != nullptr) *FontHandle = ours;
  return EFI_SUCCESS;
}

// Reads little-endian at any alignment. The top byte is cast before the shift because shifting it
// as an int could reach the sign bit.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

// The file has a 16-byte header (8-byte signature, glyph count, row count), then 4 bytes for each
// glyph, then the bitmaps in the same order. A failed load leaves the current font in place.
bool LoadConsoleFont(const std::string& path) {
  // Opened at the end, so the position read below is the file size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::vector<uint8_t> file(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()))) return false;
  constexpr size_t kHeader = 16;
  if (file.size() < kHeader || std::memcmp(file.data(), "FWCFONT1", 8) != 0) return false;
  uint32_t count = Get32(&file[8]);
  // The table size is computed in 64 bits and checked against the file before an entry is read.
  if (Get32(&file[12]) != kGlyphRows || count > 0x10000 || file.size() < kHeader + 4ull * count) return false;
  std::vector<uint32_t> offsets(0x10000, 0);
  std::vector<uint8_t> widths(0x10000, 0);
  size_t bits = kHeader + 4ull * count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = &file[kHeader + 4ull * i];
    // Two bytes cannot exceed 0xFFFF, so the code fits the tables. If a code occurs twice, the
    // later entry wins.
    unsigned code = entry[0] | entry[1] << 8;
    unsigned width = entry[2];
    if (width != 8 && width != 16) return false;
    size_t size = width / 8 * kGlyphRows;
    // Checked for each bitmap, so DrawGlyph can read all rows without knowing the file's size. A
    // narrow glyph takes 19 bytes, a wide one 38.
    if (bits + size > file.size()) return false;
    offsets[code] = static_cast<uint32_t>(bits);
    widths[code] = static_cast<uint8_t>(width);
    bits += size;
  }
  // Nothing is stored until the whole file has passed. Replacing the file data ends the life of
  // glyph pointers handed out earlier.
  FontData& data = Data();
  data.file = std::move(file);
  data.offsets = std::move(offsets);
  data.widths = std::move(widths);
  data.loaded = true;
  return true;
}

bool ConsoleFontLoaded() { return Data().loaded; }

Glyph FindGlyph(CHAR16 code) {
  const FontData& data = Data();
  // The loaded test must come first, because the width table is empty before a font is loaded.
  if (!data.loaded || data.widths[code] == 0) return Glyph();
  // The bits point into the loaded file data and are not copied, so a Glyph must not be kept
  // across another LoadConsoleFont.
  return {data.widths[code], &data.file[data.offsets[code]]};
}

namespace internal {
void InstallFont(EFI_HII_FONT_PROTOCOL* protocol) {
  protocol->StringToImage = StringToImage;
  protocol->StringIdToImage = StringIdToImage;
  protocol->GetGlyph = GetGlyph;
  protocol->GetFontInfo = GetFontInfo;
}
}  // namespace internal

}  // namespace hosted::hii
