/*
 * Passes board key-input calls on to the console's Simple Text Input Ex. Install finds that
 * console, stores it in gStandIn and publishes the protocol there. The functions turn the caller's
 * This into the console through ConsoleOf; ReadKey also converts the key data, while the others
 * forward their arguments unchanged.
 */
#include "firmware/loader/KeyStandIn.h"

#include <cstring>

#include "KeyEvent.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/SimpleTextInEx.h"

namespace keystandin {
namespace {

struct StandIn {
  BOARD_KEY_INPUT_PROTOCOL Protocol;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Console;
};

StandIn gStandIn = {};

// Takes an untyped pointer because callers arrive with two protocol types. It only compares the
// address, so a foreign pointer is never dereferenced and yields null.
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* ConsoleOf(const VOID* This) {
  return This == &gStandIn.Protocol ? gStandIn.Console : nullptr;
}

EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, BOOLEAN ExtendedVerification) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* console = ConsoleOf(This);
  return console != nullptr ? console->Reset(console, ExtendedVerification) : EFI_INVALID_PARAMETER;
}

// The console's key with its shift and toggle states as the board's record.
EFI_STATUS EFIAPI ReadKey(BOARD_KEY_INPUT_PROTOCOL* This, KeyEventRecord* Key) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* console = ConsoleOf(This);
  if (console == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
  EFI_KEY_DATA data = {};
  EFI_STATUS status = console->ReadKeyStrokeEx(console, &data);
  // With no key waiting the console's EFI_NOT_READY goes back as it is, and Key stays untouched.
  if (EFI_ERROR(status)) return status;
  // Clears the record first, so whatever is not set below reads as zero.
  std::memset(Key, 0, sizeof *Key);
  Key->ScanCode = data.Key.ScanCode;
  Key->UnicodeChar = data.Key.UnicodeChar;
  Key->KeyShiftState = data.KeyState.KeyShiftState;
  Key->KeyToggleState = data.KeyState.KeyToggleState;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_TOGGLE_STATE* State) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* console = ConsoleOf(This);
  return console != nullptr ? console->SetState(console, State) : EFI_INVALID_PARAMETER;
}

// The registration lives in the console, which calls Function itself; the returned Handle is the
// console's and is valid only for UnregisterKeyNotify.
EFI_STATUS EFIAPI RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_DATA* KeyData,
                                    EFI_KEY_NOTIFY_FUNCTION Function, VOID** Handle) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* console = ConsoleOf(This);
  return console != nullptr ? console->RegisterKeyNotify(console, KeyData, Function, Handle) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, VOID* Handle) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* console = ConsoleOf(This);
  return console != nullptr ? console->UnregisterKeyNotify(console, Handle) : EFI_INVALID_PARAMETER;
}

// The console's Simple Text Input Ex: on the console-in handle, or (where the shell has put its own
// console-in there) the console splitter's, the one handle with the protocol and no device path,
// else the first keyboard's.
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* FindConsole(EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* bs = SystemTable->BootServices;
  EFI_GUID* guid = const_cast<EFI_GUID*>(&gEfiSimpleTextInputExProtocolGuid);
  VOID* console = nullptr;
  if (!EFI_ERROR(bs->HandleProtocol(SystemTable->ConsoleInHandle, guid, &console)))
    return static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(console);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, guid, nullptr, &count, &handles))) return nullptr;
  console = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    VOID* path = nullptr;
    // Only the failure matters here: a handle without a device path is taken for the splitter, and
    // path itself is not used.
    bool splitter =
        EFI_ERROR(bs->HandleProtocol(handles[i], const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid), &path));
    VOID* found = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], guid, &found))) continue;
    // With keyboards A and B followed by a handle C without a path, A is kept, B passed over, then
    // C replaces A and ends the loop. Without C, A stays.
    if (console == nullptr || splitter) console = found;
    if (splitter) break;
  }
  // Frees the handle array only; the interface found belongs to its driver.
  bs->FreePool(handles);
  return static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(console);
}

}  // namespace

EFI_STATUS Install(EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* bs = SystemTable->BootServices;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* console = FindConsole(SystemTable);
  // Leaves before gStandIn is cleared, so a failed look-up changes nothing.
  if (console == nullptr) return EFI_UNSUPPORTED;
  gStandIn = {};
  gStandIn.Console = console;
  gStandIn.Protocol.Reset = Reset;
  gStandIn.Protocol.ReadKey = ReadKey;
  // Shares the console's own event, so waiting on it wakes for the same keys that ReadKey then
  // fetches.
  gStandIn.Protocol.WaitForKey = gStandIn.Console->WaitForKeyEx;
  gStandIn.Protocol.SetState = SetState;
  gStandIn.Protocol.RegisterKeyNotify = RegisterKeyNotify;
  gStandIn.Protocol.UnregisterKeyNotify = UnregisterKeyNotify;
  // A copy, since the call takes the handle by address; being non-null, it gains the protocol
  // instead of a new handle being made.
  EFI_HANDLE handle = SystemTable->ConsoleInHandle;
  return bs->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&gBoardKeyInputProtocolGuid), EFI_NATIVE_INTERFACE,
                                      &gStandIn.Protocol);
}

}  // namespace keystandin
