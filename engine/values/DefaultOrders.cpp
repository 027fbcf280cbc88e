// Default orders of the standard defaults set and the stored platform language.
#include "engine/values/DefaultOrders.h"

#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DevicePathUtil.h"
#include "engine/hooks/HookList.h"
#include "engine/values/DefaultsSets.h"
#include "engine/values/OrderVariables.h"
#include "engine/values/VariableCache.h"
#include "uefi/Protocol/LegacyBios.h"

UINT8* StoredPlatformLanguage = nullptr;
UINTN StoredPlatformLanguageSize = 0;

namespace {

// Puts Buffer (Size bytes, or null) in place of entry Index of the set.
VOID ReplaceSetEntry(VariableCacheEntry* Set, UINT32 Index, UINT8* Buffer, UINTN Size) {
  if (Index >= VariableSetCount(Set)) {
    FreePoolAndClear(&Buffer);
    return;
  }
  FreePoolAndClear(&Set[Index].Buffer);
  Set[Index].Buffer = Buffer;
  Set[Index].Size = Buffer != nullptr ? Size : 0;
}

// ---- legacy device groups ----------------------------------------------------------------------

// A group of a "LegacyDevOrder": {32-bit device type, 16-bit length L, (L - 2) / 2 entries}.
struct LegacyGroup {
  UINTN Offset;
  UINT32 Type;
  UINTN Length;  // L: the length field counts itself and the entries
};

UINTN GroupBytes(const LegacyGroup& Group) { return kLegacyGroupTypeSize + Group.Length; }

// The group at Offset of an order of Size bytes; FALSE when its header or its entries would run
// past the order (a length of 0, or one not below the order's size, among them).
BOOLEAN ReadLegacyGroup(const UINT8* Order, UINTN Size, UINTN Offset, LegacyGroup* Group) {
  if (Offset > Size || Size - Offset < kLegacyGroupHeaderSize) return FALSE;
  Group->Offset = Offset;
  Group->Type = ReadU32(Order + Offset);
  Group->Length = ReadU16(Order + Offset + kLegacyGroupTypeSize);
  return Group->Length >= sizeof(UINT16) && Group->Length <= Size - Offset - kLegacyGroupTypeSize;
}

struct BbsTable {
  const UINT8* Entries;
  UINT16 Count;
};

// Whether the group's first device is a USB device: its entry's low byte is a BBS table index,
// and that entry's device handle has a USB device path. A group without entries, or whose index
// lies outside the table, counts as not USB.
BOOLEAN FirstDeviceIsUsb(const UINT8* Order, const LegacyGroup& Group, const BbsTable& Bbs) {
  if (Group.Length < 2 * sizeof(UINT16)) return FALSE;
  UINTN index = ReadU16(Order + Group.Offset + kLegacyGroupHeaderSize) & 0xFF;
  if (Bbs.Entries == nullptr || index >= Bbs.Count) return FALSE;
  UINT64 handle;
  memcpy(&handle, Bbs.Entries + index * kBbsEntrySize + kBbsEntryDeviceHandle, sizeof handle);
  return handle != 0 && IsUsbDevicePath(reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(handle)));
}

// The default group that stands for Current: *Found FALSE when there is none; FALSE when a default
// group is malformed, which gives no default legacy order at all.
BOOLEAN FindDefaultGroup(const UINT8* Defaults, UINTN Size, const UINT8* CurrentOrder, const LegacyGroup& Current,
                         const BbsTable& Bbs, LegacyGroup* Match, BOOLEAN* Found) {
  *Found = FALSE;
  for (UINTN offset = 0; offset < Size;) {
    LegacyGroup group;
    if (!ReadLegacyGroup(Defaults, Size, offset, &group)) return FALSE;
    if (group.Type == Current.Type &&
        (Current.Type != kBbsHardDisk ||
         FirstDeviceIsUsb(Defaults, group, Bbs) == FirstDeviceIsUsb(CurrentOrder, Current, Bbs))) {
      *Match = group;
      *Found = TRUE;
      return TRUE;
    }
    offset += GroupBytes(group);
  }
  return TRUE;
}

}  // namespace

UINT8* FilterLegacyDevOrder(const UINT8* DefaultOrder, UINTN Size) {
  if (DefaultOrder == nullptr || Size == 0) return nullptr;
  EFI_LEGACY_BIOS_PROTOCOL* legacyBios = nullptr;
  EFI_STATUS status = PlatformServices.BootServices->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr,
                                                                    reinterpret_cast<VOID**>(&legacyBios));
  if (EFI_ERROR(status) || legacyBios == nullptr) return nullptr;
  UINT16 hddCount = 0;
  HDD_INFO* hddInfo = nullptr;
  BbsTable bbs = {nullptr, 0};
  BBS_TABLE* entries = nullptr;
  status = legacyBios->GetBbsInfo(legacyBios, &hddCount, &hddInfo, &bbs.Count, &entries);
  if (EFI_ERROR(status)) return nullptr;
  bbs.Entries = reinterpret_cast<UINT8*>(entries);  // packed 69-byte entries, read by offset

  UINTN currentSize = 0;
  UINT8* current =
      static_cast<UINT8*>(GetVariableAllocated(u"LegacyDevOrder", &gLegacyDevOrderGuid, nullptr, &currentSize));
  if (current == nullptr || currentSize != Size) {
    FreePoolAndClear(&current);
    return nullptr;
  }
  UINT8* result = static_cast<UINT8*>(AllocateZeroedBuffer(Size));
  if (result == nullptr) {
    FreePoolAndClear(&current);
    return nullptr;
  }

  UINTN filled = 0;
  BOOLEAN fits = TRUE;
  for (UINTN offset = 0; offset < Size;) {
    LegacyGroup group;
    if (!ReadLegacyGroup(current, Size, offset, &group)) break;
    LegacyGroup match;
    BOOLEAN found = FALSE;
    if (!FindDefaultGroup(DefaultOrder, Size, current, group, bbs, &match, &found)) {
      FreePoolAndClear(&result);
      FreePoolAndClear(&current);
      return nullptr;
    }
    if (found) {
      if (GroupBytes(match) > Size - filled) {
        fits = FALSE;
        break;
      }
      memcpy(result + filled, DefaultOrder + match.Offset, GroupBytes(match));
      filled += GroupBytes(match);
    }
    offset += GroupBytes(group);
  }

  // Groups that do not fill the order exactly leave the order as it is.
  if (!fits || filled != Size) memcpy(result, current, Size);
  FreePoolAndClear(&current);
  return result;
}

EFI_STATUS LoadDefaultOrders() {
  EFI_STATUS status = LoadDefaultSets();
  if (EFI_ERROR(status)) return status;

  const UINT32 orders[] = {kVarBootOrder, kVarLegacyDevOrder, kVarDriverOrder};
  for (UINT32 index : orders) {
    ReplaceSetEntry(ManufacturingDefaults, index, nullptr, 0);
    ReplaceSetEntry(StandardDefaults, index, nullptr, 0);
  }

  FreePoolAndClear(&StoredPlatformLanguage);
  StoredPlatformLanguage = ReadVariableByIndex(kVarPlatformLang, &StoredPlatformLanguageSize);
  if (StoredPlatformLanguage == nullptr) StoredPlatformLanguageSize = 0;

  UINTN size = 0;
  UINT8* order = static_cast<UINT8*>(GetVariableAllocated(u"DefaultBootOrder", &gDefaultBootOrderGuid, nullptr, &size));
  if (order != nullptr) ReplaceSetEntry(StandardDefaults, kVarBootOrder, order, size);

  size = 0;
  order = static_cast<UINT8*>(GetVariableAllocated(u"DefaultDriverOrder", &gDefaultDriverOrderGuid, nullptr, &size));
  if (order != nullptr) ReplaceSetEntry(StandardDefaults, kVarDriverOrder, order, size);

  size = 0;
  order =
      static_cast<UINT8*>(GetVariableAllocated(u"DefaultLegacyDevOrder", &gDefaultLegacyDevOrderGuid, nullptr, &size));
  if (order != nullptr) {
    UINT8* filtered = FilterLegacyDevOrder(order, size);
    ReplaceSetEntry(StandardDefaults, kVarLegacyDevOrder, filtered, size);
    FreePoolAndClear(&order);
  }

  CallHookChain(HOOK_AFTER_LOAD_DEFAULT_ORDERS, nullptr);
  return EFI_SUCCESS;
}

VOID ResetDefaultOrdersState() {
  FreePoolAndClear(&StoredPlatformLanguage);
  StoredPlatformLanguageSize = 0;
}
