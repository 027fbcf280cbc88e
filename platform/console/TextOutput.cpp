// Simple text output: a grid of cells rendered into the frame buffer from the console font.
//
// Text modes: 0 = 80x25; 1 = 80x50; 2 = 100x31 (when offered); 3 = the whole screen in cells when
// that is larger than mode 2. A mode the screen cannot hold stays in the list and is refused by
// QueryMode and SetMode. The boot starts in the largest mode, as a console sized to its screen does.
// The cursor is drawn as an underline in its cell while it is visible.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/console/Console.h"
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

struct TextState {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE mode{};
  std::vector<TextMode> modes;
  unsigned columns = 0;
  unsigned rows = 0;
  std::vector<Cell> grid;
  bool cursorPainted = false;  // the underline is in the frame buffer now
  unsigned paintedColumn = 0;
  unsigned paintedRow = 0;
  std::vector<std::string> calls;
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

void Record(const std::string& call) { State().calls.push_back(call); }

std::string Utf8(const CHAR16* text) {
  std::string out;
  for (; *text; ++text) {
    char32_t c = *text;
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
  return out;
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
void PaintCellPixels(unsigned column, unsigned row) {
  const TextState& s = State();
  const Cell& cell = s.grid[row * s.columns + column];
  if (cell.continuation) {
    if (column > 0) PaintCellPixels(column - 1, row);
    return;
  }
  hii::Glyph glyph = hii::FindGlyph(cell.code);
  if (glyph.width == 0) glyph = hii::FindGlyph(u' ');  // the font's answer for a missing glyph
  unsigned width = glyph.width == 16 && column + 1 < s.columns ? 16 : kCellWidth;
  const uint32_t fg = kPalette[cell.attribute & 0x0F];
  const uint32_t bg = kPalette[(cell.attribute >> 4) & 0x07];
  const unsigned left = GridLeft() + column * kCellWidth;
  const unsigned top = GridTop() + row * kCellHeight;
  const unsigned bytesPerRow = glyph.width / 8;
  uint32_t* frame = FrameBuffer();
  const unsigned stride = ScreenWidth();
  for (unsigned y = 0; y < kCellHeight; ++y) {
    uint32_t* line = frame + static_cast<size_t>(top + y) * stride + left;
    for (unsigned x = 0; x < width; ++x) {
      bool on = glyph.bits != nullptr && x < glyph.width &&
                (glyph.bits[y * bytesPerRow + x / 8] & (0x80 >> (x % 8))) != 0;
      line[x] = on ? fg : bg;
    }
  }
}

void EraseCursor() {
  TextState& s = State();
  if (!s.cursorPainted) return;
  s.cursorPainted = false;
  if (Painting() && s.paintedColumn < s.columns && s.paintedRow < s.rows) PaintCellPixels(s.paintedColumn, s.paintedRow);
}

void DrawCursor() {
  TextState& s = State();
  if (!Painting() || !s.mode.CursorVisible) return;
  unsigned column = static_cast<unsigned>(s.mode.CursorColumn);
  unsigned row = static_cast<unsigned>(s.mode.CursorRow);
  if (column >= s.columns || row >= s.rows) return;
  const uint32_t colour = kPalette[s.mode.Attribute & 0x0F];
  internal::FillRect(GridLeft() + column * kCellWidth, GridTop() + (row + 1) * kCellHeight - kCursorRows, kCellWidth,
                     kCursorRows, colour);
  s.cursorPainted = true;
  s.paintedColumn = column;
  s.paintedRow = row;
}

void PaintCell(unsigned column, unsigned row) {
  if (Painting()) PaintCellPixels(column, row);
}

void PaintGrid() {
  const TextState& s = State();
  if (!Painting()) return;
  for (unsigned row = 0; row < s.rows; ++row) {
    for (unsigned column = 0; column < s.columns; ++column) PaintCellPixels(column, row);
  }
}

// ---- the grid --------------------------------------------------------------------------------------
Cell Blank(uint8_t attribute) { return Cell{u' ', attribute, false}; }

void ClearGrid() {
  TextState& s = State();
  s.grid.assign(static_cast<size_t>(s.columns) * s.rows, Blank(static_cast<uint8_t>(s.mode.Attribute)));
  s.mode.CursorColumn = 0;
  s.mode.CursorRow = 0;
}

// Selects a mode and clears the screen: the whole frame buffer black, the grid in the attribute.
void ApplyMode(int number) {
  TextState& s = State();
  s.mode.Mode = number;
  s.columns = s.modes[number].columns;
  s.rows = s.modes[number].rows;
  s.cursorPainted = false;
  ClearGrid();
  if (Painting()) internal::FillRect(0, 0, ScreenWidth(), ScreenHeight(), kPalette[0]);
  PaintGrid();
  DrawCursor();
  LogEvent("console.mode").Str("output", "text").Num("mode", number).Num("columns", s.columns).Num("rows", s.rows);
}

// A cell that is overwritten takes the other half of a wide glyph with it.
void BreakWide(unsigned column, unsigned row) {
  TextState& s = State();
  Cell& cell = s.grid[row * s.columns + column];
  if (cell.continuation && column > 0) {
    Cell& owner = s.grid[row * s.columns + column - 1];
    owner = Blank(owner.attribute);
    PaintCell(column - 1, row);
  } else if (!cell.continuation && column + 1 < s.columns) {
    Cell& next = s.grid[row * s.columns + column + 1];
    if (next.continuation) {
      next = Blank(next.attribute);
      PaintCell(column + 1, row);
    }
  }
}

void Scroll() {
  TextState& s = State();
  std::move(s.grid.begin() + s.columns, s.grid.end(), s.grid.begin());
  std::fill(s.grid.end() - s.columns, s.grid.end(), Blank(static_cast<uint8_t>(s.mode.Attribute)));
  PaintGrid();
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
  PaintCell(column, row);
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
  EraseCursor();
  s.mode.Attribute = kDefaultAttribute;
  ClearGrid();
  PaintGrid();
  DrawCursor();
  NoteProgress();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  ServiceEntry entry("TextOut.OutputString", kActs);
  if (!Ours(This) || String == nullptr) return EFI_INVALID_PARAMETER;
  TextState& s = State();
  Record("OutputString \"" + Utf8(String) + "\"");
  EraseCursor();
  bool unknown = false;
  for (const CHAR16* c = String; *c; ++c) {
    switch (*c) {
      case u'\r':
        s.mode.CursorColumn = 0;
        break;
      case u'\n':
        NewLine();
        break;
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
  DrawCursor();
  NoteProgress();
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

EFI_STATUS EFIAPI TextQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns,
                                UINTN* Rows) {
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
  Record("SetMode " + std::to_string(ModeNumber));
  if (ModeNumber >= s.modes.size() || !s.modes[ModeNumber].valid) return EFI_UNSUPPORTED;
  ApplyMode(static_cast<int>(ModeNumber));
  NoteProgress();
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
  EraseCursor();
  State().mode.Attribute = static_cast<INT32>(Attribute);
  DrawCursor();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  ServiceEntry entry("TextOut.ClearScreen", kActs);
  if (!Ours(This)) return EFI_INVALID_PARAMETER;
  Record("ClearScreen");
  EraseCursor();
  ClearGrid();
  PaintGrid();
  DrawCursor();
  NoteProgress();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
  ServiceEntry entry("TextOut.SetCursorPosition", kActs);
  if (!Ours(This)) return EFI_INVALID_PARAMETER;
  TextState& s = State();
  Record("SetCursorPosition " + std::to_string(Column) + " " + std::to_string(Row));
  if (Column >= s.columns || Row >= s.rows) return EFI_UNSUPPORTED;
  EraseCursor();
  s.mode.CursorColumn = static_cast<INT32>(Column);
  s.mode.CursorRow = static_cast<INT32>(Row);
  DrawCursor();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  ServiceEntry entry("TextOut.EnableCursor", kActs);
  if (!Ours(This)) return EFI_INVALID_PARAMETER;
  Record(Visible ? "EnableCursor TRUE" : "EnableCursor FALSE");
  EraseCursor();
  State().mode.CursorVisible = Visible ? TRUE : FALSE;
  DrawCursor();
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
  TextState& s = State();
  if (!Painting()) return;
  s.cursorPainted = false;
  internal::FillRect(0, 0, ScreenWidth(), ScreenHeight(), kPalette[0]);
  PaintGrid();
  DrawCursor();
}

const std::vector<std::string>& TextCalls() { return State().calls; }
void ClearTextCalls() { State().calls.clear(); }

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
  ApplyMode(LargestMode());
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
  ApplyMode(mode);
}

}  // namespace internal
}  // namespace hosted::console
