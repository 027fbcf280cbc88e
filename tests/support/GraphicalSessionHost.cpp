// Built without type information (cmake/Tests.cmake: it derives from the driver's classes, which
// carry none).
#include "tests/support/GraphicalSessionHost.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "BoardPointer.h"
#include "EngineServices.h"
#include "SetupGuids.h"
#include "boot/post/PostKeys.h"
#include "engine/base/KeyMap.h"
#include "engine/session/FormsUi.h"
#include "gfx/Canvas.h"
#include "gui/media/FontTable.h"
#include "gui/runtime/Clock.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/CursorSink.h"
#include "gui/widget/LayoutAttributes.h"
#include "gui/widget/TextBox.h"
#include "gui/widget/TextLabel.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "setupapp/SessionState.h"
#include "sim/BootDeviceSelection.h"
#include "sim/Script.h"
#include "sim/TestPage.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/ConsoleControl.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "widgets/PackContainer.h"
#include "widgets/PageContainer.h"

namespace gsession {

namespace {

std::string TempDir() {
  char pattern[] = "/tmp/fwsetup-gsession-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

// A framed rectangle: the frame colour over the whole control, the fill inside the frame.
class BoxSink : public CEventSink {
 public:
  BoxSink(Host* host, const char* name, uint32_t fill, uint32_t frame, int32_t frameWidth)
      : host(host), name(name), fill(fill), frame(frame), frameWidth(frameWidth) {}
  void Draw(CControlBitmap* bitmap) override {
    host->CountDraw(name);
    CControl* c = GetControl();
    if (!c || !bitmap) return;
    float w = float(c->GetWidth()), h = float(c->GetHeight()), f = float(frameWidth);
    gfx::Paint paint;
    paint.setColor(frame);
    bitmap->Canvas.drawRect(gfx::Rect::MakeXYWH(0, 0, w, h), paint);
    paint.setColor(fill);
    bitmap->Canvas.drawRect(gfx::Rect::MakeLTRB(f, f, w - f, h - f), paint);
  }
  Host* host;
  const char* name;
  uint32_t fill, frame;
  int32_t frameWidth;
};

// An anti-aliased round rectangle over the whole control, its corners left transparent.
class RoundSink : public CEventSink {
 public:
  RoundSink(Host* host, const char* name, uint32_t colour, float radius)
      : host(host), name(name), colour(colour), radius(radius) {}
  void Draw(CControlBitmap* bitmap) override {
    host->CountDraw(name);
    CControl* c = GetControl();
    if (!c || !bitmap) return;
    gfx::Paint paint;
    paint.setColor(colour);
    paint.setAntiAlias(true);
    bitmap->Canvas.drawRoundRect(gfx::Rect::MakeXYWH(0, 0, float(c->GetWidth()), float(c->GetHeight())), radius, radius,
                                 paint);
  }
  Host* host;
  const char* name;
  uint32_t colour;
  float radius;
};

// The shown page's sink: every tick of the page's control tick entry flips the blinker; Up and
// Down (and Tab, Shift+Tab) move the key focus to the next or previous focusable control, as the
// widget containers do.
class PageSink : public CEventSink {
 public:
  explicit PageSink(Host* host) : host(host) {}
  BOOLEAN OnKeyAction(UINT32 Action) override {
    const bool forward = Action == KeyActionDown || Action == KeyActionNext;
    const bool backward = Action == KeyActionUp || Action == KeyActionPrevious;
    CInputDispatcher* dispatcher = GetInputDispatcher();
    CControl* page = GetControl();
    if ((!forward && !backward) || !dispatcher || !dispatcher->FocusList || !page) return 0;
    CControl* from = dispatcher->FocusList->CurrentControl();
    CControl* found = nullptr;
    if (forward)
      found = page->FindFocusableForward(from ? from->GetNextSibling() : page->GetFirstChild());
    else
      found = page->FindFocusableBackward(from ? from->GetPreviousSibling() : page->GetLastChild());
    if (found) SetKeyFocus(GetEventManager(), found);
    return found != nullptr;
  }
  void OnTimerTick(UINT32 Argument) override {
    (void)Argument;
    CControl* blinker = host->page().blinker;
    if (!blinker) return;
    on = !on;
    blinker->SetBackgroundColour(on ? kBlinkerOff : kBlinkerOn);
    host->Note("tick " + std::to_string(host->Now()));
  }
  Host* host;
  bool on = false;
};

// Walks the slider along its path, one step per tick of its timer callback, then leaves the
// scheduler.
class SlideTimer final : public CTimerCallback {
 public:
  explicit SlideTimer(Host* host) : host(host) {}
  void OnTick() override {
    CControl* slider = host->page().slider;
    if (!slider || step >= sizeof(kSliderPath) / sizeof(kSliderPath[0])) return;
    slider->SetX(kSliderPath[step++]);
    host->Note("slide " + std::to_string(host->Now()) + " x=" + std::to_string(slider->GetX()));
    if (step == sizeof(kSliderPath) / sizeof(kSliderPath[0])) {
      RemoveTimerCallback(GetTimerScheduler(), id);
      id = kNoTimerCallback;
    }
  }
  Host* host;
  size_t step = 0;
  UINT32 id = kNoTimerCallback;
};

// Attached to the slider for its x changes: runs at the end of the pass that moved it.
class MoveNote : public CDeferredCall {
 public:
  explicit MoveNote(Host* host) : host(host) {}
  void Invoke() override {
    CControl* slider = host->page().slider;
    host->Note("deferred " + std::to_string(host->Now()) + " x=" + std::to_string(slider ? slider->GetX() : -1));
  }
  Host* host;
};

// The keys the event manager dispatches, as a listener beside the focus list sees them (Escape
// leaves through the session's own backdrop).
class KeyNote final : public CKeyListener {
 public:
  explicit KeyNote(Host* host) : host(host) {}
  void OnKeyAction(UINT32 Action) override {
    host->Note("key " + std::to_string(Action) + " @" + std::to_string(host->Now()));
  }
  Host* host;
};

// The presses and releases the event manager dispatches, as a listener beside the input
// dispatcher sees them.
class PointerNote final : public CMouseListener {
 public:
  explicit PointerNote(Host* host) : host(host) {}
  void Note(const char* what, INT32 x, INT32 y) {
    host->Note(std::string(what) + " " + std::to_string(x) + " " + std::to_string(y) + " @" +
               std::to_string(host->Now()));
  }
  void LeftDown(INT32 X, INT32 Y, UINT32) override { Note("LeftDown", X, Y); }
  void LeftUp(INT32 X, INT32 Y, UINT32) override { Note("LeftUp", X, Y); }
  void RightDown(INT32 X, INT32 Y, UINT32) override { Note("RightDown", X, Y); }
  void RightUp(INT32 X, INT32 Y, UINT32) override { Note("RightUp", X, Y); }
  Host* host;
};

// Called in every pass of the session's loop that is 10 ms after the last call: the first call is
// the session's opening.
class ProbeTimer final : public CIntervalTimer {
 public:
  explicit ProbeTimer(Host* host) : host(host) {}
  void OnTimer() override { host->OnPass(); }
  Host* host;
};

constexpr INT32 kProbePeriodMs = 10;
constexpr uint64_t kTicksPerMs = 10'000;  // of the platform's clock (100 ns)
// The shown page's control tick entry: active, reload 10 (one second of 100-ms ticks).
constexpr UINT32 kPageTickReload = 10;

CControl* MakeControl(CControl* parent, const Box& box, uint32_t background) {
  CControl* c = new CControl(parent);
  c->SetX(box.x);
  c->SetY(box.y);
  c->SetWidth(box.width);
  c->SetHeight(box.height);
  if (background) c->SetBackgroundColour(background);
  return c;
}

}  // namespace

// What the host keeps in the driver's classes for one boot.
struct Host::Parts {
  UINT32 pageTickEntry = kNoTimerCallback;
  std::unique_ptr<sim::ScriptRunner> script;
  SlideTimer* slide = nullptr;
  MoveNote* moveNote = nullptr;
  KeyNote* keys = nullptr;
  PointerNote* pointer = nullptr;
  ProbeTimer* probes = nullptr;
};

Host::Host(PageKind kind) : Host(kind, hosted::PlatformOptions{}) {}

Host::Host(PageKind kind, const hosted::PlatformOptions& base) : state_(TempDir()), kind_(kind), parts_(new Parts()) {
  hosted::PlatformOptions options = base;
  options.stateDir = state_;
  driverboot::Start(options);
  hosted::RunBoot([&] { sim::StartDriver(kind == PageKind::Test ? "gui-test" : "demo", &start_); });
}

Host::~Host() {
  if (!stopped_) driverboot::Stop();
  if (hosted::PlatformRunning()) hosted::PlatformStop();
  delete parts_;
  std::filesystem::remove_all(state_);
}

bool Host::SetScript(const std::string& text, std::string* error) {
  std::vector<sim::ScriptCommand> commands;
  if (!sim::ParseScript(text, &commands, error)) return false;
  script_ = text;
  return true;
}

void Host::At(uint64_t ms, std::function<void()> probe) {
  size_t at = probes_.size();
  while (at > nextProbe_ && probes_[at - 1].ms > ms) --at;
  probes_.insert(probes_.begin() + static_cast<std::ptrdiff_t>(at), Probe{ms, std::move(probe)});
}

void Host::Boot(const std::function<void()>& body) { hosted::RunBoot(body); }

void Host::RemovePointerDevice() {
  hosted::RunBoot([] {
    EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
    VOID* device = nullptr;
    UINTN size = sizeof(EFI_HANDLE);
    EFI_HANDLE handle = nullptr;
    if (EFI_ERROR(bs->LocateProtocol(const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), nullptr, &device)) ||
        EFI_ERROR(
            bs->LocateHandle(ByProtocol, const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), nullptr, &size, &handle)))
      return;
    bs->UninstallProtocolInterface(handle, const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), device);
  });
}

void Host::RemoveGraphicsOutput() {
  hosted::RunBoot([] {
    EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
    for (;;) {
      VOID* gop = nullptr;
      UINTN size = sizeof(EFI_HANDLE);
      EFI_HANDLE handle = nullptr;
      if (EFI_ERROR(bs->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, nullptr, &gop)) ||
          EFI_ERROR(bs->LocateHandle(ByProtocol, &gEfiGraphicsOutputProtocolGuid, nullptr, &size, &handle)) ||
          EFI_ERROR(bs->UninstallProtocolInterface(handle, &gEfiGraphicsOutputProtocolGuid, gop)))
        return;
    }
  });
}

void Host::EndSession() {
  if (CEventManager* manager = GetEventManager()) manager->MainStop = 1;
}

void Host::Note(const std::string& line) { log_.push_back(line); }

void Host::CountDraw(const std::string& name) {
  for (auto& entry : draws_) {
    if (entry.first == name) {
      ++entry.second;
      return;
    }
  }
  draws_.emplace_back(name, 1);
}

int Host::Draws(const std::string& name) const {
  for (const auto& entry : draws_) {
    if (entry.first == name) return entry.second;
  }
  return 0;
}

// The platform's clock, read from outside: the driver's time-stamp counter follows it, and reading
// it here lets no time pass (a counter read by the driver would).
uint64_t Host::Now() const { return (hosted::clock::Now() - openedTicks_) / kTicksPerMs; }

void Host::SetPanelFill(uint32_t colour) {
  if (!page_.panel) return;
  static_cast<BoxSink*>(page_.panel->GetSink())->fill = colour;
  page_.panel->Redraw();
}

void Host::RunDueProbes() {
  const uint64_t now = Now();
  while (nextProbe_ < probes_.size() && probes_[nextProbe_].ms <= now) {
    // A probe may add probes; it runs from its own copy.
    std::function<void()> run = probes_[nextProbe_++].run;
    run();
  }
}

void Host::MakeShapesPage() {
  page_.panel = MakeControl(page_.backdrop, kPanel, 0);
  page_.panel->SetSink(new BoxSink(this, "panel", kPanelFill, kPanelFrameColour, kPanelFrame));
  page_.panel->SetHasContent(1);
  page_.panel->Redraw();
  page_.badge = MakeControl(page_.backdrop, kBadge, 0);
  page_.badge->SetSink(new RoundSink(this, "badge", kBadgeColour, kBadgeRadius));
  page_.badge->SetHasContent(1);
  page_.badge->Redraw();
  page_.blinker = MakeControl(page_.backdrop, kBlinker, kBlinkerOn);
  page_.slider = MakeControl(page_.backdrop, kSlider, kSliderColour);
}

void Host::OnPass() {
  if (!opened_) Opened();
  RunDueProbes();
}

void Host::Arm() {
  opened_ = false;
  nextProbe_ = 0;
  CEventManager* manager = GetEventManager();
  // The input dispatcher first: mouse listener 0 is its place.
  GetInputDispatcher();
  parts_->keys = new KeyNote(this);
  AddKeyListener(manager, parts_->keys);
  parts_->probes = new ProbeTimer(this);
  AddIntervalTimer(manager, parts_->probes, kProbePeriodMs);
}

void Host::Opened() {
  opened_ = true;
  openedTicks_ = hosted::clock::Now();
  CDesktopWidget* desktop = GetDesktopWidget();
  page_.root = desktop->Root;
  page_.layer = desktop->GetControl();
  page_.cursor = SetupSession.Cursor;
  depthInSession_ = GetInputDispatcher()->Roots->Count();
  hitRootInSession_ = GetInputDispatcher()->Root;
  // Beside the input dispatcher, from the session's first page on (showing a page afresh ends the
  // pointer captures, which empties the other mouse-listener slots).
  parts_->pointer = new PointerNote(this);
  AddMouseListener(GetEventManager(), parts_->pointer);
  if (kind_ == PageKind::Shapes) {
    page_.backdrop = MakeControl(page_.layer, kBackdrop, kBackdropColour);
    page_.backdrop->SetSink(new PageSink(this));
    MakeShapesPage();
    // The shapes page's control takes one control tick entry, kept for the boot; later sessions
    // only replace its control.
    CTimerScheduler* scheduler = GetTimerScheduler();
    if (parts_->pageTickEntry == kNoTimerCallback) {
      for (UINT32 i = 0; i < kControlTickEntries; ++i) {
        if (scheduler->ControlTicks[i].Active) continue;
        scheduler->ControlTicks[i] = {1, nullptr, kPageTickReload, kPageTickReload, 0};
        parts_->pageTickEntry = i;
        break;
      }
    }
    if (parts_->pageTickEntry != kNoTimerCallback)
      scheduler->ControlTicks[parts_->pageTickEntry].Control = page_.backdrop;
    parts_->slide = new SlideTimer(this);
    parts_->slide->id = AddTimerCallback(scheduler, parts_->slide, 3);
    parts_->moveNote = new MoveNote(this);
    page_.slider->AddAttachment(parts_->moveNote, kChangeX);
  } else if (kind_ == PageKind::Test) {
    page_.testPage = sim::ShownTestPage();
    if (page_.testPage != nullptr) {
      page_.backdrop = page_.testPage->page->GetControl();
      page_.title = page_.testPage->title->GetControl();
      page_.logo = page_.testPage->logo;
      for (const sim::TestPage::Row& row : page_.testPage->rows) page_.rows.push_back(row.pack->GetControl());
    }
  }
  if (!script_.empty()) {
    std::vector<sim::ScriptCommand> commands;
    std::string error;
    // A last wait keeps a script that has said everything from ending the boot under the session.
    sim::ParseScript(script_ + "\nwait 3600s\n", &commands, &error);
    parts_->script = std::make_unique<sim::ScriptRunner>(std::move(commands), sim::PlatformWorld(state_));
    parts_->script->BeginBoot();
  }
}

void Host::Close() {
  CEventManager* manager = GetEventManager();
  RemoveIntervalTimer(manager, parts_->probes);
  RemoveMouseListener(manager, parts_->pointer);
  RemoveKeyListener(manager, parts_->keys);
  if (parts_->slide && parts_->slide->id != kNoTimerCallback)
    RemoveTimerCallback(GetTimerScheduler(), parts_->slide->id);
  if (kind_ == PageKind::Test) testLog_ = sim::LastTestPageLog();
  // The shapes page goes; the session put back the root it replaced.
  if (page_.backdrop != nullptr && kind_ == PageKind::Shapes && page_.backdrop->GetParent() != nullptr)
    page_.backdrop->GetParent()->RemoveChild(page_.backdrop);
  if (CInputDispatcher* dispatcher = GetInputDispatcher()) {
    depthAfter_ = dispatcher->Roots->Count();
    hitRootAfter_ = dispatcher->Root;
  }
  if (parts_->moveNote) parts_->moveNote->Release();
  page_ = Page();
  delete parts_->probes;
  delete parts_->pointer;
  delete parts_->keys;
  delete parts_->slide;
  parts_->probes = nullptr;
  parts_->pointer = nullptr;
  parts_->keys = nullptr;
  parts_->slide = nullptr;
  parts_->moveNote = nullptr;
}

EFI_STATUS Host::RunSession() {
  EFI_STATUS status = EFI_NOT_STARTED;
  bool closed = false;
  hosted::BootEnd end = hosted::RunBoot([&] {
    Arm();
    status = FormsUi.EnterGraphicalSetup();
    Close();
    closed = true;
  });
  lastEnd_ = end;
  if (parts_->script) {
    parts_->script->EndBoot(end, true);
    if (parts_->script->Failed()) scriptProblem_ = parts_->script->Message();
    parts_->script.reset();
  }
  if (!closed) {
    if (end.kind != hosted::BootEnd::Reset)
      scriptProblem_ += " (the boot ended inside the session: " + end.detail + ")";
    start_.endedInside = true;
    hosted::RunBoot([&] { Close(); });
  }
  return status;
}

hosted::BootEnd Host::RunThroughDel() {
  hosted::BootEnd end = hosted::RunBoot([&] {
    Arm();
    hosted::console::input::Key del;
    del.scanCode = SCAN_DELETE;
    hosted::console::input::PushKey(del, hosted::clock::Now() + 500 * kTicksPerMs);
    sim::RunBootDeviceSelection();
  });
  lastEnd_ = end;
  if (parts_->script) {
    parts_->script->EndBoot(end, true);
    if (parts_->script->Failed()) scriptProblem_ = parts_->script->Message();
    parts_->script.reset();
  }
  // The boot ended inside the driver (the OS took the machine): what its running calls held is
  // never given back, as on a real machine.
  start_.endedInside = end.kind != hosted::BootEnd::Returned;
  // The host's objects leave the event manager.
  hosted::RunBoot([&] { Close(); });
  return end;
}

bool Host::Stop() {
  if (stopped_) return true;
  stopped_ = true;
  sim::StopDriver(start_);
  for (const std::string& line : hosted::EventLog::Lines()) {
    if (line.find("\"kind\": \"driver.leak\"") != std::string::npos) return false;
  }
  return true;
}

// ---- the screen ----------------------------------------------------------------------------------

uint32_t ScreenPixel(int32_t x, int32_t y) {
  if (x < 0 || y < 0) return 0;
  return hosted::console::PixelAt(uint32_t(x), uint32_t(y)) & 0xFFFFFF;
}

namespace {
bool Inside(const Box& box, int32_t x, int32_t y) {
  return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}
}  // namespace

uint64_t PixelsOtherThan(uint32_t colour, const Box& inside) {
  uint64_t count = 0;
  for (int32_t y = inside.y; y < inside.y + inside.height; ++y)
    for (int32_t x = inside.x; x < inside.x + inside.width; ++x) count += ScreenPixel(x, y) != (colour & 0xFFFFFF);
  return count;
}

uint64_t PixelsOtherThanOutside(uint32_t colour, const Box& outside) {
  uint64_t count = 0;
  const int32_t w = int32_t(hosted::console::ScreenWidth()), h = int32_t(hosted::console::ScreenHeight());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (!Inside(outside, x, y)) count += ScreenPixel(x, y) != (colour & 0xFFFFFF);
  return count;
}

void FillScreen(uint32_t colour) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = hosted::console::GraphicsOutput();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel = {UINT8(colour), UINT8(colour >> 8), UINT8(colour >> 16), 0};
  gop->Blt(gop, &pixel, EfiBltVideoFill, 0, 0, 0, 0, hosted::console::ScreenWidth(), hosted::console::ScreenHeight(),
           0);
}

}  // namespace gsession
