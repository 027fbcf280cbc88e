// The boot-flow table and its dispatch, the default when the options are used up, the
// secure-boot violation boxes and the firmware-update capsule search.
#include "boot/options/BootFlow.h"

#include <cstring>

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "boot/options/BootManager.h"
#include "boot/options/Launch.h"
#include "boot/post/LogoGraphics.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostManager.h"
#include "boot/post/PostScreen.h"
#include "engine/base/BaseLib.h"
#include "engine/base/EventUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/FormsModel.h"
#include "engine/session/FormsUi.h"
#include "textui/TextDraw.h"
#include "textui/TextMessageBox.h"
#include "textui/TextScreen.h"
#include "uefi/Guids.h"
#include "uefi/PiHob.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextOut.h"

namespace {

// Fired before the built-in shell file is tried.
constexpr EFI_GUID kBeforeShellFileGuid = {
    0x06449BC5, 0x4494, 0x4F8C, {0x87, 0x73, 0x1D, 0x24, 0x64, 0xC0, 0xE7, 0xEC}};
// The built-in shell in the firmware volumes.
constexpr EFI_GUID kShellFileGuid = {0xC57AD6B7, 0x0515, 0x40A8, {0x9D, 0x21, 0x55, 0x16, 0x52, 0x85, 0x4E, 0x37}};

// The security box: its strings, style flags, type and button.
constexpr EFI_STRING_ID kSecureBootTitleId = 0x7E;
constexpr EFI_STRING_ID kSecureBootTextId = 0x7F;
constexpr EFI_STRING_ID kOkStringId = 0x38;
constexpr UINT32 kSecureBootBoxFlags = 5;
constexpr UINT8 kSecureBootBoxType = 4;

constexpr UINT8 kTextAttribute = 0x07;
constexpr UINT64 kTicksPerSecond = 10'000'000;  // 100-ns units

// The arguments are positional and must follow the field order of BootFlowEntry. The two zeros
// between the form and the open flag are the same in all built-in rows.
#define ROW(flow, cls, sub, form, open, keep, notStarted, removable, stop, callback) \
  { flow, cls, sub, form, 0, 0, open, keep, notStarted, removable, stop, callback }

// The constant master copy: BootFlowTable starts from it and ResetBootFlowState restores it. The
// kBootFlowTableEnd row must stay last, because the search stops there and not at a row count.
constexpr BootFlowEntry kBuiltInTable[kBootFlowRowCount] = {
    ROW(kBootFlowNone, 0, 0, 0, 0, 1, 0, 0, 0, nullptr),
    ROW(kBootFlowFlashUpdate, 1, 0, 0x2714, 1, 1, 0, 0, 0, nullptr),
    ROW(0xA002, 1, 0, 0x2714, 1, 1, 0, 0, 0, nullptr),
    ROW(1, 0xF00C, 0, 1, 1, 0, 0, 1, 0, nullptr),
    ROW(2, 0x40, 0, 1, 1, 1, 0, 1, 0, nullptr),
    ROW(9, 0x79, 0, 1, 1, 1, 0, 1, 0, nullptr),
    ROW(kBootFlowOsRequest, 1, 0, 0x2714, 1, 1, 0, 1, 0, nullptr),
    ROW(kBootFlowBoardImage, 0, 0, 0, 0, 1, 0, 0, 0, ShowBoardImage),
    ROW(kBootFlowHotKey, 0, 0, 0, 0, 1, 0, 0, 0, BootHotKeyOption),
    ROW(kBootFlowBootMenu, 0, 0, 0, 0, 1, 0, 0, 0, RequestBootMenu),
    ROW(kBootFlowOemKey, 0, 0, 0, 0, 1, 0, 0, 0, nullptr),
    ROW(kBootFlowStay, 0, 0, 0, 0, 1, 1, 0, 1, nullptr),
    ROW(kBootFlowBootOnce, 0, 0, 0, 0, 1, 0, 1, 1, MarkBootAndReturn),
    ROW(kBootFlowTableEnd, 0, 0, 0, 0, 0, 0, 0, 0, nullptr),
};

#undef ROW

// The timer that closes a row's message, and the record the standing box was made from.
EFI_EVENT MessageTimer;
// Lives outside ShowRowMessage because the control record points to it and the box stays up after
// that function returns.
MessageRecord MessageOfRow;

// A missing variable reads as 0. A shorter one fills the low bytes and leaves the rest 0, and a
// longer one is cut to four bytes.
UINT32 ReadFlowVariable(const CHAR16* Name, const EFI_GUID* Guid) {
  UINT32 value = 0;
  UINTN size = 0;
  VOID* data = GetVariableAllocated(Name, Guid, nullptr, &size);
  if (data != nullptr) {
    std::memcpy(&value, data, size < sizeof value ? size : sizeof value);
    FreePoolAndClear(&data);
  }
  return value;
}

// Clearing the pointer makes a second call harmless, which matters because the time-out, a new
// message and the teardown all come through here.
VOID CloseMessageBox() {
  if (BootFlowMessageBox != nullptr) {
    TextMessageBoxMethods.Base.Destroy(BootFlowMessageBox, TRUE);
    BootFlowMessageBox = nullptr;
  }
}

// The row message's time-out: the box goes, and the timer with it.
VOID EFIAPI CloseMessageOnTimeout(EFI_EVENT Event, VOID* Context) {
  CloseMessageBox();
  CloseEventAndClear(&MessageTimer);
}

// The text screen in text mode at the console's size, cleared, and the row's message in a box
// without title or buttons, kept until its time-out (or for good).
VOID ShowRowMessage(const BootFlowEntry* Row) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = PlatformServices.SystemTable->ConOut;
  // The console-control interface is optional; without it the box is drawn in whatever mode the
  // console has.
  if (ConsoleControl != nullptr) ConsoleControl->SetMode(ConsoleControl, EfiConsoleControlScreenText);
  if (conOut != nullptr) {
    conOut->Reset(conOut, FALSE);
    UINTN columns = 0, rows = 0;
    // The text screen needs a size to lay out the box, so a console that cannot report one is
    // taken as 80 by 24.
    if (conOut->Mode != nullptr && !EFI_ERROR(conOut->QueryMode(conOut, conOut->Mode->Mode, &columns, &rows))) {
      ScreenColumns = columns;
      ScreenRows = rows;
    } else {
      ScreenColumns = 80;
      ScreenRows = 24;
    }
    conOut->SetAttribute(conOut, kTextAttribute);
    conOut->ClearScreen(conOut);
  }
  // The old box and its timer both go before the new one is made. A timer left running would close
  // the new message too early.
  CloseMessageBox();
  CloseEventAndClear(&MessageTimer);
  VOID* object = nullptr;
  // A message that cannot be shown is dropped silently, and the dispatch goes on with its other
  // steps.
  if (EFI_ERROR(TextMessageBoxMethods.Base.Create(&object))) return;
  MessageOfRow = {};
  MessageOfRow.HiiHandle = ~0ULL;
  MessageOfRow.TextStringId = Row->MessageId;
  SetupControlRecord record = {};
  record.HiiHandle = kTextOwnRecordHandle;
  record.Flags = kTextRecordComplete;
  // The box takes its text through this pointer to MessageOfRow instead of from a real form
  // question.
  record.QuestionOp = reinterpret_cast<UINT8*>(&MessageOfRow);
  auto* box = static_cast<TextMessageBox*>(object);
  if (EFI_ERROR(TextMessageBoxMethods.Base.Initialize(box, &record))) {
    TextMessageBoxMethods.Base.Destroy(box, TRUE);
    return;
  }
  TextMessageBoxMethods.SetType(box, kMessageBoxNoButtons);
  TextMessageBoxMethods.Base.Draw(box);
  // Stored once the box is drawn, so the failure paths above leave the pointer null and the
  // time-out has nothing half-made to destroy.
  BootFlowMessageBox = box;
  // The timer counts in 100-ns units, so a time-out of 5 becomes 50,000,000. With 0 no timer is
  // made, and the box stays until the next message or the teardown.
  if (Row->MessageTimeout != 0) {
    CreateTimerEvent(&MessageTimer, CloseMessageOnTimeout, nullptr, TimerRelative,
                     Row->MessageTimeout * kTicksPerSecond, TPL_CALLBACK);
  }
}

// Compares bytes, so the GUID inside a capsule need not be aligned.
BOOLEAN SameGuid(const VOID* Bytes, const EFI_GUID& Guid) { return std::memcmp(Bytes, &Guid, sizeof Guid) == 0; }

}  // namespace

// The writable copy, listed row by row: a row added to kBuiltInTable needs its entry here as well.
BootFlowEntry BootFlowTable[kBootFlowRowCount] = {
    kBuiltInTable[0],  kBuiltInTable[1],  kBuiltInTable[2],  kBuiltInTable[3],  kBuiltInTable[4],
    kBuiltInTable[5],  kBuiltInTable[6],  kBuiltInTable[7],  kBuiltInTable[8],  kBuiltInTable[9],
    kBuiltInTable[10], kBuiltInTable[11], kBuiltInTable[12], kBuiltInTable[13],
};
// Searches go through this pointer, so another table can be put in use. It must end with a
// kBootFlowTableEnd row too, or the search runs past it.
BootFlowEntry* BootFlowTableInUse = BootFlowTable;
VOID* BootFlowMessageBox = nullptr;

VOID ResetBootFlowState() {
  // The timer goes first, so that it cannot fire while the box is being taken down.
  CloseEventAndClear(&MessageTimer);
  CloseMessageBox();
  MessageOfRow = {};
  std::memcpy(BootFlowTable, kBuiltInTable, sizeof BootFlowTable);
  BootFlowTableInUse = BootFlowTable;
}

UINT32 ReadCurrentBootFlow() {
  UINT32 flow = ReadFlowVariable(u"BootFlow", &gBootFlowGuid);
  UINT32 tpmFlow = ReadFlowVariable(u"TPMBootFlow", &gTpmBootFlowGuid);
  // The TPM's flow wins whenever it is non-zero; otherwise BootFlow counts, and with neither
  // variable the flow is 0.
  return tpmFlow != 0 ? tpmFlow : flow;
}

// The first matching row wins. The end marker is tested before the comparison, so asking for
// kBootFlowTableEnd gives null, as does a null table.
const BootFlowEntry* FindBootFlowRow(UINT32 Flow) {
  for (const BootFlowEntry* row = BootFlowTableInUse; row != nullptr && row->Flow != kBootFlowTableEnd; row++) {
    if (row->Flow == Flow) return row;
  }
  return nullptr;
}

// Runs the row of the current flow in a fixed order: callback, status, message, setup page, stop.
// An unknown flow is not an error and returns EFI_SUCCESS.
EFI_STATUS DispatchBootFlow() {
  const BootFlowEntry* row = FindBootFlowRow(ReadCurrentBootFlow());
  if (row == nullptr) return EFI_SUCCESS;
  EFI_STATUS status = row->Callback != nullptr ? row->Callback(row) : EFI_SUCCESS;
  // Drops the callback's result. The built-in row for flow 1 has no callback and keep 0, so it
  // asks for its page and answers EFI_UNSUPPORTED.
  if (row->KeepStatus == 0) status = EFI_UNSUPPORTED;
  if (row->MessageId != 0) ShowRowMessage(row);
  if (row->OpenPage != 0 && row->Class != 0) OpenBootFlowPage(row);
  // Last, because it overrides the steps before it: it withdraws a setup request the page step may
  // just have made and replaces the status. For kBootFlowBootOnce the callback's EFI_SUCCESS thus
  // becomes EFI_NOT_STARTED.
  if (row->Stop != 0) {
    SetupRequested = 0;
    status = EFI_NOT_STARTED;
  }
  return status;
}

EFI_STATUS BootRemovableDefault() {
  const BootFlowEntry* row = FindBootFlowRow(ReadCurrentBootFlow());
  if (row == nullptr) return EFI_SUCCESS;
  // A row with a class leads to its setup page and nothing is booted, even if its removable flag
  // is set. Flow 2 (class 0x40, removable 1) takes this path.
  if (row->Class != 0) {
    OpenBootFlowPage(row);
    return EFI_NOT_STARTED;
  }
  // Decided before the boot attempts, whose results do not change it. In the built-in table
  // kBootFlowStay gives EFI_NOT_STARTED without trying anything, while kBootFlowBootOnce tries
  // both files and then gives EFI_UNSUPPORTED.
  EFI_STATUS status = row->NotStartedWhenUsedUp != 0 ? EFI_NOT_STARTED : EFI_UNSUPPORTED;
  if (row->TryRemovable != 0) {
    // A boot that succeeds does not come back; the results are not needed.
    BootFilePath(kRemovableMediaFile);
    SignalByProtocolInstall(&kBeforeShellFileGuid);
    BootFirmwareFile(&kShellFileGuid);
  }
  return status;
}

// Turns a row into a request for setup: it finds the first page whose formset class, subclass and
// form id all match and records its index. It does not open the page itself, and without a match
// both globals keep their values.
VOID OpenBootFlowPage(const BootFlowEntry* Row) {
  if (Row == nullptr) return;
  UINT32 formsetCount = 0;
  if (SetupData.FormsetGuidList != nullptr && SetupData.FirstFormsetGuidEntry != nullptr) {
    // The list starts with its entry count. If either pointer is null the count stays 0, and the
    // index test below then rejects each page before the entries are touched.
    std::memcpy(&formsetCount, SetupData.FormsetGuidList, sizeof formsetCount);
  }
  UINT32 pageCount = GetPageCount();
  for (UINT32 p = 0; p < pageCount; p++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(p, &page)) || page == nullptr) continue;
    if (page->FormsetIndex >= formsetCount) continue;
    FormsetGuidEntry entry;
    // Copied out because the entries are found by byte offset and may not be aligned.
    std::memcpy(&entry,
                reinterpret_cast<const UINT8*>(SetupData.FirstFormsetGuidEntry) +
                    static_cast<UINTN>(page->FormsetIndex) * sizeof(FormsetGuidEntry),
                sizeof entry);
    if (entry.Class == Row->Class && entry.Subclass == Row->Subclass && page->FormId == Row->FormId) {
      SetupRequested = 1;
      StartPageIndex = p;
      return;
    }
  }
}

EFI_STATUS EFIAPI BootHotKeyOption(const BootFlowEntry* Row) {
  // Tested before the cast, because narrowing the no-option marker to 16 bits could turn it into a
  // real option number.
  if (HotKeyBootOption == kNoHotKeyBootOption) return EFI_NOT_FOUND;
  return BootLauncher(static_cast<UINT16>(HotKeyBootOption), nullptr, 0);
}

EFI_STATUS EFIAPI MarkBootAndReturn(const BootFlowEntry* Row) {
  // Only records the flow and starts no boot; the stop flag of its row makes the dispatch return
  // EFI_NOT_STARTED.
  BootFlowValue = kBootFlowBootOnce;
  return EFI_SUCCESS;
}

// ---- secure-boot violations --------------------------------------------------------------------

VOID ShowSecurityViolationBox(EFI_STATUS Status) {
  if (Status != EFI_SECURITY_VIOLATION) return;
  SetTextModeToScreenSize();
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = PlatformServices.SystemTable->ConOut) {
    conOut->SetAttribute(conOut, kTextAttribute);
    conOut->ClearScreen(conOut);
  }
  CHAR16* title = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kSecureBootTitleId, nullptr);
  CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kSecureBootTextId, nullptr);
  UINT16 button = kOkStringId;
  UINT8 chosen = 0;
  LegendKey key = {};
  // Called through the table, so the function that currently fills the slot shows the box. Its
  // status, the chosen button and the key are ignored, as there is just one button and nothing to
  // decide.
  PostManager.DisplayMessageBoxEx(title, text, nullptr, kSecureBootBoxFlags, kSecureBootBoxType, &button, 1, nullptr, 0,
                                  &chosen, &key);
  // Both strings were allocated for this call and are released once the box has returned.
  FreePoolAndClear(&title);
  FreePoolAndClear(&text);
}

VOID ShowSecureBootViolation(EFI_STATUS Status) {
  if (Status != EFI_SECURITY_VIOLATION && Status != EFI_ACCESS_DENIED) return;
  // The phase is switched to setup running just for the box and then put back, so later code sees
  // the boot where it was.
  UINT64 phase = BootPhase;
  BootPhase = kBootPhaseSetupRunning;
  // The box itself only answers to the security violation; an access refusal shows it too.
  ShowSecurityViolationBox(EFI_SECURITY_VIOLATION);
  BootPhase = phase;
  // The box clears the text screen, so a logo table that describes an image on the screen no
  // longer holds.
  InvalidateBootLogoTable();
}

// ---- the firmware-update capsule ---------------------------------------------------------------

EFI_STATUS FindFwUpdateCapsule(VOID** Capsule, UINTN* Size) {
  if (Capsule == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_GUID wrapper = gDefaultFwUpdateWrapperGuid;
  UINTN guidSize = 0;
  VOID* stored = GetVariableAllocated(u"FwUpdCapGuid", &gFwUpdateCapsuleGuidVariableGuid, nullptr, &guidSize);
  if (stored != nullptr) {
    // The stored GUID replaces the default wrapper only when it is exactly 16 bytes long; any
    // other length is ignored.
    if (guidSize == sizeof(EFI_GUID)) std::memcpy(&wrapper, stored, sizeof wrapper);
    FreePoolAndClear(&stored);
  }

  VOID* hob = FindConfigurationTable(&gEfiHobListGuid);
  if (hob == nullptr) return EFI_NOT_FOUND;
  // Each pass relies on NextCapsuleHob to move the pointer on, so a capsule that is passed over
  // with continue does not end the search.
  while (!EFI_ERROR(NextCapsuleHob(&hob))) {
    EFI_HOB_UEFI_CAPSULE record;
    std::memcpy(&record, hob, sizeof record);
    // The capsule lies in memory the HOB hands over; every header field is read only once the
    // bytes that hold it are known to be inside the capsule.
    const UINT8* base = reinterpret_cast<const UINT8*>(static_cast<UINTN>(record.BaseAddress));
    UINT64 length = record.Length;
    if (base == nullptr) continue;
    if (length >= sizeof(EFI_CAPSULE_HEADER) && SameGuid(base, wrapper)) {
      EFI_CAPSULE_HEADER header;
      std::memcpy(&header, base, sizeof header);
      // The header size must cover the structure and stay within the capsule, or the subtraction
      // below would wrap. With length 0x1000 and header size 0x20, the inner capsule starts 0x20
      // further on and has 0xFE0 bytes.
      if (header.HeaderSize < sizeof(EFI_CAPSULE_HEADER) || header.HeaderSize > length) continue;
      base += header.HeaderSize;
      length -= header.HeaderSize;
    }
    // Tested again because removing the wrapper may leave too few bytes for a second header.
    if (length == 0 || length < sizeof(EFI_CAPSULE_HEADER)) continue;
    EFI_CAPSULE_HEADER inner;
    std::memcpy(&inner, base, sizeof inner);
    // A capsule that claims more bytes than remain is passed over. One that claims fewer is
    // accepted, and the size returned is then all that remains, not the claimed size.
    if (length < inner.CapsuleImageSize) continue;
    if (SameGuid(base, gFirmwareCapsuleHeaderGuid)) {
      *Capsule = const_cast<UINT8*>(base);
      *Size = static_cast<UINTN>(length);
      // The pointer leads into the memory the HOB describes and is no copy, so the caller must not
      // free it as an allocation.
      return EFI_SUCCESS;
    }
  }
  // Nothing matched, and both outputs are as the caller left them.
  return EFI_NOT_FOUND;
}
