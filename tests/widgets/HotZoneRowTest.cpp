// The hot-zone row: the zone at its right edge and Delete remove (argument 0), F4, activation and
// a third-button click outside the zone open (argument 3), Enter does nothing, the marker's two
// images under the pointer, and a disabled row ignoring the pointer.
#include <gtest/gtest.h>

#include "BoardProtocols.h"
#include "ValueDescriptor.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "widgets/ElementEvent.h"
#include "widgets/HotZoneRowWidget.h"
#include "widgets/KeyFocus.h"

namespace {

using widgettest::Attr;

// Drives a 300 by 40 row with simulated pointer moves, clicks and keys, and judges it by the
// events its owner records and by the marker control's state. Make builds, styles and binds the
// row, then empties the owner's log; Activations reduces that log to its activation events. Each
// test acts on the row through absolute screen positions taken from its control. The log belongs
// to the fixture, so a test clears it before the step it wants to judge.
class HotZoneRow : public widgettest::WidgetFixture {
 protected:
  // This hides the fixture's template of the same name, which is why the call inside is qualified.
  // The log is emptied last, so whatever the set-up steps recorded is not counted by a test.
  CHotZoneRowWidget* Make() {
    auto* row = WidgetFixture::Make<CHotZoneRowWidget>(layer, 100, 100, 300, 40);
    row->ApplyAttributes(
        Attributes({Attr::Num(kAttrWidth, 300), Attr::Num(kAttrHeight, 40), Attr::Num(kAttrHotZoneMarkerImage, 522),
                    Attr::Num(kAttrHotZoneMarkerOnImage, 523), Attr::Num(kAttrBackgroundColourHover, 0xFF406080)}));
    Bind(row);
    row->SetAuxValue(kValueString);
    row->BindEngineData(widgettest::Text(u"Restore AC Power Loss"));
    owner.Clear();
    return row;
  }
  // Keeps only activations, in the order they arrived, so other kinds of event do not disturb the
  // counts.
  std::vector<std::pair<UINT32, uint32_t>> Activations() const {
    std::vector<std::pair<UINT32, uint32_t>> out;
    for (const auto& e : owner.events) {
      if (e.kind == kEventActivate) out.push_back({e.kind, e.data});
    }
    return out;
  }
};

TEST_F(HotZoneRow, TheZoneRemovesAndTheRestOpens) {
  struct Case {
    const char* name;
    int how;  // 0 click, 1 third button
    INT32 x;
    bool raises;
    uint32_t argument;
  } cases[] = {
      {"a click 10 pixels from the right edge", 0, 290, true, kHotZoneRemove},
      {"a click at x 100", 0, 100, false, 0},
      {"a third-button click at x 100", 1, 100, true, kHotZoneOpen},
      {"a third-button click in the zone", 1, 290, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* row = Make();
    CControl* c = row->GetControl();
    // The row is 300 wide, so x 290 lies in the zone and x 100 outside it. The same two points are
    // tried with both buttons, and each button raises an event at only one of them.
    if (k.how == 0) {
      Click(c->AbsoluteX + k.x, c->AbsoluteY + 20);
    } else {
      GetInputDispatcher()->ThirdButton(c->AbsoluteX + k.x, c->AbsoluteY + 20, 0);
    }
    const auto got = Activations();
    // This has to stop the test on a wrong count, because got[0] is read next and would not exist
    // in an empty vector.
    ASSERT_EQ(got.size(), k.raises ? 1u : 0u);
    if (k.raises) { EXPECT_EQ(got[0].second, k.argument); }
    c->Release();
  }
}

TEST_F(HotZoneRow, F4OpensDeleteRemovesEnterDoesNothing) {
  auto* row = Make();
  GiveKeyFocus(row->GetControl());
  owner.Clear();
  Key(SCAN_F4);
  Key(SCAN_DELETE);
  Key(0, u'\r');
  // Three keys went in and two pairs are expected, so the comparison checks the order as well as
  // Enter's silence.
  EXPECT_EQ(Activations(), (std::vector<std::pair<UINT32, uint32_t>>{{kEventActivate, kHotZoneOpen},
                                                                     {kEventActivate, kHotZoneRemove}}));
  owner.Clear();
  row->Activate();
  EXPECT_EQ(Activations(), (std::vector<std::pair<UINT32, uint32_t>>{{kEventActivate, kHotZoneOpen}}));
}

TEST_F(HotZoneRow, TheMarkerShowsItsImagesUnderThePointer) {
  auto* row = Make();
  CControl* c = row->GetControl();
  CControl* marker = row->MarkerControl;
  EXPECT_EQ(marker->GetWidth(), kHotZoneMarkerSize);
  // The marker ends 5 pixels before the row's right edge; the 20 in the next check is half the
  // row's height, which centres it vertically.
  EXPECT_EQ(marker->GetX(), 300 - kHotZoneMarkerSize - 5);
  EXPECT_EQ(marker->GetY(), 20 - kHotZoneMarkerSize / 2);
  EXPECT_FALSE(marker->IsVisible());
  MoveTo(c->AbsoluteX + 100, c->AbsoluteY + 20);
  EXPECT_TRUE(marker->IsVisible());
  EXPECT_EQ(marker->GetImageBitmap(), LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, 522));
  MoveTo(c->AbsoluteX + 290, c->AbsoluteY + 20);
  EXPECT_EQ(row->OnMarker, 1);
  EXPECT_EQ(marker->GetImageBitmap(), LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, 523));
  // The row has to be drawn again before Screen can show the image chosen by the last move.
  Pass();
  // The marker's image (an icon of the board, its core each channel (c + 255) / 2) at the edge.
  const uint32_t r = 64 + (523 * 53) % 192, g = 64 + (523 * 97) % 192, b = 64 + (523 * 29) % 192;
  // For image 523 the channels come to 135, 107 and 255; halved towards 255 they are 195, 181 and
  // 255, so the expected pixel is 0xFFC3B5FF.
  EXPECT_EQ(Screen(marker->AbsoluteX + 5, marker->AbsoluteY + 5),
            0xFF000000u | ((r + 255) / 2) << 16 | ((g + 255) / 2) << 8 | (b + 255) / 2);
  MoveTo(c->AbsoluteX + 100, c->AbsoluteY + 20);
  EXPECT_EQ(marker->GetImageBitmap(), LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, 522));
  MoveTo(900, 700);
  EXPECT_FALSE(marker->IsVisible());
  EXPECT_EQ(row->Hover, 0);
}

TEST_F(HotZoneRow, ADisabledRowIgnoresThePointer) {
  auto* row = Make();
  row->SetState(kWidgetDisabled);
  CControl* c = row->GetControl();
  MoveTo(c->AbsoluteX + 100, c->AbsoluteY + 20);
  Click(c->AbsoluteX + 290, c->AbsoluteY + 20);
  GetInputDispatcher()->ThirdButton(c->AbsoluteX + 100, c->AbsoluteY + 20, 0);
  // The whole log is checked here, not just the activations. It was last emptied in Make, so the
  // state change must not have recorded anything either.
  EXPECT_TRUE(owner.events.empty());
  EXPECT_EQ(row->Hover, 0);
  EXPECT_FALSE(row->MarkerControl->IsVisible());
}

}  // namespace
