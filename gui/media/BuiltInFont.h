// The fallback typeface the driver carries in its own image, for when no volume offers a font.
#pragma once

#include "uefi/UefiBase.h"

const UINT8* BuiltInFontData();
UINT32 BuiltInFontSize();
