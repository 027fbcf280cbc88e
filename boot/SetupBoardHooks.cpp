// The setup-side board hook members.
#include "boot/SetupBoardHooks.h"

#include <cstring>

#include "BoardProtocols.h"
#include "EngineServices.h"
#include "SetupGuids.h"
#include "engine/BaseLib.h"
#include "engine/ExitActions.h"
#include "engine/HookMembers.h"
#include "engine/SetupUtility.h"

namespace {

constexpr UINT32 kCounterAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT8 kCsmFromSecureBoot = 2;
constexpr UINT8 kCsmDependents[5] = {0, 5, 5, 2, 5};

UINT8 CsmAtSetupStart;
BOOLEAN ForceCsmAtSetupStart;
EFI_EVENT BeforeSaveEvent;

EFI_RUNTIME_SERVICES* Rt() { return PlatformServices.RuntimeServices; }

EFI_STATUS ReadBytes(const CHAR16* Name, const EFI_GUID* Guid, VOID* Buffer, UINTN* Size) {
  return Rt()->GetVariable(const_cast<CHAR16*>(Name), const_cast<EFI_GUID*>(Guid), nullptr, Size, Buffer);
}

VOID Delete(const CHAR16* Name, const EFI_GUID* Guid) {
  Rt()->SetVariable(const_cast<CHAR16*>(Name), const_cast<EFI_GUID*>(Guid), 0, 0, nullptr);
}

// Once, at the first save of the session: the CSM setting follows the board's rules.
VOID EFIAPI AdjustCsmBeforeSave(EFI_EVENT Event, VOID* Context) {
  if (BeforeSaveEvent != nullptr) PlatformServices.BootServices->CloseEvent(BeforeSaveEvent);
  BeforeSaveEvent = nullptr;
  VOID* iface = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gSetupUtilityProtocolGuid),
                                                              nullptr, &iface)))
    return;
  SetupUtilityProtocol* utility = static_cast<SetupUtilityProtocol*>(iface);
  UINT8* setup = nullptr;
  UINTN setupSize = 0;
  UINT8* secureBoot = nullptr;
  UINTN secureBootSize = 0;
  if (EFI_ERROR(utility->FindCachedVariable(u"Setup", &gSetupVariableGuid, &setup, &setupSize)) || setup == nullptr ||
      setupSize <= kSetupCsmDependents + sizeof kCsmDependents)
    return;
  utility->FindCachedVariable(u"SecureBootSetup", &gSecureBootSetupVariableGuid, &secureBoot, &secureBootSize);
  if (setup[kSetupCsmChoice] != 0) {
    setup[kSetupCsm] = setup[kSetupCsmChoice];
  } else {
    setup[kSetupCsm] = secureBoot != nullptr && secureBootSize > 0 && secureBoot[0] == 1 ? kCsmFromSecureBoot : 1;
    memcpy(setup + kSetupCsmDependents, kCsmDependents, sizeof kCsmDependents);
    if (ForceCsmAtSetupStart) setup[kSetupCsm] = 1;
  }
  if (CsmAtSetupStart == kCsmFromSecureBoot && setup[kSetupCsm] == 1) {
    Delete(u"DefaultBootOrder", &gDefaultBootOrderVariableGuid);
    Delete(u"DefaultLegacyDevOrder", &gDefaultLegacyDevOrderVariableGuid);
  }
}

}  // namespace

UINTN EFIAPI ReadCsmStateOnSetupStart() {
  Delete(u"VgaNotFoundFlag", &gSetupVariableGuid);
  UINT8 setup[kSetupRecordBytes];
  UINTN size = sizeof setup;
  CsmAtSetupStart =
      EFI_ERROR(ReadBytes(u"Setup", &gSetupVariableGuid, setup, &size)) || size <= kSetupCsm ? 1 : setup[kSetupCsm];
  UINT8 force = 0;
  size = sizeof force;
  EFI_STATUS forced = ReadBytes(u"ForceCsmEnable", &gSetupVariableGuid, &force, &size);
  ForceCsmAtSetupStart = !EFI_ERROR(forced) || forced == EFI_BUFFER_TOO_SMALL;
  if (BeforeSaveEvent != nullptr) return 0;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  if (EFI_ERROR(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AdjustCsmBeforeSave, nullptr, &BeforeSaveEvent)))
    return 0;
  VOID* registration = nullptr;
  bs->RegisterProtocolNotify(const_cast<EFI_GUID*>(&gBeforeSaveSignalGuid), BeforeSaveEvent, &registration);
  return 0;
}

UINTN EFIAPI CallSetupEntryProtocol() {
  VOID* iface = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gOsLoaderProtocolGuid), nullptr,
                                                              &iface)) ||
      iface == nullptr)
    return 0;
  OS_LOADER_PROTOCOL* loader = static_cast<OS_LOADER_PROTOCOL*>(iface);
  if (loader->SetupEntry != nullptr) loader->SetupEntry(loader);
  return 0;
}

UINTN EFIAPI CountSettingUpdates() {
  UINT32 count = 0;
  UINTN size = sizeof count;
  if (EFI_ERROR(ReadBytes(kSetUpdateCountVariableName, &gSetUpdateCountVariableGuid, &count, &size)) ||
      size != sizeof count)
    count = 0;
  ++count;
  Rt()->SetVariable(const_cast<CHAR16*>(kSetUpdateCountVariableName),
                    const_cast<EFI_GUID*>(&gSetUpdateCountVariableGuid), kCounterAttributes, sizeof count, &count);
  return 0;
}

VOID ResetSetupBoardHookState() {
  if (BeforeSaveEvent != nullptr && PlatformServices.BootServices != nullptr)
    PlatformServices.BootServices->CloseEvent(BeforeSaveEvent);
  BeforeSaveEvent = nullptr;
  CsmAtSetupStart = 0;
  ForceCsmAtSetupStart = FALSE;
}
