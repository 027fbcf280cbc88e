// The boot manager's driver-wide state that other layers read and write: the setup request and
// whether the graphical setup runs. The boot manager's main flow, which owns them, lands with the
// boot manager; until then they keep their load values unless another layer sets them.
#pragma once

#include "uefi/UefiBase.h"

// 1 when setup (or, in the boot-menu phase, the boot menu) is to be entered.
extern UINT8 SetupRequested;
// 1 while the graphical setup runs (EnterGraphicalSetup sets and clears it); SendForm refuses then.
extern UINT8 SetupSessionActive;
// The pending boot flow (a key of the boot-flow table); 0 = none. Under 7 the launch code sets no
// BBS priorities and hands the launch to the board's launcher.
extern UINT32 BootFlowValue;

// Puts the state back to its load values (the driver's teardown).
VOID ResetBootManagerState();
