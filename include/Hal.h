// The hardware access layer. The driver reaches ports, memory-mapped registers, MSRs, CPUID
// and the time-stamp counter only through these routines; no pointer is ever made from a
// hardware address. The hosted platform implements them over its simulated chipset.
#pragma once

#include "uefi/UefiBase.h"

extern "C" {

UINT8 IoRead8(UINTN Port);
UINT16 IoRead16(UINTN Port);
UINT32 IoRead32(UINTN Port);
UINT8 IoWrite8(UINTN Port, UINT8 Value);
UINT16 IoWrite16(UINTN Port, UINT16 Value);
UINT32 IoWrite32(UINTN Port, UINT32 Value);

UINT8 MmioRead8(UINTN Address);
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
UINT64 MmioRead64(UINTN Address);
UINT8 MmioWrite8(UINTN Address, UINT8 Value);
UINT16 MmioWrite16(UINTN Address, UINT16 Value);
UINT32 MmioWrite32(UINTN Address, UINT32 Value);
UINT64 MmioWrite64(UINTN Address, UINT64 Value);

UINT64 AsmReadMsr64(UINT32 Index);
UINT64 AsmWriteMsr64(UINT32 Index, UINT64 Value);

// Returns Index; any of the out pointers may be null.
UINT32 AsmCpuid(UINT32 Index, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
UINT32 AsmCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);

UINT64 AsmReadTsc(void);

// Every busy loop calls this on each pass.
void CpuPause(void);

// Base of the PCI Express configuration window. Where it lies is the board's choice, so the
// board's HAL gives it (the firmware build's setting, the simulated chipset's window).
UINTN PciExpressBaseAddress(void);

}  // extern "C"

// A register in the PCI Express configuration window (bus << 20 | device << 15 | function << 12 | register).
inline UINTN PciExpressAddress(UINTN bus, UINTN device, UINTN function, UINTN reg) {
  return PciExpressBaseAddress() + (bus << 20) + (device << 15) + (function << 12) + reg;
}
