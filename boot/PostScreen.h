// The POST screen's set-up once the consoles have arrived, and the version strings of the driver's
// package. The boot manager provides these; until then there is no POST screen.
#pragma once

#include "uefi/Protocol/ConsoleControl.h"
#include "uefi/UefiBase.h"

// The console-control interface, located when the POST screen is set up; null before.
extern EFI_CONSOLE_CONTROL_PROTOCOL* ConsoleControl;

// Sets up the POST screen. The boot manager provides this; until then nothing is set up.
VOID InitPostScreen();
// Rewrites the title and version strings in every language. The boot manager provides this; until
// then the strings stay as the package has them.
VOID UpdateVersionStringsAtBoot();

// Forgets the located interface (the driver's teardown).
VOID ResetPostScreenState();
