// The graphics kit rests on include/ alone.
#include "engine/base/BaseLib.h"  // rejected: a higher floor
#include "uefi/UefiBase.h"
