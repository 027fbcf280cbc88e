// Location texts of legacy devices, whole disks, drive models, SATA connector labels and the
// drive names of hard-drive boot options.
#include "boot/options/OptionNames.h"

#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "Hal.h"
#include "boot/options/BootOptions.h"
#include "boot/options/Launch.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DevicePathUtil.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/BoardRoutines.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/DiskInfo.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/PciIo.h"

namespace {

// ---- location texts ----------------------------------------------------------------------------

// Strings of the driver's package.
constexpr EFI_STRING_ID kPrimaryMasterText = 0x0D;  // then Primary Slave, Secondary Master, Secondary Slave
constexpr EFI_STRING_ID kSataText = 0x11;
constexpr EFI_STRING_ID kUsbText = 0x59;
constexpr EFI_STRING_ID kScsiText = 0x5A;
constexpr EFI_STRING_ID kFibreChannelText = 0x5B;
constexpr EFI_STRING_ID k1394Text = 0x5C;
constexpr EFI_STRING_ID kI2oText = 0x5D;
constexpr EFI_STRING_ID kInfiniBandText = 0x5E;
constexpr EFI_STRING_ID kVendorText = 0x5F;
constexpr EFI_STRING_ID kMacText = 0x60;
constexpr EFI_STRING_ID kIpv4Text = 0x61;
constexpr EFI_STRING_ID kIpv6Text = 0x62;
constexpr EFI_STRING_ID kUartText = 0x63;
constexpr EFI_STRING_ID kUsbClassText = 0x64;
constexpr EFI_STRING_ID kUsbPhysicalText = 0x65;
constexpr EFI_STRING_ID kUsbMassStorageText = 0x66;
constexpr EFI_STRING_ID kLogicalUnitText = 0x67;
constexpr EFI_STRING_ID kUsbSataText = 0x68;
constexpr EFI_STRING_ID kIscsiText = 0x69;

constexpr UINT8 kMsg1394 = 0x04;
constexpr UINT8 kMsgFibreChannel = 0x03;
constexpr UINT8 kMsgI2o = 0x06;
constexpr UINT8 kMsgInfiniBand = 0x09;
constexpr UINT8 kMsgIpv6 = 0x0D;
constexpr UINT8 kMsgUart = 0x0E;
constexpr UINT8 kMsgLogicalUnit = 0x11;
constexpr UINT8 kMsgIscsi = 0x13;

constexpr UINT8 kUsbClassPhysical = 0x05;
constexpr UINT8 kUsbClassMassStorage = 0x08;
constexpr UINTN kMacAddressBytes = 32;
constexpr UINTN kEthernetAddressBytes = 6;

// IDENTIFY word 76 (Serial ATA capabilities): bits 1 and 2 are the SATA generations.
constexpr UINTN kIdentifySataCapabilities = 76 * 2;

// One row of the location texts: the node's subtype, the text and where its argument lies.
enum class Argument : UINT8 { None, U8, U16, U32, U64 };
struct LocationRow {
  UINT8 SubType;
  EFI_STRING_ID Text;
  Argument First;
  UINT8 FirstOffset;
  Argument Second;
  UINT8 SecondOffset;
};
constexpr LocationRow kLocationRows[] = {
    {MSG_SCSI_DP, kScsiText, Argument::U16, 4, Argument::U16, 6},
    {kMsgFibreChannel, kFibreChannelText, Argument::U64, 8, Argument::U64, 16},
    {kMsg1394, k1394Text, Argument::None, 0, Argument::None, 0},
    {MSG_USB_DP, kUsbText, Argument::U8, 4, Argument::None, 0},
    {kMsgI2o, kI2oText, Argument::U32, 4, Argument::None, 0},
    {kMsgInfiniBand, kInfiniBandText, Argument::U64, 40, Argument::None, 0},
    {MSG_VENDOR_DP, kVendorText, Argument::None, 0, Argument::None, 0},
    {MSG_IPV4_DP, kIpv4Text, Argument::U16, 12, Argument::None, 0},
    {kMsgIpv6, kIpv6Text, Argument::U16, 36, Argument::None, 0},
    {kMsgUart, kUartText, Argument::U64, 8, Argument::None, 0},
    {kMsgLogicalUnit, kLogicalUnitText, Argument::U8, 4, Argument::None, 0},
    {MSG_SATA_DP, kUsbSataText, Argument::U16, 4, Argument::None, 0},
    {kMsgIscsi, kIscsiText, Argument::U64, 8, Argument::None, 0},
};

UINTN ArgumentSize(Argument Kind) {
  switch (Kind) {
    case Argument::U8: return 1;
    case Argument::U16: return 2;
    case Argument::U32: return 4;
    case Argument::U64: return 8;
    default: return 0;
  }
}

UINT64 ReadArgument(const UINT8* Node, Argument Kind, UINTN Offset) {
  switch (Kind) {
    case Argument::U8: return Node[Offset];
    case Argument::U16: return ReadU16(Node + Offset);
    case Argument::U32: return ReadU32(Node + Offset);
    case Argument::U64: return ReadU64(Node + Offset);
    default: return 0;
  }
}

// The driver's string Text formatted with up to two arguments into a new 51-character buffer.
CHAR16* FormatLocation(EFI_STRING_ID Text, UINT64 First, UINT64 Second) {
  CHAR16* format = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, Text, nullptr);
  if (format == nullptr) return nullptr;
  CHAR16* text = static_cast<CHAR16*>(AllocateZeroedBuffer(kLocationTextChars * sizeof(CHAR16)));
  if (text != nullptr) FormatWideString(text, kLocationTextChars, format, First, Second);
  FreePoolAndClear(&format);
  return text;
}

// "Mac: %a" with the address as hexadecimal text: 6 bytes for Ethernet (interface types 0 and
// 1), all 32 otherwise, and never more than the node holds.
CHAR16* FormatMacLocation(const UINT8* Node, UINTN Length) {
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) + kMacAddressBytes + 1) return nullptr;
  UINT8 interfaceType = Node[sizeof(EFI_DEVICE_PATH_PROTOCOL) + kMacAddressBytes];
  UINTN bytes = interfaceType <= 1 ? kEthernetAddressBytes : kMacAddressBytes;
  CHAR8 hex[2 * kMacAddressBytes + 1];
  static constexpr CHAR8 kDigits[] = "0123456789abcdef";
  for (UINTN i = 0; i < bytes; i++) {
    UINT8 b = Node[sizeof(EFI_DEVICE_PATH_PROTOCOL) + i];
    hex[2 * i] = kDigits[b >> 4];
    hex[2 * i + 1] = kDigits[b & 0xF];
  }
  hex[2 * bytes] = 0;
  CHAR16* format = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kMacText, nullptr);
  if (format == nullptr) return nullptr;
  CHAR16* text = static_cast<CHAR16*>(AllocateZeroedBuffer(kLocationTextChars * sizeof(CHAR16)));
  if (text != nullptr) FormatWideString(text, kLocationTextChars, format, hex);
  FreePoolAndClear(&format);
  return text;
}

// Whether the drive behind BBS index BbsIndex is SATA-capable by its IDENTIFY data: record
// (i - 1) / 2 of the drive information, the master's block for odd i, the slave's for even i.
BOOLEAN IsSataCapableDrive(UINTN BbsIndex, const VOID* HddInfo, UINTN HddCount) {
  if (HddInfo == nullptr || BbsIndex == 0 || (BbsIndex - 1) / 2 >= HddCount) return FALSE;
  const UINT8* record = static_cast<const UINT8*>(HddInfo) + (BbsIndex - 1) / 2 * kHddInfoSize;
  const UINT8* identify = record + (BbsIndex % 2 == 1 ? kHddInfoIdentifyMaster : kHddInfoIdentifySlave);
  UINT16 capabilities = ReadU16(identify + kIdentifySataCapabilities);
  return capabilities != 0xFFFF && (capabilities & 0x0006) != 0;
}

// The text of one messaging node, or null when it has none (or is too short for its fields).
CHAR16* NodeLocation(const UINT8* Node, UINT8 SubType, UINTN Length, UINTN BbsIndex, const VOID* HddInfo,
                     UINTN HddCount) {
  if (SubType == MSG_ATAPI_DP) {
    if (Length < 6) return nullptr;
    UINTN position = static_cast<UINTN>(Node[4]) * 2 + Node[5];
    if (IsSataCapableDrive(BbsIndex, HddInfo, HddCount)) return FormatLocation(kSataText, position, 0);
    if (position > 3) return nullptr;
    return FormatLocation(static_cast<EFI_STRING_ID>(kPrimaryMasterText + position), 0, 0);
  }
  if (SubType == MSG_MAC_ADDR_DP) return FormatMacLocation(Node, Length);
  if (SubType == MSG_USB_CLASS_DP) {
    if (Length < 9) return nullptr;
    UINT8 deviceClass = Node[8];
    EFI_STRING_ID text = deviceClass == kUsbClassPhysical      ? kUsbPhysicalText
                         : deviceClass == kUsbClassMassStorage ? kUsbMassStorageText
                                                               : kUsbClassText;
    return FormatLocation(text, deviceClass, 0);
  }
  for (const LocationRow& row : kLocationRows) {
    if (row.SubType != SubType) continue;
    if (Length < row.FirstOffset + ArgumentSize(row.First) || Length < row.SecondOffset + ArgumentSize(row.Second)) {
      return nullptr;
    }
    return FormatLocation(row.Text, ReadArgument(Node, row.First, row.FirstOffset),
                          ReadArgument(Node, row.Second, row.SecondOffset));
  }
  return nullptr;
}

// ---- disks -------------------------------------------------------------------------------------

EFI_BLOCK_IO_MEDIA* MediaOf(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
  if (Handle == nullptr ||
      EFI_ERROR(PlatformServices.BootServices->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid,
                                                              reinterpret_cast<VOID**>(&blockIo))) ||
      blockIo == nullptr) {
    return nullptr;
  }
  return blockIo->Media;
}

BOOLEAN IsPartition(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_MEDIA* media = MediaOf(Handle);
  return media != nullptr && media->LogicalPartition;
}

// A copy of Path cut before its last node (and ended there); null for a path without nodes.
EFI_DEVICE_PATH_PROTOCOL* PathWithoutLastNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  DevicePathWalk walk = StartDevicePathWalk(Path);
  UINTN last = 0;
  BOOLEAN any = FALSE;
  UINTN offset = walk.Offset;
  while (NextDevicePathNode(&walk, nullptr, nullptr, nullptr)) {
    last = offset;
    offset = walk.Offset;
    any = TRUE;
  }
  if (!any) return nullptr;
  static constexpr UINT8 kEnd[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  UINT8* copy = static_cast<UINT8*>(AllocateBuffer(last + sizeof kEnd));
  if (copy == nullptr) return nullptr;
  if (last != 0) memcpy(copy, Path, last);
  memcpy(copy + last, kEnd, sizeof kEnd);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy);
}

// The handle LocateDevicePath finds for Protocol on Path; null when none.
EFI_HANDLE LocateOnPath(const EFI_GUID* Protocol, const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr) return nullptr;
  auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateDevicePath(Protocol, &remaining, &handle))) return nullptr;
  return handle;
}

// ---- connector labels ----------------------------------------------------------------------------

// AHCI controllers (device 0, function 1) whose ports the board wires in another order.
constexpr UINT32 kRemappedControllerIds[] = {0x43B51022, 0x43B61022, 0x43B71022, 0x43B81022, 0x43C81022};
constexpr UINT8 kRemappedOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};
constexpr UINT8 kDefaultOrder[8] = {4, 5, 4, 5, 4, 5, 0, 0};
constexpr UINT16 kAcceptedDeviceIds[] = {0x7901, 0x7904};
constexpr UINTN kIdeModeEntries = 6;  // the IDE-mode table is the identity over 0..5

// The M.2 slot's sharing pin (high when bit 0 or bit 7 is set) and the port it shares.
constexpr UINTN kM2PinFch11 = 0xFED81676;
constexpr UINTN kM2PinFunction2 = 0xFED8161A;
constexpr UINTN kM2PinGeneration5 = 0xFED8173E;
constexpr UINTN kM2PresenceRegister = 0xFED816D2;  // present when bits 0 and 7 are clear
constexpr UINT8 kM2PinBits = 0x81;

}  // namespace

CHAR16* GetLegacyDeviceLocation(EFI_HANDLE Handle, UINTN BbsIndex, const VOID* HddInfo, UINTN HddCount) {
  if (Handle == nullptr) return nullptr;
  DevicePathWalk walk = StartDevicePathWalk(DevicePathOfHandle(Handle));
  const UINT8* node = nullptr;
  EFI_DEVICE_PATH_PROTOCOL header;
  UINTN length = 0;
  CHAR16* location = nullptr;
  while (NextDevicePathNode(&walk, &node, &header, &length)) {
    if (header.Type != MESSAGING_DEVICE_PATH) continue;
    CHAR16* text = NodeLocation(node, header.SubType, length, BbsIndex, HddInfo, HddCount);
    if (text == nullptr) continue;
    FreePoolAndClear(&location);
    location = text;
  }
  return location;
}

EFI_HANDLE GetWholeDiskHandle(EFI_HANDLE Handle) {
  if (!IsPartition(Handle)) return Handle;
  EFI_HANDLE current = Handle;
  // Every step cuts a node off, so the walk ends with the path.
  while (IsPartition(current)) {
    EFI_DEVICE_PATH_PROTOCOL* shorter = PathWithoutLastNode(DevicePathOfHandle(current));
    EFI_HANDLE parent = LocateOnPath(&gEfiBlockIoProtocolGuid, shorter);
    FreePoolAndClear(&shorter);
    if (parent == nullptr || parent == current) return Handle;
    current = parent;
  }
  return current;
}

UINTN GetDriveModelName(EFI_HANDLE Handle, CHAR16* Buffer) {
  if (Buffer == nullptr) return 0;
  Buffer[0] = 0;
  EFI_HANDLE disk = GetWholeDiskHandle(Handle);
  if (disk == nullptr) return 0;
  CHAR16* name = nullptr;
  if (EFI_ERROR(GetControllerDisplayName(disk, nullptr, &name, nullptr))) {
    // A parent's driver may name the disk as its child: end the path one node earlier each time.
    EFI_DEVICE_PATH_PROTOCOL* path = CopyDevicePathBuffer(DevicePathOfHandle(disk));
    for (;;) {
      EFI_DEVICE_PATH_PROTOCOL* shorter = PathWithoutLastNode(path);
      FreePoolAndClear(&path);
      path = shorter;
      EFI_HANDLE parent = LocateOnPath(&gEfiDevicePathProtocolGuid, path);
      if (parent == nullptr) break;
      if (!EFI_ERROR(GetControllerDisplayName(parent, disk, &name, nullptr))) break;
    }
    FreePoolAndClear(&path);
    if (name == nullptr) return 0;
  }
  // The name belongs to the driver that gave it.
  FormatWideString(Buffer, kDriveModelChars, u"%s", name);
  UINTN length = WideStringLength(Buffer);
  while (length > 0 && Buffer[length - 1] == u' ') Buffer[--length] = 0;
  return length;
}

UINT8 GetSataPortLabel(EFI_HANDLE DiskHandle) {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOfHandle(DiskHandle);
  DevicePathWalk walk = StartDevicePathWalk(path);
  const UINT8* node = nullptr;
  EFI_DEVICE_PATH_PROTOCOL header;
  UINTN length = 0;
  UINTN pciEnd = 0;  // bytes of the path up to and with its last PCI node
  UINT8 pciDevice = 0, pciFunction = 0, messaging = 0;
  BOOLEAN havePci = FALSE;
  UINTN offset = walk.Offset;
  while (NextDevicePathNode(&walk, &node, &header, &length)) {
    if (header.Type == HARDWARE_DEVICE_PATH && header.SubType == HW_PCI_DP && length >= sizeof(PCI_DEVICE_PATH)) {
      pciFunction = node[4];
      pciDevice = node[5];
      pciEnd = offset + length;
      havePci = TRUE;
    }
    if (header.Type == MESSAGING_DEVICE_PATH) messaging = header.SubType;
    offset = walk.Offset;
  }
  EFI_DISK_INFO_PROTOCOL* diskInfo = nullptr;
  UINT32 channel = 0, device = 0;
  if (EFI_ERROR(bs->HandleProtocol(DiskHandle, &gEfiDiskInfoProtocolGuid, reinterpret_cast<VOID**>(&diskInfo))) ||
      diskInfo == nullptr || EFI_ERROR(diskInfo->WhichIde(diskInfo, &channel, &device))) {
    return kSataLabelNone;
  }
  if (messaging == MSG_NVME_NAMESPACE_DP) return kSataLabelNone;
  if (messaging == MSG_ATAPI_DP) {
    UINTN entry = channel + 2 * static_cast<UINTN>(device) + (havePci && pciFunction == 5 ? 2 : 0);
    return entry < kIdeModeEntries ? static_cast<UINT8>(entry) : kSataLabelNone;
  }
  UINT32 port = channel;
  if (port > 7 || !havePci) return kSataLabelNone;

  // The controller's PCI I/O, found on the disk's path cut after its PCI node.
  static constexpr UINT8 kEnd[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  UINT8* controllerPath = static_cast<UINT8*>(AllocateBuffer(pciEnd + sizeof kEnd));
  if (controllerPath == nullptr) return kSataLabelNone;
  memcpy(controllerPath, path, pciEnd);
  memcpy(controllerPath + pciEnd, kEnd, sizeof kEnd);
  EFI_HANDLE controller =
      LocateOnPath(&gEfiPciIoProtocolGuid, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(controllerPath));
  FreePoolAndClear(&controllerPath);
  EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
  UINT32 ids = 0xFFFFFFFF;
  if (controller == nullptr ||
      EFI_ERROR(bs->HandleProtocol(controller, &gEfiPciIoProtocolGuid, reinterpret_cast<VOID**>(&pciIo))) ||
      pciIo == nullptr || EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0, 1, &ids))) {
    return kSataLabelNone;
  }

  if (pciDevice == 0 && pciFunction == 1) {
    for (UINT32 id : kRemappedControllerIds) {
      if (id == ids) return kRemappedOrder[port];
    }
  }
  UINT16 deviceId = static_cast<UINT16>(ids >> 16);
  BOOLEAN function0Accepted =
      pciDevice == 0 && pciFunction == 0 && (deviceId == kAcceptedDeviceIds[0] || deviceId == kAcceptedDeviceIds[1]);
  BOOLEAN accepted =
      (pciDevice == 0 && pciFunction == 2) || function0Accepted || (pciDevice == 0x11 && pciFunction == 0);
  if (!accepted) return kSataLabelNone;

  UINTN pin = 0;
  UINT32 m2Port = 1;
  if (pciDevice == 0x11 && pciFunction == 0) {
    pin = kM2PinFch11;
  } else if (pciDevice == 0 && pciFunction == 2) {
    pin = kM2PinFunction2;
    m2Port = 3;
  } else {
    UINT32 generation = GetCpuGeneration();
    if (generation == 3 || generation == 4) {
      pin = kM2PinFunction2;
    } else if (generation == 5) {
      pin = kM2PinGeneration5;
      m2Port = 5;
    }
  }
  BOOLEAN pinHigh = pin != 0 && (MmioRead8(pin) & kM2PinBits) != 0;
  if (!pinHigh && port == m2Port && (MmioRead8(kM2PresenceRegister) & kM2PinBits) == 0) return kSataLabelM2;
  return kDefaultOrder[port];
}

CHAR16* BuildDriveOptionName(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR16* Description) {
  if (DevicePath == nullptr || Description == nullptr) return nullptr;
  // A disk that is not attached has no partition to expand to: its short path stays, and finds
  // no file system.
  EFI_DEVICE_PATH_PROTOCOL* expanded = ExpandHardDriveDevicePath(DevicePath);
  const EFI_DEVICE_PATH_PROTOCOL* full = expanded != nullptr ? expanded : DevicePath;
  UINTN descriptionLength = WideStringLength(Description);
  CHAR16* name = nullptr;
  if (LocateOnPath(&gEfiSimpleFileSystemProtocolGuid, full) == nullptr) {
    static constexpr CHAR16 kNotPresent[] = u"%s (Drive not present)";
    UINTN chars = descriptionLength + sizeof kNotPresent / sizeof(CHAR16);
    name = static_cast<CHAR16*>(AllocateZeroedBuffer(chars * sizeof(CHAR16)));
    if (name != nullptr) FormatWideString(name, chars, kNotPresent, Description);
    FreePoolAndClear(&expanded);
    return name;
  }
  EFI_HANDLE partition = LocateOnPath(&gEfiBlockIoProtocolGuid, full);
  FreePoolAndClear(&expanded);
  if (partition == nullptr) return nullptr;
  EFI_HANDLE disk = GetWholeDiskHandle(partition);
  if (disk == partition) return nullptr;

  CHAR16 model[kDriveModelChars];
  UINTN modelLength = GetDriveModelName(disk, model);
  UINT8 label = GetSataPortLabel(disk);
  // The longest form: the description, " (", "M.2: " or a connector label, the model and ")".
  UINTN chars = descriptionLength + modelLength + 32;
  name = static_cast<CHAR16*>(AllocateZeroedBuffer(chars * sizeof(CHAR16)));
  if (name == nullptr) return nullptr;
  if (label == kSataLabelNone) {
    if (modelLength != 0) {
      FormatWideString(name, chars, u"%s (%s)", Description, model);
    } else {
      FormatWideString(name, chars, u"%s", Description);
    }
  } else if (label == kSataLabelM2) {
    FormatWideString(name, chars, u"%s (%s%s)", Description, u"M.2: ", model);
  } else {
    FormatWideString(name, chars, u"%s (SATA6G_%d: %s)", Description, static_cast<UINT64>(label + 1), model);
  }
  return name;
}

namespace {

// The description the option's own Boot#### variable holds (a new string), or null: the record's
// may carry a drive name added at an earlier setup entry.
CHAR16* StoredDescription(UINT16 Number) {
  CHAR16 name[16];
  FormatWideString(name, 16, u"Boot%04X", static_cast<UINT64>(Number));
  UINTN size = 0;
  UINT8* data = static_cast<UINT8*>(GetVariableAllocated(name, &gEfiGlobalVariableGuid, nullptr, &size));
  LoadOptionLayout layout;
  CHAR16* description = nullptr;
  if (data != nullptr && ParseLoadOption(data, size, &layout)) {
    description = static_cast<CHAR16*>(AllocateZeroedBuffer(layout.DescriptionSize));
    if (description != nullptr) memcpy(description, data + layout.DescriptionOffset, layout.DescriptionSize);
  }
  FreePoolAndClear(&data);
  return description;
}

}  // namespace

UINTN EFIAPI AddDriveNamesToBootOptions() {
  for (UINTN i = 0; i < BootOptionCount; i++) {
    BootOptionRecord* record = &BootOptionList[i];
    if (record->FilePath == nullptr) continue;
    const UINT8* node = reinterpret_cast<const UINT8*>(record->FilePath);
    if (node[0] != MEDIA_DEVICE_PATH || node[1] != MEDIA_HARDDRIVE_DP) continue;
    // Built from the option's own description each time, so that every setup entry gives the
    // same name.
    CHAR16* own = StoredDescription(record->Number);
    if (own == nullptr) continue;
    CHAR16* name = BuildDriveOptionName(record->FilePath, own);
    FreePoolAndClear(&own);
    if (name == nullptr) continue;
    FreePoolAndClear(&record->Description);
    record->Description = name;
  }
  return 0;
}
