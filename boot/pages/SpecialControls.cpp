// The special controls.
#include "boot/pages/SpecialControls.h"

#include <cstring>

#include "EngineServices.h"
#include "boot/options/BootManager.h"
#include "boot/options/BootOptions.h"
#include "boot/options/Launch.h"
#include "boot/pages/DiskPasswords.h"
#include "boot/pages/DriverHealth.h"
#include "engine/base/BaseLib.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/ExitActions.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "textui/TextMessageBox.h"
#include "textui/TextScreen.h"
#include "uefi/Protocol/SimpleTextOut.h"

namespace {

// Carries out the action behind a special button of the setup. RunSpecialControlAction asks the
// control's condition for a record and a compared value, then either hands both to ActByKind or
// boots the record's firmware file and file paths. The boot branches look at ResetPendingFlag
// first and save and reset instead of booting; with no reset pending, BootBlocked keeps them from
// starting anything. The screen is saved before the record is looked up, so that a failed boot can
// put it back before its notice appears.
constexpr UINTN kMaxExitActionRows = 255;
constexpr CHAR16 kPathSeparator = u'|';

// Leaves the booted program an empty screen, white on black, without a cursor. Without a console
// there is nothing to prepare, and the boot goes on.
VOID PrepareConsole() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = PlatformServices.SystemTable->ConOut;
  if (conOut == nullptr) return;
  conOut->EnableCursor(conOut, FALSE);
  conOut->SetAttribute(conOut, 0x0F);
  conOut->ClearScreen(conOut);
}

// A boot asked for while a reset is pending saves and resets instead; a save that left values
// unwritten is told, and then no reset is armed.
VOID SaveAndResetInstead() {
  EFI_STATUS status = EFI_SUCCESS;
  if (!SaveAndReset(&status)) ReportFailedSave(status);
}

// Walks the exit-action table up to its end row, with the row cap bounding a table that has none.
// Only low bytes are compared, and the first match ends the walk. The result is TRUE even when no
// row matches or the row has no handler.
BOOLEAN RunExitAction(UINT16 Value) {
  const ExitActionRow* rows = FormsUi.ExitActions;
  for (UINTN i = 0; rows != nullptr && i < kMaxExitActionRows; ++i) {
    const UINT8 id = static_cast<UINT8>(rows[i].ActionId);
    if (id == kExitActionEnd) break;
    if (id != static_cast<UINT8>(Value)) continue;
    if (rows[i].Handler != nullptr) rows[i].Handler(nullptr);
    break;
  }
  return TRUE;
}

// Works on a copy of the cached variable: the status for Index is read into the copy, which is
// then written back whole. A variable too short for the state structure is left as it was.
VOID RefreshDiskSecurityPage(UINT16 Index) {
  if (GetVariableCount() <= kVarDiskSecurity) return;
  UINTN size = 0;
  UINT8* copy = CopyCachedVariable(kVarDiskSecurity, &size);
  if (copy == nullptr) return;
  if (size >= kDiskSecurityStateSize) {
    ReadDiskSecurityStatus(copy, Index);
    SetCachedValue(kVarDiskSecurity, 0, size, copy);
  }
  SecureZeroMem(copy, size);  // the page's password fields are in it
  FreePoolAndClear(&copy);
}

BOOLEAN ActByKind(SetupControlRecord* Control, const SpecialControlRecord* Record, UINT16 Value) {
  switch (Record->Kind) {
    case kSpecialBootMenuItem:
      if (ResetPendingFlag) {
        SaveAndResetInstead();
      } else if (BootBlocked == 0) {
        PrepareConsole();
        BootMenuItem(Value, 0);
      }
      // TRUE is returned here also when BootBlocked kept the item from starting.
      return TRUE;
    case kSpecialExitAction: return RunExitAction(Value);
    case kSpecialDriverCallback:
      InvokeChangedCallback(reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Control->HiiHandle)), Value,
                            reinterpret_cast<UINT64>(Record));
      return FALSE;
    case kSpecialLegacyGroup: {
      SelectLegacyGroupByIndex(Value);
      // Without a current group the cached count becomes 0, so the count of an earlier group does
      // not stay behind.
      UINT16 count = CurrentLegacyGroup != nullptr ? CurrentLegacyGroup->LegacyDeviceCount : 0;
      SetCachedValue(kVarLegacyGroupDeviceCount, 0, sizeof count, &count);
      return FALSE;
    }
    case kSpecialDiskSecurity: RefreshDiskSecurityPage(Value); return FALSE;
    case kSpecialDriverHealthList: RebuildDriverHealthList(Value); return FALSE;
    case kSpecialDriverHealthAction: RunDriverHealthAction(Control, Value); return FALSE;
    default: return FALSE;
  }
}

// Each path of the '|' list in turn until one boots. *Prepared: the console was prepared.
BOOLEAN BootFirstPath(const SpecialControlRecord* Record, BOOLEAN* Prepared) {
  // One character more than the record's list, so a single path that fills the list still has room
  // for its terminator.
  CHAR16 path[kSpecialControlPathChars + 1];
  UINTN at = 0;
  while (at < kSpecialControlPathChars && Record->Paths[at] != 0) {
    UINTN length = 0;
    while (at + length < kSpecialControlPathChars && Record->Paths[at + length] != 0 &&
           Record->Paths[at + length] != kPathSeparator)
      ++length;
    // Empty entries are skipped: in "A||B" the second pass finds length 0 at index 2, steps over
    // the separator and goes on with B at index 3.
    if (length > 0) {
      memcpy(path, &Record->Paths[at], length * sizeof(CHAR16));
      path[length] = 0;
      if (!*Prepared) {
        PrepareConsole();
        *Prepared = TRUE;
      }
      if (!EFI_ERROR(BootFilePath(path))) return TRUE;
    }
    at += length;
    if (at < kSpecialControlPathChars && Record->Paths[at] == kPathSeparator) ++at;
  }
  return FALSE;
}

}  // namespace

BOOLEAN RunSpecialControlAction(SetupControlRecord* Control) {
  if (Control == nullptr) return FALSE;
  TextScreenBuffer* saved = SaveScreen();
  const SpecialControlRecord* record = nullptr;
  const UINT16 value = GetConditionCompareValue(Control, &record);
  if (value == kNoConditionValue || record == nullptr) {
    FreePoolAndClear(&saved);
    return FALSE;
  }
  if ((record->Flags & kSpecialControlByKind) != 0) {
    // The saved screen is released before the action, since the actions by kind do not restore it
    // and a boot may not return.
    FreePoolAndClear(&saved);
    return ActByKind(Control, record, value);
  }

  BOOLEAN result = FALSE;
  BOOLEAN failed = FALSE;
  BOOLEAN prepared = FALSE;
  if ((record->Flags & kSpecialControlBootFile) != 0) {
    if (ResetPendingFlag) {
      SaveAndResetInstead();
      result = TRUE;
    } else if (BootBlocked == 0) {
      PrepareConsole();
      prepared = TRUE;
      if (!EFI_ERROR(BootFirmwareFile(&record->VariableGuid))) {
        result = TRUE;
      } else {
        failed = TRUE;
      }
    }
  }
  // A record may carry both flags: the paths are then the fallback for a firmware file that did
  // not boot, and their outcome replaces the file's in failed.
  if ((record->Flags & kSpecialControlBootPaths) != 0 && !result) {
    if (ResetPendingFlag) {
      SaveAndResetInstead();
      result = TRUE;
      failed = FALSE;
    } else if (BootBlocked == 0) {
      result = BootFirstPath(record, &prepared);
      failed = !result;
    }
  }
  if (failed) {
    RestoreSavedScreen(saved);
    // Cleared so that the release below does not touch the buffer just handed to
    // RestoreSavedScreen.
    saved = nullptr;
    ShowModalMessageBox(&ConfirmationTable[kConfirmSecureBootShell], kMessageBoxOk);
  }
  FreePoolAndClear(&saved);
  return result;
}
