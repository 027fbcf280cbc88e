// TextHotClick: a pointer shortcut over a rectangle of cells of the text application's page. Its
// Destroy is the hot key's: neither owns anything.
#pragma once

#include <cstddef>

#include "textui/ControlMethods.h"
#include "textui/TextHotKey.h"
#include "textui/TextObject.h"

struct TextHotClick {
  TextObject Object;
  UINT32 Left;
  UINT32 Top;
  UINT32 Right;
  UINT32 Bottom;
  UINT32 Flag;
};
static_assert(offsetof(TextHotClick, Left) == 32);
static_assert(offsetof(TextHotClick, Flag) == 48);

struct HotClickRow {
  UINT32 Left;
  UINT32 Top;
  UINT32 Right;
  UINT32 Bottom;
  VOID* Handler;
  UINT64 Flag;  // low 32 bits kept
};
static_assert(offsetof(HotClickRow, Handler) == 16);
static_assert(offsetof(HotClickRow, Flag) == 24);
static_assert(sizeof(HotClickRow) == 32);

extern const ControlMethods TextHotClickMethods;

EFI_STATUS EFIAPI TextHotClickCreate(VOID** Object);
EFI_STATUS EFIAPI TextHotClickInitialize(VOID* Object, VOID* Row);
// Fires for a click inside left..right, top..bottom while the text application shows a page
// without the modal flag: EFI_SUCCESS; else EFI_UNSUPPORTED.
EFI_STATUS EFIAPI TextHotClickHandleAction(VOID* Object, TextAction* Action);
