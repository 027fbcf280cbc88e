// String widths in text cells, for sizing boxes and columns, and a string written under one id in
// every language of the language table.
#pragma once

#include "uefi/HiiPackages.h"

// The string's GetStringPixelWidth divided by 19; 0 for id 0xFFFF or a missing string.
UINTN GetStringCellWidth(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId);
// The widest of the string's lines (split at each CR LF pair), each measured as by
// GetStringCellWidth; 0 for id 0xFFFF or a missing string.
UINTN GetWidestLineCellWidth(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId);
// SetStringForLanguage for each row of the language table in order with the current id, which
// starts as StringId and becomes each answer other than 0xFFFF; so id 0 makes the first language
// allocate an id that the other languages then reuse. Returns the last current id.
EFI_STRING_ID SetStringAllLanguages(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16* Text);
