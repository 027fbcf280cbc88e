// The allocation base of the graphical runtime's classes: objects live in UEFI pool memory,
// zero-filled before their constructor runs, so that a field the constructor leaves alone is 0.
#pragma once

#include <cstddef>

#include "engine/base/BaseLib.h"

class GuiObject {
 public:
  static void* operator new(size_t size) noexcept { return AllocateZeroedBuffer(size); }
  static void operator delete(void* object) noexcept {
    VOID* pointer = object;
    FreePoolAndClear(&pointer);
  }
  // In place, in zeroed pool the caller took (the widget factory's generic create): the ordinary
  // delete frees it.
  static void* operator new(size_t size, void* at) noexcept {
    (void)size;
    return at;
  }
  static void operator delete(void* object, void* at) noexcept { (void)object, (void)at; }
};
