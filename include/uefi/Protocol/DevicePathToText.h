// Device Path To Text: the text form of device paths and of single nodes.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/UefiBase.h"

// Both return a pool string the caller frees, or null when the memory cannot be had.
// DisplayOnly: the shorter form meant for people (optional fields left out).
// AllowShortcuts: the named forms of well-known nodes (Keyboard(0), UsbMassStorage(...), ...).
typedef CHAR16*(EFIAPI* EFI_DEVICE_PATH_TO_TEXT_NODE)(IN const EFI_DEVICE_PATH_PROTOCOL* DeviceNode,
                                                      IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts);
typedef CHAR16*(EFIAPI* EFI_DEVICE_PATH_TO_TEXT_PATH)(IN const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                      IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts);

struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_TO_TEXT_NODE ConvertDeviceNodeToText;
  EFI_DEVICE_PATH_TO_TEXT_PATH ConvertDevicePathToText;
};
static_assert(sizeof(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL) == 16);
