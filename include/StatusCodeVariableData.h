// The extended data the driver sends with a status code about a boot variable (a Boot#### or
// Key#### option that is malformed or missing, a "BootNext" that cannot be deleted): the
// variable's GUID and name, so that whoever listens to status codes can say which one it was.
#pragma once

#include "uefi/Protocol/StatusCode.h"

inline constexpr EFI_GUID gStatusCodeVariableDataGuid = {
    0x2ACE4BA0, 0xE51B, 0x4E03, {0x8E, 0x82, 0xD0, 0xD5, 0x97, 0xB3, 0x19, 0xC6}};

constexpr UINTN kStatusCodeVariableNameChars = 32;  // the name with its NUL

// Header.HeaderSize is the header's size, Header.Size the bytes after it, Header.Type the GUID
// above.
struct StatusCodeVariableData {
  EFI_STATUS_CODE_DATA Header;
  EFI_GUID VendorGuid;
  CHAR16 Name[kStatusCodeVariableNameChars];  // NUL-terminated (cut at 31 characters)
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);
static_assert(offsetof(StatusCodeVariableData, VendorGuid) == 20);
static_assert(offsetof(StatusCodeVariableData, Name) == 36);
static_assert(sizeof(StatusCodeVariableData) == 100);
