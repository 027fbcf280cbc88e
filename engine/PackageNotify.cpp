// Package notifications and the dynamic page counter.
#include "engine/PackageNotify.h"

#include "EngineServices.h"
#include "engine/VariableCache.h"

UINT64 DynamicPageCounter;

VOID ResetPackageNotifyState() { DynamicPageCounter = 0; }

// The package-notification layer provides this; until then a change is accepted and not queued.
EFI_STATUS EFIAPI OnFormPackageNotify(UINT8 PackageType, const EFI_GUID* PackageGuid,
                                      const EFI_HII_PACKAGE_HEADER* Package, EFI_HII_HANDLE Handle,
                                      EFI_HII_DATABASE_NOTIFY_TYPE NotifyType) {
  return EFI_SUCCESS;
}

EFI_STATUS StoreDynamicPageCount() {
  UINT64 value = DynamicPageCounter;
  EFI_STATUS status = EngineServices.RuntimeServices->SetVariable(
      const_cast<CHAR16*>(u"DynamicPageCount"), const_cast<EFI_GUID*>(&gDynamicPageCountGuid),
      EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(value), &value);
  ReloadCachedVariable(kVarFormsetPageCount);
  return status;
}
