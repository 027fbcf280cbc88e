// The widget root and widget base as the screen and the control tree show them: the frame's three
// passes composed into the frame buffer, the inner control kept inside the margins, the layout
// attributes a widget applies, its state look, the messages it sends up the tree for focus, hover
// and navigation keys, the cursor it changes, scrolling a child into view, and the left button
// routed to the armed gesture or the parent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BoardPointer.h"
#include "BoardProtocols.h"
#include "EngineServices.h"
#include "UiElementNode.h"
#include "ValueDescriptor.h"
#include "board/Board.h"
#include "board/BoardImage.h"
#include "board/PointerDevice.h"
#include "gui/runtime/Animation.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/LayoutAttributes.h"
#include "gui/widget/WidgetBase.h"
#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/ImageBuilder.h"
#include "uefi/Guids.h"

namespace {

std::vector<std::string>* gLog = nullptr;
void Note(const std::string& line) {
  if (gLog) gLog->push_back(line);
}

// A container's sink: records the messages and presses that reach it and keeps them.
class SpySink : public CEventSink {
 public:
  explicit SpySink(const char* name) : name(name) {}
  void OnMessage(UINTN message) override {
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%llx", name.c_str(), static_cast<unsigned long long>(message));
    Note(text);
  }
  void OnLeftDown(INT32, INT32, UINT32, CControl*) override { Note(name + " press"); }
  void OnLeftUp(INT32, INT32, UINT32, CControl*) override { Note(name + " release"); }
  std::string name;
};

// The rules every expected pixel is written with: premultiplied, src-over.
uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 255; }
// A colour at coverage 0..1 (anti-aliased edge), premultiplied, over an opaque colour.
uint32_t OverOpaque(uint32_t colour, double coverage, uint32_t below) {
  double a = Channel(colour, 24) / 255.0 * coverage;
  uint32_t out = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) {
    double v = Channel(colour, shift) * a + Channel(below, shift) * (1 - a);
    out |= uint32_t(v + 0.5) << shift;
  }
  return out;
}

constexpr uint64_t kMs = 10'000;  // clock ticks

// Slot 0 of the mouse listeners, standing for the input dispatcher: the left press and release go
// to the target control (which hands them to its sink, or up the tree).
class PressRouter : public CMouseListener {
 public:
  void LeftDown(INT32 x, INT32 y, UINT32 flags) override {
    if (!target) return;
    CControl* parent = target->GetParent();
    target->OnLeftDown(x, y, flags, target);
    fronts = parent != nullptr && parent->GetLastChild() == target;
  }
  void LeftUp(INT32 x, INT32 y, UINT32 flags) override {
    if (target) target->OnLeftUp(x, y, flags, target);
  }
  CControl* target = nullptr;
  bool fronts = false;
};

// Resource images as small BMPs 1 + index % 64 pixels wide, so that every index has its own
// picture before any other image format decodes. Installed ahead of the board's own protocol.
struct TestResources {
  IMAGE_RESOURCE_PROTOCOL protocol{};
  std::vector<tools::Bytes> handed;
  static TestResources* self;
  static EFI_STATUS EFIAPI GetImage(IMAGE_RESOURCE_PROTOCOL*, const EFI_GUID*, UINT16 Index, UINT8** Image,
                                    UINTN* Size) {
    tools::Picture picture(1 + Index % 64, 2);
    self->handed.push_back(tools::EncodeBmp(picture, 24));
    *Image = self->handed.back().data();
    *Size = self->handed.back().size();
    return EFI_SUCCESS;
  }
};
TestResources* TestResources::self = nullptr;

class WidgetTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    driverboot::DriverTest::SetUp();
    gLog = &log;
    TestResources::self = &resources;
    resources.handed.reserve(1000);
    resources.protocol.GetImage = TestResources::GetImage;
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(hosted::BootServices()->InstallProtocolInterface(&handle, &gImageResourceProtocolGuid,
                                                               EFI_NATIVE_INTERFACE, &resources.protocol),
              EFI_SUCCESS);
    hosted::RunBoot([] {
      board::BoardInstance instance;
      ASSERT_TRUE(board::InstallBoard("demo", &instance));
    });
    VOID* found = nullptr;
    ASSERT_FALSE(EFI_ERROR(PlatformServices.BootServices->LocateProtocol(
        const_cast<EFI_GUID*>(&gEfiGraphicsOutputProtocolGuid), nullptr, &found)));
    gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(found);
    manager = GetEventManager();
    AttachScreenBuffer(gop);
    root = new CControl(nullptr);
    root->SetWidth(INT32(gop->Mode->Info->HorizontalResolution));
    root->SetHeight(INT32(gop->Mode->Info->VerticalResolution));
    root->SetBackgroundColour(kGrey);
    cursor = new CControl(root);
    cursor->SetWidth(32), cursor->SetHeight(32), cursor->SetShowImage(1);
    ASSERT_TRUE(AttachCompositorRoot(root, cursor, nullptr));
  }
  void TearDown() override {
    gLog = nullptr;
    root->Release();
    driverboot::DriverTest::TearDown();
  }
  // A widget of the class under Parent at (x, y), w × h; the factory's reference dropped.
  template <typename W>
  W* Make(CControl* parent, INT32 x, INT32 y, INT32 w, INT32 h) {
    W* widget = new W(parent);
    widget->Release();
    CControl* c = widget->GetControl();
    c->SetX(x), c->SetY(y), c->SetWidth(w), c->SetHeight(h);
    return widget;
  }
  CControl* Container(CControl* parent, const char* name) {
    CControl* c = new CControl(parent);
    c->SetSink(new SpySink(name));
    return c;
  }
  uint32_t Pixel(INT32 x, INT32 y) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL p = {};
    gop->Blt(gop, &p, EfiBltVideoToBltBuffer, UINTN(x), UINTN(y), 0, 0, 1, 1, 0);
    return 0xFF000000u | (uint32_t(p.Red) << 16) | (uint32_t(p.Green) << 8) | p.Blue;
  }
  // The attribute list the layout tables would give a node with these rows.
  LayoutAttribute* Attributes(const std::vector<std::pair<UINT32, uint64_t>>& values) {
    std::vector<LayoutAttributeRow> rows;
    for (auto [id, value] : values) {
      LayoutAttributeRow row{7, id, {}};
      std::memcpy(row.Value, &value, sizeof value);
      rows.push_back(row);
    }
    rows.push_back({7, 0, {}});
    LayoutAttribute* list = nullptr;
    EXPECT_FALSE(EFI_ERROR(BuildLayoutAttributeList(&list, rows.data())));
    lists.push_back(list);
    return list;
  }
  LayoutAttribute* GuidAttribute(UINT32 id, const EFI_GUID& guid, std::vector<std::pair<UINT32, uint64_t>> more = {}) {
    std::vector<LayoutAttributeRow> rows;
    LayoutAttributeRow row{7, id, {}};
    std::memcpy(row.Value, &guid, sizeof guid);
    rows.push_back(row);
    for (auto [mid, value] : more) {
      LayoutAttributeRow r{7, mid, {}};
      std::memcpy(r.Value, &value, sizeof value);
      rows.push_back(r);
    }
    rows.push_back({7, 0, {}});
    LayoutAttribute* list = nullptr;
    EXPECT_FALSE(EFI_ERROR(BuildLayoutAttributeList(&list, rows.data())));
    lists.push_back(list);
    return list;
  }
  void FreeLists() {
    for (LayoutAttribute*& list : lists) FreeLayoutAttributeList(&list);
    lists.clear();
  }
  void Pass() { RunMessageLoopPass(manager); }
  // The board's pointer device as the event manager's source, and the press router in slot 0.
  void StartPointer() {
    VOID* device = nullptr;
    ASSERT_FALSE(EFI_ERROR(PlatformServices.BootServices->LocateProtocol(
        const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), nullptr, &device)));
    manager->PointerSource = new CPointerSource(static_cast<BOARD_POINTER_PROTOCOL*>(device));
    ASSERT_EQ(AddMouseListener(manager, &router), 0u);
    GetTscTicksPerSecond();
  }
  // One pass of the main loop Ms milliseconds after the last, the device's changes at its start.
  void PassAfter(uint64_t ms, const std::function<void(uint64_t)>& changes = {}) {
    next += ms * kMs;
    hosted::clock::AdvanceTo(next);
    hosted::events::SetExternalDeadline(next + kMs);
    if (changes) changes(next);
    RunMessageLoopPass(manager);
  }
  // Press at the first point, a move to each further point every StepMs, release where it ended.
  void Stroke(const std::vector<std::pair<INT32, INT32>>& path, uint64_t stepMs) {
    next = (hosted::clock::Now() / kMs + 2) * kMs;
    PassAfter(0, [&](uint64_t t) {
      board::pointer::Move(path[0].first, path[0].second, t);
      board::pointer::Press(board::pointer::Button::Left, t);
    });
    for (size_t i = 1; i < path.size(); ++i)
      PassAfter(stepMs, [&](uint64_t t) { board::pointer::Move(path[i].first, path[i].second, t); });
    PassAfter(stepMs, [](uint64_t t) { board::pointer::Release(t); });
  }

  static constexpr uint32_t kGrey = 0xFF808080;
  TestResources resources;
  PressRouter router;
  uint64_t next = 0;
  std::vector<std::string> log;
  std::vector<LayoutAttribute*> lists;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  CEventManager* manager = nullptr;
  CControl* root = nullptr;
  CControl* cursor = nullptr;
};

// Each channel within Tolerance of the expected pixel.
::testing::AssertionResult Near(uint32_t got, uint32_t expected, int tolerance = 3) {
  for (int shift = 0; shift < 24; shift += 8) {
    int d = int(Channel(got, shift)) - int(Channel(expected, shift));
    if (d > tolerance || d < -tolerance) {
      char text[64];
      std::snprintf(text, sizeof text, "got %06X, expected %06X", got & 0xFFFFFF, expected & 0xFFFFFF);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(WidgetTest, TheFrameDrawsShadowThenOutlineThenFillAsItsFlagsSay) {
  // A 100 × 60 widget root at (100, 100): its frame lies 10 px in, the one-pixel outline centred on
  // the frame's edge (half on local column 9, half on 10), the fill from column 10 on.
  const uint32_t fill = 0x80FFFFFF, outline = 0xFF404040;
  const uint32_t halfOutline = OverOpaque(outline, 0.5, kGrey);
  struct Case {
    const char* name;
    BOOLEAN shadow, border, fill;
    INT32 radius;
    uint32_t outside, edge, inner, corner;  // local (5, 30), (9, 30), (10, 30), (10, 10)
  } cases[] = {
      {"the root's look: outline and fill", 0, 1, 1, 0, kGrey, halfOutline, OverOpaque(fill, 1, halfOutline),
       OverOpaque(fill, 1, OverOpaque(outline, 0.75, kGrey))},
      {"outline alone", 0, 1, 0, 0, kGrey, halfOutline, halfOutline, OverOpaque(outline, 0.75, kGrey)},
      {"fill alone", 0, 0, 1, 0, kGrey, kGrey, OverOpaque(fill, 1, kGrey), OverOpaque(fill, 1, kGrey)},
      {"round corners leave the corner pixel out", 0, 1, 1, 5, kGrey, halfOutline, OverOpaque(fill, 1, halfOutline),
       kGrey},
      {"nothing", 0, 0, 0, 0, kGrey, kGrey, kGrey, kGrey},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* widget = Make<CWidgetRoot>(root, 100, 100, 100, 60);
    CControl* c = widget->GetControl();
    widget->CornerRadius = k.radius;
    c->SetDrawShadow(k.shadow), c->SetDrawBorder(k.border), c->SetDrawFill(k.fill);
    Pass();
    EXPECT_TRUE(Near(Pixel(105, 130), k.outside));
    EXPECT_TRUE(Near(Pixel(109, 130), k.edge));
    EXPECT_TRUE(Near(Pixel(110, 130), k.inner));
    EXPECT_TRUE(Near(Pixel(150, 130), k.fill ? OverOpaque(fill, 1, kGrey) : kGrey)) << "the middle";
    EXPECT_TRUE(Near(Pixel(110, 110), k.corner)) << "the frame's top-left pixel";
    EXPECT_TRUE(Near(Pixel(190, 130), k.edge)) << "the right edge mirrors the left";
    root->RemoveChild(c);
  }
}

TEST_F(WidgetTest, AFrameWithoutAreaDrawsItsOutlineAsALineOrNothing) {
  // Twice the inset in both directions leaves the frame a point: nothing of it is drawn. Twice the
  // inset across and more down leaves it a vertical line at local column 10 from row 10 to row
  // 30, whose one-pixel outline covers half of columns 9 and 10 and stops at its ends.
  const uint32_t halfOutline = OverOpaque(0xFF404040, 0.5, kGrey);
  struct Case {
    const char* name;
    INT32 width, height, radius;
    bool line;
  } cases[] = {
      {"a point", 20, 20, 0, false},
      {"a point with round corners", 20, 20, 5, false},
      {"a line", 20, 40, 0, true},
      {"a line with round corners", 20, 40, 5, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* widget = Make<CWidgetRoot>(root, 100, 100, k.width, k.height);
    CControl* c = widget->GetControl();
    widget->CornerRadius = k.radius;
    c->SetDrawShadow(1), c->SetDrawBorder(1), c->SetDrawFill(1);
    Pass();
    for (INT32 y = 100; y < 100 + k.height; ++y)
      for (INT32 x = 100; x < 100 + k.width; ++x) {
        bool outlined = k.line && (x == 109 || x == 110) && y >= 110 && y < 130;
        ASSERT_TRUE(Near(Pixel(x, y), outlined ? halfOutline : kGrey, 1)) << x << "," << y;
      }
    root->RemoveChild(c);
  }
}

TEST_F(WidgetTest, TheShadowIsAnOuterBlurOfTheInsetLessTwo) {
  auto* widget = Make<CWidgetRoot>(root, 100, 100, 100, 60);
  CControl* c = widget->GetControl();
  c->SetDrawShadow(1), c->SetDrawBorder(0), c->SetDrawFill(0);
  Pass();
  // Radius 8: dark outside the frame, fading with the distance; nothing inside it.
  const uint32_t near = Pixel(108, 130), far = Pixel(102, 130);
  EXPECT_LT(Channel(near, 0), 0x80u);
  EXPECT_LT(Channel(near, 0), Channel(far, 0));
  EXPECT_EQ(Pixel(150, 130), kGrey) << "an outer blur leaves the shape itself alone";
  EXPECT_EQ(Pixel(80, 130), kGrey) << "beyond the control";
  // The widget base's inset 3 gives radius 1: a shadow one or two pixels wide.
  auto* base = Make<CWidgetBase>(root, 300, 100, 100, 60);
  base->ShadowColour = 0xFF000000;
  base->GetControl()->SetDrawShadow(1);
  Pass();
  EXPECT_LT(Channel(Pixel(302, 130), 0), 0x80u);
  EXPECT_TRUE(Near(Pixel(300, 130), kGrey));
  EXPECT_EQ(Pixel(350, 130), kGrey);
}

TEST_F(WidgetTest, TheDrawPassAttributesTurnOnFillOutlineAndShadow) {
  // The base draws nothing of its own until the attributes turn the passes on; its colours come
  // from the normal look's entries.
  const uint32_t fill = 0xFF2060A0, outline = 0xFFE0E0E0;
  struct Case {
    UINT32 id;
    bool middleFilled, edgeOutlined, shadowOutside;
  } cases[] = {{0, false, false, false},
               {kAttrDrawFill, true, false, false},
               {kAttrDrawOutline, false, true, false},
               {kAttrDrawShadow, false, false, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    auto* widget = Make<CWidgetBase>(root, 100, 100, 100, 60);
    widget->FrameInset = 10;
    std::vector<std::pair<UINT32, uint64_t>> values = {{kAttrFillColourFirst + kLookNormal, fill},
                                                       {kAttrOutlineColourFirst + kLookNormal, outline}};
    if (k.id != 0) values.push_back({k.id, 1});
    widget->ApplyAttributes(Attributes(values));
    widget->UpdateStateLook();
    Pass();
    EXPECT_EQ(Pixel(150, 130) == fill, k.middleFilled);
    EXPECT_EQ(bool(Near(Pixel(109, 130), OverOpaque(outline, 0.5, kGrey))), k.edgeOutlined);
    EXPECT_EQ(Pixel(105, 130) != kGrey, k.shadowOutside);
    root->RemoveChild(widget->GetControl());
    FreeLists();
  }
}

TEST_F(WidgetTest, TheInnerControlStaysInsideTheMargins) {
  auto* framed = Make<CWidgetRoot>(root, 0, 0, 200, 100);
  CControl* inner = framed->GetInnerControl();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetParent(), framed->GetControl());
  EXPECT_TRUE(inner->GetClipChildren());
  EXPECT_EQ(inner->GetX(), 30);
  EXPECT_EQ(inner->GetY(), 30);
  EXPECT_EQ(inner->GetWidth(), 140);
  EXPECT_EQ(inner->GetHeight(), 40);
  framed->GetControl()->SetWidth(90);
  EXPECT_EQ(inner->GetWidth(), 30);

  auto* plain = Make<CWidgetBase>(root, 0, 0, 200, 100);
  inner = plain->GetInnerControl();
  EXPECT_EQ(inner->GetX(), 0);
  EXPECT_EQ(inner->GetY(), 0);
  EXPECT_EQ(inner->GetWidth(), 200);
  EXPECT_EQ(inner->GetHeight(), 100);
  // The margins place the inner control and set both margins; the size rule keeps its own margins.
  plain->ApplyAttributes(Attributes({{kAttrHorizontalMargin, 12}, {kAttrVerticalMargin, 7}}));
  EXPECT_EQ(inner->GetX(), 12);
  EXPECT_EQ(inner->GetY(), 7);
  EXPECT_EQ(inner->HorizontalMargin, 12);
  EXPECT_EQ(plain->GetControl()->VerticalMargin, 7);
  plain->MarginX = 5;
  plain->GetControl()->SetWidth(50);
  EXPECT_EQ(inner->GetWidth(), 40);
  FreeLists();
}

TEST_F(WidgetTest, MessagesGoToTheNearestAncestorSinkAndOnlyFocusMessagesGoFurther) {
  // outer container > inner container > a control without a sink > widget.
  CControl* outer = Container(root, "outer");
  CControl* inner = Container(outer, "inner");
  CControl* bare = new CControl(inner);
  auto* widget = Make<CWidgetBase>(bare, 0, 0, 10, 10);
  auto* child = Make<CWidgetBase>(widget->GetInnerControl(), 0, 0, 5, 5);
  struct Case {
    UINTN message;
    std::vector<std::string> reached;
  } cases[] = {
      {0x900C, {"inner 0x900c"}},
      {0x10001, {"inner 0x10001"}},
      {0x10002, {"inner 0x10002"}},
      {0x10003, {}},
      {0x9006, {}},
      {3, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    log.clear();
    widget->OnMessage(k.message);
    EXPECT_EQ(log, k.reached);
    // From a widget inside a widget, the message passes through the outer widget's own forwarding.
    log.clear();
    child->GetControl()->PostToAncestorSink(k.message);
    EXPECT_EQ(log, k.reached);
  }
}

TEST_F(WidgetTest, RunEditsReachTheFocusListThroughTheKeyListeners) {
  CFocusList* list = GetInputDispatcher()->FocusList;
  ASSERT_NE(list, nullptr);
  auto* widget = Make<CWidgetBase>(root, 0, 0, 10, 10);
  std::vector<CControl*> c;
  for (int i = 0; i < 4; ++i) c.push_back(new CControl(root));
  auto order = [&] {
    std::string names;
    for (FocusNode* n = list->First; n; n = n->Next)
      for (size_t i = 0; i < c.size(); ++i)
        if (n->Control == c[i]) names += char('a' + i);
    return names;
  };
  list->Clear();
  for (int i = 0; i < 3; ++i) list->AddControl(c[i], 1);
  ASSERT_EQ(order(), "abc");
  CControl* moved[] = {c[2], c[1]};
  widget->BroadcastMoveGroup(moved, 2);
  EXPECT_EQ(order(), "acb");
  CControl* added[] = {c[3]};
  widget->BroadcastInsertAfter(c[0], added, 1);
  EXPECT_EQ(order(), "adcb");
  CControl* gone[] = {c[3], c[2]};
  widget->BroadcastRemoveList(c[0], gone, 2);
  EXPECT_EQ(order(), "ab");
  list->Clear();
}

TEST_F(WidgetTest, KeyActionsBecomeNavigationMessagesAndFocusAndHoverAreToldUpTheTree) {
  CControl* page = Container(root, "page");
  auto* widget = Make<CWidgetBase>(page, 0, 0, 10, 10);
  struct Case {
    UINT32 action;
    const char* message;  // null: not handled
  } cases[] = {{1, "page 0x9006"},  {2, "page 0x9007"}, {3, "page 0x9008"}, {4, "page 0x9009"},
               {5, "page 0x9010"},  {6, "page 0x9011"}, {7, "page 0x900d"}, {18, "page 0x9012"},
               {19, "page 0x9013"}, {8, nullptr},       {9, nullptr},       {13, nullptr}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.action);
    log.clear();
    EXPECT_EQ(widget->OnKeyAction(k.action), k.message != nullptr);
    EXPECT_EQ(log, k.message ? std::vector<std::string>{k.message} : std::vector<std::string>{});
  }
  log.clear();
  widget->GetControl()->SetFocus();
  EXPECT_TRUE(widget->Focused);
  EXPECT_EQ(gLastFocusedControl, widget->GetControl());
  widget->GetControl()->KillFocus();
  EXPECT_FALSE(widget->Focused);
  // Entering twice without leaving tells the page once.
  widget->OnMouseEnter(1, 1, 0, widget->GetControl());
  widget->OnMouseEnter(2, 2, 0, widget->GetControl());
  EXPECT_EQ(widget->Hover, 1);
  widget->OnMouseLeave(3, 3, 0, widget->GetControl());
  EXPECT_EQ(log, (std::vector<std::string>{"page 0x10001", "page 0x10002", "page 0x10003", "page 0x10004"}));
  // The last focused control goes with its widget.
  widget->GetControl()->SetFocus();
  page->RemoveChild(widget->GetControl());
  EXPECT_EQ(gLastFocusedControl, nullptr);
}

TEST_F(WidgetTest, OnlyAFocusableWidgetWithACallbackAndANodeChangesTheCursor) {
  gfx::Bitmap* hand = LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, kCursorHandImage);
  gfx::Bitmap* arrow = LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, kCursorArrowImage);
  ASSERT_NE(hand, nullptr);
  ASSERT_NE(hand, arrow);
  UiElementNode node = {};
  int callback = 0;
  struct Case {
    const char* name;
    bool withCallback;
    UiElementNode* node;
    bool focusable;
    bool changes;
  } cases[] = {
      {"all three", true, &node, true, true},
      {"no callback", false, &node, true, false},
      {"no node", true, nullptr, true, false},
      {"the node -1", true, reinterpret_cast<UiElementNode*>(~UINTN(0)), true, false},
      {"not focusable", true, &node, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cursor->SetImageFromFvFile(&gUiResourcesFileGuid, kCursorArrowImage);
    auto* widget = Make<CWidgetBase>(root, 0, 0, 10, 10);
    if (k.withCallback) widget->SetEventCallback(&callback);
    widget->SetElementNode(k.node);
    widget->SetFocusable(k.focusable);
    widget->OnMouseEnter(1, 1, 0, widget->GetControl());
    EXPECT_EQ(cursor->GetImageBitmap() == hand, k.changes);
    widget->OnMouseLeave(1, 1, 0, widget->GetControl());
    EXPECT_EQ(cursor->GetImageBitmap(), arrow);
    root->RemoveChild(widget->GetControl());
  }
}

TEST_F(WidgetTest, StatesShowHideAndDisable) {
  auto* widget = Make<CWidgetBase>(root, 0, 0, 10, 10);
  CControl* c = widget->GetControl();
  struct Case {
    INT32 state;
    BOOLEAN visible, focusEnabled;
  } cases[] = {{kWidgetHidden, 0, 0}, {kWidgetDisabled, 1, 0}, {kWidgetNormal, 1, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    widget->SetState(k.state);
    EXPECT_EQ(widget->GetState(), k.state);
    EXPECT_EQ(c->IsVisible(), k.visible);
    EXPECT_EQ(c->FocusEnabled, k.focusEnabled);
  }
}

TEST_F(WidgetTest, TheStateLookTakesTheLooksColoursAndZeroKeepsTheCurrentOne) {
  auto* widget = Make<CWidgetBase>(root, 0, 0, 10, 10);
  struct Case {
    INT32 state, hover;
    BOOLEAN focused;
    uint32_t fill, border;
  } cases[] = {
      {kWidgetNormal, 0, 0, 0xFFFFFFFF, 0x33FFFFFF},
      {kWidgetNormal, 0, 1, 0xFFF2B700, 0x33FFFFFF},
      {kWidgetNormal, 1, 0, 0xFFF2B700, 0x33FFFFFF},
      // Disabled: fill entry 0 keeps the hover fill; the border takes the disabled entry.
      {kWidgetDisabled, 1, 1, 0xFFF2B700, 0x0CFFFFFF},
      // Hover and focus: both entries 0, both colours kept.
      {kWidgetNormal, 1, 1, 0xFFF2B700, 0x0CFFFFFF},
      {kWidgetNormal, 0, 0, 0xFFFFFFFF, 0x33FFFFFF},
  };
  for (const Case& k : cases) {
    widget->State = k.state, widget->Hover = k.hover, widget->Focused = k.focused;
    widget->GetControl()->ClearChanged();
    const uint32_t before = widget->FillColour;
    widget->UpdateStateLook();
    EXPECT_EQ(widget->FillColour, k.fill) << k.state << k.hover << int(k.focused);
    EXPECT_EQ(widget->BorderColour, k.border) << k.state << k.hover << int(k.focused);
    if (before != k.fill) { EXPECT_TRUE(widget->GetControl()->IsChanged()) << "a new colour redraws"; }
  }
}

TEST_F(WidgetTest, AttributesSetGeometryColoursFlagsAndValues) {
  auto* widget = Make<CWidgetBase>(root, 0, 0, 10, 10);
  CControl* c = widget->GetControl();
  widget->ApplyAttributes(Attributes({{kAttrX, 40},
                                      {kAttrY, 50},
                                      {kAttrWidth, 300},
                                      {kAttrHeight, 20},
                                      {kAttrTextColour, 0xFF112233},
                                      {kAttrBackgroundColour, 0xFF445566},
                                      {kAttrTextColourFocused, 0xFF000001},
                                      {kAttrTextColourDisabled, 0xFF000002},
                                      {kAttrTextColourHover, 0xFF000003},
                                      {kAttrTextColourHoverFocused, 0xFF000004},
                                      {kAttrBackgroundColourFocused, 0xFF000011},
                                      {kAttrBackgroundColourHover, 0xFF000013},
                                      {kAttrBackgroundColourHoverFocused, 0xFF000014},
                                      {kAttrBackgroundColourDisabled, 0xFF000012},
                                      {kAttrTextSize, 9},
                                      {kAttrAlignment, 5},
                                      {kAttrAlpha, 128},
                                      {kAttrAutoWidth, 1},
                                      {kAttrFocusable, 1},
                                      {kAttrLayoutWordFirst, 77},
                                      {kAttrLayoutWordLast, 78},
                                      {kAttrTracksActiveItem, 1},
                                      {kAttrKeyDelegation, 1},
                                      {kAttrActiveItemTextColour, 0xFF999999},
                                      {kAttrFillColourFirst + kLookDisabled, 0xFF0000AA},
                                      {kAttrOutlineColourFirst + kLookHoverFocused, 0xFF0000BB},
                                      {kAttrIconIndexFirst, 2561}}));
  EXPECT_EQ(c->GetX(), 40);
  EXPECT_EQ(c->GetY(), 50);
  EXPECT_EQ(c->GetWidth(), 300);
  EXPECT_EQ(c->GetHeight(), 20);
  EXPECT_EQ(c->GetTextColour(), 0xFF112233u);
  EXPECT_EQ(c->GetBackgroundColour(), 0xFF445566u);
  EXPECT_EQ(widget->TextColour[kLookNormal], 0xFF112233u);
  for (UINT32 look = 1; look < kLookCount; ++look) {
    // Text colours in look order; background colours focused, hover, hover-and-focused, disabled.
    EXPECT_EQ(widget->TextColour[look], 0xFF000000u + look) << look;
    EXPECT_EQ(widget->BackgroundColour[look], 0xFF000010u + look) << look;
  }
  EXPECT_EQ(widget->ExtraNumber, 9);
  EXPECT_EQ(widget->ExtraByte, 5);
  EXPECT_EQ(c->GetAlpha(), 128);
  EXPECT_TRUE(c->AutoWidth);
  EXPECT_FALSE(c->AutoHeight);
  EXPECT_TRUE(c->Focusable);
  EXPECT_EQ(widget->ExtraWords[0], 77);
  EXPECT_EQ(widget->ExtraWords[7], 78);
  EXPECT_EQ(widget->ExtraWords[1], 0);
  EXPECT_TRUE(c->TracksActiveItem);
  EXPECT_TRUE(c->KeyDelegation);
  EXPECT_EQ(widget->ExtraColour, 0xFF999999u);
  EXPECT_EQ(widget->FillByState[kLookDisabled], 0xFF0000AAu);
  EXPECT_EQ(widget->BorderByState[kLookHoverFocused], 0xFF0000BBu);
  EXPECT_EQ(widget->ExtraImageId[0].Index, 2561);
  EXPECT_EQ(widget->Attributes, lists.back());
  FreeLists();
}

TEST_F(WidgetTest, TheLastImageAttributeAppliedIsTheOneShown) {
  gfx::Bitmap* badge = LoadBitmapByFvFile(&board::kBadgeImageFiles[0], 1, 0);
  gfx::Bitmap* hand = LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, kCursorHandImage);
  ASSERT_NE(badge, nullptr);
  ASSERT_NE(badge, hand);
  auto* widget = Make<CWidgetBase>(root, 0, 0, 10, 10);
  CControl* c = widget->GetControl();
  // A whole firmware file, then an image of a resource file by index.
  widget->ApplyAttributes(GuidAttribute(kAttrImageFileNormal, board::kBadgeImageFiles[0]));
  EXPECT_EQ(c->GetImageBitmap(), badge);
  ASSERT_NE(widget->ImageFile[kLookNormal], nullptr);
  EXPECT_EQ(*widget->ImageFile[kLookNormal], board::kBadgeImageFiles[0]);
  widget->ApplyAttributes(
      GuidAttribute(kAttrImageFileNormal, board::kBadgeImageFiles[0], {{kAttrResourceIndexNormal, kCursorHandImage}}));
  // The GUID buffer still names the resource file: the index alone shows the image.
  EXPECT_EQ(c->GetImageBitmap(), hand);
  EXPECT_EQ(widget->ImageId[kLookNormal].Index, kCursorHandImage);
  // A hover image by index is stored and shown as it is applied; the focused firmware file too.
  widget->ApplyAttributes(
      GuidAttribute(kAttrImageFileFocused, board::kBadgeImageFiles[0], {{kAttrResourceIndexHover, kCursorArrowImage}}));
  EXPECT_EQ(widget->ImageFile[kLookNormal], nullptr) << "a new list frees the copies of the last one";
  ASSERT_NE(widget->ImageFile[kLookFocused], nullptr);
  EXPECT_EQ(widget->ImageId[kLookHover].Index, kCursorArrowImage);
  EXPECT_EQ(c->GetImageBitmap(), LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, kCursorArrowImage));
  FreeLists();
}

TEST_F(WidgetTest, ScrollingAChildIntoViewMovesTheContentToTheViewsStartOrEnd) {
  // A view at y 100, 200 high; content inside it at y 0; a child 300 high (taller than the view)
  // at content y 500.
  auto* widget = Make<CWidgetBase>(root, 0, 100, 400, 200);
  CControl* view = widget->GetControl();
  CControl* content = new CControl(view);
  content->SetWidth(400), content->SetHeight(2000);
  CControl* child = new CControl(content);
  child->SetX(30), child->SetY(500), child->SetWidth(100), child->SetHeight(300);
  struct Case {
    UINT32 axis, where;
    INT32 x, y;  // the content's place at the animation's end
  } cases[] = {
      {0, 1, 0, -490},  // the child's top 10 px below the view's top
      {0, 2, 0, -610},  // its bottom 10 px above the view's bottom: 500 - 610 + 300 = 190 = 200 - 10
      {1, 1, -20, 0},   // its left 10 px in
      {1, 2, 260, 0},   // its right 10 px in from the view's right (400)
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.axis) + "/" + std::to_string(k.where));
    content->SetX(0), content->SetY(0);
    widget->ScrollChildIntoView(content, child, view, 10, k.axis, k.where);
    EXPECT_TRUE(widget->ScrollTween->Timer.Running);
    EXPECT_EQ(widget->ScrollTarget, content);
    widget->OnAnimationStep(0, 0.5);
    EXPECT_EQ(content->GetX(), k.x / 2);
    EXPECT_EQ(content->GetY(), k.y / 2);
    widget->OnAnimationStep(0, 1.0);
    EXPECT_EQ(content->GetX(), k.x);
    EXPECT_EQ(content->GetY(), k.y);
    widget->ScrollTween->Timer.Running = 0;
  }
  // Through the animation manager on the virtual clock: ease-in cubic over 100 ms, so half-way in
  // time is an eighth of the way; the end is exact.
  content->SetX(0), content->SetY(0);
  next = (hosted::clock::Now() / kMs + 1) * kMs;
  widget->ScrollChildIntoView(content, child, view, 10, 0, 1);
  const INT32 slot = widget->ScrollTween->Timer.Slot;
  ASSERT_NE(slot, kNoAnimationSlot);
  PassAfter(50);
  EXPECT_LT(content->GetY(), -490 / 9);
  EXPECT_GT(content->GetY(), -490 / 6);
  PassAfter(60);
  EXPECT_EQ(content->GetY(), -490);
  EXPECT_FALSE(widget->ScrollTween->Timer.Running);
  // At once, vertically.
  content->SetX(0), content->SetY(0);
  widget->ScrollChildIntoViewNow(content, child, view, 10, 2);
  EXPECT_EQ(content->GetY(), -610);
  widget->ScrollChildIntoViewNow(content, child, view, 10, 1);
  EXPECT_EQ(content->GetY(), -490);
  widget->ScrollChildIntoViewNow(content, child, view, 10, 3);
  EXPECT_EQ(content->GetY(), -490) << "another place does nothing";
  // A scrolled control that dies while the animation runs is forgotten: the steps move nothing.
  CControl* doomed = new CControl(view);
  widget->ScrollChildIntoView(doomed, child, view, 10, 0, 1);
  view->RemoveChild(doomed);
  EXPECT_EQ(widget->ScrollTarget, nullptr);
  PassAfter(50);
  // The widget's end takes its animation out of the manager's table.
  ASSERT_EQ(GetAnimationManager()->Slots[slot], &widget->ScrollTween->Timer);
  root->RemoveChild(view);
  EXPECT_EQ(GetAnimationManager()->Slots[slot], nullptr);
}

TEST_F(WidgetTest, BindingsFreeWhatTheyReplace) {
  auto* widget = Make<CWidgetBase>(root, 0, 0, 10, 10);
  // Option lists of each kind the widget can be bound to, then the engine's data; the teardown's
  // pool check finds any left behind.
  for (INT32 kind : {201, 202, 205, 206, 211}) {
    SCOPED_TRACE(kind);
    auto* list = static_cast<OptionListDescriptor*>(AllocateZeroedBuffer(sizeof(OptionListDescriptor)));
    list->Kind = UINT32(kind);
    if (kind == 202) {
      list->Count = 2;
      list->Entries = AllocateZeroedBuffer(48);
    }
    widget->SetKind(kind);
    widget->BindOptionList(list);
    EXPECT_EQ(widget->OptionList, list);
    widget->BindOptionList(nullptr);  // the widget's release of the old one
  }
  widget->SetKind(202);
  widget->BindOptionList(AllocateZeroedBuffer(sizeof(OptionListDescriptor)));  // empty: no entries
  widget->BindEngineData(AllocateZeroedBuffer(12));
  widget->BindEngineData(AllocateZeroedBuffer(12));
  widget->SetFontFile(4, "abcd");
  ASSERT_NE(widget->FontFile, nullptr);
  EXPECT_EQ(std::memcmp(widget->FontFile, "abcd\0\0\0\0", 8), 0) << "a short value, the rest zero";
  widget->SetNormalImageSource(16, &board::kBadgeImageFiles[1], 0);
  widget->SetFocusedImageSource(16, &board::kBadgeImageFiles[1], 9);
  EXPECT_EQ(*widget->ImageFile[kLookNormal], board::kBadgeImageFiles[1]);
  EXPECT_EQ(*widget->ImageId[kLookFocused].File, board::kBadgeImageFiles[1]);
  EXPECT_EQ(widget->ImageId[kLookFocused].Index, 9);
  EXPECT_EQ(widget->GetControl()->GetImageBitmap(), nullptr) << "the sources are only stored";
  // The rest goes with the widget (its control dies with the tree).
}

TEST_F(WidgetTest, TheLeftButtonGoesToTheArmedGestureElseToTheParent) {
  // The board's pointer drives the loop; slot 0 stands for the input dispatcher and hands the left
  // press and release to the widget's control, as it would to the control under the pointer.
  StartPointer();
  CControl* page = Container(root, "page");
  struct Case {
    const char* name;
    BOOLEAN drag, resize, fling;
    std::vector<std::string> parentSees;
    bool front;  // brought to the front of its siblings by the press
    INT32 x, y;  // where the widget ends
    INT32 w, h;  // its size then
  } cases[] = {
      {"drag: follows the pointer, and the release also reaches the parent",
       1,
       0,
       0,
       {"page release"},
       true,
       160,
       130,
       50,
       40},
      {"drag wins over the others", 1, 1, 1, {"page release"}, true, 160, 130, 50, 40},
      {"resize: the size follows, its gesture alone", 0, 1, 0, {}, false, 100, 100, 110, 70},
      {"unarmed: the parent has the button, nothing moves",
       0,
       0,
       0,
       {"page press", "page release"},
       false,
       100,
       100,
       50,
       40},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* widget = Make<CWidgetBase>(page, 100, 100, 50, 40);
    Make<CWidgetBase>(page, 0, 0, 10, 10);  // a sibling above it
    widget->DragArmed = k.drag, widget->ResizeArmed = k.resize, widget->FlingArmed = k.fling;
    router.target = widget->GetControl();
    log.clear();
    // Six slow moves of (10, 5) from (110, 110): no fling, an exact end.
    Stroke({{110, 110}, {120, 115}, {130, 120}, {140, 125}, {150, 130}, {160, 135}, {170, 140}}, 200);
    CControl* c = widget->GetControl();
    EXPECT_EQ(router.fronts, k.front);
    EXPECT_EQ(c->GetX(), k.x);
    EXPECT_EQ(c->GetY(), k.y);
    EXPECT_EQ(c->GetWidth(), k.w);
    EXPECT_EQ(c->GetHeight(), k.h);
    EXPECT_EQ(log, k.parentSees);
    EXPECT_FALSE(widget->Drag.Capturing);
    EXPECT_FALSE(widget->Resize.Active);
    for (CMouseListener* l : manager->MouseListeners) EXPECT_TRUE(l == nullptr || l == &router) << "slots given back";
    CPointerCapture copy;
    EXPECT_EQ(widget->CopyGestureState(&copy), &copy);
    EXPECT_EQ(copy.Target, c);
    EXPECT_EQ(copy.PressX, k.drag ? 110 : 0) << "the drag's record, pressed only when it dragged";
    while (page->GetFirstChild()) page->RemoveChild(page->GetFirstChild());
  }
  // A fling-armed widget glides on after a fast stroke; a press stops the glide.
  auto* flung = Make<CWidgetBase>(page, 100, 100, 50, 40);
  flung->FlingArmed = 1;
  router.target = flung->GetControl();
  Stroke({{110, 110}, {130, 110}, {150, 110}, {170, 110}, {190, 110}, {210, 110}, {230, 110}}, 10);
  const INT32 released = flung->GetControl()->GetX();
  EXPECT_EQ(released, 220);
  EXPECT_TRUE(flung->Fling.Fling.Timer.Running);
  for (int i = 0; i < 20; ++i) PassAfter(10);
  EXPECT_GT(flung->GetControl()->GetX(), released) << "the fling carries it on";
  EXPECT_EQ(flung->GetControl()->GetY(), 100);
  const INT32 flingSlot = flung->Fling.Fling.Timer.Slot;
  ASSERT_NE(flingSlot, kNoAnimationSlot);
  page->RemoveChild(flung->GetControl());  // mid-glide
  EXPECT_EQ(GetAnimationManager()->Slots[flingSlot], nullptr);
  PassAfter(10);
}

}  // namespace
