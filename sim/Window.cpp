// The window front end (see Window.h), over SDL2.
#include "sim/Window.h"

#include <SDL.h>
#if defined(__SANITIZE_ADDRESS__)
// Set for an address sanitizer build, which GCC announces with a macro and Clang through
// __has_feature. It is undefined again below when the leak checker's header is not available, so
// the code further down tests just this one name.
#define FWSETUP_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FWSETUP_LSAN 1
#endif
#endif
#if defined(FWSETUP_LSAN) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#else
#undef FWSETUP_LSAN
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/PointerDevice.h"
#include "platform/chipset/Chipset.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/hii/Hii.h"
#include "sim/Script.h"
#include "uefi/Protocol/SimpleTextInEx.h"

namespace sim {

using hosted::console::input::Key;

namespace {

// Step is called far more often than either job is needed, so these two set the pace: events at
// most 200 times a second, pictures about 30 times.
constexpr uint64_t kEventInterval = 5'000;     // us between event rounds
constexpr uint64_t kPresentInterval = 33'000;  // us between pictures
// The 6 extra rows become a margin of 3 above and 3 below the text.
constexpr int kStripHeight = hosted::hii::kGlyphRows + 6;
constexpr uint32_t kStripBackground = 0x202428;
constexpr uint32_t kStripText = 0xE8E8E8;

// The display libraries SDL loads keep allocations for the life of the process (and some unload
// with them still held): the leak checker is told to look away while they set up and go.
class DisplayLibraries {
 public:
#ifdef FWSETUP_LSAN
  // Disable and enable must balance, so they are tied to a scope. A copy would enable twice for
  // one disable, hence the deleted copy operations.
  DisplayLibraries() { __lsan_disable(); }
  ~DisplayLibraries() { __lsan_enable(); }
#else
  DisplayLibraries() = default;
#endif
  DisplayLibraries(const DisplayLibraries&) = delete;
  DisplayLibraries& operator=(const DisplayLibraries&) = delete;
};

// A steady clock, so changes to the system time do not disturb the intervals; only differences
// between two results mean anything.
uint64_t WallMicroseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The keys the script names too: the window gives them the same positions.
struct NamedWindowKey {
  SDL_Keycode code;
  const char* name;
};
// Each name must be one that ParseKeyName accepts, or the key is dropped. Several keys may share a
// name, as both Enter keys do.
const NamedWindowKey kNamedKeys[] = {
    {SDLK_F1, "F1"},
    {SDLK_F2, "F2"},
    {SDLK_F3, "F3"},
    {SDLK_F4, "F4"},
    {SDLK_F5, "F5"},
    {SDLK_F6, "F6"},
    {SDLK_F7, "F7"},
    {SDLK_F8, "F8"},
    {SDLK_F9, "F9"},
    {SDLK_F10, "F10"},
    {SDLK_F11, "F11"},
    {SDLK_F12, "F12"},
    {SDLK_ESCAPE, "ESC"},
    {SDLK_RETURN, "ENTER"},
    {SDLK_KP_ENTER, "ENTER"},
    {SDLK_UP, "UP"},
    {SDLK_DOWN, "DOWN"},
    {SDLK_LEFT, "LEFT"},
    {SDLK_RIGHT, "RIGHT"},
    {SDLK_PAGEUP, "PGUP"},
    {SDLK_PAGEDOWN, "PGDN"},
    {SDLK_HOME, "HOME"},
    {SDLK_END, "END"},
    {SDLK_INSERT, "INS"},
    {SDLK_DELETE, "DEL"},
    {SDLK_TAB, "TAB"},
    {SDLK_BACKSPACE, "BACKSPACE"},
    {SDLK_SPACE, "SPACE"},
    {SDLK_CAPSLOCK, "CAPSLOCK"},
    {SDLK_NUMLOCKCLEAR, "NUMLOCK"},
    {SDLK_SCROLLLOCK, "SCROLLLOCK"},
};

// Modifier keys alone: the bit they hold down.
struct ModifierKey {
  SDL_Keycode code;
  UINT32 bit;
};
const ModifierKey kModifierKeys[] = {
    {SDLK_LSHIFT, EFI_LEFT_SHIFT_PRESSED},    {SDLK_RSHIFT, EFI_RIGHT_SHIFT_PRESSED},
    {SDLK_LCTRL, EFI_LEFT_CONTROL_PRESSED},   {SDLK_RCTRL, EFI_RIGHT_CONTROL_PRESSED},
    {SDLK_LALT, EFI_LEFT_ALT_PRESSED},        {SDLK_RALT, EFI_RIGHT_ALT_PRESSED},
    {SDLK_LGUI, EFI_LEFT_LOGO_PRESSED},       {SDLK_RGUI, EFI_RIGHT_LOGO_PRESSED},
    {SDLK_APPLICATION, EFI_MENU_KEY_PRESSED}, {SDLK_SYSREQ, EFI_SYS_REQ_PRESSED},
};

struct ModifierBit {
  uint16_t sdl;
  UINT32 bit;
};
// Translates the modifiers held while another key is pressed; kModifierKeys covers the press of
// the modifier itself.
const ModifierBit kModifierBits[] = {
    {KMOD_LSHIFT, EFI_LEFT_SHIFT_PRESSED},  {KMOD_RSHIFT, EFI_RIGHT_SHIFT_PRESSED},
    {KMOD_LCTRL, EFI_LEFT_CONTROL_PRESSED}, {KMOD_RCTRL, EFI_RIGHT_CONTROL_PRESSED},
    {KMOD_LALT, EFI_LEFT_ALT_PRESSED},      {KMOD_RALT, EFI_RIGHT_ALT_PRESSED},
    {KMOD_LGUI, EFI_LEFT_LOGO_PRESSED},     {KMOD_RGUI, EFI_RIGHT_LOGO_PRESSED},
};

// The character a key of the US layout types with shift held.
char Shifted(char c) {
  // The two strings run in parallel: the character at a position in the first becomes the one at
  // the same position in the second, so they must keep the same length and order.
  static const char kPlain[] = "1234567890-=[]\\;',./`";
  static const char kShifted[] = "!@#$%^&*()_+{}|:\"<>?~";
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  const char* at = std::strchr(kPlain, c);
  // strchr also finds the terminating zero, so *at is tested to keep a zero character from being
  // mapped. Characters without a partner come back unchanged.
  return at && *at ? kShifted[at - kPlain] : c;
}

}  // namespace

// Tries modifier keys, then named keys, then printable characters, and the first match decides.
// False means that the key has no counterpart and the caller should ignore it.
bool MapWindowKey(int32_t keycode, uint16_t modifiers, Key* key) {
  UINT32 shift = 0;
  for (const ModifierBit& m : kModifierBits)
    if (modifiers & m.sdl) shift |= m.bit;
  for (const ModifierKey& m : kModifierKeys) {
    if (keycode != m.code) continue;
    *key = Key{};
    // A modifier pressed alone carries only its shift state. Its own bit is added in case it is
    // not yet among the held modifiers.
    key->shiftState = shift | m.bit;
    return true;
  }
  for (const NamedWindowKey& n : kNamedKeys) {
    if (keycode != n.code) continue;
    if (!ParseKeyName(n.name, key)) return false;
    // Added to what the name itself may have set, unlike for a printable key below, where the held
    // modifiers replace the state.
    key->shiftState |= shift;
    return true;
  }
  // Space (0x20) lies just below the range because the named keys already cover it.
  if (keycode < 0x21 || keycode > 0x7E) return false;  // printable ASCII only
  char c = static_cast<char>(keycode);
  // For letters Shift and Caps Lock cancel out: either alone turns a into A, both together leave
  // a. Other characters follow Shift only, so 1 becomes ! with Shift and stays 1 with Caps Lock.
  const bool shifted = (modifiers & KMOD_SHIFT) != 0;
  const bool caps = (modifiers & KMOD_CAPS) != 0 && c >= 'a' && c <= 'z';
  if (shifted != caps && c >= 'a' && c <= 'z') {
    c = Shifted(c);
  } else if (shifted && !(c >= 'a' && c <= 'z')) {
    c = Shifted(c);
  }
  // Goes through the parser of the script's key names, so a typed key and a scripted one give the
  // same scan code and character.
  const char text[2] = {c, 0};
  if (!ParseKeyName(text, key)) return false;
  key->shiftState = shift;
  return true;
}

// Runs as the platform's external step. The step that was installed before the window's is called
// afterwards, so it keeps running behind the window.
void WindowTick(void* context) {
  Window* window = static_cast<Window*>(context);
  window->Step();
  if (window->chained_) window->chained_(window->chainedContext_);
}

std::unique_ptr<Window> Window::Open(const std::string& title, std::string* error) {
  // Lives until the function returns, so everything SDL loads on the way is covered, on the
  // failing paths too.
  [[maybe_unused]] DisplayLibraries setup;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *error = std::string("no window can be opened: ") + SDL_GetError();
    SDL_Quit();
    return nullptr;
  }
  // Without a display SDL falls back to drivers that show nobody anything.
  const char* driver = SDL_GetCurrentVideoDriver();
  // SDL reports success with these drivers as well, so their names have to be checked to turn a
  // missing display into an error.
  if (!driver || !std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy")) {
    *error = std::string("no display to open a window on (SDL's video driver: ") + (driver ? driver : "none") + ")";
    SDL_Quit();
    return nullptr;
  }
  const uint32_t width =
      hosted::console::Config().graphicsModes.empty() ? 1024 : hosted::console::Config().graphicsModes.front().width;
  const uint32_t height =
      hosted::console::Config().graphicsModes.empty() ? 768 : hosted::console::Config().graphicsModes.front().height;
  // The frame at its size, made smaller when the desktop is smaller.
  double scale = 1.0;
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > kStripHeight) {
    // The cap of 1.0 means a frame is never enlarged: 1024 x 768 on a 1920 x 1080 desktop would
    // allow about 1.69 across and still opens at 1.0. The strip's height is taken off first
    // because it is not scaled.
    scale = std::min({1.0, 0.9 * desktop.w / width, 0.9 * (desktop.h - kStripHeight) / height});
  }
  std::unique_ptr<Window> w(new Window);
  // SDL reads this hint when a texture is created, so it is set before the first one; "1" asks for
  // linear filtering.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, static_cast<int>(width * scale),
                       static_cast<int>(height * scale) + kStripHeight, SDL_WINDOW_RESIZABLE);
  if (!window) {
    *error = std::string("no window can be opened: ") + SDL_GetError();
    SDL_Quit();
    return nullptr;
  }
  // From here the object owns the window, so a later return closes it through the destructor,
  // which also calls SDL_Quit.
  w->window_ = window;
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  // Falls back to SDL's software renderer when no default one can be made.
  if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer) {
    *error = std::string("no renderer for the window: ") + SDL_GetError();
    return nullptr;
  }
  w->renderer_ = renderer;
  w->outcome_ = "starting";
  // No boot has begun and no frame is saved, so this first picture is a black area with the status
  // strip.
  w->Present();
  return w;
}

Window::~Window() {
  [[maybe_unused]] DisplayLibraries teardown;
  // Textures go before their renderer and the renderer before its window, as each depends on the
  // next.
  if (strip_) SDL_DestroyTexture(static_cast<SDL_Texture*>(strip_));
  if (frame_) SDL_DestroyTexture(static_cast<SDL_Texture*>(frame_));
  if (renderer_) SDL_DestroyRenderer(static_cast<SDL_Renderer*>(renderer_));
  if (window_) SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
  SDL_Quit();  // all of it: the video subsystem leaves its D-Bus connection to SDL_Quit
}

void Window::BeginBoot(unsigned boot) {
  boot_ = boot;
  inBoot_ = true;
  outcome_.clear();
  // The current step is saved before it is replaced. The other way round WindowTick would be saved
  // as its own successor and call itself without end.
  hosted::events::GetExternalStep(&chained_, &chainedContext_);
  hosted::events::SetExternalStep(WindowTick, this);
}

void Window::EndBoot(const std::string& outcome) {
  if (inBoot_) hosted::events::SetExternalStep(nullptr, nullptr);
  // The platform stops after this: what the window shows from now on is a copy.
  lastWidth_ = hosted::console::ScreenWidth();
  lastHeight_ = hosted::console::ScreenHeight();
  const uint32_t* live = hosted::console::FrameBuffer();
  // Copied while the platform's buffer can still be read. The size is widened before the
  // multiplication so that it cannot overflow 32 bits.
  lastFrame_.assign(live, live + static_cast<size_t>(lastWidth_) * lastHeight_);
  // From here Present draws lastFrame_ and not the live buffer, so the copy must already be
  // complete.
  inBoot_ = false;
  chained_ = nullptr;
  outcome_ = outcome;
  Present();
}

// Keeps the last picture up until the user closes the window. If it was already closed during the
// boot, this draws once and returns.
void Window::Linger(const std::string& outcome) {
  outcome_ = outcome + "; close the window to quit";
  Present();
  while (!closed_) {
    SDL_Event event;
    // Waits at most 200 ms, so the window is also redrawn while no events arrive.
    if (SDL_WaitEventTimeout(&event, 200)) {
      if (event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
        closed_ = true;
    }
    Present();
  }
}

void Window::Step() {
  const uint64_t now = WallMicroseconds();
  // Both time stamps are taken before the work, so an interval runs from start to start.
  if (now - lastEvents_ >= kEventInterval) {
    lastEvents_ = now;
    TakeEvents();
  }
  if (now - lastPresent_ >= kPresentInterval) {
    lastPresent_ = now;
    Present();
  }
  // Tested last, so a close found by TakeEvents above takes effect in the same step.
  // hosted::EndBoot ends the platform's boot and is not this class's EndBoot.
  if (closed_ && inBoot_) {
    hosted::BootEnd end;
    end.kind = hosted::BootEnd::Returned;
    end.detail = "the window was closed";
    hosted::EndBoot(end);
  }
}

void Window::TakeEvents() {
  SDL_Event event;
  // Empties the whole queue in each round, so that input does not pile up between rounds.
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
      closed_ = true;
      continue;
    }
    // Outside a boot only closing counts; keys and mouse events are taken from the queue and
    // dropped.
    if (!inBoot_) continue;
    if (TakePointerEvent(event)) continue;
    if (event.type != SDL_KEYDOWN) continue;
    Key key;
    if (!MapWindowKey(event.key.keysym.sym, event.key.keysym.mod, &key)) continue;
    // Stamped with the platform's clock, not with the wall clock that paces the window.
    hosted::console::input::PushKey(key, hosted::clock::Now());
    hosted::LogEvent("window.key")
        .Hex("scanCode", key.scanCode)
        .Hex("unicodeChar", key.unicodeChar)
        .Hex("shiftState", key.shiftState);
  }
}

// The window's mouse drives the board's pointer device, in frame pixels.
bool Window::TakePointerEvent(const SDL_Event& event) {
  const uint64_t now = hosted::clock::Now();
  // Goes from window units to output pixels, which differ on high-density displays, then to frame
  // pixels. With a 1000-wide window, a 2000-wide output and a 1024-wide frame drawn 1600 wide at
  // 200, window X 500 is output X 1000, 800 into the picture and thus frame X 512. Points beside
  // the picture give values outside the frame and are passed on as they are.
  auto toFrame = [this](int wx, int wy, int32_t* x, int32_t* y) {
    int windowWidth = 0, windowHeight = 0, outputWidth = 0, outputHeight = 0;
    SDL_GetWindowSize(static_cast<SDL_Window*>(window_), &windowWidth, &windowHeight);
    SDL_GetRendererOutputSize(static_cast<SDL_Renderer*>(renderer_), &outputWidth, &outputHeight);
    // Avoids a division by zero; on false the pointer keeps its place, but the event still counts
    // as handled.
    if (windowWidth <= 0 || windowHeight <= 0 || frameTarget_.w <= 0 || frameTarget_.h <= 0) return false;
    const double ox = static_cast<double>(wx) * outputWidth / windowWidth - frameTarget_.x;
    const double oy = static_cast<double>(wy) * outputHeight / windowHeight - frameTarget_.y;
    *x = static_cast<int32_t>(ox * frameWidth_ / frameTarget_.w);
    *y = static_cast<int32_t>(oy * frameHeight_ / frameTarget_.h);
    return true;
  };
  int32_t x = 0, y = 0;
  switch (event.type) {
    case SDL_MOUSEMOTION:
      if (toFrame(event.motion.x, event.motion.y, &x, &y)) board::pointer::Move(x, y, now);
      return true;
    case SDL_MOUSEBUTTONDOWN:
      // The move comes first, so that the press lands where the mouse is.
      if (toFrame(event.button.x, event.button.y, &x, &y)) board::pointer::Move(x, y, now);
      // Any button other than the right and the middle one counts as the left.
      board::pointer::Press(event.button.button == SDL_BUTTON_RIGHT    ? board::pointer::Button::Right
                            : event.button.button == SDL_BUTTON_MIDDLE ? board::pointer::Button::Third
                                                                       : board::pointer::Button::Left,
                            now);
      return true;
    case SDL_MOUSEBUTTONUP: board::pointer::Release(now); return true;
    case SDL_MOUSEWHEEL:
      // Only the direction is passed on, not the distance; a purely horizontal scroll has y 0 and
      // is ignored.
      if (event.wheel.y != 0) board::pointer::Wheel(event.wheel.y > 0, now);
      return true;
    default: return false;
  }
}

std::string Window::StatusText() const {
  char text[160];
  // The platform's clock counts in units of 100 ns: 25,000,000 is shown as 2.500 s.
  const double seconds = static_cast<double>(hosted::clock::Now()) / 1e7;
  const int post = hosted::chipset::LastPostCode();
  char postText[12] = "--";
  // A negative code leaves the dashes in place; others are shown with at least two hex digits, 5
  // as 05.
  if (post >= 0) std::snprintf(postText, sizeof postText, "%02X", post);
  std::string last = "-";
  if (inBoot_ || !outcome_.empty()) {
    const auto& lines = hosted::EventLog::Lines();
    if (!lines.empty()) {
      const std::string& line = lines.back();
      size_t at = line.find("\"kind\": \"");
      // The 9 is the length of the searched text, so the value starts right behind it and ends
      // before the next quote: a line with "kind": "window.key" gives window.key.
      if (at != std::string::npos) last = line.substr(at + 9, line.find('"', at + 9) - at - 9);
    }
  }
  std::snprintf(text, sizeof text, " boot %u  %.3f s  POST %s  last: %s", boot_, seconds, postText, last.c_str());
  std::string status = text;
  // Appended outside the fixed buffer, so a long outcome is not cut off at 160 characters.
  if (!outcome_.empty()) status += "  | " + outcome_;
  return status;
}

void Window::DrawStrip(uint32_t* pixels, int width, int height, const std::string& text) {
  std::fill(pixels, pixels + static_cast<size_t>(width) * height, kStripBackground);
  const std::u16string wide = hosted::Utf8ToUtf16(text);
  int x = 4;
  const int top = (height - static_cast<int>(hosted::hii::kGlyphRows)) / 2;
  for (char16_t c : wide) {
    hosted::hii::Glyph glyph = hosted::hii::FindGlyph(c);
    // A character the font lacks is drawn as a question mark. Without even that glyph, or when the
    // next one would cross the right edge, the text ends here.
    if (glyph.width == 0) glyph = hosted::hii::FindGlyph(u'?');
    if (glyph.width == 0 || x + static_cast<int>(glyph.width) > width) break;
    // Glyph rows are packed bits with the leftmost pixel in the top bit: in a 16-pixel glyph a row
    // takes 2 bytes, and column 10 is bit 0x20 of the second.
    const unsigned bytesPerRow = glyph.width / 8;
    for (unsigned row = 0; row < hosted::hii::kGlyphRows; ++row)
      for (unsigned column = 0; column < glyph.width; ++column)
        if (glyph.bits[row * bytesPerRow + column / 8] & (0x80 >> (column % 8)))
          pixels[(top + row) * width + x + column] = kStripText;
    x += static_cast<int>(glyph.width);
  }
}

// Draws the whole picture anew each time: the live frame during a boot, the saved copy after it,
// and the strip in either case.
void Window::Present() {
  auto* renderer = static_cast<SDL_Renderer*>(renderer_);
  int outputWidth = 0, outputHeight = 0;
  SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);

  // The frame, scaled into the room above the strip with its aspect kept.
  uint32_t width = lastWidth_, height = lastHeight_;
  const uint32_t* pixels = lastFrame_.empty() ? nullptr : lastFrame_.data();
  if (inBoot_) {
    width = hosted::console::ScreenWidth();
    height = hosted::console::ScreenHeight();
    pixels = hosted::console::FrameBuffer();
  }
  if (pixels && width && height) {
    // The texture is kept between pictures and made again only when the frame's size changes. If
    // creation fails, the frame is left out and the next picture tries again.
    if (!frame_ || width != frameWidth_ || height != frameHeight_) {
      if (frame_) SDL_DestroyTexture(static_cast<SDL_Texture*>(frame_));
      frame_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, static_cast<int>(width),
                                 static_cast<int>(height));
      frameWidth_ = width;
      frameHeight_ = height;
    }
    if (frame_) {
      // The pitch is 4 bytes per pixel, as the rows follow each other without padding.
      SDL_UpdateTexture(static_cast<SDL_Texture*>(frame_), nullptr, pixels, static_cast<int>(width * 4));
      // At least 1, so that a window no taller than the strip still gives a positive scale.
      const int room = std::max(1, outputHeight - kStripHeight);
      // The tighter direction decides: a 1024 x 768 frame in 2048 x 1152 could grow by 2.0 or 1.5,
      // so it becomes 1536 x 1152 and is centred with 256 pixels on each side.
      const double scale = std::min(static_cast<double>(outputWidth) / width, static_cast<double>(room) / height);
      SDL_Rect target{0, 0, static_cast<int>(width * scale), static_cast<int>(height * scale)};
      target.x = (outputWidth - target.w) / 2;
      target.y = (room - target.h) / 2;
      // Kept for TakePointerEvent, which maps the mouse back through this same rectangle.
      frameTarget_ = {target.x, target.y, target.w, target.h};
      SDL_RenderCopy(renderer, static_cast<SDL_Texture*>(frame_), nullptr, &target);
    }
  }

  // The strip, drawn at the output's own pixels.
  if (outputWidth > 0) {
    // The strip's height is fixed, so only a change of width needs a new texture.
    if (!strip_ || stripWidth_ != outputWidth) {
      if (strip_) SDL_DestroyTexture(static_cast<SDL_Texture*>(strip_));
      strip_ =
          SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, outputWidth, kStripHeight);
      stripWidth_ = outputWidth;
    }
    if (strip_) {
      std::vector<uint32_t> strip(static_cast<size_t>(outputWidth) * kStripHeight);
      DrawStrip(strip.data(), outputWidth, kStripHeight, StatusText());
      SDL_UpdateTexture(static_cast<SDL_Texture*>(strip_), nullptr, strip.data(), outputWidth * 4);
      SDL_Rect target{0, outputHeight - kStripHeight, outputWidth, kStripHeight};
      SDL_RenderCopy(renderer, static_cast<SDL_Texture*>(strip_), nullptr, &target);
    }
  }
  SDL_RenderPresent(renderer);
}

}  // namespace sim
