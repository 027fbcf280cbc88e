#include "tools/lib/SetupPageImages.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "SetupImageFiles.h"

namespace tools {

namespace {

constexpr float kPi = 3.14159265f;

struct Rgba {
  float r, g, b, a;
};
constexpr Rgba Colour(uint32_t rgb, float alpha = 1.0f) {
  return {float(rgb >> 16 & 0xFF), float(rgb >> 8 & 0xFF), float(rgb & 0xFF), alpha};
}
Rgba Mix(const Rgba& from, const Rgba& to, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
          from.a + (to.a - from.a) * t};
}

// The setup's colours: the accent of its buttons, the grey of their disabled state, the dialogs' band.
constexpr Rgba kAccent = Colour(0x1CECFE);
constexpr Rgba kGrey = Colour(0x727271);
constexpr Rgba kBand = Colour(0x2B2C2D);
constexpr Rgba kWhite = Colour(0xFFFFFF);

// A picture drawn in straight-alpha floats; shapes are signed distances in pixels (negative
// inside), covered by how far the pixel's centre lies inside, so that edges are smooth.
class Picture {
 public:
  Picture(uint32_t width, uint32_t height)
      : width_(width), height_(height), px_(size_t(width) * height, {0, 0, 0, 0}) {}

  using Distance = std::function<float(float, float)>;
  using Paint = std::function<Rgba(float, float)>;

  // Every pixel from Paint, over what is there.
  void Ground(const Paint& paint) {
    for (uint32_t y = 0; y < height_; ++y)
      for (uint32_t x = 0; x < width_; ++x) Over(x, y, paint(x + 0.5f, y + 0.5f), 1.0f);
  }
  void Fill(const Distance& shape, const Paint& paint) {
    for (uint32_t y = 0; y < height_; ++y) {
      for (uint32_t x = 0; x < width_; ++x) {
        const float cx = x + 0.5f, cy = y + 0.5f;
        const float coverage = std::clamp(0.5f - shape(cx, cy), 0.0f, 1.0f);
        if (coverage > 0) Over(x, y, paint(cx, cy), coverage);
      }
    }
  }
  void Fill(const Distance& shape, const Rgba& colour) {
    Fill(shape, [colour](float, float) { return colour; });
  }

  GuidImage Image(const EFI_GUID& file, const char* name) const {
    GuidImage image{file, name, width_, height_, std::vector<uint8_t>(px_.size() * 4)};
    for (size_t i = 0; i < px_.size(); ++i) {
      const Rgba& p = px_[i];
      const auto byte = [](float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
      image.rgba[i * 4] = byte(p.r);
      image.rgba[i * 4 + 1] = byte(p.g);
      image.rgba[i * 4 + 2] = byte(p.b);
      image.rgba[i * 4 + 3] = byte(p.a * 255);
    }
    return image;
  }

 private:
  void Over(uint32_t x, uint32_t y, const Rgba& source, float coverage) {
    Rgba& d = px_[size_t(y) * width_ + x];
    const float sa = std::clamp(source.a * coverage, 0.0f, 1.0f);
    const float a = sa + d.a * (1 - sa);
    if (a <= 0) return;
    d.r = (source.r * sa + d.r * d.a * (1 - sa)) / a;
    d.g = (source.g * sa + d.g * d.a * (1 - sa)) / a;
    d.b = (source.b * sa + d.b * d.a * (1 - sa)) / a;
    d.a = a;
  }

  uint32_t width_, height_;
  std::vector<Rgba> px_;
};

// ---- shapes --------------------------------------------------------------------------------------

Picture::Distance Circle(float cx, float cy, float r) {
  return [=](float x, float y) { return std::hypot(x - cx, y - cy) - r; };
}
Picture::Distance Ring(float cx, float cy, float r, float width) {
  return [=](float x, float y) { return std::fabs(std::hypot(x - cx, y - cy) - r) - width / 2; };
}
Picture::Distance Box(float x0, float y0, float x1, float y1, float radius = 0) {
  return [=](float x, float y) {
    const float hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
    const float qx = std::fabs(x - (x0 + x1) / 2) - hx, qy = std::fabs(y - (y0 + y1) / 2) - hy;
    return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - radius;
  };
}
// The outline of a shape: a band Width wide along its edge.
Picture::Distance Outline(const Picture::Distance& shape, float width) {
  return [=](float x, float y) { return std::fabs(shape(x, y) + width / 2) - width / 2; };
}
// A stroke from A to B, Width wide, with round ends.
Picture::Distance Stroke(float ax, float ay, float bx, float by, float width) {
  return [=](float x, float y) {
    const float dx = bx - ax, dy = by - ay;
    const float t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy)) - width / 2;
  };
}
Picture::Distance Polygon(std::vector<std::pair<float, float>> points) {
  return [points = std::move(points)](float x, float y) {
    float d = 1e9f;
    bool inside = false;
    for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
      const auto [xi, yi] = points[i];
      const auto [xj, yj] = points[j];
      const float ex = xj - xi, ey = yj - yi, wx = x - xi, wy = y - yi;
      const float t = std::clamp((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
      d = std::min(d, std::hypot(wx - ex * t, wy - ey * t));
      if ((yi > y) != (yj > y) && x < ex * (y - yi) / ey + xi) inside = !inside;
    }
    return inside ? -d : d;
  };
}
Picture::Distance Union(Picture::Distance a, Picture::Distance b) {
  return [=](float x, float y) { return std::min(a(x, y), b(x, y)); };
}
Picture::Distance Cut(Picture::Distance a, Picture::Distance b) {
  return [=](float x, float y) { return std::max(a(x, y), -b(x, y)); };
}
// The part of a ring between two angles (degrees, clockwise from three o'clock on the screen).
Picture::Distance Arc(float cx, float cy, float r, float width, float from, float to) {
  return [=](float x, float y) {
    float angle = std::atan2(y - cy, x - cx) * 180 / kPi;
    while (angle < from) angle += 360;
    while (angle >= from + 360) angle -= 360;
    if (angle > to) return 1e9f;
    return std::fabs(std::hypot(x - cx, y - cy) - r) - width / 2;
  };
}
// From top to bottom of a picture.
Picture::Paint Vertical(const Rgba& top, const Rgba& bottom, float y0, float y1) {
  return [=](float, float y) { return Mix(top, bottom, (y - y0) / (y1 - y0)); };
}

// A question mark centred on (cx, cy) whose bowl has radius r.
Picture::Distance QuestionMark(float cx, float cy, float r, float width) {
  const float top = cy - r * 0.9f;
  return Union(
      Union(Arc(cx, top, r, width, -200, 80), Stroke(cx + r * 0.17f, top + r * 0.98f, cx, top + r * 1.6f, width)),
      Circle(cx, cy + r * 1.45f, width * 0.65f));
}

// A picture drawn at its shape's size, centred in the box the page lays it out in (transparent
// around it): the page stretches a picture to its box.
GuidImage Padded(GuidImage image, SetupImageSize box) {
  std::vector<uint8_t> rgba(size_t(box.Width) * box.Height * 4, 0);
  const uint32_t x0 = (box.Width - image.width) / 2, y0 = (box.Height - image.height) / 2;
  for (uint32_t y = 0; y < image.height; ++y)
    std::copy_n(image.rgba.begin() + std::ptrdiff_t(size_t(y) * image.width * 4), size_t(image.width) * 4,
                rgba.begin() + std::ptrdiff_t((size_t(y0 + y) * box.Width + x0) * 4));
  image.width = box.Width;
  image.height = box.Height;
  image.rgba = std::move(rgba);
  return image;
}

// ---- the advanced page ---------------------------------------------------------------------------

// A charcoal ground, lighter bars at the top (the clock and tool buttons) and at the bottom, a darker
// strip under the top bar for the tabs, a faint hatch over the right part (the monitor panel) and a
// cool light at the upper left; opaque.
GuidImage AdvancedPage() {
  const auto [w, h] = kAdvancedPageImageSize;
  Picture p(w, h);
  p.Ground([](float x, float y) {
    Rgba c = Mix(Colour(0x121418), Colour(0x1E2228), y / 768);
    if (y < 60) c = Mix(Colour(0x1A1D22), Colour(0x22262C), y / 60);
    if (y >= 60 && y < 96) c = Colour(0x0E1013);
    if (y >= 728) c = Mix(Colour(0x22262C), Colour(0x1A1D22), (y - 728) / 40);
    const float light = std::max(0.0f, 1 - std::hypot(x - 120, y - 40) / 420);
    c = Mix(c, Colour(0x1C5A66), 0.5f * light * light);
    if (x > 720 && y > 96 && y < 728 && int(x + y) % 12 == 0) c = Mix(c, Colour(0x3A4048), 0.35f * (x - 720) / 304);
    return c;
  });
  p.Fill(Box(0, 59, 1024, 61), Colour(0x1CECFE, 0.6f));
  p.Fill(Box(0, 95, 1024, 96), Colour(0x3A4048));
  p.Fill(Box(0, 728, 1024, 729), Colour(0x1CECFE, 0.35f));
  return p.Image(gAdvancedPageImageFileGuid, "advanced page");
}

// A tab: rounded at the top, straight at the bottom.
Picture::Distance TabShape() { return Box(0.5f, 1.5f, 119.5f, 40, 6); }

GuidImage Tab() {
  const auto [w, h] = kAdvancedTabImageSize;
  Picture p(w, h);
  p.Fill(TabShape(), Vertical(Colour(0x3A3D42), Colour(0x28292C), 0, 29));
  p.Fill(Outline(TabShape(), 1), Colour(0x5A5E64));
  return p.Image(gAdvancedTabImageFileGuid, "advanced tab");
}
// The focused tab: filled with the accent, a white bar along its foot.
GuidImage TabFocused() {
  const auto [w, h] = kAdvancedTabImageSize;
  Picture p(w, h);
  p.Fill(TabShape(), Vertical(Colour(0x1CECFE, 0.95f), Colour(0x0E8A99, 0.95f), 0, 29));
  p.Fill(Box(0, 26, 120, 29), kWhite);
  return p.Image(gAdvancedTabFocusedImageFileGuid, "advanced tab, focused");
}
// Under the pointer: the resting face, ringed with the accent and lit from the top.
GuidImage TabHover() {
  const auto [w, h] = kAdvancedTabImageSize;
  Picture p(w, h);
  p.Fill(TabShape(), Vertical(Colour(0x4A5058), Colour(0x2C2E31), 0, 29));
  p.Fill(Outline(TabShape(), 1.5f), kAccent);
  return p.Image(gAdvancedTabHoverImageFileGuid, "advanced tab, hover");
}

// A ringed hexagon and three slanted bars that shorten to the right.
GuidImage AdvancedLogo() {
  const auto [w, h] = kAdvancedLogoImageSize;
  Picture p(w, h);
  auto hexagon = [](float cx, float cy, float r) {
    std::vector<std::pair<float, float>> points;
    for (int i = 0; i < 6; ++i) points.push_back({cx + r * std::cos(kPi / 3 * i), cy + r * std::sin(kPi / 3 * i)});
    return Polygon(points);
  };
  p.Fill(Outline(hexagon(20, 20, 17), 3), kAccent);
  p.Fill(hexagon(20, 20, 8), kWhite);
  for (int i = 0; i < 3; ++i) {
    const float x0 = 46 + i * 8, length = 100 - i * 28, y0 = 9 + i * 8;
    p.Fill(Polygon({{x0 + 4, y0}, {x0 + length + 4, y0}, {x0 + length, y0 + 6}, {x0, y0 + 6}}),
           i == 0 ? kWhite : Colour(0xFFFFFF, 0.75f - i * 0.2f));
  }
  return p.Image(gAdvancedLogoImageFileGuid, "advanced logo");
}

// A white sheet with three grey lines and an accent corner.
GuidImage FormIcon() {
  const auto [w, h] = kAdvancedFormIconImageSize;
  Picture p(w, h);
  p.Fill(Box(6, 3, 26, 29, 3), Colour(0xDCE2E8));
  for (int i = 0; i < 3; ++i) p.Fill(Stroke(10, 11.5f + 5 * i, i == 2 ? 17 : 22, 11.5f + 5 * i, 2), Colour(0x646A72));
  p.Fill(Polygon({{6, 3}, {14, 3}, {6, 11}}), kAccent);
  return p.Image(gAdvancedFormIconImageFileGuid, "form icon");
}

// A question mark on an accent disc.
GuidImage HelpIcon() {
  const auto [w, h] = kAdvancedHelpIconImageSize;
  Picture p(w, h);
  p.Fill(Circle(12, 12, 11), kAccent);
  p.Fill(QuestionMark(12, 11, 3.6f, 2.4f), Colour(0x101214));
  return p.Image(gAdvancedHelpIconImageFileGuid, "help icon");
}

GuidImage LinkArrow() {
  constexpr SetupImageSize kShape = {16, 16};
  const auto [w, h] = kShape;
  Picture p(w, h);
  p.Fill(Union(Stroke(5, 3.5f, 11, 8, 2.4f), Stroke(11, 8, 5, 12.5f, 2.4f)), kAccent);
  return Padded(p.Image(gAdvancedLinkArrowImageFileGuid, "link arrow"), kAdvancedLinkArrowImageSize);
}

// A left arrow in a light ring.
GuidImage BackRow() {
  constexpr SetupImageSize kShape = {24, 24};
  const auto [w, h] = kShape;
  Picture p(w, h);
  p.Fill(Ring(12, 12, 10.5f, 1.5f), Colour(0xC8CCD2));
  p.Fill(Union(Stroke(16, 12, 8, 12, 2), Union(Stroke(8, 12, 12, 8, 2), Stroke(8, 12, 12, 16, 2))), kWhite);
  return Padded(p.Image(gAdvancedBackRowImageFileGuid, "back row icon"), kAdvancedBackRowImageSize);
}

// A line that fades out toward both ends; Along is its length in pixels.
Picture::Paint Fading(const Rgba& colour, bool vertical, float along) {
  return [=](float x, float y) {
    Rgba c = colour;
    c.a *= std::sin(kPi * (vertical ? y : x) / along);
    return c;
  };
}

GuidImage Divider() {
  constexpr SetupImageSize kShape = {2, 24};
  const auto [w, h] = kShape;
  Picture p(w, h);
  p.Ground(Fading(Colour(0x787E86), true, float(h)));
  return Padded(p.Image(gAdvancedDividerImageFileGuid, "bottom-bar divider"), kAdvancedDividerImageSize);
}

// A chip: an accent body with a dark core and light pins on each side.
GuidImage MonitorIcon() {
  constexpr SetupImageSize kShape = {24, 24};
  const auto [w, h] = kShape;
  Picture p(w, h);
  for (int i = 0; i < 3; ++i) {
    const float at = 8.5f + 3.5f * i;
    p.Fill(Box(at - 0.8f, 2, at + 0.8f, 22), Colour(0xD0D4DA));
    p.Fill(Box(2, at - 0.8f, 22, at + 0.8f), Colour(0xD0D4DA));
  }
  p.Fill(Box(6, 6, 18, 18, 2), kAccent);
  p.Fill(Box(9, 9, 15, 15, 1), Colour(0x101214));
  return Padded(p.Image(gAdvancedMonitorIconImageFileGuid, "monitor icon"), kAdvancedMonitorIconImageSize);
}

GuidImage MonitorDivider() {
  constexpr SetupImageSize kShape = {240, 2};
  const auto [w, h] = kShape;
  Picture p(w, h);
  p.Ground(Fading(Colour(0x1CECFE, 0.5f), false, float(w)));
  return Padded(p.Image(gAdvancedMonitorDividerImageFileGuid, "monitor divider"), kAdvancedMonitorDividerImageSize);
}

// The hint's bubble: the dialogs' band colour, an accent outline, its point down at the left (the
// hint stands over the bottom bar's "Search on FAQ").
GuidImage FaqPopup() {
  const auto [w, h] = kAdvancedFaqPopupImageSize;
  Picture p(w, h);
  const Picture::Distance bubble = Union(Box(1, 1, 359, 55, 8), Polygon({{26, 63}, {16, 54}, {36, 54}}));
  p.Fill(bubble, Colour(0x2B2C2D, 0.95f));
  p.Fill(Outline(bubble, 1), kAccent);
  return p.Image(gAdvancedFaqPopupImageFileGuid, "FAQ hint bubble");
}

// A light bulb: a warm globe on a grey screw base.
GuidImage FaqIcon() {
  const auto [w, h] = kAdvancedFaqIconImageSize;
  Picture p(w, h);
  p.Fill(Circle(12, 9.5f, 7), Colour(0xFFD65A));
  p.Fill(Box(9, 15, 15, 21, 1.5f), kGrey);
  p.Fill(Stroke(9.5f, 18, 14.5f, 18, 1), Colour(0x3A3C40));
  return p.Image(gAdvancedFaqIconImageFileGuid, "FAQ hint icon");
}

// The switch: a dark rounded track, the half of the value lit (the accent for on, a grey for
// off), the legends drawn over it by the widget; focused, the track is ringed with the accent;
// grayed, everything dims.
GuidImage Switch(const EFI_GUID& file, const char* name, bool on, bool focused, bool disabled) {
  const auto [w, h] = kAdvancedSwitchImageSize;
  Picture p(w, h);
  const float fw = float(w), fh = float(h), half = fw / 2;
  const Picture::Distance track = Box(0.5f, 0.5f, fw - 0.5f, fh - 0.5f, fh / 2 - 0.5f);
  p.Fill(track, Colour(0x1A1D22, disabled ? 0.7f : 1.0f));
  const Rgba lit = disabled ? Colour(on ? 0x2E5A62 : 0x3A3E44) : on ? Colour(0x0E8A99) : Colour(0x4A5058);
  const Picture::Distance knob = on ? Box(3, 3, half, fh - 3, fh / 2 - 3) : Box(half, 3, fw - 3, fh - 3, fh / 2 - 3);
  p.Fill(knob, Vertical(Mix(lit, kWhite, 0.18f), lit, 3, fh - 3));
  p.Fill(Outline(track, focused ? 2.0f : 1.0f), focused ? kAccent : Colour(disabled ? 0x34383E : 0x5A5E64));
  return p.Image(file, name);
}

// ---- the file flash utility ----------------------------------------------------------------------

// A deep teal ground, lit at the top centre, with faint circuit traces toward the lower right; opaque.
GuidImage FlashPage() {
  const auto [w, h] = kFlashPageImageSize;
  Picture p(w, h);
  p.Ground([](float x, float y) {
    Rgba c = Mix(Colour(0x0C1A1E), Colour(0x081014), (x + y) / (1024 + 768));
    const float light = std::max(0.0f, 1 - std::hypot(x - 512, y + 80) / 640);
    return Mix(c, Colour(0x1E4650), 0.6f * light * light);
  });
  for (int k = 0; k < 10; ++k) {
    const float y = 520 + 24.0f * k, x0 = 1024 - 200 - float((k * 53) % 300);
    const Rgba trace = Colour(0x1CECFE, 0.08f + 0.01f * k);
    p.Fill(Union(Stroke(x0, y, 1030, y, 2), Circle(x0, y, 4)), trace);
    if (k % 3 == 0) p.Fill(Stroke(x0 + 60, y, x0 + 84, y + 24, 2), trace);
  }
  return p.Image(gFlashPageImageFileGuid, "flash page");
}

// A band darker to the right, an accent line along its foot, stripes at its right end; opaque.
GuidImage FlashHeader() {
  const auto [w, h] = kFlashHeaderImageSize;
  Picture p(w, h);
  p.Ground([](float x, float y) {
    Rgba c = Mix(Colour(0x142C34), Colour(0x0C181C), x / 1024);
    if (x > 860 && (int(x + y) / 10) % 2 == 0) c = Mix(c, Colour(0x2A5A66), 0.3f);
    return c;
  });
  p.Fill(Box(0, 70, 1024, 72), kAccent);
  return p.Image(gFlashHeaderImageFileGuid, "flash header");
}

// A shield with a dark lightning bolt, and two bars beside it.
GuidImage FlashHeaderLogo() {
  const auto [w, h] = kFlashHeaderLogoImageSize;
  Picture p(w, h);
  p.Fill(Polygon({{4, 3}, {32, 3}, {32, 22}, {18, 37}, {4, 22}}), Vertical(kAccent, Colour(0x0E8A99), 3, 37));
  p.Fill(Polygon({{20, 7}, {11, 21}, {17, 21}, {14, 32}, {25, 16}, {19, 16}}), Colour(0x0C181C));
  p.Fill(Box(42, 10, 150, 18, 2), kWhite);
  p.Fill(Box(42, 24, 118, 30, 2), Colour(0x1CECFE, 0.8f));
  return p.Image(gFlashHeaderLogoImageFileGuid, "flash header logo");
}

// A chip ringed with the accent and an arrow down through it: writing the flash.
GuidImage FlashHeaderEmblem() {
  const auto [w, h] = kFlashHeaderEmblemImageSize;
  Picture p(w, h);
  p.Fill(Box(10, 10, 38, 38, 4), Colour(0x1A1D22));
  p.Fill(Outline(Box(10, 10, 38, 38, 4), 2), kAccent);
  p.Fill(Union(Stroke(24, 4, 24, 32, 3), Polygon({{15, 26}, {33, 26}, {24, 37}})), kWhite);
  return p.Image(gFlashHeaderEmblemImageFileGuid, "flash header emblem");
}

// A firmware chip: a dark body with a notch, eight pins a side and two label lines.
GuidImage FlashFirmware() {
  const auto [w, h] = kFlashFirmwareImageSize;
  Picture p(w, h);
  for (int i = 0; i < 8; ++i) {
    const float at = 12.5f + 5.5f * i;
    p.Fill(Box(6, at - 1.2f, 58, at + 1.2f), Colour(0xB8BEC6));
  }
  const Picture::Distance body = Cut(Box(12, 6, 52, 58, 4), Circle(32, 6, 5));
  p.Fill(body, Vertical(Colour(0x34373C), Colour(0x222428), 6, 58));
  p.Fill(Outline(body, 1), Colour(0x6E747C));
  p.Fill(Box(18, 26, 46, 30, 1), kAccent);
  p.Fill(Box(18, 36, 38, 39, 1), Colour(0x9AA0A8));
  return p.Image(gFlashFirmwareImageFileGuid, "running firmware");
}

// A USB stick: a light body, a grey plug with two holes, an accent light.
GuidImage DriveIcon() {
  const auto [w, h] = kFlashIconImageSize;
  Picture p(w, h);
  p.Fill(Box(3, 10, 23, 22, 3), Colour(0xD2D6DC));
  p.Fill(Cut(Box(23, 12, 30, 20), Union(Box(25, 14, 27, 15.5f), Box(25, 16.5f, 27, 18))), kGrey);
  p.Fill(Circle(8, 16, 2), kAccent);
  return p.Image(gFlashDriveIconImageFileGuid, "storage device icon");
}

// A capsule file: an accent sheet with a folded corner and a dark band across it.
GuidImage FileIcon() {
  const auto [w, h] = kFlashIconImageSize;
  Picture p(w, h);
  const Picture::Distance sheet = Polygon({{7, 2}, {19, 2}, {26, 9}, {26, 30}, {7, 30}});
  p.Fill(sheet, Colour(0xC8F0FA));
  p.Fill(Polygon({{19, 2}, {19, 9}, {26, 9}}), Colour(0x78B8C8));
  p.Fill(Box(7, 16, 26, 23), Colour(0x0E5A66));
  for (int i = 0; i < 3; ++i) p.Fill(Box(10 + 5.0f * i, 18, 13 + 5.0f * i, 21), kWhite);
  return p.Image(gFlashFileIconImageFileGuid, "new image icon");
}

// A white question mark in an accent square.
GuidImage FlashHelpIcon() {
  const auto [w, h] = kFlashIconImageSize;
  Picture p(w, h);
  p.Fill(Outline(Box(2, 2, 30, 30, 6), 2), kAccent);
  p.Fill(QuestionMark(16, 14.5f, 5, 3), kWhite);
  return p.Image(gFlashHelpIconImageFileGuid, "flash help icon");
}

// The update-method panel: the dialogs' band, darker at its foot, a title strip with an accent line.
GuidImage UpdateMethodPanel() {
  const auto [w, h] = kUpdateMethodPanelImageSize;
  Picture p(w, h);
  const Picture::Distance panel = Box(0.5f, 0.5f, 639.5f, 359.5f, 12);
  p.Fill(panel, Vertical(kBand, Colour(0x202122), 0, 360));
  p.Fill(Cut(panel, Box(-1, 56, 641, 361)), Colour(0x1A1B1C));
  p.Fill(Box(12, 55, 628, 57), Colour(0x1CECFE, 0.8f));
  p.Fill(Outline(panel, 1), kGrey);
  return p.Image(gUpdateMethodPanelImageFileGuid, "update-method panel");
}

GuidImage UpdateMethodDivider() {
  const auto [w, h] = kUpdateMethodDividerImageSize;
  Picture p(w, h);
  p.Ground(Fading(kAccent, true, float(h)));
  return p.Image(gUpdateMethodDividerImageFileGuid, "update-method divider");
}

}  // namespace

std::vector<GuidImage> SetupPageImages() {
  return {AdvancedPage(),
          Tab(),
          TabFocused(),
          TabHover(),
          AdvancedLogo(),
          FormIcon(),
          HelpIcon(),
          LinkArrow(),
          BackRow(),
          Divider(),
          MonitorIcon(),
          MonitorDivider(),
          FaqPopup(),
          FaqIcon(),
          Switch(gAdvancedSwitchOnImageFileGuid, "switch, on", true, false, false),
          Switch(gAdvancedSwitchOffImageFileGuid, "switch, off", false, false, false),
          Switch(gAdvancedSwitchFocusedOnImageFileGuid, "switch, on, focused", true, true, false),
          Switch(gAdvancedSwitchFocusedOffImageFileGuid, "switch, off, focused", false, true, false),
          Switch(gAdvancedSwitchDisabledOnImageFileGuid, "switch, on, grayed", true, false, true),
          Switch(gAdvancedSwitchDisabledOffImageFileGuid, "switch, off, grayed", false, false, true),
          FlashPage(),
          FlashHeader(),
          FlashHeaderLogo(),
          FlashHeaderEmblem(),
          FlashFirmware(),
          DriveIcon(),
          FileIcon(),
          FlashHelpIcon(),
          UpdateMethodPanel(),
          UpdateMethodDivider()};
}

}  // namespace tools
