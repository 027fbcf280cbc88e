// Device-path building on top of the base library's walkers.
#include "engine/base/DevicePathUtil.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "uefi/Guids.h"

namespace {

// The constant holds an end-entire node: type, subtype, then the length 4 stored low byte first.
// Both builders below copy it in as the last node, and its size, 4, is what they add to their
// allocations.
constexpr UINT8 kEndNode[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

}  // namespace

EFI_DEVICE_PATH_PROTOCOL* DevicePathOfHandle(EFI_HANDLE Handle) {
  if (Handle == nullptr) return nullptr;
  VOID* path = nullptr;
  // The interface pointer that comes back belongs to the handle, so callers must not free or edit
  // it. Any error becomes null, which the walk below takes as a path without nodes.
  EFI_STATUS status = PlatformServices.BootServices->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &path);
  if (EFI_ERROR(status)) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
}

DevicePathWalk StartDevicePathWalk(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit) {
  DevicePathWalk walk = {reinterpret_cast<const UINT8*>(Path), 0, 0, FALSE};
  if (Path == nullptr) return walk;
  UINTN body = DevicePathBodySize(Path, Limit);
  // With an end node the byte size counts it too; without one both sizes are the same.
  walk.WellFormed = DevicePathByteSize(Path, Limit) != body;
  // With nodes of 12 and 6 bytes before the end node, the body size is 18 and the byte size 22, so
  // Body becomes 18. Storing 0 otherwise keeps NextDevicePathNode from handing out the nodes that
  // precede a malformed one.
  walk.Body = walk.WellFormed ? body : 0;
  return walk;
}

BOOLEAN NextDevicePathNode(DevicePathWalk* Walk, const UINT8** Node, EFI_DEVICE_PATH_PROTOCOL* Header, UINTN* Length) {
  // Past this test Offset is below Body, so the subtraction in the length check further down can't
  // wrap.
  if (Walk == nullptr || Walk->Offset >= Walk->Body) return FALSE;
  const UINT8* at = Walk->Base + Walk->Offset;
  EFI_DEVICE_PATH_PROTOCOL header;
  memcpy(&header, at, sizeof header);
  UINTN length = DevicePathNodeLength(&header);
  // The size walk already proved every node before Body well-formed; this keeps the walk inside
  // Body whatever the caller did to the cursor.
  if (length < sizeof header || length > Walk->Body - Walk->Offset) {
    // Moving the cursor to the end makes later calls on the same walk return FALSE as well.
    Walk->Offset = Walk->Body;
    return FALSE;
  }
  Walk->Offset += length;
  if (Node != nullptr) *Node = at;
  if (Header != nullptr) *Header = header;
  if (Length != nullptr) *Length = length;
  return TRUE;
}

BOOLEAN IsWellFormedDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit) {
  return StartDevicePathWalk(Path, Limit).WellFormed;
}

EFI_DEVICE_PATH_PROTOCOL* AppendDevicePaths(const EFI_DEVICE_PATH_PROTOCOL* First,
                                            const EFI_DEVICE_PATH_PROTOCOL* Second) {
  UINTN first = DevicePathBodySize(First);
  UINTN second = DevicePathBodySize(Second);
  // Bodies of 12 and 6 bytes give a buffer of 22. The last 4 bytes come from the constant, not
  // from Second, so the result has an end node even when Second is null.
  UINT8* result = static_cast<UINT8*>(AllocateBuffer(first + second + sizeof kEndNode));
  if (result == nullptr) return nullptr;
  if (first != 0) memcpy(result, First, first);
  if (second != 0) memcpy(result + first, Second, second);
  memcpy(result + first + second, kEndNode, sizeof kEndNode);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(result);
}

EFI_DEVICE_PATH_PROTOCOL* AppendFilePathNode(EFI_HANDLE Handle, const CHAR16* FileName) {
  if (FileName == nullptr) return nullptr;
  // The terminating NUL is part of the node: "a.efi" takes 12 bytes of name, a node length of 16
  // and a buffer of 20 with the end node.
  UINTN nameSize = (WideStringLength(FileName) + 1) * sizeof(CHAR16);
  UINTN nodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + nameSize;
  if (nodeSize > 0xFFFF) return nullptr;  // a node length has 16 bits
  UINT8* node = static_cast<UINT8*>(AllocateBuffer(nodeSize + sizeof kEndNode));
  if (node == nullptr) return nullptr;
  auto* header = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(node);
  header->Type = MEDIA_DEVICE_PATH;
  header->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(header, nodeSize);
  memcpy(node + sizeof(EFI_DEVICE_PATH_PROTOCOL), FileName, nameSize);
  memcpy(node + nodeSize, kEndNode, sizeof kEndNode);
  // Without a handle the caller receives this buffer itself and has to free it.
  if (Handle == nullptr) return header;

  EFI_DEVICE_PATH_PROTOCOL* result = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* devicePath = DevicePathOfHandle(Handle);
  // The join copies the node, so the temporary buffer is freed afterwards whether or not there is
  // a result.
  if (devicePath != nullptr) result = AppendDevicePaths(devicePath, header);
  FreePoolAndClear(&node);
  return result;
}

BOOLEAN IsUsbDevicePath(EFI_HANDLE Handle) {
  DevicePathWalk walk = StartDevicePathWalk(DevicePathOfHandle(Handle));
  EFI_DEVICE_PATH_PROTOCOL node;
  // A match at any position counts, so a partition on a USB disk is found through the USB node
  // nearer the root of its path. A null handle or one without a path yields no nodes and ends in
  // FALSE.
  while (NextDevicePathNode(&walk, nullptr, &node, nullptr)) {
    if (node.Type == MESSAGING_DEVICE_PATH &&
        (node.SubType == MSG_USB_DP || node.SubType == MSG_USB_CLASS_DP || node.SubType == MSG_USB_WWID_DP)) {
      return TRUE;
    }
  }
  return FALSE;
}
