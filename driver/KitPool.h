// The engine's pool as the graphics kit's (gfx/Pool.h): AllocateBuffer, and FreePool through
// FreePoolAndClear, on the boot services that the driver's entry gives both service sets. So the
// callers in boot/ and gui/ free a decoded picture with FreePoolAndClear, as any pool buffer. The
// driver's start hands the table to the kit (driver/LayerWiring.cpp); hosts that run driver code without the entry (tests,
// benchmarks, fuzz targets) hand the kit the same table.
#pragma once

#include "gfx/Pool.h"

extern const gfx::PoolTable EnginePool;
