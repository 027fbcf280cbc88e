// What the password control asks of the hard-disk password layer, until that layer is built.
#pragma once

#include "uefi/UefiBase.h"

// Whether Question is the password question of a disk with security enabled (EFI_SUCCESS), and
// with Verify set whether Text unlocks that disk. The hard-disk password layer provides this;
// until then no question is a disk's: EFI_NOT_FOUND, as without the disk-security variable.
EFI_STATUS CheckDiskPasswordControl(const UINT8* Question, const CHAR16* Text, BOOLEAN Verify);

// Refreshes the disk-security variable for the current disk. The hard-disk password layer
// provides this; until then there is no disk state to refresh.
VOID StoreDiskSecurityState();

// Sends the freeze lock to every disk with security, once per boot, before an OS runs (slot 2 of
// the post-key protocol). The hard-disk password layer provides this; until then there is no disk
// to freeze: EFI_SUCCESS.
EFI_STATUS EFIAPI CheckDisksFrozen();
