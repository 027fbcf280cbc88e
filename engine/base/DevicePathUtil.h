// Building and walking device paths: the one bounded walk over a path's nodes, joining two paths,
// file-path nodes, and the USB test of a handle.
#pragma once

#include "engine/base/BaseLib.h"
#include "uefi/DevicePath.h"
#include "uefi/UefiBase.h"

// ---- walking -----------------------------------------------------------------------------------
//
// Every walk over a path's nodes goes through this one: a path is well-formed when its nodes end
// in an end-entire node within Limit bytes (the base library's size rules: a node of type 0,
// shorter than 4 bytes or crossing Limit is malformed). A path that is not well-formed gives no
// nodes at all, so no walk reads past a path whose end it cannot find.

struct DevicePathWalk {
  const UINT8* Base;
  UINTN Body;          // bytes of the nodes before the end node; 0 for a malformed path
  UINTN Offset;        // of the next node
  BOOLEAN WellFormed;  // the nodes end in an end-entire node within the limit
};

// A walk over Path (null: no nodes, not well-formed).
DevicePathWalk StartDevicePathWalk(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit = MAX_UINTN);
// The next node before the end node: *Node its first byte (read its fields with memcpy), *Header
// a copy of its header, *Length its length (4 or more). FALSE when the nodes are used up.
BOOLEAN NextDevicePathNode(DevicePathWalk* Walk, const UINT8** Node, EFI_DEVICE_PATH_PROTOCOL* Header, UINTN* Length);
// Whether Path ends in an end-entire node within Limit bytes.
BOOLEAN IsWellFormedDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit = MAX_UINTN);

// ---- building ----------------------------------------------------------------------------------

// The device path installed on the handle (not a copy), or null.
EFI_DEVICE_PATH_PROTOCOL* DevicePathOfHandle(EFI_HANDLE Handle);

// New path: First without its end node followed by the whole of Second. With one of them null,
// a copy of the other; both null, a lone end node. Null on a failed allocation.
EFI_DEVICE_PATH_PROTOCOL* AppendDevicePaths(const EFI_DEVICE_PATH_PROTOCOL* First,
                                            const EFI_DEVICE_PATH_PROTOCOL* Second);
// A media file-path node for FileName and an end node; with a handle, that handle's device path
// with the node appended. Null when the allocation fails or the handle has no device path.
EFI_DEVICE_PATH_PROTOCOL* AppendFilePathNode(EFI_HANDLE Handle, const CHAR16* FileName);
// Whether the handle's device path holds a USB, USB class or USB WWID messaging node.
BOOLEAN IsUsbDevicePath(EFI_HANDLE Handle);
