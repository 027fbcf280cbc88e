// A thin host for the graphical runtime's scenarios on the running setup: it boots the simulator's
// machine with the demo board and the driver, and runs the driver's own graphical setup session,
// either through DEL at POST (the boot manager, the session, then the boot that goes on) or by
// the setup's entry itself (sessions in a row within one boot). Its probes and its script start
// when the session opens and run inside the session's main loop; it can put a fake page of its
// own over the session's backdrop. Escape leaves the session as the setup's backdrop has it.
//
// The shapes page: a few painted rectangles, a round rectangle, a blinker on the page's tick, a
// slider on a timer callback with a deferred call on its moves. The test page: the board "gui-test"
// (sim/TestPage.h) — its setup entry shows the Power Management form's title and setting rows in
// the board's fonts, the board's POST logo, the keys and clicks moving the focus.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "sim/Machine.h"
#include "sim/TestPage.h"
#include "uefi/UefiBase.h"

class CControl;

namespace gsession {

// A control's place on the screen.
struct Box {
  int32_t x, y, width, height;
};

// The fake page, laid out for 1024 x 768 (the controls' places at the session's start); the
// cursor is the session's own (the cursor sink's arrow).
constexpr Box kBackdrop = {0, 0, 1024, 768};
constexpr Box kPanel = {100, 100, 300, 200};  // a framed rectangle
constexpr Box kBadge = {500, 100, 200, 120};  // an anti-aliased round rectangle
constexpr Box kBlinker = {800, 100, 60, 60};  // flips colour on each tick of the page (1 s)
constexpr Box kSlider = {100, 500, 80, 40};   // moved by a timer callback every 300 ms
constexpr int32_t kPanelFrame = 4;            // the panel's frame, in pixels
constexpr float kBadgeRadius = 20;

// Colours, unpremultiplied ARGB (all opaque, so the frame buffer shows their RGB).
constexpr uint32_t kBackdropColour = 0xFF1E2A3A;
constexpr uint32_t kPanelFill = 0xFF3070C0;
constexpr uint32_t kPanelFrameColour = 0xFFFFFFFF;
constexpr uint32_t kBadgeColour = 0xFFE0A030;
constexpr uint32_t kBlinkerOn = 0xFF20C040;
constexpr uint32_t kBlinkerOff = 0xFFC02040;
constexpr uint32_t kSliderColour = 0xFFD0D0D0;

// The slider's x after each of its timer's ticks (every 300 ms): off the screen's right edge for
// four ticks (a paint in between takes its bitmap away), then back on the screen.
constexpr int32_t kSliderPath[] = {1100, 1100, 1100, 1100, 200, 300};

// What happened, one line each, with the virtual milliseconds since the session opened:
// "slide 300 x=1100", "deferred 300 x=1100", "tick 1000", "LeftDown 600 400 @700", "key 13 @900".
using Log = std::vector<std::string>;

// What the session shows: its own backdrop alone, the shapes page over it, or the board
// "gui-test"'s test page.
enum class PageKind { Backdrop, Shapes, Test };

// The controls of the fake page while the session runs (null outside it).
struct Page {
  CControl* root = nullptr;
  CControl* layer = nullptr;     // the page layer, the desktop's own control
  CControl* backdrop = nullptr;  // the shown page: its control takes the page's ticks
  CControl* panel = nullptr;
  CControl* badge = nullptr;
  CControl* blinker = nullptr;
  CControl* slider = nullptr;
  CControl* cursor = nullptr;
  // The test page.
  sim::TestPage* testPage = nullptr;
  CControl* title = nullptr;  // the label's control
  CControl* logo = nullptr;
  std::vector<CControl*> rows;  // each setting's pack container
};

class Host {
 public:
  // A fresh state folder, the platform booted, the board (the demo board; "gui-test" for the test
  // page) and the driver started.
  explicit Host(PageKind kind = PageKind::Shapes);
  // The same on a platform with the caller's options (its network cards...); the state folder is
  // the host's own.
  Host(PageKind kind, const hosted::PlatformOptions& options);
  // The driver's teardown (its image's Unload) if Stop was not called, the platform stopped, the
  // state folder removed.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Script lines (`mouse`, `click`, `key ESC`, `shot NAME` ...) that start when the session opens;
  // shots go to the state folder. False with the reason when a line is bad.
  bool SetScript(const std::string& text, std::string* error);
  // Runs Probe inside the main loop at the first pass at or after Ms virtual milliseconds since the
  // session opened (in the order given, for probes at the same time).
  void At(uint64_t ms, std::function<void()> probe);

  // Runs Body inside the boot (the driver's code and the platform's services must run there).
  void Boot(const std::function<void()>& body);
  // Takes the board's pointer device (or its graphics output) away, as a board without one: no
  // session is shown then.
  void RemovePointerDevice();
  void RemoveGraphicsOutput();

  // The setup's entry, as the boot manager calls it: the session runs its main loop until Escape
  // (or a probe's EndSession) and ends. EFI_NOT_FOUND without graphics output or pointer device (no
  // session is shown then).
  EFI_STATUS RunSession();
  // DEL at POST (half a second into the boot): the boot manager opens the session; after it the
  // boot goes on. How the boot ended.
  hosted::BootEnd RunThroughDel();
  // Whether the last run opened a session, and how its boot ended (a reset at the session's end
  // ends it).
  bool SessionOpened() const { return opened_; }
  const hosted::BootEnd& LastEnd() const { return lastEnd_; }
  // From a probe: ends the main loop after this pass, as the setup's leaving exit actions do.
  void EndSession();
  // The script's verdict after the session (empty when it passed).
  std::string ScriptProblem() const { return scriptProblem_; }

  // The driver's teardown now; true when its pool memory came back whole (no "driver.leak").
  bool Stop();

  const Page& page() const { return page_; }
  const Log& log() const { return log_; }
  // What the test page's widgets told it in the last session (sim::TestPage::log).
  const Log& testLog() const { return testLog_; }
  // Draw calls of a control's sink so far ("panel", "badge", "cursor").
  int Draws(const std::string& name) const;
  // Milliseconds since the session opened (inside a probe).
  uint64_t Now() const;
  // The root-stack depth while the session ran, and after it closed (after a run through DEL: when
  // the boot ended).
  uint32_t StackDepthInSession() const { return depthInSession_; }
  uint32_t StackDepthAfter() const { return depthAfter_; }
  // The hit-test root while the session ran, and after it closed.
  CControl* HitRootInSession() const { return hitRootInSession_; }
  CControl* HitRootAfter() const { return hitRootAfter_; }
  const std::string& stateDir() const { return state_; }

  // Sinks of the fake page change their look through these (inside a probe): the panel's fill.
  void SetPanelFill(uint32_t colour);

  // Internal: the host's objects in the driver's classes record through these.
  void Note(const std::string& line);
  void CountDraw(const std::string& name);
  Page& mutablePage() { return page_; }
  void OnPass();

 private:
  struct Probe {
    uint64_t ms;
    std::function<void()> run;
  };
  // Listeners and the probe timer in the event manager before the session starts; the session's
  // opening is the probe timer's first call.
  void Arm();
  void Opened();
  void Close();
  void RunDueProbes();
  void MakeShapesPage();

  std::string state_;
  PageKind kind_ = PageKind::Shapes;
  bool opened_ = false;
  hosted::BootEnd lastEnd_;
  sim::DriverStart start_;
  bool stopped_ = false;
  std::string script_;
  std::string scriptProblem_;
  std::vector<Probe> probes_;
  size_t nextProbe_ = 0;
  uint64_t openedTicks_ = 0;
  Page page_;
  Log log_;
  Log testLog_;
  std::vector<std::pair<std::string, int>> draws_;
  uint32_t depthInSession_ = 0;
  uint32_t depthAfter_ = 0;
  CControl* hitRootInSession_ = nullptr;
  CControl* hitRootAfter_ = nullptr;
  struct Parts;
  Parts* parts_ = nullptr;
};

// The frame buffer's pixel (RGB, 0xRRGGBB) and a rectangle's pixels, row by row.
uint32_t ScreenPixel(int32_t x, int32_t y);
// Pixels of the screen that are not Colour (RGB), inside or outside a box.
uint64_t PixelsOtherThan(uint32_t colour, const Box& inside);
uint64_t PixelsOtherThanOutside(uint32_t colour, const Box& outside);
// Fills the whole frame buffer with one colour (RGB) through the graphics output, as another
// drawer of the screen would: what the session copies afterwards shows against it.
void FillScreen(uint32_t colour);

}  // namespace gsession
