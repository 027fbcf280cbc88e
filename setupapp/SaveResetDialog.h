// The save & reset dialog and the change log of the graphical setup: before anything is written,
// the dialog lists every setting whose value differs from the one it had when the session started
// (prompt, old value text, new value text); its Ok saves every setup variable, then keeps that
// list with a timestamp in "BiosEventLog" and ends the session with a reset. The "Last modified"
// popup shows the list the previous save kept.
#pragma once

#include "SetupDataLayout.h"
#include "UiElementNode.h"
#include "uefi/UefiBase.h"

// "BiosEventLog": UTF-16 lines, each ended by a zero character, the timestamp line first; only the
// changes of the last save that found any. Other programs (the OS) may write it too.
inline constexpr EFI_GUID gBiosEventLogVariableGuid = {
    0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}};
inline constexpr CHAR16 kBiosEventLogVariableName[] = u"BiosEventLog";
constexpr UINT32 kBiosEventLogAttributes = 7;
// The line a list shows when there is nothing to list.
inline constexpr CHAR16 kNoChangesLine[] = u"You have not made any changes to the BIOS settings.";
// A change line (and a stored line shown) is cut to this many characters.
constexpr UINTN kChangeLineChars = 99;
// A stored log longer than this is not read (it is not one the setup wrote).
constexpr UINTN kStoredLogMaxBytes = 256 * 1024;
// An option list shows at most this many lines.
constexpr UINTN kListLinesMax = 255;

// ---- the trees ---------------------------------------------------------------------------------------

// The dialog's ten nodes (one array; the root first), the list filled by FillChangeListCallback,
// Ok with OnSaveResetOk, Cancel back to the current page.
EFI_STATUS BuildSaveResetDialog(UiElementNode** Nodes);
// The "Last modified" popup's nine nodes, the list filled by FillStoredLogCallback.
EFI_STATUS BuildLastModifiedPopup(UiElementNode** Nodes);

// ---- the handlers --------------------------------------------------------------------------------------

// Request -1 builds the change log and fills the list's record with its lines (or the no-change
// line); other requests do nothing. Returns 0.
UINTN EFIAPI FillChangeListCallback(UiDataRecord* Record, UINT32 Request);
// Request -1 fills the list's record with the lines of the stored "BiosEventLog" (or the no-change
// line when it is missing, empty or unreadable). Returns 0.
UINTN EFIAPI FillStoredLogCallback(UiDataRecord* Record, UINT32 Request);
// The dialog's Ok: every setup variable saved; after a whole save the change log stored (when it
// found changes), the session ended and a reset asked for. A save that left values unwritten
// keeps the session and tells the user.
UINTN EFIAPI OnSaveResetOk(UiDataRecord* Record);
// The dialog's Cancel: the current page again (the backdrop while the model has none).
UINTN EFIAPI OnSaveResetCancel(UiDataRecord* Record);

// ---- the change log --------------------------------------------------------------------------------

struct ChangeLogState {
  // The lines found by the last build (each a pool text), with a hash of each for the duplicate test.
  CHAR16** Lines;
  UINT32* Hashes;
  UINTN Count;
  UINTN Capacity;
  // What Ok stores: the timestamp line and the lines, each with its zero; LogSize in bytes.
  CHAR16* Log;
  UINTN LogSize;
  BOOLEAN ChangesFound;
  // The texts the two lists show (their item records point at them).
  CHAR16** ListLines;
  UINTN ListCount;
  CHAR16** StoredLines;
  UINTN StoredCount;
};
extern ChangeLogState ChangeLog;

// A fresh log of every setting of the main and network formsets' pages that differs from the
// session's entry snapshot; EFI_OUT_OF_RESOURCES when memory ran out (the log holds what was found).
EFI_STATUS BuildChangedSettingsLog();
// Whether an identical line is in the log's lines already.
BOOLEAN IsChangeLineListed(const CHAR16* Line);
// The text moved left over its leading blanks (Length characters at most are looked at).
VOID TrimLeadingSpaces(CHAR16* Text, UINTN Length);
// The index of the option whose value equals the control's cached value; 0 when none does.
UINTN FindOptionIndexOfValue(const SetupControlRecord* Control, const UINT64* Values, UINTN Count);
// A fresh 42-byte text of Value: hexadecimal for base 16, else decimal.
CHAR16* FormatNumericText(UINT8 Base, UINT64 Value);

// The lines of a stored log of Size bytes: split at its zero characters (a last line without one
// counts too), empty lines left out, each cut to kChangeLineChars; at most kListLinesMax lines.
// *Lines and *Count replace what they held (FreeLogLines). EFI_OUT_OF_RESOURCES when memory ran
// out (the lines made so far are kept).
EFI_STATUS SplitStoredLog(const UINT8* Bytes, UINTN Size, CHAR16*** Lines, UINTN* Count);
VOID FreeLogLines(CHAR16*** Lines, UINTN* Count);

// The driver's teardown: every buffer of the log and the lists freed, the state as loaded.
VOID ResetSaveResetDialogState();
