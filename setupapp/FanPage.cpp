#include "setupapp/FanPage.h"

VOID EFIAPI OnFanPageKey(VOID* Context, VOID* Object, VOID* Cookie) {}
