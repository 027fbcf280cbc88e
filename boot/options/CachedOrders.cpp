// The cache's order variables: markers, conversions, the savers and the legacy group being edited.
#include "boot/options/CachedOrders.h"

#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "boot/options/Launch.h"
#include "boot/options/LegacyOrder.h"
#include "engine/base/BaseLib.h"
#include "engine/base/EventUtil.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/ExitActions.h"
#include "engine/values/OrderVariables.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LegacyBios.h"

namespace {

constexpr UINT32 kOrderAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kDisabledDevsAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINTN kOptionNameChars = 16;

// An empty value deletes the variable; deleting one that is not there is no failure.
EFI_STATUS SetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes, UINTN Size, const VOID* Data) {
  EFI_STATUS status = PlatformServices.RuntimeServices->SetVariable(
      const_cast<CHAR16*>(Name), const_cast<EFI_GUID*>(Guid), Attributes, Size, const_cast<VOID*>(Data));
  return status == EFI_NOT_FOUND && Size == 0 ? EFI_SUCCESS : status;
}

// Keeps the first failure of a walk that goes on after it.
VOID KeepFirstFailure(EFI_STATUS* First, EFI_STATUS Status) {
  if (EFI_ERROR(Status) && !EFI_ERROR(*First)) *First = Status;
}

// ---- the legacy group being edited -------------------------------------------------------------

// The number of CurrentLegacyGroup while it still points into the boot list; 0xFFFF otherwise.
UINT16 RememberLegacyGroup() {
  if (CurrentLegacyGroup != nullptr && BootOptionList != nullptr && CurrentLegacyGroup >= BootOptionList &&
      CurrentLegacyGroup < BootOptionList + BootOptionCount)
    return CurrentLegacyGroup->Number;
  CurrentLegacyGroup = nullptr;
  return 0xFFFF;
}

VOID RestoreLegacyGroup(UINT16 Number) {
  CurrentLegacyGroup = Number == 0xFFFF ? nullptr : FindBootOption(Number);
  if (CurrentLegacyGroup == nullptr) return;
  UINT16 count = CurrentLegacyGroup->LegacyDeviceCount;
  SetCachedValue(kVarLegacyGroupDeviceCount, 0, sizeof count, &count);
}

// ---- the boot and driver orders ----------------------------------------------------------------

struct OrderKind {
  BootOptionRecord* List;
  UINTN Count;
  UINT16 Marker;
  const CHAR16* Prefix;  // "Boot" or "Driver"
  const CHAR16* OrderName;
  BOOLEAN SignalChange;
};

BOOLEAN IsNumberInOrder(const UINT16* Order, UINTN Entries, UINT16 Number) {
  for (UINTN i = 0; i < Entries; ++i)
    if (Order[i] == Number) return TRUE;
  return FALSE;
}

// Rewrites the first 32 bits of the option's variable with the record's attributes, keeping the
// variable's own attributes (an OS may have written it without runtime access, and the store
// refuses a write with other attributes); an option that cannot be read is left as it is.
EFI_STATUS RewriteOptionAttributes(const OrderKind& Kind, const BootOptionRecord& Record) {
  CHAR16 name[kOptionNameChars];
  FormatWideString(name, sizeof name, u"%s%04X", Kind.Prefix, Record.Number);
  UINTN size = 0;
  UINT32 attributes = 0;
  UINT8* data = static_cast<UINT8*>(GetVariableAllocated(name, &gEfiGlobalVariableGuid, &attributes, &size));
  if (data == nullptr) return EFI_SUCCESS;
  EFI_STATUS status = EFI_SUCCESS;
  if (size >= sizeof(UINT32)) {
    memcpy(data, &Record.Attributes, sizeof(UINT32));
    status = SetVariable(name, &gEfiGlobalVariableGuid, attributes, size, data);
  }
  FreePoolAndClear(&data);
  return status;
}

// The cached order (positions holding numbers or the marker) becomes a whole UEFI order: the
// active bits follow it, each disabled position takes the next option that is neither active nor
// hidden, and the order is written. Its buffer has one entry per option of the list, so a cached
// order with repeated entries or more entries than options cannot overrun it; an entry that
// repeats an earlier one counts as disabled, and positions no option is left for are dropped.
EFI_STATUS SaveOrder(const OrderKind& Kind, const VariableCacheEntry& Cached) {
  const UINTN entries = Kind.Count;
  UINT16* order = static_cast<UINT16*>(AllocateZeroedBuffer(entries * sizeof(UINT16) + sizeof(UINT16)));
  if (order == nullptr) return EFI_OUT_OF_RESOURCES;
  const UINTN cachedEntries = Cached.Buffer == nullptr ? 0 : static_cast<UINTN>(Cached.Size) / sizeof(UINT16);
  for (UINTN i = 0; i < entries; ++i) {
    UINT16 number = i < cachedEntries ? ReadU16(Cached.Buffer + i * sizeof(UINT16)) : Kind.Marker;
    if (number != Kind.Marker && IsNumberInOrder(order, i, number)) number = Kind.Marker;
    order[i] = number;
  }

  EFI_STATUS first = EFI_SUCCESS;
  for (UINTN i = 0; i < Kind.Count; ++i) {
    BootOptionRecord& record = Kind.List[i];
    if ((record.Attributes & kLoadOptionHidden) != 0) continue;
    record.Attributes &= ~kLoadOptionActive;
    if (IsNumberInOrder(order, entries, record.Number)) record.Attributes |= kLoadOptionActive;
  }
  for (UINTN i = 0; i < Kind.Count; ++i) KeepFirstFailure(&first, RewriteOptionAttributes(Kind, Kind.List[i]));

  UINTN next = 0;
  UINTN written = 0;
  for (UINTN i = 0; i < entries; ++i) {
    UINT16 number = order[i];
    if (number == Kind.Marker) {
      while (next < Kind.Count && (Kind.List[next].Attributes & (kLoadOptionActive | kLoadOptionHidden)) != 0) ++next;
      if (next == Kind.Count) continue;
      number = Kind.List[next++].Number;
    }
    order[written++] = number;
  }

  // The order keeps the attributes it is stored with, as the options do.
  UINTN storedSize = 0;
  UINT32 attributes = 0;
  UINT8* stored =
      static_cast<UINT8*>(GetVariableAllocated(Kind.OrderName, &gEfiGlobalVariableGuid, &attributes, &storedSize));
  if (stored == nullptr) attributes = kOrderAttributes;
  if (Kind.SignalChange && (storedSize != written * sizeof(UINT16) || CompareBytes(stored, order, storedSize) != 0))
    SignalByProtocolInstall(&gBootOrderChangedSignalGuid);
  FreePoolAndClear(&stored);
  KeepFirstFailure(&first,
                   SetVariable(Kind.OrderName, &gEfiGlobalVariableGuid, attributes, written * sizeof(UINT16), order));
  FreePoolAndClear(&order);
  return first;
}

// ---- legacy groups -----------------------------------------------------------------------------

// The device path of the device behind BBS entry BbsIndex, or null.
EFI_DEVICE_PATH_PROTOCOL* BbsDevicePath(UINT16 BbsIndex) {
  if (EFI_ERROR(LocateLegacyBios())) return nullptr;
  UINT16 hddCount = 0, bbsCount = 0;
  HDD_INFO* hddInfo = nullptr;
  BBS_TABLE* table = nullptr;
  if (EFI_ERROR(LegacyBios->GetBbsInfo(LegacyBios, &hddCount, &hddInfo, &bbsCount, &table)) || table == nullptr ||
      BbsIndex >= bbsCount)
    return nullptr;
  UINT64 handleBits;
  memcpy(&handleBits, reinterpret_cast<const UINT8*>(table) + BbsIndex * kBbsEntrySize + kBbsEntryDeviceHandle,
         sizeof handleBits);
  EFI_HANDLE handle = reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(handleBits));
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  if (handle == nullptr ||
      EFI_ERROR(PlatformServices.BootServices->HandleProtocol(
          handle, const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid), reinterpret_cast<VOID**>(&path))))
    return nullptr;
  return path;
}

// Appends the path to the growing "DisabledDevs" image; a failure leaves it as it was.
VOID AppendDisabledPath(UINT8** Buffer, UINTN* Size, const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const UINTN bytes = DevicePathByteSize(Path);
  if (bytes == 0) return;
  UINT8* grown = static_cast<UINT8*>(ReallocateBuffer(*Buffer, *Size, *Size + bytes));
  if (grown == nullptr) return;
  memcpy(grown + *Size, Path, bytes);
  *Buffer = grown;
  *Size += bytes;
}

// ---- markers after a cache build -----------------------------------------------------------------

typedef BootOptionRecord* (*FIND_OPTION)(UINT16 Number);

// Entries of an order whose option exists but is neither active nor hidden become the marker.
VOID MarkInactiveOptions(VariableCacheEntry* Entry, FIND_OPTION Find, UINT16 Marker) {
  if (Entry->Buffer == nullptr) return;
  UINTN count = static_cast<UINTN>(Entry->Size) / sizeof(UINT16);
  for (UINTN k = 0; k < count; k++) {
    BootOptionRecord* option = Find(ReadU16(Entry->Buffer + 2 * k));
    if (option != nullptr && (option->Attributes & (kLoadOptionActive | kLoadOptionHidden)) == 0)
      WriteU16(Entry->Buffer + 2 * k, Marker);
  }
}

// Disabled legacy devices (a non-zero high byte) become BootDisabledMarker. The walk stops at a
// group whose length is malformed or whose entries would run past the value.
VOID MarkDisabledLegacyDevices(VariableCacheEntry* Entry) {
  if (Entry->Buffer == nullptr) return;
  UINTN size = static_cast<UINTN>(Entry->Size);
  UINTN position = 0;
  while (position + kLegacyGroupHeaderSize <= size) {
    UINT16 length = ReadU16(Entry->Buffer + position + kLegacyGroupTypeSize);
    if (length < sizeof(UINT16) || length >= size) break;
    if (position + kLegacyGroupTypeSize + length > size) break;
    UINTN entries = length / 2 - 1;
    for (UINTN j = 0; j < entries; j++) {
      UINT8* at = Entry->Buffer + position + kLegacyGroupHeaderSize + 2 * j;
      if ((ReadU16(at) & kLegacyEntryDisabledBits) != 0) WriteU16(at, BootDisabledMarker);
    }
    position += kLegacyGroupTypeSize + length;
  }
}

// ---- the table's members ------------------------------------------------------------------------

VOID MarkDisabledEntries(UINT32 Index, VariableCacheEntry* Entry) {
  if (Index == kVarBootOrder && BootOptionList != nullptr)
    MarkInactiveOptions(Entry, FindBootOption, BootDisabledMarker);
  if (Index == kVarDriverOrder && DriverOptionList != nullptr)
    MarkInactiveOptions(Entry, FindDriverOption, DriverDisabledMarker);
  if (Index == kVarLegacyDevOrder) MarkDisabledLegacyDevices(Entry);
}

EFI_STATUS ConvertChoice(UINT32 Index, UINT16 Value, UINTN* Offset, UINTN* Width, UINT8** Converted) {
  switch (Index) {
    case kVarBootOrder: *Width = 2 * BootOptionCount; return EditBootOrderEntry(Value, Offset, Width, Converted);
    case kVarDriverOrder: *Width = 2 * DriverOptionCount; return EditDriverOrderEntry(Value, Offset, Width, Converted);
    case kVarLegacyDevOrder: return SetLegacyOrderEntry(Value, Offset, Width, Converted);
    default: return EFI_INVALID_PARAMETER;
  }
}

// The boot (driver) order position the control stands for: + takes the entry before it, - the
// one after it while that is a position of the list; a disabled position, a disabled neighbour
// (an inactive option marked in place) and the ends give the entry itself, so that a move never
// disables an option.
EFI_STATUS AdjacentListEntry(UINT32 Index, const SetupControlRecord* Control, BOOLEAN Up, UINT16* Value) {
  const UINT16 marker = Index == kVarBootOrder ? BootDisabledMarker : DriverDisabledMarker;
  UINTN count = Index == kVarBootOrder ? BootOptionCount : DriverOptionCount;
  UINTN size = 0;
  UINT8* order = CopyCachedVariable(Index, &size);
  if (order == nullptr || size < sizeof(UINT16)) {
    FreePoolAndClear(&order);
    return EFI_NOT_FOUND;
  }
  if (count > size / sizeof(UINT16)) count = size / sizeof(UINT16);
  const UINTN position = GetQuestionVarOffset(Control->QuestionOp) / sizeof(UINT16);
  if (position >= count) {
    FreePoolAndClear(&order);
    return EFI_INVALID_PARAMETER;
  }
  const UINT16 here = ReadU16(order + 2 * position);
  UINT16 neighbour = here;
  if (here != marker) {
    if (Up && position > 0) neighbour = ReadU16(order + 2 * (position - 1));
    if (!Up && position + 1 < count) neighbour = ReadU16(order + 2 * (position + 1));
  }
  *Value = neighbour == marker ? here : neighbour;
  FreePoolAndClear(&order);
  return EFI_SUCCESS;
}

EFI_STATUS AdjacentEntry(UINT32 Index, const SetupControlRecord* Control, BOOLEAN Up, UINT16* Value) {
  if (Control == nullptr || Value == nullptr) return EFI_INVALID_PARAMETER;
  switch (Index) {
    case kVarBootOrder:
    case kVarDriverOrder:
      return GetVariableCount() > Index ? AdjacentListEntry(Index, Control, Up, Value) : EFI_NOT_FOUND;
    case kVarLegacyDevOrder: return GetAdjacentLegacyEntry(Control, Up, Value);
    default: return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS SaveCachedOrder(UINT32 Index, VariableCacheEntry* Entry) {
  if (Index == kVarBootOrder) {
    OrderKind kind = {BootOptionList, BootOptionCount, BootDisabledMarker, u"Boot", u"BootOrder", TRUE};
    return SaveOrder(kind, *Entry);
  }
  if (Index == kVarDriverOrder) {
    OrderKind kind = {DriverOptionList, DriverOptionCount, DriverDisabledMarker, u"Driver", u"DriverOrder", FALSE};
    return SaveOrder(kind, *Entry);
  }
  if (Index == kVarLegacyDevOrder) return SaveLegacyDevOrder(Entry);
  return EFI_INVALID_PARAMETER;
}

VOID LoadLegacyDefault(VariableCacheEntry* Cached, const VariableCacheEntry* Default) {
  ReorderLegacyGroups(Cached, Default);
}

// The group being edited must still be a boot option; it is pointed at that option's record.
BOOLEAN RefindEditedGroup() {
  BootOptionRecord* group = CurrentLegacyGroup != nullptr ? FindBootOption(CurrentLegacyGroup->Number) : nullptr;
  if (group == nullptr) return FALSE;
  CurrentLegacyGroup = group;
  return TRUE;
}

}  // namespace

VOID InstallCachedOrders() {
  OrderVariables = {MarkDisabledEntries, ConvertChoice,      SaveCachedOrder,   LoadLegacyDefault,
                    RememberLegacyGroup, RestoreLegacyGroup, RefindEditedGroup, AdjacentEntry};
}

EFI_STATUS EditBootOrderEntry(UINT16 Value, UINTN* Offset, UINTN* Width, UINT8** NewOrder) {
  return EditCachedOrder(kVarBootOrder, BootDisabledMarker, Value, Offset, Width, NewOrder);
}

EFI_STATUS EditDriverOrderEntry(UINT16 Value, UINTN* Offset, UINTN* Width, UINT8** NewOrder) {
  return EditCachedOrder(kVarDriverOrder, DriverDisabledMarker, Value, Offset, Width, NewOrder);
}

EFI_STATUS SaveLegacyDevOrder(VariableCacheEntry* Entry) {
  if (Entry == nullptr || Entry->Buffer == nullptr || Entry->Size < kLegacyGroupHeaderSize) return EFI_SUCCESS;
  UINTN orderSize = 0;
  UINT8* bootOrder =
      static_cast<UINT8*>(GetVariableAllocated(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &orderSize));
  if (bootOrder == nullptr || orderSize < sizeof(UINT16)) {
    FreePoolAndClear(&bootOrder);
    return EFI_SUCCESS;
  }
  const UINTN imageSize = static_cast<UINTN>(Entry->Size);
  UINT8* toWrite = static_cast<UINT8*>(AllocateZeroedBuffer(imageSize));
  UINT8* newCache = static_cast<UINT8*>(AllocateZeroedBuffer(imageSize));
  if (toWrite == nullptr || newCache == nullptr) {
    FreePoolAndClear(&toWrite);
    FreePoolAndClear(&newCache);
    FreePoolAndClear(&bootOrder);
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8* disabled = nullptr;
  UINTN disabledSize = 0;
  UINTN used = 0;
  // Each option's group is placed once: a "BootOrder" naming an option twice must not copy its
  // group twice into buffers sized for the cached image.
  for (UINTN i = 0; i + sizeof(UINT16) <= orderSize; i += sizeof(UINT16)) {
    const UINT16 number = ReadU16(bootOrder + i);
    BootOptionRecord* record = FindBootOption(number);
    if (record == nullptr) break;
    if (!IsLegacyOption(record)) continue;
    if (IsNumberInOrder(reinterpret_cast<const UINT16*>(bootOrder), i / sizeof(UINT16), number)) continue;
    const UINTN offset = static_cast<UINTN>(record->LegacyOrderOffset & 0xFFFF);
    if (offset + kLegacyGroupHeaderSize > imageSize) break;
    const UINT16 length = ReadU16(Entry->Buffer + offset + 4);
    if (length == 0 || length >= imageSize) break;
    const UINTN groupSize = static_cast<UINTN>(length) + 4;
    if (length < 2 || offset + groupSize > imageSize || used + groupSize > imageSize) break;
    memcpy(toWrite + used, Entry->Buffer + offset, groupSize);
    memcpy(newCache + used, Entry->Buffer + offset, groupSize);
    UINT8* entries = toWrite + used + kLegacyGroupHeaderSize;
    const UINTN entryCount = (length - 2) / sizeof(UINT16);
    for (UINTN d = 0; d < record->LegacyDeviceCount && record->LegacyDevices != nullptr; ++d) {
      const UINT16 bbsIndex = record->LegacyDevices[d].BbsIndex;
      BOOLEAN listed = FALSE;
      for (UINTN e = 0; e < entryCount && !listed; ++e) listed = ReadU16(entries + e * 2) == bbsIndex;
      if (listed) continue;
      for (UINTN e = 0; e < entryCount; ++e) {
        if (ReadU16(entries + e * 2) != BootDisabledMarker) continue;
        WriteU16(entries + e * 2, static_cast<UINT16>(kLegacyEntryDisabledBits | (bbsIndex & 0xFF)));
        EFI_DEVICE_PATH_PROTOCOL* path = BbsDevicePath(bbsIndex);
        if (path != nullptr) AppendDisabledPath(&disabled, &disabledSize, path);
        break;
      }
    }
    record->LegacyOrderOffset = used;
    used += groupSize;
  }
  FreePoolAndClear(&bootOrder);

  FreePoolAndClear(&Entry->Buffer);
  Entry->Buffer = newCache;
  Entry->Size = used;

  EFI_STATUS first = EFI_SUCCESS;
  UINTN storedSize = 0;
  UINT32 attributes = 0;
  UINT8* stored =
      static_cast<UINT8*>(GetVariableAllocated(u"LegacyDevOrder", &gLegacyDevOrderGuid, &attributes, &storedSize));
  if (stored != nullptr && (storedSize != used || CompareBytes(stored, toWrite, used) != 0))
    SignalByProtocolInstall(&gBootOrderChangedSignalGuid);
  if (stored == nullptr) attributes = kOrderAttributes;
  FreePoolAndClear(&stored);
  KeepFirstFailure(&first, SetVariable(u"LegacyDevOrder", &gLegacyDevOrderGuid, attributes, used, toWrite));
  FreePoolAndClear(&toWrite);
  KeepFirstFailure(&first, SetVariable(kDisabledDevsVariableName, &gDisabledDevsVariableGuid, kDisabledDevsAttributes,
                                       disabledSize, disabled));
  FreePoolAndClear(&disabled);
  return first;
}
