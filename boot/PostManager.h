// The post-manager protocol the driver installs for the firmware's boot-device selection and for
// other drivers, and its one-member boot-logo interface. The boot manager provides the slots; until
// then every slot answers EFI_UNSUPPORTED, but for slot 10, which answers the boot phase.
#pragma once

#include "PostManagerProtocol.h"

// The installed tables. The graphical setup replaces five slots of PostManager while it runs and
// puts them back when it ends.
extern PostManagerProtocol PostManager;
extern BootLogoProtocol BootLogo;

// Puts every slot back to the driver's own function (the driver's teardown).
VOID ResetPostManagerState();
