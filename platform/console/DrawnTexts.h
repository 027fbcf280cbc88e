// The texts the graphics kit drew that the frame buffer shows. The kit reports each text it draws
// into a bitmap with its rectangle, each bitmap it draws into another and each opaque fill; the
// graphics output reports its copies. So a text follows its pixels from a label's bitmap through
// the compositor's screen bitmap onto the screen, and leaves the record when opaque pixels cover it.
// Scripts' `until text` and `expect text` read it when the screen is graphical.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gfx {
struct DrawObserver;
}

namespace hosted::console::drawn {

struct DrawnText {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // pixels, right and bottom exclusive
  std::u32string text;
};

// The observer to hand the kit (gfx::SetDrawObserver) for a boot; the driver's teardown clears it
// with the kit's state.
const gfx::DrawObserver* Observer();
// Forgets every surface (a new boot).
void Forget();

// The texts on the screen, in the order they were drawn.
std::vector<DrawnText> OnScreen();
// The screen's texts as lines of UTF-8: texts on one baseline joined left to right, a space
// where a gap lies between them; empty when the screen holds no drawn text.
std::string ScreenString();
// The screen's texts joined into runs: texts on one baseline with no gap between them (their
// boxes united), in reading order. What `shot NAME` writes as NAME.texts.jsonl, one object a
// line: {"text": ..., "x": ..., "y": ..., "w": ..., "h": ...} in screen pixels.
std::vector<DrawnText> ScreenRuns();
std::string ScreenRunsJsonLines();
bool WriteScreenRuns(const std::string& path);

// ---- the graphics output's side (GraphicsOutput.cpp, TextOutput.cpp) --------------------------
void CopiedToScreen(const void* buffer, int64_t sourceX, int64_t sourceY, int64_t x, int64_t y, int64_t width,
                    int64_t height);
void CopiedFromScreen(const void* buffer, int64_t sourceX, int64_t sourceY, int64_t x, int64_t y, int64_t width,
                      int64_t height);
void MovedOnScreen(int64_t sourceX, int64_t sourceY, int64_t x, int64_t y, int64_t width, int64_t height);
void ScreenFilled(int64_t x, int64_t y, int64_t width, int64_t height);
void ScreenCleared();

}  // namespace hosted::console::drawn
