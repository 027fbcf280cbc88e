// The wiring of the floors: the members a lower floor calls through its seams and tables, filled
// from the floors above at the driver's start and put back to neutral by its teardown.
#pragma once

#include "uefi/UefiBase.h"

// The kit's pool, the hook list in use, the cache's order variables, the session seams, the
// disk-password seam, the widget library's seams to the graphical setup, the flash utility's seam.
VOID ConnectLayers();
// Every seam and table back to its neutral state.
VOID DisconnectLayers();
