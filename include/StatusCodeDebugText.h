// The extended data of a debug status code (EFI_DEBUG_CODE): one line of the driver's debug log
// as UTF-16 text, so that whoever listens to status codes can keep the log. The log is for
// developers; nothing depends on it, and no credential is ever written into it.
#pragma once

#include "uefi/Protocol/StatusCode.h"

inline constexpr EFI_GUID gStatusCodeDebugTextGuid = {
    0x6A1F3C52, 0x8B0E, 0x4D57, {0x9C, 0x21, 0x47, 0xE5, 0x3B, 0x90, 0x1D, 0x6E}};

constexpr UINTN kStatusCodeDebugTextChars = 200;  // the line with its NUL

// Header.HeaderSize is the header's size, Header.Size the bytes after it, Header.Type the GUID
// above; Text is NUL-terminated.
struct StatusCodeDebugText {
  EFI_STATUS_CODE_DATA Header;
  CHAR16 Text[kStatusCodeDebugTextChars];
};
static_assert(offsetof(StatusCodeDebugText, Text) == 20);
