/*
 * Reads layout attributes as numbers and scales design sizes to the screen.
 */
#include "widgets/WidgetAttributes.h"

#include <cstring>

#include "gui/widget/LayoutAttributes.h"

BOOLEAN ReadAttributeValue(const LayoutAttribute* Attribute, UINT64* Value) {
  if (Attribute == nullptr || Value == nullptr || Attribute->Length == 0) return FALSE;
  UINT64 v = 0;
  // Bytes beyond the stored ones stay 0, so the bytes 34 12 with length 2 give 0x1234; more than 8
  // are cut off.
  memcpy(&v, Attribute->Value, Attribute->Length < 8 ? Attribute->Length : 8);
  if (Attribute->Length == 1) v &= 0xFF;
  if (Attribute->Length == 2) v &= 0xFFFF;
  if (Attribute->Length == 3 || Attribute->Length == 4) v &= 0xFFFFFFFF;
  *Value = v;
  return TRUE;
}

BOOLEAN ReadAttributeNumber(const LayoutAttribute* List, UINT32 Id, UINT64* Value) {
  // The last one applied wins, as in the widget base's walk.
  const LayoutAttribute* found = nullptr;
  for (const LayoutAttribute* a = List; a != nullptr; a = a->Next) {
    if (a->Id == Id) found = a;
  }
  return ReadAttributeValue(found, Value);
}

INT32 ScaleToScreenX(INT32 Value) {
  // Multiplying first, in 64 bits, keeps the fraction until the end: 10 on a screen 1920 wide
  // gives 19200 / 1024 = 18.
  return INT32(INT64(Value) * INT64(gLayoutScale.ScreenWidth) / INT64(kLayoutDesignWidth));
}

INT32 ScaleToScreenY(INT32 Value) {
  return INT32(INT64(Value) * INT64(gLayoutScale.ScreenHeight) / INT64(kLayoutDesignHeight));
}
