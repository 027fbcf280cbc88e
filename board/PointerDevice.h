// The board's pointer device (include/BoardPointer.h), fed by the simulator's window and script:
// changes are queued with the tick at which they happen and taken into the device by its members
// (each member first takes every change that is due). A change while the device's mode is off, or
// while it is paused or stopped, waits until it runs again. Every change taken is a "pointer" event
// in the log; the setup's calls that start and stop it are "pointer.mode", "pointer.area",
// "pointer.run" and "pointer.drawer" events.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BoardPointer.h"

namespace board::pointer {

enum class Button { Left, Right, Third };

// Installs the device on a handle of its own for this boot; again in the same boot does nothing.
void Install();

// Queues a change at the tick (now or later). Positions are screen pixels, kept inside the screen.
void Move(int32_t x, int32_t y, uint64_t tick);
void Press(Button button, uint64_t tick);
void Release(uint64_t tick);  // the held button
void Wheel(bool up, uint64_t tick);

struct Snapshot {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;      // wheel total
  uint32_t held = 0;  // the held button's code
  uint32_t mode = kPointerModeAbsolute;
  bool running = true;  // not paused or stopped
  bool visible = true;  // the device's own pointer image
  uint32_t drawer = kPointerDrawnByDevice;
  int32_t areaLeft = 0, areaTop = 0, areaRight = 0, areaBottom = 0;  // the area mode's; empty: the screen
  uint64_t activity = 0;                                             // changes taken since the boot began
};
// The device as its members see it now (due changes taken first).
Snapshot Current();
// Changes queued and not yet taken.
size_t ComingChanges();

}  // namespace board::pointer
