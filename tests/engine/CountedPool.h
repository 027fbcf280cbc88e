// Pool memory that the test counts and can make fail, for unit tests of engine routines that
// allocate: the running boot's AllocatePool and FreePool, wrapped. Without a running boot it
// starts one through the driver boot and ends it through the driver's teardown, so that whatever
// a case leaves in driver globals is freed and reset.
#pragma once

#include "EngineServices.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"

namespace counted {

inline int gFrees;
inline int gAllocations;
inline bool gFailAllocations;
inline EFI_ALLOCATE_POOL gPlatformAllocatePool;
inline EFI_FREE_POOL gPlatformFreePool;

inline EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  if (gFailAllocations) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = gPlatformAllocatePool(type, size, buffer);
  if (!EFI_ERROR(status)) gAllocations++;
  return status;
}
inline EFI_STATUS EFIAPI FreePool(VOID* buffer) {
  EFI_STATUS status = gPlatformFreePool(buffer);
  if (!EFI_ERROR(status)) gFrees++;
  return status;
}

// Counts from zero while it lives; the pool calls go back to the platform's when it ends.
struct Pool {
  bool ownBoot = !hosted::PlatformRunning();
  EFI_BOOT_SERVICES* bs = nullptr;
  Pool() {
    if (ownBoot) driverboot::Start();
    bs = PlatformServices.BootServices;
    gPlatformAllocatePool = bs->AllocatePool;
    gPlatformFreePool = bs->FreePool;
    bs->AllocatePool = AllocatePool;
    bs->FreePool = FreePool;
    gFrees = gAllocations = 0;
    gFailAllocations = false;
  }
  ~Pool() {
    bs->AllocatePool = gPlatformAllocatePool;
    bs->FreePool = gPlatformFreePool;
    gFailAllocations = false;
    if (ownBoot) driverboot::Stop();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
};

}  // namespace counted
