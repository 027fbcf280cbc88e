// What the platform's other parts (board, loader, events) need of the protocol database beyond the
// service-table members that Services.h lists.
#pragma once

#include <cstdint>

#include "uefi/UefiSpec.h"

namespace hosted::handles {

// The small number a handle carries in the event log ("handle": 7), stable for the boot;
// 0 for something that is not a handle.
int64_t Number(EFI_HANDLE handle);

// The interface of the protocol on its first handle, or null: LocateProtocol without a service
// entry, for the platform's pumps (which run inside other services).
void* FirstInterface(const EFI_GUID& protocol);

// For CloseEvent: drops the protocol notifications registered with the event.
void ForgetEvent(EFI_EVENT event);

}  // namespace hosted::handles
