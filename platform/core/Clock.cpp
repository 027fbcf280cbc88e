// Placeholder: the events module owner replaces this file.
#include "platform/core/Services.h"
namespace hosted::clock {
static uint64_t gNow;
void Start(bool) { gNow = 0; }
bool IsVirtual() { return true; }
uint64_t Now() { return gNow; }
void Advance(uint64_t ticks) { gNow += ticks; }
void AdvanceTo(uint64_t tick) { if (tick > gNow) gNow = tick; }
}  // namespace hosted::clock
