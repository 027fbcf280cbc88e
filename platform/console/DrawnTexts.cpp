/*
 * Keeps, for each pixel buffer, a list of the texts drawn there with their rectangles, and turns
 * the screen's list into lines or runs. The observer callbacks add texts, carry them along when
 * one bitmap is drawn into another, and drop them under opaque pixels; the copy and fill functions
 * do the same for transfers that involve the screen. All of them share the Surfaces() map, where a
 * text belongs to an area when its centre lies inside it. The readers take the screen's list,
 * group it into rows by height, and join neighbours from left to right.
 */
#include "platform/console/DrawnTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "gfx/DrawObserver.h"

namespace hosted::console::drawn {
namespace {

// Left and top belong to the box, right and bottom do not, so a point on the edge between two
// adjoining boxes falls in just one of them.
struct Box {
  double left, top, right, bottom;
  double centreX() const { return (left + right) / 2; }
  double centreY() const { return (top + bottom) / 2; }
  bool holds(double x, double y) const { return left <= x && x < right && top <= y && y < bottom; }
};

Box BoxOf(const DrawnText& t) { return {double(t.left), double(t.top), double(t.right), double(t.bottom)}; }

// Surfaces by their pixels' address; the screen is the null key.
std::map<const void*, std::vector<DrawnText>>& Surfaces() {
  static std::map<const void*, std::vector<DrawnText>> surfaces;
  return surfaces;
}

// Goes by the centre alone: a text spanning x 10 to 30 has its centre at 20, so it survives an
// area ending at x = 20 and goes with one ending at 21, given that the heights match.
void Forget(const void* pixels, const Box& area) {
  auto found = Surfaces().find(pixels);
  if (found == Surfaces().end()) return;
  std::erase_if(found->second, [&](const DrawnText& t) { return area.holds(BoxOf(t).centreX(), BoxOf(t).centreY()); });
}

// Only the rectangle is compared, so a different text with exactly the same box replaces the old
// one too. The newcomer goes to the end, which keeps the list in drawing order.
void Add(const void* pixels, DrawnText text) {
  std::vector<DrawnText>& texts = Surfaces()[pixels];
  // The same text drawn again in its place stays one.
  std::erase_if(texts, [&](const DrawnText& t) {
    return t.left == text.left && t.top == text.top && t.right == text.right && t.bottom == text.bottom;
  });
  texts.push_back(std::move(text));
}

// Reads UTF-16 as little-endian byte pairs, which needs no alignment and ignores an odd last byte.
// Surrogate pairs are combined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An
// unpaired surrogate is passed on unchanged.
std::u32string Decode(const void* text, size_t bytes, bool utf16) {
  std::u32string out;
  const uint8_t* b = static_cast<const uint8_t*>(text);
  if (utf16) {
    size_t units = bytes / 2;
    for (size_t i = 0; i < units; ++i) {
      char32_t u = char32_t(b[2 * i] | (b[2 * i + 1] << 8));
      if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
        char32_t low = char32_t(b[2 * i + 2] | (b[2 * i + 3] << 8));
        if (low >= 0xDC00 && low < 0xE000) {
          out += 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          ++i;
          continue;
        }
      }
      out += u;
    }
    return out;
  }
  for (size_t i = 0; i < bytes;) {
    uint8_t c = b[i];
    // The number of bytes that follow the lead byte, or -1 for a byte that cannot lead. Such a
    // byte, or a sequence cut off by the end of the text, becomes one U+FFFD and decoding resumes
    // at the next byte.
    int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0 || (extra > 0 && i + size_t(extra) >= bytes)) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    // The shifted mask keeps the lead byte's payload: C3 A9 has extra = 1, so C3 & 0x1F = 3, and
    // then (3 << 6) | 0x29 = 0xE9.
    char32_t v = extra == 0 ? c : char32_t(c & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) v = (v << 6) | (b[i + size_t(k)] & 0x3F);
    out += v;
    i += size_t(extra) + 1;
  }
  return out;
}

void OnText(void*, const void* pixels, const gfx::IRect& device, const void* text, size_t bytes, bool utf16) {
  DrawnText t{device.left, device.top, device.right, device.bottom, Decode(text, bytes, utf16)};
  if (!t.text.empty()) Add(pixels, std::move(t));
}

// Every pixel of the source rectangle is opaque.
bool Opaque(const gfx::Bitmap& source, const Box& at) {
  if (source.isOpaque()) return true;
  // Rounded outwards and clipped to the bitmap, so pixels the box touches only in part are tested
  // as well.
  int32_t x0 = std::max(0, int32_t(std::floor(at.left))), y0 = std::max(0, int32_t(std::floor(at.top)));
  int32_t x1 = std::min(source.width(), int32_t(std::ceil(at.right)));
  int32_t y1 = std::min(source.height(), int32_t(std::ceil(at.bottom)));
  // With no pixels to test nothing is proved opaque, and the text beneath stays on record.
  if (x0 >= x1 || y0 >= y1 || source.getPixels() == nullptr) return false;
  for (int32_t y = y0; y < y1; ++y) {
    const uint32_t* row = source.getAddr32(0, y);
    for (int32_t x = x0; x < x1; ++x)
      if ((row[x] >> 24) != 0xFF) return false;
  }
  return true;
}

// Works in two steps whose order matters: first the covered texts leave the target, then the
// source's own texts arrive, scaled and shifted. The other way round, the arriving texts could be
// erased by the very bitmap that brought them.
void OnBitmap(void*, const gfx::Bitmap& source, const gfx::IRect& src, const void* pixels, const gfx::Rect& device,
              const gfx::IRect& clip, uint32_t alpha) {
  if (src.width() <= 0 || src.height() <= 0) return;
  const double sx = double(device.right - device.left) / src.width();
  const double sy = double(device.bottom - device.top) / src.height();
  // Written as a negation so that NaN is refused along with zero and mirrored scales.
  if (!(sx > 0) || !(sy > 0)) return;
  Box area{std::max<double>(device.left, clip.left), std::max<double>(device.top, clip.top),
           std::min<double>(device.right, clip.right), std::min<double>(device.bottom, clip.bottom)};
  if (area.left >= area.right || area.top >= area.bottom) return;
  // Opaque source pixels cover the texts beneath them.
  auto under = Surfaces().find(pixels);
  // Below full alpha the old text still shines through, so it is kept.
  if (alpha == 255 && under != Surfaces().end()) {
    std::erase_if(under->second, [&](const DrawnText& t) {
      Box b = BoxOf(t);
      if (!area.holds(b.centreX(), b.centreY())) return false;
      // Maps the text's box back into source coordinates. With a source 100 wide drawn from x = 10
      // to 210, sx is 2, and a text at 30 to 50 is tested against source columns 10 to 20.
      Box inSource{src.left + (b.left - device.left) / sx, src.top + (b.top - device.top) / sy,
                   src.left + (b.right - device.left) / sx, src.top + (b.bottom - device.top) / sy};
      return Opaque(source, inSource);
    });
  }
  auto from = Surfaces().find(source.getPixels());
  if (from == Surfaces().end() || alpha == 0) return;
  // Collected first and added after the loop, since Add changes the list being walked when source
  // and target are the same surface.
  std::vector<DrawnText> moved;
  for (const DrawnText& t : from->second) {
    Box b = BoxOf(t);
    if (!(src.left <= b.centreX() && b.centreX() < src.right && src.top <= b.centreY() && b.centreY() < src.bottom))
      continue;
    // The inverse of the mapping above: with the same numbers, source x = 10 lands at 10 + 10 * 2
    // = 30.
    Box d{device.left + (b.left - src.left) * sx, device.top + (b.top - src.top) * sy,
          device.left + (b.right - src.left) * sx, device.top + (b.bottom - src.top) * sy};
    // A text whose centre is clipped away is not recorded on the target.
    if (!area.holds(d.centreX(), d.centreY())) continue;
    moved.push_back({int32_t(std::floor(d.left)), int32_t(std::floor(d.top)), int32_t(std::ceil(d.right)),
                     int32_t(std::ceil(d.bottom)), t.text});
  }
  for (DrawnText& t : moved) Add(pixels, std::move(t));
}

void OnFill(void*, const void* pixels, const gfx::IRect& device) {
  Forget(pixels, Box{double(device.left), double(device.top), double(device.right), double(device.bottom)});
}

const gfx::DrawObserver kObserver = {nullptr, OnText, OnBitmap, OnFill};

// Texts of one surface inside the rectangle, moved by (dx, dy), onto another (after its own texts
// there are forgotten: a copy replaces every pixel).
void Copy(const void* from, const void* to, int64_t sx, int64_t sy, int64_t x, int64_t y, int64_t w, int64_t h) {
  // The moved texts are gathered before anything is forgotten, because MovedOnScreen passes the
  // same surface as source and target, and overlapping areas would otherwise lose texts before
  // they were copied.
  std::vector<DrawnText> moved;
  auto found = Surfaces().find(from);
  if (found != Surfaces().end()) {
    Box source{double(sx), double(sy), double(sx + w), double(sy + h)};
    for (const DrawnText& t : found->second) {
      if (!source.holds(BoxOf(t).centreX(), BoxOf(t).centreY())) continue;
      DrawnText m = t;
      m.left += int32_t(x - sx), m.right += int32_t(x - sx), m.top += int32_t(y - sy), m.bottom += int32_t(y - sy);
      moved.push_back(std::move(m));
    }
  }
  Forget(to, Box{double(x), double(y), double(x + w), double(y + h)});
  for (DrawnText& t : moved) Add(to, std::move(t));
}

// Picks one to four bytes by the size of the code point; 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F)), out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

const gfx::DrawObserver* Observer() { return &kObserver; }

void Forget() { Surfaces().clear(); }

std::vector<DrawnText> OnScreen() {
  auto found = Surfaces().find(nullptr);
  return found != Surfaces().end() ? found->second : std::vector<DrawnText>{};
}

namespace {

// The screen's texts in rows (texts whose middles lie within half a text height of the row's
// first), each row from left to right.
std::vector<std::vector<DrawnText>> Rows() {
  std::vector<DrawnText> texts = OnScreen();
  // A text without height would give its row a zero tolerance and has nothing to show.
  std::erase_if(texts, [](const DrawnText& t) { return t.bottom <= t.top; });
  // Compares the sums, twice the middles, to avoid halving. Ascending middles are what let the
  // loop below test only the latest row.
  std::stable_sort(texts.begin(), texts.end(),
                   [](const DrawnText& a, const DrawnText& b) { return a.top + a.bottom < b.top + b.bottom; });
  std::vector<std::vector<DrawnText>> rows;
  for (DrawnText& t : texts) {
    double middle = (t.top + t.bottom) / 2.0;
    if (!rows.empty()) {
      const DrawnText& first = rows.back().front();
      // Measured against the row's first text, not its latest, so a row cannot creep downwards. A
      // first text from 10 to 30 has middle 20 and tolerance 10: a middle of 30 joins, 31 opens a
      // new row.
      if (std::abs(middle - (first.top + first.bottom) / 2.0) <= (first.bottom - first.top) / 2.0) {
        rows.back().push_back(std::move(t));
        continue;
      }
    }
    rows.push_back({std::move(t)});
  }
  for (std::vector<DrawnText>& row : rows)
    std::stable_sort(row.begin(), row.end(), [](const DrawnText& a, const DrawnText& b) { return a.left < b.left; });
  return rows;
}

// A gap wider than a third of the text's height parts two texts.
bool Parted(const DrawnText& t, int32_t lastRight) { return t.left - lastRight > (t.bottom - t.top) / 3; }

void AppendJsonString(std::string& out, const std::u32string& text) {
  out += '"';
  for (char32_t c : text) {
    if (c == U'"' || c == U'\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
      out += escape;
    } else {
      AppendUtf8(out, c);
    }
  }
  out += '"';
}

}  // namespace

std::string ScreenString() {
  std::string out;
  for (const std::vector<DrawnText>& row : Rows()) {
    std::u32string line;
    int32_t lastRight = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      const DrawnText& t = row[i];
      // Parted divides whole numbers: at height 16 the limit is 5, so a gap of 5 pixels joins and
      // 6 parts. No space is added after one already there.
      if (i > 0 && Parted(t, lastRight) && !line.empty() && line.back() != U' ') line += U' ';
      line += t.text;
      // The furthest right edge so far, so a short text lying over a longer one does not make the
      // next gap look wider.
      lastRight = std::max(lastRight, t.right);
    }
    for (char32_t c : line) AppendUtf8(out, c);
    out += '\n';
  }
  return out;
}

std::vector<DrawnText> ScreenRuns() {
  std::vector<DrawnText> runs;
  for (const std::vector<DrawnText>& row : Rows()) {
    for (size_t i = 0; i < row.size(); ++i) {
      const DrawnText& t = row[i];
      // The index test comes first: it starts a new run on each row and keeps back() from being
      // called while runs is empty.
      if (i == 0 || Parted(t, runs.back().right)) {
        runs.push_back(t);
        continue;
      }
      DrawnText& run = runs.back();
      run.text += t.text;
      run.left = std::min(run.left, t.left);
      run.top = std::min(run.top, t.top);
      run.right = std::max(run.right, t.right);
      run.bottom = std::max(run.bottom, t.bottom);
    }
  }
  return runs;
}

// Newlines inside a text are escaped by AppendJsonString, so each object stays on its own line.
std::string ScreenRunsJsonLines() {
  std::string out;
  for (const DrawnText& run : ScreenRuns()) {
    out += "{\"text\": ";
    AppendJsonString(out, run.text);
    out += ", \"x\": " + std::to_string(run.left) + ", \"y\": " + std::to_string(run.top) +
           ", \"w\": " + std::to_string(run.right - run.left) + ", \"h\": " + std::to_string(run.bottom - run.top) +
           "}\n";
  }
  return out;
}

bool WriteScreenRuns(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const std::string lines = ScreenRunsJsonLines();
  const bool ok = std::fwrite(lines.data(), 1, lines.size(), file) == lines.size();
  // fclose stands first so that the file is closed even after a short write; its result also
  // counts, as buffered data may fail to reach the disk only then.
  return std::fclose(file) == 0 && ok;
}

void CopiedToScreen(const void* buffer, int64_t sourceX, int64_t sourceY, int64_t x, int64_t y, int64_t width,
                    int64_t height) {
  Copy(buffer, nullptr, sourceX, sourceY, x, y, width, height);
}

void CopiedFromScreen(const void* buffer, int64_t sourceX, int64_t sourceY, int64_t x, int64_t y, int64_t width,
                      int64_t height) {
  Copy(nullptr, buffer, sourceX, sourceY, x, y, width, height);
}

void MovedOnScreen(int64_t sourceX, int64_t sourceY, int64_t x, int64_t y, int64_t width, int64_t height) {
  Copy(nullptr, nullptr, sourceX, sourceY, x, y, width, height);
}

void ScreenFilled(int64_t x, int64_t y, int64_t width, int64_t height) {
  Forget(nullptr, Box{double(x), double(y), double(x + width), double(y + height)});
}

// Removes just the screen's entry; texts recorded for bitmaps stay and can be carried to the
// screen again.
void ScreenCleared() { Surfaces().erase(nullptr); }

}  // namespace hosted::console::drawn
