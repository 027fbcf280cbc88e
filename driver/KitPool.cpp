/*
 * Lends the engine's pool routines to the graphics kit as a table.
 */
#include "driver/KitPool.h"

#include "engine/base/BaseLib.h"

// Only the parameter's copy is cleared; the caller's pointer keeps its value.
static VOID FreeEnginePool(VOID* Buffer) { FreePoolAndClear(&Buffer); }

const gfx::PoolTable EnginePool = {AllocateBuffer, FreeEnginePool};
