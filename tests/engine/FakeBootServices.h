// A boot-services table with only pool memory, over malloc, that counts what it frees; for unit
// tests of engine routines that allocate but need no running platform.
#pragma once

#include <cstdlib>
#include <cstring>

#include "EngineServices.h"

namespace fake {

inline int gFrees;
inline int gAllocations;
inline bool gFailAllocations;

inline EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  if (gFailAllocations) return EFI_OUT_OF_RESOURCES;
  *buffer = std::malloc(size == 0 ? 1 : size);
  gAllocations++;
  return EFI_SUCCESS;
}
inline EFI_STATUS EFIAPI FreePool(VOID* buffer) {
  std::free(buffer);
  gFrees++;
  return EFI_SUCCESS;
}
inline VOID EFIAPI SetMem(VOID* buffer, UINTN size, UINT8 value) { std::memset(buffer, value, size); }

// Points both service sets at a table with pool memory only.
struct PoolServices {
  EFI_BOOT_SERVICES bs{};
  EFI_SYSTEM_TABLE st{};
  PoolServices() {
    bs.AllocatePool = AllocatePool;
    bs.FreePool = FreePool;
    bs.SetMem = SetMem;
    st.BootServices = &bs;
    EngineServices = {&st, &bs, nullptr, nullptr};
    PlatformServices = {nullptr, &st, &bs, nullptr};
    gFrees = gAllocations = 0;
    gFailAllocations = false;
  }
  ~PoolServices() {
    EngineServices = {};
    PlatformServices = {};
  }
};

}  // namespace fake
