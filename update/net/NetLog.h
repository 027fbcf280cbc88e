// The network stack's debug log: progress lines and frame dumps, sent as debug status codes
// (StatusCodeDebugText). A frame dump never shows a credential: the payload of a PAP
// Authenticate-Request and the value of a CHAP Response are written as "<redacted>".
#pragma once

#include "uefi/UefiBase.h"

// One line, formatted as FormatWideString does (every argument a 64-bit slot).
VOID NetLog(const CHAR16* Format, ...);
// The first bytes of an Ethernet frame in hex, after Label.
VOID NetLogFrame(const CHAR16* Label, const UINT8* Frame, UINTN Size);
