// The level bar: the fill's width for its value and maximum (the bytes' length), read only as far
// as the bytes go, the fill's and the track's colours on the screen, and the width handler.
#include <gtest/gtest.h>

#include <cstring>

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/LevelBarWidget.h"

namespace {

using widgettest::Attr;

class LevelBar : public widgettest::WidgetFixture {};

VOID* Bytes(std::initializer_list<uint8_t> bytes) {
  auto* p = static_cast<uint8_t*>(AllocateZeroedBuffer(8));
  size_t i = 0;
  for (uint8_t b : bytes) p[i++] = b;
  return p;
}

TEST_F(LevelBar, TheFillIsTheTruncatedPercentOfTheTrack) {
  struct Case {
    const char* name;
    std::initializer_list<uint8_t> bytes;
    UINT32 length;
    INT32 fill;
  } cases[] = {
      {"1 of 3 (length 3): 33 % of 200", {1, 0, 0}, 3, 66},
      {"no length: 50 is 50 %", {50, 0, 0, 0}, 0, 100},
      {"no length: 100 fills the track", {100, 0, 0, 0}, 0, 200},
      {"above the maximum: wider than the track", {150, 0, 0, 0}, 0, 300},
      // One byte of value: the bytes beyond it are not read (as a word they would be 0xFFFFFF01).
      {"one byte, its maximum 1", {1, 0xFF, 0xFF, 0xFF}, 1, 200},
      {"two bytes, 0 of 2", {0, 0, 0xFF, 0xFF}, 2, 0},
      {"a length above 4 reads the word", {4, 0, 0, 0, 0xEE}, 8, 100},
      {"a large value does not wrap round", {0xFF, 0xFF, 0xFF, 0xFF}, 0, kLevelBarWidest},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* bar = Make<CLevelBarWidget>(layer, 100, 100, 202, 20);
    bar->BindLevelData(Bytes(k.bytes), k.length);
    EXPECT_EQ(bar->GetFillControl()->GetWidth(), k.fill);
    EXPECT_EQ(bar->GetFillControl()->GetBackgroundColour(), kLevelBarFill);
    EXPECT_TRUE(bar->GetFillControl()->IsVisible());
    layer->RemoveChild(bar->GetControl());
  }
}

TEST_F(LevelBar, TheScreenShowsTheFillOnTheWhiteTrack) {
  auto* bar = Make<CLevelBarWidget>(layer, 100, 100, 202, 20);
  bar->SetAuxValue(kValueU32);
  bar->BindEngineData(widgettest::U32(25));
  Pass();
  // The fill from x 1 of the inner control: 50 pixels of 200.
  EXPECT_EQ(Screen(100 + 1 + 25, 110), kLevelBarFill);
  EXPECT_EQ(Screen(100 + 1 + 49, 110), kLevelBarFill);
  EXPECT_EQ(Screen(100 + 1 + 51, 110), kLevelBarTrack);
  EXPECT_EQ(Screen(100 + 190, 110), kLevelBarTrack);
  // A new value moves the fill.
  bar->BindEngineData(widgettest::U32(75));
  Pass();
  EXPECT_EQ(Screen(100 + 1 + 140, 110), kLevelBarFill);
  EXPECT_EQ(Screen(100 + 1 + 155, 110), kLevelBarTrack);
}

TEST_F(LevelBar, ABackgroundColourAlsoColoursTheFillAndResizingFollowsTheInnerControl) {
  auto* bar = Make<CLevelBarWidget>(layer, 100, 100, 202, 20);
  bar->ApplyAttributes(Attributes({Attr::Num(kAttrBackgroundColour, 0xFF102030)}));
  EXPECT_EQ(bar->GetFillControl()->GetBackgroundColour(), 0xFF102030u);
  bar->GetControl()->SetWidth(302);
  bar->GetControl()->SetHeight(30);
  EXPECT_EQ(bar->GetFillControl()->GetWidth(), 301);
  EXPECT_EQ(bar->GetFillControl()->GetHeight(), 28);
  bar->SetState(kWidgetHidden);
  EXPECT_FALSE(bar->GetControl()->IsVisible());
  bar->SetState(kWidgetNormal);
  EXPECT_TRUE(bar->GetControl()->IsVisible());
}

}  // namespace
