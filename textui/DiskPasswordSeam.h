// What the password control asks of the hard-disk password layer (boot/pages/DiskPasswords.cpp),
// which fills these members at driver start. Until then a question is no disk's password
// question and there is no disk-security state to store.
#pragma once

#include "uefi/UefiBase.h"

struct DiskPasswordOperations {
  // Whether Question is the password question of a disk with security enabled (EFI_SUCCESS), and
  // with Verify set whether Text unlocks that disk; EFI_NOT_FOUND without the disk-security
  // variable, EFI_UNSUPPORTED otherwise.
  EFI_STATUS (*CheckControl)(const UINT8* Question, const CHAR16* Text, BOOLEAN Verify);
  // Refreshes the disk-security variable for the current disk.
  VOID (*StoreSecurityState)();
};

extern DiskPasswordOperations DiskPasswordSeam;

// Both members back to their neutral defaults (the driver's teardown).
VOID ResetDiskPasswordSeam();
