// The widget classes' own layout attributes: reading a number from an element's attribute list
// at the width it was stored with, and the scale of the widgets' built-in sizes.
#pragma once

#include "SetupRecords.h"
#include "uefi/UefiBase.h"

// The value of the (last) attribute Id in List as a number of its stored width (1, 2, 4 or 8 bytes,
// little-endian); false when the list has no such attribute or its value is empty.
BOOLEAN ReadAttributeNumber(const LayoutAttribute* List, UINT32 Id, UINT64* Value);
// An attribute's own value as a number (false for an empty value).
BOOLEAN ReadAttributeValue(const LayoutAttribute* Attribute, UINT64* Value);

// A built-in size in pixels of the 1024 x 768 design on the screen, truncated.
INT32 ScaleToScreenX(INT32 Value);
INT32 ScaleToScreenY(INT32 Value);
