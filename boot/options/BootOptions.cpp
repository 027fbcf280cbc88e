// The boot and driver option lists, the order repair and the boot-menu item numbering.
#include "boot/options/BootOptions.h"

#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "boot/options/KeyOptions.h"
#include "boot/options/Launch.h"
#include "boot/options/LegacyOrder.h"
#include "boot/options/OptionNames.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DevicePathUtil.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/values/VariableCache.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/BlockIo.h"

// The order entry that stands for no option. ScanBootOptions sets it to the highest number that no
// record uses, so a lookup of the marker finds nothing; before a scan and after a reset it is
// 0xFFFF. The driver list has its own marker because its numbers are independent.
UINT16 BootDisabledMarker = 0xFFFF;
UINT16 DriverDisabledMarker = 0xFFFF;

BootOptionRecord* BootOptionList = nullptr;
UINTN BootOptionCount = 0;
BootOptionRecord* DriverOptionList = nullptr;
UINTN DriverOptionCount = 0;
// Points into BootOptionList and owns nothing, so it must be cleared whenever that array is freed.
// The scan and the reset both do so.
BootOptionRecord* CurrentLegacyGroup = nullptr;

namespace {

// Used for an order variable that is not stored yet; RebuildOrder keeps the attributes of an
// existing one.
constexpr UINT32 kOrderAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Without the non-volatile bit the counters last only until the next reset, so each boot has to
// write them again.
constexpr UINT32 kCounterAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINTN kListStep = 10;
constexpr UINTN kFirstNameBufferSize = 80;
constexpr UINTN kLoadOptionHeaderSize = 6;  // attributes and FilePathListLength

// Name sizes in bytes with the terminator: "Boot####", "Driver####", "Key####".
constexpr UINTN kBootNameSize = 18;
constexpr UINTN kDriverNameSize = 22;
constexpr UINTN kKeyNameSize = 16;
// Counted in characters, unlike the byte sizes above: it is the index of the first hex digit, so
// "Boot001A" parsed from index 4 gives 0x1A.
constexpr UINTN kBootPrefixLength = 4;
constexpr UINTN kDriverPrefixLength = 6;

EFI_STATUS WriteVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes, UINTN Size, const VOID* Data) {
  return PlatformServices.RuntimeServices->SetVariable(Name, Guid, Attributes, Size, const_cast<VOID*>(Data));
}

VOID WriteCounter(const CHAR16* Name, const EFI_GUID* Guid, UINTN Value) {
  UINT16 counter = static_cast<UINT16>(Value);
  WriteVariable(Name, Guid, kCounterAttributes, sizeof counter, &counter);
}

// ---- records -----------------------------------------------------------------------------------

VOID FreeRecord(BootOptionRecord* Record) {
  // Releases only what the record points to. The record itself is a slot in a list array and goes
  // with that array in FreeList.
  FreePoolAndClear(&Record->Description);
  FreePoolAndClear(&Record->FilePath);
  FreePoolAndClear(&Record->OptionalData);
  FreePoolAndClear(&Record->LegacyDevices);
}

VOID FreeList(BootOptionRecord** List, UINTN* Count) {
  if (*List != nullptr) {
    // The array holds the pointers to each record's buffers, so the records have to be emptied
    // before the array is released.
    for (UINTN i = 0; i < *Count; i++) FreeRecord(&(*List)[i]);
  }
  FreePoolAndClear(List);
  *Count = 0;
}

// The result points into the list and becomes stale when the list is grown, shrunk or freed. A
// linear search is enough because AddOption keeps one record per number.
BootOptionRecord* FindOption(BootOptionRecord* List, UINTN Count, UINT16 Number) {
  if (List == nullptr) return nullptr;
  for (UINTN i = 0; i < Count; i++) {
    if (List[i].Number == Number) return &List[i];
  }
  return nullptr;
}

// Description without its trailing blanks, then Suffix: a new string, or null.
CHAR16* AppendTrimmed(const CHAR16* Description, const CHAR16* Suffix) {
  // "Disk  " with the suffix " (512MB) " becomes "Disk (512MB) ". A description made only of
  // blanks leaves just the suffix. The caller owns the new string, and the description passed in
  // is not changed.
  UINTN length = WideStringLength(Description);
  while (length > 0 && Description[length - 1] == u' ') length--;
  UINTN suffix = WideStringLength(Suffix);
  CHAR16* joined = static_cast<CHAR16*>(AllocateZeroedBuffer((length + suffix + 1) * sizeof(CHAR16)));
  if (joined == nullptr) return nullptr;
  if (length != 0) memcpy(joined, Description, length * sizeof(CHAR16));
  if (suffix != 0) memcpy(joined + length, Suffix, suffix * sizeof(CHAR16));
  return joined;
}

// Fills Record from a checked load option. FALSE when a copy cannot be allocated.
BOOLEAN FillRecord(BootOptionRecord* Record, UINT16 Number, const UINT8* Data, const LoadOptionLayout& Layout) {
  *Record = {};
  // The record was cleared first so that the failure paths below can hand it to FreeRecord: a
  // pointer not filled yet is null and not whatever the slot held before.
  Record->Number = Number;
  Record->Attributes = Layout.Attributes;
  Record->Description = static_cast<CHAR16*>(AllocateZeroedBuffer(Layout.DescriptionSize));
  Record->FilePath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(AllocateZeroedBuffer(Layout.FilePathListLength));
  if (Record->Description == nullptr || Record->FilePath == nullptr) {
    FreeRecord(Record);
    return FALSE;
  }
  memcpy(Record->Description, Data + Layout.DescriptionOffset, Layout.DescriptionSize);
  memcpy(Record->FilePath, Data + Layout.FilePathOffset, Layout.FilePathListLength);
  if (Layout.OptionalDataSize != 0) {
    Record->OptionalData = static_cast<UINT8*>(AllocateBuffer(Layout.OptionalDataSize));
    if (Record->OptionalData == nullptr) {
      FreeRecord(Record);
      return FALSE;
    }
    memcpy(Record->OptionalData, Data + Layout.OptionalDataOffset, Layout.OptionalDataSize);
    Record->OptionalDataSize = Layout.OptionalDataSize;
  }
  return TRUE;
}

// ---- the scan ----------------------------------------------------------------------------------

struct OptionListBuild {
  BootOptionRecord** List;
  UINTN* Count;
  // Records allocated, as opposed to the *Count in use. It lives only during the scan, which
  // passes it to ShrinkList at the end to give back the spare slots.
  UINTN Capacity;
};

// The context that ScanBootOptions passes through EnumerateVariableNames to ClassifyName. The
// enumeration returns nothing itself, so Status is how a scan that had to stop early reports it.
struct ScanState {
  EFI_UNICODE_COLLATION_PROTOCOL* Collation;
  OptionListBuild Boot;
  OptionListBuild Driver;
  EFI_STATUS Status;
};

// Reads option Name into the list. FALSE only when the list cannot grow (the scan then ends).
BOOLEAN AddOption(OptionListBuild* Build, const CHAR16* Name, UINTN PrefixLength, BOOLEAN IsBoot) {
  UINTN size = 0;
  UINT8* data = static_cast<UINT8*>(GetVariableAllocated(Name, &gEfiGlobalVariableGuid, nullptr, &size));
  // A variable that cannot be read is skipped and the scan goes on. The same holds for a malformed
  // option and for a repeated number: TRUE means "continue", not "added".
  if (data == nullptr) return TRUE;
  LoadOptionLayout layout;
  UINT16 number = static_cast<UINT16>(ParseWideNumber(Name + PrefixLength, PARSE_HEX));
  // A name that differs from a listed one only in case names the same option number: the first
  // one found is the option, so that FindBootOption and the order see one record per number.
  if (!ParseLoadOption(data, size, &layout)) {
    SendVariableStatusCode(kStatusCodeError, kOptionMalformedCode, Name, &gEfiGlobalVariableGuid);
    FreePoolAndClear(&data);
    return TRUE;
  }
  if (FindOption(*Build->List, *Build->Count, number) != nullptr) {
    FreePoolAndClear(&data);
    return TRUE;
  }
  // Capacity starts at 0, so the first option allocates ten slots and the eleventh extends the
  // array to twenty. The array may move here, so no record pointer may be held across a call.
  if (*Build->Count == Build->Capacity) {
    VOID* grown = ReallocateBuffer(*Build->List, Build->Capacity * sizeof(BootOptionRecord),
                                   (Build->Capacity + kListStep) * sizeof(BootOptionRecord));
    if (grown == nullptr) {
      FreePoolAndClear(&data);
      return FALSE;
    }
    *Build->List = static_cast<BootOptionRecord*>(grown);
    Build->Capacity += kListStep;
  }
  BootOptionRecord* record = &(*Build->List)[*Build->Count];
  // The slot counts as used only after it is filled completely. If a copy fails, *Count stays as
  // it is, the option is left out and the next one reuses the slot.
  if (FillRecord(record, number, data, layout)) {
    if (IsBoot) {
      // Boot options on a disk show their capacity after the name. When there is no size text or
      // the joined string cannot be allocated, the stored description stays in use.
      CHAR16* size = FindMediaSizeText(record->FilePath);
      if (size != nullptr) {
        CHAR16* joined = AppendTrimmed(record->Description, size);
        if (joined != nullptr) {
          FreePoolAndClear(&record->Description);
          record->Description = joined;
        }
        FreePoolAndClear(&size);
      }
    }
    ++*Build->Count;
  }
  FreePoolAndClear(&data);
  return TRUE;
}

// MetaiMatch ignores case, which is why the pattern "boot[0-9a-f]..." also accepts "Boot001A".
BOOLEAN Matches(EFI_UNICODE_COLLATION_PROTOCOL* Collation, const CHAR16* Name, const CHAR16* Pattern) {
  return Collation->MetaiMatch(Collation, const_cast<CHAR16*>(Name), const_cast<CHAR16*>(Pattern));
}

// The visitor for each variable name; NameSize is in bytes and includes the terminator. It is not
// given the vendor GUID, so a matching name from another namespace gets this far too; AddOption
// then reads the name under the global GUID, and finds either nothing or an option that is listed
// once anyway.
BOOLEAN ClassifyName(const CHAR16* Name, UINTN NameSize, VOID* Context) {
  static constexpr CHAR16 kBootPattern[] = u"boot[0-9a-f][0-9a-f][0-9a-f][0-9a-f]";
  static constexpr CHAR16 kDriverPattern[] = u"Driver[0-9a-f][0-9a-f][0-9a-f][0-9a-f]";
  static constexpr CHAR16 kKeyPattern[] = u"Key[0-9a-f][0-9a-f][0-9a-f][0-9a-f]";
  ScanState* scan = static_cast<ScanState*>(Context);
  BOOLEAN more = TRUE;
  if (NameSize == kBootNameSize || NameSize == kDriverNameSize) {
    if (Matches(scan->Collation, Name, kBootPattern)) {
      more = AddOption(&scan->Boot, Name, kBootPrefixLength, TRUE);
    } else if (Matches(scan->Collation, Name, kDriverPattern)) {
      more = AddOption(&scan->Driver, Name, kDriverPrefixLength, FALSE);
    }
  } else if (NameSize == kKeyNameSize && Matches(scan->Collation, Name, kKeyPattern)) {
    if (!AddHotKeyOption(Name))
      SendVariableStatusCode(kStatusCodeError, kOptionMalformedCode, Name, &gEfiGlobalVariableGuid);
  }
  // Only a list that cannot grow ends the scan. A bad key option is reported and passed over.
  if (!more) scan->Status = EFI_UNSUPPORTED;
  return more;
}

// The highest number from 0xFFFF down that no record uses.
UINT16 ComputeDisabledMarker(const BootOptionRecord* List, UINTN Count) {
  // One bit for each of the 65536 possible numbers, 8192 bytes in all: number 0xFFFF is bit 7 of
  // byte 8191. With records 0xFFFF and 0xFFFE in use the result is 0xFFFD.
  UINT8* used = static_cast<UINT8*>(AllocateZeroedBuffer(0x10000 / 8));
  UINT32 candidate = 0xFFFF;
  if (used != nullptr) {
    for (UINTN i = 0; i < Count; i++) used[List[i].Number >> 3] |= static_cast<UINT8>(1 << (List[i].Number & 7));
    while (candidate > 0 && (used[candidate >> 3] & (1 << (candidate & 7))) != 0) candidate--;
    FreePoolAndClear(&used);
    return static_cast<UINT16>(candidate);
  }
  // Without room for the bit set: restart the comparison after every hit.
  for (UINTN i = 0; i < Count && candidate > 0;) {
    if (List[i].Number == candidate) {
      candidate--;
      // The list is not sorted, so the lowered candidate may belong to a record already passed.
      i = 0;
    } else {
      i++;
    }
  }
  return static_cast<UINT16>(candidate);
}

VOID ShrinkList(BootOptionRecord** List, UINTN Count, UINTN Capacity) {
  // Count can be 0 with an array allocated, when no record could be filled; the array is then
  // freed. If shrinking fails the larger array simply stays. A successful shrink may move the
  // records.
  if (*List == nullptr || Count == Capacity) return;
  if (Count == 0) {
    FreePoolAndClear(List);
    return;
  }
  VOID* shrunk = ReallocateBuffer(*List, Capacity * sizeof(BootOptionRecord), Count * sizeof(BootOptionRecord));
  if (shrunk != nullptr) *List = static_cast<BootOptionRecord*>(shrunk);
}

// The order variable Name anew over List (see RebuildBootOrder), with the attributes it is stored
// with (an OS may have written it without runtime access).
VOID RebuildOrder(const CHAR16* Name, const BootOptionRecord* List, UINTN Count) {
  UINTN oldSize = 0;
  UINT32 attributes = kOrderAttributes;
  UINT8* old = static_cast<UINT8*>(GetVariableAllocated(Name, &gEfiGlobalVariableGuid, &attributes, &oldSize));
  if (old == nullptr) attributes = kOrderAttributes;
  // One element more than needed, so that an empty list does not ask for a buffer of zero bytes.
  // Each record is placed at most once, so n cannot pass Count.
  UINT16* order = static_cast<UINT16*>(AllocateZeroedBuffer((Count + 1) * sizeof(UINT16)));
  BOOLEAN* taken = static_cast<BOOLEAN*>(AllocateZeroedBuffer(Count + 1));
  if (order == nullptr || taken == nullptr) {
    FreePoolAndClear(&old);
    FreePoolAndClear(&order);
    FreePoolAndClear(&taken);
    return;
  }
  UINTN n = 0;
  for (UINTN e = 0; old != nullptr && e < oldSize / sizeof(UINT16); e++) {
    UINT16 number = ReadU16(old + e * sizeof(UINT16));
    for (UINTN i = 0; i < Count; i++) {
      if (List[i].Number != number) continue;
      // Inactive options lose their old place here and go to the end below. With an old order of
      // 3, 1, 7, 1 and a list of 1, 2, 4 (active) and 3 (inactive), this loop keeps only 1: 3 is
      // inactive, 7 has no record and the second 1 is taken. The passes add 2 and 4, then 3,
      // giving 1, 2, 4, 3.
      if (!taken[i] && (List[i].Attributes & kLoadOptionActive) != 0) {
        taken[i] = TRUE;
        order[n++] = number;
      }
      break;
    }
  }
  // The active options the order lacks, then the inactive ones.
  const BOOLEAN passes[] = {TRUE, FALSE};
  for (BOOLEAN active : passes) {
    for (UINTN i = 0; i < Count; i++) {
      if (taken[i] || ((List[i].Attributes & kLoadOptionActive) != 0) != active) continue;
      taken[i] = TRUE;
      order[n++] = List[i].Number;
    }
  }
  // The stored attributes are passed back because SetVariable rejects a write whose attributes
  // differ from those of the existing variable. With no options the size is 0, which deletes the
  // variable.
  WriteVariable(Name, &gEfiGlobalVariableGuid, attributes, n * sizeof(UINT16), order);
  FreePoolAndClear(&old);
  FreePoolAndClear(&order);
  FreePoolAndClear(&taken);
}

// ---- boot-menu items ---------------------------------------------------------------------------

struct MenuItemPlace {
  BootOptionRecord* Record;
  UINTN Member;  // device of a legacy group
  BOOLEAN Legacy;
};

// Whether item N falls in Record, counting from *First (advanced past the record's items).
BOOLEAN ItemInRecord(BootOptionRecord* Record, UINTN N, UINTN* First, MenuItemPlace* Place) {
  // A plain option takes one item number and a legacy group one per device, so an empty group
  // takes none. For a plain option, a group of three devices and another plain option the items
  // are 0, 1 to 3, and 4: item 2 reaches the group with *First at 1 and becomes member 1.
  // CountBootMenuItems has to count by the same rule.
  BOOLEAN legacy = IsLegacyOption(Record);
  UINTN items = legacy ? Record->LegacyDeviceCount : 1;
  if (N >= *First && N - *First < items) {
    *Place = {Record, N - *First, legacy};
    return TRUE;
  }
  *First += items;
  return FALSE;
}

// The cached "BootOrder" with its disabled positions filled by the options it lacks, in list
// order; null when it cannot be read.
UINT16* CompletedCachedOrder(UINTN* Entries) {
  UINTN size = 0;
  UINT8* cached = GetCachedOrStoredVariable(kVarBootOrder, &size);
  *Entries = 0;
  if (cached == nullptr) return nullptr;
  UINTN entries = size / sizeof(UINT16);
  UINT16* order = static_cast<UINT16*>(AllocateZeroedBuffer((entries + 1) * sizeof(UINT16)));
  if (order == nullptr) {
    FreePoolAndClear(&cached);
    return nullptr;
  }
  // The filling below works on a copy, so the cached order keeps its disabled markers for callers
  // that test for them.
  if (entries != 0) memcpy(order, cached, entries * sizeof(UINT16));
  FreePoolAndClear(&cached);
  UINTN position = 0;
  while (position < entries && order[position] != BootDisabledMarker) position++;
  // Filling starts at the first marker and stops when either the positions or the options run out.
  // With options 0, 1 and 2 and an order of 2, marker, marker, the result is 2, 0, 1. The search
  // covers numbers just filled in as well, so none is entered twice.
  for (UINTN i = 0; i < BootOptionCount && position < entries; i++) {
    BOOLEAN contained = FALSE;
    for (UINTN e = 0; e < entries && !contained; e++) contained = order[e] == BootOptionList[i].Number;
    if (!contained) order[position++] = BootOptionList[i].Number;
  }
  *Entries = entries;
  return order;
}

// UseOrder selects one of two numberings: the completed boot order, or the list as scanned. The
// same N can mean different items in the two, so a number is meaningful only together with its
// flag. Place is written only when the item is found.
BOOLEAN FindMenuItem(UINTN N, BOOLEAN UseOrder, MenuItemPlace* Place) {
  UINTN first = 0;
  if (!UseOrder) {
    for (UINTN i = 0; i < BootOptionCount; i++) {
      if (ItemInRecord(&BootOptionList[i], N, &first, Place)) return TRUE;
    }
    return FALSE;
  }
  UINTN entries = 0;
  UINT16* order = CompletedCachedOrder(&entries);
  BOOLEAN found = FALSE;
  for (UINTN e = 0; order != nullptr && e < entries && !found; e++) {
    BootOptionRecord* record = FindBootOption(order[e]);
    // The walk ends at the first number without a record, which includes a marker that could not
    // be filled. Items after that position are not found.
    if (record == nullptr) break;
    found = ItemInRecord(record, N, &first, Place);
  }
  FreePoolAndClear(&order);
  return found;
}

// The record's group of the cached "LegacyDevOrder" (its cached copy in *Order): FALSE when
// there is none or it is malformed.
BOOLEAN CachedGroupOf(const BootOptionRecord* Record, UINT8** Order, UINTN* Size, LegacyGroupView* Group) {
  *Size = 0;
  *Order = GetCachedOrStoredVariable(kVarLegacyDevOrder, Size);
  // *Order belongs to the caller even when the result is FALSE, because the order may have been
  // read and only the group rejected.
  return *Order != nullptr && ReadLegacyDevOrderGroup(*Order, *Size, Record->LegacyOrderOffset & 0xFFFF, Group);
}

// Two tests of the same question. Without FromCache, the record's active bit and the marker at the
// device's own position decide. With FromCache, an item is enabled when its option number is in
// BootOrder and, for a legacy device, its BbsIndex is in the group, whatever the position.
BOOLEAN MenuItemDisabled(const MenuItemPlace& Place, const UINT8* BootOrder, UINTN BootOrderSize, BOOLEAN FromCache) {
  const BootOptionRecord* record = Place.Record;
  if (!FromCache) {
    if ((record->Attributes & kLoadOptionActive) == 0) return TRUE;
  } else {
    UINTN entries = BootOrderSize / sizeof(UINT16);
    if (entries > BootOptionCount) entries = BootOptionCount;
    BOOLEAN listed = FALSE;
    for (UINTN e = 0; e < entries && !listed; e++) listed = ReadU16(BootOrder + e * sizeof(UINT16)) == record->Number;
    if (!listed) return TRUE;
  }
  if (!Place.Legacy) return FALSE;

  UINT8* order = nullptr;
  UINTN size = 0;
  LegacyGroupView group;
  // Stays TRUE when the group is absent or malformed, so a legacy device counts as enabled only
  // when a readable group says so.
  BOOLEAN disabled = TRUE;
  if (CachedGroupOf(record, &order, &size, &group)) {
    if (!FromCache) {
      disabled = Place.Member >= group.EntryCount || LegacyGroupEntry(order, group, Place.Member) == BootDisabledMarker;
    } else {
      UINTN entries = record->LegacyDeviceCount < group.EntryCount ? record->LegacyDeviceCount : group.EntryCount;
      UINT16 index = record->LegacyDevices != nullptr ? record->LegacyDevices[Place.Member].BbsIndex : 0xFFFF;
      for (UINTN e = 0; e < entries && disabled; e++) disabled = LegacyGroupEntry(order, group, e) != index;
    }
  }
  FreePoolAndClear(&order);
  return disabled;
}

}  // namespace

// ---- groups and load options -------------------------------------------------------------------

BOOLEAN ReadLegacyDevOrderGroup(const UINT8* Order, UINTN Size, UINTN Offset, LegacyGroupView* Group) {
  if (Order == nullptr || Offset > Size || Size - Offset < kLegacyGroupHeaderSize) return FALSE;
  // The length field counts its own two bytes as well as the entries, so a value of 8 means three
  // entries. An odd length or one that runs past the buffer is refused before Group is written, so
  // the caller's view is changed only on success.
  UINTN length = ReadU16(Order + Offset + kLegacyGroupTypeSize);
  if (length < sizeof(UINT16) || length % 2 != 0 || length > Size - Offset - kLegacyGroupTypeSize) return FALSE;
  Group->Offset = Offset;
  Group->Type = ReadU32(Order + Offset);
  Group->EntryCount = (length - sizeof(UINT16)) / sizeof(UINT16);
  return TRUE;
}

// Does no range check: Group must come from ReadLegacyDevOrderGroup on this same buffer, and Index
// must be below EntryCount.
UINT16 LegacyGroupEntry(const UINT8* Order, const LegacyGroupView& Group, UINTN Index) {
  return ReadU16(Order + Group.Offset + kLegacyGroupHeaderSize + Index * sizeof(UINT16));
}

BOOLEAN ParseLoadOption(const UINT8* Data, UINTN Size, LoadOptionLayout* Layout) {
  // The smallest accepted size is 8: the six header bytes and the terminator of an empty
  // description.
  if (Data == nullptr || Layout == nullptr || Size < kLoadOptionHeaderSize + sizeof(CHAR16)) return FALSE;
  UINTN terminator = kLoadOptionHeaderSize;
  while (terminator + sizeof(CHAR16) <= Size && ReadU16(Data + terminator) != 0) terminator += sizeof(CHAR16);
  if (terminator + sizeof(CHAR16) > Size) return FALSE;
  LoadOptionLayout layout = {};
  layout.Attributes = ReadU32(Data);
  layout.DescriptionOffset = kLoadOptionHeaderSize;
  // For the description "Hi" the terminator is at offset 10, so the size is 6 bytes with the
  // terminator and the file path starts at 12.
  layout.DescriptionSize = terminator + sizeof(CHAR16) - kLoadOptionHeaderSize;
  layout.FilePathOffset = terminator + sizeof(CHAR16);
  layout.FilePathListLength = ReadU16(Data + sizeof(UINT32));
  // The terminator was found inside the data, so FilePathOffset is at most Size and the
  // subtraction cannot wrap. This bound must hold before the path is walked below.
  if (layout.FilePathListLength > Size - layout.FilePathOffset) return FALSE;
  const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Data + layout.FilePathOffset);
  if (!IsWellFormedDevicePath(path, layout.FilePathListLength)) return FALSE;
  layout.FirstPathSize = DevicePathByteSize(path, layout.FilePathListLength);
  layout.OptionalDataOffset = layout.FilePathOffset + layout.FilePathListLength;
  // Whatever follows the path list is optional data; 0 when the list ends exactly at Size.
  layout.OptionalDataSize = Size - layout.OptionalDataOffset;
  *Layout = layout;
  return TRUE;
}

// ---- lists -------------------------------------------------------------------------------------

VOID ResetBootOptionState() {
  FreeList(&BootOptionList, &BootOptionCount);
  FreeList(&DriverOptionList, &DriverOptionCount);
  CurrentLegacyGroup = nullptr;
  BootDisabledMarker = DriverDisabledMarker = 0xFFFF;
}

BootOptionRecord* FindBootOption(UINT16 Number) { return FindOption(BootOptionList, BootOptionCount, Number); }

BootOptionRecord* FindDriverOption(UINT16 Number) { return FindOption(DriverOptionList, DriverOptionCount, Number); }

BOOLEAN IsLegacyOption(const BootOptionRecord* Record, UINT16* DeviceType) {
  if (Record == nullptr || Record->FilePath == nullptr) return FALSE;
  const UINT8* node = reinterpret_cast<const UINT8*>(Record->FilePath);
  // The path is well-formed, so the two type bytes lie inside it even after a 4-byte node.
  if ((node[0] & 0x7F) != BBS_DEVICE_PATH || node[1] != BBS_BBS_DP) return FALSE;
  // The device type is the 16-bit field right after the node header. It is written only for a
  // legacy option, so callers must not read it after FALSE.
  if (DeviceType != nullptr) *DeviceType = ReadU16(node + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return TRUE;
}

// ---- the scan ----------------------------------------------------------------------------------

VOID EnumerateVariableNames(VARIABLE_NAME_VISITOR Visit, VOID* Context) {
  UINTN capacity = kFirstNameBufferSize;
  // The buffer has to start zeroed because an empty name is what makes GetNextVariableName begin
  // at the first variable. After that, name and guid together are the position in the enumeration
  // and must reach the next call unchanged.
  CHAR16* name = static_cast<CHAR16*>(AllocateZeroedBuffer(capacity));
  if (name == nullptr) return;
  EFI_GUID guid = {};
  for (;;) {
    UINTN size = capacity;
    EFI_STATUS status = PlatformServices.RuntimeServices->GetNextVariableName(&size, name, &guid);
    if (status == EFI_BUFFER_TOO_SMALL) {
      if (size <= capacity) break;  // a store that asks for no more room would ask forever
      // The old contents are carried over because the retry continues from the name already in the
      // buffer.
      VOID* grown = ReallocateBuffer(name, capacity, size);
      if (grown == nullptr) break;
      name = static_cast<CHAR16*>(grown);
      capacity = size;
      continue;
    }
    if (EFI_ERROR(status)) break;
    UINTN length = 0;
    while (length < capacity / sizeof(CHAR16) && name[length] != 0) length++;
    if (length == capacity / sizeof(CHAR16)) break;  // no terminator: the next call could not go on
    if (!Visit(name, (length + 1) * sizeof(CHAR16), Context)) break;
  }
  FreePoolAndClear(&name);
}

EFI_STATUS ScanBootOptions() {
  BootDisabledMarker = DriverDisabledMarker = 0xFFFF;
  CurrentLegacyGroup = nullptr;
  FreeList(&BootOptionList, &BootOptionCount);
  FreeList(&DriverOptionList, &DriverOptionCount);
  ScanState scan = {
      nullptr, {&BootOptionList, &BootOptionCount, 0}, {&DriverOptionList, &DriverOptionCount, 0}, EFI_SUCCESS};
  // Pattern matching depends on this protocol. If it is missing the scan ends with both lists
  // empty, but the hot keys are still those of the previous scan.
  EFI_STATUS status = LocateUnicodeCollation(&scan.Collation);
  if (EFI_ERROR(status)) return status;
  EmptyHotKeyTable();

  UINT32 flow = 0;
  UINTN flowSize = sizeof flow;
  status =
      PlatformServices.RuntimeServices->GetVariable(u"BootFlow", &gBootFlowVariableGuid, nullptr, &flowSize, &flow);
  BOOLEAN singleBoot = !EFI_ERROR(status) && flow == kBootFlowSingleBoot;
  if (singleBoot) {
    UINTN size = 0;
    UINT8* order = GetCachedOrStoredVariable(kVarBootOrder, &size);
    // A single boot lists just the first option of the order, and its name is built from the
    // number: 0x001A gives "Boot001A". An order that is missing or too short leaves the list
    // empty, which is not an error.
    if (order != nullptr && size >= sizeof(UINT16)) {
      CHAR16 name[16];
      FormatWideString(name, 16, u"Boot%04X", static_cast<UINT64>(ReadU16(order)));
      if (!AddOption(&scan.Boot, name, kBootPrefixLength, TRUE)) scan.Status = EFI_UNSUPPORTED;
    }
    FreePoolAndClear(&order);
  } else {
    EnumerateVariableNames(ClassifyName, &scan);
  }
  // After a failed scan the options read so far remain listed, but the markers stay at 0xFFFF and
  // no order variable is written, so an incomplete list cannot push options out of the stored
  // order.
  if (EFI_ERROR(scan.Status)) return scan.Status;

  BootDisabledMarker = ComputeDisabledMarker(BootOptionList, BootOptionCount);
  DriverDisabledMarker = ComputeDisabledMarker(DriverOptionList, DriverOptionCount);
  ShrinkList(&BootOptionList, BootOptionCount, scan.Boot.Capacity);
  ShrinkList(&DriverOptionList, DriverOptionCount, scan.Driver.Capacity);
  ShrinkHotKeyTable();
  // In a single boot the list holds at most one record. Rebuilding the order from it would drop
  // all the other options from the stored BootOrder.
  if (!singleBoot) {
    RebuildBootOrder();
    RebuildDriverOrder();
  }
  return EFI_SUCCESS;
}

VOID RebuildBootOrder() {
  RebuildOrder(u"BootOrder", BootOptionList, BootOptionCount);
  RebuildLegacyDevOrder();
  // The item functions read the orders through the cache, so it is refreshed after both variables
  // are written; otherwise they would go on using the previous order.
  ReloadCachedVariable(kVarBootOrder);
  ReloadCachedVariable(kVarLegacyDevOrder);
  WriteCounter(u"BootManager", &gBootManagerVariableGuid, BootOptionCount);
  WriteCounter(u"BootNowCount", &gBootNowCountVariableGuid, CountBootMenuItems());
}

VOID RebuildDriverOrder() {
  RebuildOrder(u"DriverOrder", DriverOptionList, DriverOptionCount);
  WriteCounter(u"DriverManager", &gDriverManagerVariableGuid, DriverOptionCount);
  ReloadCachedVariable(kVarDriverOrder);
}

CHAR16* FindMediaSizeText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  DevicePathWalk walk = StartDevicePathWalk(DevicePath);
  EFI_DEVICE_PATH_PROTOCOL node;
  while (NextDevicePathNode(&walk, nullptr, &node, nullptr)) {
    BOOLEAN disk =
        node.Type == MESSAGING_DEVICE_PATH && (node.SubType == MSG_ATAPI_DP || node.SubType == MSG_USB_DP ||
                                               node.SubType == MSG_SATA_DP || node.SubType == MSG_NVME_NAMESPACE_DP);
    if (disk || (node.Type == BBS_DEVICE_PATH && node.SubType == kBbsBoardDriveSubType)) {
      // One matching node is enough, and the whole path is passed on because the device is located
      // from its start. The caller frees the text.
      return GetMediaSizeText(DevicePath);
    }
  }
  return nullptr;
}

CHAR16* GetMediaSizeText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (DevicePath == nullptr) return nullptr;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath);
  EFI_HANDLE handle = nullptr;
  // LocateDevicePath moves its path argument to the part that was not matched, so it is given a
  // separate pointer.
  if (EFI_ERROR(bs->LocateDevicePath(&gEfiBlockIoProtocolGuid, &remaining, &handle))) return nullptr;
  // A path may lead to a partition; going to the whole disk makes the text show the drive's
  // capacity and not the partition's.
  handle = GetWholeDiskHandle(handle);
  EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
  if (EFI_ERROR(bs->HandleProtocol(handle, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID**>(&blockIo))) ||
      blockIo == nullptr || blockIo->Media == nullptr) {
    return nullptr;
  }
  const EFI_BLOCK_IO_MEDIA* media = blockIo->Media;
  if (!media->MediaPresent || media->BlockSize == 0xFFFF) return nullptr;
  // (LastBlock + 1) x BlockSize / 1 MiB without letting the product leave 64 bits first.
  UINT64 megabytes = (media->LastBlock >> 20) * media->BlockSize +
                     (((media->LastBlock & 0xFFFFF) + 1) * static_cast<UINT64>(media->BlockSize) >> 20);
  // For LastBlock 1953525167 and 512-byte blocks the upper part gives 1863 x 512 = 953856 and the
  // remaining 28080 blocks give 13, together 953869. Even a 20-digit number with the six
  // characters around it and the terminator needs 27 of the 32 places.
  constexpr UINTN kChars = 32;
  CHAR16* text = static_cast<CHAR16*>(AllocateZeroedBuffer(kChars * sizeof(CHAR16)));
  if (text != nullptr) FormatWideString(text, kChars, u" (%ldMB) ", megabytes);
  return text;
}

// ---- names and boot-menu items -----------------------------------------------------------------

const CHAR16* GetBootOptionName(const BootOptionRecord* Record) {
  if (Record == nullptr) return nullptr;
  return IsLegacyOption(Record) ? GetLegacyDeviceName(Record) : Record->Description;
}

// Sizes the menu list and the "BootNowCount" variable, so it must agree with ItemInRecord on how
// many items a record takes. The total is cut to 16 bits.
UINT16 CountBootMenuItems() {
  UINTN items = 0;
  for (UINTN i = 0; i < BootOptionCount; i++) {
    items += IsLegacyOption(&BootOptionList[i]) ? BootOptionList[i].LegacyDeviceCount : 1;
  }
  return static_cast<UINT16>(items);
}

// The string belongs to the record or to its device entry: the caller must not free it, and it
// lasts only until the next scan or reset. Null means there is no such item or the group has no
// device table. Ignored is not read.
const CHAR16* GetBootMenuItemName(UINTN N, UINTN Ignored, BOOLEAN UseOrder) {
  MenuItemPlace place;
  if (!FindMenuItem(N, UseOrder, &place)) return nullptr;
  if (!place.Legacy) return place.Record->Description;
  return place.Record->LegacyDevices != nullptr ? place.Record->LegacyDevices[place.Member].Name : nullptr;
}

UINTN IsBootMenuItemDisabled(UINTN N, UINTN Ignored, BOOLEAN UseOrder, BOOLEAN FromCache) {
  UINTN size = 0;
  UINT8* order = GetCachedOrStoredVariable(kVarBootOrder, &size);
  MenuItemPlace place;
  UINTN disabled = 1;
  // The answer is "disabled" by default: an unreadable BootOrder or an item number past the end
  // gives 1, even when the record's active bit would have decided.
  if (order != nullptr && FindMenuItem(N, UseOrder, &place)) disabled = MenuItemDisabled(place, order, size, FromCache);
  FreePoolAndClear(&order);
  return disabled;
}

VOID SelectLegacyGroupByIndex(UINTN N) {
  UINTN seen = 0;
  for (UINTN i = 0; i < BootOptionCount; i++) {
    if (!IsLegacyOption(&BootOptionList[i])) continue;
    // N counts legacy groups only, so 1 selects the second group wherever plain options lie
    // between them. When there are not that many groups, the earlier selection stays.
    if (seen++ == N) {
      CurrentLegacyGroup = &BootOptionList[i];
      return;
    }
  }
}
