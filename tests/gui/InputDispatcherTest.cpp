// Input as the controls receive it: the dispatcher's hover, capture and click rules over the hit
// test, events climbing to the nearest sink, the focus moving on a click, and keys reaching the
// focused control and its parents; then the same through the event manager's main loop with the
// board's pointer device and the console's keys under the virtual clock. Also the focus list's
// order, navigation and run edits, and controls dying while the dispatcher names them.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BoardPointer.h"
#include "EngineServices.h"
#include "board/PointerDevice.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"

namespace {

namespace pointer = board::pointer;
using hosted::console::input::Key;

// The logs print these numbers, so "r0 key 4" is Down reaching r0. The loop tests expect the
// console's arrow keys to arrive as 3 and 4, and Enter as 9.
constexpr UINT32 kActionUp = 3, kActionDown = 4, kActionSelect = 9;

// Points at the running fixture's log, and is null outside a test. Sinks reach the log through
// this global because they can die at moments the fixture does not control, and Note drops the
// line when it is null.
std::vector<std::string>* gLog = nullptr;
// Looked up by address alone. A control's entry stays after it dies, until a new control at the
// same address overwrites it in Make.
std::map<const CControl*, std::string>* gNames = nullptr;

// Does not touch the control itself, so a pointer to a dead control can still be named. Null gives
// "none", which is how a release outside the root shows its missing hit.
std::string NameOf(const CControl* control) {
  if (!control) return "none";
  auto it = gNames->find(control);
  return it == gNames->end() ? "?" : it->second;
}

void Note(const std::string& what) {
  if (gLog) gLog->push_back(what);
}

// Records every event it takes; pointer events it does not handle climb on as the sink's default.
class Spy : public CEventSink {
 public:
  // The name is usually the control's own, so a log line begins with the sink that took the event
  // and ends with the control that was hit.
  explicit Spy(std::string name) : name(std::move(name)) {}
  // A control's death shows in the log through its sink. A control without a sink dies without a
  // line.
  ~Spy() override { Note(name + " dies"); }
  // Writes the coordinates as they were received, without converting them. A press at 100,100 on a
  // control at 90,80 is logged as "a down 10,20 a".
  void Pointer(const char* what, INT32 x, INT32 y, CControl* hit) {
    Note(name + " " + what + " " + std::to_string(x) + "," + std::to_string(y) + " " + NameOf(hit));
  }
// With handlesPointer off the event goes to the base class and leaves no line, so the log shows
// just the sink that finally took it. The onLeftUp hook comes last because it may take the control
// out of the tree; the line must be written by then, and nothing of the sink is used afterwards.
#define SPY_POINTER(Operation, Text)                                       \
  void Operation(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override { \
    if (!handlesPointer) return CEventSink::Operation(X, Y, Flags, Hit);   \
    Pointer(Text, X, Y, Hit);                                              \
    if (onLeftUp && std::string(Text) == "up") onLeftUp(this);             \
  }
  // The text is both the word in the log and what the macro compares to run onLeftUp, so "up" must
  // stay with OnLeftUp. OnMouseMove is written out below, and records even with handlesPointer
  // off.
  SPY_POINTER(OnLeftDown, "down")
  SPY_POINTER(OnLeftUp, "up")
  SPY_POINTER(OnClick, "click")
  SPY_POINTER(OnReleaseElsewhere, "elsewhere")
  SPY_POINTER(OnThirdButton, "third")
  SPY_POINTER(OnMouseEnter, "enter")
  SPY_POINTER(OnMouseLeave, "leave")
#undef SPY_POINTER
  void OnMouseMove(INT32 X, INT32 Y, UINT32, CControl* Hit) override { Pointer("move", X, Y, Hit); }
  // ListSpy depends on the link set here to know which row to start from. Just the direct parent
  // is updated: focus entering a row's inner control changes the row's link and leaves the list's
  // link as it was.
  void OnFocusIn() override {
    Note(name + " focus in");
    // The container remembers the child the focus entered through.
    if (Control && Control->GetParent()) Control->GetParent()->SetLinkedChild(Control);
  }
  // The exchange empties the hook before calling it and keeps the function alive as a temporary,
  // so the hook may trigger another focus change or destroy this sink while it runs.
  void OnFocusOut() override {
    Note(name + " focus out");
    // Once: the handler may change the focus list or the tree.
    if (onFocusOut) std::exchange(onFocusOut, nullptr)(this);
  }
  void OnMessage(UINTN Message) override { Note(name + " message " + std::to_string(Message)); }
  // The key is logged whether or not it is handled. Returning false lets it climb to the parents,
  // so one key can leave several lines, as in "a key 9; panel key 9".
  BOOLEAN OnKeyAction(UINT32 Action) override {
    Note(name + " key " + std::to_string(Action));
    return Action == handledKey;
  }
  std::string name;
  bool handlesPointer = true;
  // The default equals none of the actions the tests send, so a new spy hears keys and handles
  // none.
  UINT32 handledKey = 0xFFFFFFFFu;
  // A plain function pointer, so its lambda cannot capture and has to find the control through the
  // sink it is given.
  void (*onLeftUp)(Spy*) = nullptr;
  // A std::function, unlike onLeftUp, because its users capture the test's controls and case.
  std::function<void(Spy*)> onFocusOut;
};

// A list container: Up and Down move the key focus to the previous or next focusable row from the
// row the focus entered through, as the widget containers do.
class ListSpy final : public Spy {
 public:
  using Spy::Spy;
  // Spy's version is called for its log line and its result is ignored. The search begins beside
  // the linked child, or at the end of the children when there is none. At the last sibling the
  // start is null, the search finds nothing, and returning false lets the key climb on.
  BOOLEAN OnKeyAction(UINT32 Action) override {
    Spy::OnKeyAction(Action);
    if (Action != kActionUp && Action != kActionDown) return 0;
    // The container's own link, not the focused control. With the focus on r4.inner but the link
    // still at r2, Up starts at r1, finds it disabled and lands on r0.
    CControl* from = Control->GetLinkedChild();
    CControl* found = nullptr;
    if (Action == kActionDown)
      found = Control->FindFocusableForward(from ? from->GetNextSibling() : Control->GetFirstChild());
    else
      found = Control->FindFocusableBackward(from ? from->GetPreviousSibling() : Control->GetLastChild());
    // Moving the focus logs both focus lines at once and, through OnFocusIn, updates the link from
    // which the next key starts.
    if (found) SetKeyFocus(GetEventManager(), found);
    return found != nullptr;
  }
};

// Builds a small tree under a screen of 1024 by 768, makes its page the input root, and turns what
// the sinks receive into one string to compare. The screen and the page have no sinks, so events
// that reach just them leave no line. Tests send steps straight to the dispatcher; a derived
// fixture goes through the main loop instead.
class Input : public driverboot::DriverTest {
 protected:
  // The base fixture starts first because the event manager, dispatcher and compositor are fetched
  // from what it sets up. The two globals are set before the first control is made, so no early
  // line or name is lost.
  void SetUp() override {
    driverboot::DriverTest::SetUp();
    gLog = &log;
    gNames = &names;
    manager = GetEventManager();
    dispatcher = GetInputDispatcher();
    ASSERT_NE(dispatcher, nullptr);
    screen = Make(nullptr, "screen", 0, 0, 1024, 768);
    CCompositor* compositor = GetCompositor();
    compositor->Root = screen;
    compositor->ScreenRect = screen->GetBounds();
    page = Make(screen, "page", 0, 0, 1024, 768);
    // The page is now the one entry on the root stack. The session tests count from here: one more
    // push gives a depth of 2, and the last pop gives 1 again.
    ASSERT_EQ(PushInputRoot(page), EFI_SUCCESS);
  }
  // The page is popped while it is still alive, since a pop is refused when the control given is
  // not the current root. The sinks that die in the Release still write to the log, so the globals
  // are cleared after it and before the base fixture shuts down.
  void TearDown() override {
    PopInputRoot(page);
    screen->Release();
    log.clear();
    gLog = nullptr;
    gNames = nullptr;
    driverboot::DriverTest::TearDown();
  }
  // A control that takes the pointer; with a sink that records its events unless Sink is null.
  CControl* Make(CControl* parent, const std::string& name, INT32 x, INT32 y, INT32 w, INT32 h, Spy* sink = nullptr,
                 bool withSink = false) {
    // With a parent, the tree holds the one reference: RemoveChild destroys the control unless the
    // test has called AddRef. With a null parent, the caller owns it and must call Release.
    CControl* c = new CControl(parent);
    c->SetX(x), c->SetY(y), c->SetWidth(w), c->SetHeight(h);
    c->SetAcceptsPointer(1);
    // Assignment rather than insertion, so a control built at a dead one's address takes over the
    // entry.
    names[c] = name;
    // A sink passed in wins over withSink. The control takes the sink over, and the "dies" lines
    // show it destroyed with its control, so tests must not delete it.
    if (sink || withSink) c->SetSink(sink ? sink : new Spy(name));
    return c;
  }
  // Both focus flags are needed before a search accepts the control, and it still joins no focus
  // list until AddFocusableControl is called. At the default size a widget at 90,80 spans x 90 to
  // 149, so one at 150 lies directly beside it.
  CControl* Widget(CControl* parent, const std::string& name, INT32 x, INT32 y, INT32 w = 60, INT32 h = 60) {
    CControl* c = Make(parent, name, x, y, w, h, nullptr, true);
    c->SetFocusable(1), c->SetFocusEnabled(1);
    return c;
  }
  // An unchecked cast: use it just for controls made with a Spy or a class derived from it.
  Spy* SpyOf(CControl* c) { return static_cast<Spy*>(c->GetSink()); }
  // Empties the log as it reads, so a check sees what happened since the last one. Calling it
  // twice for the same events gives an empty string the second time.
  std::string Taken() {
    std::string out;
    for (const std::string& s : log) out += (out.empty() ? "" : "; ") + s;
    log.clear();
    return out;
  }

 public:
  // Public because the alias S outside the class names it. ClearHover uses no position, hence the
  // zero defaults.
  struct Step {
    enum { Move, Down, Up, RightDown, RightUp, Third, ClearHover } what;
    INT32 x = 0, y = 0;
  };
  // Calls the dispatcher directly with no flags set, so neither the pointer device nor the event
  // manager's loop takes part and the order of events is exactly that of the steps.
  void Run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      switch (s.what) {
        case Step::Move: dispatcher->Move(s.x, s.y, 0); break;
        case Step::Down: dispatcher->LeftDown(s.x, s.y, 0); break;
        case Step::Up: dispatcher->LeftUp(s.x, s.y, 0); break;
        case Step::RightDown: dispatcher->RightDown(s.x, s.y, 0); break;
        case Step::RightUp: dispatcher->RightUp(s.x, s.y, 0); break;
        case Step::Third: dispatcher->ThirdButton(s.x, s.y, 0); break;
        case Step::ClearHover: dispatcher->ClearHover(); break;
      }
    }
  }

  std::vector<std::string> log;
  std::map<const CControl*, std::string> names;
  // The manager and the dispatcher are borrowed from the running services; the fixture does not
  // free them.
  CEventManager* manager = nullptr;
  CInputDispatcher* dispatcher = nullptr;
  // Owned by the fixture through the reference it was created with. The page and what lies under
  // it go when this is released in TearDown.
  CControl* screen = nullptr;
  CControl* page = nullptr;
};

using S = Input::Step;

// The first case releases 18 and 15 pixels away, a straight distance of about 23.4, and still
// expects a click, so the limit applies to each axis rather than to the distance. At 121 the x
// offset is 21 and the click is gone.
TEST_F(Input, PressAndReleaseGiveAClickOnlyWithinTwentyPixelsAndWithoutAMoveBetween) {
  Widget(page, "a", 90, 80);
  Widget(page, "b", 150, 80);
  // Covers the screen's origin on purpose. Its case moves, which discards the press, and releases
  // at 5,5. A discarded press mistaken for one at 0,0 would lie within twenty pixels and give a
  // false click.
  Widget(page, "corner", 0, 0, 20, 20);
  struct Case {
    const char* name;
    std::vector<S> steps;
    std::string events;
  };
  // Coordinates are relative to the control that was pressed, even when the hit is another.
  // Pressed on a at 145 and released at 155, the pointer is over b, but a gets 155 - 90 = 65 with
  // b as the hit.
  const Case cases[] = {
      {"18 and 15 pixels off: a click",
       {{S::Down, 100, 100}, {S::Up, 118, 85}},
       "a down 10,20 a; a up 28,5 a; a click 28,5 a"},
      {"21 pixels off: no click", {{S::Down, 100, 100}, {S::Up, 121, 100}}, "a down 10,20 a; a up 31,20 a"},
      {"a move between: no click",
       {{S::Down, 100, 100}, {S::Move, 100, 100}, {S::Up, 100, 100}},
       "a down 10,20 a; a move 10,20 a; a up 10,20 a"},
      {"released over another control: the pressed one gets the release and the click",
       {{S::Down, 145, 100}, {S::Up, 155, 100}},
       "a down 55,20 a; a up 65,20 b; a click 65,20 b"},
      {"no press left after a move, near the screen's corner: no click",
       {{S::Down, 5, 5}, {S::Move, 5, 5}, {S::Up, 5, 5}},
       "corner down 5,5 corner; corner move 5,5 corner; corner up 5,5 corner"},
      {"a release with nothing pressed reaches nobody", {{S::Up, 100, 100}}, ""},
      {"a press on the page, which has no sink, reaches nobody", {{S::Down, 1023, 767}, {S::Up, 100, 100}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.steps);
    // Hover is not what these cases look at.
    std::vector<std::string> kept;
    // The spaces around the words make the search match the event and not part of a control's
    // name.
    for (const std::string& s : log)
      if (s.find(" enter ") == std::string::npos && s.find(" leave ") == std::string::npos) kept.push_back(s);
    log = kept;
    EXPECT_EQ(Taken(), c.events);
    // Drops the hovered control without a leave, so one case's hover cannot affect the next.
    dispatcher->ClearHover();
  }
}

TEST_F(Input, HoverFollowsThePointerAndWaitsWhileAControlIsPressed) {
  Widget(page, "a", 90, 80);
  Widget(page, "b", 150, 80);
  struct Case {
    const char* name;
    std::vector<S> steps;
    std::string events;
  };
  // In the case with a press, the first move off a gives its one leave at 160 - 90 = 70. From then
  // on a gets the moves with b as the hit, and b is entered only by the move after the release, at
  // 170 - 150 = 20. The right button's down and up leave no line of their own.
  const Case cases[] = {
      {"every move over a control enters it again",
       {{S::Move, 100, 100}, {S::Move, 101, 100}},
       "a enter 10,20 a; a enter 11,20 a"},
      {"onto the neighbour: leave, then enter",
       {{S::Move, 100, 100}, {S::Move, 160, 100}},
       "a enter 10,20 a; a leave 70,20 a; b enter 10,20 b"},
      {"while pressed the moves go to the pressed control and nothing is entered",
       {{S::Move, 100, 100},
        {S::Down, 100, 100},
        {S::Move, 160, 100},
        {S::Move, 170, 100},
        {S::Up, 170, 100},
        {S::Move, 170, 100}},
       "a enter 10,20 a; a down 10,20 a; a leave 70,20 a; a move 70,20 b; a move 80,20 b; a up 80,20 b; "
       "b enter 20,20 b"},
      {"a right click takes the moves only while held: hover goes on after it",
       {{S::Move, 100, 100},
        {S::RightDown, 100, 100},
        {S::Move, 101, 100},
        {S::RightUp, 101, 100},
        {S::Move, 160, 100}},
       "a enter 10,20 a; a move 11,20 a; a leave 70,20 a; b enter 10,20 b"},
      {"a cleared hover gets no leave", {{S::Move, 100, 100}, {S::ClearHover}, {S::Move, 500, 500}}, "a enter 10,20 a"},
      {"the third button does not capture",
       {{S::Third, 100, 100}, {S::Move, 160, 100}},
       "a third 10,20 a; b enter 10,20 b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.steps);
    EXPECT_EQ(Taken(), c.events);
    // Moves to an empty part of the page and drops the hover, so the next case starts with nothing
    // hovered. The log is cleared because the move may have produced a leave.
    Run({{S::Move, 500, 500}, {S::ClearHover}});
    log.clear();
  }
}

TEST_F(Input, EventsClimbToTheNearestSinkWithTheFirstReceiversCoordinates) {
  // In screen coordinates a begins at 100,100, plain at 110,110, inner at 115,115, passer at
  // 110,200 and deaf at 200,110. The cases pick one point in each.
  CControl* a = Widget(page, "a", 100, 100, 200, 200);
  CControl* plain = Make(a, "plain", 10, 10, 50, 50);  // takes the pointer, has no sink
  CControl* deaf = Make(a, "deaf", 100, 10, 50, 50, nullptr, true);
  deaf->SetAcceptsPointer(0);  // the hit test passes its parent on instead
  CControl* passer = Make(a, "passer", 10, 100, 50, 50, nullptr, true);
  SpyOf(passer)->handlesPointer = false;  // its sink's defaults pass events to the parent
  CControl* inner = Make(plain, "inner", 5, 5, 10, 10);
  (void)inner;
  struct Case {
    const char* name;
    INT32 x, y;
    std::string events;
  };
  // The sink that takes the event gets the coordinates of the control that was hit. At 116,116
  // inner is hit at 1,1, and a, two levels up, is still told 1,1 and not 16,16. Over deaf the hit
  // is a itself, so there the x is 210 - 100 = 110.
  const Case cases[] = {
      {"a control without a sink: its parent's sink", 150, 150, "a enter 40,40 plain; a down 40,40 plain"},
      {"two levels without a sink", 116, 116, "a enter 1,1 inner; a down 1,1 inner"},
      {"a sink that does not take pointer events", 115, 205, "a enter 5,5 passer; a down 5,5 passer"},
      {"a child that takes no pointer: the parent is hit", 210, 115, "a enter 110,15 a; a down 110,15 a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run({{S::Move, c.x, c.y}, {S::Down, c.x, c.y}});
    EXPECT_EQ(Taken(), c.events);
    // The case left the button down, so it is released here over the empty page. Without this the
    // next case's first move would go to the captured control instead of entering a new one.
    Run({{S::Move, 900, 700}, {S::Up, 900, 700}, {S::ClearHover}});
    log.clear();
  }
}

TEST_F(Input, AClickMovesTheFocusBeforeTheClickAndTheFocusedControlHearsOfReleasesElsewhere) {
  CControl* a = Widget(page, "a", 100, 100);
  CControl* b = Widget(page, "b", 200, 100);
  CControl* stranger = Widget(page, "stranger", 300, 100);  // not in the focus list
  (void)stranger;
  // The last argument marks the member as enabled, and the order of the calls is the order in the
  // list. FocusFirstControl therefore picks a.
  AddFocusableControl(manager, a, 1);
  AddFocusableControl(manager, b, 1);
  FocusFirstControl(manager);
  EXPECT_EQ(Taken(), "a focus in");
  struct Case {
    const char* name;
    std::vector<S> steps;
    std::string events;
  };
  // The cases build on each other: the first moves the focus from a to b, and b keeps it through
  // the rest. On release the focused control hears "elsewhere" first, then the pressed one gets
  // its up, then the focus moves, then comes the click. In the last case a is told 2000 - 100 =
  // 1900, far past the click limit, so the focus stays with b.
  const Case cases[] = {
      {"a click on another listed control",
       {{S::Down, 210, 110}, {S::Up, 210, 110}},
       "b down 10,10 b; a elsewhere 10,10 b; b up 10,10 b; a focus out; b focus in; b click 10,10 b"},
      {"a click on the focused control keeps the focus",
       {{S::Down, 210, 110}, {S::Up, 212, 110}},
       "b down 10,10 b; b up 12,10 b; b click 12,10 b"},
      {"a click on a control outside the list leaves the focus",
       {{S::Down, 310, 110}, {S::Up, 310, 110}},
       "stranger down 10,10 stranger; b elsewhere 10,10 stranger; stranger up 10,10 stranger; "
       "stranger click 10,10 stranger"},
      {"a release outside the root: the focused control hears it in screen coordinates",
       {{S::Down, 110, 110}, {S::Up, 2000, 1000}},
       "a down 10,10 a; b elsewhere 2000,1000 none; a up 1900,900 none"},
  };
  // Nothing is reset between cases, so changing their order changes the expected events.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.steps);
    EXPECT_EQ(Taken(), c.events);
  }
  (void)b;
}

TEST_F(Input, KeysReachTheFocusedControlThenItsParentsElseTheKeyFallback) {
  CControl* panel = Make(page, "panel", 0, 0, 500, 500, nullptr, true);
  CControl* a = Widget(panel, "a", 10, 10);
  CControl* b = Widget(panel, "b", 10, 100);
  AddFocusableControl(manager, a, 1);
  AddFocusableControl(manager, b, 1);
  FocusFirstControl(manager);
  log.clear();
  // Keys are given to the dispatcher's own list directly, which leaves out the console and the
  // translation from key to action.
  CFocusList* list = dispatcher->FocusList;
  struct Case {
    const char* name;
    UINT32 handledByA, handledByPanel;
    BOOLEAN delegate;
    std::string events;
  };
  // A zero in the handled columns matches nothing, since the action sent is 9. In the last case a
  // is not told at all: the key goes to b, the node after it, and then climbs b's parents.
  const Case cases[] = {
      {"handled by the focused control", kActionSelect, 0, 0, "a key 9"},
      {"not handled: its parents in turn", 0, kActionSelect, 0, "a key 9; panel key 9"},
      {"nobody handles it: dropped at the root", 0, 0, 0, "a key 9; panel key 9"},
      {"a delegating control hands it to the next node", 0, 0, 1, "b key 9; panel key 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpyOf(a)->handledKey = c.handledByA;
    SpyOf(panel)->handledKey = c.handledByPanel;
    a->KeyDelegation = c.delegate;
    list->OnKeyAction(kActionSelect);
    EXPECT_EQ(Taken(), c.events);
  }
  // Undone so that the checks below depend on the missing focus alone and not on delegation.
  a->KeyDelegation = 0;
  // Without a focus the compositor's key-fallback control takes it, when there is one.
  ClearFocusLists(manager);
  EXPECT_EQ(Taken(), "a focus out");
  // Members have been cleared and no fallback is set yet, so the key reaches nobody. The same call
  // is repeated once the fallback is in place.
  list->OnKeyAction(kActionSelect);
  EXPECT_EQ(Taken(), "");
  GetCompositor()->KeyFallback = panel;
  list->OnKeyAction(kActionSelect);
  EXPECT_EQ(Taken(), "panel key 9");
}

// ---- through the main loop -----------------------------------------------------------------------

class InputThroughTheLoop : public Input {
 protected:
  // The device is installed before its protocol is looked up, then wrapped as the manager's
  // pointer source. From here on a message loop pass polls it, so tests change the device and run
  // a pass instead of calling the dispatcher.
  void SetUp() override {
    Input::SetUp();
    pointer::Install();
    VOID* device = nullptr;
    ASSERT_FALSE(EFI_ERROR(PlatformServices.BootServices->LocateProtocol(
        const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), nullptr, &device)));
    manager->PointerSource = new CPointerSource(static_cast<BOARD_POINTER_PROTOCOL*>(device));
  }
};

TEST_F(InputThroughTheLoop, ThePointerDeviceClicksHoversAndMovesTheFocus) {
  CControl* a = Widget(page, "a", 100, 100);
  CControl* b = Widget(page, "b", 200, 100);
  AddFocusableControl(manager, a, 1);
  AddFocusableControl(manager, b, 1);
  FocusFirstControl(manager);
  log.clear();
  // One change made before a pass. Changes grouped together reach the loop in the same poll, which
  // is how the second case moves and presses at once.
  struct Pass {
    enum { MoveTo, Press, Release, Cancel } what;
    INT32 x = 0, y = 0;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Pass>> passes;  // device changes before each pass
    std::string events;
  };
  // Hover, focus and pointer position carry over from case to case. The second case begins
  // hovering b, so the press on a comes before b's leave, which the next poll's move gives as 115
  // - 200 = -85. The cancel acts as a release at screen 0,0: a, at 100,100, is told -100,-100, too
  // far from the press for a click.
  const Case cases[] = {
      {"over a control, pressed, released in the next poll: a click that moves the focus",
       {{{Pass::MoveTo, 210, 110}}, {{Pass::Press}}, {{Pass::Release}}},
       "b enter 10,10 b; b down 10,10 b; a elsewhere 10,10 b; b up 10,10 b; a focus out; b focus in; "
       "b click 10,10 b; b enter 10,10 b"},
      {"moved while held: no click",
       {{{Pass::MoveTo, 110, 110}, {Pass::Press}}, {{Pass::MoveTo, 115, 110}}, {{Pass::Release}}},
       "a down 10,10 a; b leave -85,10 b; a move 15,10 a; b elsewhere 15,10 a; a up 15,10 a; a enter 15,10 a"},
      {"a capture cancelled while held gives no click",
       {{{Pass::MoveTo, 110, 110}, {Pass::Press}}, {{Pass::Cancel}}, {{Pass::Release}}},
       "a down 10,10 a; b elsewhere 0,0 page; a up -100,-100 page; a enter 10,10 a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& pass : c.passes) {
      // Read again before each pass, so the changes that belong to one poll share one time.
      const uint64_t now = hosted::clock::Now();
      for (const Pass& p : pass) {
        switch (p.what) {
          case Pass::MoveTo: pointer::Move(p.x, p.y, now); break;
          case Pass::Press: pointer::Press(pointer::Button::Left, now); break;
          case Pass::Release: pointer::Release(now); break;
          // Not a change of the device: the manager is told directly, while the device's button is
          // still down until the Release in the next pass.
          case Pass::Cancel: CancelMouseCaptures(manager); break;
        }
      }
      RunMessageLoopPass(manager);
    }
    EXPECT_EQ(Taken(), c.events);
  }
}

TEST_F(InputThroughTheLoop, TheConsolesKeysAndTheWheelMoveTheFocusThroughAListSkippingWhatCannotTakeIt) {
  // Handed to the list control by Make, which leaves its lifetime to that control.
  auto* listSink = new ListSpy("list");
  CControl* listControl = Make(page, "list", 0, 0, 400, 600, listSink);
  CControl* rows[5];
  const char* rowNames[] = {"r0", "r1", "r2", "r3", "r4"};
  for (int i = 0; i < 5; ++i) {
    rows[i] = Widget(listControl, rowNames[i], 0, 100 * i, 400, 100);
    AddFocusableControl(manager, rows[i], 1);
  }
  // The row was added to the focus list as enabled and stays so there. The search by ListSpy looks
  // at the control's own flags, so this is what makes Down pass over it.
  rows[1]->SetFocusEnabled(0);  // disabled
  rows[3]->SetVisible(0);       // hidden with its subtree
  // r4 holds its focusable part inside: the search goes into children.
  rows[4]->SetFocusable(0);
  CControl* inner = Widget(rows[4], "r4.inner", 10, 10, 100, 50);
  AddFocusableControl(manager, inner, 1);
  FocusFirstControl(manager);
  EXPECT_EQ(Taken(), "r0 focus in");
  struct Case {
    const char* name;
    UINT16 scan;  // 0: a wheel step of the board's pointer
    std::string events;
  };
  // The steps continue from one another. Down from r2 passes hidden r3 and lands in r4.inner,
  // whose focus updates r4's link and not the list's. Up then starts at the row before r2, finds
  // r1 disabled and reaches r0. The next Up has no row before r0, so the list returns false and
  // the key is dropped.
  const Case cases[] = {
      {"down skips the disabled row", SCAN_DOWN, "r0 key 4; list key 4; r0 focus out; r2 focus in"},
      {"down skips the hidden row and finds the focusable child", SCAN_DOWN,
       "r2 key 4; list key 4; r2 focus out; r4.inner focus in"},
      // The row r4 remembers its inner control: the list's remembered row is still r2.
      {"up from the list's remembered row", SCAN_UP,
       "r4.inner key 3; r4 key 3; list key 3; r4.inner focus out; "
       "r0 focus in"},
      {"up at the top: nothing takes the focus, the key is dropped", SCAN_UP, "r0 key 3; list key 3"},
      {"a wheel step down is the Down key", 0, "r0 key 4; list key 4; r0 focus out; r2 focus in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.scan) {
      Key key;
      key.scanCode = c.scan;
      hosted::console::input::PushKey(key, hosted::clock::Now());
    } else {
      pointer::Wheel(false, hosted::clock::Now());
    }
    // One pass is enough for a key or wheel step to be read, climb to the list and move the focus,
    // so both focus lines are in the log right after it.
    RunMessageLoopPass(manager);
    EXPECT_EQ(Taken(), c.events);
  }
}

TEST_F(InputThroughTheLoop, AFocusMoveWhoseTargetGoesInTheOldControlsFocusOutLeavesNoFocus) {
  struct Case {
    const char* name;
    // Runs inside the old control's OnFocusOut, after the move to b has begun and before b is told
    // of it.
    std::function<void(CControl* a, CControl* b)> inFocusOut;
    std::string move;
  };
  // In both cases b must not hear "focus in". RemoveList can take b out with a as the anchor
  // because the members were added in the order a, b, c, so b comes directly after a.
  const Case cases[] = {
      {"the target dies", [this](CControl*, CControl* b) { page->RemoveChild(b); }, "a focus out; b dies"},
      {"the target leaves the list", [this](CControl* a, CControl* b) { dispatcher->FocusList->RemoveList(a, &b, 1); },
       "a focus out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, since the first one destroys its b.
    CControl* a = Widget(page, "a", 100, 100);
    CControl* b = Widget(page, "b", 200, 100);
    CControl* other = Widget(page, "c", 300, 100);
    for (CControl* control : {a, b, other}) AddFocusableControl(manager, control, 1);
    FocusFirstControl(manager);
    log.clear();
    SpyOf(a)->onFocusOut = [&c, a, b](Spy*) { c.inFocusOut(a, b); };
    SetKeyFocus(manager, b);
    EXPECT_EQ(Taken(), c.move);
    // The focus neither falls back to a nor moves on to the remaining member.
    EXPECT_EQ(dispatcher->FocusList->CurrentControl(), nullptr);
    // The control told it lost the focus takes no keys, and is not told so again.
    Key down;
    down.scanCode = SCAN_DOWN;
    hosted::console::input::PushKey(down, hosted::clock::Now());
    RunMessageLoopPass(manager);
    EXPECT_EQ(Taken(), "");
    // Shows that the list still works after the broken move: the new control hears its focus in,
    // and a gets no second focus out.
    SetKeyFocus(manager, other);
    EXPECT_EQ(Taken(), "c focus in");
    // The focus is cleared before the tree is taken down, and the lines both steps leave are
    // thrown away before the next case.
    ClearFocusLists(manager);
    while (page->GetFirstChild()) page->RemoveChild(page->GetFirstChild());
    log.clear();
  }
}

TEST_F(InputThroughTheLoop, AFocusedControlTakenOutOfTheTreeTakesNoMoreKeys) {
  enum Removed { TheButton, ItsPage, AnotherPage };
  struct Case {
    const char* name;
    Removed removed;
    // When true, the test takes a reference that keeps the removed control alive. This decides
    // what the log shows: a living button is told it lost the focus, while a dying one leaves just
    // its "dies" line.
    bool heldElsewhere;
    std::string removal;
    std::string enter;  // Enter afterwards
  };
  // The pages have no sinks, so removing one shows up through its button. Taking away the other
  // page must leave the focus alone, and Enter still reaches the button.
  const Case cases[] = {
      {"the focused button, kept by its owner", TheButton, true, "button focus out", ""},
      {"the page it lies on, kept by a page cache", ItsPage, true, "button focus out", ""},
      {"the page it lies on, kept by nobody", ItsPage, false, "button dies", ""},
      {"another page, kept", AnotherPage, true, "", "button key 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CControl* shown = Make(page, "shown", 0, 0, 500, 500);
    CControl* button = Widget(shown, "button", 100, 100);
    CControl* other = Make(page, "other", 500, 0, 500, 500);
    Widget(other, "other.button", 100, 100);
    AddFocusableControl(manager, button, 1);
    FocusFirstControl(manager);
    EXPECT_EQ(Taken(), "button focus in");
    CControl* removed = c.removed == TheButton ? button : c.removed == ItsPage ? shown : other;
    // Taken before the removal, which would otherwise drop the last reference. The matching
    // Release comes at the end of the case.
    if (c.heldElsewhere) removed->AddRef();
    removed->GetParent()->RemoveChild(removed);
    EXPECT_EQ(Taken(), c.removal);
    Key enter;
    enter.unicodeChar = u'\r';
    hosted::console::input::PushKey(enter, hosted::clock::Now());
    RunMessageLoopPass(manager);
    EXPECT_EQ(Taken(), c.enter);
    ClearFocusLists(manager);
    if (c.heldElsewhere) removed->Release();
    while (page->GetFirstChild()) page->RemoveChild(page->GetFirstChild());
    log.clear();
  }
}

// ---- the focus list ------------------------------------------------------------------------------

class FocusLists : public Input {
 protected:
  // Uses a list of its own, apart from the dispatcher's, so tests can edit it freely. The base
  // SetUp comes first because the widgets need the page. They lie on top of each other since no
  // pointer is involved.
  void SetUp() override {
    Input::SetUp();
    list = new CFocusList();
    for (char n = 'a'; n <= 'z'; ++n) controls[n] = Widget(page, std::string(1, n), 0, 0, 1, 1);
  }
  // The list goes before the base fixture releases the tree, while the controls its nodes name are
  // still alive.
  void TearDown() override {
    delete list;
    Input::TearDown();
  }
  // Replaces the list's content, with each member enabled and in the string's order. Clearing may
  // tell a focused control it lost the focus, so tests that check events clear the log afterwards.
  void Fill(const std::string& order) {
    list->Clear();
    for (char n : order) list->AddControl(controls[n], 1);
  }
  // Keeps the given order and repeats, so "xx" yields the same pointer twice.
  std::vector<CControl*> Group(const std::string& names) {
    std::vector<CControl*> out;
    for (char n : names) out.push_back(controls[n]);
    return out;
  }
  // The order from the first node, checked against the links the other way and the count.
  std::string Order() {
    std::string forward, backward;
    for (FocusNode* n = list->First; n; n = n->Next) forward += NameOf(n->Control);
    for (FocusNode* n = list->Last; n; n = n->Previous) backward.insert(0, NameOf(n->Control));
    EXPECT_EQ(forward, backward);
    // Comparing a count with a string length works because the controls in these tests have names
    // of one letter.
    EXPECT_EQ(list->NodeCount, forward.size());
    if (list->First) { EXPECT_EQ(list->First->Previous, nullptr); }
    if (list->Last) { EXPECT_EQ(list->Last->Next, nullptr); }
    return forward;
  }
  CFocusList* list = nullptr;
  std::map<char, CControl*> controls;
};

TEST_F(FocusLists, RunEditsChangeTheOrderOnlyWhenTheirRunIsWhereTheySay) {
  enum Op { Insert, Remove, MoveGroup };
  struct Case {
    const char* name;
    Op op;
    char anchor;
    std::string group;
    std::string order;  // after the edit, from "abcde"
  };
  // An edit is done whole or not at all: "xd" inserts nothing because d is already there, though x
  // alone would fit. Removing "dc" after b works because the order inside the run does not matter.
  // Moving "dcb" rearranges the nodes b, c and d within their own places, so abcde becomes adcbe.
  const Case cases[] = {
      {"insert in the middle", Insert, 'b', "xy", "abxycde"},
      {"insert after the last node", Insert, 'e', "x", "abcdex"},
      {"insert after a control not in the list", Insert, 'z', "x", "abcde"},
      {"insert a control already in the list", Insert, 'b', "xd", "abcde"},
      {"insert one control twice", Insert, 'b', "xx", "abcde"},
      {"insert nothing", Insert, 'b', "", "abcde"},
      {"remove the run after the anchor", Remove, 'b', "cd", "abe"},
      {"remove the run that ends the list", Remove, 'c', "de", "abc"},
      {"remove a run in another order", Remove, 'b', "dc", "abe"},
      {"remove a run not directly after the anchor", Remove, 'a', "cd", "abcde"},
      {"remove a run with a gap", Remove, 'b', "ce", "abcde"},
      {"remove a run that is longer than the list", Remove, 'd', "ex", "abcde"},
      {"remove after a control not in the list", Remove, 'z', "cd", "abcde"},
      {"move a run into the array's order", MoveGroup, 0, "dcb", "adcbe"},
      {"move a run that begins the list", MoveGroup, 0, "ba", "bacde"},
      {"move a run that ends the list", MoveGroup, 0, "ed", "abced"},
      {"move the whole list", MoveGroup, 0, "edcba", "edcba"},
      {"move controls that are no run", MoveGroup, 0, "ac", "abcde"},
      {"move a control not in the list", MoveGroup, 0, "bx", "abcde"},
      {"move one control twice", MoveGroup, 0, "bb", "abcde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from the same order, so the cases are independent here.
    Fill("abcde");
    std::vector<CControl*> group = Group(c.group);
    // The moves take no anchor. Checking for zero also keeps the map's index operator from adding
    // an empty entry.
    CControl* anchor = c.anchor ? controls[c.anchor] : nullptr;
    auto count = static_cast<UINT32>(group.size());
    switch (c.op) {
      case Insert: list->InsertAfter(anchor, group.data(), count); break;
      case Remove: list->RemoveList(anchor, group.data(), count); break;
      case MoveGroup: list->MoveGroup(group.data(), count); break;
    }
    EXPECT_EQ(Order(), c.order);
  }
}

TEST_F(FocusLists, GroupsOfMoreThanTwentyAreRefused) {
  std::string all = "abcdefghijklmnopqrstu";  // 21 controls
  struct Case {
    size_t size;
    bool applied;
  };
  for (const Case& c : {Case{20, true}, Case{21, false}}) {
    SCOPED_TRACE(c.size);
    Fill(all.substr(0, c.size));
    // Skips the letters beyond the case's size from the end: for 20 controls it leaves out "u" and
    // gives "t" down to "a", the exact reverse of the filled list.
    std::string reversed(all.rbegin() + static_cast<long>(all.size() - c.size), all.rend());
    std::vector<CControl*> group = Group(reversed);
    list->MoveGroup(group.data(), static_cast<UINT32>(group.size()));
    EXPECT_EQ(Order(), c.applied ? reversed : all.substr(0, c.size));
    // The list holds just v, which is not among the 21 letters, so the size of the group is the
    // one thing that can get the insertion refused.
    Fill("v");
    std::vector<CControl*> fresh = Group(all.substr(0, c.size));
    list->InsertAfter(controls['v'], fresh.data(), static_cast<UINT32>(fresh.size()));
    EXPECT_EQ(Order(), c.applied ? "v" + all.substr(0, c.size) : "v");
  }
}

// Unlike DropFocus and Clear, which send a focus out while the main loop runs, taking the run out
// drops the focus silently. Callers of RemoveList get no notice through the sink.
TEST_F(FocusLists, RemovingTheRunWithTheFocusLeavesNoFocus) {
  Fill("abcde");
  list->SetFocus(controls['c']);
  log.clear();
  CControl* run[] = {controls['c'], controls['d']};
  list->RemoveList(controls['b'], run, 2);
  EXPECT_EQ(list->Current, nullptr);
  EXPECT_EQ(Taken(), "") << "the removal tells nobody";
  EXPECT_EQ(Order(), "abe");
}

TEST_F(FocusLists, NavigateFindsTheNodeOfEachKindOrLeavesTheOutValue) {
  Fill("abcd");
  // Leaves a and c enabled, b and d disabled, which is what tells the kinds apart below.
  list->AddControl(controls['b'], 0);
  list->AddControl(controls['d'], 0);
  EXPECT_EQ(Order(), "abcd") << "a control added again only changes its flag";
  list->SetFocus(controls['c']);
  struct Case {
    UINT32 kind;
    bool withFocus;
    char found;  // 0: out unchanged
  };
  // With the focus on c, kind 1 passes disabled b and gives a, while kind 2 finds nothing because
  // just disabled d follows. Kind 4 gives d although it is disabled, and kind 5 gives c, the last
  // enabled one. Kinds 1, 2 and 7 need a focus; 5 and 6 do not. The numbers 0 and 8 find nothing.
  const Case cases[] = {
      {1, true, 'a'}, {2, true, 0}, {3, true, 'a'}, {4, true, 'd'}, {5, true, 'c'}, {6, true, 'a'},  {7, true, 'c'},
      {0, true, 0},   {8, true, 0}, {1, false, 0},  {2, false, 0},  {7, false, 0},  {5, false, 'c'}, {6, false, 'a'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.withFocus ? " focused" : " unfocused"));
    if (c.withFocus)
      list->SetFocus(controls['c']);
    else
      list->DropFocus(controls['c']);
    // Starts as a control outside the list, so an untouched out value shows as "z" and cannot be
    // taken for a result.
    CControl* out = controls['z'];
    CControl* returned = list->Navigate(c.kind, &out);
    EXPECT_EQ(NameOf(out), c.found ? std::string(1, c.found) : "z");
    EXPECT_EQ(returned, c.found ? out : nullptr);
  }
  list->Clear();
  CControl* out = controls['z'];
  for (UINT32 kind = 1; kind <= 7; ++kind) list->Navigate(kind, &out);
  EXPECT_EQ(out, controls['z']) << "an empty list leaves it";
}

TEST_F(FocusLists, TheFocusMovesOnlyToEnabledMembersAndEveryChangeIsHeard) {
  Fill("abc");
  list->AddControl(controls['a'], 0);
  log.clear();
  struct Case {
    const char* name;
    std::function<void()> step;
    std::string events;
    char current;  // 0: none
  };
  // The steps run in order on one list, and the current control of one is the start of the next.
  // Setting the focus to its holder still sends out and in. Requests for a disabled member, a
  // stranger or null are ignored and leave c focused.
  const Case cases[] = {
      {"focus first skips the disabled", [&] { list->FocusFirst(); }, "b focus in", 'b'},
      {"to another", [&] { list->SetFocus(controls['c']); }, "b focus out; c focus in", 'c'},
      {"to itself", [&] { list->SetFocus(controls['c']); }, "c focus out; c focus in", 'c'},
      {"to a disabled member", [&] { list->SetFocus(controls['a']); }, "", 'c'},
      {"to a stranger", [&] { list->SetFocus(controls['z']); }, "", 'c'},
      {"to none", [&] { list->SetFocus(nullptr); }, "", 'c'},
      {"drop another's focus", [&] { list->DropFocus(controls['b']); }, "", 'c'},
      {"drop its own", [&] { list->DropFocus(controls['c']); }, "c focus out", 0},
      {"ensure: the first enabled", [&] { EXPECT_EQ(list->EnsureFocus(), list->FindNode(controls['b'])); },
       "b focus in", 'b'},
      {"ensure with an enabled focus keeps it", [&] { list->EnsureFocus(); }, "", 'b'},
      {"ensure after the focused one was disabled",
       [&] {
         // Adding a member again changes its flag without moving the focus, so EnsureFocus finds b
         // focused but disabled and goes on to c.
         list->AddControl(controls['b'], 0);
         list->EnsureFocus();
       },
       "b focus out; c focus in", 'c'},
      {"cleared while the main loop runs", [&] { list->Clear(); }, "c focus out", 0},
      {"cleared after the main loop stopped",
       [&] {
         // The refill enables a again, so it can take the focus. That focus line is dropped from
         // the log, leaving just what Clear does.
         Fill("abc");
         list->SetFocus(controls['a']);
         log.clear();
         // With the stop flag set, Clear drops the focus without telling the control. The flag is
         // put back at once so that later steps see a running loop.
         manager->MainStop = 1;
         list->Clear();
         manager->MainStop = 0;
       },
       "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.step();
    EXPECT_EQ(Taken(), c.events);
    EXPECT_EQ(NameOf(list->CurrentControl()), c.current ? std::string(1, c.current) : "none");
  }
}

// ---- controls that die ---------------------------------------------------------------------------

TEST_F(Input, AControlThatDiesLeavesTheDispatcherAndTheFocusList) {
  CControl* a = Widget(page, "a", 100, 100);
  CControl* b = Widget(page, "b", 200, 100);
  AddFocusableControl(manager, a, 1);
  AddFocusableControl(manager, b, 1);
  FocusFirstControl(manager);
  // No release follows, so a is hovered, captured and focused at the same time when it is removed
  // below.
  Run({{S::Move, 110, 110}, {S::Down, 110, 110}});
  ASSERT_EQ(dispatcher->Hovered, a);
  ASSERT_EQ(dispatcher->Captured, a);
  log.clear();
  // The tree held the last reference, so a dies at once. It gets no leave, release or focus out
  // beforehand.
  page->RemoveChild(a);
  EXPECT_EQ(Taken(), "a dies");
  EXPECT_EQ(dispatcher->Hovered, nullptr);
  EXPECT_EQ(dispatcher->Captured, nullptr);
  EXPECT_EQ(dispatcher->FocusList->Current, nullptr);
  EXPECT_EQ(dispatcher->FocusList->NodeCount, 1u);
  // The move enters b, but the release finds nothing captured. The key is dropped too: b is still
  // in the list, yet the focus did not pass to it.
  Run({{S::Move, 210, 110}, {S::Up, 210, 110}});
  dispatcher->FocusList->OnKeyAction(kActionSelect);
  EXPECT_EQ(Taken(), "b enter 10,10 b");
  // A button whose release closes the tree it lies in: its control lives until the dispatch ends.
  SpyOf(b)->onLeftUp = [](Spy* self) { self->GetControl()->GetParent()->RemoveChild(self->GetControl()); };
  Run({{S::Down, 210, 110}, {S::Up, 210, 110}});
  // The click still arrives after the release has taken b out of the tree, and the death comes
  // last. There is no "b focus in", since b had left the list by the time of the click.
  EXPECT_EQ(Taken(), "b down 10,10 b; b up 10,10 b; b click 10,10 b; b dies");
  EXPECT_EQ(dispatcher->FocusList->NodeCount, 0u);
  // The root itself.
  CControl* other = Make(nullptr, "other", 0, 0, 100, 100, nullptr, true);
  ASSERT_EQ(PushInputRoot(other), EFI_SUCCESS);
  // The root stack holds no reference, so this destroys the root and the dispatcher's Root becomes
  // null. The move and press that follow then reach nobody.
  other->Release();
  EXPECT_EQ(dispatcher->Root, nullptr);
  Run({{S::Move, 10, 10}, {S::Down, 10, 10}});
  EXPECT_EQ(Taken(), "other dies");
  // Its root died: the session's end finds no root current.
  PopInputRoot(nullptr);
  EXPECT_EQ(dispatcher->Root, page);
}

TEST_F(Input, SessionsPushAndPopTheirRootsAndTheOldRootComesBack) {
  // Repeated to show that the stack returns to a depth of 1 after each session.
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    CControl* sessionPage = Make(nullptr, "session", 0, 0, 1024, 768, nullptr, true);
    ASSERT_EQ(PushInputRoot(sessionPage), EFI_SUCCESS);
    EXPECT_EQ(dispatcher->Roots->Count(), 2u);
    Run({{S::Move, 10, 10}});
    EXPECT_EQ(Taken(), "session enter 10,10 session");
    PopInputRoot(sessionPage);
    EXPECT_EQ(dispatcher->Root, page);
    EXPECT_EQ(dispatcher->Roots->Count(), 1u);
    // Forgets the session's page as the hovered control, so the log holds nothing but its death.
    Run({{S::ClearHover}});
    sessionPage->Release();
    EXPECT_EQ(Taken(), "session dies");
  }
}

TEST_F(Input, ASessionThatEndsBeforeTheOneItStartedIsRefusedAndTheInnerKeepsItsRoot) {
  CControl* outer = Make(nullptr, "outer", 0, 0, 1024, 768, nullptr, true);
  CControl* inner = Make(nullptr, "inner", 0, 0, 1024, 768, nullptr, true);
  ASSERT_EQ(PushInputRoot(outer), EFI_SUCCESS);
  ASSERT_EQ(PushInputRoot(inner), EFI_SUCCESS);
  struct Case {
    const char* name;
    CControl* ending;
    EFI_STATUS status;
    CControl* root;  // afterwards
    UINT32 depth;
    std::string hover;  // of a move afterwards
  };
  // The stack starts as page, outer, inner. Ending outer first is refused and changes nothing: the
  // depth stays 3 and moves still go to inner. After inner ends, ending it again is refused
  // because outer is now on top. Once outer ends, the move hits the page, which has no sink.
  const Case cases[] = {
      {"the outer session ends first", outer, EFI_ACCESS_DENIED, inner, 3u, "inner enter 10,10 inner"},
      {"the inner session ends", inner, EFI_SUCCESS, outer, 2u, "outer enter 10,10 outer"},
      {"the inner session ends again", inner, EFI_ACCESS_DENIED, outer, 2u, "outer enter 10,10 outer"},
      {"the outer session ends", outer, EFI_SUCCESS, page, 1u, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PopInputRoot(c.ending), c.status);
    EXPECT_EQ(dispatcher->Root, c.root);
    EXPECT_EQ(dispatcher->Roots->Count(), c.depth);
    // The hover is cleared so that the next case's move gives one enter with no leave before it.
    Run({{S::Move, 10, 10}, {S::ClearHover}});
    EXPECT_EQ(Taken(), c.hover);
  }
  inner->Release();
  outer->Release();
  EXPECT_EQ(Taken(), "inner dies; outer dies") << "the stack kept no reference";
}

// ---- focus search and the active item ------------------------------------------------------------

TEST_F(Input, FocusSearchesSkipHiddenSubtreesAndLookIntoLinkedChildrenFirst) {
  // The children of box are, in order, hidden, group, nosink and tail. The searches below walk
  // this order in both directions.
  CControl* box = Make(page, "box", 0, 0, 500, 500);
  CControl* hidden = Make(box, "hidden", 0, 0, 10, 10);
  CControl* hiddenChild = Widget(hidden, "hidden.child", 0, 0);
  (void)hiddenChild;
  CControl* group = Make(box, "group", 0, 0, 10, 10);
  CControl* first = Widget(group, "group.first", 0, 0);
  CControl* linked = Widget(group, "group.linked", 0, 0);
  CControl* last = Widget(group, "group.last", 0, 0);
  CControl* noSink = Make(box, "nosink", 0, 0, 10, 10);
  // Has both focus flags but no sink, and the searches must pass it over.
  noSink->SetFocusable(1), noSink->SetFocusEnabled(1);
  CControl* tail = Widget(box, "tail", 0, 0);
  hidden->SetVisible(0);
  group->SetLinkedChild(linked);
  struct Case {
    const char* name;
    CControl* start;
    bool forward;
    std::string found;
  };
  // The start itself counts, so searching backward from tail finds tail. Group is not focusable,
  // so its children are tried, and the linked one is taken before the first. A null start finds
  // nothing, which is the answer ListSpy gets at either end of its rows.
  const Case cases[] = {
      {"forward: a hidden subtree is skipped, the linked child comes first", box->GetFirstChild(), true,
       "group.linked"},
      {"forward from a control without a sink", noSink, true, "tail"},
      {"backward from the end", tail, false, "tail"},
      {"backward from the control without a sink", noSink, false, "group.linked"},
      {"no start", nullptr, true, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CControl* r = c.forward ? box->FindFocusableForward(c.start) : box->FindFocusableBackward(c.start);
    EXPECT_EQ(NameOf(r), c.found);
  }
  // Without a linked child the children are searched from their ends.
  group->SetLinkedChild(nullptr);
  EXPECT_EQ(box->FindFocusableForward(group), first);
  EXPECT_EQ(box->FindFocusableBackward(group), last);
  // With the whole group disabled the forward search leaves it, passes nosink and reaches tail.
  // Backward there is just the hidden subtree left, so nothing is found.
  linked->SetFocusEnabled(0), first->SetFocusEnabled(0), last->SetFocusEnabled(0);
  EXPECT_EQ(box->FindFocusableForward(group), tail);
  EXPECT_EQ(box->FindFocusableBackward(noSink), nullptr);
}

TEST_F(Input, MessagesGoUpToTheNearestSinkOrDownTheWholeSubtreeInOrder) {
  CControl* top = Make(page, "top", 0, 0, 10, 10, nullptr, true);
  CControl* mid = Make(top, "mid", 0, 0, 10, 10);  // no sink
  CControl* leaf = Make(mid, "leaf", 0, 0, 10, 10, nullptr, true);
  Make(top, "leaf2", 0, 0, 10, 10, nullptr, true);
  log.clear();
  // The search starts above the control it is called on: leaf has a sink but does not hear its own
  // message.
  leaf->PostToAncestorSink(5);
  EXPECT_EQ(Taken(), "top message 5") << "a parent without a sink is passed over";
  top->PostToAncestorSink(6);
  EXPECT_EQ(Taken(), "") << "no ancestor with a sink";
  // A broadcast includes the control it starts from and goes depth first, so leaf under mid comes
  // before leaf2. Mid has no sink but its children are still reached.
  top->BroadcastMessage(7);
  EXPECT_EQ(Taken(), "top message 7; leaf message 7; leaf2 message 7");
}

class ActiveSpy final : public Spy {
 public:
  using Spy::Spy;
  // Reads the control's flag during the call, so the expected words also check that the mark is
  // changed before the sink is told.
  void OnActiveItemChanged() override { Note(name + (Control->IsActiveItem ? " active" : " inactive")); }
};

TEST_F(Input, TheActiveItemIsTheEndOfTheLinkedChildChain) {
  CControl* tracker = Make(page, "tracker", 0, 0, 10, 10);
  CControl* row = Make(tracker, "row", 0, 0, 10, 10, new ActiveSpy("row"));
  CControl* cell = Make(row, "cell", 0, 0, 10, 10, new ActiveSpy("cell"));
  CControl* other = Make(tracker, "other", 0, 0, 10, 10, new ActiveSpy("other"));
  tracker->SetLinkedChild(row);
  row->SetLinkedChild(cell);
  tracker->UpdateActiveItem();
  EXPECT_EQ(Taken(), "") << "only a tracking control marks one";
  // The same links gave no mark a moment ago; this flag alone makes the cases below produce one.
  tracker->TracksActiveItem = 1;
  struct Case {
    const char* name;
    CControl* linked;
    std::string events;
    CControl* active;
  };
  // The link from row to cell stays set throughout, so pointing the tracker at row leads on to
  // cell. Other has no linked child and is therefore the end itself. An update with an unchanged
  // chain still takes the mark off and sets it again, which sinks hear as two changes.
  const Case cases[] = {
      {"the chain's end", row, "cell active", cell},
      {"again: the old mark goes first", row, "cell inactive; cell active", cell},
      {"another chain", other, "cell inactive; other active", other},
      {"no chain: no mark", nullptr, "other inactive", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker->SetLinkedChild(c.linked);
    tracker->UpdateActiveItem();
    EXPECT_EQ(Taken(), c.events);
    EXPECT_EQ(tracker->ActiveItem, c.active);
  }
}

}  // namespace
