// Driver health after a failed load: a stand-in until the driver-health layer lands.
#include "boot/DriverHealth.h"

// The driver-health layer provides this.
EFI_STATUS CheckDeviceHealth(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) { return EFI_UNSUPPORTED; }
