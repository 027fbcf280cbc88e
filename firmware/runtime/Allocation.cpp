// malloc and its kin of the driver's firmware C library, over the boot services' pool. Each block
// carries its size in front (16 bytes, keeping the pool's alignment) for realloc.
#include <cstdint>
#include <cstring>

#include "EngineServices.h"

namespace {

constexpr size_t Header = 16;

void* PoolAllocate(size_t size) {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  if (bs == nullptr || size > SIZE_MAX - Header) return nullptr;
  void* block = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, size + Header, &block)) || block == nullptr) return nullptr;
  __builtin_memcpy(block, &size, sizeof size);
  return static_cast<uint8_t*>(block) + Header;
}

size_t BlockSize(void* p) {
  size_t size;
  __builtin_memcpy(&size, static_cast<uint8_t*>(p) - Header, sizeof size);
  return size;
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return PoolAllocate(size); }

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* p = PoolAllocate(count * size);
  if (p != nullptr) memset(p, 0, count * size);
  return p;
}

void free(void* p) {
  if (p == nullptr || PlatformServices.BootServices == nullptr) return;
  PlatformServices.BootServices->FreePool(static_cast<uint8_t*>(p) - Header);
}

void* realloc(void* p, size_t size) {
  if (p == nullptr) return PoolAllocate(size);
  size_t old = BlockSize(p);
  void* q = PoolAllocate(size);
  if (q == nullptr) return nullptr;  // the old block stays valid
  memcpy(q, p, old < size ? old : size);
  free(p);
  return q;
}

}  // extern "C"
