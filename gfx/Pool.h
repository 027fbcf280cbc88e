// Where the kit's image decoders (gfx/codecs) take the pictures they hand out: the firmware's pool,
// which the kit reaches only through this table. The driver fills it at start with the engine's
// pool routines, so that the decoders' callers free a picture as any other pool buffer
// (FreePoolAndClear); the driver's teardown takes it back. While no table is set every allocation
// answers "no memory" and the decoders give EFI_OUT_OF_RESOURCES. The kit's own scratch memory
// (gfx::Allocate, Types.h) is not taken from here.
#pragma once

#include "uefi/UefiBase.h"

namespace gfx {

struct PoolTable {
  // Size bytes of pool, contents undefined; null when out of memory.
  VOID* (*allocate)(UINTN Size);
  // Gives back a buffer of allocate.
  VOID (*free)(VOID* Buffer);
};

// The table (null for none); it must outlive its use.
void SetPool(const PoolTable* pool);
const PoolTable* GetPool();
// The driver's teardown: no table.
void ResetPoolState();

// Through the table: null without one or when it has no memory; the zeroed form fills the buffer
// with zero bytes. PoolFree passes over null.
VOID* PoolAllocate(UINTN Size);
VOID* PoolAllocateZeroed(UINTN Size);
VOID PoolFree(VOID* Buffer);

}  // namespace gfx
