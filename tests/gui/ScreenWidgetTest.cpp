// The screen widget on the screen with and without the board's drawing component: the window fitted
// around the component's picture with its title strip, the picture composed into the frame buffer
// where the component says it lies, a release that keeps the window on the screen and tells the
// component its new place, and a press that drags only from the frame.
#include "gui/widget/ScreenWidget.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BoardPointer.h"
#include "EngineServices.h"
#include "ForeignScreenProtocol.h"
#include "board/Board.h"
#include "board/ForeignScreen.h"
#include "board/PointerDevice.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"

namespace {

namespace foreign = board::foreignscreen;
constexpr uint64_t kMs = 10'000;  // clock ticks

// Slot 0 of the mouse listeners, standing for the input dispatcher: the press and release go to
// the window's control, which the pointer entered first.
class PressRouter : public CMouseListener {
 public:
  void LeftDown(INT32 x, INT32 y, UINT32 flags) override {
    target->OnMouseEnter(x, y, flags, target);
    target->OnLeftDown(x, y, flags, target);
  }
  void LeftUp(INT32 x, INT32 y, UINT32 flags) override { target->OnLeftUp(x, y, flags, target); }
  CControl* target = nullptr;
};

class ScreenWidgetTest : public driverboot::DriverTest {
 protected:
  void TearDown() override {
    if (root != nullptr) root->Release();
    driverboot::DriverTest::TearDown();
    foreign::Config() = foreign::Settings();
  }
  // Boots the board (with the component when the settings say so) and a screen-sized root.
  void Boot(bool component) {
    foreign::Config().present = component;
    hosted::RunBoot([] {
      board::BoardInstance instance;
      ASSERT_TRUE(board::InstallBoard("demo", &instance));
    });
    VOID* found = nullptr;
    ASSERT_FALSE(EFI_ERROR(PlatformServices.BootServices->LocateProtocol(
        const_cast<EFI_GUID*>(&gEfiGraphicsOutputProtocolGuid), nullptr, &found)));
    gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(found);
    AttachScreenBuffer(gop);
    root = new CControl(nullptr);
    root->SetWidth(INT32(gop->Mode->Info->HorizontalResolution));
    root->SetHeight(INT32(gop->Mode->Info->VerticalResolution));
    root->SetBackgroundColour(0xFF000000);
    ASSERT_TRUE(AttachCompositorRoot(root, nullptr, nullptr));
    gScreenWidth = gop->Mode->Info->HorizontalResolution;
    gScreenHeight = gop->Mode->Info->VerticalResolution;
    widget = new CScreenWidget(root);
    widget->Release();
  }
  uint32_t Pixel(INT32 x, INT32 y) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL p = {};
    gop->Blt(gop, &p, EfiBltVideoToBltBuffer, UINTN(x), UINTN(y), 0, 0, 1, 1, 0);
    return (uint32_t(p.Red) << 16) | (uint32_t(p.Green) << 8) | p.Blue;
  }
  struct Box {
    INT32 x, y, w, h;
    bool operator==(const Box&) const = default;
  };
  static Box Of(const CControl* c) { return {c->GetAbsoluteX(), c->GetAbsoluteY(), c->GetWidth(), c->GetHeight()}; }
  static size_t Calls(const std::string& member) {
    size_t n = 0;
    for (const std::string& line : hosted::EventLog::Lines())
      n += line.find("\"member\": \"ForeignScreen." + member + "\"") != std::string::npos;
    return n;
  }
  void Pass() { RunMessageLoopPass(GetEventManager()); }
  // One pass of the main loop Ms milliseconds after the last, the device's changes at its start.
  void PassAfter(uint64_t ms, const std::function<void(uint64_t)>& changes = {}) {
    next += ms * kMs;
    hosted::clock::AdvanceTo(next);
    hosted::events::SetExternalDeadline(next + kMs);
    if (changes) changes(next);
    Pass();
  }

  PressRouter router;
  uint64_t next = 0;

  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  CControl* root = nullptr;
  CScreenWidget* widget = nullptr;
};

TEST_F(ScreenWidgetTest, TheWindowFitsAroundTheComponentsPictureAndShowsIt) {
  // Both ways the component may hand its picture: into the widget's buffer or in one of its own.
  for (bool ownBuffer : {false, true}) {
    SCOPED_TRACE(ownBuffer ? "the component's buffer" : "the widget's buffer");
    foreign::Config().ownBuffer = ownBuffer;
    Boot(true);
    ASSERT_NE(widget->Component, nullptr);
    FitScreenWidgetToScreen(widget, 1, nullptr, 0);
    // The picture, 240 × 120 at (392, 300): a title a fifth of its height (24) above it, two pixels
    // of frame beside it and below it.
    EXPECT_EQ(widget->TitleHeight, 24u);
    EXPECT_EQ(Of(widget->GetControl()), (Box{390, 276, 244, 146}));
    EXPECT_EQ(Of(widget->PictureControl), (Box{392, 300, 240, 120}));
    EXPECT_EQ(widget->GetChildParentView(), widget->PictureControl);
    Pass();
    const std::vector<uint32_t> picture = foreign::Picture();
    struct Probe {
      INT32 x, y;
    } probes[] = {{392, 300}, {631, 300}, {500, 310}, {392, 419}, {631, 419}, {511, 330}};
    for (const Probe& p : probes) {
      EXPECT_EQ(Pixel(p.x, p.y), picture[size_t(p.y - 300) * 240 + size_t(p.x - 392)] & 0xFFFFFF) << p.x << "," << p.y;
    }
    EXPECT_EQ(Pixel(400, 280), 0xF08040u) << "the title strip is the window's own colour";
    EXPECT_EQ(Pixel(391, 350), 0xF08040u) << "the frame beside the picture";
    EXPECT_EQ(Pixel(389, 350), 0u) << "outside the window";
    EXPECT_EQ(Calls("ReadPixels"), 1u);
    root->Release();
    root = nullptr;
    driverboot::Stop();
    ASSERT_NE(driverboot::Start(), nullptr);
  }
}

TEST_F(ScreenWidgetTest, WithoutTheComponentTheWindowKeepsAZeroSizedPicture) {
  Boot(false);
  EXPECT_EQ(widget->Component, nullptr);
  FitScreenWidgetToScreen(widget, 1, nullptr, 0);
  EXPECT_EQ(widget->TitleHeight, 15u);
  EXPECT_EQ(Of(widget->GetControl()), (Box{-2, -15, 4, 17}));
  EXPECT_EQ(widget->PictureControl->GetWidth(), 0);
  EXPECT_EQ(widget->PictureControl->GetHeight(), 0);
  Pass();
  // A release only clamps the window onto the screen.
  widget->GetControl()->OnLeftUp(0, 0, 0, widget->GetControl());
  EXPECT_EQ(Of(widget->GetControl()), (Box{0, 0, 4, 17}));
}

TEST_F(ScreenWidgetTest, AComponentReportingNoHeightKeepsTheTitle) {
  foreign::Config().height = 0;
  Boot(true);
  FitScreenWidgetToScreen(widget, 1, nullptr, 0);
  EXPECT_EQ(widget->TitleHeight, 15u);
  EXPECT_EQ(Of(widget->GetControl()), (Box{390, 285, 244, 17}));
}

TEST_F(ScreenWidgetTest, AReleaseKeepsTheWindowOnTheScreenAndTellsTheComponentWhereItsPictureIs) {
  Boot(true);
  FitScreenWidgetToScreen(widget, 1, nullptr, 0);
  CControl* window = widget->GetControl();
  struct Case {
    const char* name;
    INT32 x, y;        // where the window was left
    INT32 endX, endY;  // where the release puts it
  } cases[] = {
      {"inside: stays", 100, 200, 100, 200},
      {"beyond the right and bottom edges", 900, 700, 1024 - 244, 768 - 146},
      {"beyond the left and top edges", -30, -5, 0, 0},
      {"exactly at the right edge", 1024 - 244, 0, 1024 - 244, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    window->SetX(k.x), window->SetY(k.y);
    window->OnLeftUp(0, 0, 0, window);
    EXPECT_EQ(window->GetX(), k.endX);
    EXPECT_EQ(window->GetY(), k.endY);
    // The picture's corner: two pixels in from the inner control's left, below the title.
    const foreign::Snapshot now = foreign::Current();
    EXPECT_EQ(now.x, k.endX + 2);
    EXPECT_EQ(now.y, k.endY + 24);
    EXPECT_EQ(now.x, widget->PictureControl->GetAbsoluteX());
    EXPECT_EQ(now.y, widget->PictureControl->GetAbsoluteY());
  }
  // Fitting again puts the window where the component now says its picture lies.
  FitScreenWidgetToScreen(widget, 0, nullptr, 0);
  EXPECT_EQ(window->GetX(), 1024 - 244);
  EXPECT_EQ(window->GetY(), 0);
}

TEST_F(ScreenWidgetTest, OnlyAPressOnTheFrameDragsTheWindow) {
  Boot(true);
  FitScreenWidgetToScreen(widget, 1, nullptr, 0);
  CControl* window = widget->GetControl();
  CControl* picture = widget->PictureControl;
  new CControl(root);  // a sibling above the window
  struct Case {
    const char* name;
    CControl* entered;
    bool drags;
  } cases[] = {{"on the picture", picture, false}, {"on the frame", window, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    root->MoveChildToBack(window);
    // The pointer enters the control the press lands on; the event climbs to the window's sink.
    k.entered->OnMouseEnter(0, 0, 0, k.entered);
    EXPECT_EQ(widget->PointerOnFrame, k.drags);
    k.entered->OnLeftDown(0, 0, 0, k.entered);
    EXPECT_TRUE(widget->Pressed);
    EXPECT_EQ(widget->Drag.Capturing, k.drags);
    EXPECT_EQ(root->GetLastChild() == window, k.drags) << "a drag brings the window to the front";
    k.entered->OnLeftUp(0, 0, 0, k.entered);
    EXPECT_FALSE(widget->Pressed);
    EXPECT_FALSE(widget->Drag.Capturing);
    EXPECT_FALSE(widget->DragArmed);
    EXPECT_FALSE(widget->PointerOnFrame);
  }
  // Dragged by the frame with the board's pointer beyond the right edge: the window follows the
  // pointer, and the release puts it back on the screen and tells the component.
  CEventManager* events = GetEventManager();
  VOID* device = nullptr;
  ASSERT_FALSE(EFI_ERROR(PlatformServices.BootServices->LocateProtocol(
      const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), nullptr, &device)));
  events->PointerSource = new CPointerSource(static_cast<BOARD_POINTER_PROTOCOL*>(device));
  ASSERT_EQ(AddMouseListener(events, &router), 0u);
  router.target = window;
  next = (hosted::clock::Now() / kMs + 2) * kMs;
  PassAfter(0, [](uint64_t t) {
    board::pointer::Move(400, 280, t);  // the title strip
    board::pointer::Press(board::pointer::Button::Left, t);
  });
  for (INT32 step = 1; step <= 5; ++step)
    PassAfter(200, [step](uint64_t t) { board::pointer::Move(400 + 100 * step, 280 + 10 * step, t); });
  EXPECT_EQ(window->GetX(), 890) << "following the pointer";
  EXPECT_EQ(window->GetY(), 326);
  PassAfter(200, [](uint64_t t) { board::pointer::Release(t); });
  EXPECT_EQ(window->GetX(), 1024 - 244);
  EXPECT_EQ(window->GetY(), 326);
  EXPECT_EQ(foreign::Current().x, 1024 - 244 + 2);
  EXPECT_EQ(foreign::Current().y, 326 + 24);
  // Leaving the picture for the frame puts the pointer on the frame.
  picture->OnMouseLeave(0, 0, 0, picture);
  EXPECT_TRUE(widget->PointerOnFrame);
}

}  // namespace
