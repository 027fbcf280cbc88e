// What an outsider reads of the console: the text grid (screen.txt), whether a text of it shows in
// the frame buffer, and the frame buffer (PNG).
// Built with libpng when the build links it (FWSETUP_HAVE_LIBPNG); without it WritePng fails.
#ifdef FWSETUP_HAVE_LIBPNG
#include <png.h>
#endif

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console/Console.h"
#include "platform/hii/Hii.h"

namespace hosted::console {
namespace {

constexpr unsigned kCellWidth = 8;  // as the text output paints them

void AppendUtf8(std::string& out, CHAR16 code) {
  // Control codes and lone surrogates would break the line structure or the encoding.
  if (code < 0x20 || code == 0x7F || (code >= 0xD800 && code <= 0xDFFF)) code = u'?';
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Writes the file beside its final name first, so that a reader never sees half of it.
bool WriteFileAtomically(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string TextGridString() {
  std::string out;
  for (unsigned row = 0; row < Rows(); ++row) {
    for (unsigned column = 0; column < Columns(); ++column) {
      Cell cell = CellAt(column, row);
      if (!cell.continuation) AppendUtf8(out, cell.code);
    }
    out += '\n';
  }
  return out;
}

bool TextGridShows(const std::string& text) {
  if (text.empty() || FrameBuffer() == nullptr) return false;
  // The grid's string with the cell each of its bytes came from.
  struct Origin {
    unsigned column, row;
  };
  std::string grid;
  std::vector<Origin> origins;
  for (unsigned row = 0; row < Rows(); ++row) {
    for (unsigned column = 0; column < Columns(); ++column) {
      Cell cell = CellAt(column, row);
      if (cell.continuation) continue;
      AppendUtf8(grid, cell.code);
      origins.resize(grid.size(), Origin{column, row});
    }
    grid += '\n';
    origins.push_back(Origin{Columns(), row});
  }
  // A cell shows its character when one of its pixels is not the background's colour (a wide
  // glyph's cell takes the next cell's pixels too).
  auto cellShows = [](unsigned column, unsigned row) {
    const Cell cell = CellAt(column, row);
    const bool wide = column + 1 < Columns() && CellAt(column + 1, row).continuation;
    const uint32_t background = PaletteColour((cell.attribute >> 4) & 0x07);
    const unsigned left = GridLeft() + column * kCellWidth, top = GridTop() + row * hii::kGlyphRows;
    for (unsigned y = top; y < top + hii::kGlyphRows; ++y) {
      for (unsigned x = left; x < left + (wide ? 2 : 1) * kCellWidth; ++x) {
        if ((PixelAt(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) return true;
      }
    }
    return false;
  };
  for (size_t at = grid.find(text); at != std::string::npos; at = grid.find(text, at + 1)) {
    bool shown = true;
    for (size_t i = at; shown && i < at + text.size(); ++i) {
      const char c = grid[i];
      // A character's first byte stands for its cell; spaces and line ends have nothing to show.
      if (c == ' ' || c == '\n' || (static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
      shown = cellShows(origins[i].column, origins[i].row);
    }
    if (shown) return true;
  }
  return false;
}

std::string ScreenDump() {
  const EFI_SIMPLE_TEXT_OUTPUT_MODE* mode = TextOutput()->Mode;
  char header[512];
  std::snprintf(header, sizeof(header),
                "# fwsetup text screen: %u columns x %u rows, text mode %d, cursor at column %d row %d (%s), "
                "console control in %s mode\n"
                "# Next: %u lines of characters (UTF-8; a wide glyph stands once for its two cells), the line\n"
                "# \"# attributes\", then %u lines of attributes, two hex digits per cell: background (bits 4-6)\n"
                "# high, foreground (bits 0-3) low.\n",
                Columns(), Rows(), mode ? mode->Mode : -1, mode ? mode->CursorColumn : 0, mode ? mode->CursorRow : 0,
                mode && mode->CursorVisible ? "visible" : "hidden", GraphicsModeActive() ? "graphics" : "text", Rows(),
                Rows());
  std::string out = header;
  out += TextGridString();
  out += "# attributes\n";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned row = 0; row < Rows(); ++row) {
    for (unsigned column = 0; column < Columns(); ++column) {
      uint8_t attribute = CellAt(column, row).attribute;
      out += kHex[attribute >> 4];
      out += kHex[attribute & 0x0F];
    }
    out += '\n';
  }
  return out;
}

bool WriteTextGrid(const std::string& path) { return WriteFileAtomically(path, ScreenDump()); }

#ifdef FWSETUP_HAVE_LIBPNG
bool WritePng(const std::string& path) {
  const uint32_t width = ScreenWidth();
  const uint32_t height = ScreenHeight();
  const uint32_t* frame = FrameBuffer();
  if (width == 0 || height == 0 || frame == nullptr) return false;

  const std::string temporary = path + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  volatile bool ok = png != nullptr && info != nullptr;  // set again after a longjmp from libpng
  if (ok) {
    if (setjmp(png_jmpbuf(png))) {
      ok = false;
    } else {
      png_init_io(png, f);
      png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* pixels = frame + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
          row[x * 3 + 0] = static_cast<png_byte>(pixels[x] >> 16);  // red
          row[x * 3 + 1] = static_cast<png_byte>(pixels[x] >> 8);   // green
          row[x * 3 + 2] = static_cast<png_byte>(pixels[x]);        // blue
        }
        png_write_row(png, row.data());
      }
      png_write_end(png, nullptr);
    }
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
#else
bool WritePng(const std::string&) { return false; }
#endif

}  // namespace hosted::console
