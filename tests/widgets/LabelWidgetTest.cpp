// The label widget: its bound value's text, its height from the text or its preferred height, its
// state colours, what it ignores while disabled or hidden, its click event, and that the text it
// shows is never one already freed.
#include <gtest/gtest.h>

#include "ValueDescriptor.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/ElementEvent.h"
#include "widgets/LabelWidget.h"

namespace {

using widgettest::Attr;
using widgettest::RecordingCanvas;

// Checks a label through two controls: the label's own, which carries height, width and
// background, and that of its inner text object, which carries the text and its colour. Label
// builds and binds the widget with a value type and attributes but no value, so a test chooses
// when BindEngineData supplies the text. Binding a value formats it, hands it to the text object
// and settles the size. The text object holds the label's own text pointer, so each rebind has to
// move that pointer before the old text can be read again.
class LabelWidget : public widgettest::WidgetFixture {
 protected:
  // The value type is stored before any value is bound, because the same BindEngineData call has
  // to read numbers, strings, dates and times.
  CLabelWidget* Label(const std::vector<Attr>& attributes, UINT32 type = kValueString) {
    auto* label = Make<CLabelWidget>(layer, 100, 100, 300, 30);
    Bind(label);
    label->SetAuxValue(INT32(type));
    label->ApplyAttributes(Attributes(attributes));
    return label;
  }
  // This is the inner control; label->GetControl() is the outer one, and the two can differ in
  // height and colour.
  CControl* TextOf(CLabelWidget* label) { return label->GetTextObject()->GetControl(); }
};

TEST_F(LabelWidget, ItShowsItsValuesTextOfAnyType) {
  struct Case {
    UINT32 type;
    VOID* value;
    const char* text;
  } cases[] = {
      {kValueU16, widgettest::U16(1234), "1234"},
      {kValueI8, widgettest::I8(-5), "-5"},
      {kValueString, widgettest::Text(u"Power Saving"), "Power Saving"},
      {kValueDate, widgettest::Date(2019, 6, 17), "06/17/2019"},
      {kValueTime, widgettest::Time(9, 5, 7), "09:05:07"},
  };
  for (const Case& k : cases) {
    auto* label = Label({Attr::Num(kAttrAutoHeight, 1)}, k.type);
    label->BindEngineData(k.value);
    EXPECT_EQ(widgettest::Utf8(label->GetValueText()), k.text);
    // This compares addresses, not characters: the text object shares the label's buffer rather
    // than keeping a copy.
    EXPECT_EQ(label->GetTextObject()->Text, label->GetValueText()) << "the text object shows it";
    RecordingCanvas drawn(label->GetTextObject());
    std::u16string all;
    // The text may be drawn in several pieces, so they are joined before the comparison.
    for (const auto& t : drawn.texts) all += t.text;
    EXPECT_EQ(widgettest::Utf8(reinterpret_cast<const CHAR16*>(all.c_str())), k.text) << "and draws it";
    // All cases use the same place on the layer, so each label is taken off before the next one is
    // made.
    layer->RemoveChild(label->GetControl());
  }
}

TEST_F(LabelWidget, ItsHeightIsThePreferredOneUnlessTheTextIsTaller) {
  // Text size 20 with a line height under 40: one line stays at the preferred 40; four lines in a
  // narrow label are taller and take their height and the margins.
  auto* label =
      Label({Attr::Num(kAttrAutoHeight, 1), Attr::Num(kAttrPreferredHeight, 40), Attr::Num(kAttrVerticalMargin, 6)});
  label->MarginY = 6;
  label->BindEngineData(widgettest::Text(u"One line"));
  CControl* text = TextOf(label);
  // If one line were already 40 or taller, the next check could not tell the preferred height from
  // the text's height.
  ASSERT_LT(text->GetHeight(), 40) << "one line of size 20";
  EXPECT_EQ(label->GetControl()->GetHeight(), 40);
  // The narrower width takes effect with the next bind, which wraps the longer text into several
  // lines.
  text->SetWidth(60);
  label->BindEngineData(widgettest::Text(u"Restore AC Power Loss after a cut"));
  ASSERT_GT(text->GetHeight(), 40) << "several lines";
  // The margin counts above and below, so a text 80 high would give a label of 92. The preferred
  // 40 is not added; it is only a lower limit.
  EXPECT_EQ(label->GetControl()->GetHeight(), text->GetHeight() + 2 * 6);
  // An empty text: a label that grows with its text is 0 high.
  label->BindEngineData(widgettest::Text(u""));
  EXPECT_EQ(label->GetControl()->GetHeight(), 0);
  // Without growing, the preferred height is the widget's height when the attributes came.
  auto* fixed = Label({});
  // No preferred height was passed, so it comes from the 30 that Label gives the widget. The
  // text's control takes the same 30, whatever its line needs.
  EXPECT_EQ(fixed->PreferredHeight, 30);
  fixed->BindEngineData(widgettest::Text(u"Enabled"));
  EXPECT_EQ(fixed->GetControl()->GetHeight(), 30);
  EXPECT_EQ(TextOf(fixed)->GetHeight(), 30);
}

TEST_F(LabelWidget, AnEmptyRebindLeavesTheTextObjectOnTheNewText) {
  auto* label = Label({Attr::Num(kAttrAutoHeight, 1)});
  label->BindEngineData(widgettest::Text(u"Disabled"));
  // Kept only as an address to compare with; its characters must not be read after the next bind.
  const CHAR16* old = label->GetValueText();
  label->BindEngineData(widgettest::Text(u""));
  EXPECT_NE(label->GetTextObject()->Text, old) << "never the freed text";
  EXPECT_EQ(label->GetTextObject()->TextLength, 0u);
  // Two binds in a row replace a text that is being shown, with no drawing between them.
  label->BindEngineData(widgettest::Text(u"S5"));
  label->BindEngineData(widgettest::Text(u"S4+S5"));
  RecordingCanvas drawn(label->GetTextObject());  // reads the shown text: ASan sees a freed one
  EXPECT_EQ(widgettest::Utf8(label->GetTextObject()->Text), "S4+S5");
}

TEST_F(LabelWidget, TheStateColoursGoToTheTextAndTheBackground) {
  auto* label =
      Label({Attr::Num(kAttrTextColour, 0xFF101010), Attr::Num(kAttrTextColourFocused, 0xFF202020),
             Attr::Num(kAttrTextColourHover, 0xFF303030), Attr::Num(kAttrTextColourHoverFocused, 0xFF404040),
             Attr::Num(kAttrBackgroundColourFocused, 0xFF0000A0), Attr::Num(kAttrBackgroundColourHover, 0xFF00A000),
             Attr::Num(kAttrBackgroundColourHoverFocused, 0xFFA00000)});
  struct Case {
    const char* name;
    INT32 state, hover;
    BOOLEAN focused;
    uint32_t text, background;
  } cases[] = {
      {"normal: a zero background is applied", kWidgetNormal, 0, 0, 0xFF101010, 0},
      {"focused", kWidgetNormal, 0, 1, 0xFF202020, 0xFF0000A0},
      {"hover", kWidgetNormal, 1, 0, 0xFF303030, 0xFF00A000},
      {"hover and focused", kWidgetNormal, 1, 1, 0xFF404040, 0xFFA00000},
      {"disabled without its colours keeps the current ones", kWidgetDisabled, 1, 1, 0xFF404040, 0xFFA00000},
  };
  // All cases run on one label and their order matters. The disabled case has no colours of its
  // own and expects those left by the case before it, so moving it would change its expected
  // values.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The fields are written directly, past the event handlers, so one UpdateStateLook call has to
    // work out the look from all three together.
    label->State = k.state, label->Hover = k.hover, label->Focused = k.focused;
    label->UpdateStateLook();
    EXPECT_EQ(TextOf(label)->GetTextColour(), k.text);
    EXPECT_EQ(label->GetControl()->GetBackgroundColour(), k.background);
  }
}

TEST_F(LabelWidget, ADisabledOrHiddenLabelIgnoresClicksAndHover) {
  auto* label = Label({Attr::Num(kAttrTextColourHover, 0xFF303030)});
  label->BindEngineData(widgettest::Text(u"Last State"));
  Pass();
  // Normal: a click reaches the owner, the pointer turns it to its hover look.
  Click(150, 110);
  ASSERT_EQ(owner.Kinds(), std::vector<UINT32>{kEventClick});
  EXPECT_FALSE(owner.events[0].hasData);
  EXPECT_EQ(owner.events[0].record, widgettest::Record(1));
  // The click brought the pointer over the label, so the hover look is on without a separate move.
  EXPECT_EQ(label->Hover, 1);
  EXPECT_EQ(TextOf(label)->GetTextColour(), 0xFF303030u);
  MoveTo(900, 700);
  EXPECT_EQ(label->Hover, 0);
  // The hidden state is set on the label that was just disabled, so no return to normal lies
  // between the two.
  for (INT32 state : {kWidgetDisabled, kWidgetHidden}) {
    SCOPED_TRACE(state);
    owner.Clear();
    label->SetState(state);
    Click(150, 110);
    EXPECT_TRUE(owner.events.empty());
    EXPECT_EQ(label->Hover, 0);
    // The handler is called directly, so the label's own state check is tested even if the event
    // would not have been routed to it.
    label->OnMouseEnter(5, 5, 0, label->GetControl());
    EXPECT_EQ(label->Hover, 0);
    // A disabled label stays on the screen and only stops reacting; the hidden one is also gone
    // from view.
    EXPECT_EQ(label->GetControl()->IsVisible(), state != kWidgetHidden);
  }
}

TEST_F(LabelWidget, ItsAttributesSetTheTextObjectsAlignmentSizeAndWidth) {
  auto* label = Label({Attr::Num(kAttrLabelHorizontalAlign, 2), Attr::Num(kAttrLabelVerticalAlign, 1),
                       Attr::Num(kAttrTextSize, 24), Attr::Num(kAttrAutoWidth, 1)});
  CTextLabel* text = label->GetTextObject();
  EXPECT_EQ(text->HorizontalAlign, 2);
  EXPECT_EQ(text->VerticalAlign, 1);
  EXPECT_EQ(text->FontSize, 24);
  EXPECT_TRUE(TextOf(label)->AutoWidth) << "the text takes the widget's growing";
  label->BindEngineData(widgettest::Text(u"Enabled"));
  EXPECT_EQ(label->GetControl()->GetWidth(), TextOf(label)->GetWidth()) << "the widget as wide as its text";
  label->BindEngineData(widgettest::Text(u""));
  // With automatic width an empty text shrinks the widget to nothing, just as automatic height
  // does in the height test.
  EXPECT_EQ(label->GetControl()->GetWidth(), 0);
  // The default text size is 20 on the design's screen.
  auto* plain = Make<CLabelWidget>(layer, 0, 0, 100, 20);
  EXPECT_EQ(plain->GetTextObject()->FontSize, 20);
  EXPECT_EQ(plain->GetChildParentView(), plain->GetTextObject()->GetControl());
}

}  // namespace
