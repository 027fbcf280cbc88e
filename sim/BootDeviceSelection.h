// The platform's stand-in for a board's boot-device selection: what the firmware does once the
// dispatcher has started its drivers. It connects every controller, recursively, as a board's BDS
// does, so that the storage drivers make the disks, partitions and volumes, then hands the boot to
// the setup driver through slot 0 of the post-manager protocol.
#pragma once

#include <cstddef>

#include "uefi/UefiBase.h"

namespace sim {

struct BootDeviceSelection {
  size_t handles = 0;                 // handles after the connect
  bool bootManager = false;           // the post-manager protocol was there
  EFI_STATUS status = EFI_NOT_FOUND;  // what its slot 0 returned
};

// Connects every handle's controllers, again while the connect leaves new handles (at most a few
// passes). Logged as "bds.connect" with the passes and the handles.
size_t ConnectAllControllers();

// The connect, then slot 0 of the post-manager protocol when it is installed ("bds.boot-manager"
// with its status, or found false). Call inside RunBoot: the boot manager may end the boot.
BootDeviceSelection RunBootDeviceSelection();

}  // namespace sim
