// What the password control asks of the hard-disk password layer (boot/pages/DiskPasswords.cpp).
#pragma once

#include "uefi/UefiBase.h"

// Whether Question is the password question of a disk with security enabled (EFI_SUCCESS), and
// with Verify set whether Text unlocks that disk; EFI_NOT_FOUND without the disk-security
// variable, EFI_UNSUPPORTED otherwise.
EFI_STATUS CheckDiskPasswordControl(const UINT8* Question, const CHAR16* Text, BOOLEAN Verify);

// Refreshes the disk-security variable for the current disk.
VOID StoreDiskSecurityState();

// Sends every disk with the security interface its freeze lock before an OS is launched (slot 2
// of the post-key protocol too). Always EFI_SUCCESS.
EFI_STATUS EFIAPI CheckDisksFrozen();
