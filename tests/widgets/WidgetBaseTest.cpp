// What the widget classes inherit from the widget base and the widget library's own helpers: the
// frame's passes drawn as plain rectangles at radius 0, the current-item marker a widget copies,
// the owner-method delegates of the containers and the activation callbacks of the widgets, and
// the child layouts' order of their children.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/Canvas.h"
#include "gfx/Filters.h"
#include "gfx/Types.h"
#include "gui/runtime/Clock.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/WidgetBase.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/ChildLayout.h"
#include "widgets/WidgetCallback.h"
#include "widgets/WidgetDelegate.h"

namespace {

using widgettest::RecordingCanvas;

class WidgetBase : public widgettest::WidgetFixture {};

// A widget that counts the calls its delegates and callbacks make.
class Counting : public CWidgetBase {
 public:
  explicit Counting(CControl* parent) : CWidgetBase(parent) {}
  void Moved() { ++moves; }
  void Called(VOID* argument) { arguments.push_back(argument); }
  int moves = 0;
  std::vector<VOID*> arguments;
};

bool InList(const CDeferredCall* call) {
  for (CDeferredCall* c = GetDeferredCallList()->Head; c != nullptr; c = c->Next)
    if (c == call) return true;
  return false;
}

TEST_F(WidgetBase, AtRadiusZeroEveryPassIsAPlainRectangle) {
  // The frame of a 60 x 40 widget with inset 3: the corner pixel (3, 3) is whole in a rectangle
  // and cut by a round one; shadow, outline and fill each on their own.
  struct Case {
    const char* name;
    BOOLEAN shadow, border, fill;
  } cases[] = {{"shadow", 1, 0, 0}, {"outline", 0, 1, 0}, {"fill", 0, 0, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* widget = Make<CWidgetBase>(layer, 10, 10, 60, 40);
    widget->FillColour = 0xFF2060A0, widget->BorderColour = 0xFFE0E0E0, widget->ShadowColour = 0xFF000000;
    CControl* c = widget->GetControl();
    c->SetDrawShadow(k.shadow), c->SetDrawBorder(k.border), c->SetDrawFill(k.fill);
    widget->CornerRadius = 0;
    RecordingCanvas square(widget);
    widget->CornerRadius = 8;
    RecordingCanvas round(widget);
    if (k.fill) {
      EXPECT_EQ(square.At(3, 3), gfx::PremultiplyColor(0xFF2060A0)) << "the fill's corner is whole";
      EXPECT_EQ(round.At(3, 3), 0u) << "a round corner leaves it out";
    } else if (k.border) {
      // The one-pixel outline on the frame's edge: half of the corner pixel, all of it with the row
      // above overlapping.
      EXPECT_NE(square.At(3, 3), 0u);
      EXPECT_EQ(round.At(3, 3), 0u);
    } else {
      // The outer blur draws outside the shape only: beside a square corner it is darker than
      // beside a round one, whose corner lies further in.
      EXPECT_GT(square.At(2, 2) >> 24, round.At(2, 2) >> 24);
      EXPECT_EQ(square.At(30, 20), 0u) << "nothing inside the shape";
    }
    layer->RemoveChild(c);
  }
}

TEST_F(WidgetBase, TheKeptShadowIsTheBlurItselfAndFollowsTheSizeAndColour) {
  // Radius 8 (inset 10) on a grey background: the first paint blurs, the second draws the kept
  // layer; both the same pixels. A new width or colour makes the shadow again.
  auto* widget = Make<CWidgetBase>(layer, 10, 10, 120, 60);
  widget->FrameInset = 10, widget->CornerRadius = 4, widget->ShadowColour = 0xFF000000;
  CControl* c = widget->GetControl();
  c->SetDrawShadow(1);
  c->SetBackgroundColour(0xFF808080);
  RecordingCanvas made(widget);
  RecordingCanvas kept(widget);
  EXPECT_EQ(made.pixels, kept.pixels);
  // The blur drawn straight into a bitmap of the same size, as the frame's pass draws it.
  gfx::Bitmap direct;
  direct.setConfig(gfx::Bitmap::ARGB8888Config, 120, 60);
  ASSERT_TRUE(direct.allocPixels());
  {
    gfx::Canvas canvas(&direct);
    gfx::Paint paint;
    paint.setAntiAlias(true);
    paint.setColor(0xFF000000);
    gfx::MaskFilter* blur = gfx::BlurMaskFilter::Make(8, gfx::BlurStyle::Outer);
    paint.setMaskFilter(blur);
    gfx::SafeUnref(blur);
    canvas.drawRoundRect(gfx::Rect::MakeLTRB(10, 10, 110, 50), 4, 4, paint);
  }
  uint64_t unlike = 0;
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 120; ++x) unlike += made.At(x, y) != *direct.getAddr32(x, y);
  EXPECT_EQ(unlike, 0u) << "the kept layer is the blur itself";
  EXPECT_NE(made.At(5, 30), 0u) << "a shadow left of the frame";
  c->SetWidth(200);
  RecordingCanvas wider(widget);
  EXPECT_EQ(wider.At(194, 30), made.At(114, 30)) << "the shadow at the new right edge";
  EXPECT_EQ(wider.At(114, 30), 0u) << "nothing of the old one inside the frame";
  widget->ShadowColour = 0xFFFF0000;
  RecordingCanvas red(widget);
  EXPECT_GT((red.At(5, 30) >> 16) & 0xFF, (red.At(5, 30) >> 8) & 0xFF) << "red now";
}

TEST_F(WidgetBase, TheWidgetCopiesTheCurrentItemMarkOfItsControl) {
  // A container that tracks its focus path marks the end of its remembered chain; the widget there
  // copies the mark, the one before loses it.
  CControl* page = new CControl(layer);
  page->TracksActiveItem = 1;
  auto* first = Make<CWidgetBase>(page, 0, 0, 10, 10);
  auto* second = Make<CWidgetBase>(page, 0, 20, 10, 10);
  page->SetLinkedChild(first->GetControl());
  page->UpdateActiveItem();
  EXPECT_TRUE(first->ActiveMark);
  EXPECT_FALSE(second->ActiveMark);
  page->SetLinkedChild(second->GetControl());
  page->UpdateActiveItem();
  EXPECT_FALSE(first->ActiveMark);
  EXPECT_TRUE(second->ActiveMark);
}

TEST_F(WidgetBase, AWidgetThatFitsItsSizeToItsChildrenTakesItFromTheInnerControl) {
  // Fitting its height with the inner control 6 pixels down: the control follows the inner
  // control and the inner control no longer follows the control (which would never settle).
  auto* widget = Make<CWidgetBase>(layer, 0, 0, 100, 50);
  widget->ApplyAttributes(
      Attributes({widgettest::Attr::Num(kAttrAutoHeight, 1), widgettest::Attr::Num(kAttrVerticalMargin, 6),
                  widgettest::Attr::Num(kAttrHorizontalMargin, 4)}));
  CControl* inner = widget->GetInnerControl();
  EXPECT_EQ(widget->GetControl()->GetHeight(), inner->GetY() + inner->GetHeight());
  inner->SetHeight(30);
  EXPECT_EQ(widget->GetControl()->GetHeight(), 36);
  EXPECT_EQ(inner->GetHeight(), 30);
  widget->GetControl()->SetWidth(80);
  EXPECT_EQ(inner->GetWidth(), 80) << "the width it does not fit still sizes the inner control";
}

TEST_F(WidgetBase, AFlingArmedReleaseReachesOnlyItsGesture) {
  class Parent : public CEventSink {
   public:
    void OnLeftUp(INT32, INT32, UINT32, CControl*) override { ++releases; }
    int releases = 0;
  };
  CControl* container = new CControl(layer);
  auto* parent = new Parent();
  container->SetSink(parent);
  auto* widget = Make<CWidgetBase>(container, 0, 0, 50, 40);
  struct Case {
    BOOLEAN drag, resize, fling;
    int releases;
  } cases[] = {{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (const Case& k : cases) {
    parent->releases = 0;
    widget->DragArmed = k.drag, widget->ResizeArmed = k.resize, widget->FlingArmed = k.fling;
    widget->OnLeftUp(5, 5, 0, widget->GetControl());
    EXPECT_EQ(parent->releases, k.releases) << int(k.drag) << int(k.resize) << int(k.fling);
  }
}

TEST_F(WidgetBase, AnOwnerMethodDelegateRunsOnceAfterAMatchingChangeAndNeverAfterItsOwnerLeft) {
  auto* owner = Make<Counting>(layer, 0, 0, 10, 10);
  CControl* watched = new CControl(layer);
  auto* delegate = CWidgetDelegate<Counting>::Watch(watched, kChangeX | kChangeY, owner, &Counting::Moved);
  ASSERT_NE(delegate, nullptr);
  EXPECT_EQ(delegate->ReferenceCount(), 2u) << "the owner's and the control's";
  watched->SetX(5);
  watched->SetY(7);
  EXPECT_EQ(owner->moves, 0) << "deferred to the end of the pass";
  FlushDeferredCalls(GetDeferredCallList());
  EXPECT_EQ(owner->moves, 1) << "once for both changes";
  watched->SetWidth(30);
  FlushDeferredCalls(GetDeferredCallList());
  EXPECT_EQ(owner->moves, 1) << "a width change is not in the mask";
  // Marked, then the owner goes first: the pending call reaches nobody.
  watched->SetX(9);
  CWidgetDelegate<Counting>* mine = delegate;
  ReleaseWidgetDelegate(&mine);
  EXPECT_EQ(mine, nullptr);
  EXPECT_EQ(delegate->ReferenceCount(), 1u);
  FlushDeferredCalls(GetDeferredCallList());
  EXPECT_EQ(owner->moves, 1);
  // The control's release is the last: the delegate leaves the list.
  EXPECT_TRUE(InList(delegate));
  layer->RemoveChild(watched);
  EXPECT_FALSE(InList(delegate));
}

TEST_F(WidgetBase, AWidgetCallbackCallsItsOwnersOperationUntilReleased) {
  auto* owner = Make<Counting>(layer, 0, 0, 10, 10);
  auto* callback = new CWidgetMethodCallback<Counting>(owner, &Counting::Called);
  int argument = 0;
  callback->Invoke(&argument);
  EXPECT_EQ(owner->arguments, std::vector<VOID*>{&argument});
  callback->AddRef();
  EXPECT_EQ(callback->ReferenceCount(), 2u);
  callback->Release();
  callback->Detach();
  callback->Invoke(nullptr);
  EXPECT_EQ(owner->arguments.size(), 1u) << "a detached callback reaches nobody";
  callback->Release();  // freed (ASan sees a leak otherwise)
}

// ---- the child layouts' order ------------------------------------------------------------------------

class Counted : public CChildLayout {
 public:
  void Layout(CControl*) override { ++layouts; }
  int layouts = 0;
};

std::vector<CControl*> Children(CControl* c) {
  std::vector<CControl*> out;
  for (CControl* k = c->GetFirstChild(); k; k = k->GetNextSibling()) out.push_back(k);
  return out;
}
std::vector<CControl*> Backwards(CControl* c) {
  std::vector<CControl*> out;
  for (CControl* k = c->GetLastChild(); k; k = k->GetPreviousSibling()) out.insert(out.begin(), k);
  return out;
}

TEST_F(WidgetBase, TheOrderGrowsBy200AndKeepsItsEntries) {
  auto* layout = new Counted();
  EXPECT_EQ(layout->GetOrderCapacity(), 200u);
  std::vector<CControl*> controls;
  CControl* holder = new CControl(layer);
  for (int i = 0; i < 201; ++i) {
    controls.push_back(new CControl(holder));
    ASSERT_TRUE(layout->AppendToOrder(controls.back()));
  }
  EXPECT_EQ(layout->GetOrderCapacity(), 400u) << "the 201st child grew the array";
  EXPECT_EQ(layout->GetOrderCount(), 201u);
  for (int i = 0; i < 201; ++i) EXPECT_EQ(layout->GetOrder()[i], controls[size_t(i)]);
  EXPECT_EQ(layout->GetOrder()[201], nullptr) << "a null entry ends the order";
  layout->Release();
}

TEST_F(WidgetBase, ApplyOrderRelinksTheChildrenInTheOrderAndNeverARemovedOne) {
  CControl* holder = new CControl(layer);
  auto* layout = new Counted();
  holder->SetLayout(layout);
  layout->Release();
  // Children announced to the layout as the widgets announce theirs.
  auto add = [&] {
    CControl* c = new CControl(holder);
    holder->NotifyLayoutChildAdded(c);
    return c;
  };
  CControl* a = add();
  CControl* b = add();
  CControl* c = add();
  CControl* d = add();
  EXPECT_EQ(layout->GetOrderCount(), 4u);
  // A stored order: d, b, a, c.
  layout->GetOrder();
  holder->RemoveChild(b);  // b leaves the order: it may be freed
  EXPECT_EQ(layout->GetOrderCount(), 3u);
  CControl* e = new CControl(holder);  // a child the order does not name
  // Rearranged by the owner: c first.
  CControl* stored[] = {c, a, d};
  auto* again = new Counted();
  for (CControl* s : stored) again->AppendToOrder(s);
  again->AppendToOrder(c);  // named twice
  const int before = again->layouts;
  again->ApplyOrder(holder);
  EXPECT_EQ(again->layouts, before + 1) << "then the children are laid out";
  EXPECT_EQ(Children(holder), (std::vector<CControl*>{c, a, d, e})) << "unnamed children follow, none lost";
  EXPECT_EQ(Backwards(holder), Children(holder)) << "the previous links agree";
  again->Release();
  // The layout's own order after the removal: a, c, d, e.
  layout->ApplyOrder(holder);
  EXPECT_EQ(Children(holder), (std::vector<CControl*>{a, c, d, e}));
  layout->ApplyOrder(nullptr);  // no control: nothing happens
}

}  // namespace
