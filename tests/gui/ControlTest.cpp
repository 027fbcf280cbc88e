// The control tree: reference counts and the order things die in, z-order, damage and repaint
// requests of every property setter, geometry rules (position references, alignment, auto size,
// scrolling into view), attachments, the event sinks' defaults and the desktop.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/runtime/Clock.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/RootStack.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "tests/support/DriverBoot.h"

namespace {

// Null outside a running test, and Note then drops its text. SetUp points it at the fixture's log
// and TearDown clears it again, so an object that dies late writes into no log.
std::vector<std::string>* gLog = nullptr;
void Note(const std::string& what) {
  if (gLog) gLog->push_back(what);
}

// Records the sink calls of one control, each with the sink's name in front, so that a single log
// shows the order across several objects. The destructor notes too, which makes the moment of
// release visible.
class SpySink : public CEventSink {
 public:
  explicit SpySink(const char* name) : name(name) {}
  ~SpySink() override { Note(name + " sink dies"); }
  void OnXChanged() override { Note(name + " sink x"); }
  void OnWidthChanged() override { Note(name + " sink width"); }
  // With handlesPress off, the press goes to the base class, whose default hands it on to a sink
  // further up the tree.
  void OnLeftDown(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override {
    if (handlesPress)
      Note(name + " sink press " + std::to_string(X) + " " + std::to_string(Y));
    else
      CEventSink::OnLeftDown(X, Y, Flags, Hit);
  }
  std::string name;
  bool handlesPress = true;
};

// A layout that counts its references but does not delete itself when the count falls to zero. The
// test that creates one deletes it by hand, after the control using it has gone.
class SpyLayout final : public CControlLayout {
 public:
  explicit SpyLayout(const char* name) : name(name) {}
  void AddRef() override { ++references; }
  void Release() override {
    --references;
    Note(name + " layout released");
  }
  void Layout(CControl*) override { Note(name + " layout"); }
  void OnChildRemoved(CControl*, CControl*) override { Note(name + " child removed"); }
  std::string name;
  int references = 0;
};

// A deferred call that logs and then does what the base class does, so the real pending list and
// reference count stay in play.
class SpyCall : public CDeferredCall {
 public:
  explicit SpyCall(const char* name) : name(name) {}
  ~SpyCall() override { Note(name + " call dies"); }
  void MarkPending() override {
    Note(name + " marked");
    CDeferredCall::MarkPending();
  }
  void Release() override {
    // The note comes before the base call, because that call may drop the last reference and
    // destroy this object along with its name. The log thus reads "released" before "call dies".
    Note(name + " released");
    CDeferredCall::Release();
  }
  std::string name;
};

// Gives each test an empty log, the event manager and a 1024 x 768 screen for the compositor. The
// tests change controls and then read the log for notifications, or Requests() for what the
// compositor was asked to do.
class ControlTree : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    driverboot::DriverTest::SetUp();
    gLog = &log;
    manager = GetEventManager();
    // A screen for the compositor, so that damage inside it asks for a compose.
    screen = new CControl(nullptr);
    screen->SetWidth(1024);
    screen->SetHeight(768);
    CCompositor* compositor = GetCompositor();
    compositor->Root = screen;
    // Taken after the width and height are set, since the bounds are copied here and would not
    // follow a later change of size. The closing Requests() then throws away whatever this setup
    // asked for.
    compositor->ScreenRect = screen->GetBounds();
    Requests();
  }
  void TearDown() override {
    // Cleared before anything is released, so that objects dying during teardown add nothing to
    // the log.
    gLog = nullptr;
    screen->Release();
    driverboot::DriverTest::TearDown();
  }
  // The paint and compose requests the compositor received since the last call.
  std::string Requests() {
    // Turns the two pending flags into one word for the tables: both set give "paint+compose", one
    // alone gives its own name, and neither gives "none".
    std::string out = std::string(manager->PaintPending ? "paint" : "") +
                      (manager->PaintPending && manager->ComposePending ? "+" : "") +
                      (manager->ComposePending ? "compose" : "");
    // Reading also resets, so each call reports just what happened since the one before. A test
    // calls it once to drop the requests of its setup and again to see those of the step under
    // test.
    manager->PaintPending = manager->ComposePending = 0;
    // As if both phases ran: the compositor asks again for the next change.
    CCompositor* compositor = GetCompositor();
    compositor->PaintRequested = compositor->ComposeRequested = 0;
    compositor->DamageCount = 0;
    return out.empty() ? "none" : out;
  }
  std::vector<std::string> log;
  CEventManager* manager = nullptr;
  CControl* screen = nullptr;
};

// Lists the children from back to front, so the last entry is the topmost. It walks the sibling
// links in both directions and compares the results, which means that each use of it also checks
// that a move or removal repaired both sets of links.
std::vector<CControl*> Children(CControl* parent) {
  std::vector<CControl*> out;
  for (CControl* c = parent->GetFirstChild(); c; c = c->GetNextSibling()) out.push_back(c);
  std::vector<CControl*> backwards;
  for (CControl* c = parent->GetLastChild(); c; c = c->GetPreviousSibling()) backwards.insert(backwards.begin(), c);
  EXPECT_EQ(out, backwards) << "the sibling links agree both ways";
  return out;
}

// Follows ownership through a small tree. A control built with a parent belongs to that parent, so
// the test does not release a or b after creating them, except for the extra reference it takes on
// a.
TEST_F(ControlTree, AParentHoldsTheOnlyReferenceAndTheTreeDiesInOrder) {
  CControl* root = new CControl(nullptr);
  auto* layout = new SpyLayout("root");
  root->SetLayout(layout);
  CControl* a = new CControl(root);
  CControl* b = new CControl(root);
  EXPECT_EQ(a->ReferenceCount(), 1u);
  EXPECT_EQ(Children(root), (std::vector<CControl*>{a, b}));
  // SetSink takes over the reference the new sink was born with, so there is no Release
  // afterwards. AddAttachment below takes one of its own instead, and the creator has to give up
  // the first.
  a->SetSink(new SpySink("a"));
  b->SetSink(new SpySink("b"));
  auto* call = new SpyCall("b");
  b->AddAttachment(call, kChangeX);
  call->Release();  // the attachment holds the only reference

  // A child kept by someone else outlives its removal.
  a->AddRef();
  // The count goes from 2 to 1: the parent drops its reference and the one taken just before keeps
  // the control alive, now without a parent. The Release further down destroys it, and the log is
  // cleared after that so its sink's death is not counted.
  root->RemoveChild(a);
  EXPECT_EQ(a->ReferenceCount(), 1u);
  EXPECT_EQ(a->GetParent(), nullptr);
  EXPECT_EQ(Children(root), (std::vector<CControl*>{b}));
  a->Release();

  log.clear();
  root->Release();
  // The layout goes first, so it hears of no removal; a child leaving its parent measures from the
  // screen again, which its listeners hear before it dies.
  EXPECT_EQ(log, (std::vector<std::string>{"root layout released", "b marked", "b sink x", "b sink dies", "b released",
                                           "b call dies"}));
  // Its Release only counts, so the object still exists here and has to be freed by hand once the
  // root no longer uses it.
  delete layout;
}

TEST_F(ControlTree, ZOrderMovesAndBringToFrontNotifiesSeventeen) {
  CControl* root = new CControl(nullptr);
  CControl* a = new CControl(root);
  CControl* b = new CControl(root);
  CControl* c = new CControl(root);
  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<CControl*> order;
  };
  // The cases share one tree, and each starts from the order the one before left. From a, b, c the
  // first gives b, c, a; the third takes c from the middle to the back for c, b, a; the last ends
  // at c, a, b. Reordering the table would change the expected lists.
  const Case cases[] = {
      {"bring the first to the front", [&] { a->BringToFront(); }, {b, c, a}},
      {"the last to the front: nothing", [&] { root->MoveChildToFront(a); }, {b, c, a}},
      {"send the middle to the back", [&] { c->SendToBack(); }, {c, b, a}},
      {"the first to the back: nothing", [&] { root->MoveChildToBack(c); }, {c, b, a}},
      {"the middle to the front", [&] { b->BringToFront(); }, {c, a, b}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.act();
    EXPECT_EQ(Children(root), k.order);
  }
  // An only child is first and last at once, so the move must leave it in place without linking it
  // to itself.
  CControl* lone = new CControl(a);
  lone->BringToFront();
  EXPECT_EQ(Children(a), (std::vector<CControl*>{lone}));

  auto* x = new SpyCall("x");
  auto* y = new SpyCall("y");
  auto* content = new SpyCall("content");
  b->AddAttachment(x, kChangeX);
  b->AddAttachment(y, kChangeY);
  b->AddAttachment(content, kChangeContent);
  log.clear();
  // b is already the topmost child after the last case, so this shows that the notification comes
  // even when the order does not change. The reported change covers x and content but not y, and
  // the marks follow the order of attachment.
  b->BringToFront();
  EXPECT_EQ(log, (std::vector<std::string>{"x marked", "content marked"}));
  // Drops the creator's references only; the attachments keep the calls alive until b dies with
  // the root.
  for (SpyCall* call : {x, y, content}) call->Release();
  root->Release();
}

// Pins down who hears of a new x or width and in which order: the control's attachments, then its
// sink, then the parent's layout. Setting an equal value still notifies and still asks the
// compositor; it only spares the parent the layout that follows a real change.
TEST_F(ControlTree, SettingXNotifiesInOrderAndOnlyAChangeRelayoutsTheParent) {
  CControl* parent = new CControl(nullptr);
  auto* layout = new SpyLayout("parent");
  parent->SetLayout(layout);
  CControl* child = new CControl(parent);
  child->SetSink(new SpySink("child"));
  auto* call = new SpyCall("child");
  child->AddAttachment(call, kChangeX | kChangeWidth);
  call->Release();
  child->SetWidth(10);  // a size, so that its damage lies on the screen
  child->SetHeight(10);
  // Gives x the value that the first case sets again, so that case is a true no-change.
  child->SetX(20);
  Requests();
  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> notes;
    const char* requests;
  };
  // The cases build on each other: x goes 20, 20, 25, 30 and the width 10, 40, 40. The second 40
  // is a no-change only because the case before it set the same value.
  const Case cases[] = {
      {"x to its current value", [&] { child->SetX(20); }, {"child marked", "child sink x"}, "compose"},
      {"x to a new value", [&] { child->SetX(25); }, {"child marked", "child sink x", "parent layout"}, "compose"},
      {"x changed with no parent relayout",
       [&] {
         // The flag holds back the parent's layout alone, while the attachment and the sink still
         // hear of the move. It is switched off again because the width cases expect the parent to
         // be asked.
         child->SetNoParentRelayout(1);
         child->SetX(30);
         child->SetNoParentRelayout(0);
       },
       {"child marked", "child sink x"},
       "compose"},
      // The width asks the parent's layout in any case, and again as a geometry change.
      {"width to a new value",
       [&] { child->SetWidth(40); },
       {"parent layout", "child marked", "child sink width", "parent layout"},
       "paint+compose"},
      {"width to its current value",
       [&] { child->SetWidth(40); },
       {"parent layout", "child marked", "child sink width"},
       "paint+compose"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    log.clear();
    k.act();
    EXPECT_EQ(log, k.notes);
    EXPECT_EQ(Requests(), k.requests);
  }
  EXPECT_EQ(child->GetAbsoluteX(), 30);
  parent->Release();
  delete layout;
}

// A table of what each setter asks of the compositor, whether it gives the control something of
// its own to draw, and whether it marks the control changed. Every case gets a fresh parent and
// child, so no property carries over into the next.
TEST_F(ControlTree, EveryPropertySetterAsksForWhatItChanges) {
  struct Case {
    const char* name;
    std::function<void(CControl*)> set;
    const char* requests;
    bool hasContent;
    bool changed;  // a repaint request marks the control changed
  };
  // In each row, changed is true exactly when the request includes "paint". Setters that only
  // alter how finished pixels are put together, such as alpha or rotation, ask for a compose and
  // leave the control unchanged.
  const Case cases[] = {
      {"alpha", [](CControl* c) { c->SetAlpha(128); }, "compose", false, false},
      {"background colour", [](CControl* c) { c->SetBackgroundColour(0xFF102030); }, "paint", true, true},
      {"text colour", [](CControl* c) { c->SetTextColour(0xFFFFFFFF); }, "paint", true, true},
      {"rotation", [](CControl* c) { c->SetRotation(90); }, "compose", false, false},
      {"pivot x", [](CControl* c) { c->SetPivotX(5); }, "compose", false, false},
      {"cache subtree", [](CControl* c) { c->SetCacheSubtree(1); }, "compose", false, false},
      {"clip children", [](CControl* c) { c->SetClipChildren(1); }, "paint", false, true},
      {"draw shadow on", [](CControl* c) { c->SetDrawShadow(1); }, "paint", true, true},
      {"draw fill off", [](CControl* c) { c->SetDrawFill(0); }, "paint", false, true},
      {"visible: the screen under a hidden control is composed again", [](CControl* c) { c->SetVisible(0); },
       "paint+compose", false, true},
      {"damage margin", [](CControl* c) { c->SetDamageMargin(4); }, "compose", false, false},
      {"user number", [](CControl* c) { c->SetUserNumber(2.5f); }, "paint", false, true},
      {"show image", [](CControl* c) { c->SetShowImage(1); }, "paint", true, true},
      {"scale", [](CControl* c) { c->SetScale(2.0f); }, "paint", false, true},
      {"horizontal alignment centre", [](CControl* c) { c->SetHorizontalAlignment(kAlignCentre); }, "paint+compose",
       false, true},
      {"id (plain)", [](CControl* c) { c->SetId(7); }, "none", false, false},
      {"focusable (plain)", [](CControl* c) { c->SetFocusable(1); }, "none", false, false},
      {"image by name: the cache has none yet", [](CControl* c) { c->SetImageByName(u"file://logo.png"); }, "paint",
       false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CControl* parent = new CControl(nullptr);
    CControl* c = new CControl(parent);
    c->SetWidth(10);  // a size, so that its damage lies on the screen
    c->SetHeight(10);
    // Setting the size has already marked the control changed and asked for a repaint. Both traces
    // are wiped here, or they would be credited to the setter under test.
    c->ClearChanged();
    Requests();
    k.set(c);
    EXPECT_EQ(Requests(), k.requests);
    EXPECT_EQ(c->HasContent(), k.hasContent);
    EXPECT_EQ(c->IsChanged(), k.changed);
    parent->Release();
  }
}

TEST_F(ControlTree, GeometryRules) {
  // Each case builds a parent 200 x 100 at (10, 10) and a child, then checks the child.
  struct Case {
    const char* name;
    std::function<void(CControl* parent, CControl* child)> act;
    // x and y are relative to the parent, while absoluteX and absoluteY count from the screen. The
    // parent stands at (10, 10), so the two differ and mixing them up makes a case fail.
    INT32 x, y, width, height, absoluteX, absoluteY;
  };
  const Case cases[] = {
      {"absolute position adds the parent's", [](CControl*, CControl* c) { c->SetX(5), c->SetY(6); }, 5, 6, 0, 0, 15,
       16},
      {"bottom alignment with margin 10",
       [](CControl*, CControl* c) {
         // The bottom edge is kept 10 above the parent's: 100 - 30 - 10 = 60, which is 70 from the
         // screen.
         c->SetHeight(30);
         c->SetVerticalMargin(10);
         c->SetVerticalAlignment(kAlignEnd);
       },
       0, 60, 0, 30, 10, 70},
      {"centred",
       [](CControl*, CControl* c) {
         // The free width is split evenly: (200 - 50) / 2 = 75, and 85 from the screen.
         c->SetWidth(50);
         c->SetHorizontalAlignment(kAlignCentre);
       },
       75, 0, 50, 0, 85, 10},
      {"auto size adds both extra widths, nothing to the height",
       [](CControl*, CControl* c) {
         // The width is the furthest right edge of the visible children plus both extras: 60 + 40
         // = 100, then 4 + 6 make it 110. The height is the furthest bottom edge alone, 30 + 20 =
         // 50.
         c->SetExtraWidth1(4), c->SetExtraWidth2(6), c->SetAutoSize(1);
         CControl* g1 = new CControl(c);
         g1->SetX(60), g1->SetWidth(40), g1->SetHeight(20);
         CControl* g2 = new CControl(c);
         g2->SetY(30), g2->SetWidth(10), g2->SetHeight(20);
         CControl* hidden = new CControl(c);
         // Hidden children do not count. If this one did, the result would be 510 x 500.
         hidden->SetVisible(0), hidden->SetWidth(500), hidden->SetHeight(500);
         c->AutoSize();
       },
       0, 0, 110, 50, 10, 10},
      {"a child sticking out on both sides scrolls by the left overshoot",
       [](CControl* p, CControl* c) {
         p->SetClipChildren(1);
         // The child spans -40 to 260 in a parent 200 wide, so it sticks out by 40 on the left and
         // 60 on the right. The left side wins and x becomes 0. Downwards it ends at 95 + 10 =
         // 105, 5 too far, so y becomes 90.
         c->SetX(-40), c->SetWidth(300), c->SetHeight(10), c->SetY(95);
         c->ScrollIntoView();
       },
       0, 90, 300, 10, 10, 100},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CControl* parent = new CControl(nullptr);
    parent->SetX(10), parent->SetY(10), parent->SetWidth(200), parent->SetHeight(100);
    CControl* child = new CControl(parent);
    k.act(parent, child);
    EXPECT_EQ(child->GetX(), k.x);
    EXPECT_EQ(child->GetY(), k.y);
    EXPECT_EQ(child->GetWidth(), k.width);
    EXPECT_EQ(child->GetHeight(), k.height);
    EXPECT_EQ(child->GetAbsoluteX(), k.absoluteX);
    EXPECT_EQ(child->GetAbsoluteY(), k.absoluteY);
    parent->Release();
  }
  CControl* orphan = new CControl(nullptr);
  orphan->SetY(7), orphan->SetHeight(30);
  orphan->SetVerticalAlignment(kAlignEnd);
  EXPECT_EQ(orphan->GetY(), 7) << "end alignment needs a parent";
  orphan->Release();
}

// Shows that a parent can name another control as the origin for its children, and that a child
// can opt out.
TEST_F(ControlTree, ChildrenMeasureFromTheParentsChildReferenceUnlessTheyKeepTheirs) {
  CControl* parent = new CControl(nullptr);
  parent->SetX(100);
  CControl* content = new CControl(parent);
  content->SetX(30);
  parent->SetChildReference(content);
  CControl* measured = new CControl(parent);
  measured->SetX(1);
  EXPECT_EQ(measured->GetPositionReference(), content);
  // The origin is the content control at 100 + 30 = 130, and the child's own x adds 1.
  EXPECT_EQ(measured->GetAbsoluteX(), 131);
  CControl* keeper = new CControl(nullptr);
  // Set while the control has no parent yet, because joining one is the moment at which the
  // reference is chosen. With the flag, it measures from the parent itself: 100 + 1 = 101.
  keeper->SetKeepPositionReference(1);
  parent->AppendChild(keeper);
  // AppendChild took a reference of its own, so this gives up the creator's and leaves the parent
  // as sole owner. The control stays valid for the lines below.
  keeper->Release();
  keeper->SetX(1);
  EXPECT_EQ(keeper->GetPositionReference(), parent);
  EXPECT_EQ(keeper->GetAbsoluteX(), 101);

  // The reference dies: nothing is left pointing at it.
  parent->RemoveChild(content);
  // The parent held the only reference to content, so the removal destroyed it. Controls that
  // measured from it fall back to the parent, and the next SetX gives 100 + 2 = 102.
  EXPECT_EQ(measured->GetPositionReference(), parent);
  measured->SetX(2);
  EXPECT_EQ(measured->GetAbsoluteX(), 102);
  // A child added later also measures from the parent, which shows that the parent's own child
  // reference was cleared and not just those of the existing children.
  CControl* another = new CControl(parent);
  EXPECT_EQ(another->GetPositionReference(), parent);
  parent->Release();
}

TEST_F(ControlTree, TheHundredAndFirstAttachmentGrowsTheArrayByAHundred) {
  CControl* control = new CControl(nullptr);
  std::vector<CDeferredCall*> calls;
  for (int i = 0; i < 101; ++i) {
    calls.push_back(new CDeferredCall());
    control->AddAttachment(calls.back(), kChangeWidth);
    // i is 99 at the hundredth attachment, which still fits. The next one finds the array full and
    // takes the capacity to 200.
    if (i == 99) { EXPECT_EQ(control->GetAttachmentCapacity(), 100u); }
  }
  EXPECT_EQ(control->GetAttachmentCapacity(), 200u);
  EXPECT_EQ(control->GetAttachmentCount(), 101u);
  // Growing must carry the old entries over, in the same order and without gaps.
  for (int i = 0; i < 101; ++i) EXPECT_EQ(control->GetAttachments()[i].Object, calls[i]);
  control->RemoveAttachment(calls[50]);
  // The count falls from 2 to 1: the control's reference is gone and the one in calls remains.
  EXPECT_EQ(calls[50]->ReferenceCount(), 1u);
  control->SetWidth(3);
  // The last call is still reached after an entry in the middle was taken out, while the removed
  // one no longer hears of changes.
  EXPECT_TRUE(calls[100]->IsPending());
  EXPECT_FALSE(calls[50]->IsPending());
  for (CDeferredCall* call : calls) call->Release();
  control->Release();  // releases the hundred still attached
  // The width change left calls waiting in the global pending list. An empty list shows that they
  // were unlinked when they died, so nothing there points at freed memory.
  EXPECT_EQ(GetDeferredCallList()->Head, nullptr);
}

// ---- sinks and events ----------------------------------------------------------------------------

TEST_F(ControlTree, UnhandledPressesClimbToTheNearestSinkThatHandlesThem) {
  CControl* root = new CControl(nullptr);
  auto* rootSink = new SpySink("root");
  root->SetSink(rootSink);
  // The climb has to pass over a control without a sink and go on to its parent.
  CControl* middle = new CControl(root);  // no sink
  CControl* leaf = new CControl(middle);
  auto* leafSink = new SpySink("leaf");
  leafSink->handlesPress = false;
  leaf->SetSink(leafSink);
  log.clear();
  // The leaf's sink declines, the middle has none, and the root's sink gets the press with the
  // coordinates unchanged.
  leaf->OnLeftDown(3, 4, 0, leaf);
  EXPECT_EQ(log, (std::vector<std::string>{"root sink press 3 4"}));
  log.clear();
  root->PostToAncestorSink(1);  // no ancestor: nothing
  EXPECT_TRUE(log.empty());
  root->Release();
}

TEST_F(ControlTree, SinkReferencesAndUserData) {
  auto* sink = new SpySink("s");
  sink->SetControl(nullptr);  // no control yet: only stored
  EXPECT_EQ(sink->ReferenceCount(), 1u);
  // Null does not match, neither before any user data is stored nor after.
  EXPECT_FALSE(sink->IsSameUserData(nullptr));
  int tag = 0;
  sink->SetUserData(&tag);
  EXPECT_TRUE(sink->IsSameUserData(&tag));
  EXPECT_FALSE(sink->IsSameUserData(nullptr));
  CControl* control = new CControl(nullptr);
  control->SetSink(sink);
  EXPECT_EQ(sink->GetControl(), control);
  log.clear();
  control->Release();
  // The control took over the sink's only reference, so the sink dies with it. Unlike a child
  // leaving its parent, a control without one dies without an x notification first.
  EXPECT_EQ(log, (std::vector<std::string>{"s sink dies"}));
}

// Uses overlapping, hidden and clipped controls to fix the search order: later siblings come
// first, and the root itself is the answer when no descendant takes the point.
TEST_F(ControlTree, HitTestsFindTheTopmostAcceptingControl) {
  CControl* root = new CControl(nullptr);
  root->SetWidth(100), root->SetHeight(100);
  CControl* below = new CControl(root);
  below->SetWidth(50), below->SetHeight(50), below->SetAcceptsPointer(1);
  CControl* above = new CControl(root);
  above->SetX(25), above->SetWidth(50), above->SetHeight(50), above->SetAcceptsPointer(1);
  CControl* deaf = new CControl(root);
  deaf->SetY(60), deaf->SetWidth(40), deaf->SetHeight(40);
  CControl* clipped = new CControl(deaf);
  // Its x is relative to deaf, so it spans 30 to 70 on the root, but clipping leaves only 30 to 40
  // reachable. It takes the pointer although its parent does not.
  clipped->SetX(30), clipped->SetWidth(40), clipped->SetHeight(10), clipped->SetAcceptsPointer(1);
  deaf->SetClipChildren(1);
  struct Case {
    INT32 x, y;
    CControl* hit;
  };
  // An area includes its left and top edge but not its right and bottom one. At (24, 49) only
  // below matches, since above starts at 25; at (25, 50) both have just ended and the root
  // answers.
  const Case cases[] = {
      {30, 10, above},                                         // overlap: the one appended later
      {10, 10, below},   {24, 49, below},     {25, 50, root},  // right and bottom edges lie outside
      {10, 70, root},                                          // over a control that takes no pointer
      {80, 70, root},                                          // a child outside its clipping parent
      {35, 62, clipped}, {100, 100, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y));
    EXPECT_EQ(root->HitTest(k.x, k.y, 1), k.hit);
  }
  above->SetVisible(0);
  EXPECT_EQ(root->HitTest(30, 10, 1), below);
  root->Release();
}

TEST_F(ControlTree, TheDesktopOwnsTheRootAndLetsGoOfThePageLayer) {
  CDesktopWidget* desktop = GetDesktopWidget();
  ASSERT_EQ(desktop, GetDesktopWidget());
  EXPECT_EQ(desktop->ReferenceCount(), 1u);
  CControl* root = new CControl(nullptr);
  // A plain assignment, so the root's first reference passes to the desktop. The test does not
  // release the root; the reset does.
  desktop->Root = root;
  CControl* pageLayer = new CControl(root);
  // The desktop acts as sink for a control inside the tree it owns, so the two refer to each
  // other, and the reset has to take that apart.
  pageLayer->SetSink(desktop);
  auto* pageSink = new SpySink("page");
  CControl* page = new CControl(pageLayer);
  page->SetSink(pageSink);
  log.clear();
  ResetDesktopState();
  // The page hears an x change as it leaves its parent, then its sink dies. This proves that the
  // reset brought down the whole tree.
  EXPECT_EQ(log, (std::vector<std::string>{"page sink x", "page sink dies"}));
}

}  // namespace

namespace {

TEST_F(ControlTree, SessionsThatPushAndPopTheirRootLeaveTheStackAsTheyFoundIt) {
  auto* stack = new CRootStack();
  CControl* firstRoot = new CControl(nullptr);
  firstRoot->SetSink(new SpySink("first"));
  // Three sessions in a row, each replacing the root and putting it back at its end.
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    ASSERT_EQ(stack->Push(firstRoot), EFI_SUCCESS);
    EXPECT_EQ(firstRoot->ReferenceCount(), 2u) << "the stack holds the root it keeps";
    CControl* sessionRoot = new CControl(nullptr);
    EXPECT_EQ(stack->Count(), 1u);
    sessionRoot->Release();
    // Pop hands the stack's reference to the caller, who must release it. Without that Release the
    // count would grow by one in each session, and the check for 2 would fail in the second round.
    CControl* back = stack->Pop();
    EXPECT_EQ(back, firstRoot);
    back->Release();
    EXPECT_EQ(stack->Count(), 0u);
  }
  EXPECT_EQ(stack->Pop(), nullptr);
  // Pushes beyond the first room grow the stack; its end releases what it still keeps.
  CControl* roots[5];
  for (CControl*& root : roots) {
    root = new CControl(nullptr);
    ASSERT_EQ(stack->Push(root), EFI_SUCCESS);
    // Leaves the stack as the only owner of each of these roots.
    root->Release();
  }
  // A null root is a valid entry and is counted, which makes 5 + 1 = 6.
  ASSERT_EQ(stack->Push(nullptr), EFI_SUCCESS);
  EXPECT_EQ(stack->Count(), 6u);
  // This null is the entry pushed above, not the sign of an empty stack. Pop returns null in both
  // cases, so only Count tells them apart.
  EXPECT_EQ(stack->Pop(), nullptr);
  CControl* top = stack->Pop();
  EXPECT_EQ(top, roots[4]);
  top->Release();
  log.clear();
  // Releases the four roots still kept. They have no sinks and leave no trace in the log.
  delete stack;
  firstRoot->Release();
  // The sink's death proves that the three sessions left no reference behind, since this last
  // Release was enough to destroy the first root.
  EXPECT_EQ(log, (std::vector<std::string>{"first sink dies"}));
}

}  // namespace
