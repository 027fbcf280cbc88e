// The picture and the cross-fade under the virtual clock: the fan loop counting down one image per
// interval and drawn stretched, the still image winning, an unknown interval kind changing
// nothing; the cross-fade's slide and fade halfway, the wipe's width, a change started while one
// runs, the hover's end and a disabled widget's click.
#include <gtest/gtest.h>

#include "BoardProtocols.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/CrossFadeWidget.h"
#include "widgets/ElementEvent.h"
#include "widgets/PictureWidget.h"

namespace {

using widgettest::Attr;

// The core of one of the board's icons: each channel (c + 255) / 2.
uint32_t Core(uint32_t index) {
  const uint32_t r = 64 + (index * 53) % 192, g = 64 + (index * 97) % 192, b = 64 + (index * 29) % 192;
  return 0xFF000000u | ((r + 255) / 2) << 16 | ((g + 255) / 2) << 8 | (b + 255) / 2;
}

class Pictures : public widgettest::WidgetFixture {};

TEST_F(Pictures, TheFanLoopCountsDownOneImagePerInterval) {
  auto* picture = Make<CPictureWidget>(layer, 100, 100, 96, 96);
  SetPictureFrameInterval(picture, 0);
  EXPECT_EQ(picture->Animation->Timer.Duration, 33u);
  EXPECT_EQ(picture->CurrentImage(), 1844u);
  SetPictureAnimating(picture, TRUE);
  std::vector<UINT32> seen;
  for (int i = 0; i < 7; ++i) {
    PassAfter(33);
    seen.push_back(picture->CurrentImage());
  }
  EXPECT_EQ(seen, (std::vector<UINT32>{1843, 1842, 1841, 1840, 1839, 1844, 1843}));
  // Drawn whole, stretched over the control: the icon's core in the middle.
  widgettest::RecordingCanvas canvas(picture);
  EXPECT_EQ(canvas.At(48, 48), Core(picture->CurrentImage()));
  // The long loop ends at 1854; an unknown kind changes nothing.
  SetPictureFrameInterval(picture, 1);
  SetPictureFrameInterval(picture, 7);
  EXPECT_EQ(picture->LongLoop, 1u);
  EXPECT_EQ(picture->Animation->Timer.Duration, 33u);
  SetPictureFrameInterval(picture, 4);
  EXPECT_EQ(picture->Animation->Timer.Duration, 500u);
  SetPictureAnimating(picture, FALSE);
  const UINT32 stopped = picture->CurrentImage();
  RunFor(600, 50);
  EXPECT_EQ(picture->CurrentImage(), stopped);
}

TEST_F(Pictures, AStillImageWinsOverTheLoop) {
  auto* picture = Make<CPictureWidget>(layer, 100, 100, 96, 96);
  picture->StillImage = 1850;
  SetPictureFrameInterval(picture, 0);
  SetPictureAnimating(picture, TRUE);
  RunFor(100, 33);
  EXPECT_EQ(picture->CurrentImage(), 1850u);
  widgettest::RecordingCanvas canvas(picture);
  EXPECT_EQ(canvas.At(48, 48), Core(1850));
}

class CrossFade : public widgettest::WidgetFixture {
 protected:
  CCrossFadeWidget* Make(UINT32 wipe) {
    auto* fade = WidgetFixture::Make<CCrossFadeWidget>(layer, 100, 100, 240, 100);
    fade->ApplyAttributes(Attributes({Attr::Num(kAttrWidth, 240), Attr::Num(kAttrHeight, 100), Attr::Num(372, 1840)}));
    Bind(fade);
    fade->WipeMode = wipe;
    owner.Clear();
    return fade;
  }
  // Old image 1840 on the back, new 1850 on the front, started now.
  void Change(CCrossFadeWidget* fade) {
    SetCrossFadeImage(fade, 1850);
    fade->BackLayer->SetImageFromFvFile(&gUiResourcesFileGuid, 1840);
    StartCrossFade(fade);
  }
};

TEST_F(CrossFade, HalfwayTheNewImageHasSlidHalfInAndTheOldIsHalfFaded) {
  auto* fade = Make(0);
  fade->FrontLayer->SetX(20);
  fade->FrontLayer->SetWidth(100);
  Change(fade);
  EXPECT_EQ(fade->SlideStartX, 120);
  PassAfter(200);
  EXPECT_NEAR(fade->FrontLayer->GetX(), 70, 1);
  EXPECT_NEAR(fade->BackLayer->GetAlpha(), 128, 1);
  EXPECT_EQ(fade->FrontLayer->GetAlpha(), 255);
  RunFor(300, 50);
  EXPECT_EQ(fade->Running, 0);
  EXPECT_EQ(fade->FrontLayer->GetX(), 20);
  EXPECT_EQ(fade->BackLayer->GetAlpha(), 0);
  EXPECT_EQ(fade->FrontLayer->GetImageBitmap(), LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, 1850));
}

TEST_F(CrossFade, AWipeRevealsTheNewImageByWidthAndHidesTheOldAtOnce) {
  auto* fade = Make(1);
  fade->FrontLayer->SetWidth(200);
  Change(fade);
  PassAfter(100);
  EXPECT_NEAR(fade->FrontLayer->GetWidth(), 50, 1);
  EXPECT_EQ(fade->BackLayer->GetAlpha(), 0);
  RunFor(400, 50);
  EXPECT_EQ(fade->FrontLayer->GetWidth(), 200);
}

TEST_F(CrossFade, AChangeStartedWhileOneRunsEndsTheFirstAtOnce) {
  auto* fade = Make(0);
  fade->FrontLayer->SetX(20);
  fade->FrontLayer->SetWidth(100);
  Change(fade);
  PassAfter(100);
  ASSERT_GT(fade->FrontLayer->GetX(), 20);
  // The second change: the first ends at home and opaque, the back hidden, then the slide again.
  ASSERT_EQ(fade->Running, 1);
  StartCrossFade(fade);
  EXPECT_EQ(fade->HomeX, 20) << "the first ended at home before the second took its place";
  EXPECT_EQ(fade->SlideStartX, 120);
  EXPECT_EQ(fade->FrontLayer->GetAlpha(), 255);
}

TEST_F(CrossFade, LeavingPutsTheNormalImageBackAndADisabledClickRaisesNothing) {
  auto* fade = Make(0);
  CControl* c = fade->GetControl();
  MoveTo(c->AbsoluteX + 50, c->AbsoluteY + 50);
  EXPECT_EQ(fade->Hover, 1);
  fade->FrontLayer->SetImageFromFvFile(&gUiResourcesFileGuid, 1845);
  MoveTo(900, 700);
  EXPECT_EQ(fade->Hover, 0);
  EXPECT_EQ(fade->FrontLayer->GetImageBitmap(), LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, 1840));
  Click(c->AbsoluteX + 50, c->AbsoluteY + 50);
  EXPECT_EQ(owner.Kinds(), std::vector<UINT32>({kEventActivate}));
  owner.Clear();
  fade->SetState(kWidgetDisabled);
  Click(c->AbsoluteX + 50, c->AbsoluteY + 50);
  EXPECT_TRUE(owner.events.empty());
}

}  // namespace
