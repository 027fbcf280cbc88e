// The boot manager's main flow: requests, timeout, setup entry and the boot loop over "BootNext"
// and "BootOrder".
#include "boot/options/BootManager.h"

#include <cstring>

#include "EngineServices.h"
#include "Hal.h"
#include "boot/options/BootFlow.h"
#include "boot/options/BootOptions.h"
#include "boot/options/Launch.h"
#include "boot/options/LegacyOrder.h"
#include "boot/post/LogoGraphics.h"
#include "boot/post/PasswordPrompts.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostScreen.h"
#include "engine/base/BaseLib.h"
#include "engine/base/EventUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "engine/hooks/HookList.h"
#include "engine/model/Conditions.h"
#include "engine/session/EngineCleanup.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "textui/TextScreen.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextOut.h"

UINT64 BootManagerDepth = 0;
UINT32 BootFlowValue = kBootFlowNone;
UINT8 PostOutputEnabled = 1;
UINT8 BootBlocked = 0;
EFI_EVENT BootTimeoutEvent = nullptr;
UINT8 BootWaitEnded = 0;

namespace {

// Passes of the boot loop that booted nothing, in this boot (see AfterFailedPass).
UINTN FailedBootPasses = 0;

// ---- what the flow reads and signals -----------------------------------------------------------

constexpr EFI_GUID kFlashUpdateRequestGuid = {
    0x96569704, 0xFCF8, 0x4D11, {0x99, 0x72, 0x95, 0xC0, 0xE1, 0xFF, 0x65, 0xB7}};
constexpr EFI_GUID kCmosFailFlagGuid = {0xC89DC9C7, 0x5105, 0x472C, {0xA7, 0x43, 0xB1, 0x62, 0x1E, 0x14, 0x2B, 0x41}};
constexpr EFI_GUID kSetupRecordGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};

// Signals, in the order the flow sends them.
constexpr EFI_GUID kTimeoutReadGuid = {0xFEF8E123, 0x4A35, 0x404C, {0x94, 0x95, 0xDC, 0xCE, 0x76, 0x37, 0x11, 0xEF}};
constexpr EFI_GUID kCountdownStartGuid = {0x1CBFC9B6, 0x7F1E, 0x4E9E, {0x80, 0x1F, 0xFB, 0xCE, 0x4D, 0x92, 0xA7, 0x6D}};
constexpr EFI_GUID kCountdownEndGuid = {0xCAD40D6E, 0xC871, 0x4398, {0x91, 0x0D, 0x2D, 0x74, 0xEE, 0x94, 0x71, 0x1A}};
constexpr EFI_GUID kSetupReturnedGuid = {0x03CCB061, 0xCDA8, 0x4C45, {0x96, 0x09, 0xEC, 0xDB, 0xCF, 0xD9, 0xE2, 0x39}};
constexpr EFI_GUID kFirstAttemptReturnedGuid = {
    0xC48D651C, 0x9D0E, 0x4CE7, {0xAD, 0x39, 0xED, 0xD1, 0xAB, 0x83, 0x6B, 0x30}};

// The board's optional protocols that can force the setup entry.
constexpr EFI_GUID kSetupEntryRecordGuid = {
    0x3EBBF3E6, 0x455B, 0x4526, {0x86, 0x45, 0xAE, 0x5D, 0xF3, 0x27, 0xFB, 0xCD}};
constexpr EFI_GUID kSetupEntryCheckGuid = {
    0xE9B69347, 0x0A01, 0x43BE, {0x99, 0xC1, 0x85, 0xC0, 0xE1, 0x46, 0xD4, 0xE0}};

typedef EFI_STATUS(EFIAPI* SETUP_ENTRY_QUERY)(UINT8* Requested);
typedef EFI_STATUS(EFIAPI* SETUP_ENTRY_REFRESH)();
struct SetupEntryRecord {
  UINT8 Reserved0;
  UINT8 ForceSetup;  // 1: setup is asked for
  UINT8 ForceSetupAlt;
  UINT8 Reserved1[5];
  SETUP_ENTRY_QUERY Query;
  UINT8 Reserved2[16];
  SETUP_ENTRY_REFRESH Refresh;
};
static_assert(offsetof(SetupEntryRecord, ForceSetup) == 1);
static_assert(offsetof(SetupEntryRecord, ForceSetupAlt) == 2);
static_assert(offsetof(SetupEntryRecord, Query) == 8);
static_assert(offsetof(SetupEntryRecord, Refresh) == 32);

typedef EFI_STATUS(EFIAPI* SETUP_ENTRY_ACCEPT)(SetupEntryRecord* Record);
struct SetupEntryCheck {
  SETUP_ENTRY_ACCEPT Accept;
};

// The board's answer of the record's query that asks for setup.
constexpr EFI_STATUS kSetupEntryRequested = 0x88000001;

// "Setup" bytes the forced entry tests, in the 455-byte record.
constexpr UINTN kSetupRecordSize = 455;
constexpr UINTN kSetupByteBootOnceActive = 4;
constexpr UINTN kSetupByteBootOnceMode = 5;
constexpr UINTN kSetupByteSetupReason = 363;
constexpr UINTN kSetupByteSetupReasonSet = 364;
constexpr UINT8 kSetupReasonForced = 0x0B;

// "CMOSfailflag": byte 1 set marks lost settings.
constexpr UINTN kCmosFailFlagSize = 2;

// Keyboard controller: status port, output-buffer-full bit; the POST-code port.
constexpr UINTN kKeyboardStatusPort = 0x64;
constexpr UINT8 kKeyboardOutputFull = 0x01;
constexpr UINTN kPostCodePort = 0x80;

constexpr UINT64 kTenthOfSecond = 1'000'000;  // 100-ns units
constexpr UINT64 kOneSecondMicroseconds = 1'000'000;

// Timeouts in tenths of a second.
constexpr UINT16 kDefaultTimeoutSeconds = 10;
constexpr UINT32 kTimeoutForever = 0xFFFF;
constexpr UINT32 kTimeoutLongest = 0xFFFE;
constexpr UINT32 kTimeoutLongestSeconds = 6553;

constexpr UINT32 kAttributesBootService = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kAttributesPersistent =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The driver's own strings.
constexpr EFI_STRING_ID kNoOptionStringId = 0x12;
constexpr EFI_STRING_ID kBootBlockedStringId = 0x02A8;

EFI_BOOT_SERVICES* BootServices() { return PlatformServices.BootServices; }
EFI_SYSTEM_TABLE* SystemTable() { return PlatformServices.SystemTable; }

// ---- variables ---------------------------------------------------------------------------------

// A variable of at most Size bytes into Buffer (zeroed first); FALSE when it cannot be read.
BOOLEAN ReadSmallVariable(const CHAR16* Name, const EFI_GUID* Guid, VOID* Buffer, UINTN Size) {
  std::memset(Buffer, 0, Size);
  UINTN size = Size;
  UINT32 attributes = 0;
  return !EFI_ERROR(PlatformServices.RuntimeServices->GetVariable(Name, Guid, &attributes, &size, Buffer));
}

UINT32 ReadBootFlowVariable() {
  UINT32 flow = 0;
  ReadSmallVariable(u"BootFlow", &gBootFlowGuid, &flow, sizeof flow);
  return flow;
}

EFI_STATUS WriteBootFlowVariable(UINT32 Flow) {
  return PlatformServices.RuntimeServices->SetVariable(u"BootFlow", &gBootFlowGuid, kAttributesBootService, sizeof Flow,
                                                       &Flow);
}

VOID PollPostKeysHook() { CallHookChainWithTwoArgs(HOOK_POLL_POST_KEYS, PollPostKeys, 0, 0); }

VOID EFIAPI PollPostKeysOnTimer(EFI_EVENT Event, VOID* Context) { PollPostKeysHook(); }

// ---- steps of the first call -------------------------------------------------------------------

// Boot flow 7 with a key already waiting in the keyboard controller: a short window in which the
// POST keys are polled, so that a key pressed before the flow started still counts.
VOID RunBootOnceKeyWindow() {
  if (SetupRequested != 0 || ReadBootFlowVariable() != kBootFlowBootOnce) return;
  UINT8 status = IoRead8(kKeyboardStatusPort);
  if ((status & kKeyboardOutputFull) == 0) return;
  EFI_EVENT window = nullptr;
  CreateTimerEvent(&window, PollPostKeysOnTimer, nullptr, TimerPeriodic, kTenthOfSecond, TPL_CALLBACK);
  IoWrite8(kPostCodePort, status);
  BootServices()->Stall(kOneSecondMicroseconds);
  PollPostKeysHook();
  CloseEventAndClear(&window);
}

// The timeout in tenths of a second; "Timeout" is created with 10 s when absent.
UINT32 ReadTimeoutTenths() {
  UINTN size = 0;
  UINT8* value = ReadVariableByIndex(kVarTimeout, &size);
  UINT16 seconds = kDefaultTimeoutSeconds;
  if (value == nullptr) {
    WriteVariableByIndex(kVarTimeout, &seconds, sizeof seconds);
  } else {
    seconds = 0;
    std::memcpy(&seconds, value, size < sizeof seconds ? size : sizeof seconds);
    FreePoolAndClear(&value);
  }
  if (seconds == kTimeoutForever) return kTimeoutForever;
  if (seconds >= kTimeoutLongestSeconds) return kTimeoutLongest;
  return static_cast<UINT32>(seconds) * 10;
}

// "BootFlow" against the flow asked for; FALSE when the call is to end (the flow is cleared).
BOOLEAN ReconcileBootFlow() {
  if (BootFlowValue == kBootFlowNone && SetupRequested != 1) return TRUE;
  UINT32 stored = ReadBootFlowVariable();
  if (stored == kBootFlowBootOnce) {
    if (BootFlowValue == kBootFlowBootOnce && SetupRequested != 1) {
      BootFlowValue = kBootFlowNone;
      return TRUE;
    }
    ClearBootFlow();
    return FALSE;
  }
  if (stored == kBootFlowNone) {
    WriteBootFlowVariable(BootFlowValue);
  } else {
    BootFlowValue = kBootFlowNone;  // the stored flow wins and is dispatched next
  }
  return TRUE;
}

// The board's setup-entry record and check, when it has them.
VOID ForceSetupEntry() {
  UINT8 cmosFail[kCmosFailFlagSize];
  ReadSmallVariable(u"CMOSfailflag", &kCmosFailFlagGuid, cmosFail, sizeof cmosFail);
  SignalByProtocolInstall(&kTimeoutReadGuid);

  SetupEntryRecord* record = nullptr;
  if (EFI_ERROR(BootServices()->LocateProtocol(&kSetupEntryRecordGuid, nullptr, reinterpret_cast<VOID**>(&record))) ||
      record == nullptr) {
    return;
  }
  UINT8 setup[kSetupRecordSize];
  BOOLEAN haveSetup = ReadSmallVariable(u"Setup", &kSetupRecordGuid, setup, sizeof setup);
  if (ReadBootFlowVariable() == kBootFlowBootOnce) {
    if (haveSetup && setup[kSetupByteBootOnceActive] != 0 && setup[kSetupByteBootOnceMode] != 2 &&
        record->Refresh != nullptr) {
      record->Refresh();
    }
    record->ForceSetup = 0;
  } else if (record->Refresh != nullptr) {
    record->Refresh();
  }

  SetupEntryCheck* check = nullptr;
  if (EFI_ERROR(BootServices()->LocateProtocol(&kSetupEntryCheckGuid, nullptr, reinterpret_cast<VOID**>(&check))) ||
      check == nullptr || check->Accept == nullptr || EFI_ERROR(check->Accept(record))) {
    return;
  }
  BOOLEAN forced =
      record->ForceSetup == 1 || record->ForceSetupAlt == 1 ||
      (haveSetup && setup[kSetupByteSetupReasonSet] == 1 && setup[kSetupByteSetupReason] == kSetupReasonForced);
  if (!forced) return;
  ClearGraphicsScreen();
  InvalidateBootLogoTable();
  UINT8 requested = 0;
  EFI_STATUS answer = record->Query != nullptr ? record->Query(&requested) : EFI_UNSUPPORTED;
  if (answer == kSetupEntryRequested || requested == 1) {
    SetupRequested = 1;
    BootFlowValue = kBootFlowNone;
    WriteBootFlowVariable(BootFlowValue);
  }
  if (ReadSmallVariable(u"CMOSfailflag", &kCmosFailFlagGuid, cmosFail, sizeof cmosFail) && cmosFail[1] == 1) {
    cmosFail[1] = 0;
    PlatformServices.RuntimeServices->SetVariable(u"CMOSfailflag", &kCmosFailFlagGuid, kAttributesPersistent,
                                                  sizeof cmosFail, cmosFail);
  }
}

// The busy wait of the timeout: until its timer fires, a key sets the setup request or a boot
// flow, or a boot flow was pending already.
VOID RunCountdown(UINT32 Tenths) {
  CloseEventAndClear(&BootTimeoutEvent);
  if (Tenths != kTimeoutForever) {
    CreateTimerEvent(&BootTimeoutEvent, SetByteFlagCallback, &BootWaitEnded, TimerRelative, Tenths * kTenthOfSecond,
                     TPL_CALLBACK);
  }
  SignalByProtocolInstall(&kCountdownStartGuid);
  while (BootWaitEnded == 0) {
    if (SetupRequested != 0 || BootFlowValue != kBootFlowNone) {
      BootWaitEnded = 1;
      break;
    }
    PollPostKeysHook();
    CallHookChain(HOOK_TIMEOUT_TICK, EmptyHookFunction);
    CpuPause();
  }
  SignalByProtocolInstall(&kCountdownEndGuid);
  CloseEventAndClear(&BootTimeoutEvent);
}

// ---- the boot loop -----------------------------------------------------------------------------

// Setup is entered; the status of the setup.
EFI_STATUS EnterSetup() {
  PostOutputEnabled = 0;
  SetupSessionActive = 1;
  BootPhase = BootPhase == kBootPhaseBootMenu ? kBootPhaseBootMenu : kBootPhaseSetupRequested;
  if (EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn = SystemTable()->ConIn) conIn->Reset(conIn, FALSE);
  // The setup password is asked here, before any setup front end runs.
  CallHookChain(HOOK_BEFORE_SETUP_ENTRY, PromptSetupPassword);
  EFI_STATUS status = FormsUi.EnterGraphicalSetup();
  SignalByProtocolInstall(&kSetupReturnedGuid);
  SetupSessionActive = 0;
  PostOutputEnabled = 1;
  return status;
}

// Neither setup nor a boot is allowed (the boot flow blocks booting and the user's level forbids
// setup): rather than spin, the machine says so, waits for a key and restarts.
[[noreturn]] VOID RestartAfterBlockedBoot() {
  EFI_SYSTEM_TABLE* st = SystemTable();
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = st->ConOut) {
    CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kBootBlockedStringId, nullptr);
    if (text != nullptr) {
      conOut->OutputString(conOut, text);
      conOut->OutputString(conOut, const_cast<CHAR16*>(u"\r\n"));
      FreePoolAndClear(&text);
    }
  }
  if (EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn = st->ConIn) {
    // A key read before (through another protocol) may have left the event signalled: only a
    // key that can be read ends the wait.
    EFI_INPUT_KEY key;
    do {
      UINTN index = 0;
      if (EFI_ERROR(BootServices()->WaitForEvent(1, &conIn->WaitForKey, &index))) break;
    } while (EFI_ERROR(conIn->ReadKeyStroke(conIn, &key)));
  }
  PlatformServices.RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  // A reset that returns leaves nothing to do but wait.
  for (;;) CpuPause();
}

// The legacy group of a candidate may be booted: its "LegacyDevOrder" group lies inside the
// variable, is well formed and its first device is enabled.
BOOLEAN LegacyGroupBootable(const BootOptionRecord* Option, const UINT8* LegacyOrder, UINTN Size) {
  UINTN offset = static_cast<UINT16>(Option->LegacyOrderOffset);
  if (LegacyOrder == nullptr || offset > Size || Size - offset < kLegacyGroupHeaderSize + sizeof(UINT16)) return FALSE;
  UINT16 length = 0;
  std::memcpy(&length, LegacyOrder + offset + kLegacyGroupTypeSize, sizeof length);
  // L counts itself and the entries: even, one entry at least, and the group inside the variable.
  if (length >= Size || length < 2 * sizeof(UINT16) || (length & 1) != 0 ||
      length > Size - offset - kLegacyGroupTypeSize) {
    return FALSE;
  }
  UINT16 first = 0;
  std::memcpy(&first, LegacyOrder + offset + kLegacyGroupHeaderSize, sizeof first);
  return (first & kLegacyEntryDisabledBits) == 0;
}

BOOLEAN IsBootable(const BootOptionRecord* Option) {
  return Option != nullptr && (Option->Attributes & kLoadOptionActive) != 0;
}

// The candidates of "BootOrder" in order: every entry whose option exists and is active. An
// inactive or missing entry is passed over and the entries after it still count, as operating
// systems expect when they leave an entry inactive. A new buffer (*Count entries) or null.
UINT16* CollectCandidates(UINTN* Count) {
  *Count = 0;
  UINTN size = 0;
  auto* order = static_cast<UINT16*>(GetVariableAllocated(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &size));
  if (order == nullptr) return nullptr;
  UINTN entries = size / sizeof(UINT16);
  UINTN kept = 0;
  for (UINTN i = 0; i < entries; i++) {
    UINT16 number;
    std::memcpy(&number, reinterpret_cast<UINT8*>(order) + i * sizeof number, sizeof number);
    if (!IsBootable(FindBootOption(number))) continue;
    std::memcpy(reinterpret_cast<UINT8*>(order) + kept * sizeof number, &number, sizeof number);
    kept++;
  }
  if (kept == 0) FreePoolAndClear(&order);
  *Count = kept;
  return order;
}

// Where the boot loop goes after a pass over the candidates.
enum class PassEnd { Setup, Return, Fallback };

// One pass (or, while the flow's default answers EFI_NOT_STARTED, several) over the candidates.
PassEnd RunBootPass(const UINT16* Candidates, UINTN Count, EFI_STATUS* Kept) {
  if (SetupRequested == 0 && BootTimeoutEvent != nullptr) CancelBootTimeout();
  for (;;) {
    UINTN size = 0;
    UINT8* legacyOrder = nullptr;
    BOOLEAN attempted = FALSE;
    for (UINTN j = 0; j < Count; j++) {
      const BootOptionRecord* option = FindBootOption(Candidates[j]);
      if (!IsBootable(option)) continue;
      if (IsLegacyOption(option)) {
        if (legacyOrder == nullptr) legacyOrder = ReadVariableByIndex(kVarLegacyDevOrder, &size);
        if (!LegacyGroupBootable(option, legacyOrder, size)) continue;
      }
      *Kept = BootLauncher(Candidates[j], &Candidates[j], Count - j);
      if (!attempted) {
        attempted = TRUE;
        SignalByProtocolInstall(&kFirstAttemptReturnedGuid);
        if (BootFlowValue == kBootFlowBootOnce) {
          FreePoolAndClear(&legacyOrder);
          ClearBootFlow();
          return PassEnd::Return;
        }
      }
    }
    FreePoolAndClear(&legacyOrder);
    if (BootRemovableDefault() != EFI_NOT_STARTED) return PassEnd::Fallback;
    PollPostKeysHook();
    if (SetupRequested == 1) return PassEnd::Setup;
  }
}

// "No option to boot to." on the console, in text mode so that it shows over a quiet-boot logo.
VOID ShowNoOptionText() {
  EFI_SYSTEM_TABLE* st = SystemTable();
  PutConsoleInTextMode();
  CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kNoOptionStringId, nullptr);
  if (text != nullptr && st->ConOut != nullptr) {
    st->ConOut->OutputString(st->ConOut, text);
    st->ConOut->OutputString(st->ConOut, const_cast<CHAR16*>(u"\r\n\r\n\r"));
  }
  FreePoolAndClear(&text);
}

// Until a key is pressed after the message (one pressed before does not count); the key is read
// so that setup does not take it.
VOID WaitForKeyAfterNoOption() {
  ShowNoOptionText();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn = SystemTable()->ConIn;
  if (conIn == nullptr) return;
  conIn->Reset(conIn, FALSE);
  EFI_INPUT_KEY key;
  do {
    UINTN index = 0;
    if (EFI_ERROR(BootServices()->WaitForEvent(1, &conIn->WaitForKey, &index))) break;
  } while (EFI_ERROR(conIn->ReadKeyStroke(conIn, &key)));
}

// What the boot loop does when the options are used up: setup, or, for a user who may not enter
// it, the legacy BIOS's own boot. The first failed pass of a boot goes to setup at once; once setup
// came back and a pass failed again, the machine says so and waits for a key first, so that boot
// and setup never alternate with nobody there.
VOID AfterFailedPass() {
  if (UserAccessLevel != kUserAccessLimited) {
    if (FailedBootPasses++ != 0) WaitForKeyAfterNoOption();
    SetupRequested = 1;
    return;
  }
  if (!EFI_ERROR(LocateLegacyBios()) && LegacyBios != nullptr && LegacyBios->LegacyBoot != nullptr) {
    LegacyBios->LegacyBoot(LegacyBios, nullptr, 0, nullptr);
  }
}

// No candidate: "No option to boot to." after every key, as long as the flow's default answers
// EFI_NOT_STARTED. TRUE when a key asked for setup.
BOOLEAN WaitWithoutOptions() {
  EFI_SYSTEM_TABLE* st = SystemTable();
  while (BootRemovableDefault() == EFI_NOT_STARTED) {
    ShowNoOptionText();
    if (st->ConIn != nullptr) {
      UINTN index = 0;
      BootServices()->WaitForEvent(1, &st->ConIn->WaitForKey, &index);
    }
    PollPostKeysHook();
    if (SetupRequested == 1) return TRUE;
    BootFlowValue = kBootFlowNone;
  }
  return FALSE;
}

// Steps 13 on: setup when asked, then "BootNext" and the candidates of "BootOrder", round and
// round until a boot does not come back or a flow hands control back.
EFI_STATUS RunBootLoop() {
  EFI_STATUS kept = EFI_UNSUPPORTED;
  for (;;) {
    if (UserAccessLevel == kUserAccessLimited) SetupRequested = 0;
    if (SetupRequested != 0) kept = EnterSetup();

    if (BootManagerDepth != 1) {
      BootManagerDepth--;
      return kept;
    }
    if (BootBlocked != 0) {
      if (UserAccessLevel == kUserAccessLimited) RestartAfterBlockedBoot();
      SetupRequested = 1;
      continue;
    }

    UINT8* passwords = nullptr;
    UINTN passwordSize = 0;
    GetQAVKROSetupData(&passwords, &passwordSize);
    if (passwords != nullptr) {
      SecureZeroMem(passwords, passwordSize);
      FreePoolAndClear(&passwords);
    }
    if (passwordSize < kPasswordRecordSize) CleanupSetupEngine(RefreshVariablesBeforeBoot());

    BootPhase = kBootPhaseBooting;
    CallHookChain(HOOK_PROCEED_TO_BOOT, EmptyHookFunction);

    UINT16 bootNext = 0;
    UINTN size = 0;
    VOID* next = GetVariableAllocated(u"BootNext", &gEfiGlobalVariableGuid, nullptr, &size);
    if (next != nullptr) {
      std::memcpy(&bootNext, next, sizeof bootNext <= size ? sizeof bootNext : size);
      FreePoolAndClear(&next);
    }
    if (size == sizeof bootNext) {
      // Used once: gone before it is booted, so that a boot that never returns does not repeat it.
      // Attributes 0 delete it whatever attributes its writer gave it; one that stays is not
      // booted, or it would be booted at every pass and every boot.
      EFI_STATUS deleted =
          PlatformServices.RuntimeServices->SetVariable(u"BootNext", &gEfiGlobalVariableGuid, 0, 0, nullptr);
      if (BootFlowValue == kBootFlowBootOnce) {
        ClearBootFlow();
        return kept;
      }
      if (!EFI_ERROR(deleted) || deleted == EFI_NOT_FOUND) {
        BootLauncher(bootNext, nullptr, 0);
      } else {
        SendVariableStatusCode(kStatusCodeError, kBootNextKeptCode, u"BootNext", &gEfiGlobalVariableGuid);
      }
    }

    UINTN count = 0;
    UINT16* candidates = CollectCandidates(&count);
    PassEnd end = PassEnd::Fallback;
    if (count == 0) {
      if (WaitWithoutOptions()) {
        end = PassEnd::Setup;
      } else {
        end = RunBootPass(nullptr, 0, &kept);
      }
    } else {
      end = RunBootPass(candidates, count, &kept);
    }
    FreePoolAndClear(&candidates);
    if (end == PassEnd::Return) return kept;
    if (end == PassEnd::Fallback) AfterFailedPass();
  }
}

}  // namespace

BOOT_LAUNCHER BootLauncher = BootOptionByNumber;

VOID CancelBootTimeout() {
  if (BootTimeoutEvent == nullptr) return;
  BootServices()->SetTimer(BootTimeoutEvent, TimerCancel, 0);
  CloseEventAndClear(&BootTimeoutEvent);
}

VOID ResetBootManagerState() {
  if (BootServices() != nullptr) CloseEventAndClear(&BootTimeoutEvent);
  BootTimeoutEvent = nullptr;
  BootManagerDepth = 0;
  BootPhase = kBootPhaseStarted;
  BootFlowValue = kBootFlowNone;
  SetupRequested = 0;
  SetupSessionActive = 0;
  PostOutputEnabled = 1;
  BootBlocked = 0;
  BootWaitEnded = 0;
  FailedBootPasses = 0;
  BootLauncher = BootOptionByNumber;
}

EFI_STATUS ClearBootFlow() {
  BootFlowValue = kBootFlowNone;
  if (BootManagerDepth != 0) BootManagerDepth--;
  return WriteBootFlowVariable(kBootFlowNone);
}

EFI_STATUS EFIAPI RequestBootMenu(const BootFlowEntry* Row) {
  UINT32 installed = GetInstalledPasswords() & 3;
  if ((installed == 3 && UserAccessLevel == kUserAccessLimited) || installed == 1) return EFI_SUCCESS;
  BootPhase = kBootPhaseBootMenu;
  SetupRequested = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RunBootManager() {
  if (BootManagerDepth++ != 0) {
    // A nested call only offers setup.
    SetupRequested = 1;
    return RunBootLoop();
  }

  FailedBootPasses = 0;
  UINT8 flashUpdate = 0;
  ReadSmallVariable(u"EnterYvUpdate", &kFlashUpdateRequestGuid, &flashUpdate, sizeof flashUpdate);
  if (flashUpdate == 1) BootFlowValue = kBootFlowFlashUpdate;

  CallHookChain(HOOK_BOOT_FLOW_START, EmptyHookFunction);
  if (ConsoleControl == nullptr) ScanInstalledConsoles();
  if (ConsoleControl == nullptr) InitPostScreen();
  if (VariableCache == nullptr) BuildVariableCache(&VariableCache, nullptr);
  CloseHotKeyTimer();

  RunBootOnceKeyWindow();

  // Notifications that are pending now run before the options are scanned.
  EFI_TPL previous = BootServices()->RaiseTPL(TPL_HIGH_LEVEL);
  BootServices()->RestoreTPL(previous);

  ScanBootOptions();
  BuildLanguageTable();
  UpdateVersionStringsAtBoot();
  BootPhase = kBootPhaseOptionsScanned;

  UINT32 timeout = ReadTimeoutTenths();
  BootWaitEnded = timeout == 0 ? 1 : 0;
  PollPostKeysHook();

  if (!ReconcileBootFlow()) return EFI_UNSUPPORTED;
  ForceSetupEntry();

  EFI_STATUS dispatched = DispatchBootFlow();
  if (dispatched == EFI_UNSUPPORTED) {
    timeout = kTimeoutForever;
    BootBlocked = 1;
  } else if (dispatched == EFI_NOT_STARTED) {
    BootWaitEnded = 1;
  }

  if (BootFlowValue == kBootFlowBootOnce) {
    if (UserAccessLevel == 0 && (GetInstalledPasswords() & 1) != 0) {
      ClearBootFlow();
      return EFI_UNSUPPORTED;
    }
  } else {
    BootFlowValue = kBootFlowNone;
  }

  RunCountdown(timeout);
  if (BootBlocked == 0 && BootFlowValue != kBootFlowNone) {
    WriteBootFlowVariable(BootFlowValue);
    DispatchBootFlow();
  }
  return RunBootLoop();
}
