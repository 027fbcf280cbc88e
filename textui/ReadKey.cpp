// The timed key read.
#include "textui/ReadKey.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/EventUtil.h"
#include "textui/TextAction.h"
#include "uefi/Protocol/SimpleTextInEx.h"

namespace {

// A record with the exposed bit and neither scan code nor character: a shift or lock change only.
BOOLEAN IsToggleOnlyRecord(const KeyEventRecord& Key) {
  return (Key.KeyToggleState & EFI_KEY_STATE_EXPOSED) != 0 && Key.ScanCode == 0 && Key.UnicodeChar == 0;
}

}  // namespace

EFI_STATUS ReadKeyWithTimeout(KeyEventRecord* Key) {
  if (Key == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SYSTEM_TABLE* st = PlatformServices.SystemTable;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  if (st == nullptr || bs == nullptr) return EFI_NOT_READY;

  BOARD_KEY_INPUT_PROTOCOL* keys = nullptr;
  EFI_STATUS status = bs->HandleProtocol(st->ConsoleInHandle, const_cast<EFI_GUID*>(&gBoardKeyInputProtocolGuid),
                                         reinterpret_cast<VOID**>(&keys));
  if (EFI_ERROR(status)) return status;
  if (keys == nullptr) return EFI_NOT_READY;

  EFI_EVENT timer = nullptr;
  status = CreateTimerEvent(&timer, nullptr, nullptr, TimerRelative, kKeyWaitTimeout, TPL_CALLBACK);
  if (EFI_ERROR(status)) return status;
  EFI_EVENT waits[2] = {keys->WaitForKey, timer};
  UINTN index = 0;
  status = bs->WaitForEvent(2, waits, &index);
  CloseEventAndClear(&timer);
  if (EFI_ERROR(status)) return status;
  if (index == 1) return EFI_NOT_READY;

  status = keys->ReadKey(keys, Key);
  if (EFI_ERROR(status)) return status;
  if (IsToggleOnlyRecord(*Key)) return EFI_NOT_READY;

  // Keys that queued up while nobody read (auto-repeat) are dropped, so one press is one action.
  for (;;) {
    KeyEventRecord drained;
    memset(&drained, 0, sizeof(drained));
    if (EFI_ERROR(keys->ReadKey(keys, &drained)) || IsToggleOnlyRecord(drained)) break;
  }
  return status;
}
