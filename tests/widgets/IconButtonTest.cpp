// The icon, icon-text and image buttons: the legend centred or placed, the latched image button's
// look with its overlay on focus, Enter and clicks activating (not when disabled), and an icon
// button's hover ending with the pointer's leave.
#include <gtest/gtest.h>

#include "BoardProtocols.h"
#include "ValueDescriptor.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/ElementEvent.h"
#include "widgets/IconButtonWidget.h"
#include "widgets/IconTextButtonWidget.h"
#include "widgets/ImageButtonWidget.h"
#include "widgets/KeyFocus.h"

namespace {

using widgettest::Attr;

// Checks three button widgets, all placed directly on the fixture's layer, by their child
// controls, the image numbers they report and the events their owner records. The tests set the
// look through numeric layout attributes and then change state by focus, pointer or direct field
// writes. After a direct write UpdateStateLook has to be called, while focus and pointer changes
// are expected to refresh the look by themselves.
class IconButtons : public widgettest::WidgetFixture {};

TEST_F(IconButtons, TheLegendIsCentredUnlessPlaced) {
  struct Case {
    const char* name;
    std::vector<Attr> rows;
    bool centred;
    INT32 x, y;
  } cases[] = {
      {"no place: centred", {}, true, 0, 0},
      {"only x: (x, -1)", {Attr::Num(kAttrLegendX, 12)}, false, 12, -1},
      {"both", {Attr::Num(kAttrLegendX, 12), Attr::Num(kAttrLegendY, 7)}, false, 12, 7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* button = Make<CIconTextButtonWidget>(layer, 100, 100, 120, 60);
    std::vector<Attr> rows = {Attr::Num(kAttrWidth, 120), Attr::Num(kAttrHeight, 60), Attr::Num(372, 512)};
    // The case's own rows follow the shared size and image, so the first case leaves both legend
    // coordinates unset.
    rows.insert(rows.end(), k.rows.begin(), k.rows.end());
    button->ApplyAttributes(Attributes(rows));
    Bind(button);
    button->SetAuxValue(kValueString);
    button->BindEngineData(widgettest::Text(u"Silent"));
    CControl* legend = button->Legend->GetControl();
    // The centred position depends on the legend's measured width, so a legend with no width would
    // make the checks below meaningless.
    ASSERT_GT(legend->GetWidth(), 0);
    if (k.centred) {
      // Each division truncates on its own: (120 - 3) / 2 is 58, so a legend 31 wide would stand
      // at 58 - 15 = 43.
      EXPECT_EQ(legend->GetX(), (120 - 3) / 2 - legend->GetWidth() / 2);
      EXPECT_EQ(legend->GetY(), 60 / 2 - legend->GetHeight() / 2);
    } else {
      // One given coordinate is enough to turn centring off for both; the missing one is then -1
      // rather than a centred value.
      EXPECT_EQ(legend->GetX(), k.x);
      EXPECT_EQ(legend->GetY(), k.y);
    }
    // A new text replaces the legend's; the old one is gone only after.
    button->BindEngineData(widgettest::Text(u"Turbo"));
    EXPECT_EQ(widgettest::Utf8(button->Legend->Text), "Turbo");
    // The next case puts its button at the same place, so this one is given up first.
    button->GetControl()->Release();
  }
}

TEST_F(IconButtons, ALatchedImageButtonShowsItsOverlayOnFocus) {
  auto* button = Make<CImageButtonWidget>(layer, 100, 100, 80, 80);
  button->ApplyAttributes(Attributes({Attr::Num(kAttrWidth, 80), Attr::Num(kAttrHeight, 80), Attr::Num(372, 512),
                                      Attr::Num(373, 513), Attr::Num(375, 514), Attr::Num(376, 522)}));
  Bind(button);
  // Writing the field does not touch the look, so the images change only with the UpdateStateLook
  // call that follows.
  button->Latched = 1;
  button->UpdateStateLook();
  EXPECT_EQ(button->ShownIndex, 514);
  EXPECT_EQ(button->OverlayIndex, 0);
  GiveKeyFocus(button->GetControl());
  EXPECT_EQ(button->ShownIndex, 514);
  // Focus leaves the latched image 514 in place and adds 513 over it. An overlay index of 0, as
  // before the focus and after it, means that no overlay is chosen.
  EXPECT_EQ(button->OverlayIndex, 513);
  EXPECT_EQ(button->OverlayControl->GetImageBitmap(), LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, 513));
  // The handler is called directly, so the look is tested without giving the focus to another
  // control.
  button->OnFocusOut();
  EXPECT_EQ(button->ShownIndex, 514);
  EXPECT_EQ(button->OverlayIndex, 0);
  button->Latched = 0;
  button->UpdateStateLook();
  EXPECT_EQ(button->ShownIndex, 512);
}

TEST_F(IconButtons, EnterAndClicksActivateTheImageButtonUnlessDisabled) {
  auto* button = Make<CImageButtonWidget>(layer, 100, 100, 80, 80);
  button->ApplyAttributes(Attributes({Attr::Num(kAttrWidth, 80), Attr::Num(kAttrHeight, 80), Attr::Num(372, 512)}));
  Bind(button);
  GiveKeyFocus(button->GetControl());
  // Events recorded while the button took the focus are dropped, so the list after Enter must hold
  // the activation alone.
  owner.Clear();
  Key(0, u'\r');
  ASSERT_EQ(owner.Kinds(), std::vector<UINT32>({kEventActivate}));
  EXPECT_FALSE(owner.events[0].hasData);
  owner.Clear();
  // The button covers 100 to 180 both ways, so this point is its centre.
  Click(140, 140);
  EXPECT_EQ(owner.Kinds(), std::vector<UINT32>({kEventActivate}));
  owner.Clear();
  // The log is cleared before this call, so neither the state change nor the click after it may
  // record an event.
  button->SetState(kWidgetDisabled);
  Click(140, 140);
  EXPECT_TRUE(owner.events.empty());
}

TEST_F(IconButtons, LeavingAnIconButtonEndsItsHover) {
  auto* button = Make<CIconButtonWidget>(layer, 100, 100, 80, 80);
  button->ApplyAttributes(
      Attributes({Attr::Num(kAttrWidth, 80), Attr::Num(kAttrHeight, 80), Attr::Num(372, 512), Attr::Num(375, 514)}));
  Bind(button);
  button->UpdateStateLook();
  EXPECT_EQ(button->ImageControl->GetImageBitmap(), LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, 512));
  MoveTo(140, 140);
  EXPECT_EQ(button->Hover, 1);
  EXPECT_EQ(button->OverlayControl->GetImageBitmap(), LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, 514));
  // This point is outside the button. If Hover were not reset here, the second entry below would
  // prove nothing.
  MoveTo(600, 600);
  EXPECT_EQ(button->Hover, 0);
  MoveTo(141, 141);
  EXPECT_EQ(button->Hover, 1) << "entered again";
  // Without a hover image the overlay stays invisible.
  auto* plain = Make<CIconButtonWidget>(layer, 300, 100, 80, 80);
  // Attribute 375, which gave the first button its hover image 514, is left out here.
  plain->ApplyAttributes(Attributes({Attr::Num(kAttrWidth, 80), Attr::Num(kAttrHeight, 80), Attr::Num(372, 512)}));
  EXPECT_EQ(plain->OverlayControl->GetAlpha(), 0);
}

}  // namespace
