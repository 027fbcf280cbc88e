// Option lists, markers and the legacy-order edit of the setup's order pages.
#include "boot/LegacyOrder.h"

#include "engine/BaseLib.h"

// Keeps the boot and driver options as two flat arrays of records, each with its own count, and
// finds a record by a linear scan on its option number. Both lists go through the same lookup and
// the same freeing helper, so a change to either helper affects both.
UINT16 BootDisabledMarker = 0xFFFF;
UINT16 DriverDisabledMarker = 0xFFFF;

BootOptionRecord* BootOptionList = nullptr;
UINTN BootOptionCount = 0;
BootOptionRecord* DriverOptionList = nullptr;
UINTN DriverOptionCount = 0;
BootOptionRecord* CurrentLegacyGroup = nullptr;

// Frees every record's own buffers, then the list.
static VOID FreeOptionList(BootOptionRecord** List, UINTN* Count) {
  // A null list skips the loop whatever the count says.
  if (*List != nullptr) {
    for (UINTN i = 0; i < *Count; i++) {
      BootOptionRecord& record = (*List)[i];
      FreePoolAndClear(&record.Description);
      FreePoolAndClear(&record.FilePath);
      FreePoolAndClear(&record.OptionalData);
      FreePoolAndClear(&record.LegacyDevices);
    }
  }
  // Comes last because the buffer pointers lie inside this array.
  FreePoolAndClear(List);
  *Count = 0;
}

VOID ResetBootOptionState() {
  FreeOptionList(&BootOptionList, &BootOptionCount);
  FreeOptionList(&DriverOptionList, &DriverOptionCount);
  BootDisabledMarker = DriverDisabledMarker = 0xFFFF;
  CurrentLegacyGroup = nullptr;
}

static BootOptionRecord* FindOption(BootOptionRecord* List, UINTN Count, UINT16 Number) {
  if (List == nullptr) return nullptr;
  for (UINTN i = 0; i < Count; i++) {
    // The option number is not the index: option 3 may sit in slot 0. With duplicates the first
    // match wins.
    if (List[i].Number == Number) return &List[i];
  }
  return nullptr;
}

BootOptionRecord* FindBootOption(UINT16 Number) { return FindOption(BootOptionList, BootOptionCount, Number); }

BootOptionRecord* FindDriverOption(UINT16 Number) { return FindOption(DriverOptionList, DriverOptionCount, Number); }

// The boot manager's order pages provide this edit.
EFI_STATUS SetLegacyOrderEntry(UINT16 Value, UINTN* Offset, UINTN* Size, UINT8** Buffer) { return EFI_UNSUPPORTED; }
