#include "setupapp/Favorites.h"

EFI_STATUS BuildMyFavoritePage() { return EFI_UNSUPPORTED; }
