// include/ shares the bottom floor with gfx/ but includes only its own headers.
#include "gfx/Bitmap.h"  // rejected: include/ includes only include/
#include "uefi/UefiBase.h"
