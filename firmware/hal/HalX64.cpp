// The hardware access layer on a real x86-64 machine: port instructions, uncached memory-mapped
// accesses, MSRs, CPUID, the time-stamp counter and pause. This is the one place where a hardware
// address becomes a pointer.
#include "Hal.h"

#ifndef FWSETUP_PCI_EXPRESS_BASE
#error "the board's PCI Express configuration base (FWSETUP_PCI_EXPRESS_BASE) is a build setting"
#endif

namespace {

// The compiler barrier comes after the volatile load, so memory accesses written after a device
// read are not moved ahead of it. It emits no fence instruction: ordering inside the processor
// rests on how the address is mapped.
template <typename T>
T Read(UINTN Address) {
  T value = *reinterpret_cast<volatile T*>(Address);
  __asm__ __volatile__("" ::: "memory");
  return value;
}

// Mirror image of Read: the barrier precedes the store, so data prepared in ordinary memory is
// written out before the register access that may start a device using it. The result is the
// argument itself, not a read-back, so it does not show what the device accepted.
template <typename T>
T Write(UINTN Address, T Value) {
  __asm__ __volatile__("" ::: "memory");
  *reinterpret_cast<volatile T*>(Address) = Value;
  return Value;
}

}  // namespace

extern "C" {

UINT8 IoRead8(UINTN Port) {
  UINT8 value;
  // Ports are 16 bits wide, so the cast drops higher bits of Port. The "Nd" constraint lets a
  // constant port up to 255 be encoded in the instruction, while others go through DX.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(static_cast<UINT16>(Port)));
  return value;
}
UINT16 IoRead16(UINTN Port) {
  UINT16 value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(value) : "Nd"(static_cast<UINT16>(Port)));
  return value;
}
UINT32 IoRead32(UINTN Port) {
  UINT32 value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(static_cast<UINT16>(Port)));
  return value;
}
UINT8 IoWrite8(UINTN Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}
UINT16 IoWrite16(UINTN Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}
UINT32 IoWrite32(UINTN Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT8 MmioRead8(UINTN Address) { return Read<UINT8>(Address); }
UINT16 MmioRead16(UINTN Address) { return Read<UINT16>(Address); }
UINT32 MmioRead32(UINTN Address) { return Read<UINT32>(Address); }
UINT64 MmioRead64(UINTN Address) { return Read<UINT64>(Address); }
UINT8 MmioWrite8(UINTN Address, UINT8 Value) { return Write<UINT8>(Address, Value); }
UINT16 MmioWrite16(UINTN Address, UINT16 Value) { return Write<UINT16>(Address, Value); }
UINT32 MmioWrite32(UINTN Address, UINT32 Value) { return Write<UINT32>(Address, Value); }
UINT64 MmioWrite64(UINTN Address, UINT64 Value) { return Write<UINT64>(Address, Value); }

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 low, high;
  __asm__ __volatile__("rdmsr" : "=a"(low), "=d"(high) : "c"(Index));
  // RDMSR splits the result over EDX:EAX; high = 1 and low = 2 give 0x100000002. The widening must
  // precede the shift, since shifting a 32-bit value by 32 is undefined.
  return (static_cast<UINT64>(high) << 32) | low;
}

UINT64 AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  // The memory clobber keeps the compiler from carrying memory accesses across the write, which
  // can change how the processor treats memory.
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"(static_cast<UINT32>(Value)), "d"(static_cast<UINT32>(Value >> 32))
                       : "memory");
  return Value;
}

UINT32 AsmCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  UINT32 a, b, c, d;
  __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(Index), "c"(SubIndex));
  // Callers pass null for registers they don't need.
  if (Eax != nullptr) *Eax = a;
  if (Ebx != nullptr) *Ebx = b;
  if (Ecx != nullptr) *Ecx = c;
  if (Edx != nullptr) *Edx = d;
  return Index;
}

UINT32 AsmCpuid(UINT32 Index, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  // Sub-leaf 0 is loaded explicitly, because some leaves read ECX and would otherwise depend on
  // whatever it held.
  return AsmCpuidEx(Index, 0, Eax, Ebx, Ecx, Edx);
}

UINT64 AsmReadTsc(void) {
  UINT32 low, high;
  // RDTSC does not serialize, so neighbouring instructions may execute on either side of the
  // sample.
  __asm__ __volatile__("rdtsc" : "=a"(low), "=d"(high));
  return (static_cast<UINT64>(high) << 32) | low;
}

// The clobber also makes a polling loop reload ordinary variables on each pass.
void CpuPause(void) { __asm__ __volatile__("pause" ::: "memory"); }

UINTN PciExpressBaseAddress(void) { return FWSETUP_PCI_EXPRESS_BASE; }

}  // extern "C"
