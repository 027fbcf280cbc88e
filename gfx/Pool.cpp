/*
 * Forwards pool requests to the table last given to SetPool, whose pointer is kept without a copy.
 * With no table, allocations give null and PoolFree does nothing.
 */
#include "gfx/Pool.h"

#include <cstring>

namespace gfx {

static const PoolTable* gPool = nullptr;

void SetPool(const PoolTable* pool) { gPool = pool; }
const PoolTable* GetPool() { return gPool; }
void ResetPoolState() { gPool = nullptr; }

VOID* PoolAllocate(UINTN Size) { return gPool != nullptr ? gPool->allocate(Size) : nullptr; }

VOID* PoolAllocateZeroed(UINTN Size) {
  VOID* buffer = PoolAllocate(Size);
  if (buffer != nullptr) memset(buffer, 0, Size);
  return buffer;
}

VOID PoolFree(VOID* Buffer) {
  if (Buffer != nullptr && gPool != nullptr) gPool->free(Buffer);
}

}  // namespace gfx
