// The setting row: its text and icon in the four layout modes, the look of each state (colours,
// images, the current item's faint focus, the icons), the events it raises on focus, pointer and
// activation, and Enter, clicks and focus activating it.
#include <gtest/gtest.h>

#include "BoardProtocols.h"
#include "SetupGuids.h"
#include "ValueDescriptor.h"
#include "engine/base/KeyMap.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "widgets/ElementEvent.h"
#include "widgets/SettingRowWidget.h"

namespace {

using widgettest::Attr;

// The five backgrounds and six text colours all differ from one another, so an equality check on a
// colour also tells which state's look was applied.
constexpr uint32_t kNormalBg = 0xFF203040, kFocusBg = 0xFF3060C0, kHoverBg = 0xFF406080, kHoverFocusBg = 0xFF5080A0;
constexpr uint32_t kDisabledBg = 0xFF101010;
constexpr uint32_t kNormalText = 0xFFE0E0E0, kFocusText = 0xFFFFD020, kHoverText = 0xFFC0FFC0,
                   kHoverFocusText = 0xFFFFFFFF, kDisabledText = 0xFF707070, kCurrentText = 0xFF80C0FF;

// A container sink that records the messages reaching it.
class Messages : public CEventSink {
 public:
  // The message is only recorded and goes no further, so what a test reads in seen is exactly what
  // the row handed to its container.
  void OnMessage(UINTN message) override { seen.push_back(message); }
  std::vector<UINTN> seen;
};

// The container and messages members point at what the latest Row call made. A test that needs
// several rows therefore removes the old container from the layer before it asks for the next.
class SettingRow : public widgettest::WidgetFixture {
 protected:
  // A row in a recording container, bound, with the state colours and texts above.
  CSettingRowWidget* Row(const std::vector<Attr>& more = {}) {
    container = new CControl(layer);
    // The container is larger than the row in it, which sits at (100, 100) and is 400 by 40, so
    // the row lies wholly inside.
    container->SetWidth(1024), container->SetHeight(768);
    messages = new Messages();
    container->SetSink(messages);
    // The height of 40 matters to the layout tests: their vertical centre of 20 is half of it.
    auto* row = Make<CSettingRowWidget>(container, 100, 100, 400, 40);
    std::vector<Attr> rows = {
        Attr::Num(kAttrBackgroundColour, kNormalBg),
        Attr::Num(kAttrBackgroundColourFocused, kFocusBg),
        Attr::Num(kAttrBackgroundColourHover, kHoverBg),
        Attr::Num(kAttrBackgroundColourHoverFocused, kHoverFocusBg),
        Attr::Num(kAttrBackgroundColourDisabled, kDisabledBg),
        Attr::Num(kAttrTextColour, kNormalText),
        Attr::Num(kAttrTextColourFocused, kFocusText),
        Attr::Num(kAttrTextColourHover, kHoverText),
        Attr::Num(kAttrTextColourHoverFocused, kHoverFocusText),
        Attr::Num(kAttrTextColourDisabled, kDisabledText),
        Attr::Num(kAttrActiveItemTextColour, kCurrentText),
    };
    // A test's own rows are appended after the eleven shared colours, so it names only what it
    // adds.
    rows.insert(rows.end(), more.begin(), more.end());
    // Layout mode, flags and icon numbers are in place before a test binds a text, since the sizes
    // checked later follow from both.
    row->ApplyAttributes(Attributes(rows));
    Bind(row);
    // The tests bind texts, so the row is told to read its data as a string before the first
    // BindEngineData.
    row->SetAuxValue(kValueString);
    return row;
  }
  // The colour is read from the text object's own control, so the check covers what was handed on
  // for drawing and not just what the row has stored.
  uint32_t TextColour(CSettingRowWidget* row) { return row->GetTextObject()->GetControl()->GetTextColour(); }
  CControl* container = nullptr;
  Messages* messages = nullptr;
};

// With a text 80 wide the row is 24 + 80 + 9 = 113. Icon left: the icon covers 2 to 26 and the
// text starts 3 further on, at 29. Icon right: the text covers 2 to 82 and the icon starts at 85.
// Both leave 4 free at the right end.
TEST_F(SettingRow, IconBesideTheTextSizesAndPlacesTheRow) {
  // Icon 24 wide, the container fitting the text: mode 1 puts the icon at 2 and the text at 29, the
  // row is icon + text + 9 wide; mode 2 mirrors it.
  struct Case {
    UINT32 mode;
    bool iconFirst;
  } cases[] = {{kRowIconLeft, true}, {kRowIconRight, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    auto* row = Row({Attr::Num(kAttrRowLayoutMode, k.mode), Attr::Num(kAttrRowContainerFits, 1),
                     Attr::Num(kAttrRowIconSize, 24), Attr::Num(kAttrIconIndexFirst, 1)});
    row->BindEngineData(widgettest::Text(u"Power Saving"));
    // The text width depends on the font, so it is measured here and the expected positions are
    // worked out from it.
    const INT32 text = row->GetTextObject()->GetControl()->GetWidth();
    // A text that was not measured would have no width, and the sums below could then agree by
    // accident. The test stops here in that case.
    ASSERT_GT(text, 50);
    EXPECT_EQ(row->GetControl()->GetWidth(), 24 + text + 9);
    EXPECT_EQ(row->TextContainer->GetWidth(), text);
    if (k.iconFirst) {
      EXPECT_EQ(row->IconControl->GetX(), 2);
      EXPECT_EQ(row->TextContainer->GetX(), 29);
    } else {
      EXPECT_EQ(row->TextContainer->GetX(), 2);
      // This is the left gap of 2, the text and the gap of 3 between text and icon.
      EXPECT_EQ(row->IconControl->GetX(), text + 5);
    }
    // Centred vertically in the 40-pixel row.
    CControl* label = row->GetTextObject()->GetControl();
    EXPECT_EQ(label->GetY(), 20 - label->GetHeight() / 2);
    // Half the row's height less half the icon's 24 gives y = 8.
    EXPECT_EQ(row->IconControl->GetY(), 20 - 12);
    // The next case makes its own container on the same layer, so this one has to go first.
    layer->RemoveChild(container);
  }
}

// Three rows in turn: icon above without an icon, icon above with one, and text only with a fitted
// width. The first keeps its 400 by 40, the other two take their size from attributes and text.
TEST_F(SettingRow, WithoutAnIconTheTextAloneIsSetAndSizesWhatItsModeSays) {
  // Mode 3 without any icon index: the text only, the row keeps its size.
  auto* above = Row({Attr::Num(kAttrRowLayoutMode, kRowIconAbove), Attr::Num(kAttrRowIconSize, 24)});
  above->BindEngineData(widgettest::Text(u"ErP Ready"));
  EXPECT_EQ(widgettest::Utf8(above->GetValueText()), "ErP Ready");
  // Neither a row width nor a fitting container was asked for, so binding the text leaves the size
  // given at creation.
  EXPECT_EQ(above->GetControl()->GetWidth(), 400);
  EXPECT_EQ(above->GetControl()->GetHeight(), 40);
  layer->RemoveChild(container);
  // Mode 3 with an icon: the icon centred above the text.
  auto* icon = Row({Attr::Num(kAttrRowLayoutMode, kRowIconAbove), Attr::Num(kAttrRowIconSize, 24),
                    Attr::Num(kAttrRowWidth, 120), Attr::Num(kAttrIconIndexFirst, 1)});
  icon->BindEngineData(widgettest::Text(u"S5"));
  CControl* label = icon->GetTextObject()->GetControl();
  // Here the width comes from the kAttrRowWidth attribute and replaces the 400 the row was made
  // with.
  EXPECT_EQ(icon->GetControl()->GetWidth(), 120);
  // In this mode the height is the sum of icon and text, with no gap between them: the text
  // container starts at 24, right under the icon.
  EXPECT_EQ(icon->GetControl()->GetHeight(), 24 + label->GetHeight());
  // The middle of the 120-wide row is 60, so the 24-wide icon starts at 48.
  EXPECT_EQ(icon->IconControl->GetX(), 60 - 12);
  EXPECT_EQ(icon->TextContainer->GetY(), 24);
  EXPECT_EQ(label->GetX(), 60 - label->GetWidth() / 2);
  layer->RemoveChild(container);
  // Mode 0 with the container fitting: the row as wide as its text.
  auto* fit = Row({Attr::Num(kAttrRowContainerFits, 1)});
  fit->BindEngineData(widgettest::Text(u"Last State"));
  // Without an icon nothing is added to the text width, unlike the 9 extra pixels of the modes
  // with the icon at the side.
  EXPECT_EQ(fit->GetControl()->GetWidth(), fit->GetTextObject()->GetControl()->GetWidth());
  // An owner's text in the same way; null is ignored.
  fit->SetRowText(static_cast<CHAR16*>(widgettest::Text(u"Off")));
  EXPECT_EQ(widgettest::Utf8(fit->GetValueText()), "Off");
  // A null text must leave the earlier one in place, so the next line still expects "Off".
  fit->SetRowText(nullptr);
  EXPECT_EQ(widgettest::Utf8(fit->GetValueText()), "Off");
}

// The order of precedence shows in the cases: disabled wins over hover and focus, hover with focus
// has a look of its own, and the mark of the current item counts only when the row is not focused.
TEST_F(SettingRow, EachStateHasItsBackgroundTextColourAndIcon) {
  auto* row = Row({Attr::Num(kAttrRowLayoutMode, kRowIconLeft), Attr::Num(kAttrRowIconSize, 16)});
  // The slots run normal, focused, hover, hover and focused, disabled, and get the image numbers
  // 10 to 14. The icon column below thus names the slot that was used.
  for (UINT32 slot = 0; slot < 5; ++slot) row->ExtraImageId[slot].Index = UINT16(10 + slot);
  row->BindEngineData(widgettest::Text(u"Power On By RTC"));
  // For the current item the focus colour keeps its red, green and blue and gets the alpha 0x14:
  // 0xFF3060C0 becomes 0x143060C0. It borrows the focused icon, 11, but has a text colour of its
  // own.
  struct Case {
    const char* name;
    INT32 state, hover;
    BOOLEAN focused, marked;
    uint32_t background, text;
    UINT16 icon;
  } cases[] = {
      {"normal", kWidgetNormal, 0, 0, 0, kNormalBg, kNormalText, 10},
      {"focused", kWidgetNormal, 0, 1, 0, kFocusBg, kFocusText, 11},
      {"hover", kWidgetNormal, 1, 0, 0, kHoverBg, kHoverText, 12},
      {"hover and focused", kWidgetNormal, 1, 1, 0, kHoverFocusBg, kHoverFocusText, 13},
      {"the current item, not focused: the focus background, faint", kWidgetNormal, 0, 0, 1,
       (kFocusBg & 0xFFFFFF) | 0x14000000u, kCurrentText, 11},
      {"focused and current: the focus look", kWidgetNormal, 0, 1, 1, kFocusBg, kFocusText, 11},
      {"disabled", kWidgetDisabled, 1, 1, 0, kDisabledBg, kDisabledText, 14},
      {"back to normal, a zero normal background included", kWidgetNormal, 0, 0, 0, kNormalBg, kNormalText, 10},
  };
  // One row runs through all the cases, so each look must also replace what the one before left
  // behind. The last case returns to normal after disabled for that reason.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The fields are written directly, which raises no events and draws no look by itself;
    // UpdateStateLook then works from these four values.
    row->State = k.state, row->Hover = k.hover, row->Focused = k.focused, row->ActiveMark = k.marked;
    row->UpdateStateLook();
    EXPECT_EQ(row->GetControl()->GetBackgroundColour(), k.background);
    EXPECT_EQ(TextColour(row), k.text);
    EXPECT_TRUE(row->IconControl->ShowImage);
    // Bitmaps are compared by pointer, so this relies on loading the same image number twice
    // giving the same bitmap.
    EXPECT_EQ(row->IconControl->GetImageBitmap(), LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, k.icon));
  }
  // Text only: no icon is shown whatever the slots hold.
  row->LayoutMode = kRowTextOnly;
  row->UpdateStateLook();
  EXPECT_FALSE(row->IconControl->ShowImage);
}

TEST_F(SettingRow, AStateImageTakesThePlaceOfItsColour) {
  // Only the focused look gets an image. The others stay with their colours, so the test can
  // switch between the two kinds.
  auto* row = Row({Attr::Num(kAttrResourceIndexFocused, 7)});
  row->BindEngineData(widgettest::Text(u"ErP Ready"));
  EXPECT_TRUE(row->LookImageFlags[0]) << "the focused look has an image";
  row->Focused = 1;
  row->UpdateStateLook();
  EXPECT_TRUE(row->TextContainer->ShowImage);
  EXPECT_EQ(row->TextContainer->GetImageBitmap(), LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, 7));
  // The image is shown by the text container, while the row's own control keeps the background of
  // the look before. The focus colour would be wrong here.
  EXPECT_EQ(row->GetControl()->GetBackgroundColour(), kNormalBg) << "the colour stays";
  // Marked but not focused: the image too, not the faint colour.
  row->Focused = 0, row->ActiveMark = 1;
  row->UpdateStateLook();
  EXPECT_TRUE(row->TextContainer->ShowImage);
  // The mark borrows the focused image but not the focused text colour, so the current item can
  // still be told from the focused one.
  EXPECT_EQ(TextColour(row), kCurrentText);
  // Normal without a normal image: the image goes, the normal colour comes.
  row->ActiveMark = 0;
  row->UpdateStateLook();
  EXPECT_FALSE(row->TextContainer->ShowImage);
  EXPECT_EQ(row->GetControl()->GetBackgroundColour(), kNormalBg);
}

// Each vector in a case is the exact sequence for one step: focus in and out, pointer in and out,
// then Enter. Activating on focus raises the activation in place of kEventFocusIn. With pointer
// events on, both losing the focus and Enter first raise a kEventPointerLeave, even if the pointer
// is not over the row.
TEST_F(SettingRow, FocusPointerAndActivationRaiseTheirEvents) {
  struct Case {
    const char* name;
    std::vector<Attr> flags;
    std::vector<std::pair<UINT32, int64_t>> focus;  // kind, data (-1 = none)
    std::vector<std::pair<UINT32, int64_t>> pointer;
    std::vector<std::pair<UINT32, int64_t>> enter;
  } cases[] = {
      {"plain", {}, {{kEventFocusIn, 1}, {kEventFocusOut, 0}}, {}, {{kEventActivate, -1}}},
      {"with pointer events",
       {Attr::Num(kAttrRowHoverEvents, 1)},
       {{kEventFocusIn, 1}, {kEventPointerLeave, 1}, {kEventFocusOut, 0}},
       {{kEventPointerEnter, 0}, {kEventPointerLeave, 1}},
       {{kEventPointerLeave, 1}, {kEventActivate, -1}}},
      {"activating on focus",
       {Attr::Num(kAttrRowActivateOnFocus, 1)},
       {{kEventActivate, -1}, {kEventFocusOut, 0}},
       {},
       {{kEventActivate, -1}}},
  };
  // Taking the events also clears them, so each expectation covers only the step just before it.
  // An event without data becomes -1, which keeps it apart from one carrying 0.
  auto taken = [&] {
    std::vector<std::pair<UINT32, int64_t>> out;
    for (const auto& e : owner.events) out.push_back({e.kind, e.hasData ? int64_t(e.data) : -1});
    owner.Clear();
    return out;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* row = Row(k.flags);
    row->BindEngineData(widgettest::Text(u"Restore AC Power Loss"));
    // Events raised while the row was made and bound are dropped; the sequences start at the
    // focus.
    owner.Clear();
    // The handlers are called directly, so what is compared is the row's own response and not that
    // of the focus manager.
    row->OnFocusIn();
    row->OnFocusOut();
    EXPECT_EQ(taken(), k.focus);
    row->OnMouseEnter(5, 5, 0, row->GetControl());
    row->OnMouseLeave(5, 5, 0, row->GetControl());
    EXPECT_EQ(taken(), k.pointer);
    EXPECT_TRUE(row->OnKeyAction(KeyActionSelect)) << "Enter is consumed";
    EXPECT_EQ(taken(), k.enter);
    for (const auto& e : owner.events) EXPECT_EQ(e.record, widgettest::Record(1));
    layer->RemoveChild(container);
  }
}

TEST_F(SettingRow, ClicksActivateUnlessTheRowActivatesOnFocusOrIsOff) {
  struct Case {
    const char* name;
    std::vector<Attr> flags;
    INT32 state;
    bool activates;
  } cases[] = {
      {"a click activates", {}, kWidgetNormal, true},
      {"activating on focus ignores clicks", {Attr::Num(kAttrRowActivateOnFocus, 1)}, kWidgetNormal, false},
      {"disabled", {}, kWidgetDisabled, false},
      {"hidden", {}, kWidgetHidden, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* row = Row(k.flags);
    // The state is set before the events are cleared, so an event from the change of state cannot
    // be taken for one of the click.
    row->SetState(k.state);
    owner.Clear();
    row->OnClick(5, 5, 0, row->GetControl());
    // The whole list is compared: an activating click raises one activation and no other event
    // beside it.
    EXPECT_EQ(owner.Kinds() == std::vector<UINT32>{kEventActivate}, k.activates);
    layer->RemoveChild(container);
  }
}

TEST_F(SettingRow, OnlyAnAlwaysActivatingRowActivatesWithoutTakingTheFocus) {
  for (bool always : {false, true}) {
    SCOPED_TRACE(always);
    auto* row = Row({Attr::Num(kAttrRowAlwaysActivate, always)});
    // An ordinary row that cannot take the focus does not activate. Making it unfocusable
    // separates it from the row with kAttrRowAlwaysActivate, which activates all the same.
    row->SetFocusable(0);
    owner.Clear();
    row->Activate();
    EXPECT_EQ(owner.Kinds() == std::vector<UINT32>{kEventActivate}, always);
    layer->RemoveChild(container);
  }
  // Without a record (or with all ones) nothing is raised at all.
  for (uintptr_t none : {uintptr_t(0), ~uintptr_t(0)}) {
    auto* row = Row();
    // Row has already bound a record, so it is replaced here. All ones counts as no record just
    // like null, and such a pointer must be compared and not followed.
    row->SetElementNode(reinterpret_cast<UiElementNode*>(none));
    owner.Clear();
    row->Activate();
    // Focus is tried as well as activation, since both would otherwise report to the owner with
    // the record.
    row->OnFocusIn();
    EXPECT_TRUE(owner.events.empty());
    layer->RemoveChild(container);
  }
}

TEST_F(SettingRow, KeysOtherThanEnterBecomeNavigationMessages) {
  auto* row = Row();
  struct Case {
    UINT32 action;
    UINTN message;
  } cases[] = {{KeyActionLeft, kMessageLeft}, {KeyActionRight, kMessageRight},      {KeyActionUp, kMessageUp},
               {KeyActionDown, kMessageDown}, {KeyActionNext, kMessageTab},         {KeyActionHome, kMessageHome},
               {KeyActionEnd, kMessageEnd},   {KeyActionPageDown, kMessagePageDown}};
  for (const Case& k : cases) {
    messages->seen.clear();
    // The row returns true because it has dealt with the key by passing a message to its
    // container's sink. It does not move the focus itself.
    EXPECT_TRUE(row->OnKeyAction(k.action));
    EXPECT_EQ(messages->seen, std::vector<UINTN>{k.message});
  }
  // The last navigation message is dropped, so the empty list below speaks for Esc alone.
  messages->seen.clear();
  EXPECT_FALSE(row->OnKeyAction(KeyActionAbort)) << "Esc is for the parents";
  EXPECT_TRUE(messages->seen.empty());
}

TEST_F(SettingRow, ARebindNeverLeavesTheTextObjectOnAFreedText) {
  auto* row = Row();
  row->BindEngineData(widgettest::Text(u"Disabled"));
  // The old pointer is kept only to be compared. The text behind it may be gone after the next
  // bind, so it must not be read.
  const CHAR16* old = row->GetValueText();
  // An empty text is the telling case: the text object must leave the old buffer even though there
  // is nothing new to show.
  row->BindEngineData(widgettest::Text(u""));
  EXPECT_NE(row->GetTextObject()->Text, old);
  // A text set by the owner comes between two bound ones, so changing over in both directions is
  // covered.
  row->SetRowText(static_cast<CHAR16*>(widgettest::Text(u"Enabled")));
  row->BindEngineData(widgettest::Text(u"S4+S5"));
  Pass();  // paints the text object, which reads what it shows
  EXPECT_EQ(widgettest::Utf8(row->GetTextObject()->Text), "S4+S5");
}

}  // namespace
