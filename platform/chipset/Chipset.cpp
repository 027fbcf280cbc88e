// Placeholder: the chipset module owner replaces this file.
#include "Hal.h"
#include "platform/core/Services.h"
namespace hosted::chipset {
void Reset() {}
}  // namespace hosted::chipset
extern "C" {
UINT8 IoRead8(UINTN) { return 0xFF; }
UINT16 IoRead16(UINTN) { return 0xFFFF; }
UINT32 IoRead32(UINTN) { return 0xFFFFFFFF; }
UINT8 IoWrite8(UINTN, UINT8 v) { return v; }
UINT16 IoWrite16(UINTN, UINT16 v) { return v; }
UINT32 IoWrite32(UINTN, UINT32 v) { return v; }
UINT8 MmioRead8(UINTN) { return 0xFF; }
UINT16 MmioRead16(UINTN) { return 0xFFFF; }
UINT32 MmioRead32(UINTN) { return 0xFFFFFFFF; }
UINT64 MmioRead64(UINTN) { return ~0ULL; }
UINT8 MmioWrite8(UINTN, UINT8 v) { return v; }
UINT16 MmioWrite16(UINTN, UINT16 v) { return v; }
UINT32 MmioWrite32(UINTN, UINT32 v) { return v; }
UINT64 MmioWrite64(UINTN, UINT64 v) { return v; }
UINT64 AsmReadMsr64(UINT32) { return 0; }
UINT64 AsmWriteMsr64(UINT32, UINT64 v) { return v; }
UINT32 AsmCpuid(UINT32 i, UINT32*, UINT32*, UINT32*, UINT32*) { return i; }
UINT32 AsmCpuidEx(UINT32 i, UINT32, UINT32*, UINT32*, UINT32*, UINT32*) { return i; }
UINT64 AsmReadTsc(void) { return 0; }
void CpuPause(void) {}
}
