/*
 * Holds the driver's shared globals; the reset also empties both service-pointer sets, so work
 * needing them must come first.
 */
#include "engine/base/DriverState.h"

#include "EngineServices.h"

EngineServiceSet EngineServices;
PlatformServiceSet PlatformServices;

UINT64 BootPhase = kBootPhaseStarted;
UINT8 SetupRequested = 0;
UINT8 SetupSessionActive = 0;

VOID ResetDriverState() {
  BootPhase = kBootPhaseStarted;
  SetupRequested = 0;
  SetupSessionActive = 0;
  EngineServices = {};
  PlatformServices = {};
}
