// Processor, PCI, signature-list, storage and CMOS routines of the board hooks.
#include "engine/hooks/BoardRoutines.h"

#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "Hal.h"
#include "engine/base/BaseLib.h"
#include "uefi/Protocol/PciIo.h"

// ---- processor ---------------------------------------------------------------------------------

namespace {

// A row applies when the masked signature and the package type both agree; Generation is then what
// GetCpuGeneration hands back.
struct CpuGenerationRow {
  UINT32 MaskedSignature;
  UINT32 PackageType;
  UINT8 Generation;
};

// Later rows override earlier ones.
constexpr CpuGenerationRow kCpuGenerations[] = {
    {0x00660F00, 2, 1}, {0x00800F00, 2, 2}, {0x00810F00, 2, 3}, {0x00820F00, 2, 4}, {0x00870F00, 2, 5},
};
// Keeps the family and extended model fields and drops the low model digit and the stepping, so
// one row covers a whole group of parts: 0x00870F10 becomes 0x00870F00 and meets the row of
// generation 5.
constexpr UINT32 kGenerationSignatureMask = 0x0FFF0F00;

// The package type is the top four bits of EBX, so 0x20000000 gives 2, the value that the rows of
// kCpuGenerations ask for.
VOID ReadProcessorSignature(UINT32* Signature, UINT32* PackageType) {
  UINT32 eax = 0;
  UINT32 ebx = 0;
  AsmCpuid(kCpuidExtendedSignature, &eax, &ebx, nullptr, nullptr);
  *Signature = eax;
  *PackageType = ebx >> 28;
}

}  // namespace

UINT8 GetCpuGeneration() {
  // This value stays when no row matches, so a caller has to test for 255 before it treats the
  // result as a number from 1 to 5.
  UINT8 generation = kCpuGenerationUnknown;
  for (const CpuGenerationRow& row : kCpuGenerations) {
    UINT32 signature;
    UINT32 packageType;
    ReadProcessorSignature(&signature, &packageType);
    if ((signature & kGenerationSignatureMask) == row.MaskedSignature && packageType == row.PackageType) {
      generation = row.Generation;
    }
  }
  return generation;
}

BOOLEAN CpuMatches800F80() {
  UINT32 signature;
  UINT32 packageType;
  ReadProcessorSignature(&signature, &packageType);
  // The mask ignores the stepping but, unlike kGenerationSignatureMask, keeps the low model digit:
  // 0x00800F82 matches and 0x00800F11 does not. The package type plays no part here.
  return (signature & 0x00FF0FF0) == 0x00800F80 ? TRUE : FALSE;
}

// ---- storage controllers -----------------------------------------------------------------------

namespace {

constexpr UINT16 kChipsetVendor = 0x1022;
// The chipset's own SATA functions, found at device 0 function 1.
constexpr UINT16 kChipsetSataDevices[] = {0x43B5, 0x43B6, 0x43B7, 0x43B8, 0x43BD, 0x43C8};

constexpr UINT8 kClassMassStorage = 0x01;
constexpr UINT8 kSubclassSata = 0x06;
constexpr UINT8 kSubclassNvme = 0x08;

constexpr UINTN kPciVendorId = 0x00;
constexpr UINTN kPciSubclass = 0x0A;
constexpr UINTN kPciClass = 0x0B;

}  // namespace

BOOLEAN IsNonChipsetStorageController(EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  if (DevicePath == nullptr || bs == nullptr) return FALSE;
  // LocateDevicePath moves the pointer it is given past the part it matched, so it works on a
  // copy. It finds the handle with the longest matching prefix, which lets the path of a disk lead
  // to the controller above it.
  EFI_DEVICE_PATH_PROTOCOL* remaining = DevicePath;
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(bs->LocateDevicePath(&gEfiPciIoProtocolGuid, &remaining, &handle))) return FALSE;
  EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
  if (EFI_ERROR(bs->HandleProtocol(handle, &gEfiPciIoProtocolGuid, reinterpret_cast<VOID**>(&pciIo))) ||
      pciIo == nullptr) {
    return FALSE;
  }
  UINTN segment = 0, bus = 0, device = 0, function = 0;
  if (EFI_ERROR(pciIo->GetLocation(pciIo, &segment, &bus, &device, &function))) return FALSE;

  // One 32-bit read at offset 0 yields both ids, the vendor in the low half and the device in the
  // high half: 0x43B51022 splits into vendor 0x1022 and device 0x43B5.
  UINT32 ids = MmioRead32(PciExpressAddress(bus, device, function, kPciVendorId));
  UINT8 classCode = MmioRead8(PciExpressAddress(bus, device, function, kPciClass));
  UINT8 subclass = MmioRead8(PciExpressAddress(bus, device, function, kPciSubclass));
  UINT16 vendor = static_cast<UINT16>(ids);
  UINT16 deviceId = static_cast<UINT16>(ids >> 16);

  // The id list counts only at this position. A function with one of these ids elsewhere goes on
  // to the class test below like an add-on controller.
  if (device == 0 && function == 1 && vendor == kChipsetVendor) {
    for (UINT16 id : kChipsetSataDevices) {
      if (deviceId == id) return FALSE;
    }
  }
  return classCode == kClassMassStorage && (subclass == kSubclassSata || subclass == kSubclassNvme) ? TRUE : FALSE;
}

// ---- signature lists ---------------------------------------------------------------------------

namespace {

// The certificate types a signature list may hold.
constexpr EFI_GUID kAcceptedCertificateTypes[] = {
    {0x3BD2A492, 0x96C0, 0x4079, {0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED}},
    {0x7076876E, 0x80C2, 0x4EE6, {0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B}},
    {0x446DBF63, 0x2502, 0x4CDA, {0xBC, 0xFA, 0x24, 0x65, 0xD2, 0xB0, 0xFE, 0x9D}},
    {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}},
    {0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}},
    {0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}},
    {0xE2B36190, 0x879B, 0x4A3D, {0xAD, 0x8D, 0xF2, 0xE7, 0xBB, 0xA3, 0x27, 0x84}},
    {0x67F8444F, 0x8743, 0x48F1, {0xA3, 0x28, 0x1E, 0xAA, 0xB8, 0x73, 0x60, 0x80}},
    {0x452E8CED, 0xDFFF, 0x4B8C, {0xAE, 0x01, 0x51, 0x18, 0x86, 0x2E, 0x68, 0x2C}},
};

BOOLEAN IsAcceptedCertificateType(const EFI_GUID& Type) {
  for (const EFI_GUID& accepted : kAcceptedCertificateTypes) {
    if (std::memcmp(&accepted, &Type, sizeof(EFI_GUID)) == 0) return TRUE;
  }
  return FALSE;
}

// ValidateSignatureLists relies on these limits for its arithmetic: the minimum of 45 keeps the
// subtraction of the 28 header bytes from wrapping and makes each step move forward, and the
// non-zero signature size keeps its division defined.
BOOLEAN IsValidListHeader(const SignatureListHeader& List) {
  return IsAcceptedCertificateType(List.SignatureType) && List.SignatureListSize >= kSignatureListMinSize &&
         List.SignatureListSize <= kSignatureListMaxSize && List.SignatureHeaderSize == 0 && List.SignatureSize != 0;
}

}  // namespace

EFI_STATUS ValidateSignatureLists(const VOID* Buffer, UINTN Size, UINTN* Count) {
  if (Buffer == nullptr || Size > kSignatureListMaxSize) return EFI_SECURITY_VIOLATION;
  const UINT8* bytes = static_cast<const UINT8*>(Buffer);
  EFI_STATUS result = EFI_SECURITY_VIOLATION;
  UINTN count = 0;
  UINTN offset = 0;
  // The subtraction cannot wrap, because offset grows only by list sizes that were found to fit in
  // what was left.
  while (Size - offset >= kSignatureListHeaderSize) {
    SignatureListHeader list;
    // A list may start at any byte offset, so the header is copied out rather than read in place
    // through a cast pointer.
    std::memcpy(&list, bytes + offset, sizeof(list));
    // The fit test comes before the header check, so a list that claims more than the remaining
    // bytes ends the walk and keeps the result so far, instead of being rejected.
    if (Size - offset < list.SignatureListSize) break;
    if (!IsValidListHeader(list)) return EFI_SECURITY_VIOLATION;
    UINTN body = list.SignatureListSize - kSignatureListHeaderSize;
    // Rounds up: a body of 100 bytes with a signature size of 48 counts (100 + 47) / 48 = 3.
    count += (body + list.SignatureSize - 1) / list.SignatureSize;
    result = EFI_SUCCESS;
    offset += list.SignatureListSize;
  }
  if (Count != nullptr) *Count = count;
  return result;
}

// ---- storage device list -----------------------------------------------------------------------

namespace {

// Copies the bytes because nothing here guarantees that the address is aligned for a pointer.
VOID* ReadPointer(const UINT8* Address) {
  VOID* value;
  std::memcpy(&value, Address, sizeof(value));
  return value;
}

// The port and state tests come first, so the feature flags count only for a device that is there.
// Flags of 0x02 ask for the command; 0x06 (already off) and 0x04 (not supported) do not.
BOOLEAN WantsSspDisable(const UINT8* Device) {
  if (ReadU16(Device + kStorageDevicePortOffset) == kStorageNoDevice) return FALSE;
  if ((Device[kStorageDeviceStateOffset] & kStorageDevicePresent) == 0) return FALSE;
  UINT16 flags = ReadU16(Device + kStorageDeviceFeatureOffset);
  return (flags & kStorageFeatureSupported) != 0 && (flags & kStorageFeatureOff) == 0;
}

VOID BuildSspDisableBlock(UINT8* Block) {
  // Clearing the whole block first means that the fields not set below are sent as zero rather
  // than as stack contents.
  std::memset(Block, 0, kAtaCommandBlockSize);
  Block[kAtaBlockFeatures] = 0x90;  // disable a SATA feature
  UINT16 count = 0x06;              // software settings preservation
  std::memcpy(Block + kAtaBlockSectorCount, &count, sizeof(count));
  Block[kAtaBlockCommand] = 0xEF;  // SET FEATURES
}

VOID SendToFlaggedDevices(UINT8* Interface) {
  STORAGE_LIST_SEND_COMMAND send;
  std::memcpy(&send, Interface + kStorageListSendOffset, sizeof(send));
  UINT8* head = Interface + kStorageListHeadOffset;
  // The list is circular and its head lies in the interface, not in a device record, so the walk
  // must stop on coming back to it. A head that points to itself means no devices; a null link
  // ends the walk too.
  for (UINT8* link = static_cast<UINT8*>(ReadPointer(head)); link != nullptr && link != head;
       link = static_cast<UINT8*>(ReadPointer(link))) {
    UINT8* device = link - kStorageDeviceLinkOffset;
    if (!WantsSspDisable(device) || send == nullptr) continue;
    // The block is built anew for each device, so anything the send member writes into it cannot
    // reach the next command.
    UINT8 block[kAtaCommandBlockSize];
    BuildSspDisableBlock(block);
    send(device, block);
  }
}

}  // namespace

UINTN EFIAPI SendAtaSspDisable() {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  if (bs == nullptr) return 0;
  UINTN handleCount = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &gStorageDeviceListProtocolGuid, nullptr, &handleCount, &handles))) {
    return 0;
  }
  for (UINTN i = 0; i < handleCount; i++) {
    VOID* interface = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &gStorageDeviceListProtocolGuid, &interface)) ||
        interface == nullptr) {
      // A handle whose interface cannot be had is passed over, and the remaining handles are still
      // served.
      continue;
    }
    SendToFlaggedDevices(static_cast<UINT8*>(interface));
  }
  // LocateHandleBuffer allocates the handle array and leaves it to the caller to free.
  FreePoolAndClear(&handles);
  return 0;
}

// ---- CMOS --------------------------------------------------------------------------------------

namespace {

constexpr UINTN kCmosUpperIndexPort = 0x72;
constexpr UINTN kCmosUpperDataPort = 0x73;
constexpr UINT8 kCmosFlagByte = 0x84;
constexpr UINT8 kCmosFlagBit1 = 0x02;

}  // namespace

UINTN EFIAPI ClearCmosFlag84Bit1() {
  // The index has to be written first, since it selects the byte that the data port then reads and
  // writes.
  IoWrite8(kCmosUpperIndexPort, kCmosFlagByte);
  UINT8 value = IoRead8(kCmosUpperDataPort);
  // Writes back the value just read with only bit 1 cleared, so the other flags in the byte
  // survive: 0x07 becomes 0x05.
  IoWrite8(kCmosUpperDataPort, static_cast<UINT8>(value & ~kCmosFlagBit1));
  return 0;
}
