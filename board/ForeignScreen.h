// The board's drawing component (include/ForeignScreenProtocol.h) as a stand-in: a window of a fixed
// picture (a pattern of its own, or the pixels a test sets) at a place on the screen, absent unless
// the board's settings turn it on. It keeps what it is told (position, shown, input mode, pointer
// and graphics output) and every member call is a "board.call" event naming the member.
#pragma once

#include <cstdint>
#include <vector>

#include "ForeignScreenProtocol.h"

namespace board::foreignscreen {

// Kept across boots; a boot takes the settings it starts with.
struct Settings {
  bool present = false;
  uint32_t width = 240;
  uint32_t height = 120;
  int32_t x = 392;  // the picture's top-left corner on the screen
  int32_t y = 300;
  // The picture, width × height pixels 0x00RRGGBB (the frame buffer's order); empty: a pattern of
  // horizontal bands.
  std::vector<uint32_t> picture;
  // ReadPixels hands its own buffer instead of filling the caller's.
  bool ownBuffer = false;
};
Settings& Config();

// Installs the component on a handle of its own when the settings say it is present (once per boot).
void Install();

// What the component was told in this boot.
struct Snapshot {
  bool installed = false;
  int32_t x = 0, y = 0;
  bool running = false;
  uint32_t inputMode = 0;
  const void* pointer = nullptr;
  const void* graphicsOutput = nullptr;
};
Snapshot Current();
// The picture ReadPixels gives now.
std::vector<uint32_t> Picture();

}  // namespace board::foreignscreen
