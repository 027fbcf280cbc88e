// What the platform's other parts (board, loader, events) need of the protocol database beyond the
// service-table members that Services.h lists.
#pragma once

#include <cstdint>
#include <functional>

#include "uefi/UefiSpec.h"

namespace hosted::handles {

// The small number a handle carries in the event log ("handle": 7), stable for the boot;
// 0 for something that is not a handle.
int64_t Number(EFI_HANDLE handle);

// There is no driver-binding model: ConnectController and DisconnectController ask the board.
// Without a connect hook a connect finds no driver (EFI_NOT_FOUND); without a disconnect hook
// a disconnect succeeds without stopping anything, so opens BY_DRIVER stay in place.
// Hooks are forgotten when a boot starts; set them after PlatformStart.
using ConnectHook = std::function<EFI_STATUS(EFI_HANDLE controller, EFI_HANDLE* driverImages,
                                             EFI_DEVICE_PATH_PROTOCOL* remainingPath, bool recursive)>;
using DisconnectHook = std::function<EFI_STATUS(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child)>;
void SetConnectHook(ConnectHook hook);
void SetDisconnectHook(DisconnectHook hook);

// For CloseEvent: drops the protocol notifications registered with the event.
void ForgetEvent(EFI_EVENT event);

}  // namespace hosted::handles
