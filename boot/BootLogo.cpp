// The boot logo's table and mode: stand-ins until the logo layer lands.
#include "boot/BootLogo.h"

// The logo layer provides this.
VOID InvalidateBootLogoTable() {}

// The logo layer provides this.
VOID RemoveBootLogoTable() {}

// The logo layer provides this.
BOOLEAN GetGraphicsModeToRestore(UINT32* Width, UINT32* Height) { return FALSE; }

// The logo layer provides this.
EFI_STATUS SelectBestGopMode(UINT32 Width, UINT32 Height) { return EFI_UNSUPPORTED; }
