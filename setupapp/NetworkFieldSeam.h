// The seam through which the element event handler hands the internet update page's edited fields
// to the update (update/, a floor above), which puts its members in at the driver's start: the
// two PPPoE text fields (roles 0x10039 account, 0x1003A password) and the sixteen address octets
// (roles 0x1003B .. 0x1004A). Until then the members are neutral: nothing is stored
// (EFI_NOT_READY).
#pragma once

#include "uefi/UefiBase.h"

struct NetworkFieldOperations {
  // Text is the field's UTF-16 text with its terminator, at most Bytes bytes of it read; a text
  // longer than the field's buffer is refused (EFI_BAD_BUFFER_SIZE), nothing stored then.
  EFI_STATUS(EFIAPI* StoreText)(UINT32 Role, const CHAR16* Text, UINTN Bytes);
  // The octet of the role, clamped: a first octet of the IP address, gateway or DNS server to 223,
  // every other to 255.
  EFI_STATUS(EFIAPI* StoreOctet)(UINT32 Role, UINT16 Value);
};

extern NetworkFieldOperations NetworkFields;

// The neutral members back (the driver's teardown, and tests).
VOID ResetNetworkFieldSeam();
