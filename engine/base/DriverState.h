// The driver-wide state that every floor reads: the service-pointer sets, how far the boot has
// come, and whether the setup is asked for or running. The boot manager writes most of it; the
// variable cache, the Form Browser2 and the message boxes read it.
#pragma once

#include "uefi/UefiBase.h"

// ---- boot phases -------------------------------------------------------------------------------

constexpr UINT64 kBootPhaseStarted = 0;
constexpr UINT64 kBootPhaseLogo = 1;       // the text POST screen (or logo) is drawn
constexpr UINT64 kBootPhaseQuietBoot = 2;  // the quiet-boot screen is set up
constexpr UINT64 kBootPhaseOptionsScanned = 3;
constexpr UINT64 kBootPhaseSetupRequested = 4;
constexpr UINT64 kBootPhaseSetupRunning = 5;  // the graphical session, or a security message
constexpr UINT64 kBootPhaseBootMenu = 6;
constexpr UINT64 kBootPhaseBooting = 7;

// 0 started ... 7 booting (the kBootPhase values). While it is 4 or less every cache rebuild
// reads storage anew; slot 10 of the post manager answers it.
extern UINT64 BootPhase;
// 1 when setup (or, in the boot-menu phase, the boot menu) is to be entered.
extern UINT8 SetupRequested;
// 1 while the graphical setup runs from the boot manager; SendForm refuses then.
extern UINT8 SetupSessionActive;

// Puts the state above and the service-pointer sets back to their load values (the driver's teardown).
VOID ResetDriverState();
