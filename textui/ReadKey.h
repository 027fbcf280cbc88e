// The timed key read of the character-cell UI: what every modal loop's input reader waits on.
#pragma once

#include "KeyEvent.h"
#include "uefi/UefiSpec.h"

// Waits up to 0.05 s for a key of the board's key-input protocol on the console-in handle and
// reads it into *Key. EFI_NOT_READY when the wait timed out or the record only reports toggle
// states; after a good read the keys still queued are read and dropped. Returns the status of the
// first read (or of opening the protocol and making the timer).
EFI_STATUS ReadKeyWithTimeout(KeyEventRecord* Key);
