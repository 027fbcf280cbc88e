// Protocol signals and timer events.
#include "engine/base/EventUtil.h"

#include "EngineServices.h"

namespace {

EFI_STATUS SignalThrough(EFI_BOOT_SERVICES* BootServices, const EFI_GUID* Guid) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  // A null handle asks the install call to create a new one and store it here.
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = BootServices->InstallProtocolInterface(&handle, Guid, EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(status)) return status;
  // The install has already signalled the registered listeners, so the result of this call is not
  // passed on. Removing the handle's only protocol also frees the handle, so repeated signals
  // leave none behind.
  BootServices->UninstallProtocolInterface(handle, Guid, nullptr);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS SignalByProtocolInstall(const EFI_GUID* Guid) { return SignalThrough(PlatformServices.BootServices, Guid); }

EFI_STATUS SignalByProtocolInstallAlt(const EFI_GUID* Guid) { return SignalThrough(EngineServices.BootServices, Guid); }

EFI_STATUS CreateTimerEvent(EFI_EVENT* Event, EFI_EVENT_NOTIFY NotifyFunction, VOID* Context, EFI_TIMER_DELAY Type,
                            UINT64 TriggerTime, EFI_TPL NotifyTpl) {
  if (Event == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  // EVT_NOTIFY_SIGNAL requires a notify function, so a timer without one is created plain and can
  // be waited on or checked instead.
  UINT32 eventType = NotifyFunction != nullptr ? EVT_TIMER | EVT_NOTIFY_SIGNAL : EVT_TIMER;
  EFI_STATUS status = bs->CreateEvent(eventType, NotifyTpl, NotifyFunction, Context, Event);
  if (EFI_ERROR(status)) return status;
  status = bs->SetTimer(*Event, Type, TriggerTime);
  // The close doesn't touch status, so the caller still gets the SetTimer error.
  if (EFI_ERROR(status)) CloseEventAndClear(Event);
  return status;
}

VOID CloseEventAndClear(EFI_EVENT* Event) {
  if (Event == nullptr || *Event == nullptr) return;
  PlatformServices.BootServices->CloseEvent(*Event);
  *Event = nullptr;
}

VOID EFIAPI SetByteFlagCallback(EFI_EVENT Event, VOID* Context) {
  // The volatile store keeps the compiler from dropping or delaying the write; code that polls the
  // byte needs a volatile read too.
  if (Context != nullptr) *static_cast<volatile UINT8*>(Context) = 1;
}
