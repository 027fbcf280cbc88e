#include "setupapp/Favorites.h"

EFI_STATUS BuildMyFavoritePage() { return EFI_UNSUPPORTED; }
VOID EFIAPI OnFavoritesKey(VOID* Context, VOID* Object, VOID* Cookie) {}
