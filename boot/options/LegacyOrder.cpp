// The legacy-order edits of the setup's order pages.
#include "boot/options/LegacyOrder.h"

#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "engine/base/BaseLib.h"
#include "engine/base/EventUtil.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/ExitActions.h"
#include "engine/values/VariableCache.h"
#include "uefi/Guids.h"

namespace {

// LegacyDevOrder is a run of groups: a 32-bit type, a 16-bit length, then 16-bit entries. The
// length counts itself and the entries but not the type, so a group takes length + 4 bytes; length
// 8 means 3 entries and 12 bytes.
constexpr UINTN kGroupHead = 6;  // 32-bit BBS type, 16-bit length
inline constexpr CHAR16 kDisabledInBbsOrder[] = u"Disabled in BBS Order";

// Where the record's group lies in an image of Size bytes: its entries and their count, bounded
// by the group's own length, the record's device count and the image. FALSE when it does not fit.
BOOLEAN GroupBounds(const UINT8* Image, UINTN Size, const BootOptionRecord* Record, UINTN* Entries, UINTN* Count) {
  // Only the low 16 bits of the stored offset locate the group.
  const UINTN offset = static_cast<UINTN>(Record->LegacyOrderOffset & 0xFFFF);
  // Requires the whole head to lie inside the image, which also keeps Size - entries below from
  // wrapping.
  if (offset + kGroupHead > Size) return FALSE;
  const UINT16 length = ReadU16(Image + offset + 4);
  if (length < 2 || length >= Size) return FALSE;
  const UINTN entries = offset + kGroupHead;
  // The 2 bytes taken off are the length field itself. The count can come out as 0 with TRUE
  // returned, so callers must check it before reading an entry.
  UINTN count = (static_cast<UINTN>(length) - 2) / sizeof(UINT16);
  if (count > Record->LegacyDeviceCount) count = Record->LegacyDeviceCount;
  if (entries + count * sizeof(UINT16) > Size) count = (Size - entries) / sizeof(UINT16);
  *Entries = entries;
  *Count = count;
  return TRUE;
}

}  // namespace

// Works on a private copy of the cached variable and never touches the cache itself. On success
// the copy passes to the caller through *Buffer; on failure *Buffer is null or unset, and *Offset
// and *Size keep their values.
EFI_STATUS SetLegacyOrderEntry(UINT16 Value, UINTN* Offset, UINTN* Size, UINT8** Buffer) {
  if (Offset == nullptr || Size == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Buffer = nullptr;
  UINTN size = 0;
  UINT8* image = GetVariableCount() > kVarLegacyDevOrder ? CopyCachedVariable(kVarLegacyDevOrder, &size) : nullptr;
  if (image == nullptr || size == 0 || CurrentLegacyGroup == nullptr) {
    FreePoolAndClear(&image);
    return EFI_NOT_FOUND;
  }
  UINTN entries = 0, n = 0;
  // *Offset counts bytes from the start of the whole variable, not of the group. It is compared
  // with entries first because the subtraction that follows is unsigned. A group with no entries
  // fails here too, so n is at least 1 below.
  if (!GroupBounds(image, size, CurrentLegacyGroup, &entries, &n) || *Offset < entries ||
      (*Offset - entries) / sizeof(UINT16) >= n) {
    FreePoolAndClear(&image);
    return EFI_INVALID_PARAMETER;
  }
  UINT8* e = image + entries;
  const UINTN i = (*Offset - entries) / sizeof(UINT16);
  const UINT16 old = ReadU16(e + 2 * i);
  const UINT16 marker = BootDisabledMarker;
  auto at = [&](UINTN k) { return ReadU16(e + 2 * k); };
  auto put = [&](UINTN k, UINT16 v) { WriteU16(e + 2 * k, v); };
  if (Value == old) {
    // nothing changes
  } else if (Value == marker) {
    // Closes the gap, then marks the end: disabling position 0 of {A, B, C, marker} gives {B, C,
    // marker, marker}.
    for (UINTN k = i; k + 1 < n; ++k) put(k, at(k + 1));
    put(n - 1, marker);
  } else if (old == marker) {
    // j is the position where Value already stands, with n meaning it is not in the group.
    UINTN j = n;
    for (UINTN k = 0; k < n && j == n; ++k)
      if (at(k) == Value) j = k;
    if (j == n) {
      // A device new to the group takes the first marker, whichever marker was edited, so no gap
      // opens: choosing C at position 3 of {A, B, marker, marker} gives {A, B, C, marker}.
      for (UINTN k = 0; k < n; ++k)
        if (at(k) == marker) {
          put(k, Value);
          break;
        }
    } else {
      // The device is already listed, so it moves instead of being added twice. m is the first
      // marker after it, and the entries between shift up: choosing A at position 3 of {A, B, C,
      // marker} gives {B, C, A, marker}. Without a marker after j the order stays as it is.
      UINTN m = n;
      for (UINTN k = j + 1; k < n && m == n; ++k)
        if (at(k) == marker) m = k;
      if (m != n) {
        for (UINTN k = j; k + 1 < m; ++k) put(k, at(k + 1));
        put(m - 1, Value);
      }
    }
  } else {
    // The entry that held Value receives the old one, so neither device is lost: choosing C at
    // position 0 of {A, B, C} gives {C, B, A}.
    for (UINTN k = 0; k < n; ++k)
      if (k != i && at(k) == Value) put(k, old);
    put(i, Value);
  }
  *Buffer = image;
  *Offset = 0;
  *Size = size;
  return EFI_SUCCESS;
}

// Only reads; the swap happens when *Value is written at the same position through
// SetLegacyOrderEntry. Returning the position's own value therefore means no move, since that
// function leaves the order unchanged for an equal value.
EFI_STATUS GetAdjacentLegacyEntry(const SetupControlRecord* Control, BOOLEAN Up, UINT16* Value) {
  if (Control == nullptr || Value == nullptr) return EFI_INVALID_PARAMETER;
  UINTN size = 0;
  UINT8* image = GetVariableCount() > kVarLegacyDevOrder ? CopyCachedVariable(kVarLegacyDevOrder, &size) : nullptr;
  if (image == nullptr || size == 0 || CurrentLegacyGroup == nullptr) {
    FreePoolAndClear(&image);
    return EFI_NOT_FOUND;
  }
  UINTN entries = 0, n = 0;
  const UINTN offset = static_cast<UINTN>(GetQuestionVarOffset(Control->QuestionOp)) & ~static_cast<UINTN>(1);
  if (!GroupBounds(image, size, CurrentLegacyGroup, &entries, &n) || offset < entries ||
      (offset - entries) / sizeof(UINT16) >= n) {
    FreePoolAndClear(&image);
    return EFI_INVALID_PARAMETER;
  }
  const UINT8* e = image + entries;
  const UINTN i = (offset - entries) / sizeof(UINT16);
  const UINT16 here = ReadU16(e + 2 * i);
  if (here == BootDisabledMarker) {
    *Value = here;
  } else if (Up) {
    // A disabled device before it (marked in place) is no place to move to: M there would take
    // this device out of the group.
    const UINT16 before = ReadU16(e + 2 * (i == 0 ? 0 : i - 1));
    *Value = before == BootDisabledMarker ? here : before;
  } else {
    // In {A, B, marker}, moving B down yields B itself, while moving A down yields B.
    const UINT16 next = i + 1 < n ? ReadU16(e + 2 * (i + 1)) : here;
    *Value = next == BootDisabledMarker ? here : next;
  }
  FreePoolAndClear(&image);
  return EFI_SUCCESS;
}

// The image is freed before returning, but the name points into the record or at a constant, so it
// lasts only as long as the record's strings do.
const CHAR16* GetLegacyDeviceName(const BootOptionRecord* Record) {
  if (Record == nullptr) return nullptr;
  UINTN size = 0;
  UINT8* image = GetCachedOrStoredVariable(kVarLegacyDevOrder, &size);
  UINTN entries = 0, n = 0;
  const CHAR16* name = nullptr;
  // GroupBounds can succeed with zero entries, hence the separate check before the first one is
  // read.
  if (image != nullptr && GroupBounds(image, size, Record, &entries, &n) && n > 0) {
    const UINT16 first = ReadU16(image + entries);
    if (first == BootDisabledMarker) {
      name = kDisabledInBbsOrder;
    } else {
      name = Record->Description;
      for (UINTN d = 0; Record->LegacyDevices != nullptr && d < Record->LegacyDeviceCount; ++d)
        if (Record->LegacyDevices[d].BbsIndex == first) {
          name = Record->LegacyDevices[d].Name;
          break;
        }
    }
  }
  FreePoolAndClear(&image);
  return name;
}

// Groups are gathered in a fresh buffer, and Destination is replaced only after the whole walk
// succeeds. Source groups that no option claims are left out, and without a stored BootOrder the
// result is empty.
EFI_STATUS ReorderLegacyGroups(VariableCacheEntry* Destination, const VariableCacheEntry* Source) {
  if (Destination == nullptr || Source == nullptr || Source->Buffer == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN size = static_cast<UINTN>(Source->Size);
  const UINT8* source = Source->Buffer;
  UINTN orderSize = 0;
  UINT8* order = static_cast<UINT8*>(GetVariableAllocated(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &orderSize));
  // The extra byte keeps the request above zero for an empty source.
  UINT8* fresh = static_cast<UINT8*>(AllocateZeroedBuffer(size + 1));
  if (fresh == nullptr) {
    FreePoolAndClear(&order);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS status = EFI_SUCCESS;
  UINTN used = 0;
  for (UINTN i = 0; order != nullptr && i + sizeof(UINT16) <= orderSize && !EFI_ERROR(status); i += sizeof(UINT16)) {
    const UINT16 number = ReadU16(order + i);
    BOOLEAN repeated = FALSE;
    // Looks back over the earlier order entries, so a number listed twice contributes its group
    // once.
    for (UINTN k = 0; k < i && !repeated; k += sizeof(UINT16)) repeated = ReadU16(order + k) == number;
    BootOptionRecord* record = FindBootOption(number);
    UINT16 type = 0;
    if (record == nullptr) {
      status = EFI_NOT_FOUND;
      break;
    }
    if (repeated || !IsLegacyOption(record, &type) || record->LegacyDevices == nullptr ||
        record->LegacyDeviceCount == 0)
      continue;
    for (UINTN at = 0; at + kGroupHead <= size;) {
      const UINT16 length = ReadU16(source + at + 4);
      // Checked before any entry is read, and a zero length is refused as well.
      if (length == 0 || length >= size || at + 4 + length > size) {
        status = EFI_VOLUME_CORRUPTED;
        break;
      }
      // An entry names its device by its low byte (a disabled one carries 0xFF above it).
      BOOLEAN holds = FALSE;
      // A length of 1 passes the check above, and subtracting 2 from it would wrap.
      const UINTN entryCount = length >= 2 ? (static_cast<UINTN>(length) - 2) / sizeof(UINT16) : 0;
      for (UINTN k = 0; k < entryCount && !holds; ++k)
        holds = (ReadU16(source + at + kGroupHead + 2 * k) & 0xFF) == (record->LegacyDevices[0].BbsIndex & 0xFF);
      if (ReadU32(source + at) == type && holds) {
        const UINTN groupSize = static_cast<UINTN>(length) + 4;
        // Two options can match the same source group, so the copies could outgrow the buffer; a
        // group that no longer fits is left out.
        if (used + groupSize > size) break;
        memcpy(fresh + used, source + at, groupSize);
        record->LegacyOrderOffset = used;
        used += groupSize;
        break;
      }
      at += static_cast<UINTN>(length) + 4;
    }
  }
  FreePoolAndClear(&order);
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&fresh);
    return status;
  }
  UINTN storedSize = 0;
  UINT8* stored =
      static_cast<UINT8*>(GetVariableAllocated(u"LegacyDevOrder", &gLegacyDevOrderGuid, nullptr, &storedSize));
  // Sizes are compared first, so CompareBytes runs only over equal lengths. With no stored
  // variable there is nothing to differ from and no signal is sent.
  if (stored != nullptr && (storedSize != used || CompareBytes(stored, fresh, storedSize) != 0))
    SignalByProtocolInstall(&gBootOrderChangedSignalGuid);
  FreePoolAndClear(&stored);
  // The old buffer is released only now, after the last read of the source.
  FreePoolAndClear(&Destination->Buffer);
  Destination->Buffer = fresh;
  Destination->Size = used;
  return EFI_SUCCESS;
}

// ---- deleting options --------------------------------------------------------------------------

namespace {

constexpr UINT32 kVarBootOptionCountIndex = kVarBootOptionCount;

// Takes the record out of the list in place, its buffers freed; the records after it move down.
VOID RemoveRecord(BootOptionRecord* List, UINTN* Count, UINTN Index) {
  BootOptionRecord& r = List[Index];
  FreePoolAndClear(&r.Description);
  FreePoolAndClear(&r.FilePath);
  FreePoolAndClear(&r.OptionalData);
  FreePoolAndClear(&r.LegacyDevices);
  // The copies carry the buffer pointers along, so the last slot is cleared afterwards to leave
  // each buffer with one owner.
  for (UINTN k = Index; k + 1 < *Count; ++k) List[k] = List[k + 1];
  --*Count;
  memset(&List[*Count], 0, sizeof(BootOptionRecord));
}

EFI_STATUS DeleteOption(BOOLEAN Boot, UINT16 Number) {
  VOID* iface = nullptr;
  // Looked up before anything is changed, so a failure leaves the list and the cache as they were.
  EFI_STATUS located =
      PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gPostManagerProtocolGuid), nullptr, &iface);
  if (EFI_ERROR(located)) return located;
  BootOptionRecord* list = Boot ? BootOptionList : DriverOptionList;
  UINTN* count = Boot ? &BootOptionCount : &DriverOptionCount;
  const UINT32 orderIndex = Boot ? kVarBootOrder : kVarDriverOrder;
  // The count serves as the "not found" index.
  UINTN index = *count;
  for (UINTN i = 0; list != nullptr && i < *count && index == *count; ++i)
    if (list[i].Number == Number) index = i;
  if (index == *count || IsLegacyOption(&list[index])) return EFI_SUCCESS;
  if (GetVariableCount() <= orderIndex) return EFI_SUCCESS;
  UINTN size = 0;
  // Copied before the record is removed, so a failed copy leaves the list and the order in step.
  UINT8* order = CopyCachedVariable(orderIndex, &size);
  if (order == nullptr) return EFI_SUCCESS;

  // The cached order without the number, at most one entry per option left.
  const UINTN room = *count - 1;
  UINTN kept = 0;
  // Compacts in place; the write position never passes the read position. Deleting 1 from {3, 1,
  // 2} keeps {3, 2}, 4 bytes.
  for (UINTN i = 0; i + sizeof(UINT16) <= size && kept < room; i += sizeof(UINT16)) {
    const UINT16 entry = ReadU16(order + i);
    if (entry != Number) WriteU16(order + 2 * kept++, entry);
  }
  // CurrentLegacyGroup points at a record, and removal shifts records within the list. Its number
  // is saved first and the pointer is looked up again afterwards.
  const UINT16 legacyNumber = CurrentLegacyGroup != nullptr ? CurrentLegacyGroup->Number : 0;
  const BOOLEAN hadGroup = Boot && CurrentLegacyGroup != nullptr;
  RemoveRecord(list, count, index);
  if (hadGroup) CurrentLegacyGroup = FindBootOption(legacyNumber);
  VariableCacheEntry& entry = VariableCache[orderIndex];
  // The cache entry takes over the compacted copy, so order must not be freed here.
  FreePoolAndClear(&entry.Buffer);
  entry.Buffer = order;
  entry.Size = kept * sizeof(UINT16);

  const UINT16 left = static_cast<UINT16>(*count);
  SetCachedValue(Boot ? kVarBootOptionCountIndex : kVarDriverOptionCount, 0, sizeof left, &left);
  if (Boot) {
    // Counted after the removal, so the menu count reflects the shortened list.
    const UINT16 items = CountBootMenuItems();
    SetCachedValue(kVarBootMenuItemCount, 0, sizeof items, &items);
  }
  UINT8 chosen = 0;
  static_cast<PostManagerProtocol*>(iface)->DisplayMessageBox(
      const_cast<CHAR16*>(u"SUCCESS"),
      const_cast<CHAR16*>(Boot ? u"Boot Option Deleted Successfully" : u"Driver Deleted Successfully"), 1, &chosen);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS DeleteBootOption(UINT16 Number) { return DeleteOption(TRUE, Number); }

EFI_STATUS DeleteDriverOption(UINT16 Number) {
  // An empty driver list ends here with success, before the post manager is looked up.
  if (DriverOptionList == nullptr || DriverOptionCount == 0) return EFI_SUCCESS;
  return DeleteOption(FALSE, Number);
}
