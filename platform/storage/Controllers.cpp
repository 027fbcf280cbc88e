// The PCI functions the board adds (PCI I/O over the chipset's configuration space), the disks
// behind them, and the controller drivers that make the disks' handles: SATA (AHCI), NVMe, the USB
// host with its root-hub devices, and USB mass storage.
//
// The transports are not simulated: the drivers read a drive's medium directly, and the USB
// devices answer control requests for their descriptors but no bulk or interrupt transfers.
#include <algorithm>
#include <cstring>

#include "platform/Platform.h"
#include "platform/chipset/Chipset.h"
#include "platform/core/EventLog.h"
#include "platform/core/Handles.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/storage/DriveData.h"
#include "platform/storage/StorageInternal.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/DiskInfo.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/UsbIo.h"

namespace hosted::storage {
namespace {

// Publishes the board's PCI functions and the UEFI drivers that turn the drives behind them into
// handles. The board adds bridges before what lies below them, then attaches drives and installs
// the drivers; a driver's Supported refuses a function with nothing attached. Start makes a child
// handle for each wanted drive by adding a device path node to the controller's path, and Stop
// takes it away. USB takes two steps: the host driver publishes USB I/O, and the mass-storage
// driver adds Block I/O to the same handle. All records live in S(), whose registries map
// interface pointers back to them.
constexpr UINT64 kPciAttributesSupported =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
// Bounds the offsets ConfigAccess accepts: 4096 bytes for each function.
constexpr uint32_t kPciConfigSize = 4096;
// Passed to ScsiInquiry for ATAPI drives. USB sticks pass their own manufacturer string instead.
constexpr const char* kScsiVendor = "FWSIM";

// ---- PCI functions -------------------------------------------------------------------------------------

struct PciFunction {
  EFI_PCI_IO_PROTOCOL protocol{};
  PciAddress address;
  // Compared with kPciClassBridge when a function is added below this one. The drivers read the
  // class from configuration space instead.
  uint32_t classCode = 0;
  uint16_t vendorId = 0;
  EFI_HANDLE handle = nullptr;
  Bytes path;  // terminated
  // Only recorded: PciAttributes changes it and reports it back, and nothing else depends on it.
  UINT64 attributes = 0;
  // What sits behind the function.
  std::vector<SataPort> sata;
  std::vector<NvmeNamespace> nvme;
  std::vector<UsbStick> usb;
};

// ---- drives ----------------------------------------------------------------------------------------------

struct DiskInfoRecord {
  EFI_DISK_INFO_PROTOCOL protocol{};
  Bytes inquiry;
  Bytes identify;
  // Says whether channel and device mean anything. SataStart is the one that sets it; for other
  // drives WhichIde answers EFI_UNSUPPORTED.
  bool knowsIde = false;
  uint32_t channel = 0;
  uint32_t device = 0;
};

// A handle a controller driver made: a drive with Block I/O and Disk Info, or a USB device with
// USB I/O (its mass-storage driver adds Block I/O and Disk Info to the same handle later).
struct DriveHandle {
  // Filled by the protocol install, which creates the handle. The Stop functions match it,
  // together with controller, against the children they are given.
  EFI_HANDLE handle = nullptr;
  EFI_HANDLE controller = nullptr;
  Driver* owner = nullptr;
  Bytes path;  // terminated
  // This and diskInfo stay null on a USB device's handle, where the same two records belong to the
  // UsbDevice.
  std::unique_ptr<MediumBlockIo> blockIo;
  std::unique_ptr<DiskInfoRecord> diskInfo;
};

// Shares its handle with a DriveHandle that holds the device path. The stick is a copy of the
// attached description, while blockIo and diskInfo are set only while the mass-storage driver runs
// on the device.
struct UsbDevice {
  EFI_USB_IO_PROTOCOL protocol{};
  UsbStick stick;
  EFI_USB_DEVICE_DESCRIPTOR device{};
  Bytes configuration;  // configuration, interface and endpoint descriptors, as GET_DESCRIPTOR gives them
  // What the mass-storage driver installed on the device's handle.
  std::unique_ptr<MediumBlockIo> blockIo;
  std::unique_ptr<DiskInfoRecord> diskInfo;
};

// The vectors own the records; the registries and usbByHandle hold plain pointers into them. A
// PciFunction, DiskInfoRecord or UsbDevice does not unregister itself, so its entries must be
// removed when it is destroyed.
struct ControllerState {
  std::vector<std::unique_ptr<PciFunction>> functions;
  Registry<PciFunction> pciRegistry;
  Registry<DiskInfoRecord> diskInfoRegistry;
  Registry<UsbDevice> usbRegistry;
  std::vector<std::unique_ptr<DriveHandle>> drives;
  std::vector<std::unique_ptr<UsbDevice>> usbDevices;
  std::unordered_map<EFI_HANDLE, UsbDevice*> usbByHandle;
  Driver sata, nvme, usbHost, usbStorage;
};

ControllerState& S() {
  static ControllerState state;
  return state;
}

// Gives null when no function has the address, which is also how AddPciFunction finds out that an
// address is still free.
PciFunction* FunctionAt(const PciAddress& a) {
  for (const auto& f : S().functions)
    if (f->address.bus == a.bus && f->address.device == a.device && f->address.function == a.function) return f.get();
  return nullptr;
}

// Gives null for a handle that is not one of these PCI functions. The Start functions use the
// result unchecked, relying on PciSupported having found the function in the registry.
PciFunction* FunctionOf(EFI_HANDLE handle) {
  for (const auto& f : S().functions)
    if (f->handle == handle) return f.get();
  return nullptr;
}

// ---- PCI I/O ---------------------------------------------------------------------------------------------

// Width's element size and how it walks: plain (both advance), FIFO (the register stays) or fill
// (the buffer stays).
bool Stride(EFI_PCI_IO_PROTOCOL_WIDTH width, unsigned* size, bool* registerMoves, bool* bufferMoves) {
  // The widths come in three groups, plain, FIFO and fill, each in the order 8, 16, 32 and 64
  // bits, so the low two bits give the size. EfiPciIoWidthFifoUint16 is 5: 5 & 3 = 1 makes 2
  // bytes, the register stays and the buffer moves.
  if (width >= EfiPciIoWidthMaximum) return false;
  *size = 1u << (width & 3);
  *registerMoves = width < EfiPciIoWidthFifoUint8 || width >= EfiPciIoWidthFillUint8;
  *bufferMoves = width < EfiPciIoWidthFillUint8;
  return true;
}

EFI_STATUS ConfigAccess(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                        VOID* Buffer, bool write) {
  PciFunction* f = S().pciRegistry.Find(This);
  unsigned size = 0;
  bool registerMoves = false, bufferMoves = false;
  if (f == nullptr || Buffer == nullptr || !Stride(Width, &size, &registerMoves, &bufferMoves))
    return EFI_INVALID_PARAMETER;
  // The offset must be a multiple of the element size, so a 32-bit access at 0x0A is refused.
  if (Offset % size != 0) return EFI_INVALID_PARAMETER;
  // In FIFO mode every element uses the same register, so the span is one element whatever the
  // count. A plain 32-bit read at 0xFFC fits with a count of 1 and is refused with 2, as 8 bytes
  // exceed the 4 that are left.
  uint64_t span = registerMoves ? static_cast<uint64_t>(Count) * size : size;
  if (Count == 0 || Offset >= kPciConfigSize || span > kPciConfigSize - Offset) return EFI_UNSUPPORTED;
  auto* bytes = static_cast<uint8_t*>(Buffer);
  for (UINTN i = 0; i < Count; ++i) {
    unsigned reg = Offset + (registerMoves ? static_cast<unsigned>(i) * size : 0);
    uint8_t* at = bytes + (bufferMoves ? i * size : 0);
    const PciAddress& a = f->address;
    if (write) {
      // Zeroed first because only size bytes are copied in. On a little-endian host these are the
      // low bytes, so a one-byte write of 0x12 passes on the value 0x12.
      uint64_t value = 0;
      std::memcpy(&value, at, size);
      chipset::SetPciConfig(a.bus, a.device, a.function, reg, value, size);
    } else {
      uint64_t value = chipset::PciConfig(a.bus, a.device, a.function, reg, size);
      std::memcpy(at, &value, size);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciConfigRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                                VOID* Buffer) {
  ServiceEntry entry("PciIo.Pci.Read", Poll(This, Offset));
  return ConfigAccess(This, Width, Offset, Count, Buffer, false);
}

EFI_STATUS EFIAPI PciConfigWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                                 VOID* Buffer) {
  ServiceEntry entry("PciIo.Pci.Write", kActs);
  return ConfigAccess(This, Width, Offset, Count, Buffer, true);
}

EFI_STATUS EFIAPI PciGetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                 UINTN* Function) {
  ServiceEntry entry("PciIo.GetLocation", Query(This));
  PciFunction* f = S().pciRegistry.Find(This);
  // All four outputs are required and are checked before the first is written. The segment is 0
  // for every function here.
  if (f == nullptr || !Segment || !Bus || !Device || !Function) return EFI_INVALID_PARAMETER;
  *Segment = 0;
  *Bus = f->address.bus;
  *Device = f->address.device;
  *Function = f->address.function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciAttributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                UINT64 Attributes, UINT64* Result) {
  ServiceEntry entry("PciIo.Attributes", kActs);
  PciFunction* f = S().pciRegistry.Find(This);
  if (f == nullptr) return EFI_INVALID_PARAMETER;
  switch (Operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      // Only Get and Supported write through Result; the changing operations below do not look at
      // it and accept null.
      if (Result == nullptr) return EFI_INVALID_PARAMETER;
      *Result = Operation == EfiPciIoAttributeOperationGet ? f->attributes : kPciAttributesSupported;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
    case EfiPciIoAttributeOperationDisable:
      // One bit outside the supported set refuses the whole request and leaves the attributes as
      // they were. This holds for Disable too.
      if (Attributes & ~kPciAttributesSupported) return EFI_UNSUPPORTED;
      if (Operation == EfiPciIoAttributeOperationSet) f->attributes = Attributes;
      if (Operation == EfiPciIoAttributeOperationEnable) f->attributes |= Attributes;
      if (Operation == EfiPciIoAttributeOperationDisable) f->attributes &= ~Attributes;
      return EFI_SUCCESS;
    default: return EFI_INVALID_PARAMETER;
  }
}

// The members that would reach the function's BARs, DMA or ROM: the simulated functions have none.
EFI_STATUS EFIAPI PciPollUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64,
                                     UINT64, UINT64*) {
  ServiceEntry entry("PciIo.Poll", kActs);
  return EFI_UNSUPPORTED;
}
// Fills four slots of the protocol table: read and write for both memory and I/O BARs.
EFI_STATUS EFIAPI PciIoMemUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*) {
  ServiceEntry entry("PciIo.Bar", kActs);
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciCopyMemUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64,
                                        UINTN) {
  ServiceEntry entry("PciIo.CopyMem", kActs);
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciMapUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_OPERATION, VOID*, UINTN*, UINT64*,
                                    VOID**) {
  ServiceEntry entry("PciIo.Map", kActs);
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciUnmapUnsupported(EFI_PCI_IO_PROTOCOL*, VOID*) {
  ServiceEntry entry("PciIo.Unmap", kActs);
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciAllocateUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID**,
                                         UINT64) {
  ServiceEntry entry("PciIo.AllocateBuffer", kActs);
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciFreeUnsupported(EFI_PCI_IO_PROTOCOL*, UINTN, VOID*) {
  ServiceEntry entry("PciIo.FreeBuffer", kActs);
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciFlush(EFI_PCI_IO_PROTOCOL* This) {
  ServiceEntry entry("PciIo.Flush", kActs);
  // Configuration writes have reached the chipset when ConfigAccess returns, so there is nothing
  // to wait for.
  return S().pciRegistry.Find(This) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI PciGetBarAttributesUnsupported(EFI_PCI_IO_PROTOCOL*, UINT8, UINT64*, VOID**) {
  ServiceEntry entry("PciIo.GetBarAttributes", kActs);
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciSetBarAttributesUnsupported(EFI_PCI_IO_PROTOCOL*, UINT64, UINT8, UINT64*, UINT64*) {
  ServiceEntry entry("PciIo.SetBarAttributes", kActs);
  return EFI_UNSUPPORTED;
}

// ---- Disk Info -------------------------------------------------------------------------------------------

EFI_STATUS GiveData(const Bytes& data, VOID* Buffer, UINT32* Size) {
  // Follows the usual two-call pattern: a call with *Size 0 gets EFI_BUFFER_TOO_SMALL and the
  // needed size, and a second call with a buffer of that size gets the data.
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  // A drive kind leaves the data it does not have empty, for example the inquiry data of an NVMe
  // drive or the identify data of a USB stick.
  if (data.empty()) return EFI_NOT_FOUND;
  if (*Size < data.size()) {
    *Size = static_cast<UINT32>(data.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked after the size, so a caller may pass a null Buffer while asking how much room is
  // needed.
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Buffer, data.data(), data.size());
  *Size = static_cast<UINT32>(data.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskInquiry(EFI_DISK_INFO_PROTOCOL* This, VOID* Data, UINT32* Size) {
  ServiceEntry entry("DiskInfo.Inquiry", Query(This));
  DiskInfoRecord* d = S().diskInfoRegistry.Find(This);
  return d ? GiveData(d->inquiry, Data, Size) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI DiskIdentify(EFI_DISK_INFO_PROTOCOL* This, VOID* Data, UINT32* Size) {
  ServiceEntry entry("DiskInfo.Identify", Query(This));
  DiskInfoRecord* d = S().diskInfoRegistry.Find(This);
  return d ? GiveData(d->identify, Data, Size) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI DiskSenseData(EFI_DISK_INFO_PROTOCOL* This, VOID*, UINT32* Size, UINT8* Number) {
  ServiceEntry entry("DiskInfo.SenseData", Query(This));
  if (S().diskInfoRegistry.Find(This) == nullptr || Size == nullptr || Number == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;  // the drives keep no sense data
}

EFI_STATUS EFIAPI DiskWhichIde(EFI_DISK_INFO_PROTOCOL* This, UINT32* Channel, UINT32* Device) {
  ServiceEntry entry("DiskInfo.WhichIde", Query(This));
  DiskInfoRecord* d = S().diskInfoRegistry.Find(This);
  if (d == nullptr || Channel == nullptr || Device == nullptr) return EFI_INVALID_PARAMETER;
  // Neither output is written in this case.
  if (!d->knowsIde) return EFI_UNSUPPORTED;
  *Channel = d->channel;
  *Device = d->device;
  return EFI_SUCCESS;
}

// Registers a plain pointer to the record. A DiskInfoRecord has no destructor to undo this, unlike
// MediumBlockIo, so whoever destroys one must first remove it from diskInfoRegistry.
std::unique_ptr<DiskInfoRecord> NewDiskInfo(const EFI_GUID& interface) {
  auto d = std::make_unique<DiskInfoRecord>();
  d->protocol = EFI_DISK_INFO_PROTOCOL{interface, DiskInquiry, DiskIdentify, DiskSenseData, DiskWhichIde};
  S().diskInfoRegistry.Add(&d->protocol, d.get());
  return d;
}

// ---- drive handles -------------------------------------------------------------------------------------------

// Makes a drive's handle below the controller and opens the controller's PCI I/O for it.
EFI_STATUS AddDriveHandle(Driver* owner, EFI_HANDLE controller, const Bytes& node, std::unique_ptr<MediumBlockIo> bio,
                          std::unique_ptr<DiskInfoRecord> info) {
  EFI_BOOT_SERVICES* bs = BootServices();
  // The controller must be one of these PCI functions, as the result is used unchecked.
  PciFunction* f = FunctionOf(controller);
  auto d = std::make_unique<DriveHandle>();
  d->controller = controller;
  d->owner = owner;
  // The controller's path ends in a 4-byte end node. It is cut off, the drive's node is added and
  // the result is terminated again, since a parser would stop at an end node left in the middle.
  Bytes path(f->path.begin(), f->path.end() - 4);
  path.insert(path.end(), node.begin(), node.end());
  d->path = Terminated(std::move(path));
  d->blockIo = std::move(bio);
  d->diskInfo = std::move(info);
  // The interfaces installed point into d: its path bytes, its Block I/O and its Disk Info. These
  // stay at their addresses when the unique_ptr is moved into drives, where they must live until
  // StopDrives uninstalls them.
  EFI_STATUS status = bs->InstallMultipleProtocolInterfaces(&d->handle, &gEfiDevicePathProtocolGuid, d->path.data(),
                                                            &gEfiBlockIoProtocolGuid, &d->blockIo->protocol,
                                                            &gEfiDiskInfoProtocolGuid, &d->diskInfo->protocol, nullptr);
  if (EFI_ERROR(status)) {
    // Only Disk Info needs removing by hand; the Block I/O record unregisters itself when d is
    // destroyed on return.
    S().diskInfoRegistry.Remove(&d->diskInfo->protocol);
    return status;
  }
  VOID* pciIo = nullptr;
  // Records the new handle as a child of the controller, which is how a disconnect learns which
  // children to hand to Stop. StopDrives closes this open again, so owner->handle must be the
  // driver's DriverBindingHandle, as InstallDriver arranges.
  bs->OpenProtocol(controller, &gEfiPciIoProtocolGuid, &pciIo, owner->handle, d->handle,
                   EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  LogEvent("storage.drive")
      .Num("handle", handles::Number(d->handle))
      .Num("controller", handles::Number(controller))
      .Str("path", PathText(d->path.data()));
  S().drives.push_back(std::move(d));
  return EFI_SUCCESS;
}

// Lets Start run again on a controller without making a second handle for the same drive. It
// compares node bytes, so a port's node must come out the same each time it is built.
bool HasChild(EFI_HANDLE controller, const Bytes& node) {
  PciFunction* f = FunctionOf(controller);
  for (const auto& d : S().drives) {
    if (d->controller != controller) continue;
    size_t prefix = f->path.size() - 4;
    // The lengths are compared first, which also keeps std::equal inside the path. For a SATA
    // drive on a root-bus function that is 18 bytes of prefix, 10 of node and 4 of end node, 32 in
    // all.
    if (d->path.size() == prefix + node.size() + 4 && std::equal(node.begin(), node.end(), d->path.begin() + prefix))
      return true;
  }
  return false;
}

// The node a remaining device path asks for, when it asks for one of this kind.
bool Wants(const EFI_DEVICE_PATH_PROTOCOL* remaining, const Bytes& node) {
  // No remaining path means that all children are wanted.
  if (remaining == nullptr) return true;
  // A path that ends at the controller asks for the controller alone, so no child matches and
  // Start opens it without making handles.
  if (IsDevicePathEndNode(remaining)) return false;
  // Only the first node is compared. Further nodes, such as a partition on the drive, belong to
  // other drivers.
  return DevicePathNodeLength(remaining) == node.size() && std::memcmp(remaining, node.data(), node.size()) == 0;
}

EFI_STATUS StopDrives(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE* Children) {
  EFI_BOOT_SERVICES* bs = BootServices();
  // By the driver model, Stop comes first with the children and then once more with none, to
  // release the controller itself.
  if (Count == 0) return bs->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  bool failed = false;
  for (UINTN i = 0; i < Count; ++i) {
    auto it = std::find_if(S().drives.begin(), S().drives.end(), [&](const std::unique_ptr<DriveHandle>& d) {
      return d->handle == Children[i] && d->controller == Controller;
    });
    if (it == S().drives.end()) {
      // An unknown child does not end the loop: the others are still stopped, and the failure is
      // reported at the end.
      failed = true;
      continue;
    }
    DriveHandle* d = it->get();
    // Closed before the uninstall, and opened again below if the uninstall fails, so a child that
    // survives is still tied to its controller.
    bs->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, d->handle);
    EFI_STATUS status = bs->UninstallMultipleProtocolInterfaces(
        d->handle, &gEfiDevicePathProtocolGuid, d->path.data(), &gEfiBlockIoProtocolGuid, &d->blockIo->protocol,
        &gEfiDiskInfoProtocolGuid, &d->diskInfo->protocol, nullptr);
    if (EFI_ERROR(status)) {
      VOID* pciIo = nullptr;
      bs->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &pciIo, This->DriverBindingHandle, d->handle,
                       EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      failed = true;
      continue;
    }
    // Must come before the erase, which frees the record this pointer lies in.
    S().diskInfoRegistry.Remove(&d->diskInfo->protocol);
    S().drives.erase(it);
  }
  return failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Supported of a PCI controller driver: the function has the class code and the platform has
// devices of that kind behind it.
EFI_STATUS PciSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, uint32_t classCode) {
  EFI_BOOT_SERVICES* bs = BootServices();
  VOID* iface = nullptr;
  // Fails with EFI_ALREADY_STARTED when this driver already holds the controller, and that status
  // is passed on as it is.
  EFI_STATUS status = bs->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &iface, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  auto* pciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(iface);
  // The 32-bit register at 0x08 holds the revision in its low byte and the class code above it.
  // Class 0x010601 with revision 1 reads as 0x01060101, and shifting right by 8 gives the class
  // back.
  UINT32 revisionAndClass = 0;
  status = pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0x08, 1, &revisionAndClass);
  bs->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  if (EFI_ERROR(status) || (revisionAndClass >> 8) != classCode) return EFI_UNSUPPORTED;
  // Accepts only PCI I/O interfaces that AddPciFunction made, because Start needs the PciFunction
  // record with its drive lists.
  PciFunction* f = S().pciRegistry.Find(pciIo);
  if (f == nullptr) return EFI_UNSUPPORTED;
  // A function with nothing attached is refused, so the Attach calls have to come before the
  // drivers are connected.
  bool devices = !f->sata.empty() || !f->nvme.empty() || !f->usb.empty();
  return devices ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Start's open of the controller: ALREADY_STARTED lets a later Start add children a first one left
// out (a connect with a remaining path for another port).
EFI_STATUS OpenController(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller) {
  VOID* iface = nullptr;
  EFI_STATUS status = BootServices()->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &iface,
                                                   This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  return status == EFI_ALREADY_STARTED ? EFI_SUCCESS : status;
}

// ---- the SATA (AHCI) driver ------------------------------------------------------------------------------------

Bytes SataNode(uint16_t port) {
  // The body is port, port multiplier and LUN, 16 bits each with the low byte first. Port 2 gives
  // 02 00 FF FF 00 00, which with the header makes a 10-byte node.
  Bytes body, node;
  Put16(&body, port);
  Put16(&body, 0xFFFF);  // attached straight to the port
  Put16(&body, 0);
  AppendNode(&node, MESSAGING_DEVICE_PATH, MSG_SATA_DP, body);
  return node;
}

EFI_STATUS EFIAPI SataSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  ServiceEntry entry("SataDriver.Supported", Query(Controller));
  return PciSupported(This, Controller, kPciClassAhci);
}

// Makes one handle for each attached drive that the remaining path asks for and that has none yet,
// so a second Start adds only what is missing.
EFI_STATUS EFIAPI SataStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  ServiceEntry entry("SataDriver.Start", kActs);
  EFI_STATUS status = OpenController(This, Controller);
  if (EFI_ERROR(status)) return status;
  PciFunction* f = FunctionOf(Controller);
  for (const SataPort& p : f->sata) {
    Bytes node = SataNode(p.port);
    if (!Wants(Remaining, node) || HasChild(Controller, node)) continue;
    auto info = NewDiskInfo(gEfiDiskInfoAhciInterfaceGuid);
    info->knowsIde = true;
    // WhichIde reports the SATA port as the channel, with device 0.
    info->channel = p.port;
    info->device = 0;
    // Only ATAPI drives get inquiry data; for plain disks it stays empty and Inquiry answers
    // EFI_NOT_FOUND.
    if (p.drive.atapi) {
      info->identify = AtapiIdentify(p.drive);
      info->inquiry = ScsiInquiry(p.drive, 5, kScsiVendor);
    } else {
      info->identify = AtaIdentify(p.drive);
    }
    // Identify data that comes with the drive replaces the generated block as a whole.
    if (!p.drive.identify.empty()) info->identify = p.drive.identify;
    // The 2 is the IoAlign callers see: CheckBlockTransfer refuses a buffer at an odd address. A
    // drive whose handle cannot be made is left out, and Start goes on with the next port.
    AddDriveHandle(&S().sata, Controller, node, NewMediumBlockIo(p.drive, 2), std::move(info));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SataStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count,
                           EFI_HANDLE* Children) {
  ServiceEntry entry("SataDriver.Stop", kActs);
  return StopDrives(This, Controller, Count, Children);
}

// ---- the NVMe driver -------------------------------------------------------------------------------------------

Bytes NvmeNode(const NvmeNamespace& n) {
  // The namespace id takes 4 bytes and the EUI-64 takes 8, so the node is 16 bytes long with its
  // header. Two namespaces need to differ in one of them, or HasChild takes the second for the
  // first.
  Bytes body, node;
  Put32(&body, n.id);
  Put64(&body, n.eui64);
  AppendNode(&node, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, body);
  return node;
}

EFI_STATUS EFIAPI NvmeSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  ServiceEntry entry("NvmeDriver.Supported", Query(Controller));
  return PciSupported(This, Controller, kPciClassNvme);
}

// Works as SataStart does, with one handle for each namespace. Neither inquiry data nor a channel
// is set, so Inquiry answers EFI_NOT_FOUND and WhichIde EFI_UNSUPPORTED.
EFI_STATUS EFIAPI NvmeStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  ServiceEntry entry("NvmeDriver.Start", kActs);
  EFI_STATUS status = OpenController(This, Controller);
  if (EFI_ERROR(status)) return status;
  PciFunction* f = FunctionOf(Controller);
  for (const NvmeNamespace& n : f->nvme) {
    Bytes node = NvmeNode(n);
    if (!Wants(Remaining, node) || HasChild(Controller, node)) continue;
    auto info = NewDiskInfo(gEfiDiskInfoNvmeInterfaceGuid);
    // Describes the controller and not just the one namespace, hence the function's vendor id and
    // the count of all its namespaces.
    info->identify = NvmeIdentifyController(n.drive, f->vendorId, static_cast<uint32_t>(f->nvme.size()));
    AddDriveHandle(&S().nvme, Controller, node, NewMediumBlockIo(n.drive, 4), std::move(info));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NvmeStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count,
                           EFI_HANDLE* Children) {
  ServiceEntry entry("NvmeDriver.Stop", kActs);
  return StopDrives(This, Controller, Count, Children);
}

// ---- USB I/O -------------------------------------------------------------------------------------------------

UsbDevice* UsbOf(EFI_USB_IO_PROTOCOL* This) { return S().usbRegistry.Find(This); }

// The ids 1, 2 and 3 must match those NewUsbDevice puts into the device descriptor, where a
// missing string gets index 0. An empty string counts as missing here too.
const std::u16string* UsbString(const UsbStick& s, UINT8 id) {
  switch (id) {
    case 1: return s.manufacturer.empty() ? nullptr : &s.manufacturer;
    case 2: return s.product.empty() ? nullptr : &s.product;
    case 3: return s.serial.empty() ? nullptr : &s.serial;
    default: return nullptr;
  }
}

// A string descriptor as the device sends it; index 0 is the table of its languages.
bool StringDescriptor(const UsbStick& s, UINT8 index, UINT16 language, Bytes* out) {
  out->clear();
  std::u16string text;
  if (index == 0) {
    // The language ids go out like characters, each as two bytes with the low byte first, so both
    // cases share the code below. The language argument is not looked at for index 0.
    text.assign(s.languages.begin(), s.languages.end());
  } else {
    const std::u16string* string = UsbString(s, index);
    // A language the stick does not list fails even when the string exists, and the control
    // transfer then answers with a stall.
    if (string == nullptr || std::find(s.languages.begin(), s.languages.end(), language) == s.languages.end())
      return false;
    text = *string;
  }
  // The length must fit in one byte and cover whole 16-bit characters, so 254 is the limit: 2
  // header bytes and 126 characters. A four-character string gives 2 + 2 * 4 = 10.
  size_t length = std::min<size_t>(2 + 2 * text.size(), 254);
  out->push_back(static_cast<uint8_t>(length));
  out->push_back(USB_DESC_TYPE_STRING);
  for (size_t i = 0; 2 + 2 * i < length; ++i) Put16(out, text[i]);
  return true;
}

// Answers from the stored descriptors without a real transfer. A request either sets answered,
// with any data to return in answer, or ends as a stall at the bottom.
EFI_STATUS EFIAPI UsbControlTransfer(EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_REQUEST* Request,
                                     EFI_USB_DATA_DIRECTION Direction, UINT32, VOID* Data, UINTN DataLength,
                                     UINT32* Status) {
  ServiceEntry entry("UsbIo.UsbControlTransfer", kActs);
  UsbDevice* u = UsbOf(This);
  if (u == nullptr || Request == nullptr || Status == nullptr || Direction > EfiUsbNoData) return EFI_INVALID_PARAMETER;
  if (DataLength > 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  EFI_USB_DEVICE_REQUEST r;
  std::memcpy(&r, Request, sizeof r);
  *Status = EFI_USB_NOERROR;
  Bytes answer;
  bool answered = false;
  // Request type 0x80 is a standard request to the device with data coming back to the host.
  if (r.RequestType == 0x80 && r.Request == USB_REQ_GET_DESCRIPTOR && Direction == EfiUsbDataIn) {
    // Value holds the descriptor type in its high byte and the index in its low byte: 0x0302 asks
    // for string 2, which UsbString maps to the product.
    UINT8 type = static_cast<UINT8>(r.Value >> 8), index = static_cast<UINT8>(r.Value);
    if (type == USB_DESC_TYPE_DEVICE) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(&u->device);
      answer.assign(bytes, bytes + sizeof u->device);
      answered = true;
    } else if (type == USB_DESC_TYPE_CONFIG && index == 0) {
      // The whole block is given, with interface and endpoints after the configuration header. The
      // cut to the length asked for comes later.
      answer = u->configuration;
      answered = true;
    } else if (type == USB_DESC_TYPE_STRING) {
      answered = StringDescriptor(u->stick, index, r.Index, &answer);
    }
  } else if (r.RequestType == 0xA1 && r.Request == 0xFE && Direction == EfiUsbDataIn) {
    answer.assign(1, 0);  // bulk-only transport: the highest LUN is 0
    answered = true;
  } else if ((r.RequestType & 0x60) == 0 && Direction == EfiUsbNoData &&
             (r.Request == 1 || r.Request == 3 || r.Request == 9 || r.Request == 11)) {
    answered = true;  // CLEAR_FEATURE, SET_FEATURE, SET_CONFIGURATION, SET_INTERFACE
  }
  if (!answered) {
    *Status = EFI_USB_ERR_STALL;  // what a device does with a request it does not know
    return EFI_DEVICE_ERROR;
  }
  // The smallest of the three wins. A host that first asks for the 9-byte configuration header
  // gets just that, reads the total of 32 from it and then asks for the whole block. A short
  // answer is not an error.
  size_t count = std::min<size_t>({answer.size(), DataLength, r.Length});
  if (count > 0) std::memcpy(Data, answer.data(), count);
  return EFI_SUCCESS;
}

// The mass-storage driver does not depend on this: it reads the stick's medium directly, so Block
// I/O works although bulk transfers are refused.
EFI_STATUS EFIAPI UsbBulkTransfer(EFI_USB_IO_PROTOCOL* This, UINT8, VOID*, UINTN*, UINTN, UINT32* Status) {
  ServiceEntry entry("UsbIo.UsbBulkTransfer", kActs);
  if (UsbOf(This) == nullptr || Status == nullptr) return EFI_INVALID_PARAMETER;
  *Status = EFI_USB_ERR_NOTEXECUTE;
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbAsyncInterruptTransfer(EFI_USB_IO_PROTOCOL* This, UINT8, BOOLEAN, UINTN, UINTN,
                                            EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID*) {
  ServiceEntry entry("UsbIo.UsbAsyncInterruptTransfer", kActs);
  return UsbOf(This) ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI UsbSyncInterruptTransfer(EFI_USB_IO_PROTOCOL* This, UINT8, VOID*, UINTN*, UINTN, UINT32* Status) {
  ServiceEntry entry("UsbIo.UsbSyncInterruptTransfer", kActs);
  if (UsbOf(This) == nullptr || Status == nullptr) return EFI_INVALID_PARAMETER;
  *Status = EFI_USB_ERR_NOTEXECUTE;
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbIsochronousTransfer(EFI_USB_IO_PROTOCOL* This, UINT8, VOID*, UINTN, UINT32* Status) {
  ServiceEntry entry("UsbIo.UsbIsochronousTransfer", kActs);
  if (UsbOf(This) == nullptr || Status == nullptr) return EFI_INVALID_PARAMETER;
  *Status = EFI_USB_ERR_NOTEXECUTE;
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbAsyncIsochronousTransfer(EFI_USB_IO_PROTOCOL* This, UINT8, VOID*, UINTN,
                                              EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID*) {
  ServiceEntry entry("UsbIo.UsbAsyncIsochronousTransfer", kActs);
  return UsbOf(This) ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI UsbGetDeviceDescriptor(EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_DESCRIPTOR* Descriptor) {
  ServiceEntry entry("UsbIo.UsbGetDeviceDescriptor", Query(This));
  UsbDevice* u = UsbOf(This);
  if (u == nullptr || Descriptor == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Descriptor, &u->device, sizeof u->device);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbGetConfigDescriptor(EFI_USB_IO_PROTOCOL* This, EFI_USB_CONFIG_DESCRIPTOR* Descriptor) {
  ServiceEntry entry("UsbIo.UsbGetConfigDescriptor", Query(This));
  UsbDevice* u = UsbOf(This);
  if (u == nullptr || Descriptor == nullptr) return EFI_INVALID_PARAMETER;
  // Copies only the 9-byte header. Its total length also covers the interface and endpoints, which
  // have calls of their own or can be read with a control transfer.
  std::memcpy(Descriptor, u->configuration.data(), sizeof(EFI_USB_CONFIG_DESCRIPTOR));
  return EFI_SUCCESS;
}

// These offsets describe the layout NewUsbDevice builds: the interface descriptor follows the
// 9-byte configuration header, and the endpoints start at 9 + 9 = 18. A descriptor inserted
// between them would shift what the getters return.
constexpr size_t kInterfaceOffset = sizeof(EFI_USB_CONFIG_DESCRIPTOR);
constexpr size_t kEndpointOffset = kInterfaceOffset + sizeof(EFI_USB_INTERFACE_DESCRIPTOR);
// Also written into the interface descriptor and used for the total length, so a change here needs
// a matching number of endpoint descriptors in NewUsbDevice.
constexpr UINT8 kEndpoints = 2;

EFI_STATUS EFIAPI UsbGetInterfaceDescriptor(EFI_USB_IO_PROTOCOL* This, EFI_USB_INTERFACE_DESCRIPTOR* Descriptor) {
  ServiceEntry entry("UsbIo.UsbGetInterfaceDescriptor", Query(This));
  UsbDevice* u = UsbOf(This);
  if (u == nullptr || Descriptor == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Descriptor, u->configuration.data() + kInterfaceOffset, sizeof(EFI_USB_INTERFACE_DESCRIPTOR));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbGetEndpointDescriptor(EFI_USB_IO_PROTOCOL* This, UINT8 Index,
                                           EFI_USB_ENDPOINT_DESCRIPTOR* Descriptor) {
  ServiceEntry entry("UsbIo.UsbGetEndpointDescriptor", Query(This, Index));
  UsbDevice* u = UsbOf(This);
  // USB endpoint numbers go up to 15, so a larger index is an invalid argument, while 2 to 15 are
  // valid but not found on this device.
  if (u == nullptr || Descriptor == nullptr || Index > 15) return EFI_INVALID_PARAMETER;
  if (Index >= kEndpoints) return EFI_NOT_FOUND;
  // Index 1 is read at 18 + 7 = 25, the second of the two 7-byte endpoint descriptors.
  std::memcpy(Descriptor, u->configuration.data() + kEndpointOffset + Index * sizeof(EFI_USB_ENDPOINT_DESCRIPTOR),
              sizeof(EFI_USB_ENDPOINT_DESCRIPTOR));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbGetStringDescriptor(EFI_USB_IO_PROTOCOL* This, UINT16 LangID, UINT8 StringID, CHAR16** String) {
  ServiceEntry entry("UsbIo.UsbGetStringDescriptor", Query(This, LangID, StringID));
  UsbDevice* u = UsbOf(This);
  if (u == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  *String = nullptr;
  const std::u16string* text = UsbString(u->stick, StringID);
  const std::vector<uint16_t>& languages = u->stick.languages;
  // By now String is already null, so a caller that ignores the status does not pick up an old
  // pointer.
  if (text == nullptr || std::find(languages.begin(), languages.end(), LangID) == languages.end()) return EFI_NOT_FOUND;
  // What one descriptor can carry: 126 characters.
  size_t length = std::min<size_t>(text->size(), 126);
  VOID* buffer = nullptr;
  // The extra character is for the terminating zero. The buffer comes from pool and passes to the
  // caller, who has to free it.
  if (EFI_ERROR(BootServices()->AllocatePool(EfiBootServicesData, (length + 1) * sizeof(CHAR16), &buffer)))
    return EFI_OUT_OF_RESOURCES;
  auto* out = static_cast<CHAR16*>(buffer);
  std::copy(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(length), out);
  out[length] = 0;
  *String = out;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbGetSupportedLanguages(EFI_USB_IO_PROTOCOL* This, UINT16** Table, UINT16* TableSize) {
  ServiceEntry entry("UsbIo.UsbGetSupportedLanguages", Query(This));
  UsbDevice* u = UsbOf(This);
  // Table points into the device's own vector and is not a copy: the caller must not free it, and
  // it lasts only as long as the device. TableSize is in bytes, so two languages give 4.
  if (u == nullptr || Table == nullptr || TableSize == nullptr) return EFI_INVALID_PARAMETER;
  *Table = u->stick.languages.data();
  *TableSize = static_cast<UINT16>(u->stick.languages.size() * sizeof(UINT16));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbPortReset(EFI_USB_IO_PROTOCOL* This) {
  ServiceEntry entry("UsbIo.UsbPortReset", kActs);
  // The device keeps no state that a reset would change.
  return UsbOf(This) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Builds the descriptors once from the stick, and the getters and control transfers later answer
// from them. The result is in usbRegistry under a plain pointer, so it must be removed there
// before the device is destroyed.
std::unique_ptr<UsbDevice> NewUsbDevice(const UsbStick& stick) {
  auto u = std::make_unique<UsbDevice>();
  u->stick = stick;
  u->protocol = EFI_USB_IO_PROTOCOL{UsbControlTransfer,
                                    UsbBulkTransfer,
                                    UsbAsyncInterruptTransfer,
                                    UsbSyncInterruptTransfer,
                                    UsbIsochronousTransfer,
                                    UsbAsyncIsochronousTransfer,
                                    UsbGetDeviceDescriptor,
                                    UsbGetConfigDescriptor,
                                    UsbGetInterfaceDescriptor,
                                    UsbGetEndpointDescriptor,
                                    UsbGetStringDescriptor,
                                    UsbGetSupportedLanguages,
                                    UsbPortReset};
  EFI_USB_DEVICE_DESCRIPTOR& d = u->device;
  d.Length = sizeof d;
  d.DescriptorType = USB_DESC_TYPE_DEVICE;
  d.BcdUSB = 0x0200;
  d.MaxPacketSize0 = 64;
  d.IdVendor = stick.vendorId;
  d.IdProduct = stick.productId;
  d.BcdDevice = stick.release;
  // Index 0 means that there is no such string. The other numbers are the ids UsbString answers
  // to.
  d.StrManufacturer = stick.manufacturer.empty() ? 0 : 1;
  d.StrProduct = stick.product.empty() ? 0 : 2;
  d.StrSerialNumber = stick.serial.empty() ? 0 : 3;
  d.NumConfigurations = 1;
  Bytes& c = u->configuration;
  // 9 bytes of configuration, 9 of interface and two endpoints of 7 make 32, which goes into the
  // header's total length. The insertions below must add up to it.
  const size_t total = kEndpointOffset + kEndpoints * sizeof(EFI_USB_ENDPOINT_DESCRIPTOR);
  c = {sizeof(EFI_USB_CONFIG_DESCRIPTOR), USB_DESC_TYPE_CONFIG};
  Put16(&c, static_cast<uint16_t>(total));
  c.insert(c.end(), {1, 1, 0, 0x80, 50});  // one interface, value 1, bus-powered, 100 mA
  // Mass storage, SCSI transparent command set, bulk-only transport.
  c.insert(c.end(),
           {sizeof(EFI_USB_INTERFACE_DESCRIPTOR), USB_DESC_TYPE_INTERFACE, 0, 0, kEndpoints, 0x08, 0x06, 0x50, 0});
  // Address 0x81 is endpoint 1 towards the host and the next one, 0x02, is endpoint 2 from the
  // host. Both are bulk (type 2) with a packet size of 0x0200, stored as 00 02, which is 512
  // bytes.
  c.insert(c.end(), {sizeof(EFI_USB_ENDPOINT_DESCRIPTOR), USB_DESC_TYPE_ENDPOINT, 0x81, 0x02, 0x00, 0x02, 0});
  c.insert(c.end(), {sizeof(EFI_USB_ENDPOINT_DESCRIPTOR), USB_DESC_TYPE_ENDPOINT, 0x02, 0x02, 0x00, 0x02, 0});
  S().usbRegistry.Add(&u->protocol, u.get());
  return u;
}

// ---- the USB host driver ------------------------------------------------------------------------------------

Bytes UsbNode(uint8_t port) {
  // The body is the port and interface 0, so the node is 6 bytes long and two sticks on one
  // controller are told apart by port alone.
  Bytes node;
  AppendNode(&node, MESSAGING_DEVICE_PATH, MSG_USB_DP, Bytes{port, 0});
  return node;
}

EFI_STATUS EFIAPI UsbHostSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL*) {
  ServiceEntry entry("UsbHostDriver.Supported", Query(Controller));
  return PciSupported(This, Controller, kPciClassXhci);
}

// Follows the same steps as AddDriveHandle, but publishes USB I/O where that installs Block I/O
// and Disk Info. No drive can be read through the new handle until UsbStorageStart has run on it.
EFI_STATUS EFIAPI UsbHostStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  ServiceEntry entry("UsbHostDriver.Start", kActs);
  EFI_STATUS status = OpenController(This, Controller);
  if (EFI_ERROR(status)) return status;
  EFI_BOOT_SERVICES* bs = BootServices();
  PciFunction* f = FunctionOf(Controller);
  for (const UsbStick& stick : f->usb) {
    Bytes node = UsbNode(stick.port);
    if (!Wants(Remaining, node) || HasChild(Controller, node)) continue;
    auto d = std::make_unique<DriveHandle>();
    d->controller = Controller;
    d->owner = &S().usbHost;
    Bytes path(f->path.begin(), f->path.end() - 4);
    path.insert(path.end(), node.begin(), node.end());
    d->path = Terminated(std::move(path));
    std::unique_ptr<UsbDevice> u = NewUsbDevice(stick);
    status = bs->InstallMultipleProtocolInterfaces(&d->handle, &gEfiDevicePathProtocolGuid, d->path.data(),
                                                   &gEfiUsbIoProtocolGuid, &u->protocol, nullptr);
    if (EFI_ERROR(status)) {
      // The device is in the registry since NewUsbDevice, so it is removed before u is destroyed.
      // The remaining sticks are still tried.
      S().usbRegistry.Remove(&u->protocol);
      continue;
    }
    VOID* pciIo = nullptr;
    bs->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &pciIo, This->DriverBindingHandle, d->handle,
                     EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    LogEvent("storage.usb")
        .Num("handle", handles::Number(d->handle))
        .Num("controller", handles::Number(Controller))
        .Str("path", PathText(d->path.data()));
    // The pointer is taken before u is moved away. The mass-storage driver's Stop and this
    // driver's Stop both get from the handle to the device through this map.
    S().usbByHandle[d->handle] = u.get();
    S().usbDevices.push_back(std::move(u));
    S().drives.push_back(std::move(d));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbHostStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count,
                              EFI_HANDLE* Children) {
  ServiceEntry entry("UsbHostDriver.Stop", kActs);
  EFI_BOOT_SERVICES* bs = BootServices();
  if (Count == 0) return bs->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  bool failed = false;
  for (UINTN i = 0; i < Count; ++i) {
    auto it = std::find_if(S().drives.begin(), S().drives.end(), [&](const std::unique_ptr<DriveHandle>& d) {
      return d->handle == Children[i] && d->controller == Controller;
    });
    auto usb = S().usbByHandle.find(Children[i]);
    // A child needs both records, the DriveHandle for its path and the UsbDevice for its
    // interface, since the uninstall must name the same pointers as the install did.
    if (it == S().drives.end() || usb == S().usbByHandle.end()) {
      failed = true;
      continue;
    }
    UsbDevice* u = usb->second;
    bs->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Children[i]);
    EFI_STATUS status = bs->UninstallMultipleProtocolInterfaces(
        Children[i], &gEfiDevicePathProtocolGuid, (*it)->path.data(), &gEfiUsbIoProtocolGuid, &u->protocol, nullptr);
    if (EFI_ERROR(status)) {
      VOID* pciIo = nullptr;
      // Restores the child's open of the controller, as the device stays installed. Its records
      // are untouched at this point.
      bs->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &pciIo, This->DriverBindingHandle, Children[i],
                       EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      failed = true;
      continue;
    }
    // The lookups are dropped only after the uninstall has succeeded, because UsbStorageStop finds
    // its device through usbByHandle. The registry entry goes before the device it points to.
    S().usbRegistry.Remove(&u->protocol);
    S().usbByHandle.erase(usb);
    std::erase_if(S().usbDevices, [u](const std::unique_ptr<UsbDevice>& x) { return x.get() == u; });
    S().drives.erase(it);
  }
  return failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// ---- the USB mass-storage driver ---------------------------------------------------------------------------

EFI_STATUS EFIAPI UsbStorageSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL*) {
  ServiceEntry entry("UsbMassStorageDriver.Supported", Query(Controller));
  EFI_BOOT_SERVICES* bs = BootServices();
  VOID* iface = nullptr;
  EFI_STATUS status = bs->OpenProtocol(Controller, &gEfiUsbIoProtocolGuid, &iface, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  auto* usbIo = static_cast<EFI_USB_IO_PROTOCOL*>(iface);
  EFI_USB_INTERFACE_DESCRIPTOR d{};
  // The descriptor is a copy, so it can still be examined after the protocol has been closed.
  status = usbIo->UsbGetInterfaceDescriptor(usbIo, &d);
  bs->CloseProtocol(Controller, &gEfiUsbIoProtocolGuid, This->DriverBindingHandle, Controller);
  if (EFI_ERROR(status)) return status;
  // These are the class, subclass and protocol bytes that NewUsbDevice writes. The registry lookup
  // then limits the driver to USB devices made here, since Start needs the stick's medium.
  bool bulkOnlyScsi = d.InterfaceClass == 0x08 && d.InterfaceSubClass == 0x06 && d.InterfaceProtocol == 0x50;
  return bulkOnlyScsi && S().usbRegistry.Find(usbIo) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbStorageStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  ServiceEntry entry("UsbMassStorageDriver.Start", kActs);
  EFI_BOOT_SERVICES* bs = BootServices();
  VOID* iface = nullptr;
  EFI_STATUS status = bs->OpenProtocol(Controller, &gEfiUsbIoProtocolGuid, &iface, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  UsbDevice* u = S().usbRegistry.Find(iface);
  if (u == nullptr) {
    bs->CloseProtocol(Controller, &gEfiUsbIoProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_UNSUPPORTED;
  }
  // An IoAlign of 0 puts no demand on the caller's buffer. The record belongs to the device and
  // not to its DriveHandle, and blockIo being set is what tells Stop that the driver is running.
  u->blockIo = NewMediumBlockIo(u->stick.drive, 0);
  u->diskInfo = NewDiskInfo(gEfiDiskInfoUsbInterfaceGuid);
  u->diskInfo->inquiry = ScsiInquiry(u->stick.drive, 0, Utf16ToUtf8(u->stick.manufacturer.c_str()));
  // A handle that is not null makes the install add the interfaces to it, so the drive appears on
  // the USB device's own handle and not on a child.
  EFI_HANDLE handle = Controller;
  status = bs->InstallMultipleProtocolInterfaces(&handle, &gEfiBlockIoProtocolGuid, &u->blockIo->protocol,
                                                 &gEfiDiskInfoProtocolGuid, &u->diskInfo->protocol, nullptr);
  if (EFI_ERROR(status)) {
    // Has to happen before the reset frees the record. The Block I/O record unregisters itself in
    // its destructor.
    S().diskInfoRegistry.Remove(&u->diskInfo->protocol);
    u->diskInfo.reset();
    u->blockIo.reset();
    bs->CloseProtocol(Controller, &gEfiUsbIoProtocolGuid, This->DriverBindingHandle, Controller);
  }
  return status;
}

EFI_STATUS EFIAPI UsbStorageStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
  ServiceEntry entry("UsbMassStorageDriver.Stop", kActs);
  EFI_BOOT_SERVICES* bs = BootServices();
  auto it = S().usbByHandle.find(Controller);
  // No blockIo means that this driver was not started on the device.
  if (it == S().usbByHandle.end() || !it->second->blockIo) return EFI_DEVICE_ERROR;
  UsbDevice* u = it->second;
  EFI_STATUS status =
      bs->UninstallMultipleProtocolInterfaces(Controller, &gEfiBlockIoProtocolGuid, &u->blockIo->protocol,
                                              &gEfiDiskInfoProtocolGuid, &u->diskInfo->protocol, nullptr);
  // The records are kept if the uninstall fails, because the interfaces still point into them.
  if (EFI_ERROR(status)) return status;
  S().diskInfoRegistry.Remove(&u->diskInfo->protocol);
  u->diskInfo.reset();
  u->blockIo.reset();
  return bs->CloseProtocol(Controller, &gEfiUsbIoProtocolGuid, This->DriverBindingHandle, Controller);
}

}  // namespace

// ---- what the board calls ---------------------------------------------------------------------------------------

EFI_HANDLE AddPciFunction(const std::vector<PciAddress>& path, uint16_t vendorId, uint16_t deviceId,
                          uint32_t classCode) {
  // The path lists the functions from the root bus down, with the new one last. A null result
  // means that the path is empty, the address is taken, a step above is not a known bridge or the
  // protocols could not be installed.
  if (path.empty() || FunctionAt(path.back()) != nullptr) return nullptr;
  // Covers every entry but the last. A path of one entry sits on the root bus and needs no bridge.
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    PciFunction* bridge = FunctionAt(path[i]);
    if (bridge == nullptr || bridge->classCode != kPciClassBridge) return nullptr;
  }
  const PciAddress& a = path.back();
  chipset::AddPciFunction(a.bus, a.device, a.function, vendorId, deviceId);
  // Stores the class above a revision of 1, the layout PciSupported takes apart again.
  chipset::SetPciConfig(a.bus, a.device, a.function, 0x08, static_cast<uint64_t>(classCode) << 8 | 0x01, 4);
  if (classCode == kPciClassBridge) {
    chipset::SetPciConfig(a.bus, a.device, a.function, 0x0E, 0x01, 1);   // header type 1
    chipset::SetPciConfig(a.bus, a.device, a.function, 0x18, a.bus, 1);  // primary bus
  }
  if (path.size() > 1) {
    // The bridge above leads to this bus.
    const PciAddress& up = path[path.size() - 2];
    chipset::SetPciConfig(up.bus, up.device, up.function, 0x19, a.bus, 1);
    chipset::SetPciConfig(up.bus, up.device, up.function, 0x1A, a.bus, 1);
  }
  auto f = std::make_unique<PciFunction>();
  f->address = a;
  f->classCode = classCode;
  f->vendorId = vendorId;
  // The device path opens with the PCI root bridge: 0x41D0 is the compressed form of PNP, 0x0A03
  // the number, and the second value is a UID of 0. Each PCI address then adds a 6-byte node.
  Bytes bytes, body;
  Put32(&body, 0x0A0341D0);  // PNP0A03
  Put32(&body, 0);
  AppendNode(&bytes, ACPI_DEVICE_PATH, ACPI_DP, body);
  // The function comes before the device in a PCI node: device 31 function 2 gives the body 02 1F.
  for (const PciAddress& p : path) AppendNode(&bytes, HARDWARE_DEVICE_PATH, HW_PCI_DP, Bytes{p.function, p.device});
  f->path = Terminated(std::move(bytes));
  f->protocol = EFI_PCI_IO_PROTOCOL{PciPollUnsupported,
                                    PciPollUnsupported,
                                    {PciIoMemUnsupported, PciIoMemUnsupported},
                                    {PciIoMemUnsupported, PciIoMemUnsupported},
                                    {PciConfigRead, PciConfigWrite},
                                    PciCopyMemUnsupported,
                                    PciMapUnsupported,
                                    PciUnmapUnsupported,
                                    PciAllocateUnsupported,
                                    PciFreeUnsupported,
                                    PciFlush,
                                    PciGetLocation,
                                    PciAttributes,
                                    PciGetBarAttributesUnsupported,
                                    PciSetBarAttributesUnsupported,
                                    0,
                                    nullptr};
  PciFunction* raw = f.get();
  // Registered before the install, so that the members work from the moment the interface can be
  // found. Raw stays valid after the move, as the vector holds the pointer and not the object.
  S().pciRegistry.Add(&raw->protocol, raw);
  S().functions.push_back(std::move(f));
  EFI_STATUS status = BootServices()->InstallMultipleProtocolInterfaces(
      &raw->handle, &gEfiDevicePathProtocolGuid, raw->path.data(), &gEfiPciIoProtocolGuid, &raw->protocol, nullptr);
  if (EFI_ERROR(status)) {
    LogEvent("storage.pci").Str("path", PathText(raw->path.data())).Hex("status", status);
    S().pciRegistry.Remove(&raw->protocol);
    // Drops the function pushed just above, which frees raw.
    S().functions.pop_back();
    return nullptr;
  }
  return raw->handle;
}

// Replaces whatever list the function had. An unknown handle is ignored without a report. The
// drives get handles only when SataStart runs, so a later change does not touch handles that
// already exist.
void AttachSata(EFI_HANDLE pciFunction, std::vector<SataPort> ports) {
  if (PciFunction* f = FunctionOf(pciFunction)) f->sata = std::move(ports);
}

// As with AttachSata, this replaces the list. Its length also goes into the identify data
// NvmeStart makes, so all namespaces belong in one call.
void AttachNvme(EFI_HANDLE pciFunction, std::vector<NvmeNamespace> namespaces) {
  if (PciFunction* f = FunctionOf(pciFunction)) f->nvme = std::move(namespaces);
}

// The port of each stick must be unique on the controller, since UsbHostStart takes a second stick
// with the same port for one that already has a handle.
void AttachUsb(EFI_HANDLE pciFunction, std::vector<UsbStick> devices) {
  if (PciFunction* f = FunctionOf(pciFunction)) f->usb = std::move(devices);
}

// The four driver records lie in the static state, so the binding interfaces installed from them
// keep their addresses.
void InstallControllerDrivers() {
  InstallDriver(&S().sata, SataSupported, SataStart, SataStop, 0x10);
  InstallDriver(&S().nvme, NvmeSupported, NvmeStart, NvmeStop, 0x10);
  InstallDriver(&S().usbHost, UsbHostSupported, UsbHostStart, UsbHostStop, 0x10);
  InstallDriver(&S().usbStorage, UsbStorageSupported, UsbStorageStart, UsbStorageStop, 0x10);
}

// Frees the records without uninstalling protocols or closing opens, so handles made earlier must
// not be used afterwards. Destroying the drives and USB devices also takes their Block I/O records
// out of the registry in BlockDevices.cpp. The driver records stay and are filled again by
// InstallControllerDrivers.
void ResetControllers() {
  ControllerState& s = S();
  s.drives.clear();
  s.usbByHandle.clear();
  s.usbDevices.clear();
  s.functions.clear();
  s.pciRegistry.Clear();
  s.diskInfoRegistry.Clear();
  s.usbRegistry.Clear();
}

}  // namespace hosted::storage
