// The setup utility protocol.
#include "engine/session/SetupUtility.h"

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "engine/base/BaseLib.h"
#include "engine/base/EventUtil.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"
#include "engine/session/Confirmations.h"
#include "engine/session/ExitActions.h"
#include "engine/session/SessionSeams.h"
#include "uefi/Guids.h"

namespace {

// Stands for every failure of the message box: a null record, no post manager, a missing string or
// a display call that returned an error.
constexpr UINT8 kBoxFailed = 255;

// Filled by the first ShowMessageBoxByIds call that finds the protocol; a failed lookup leaves it
// null, so the next call tries again.
PostManagerProtocol* LocatedPostManager;

// Both pointers are read at the call, so a table the caller keeps does not follow a later change
// of either global.
EFI_STATUS EFIAPI GetVariableCacheTables(SetupCacheTables* Tables) {
  if (Tables == nullptr) return EFI_INVALID_PARAMETER;
  Tables->Cache = VariableCache;
  Tables->VariableTable = SetupData.VariableTable;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteVariableSlot(UINT32 Index, const VOID* Buffer, UINTN Size) {
  return WriteVariableByIndex(Index, Buffer, Size);
}

UINT8* EFIAPI ReadVariableSlot(UINT32 Index, UINTN* Size) { return ReadVariableByIndex(Index, Size); }

// The cache entry's own buffer, not a copy.
EFI_STATUS EFIAPI FindCachedVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT8** Buffer, UINTN* Size) {
  if (Name == nullptr || Guid == nullptr || Buffer == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 count = GetVariableCount();
  const UINTN cached = VariableSetCount(VariableCache);
  // The index reads the record list and the cache alike, so the smaller count ends the search:
  // with 30 records and 28 cache entries, only 0 to 27 are tried.
  for (UINT32 i = 0; i < count && i < cached; ++i) {
    const SetupVariableRecord* record = GetVariableRecord(i);
    // The name comparison is bounded because a record's name may fill its field without a
    // terminator.
    if (record == nullptr || CompareBytes(&record->Guid, Guid, sizeof(EFI_GUID)) != 0 ||
        CompareWideStringN(record->Name, Name, kVariableNameChars) != 0)
      continue;
    *Buffer = VariableCache[i].Buffer;
    *Size = static_cast<UINTN>(VariableCache[i].Size);
    // Success means the record was found; the entry's buffer may still be null, which the caller
    // has to check.
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

UINT64 EFIAPI GetUiStateMask() { return UiStateMask; }

// Keeps slot 6 callable and slots 7 to 9 at their positions.
UINTN EFIAPI ReservedSlot() { return 0; }

VOID EFIAPI ShowEditBoxSlot(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID TitleStringId, EFI_STRING_ID TextStringId,
                            CHAR16* Value, UINTN Size) {
  FormsUi.ShowEditBox(HiiHandle, TitleStringId, TextStringId, Value, Size);
}

// The profile files come from a removable drive: without a file-system volume the user is told
// to plug one in. The profile page itself belongs to the graphical setup, which has none yet, so
// the list goes again at once.
EFI_STATUS EFIAPI LaunchUserProfilePage(PROFILE_CALLBACK Callback) {
  UINT64 volumes = 0;
  const EFI_STATUS listed = SessionSeams.BuildVolumeList(&volumes);
  // Only the count matters here, so the list is released before the result is tested and neither
  // return path has to do it.
  SessionSeams.FreeVolumeList();
  if (EFI_ERROR(listed) || volumes == 0) {
    if (FormsUi.ShowMessageBoxText != nullptr)
      FormsUi.ShowMessageBoxText(const_cast<CHAR16*>(u"Unable to launch TARQ User Profile"),
                                 const_cast<CHAR16*>(u"Please ensure that USB flash drive with corresponding \n"
                                                     u"files is plugged in, and try again."),
                                 kMessageBoxOk, nullptr);
    return EFI_LOAD_ERROR;
  }
  // Tells a caller that a volume was there but no page opened, as against EFI_LOAD_ERROR for no
  // volume.
  return EFI_UNSUPPORTED;
}

// StandardDefaults is read at the call, so the set built last is the one loaded.
VOID EFIAPI LoadStandardDefaults() { LoadDefaults(StandardDefaults, nullptr); }

// Callers reach members by position, so this order must stay that of SetupUtilityProtocol. The
// table's address also serves ResetSetupUtilityState to recognise its own installation.
SetupUtilityProtocol SetupUtilityTable = {
    GetVariableCacheTables, WriteVariableSlot, ReadVariableSlot, ShowMessageBoxByIds,   FindCachedVariable,
    GetUiStateMask,         ReservedSlot,      ShowEditBoxSlot,  LaunchUserProfilePage, LoadStandardDefaults,
};

// The caller owns the returned string and frees it; after a failed read the result is null, with
// any buffer left behind released.
CHAR16* RecordString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  UINTN size = 0;
  CHAR16* text = nullptr;
  if (EFI_ERROR(GetHiiStringRetry(Handle, Id, &size, &text))) FreePoolAndClear(&text);
  return text;
}

}  // namespace

UINT8 EFIAPI ShowMessageBoxByIds(const MessageRecord* Record, UINT8 BoxType) {
  if (Record == nullptr) return kBoxFailed;
  if (LocatedPostManager == nullptr) {
    VOID* iface = nullptr;
    if (EFI_ERROR(EngineServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gPostManagerProtocolGuid), nullptr,
                                                              &iface)))
      return kBoxFailed;
    LocatedPostManager = static_cast<PostManagerProtocol*>(iface);
  }
  EFI_HII_HANDLE handle = reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Record->HiiHandle));
  CHAR16* title = RecordString(handle, Record->TitleStringId);
  CHAR16* text = RecordString(handle, Record->TextStringId);
  UINT8 chosen = kBoxFailed;
  // Preset to an error so that a missing title or text skips the display call and still passes
  // through both frees to return 255.
  EFI_STATUS status = EFI_NOT_FOUND;
  if (title != nullptr && text != nullptr && LocatedPostManager != nullptr)
    status = LocatedPostManager->DisplayMessageBox(title, text, BoxType, &chosen);
  FreePoolAndClear(&title);
  FreePoolAndClear(&text);
  // The status outranks the button: a value written to chosen by a failing call is dropped.
  return EFI_ERROR(status) ? kBoxFailed : chosen;
}

UINTN EFIAPI InstallSetupUtilityProtocol() {
  VOID* installed = nullptr;
  if (!EFI_ERROR(EngineServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gSetupUtilityProtocolGuid), nullptr,
                                                             &installed)))
    return EFI_ALREADY_STARTED;
  // InstallProtocolInterface takes the handle by address, so a local copy keeps
  // EngineServices.ImageHandle out of its reach.
  EFI_HANDLE handle = EngineServices.ImageHandle;
  EFI_STATUS status = EngineServices.BootServices->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&gSetupUtilityProtocolGuid), EFI_NATIVE_INTERFACE, &SetupUtilityTable);
  if (EFI_ERROR(status)) return status;
  // Signalled only after the install, so a listener can already locate the table. A failure
  // returned from here leaves the table installed.
  return SignalByProtocolInstall(&gSetupUtilityInstalledSignalGuid);
}

// The table lives in the driver's image: it leaves with the driver.
VOID ResetSetupUtilityState() {
  // Cleared ahead of the early return, so the pointer is forgotten even when there are no boot
  // services to uninstall with.
  LocatedPostManager = nullptr;
  VOID* installed = nullptr;
  EFI_BOOT_SERVICES* bs = EngineServices.BootServices;
  if (bs == nullptr || EngineServices.ImageHandle == nullptr) return;
  // The interface found on the handle must be this very table before it is removed; one that
  // another driver installed stays.
  if (!EFI_ERROR(bs->HandleProtocol(EngineServices.ImageHandle, const_cast<EFI_GUID*>(&gSetupUtilityProtocolGuid),
                                    &installed)) &&
      installed == &SetupUtilityTable)
    bs->UninstallProtocolInterface(EngineServices.ImageHandle, const_cast<EFI_GUID*>(&gSetupUtilityProtocolGuid),
                                   installed);
}
