// The boot manager's driver-wide state.
#include "boot/BootManager.h"

UINT8 SetupRequested = 0;
UINT8 SetupSessionActive = 0;
UINT32 BootFlowValue = 0;

VOID ResetBootManagerState() {
  SetupRequested = 0;
  SetupSessionActive = 0;
  BootFlowValue = 0;
}
