// The toggle switch: clicks on the halves and Enter asking the owner for the other value, the
// look changing only when the value comes back, the images of each look and value (and the
// normal look's fallbacks), the legends of each mode, and a disabled switch ignoring the pointer.
#include <gtest/gtest.h>

#include "BoardProtocols.h"
#include "SetupGuids.h"
#include "ValueDescriptor.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/ElementEvent.h"
#include "widgets/KeyFocus.h"
#include "widgets/ToggleWidget.h"

namespace {

using widgettest::Attr;

// Resource images by look (icons of the board's resources file, each its own colour): normal on
// 512, normal off 513, focused on 514, focused off 522, hover on 523, hover off 524, disabled on
// 525, disabled off 526.
std::vector<Attr> Images() {
  // Each pair is an attribute number and the image number given to it. The eight images all
  // differ, so a test that compares bitmaps knows both the look and the value shown.
  return {Attr::Num(549, 512), Attr::Num(550, 513), Attr::Num(557, 514), Attr::Num(558, 522),
          Attr::Num(555, 523), Attr::Num(556, 524), Attr::Num(551, 525), Attr::Num(552, 526)};
}

class Toggle : public widgettest::WidgetFixture {
 protected:
  // This Make hides the fixture's template of the same name, which is why the call below is
  // qualified. The rows are taken by value because three more are appended to them.
  CToggleWidget* Make(uint8_t value, std::vector<Attr> rows = Images()) {
    auto* toggle = WidgetFixture::Make<CToggleWidget>(layer, 100, 100, 120, 40);
    rows.push_back(Attr::Num(kAttrWidth, 120));
    rows.push_back(Attr::Num(kAttrHeight, 40));
    rows.push_back(Attr::Num(kAttrTextColourDisabled, 0xFF808080));
    toggle->ApplyAttributes(Attributes(rows));
    Bind(toggle);
    toggle->SetAuxValue(kValueBool);
    // The value is bound last, when images and size are known, so the toggle already shows the
    // right image when the test gets it.
    toggle->BindEngineData(widgettest::U8(value));
    // Events from setting up are dropped, so a test sees only those it causes.
    owner.Clear();
    return toggle;
  }
  static gfx::Bitmap* Image(UINT32 index) { return LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, index); }
  static gfx::Bitmap* Shown(CToggleWidget* t) { return t->SwitchControl->GetImageBitmap(); }
};

// The switch is 120 wide, so x = 30 lies in the left half, which stands for on, and x = 90 in the
// right, which stands for off. With the value 1 a click at 90 asks for 0, while one at 30 asks for
// what is already set and raises no activation.
TEST_F(Toggle, AClickOnTheOtherHalfAsksForTheOtherValue) {
  struct Case {
    uint8_t value;
    INT32 x;
    bool raises;
    uint32_t asked;
  } cases[] = {{1, 90, true, 0}, {1, 30, false, 0}, {0, 30, true, 1}, {0, 90, false, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.value) + " at " + std::to_string(k.x));
    auto* toggle = Make(k.value);
    CControl* c = toggle->GetControl();
    // Click takes screen positions, so the offset is added to the toggle's absolute place; 20 is
    // the middle of its height.
    Click(c->AbsoluteX + k.x, c->AbsoluteY + 20);
    std::vector<widgettest::RaisedEvent> activations;
    for (const auto& e : owner.events) {
      // A click may raise other kinds of event too, so only the activations are counted.
      if (e.kind == kEventActivate) activations.push_back(e);
    }
    // This has to stop the test on a mismatch, as the next line reads the first element.
    ASSERT_EQ(activations.size(), k.raises ? 1u : 0u);
    if (k.raises) { EXPECT_EQ(activations[0].data, k.asked); }
    owner.Clear();
    c->Release();
  }
}

TEST_F(Toggle, EnterAsksAndTheImageChangesOnlyWhenTheValueIsBound) {
  auto* toggle = Make(0);
  EXPECT_EQ(Shown(toggle), Image(513));
  GiveKeyFocus(toggle->GetControl());
  EXPECT_EQ(Shown(toggle), Image(522));
  // Taking the focus may raise events of its own; they are dropped so that Enter's activation
  // stands alone.
  owner.Clear();
  Key(0, u'\r');
  ASSERT_EQ(owner.Kinds(), std::vector<UINT32>({kEventActivate}));
  EXPECT_EQ(owner.events[0].data, 1u);
  // The toggle only asks. Its value stays 0 and the focused-off image stays until the owner binds
  // the new value, so a refused change needs no undoing.
  EXPECT_EQ(toggle->Value, 0);
  EXPECT_EQ(Shown(toggle), Image(522));
  // This bind plays the owner's part and answers the request with the new value.
  toggle->BindEngineData(widgettest::U8(1));
  EXPECT_EQ(Shown(toggle), Image(514));
  Pass();
  // The image is stretched over the switch: the centre of the focused-on icon (its core, each
  // channel (c + 255) / 2 of the icon's colours).
  CControl* s = toggle->SwitchControl;
  // For image 514 the three channels come to 234, 194 and 186. Averaged with 255 and rounded down
  // they are 244, 224 and 220, so the expected core is 0xFFF4E0DC.
  const uint32_t r = 64 + (514 * 53) % 192, g = 64 + (514 * 97) % 192, b = 64 + (514 * 29) % 192;
  const uint32_t core = 0xFF000000u | ((r + 255) / 2) << 16 | ((g + 255) / 2) << 8 | (b + 255) / 2;
  EXPECT_EQ(Screen(s->AbsoluteX + s->Width / 2, s->AbsoluteY + s->Height / 2), core);
}

TEST_F(Toggle, EachLookShowsItsImage) {
  struct Case {
    const char* name;
    uint8_t value;
    INT32 state;
    INT32 hover;
    BOOLEAN focused;
    UINT32 image;
  } cases[] = {
      {"normal on", 1, kWidgetNormal, 0, 0, 512},     {"normal off", 0, kWidgetNormal, 0, 0, 513},
      {"focused on", 1, kWidgetNormal, 0, 1, 514},    {"focused off", 0, kWidgetNormal, 0, 1, 522},
      {"hover on", 1, kWidgetNormal, 1, 0, 523},      {"hover off", 0, kWidgetNormal, 1, 0, 524},
      {"disabled on", 1, kWidgetDisabled, 0, 0, 525}, {"disabled off", 0, kWidgetDisabled, 0, 0, 526},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* toggle = Make(k.value);
    // The fields are set without going through pointer or focus handling, so each look is reached
    // alone; UpdateStateLook then picks the image.
    toggle->State = k.state, toggle->Hover = k.hover, toggle->Focused = k.focused;
    toggle->UpdateStateLook();
    EXPECT_EQ(Shown(toggle), Image(k.image));
    toggle->GetControl()->Release();
  }
}

TEST_F(Toggle, WithoutANormalOnImageTheOnValueShowsTheOffImage) {
  // These rows take the place of the eight images, so only a file is named and no image numbers.
  // The on value then falls back to the normal-off look, with image 0 of that file.
  auto* toggle = Make(1, {Attr::Guid(502, gPostLogoFileGuid)});
  EXPECT_EQ(toggle->ShownImage(), INT32(kToggleNormalOff));
  EXPECT_EQ(Shown(toggle), LoadBitmapByFvFile(&gPostLogoFileGuid, 1, 0));
}

// Modes 2 and 7 share the same pair of legends, and mode 0 has none.
TEST_F(Toggle, TheLegendsOfEachMode) {
  struct Case {
    UINT64 mode;
    const char* left;
    const char* right;
  } cases[] = {{1, "On", "Off"}, {2, "PWM", "DC"}, {7, "PWM", "DC"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    std::vector<Attr> rows = Images();
    rows.push_back(Attr::Num(kAttrToggleLegendMode, k.mode));
    auto* toggle = Make(1, rows);
    EXPECT_EQ(widgettest::Utf8(toggle->LeftText), k.left);
    EXPECT_EQ(widgettest::Utf8(toggle->RightText), k.right);
    CControl* left = toggle->LeftLegend->GetControl();
    CControl* right = toggle->RightLegend->GetControl();
    EXPECT_TRUE(left->IsVisible());
    // Each legend is centred on its half of the switch: 120 / 4 = 30 for the left one and 3 * 120
    // / 4 = 90 for the right.
    EXPECT_EQ(left->GetX() + left->GetWidth() / 2, 120 / 4);
    EXPECT_EQ(right->GetX() + right->GetWidth() / 2, 3 * 120 / 4);
    toggle->GetControl()->Release();
  }
  std::vector<Attr> rows = Images();
  rows.push_back(Attr::Num(kAttrToggleLegendMode, 0));
  auto* none = Make(1, rows);
  // Binding another value must not bring the legends back in a mode that has none.
  none->BindEngineData(widgettest::U8(0));
  EXPECT_EQ(none->LeftText, nullptr);
  EXPECT_FALSE(none->LeftLegend->GetControl()->IsVisible());
  EXPECT_FALSE(none->RightLegend->GetControl()->IsVisible());
}

TEST_F(Toggle, ADisabledToggleIgnoresClicksAndHover) {
  auto* toggle = Make(0);
  toggle->SetState(kWidgetDisabled);
  CControl* c = toggle->GetControl();
  // With the value 0, x = 30 is the half that would ask for 1, so the silence that follows is due
  // to the disabled state.
  MoveTo(c->AbsoluteX + 30, c->AbsoluteY + 20);
  Click(c->AbsoluteX + 30, c->AbsoluteY + 20);
  EXPECT_TRUE(owner.events.empty());
  EXPECT_EQ(toggle->Hover, 0);
  EXPECT_EQ(Shown(toggle), Image(526));
  toggle->SetState(kWidgetNormal);
  // One pixel further on, so the pointer really moves. The enter event comes only now, as the
  // earlier move was not taken as hovering.
  MoveTo(c->AbsoluteX + 31, c->AbsoluteY + 20);
  EXPECT_EQ(owner.Kinds(), std::vector<UINT32>({kEventPointerEnter}));
}

}  // namespace
