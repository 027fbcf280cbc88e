// The legacy device groups: "LegacyDevOrder" rebuilt in the order of the legacy options of
// "BootOrder", each group's devices enabled again, ordered and named.
#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "Hal.h"
#include "boot/options/BootOptions.h"
#include "boot/options/Launch.h"
#include "boot/options/OptionNames.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DevicePathUtil.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/LegacyBios.h"

namespace {

// Rebuilds the boot manager's legacy device order so that its groups follow the legacy options of
// "BootOrder". RebuildLegacyDevOrder reads both variables and the BBS table, then walks the order
// once: each legacy option takes a matching group out of the old buffer, and the group's copy is
// revived, sorted and turned into the option's named device list. Both variables are written back
// only after the whole walk succeeds. The options must already be in the option list, because a
// number without a record drops out of "BootOrder".
constexpr UINT32 kOrderAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Without the non-volatile bit these counters last only until the next reset, so they are written
// again on each successful rebuild.
constexpr UINT32 kCounterAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
// A taken group's type in the old buffer: no option's 16-bit BBS type equals it.
constexpr UINT32 kTakenGroupType = 0xFFFFFFFF;
// Leaves one character of the name buffer for the terminating zero.
constexpr UINTN kDeviceNameLimit = kLegacyDeviceNameChars - 1;

// Type texts of the driver's package by BBS device type.
constexpr EFI_STRING_ID kFloppyText = 0x81;
constexpr EFI_STRING_ID kCdromText = 0x82;
constexpr EFI_STRING_ID kUsbText = 0x83;
constexpr EFI_STRING_ID kNetworkText = 0x84;
constexpr EFI_STRING_ID kBevText = 0x85;
constexpr EFI_STRING_ID kUnknownText = 0x86;
constexpr EFI_STRING_ID kHardDiskText = 0x9E;

// What GetBbsInfo returned, passed along as one piece. Entries is a raw byte pointer because the
// packed entries are read by field offset and stepped by kBbsEntrySize.
struct BbsTableView {
  UINT8* Entries;
  UINT16 Count;
  const VOID* HddInfo;
  UINT16 HddCount;
};

// Null for an index past the table or for a table that is absent. Indexes come from the low byte
// of stored group entries, so they can name a device the current table does not have, and callers
// have to allow for null.
const UINT8* BbsEntry(const BbsTableView& Bbs, UINTN Index) {
  return Bbs.Entries != nullptr && Index < Bbs.Count ? Bbs.Entries + Index * kBbsEntrySize : nullptr;
}

EFI_HANDLE BbsEntryHandle(const UINT8* Entry) {
  return Entry != nullptr ? reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(ReadU64(Entry + kBbsEntryDeviceHandle)))
                          : nullptr;
}

// A group entry is 16 bits: the BBS index in the low byte, with the disabled mark in bits above
// it. Code that needs the index therefore masks with 0xFF.
BOOLEAN EntryDisabled(UINT16 Entry) { return (Entry & kLegacyEntryDisabledBits) != 0; }

// Gives 0 for a type without a text of its own, which NameLegacyDevice turns into the "unknown"
// text.
EFI_STRING_ID TypeTextId(UINT16 DeviceType) {
  switch (DeviceType) {
    case kBbsFloppy: return kFloppyText;
    case kBbsHardDisk: return kHardDiskText;
    case kBbsCdrom: return kCdromText;
    case kBbsUsb: return kUsbText;
    case kBbsEmbeddedNetwork: return kNetworkText;
    case kBbsBev: return kBevText;
    default: return 0;
  }
}

// The ASCII description the entry's real-mode pointer names, widened into Name (at most 50
// characters); FALSE when the entry has none.
BOOLEAN ReadBbsDescription(const UINT8* Entry, CHAR16* Name) {
  // Real-mode address arithmetic: segment 0xF000 and offset 0x1234 give 0xF0000 + 0x1234 =
  // 0xF1234. A 0:0 pointer means no description.
  UINTN address =
      static_cast<UINTN>(ReadU16(Entry + kBbsEntryDescStringSegment)) * 16 + ReadU16(Entry + kBbsEntryDescStringOffset);
  if (address == 0) return FALSE;
  UINTN length = 0;
  for (; length < kDeviceNameLimit; length++) {
    UINT8 c = MmioRead8(address + length);
    if (c == 0) break;
    Name[length] = c;
  }
  Name[length] = 0;
  // An empty string counts as no description, so the caller builds a name from location and type
  // instead.
  return length != 0;
}

// A disk's path by the board's BBS node: a Block I/O handle whose path has a 5/9 node with the
// entry's bus, device, function and drive number. Null when none has.
EFI_DEVICE_PATH_PROTOCOL* FindBoardDrivePath(const UINT8* Entry) {
  // Entry must not be null here; NameLegacyDevice returns before the call when the table has no
  // such entry.
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(PlatformServices.BootServices->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &count,
                                                                  &handles))) {
    return nullptr;
  }
  UINT32 bus = ReadU32(Entry + kBbsEntryBus), device = ReadU32(Entry + kBbsEntryDevice);
  UINT32 function = ReadU32(Entry + kBbsEntryFunction);
  UINT64 drive = Entry[kBbsEntryAssignedDrive];
  EFI_DEVICE_PATH_PROTOCOL* found = nullptr;
  // The walk has two exits: the break leaves the node loop, and the test of found ends the handle
  // loop, so the first match wins.
  for (UINTN h = 0; h < count && found == nullptr; h++) {
    EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOfHandle(handles[h]);
    DevicePathWalk walk = StartDevicePathWalk(path);
    const UINT8* node = nullptr;
    EFI_DEVICE_PATH_PROTOCOL header;
    UINTN length = 0;
    while (NextDevicePathNode(&walk, &node, &header, &length)) {
      if (header.Type != BBS_DEVICE_PATH || header.SubType != kBbsBoardDriveSubType ||
          length < kBbsBoardDriveNodeSize) {
        continue;
      }
      // Bus, device and function are single bytes in the node but 32-bit values in the entry, so
      // an entry value above 0xFF matches no node. The drive number is read as eight bytes from
      // offset 7, right behind them.
      if (node[4] == bus && node[5] == device && node[6] == function && ReadU64(node + 7) == drive) {
        found = path;
        break;
      }
    }
  }
  // Frees only the array of handles. The path returned belongs to its handle, so the caller must
  // not free it.
  FreePoolAndClear(&handles);
  return found;
}

// The name of the device at BBS index Index, at most 50 characters, with the disk's size when it
// has one.
VOID NameLegacyDevice(const BbsTableView& Bbs, UINTN Index, CHAR16 Name[kLegacyDeviceNameChars]) {
  Name[0] = 0;
  const UINT8* entry = BbsEntry(Bbs, Index);
  UINT16 deviceType = entry != nullptr ? ReadU16(entry + kBbsEntryDeviceType) : 0;
  EFI_HANDLE handle = BbsEntryHandle(entry);
  // The firmware's own description is preferred; otherwise the name is "location type", with the
  // unknown text standing in for whichever half is missing.
  if (entry == nullptr || !ReadBbsDescription(entry, Name)) {
    CHAR16* location = GetLegacyDeviceLocation(handle, Index, Bbs.HddInfo, Bbs.HddCount);
    EFI_STRING_ID typeId = TypeTextId(deviceType);
    CHAR16* type = typeId != 0 ? GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, typeId, nullptr) : nullptr;
    CHAR16* unknown = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kUnknownText, nullptr);
    const CHAR16* missing = unknown != nullptr ? unknown : u"Unknown";
    FormatWideString(Name, kLegacyDeviceNameChars, u"%s %s", location != nullptr ? location : missing,
                     type != nullptr ? type : missing);
    FreePoolAndClear(&location);
    FreePoolAndClear(&type);
    FreePoolAndClear(&unknown);
  }

  if (entry == nullptr) return;
  EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOfHandle(handle);
  // A disk whose entry leads to no device path can still be found through its board node. CD-ROM
  // entries are not looked up this way and stay without a size.
  if (path == nullptr && deviceType != kBbsCdrom) path = FindBoardDrivePath(entry);
  if (path == nullptr) return;
  CHAR16* size = FindMediaSizeText(path);
  if (size == nullptr) return;
  // The new text is built in a second buffer because Name is also one of its inputs. Trailing
  // blanks go first, so "DISK   " with the size "500 GB" becomes "DISK 500 GB ", with one blank
  // between the parts and one at the end.
  CHAR16 named[kLegacyDeviceNameChars];
  UINTN length = WideStringLength(Name);
  while (length > 0 && Name[length - 1] == u' ') Name[--length] = 0;
  FormatWideString(named, kLegacyDeviceNameChars, u"%s %s ", Name, size);
  memcpy(Name, named, sizeof named);
  FreePoolAndClear(&size);
}

// In a copy of a taken group: disabled devices enabled again unless "DisabledDevs" lists them (all
// of them in a network group), then every disabled entry moved behind the enabled ones after it.
VOID ReviveGroup(UINT8* Group, UINTN EntryCount, UINT32 Type, const BbsTableView& Bbs) {
  // Works in place on the copy in the new buffer; the old group is not touched.
  UINT8* entries = Group + kLegacyGroupHeaderSize;
  for (UINTN i = 0; i < EntryCount; i++) {
    UINT16 value = ReadU16(entries + 2 * i);
    if (!EntryDisabled(value)) continue;
    UINTN index = value & 0xFF;
    if (Type == kBbsEmbeddedNetwork || !IsDeviceInDisabledDevs(BbsEntry(Bbs, index))) {
      // Writing back the bare index clears the disabled bits. An entry whose device has no path
      // stays disabled unless the group is a network group, because IsDeviceInDisabledDevs answers
      // TRUE for it.
      WriteU16(entries + 2 * i, static_cast<UINT16>(index));
    }
  }
  // Each disabled entry swaps places with the next enabled one. With d for disabled, d1 2 d3 4
  // becomes 2 d1 d3 4, then 2 4 d3 d1: enabled entries keep their order, while disabled ones may
  // change theirs.
  for (UINTN i = 0; i < EntryCount; i++) {
    UINT16 value = ReadU16(entries + 2 * i);
    if (!EntryDisabled(value)) continue;
    for (UINTN j = i + 1; j < EntryCount; j++) {
      UINT16 other = ReadU16(entries + 2 * j);
      if (EntryDisabled(other)) continue;
      WriteU16(entries + 2 * i, other);
      WriteU16(entries + 2 * j, value);
      break;
    }
  }
}

// The record's devices, one per entry of its group (in group order), named.
VOID BuildLegacyDevices(BootOptionRecord* Record, const UINT8* Group, UINTN EntryCount, const BbsTableView& Bbs) {
  // Drops the list of an earlier rebuild first. The count stays 0 until the new array exists, so a
  // failed allocation leaves an empty list rather than a count without devices.
  FreePoolAndClear(&Record->LegacyDevices);
  Record->LegacyDeviceCount = 0;
  if (EntryCount == 0) return;
  Record->LegacyDevices = static_cast<LegacyDeviceEntry*>(AllocateZeroedBuffer(EntryCount * sizeof(LegacyDeviceEntry)));
  if (Record->LegacyDevices == nullptr) return;
  Record->LegacyDeviceCount = static_cast<UINT16>(EntryCount);
  for (UINTN i = 0; i < EntryCount; i++) {
    LegacyDeviceEntry* device = &Record->LegacyDevices[i];
    // The mask removes the disabled bits, so disabled devices are listed too. The group must
    // already have been through ReviveGroup, or the list would not match the order that gets
    // stored.
    device->BbsIndex = ReadU16(Group + kLegacyGroupHeaderSize + 2 * i) & 0xFF;
    NameLegacyDevice(Bbs, device->BbsIndex, device->Name);
  }
}

// The first unused group of Order that belongs to the legacy option; FALSE in *WellFormed when a
// group on the way is malformed.
BOOLEAN TakeGroup(const BootOptionRecord* Record, UINT16 DeviceType, const UINT8* Order, UINTN Size,
                  const BbsTableView& Bbs, LegacyGroupView* Taken, BOOLEAN* WellFormed) {
  *WellFormed = TRUE;
  for (UINTN offset = 0; offset < Size;) {
    LegacyGroupView group;
    if (!ReadLegacyDevOrderGroup(Order, Size, offset, &group)) {
      *WellFormed = FALSE;
      return FALSE;
    }
    // Advances before the filters below, so that their continue moves on to the next group.
    offset += LegacyGroupBytes(group);
    // A group already taken carries a 32-bit type that no 16-bit DeviceType can equal, so it is
    // passed over here while its length still leads to the group behind it.
    if (group.EntryCount == 0 || group.Type != DeviceType) continue;
    // The first entry's device stands for the whole group when it is matched against the option.
    EFI_HANDLE first = BbsEntryHandle(BbsEntry(Bbs, LegacyGroupEntry(Order, group, 0) & 0xFF));
    if (IsLegacyGroupOfOption(Record, group.Type, first)) {
      *Taken = group;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Example: with "BootOrder" 0003, 0001, 0002, where 0003 is a legacy hard disk and 0002 a legacy
// CD-ROM, old groups CD-ROM, hard disk are stored as hard disk, CD-ROM. If no group fits 0002,
// that number leaves "BootOrder"; a group no option takes leaves "LegacyDevOrder".
VOID RebuildLegacyDevOrder() {
  if (EFI_ERROR(LocateLegacyBios())) return;
  BbsTableView bbs = {nullptr, 0, nullptr, 0};
  HDD_INFO* hddInfo = nullptr;
  BBS_TABLE* entries = nullptr;
  if (EFI_ERROR(LegacyBios->GetBbsInfo(LegacyBios, &bbs.HddCount, &hddInfo, &bbs.Count, &entries))) return;
  bbs.Entries = reinterpret_cast<UINT8*>(entries);  // packed entries, read by offset
  if (bbs.Entries == nullptr) bbs.Count = 0;
  bbs.HddInfo = hddInfo;
  if (bbs.HddInfo == nullptr) bbs.HddCount = 0;

  UINT32 attributes = 0;
  UINTN groupsSize = 0, orderSize = 0;
  UINT8* groups =
      static_cast<UINT8*>(GetVariableAllocated(u"LegacyDevOrder", &gLegacyDevOrderGuid, &attributes, &groupsSize));
  // Still zero when no attributes were read. Otherwise "LegacyDevOrder" is written back with the
  // attributes it already had.
  if (attributes == 0) attributes = kOrderAttributes;
  UINT8* order = static_cast<UINT8*>(GetVariableAllocated(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &orderSize));
  UINT16 takenGroups = 0;

  if (groups != nullptr && order != nullptr) {
    // The extra byte keeps the request above zero for an empty variable. The old sizes are enough,
    // since each order entry yields at most one number and each old group is copied at most once.
    UINT8* newGroups = static_cast<UINT8*>(AllocateZeroedBuffer(groupsSize + 1));
    UINT8* newOrder = static_cast<UINT8*>(AllocateZeroedBuffer(orderSize + 1));
    BOOLEAN wellFormed = newGroups != nullptr && newOrder != nullptr;
    UINTN used = 0, orderBytes = 0;
    for (UINTN e = 0; wellFormed && e < orderSize / sizeof(UINT16); e++) {
      UINT16 number = ReadU16(order + e * sizeof(UINT16));
      BootOptionRecord* record = FindBootOption(number);
      if (record == nullptr) continue;
      UINT16 deviceType = 0;
      // Options that are not legacy keep their place relative to the others and need no group.
      if (!IsLegacyOption(record, &deviceType)) {
        WriteU16(newOrder + orderBytes, number);
        orderBytes += sizeof(UINT16);
        continue;
      }
      LegacyGroupView group;
      // Two cases meet here. Without a fitting group the option is left out and the walk goes on;
      // with a malformed group wellFormed is now FALSE, which ends the loop.
      if (!TakeGroup(record, deviceType, groups, groupsSize, bbs, &group, &wellFormed)) continue;
      UINTN bytes = LegacyGroupBytes(group);
      if (bytes > groupsSize - used) break;  // cannot happen: every old group is taken once
      WriteU16(newOrder + orderBytes, number);
      orderBytes += sizeof(UINT16);
      memcpy(newGroups + used, groups + group.Offset, bytes);
      // Marks the old group as used by overwriting its type, which lies at the start of the group.
      // This has to follow the copy above, or the marker would end up in the new variable.
      memcpy(groups + group.Offset, &kTakenGroupType, sizeof kTakenGroupType);
      // The group's offset in the new "LegacyDevOrder", so it must be taken before used moves past
      // the group.
      record->LegacyOrderOffset = used;
      ReviveGroup(newGroups + used, group.EntryCount, group.Type, bbs);
      BuildLegacyDevices(record, newGroups + used, group.EntryCount, bbs);
      used += bytes;
      takenGroups++;
    }
    if (wellFormed) {
      EFI_SET_VARIABLE setVariable = PlatformServices.RuntimeServices->SetVariable;
      // When no group was taken, used is 0, and a size of 0 makes SetVariable delete the variable.
      setVariable(u"LegacyDevOrder", &gLegacyDevOrderGuid, attributes, used, newGroups);
      setVariable(u"BootOrder", &gEfiGlobalVariableGuid, kOrderAttributes, orderBytes, newOrder);
    }
    FreePoolAndClear(&newGroups);
    FreePoolAndClear(&newOrder);
    // A malformed group or a failed allocation ends the rebuild with all four variables as they
    // were, the two counters included.
    if (!wellFormed) {
      FreePoolAndClear(&groups);
      FreePoolAndClear(&order);
      return;
    }
  }
  FreePoolAndClear(&groups);
  FreePoolAndClear(&order);

  EFI_SET_VARIABLE setVariable = PlatformServices.RuntimeServices->SetVariable;
  UINT16 zero = 0;
  // "LegacyDev" holds the number of groups taken and "LegacyGroup" restarts at 0. This is also
  // reached when either order variable is absent, with a count of 0.
  setVariable(u"LegacyDev", &gLegacyDevOrderGuid, kCounterAttributes, sizeof takenGroups, &takenGroups);
  setVariable(u"LegacyGroup", &gLegacyDevOrderGuid, kCounterAttributes, sizeof zero, &zero);
}

// Reads the option's variable again, since the match depends on how many paths its path list
// holds. An option that cannot be read or parsed owns no group.
BOOLEAN IsLegacyGroupOfOption(const BootOptionRecord* Record, UINT32 GroupType, EFI_HANDLE Handle) {
  if (Record == nullptr) return FALSE;
  CHAR16 name[16];
  FormatWideString(name, 16, u"Boot%04X", static_cast<UINT64>(Record->Number));
  UINTN size = 0;
  UINT8* data = static_cast<UINT8*>(GetVariableAllocated(name, &gEfiGlobalVariableGuid, nullptr, &size));
  LoadOptionLayout layout;
  if (data == nullptr || !ParseLoadOption(data, size, &layout)) {
    FreePoolAndClear(&data);
    return FALSE;
  }
  // An option with a single path names no particular device, so a group of its type is enough. Two
  // such options of one type take the first and second group, because TakeGroup skips the one
  // already used.
  BOOLEAN belongs = layout.FirstPathSize == layout.FilePathListLength;
  EFI_DEVICE_PATH_PROTOCOL* devicePath = DevicePathOfHandle(Handle);
  if (!belongs && devicePath != nullptr) {
    // The option's second path names the group's device exactly.
    const auto* second =
        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(data + layout.FilePathOffset + layout.FirstPathSize);
    UINTN limit = layout.FilePathListLength - layout.FirstPathSize;
    // The bytes come from a variable, so the path is checked against what is left of the list
    // before it is measured. Size 0 stands for malformed and rules out a match below.
    UINTN secondSize = IsWellFormedDevicePath(second, limit) ? DevicePathByteSize(second, limit) : 0;
    UINTN deviceSize = DevicePathByteSize(devicePath);
    belongs = secondSize != 0 && secondSize == deviceSize && memcmp(second, devicePath, deviceSize) == 0;
  }
  if (!belongs && devicePath != nullptr) {
    UINT8 firstByte = reinterpret_cast<const UINT8*>(devicePath)[0];
    UINT16 optionType = 0;
    IsLegacyOption(Record, &optionType);
    belongs = GroupType == firstByte || optionType == firstByte;
  }
  FreePoolAndClear(&data);
  return belongs;
}

BOOLEAN IsDeviceInDisabledDevs(const UINT8* BbsEntry) {
  EFI_DEVICE_PATH_PROTOCOL* devicePath = DevicePathOfHandle(BbsEntryHandle(BbsEntry));
  // A device without a path cannot be looked up in the list and counts as disabled, which keeps
  // ReviveGroup from enabling it.
  if (devicePath == nullptr) return TRUE;
  UINTN deviceSize = DevicePathByteSize(devicePath);
  UINTN size = 0;
  UINT8* listed = static_cast<UINT8*>(GetVariableAllocated(u"DisabledDevs", &gBootManagerVariableGuid, nullptr, &size));
  // Without the variable nothing is listed, so devices that have a path are enabled again.
  if (listed == nullptr) return FALSE;
  BOOLEAN found = FALSE;
  for (UINTN offset = 0; offset < size && !found;) {
    const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(listed + offset);
    // The paths lie back to back, each found by the size of the one before. A malformed one ends
    // the search, since the start of the next is then unknown, and the device counts as not
    // listed.
    if (!IsWellFormedDevicePath(path, size - offset)) break;
    UINTN pathSize = DevicePathByteSize(path, size - offset);
    // Sizes are compared first, so memcmp stays within both paths and a path that is only the
    // beginning of another does not match.
    found = pathSize == deviceSize && memcmp(path, devicePath, deviceSize) == 0;
    offset += pathSize;
  }
  FreePoolAndClear(&listed);
  return found;
}
