// The POST keys, the post-key protocol, the OS's boot-to-setup request and the boot-menu choice.
#include "boot/post/PostKeys.h"

#include <cstring>

#include "EngineServices.h"
#include "KeyEvent.h"
#include "boot/options/BootManager.h"
#include "boot/options/BootMenu.h"
#include "boot/options/KeyOptions.h"
#include "boot/pages/DiskPasswords.h"
#include "boot/post/LogoGraphics.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostManager.h"
#include "boot/post/PostScreen.h"
#include "engine/base/BaseLib.h"
#include "engine/base/EventUtil.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookList.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextInEx.h"
#include "uefi/Protocol/SimpleTextOut.h"

// The order of the entries is the slot order other drivers call by. The installed interface is
// this very object, so it must stay in place while the protocol is installed.
PostKeyProtocol PostKeys = {GetPostKeyRequest, CloseHotKeyTimer, CheckDisksFrozen};
EFI_HANDLE PostKeyHandle = nullptr;
const UINT8* PostPasswordPolicy = nullptr;
EFI_EVENT PostKeyTimer = nullptr;
// Meaningful only together with boot flow kBootFlowHotKey; HandleKey sets both.
UINT64 HotKeyBootOption = kNoHotKeyBootOption;
UINT8 BootMenuMessageShown = 0;

namespace {

constexpr UINT64 kPostKeyPeriod = 5'000'000;  // 0.5 s in 100-ns units
constexpr EFI_STRING_ID kEnteringBootMenuStringId = 0x17;

constexpr CHAR16 kSetupCharacter = u'.';
constexpr CHAR16 kTabCharacter = u'\t';

// "OsIndications" bit 0: boot to the firmware's setup.
constexpr UINT64 kBootToFirmwareUi = 0x0000000000000001ULL;

// "BbsPopupCalled": the boot menu was shown in this boot.
constexpr EFI_GUID kBbsPopupCalledGuid = {0xB540A530, 0x6978, 0x4DA7, {0x91, 0xCB, 0x72, 0x07, 0xD7, 0x64, 0xD2, 0x62}};
constexpr UINT32 kBbsPopupCalledMark = 0x55AA55AA;

// The POST message area at the driver's start.
constexpr UINT64 kPostAreaColumns = 80;
constexpr UINT64 kPostAreaRows = 24;

// Neither kept over a reset nor visible to the OS: right for notes that one boot leaves for its
// own later steps.
constexpr UINT32 kAttributesBootService = EFI_VARIABLE_BOOTSERVICE_ACCESS;
// Readable by the OS but not stored, so such a variable has to be written again on each boot.
constexpr UINT32 kAttributesRuntime = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Stored over a reset, which lets a request the OS writes reach the next boot.
constexpr UINT32 kAttributesPersistent =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

EFI_BOOT_SERVICES* BootServices() { return PlatformServices.BootServices; }
EFI_RUNTIME_SERVICES* RuntimeServices() { return PlatformServices.RuntimeServices; }

// The valid bit only says that the shift state is reported. 0x80000000 and 0 both count as no
// modifier; 0x80000001, right Shift held, does not.
BOOLEAN NoModifier(const KeyEventRecord& Key) { return (Key.KeyShiftState & ~EFI_SHIFT_STATE_VALID) == 0; }

// A record that only reports toggle states carries no key.
BOOLEAN OnlyToggles(const KeyEventRecord& Key) {
  return (Key.KeyToggleState & EFI_KEY_STATE_EXPOSED) != 0 && Key.ScanCode == 0 && Key.UnicodeChar == 0;
}

// Goes through the hook chain, as GetPostKeyRequest does, so that the chain's other members run on
// each tick too.
VOID EFIAPI PollOnTimer(EFI_EVENT Event, VOID* Context) {
  CallHookChainWithTwoArgs(HOOK_POLL_POST_KEYS, PollPostKeys, 0, 0);
}

// The first matching entry wins. The result points into HotKeyTable itself and is valid only as
// long as that table is; null when the table is empty or nothing matches.
const HotKeyEntry* FindHotKey(const KeyEventRecord& Key) {
  if (HotKeyTable.Entries == nullptr) return nullptr;
  for (UINTN i = 0; i < HotKeyTable.Count; i++) {
    const HotKeyEntry& entry = HotKeyTable.Entries[i];
    if (entry.ScanCode == Key.ScanCode && entry.UnicodeChar == Key.UnicodeChar &&
        ShiftStateMatches(Key.KeyShiftState, entry.ShiftState)) {
      return &entry;
    }
  }
  return nullptr;
}

// The quiet-boot logo gives way to the text POST screen.
VOID LeaveQuietBoot() {
  // Cleared before the hook members run, so they find quiet boot already over, and a second Tab
  // does nothing.
  QuietBootActive = 0;
  ClearGraphicsScreen();
  InvalidateBootLogoTable();
  CallHookChain(HOOK_LEAVE_QUIET_BOOT, EmptyHookFunction);
  DrawPostLogo();
}

// The order of the tests is the priority: setup keys, then F8, then Key#### hot keys, then OEM
// keys, then Tab. A Key#### option defined on plain F2 is therefore never reached here.
VOID HandleKey(const KeyEventRecord& Key) {
  if (((Key.ScanCode == SCAN_DELETE || Key.ScanCode == SCAN_F2) && Key.UnicodeChar == 0 && NoModifier(Key)) ||
      (Key.UnicodeChar == kSetupCharacter && Key.ScanCode == 0 && NoModifier(Key))) {
    SetupRequested = 1;
    return;
  }
  if (Key.ScanCode == SCAN_F8 && Key.UnicodeChar == 0 && NoModifier(Key)) {
    // The flag outlives the request, so if the boot flow is reset and F8 is pressed again, the
    // message is not repeated.
    if (BootMenuMessageShown == 0) {
      BootMenuMessageShown = 1;
      CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kEnteringBootMenuStringId, nullptr);
      if (text != nullptr) PostManager.DisplayPostMessage(text);
      FreePoolAndClear(&text);
    }
    BootFlowValue = kBootFlowBootMenu;
    return;
  }
  if (const HotKeyEntry* hotKey = FindHotKey(Key)) {
    BootFlowValue = kBootFlowHotKey;
    // Only the option number is kept, not the table entry, so the table may change before the
    // option is booted.
    HotKeyBootOption = hotKey->BootOption;
    return;
  }
  if (FindOemKeyHandler(&Key)) {
    BootFlowValue = kBootFlowOemKey;
    return;
  }
  if (Key.UnicodeChar == kTabCharacter && Key.ScanCode == 0 && QuietBootActive != 0) LeaveQuietBoot();
}

}  // namespace

VOID ResetPostKeysState() {
  // Teardown can run before the boot services pointer is set; then there is nothing to close, and
  // only the variables are put back.
  if (BootServices() != nullptr) {
    CloseEventAndClear(&PostKeyTimer);
    if (PostKeyHandle != nullptr) {
      // Needs the handle and the same interface address used at installation, so it comes before
      // the handle is cleared.
      BootServices()->UninstallMultipleProtocolInterfaces(PostKeyHandle, &gPostKeyProtocolGuid, &PostKeys, nullptr);
    }
  }
  PostKeyTimer = nullptr;
  PostKeyHandle = nullptr;
  PostKeys = {GetPostKeyRequest, CloseHotKeyTimer, CheckDisksFrozen};
  PostPasswordPolicy = nullptr;
  HotKeyBootOption = kNoHotKeyBootOption;
  BootMenuMessageShown = 0;
}

// ---- polling -----------------------------------------------------------------------------------

UINTN EFIAPI PollPostKeys(UINTN First, UINTN Second) {
  EFI_SYSTEM_TABLE* st = PlatformServices.SystemTable;
  BOARD_KEY_INPUT_PROTOCOL* keys = nullptr;
  EFI_STATUS status =
      BootServices()->OpenProtocol(st->ConsoleInHandle, &gBoardKeyInputProtocolGuid, reinterpret_cast<VOID**>(&keys),
                                   PlatformServices.ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  // A standing request stops further reading, so later keys stay queued and cannot replace the
  // first request.
  if (st->ConIn == nullptr || SetupRequested != 0 || BootFlowValue != kBootFlowNone) return EFI_SUCCESS;
  for (;;) {
    KeyEventRecord key = {};
    status = keys->ReadKey(keys, &key);
    // The usual end of a poll: once the queue is empty the read fails, and its status is returned
    // even if a key was handled in an earlier round.
    if (EFI_ERROR(status)) return status;
    // A toggle-only record ends the poll as if no key had been there.
    if (OnlyToggles(key)) return EFI_NOT_READY;
    // One key per poll: what else is queued goes, so that a held key makes one request.
    for (;;) {
      // With F2 queued three times, the first is kept for HandleKey and the other two are read and
      // dropped here.
      KeyEventRecord more = {};
      if (EFI_ERROR(keys->ReadKey(keys, &more)) || OnlyToggles(more)) break;
    }
    HandleKey(key);
  }
}

VOID StartPostKeyTimer() {
  // Makes repeated calls harmless: a second timer would overwrite the handle of the first, which
  // could then no longer be closed.
  if (PostKeyTimer != nullptr) return;
  if (EFI_ERROR(CreateTimerEvent(&PostKeyTimer, PollOnTimer, nullptr, TimerPeriodic, kPostKeyPeriod, TPL_CALLBACK))) {
    return;
  }
  // A periodic timer first fires after a full period; signalling the event saves that first 0.5 s
  // for a key already waiting.
  BootServices()->SignalEvent(PostKeyTimer);
}

EFI_STATUS EFIAPI CloseHotKeyTimer() {
  CloseEventAndClear(&PostKeyTimer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPostKeyRequest(UINT8* SetupRequest, UINT32* BootFlow) {
  if (SetupRequest == nullptr || BootFlow == nullptr) return EFI_INVALID_PARAMETER;
  // The poll's own status is not looked at; the answer rests on the two state variables, which may
  // have been set by an earlier poll.
  CallHookChainWithTwoArgs(HOOK_POLL_POST_KEYS, PollPostKeys, 0, 0);
  *SetupRequest = SetupRequested;
  *BootFlow = BootFlowValue;
  // Both outputs are written even when the answer is EFI_NOT_READY.
  return SetupRequested == 0 && BootFlowValue == kBootFlowNone ? EFI_NOT_READY : EFI_SUCCESS;
}

// No OEM key handler is listed in this configuration.
BOOLEAN FindOemKeyHandler(const KeyEventRecord* Key) { return FALSE; }

// ---- the driver start's hook -------------------------------------------------------------------

UINTN EFIAPI ResetPostAreaAndConsumeOsIndications() {
  PostAreaLeft = 0;
  PostAreaTop = 0;
  PostAreaRight = kPostAreaColumns;
  PostAreaBottom = kPostAreaRows;
  PostCursorColumn = 0;
  PostCursorRow = 0;
  // Its status is dropped: a failed variable write does not hold up the driver's start.
  ConsumeOsIndications();
  return 0;
}

UINTN EFIAPI InstallPostKeyProtocol() {
  // A null handle makes the firmware create a new one for the protocol.
  PostKeyHandle = nullptr;
  EFI_STATUS status =
      BootServices()->InstallMultipleProtocolInterfaces(&PostKeyHandle, &gPostKeyProtocolGuid, &PostKeys, nullptr);
  if (EFI_ERROR(status)) PostKeyHandle = nullptr;
  VOID* policy = nullptr;
  // The policy record is optional. Its absence leaves a null pointer, which users of
  // PostPasswordPolicy must test, and does not change the status returned.
  if (EFI_ERROR(BootServices()->LocateProtocol(&gPostPasswordPolicyGuid, nullptr, &policy))) policy = nullptr;
  PostPasswordPolicy = static_cast<const UINT8*>(policy);
  return status;
}

EFI_STATUS ConsumeOsIndications() {
  UINT64 supported = kBootToFirmwareUi;
  EFI_STATUS status = RuntimeServices()->SetVariable(u"OsIndicationsSupported", &gEfiGlobalVariableGuid,
                                                     kAttributesRuntime, sizeof supported, &supported);
  if (EFI_ERROR(status)) return status;

  UINT64 indications = 0;
  UINTN size = sizeof indications;
  UINT32 attributes = 0;
  status = RuntimeServices()->GetVariable(u"OsIndications", &gEfiGlobalVariableGuid, &attributes, &size, &indications);
  // Only a missing variable is created; other read errors are returned below without writing.
  if (status == EFI_NOT_FOUND) {
    indications = 0;
    return RuntimeServices()->SetVariable(u"OsIndications", &gEfiGlobalVariableGuid, kAttributesPersistent,
                                          sizeof indications, &indications);
  }
  // With the bit clear, status is the successful read's, so the normal boot ends here without
  // touching the variable.
  if (EFI_ERROR(status) || (indications & kBootToFirmwareUi) == 0) return status;
  UINT32 flow = kBootFlowOsRequest;
  status = RuntimeServices()->SetVariable(u"BootFlow", &gBootFlowGuid, kAttributesBootService, sizeof flow, &flow);
  if (EFI_ERROR(status)) return status;
  indications &= ~kBootToFirmwareUi;
  // Writes back with the attributes and size just read, and with the other bits kept: 0x5 becomes
  // 0x4.
  return RuntimeServices()->SetVariable(u"OsIndications", &gEfiGlobalVariableGuid, attributes, size, &indications);
}

// ---- the boot-menu choice ----------------------------------------------------------------------

UINTN EFIAPI BootMenuChoiceHook() {
  UINT32 mark = kBbsPopupCalledMark;
  // The result is ignored, so the chosen item is booted even when the mark cannot be written. The
  // mark comes first because a successful boot may not return here.
  RuntimeServices()->SetVariable(u"BbsPopupCalled", &kBbsPopupCalledGuid, kAttributesBootService, sizeof mark, &mark);
  BootChosenMenuItem();
  return 0;
}
