// One-shot protocol signals and timer events.
#pragma once

#include "uefi/UefiSpec.h"

// Tells the listeners of a GUID that something happened: installs a null interface with that GUID
// on a new handle and uninstalls it at once (through PlatformServices).
EFI_STATUS SignalByProtocolInstall(const EFI_GUID* Guid);
// The same through EngineServices.
EFI_STATUS SignalByProtocolInstallAlt(const EFI_GUID* Guid);
// A timer event (notify-signal when a notify function is given), armed with SetTimer(Type, Time in
// 100-ns units). When SetTimer fails the event is closed and *Event cleared.
EFI_STATUS CreateTimerEvent(EFI_EVENT* Event, EFI_EVENT_NOTIFY NotifyFunction, VOID* Context, EFI_TIMER_DELAY Type,
                            UINT64 TriggerTime, EFI_TPL NotifyTpl);
// Closes the event and clears the variable; nothing for a null pointer or a null event.
VOID CloseEventAndClear(EFI_EVENT* Event);
// Event notification that stores 1 into the byte the context points to (countdowns, time-outs).
VOID EFIAPI SetByteFlagCallback(EFI_EVENT Event, VOID* Context);
