// The simulator's window: the keys of the window as console keys, and the window on a real X
// server (Xvfb) in a running boot: it opens, shows the frame buffer and its status strip, and
// the keys the X server delivers to it reach the console with their scan codes and shift states.
#include "sim/Window.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BoardPointer.h"
#include "board/PointerDevice.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextInEx.h"

// Last: its macros (None, Bool, Status ...) would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using hosted::console::input::Key;

TEST(WindowKeys, SdlKeysBecomeConsoleKeys) {
  struct Case {
    const char* name;
    int32_t code;
    uint16_t modifiers;
    UINT16 scanCode;
    CHAR16 unicodeChar;
    UINT32 shiftState;
  } cases[] = {
      {"F2", SDLK_F2, KMOD_NONE, SCAN_F2, 0, 0},
      {"F12 with left ctrl", SDLK_F12, KMOD_LCTRL, SCAN_F12, 0, EFI_LEFT_CONTROL_PRESSED},
      {"DEL", SDLK_DELETE, KMOD_NONE, SCAN_DELETE, 0, 0},
      {"ESC", SDLK_ESCAPE, KMOD_NONE, SCAN_ESC, 0, 0},
      {"keypad enter", SDLK_KP_ENTER, KMOD_NONE, 0, u'\r', 0},
      {"shift tab", SDLK_TAB, KMOD_LSHIFT, 0, u'\t', EFI_LEFT_SHIFT_PRESSED},
      {"page down", SDLK_PAGEDOWN, KMOD_NONE, SCAN_PAGE_DOWN, 0, 0},
      {"a", SDLK_a, KMOD_NONE, 0, u'a', 0},
      {"A with right shift", SDLK_a, KMOD_RSHIFT, 0, u'A', EFI_RIGHT_SHIFT_PRESSED},
      {"A with caps lock", SDLK_a, KMOD_CAPS, 0, u'A', 0},
      {"a with caps lock and shift", SDLK_a, KMOD_CAPS | KMOD_LSHIFT, 0, u'a', EFI_LEFT_SHIFT_PRESSED},
      {"ctrl+alt+d", SDLK_d, KMOD_LCTRL | KMOD_RALT, 0, u'd', EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_ALT_PRESSED},
      {"! with shift", SDLK_1, KMOD_LSHIFT, 0, u'!', EFI_LEFT_SHIFT_PRESSED},
      {"? with shift", SDLK_SLASH, KMOD_LSHIFT, 0, u'?', EFI_LEFT_SHIFT_PRESSED},
      {"a digit under caps lock", SDLK_7, KMOD_CAPS, 0, u'7', 0},
      {"period", SDLK_PERIOD, KMOD_NONE, 0, u'.', 0},
      {"left shift alone", SDLK_LSHIFT, KMOD_LSHIFT, 0, 0, EFI_LEFT_SHIFT_PRESSED},
      {"right alt alone", SDLK_RALT, KMOD_NONE, 0, 0, EFI_RIGHT_ALT_PRESSED},
      {"the logo key", SDLK_LGUI, KMOD_NONE, 0, 0, EFI_LEFT_LOGO_PRESSED},
      {"the menu key", SDLK_APPLICATION, KMOD_NONE, 0, 0, EFI_MENU_KEY_PRESSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Key key;
    ASSERT_TRUE(sim::MapWindowKey(c.code, c.modifiers, &key));
    EXPECT_EQ(key.scanCode, c.scanCode);
    EXPECT_EQ(key.unicodeChar, c.unicodeChar);
    EXPECT_EQ(key.shiftState, c.shiftState);
  }
  Key key;
  ASSERT_TRUE(sim::MapWindowKey(SDLK_CAPSLOCK, KMOD_NONE, &key));
  EXPECT_EQ(key.flips, EFI_CAPS_LOCK_ACTIVE) << "a lock key flips its lock";
  EXPECT_FALSE(sim::MapWindowKey(SDLK_AUDIOPLAY, KMOD_NONE, &key)) << "no console key for a media key";
  EXPECT_FALSE(sim::MapWindowKey(0x20AC, KMOD_NONE, &key)) << "nor for a character outside the layout";
}

// ---- on a real X server ----------------------------------------------------------------------------

// An X server of its own for the test, on the display number it picks.
class VirtualDisplay {
 public:
  // Each server gets a display number of its own, from the test's process id: two servers that pick the
  // first free number at once (two test runs on one machine) can both be told the same one.
  VirtualDisplay() {
    for (int attempt = 0; attempt < 20 && name_.empty(); ++attempt) Start(100 + (getpid() * 7 + attempt) % 3000);
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Name() const { return name_; }

 private:
  // Starts Xvfb on the display; the server writes the number once it takes connections, and writes
  // nothing when the display is taken.
  void Start(int number) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      // The server goes with the test, and keeps none of the test's output open.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const std::string display = ":" + std::to_string(number), fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The number may come in more than one piece: read up to its end of line.
    std::string written;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') written += c;
    close(fds[0]);
    if (written == std::to_string(number)) {
      name_ = ":" + written;
    } else if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  std::string name_;
};

::Window FindWindow(Display* x, ::Window parent, const char* name) {
  ::Window root, up, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (!XQueryTree(x, parent, &root, &up, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* title = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(x, children[i], &title) && title && std::strcmp(title, name) == 0 &&
        XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable)
      found = children[i];
    if (title) XFree(title);
    if (!found) found = FindWindow(x, children[i], name);
  }
  if (children) XFree(children);
  return found;
}

// A key going down or up as the X server delivers it to the window, with the modifier mask held.
void SendKey(Display* x, ::Window window, KeySym symbol, unsigned state, bool down) {
  XKeyEvent event{};
  event.display = x;
  event.window = window;
  event.root = DefaultRootWindow(x);
  event.subwindow = None;
  event.time = CurrentTime;
  event.same_screen = True;
  event.keycode = XKeysymToKeycode(x, symbol);
  event.state = state;
  event.type = down ? KeyPress : KeyRelease;
  XSendEvent(x, window, True, down ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&event));
}

// Whether the window's pixels above its strip are the frame buffer's.
bool ShowsTheFrame(Display* x, const char* title) {
  ::Window shown = FindWindow(x, DefaultRootWindow(x), title);
  if (shown == 0) return false;
  const uint32_t width = hosted::console::ScreenWidth(), height = hosted::console::ScreenHeight();
  XImage* image = XGetImage(x, shown, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  bool same = true;
  for (uint32_t y = 0; y < height && same; ++y)
    for (uint32_t column = 0; column < width && same; ++column)
      same = (XGetPixel(image, column, y) & 0xFFFFFF) == (hosted::console::PixelAt(column, y) & 0xFFFFFF);
  XDestroyImage(image);
  return same;
}

TEST(WindowOnXServer, OpensShowsTheFrameAndTakesKeys) {
  VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start (scripts/install-deps installs it)";
  setenv("DISPLAY", display.Name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");

  // The window is for a person: the boot runs on the real clock, as it does with a window.
  hosted::PlatformOptions options;
  options.realClock = true;
  EFI_SYSTEM_TABLE* st = hosted::PlatformStart(options);
  // Something to see: white on blue text at the top of the screen.
  st->ConOut->SetAttribute(st->ConOut, 0x1F);
  st->ConOut->ClearScreen(st->ConOut);
  st->ConOut->OutputString(st->ConOut, const_cast<CHAR16*>(u"fwsetup window test"));

  // The server takes connections once it answers one (on a busy machine that may take a moment).
  Display* x = nullptr;
  for (int attempt = 0; attempt < 100 && !x; ++attempt) {
    x = XOpenDisplay(display.Name().c_str());
    if (!x) usleep(50'000);
  }
  ASSERT_NE(x, nullptr) << "Xvfb takes no connection on " << display.Name();
  std::string error;
  std::unique_ptr<sim::Window> window = sim::Window::Open("fwsetup-sim", &error);
  ASSERT_NE(window, nullptr) << error;
  window->BeginBoot(1);

  // Run the boot: the window takes its steps while the console is read, as the driver reads it.
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* ex = nullptr;
  ASSERT_EQ(st->BootServices->HandleProtocol(st->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                                             reinterpret_cast<VOID**>(&ex)),
            EFI_SUCCESS);
  std::vector<EFI_KEY_DATA> keys;
  ::Window shown = 0;
  bool sent = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  hosted::BootEnd end = hosted::RunBoot([&] {
    while (keys.size() < 2 && std::chrono::steady_clock::now() < deadline) {
      st->BootServices->Stall(2000);
      if (!sent && (shown = FindWindow(x, DefaultRootWindow(x), "fwsetup-sim")) != 0) {
        SendKey(x, shown, XK_F2, 0, true);
        SendKey(x, shown, XK_F2, 0, false);
        SendKey(x, shown, XK_Shift_L, 0, true);
        SendKey(x, shown, XK_a, ShiftMask, true);
        SendKey(x, shown, XK_a, ShiftMask, false);
        SendKey(x, shown, XK_Shift_L, ShiftMask, false);
        XFlush(x);
        sent = true;
      }
      EFI_KEY_DATA key{};
      if (ex->ReadKeyStrokeEx(ex, &key) == EFI_SUCCESS) keys.push_back(key);
    }
    // The window shows a picture every few wall-clock milliseconds: wait (in wall time, as a loaded
    // machine may be slow) until it shows the frame as it now is.
    const auto shownBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do st->BootServices->Stall(2000);
    while (!ShowsTheFrame(x, "fwsetup-sim") && std::chrono::steady_clock::now() < shownBy);
  });
  EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
  ASSERT_TRUE(sent) << "the window never appeared on the X server";
  ASSERT_EQ(keys.size(), 2u) << "the keys sent to the window did not reach the console";
  EXPECT_EQ(keys[0].Key.ScanCode, SCAN_F2);
  EXPECT_EQ(keys[0].KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID);
  EXPECT_EQ(keys[1].Key.UnicodeChar, u'A');
  EXPECT_EQ(keys[1].KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED);
  size_t logged = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    logged += line.find("\"kind\": \"window.key\"") != std::string::npos;
  EXPECT_EQ(logged, 3u) << "F2, the shift key alone (a key only readers of partial keys see), then A";

  // The window: the frame at its own size (the desktop is larger), the strip below it.
  shown = FindWindow(x, DefaultRootWindow(x), "fwsetup-sim");
  ASSERT_NE(shown, 0u);
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(x, shown, &attributes));
  const uint32_t width = hosted::console::ScreenWidth(), height = hosted::console::ScreenHeight();
  ASSERT_EQ(static_cast<uint32_t>(attributes.width), width);
  ASSERT_GT(static_cast<uint32_t>(attributes.height), height);
  XImage* image = XGetImage(x, shown, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  size_t differing = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t column = 0; column < width; ++column)
      differing += (XGetPixel(image, column, y) & 0xFFFFFF) != (hosted::console::PixelAt(column, y) & 0xFFFFFF);
  EXPECT_EQ(differing, 0u) << "pixels of the window that differ from the frame buffer";
  EXPECT_EQ(XGetPixel(image, 4, 4) & 0xFFFFFF, hosted::console::PaletteColour(1) & 0xFFFFFF) << "the blue background";
  size_t lit = 0;
  for (int y = static_cast<int>(height); y < attributes.height; ++y)
    for (int column = 0; column < attributes.width; ++column) lit += (XGetPixel(image, column, y) & 0xFF) > 0xA0;
  EXPECT_GT(lit, 100u) << "the status strip shows text";
  XDestroyImage(image);
  XCloseDisplay(x);

  window->EndBoot("done");
  window.reset();
  hosted::PlatformStop();
}

// The mouse moving to (x, y) of the window's client area.
void SendMotion(Display* x, ::Window window, int px, int py) {
  XMotionEvent event{};
  event.display = x;
  event.window = window;
  event.root = DefaultRootWindow(x);
  event.subwindow = None;
  event.time = CurrentTime;
  event.x = px;
  event.y = py;
  event.same_screen = True;
  event.type = MotionNotify;
  XSendEvent(x, window, True, PointerMotionMask, reinterpret_cast<XEvent*>(&event));
}

// A mouse button going down or up over the window at (x, y) of its client area (the window takes
// the position from the motion before it).
void SendButton(Display* x, ::Window window, unsigned button, int px, int py, bool down) {
  XButtonEvent event{};
  event.display = x;
  event.window = window;
  event.root = DefaultRootWindow(x);
  event.subwindow = None;
  event.time = CurrentTime;
  event.x = px;
  event.y = py;
  event.same_screen = True;
  event.button = button;
  event.type = down ? ButtonPress : ButtonRelease;
  XSendEvent(x, window, True, down ? ButtonPressMask : ButtonReleaseMask, reinterpret_cast<XEvent*>(&event));
}

TEST(WindowOnXServer, TheMouseDrivesTheBoardsPointerDevice) {
  VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start (scripts/install-deps installs it)";
  setenv("DISPLAY", display.Name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  hosted::PlatformOptions options;
  options.realClock = true;
  EFI_SYSTEM_TABLE* st = hosted::PlatformStart(options);
  board::pointer::Install();
  BOARD_POINTER_PROTOCOL* device = nullptr;
  ASSERT_EQ(st->BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), nullptr,
                                             reinterpret_cast<VOID**>(&device)),
            EFI_SUCCESS);
  Display* x = nullptr;
  for (int attempt = 0; attempt < 100 && !x; ++attempt) {
    x = XOpenDisplay(display.Name().c_str());
    if (!x) usleep(50'000);
  }
  ASSERT_NE(x, nullptr) << "Xvfb takes no connection on " << display.Name();
  std::string error;
  std::unique_ptr<sim::Window> window = sim::Window::Open("fwsetup-sim", &error);
  ASSERT_NE(window, nullptr) << error;
  window->BeginBoot(1);

  // The frame is shown at its own size (the desktop is larger): window pixels are frame pixels.
  struct Seen {
    INT32 x, y;
    UINT32 code;
  };
  std::vector<Seen> seen;
  bool sent = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  hosted::BootEnd end = hosted::RunBoot([&] {
    while (std::chrono::steady_clock::now() < deadline) {
      st->BootServices->Stall(2000);
      ::Window shown = 0;
      if (!sent && (shown = FindWindow(x, DefaultRootWindow(x), "fwsetup-sim")) != 0) {
        SendMotion(x, shown, 300, 200);
        SendButton(x, shown, Button1, 300, 200, true);
        XFlush(x);
        sent = true;
      }
      PointerStateRecord state{};
      device->Poll(device, &state);
      INT32 px = 0, py = 0;
      UINT32 code = 0;
      device->GetPosition(device, &px, &py, nullptr);
      device->GetButton(device, &code);
      if (seen.empty() || seen.back().x != px || seen.back().y != py || seen.back().code != code)
        seen.push_back({px, py, code});
      if (code == kPointerCodeLeft) break;
    }
  });
  EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
  ASSERT_TRUE(sent) << "the window never appeared on the X server";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().x, 300);
  EXPECT_EQ(seen.back().y, 200);
  EXPECT_EQ(seen.back().code, kPointerCodeLeft) << "the press reached the device";
  XCloseDisplay(x);
  window->EndBoot("done");
  window.reset();
  hosted::PlatformStop();
}

}  // namespace
