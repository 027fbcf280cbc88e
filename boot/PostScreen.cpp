// The POST screen's set-up and the version strings: stand-ins until the boot manager lands.
#include "boot/PostScreen.h"

EFI_CONSOLE_CONTROL_PROTOCOL* ConsoleControl = nullptr;

// The boot manager provides this.
VOID InitPostScreen() {}

// The boot manager provides this.
VOID UpdateVersionStringsAtBoot() {}

VOID ResetPostScreenState() { ConsoleControl = nullptr; }
