// The serial console: the terminals on serial ports.
#include "boot/post/SerialConsole.h"

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DevicePathUtil.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/SimpleTextOut.h"

namespace {

// Whether the handle's device path runs through a UART: the terminal over a serial port.
BOOLEAN IsSerialTerminal(EFI_HANDLE Handle) {
  // The walk copies each node's header into a local and steps by node, so the UART may sit
  // anywhere in the path, with vendor or terminal nodes after it.
  DevicePathWalk walk = StartDevicePathWalk(DevicePathOfHandle(Handle));
  const UINT8* node = nullptr;
  EFI_DEVICE_PATH_PROTOCOL header;
  UINTN length = 0;
  while (NextDevicePathNode(&walk, &node, &header, &length)) {
    // Both fields have to match, because sub-type numbers are reused under other device path
    // types.
    if (header.Type == MESSAGING_DEVICE_PATH && header.SubType == MSG_UART_DP) return TRUE;
  }
  return FALSE;
}

}  // namespace

VOID WriteSerialConsoleLine(const CHAR16* Text) {
  if (Text == nullptr) return;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  // A failed search, which includes finding no text output at all, returns with no buffer to free.
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiSimpleTextOutProtocolGuid), nullptr,
                                       &count, &handles)))
    return;
  for (UINTN i = 0; i < count; i++) {
    if (!IsSerialTerminal(handles[i])) continue;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], const_cast<EFI_GUID*>(&gEfiSimpleTextOutProtocolGuid),
                                     reinterpret_cast<VOID**>(&out))) ||
        out == nullptr)
      continue;
    // With the cursor at column 12 a line end goes out first; at column 0, or without a Mode
    // record, none does, so no blank line appears.
    if (out->Mode != nullptr && out->Mode->CursorColumn != 0) out->OutputString(out, u"\r\n");
    out->OutputString(out, Text);
    out->OutputString(out, u"\r\n");
  }
  // The handle buffer comes from pool and belongs to the caller; the loop only uses continue, so
  // this line is always reached.
  FreePoolAndClear(&handles);
}
