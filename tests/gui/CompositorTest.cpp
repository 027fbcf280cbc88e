// The compositor and the painting of the control tree as the screen shows them: damage merging
// into at most 40 rectangles, controls painted into their bitmaps and composed with alpha, clips,
// rotation and subtree caches into the platform's frame buffer, only what changed repainted and
// copied; the backdrop blur, the saved screen, and the shape painter's lines, bands and glows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/ControlPaint.h"
#include "gui/tree/EventSink.h"
#include "gui/tree/ShapePainter.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"

namespace {

// The rules every expected pixel is written with: premultiplied, src-over, rounded to nearest.
uint32_t Mul(uint32_t a, uint32_t b) { return (a * b + 127) / 255; }
uint32_t Premul(uint32_t c) {
  uint32_t a = c >> 24;
  return (a << 24) | (Mul((c >> 16) & 255, a) << 16) | (Mul((c >> 8) & 255, a) << 8) | Mul(c & 255, a);
}
uint32_t Scale(uint32_t p, uint32_t s) {
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) out |= Mul((p >> sh) & 255, s) << sh;
  return out;
}
uint32_t Over(uint32_t s, uint32_t d) {
  uint32_t k = 255 - (s >> 24), out = 0;
  for (int sh = 0; sh < 32; sh += 8) out |= (((s >> sh) & 255) + Mul((d >> sh) & 255, k)) << sh;
  return out;
}

// Counts its Draw calls.
class CountingSink : public CEventSink {
 public:
  void Draw(CControlBitmap*) override { ++draws; }
  int draws = 0;
};

class Screen : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    driverboot::DriverTest::SetUp();
    VOID* gop = nullptr;
    ASSERT_FALSE(EFI_ERROR(PlatformServices.BootServices->LocateProtocol(
        const_cast<EFI_GUID*>(&gEfiGraphicsOutputProtocolGuid), nullptr, &gop)));
    this->gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(gop);
    manager = GetEventManager();
    compositor = GetCompositor();
  }
  void TearDown() override {
    if (root != nullptr) root->Release();
    driverboot::DriverTest::TearDown();
  }
  // A root of the screen's size with an opaque background, attached to the compositor.
  void MakeRoot(uint32_t background) {
    AttachScreenBuffer(gop);
    root = new CControl(nullptr);
    root->SetWidth(INT32(gop->Mode->Info->HorizontalResolution));
    root->SetHeight(INT32(gop->Mode->Info->VerticalResolution));
    root->SetBackgroundColour(background);
    ASSERT_TRUE(AttachCompositorRoot(root, nullptr, nullptr));
  }
  CControl* Child(CControl* parent, INT32 x, INT32 y, INT32 w, INT32 h, uint32_t background = 0) {
    CControl* c = new CControl(parent);
    c->SetX(x);
    c->SetY(y);
    c->SetWidth(w);
    c->SetHeight(h);
    if (background != 0) c->SetBackgroundColour(background);
    return c;
  }
  // One pass of the main loop: the frame phases it was asked for.
  void Pass() { RunMessageLoopPass(manager); }
  uint32_t Pixel(UINTN x, UINTN y) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL p = {};
    gop->Blt(gop, &p, EfiBltVideoToBltBuffer, x, y, 0, 0, 1, 1, 0);
    return (uint32_t(p.Reserved) << 24) | (uint32_t(p.Red) << 16) | (uint32_t(p.Green) << 8) | p.Blue;
  }
  // GOP pixels carry no alpha: compare the colour channels.
  static uint32_t Rgb(uint32_t p) { return p & 0xFFFFFF; }
  void Poke(UINTN x, UINTN y, uint32_t colour) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL p = {UINT8(colour), UINT8(colour >> 8), UINT8(colour >> 16), 0};
    gop->Blt(gop, &p, EfiBltVideoFill, 0, 0, x, y, 1, 1, 0);
  }

  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  CEventManager* manager = nullptr;
  CCompositor* compositor = nullptr;
  CControl* root = nullptr;
};

TEST_F(Screen, DamageMergesIntoAtMostFortyRectangles) {
  MakeRoot(0xFF000000);
  Pass();
  struct Rect {
    INT32 x, y, w, h;
  };
  struct Case {
    const char* name;
    std::vector<Rect> add;
    std::vector<FloatRect> expected;
  } cases[] = {
      {"touching edges stay apart", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 10, 10}, {10, 0, 20, 10}}},
      {"a bridge unites all three and empties the second in place",
       {{0, 0, 10, 10}, {20, 0, 10, 10}, {5, 0, 20, 10}},
       {{0, 0, 30, 10}, {0, 0, 0, 0}}},
      {"cut to the screen", {{1000, 760, 50, 50}}, {{1000, 760, 1024, 768}}},
      {"wholly off the screen: nothing", {{-50, 0, 20, 20}, {2000, 0, 5, 5}}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    compositor->DamageCount = 0;
    for (const Rect& r : k.add) AddDirtyRect(Child(root, r.x, r.y, r.w, r.h));
    ASSERT_EQ(compositor->DamageCount, k.expected.size());
    for (size_t i = 0; i < k.expected.size(); ++i) {
      EXPECT_EQ(compositor->Damage[i].Left, k.expected[i].Left) << i;
      EXPECT_EQ(compositor->Damage[i].Top, k.expected[i].Top) << i;
      EXPECT_EQ(compositor->Damage[i].Right, k.expected[i].Right) << i;
      EXPECT_EQ(compositor->Damage[i].Bottom, k.expected[i].Bottom) << i;
    }
  }
  // The 41st disjoint rectangle collapses the list into the screen.
  compositor->DamageCount = 0;
  for (INT32 i = 0; i < 41; ++i) AddDirtyRect(Child(root, (i % 20) * 50, (i / 20) * 50, 10, 10));
  ASSERT_EQ(compositor->DamageCount, 1u);
  EXPECT_EQ(compositor->Damage[0].Right, 1024);
  EXPECT_EQ(compositor->Damage[0].Bottom, 768);
  // A control turned a quarter about its corner adds its turned rectangle and a pixel around it.
  compositor->DamageCount = 0;
  CControl* turned = Child(root, 100, 100, 40, 20);
  turned->Rotation = 90;
  compositor->DamageCount = 0;
  AddDirtyRect(turned);
  ASSERT_EQ(compositor->DamageCount, 1u);
  EXPECT_EQ(compositor->Damage[0].Left, 79);
  EXPECT_EQ(compositor->Damage[0].Top, 99);
  EXPECT_EQ(compositor->Damage[0].Right, 140);
  EXPECT_EQ(compositor->Damage[0].Bottom, 141);
  // The damage margin grows the rectangle on every side.
  compositor->DamageCount = 0;
  CControl* margin = Child(root, 300, 300, 10, 10);
  margin->DamageMarginEnabled = 1;
  margin->DamageMargin = 3;
  compositor->DamageCount = 0;
  AddDirtyRect(margin);
  EXPECT_EQ(compositor->Damage[0].Left, 297);
  EXPECT_EQ(compositor->Damage[0].Bottom, 313);
}

TEST_F(Screen, RequestsEachPhaseOnceBetweenItsRuns) {
  MakeRoot(0xFF000000);
  Pass();
  CControl* c = Child(root, 10, 10, 10, 10);
  Pass();
  manager->PaintPending = manager->ComposePending = 0;
  InvalidateControl(c);
  EXPECT_TRUE(manager->PaintPending);
  manager->PaintPending = 0;
  InvalidateControl(c);
  EXPECT_FALSE(manager->PaintPending) << "a second invalidation in the pass asks for nothing more";
  manager->PaintPending = 1;
  Pass();
  InvalidateControl(c);
  EXPECT_TRUE(manager->PaintPending) << "after the paint ran, a change asks again";
  // Off the screen: no compose is asked for.
  Pass();
  manager->ComposePending = 0;
  AddDirtyRect(Child(root, -100, 0, 50, 50));
  EXPECT_FALSE(manager->ComposePending);
}

TEST_F(Screen, ComposesControlsWithAlphaAndRepaintsOnlyWhatChanged) {
  const uint32_t navy = 0xFF000080;
  MakeRoot(navy);
  Child(root, 10, 10, 20, 10, 0x80FF0000);
  CControl* faded = Child(root, 100, 100, 10, 10, 0xFF00FF00);
  faded->SetAlpha(128);
  CControl* group = Child(root, 200, 200, 40, 40);
  group->SetAlpha(128);
  CControl* inner = Child(group, 0, 0, 10, 10, 0xFFFFFFFF);  // x and y are the parent's
  inner->SetAlpha(128);
  auto* sink = new CountingSink();
  CControl* drawn = Child(root, 400, 400, 10, 10);
  drawn->SetSink(sink);
  drawn->SetHasContent(1);
  Pass();

  EXPECT_EQ(Rgb(Pixel(0, 0)), Rgb(navy));
  EXPECT_EQ(Rgb(Pixel(15, 15)), Rgb(Over(Premul(0x80FF0000), navy)));
  EXPECT_EQ(Rgb(Pixel(105, 105)), Rgb(Over(Scale(0xFF00FF00, 128), navy)));
  EXPECT_EQ(GetEffectiveAlpha(inner), 64u) << "128 inside 128";
  EXPECT_EQ(Rgb(Pixel(205, 205)), Rgb(Over(Scale(0xFFFFFFFF, 64), navy)));
  EXPECT_EQ(Rgb(Pixel(215, 215)), Rgb(navy)) << "the group has no content of its own";
  EXPECT_EQ(group->Bitmap, nullptr);
  EXPECT_EQ(sink->draws, 1);

  // An idle pass composes nothing; a change repaints that control alone and copies its rectangle.
  Poke(500, 500, 0x123456);
  Pass();
  EXPECT_EQ(compositor->DamageCount, 0u);
  faded->SetBackgroundColour(0xFFFF00FF);
  Pass();
  EXPECT_EQ(sink->draws, 1) << "an unchanged control is not painted again";
  EXPECT_EQ(Rgb(Pixel(105, 105)), Rgb(Over(Scale(0xFFFF00FF, 128), navy)));
  EXPECT_EQ(Rgb(Pixel(500, 500)), 0x123456u) << "outside the damage the screen is not copied";
}

// Under a control the screen is drawn unless the control's opaque pixels cover it. A fresh screen
// bitmap is black: a pixel wrongly left out shows black through what is blended over it.
TEST_F(Screen, OnlyOpaquePixelsHideWhatLiesUnder) {
  const uint32_t navy = 0xFF000080, red = 0xFFFF0000, glass = 0x80FFFFFF;
  MakeRoot(navy);
  Child(root, 10, 10, 40, 40, red);
  Child(root, 30, 30, 40, 40, glass);
  Child(root, 100, 10, 20, 20, red)->SetAlpha(128);
  CControl* turned = Child(root, 200, 10, 40, 10, red);
  turned->PivotX = 0;
  turned->PivotY = 0;
  turned->SetRotation(90);
  CControl* clip = Child(root, 300, 10, 20, 20);
  clip->SetClipChildren(1);
  Child(clip, 0, 0, 40, 40, red);
  CControl* tinted = Child(root, 400, 10, 20, 20, red);
  const float halfAlpha[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.5f, 0};
  tinted->SetColorMatrix(halfAlpha);
  tinted->ColorMatrixEnabled = 1;
  Child(root, 500, 10, 20, 20, red)->SetVisible(0);
  CControl* group = Child(root, 600, 10, 40, 40);
  Child(group, 0, 0, 20, 20, red);
  CControl* faded = Child(root, 700, 10, 40, 40);
  faded->SetAlpha(128);
  Child(faded, 0, 0, 20, 20, red);
  Child(root, 10, 100, 40, 20, glass);  // alone over the root
  Child(root, 100, 100, 40, 20, glass);
  Child(root, 130, 100, 40, 20, red);  // over the glass beside it
  CControl* panel = Child(root, 200, 100, 60, 40, red);
  Child(panel, 10, 10, 20, 20, glass);  // over its opaque parent, inside another control
  CControl* overhang = Child(root, 300, 100, 40, 40, red);
  Child(overhang, 30, 10, 20, 20, glass);  // reaching past its parent
  Pass();

  gfx::ColorFilter* filter = gfx::ColorFilter::MakeColorMatrix(halfAlpha);
  const uint32_t tint = filter->filter(Premul(red));
  filter->unref();
  struct Case {
    const char* name;
    UINTN x, y;
    uint32_t expected;
  } cases[] = {
      {"an opaque child", 15, 15, red},
      {"glass over the opaque child", 35, 35, Over(Premul(glass), red)},
      {"glass over the root beside it", 60, 60, Over(Premul(glass), navy)},
      {"an opaque background at half alpha", 105, 15, Over(Scale(red, 128), navy)},
      {"turned: where it lies now", 195, 30, red},
      {"turned: where it lay", 230, 15, navy},
      {"inside its parent's clip", 310, 20, red},
      {"outside its parent's clip", 330, 40, navy},
      {"through a colour matrix that halves alpha", 405, 15, Over(tint, navy)},
      {"hidden", 505, 15, navy},
      {"inside a group without content", 605, 15, red},
      {"inside a group at half alpha", 705, 15, Over(Scale(red, 128), navy)},
      {"glass alone over the root", 15, 105, Over(Premul(glass), navy)},
      {"glass under an opaque sibling, beside it", 105, 105, Over(Premul(glass), navy)},
      {"glass under an opaque sibling, under it", 135, 105, red},
      {"glass over its opaque parent", 215, 115, Over(Premul(glass), red)},
      {"glass inside its parent where it reaches past it", 335, 115, Over(Premul(glass), red)},
      {"glass past its parent", 345, 115, Over(Premul(glass), navy)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Rgb(Pixel(k.x, k.y)), Rgb(k.expected));
  }
  // Moved away, the opaque child leaves the root to be drawn where it was.
  root->GetFirstChild()->SetX(900);
  Pass();
  EXPECT_EQ(Rgb(Pixel(15, 15)), Rgb(navy));
}

// A control whose bitmap is its background alone composes as a fill of that colour, and a
// translucent one over its parent's one colour alone as the blend's colour: the screen is the one
// its bitmap composes, opaque or translucent, clipped, turned, at half alpha, through a colour
// matrix, over its parent alone, over a sibling, beside one, past its parent, in a subtree cache. The same page twice, the lower one's pixels given
// out (they could then hold anything, so its bitmaps themselves are composed).
TEST_F(Screen, ABackgroundAloneComposesAsItsBitmapWould) {
  const uint32_t red = 0xFFFF0000, glass = 0x80FFFFFF, blue = 0xFF2040C0;
  MakeRoot(0xFF000080);
  const INT32 pageHeight = 130, pageWidth = 260;
  for (INT32 page = 0; page < 2; ++page) {
    const INT32 top = page * pageHeight;
    std::vector<CControl*> all;
    all.push_back(Child(root, 10, top + 10, 40, 40, red));
    all.push_back(Child(root, 30, top + 30, 40, 40, glass));
    CControl* clip = Child(root, 100, top + 10, 30, 30, blue);
    clip->SetClipChildren(1);
    all.push_back(clip);
    all.push_back(Child(clip, 10, 10, 40, 40, glass));
    CControl* turned = Child(root, 200, top + 10, 40, 10, red);
    turned->PivotX = 0;
    turned->PivotY = 0;
    turned->SetRotation(30);
    all.push_back(turned);
    all.push_back(Child(turned, 5, 2, 20, 5, glass));
    CControl* faded = Child(root, 10, top + 80, 40, 40, red);
    faded->SetAlpha(128);
    all.push_back(faded);
    all.push_back(Child(faded, 10, 10, 20, 20, glass));
    CControl* tinted = Child(root, 80, top + 80, 20, 20, glass);
    const float halfAlpha[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.5f, 0};
    tinted->SetColorMatrix(halfAlpha);
    tinted->ColorMatrixEnabled = 1;
    all.push_back(tinted);
    CControl* half = Child(root, 150, top + 80, 30, 30, blue);
    half->SetAlpha(200);
    all.push_back(half);
    all.push_back(Child(root, 200, top + 60, 20, 20, glass));  // alone over the root
    CControl* panel = Child(root, 230, top + 40, 28, 80, blue);
    all.push_back(panel);
    all.push_back(Child(panel, 2, 2, 24, 10, red));
    all.push_back(Child(panel, 2, 20, 24, 20, glass));  // beside the leaf before it
    all.push_back(Child(panel, 2, 30, 24, 20, glass));  // over the glass before it
    all.push_back(Child(panel, 2, 60, 24, 10, glass));
    all.push_back(Child(panel, 20, 72, 20, 10, glass));  // reaching past its parent
    CControl* cached = Child(root, 200, top + 100, 20, 20, red);
    all.push_back(cached);
    all.push_back(Child(cached, 5, 5, 10, 10, glass));
    cached->SetCacheSubtree(1);
    if (page == 1) {
      for (CControl* c : all) ASSERT_NE(GetPixels(c), nullptr);
    }
  }
  Pass();
  size_t differ = 0, painted = 0;
  for (INT32 y = 0; y < pageHeight; ++y)
    for (INT32 x = 0; x < pageWidth; ++x) {
      uint32_t filled = Rgb(Pixel(UINTN(x), UINTN(y))), copied = Rgb(Pixel(UINTN(x), UINTN(y + pageHeight)));
      differ += filled != copied;
      painted += filled != 0x000080;
    }
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(painted, 5000u);
}

TEST_F(Screen, ClipsRotationsAndSubtreeCaches) {
  MakeRoot(0xFF000000);
  CControl* clip = Child(root, 10, 10, 20, 20);
  clip->SetClipChildren(1);
  Child(clip, 10, 10, 30, 30, 0xFFFF0000);  // from (20, 20), past its parent
  CControl* needle = Child(root, 100, 100, 20, 4, 0xFF00FF00);
  needle->PivotX = 0;
  needle->PivotY = 0;
  needle->SetRotation(90);
  CControl* cached = Child(root, 300, 300, 40, 40, 0xFF202020);
  Child(cached, 10, 10, 10, 10, 0xFF0000FF);
  cached->SetCacheSubtree(1);
  Pass();
  EXPECT_EQ(Rgb(Pixel(25, 25)), 0xFF0000u);
  EXPECT_EQ(Rgb(Pixel(35, 35)), 0u) << "clipped to the parent";
  // Turned clockwise about its top left: the bar now hangs down from (100, 100), left of it.
  EXPECT_EQ(Rgb(Pixel(98, 110)), 0x00FF00u);
  EXPECT_EQ(Rgb(Pixel(110, 101)), 0u);
  EXPECT_EQ(Rgb(Pixel(315, 315)), 0x0000FFu);
  EXPECT_EQ(Rgb(Pixel(305, 305)), 0x202020u);
  EXPECT_TRUE(cached->SubtreeCacheValid);
  // A repaint inside the cached subtree makes the cache stale, and the next frame shows it.
  cached->GetFirstChild()->SetBackgroundColour(0xFFFFFF00);
  Pass();
  EXPECT_EQ(Rgb(Pixel(315, 315)), 0xFFFF00u);
}

TEST_F(Screen, ControlsOffTheScreenGiveUpTheirBitmapsAndRepaintWhenBack) {
  MakeRoot(0xFF000000);
  CControl* scroller = Child(root, 0, 0, 1024, 100);
  CControl* c = Child(scroller, 10, 10, 200, 20, 0xFF808080);
  Pass();
  ASSERT_NE(c->Bitmap, nullptr);
  // Scrolled wholly left of the screen (x −300, width 200): the next paint drops its bitmap.
  scroller->SetX(-310);
  root->Redraw();
  Pass();
  EXPECT_EQ(c->Bitmap, nullptr);
  EXPECT_TRUE(c->IsChanged());
  // Back on the screen it is painted again.
  scroller->SetX(0);
  Pass();
  ASSERT_NE(c->Bitmap, nullptr);
  EXPECT_EQ(Rgb(Pixel(50, 15)), 0x808080u);
  // A control whose right edge is at 0 is still inside.
  scroller->SetX(-210);
  EXPECT_FALSE(IsCulled(c));
}

TEST_F(Screen, AControlThatMovesItselfBackOnTheScreenIsPaintedAgain) {
  MakeRoot(0xFF000000);
  struct Case {
    const char* name;
    bool vertical;
    INT32 away;
  } cases[] = {
      {"left of the screen, back by x", false, -300},
      {"right of the screen, back by x", false, 1100},
      {"above the screen, back by y", true, -300},
      {"below the screen, back by y", true, 800},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CControl* c = Child(root, 10, 10, 200, 20, 0xFF808080);
    Pass();
    ASSERT_EQ(Rgb(Pixel(50, 15)), 0x808080u);
    k.vertical ? c->SetY(k.away) : c->SetX(k.away);
    root->Redraw();
    Pass();
    ASSERT_EQ(c->Bitmap, nullptr) << "culled: its bitmap is given up";
    EXPECT_EQ(Rgb(Pixel(50, 15)), 0u);
    // Back where it was, by its own setter: its content shows again, not only the damage.
    k.vertical ? c->SetY(10) : c->SetX(10);
    Pass();
    EXPECT_NE(c->Bitmap, nullptr);
    EXPECT_EQ(Rgb(Pixel(50, 15)), 0x808080u);
    root->RemoveChild(c);
    Pass();
  }
}

TEST_F(Screen, BlurIsA21TapBoxAndOpaque) {
  gfx::Bitmap b;
  b.setConfig(gfx::Bitmap::ARGB8888Config, 30, 3);
  ASSERT_TRUE(b.allocPixels());
  // Uniform: unchanged except for alpha.
  b.eraseColor(0x80402010);
  uint32_t uniform = *b.getAddr32(0, 0);
  BlurBitmap(&b, 10, 30, 3);
  for (int x = 0; x < 30; ++x) EXPECT_EQ(*b.getAddr32(x, 1), 0xFF000000u | (uniform & 0xFFFFFF)) << x;
  // A step from 0 to 210 at x 15: each pixel is 210 × (pixels of the window at or past 15) / 21.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 30; ++x) *b.getAddr32(x, y) = x >= 15 ? 0xFF00D200u : 0xFF000000u;
  BlurBitmap(&b, 10, 30, 3);
  for (int x = 0; x < 30; ++x) {
    int count = 0;
    for (int k = x - 10; k <= x + 10; ++k) count += std::min(std::max(k, 0), 29) >= 15;
    EXPECT_EQ((*b.getAddr32(x, 1) >> 8) & 0xFF, uint32_t(210 * count / 21)) << x;
  }
}

TEST_F(Screen, SavedScreenComesBackEvenAfterAModeChange) {
  AttachScreenBuffer(gop);
  CScreenBuffer* screen = GetScreenBuffer();
  RestoreScreen(screen);  // nothing saved: nothing happens
  Poke(3, 4, 0xABCDEF);
  CaptureScreen(screen);
  Poke(3, 4, 0x000000);
  RestoreScreen(screen);
  EXPECT_EQ(Rgb(Pixel(3, 4)), 0xABCDEFu);
  // A larger mode: the restore copies only what was saved.
  UINT32 larger = gop->Mode->Mode;
  for (UINT32 m = 0; m < gop->Mode->MaxMode; ++m) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    if (!EFI_ERROR(gop->QueryMode(gop, m, &size, &info)) && info->HorizontalResolution > screen->SavedWidth) larger = m;
  }
  ASSERT_NE(larger, gop->Mode->Mode) << "the platform offers a larger mode";
  ASSERT_FALSE(EFI_ERROR(gop->SetMode(gop, larger)));
  RestoreScreen(screen);
  EXPECT_EQ(Rgb(Pixel(3, 4)), 0xABCDEFu);
}

// ---- the shape painter ---------------------------------------------------------------------------

class Shapes : public Screen {
 protected:
  CControl* Shape(INT32 w, INT32 h, UINT32 style, UINT32 orientation, uint32_t colour) {
    CControl* c = Child(root, 0, 0, w, h);
    auto* painter = new CShapePainter();
    painter->Style = style;
    painter->Orientation = orientation;
    c->SetSink(painter);
    c->SetTextColour(colour);
    PaintControl(c);
    return c;
  }
  static uint32_t At(CControl* c, int x, int y) { return *c->Bitmap->Bitmap.getAddr32(x, y); }
};

TEST_F(Shapes, SeparatorsAndBands) {
  MakeRoot(0xFF000000);
  CControl* line = Shape(200, 2, kShapeSeparator, 0, 0xFF336699);
  for (int x = 0; x < 200; ++x) {
    ASSERT_EQ(At(line, x, 1), 0xFF336699u) << x;
    ASSERT_EQ(At(line, x, 0), 0u) << x;
  }
  CControl* vertical = Shape(3, 5, kShapeSeparator, 1, 0xFF336699);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(At(vertical, 2, y), 0xFF336699u) << y;
  EXPECT_EQ(At(vertical, 1, 2), 0u);
  for (INT32 h : {1, 4, 7}) {
    CControl* band = Shape(6, h, kShapeBand, 0, 0x80FFFFFF);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 6; ++x) ASSERT_EQ(At(band, x, y), Premul(0x80FFFFFF)) << h << " " << x << "," << y;
  }
  for (UINT32 nothing : {2u, 3u, 9u}) {
    CControl* blank = Shape(4, 4, nothing, 0, 0xFFFFFFFF);
    EXPECT_EQ(At(blank, 1, 1), 0u) << nothing;
  }
}

TEST_F(Shapes, GlowsFadeFromTheirCentres) {
  MakeRoot(0xFF000000);
  const uint32_t colour = 0xFFFF8000;
  // Centred, 100 × 40: the centre (50, 20), radius 50. Pixel (50, 20) is half a pixel across and
  // down from it; pixel (99, 20) lies 49.5 px along the x axis (t 0.99 after the diagonal bit).
  CControl* centred = Shape(100, 40, kShapeGlowCentred, 0, colour);
  auto expected = [&](double dx, double dy, double radius, uint32_t outer) {
    double t = std::min(1.0, std::sqrt(dx * dx + dy * dy) / radius);
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
      double a = (colour >> sh) & 255, b = (outer >> sh) & 255;
      out |= uint32_t(a + (b - a) * t + 0.5) << sh;
    }
    return Premul(out);
  };
  EXPECT_EQ(At(centred, 50, 20), expected(0.5, 0.5, 50, 0));
  EXPECT_EQ(At(centred, 75, 20), expected(25.5, 0.5, 50, 0));
  EXPECT_EQ(At(centred, 99, 39), expected(49.5, 19.5, 50, 0));
  // From the start edge, to the same colour without alpha: the colour stays, only alpha falls.
  CControl* start = Shape(100, 40, kShapeGlowFromStart, 0, colour);
  EXPECT_EQ(At(start, 50, 20), expected(50.5, 0.5, 100, colour & 0xFFFFFF));
  CControl* end = Shape(100, 40, kShapeGlowFromEnd, 0, colour);
  EXPECT_EQ(At(end, 50, 20), expected(49.5, 0.5, 100, 0));
  EXPECT_NE(At(start, 50, 20), At(end, 50, 20)) << "the two fades differ only by interpolating unpremultiplied";
  // No radius (a centred glow one pixel wide): the band in the plain colour.
  CControl* thin = Shape(1, 10, kShapeGlowCentred, 0, colour);
  EXPECT_EQ(At(thin, 0, 5), colour);
}

}  // namespace
