// Simple text output: a grid of cells rendered into the frame buffer from the console font.
//
// Text modes: 0 = 80x25; 1 = 80x50; 2 = 100x31 (when offered); 3 = the whole screen in cells when
// that is larger than mode 2. A mode the screen cannot hold stays in the list and is refused by
// QueryMode and SetMode. The boot starts in the largest mode, as a console sized to its screen does.
// The cursor is drawn as an underline in its cell while it is visible.
//
// Painting: every call changes the grid and marks the cells it touched; at its end the marked cells
// whose look differs from what the frame buffer shows are painted, nothing else. The record of what
// the frame shows follows graphics output (a Blt makes the cells under it unknown, a new mode gives
// a black frame), so a clear or a mode set of a screen that is already clear writes no pixel.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/console/DrawnTexts.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/hii/Hii.h"
#include "uefi/Guids.h"

namespace hosted::console {
namespace {

constexpr unsigned kCellWidth = 8;
constexpr unsigned kCellHeight = hii::kGlyphRows;
constexpr unsigned kCursorRows = 2;  // underline height, at the bottom of the cell
constexpr uint8_t kDefaultAttribute = 0x07;

struct TextMode {
  unsigned columns = 0;
  unsigned rows = 0;
  bool valid = false;
};

constexpr size_t kNoCell = SIZE_MAX;
constexpr uint8_t kNoCursor = 0xFF;
constexpr size_t kCallsKept = 256;     // the ring of the last calls
constexpr size_t kCallTextKept = 256;  // characters of an OutputString argument kept in its entry

// What the frame buffer shows in one cell: the cell painted there and the underline's colour.
struct Shown {
  CHAR16 code = 0;
  uint8_t attribute = 0;
  bool continuation = false;
  uint8_t cursor = kNoCursor;
  bool known = false;  // false: something else wrote these pixels, or nothing is known of them
};

// A cell to paint, as Present gathers them for one row of the grid: its pixels and colours.
struct CellPaint {
  unsigned left = 0;              // the first pixel column
  unsigned width = 0;             // 8, or 16 for a wide glyph
  const uint8_t* bits = nullptr;  // null: a blank cell
  unsigned bytesPerRow = 0;
  uint32_t fg = 0, bg = 0;
};

struct CallRing {
  std::vector<std::string> entries;  // grows to kCallsKept, then is reused in place
  size_t oldest = 0;                 // once full, the entry written longest ago
  uint64_t total = 0;
};

struct TextState {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE mode{};
  std::vector<TextMode> modes;
  unsigned columns = 0;
  unsigned rows = 0;
  std::vector<Cell> grid;
  // The frame buffer's side: what each cell shows, the cells to bring up to date, and the rows
  // that hold them.
  std::vector<Shown> shown;
  std::vector<uint8_t> pending;
  unsigned pendingFirstRow = UINT_MAX;
  unsigned pendingLastRow = 0;
  size_t cursorShown = kNoCell;            // the cell whose underline is in the frame buffer
  bool marginsBlack = false;               // the frame around the grid is black
  bool frameFresh = false;                 // graphics output has just made a new, black frame
  std::vector<CellPaint> rowPaints;        // the cells of the row being presented, reused
  const uint8_t* blankKnownFor = nullptr;  // the glyph whose blankness is known
  bool blankKnown = false;
  CallRing calls;
};

TextState& State() {
  static TextState state;
  return state;
}

// The 16-colour palette of the PC's text modes.
constexpr uint32_t kPalette[16] = {
    Bgrx(0x00, 0x00, 0x00), Bgrx(0x00, 0x00, 0xAA), Bgrx(0x00, 0xAA, 0x00), Bgrx(0x00, 0xAA, 0xAA),
    Bgrx(0xAA, 0x00, 0x00), Bgrx(0xAA, 0x00, 0xAA), Bgrx(0xAA, 0x55, 0x00), Bgrx(0xAA, 0xAA, 0xAA),
    Bgrx(0x55, 0x55, 0x55), Bgrx(0x55, 0x55, 0xFF), Bgrx(0x55, 0xFF, 0x55), Bgrx(0x55, 0xFF, 0xFF),
    Bgrx(0xFF, 0x55, 0x55), Bgrx(0xFF, 0x55, 0xFF), Bgrx(0xFF, 0xFF, 0x55), Bgrx(0xFF, 0xFF, 0xFF),
};

// ---- the call ring ---------------------------------------------------------------------------------
// The entry for the next call, emptied; its storage is reused, so a long boot allocates nothing here.
std::string& NextCallEntry() {
  CallRing& ring = State().calls;
  ++ring.total;
  if (ring.entries.size() < kCallsKept) return ring.entries.emplace_back();
  std::string& entry = ring.entries[ring.oldest];
  ring.oldest = (ring.oldest + 1) % kCallsKept;
  entry.clear();
  return entry;
}

void Record(const char* call) { NextCallEntry() = call; }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// OutputString "text"; a longer text keeps its first kCallTextKept characters and says how long it was.
void RecordOutputString(const CHAR16* text) {
  std::string& entry = NextCallEntry();
  entry += "OutputString \"";
  size_t length = 0;
  for (; text[length] != 0; ++length) {
    if (length < kCallTextKept) AppendUtf8(entry, text[length]);
  }
  entry += '"';
  if (length > kCallTextKept) entry += " (cut, " + std::to_string(length) + " characters)";
}

bool IsControl(CHAR16 c) { return c == u'\r' || c == u'\n' || c == u'\b'; }

void BuildModes() {
  TextState& s = State();
  const unsigned maxColumns = ScreenWidth() / kCellWidth;
  const unsigned maxRows = ScreenHeight() / kCellHeight;
  auto fits = [&](unsigned c, unsigned r) { return c <= maxColumns && r <= maxRows; };
  s.modes.clear();
  s.modes.push_back({80, 25, fits(80, 25)});
  s.modes.push_back({80, 50, fits(80, 50)});
  s.modes.push_back({100, 31, Config().offer100x31 && fits(100, 31)});
  if (maxColumns * maxRows > 100 * 31 && maxColumns >= 100 && maxRows >= 31) {
    s.modes.push_back({maxColumns, maxRows, true});
  }
  s.mode.MaxMode = static_cast<INT32>(s.modes.size());
}

int LargestMode() {
  const TextState& s = State();
  int best = 0;
  for (size_t i = 0; i < s.modes.size(); ++i) {
    const TextMode& m = s.modes[i];
    if (m.valid && m.columns * m.rows > s.modes[best].columns * s.modes[best].rows) best = static_cast<int>(i);
  }
  return best;
}

bool Painting() { return !GraphicsModeActive() && FrameBuffer() != nullptr; }

// ---- painting --------------------------------------------------------------------------------------
// Each byte of a glyph row as the masks of its eight pixels (all ones where the bit is set, the
// leftmost pixel in the high bit).
struct alignas(16) GlyphMasks {
  uint32_t pixels[256][8];
};

constexpr GlyphMasks MakeGlyphMasks() {
  GlyphMasks masks{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned x = 0; x < 8; ++x) masks.pixels[b][x] = (b & (0x80u >> x)) != 0 ? 0xFFFFFFFFu : 0;
  }
  return masks;
}

constexpr GlyphMasks kGlyphMasks = MakeGlyphMasks();

// The lines of a glyph's cell from `bits` on: each byte through its masks, the background where a
// bit is clear, the foreground where it is set; past the glyph's bytes the background.
void PaintGlyphLines(uint32_t* line, size_t stride, const uint8_t* bits, unsigned lines, const CellPaint& c) {
  const unsigned bytes = std::min(c.width / 8, c.bytesPerRow);
#if defined(__SSE2__)
  const __m128i bg = _mm_set1_epi32(static_cast<int>(c.bg)), flip = _mm_set1_epi32(static_cast<int>(c.fg ^ c.bg));
  if (c.width == 8 && c.bytesPerRow == 1) {
    // The usual cell: one byte a line.
    for (unsigned y = 0; y < lines; ++y, line += stride) {
      const __m128i* mask = reinterpret_cast<const __m128i*>(kGlyphMasks.pixels[bits[y]]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(line), _mm_xor_si128(bg, _mm_and_si128(flip, mask[0])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 4), _mm_xor_si128(bg, _mm_and_si128(flip, mask[1])));
    }
    return;
  }
#endif
  for (unsigned y = 0; y < lines; ++y, line += stride, bits += c.bytesPerRow) {
    for (unsigned b = 0; b < bytes; ++b) {
#if defined(__SSE2__)
      const __m128i* mask = reinterpret_cast<const __m128i*>(kGlyphMasks.pixels[bits[b]]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(line + b * 8), _mm_xor_si128(bg, _mm_and_si128(flip, mask[0])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(line + b * 8 + 4), _mm_xor_si128(bg, _mm_and_si128(flip, mask[1])));
#else
      const uint32_t* mask = kGlyphMasks.pixels[bits[b]];
      for (unsigned x = 0; x < 8; ++x) line[b * 8 + x] = c.bg ^ ((c.fg ^ c.bg) & mask[x]);
#endif
    }
    if (bytes * 8 < c.width) std::fill(line + bytes * 8, line + c.width, c.bg);
  }
}

// No bit of the glyph is set (the last glyph asked about is remembered: a row of blanks asks of one).
bool GlyphIsBlank(const hii::Glyph& glyph) {
  TextState& s = State();
  if (glyph.bits == nullptr) return true;
  if (glyph.bits == s.blankKnownFor) return s.blankKnown;
  bool blank = true;
  for (unsigned i = 0; i < kCellHeight * (glyph.width / 8) && blank; ++i) blank = glyph.bits[i] == 0;
  s.blankKnownFor = glyph.bits;
  s.blankKnown = blank;
  return blank;
}

// How the cell (the owner of a wide glyph) is painted, into `paint`; width 0 for a second half at
// column 0. Written in place: a returned copy read back at once stalls on its own stores.
inline void PaintInto(CellPaint& paint, const Cell& cell, unsigned left, bool roomForWide) {
  paint = CellPaint{};
  if (cell.continuation) return;
  hii::Glyph glyph = hii::FindGlyph(cell.code);
  if (glyph.width == 0) glyph = hii::FindGlyph(u' ');  // the font's answer for a missing glyph
  paint.left = left;
  paint.width = glyph.width == 16 && roomForWide ? 16 : kCellWidth;
  paint.fg = kPalette[cell.attribute & 0x0F];
  paint.bg = kPalette[(cell.attribute >> 4) & 0x07];
  paint.bytesPerRow = glyph.width / 8;
  paint.bits = GlyphIsBlank(glyph) ? nullptr : glyph.bits;
}

CellPaint PaintOf(const Cell& cell, unsigned left, bool roomForWide) {
  CellPaint paint;
  PaintInto(paint, cell, left, roomForWide);
  return paint;
}

CellPaint PaintOf(unsigned column, unsigned row) {
  const TextState& s = State();
  return PaintOf(s.grid[row * s.columns + column], GridLeft() + column * kCellWidth, column + 1 < s.columns);
}

// Lines of a cell painted before the next cell's: a cell's lines lie a screen's width apart, in one
// set of the cache, which holds eight.
constexpr unsigned kLinesAtATime = 8;

// Paints the gathered cells of one grid row, eight lines of pixels at a time across them all.
// Blank neighbours of one colour are one fill; glyphs go through
// their masks. The record of drawn texts hears of each run of cells side by side.
void PaintRow(unsigned row, std::vector<CellPaint>& cells) {
  if (cells.empty()) return;
  const unsigned top = GridTop() + row * kCellHeight;
  for (size_t i = 0; i < cells.size();) {
    unsigned left = cells[i].left, right = left + cells[i].width;
    for (++i; i < cells.size() && cells[i].left == right; ++i) right += cells[i].width;
    drawn::ScreenFilled(left, top, right - left, kCellHeight);
  }
  size_t kept = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    CellPaint& last = cells[kept > 0 ? kept - 1 : 0];
    if (kept > 0 && cells[i].bits == nullptr && last.bits == nullptr && last.bg == cells[i].bg &&
        last.left + last.width == cells[i].left) {
      last.width += cells[i].width;
      continue;
    }
    // A cell in its place stays: copying it onto itself reads what was just stored.
    if (kept != i) cells[kept] = cells[i];
    ++kept;
  }
  cells.resize(kept);
  const size_t stride = ScreenWidth();
  uint32_t* frame = FrameBuffer() + static_cast<size_t>(top) * stride;
  for (unsigned y0 = 0; y0 < kCellHeight; y0 += kLinesAtATime, frame += kLinesAtATime * stride) {
    const unsigned lines = std::min(kLinesAtATime, kCellHeight - y0);
    for (const CellPaint& c : cells) {
      uint32_t* line = frame + c.left;
      if (c.bits == nullptr) {
        for (unsigned y = 0; y < lines; ++y, line += stride) std::fill_n(line, c.width, c.bg);
        continue;
      }
      PaintGlyphLines(line, stride, c.bits + y0 * c.bytesPerRow, lines, c);
    }
  }
}

void PaintUnderline(size_t cell, uint32_t colour) {
  const TextState& s = State();
  const unsigned column = static_cast<unsigned>(cell % s.columns);
  const unsigned row = static_cast<unsigned>(cell / s.columns);
  internal::FillRect(GridLeft() + column * kCellWidth, GridTop() + (row + 1) * kCellHeight - kCursorRows, kCellWidth,
                     kCursorRows, colour);
}

size_t CellCount() { return static_cast<size_t>(State().columns) * State().rows; }

// The cell that should carry the underline, or kNoCell.
size_t CursorCell() {
  const TextState& s = State();
  if (!s.mode.CursorVisible) return kNoCell;
  const auto column = static_cast<unsigned>(s.mode.CursorColumn);
  const auto row = static_cast<unsigned>(s.mode.CursorRow);
  if (column >= s.columns || row >= s.rows) return kNoCell;
  return static_cast<size_t>(row) * s.columns + column;
}

Shown LookOf(size_t cell, size_t cursorCell) {
  const TextState& s = State();
  const Cell& c = s.grid[cell];
  const uint8_t cursor = cell == cursorCell ? static_cast<uint8_t>(s.mode.Attribute & 0x0F) : kNoCursor;
  return Shown{c.code, c.attribute, c.continuation, cursor, true};
}

bool Blank(const Shown& look) { return look.code == u' ' && !look.continuation; }

// Two looks give the same pixels: a blank cell has no foreground.
bool SameLook(const Shown& a, const Shown& b) {
  if (!a.known || !b.known || a.code != b.code || a.continuation != b.continuation || a.cursor != b.cursor)
    return false;
  return Blank(a) ? (a.attribute & 0x70) == (b.attribute & 0x70) : a.attribute == b.attribute;
}

void Mark(size_t cell) {
  TextState& s = State();
  s.pending[cell] = 1;
  const auto row = static_cast<unsigned>(cell / s.columns);
  s.pendingFirstRow = std::min(s.pendingFirstRow, row);
  s.pendingLastRow = std::max(s.pendingLastRow, row);
}

void MarkCell(unsigned column, unsigned row) {
  TextState& s = State();
  s.pending[static_cast<size_t>(row) * s.columns + column] = 1;
  s.pendingFirstRow = std::min(s.pendingFirstRow, row);
  s.pendingLastRow = std::max(s.pendingLastRow, row);
}

void MarkAll() {
  TextState& s = State();
  if (s.rows == 0) return;
  std::fill(s.pending.begin(), s.pending.end(), 1);
  s.pendingFirstRow = 0;
  s.pendingLastRow = s.rows - 1;
}

void ClearPending() {
  TextState& s = State();
  std::fill(s.pending.begin(), s.pending.end(), 0);
  s.pendingFirstRow = UINT_MAX;
  s.pendingLastRow = 0;
}

// The frame shows nothing known (painting stopped, or someone else may have drawn).
void ForgetShown() {
  TextState& s = State();
  s.shown.assign(CellCount(), Shown{});
  s.pending.assign(CellCount(), 0);
  s.cursorShown = kNoCell;
  s.marginsBlack = false;
}

// The whole frame is black.
void ShownBlack() {
  TextState& s = State();
  s.shown.assign(CellCount(), Shown{u' ', 0x00, false, kNoCursor, true});
  s.pending.assign(CellCount(), 0);
  s.cursorShown = kNoCell;
  s.marginsBlack = true;
}

// True when the frame is black but for the underline.
bool FrameKnownBlack() {
  const TextState& s = State();
  if (!s.marginsBlack || s.shown.size() != CellCount() || s.shown.empty()) return false;
  return std::all_of(s.shown.begin(), s.shown.end(),
                     [](const Shown& look) { return look.known && Blank(look) && (look.attribute & 0x70) == 0; });
}

void FillMargins() {
  const TextState& s = State();
  const unsigned left = GridLeft(), top = GridTop();
  const unsigned right = left + s.columns * kCellWidth, bottom = top + s.rows * kCellHeight;
  internal::FillRect(0, 0, ScreenWidth(), top, kPalette[0]);
  internal::FillRect(0, bottom, ScreenWidth(), ScreenHeight() - std::min(bottom, ScreenHeight()), kPalette[0]);
  internal::FillRect(0, top, left, bottom - top, kPalette[0]);
  internal::FillRect(right, top, ScreenWidth() - std::min(right, ScreenWidth()), bottom - top, kPalette[0]);
  State().marginsBlack = true;
}

// Brings the cell and the other half of its wide glyph up to date: gathers its paint for the row.
// True when the unit holds the cursor and is painted again (its underline is then due).
bool PresentUnit(unsigned column, unsigned row, size_t cursorCell) {
  TextState& s = State();
  const size_t base = static_cast<size_t>(row) * s.columns;
  const unsigned owner = s.grid[base + column].continuation && column > 0 ? column - 1 : column;
  const unsigned end = owner + 1 < s.columns && s.grid[base + owner + 1].continuation ? owner + 2 : owner + 1;
  bool changed = false, underline = false;
  for (unsigned c = owner; c < end; ++c)
    changed = changed || !SameLook(s.shown[base + c], LookOf(base + c, cursorCell));
  if (changed) {
    NoteProgress();  // the screen changed
    CellPaint paint = PaintOf(owner, row);
    if (paint.width != 0) s.rowPaints.push_back(paint);
    if (cursorCell >= base + owner && cursorCell < base + end) {
      s.cursorShown = cursorCell;
      underline = true;
    } else if (s.cursorShown >= base + owner && s.cursorShown < base + end) {
      s.cursorShown = kNoCell;
    }
  }
  for (unsigned c = owner; c < end; ++c) {
    if (changed) s.shown[base + c] = LookOf(base + c, cursorCell);
    s.pending[base + c] = 0;
  }
  return underline;
}

// Paints the marked cells whose look changed, and the cursor's old and new cells.
void Present() {
  TextState& s = State();
  if (!Painting() || s.shown.size() != CellCount()) {
    ClearPending();
    return;
  }
  const size_t cursorCell = CursorCell();
  if (s.cursorShown != kNoCell) Mark(s.cursorShown);
  if (cursorCell != kNoCell) Mark(cursorCell);
  const Cell* grid = s.grid.data();
  const Shown* shown = s.shown.data();
  uint8_t* pending = s.pending.data();
  const unsigned columns = s.columns;
  const unsigned lastRow = std::min(s.pendingLastRow, s.rows - 1);
  const unsigned gridLeft = GridLeft();
  bool painted = false;
  for (unsigned row = s.pendingFirstRow; row <= lastRow; ++row) {
    const size_t base = static_cast<size_t>(row) * columns;
    s.rowPaints.clear();
    bool underline = false;
    for (unsigned column = 0; column < columns; ++column) {
      const size_t i = base + column;
      if (!pending[i]) continue;
      // The usual cell: no underline before or now, and the same look (a blank has no foreground).
      const Cell& now = grid[i];
      const Shown& was = shown[i];
      if (was.known && was.cursor == kNoCursor && i != cursorCell && was.code == now.code &&
          was.continuation == now.continuation &&
          (was.attribute == now.attribute ||
           (now.code == u' ' && !now.continuation && ((was.attribute ^ now.attribute) & 0x70) == 0))) {
        pending[i] = 0;
        continue;
      }
      // The usual changed cell: one cell wide, no underline before or now.
      if (!now.continuation && i != cursorCell && i != s.cursorShown &&
          (column + 1 == columns || !grid[i + 1].continuation)) {
        s.shown[i] = Shown{now.code, now.attribute, false, kNoCursor, true};
        pending[i] = 0;
        painted = true;
        PaintInto(s.rowPaints.emplace_back(), now, gridLeft + column * kCellWidth, column + 1 < columns);
        continue;
      }
      underline = PresentUnit(column, row, cursorCell) || underline;
    }
    PaintRow(row, s.rowPaints);
    if (underline) PaintUnderline(cursorCell, kPalette[s.mode.Attribute & 0x0F]);
  }
  if (painted) NoteProgress();  // the screen changed
  s.pendingFirstRow = UINT_MAX;
  s.pendingLastRow = 0;
}

// ---- the grid --------------------------------------------------------------------------------------
Cell BlankCell(uint8_t attribute) { return Cell{u' ', attribute, false}; }

void ClearGrid() {
  TextState& s = State();
  s.grid.assign(static_cast<size_t>(s.columns) * s.rows, BlankCell(static_cast<uint8_t>(s.mode.Attribute)));
  s.mode.CursorColumn = 0;
  s.mode.CursorRow = 0;
}

// Selects a mode and clears the screen: the whole frame buffer black, the grid in the attribute.
// Pixels that are already so stay unwritten.
void ApplyMode(int number) {
  TextState& s = State();
  const bool sameGrid = !s.frameFresh && s.columns == s.modes[number].columns && s.rows == s.modes[number].rows &&
                        s.shown.size() == CellCount();
  const bool wasBlack = Painting() && !s.frameFresh && !sameGrid && FrameKnownBlack();
  if (wasBlack && s.cursorShown != kNoCell) PaintUnderline(s.cursorShown, kPalette[0]);
  s.mode.Mode = number;
  s.columns = s.modes[number].columns;
  s.rows = s.modes[number].rows;
  ClearGrid();
  if (!Painting()) {
    ForgetShown();
  } else if (s.frameFresh || wasBlack) {
    ShownBlack();
  } else if (sameGrid) {
    if (!s.marginsBlack) FillMargins();
  } else {
    internal::FillRect(0, 0, ScreenWidth(), ScreenHeight(), kPalette[0]);
    ShownBlack();
  }
  MarkAll();
  Present();
  LogEvent("console.mode").Str("output", "text").Num("mode", number).Num("columns", s.columns).Num("rows", s.rows);
}

// A cell that is overwritten takes the other half of a wide glyph with it.
void BreakWide(unsigned column, unsigned row) {
  TextState& s = State();
  Cell& cell = s.grid[row * s.columns + column];
  if (cell.continuation && column > 0) {
    Cell& owner = s.grid[row * s.columns + column - 1];
    owner = BlankCell(owner.attribute);
    MarkCell(column - 1, row);
  } else if (!cell.continuation && column + 1 < s.columns) {
    Cell& next = s.grid[row * s.columns + column + 1];
    if (next.continuation) {
      next = BlankCell(next.attribute);
      MarkCell(column + 1, row);
    }
  }
}

void Scroll() {
  TextState& s = State();
  std::move(s.grid.begin() + s.columns, s.grid.end(), s.grid.begin());
  std::fill(s.grid.end() - s.columns, s.grid.end(), BlankCell(static_cast<uint8_t>(s.mode.Attribute)));
  MarkAll();
}

void NewLine() {
  TextState& s = State();
  if (s.mode.CursorRow + 1 >= static_cast<INT32>(s.rows)) {
    Scroll();
  } else {
    ++s.mode.CursorRow;
  }
}

void PutGlyph(CHAR16 code, unsigned width) {
  TextState& s = State();
  unsigned cells = width == 16 ? 2 : 1;
  if (cells == 2 && s.columns < 2) cells = 1;
  if (static_cast<unsigned>(s.mode.CursorColumn) + cells > s.columns) {
    s.mode.CursorColumn = 0;
    NewLine();
  }
  const unsigned column = static_cast<unsigned>(s.mode.CursorColumn);
  const unsigned row = static_cast<unsigned>(s.mode.CursorRow);
  const uint8_t attribute = static_cast<uint8_t>(s.mode.Attribute);
  for (unsigned i = 0; i < cells; ++i) BreakWide(column + i, row);
  s.grid[row * s.columns + column] = Cell{code, attribute, false};
  if (cells == 2) s.grid[row * s.columns + column + 1] = Cell{0, attribute, true};
  for (unsigned i = 0; i < cells; ++i) MarkCell(column + i, row);
  s.mode.CursorColumn += static_cast<INT32>(cells);
  if (s.mode.CursorColumn >= static_cast<INT32>(s.columns)) {
    // The last cell of a row moves the cursor to the next row; at the bottom the screen scrolls.
    s.mode.CursorColumn = 0;
    NewLine();
  }
}

bool Ours(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) { return This == &State().protocol; }

// ---- the protocol ----------------------------------------------------------------------------------
// Writing to the screen is progress (whether or not a cell changes); moving the cursor or
// changing the attribute acts only.
EFI_STATUS EFIAPI TextReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification) {
  ServiceEntry entry("TextOut.Reset", kActs);
  if (!Ours(This)) return EFI_INVALID_PARAMETER;
  TextState& s = State();
  Record(ExtendedVerification ? "Reset TRUE" : "Reset FALSE");
  s.mode.Attribute = kDefaultAttribute;
  ClearGrid();
  MarkAll();
  Present();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  ServiceEntry entry("TextOut.OutputString", kActs);
  if (!Ours(This) || String == nullptr) return EFI_INVALID_PARAMETER;
  TextState& s = State();
  RecordOutputString(String);
  bool unknown = false;
  for (const CHAR16* c = String; *c; ++c) {
    switch (*c) {
      case u'\r': s.mode.CursorColumn = 0; break;
      case u'\n': NewLine(); break;
      case u'\b':
        if (s.mode.CursorColumn > 0) --s.mode.CursorColumn;
        break;
      default: {
        hii::Glyph glyph = hii::FindGlyph(*c);
        if (glyph.width == 0) unknown = true;
        PutGlyph(*c, glyph.width);
        break;
      }
    }
  }
  Present();
  return unknown ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  ServiceEntry entry("TextOut.TestString", Query(String));
  if (!Ours(This) || String == nullptr) return EFI_INVALID_PARAMETER;
  for (const CHAR16* c = String; *c; ++c) {
    if (!IsControl(*c) && hii::FindGlyph(*c).width == 0) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns, UINTN* Rows) {
  ServiceEntry entry("TextOut.QueryMode", Query(ModeNumber));
  if (!Ours(This) || Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  const TextState& s = State();
  if (ModeNumber >= s.modes.size() || !s.modes[ModeNumber].valid) return EFI_UNSUPPORTED;
  *Columns = s.modes[ModeNumber].columns;
  *Rows = s.modes[ModeNumber].rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber) {
  ServiceEntry entry("TextOut.SetMode", kActs);
  if (!Ours(This)) return EFI_INVALID_PARAMETER;
  const TextState& s = State();
  NextCallEntry() = "SetMode " + std::to_string(ModeNumber);
  if (ModeNumber >= s.modes.size() || !s.modes[ModeNumber].valid) return EFI_UNSUPPORTED;
  ApplyMode(static_cast<int>(ModeNumber));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  ServiceEntry entry("TextOut.SetAttribute", kActs);
  if (!Ours(This)) return EFI_INVALID_PARAMETER;
  char text[32];
  std::snprintf(text, sizeof(text), "SetAttribute 0x%02llx", static_cast<unsigned long long>(Attribute));
  Record(text);
  // Bits above the background are not colours.
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  State().mode.Attribute = static_cast<INT32>(Attribute);
  Present();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  ServiceEntry entry("TextOut.ClearScreen", kActs);
  if (!Ours(This)) return EFI_INVALID_PARAMETER;
  Record("ClearScreen");
  ClearGrid();
  MarkAll();
  Present();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
  ServiceEntry entry("TextOut.SetCursorPosition", kActs);
  if (!Ours(This)) return EFI_INVALID_PARAMETER;
  TextState& s = State();
  NextCallEntry() = "SetCursorPosition " + std::to_string(Column) + " " + std::to_string(Row);
  if (Column >= s.columns || Row >= s.rows) return EFI_UNSUPPORTED;
  s.mode.CursorColumn = static_cast<INT32>(Column);
  s.mode.CursorRow = static_cast<INT32>(Row);
  Present();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  ServiceEntry entry("TextOut.EnableCursor", kActs);
  if (!Ours(This)) return EFI_INVALID_PARAMETER;
  Record(Visible ? "EnableCursor TRUE" : "EnableCursor FALSE");
  State().mode.CursorVisible = Visible ? TRUE : FALSE;
  Present();
  return EFI_SUCCESS;
}

}  // namespace

// ---- outside view ------------------------------------------------------------------------------------
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOutput() { return &State().protocol; }
unsigned Columns() { return State().columns; }
unsigned Rows() { return State().rows; }

Cell CellAt(unsigned column, unsigned row) {
  const TextState& s = State();
  if (column >= s.columns || row >= s.rows) return Cell{};
  return s.grid[row * s.columns + column];
}

unsigned GridLeft() {
  unsigned width = State().columns * kCellWidth;
  return ScreenWidth() > width ? (ScreenWidth() - width) / 2 : 0;
}

unsigned GridTop() {
  unsigned height = State().rows * kCellHeight;
  return ScreenHeight() > height ? (ScreenHeight() - height) / 2 : 0;
}

uint32_t PaletteColour(unsigned index) { return kPalette[index & 0x0F]; }

void RepaintText() {
  if (!Painting()) return;
  // Whatever was drawn while the text was hidden is unknown: the frame starts black again.
  internal::FillRect(0, 0, ScreenWidth(), ScreenHeight(), kPalette[0]);
  ShownBlack();
  MarkAll();
  Present();
}

std::vector<std::string> TextCalls() {
  const CallRing& ring = State().calls;
  std::vector<std::string> calls(ring.entries.begin() + static_cast<std::ptrdiff_t>(ring.oldest), ring.entries.end());
  calls.insert(calls.end(), ring.entries.begin(), ring.entries.begin() + static_cast<std::ptrdiff_t>(ring.oldest));
  return calls;
}

uint64_t TextCallCount() { return State().calls.total; }

void ClearTextCalls() { State().calls = CallRing(); }

namespace internal {

void InstallText(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handle) {
  TextState& s = State();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& p = s.protocol;
  p.Reset = TextReset;
  p.OutputString = TextOutputString;
  p.TestString = TextTestString;
  p.QueryMode = TextQueryMode;
  p.SetMode = TextSetMode;
  p.SetAttribute = TextSetAttribute;
  p.ClearScreen = TextClearScreen;
  p.SetCursorPosition = TextSetCursorPosition;
  p.EnableCursor = TextEnableCursor;
  p.Mode = &s.mode;
  s.mode.Attribute = kDefaultAttribute;
  s.mode.CursorVisible = TRUE;
  BuildModes();
  s.frameFresh = true;  // graphics output has just made the frame
  ApplyMode(LargestMode());
  s.frameFresh = false;
  bs->InstallProtocolInterface(handle, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE, &s.protocol);
}

void ResetText() { State() = TextState(); }

void ScreenChanged() {
  TextState& s = State();
  if (s.protocol.OutputString == nullptr) return;  // graphics output alone (before the text side)
  BuildModes();
  // The new screen is black and the text starts over; a mode the screen no longer holds falls back
  // to mode 0.
  int mode = s.mode.Mode;
  if (mode < 0 || mode >= static_cast<int>(s.modes.size()) || !s.modes[mode].valid) mode = 0;
  s.frameFresh = true;
  ApplyMode(mode);
  s.frameFresh = false;
}

void FrameWritten(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint32_t* fill) {
  TextState& s = State();
  if (s.shown.size() != CellCount() || s.shown.empty() || width == 0 || height == 0) return;
  const uint64_t left = GridLeft(), top = GridTop();
  const uint64_t right = left + uint64_t{s.columns} * kCellWidth, bottom = top + uint64_t{s.rows} * kCellHeight;
  const uint64_t x1 = uint64_t{x} + width, y1 = uint64_t{y} + height;
  const bool black = fill != nullptr && *fill == kPalette[0];
  if (black && x == 0 && y == 0 && x1 >= ScreenWidth() && y1 >= ScreenHeight()) {
    ShownBlack();  // the whole screen
    return;
  }
  if (!black && (x < left || y < top || x1 > right || y1 > bottom)) s.marginsBlack = false;
  // Cells wholly under a black fill are black; every other cell it touches is unknown.
  const uint64_t cx0 = std::max<uint64_t>(x, left), cy0 = std::max<uint64_t>(y, top);
  const uint64_t cx1 = std::min(x1, right), cy1 = std::min(y1, bottom);
  if (cx0 >= cx1 || cy0 >= cy1) return;
  for (uint64_t row = (cy0 - top) / kCellHeight; row <= (cy1 - 1 - top) / kCellHeight; ++row) {
    for (uint64_t column = (cx0 - left) / kCellWidth; column <= (cx1 - 1 - left) / kCellWidth; ++column) {
      const uint64_t px = left + column * kCellWidth, py = top + row * kCellHeight;
      const bool whole = x <= px && y <= py && x1 >= px + kCellWidth && y1 >= py + kCellHeight;
      const size_t cell = static_cast<size_t>(row * s.columns + column);
      s.shown[cell] = black && whole ? Shown{u' ', 0x00, false, kNoCursor, true} : Shown{};
      if (s.cursorShown == cell && black && whole) s.cursorShown = kNoCell;
    }
  }
}

}  // namespace internal
}  // namespace hosted::console
