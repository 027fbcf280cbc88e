// The console's keyboard: keys that go down at a tick of the platform's clock, and the keys pressed
// and not read yet.
//
// A key is pressed when the clock reaches its tick; pressing flips the lock states it toggles and
// records the shift and toggle states with it. Code waiting for a key wakes at the tick, because
// the next coming key (or the script's next step) is the events module's external deadline.
#include <algorithm>
#include <deque>

#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "uefi/Protocol/SimpleTextInEx.h"

namespace hosted::console::input {
namespace {

struct ComingKey {
  uint64_t tick = 0;
  Key key;
};

struct QueueState {
  std::deque<ComingKey> coming;  // by tick, in push order within a tick
  std::deque<PressedKey> pressed;
  UINT8 toggles = 0;
  uint64_t wakeAt = UINT64_MAX;
  uint64_t presses = 0;
  void (*observer)(const PressedKey&) = nullptr;
};

QueueState& State() {
  static QueueState state;
  return state;
}

constexpr UINT8 kLockBits = EFI_SCROLL_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE;

// The nearest tick still ahead; one that has passed would hide a later key from the waiters.
void UpdateDeadline() {
  QueueState& s = State();
  uint64_t now = clock::Now();
  uint64_t next = UINT64_MAX;
  if (s.wakeAt > now) next = s.wakeAt;
  if (!s.coming.empty()) next = std::min(next, s.coming.front().tick);
  events::SetExternalDeadline(next);
}

}  // namespace

void PushKey(const Key& key, uint64_t tick) {
  QueueState& s = State();
  auto at = std::upper_bound(s.coming.begin(), s.coming.end(), tick,
                             [](uint64_t t, const ComingKey& c) { return t < c.tick; });
  s.coming.insert(at, ComingKey{tick, key});
  PressDueKeys();
}

size_t PressedKeys() {
  PressDueKeys();
  return State().pressed.size();
}

size_t ComingKeys() { return State().coming.size(); }

void PressDueKeys() {
  QueueState& s = State();
  uint64_t now = clock::Now();
  while (!s.coming.empty() && s.coming.front().tick <= now) {
    Key key = s.coming.front().key;
    s.coming.pop_front();
    s.toggles ^= key.flips & kLockBits;
    PressedKey pressed;
    pressed.key = key;
    pressed.shiftState = EFI_SHIFT_STATE_VALID | key.shiftState;
    pressed.toggleState = EFI_TOGGLE_STATE_VALID | s.toggles;
    pressed.serial = ++s.presses;
    s.pressed.push_back(pressed);
    if (s.observer) s.observer(pressed);
  }
  UpdateDeadline();
}

bool TakeKey(bool partialToo, PressedKey* out) {
  PressDueKeys();
  QueueState& s = State();
  while (!s.pressed.empty()) {
    PressedKey key = s.pressed.front();
    s.pressed.pop_front();
    if (key.Partial() && !partialToo) continue;
    *out = key;
    return true;
  }
  return false;
}

bool HasKey(bool partialToo) {
  PressDueKeys();
  const QueueState& s = State();
  if (partialToo) return !s.pressed.empty();
  return std::any_of(s.pressed.begin(), s.pressed.end(), [](const PressedKey& k) { return !k.Partial(); });
}

bool PressedKeyAfter(uint64_t serial, PressedKey* out) {
  PressDueKeys();
  for (const PressedKey& key : State().pressed) {
    if (key.serial > serial) {
      *out = key;
      return true;
    }
  }
  return false;
}

void DropPressedKeys() {
  PressDueKeys();
  State().pressed.clear();
}

UINT8 Toggles() { return State().toggles; }

void SetToggles(UINT8 toggles) { State().toggles = toggles & kLockBits; }

void OnKeyPressed(void (*observer)(const PressedKey& key)) { State().observer = observer; }

void WakeAt(uint64_t tick) {
  State().wakeAt = tick;
  UpdateDeadline();
}

void ResetKeys() { State() = QueueState(); }

}  // namespace hosted::console::input
