// The simulated chipset behind the HAL: what the board fills in and what tests read back.
//
// Each space is a sparse map. A location holds a value (reads give it back, writes change it) or
// belongs to a handler the board installs; writes anywhere else are only logged. Unmapped reads
// give all ones for I/O ports, MMIO and PCI configuration space, and 0 for MSRs and CPUID.
//
// Built into the chipset, ahead of any board handler:
// - 0x70/0x71: CMOS lower bank (index bits 0-6; bit 7 masks NMI), 0x72/0x73: upper bank
//   (the index selects byte 0x80 | bits 0-6); 256 bytes in all.
// - 0xCF9: reset control. A write with bits 2 and 1 set resets the machine, cold when bit 3 is
//   set too (0x0E) and warm otherwise (0x06); the register reads back its last value without
//   bit 2 and starts at 0 (the board may set another value).
// - 0x60/0x64: the keyboard controller over the console's keyboard: bit 0 of the status port
//   0x64 is set while a pressed key waits that the console has not read, and the data port 0x60
//   gives its scan-code set 1 make code, a byte per read (KeyboardController.cpp).
// - The PCI configuration window at kPciExpressBase (64 MB: buses 0-63), which the HAL's
//   PciExpressBaseAddress gives: only the functions the board adds are present; each has 4 KB of
//   configuration space starting zeroed.
// Every write to an I/O port is also a "port.write" event (port, value, width); POST codes on
// port 0x80 are such writes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "uefi/UefiBase.h"

namespace hosted::chipset {

// ---- access log ------------------------------------------------------------------------------
enum class Space { Io, Mmio, Msr, Cpuid, Pci };

struct Access {
  Space space = Space::Io;
  bool write = false;
  // Io: port; Mmio: address; Msr: index; Cpuid: leaf << 32 | sub-leaf;
  // Pci: bus << 20 | device << 15 | function << 12 | register (the offset in the window).
  uint64_t address = 0;
  unsigned width = 0;  // bytes; 0 for Cpuid
  uint64_t value = 0;  // read or written; Cpuid: eax
};

// The most recent accesses, oldest first (at most kAccessLogLimit are kept).
constexpr size_t kAccessLogLimit = 1 << 16;
const std::deque<Access>& AccessLog();
void ClearAccessLog();

// ---- handlers --------------------------------------------------------------------------------
// The address a handler receives is the port, the MMIO address, the MSR index or the register
// offset within the PCI function; width is 1, 2, 4 or 8 bytes.
using ReadHandler = std::function<uint64_t(uint64_t address, unsigned width)>;
using WriteHandler = std::function<void(uint64_t address, unsigned width, uint64_t value)>;

// ---- I/O ports -------------------------------------------------------------------------------
// A register of width bytes at port (little-endian over consecutive ports).
void SetPort(uint16_t port, uint32_t value, unsigned width = 1);
// Ports first .. first + count - 1 belong to the handlers (either may be empty: reads then give
// all ones, writes are only logged).
void MapPorts(uint16_t first, uint16_t count, ReadHandler read, WriteHandler write);

// ---- memory-mapped registers -------------------------------------------------------------------
void SetMmio(uint64_t address, uint64_t value, unsigned width = 4);
void MapMmio(uint64_t base, uint64_t size, ReadHandler read, WriteHandler write);

// ---- MSRs --------------------------------------------------------------------------------------
void SetMsr(uint32_t index, uint64_t value);
void MapMsr(uint32_t index, ReadHandler read, WriteHandler write);
uint64_t Msr(uint32_t index);  // unlogged

// ---- CPUID -------------------------------------------------------------------------------------
struct CpuidRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
// Every sub-leaf of the leaf (unless one is set on its own).
void SetCpuid(uint32_t leaf, const CpuidRegs& regs);
void SetCpuid(uint32_t leaf, uint32_t subLeaf, const CpuidRegs& regs);

// ---- PCI configuration space -------------------------------------------------------------------
// The demo board's configuration window.
constexpr uint64_t kPciExpressBase = 0xF8000000;
// Makes the function present with the given identifiers (the rest of its space zeroed).
void AddPciFunction(unsigned bus, unsigned device, unsigned function, uint16_t vendorId, uint16_t deviceId);
// Sets a register of a present function (making it present if it is not).
void SetPciConfig(unsigned bus, unsigned device, unsigned function, unsigned reg, uint64_t value, unsigned width);
// Unlogged read of a register; all ones for an absent function.
uint64_t PciConfig(unsigned bus, unsigned device, unsigned function, unsigned reg, unsigned width);
// The whole configuration space of the function belongs to the handlers (it is then present).
void MapPciFunction(unsigned bus, unsigned device, unsigned function, ReadHandler read, WriteHandler write);

// The PCI Root Bridge I/O protocol over the window (RootBridge.cpp), on a handle of its own with
// the device path PciRoot(0); a second call in the same boot gives the same handle.
EFI_HANDLE InstallRootBridge();

// ---- CMOS --------------------------------------------------------------------------------------
constexpr size_t kCmosSize = 256;
uint8_t Cmos(uint8_t offset);
void SetCmos(uint8_t offset, uint8_t value);
std::array<uint8_t, kCmosSize> CmosImage();
void SetCmosImage(const std::array<uint8_t, kCmosSize>& image);
// A file of exactly 256 bytes; Load leaves the CMOS alone and fails when the file is missing or
// has another size. Save writes a new file and renames it over the old one.
bool LoadCmos(const std::string& path);
bool SaveCmos(const std::string& path);

// ---- POST codes --------------------------------------------------------------------------------
// The last byte written to port 0x80 in this boot, or -1 before the first.
constexpr uint16_t kPostCodePort = 0x80;
int LastPostCode();

// ---- reset -------------------------------------------------------------------------------------
// Power-on state: every map, handler and the access log emptied, CMOS zeroed (the simulator
// loads the kept CMOS after PlatformStart and saves it when the boot ends).
void Reset();

}  // namespace hosted::chipset
