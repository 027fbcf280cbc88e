// What the launch code needs of the boot logo and the graphics mode: the boot graphics table and
// the mode to go back to. The logo layer provides these; until then there is no logo table and no
// remembered mode.
#pragma once

#include "uefi/UefiBase.h"

// Marks the published boot graphics table invalid (the logo is no longer on screen). The logo
// layer provides this; until then there is no table.
VOID InvalidateBootLogoTable();
// Takes the boot graphics table away. The logo layer provides this; until then there is no table.
VOID RemoveBootLogoTable();
// The resolution the logo code remembered to restore before an image starts: FALSE when there is
// none. The logo layer provides this; until then none is remembered.
BOOLEAN GetGraphicsModeToRestore(UINT32* Width, UINT32* Height);
// Sets the graphics mode closest to Width x Height. The logo layer provides this; until then
// EFI_UNSUPPORTED and the mode stays.
EFI_STATUS SelectBestGopMode(UINT32 Width, UINT32 Height);
