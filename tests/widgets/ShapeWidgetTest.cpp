// The shape widget on the screen: a separator line two pixels thick across its inner area, in its
// text colour or white, not anti-aliased, centred again only when the widget's y is set.
#include <gtest/gtest.h>

#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/ShapeWidget.h"

namespace {

using widgettest::Attr;

class ShapeWidget : public widgettest::WidgetFixture {
 protected:
  static constexpr uint32_t kGrey = 0xFF808080;
  // The rows of the screen column x from top to bottom where the colour is.
  std::vector<INT32> RowsOf(uint32_t colour, INT32 x, INT32 top, INT32 bottom) {
    std::vector<INT32> rows;
    for (INT32 y = top; y < bottom; ++y)
      if (Screen(x, y) == colour) rows.push_back(y);
    return rows;
  }
};

TEST_F(ShapeWidget, ALineTwoPixelsThickAcrossTheWidgetInItsTextColourOrWhite) {
  struct Case {
    const char* name;
    bool colourAttribute;
    uint64_t colour;
    uint32_t drawn;
  } cases[] = {
      {"no text colour: white", false, 0, 0xFFFFFFFF},
      {"a zero text colour: white", true, 0, 0xFFFFFFFF},
      {"the text colour", true, 0xFF20C040, 0xFF20C040},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* shape = new CShapeWidget(layer);
    shape->Release();
    std::vector<Attr> rows = {Attr::Num(kAttrWidth, 300), Attr::Num(kAttrHeight, 40)};
    if (k.colourAttribute) rows.push_back(Attr::Num(kAttrTextColour, k.colour));
    shape->ApplyAttributes(Attributes(rows));
    CControl* c = shape->GetControl();
    c->SetX(100);
    c->SetY(200);  // the y once the size is known: the line at half the height
    Pass();
    // Rows 220 and 221 (y 20 to 22 of the widget) along the whole width, nothing else.
    EXPECT_EQ(RowsOf(k.drawn, 100, 190, 250), (std::vector<INT32>{220, 221}));
    EXPECT_EQ(RowsOf(k.drawn, 399, 190, 250), (std::vector<INT32>{220, 221}));
    EXPECT_EQ(Screen(99, 220), kGrey) << "not left of the widget";
    EXPECT_EQ(Screen(400, 220), kGrey) << "not right of it";
    // Not anti-aliased: the rows beside the band are untouched.
    EXPECT_EQ(Screen(250, 219), kGrey);
    EXPECT_EQ(Screen(250, 222), kGrey);
    layer->RemoveChild(c);
    Pass();
  }
}

TEST_F(ShapeWidget, TheLineIsCentredOnlyWhenTheYIsSet) {
  auto* shape = Make<CShapeWidget>(layer, 100, 200, 300, 40);  // y set before the height
  CControl* painter = shape->GetPainterControl();
  ASSERT_NE(painter, nullptr);
  EXPECT_EQ(painter->GetY(), 0) << "the y came before the height";
  EXPECT_EQ(painter->GetWidth(), 300);
  EXPECT_EQ(painter->GetHeight(), 2);
  shape->GetControl()->SetY(210);
  EXPECT_EQ(painter->GetY(), 20);
  shape->GetControl()->SetHeight(100);
  EXPECT_EQ(painter->GetY(), 20) << "a later height change keeps the line where it was";
  EXPECT_EQ(painter->GetHeight(), 2);
  shape->GetControl()->SetX(50);
  EXPECT_EQ(painter->GetX(), 0);
  // Margins narrow the line with the inner area.
  shape->ApplyAttributes(Attributes({Attr::Num(kAttrHorizontalMargin, 10)}));
  shape->MarginX = 10;
  shape->GetControl()->SetWidth(300);
  EXPECT_EQ(painter->GetWidth(), 280);
}

TEST_F(ShapeWidget, AHiddenShapeDrawsNothing) {
  auto* shape = Make<CShapeWidget>(layer, 100, 200, 300, 40);
  shape->GetControl()->SetY(200);
  shape->SetState(kWidgetHidden);
  Pass();
  EXPECT_TRUE(RowsOf(0xFFFFFFFF, 200, 190, 250).empty());
  shape->SetState(kWidgetNormal);
  Pass();
  EXPECT_EQ(RowsOf(0xFFFFFFFF, 200, 190, 250), (std::vector<INT32>{220, 221}));
}

}  // namespace
