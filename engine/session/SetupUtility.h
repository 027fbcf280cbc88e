// The setup utility protocol: the table through which board drivers and the board's own setup
// pages reach the running setup (the value cache, its message box, the edit box, the user-profile
// page and the standard defaults). Installed when the graphical setup starts; it stays for the rest
// of the boot, and its members reach live engine state, so callers use them only while setup runs.
#pragma once

#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "uefi/UefiBase.h"

struct MessageRecord;  // textui/TextMessageBox.h

inline constexpr EFI_GUID gSetupUtilityProtocolGuid = {
    0x451175CF, 0x377B, 0x4BBC, {0xB0, 0xC3, 0xF5, 0x92, 0xC4, 0x92, 0x08, 0x71}};
inline constexpr EFI_GUID gSetupUtilityInstalledSignalGuid = {
    0x56A12F31, 0x1AE8, 0x47E8, {0xAB, 0x28, 0x4A, 0xAF, 0x6B, 0xDA, 0xA8, 0x34}};

// What slot 0 hands out: the live value cache and the live variable table.
struct SetupCacheTables {
  VariableCacheEntry* Cache;
  UINT8* VariableTable;
};

// No member takes the interface itself.
struct SetupUtilityProtocol {
  EFI_STATUS(EFIAPI* GetVariableCacheTables)(SetupCacheTables* Tables);                    // 0
  EFI_STATUS(EFIAPI* WriteVariableByIndex)(UINT32 Index, const VOID* Buffer, UINTN Size);  // 1
  UINT8*(EFIAPI* ReadVariableByIndex)(UINT32 Index, UINTN* Size);                          // 2
  UINT8(EFIAPI* ShowMessageBoxByIds)(const MessageRecord* Record, UINT8 BoxType);          // 3
  EFI_STATUS(EFIAPI* FindCachedVariable)(const CHAR16* Name, const EFI_GUID* Guid, UINT8** Buffer,
                                         UINTN* Size);  // 4
  UINT64(EFIAPI* GetUiStateMask)();                     // 5
  UINTN(EFIAPI* Reserved)();                            // 6
  VOID(EFIAPI* ShowEditBox)
  (EFI_HII_HANDLE HiiHandle, EFI_STRING_ID TitleStringId, EFI_STRING_ID TextStringId, CHAR16* Value, UINTN Size);  // 7
  EFI_STATUS(EFIAPI* LaunchUserProfilePage)(PROFILE_CALLBACK Callback);                                            // 8
  VOID(EFIAPI* LoadStandardDefaults)();                                                                            // 9
};
static_assert(sizeof(SetupUtilityProtocol) == 10 * 8);

// HOOK_SETUP_START member: installs the table on the driver's image handle and signals that it is
// there. A second install fails and leaves the first in place.
UINTN EFIAPI InstallSetupUtilityProtocol();

// The message box of slot 3: the record's title and text strings shown by the post manager's
// message box; 255 without the post manager or its strings, else the chosen button.
UINT8 EFIAPI ShowMessageBoxByIds(const MessageRecord* Record, UINT8 BoxType);

// The driver's teardown: forgets the located post manager.
VOID ResetSetupUtilityState();
