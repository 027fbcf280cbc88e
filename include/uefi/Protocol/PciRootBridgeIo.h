// PCI Root Bridge I/O: memory, I/O and configuration cycles below one host bridge, on the root
// bridge's handle.
#pragma once

#include "uefi/UefiSpec.h"

inline constexpr EFI_GUID gEfiPciRootBridgeIoProtocolGuid = {
    0x2F707EBB, 0x4A1A, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

// The low two bits give the element size as a power of two: EfiPciWidthFifoUint16 is 5, 5 & 3 is
// 1, so 2 bytes. The Fifo group keeps the address fixed while the buffer advances, as a data port
// needs; the Fill group advances the address and repeats the first buffer element. The order of
// the members therefore matters.
enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  EfiPciWidthFifoUint8,
  EfiPciWidthFifoUint16,
  EfiPciWidthFifoUint32,
  EfiPciWidthFifoUint64,
  EfiPciWidthFillUint8,
  EfiPciWidthFillUint16,
  EfiPciWidthFillUint32,
  EfiPciWidthFillUint64,
  EfiPciWidthMaximum
};

// Directions are seen from the device: BusMasterRead means the device reads system memory. The 64
// variants are for devices that can address memory above 4 GB.
enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciOperationBusMasterRead,
  EfiPciOperationBusMasterWrite,
  EfiPciOperationBusMasterCommonBuffer,
  EfiPciOperationBusMasterRead64,
  EfiPciOperationBusMasterWrite64,
  EfiPciOperationBusMasterCommonBuffer64,
  EfiPciOperationMaximum
};

// A configuration address: register in bits 0-7 (or ExtendedRegister in bits 32-63 when it is
// not 0), function 8-15, device 16-23, bus 24-31.
constexpr UINT64 EfiPciAddress(UINT64 bus, UINT64 device, UINT64 function, UINT64 reg) {
  // Device 0x1F, function 3 on bus 0 gives 0x1F0340 for register 0x40, and 0x100001F0300 for
  // register 0x100, whose low byte stays 0. The parts are not masked, so a device number of 256
  // would spill into the bus bits. The UINT64 parameters keep the shift by 32 defined.
  return (bus << 24) | (device << 16) | (function << 8) | (reg < 256 ? reg : reg << 32);
}

// Reads until (value & Mask) == Value or until Delay, counted in 100 ns units, runs out; 10000 is
// 1 ms. Mask 0x80 with Value 0 waits for bit 7 to clear. Result receives the last value read, also
// on a timeout.
typedef EFI_STATUS(EFIAPI* EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                                                        IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                        IN UINT64 Address, IN UINT64 Mask,
                                                                        IN UINT64 Value, IN UINT64 Delay,
                                                                        OUT UINT64* Result);
// Count is in elements of Width, not bytes: 4 with EfiPciWidthUint32 moves 16 bytes. Address must
// be aligned to the element size.
typedef EFI_STATUS(EFIAPI* EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                                                   IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                   IN UINT64 Address, IN UINTN Count,
                                                                   IN OUT VOID* Buffer);
struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};
typedef EFI_STATUS(EFIAPI* EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                                                     IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                     IN UINT64 DestAddress, IN UINT64 SrcAddress,
                                                                     IN UINTN Count);
// NumberOfBytes may come back smaller than asked, so the caller must map the rest in further
// calls. The device is given DeviceAddress, which can differ from HostAddress. Mapping must be
// kept for Unmap.
typedef EFI_STATUS(EFIAPI* EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                                                IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation,
                                                                IN VOID* HostAddress, IN OUT UINTN* NumberOfBytes,
                                                                OUT EFI_PHYSICAL_ADDRESS* DeviceAddress,
                                                                OUT VOID** Mapping);
// Ends a Map. Data written by the device can be relied on after this call, since a bounce buffer
// may be copied back here.
typedef EFI_STATUS(EFIAPI* EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                                                  IN VOID* Mapping);
// Gives memory for common-buffer mappings, which processor and device use at the same time. Pages
// are 4 KB, and FreeBuffer needs the same count and address.
typedef EFI_STATUS(EFIAPI* EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                                                            IN EFI_ALLOCATE_TYPE Type,
                                                                            IN EFI_MEMORY_TYPE MemoryType,
                                                                            IN UINTN Pages, OUT VOID** HostAddress,
                                                                            IN UINT64 Attributes);
typedef EFI_STATUS(EFIAPI* EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                                                        IN UINTN Pages, IN VOID* HostAddress);
typedef EFI_STATUS(EFIAPI* EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This);
typedef EFI_STATUS(EFIAPI* EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                                                           OUT UINT64* Supports,
                                                                           OUT UINT64* Attributes);
// Attributes must lie within what GetAttributes reports in Supports.
typedef EFI_STATUS(EFIAPI* EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                                                           IN UINT64 Attributes,
                                                                           IN OUT UINT64* ResourceBase,
                                                                           IN OUT UINT64* ResourceLength);
// Resources receives a list of ACPI resource descriptors that the caller may read but must not
// change or free.
typedef EFI_STATUS(EFIAPI* EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                                                          OUT VOID** Resources);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  // The Address of these two calls is the value EfiPciAddress builds, not a bus address as in Mem
  // and Io.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM CopyMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP Map;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP Unmap;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER FreeBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH Flush;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES GetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES SetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION Configuration;
  // EfiPciAddress carries no segment, so bridges on different segments can use the same bus
  // number; this tells them apart.
  UINT32 SegmentNumber;
};
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci) == 56);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 144);
