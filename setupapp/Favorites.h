// The favourites and tree-map page. Until it lands (the favourites and tree map), its builder is a
// stub.
#pragma once

#include "uefi/UefiBase.h"

// Builds the page into SetupSession.FavoritesPage. Stub: nothing is built (EFI_UNSUPPORTED).
EFI_STATUS BuildMyFavoritePage();
// F3: the favourites page over the advanced page. Stub: nothing is shown.
VOID EFIAPI OnFavoritesKey(VOID* Context, VOID* Object, VOID* Cookie);
