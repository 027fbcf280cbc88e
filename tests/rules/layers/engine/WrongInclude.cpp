// The engine reaches up to the boot manager: the layer check must reject that include and accept
// the others (its own folder, a lower one, include/'s headers with and without a folder).
#include <cstdint>

#include "KeyEvent.h"
#include "boot/options/BootManager.h"  // rejected: a higher floor
#include "engine/base/BaseLib.h"
#include "gfx/Bitmap.h"
#include "uefi/UefiBase.h"
