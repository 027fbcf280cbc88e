// The PCI Root Bridge I/O protocol of the chipset's one host bridge (segment 0, buses 0-63 of the
// configuration window): configuration cycles go to the window through the HAL, as an ECAM
// access by the driver would, so reads and writes land in the same registers and the access log.
#include <cstring>

#include "Hal.h"
#include "platform/Platform.h"
#include "platform/chipset/Chipset.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "uefi/DevicePath.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/PciRootBridgeIo.h"

namespace hosted::chipset {
namespace {

// The 64 MB window holds 1 MB for each bus, which gives 64. Access() sends bus 63 to the window
// and answers for bus 64 itself.
constexpr unsigned kBuses = 64;

// The handle database keeps pointers to protocol and path, not copies, so both must stay in static
// storage while the handle is in use.
struct RootBridgeState {
  uint64_t boot = 0;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL protocol{};
  struct {
    ACPI_HID_DEVICE_PATH root;
    EFI_DEVICE_PATH_PROTOCOL end;
  } path{};
  EFI_HANDLE handle = nullptr;
};

// The one state, emptied on the first use in a new boot, so a handle from the boot before is
// forgotten and InstallRootBridge() installs again.
RootBridgeState& R() {
  static RootBridgeState state;
  if (state.boot != BootGeneration()) {
    // This also sets boot back to 0, so the generation has to be stored after it; otherwise the
    // next call would empty the state again.
    state = RootBridgeState();
    state.boot = BootGeneration();
  }
  return state;
}

// The element size and how the address and the buffer walk (as PCI I/O has it).
bool Stride(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, unsigned* size, bool* addressMoves, bool* bufferMoves) {
  // The widths come in groups of four (plain, FIFO, fill), each in the order 1, 2, 4, 8 bytes, so
  // the low two bits give the size: EfiPciWidthFifoUint32 is 6, 6 & 3 is 2, and 1 << 2 is 4 bytes.
  // FIFO widths hold the address still; fill widths hold the buffer still.
  if (width >= EfiPciWidthMaximum) return false;
  *size = 1u << (width & 3);
  *addressMoves = width < EfiPciWidthFifoUint8 || width >= EfiPciWidthFillUint8;
  *bufferMoves = width < EfiPciWidthFillUint8;
  return true;
}

// The result is zero-extended to 64 bits. Sizes come from Stride(), so default stands for 4 bytes
// on ports and 8 bytes in memory.
uint64_t Read(uint64_t address, unsigned size, bool io) {
  if (io) {
    switch (size) {
      case 1: return IoRead8(address);
      case 2: return IoRead16(address);
      default: return IoRead32(address);
    }
  }
  switch (size) {
    case 1: return MmioRead8(address);
    case 2: return MmioRead16(address);
    case 4: return MmioRead32(address);
    default: return MmioRead64(address);
  }
}

// The casts keep the low size bytes, the ones Access() copied from the buffer.
void Write(uint64_t address, unsigned size, uint64_t value, bool io) {
  if (io) {
    switch (size) {
      case 1: IoWrite8(address, static_cast<UINT8>(value)); return;
      case 2: IoWrite16(address, static_cast<UINT16>(value)); return;
      default: IoWrite32(address, static_cast<UINT32>(value)); return;
    }
  }
  switch (size) {
    case 1: MmioWrite8(address, static_cast<UINT8>(value)); return;
    case 2: MmioWrite16(address, static_cast<UINT16>(value)); return;
    case 4: MmioWrite32(address, static_cast<UINT32>(value)); return;
    default: MmioWrite64(address, value); return;
  }
}

enum class Kind { Mem, Io, Pci };

// Works element by element and checks PCI addresses inside the loop, so a run that leaves the
// configuration space fails after its earlier elements have been carried out. A Count of 0
// succeeds without looking at Address.
EFI_STATUS Access(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                  UINTN Count, VOID* Buffer, Kind kind, bool write) {
  unsigned size = 0;
  bool addressMoves = false, bufferMoves = false;
  if (This != &R().protocol || Buffer == nullptr || !Stride(Width, &size, &addressMoves, &bufferMoves))
    return EFI_INVALID_PARAMETER;
  // Without this, the default case of Read() and Write() would turn an 8-byte port access into a
  // 4-byte one.
  if (kind == Kind::Io && size == 8) return EFI_INVALID_PARAMETER;
  auto* bytes = static_cast<uint8_t*>(Buffer);
  for (UINTN i = 0; i < Count; ++i) {
    // Three 2-byte elements at 0x10 go to 0x10, 0x12 and 0x14 with a plain width, and three times
    // to 0x10 with a FIFO width.
    uint64_t step = addressMoves ? static_cast<uint64_t>(i) * size : 0;
    uint8_t* at = bytes + (bufferMoves ? i * size : 0);
    uint64_t target = 0;
    bool absent = false;
    if (kind == Kind::Pci) {
      // The protocol packs a byte for each field: 0x021F0340 is bus 2, device 31, function 3,
      // register 0x40.
      uint64_t bus = (Address >> 24) & 0xFF, device = (Address >> 16) & 0xFF, function = (Address >> 8) & 0xFF;
      // A nonzero upper half is the extended register and replaces the low byte, which is the way
      // to reach registers above 0xFF.
      uint64_t reg = (Address >> 32) != 0 ? Address >> 32 : Address & 0xFF;
      reg += step;
      // The fields are a byte wide here but only 5 and 3 bits wide in the window, where a larger
      // number would run into its neighbour.
      if (device > 31 || function > 7) return EFI_INVALID_PARAMETER;
      // Checked with the step added, so a long run can't walk into the next function. Four bytes
      // at 0xFFC just fit; at 0xFFD they don't.
      if (reg + size > 4096) return EFI_INVALID_PARAMETER;
      absent = bus >= kBuses;  // outside the window: no function answers
      target = PciExpressAddress(bus, device, function, reg);
    } else {
      target = Address + step;
    }
    // Must start at zero, as memcpy fills only the low size bytes: the buffer bytes 34 12 become
    // 0x1234.
    uint64_t value = 0;
    if (write) {
      std::memcpy(&value, at, size);
      if (!absent) Write(target, size, value, kind == Kind::Io);
    } else {
      // An absent bus reads as all ones cut to the element size, such as 0xFFFF for 2 bytes; a
      // write to one is dropped and still succeeds.
      value = absent ? ~0ULL : Read(target, size, kind == Kind::Io);
      // With a fill width every read lands in the same element, so the last value remains.
      std::memcpy(at, &value, size);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINTN Count, VOID* Buffer) {
  // The entry lives until the return and so spans the whole of Access(); the other members follow
  // the same pattern.
  ServiceEntry entry("PciRootBridgeIo.Mem.Read", Poll(Address));
  return Access(This, Width, Address, Count, Buffer, Kind::Mem, false);
}
EFI_STATUS EFIAPI MemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                           UINT64 Address, UINTN Count, VOID* Buffer) {
  ServiceEntry entry("PciRootBridgeIo.Mem.Write", kActs);
  return Access(This, Width, Address, Count, Buffer, Kind::Mem, true);
}
EFI_STATUS EFIAPI IoRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                         UINT64 Address, UINTN Count, VOID* Buffer) {
  ServiceEntry entry("PciRootBridgeIo.Io.Read", Poll(Address));
  return Access(This, Width, Address, Count, Buffer, Kind::Io, false);
}
EFI_STATUS EFIAPI IoWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINTN Count, VOID* Buffer) {
  ServiceEntry entry("PciRootBridgeIo.Io.Write", kActs);
  return Access(This, Width, Address, Count, Buffer, Kind::Io, true);
}
EFI_STATUS EFIAPI PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINTN Count, VOID* Buffer) {
  ServiceEntry entry("PciRootBridgeIo.Pci.Read", Poll(Address));
  return Access(This, Width, Address, Count, Buffer, Kind::Pci, false);
}
EFI_STATUS EFIAPI PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                           UINT64 Address, UINTN Count, VOID* Buffer) {
  ServiceEntry entry("PciRootBridgeIo.Pci.Write", kActs);
  return Access(This, Width, Address, Count, Buffer, Kind::Pci, true);
}

// Serves as both PollMem and PollIo; the result pointer is left unwritten.
EFI_STATUS EFIAPI PollUnsupported(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64,
                                  UINT64, UINT64, UINT64, UINT64*) {
  ServiceEntry entry("PciRootBridgeIo.Poll", kActs);
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CopyUnsupported(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64,
                                  UINT64, UINTN) {
  ServiceEntry entry("PciRootBridgeIo.CopyMem", kActs);
  return EFI_UNSUPPORTED;
}
// The device address and the mapping are left unwritten, so a caller must go by the status.
EFI_STATUS EFIAPI MapUnsupported(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION, VOID*,
                                 UINTN*, EFI_PHYSICAL_ADDRESS*, VOID**) {
  ServiceEntry entry("PciRootBridgeIo.Map", kActs);
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnmapUnsupported(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, VOID*) {
  ServiceEntry entry("PciRootBridgeIo.Unmap", kActs);
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AllocateUnsupported(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
                                      VOID**, UINT64) {
  ServiceEntry entry("PciRootBridgeIo.AllocateBuffer", kActs);
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FreeUnsupported(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, UINTN, VOID*) {
  ServiceEntry entry("PciRootBridgeIo.FreeBuffer", kActs);
  return EFI_UNSUPPORTED;
}
// Access() finishes each write before it returns, so only This needs checking.
EFI_STATUS EFIAPI Flush(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This) {
  ServiceEntry entry("PciRootBridgeIo.Flush", kActs);
  return This == &R().protocol ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI GetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINT64* Supports, UINT64* Attributes) {
  ServiceEntry entry("PciRootBridgeIo.GetAttributes", Query(This));
  // Either pointer may be null, but not both.
  if (This != &R().protocol || (Supports == nullptr && Attributes == nullptr)) return EFI_INVALID_PARAMETER;
  // No attribute is offered, in line with SetAttributes, which refuses every call.
  if (Supports) *Supports = 0;
  if (Attributes) *Attributes = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetAttributesUnsupported(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, UINT64, UINT64*, UINT64*) {
  ServiceEntry entry("PciRootBridgeIo.SetAttributes", kActs);
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConfigurationUnsupported(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, VOID**) {
  ServiceEntry entry("PciRootBridgeIo.Configuration", kActs);
  return EFI_UNSUPPORTED;
}

}  // namespace

// The path and the protocol are filled in before the install, because installing can notify code
// that uses them at once.
EFI_HANDLE InstallRootBridge() {
  RootBridgeState& r = R();
  if (r.handle != nullptr) return r.handle;
  // The length is stored as two bytes, low byte first: 12, 0 for this node.
  r.path.root.Header = {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}};
  r.path.root.HID = 0x0A0341D0;  // PNP0A03
  r.path.root.UID = 0;
  r.path.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
  // The order is that of the protocol's fields, beginning with a null parent handle and ending
  // with segment 0.
  r.protocol = {nullptr,           PollUnsupported,          PollUnsupported,          {MemRead, MemWrite},
                {IoRead, IoWrite}, {PciRead, PciWrite},      CopyUnsupported,          MapUnsupported,
                UnmapUnsupported,  AllocateUnsupported,      FreeUnsupported,          Flush,
                GetAttributes,     SetAttributesUnsupported, ConfigurationUnsupported, 0};
  // A null handle on entry asks for a new one; the closing nullptr ends the list of GUID and
  // interface pairs.
  EFI_STATUS status = BootServices()->InstallMultipleProtocolInterfaces(
      &r.handle, const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid), &r.path,
      const_cast<EFI_GUID*>(&gEfiPciRootBridgeIoProtocolGuid), &r.protocol, nullptr);
  if (EFI_ERROR(status)) {
    LogEvent("chipset.rootBridge").Hex("status", status);
    // The caller gets null, and a later call in this boot tries the install again.
    r.handle = nullptr;
  }
  return r.handle;
}

}  // namespace hosted::chipset
