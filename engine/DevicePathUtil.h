// Building device paths: joining two paths, file-path nodes, and the USB test of a handle.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/UefiBase.h"

// New path: First without its end node followed by the whole of Second. With one of them null,
// a copy of the other; both null, a lone end node. Null on a failed allocation.
EFI_DEVICE_PATH_PROTOCOL* AppendDevicePaths(const EFI_DEVICE_PATH_PROTOCOL* First,
                                            const EFI_DEVICE_PATH_PROTOCOL* Second);
// A media file-path node for FileName and an end node; with a handle, that handle's device path
// with the node appended. Null when the allocation fails or the handle has no device path.
EFI_DEVICE_PATH_PROTOCOL* AppendFilePathNode(EFI_HANDLE Handle, const CHAR16* FileName);
// Whether the handle's device path holds a USB, USB class or USB WWID messaging node.
BOOLEAN IsUsbDevicePath(EFI_HANDLE Handle);
