// TextObject: the root of the character-cell classes, a table pointer and a callback with its
// context and cookie.
#pragma once

#include <cstddef>

#include "textui/ControlMethods.h"

struct TextObject {
  const ControlMethods* Methods;
  TEXT_OBJECT_CALLBACK Callback;
  UINT64 Context;
  UINT64 Cookie;
};
static_assert(offsetof(TextObject, Callback) == 8);
static_assert(offsetof(TextObject, Context) == 16);
static_assert(offsetof(TextObject, Cookie) == 24);
static_assert(sizeof(TextObject) == 32);

extern const ControlMethods TextObjectMethods;

EFI_STATUS EFIAPI TextObjectCreate(VOID** Object);
EFI_STATUS EFIAPI TextObjectDestroy(VOID* Object, UINT8 FreeObject);
// Stores the context, the callback and the cookie.
EFI_STATUS EFIAPI TextObjectSetCallback(VOID* Object, VOID* Context, TEXT_OBJECT_CALLBACK Callback, VOID* Cookie);
// Runs the object's callback (context, object, cookie) when one is set.
VOID CallObjectCallback(TextObject* Object, VOID* Cookie);
