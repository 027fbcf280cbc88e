// The setup's exit actions on the value cache: discard the changes, load a defaults set, save
// every variable (the boot and driver orders turned back into whole UEFI orders, the legacy
// groups rewritten), save and reset, exit without saving. Each tells other drivers by a signal
// and a hook; the confirming forms ask with a row of ConfirmationTable first, and any answer but
// Yes leaves everything unchanged.
#pragma once

#include "engine/hooks/HookDefaults.h"  // LoadDefaults
#include "engine/session/Confirmations.h"
#include "engine/values/VariableCache.h"
#include "uefi/UefiBase.h"

// Signals of the exit actions (a null interface installed and removed again under the GUID).
inline constexpr EFI_GUID gAfterDiscardChangesSignalGuid = {
    0xAD138458, 0xC1BF, 0x4D2A, {0xA8, 0x06, 0x6D, 0xFD, 0xA0, 0x04, 0x02, 0x4F}};
inline constexpr EFI_GUID gAfterLoadDefaultsSignalGuid = {
    0x855FBEB3, 0x0535, 0x4A69, {0x9B, 0x6C, 0x2A, 0x90, 0xE5, 0x73, 0x97, 0x07}};
inline constexpr EFI_GUID gBeforeSaveSignalGuid = {
    0xF7AE935C, 0xE0CF, 0x42C6, {0xA6, 0x34, 0xE9, 0x2D, 0x73, 0xAE, 0xB1, 0x07}};
inline constexpr EFI_GUID gAfterSaveSignalGuid = {
    0xD84BEFF0, 0x159A, 0x4B60, {0x9A, 0xB9, 0xAC, 0x5C, 0x47, 0x4B, 0xD3, 0xB1}};
inline constexpr EFI_GUID gBootOrderChangedSignalGuid = {
    0x1B6BC809, 0xC986, 0x4937, {0x93, 0x4F, 0x1E, 0xA5, 0x86, 0x22, 0xFE, 0x50}};
// "DisabledDevs": the device paths of the legacy devices set to "Disabled", one after another.
inline constexpr EFI_GUID gDisabledDevsVariableGuid = {
    0xB4909CF3, 0x7B93, 0x4751, {0x9B, 0xD8, 0x5B, 0xA8, 0x22, 0x0B, 0x9B, 0xB2}};
inline constexpr CHAR16 kDisabledDevsVariableName[] = u"DisabledDevs";

// A save that needs a reset was made while this setup runs (cleared when setup ends).
extern BOOLEAN SaveResetRequested;

// Rebuilds the whole cache from storage after the "Load Previous Values" question when Confirm
// is set: an answer other than Yes comes back as its (non-zero) byte. The language of setup
// entry is written back to storage, the legacy group being edited is found again, the RETRIEVE
// callbacks run. Otherwise the status of the after-discard signal.
EFI_STATUS DiscardChanges(BOOLEAN Confirm);

// LoadDefaults (engine/hooks/HookDefaults.h): copies DefaultsSet into the cache, after the
// confirmation record when one is given; a question whose driver sets its own default is left to
// that driver. The machine is reset when setup ends.

// Writes every variable of the cache (the save walk); the graphical setup's save. Nothing is
// written when a no-submit condition holds (EFI_ABORTED). A write that fails does not stop the
// walk: the walk goes on and the status of the first failed write is returned (EFI_SUCCESS when
// every write succeeded).
EFI_STATUS SaveAllSetupVariables();

// The text-mode save: Confirmation (or null) must be answered Yes, then SaveAllSetupVariables.
// TRUE when every variable was written; *WriteStatus (optional) receives the walk's status
// (EFI_SUCCESS when the question was not answered Yes and nothing ran).
BOOLEAN SaveChanges(const MessageRecord* Confirmation, EFI_STATUS* WriteStatus = nullptr);

// SaveChanges with "Save & reset"; only after a whole save is the machine reset when setup ends.
BOOLEAN SaveAndReset(EFI_STATUS* WriteStatus = nullptr);

// Tells the user in a box that a save left values unwritten (WriteStatus of a walk that failed; a
// no-submit condition, EFI_ABORTED, has shown its own). Nothing for a save that succeeded.
VOID ReportFailedSave(EFI_STATUS WriteStatus);

// "Exit Without Saving": on Yes the changes are discarded (a reset a save-and-reset asked for
// stays pending) and TRUE is returned.
BOOLEAN ExitWithoutSaving();

// The driver's teardown.
VOID ResetExitActionState();
