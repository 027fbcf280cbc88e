// The simulator's window for a person: the frame buffer shown scaled (its aspect kept) in an SDL2
// window, with a status strip below it (the time on the platform's clock, the boot, the last POST
// code written to port 0x80, the last event of the log), and the person's keys typed on the
// console's keyboard with UEFI scan codes and shift states (each one also a "window.key" event).
//
// It runs at the platform's dispatch points, as the input script does (the two chain): every few
// milliseconds of wall time it takes the window's events, and about thirty times a second it
// shows the frame. Closing the window ends the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/console/Console.h"

union SDL_Event;

namespace sim {

// The console key of a key pressed in the window: an SDL key code and modifier state. False for a
// key the console has no key for (a bare media key ...).
bool MapWindowKey(int32_t keycode, uint16_t modifiers, hosted::console::input::Key* key);

class Window {
 public:
  // Null with the reason in *error when no window can be opened (no display).
  static std::unique_ptr<Window> Open(const std::string& title, std::string* error);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // After PlatformStart (and the script's BeginBoot): takes its steps at the dispatch points.
  void BeginBoot(unsigned boot);
  // After RunBoot returned: no more steps; the strip tells how the boot ended.
  void EndBoot(const std::string& outcome);
  // After the run: shows the last frame until the person closes the window.
  void Linger(const std::string& outcome);
  // The person closed the window.
  bool Closed() const { return closed_; }

  // One round at the current time (the platform calls it through the external step).
  void Step();

 private:
  Window() = default;
  void TakeEvents();
  // A mouse event of the window, given to the board's pointer device; false for other events.
  bool TakePointerEvent(const ::SDL_Event& event);
  void Present();
  void DrawStrip(uint32_t* pixels, int width, int height, const std::string& text);
  std::string StatusText() const;

  void* window_ = nullptr;  // SDL_Window
  void* renderer_ = nullptr;
  void* frame_ = nullptr;  // SDL_Texture of the frame buffer
  void* strip_ = nullptr;  // SDL_Texture of the status strip
  uint32_t frameWidth_ = 0, frameHeight_ = 0;
  struct {
    int x = 0, y = 0, w = 0, h = 0;
  } frameTarget_;                    // where the frame lies in the renderer's output
  std::vector<uint32_t> lastFrame_;  // the frame as the last boot left it
  uint32_t lastWidth_ = 0, lastHeight_ = 0;
  int stripWidth_ = 0;
  bool closed_ = false;
  bool inBoot_ = false;
  unsigned boot_ = 0;
  std::string outcome_;
  uint64_t lastEvents_ = 0;   // wall-clock microseconds of the last event round
  uint64_t lastPresent_ = 0;  // and of the last picture
  void (*chained_)(void*) = nullptr;
  void* chainedContext_ = nullptr;
  friend void WindowTick(void* context);
};

}  // namespace sim
