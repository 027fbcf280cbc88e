/*
 * Answers the firmware protocols of a boot manager from records kept in memory. A device or driver
 * callback gets only its interface pointer, so each of those records has its protocol as the first
 * member and the callback casts back to the record. The Legacy BIOS and the image services reach
 * their object through a current pointer that the constructor sets. A device has to be added
 * before interfaces can be put on its handle; an unknown handle or a failed install there aborts
 * the test program. The platform keeps pointers into the records, so devices and drivers live on
 * the heap at fixed addresses.
 */
#include "tests/support/FakeBootDevices.h"

#include <cstring>

#include "platform/Platform.h"
#include "platform/variables/VariableStore.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/ComponentName.h"
#include "uefi/Protocol/DiskInfo.h"
#include "uefi/Protocol/LoadedImage.h"
#include "uefi/Protocol/PciIo.h"

namespace fake {

// Walks the nodes by the length in bytes 2 and 3, low byte first, and copies each node whole. A
// 20-byte vendor node and its 4-byte end node give 24 bytes; a null path gives none.
Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  Bytes bytes;
  if (path == nullptr) return bytes;
  const auto* at = reinterpret_cast<const uint8_t*>(path);
  for (;;) {
    uint16_t length = static_cast<uint16_t>(at[2] | at[3] << 8);
    // The node header alone takes 4 bytes. A length of 0 would keep the loop on the same node for
    // good, so the walk ends here with what it has gathered.
    if (length < 4) return bytes;
    bytes.insert(bytes.end(), at, at + length);
    // Only the end of the entire path stops the walk. An end-of-instance node is copied like the
    // others, so a path of several instances comes out whole.
    if (at[0] == END_DEVICE_PATH_TYPE && at[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return bytes;
    at += length;
  }
}

Bytes PathOf(EFI_HANDLE handle) {
  VOID* path = nullptr;
  if (handle == nullptr ||
      EFI_ERROR(hosted::BootServices()->HandleProtocol(handle, &gEfiDevicePathProtocolGuid, &path)))
    return {};
  return PathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path));
}

// ---- devices -------------------------------------------------------------------------------------

struct BootDevices::Device {
  struct BlockIo {
    EFI_BLOCK_IO_PROTOCOL protocol{};
    EFI_BLOCK_IO_MEDIA media{};
    unsigned reads = 0;
  };
  struct DiskInfo {
    EFI_DISK_INFO_PROTOCOL protocol{};
    uint32_t channel = 0, device = 0;
    // An error here is returned by WhichIde as it stands, with the caller's channel and device
    // left unwritten.
    EFI_STATUS answer = EFI_SUCCESS;
  };
  struct PciIo {
    EFI_PCI_IO_PROTOCOL protocol{};
    uint32_t ids = 0;
  };
  struct UsbIo {
    EFI_USB_IO_PROTOCOL protocol{};
    EFI_USB_DEVICE_DESCRIPTOR descriptor{};
    std::u16string serial;
    // The one language ID the device offers. GetSupportedLanguages hands out this field's address,
    // and GetStringDescriptor refuses any other language.
    uint16_t language = 0x0409;
  };

  EFI_HANDLE handle = nullptr;
  // The installed device path interface points into this buffer, so it must not be resized or
  // reassigned after Add.
  Bytes path;
  BlockIo blockIo;
  DiskInfo diskInfo;
  PciIo pciIo;
  UsbIo usbIo;
  uint8_t fileSystem = 0;  // the interface's address is all that matters
  uint8_t diskIo = 0;
};

struct BootDevices::Driver {
  EFI_COMPONENT_NAME2_PROTOCOL protocol{};
  EFI_HANDLE handle = nullptr;
  struct Name {
    // Both handles have to match for the name to be given. A null child stands for the name of the
    // controller itself.
    EFI_HANDLE controller, child;
    std::u16string text;
  };
  std::vector<Name> names;
  uint8_t binding = 0;
};

namespace {

// A member placed before the protocol in one of these records would make its callbacks read and
// write at the wrong address.
template <typename Outer, typename Inner>
Outer* OuterOf(Inner* inner) {
  return reinterpret_cast<Outer*>(inner);  // the protocol is the first member
}

// The media ID and block address are ignored: a read gives zeros and adds one to the count, so a
// test can tell whether the disk was touched.
EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL* This, UINT32, EFI_LBA, UINTN Size, VOID* Buffer) {
  OuterOf<BootDevices::Device::BlockIo>(This)->reads++;
  std::memset(Buffer, 0, Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WhichIde(EFI_DISK_INFO_PROTOCOL* This, UINT32* Channel, UINT32* Device) {
  auto* info = OuterOf<BootDevices::Device::DiskInfo>(This);
  if (EFI_ERROR(info->answer)) return info->answer;
  *Channel = info->channel;
  *Device = info->device;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID* Buffer) {
  // The one access served is a single 32-bit read at offset 0, which fetches both IDs at once.
  // With ids 0xAAAABBBB the caller finds vendor 0xBBBB and device 0xAAAA.
  if (Width != EfiPciIoWidthUint32 || Offset != 0 || Count != 1) return EFI_UNSUPPORTED;
  std::memcpy(Buffer, &OuterOf<BootDevices::Device::PciIo>(This)->ids, 4);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_DESCRIPTOR* Descriptor) {
  *Descriptor = OuterOf<BootDevices::Device::UsbIo>(This)->descriptor;
  return EFI_SUCCESS;
}

// The size is counted in bytes, so 2 means one language ID. The table is the record's own field,
// not memory for the caller to free.
EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL* This, UINT16** Table, UINT16* Size) {
  *Table = &OuterOf<BootDevices::Device::UsbIo>(This)->language;
  *Size = 2;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL* This, UINT16 Language, UINT8 Index, CHAR16** String) {
  auto* usb = OuterOf<BootDevices::Device::UsbIo>(This);
  // In a USB descriptor, string index 0 means that there is no string, so it is refused even when
  // StrSerialNumber is 0 too.
  if (Index == 0 || Index != usb->descriptor.StrSerialNumber || Language != usb->language) return EFI_NOT_FOUND;
  VOID* memory = nullptr;
  // The caller frees the string, so it gets a pool copy of its own. Characters take 2 bytes and
  // the terminator counts: a serial of 4 characters needs 10 bytes.
  if (EFI_ERROR(hosted::BootServices()->AllocatePool(EfiBootServicesData, (usb->serial.size() + 1) * 2, &memory)))
    return EFI_OUT_OF_RESOURCES;
  std::memcpy(memory, usb->serial.c_str(), (usb->serial.size() + 1) * 2);
  *String = static_cast<CHAR16*>(memory);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL*, const CHAR8*, CHAR16**) { return EFI_UNSUPPORTED; }

// Names are searched in the order they were added, so the first of two for the same pair wins. The
// caller gets a pointer to the record's own text and must not free it; a later NameController on
// this driver may move that text.
EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                    const CHAR8* Language, CHAR16** Name) {
  auto* driver = OuterOf<BootDevices::Driver>(This);
  if (std::strcmp(Language, "en-US") != 0) return EFI_UNSUPPORTED;
  for (BootDevices::Driver::Name& name : driver->names) {
    if (name.controller == Controller && name.child == Child) {
      *Name = name.text.data();
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// Installing under this GUID creates the driver's handle, while code that looks for the standard
// driver binding protocol finds nothing here to call.
const EFI_GUID kTestDriverBindingGuid = {0x5F1D7A2C, 0x3B4E, 0x4C6D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};

// The boot service takes the handle by address because it can also create one. The handle exists
// already here, so the address of the local copy is enough.
void Install(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  EFI_STATUS status = hosted::BootServices()->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, interface);
  if (EFI_ERROR(status)) std::abort();
}

}  // namespace

// Defined here, where Device and Driver are complete types, because unique_ptr needs the whole
// type to delete them.
BootDevices::BootDevices() = default;
BootDevices::~BootDevices() = default;

EFI_HANDLE BootDevices::Add(const Bytes& path) {
  auto device = std::make_unique<Device>();
  device->path = path;
  EFI_HANDLE handle = nullptr;
  // The interface points at the device's own copy of the path, not at the caller's. It stays valid
  // when devices_ grows, as only the unique_ptr moves and not the Device.
  EFI_STATUS status = hosted::BootServices()->InstallProtocolInterface(&handle, &gEfiDevicePathProtocolGuid,
                                                                       EFI_NATIVE_INTERFACE, device->path.data());
  if (EFI_ERROR(status)) std::abort();
  device->handle = handle;
  devices_.push_back(std::move(device));
  return handle;
}

// Aborts on a handle that Add did not make, so callers use the result without a null check.
static BootDevices::Device* Find(std::vector<std::unique_ptr<BootDevices::Device>>& devices, EFI_HANDLE handle) {
  for (auto& d : devices)
    if (d->handle == handle) return d.get();
  std::abort();
}

void BootDevices::AddBlockIo(EFI_HANDLE handle, bool partition, uint32_t blockSize, uint64_t lastBlock,
                             bool mediaPresent) {
  Device* d = Find(devices_, handle);
  d->blockIo.media.MediaPresent = mediaPresent;
  d->blockIo.media.LogicalPartition = partition;
  d->blockIo.media.BlockSize = blockSize;
  // This is the number of the last block, not a count: 0x1FFFFF with 512-byte blocks makes
  // 0x200000 blocks, or 1 GiB.
  d->blockIo.media.LastBlock = lastBlock;
  d->blockIo.protocol.Revision = 0x00010000;
  d->blockIo.protocol.Media = &d->blockIo.media;
  d->blockIo.protocol.ReadBlocks = ReadBlocks;
  // Installed last, since code waiting for this protocol can be notified, and can use it, as soon
  // as it is on the handle.
  Install(handle, gEfiBlockIoProtocolGuid, &d->blockIo.protocol);
}

void BootDevices::AddFileSystem(EFI_HANDLE handle) {
  Install(handle, gEfiSimpleFileSystemProtocolGuid, &Find(devices_, handle)->fileSystem);
}

void BootDevices::AddDiskIo(EFI_HANDLE handle) {
  Install(handle, gEfiDiskIoProtocolGuid, &Find(devices_, handle)->diskIo);
}

void BootDevices::AddDiskInfo(EFI_HANDLE handle, uint32_t channel, uint32_t device, EFI_STATUS answer) {
  Device* d = Find(devices_, handle);
  d->diskInfo.channel = channel;
  d->diskInfo.device = device;
  d->diskInfo.answer = answer;
  d->diskInfo.protocol.WhichIde = WhichIde;
  Install(handle, gEfiDiskInfoProtocolGuid, &d->diskInfo.protocol);
}

void BootDevices::AddPciIo(EFI_HANDLE handle, uint32_t ids) {
  Device* d = Find(devices_, handle);
  d->pciIo.ids = ids;
  d->pciIo.protocol.Pci.Read = PciRead;
  Install(handle, gEfiPciIoProtocolGuid, &d->pciIo.protocol);
}

void BootDevices::AddUsbIo(EFI_HANDLE handle, const EFI_USB_DEVICE_DESCRIPTOR& descriptor,
                           const std::u16string& serial) {
  Device* d = Find(devices_, handle);
  // The serial is reached through the descriptor's StrSerialNumber as its index. Other string
  // indexes, such as a different one for the product name, get EFI_NOT_FOUND.
  d->usbIo.descriptor = descriptor;
  d->usbIo.serial = serial;
  d->usbIo.protocol.UsbGetDeviceDescriptor = GetDeviceDescriptor;
  d->usbIo.protocol.UsbGetSupportedLanguages = GetSupportedLanguages;
  d->usbIo.protocol.UsbGetStringDescriptor = GetStringDescriptor;
  Install(handle, gEfiUsbIoProtocolGuid, &d->usbIo.protocol);
}

// Leaves the open records of a running bus driver on the device, so that code can go from the
// device to the driver's handle and from there to the names set by NameController.
EFI_HANDLE BootDevices::AddDriver(EFI_HANDLE device, const EFI_GUID& protocol,
                                  const std::vector<EFI_HANDLE>& children) {
  auto driver = std::make_unique<Driver>();
  driver->protocol.GetDriverName = GetDriverName;
  driver->protocol.GetControllerName = GetControllerName;
  driver->protocol.SupportedLanguages = "en-US";
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(hosted::BootServices()->InstallProtocolInterface(&handle, &kTestDriverBindingGuid, EFI_NATIVE_INTERFACE,
                                                                 &driver->binding)))
    std::abort();
  Install(handle, gEfiComponentName2ProtocolGuid, &driver->protocol);
  driver->handle = handle;
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  VOID* interface = nullptr;
  // The driver's handle is the agent and the device is the controller. The protocol must be on the
  // device already, or the open fails and the program aborts.
  if (EFI_ERROR(bs->OpenProtocol(device, &protocol, &interface, handle, device, EFI_OPEN_PROTOCOL_BY_DRIVER)))
    std::abort();
  for (EFI_HANDLE child : children) {
    // The same agent opens the same protocol, now with the child as the controller: this is the
    // record that ties a child to its parent device.
    if (EFI_ERROR(
            bs->OpenProtocol(device, &protocol, &interface, handle, child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)))
      std::abort();
  }
  drivers_.push_back(std::move(driver));
  return handle;
}

void BootDevices::NameController(EFI_HANDLE driver, EFI_HANDLE controller, EFI_HANDLE child,
                                 const std::u16string& name) {
  for (auto& d : drivers_) {
    if (d->handle == driver) {
      d->names.push_back({controller, child, name});
      return;
    }
  }
  std::abort();
}

// An unknown handle gives 0 instead of aborting, the same answer as for a device that was not
// read.
unsigned BootDevices::BlockReads(EFI_HANDLE handle) const {
  for (const auto& d : devices_)
    if (d->handle == handle) return d->blockIo.reads;
  return 0;
}

// ---- Legacy BIOS -------------------------------------------------------------------------------

namespace {

// The callbacks ignore their protocol pointer and use this one, so a single LegacyBios answers at
// a time: the one constructed last.
LegacyBios* gLegacyBios = nullptr;

// The counts follow from the byte sizes: a table of three times kBbsEntrySize bytes gives 3. The
// pointers lead into the vectors themselves, so priorities the caller writes are seen by Priority
// and LegacyBoot. Adding an entry or resetting the drive records later may move the buffers and
// leave such pointers stale.
EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL*, UINT16* HddCount, HDD_INFO** HddInfo, UINT16* BbsCount,
                             BBS_TABLE** BbsTable) {
  if (EFI_ERROR(gLegacyBios->bbsStatus)) return gLegacyBios->bbsStatus;
  *HddCount = static_cast<UINT16>(gLegacyBios->hddInfo.size() / kHddInfoSize);
  *HddInfo = gLegacyBios->hddInfo.empty() ? nullptr : reinterpret_cast<HDD_INFO*>(gLegacyBios->hddInfo.data());
  *BbsCount = static_cast<UINT16>(gLegacyBios->table.size() / kBbsEntrySize);
  *BbsTable = gLegacyBios->table.empty() ? nullptr : reinterpret_cast<BBS_TABLE*>(gLegacyBios->table.data());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL*, BBS_BBS_DEVICE_PATH* Path, UINT32, VOID*) {
  int type = -1;
  if (Path != nullptr) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(Path);
    // The device type follows the 4-byte node header, low byte first: 02 00 at offset 4 gives 2.
    type = bytes[4] | bytes[5] << 8;
  }
  gLegacyBios->boots.push_back(type);
  // The priorities are copied by value, because the caller may change the table again once
  // LegacyBoot returns.
  std::vector<uint16_t> priorities;
  for (size_t i = 0; i < gLegacyBios->table.size() / kBbsEntrySize; i++) priorities.push_back(gLegacyBios->Priority(i));
  gLegacyBios->prioritiesAtBoot.push_back(priorities);
  return gLegacyBios->bootStatus;
}

// Writes the low byte first: 0x1234 with width 2 becomes 34 12. The table must already reach past
// the last byte written, as nothing grows here.
void Put(Bytes& table, size_t at, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; i++) table[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

LegacyBios::LegacyBios() {
  gLegacyBios = this;
  protocol.GetBbsInfo = GetBbsInfo;
  protocol.LegacyBoot = LegacyBoot;
}

LegacyBios::~LegacyBios() {
  // Cleared only if it still points here, so that destroying an older object does not cut off a
  // newer one.
  if (gLegacyBios == this) gLegacyBios = nullptr;
}

void LegacyBios::Install() {
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(hosted::BootServices()->InstallProtocolInterface(&handle, &gEfiLegacyBiosProtocolGuid,
                                                                 EFI_NATIVE_INTERFACE, &protocol)))
    std::abort();
}

void LegacyBios::AddEntry(uint16_t deviceType, EFI_HANDLE device, uint16_t priority, uint32_t bus,
                          uint32_t deviceNumber, uint32_t function, uint8_t drive) {
  size_t at = table.size();
  // The new bytes are zero, so the fields not written below, the description pointer among them,
  // start at 0 until they are set.
  table.resize(at + kBbsEntrySize, 0);
  Put(table, at + kBbsEntryBootPriority, priority, 2);
  Put(table, at + kBbsEntryBus, bus, 4);
  Put(table, at + kBbsEntryDevice, deviceNumber, 4);
  Put(table, at + kBbsEntryFunction, function, 4);
  Put(table, at + kBbsEntryDeviceType, deviceType, 2);
  table[at + kBbsEntryAssignedDrive] = drive;
  Put(table, at + kBbsEntryDeviceHandle, reinterpret_cast<uintptr_t>(device), 8);
}

void LegacyBios::SetDescription(size_t index, uint16_t segment, uint16_t offset) {
  Put(table, index * kBbsEntrySize + kBbsEntryDescStringSegment, segment, 2);
  Put(table, index * kBbsEntrySize + kBbsEntryDescStringOffset, offset, 2);
}

// Replaces all records with zeroed ones, so IDENTIFY words have to be set after this call, not
// before.
void LegacyBios::SetHddCount(size_t count) { hddInfo.assign(count * kHddInfoSize, 0); }

void LegacyBios::SetIdentifyWord76(size_t record, bool slave, uint16_t value) {
  // IDENTIFY data is an array of 16-bit words, so word 76 starts 152 bytes into the drive's block.
  Put(hddInfo, record * kHddInfoSize + (slave ? kHddInfoIdentifySlave : kHddInfoIdentifyMaster) + 76 * 2, value, 2);
}

// The priority is the first two bytes of the entry, low byte first: FE FF reads as 0xFFFE. The
// index must be below the number of entries.
uint16_t LegacyBios::Priority(size_t index) const {
  return static_cast<uint16_t>(table[index * kBbsEntrySize] | table[index * kBbsEntrySize + 1] << 8);
}

// ---- images ------------------------------------------------------------------------------------

struct Images::Loaded {
  EFI_LOADED_IMAGE_PROTOCOL protocol{};
  EFI_HANDLE handle = nullptr;
  Bytes path;
  // Turns false when the image has returned or was unloaded. The record itself stays in loaded_.
  bool live = true;
};

// Holds the plain functions that the boot services table can point at. They get no object pointer,
// so they go through current, and as a friend of Images they reach its private maps and lists.
struct ImagesAccess {
  using Loaded = Images::Loaded;
  using Start = Images::Start;
  using Image = Images::Image;

  static Images* current;

  static EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL* Path, VOID*, UINTN,
                                     EFI_HANDLE* Handle) {
    Images* images = current;
    Bytes path = PathBytes(Path);
    // Logged before the lookup, so attempts on unknown paths are recorded too. The key is the
    // path's bytes with the end node, and must equal the bytes given to Set exactly.
    images->loads.push_back(path);
    auto found = images->images_.find(path);
    if (found == images->images_.end()) return EFI_NOT_FOUND;
    EFI_STATUS status = found->second.load;
    // After a security violation the caller still owns a loaded image that it has to start or
    // unload. Other errors make no image and leave the caller's handle unwritten.
    if (status != EFI_SUCCESS && status != EFI_SECURITY_VIOLATION) return status;
    auto loaded = std::make_unique<Loaded>();
    loaded->path = path;
    loaded->protocol.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    EFI_HANDLE handle = nullptr;
    if (EFI_ERROR(hosted::BootServices()->InstallProtocolInterface(&handle, &gEfiLoadedImageProtocolGuid,
                                                                   EFI_NATIVE_INTERFACE, &loaded->protocol)))
      std::abort();
    loaded->handle = handle;
    *Handle = handle;
    images->loaded_.push_back(std::move(loaded));
    return status;
  }

  // A dead record keeps its old handle value, so live is checked too: a second start or unload of
  // the same handle gets EFI_INVALID_PARAMETER.
  static Loaded* FindLoaded(EFI_HANDLE handle) {
    for (auto& l : current->loaded_)
      if (l->handle == handle && l->live) return l.get();
    return nullptr;
  }

  static void Forget(Loaded* loaded) {
    loaded->live = false;
    hosted::BootServices()->UninstallProtocolInterface(loaded->handle, &gEfiLoadedImageProtocolGuid, &loaded->protocol);
  }

  static EFI_STATUS EFIAPI StartImage(EFI_HANDLE Handle, UINTN* ExitDataSize, CHAR16** ExitData) {
    Loaded* loaded = FindLoaded(Handle);
    if (loaded == nullptr) return EFI_INVALID_PARAMETER;
    Start start;
    start.path = loaded->path;
    // Read at the start and not at the load, as the caller sets the options on Loaded Image in
    // between. They are copied because the caller may free them afterwards.
    const auto* options = static_cast<const uint8_t*>(loaded->protocol.LoadOptions);
    if (options != nullptr) start.loadOptions.assign(options, options + loaded->protocol.LoadOptionsSize);
    auto bootCurrent = hosted::variables::Find(gEfiGlobalVariableGuid, u"BootCurrent");
    // A BootCurrent of any size but 2 bytes counts as not set. The low byte comes first: 03 00
    // gives 3.
    if (bootCurrent && bootCurrent->data.size() == 2) {
      start.bootCurrentSet = true;
      start.bootCurrent = static_cast<uint16_t>(bootCurrent->data[0] | bootCurrent->data[1] << 8);
    }
    current->starts.push_back(start);
    // The settings are looked up again here, so a Set made after the load takes effect. The
    // reference holds even if the body adds other paths, as map entries do not move.
    const Image& image = current->images_[loaded->path];
    if (image.body) image.body();
    // An application that returns is unloaded by the firmware, its exit data the caller's.
    Forget(loaded);
    if (ExitDataSize != nullptr) *ExitDataSize = 0;
    if (ExitData != nullptr) *ExitData = nullptr;
    return image.start;
  }

  static EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE Handle) {
    Loaded* loaded = FindLoaded(Handle);
    if (loaded == nullptr) return EFI_INVALID_PARAMETER;
    // Only explicit UnloadImage calls are listed; an image that ran and returned leaves no entry
    // here.
    current->unloads.push_back(loaded->path);
    Forget(loaded);
    return EFI_SUCCESS;
  }
};
Images* ImagesAccess::current = nullptr;

Images::Images() { ImagesAccess::current = this; }

Images::~Images() {
  if (ImagesAccess::current == this) ImagesAccess::current = nullptr;
}

void Images::Install() {
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  bs->LoadImage = ImagesAccess::LoadImage;
  bs->StartImage = ImagesAccess::StartImage;
  bs->UnloadImage = ImagesAccess::UnloadImage;
}

void Images::Set(const Bytes& path, const Image& image) { images_[path] = image; }

size_t Images::LiveImages() const {
  size_t live = 0;
  for (const auto& l : loaded_) live += l->live;
  return live;
}

}  // namespace fake
