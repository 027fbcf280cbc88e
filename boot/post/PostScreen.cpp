// Console discovery, the POST screen's set-up and the version strings.
#include "boot/post/PostScreen.h"

#include <cstring>

#include "EngineServices.h"
#include "boot/BoardHooks.h"
#include "boot/options/BootManager.h"
#include "boot/options/KeyOptions.h"
#include "boot/post/LogoGraphics.h"
#include "boot/post/PasswordPrompts.h"
#include "boot/post/PostKeys.h"
#include "engine/base/BaseLib.h"
#include "engine/base/EventUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "engine/hooks/HookList.h"
#include "engine/values/VariableCache.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextOut.h"

// Watches for console protocols and, once the required ones are present, prepares the screen for
// the boot messages. RegisterConsoleNotifications makes an event for each record, and
// OnConsoleProtocolArrived and ScanInstalledConsoles both feed handles to TakeConsoleHandle. That
// function collects bits in ConsoleArrivalMask and calls InitPostScreen when the set is complete,
// with an entry of PostScreenFlags guarding against a repeat. InitPostScreen reads the quiet-boot
// setting, fits the text size, draws the logo and starts the key timer. The functions at the end
// write firmware version numbers into the HII strings of each language.
EFI_CONSOLE_CONTROL_PROTOCOL* ConsoleControl = nullptr;
// Holds the setup byte as it was read, so any nonzero value means quiet boot. SwitchToPostScreen
// clears it.
UINT8 QuietBootActive = 0;
// One bit for each record whose protocol was accepted; bits are only added until
// ResetPostScreenState clears them all.
UINT32 ConsoleArrivalMask = 0;
EFI_EVENT GraphicsOutputEvent = nullptr;

namespace {

VOID** GraphicsOutputTarget() { return reinterpret_cast<VOID**>(&PostGraphicsOutput); }

// Only the bit, the GUID and the device-path rule are known at load; the pointers start null and
// are filled in as events are created and handles arrive.
constexpr ConsoleProtocolRecord Record(UINT32 Bit, const EFI_GUID* Guid, UINT8 NeedsDevicePath) {
  return {nullptr, nullptr, Bit, Guid, NeedsDevicePath, nullptr, nullptr, nullptr};
}

// The list as it is at load; the graphics output's copy target is set where the list is used.
constexpr ConsoleProtocolRecord kRecords[kConsoleRecordCount + 1] = {
    Record(kConsoleGraphicsOutput, &gEfiGraphicsOutputProtocolGuid, 1),
    Record(kConsoleControl, &gEfiConsoleControlProtocolGuid, 0),
    Record(kConsoleTextInput, &gEfiSimpleTextInProtocolGuid, 0),
    Record(kConsoleTextOutput, &gEfiSimpleTextOutProtocolGuid, 0),
    Record(kConsolePointer, &gBoardPointerProtocolGuid, 0),
    {},
};

// The graphics-output record's place in the list.
constexpr UINTN kGraphicsOutputRecord = 0;
// Must follow the order of kRecords: InitPostScreen takes the console-control interface from this
// index.
constexpr UINTN kConsoleControlRecord = 1;

// Byte 80 of "QAVKROSetup".
constexpr UINTN kQuietBootByte = 80;

// String 3 is a template for the year alone; string 4 takes major, minor, build and year, in that
// order.
constexpr EFI_STRING_ID kTitleStringId = 3;
constexpr EFI_STRING_ID kVersionStringId = 4;

EFI_BOOT_SERVICES* BootServices() { return PlatformServices.BootServices; }

BOOLEAN HasDevicePath(EFI_HANDLE Handle) {
  VOID* path = nullptr;
  return !EFI_ERROR(BootServices()->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &path)) && path != nullptr;
}

// The console-in handle becomes the console-out handle: the boot manager's key protocols are read
// from the one console handle. The table's checksum follows the change.
VOID UseConsoleOutHandleForInput() {
  EFI_SYSTEM_TABLE* st = PlatformServices.SystemTable;
  // Nothing to change on a repeated call, so the checksum is left alone too.
  if (st->ConsoleInHandle == st->ConsoleOutHandle) return;
  st->ConsoleInHandle = st->ConsoleOutHandle;
  // The checksum is defined over the header with its own field at zero. If the calculation fails,
  // the field stays zero.
  st->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  if (!EFI_ERROR(BootServices()->CalculateCrc32(st, st->Hdr.HeaderSize, &crc))) st->Hdr.CRC32 = crc;
}

// A version digit's value, or -1 for another character.
INTN DigitValue(CHAR8 Character) { return Character >= '0' && Character <= '9' ? Character - '0' : -1; }

// Characters First..Last of Text read as hex digits, as the version text writes its numbers.
BOOLEAN ReadVersionNumber(const CHAR8* Text, UINTN First, UINTN Last, UINT32* Value) {
  // Decimal digits are packed four bits each, so "2024" becomes 0x2024 and %x prints the same
  // digits again. The letters a to f are refused. Eight digits fit in the value; the callers pass
  // four at most.
  UINT32 value = 0;
  for (UINTN i = First; i <= Last; i++) {
    INTN digit = DigitValue(Text[i]);
    if (digit < 0) return FALSE;
    value = value * 16 + static_cast<UINT32>(digit);
  }
  *Value = value;
  return TRUE;
}

// Appends one unit to a growing string; FALSE when out of memory.
BOOLEAN Append(CHAR16** Buffer, UINTN* Capacity, UINTN* Length, CHAR16 Unit) {
  // Keeps room for the unit and the terminator: with capacity 64 the buffer grows at length 63,
  // because the terminator would land at index 64.
  if (*Length + 1 >= *Capacity) {
    UINTN capacity = *Capacity == 0 ? 64 : *Capacity * 2;
    auto* grown =
        static_cast<CHAR16*>(ReallocateBuffer(*Buffer, *Capacity * sizeof(CHAR16), capacity * sizeof(CHAR16)));
    if (grown == nullptr) return FALSE;
    *Buffer = grown;
    *Capacity = capacity;
  }
  (*Buffer)[(*Length)++] = Unit;
  (*Buffer)[*Length] = 0;
  return TRUE;
}

// One language's string Id, or null when the package has it in no language.
CHAR16* StringIn(const LanguageEntry& Language, EFI_STRING_ID Id) {
  return GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, Id, Language.WideCode);
}

// String 4 of one language with the provider's version, or the built-in one; FALSE when the
// language has no string 4.
BOOLEAN UpdateVersionLine(const LanguageEntry& Language) {
  CHAR16* text = StringIn(Language, kVersionStringId);
  if (text == nullptr) return FALSE;
  // On success text has been replaced by the finished line. On failure it is still the template,
  // which the built-in numbers can then fill.
  if (EFI_ERROR(GetFirmwareVersion(&text))) {
    const UINT32 values[] = {kBuiltInFirmwareVersion.Major, kBuiltInFirmwareVersion.Minor,
                             kBuiltInFirmwareVersion.Build, kBuiltInFirmwareVersion.Year};
    CHAR16* line = FormatVersionTemplate(text, values, 4);
    // If this formatting fails as well, the template itself is written back unchanged.
    if (line != nullptr) {
      FreePoolAndClear(&text);
      text = line;
    }
  }
  SetStringForLanguage(DRIVER_HII_HANDLE_ALIAS, kVersionStringId, Language.WideCode, text);
  FreePoolAndClear(&text);
  return TRUE;
}

}  // namespace

// The working copy that events and handles are recorded in. Its last entry has a null Guid, which
// is where the loops over the list stop.
ConsoleProtocolRecord ConsoleRecords[kConsoleRecordCount + 1] = {kRecords[0], kRecords[1], kRecords[2],
                                                                 kRecords[3], kRecords[4], kRecords[5]};

VOID ResetPostScreenState() {
  // The events must be closed before the records are overwritten, since the records hold the only
  // handles to them. Without boot services there is nothing to close them with.
  if (BootServices() != nullptr) {
    for (ConsoleProtocolRecord& record : ConsoleRecords) CloseEventAndClear(&record.Event);
    CloseEventAndClear(&GraphicsOutputEvent);
  }
  for (UINTN i = 0; i <= kConsoleRecordCount; i++) ConsoleRecords[i] = kRecords[i];
  GraphicsOutputEvent = nullptr;
  ConsoleArrivalMask = 0;
  ConsoleControl = nullptr;
  QuietBootActive = 0;
}

// ---- discovery ---------------------------------------------------------------------------------

EFI_STATUS RegisterConsoleNotifications() {
  // Set at run time because the cast to VOID** is not allowed in a constant expression.
  // ResetPostScreenState wipes it, so each registration sets it again.
  ConsoleRecords[kGraphicsOutputRecord].CopyTarget = GraphicsOutputTarget();
  EFI_STATUS status = EFI_SUCCESS;
  for (ConsoleProtocolRecord* record = ConsoleRecords; record->Guid != nullptr; record++) {
    // The record travels as the event's context, so one handler serves all the protocols.
    status =
        BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnConsoleProtocolArrived, record, &record->Event);
    // One failing record is passed over and the others still get their events.
    if (EFI_ERROR(status)) continue;
    status = BootServices()->RegisterProtocolNotify(record->Guid, record->Event, &record->Registration);
    // Signalled by hand so that the handler also makes a first pass over the handles installed
    // before the registration.
    if (!EFI_ERROR(status)) BootServices()->SignalEvent(record->Event);
  }
  // A second event for graphics output besides the record's own. Its handler has no boot-phase
  // limit, while OnConsoleProtocolArrived does nothing once setup has been requested.
  EFI_STATUS created = BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGraphicsOutputArrived, nullptr,
                                                   &GraphicsOutputEvent);
  if (EFI_ERROR(created)) return created;
  VOID* registration = nullptr;
  status = BootServices()->RegisterProtocolNotify(&gEfiGraphicsOutputProtocolGuid, GraphicsOutputEvent, &registration);
  if (!EFI_ERROR(status)) BootServices()->SignalEvent(GraphicsOutputEvent);
  return status;
}

namespace {

// Takes a handle that carries the record's protocol; once the four consoles are there the POST
// screen is set up. FALSE when the handle is passed over (no device path where one is needed).
BOOLEAN TakeConsoleHandle(ConsoleProtocolRecord* Record, EFI_HANDLE Handle) {
  EFI_SYSTEM_TABLE* st = PlatformServices.SystemTable;
  if (Record->NeedsDevicePath != 0 && !HasDevicePath(Handle)) return FALSE;
  Record->Handle = Handle;
  VOID* interface = nullptr;
  // An open with GET_PROTOCOL needs no matching close.
  if (EFI_ERROR(BootServices()->OpenProtocol(Handle, Record->Guid, &interface, PlatformServices.ImageHandle, nullptr,
                                             EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    interface = nullptr;
  }
  Record->Interface = interface;
  if (Record->CopyTarget != nullptr) *Record->CopyTarget = interface;

  // A later handle has refreshed the record and the copy target above; the arrival steps below are
  // only for the first one.
  if ((ConsoleArrivalMask & Record->Bit) != 0) return TRUE;
  if (Record->Bit == kConsoleTextInput) {
    // The bit stays clear here, so a later handle or ScanInstalledConsoles can try again once
    // ConIn is set.
    if (st->ConIn == nullptr) return TRUE;
    UseConsoleOutHandleForInput();
  }
  ConsoleArrivalMask |= Record->Bit;
  // All bits of kConsolesForPostScreen must be present. The flag keeps a console that arrives
  // afterwards from setting up and redrawing the screen again.
  if ((ConsoleArrivalMask & kConsolesForPostScreen) == kConsolesForPostScreen && st->ConIn != nullptr &&
      PostScreenFlags[kPostScreenFlagsSetUp] == 0) {
    InitPostScreen();
    RefreshGraphicsAfterConsoles();
    PostScreenFlags[kPostScreenFlagsSetUp] = 1;
  }
  return TRUE;
}

}  // namespace

VOID ScanInstalledConsoles() {
  if (BootPhase >= kBootPhaseSetupRequested) return;
  for (ConsoleProtocolRecord* record = ConsoleRecords; record->Guid != nullptr; record++) {
    if ((ConsoleArrivalMask & record->Bit) != 0) continue;
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    if (EFI_ERROR(BootServices()->LocateHandleBuffer(ByProtocol, record->Guid, nullptr, &count, &handles))) continue;
    // The condition does the work: the loop passes over handles that lack a needed device path and
    // stops at the first one accepted.
    for (UINTN i = 0; i < count && !TakeConsoleHandle(record, handles[i]); i++) {}
    FreePoolAndClear(&handles);
  }
}

VOID EFIAPI OnConsoleProtocolArrived(EFI_EVENT Event, VOID* Context) {
  auto* record = static_cast<ConsoleProtocolRecord*>(Context);
  if (record == nullptr || BootPhase >= kBootPhaseSetupRequested) return;
  // One signal can stand for several installs, and a search by registration hands out one new
  // handle at a time, so it is repeated until nothing is left.
  for (;;) {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    if (EFI_ERROR(BootServices()->LocateHandleBuffer(ByRegisterNotify, record->Guid, record->Registration, &count,
                                                     &handles)) ||
        count == 0 || handles == nullptr) {
      FreePoolAndClear(&handles);
      return;
    }
    // Copied out first, because the array is freed before the handle is used.
    EFI_HANDLE handle = handles[0];
    FreePoolAndClear(&handles);
    TakeConsoleHandle(record, handle);
  }
}

VOID FindGraphicsOutput() {
  // Cleared first, so a failed search leaves null for the callers to test and not a stale pointer.
  PostGraphicsOutput = nullptr;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(
          BootServices()->LocateHandleBuffer(ByProtocol, &gEfiGraphicsOutputProtocolGuid, nullptr, &count, &handles))) {
    return;
  }
  for (UINTN i = 0; i < count; i++) {
    if (!HasDevicePath(handles[i])) continue;
    VOID* gop = nullptr;
    // The handle only shows that a graphics output with a device path exists; the interface is the
    // one LocateProtocol finds, not one read from this handle.
    if (EFI_ERROR(BootServices()->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, nullptr, &gop))) gop = nullptr;
    PostGraphicsOutput = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(gop);
  }
  FreePoolAndClear(&handles);
}

VOID EFIAPI OnGraphicsOutputArrived(EFI_EVENT Event, VOID* Context) { FindGraphicsOutput(); }

VOID RefreshGraphicsAfterConsoles() {
  LoadHotKeyOptions();
  // Replaces the interface TakeConsoleHandle copied with the result of the search.
  if ((ConsoleArrivalMask & kConsoleGraphicsOutput) != 0) FindGraphicsOutput();
}

// ---- the POST screen ---------------------------------------------------------------------------

VOID InitPostScreen() {
  ConsoleControl = static_cast<EFI_CONSOLE_CONTROL_PROTOCOL*>(ConsoleRecords[kConsoleControlRecord].Interface);
  BuildLanguageTable();

  UINT8* passwords = nullptr;
  UINTN size = 0;
  GetQAVKROSetupData(&passwords, &size);
  // Byte 80 exists only in data of at least 81 bytes; missing or shorter data means quiet boot is
  // off.
  QuietBootActive = passwords != nullptr && size > kQuietBootByte ? passwords[kQuietBootByte] : 0;
  if (passwords != nullptr) {
    // The buffer holds more than the one byte used here, so it is wiped before it goes back to the
    // pool. This has to come before the free, which clears the pointer.
    SecureZeroMem(passwords, size);
    FreePoolAndClear(&passwords);
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = PlatformServices.SystemTable->ConOut;
  if (conOut != nullptr) {
    UINTN columns = 0, rows = 0;
    if (conOut->Mode == nullptr || EFI_ERROR(conOut->QueryMode(conOut, conOut->Mode->Mode, &columns, &rows))) {
      // A console that cannot tell its size is taken as 80 by 24.
      ScreenColumns = 80;
      ScreenRows = 24;
    } else if (ScreenColumns > columns && ScreenRows > rows) {
      // Called while ScreenColumns still holds the old width. The sizes shrink only when both are
      // too large: 100 by 31 on an 80 by 25 console becomes 80 by 25, but 100 by 25 is left alone.
      NarrowPostMessageRows(columns);
      ScreenColumns = columns;
      ScreenRows = rows;
    } else if (ScreenColumns < columns && ScreenRows < rows && QuietBootActive == 0) {
      // Reached when the console is larger in both directions; in quiet boot the console keeps its
      // mode.
      SetTextModeToScreenSize();
    }
  }

  HookPostPasswordCheck(PromptBootPassword);

  const BOOLEAN graphics = (ConsoleArrivalMask & kConsoleGraphicsOutput) != 0;
  if (graphics && QuietBootActive != 0) {
    // Set before the hook chain is called, so the hooks already see the quiet-boot phase.
    BootPhase = kBootPhaseQuietBoot;
    if (ConsoleControl != nullptr) ConsoleControl->SetMode(ConsoleControl, EfiConsoleControlScreenGraphics);
    CallHookChain(HOOK_DRAW_POST_SCREEN, DrawQuietBootLogo);
    if (ProgressBarRecord* bar = PostProgressBar()) {
      bar->Visible = 1;
      // InitProgressBar may have run before there was a screen; a bar described then is drawn now.
      if (bar->SetUp != 0) DrawProgressBar();
    }
  }
  if (conOut != nullptr) {
    // Quiet boot without a graphics output cannot show its picture, so it gets the ordinary screen
    // as well.
    if (QuietBootActive == 0 || !graphics) {
      ClearGraphicsScreen();
      InvalidateBootLogoTable();
      DrawPostLogo();
    }
    CallHookChain(HOOK_POST_SCREEN_READY, EmptyHookFunction);
  }
  // Stands outside the console test, so the timer starts even without text output.
  StartPostKeyTimer();
}

// ---- version strings ---------------------------------------------------------------------------

EFI_STATUS ReadFirmwareVersion(FirmwareVersion* Version) {
  FIRMWARE_VERSION_PROTOCOL* provider = nullptr;
  EFI_STATUS status =
      BootServices()->LocateProtocol(&gFirmwareVersionProtocolGuid, nullptr, reinterpret_cast<VOID**>(&provider));
  if (EFI_ERROR(status)) return status;
  if (provider == nullptr || provider->GetItem == nullptr) return EFI_NOT_FOUND;
  const CHAR8* data = nullptr;
  UINT64 size = 0;
  status = provider->GetItem(kFirmwareVersionItem, &data, &size);
  if (EFI_ERROR(status)) return status;
  // "M.mm.bbbb.yyyy": fourteen characters at least, a digit at every number's place.
  constexpr UINTN kVersionTextLength = 14;
  // "1.23.0456.2024" has exactly 14 characters and gives Major 1, Minor 0x23, Build 0x0456 and
  // Year 0x2024. The separators at indexes 1, 4 and 9 are not looked at.
  if (data == nullptr || size < kVersionTextLength) return EFI_VOLUME_CORRUPTED;
  // Filled locally first, so the caller's structure stays untouched when a later number turns out
  // malformed.
  FirmwareVersion version;
  if (!ReadVersionNumber(data, 0, 0, &version.Major) || !ReadVersionNumber(data, 2, 3, &version.Minor) ||
      !ReadVersionNumber(data, 5, 8, &version.Build) || !ReadVersionNumber(data, 10, 13, &version.Year)) {
    return EFI_VOLUME_CORRUPTED;
  }
  *Version = version;
  return EFI_SUCCESS;
}

// Returns a new string that the caller frees, or null for a null template or when memory runs out.
// Values are used up in order, and conversions beyond ValueCount stay in the text as written.
CHAR16* FormatVersionTemplate(const CHAR16* Template, const UINT32* Values, UINTN ValueCount) {
  if (Template == nullptr) return nullptr;
  CHAR16* out = nullptr;
  UINTN capacity = 0, length = 0, next = 0;
  // Forces the first allocation, so an empty template gives an empty string and not null. The
  // length is then set back to zero.
  BOOLEAN ok = Append(&out, &capacity, &length, 0);
  length = 0;
  for (const CHAR16* p = Template; ok && *p != 0;) {
    // "%%" stays as it is; so does every conversion but %x and %X.
    if (p[0] == u'%' && p[1] == u'%') {
      ok = Append(&out, &capacity, &length, p[0]) && Append(&out, &capacity, &length, p[1]);
      p += 2;
      continue;
    }
    // A conversion: '%', an optional '0', an optional width of one or two digits, 'x' or 'X'.
    if (p[0] == u'%' && next < ValueCount) {
      // "%04x" with 0x456 reads as zero padding and width 4; three digits are produced and one '0'
      // goes before them, giving "0456".
      const CHAR16* q = p + 1;
      const BOOLEAN zero = *q == u'0';
      if (zero) q++;
      UINTN width = 0;
      for (UINTN digits = 0; digits < 2 && *q >= u'0' && *q <= u'9'; digits++, q++) width = width * 10 + (*q - u'0');
      if (*q == u'x' || *q == u'X') {
        const CHAR16* hex = *q == u'x' ? u"0123456789abcdef" : u"0123456789ABCDEF";
        CHAR16 digits[8];
        UINTN count = 0;
        // A value is consumed only once the conversion proves to be %x or %X, so "%s" does not use
        // one up.
        UINT32 value = Values[next++];
        // Collects the digits lowest first, to be written out backwards. The body runs at least
        // once, so zero prints as "0", and a 32-bit value has at most the eight digits the array
        // holds.
        do {
          digits[count++] = hex[value & 0xF];
          value >>= 4;
        } while (value != 0 && count < 8);
        for (UINTN pad = count; ok && pad < width; pad++) ok = Append(&out, &capacity, &length, zero ? u'0' : u' ');
        while (ok && count != 0) ok = Append(&out, &capacity, &length, digits[--count]);
        p = q + 1;
        continue;
      }
    }
    // A '%' that starts no known conversion is copied alone and the scan goes on behind it, so
    // "%s" comes out unchanged.
    ok = Append(&out, &capacity, &length, *p);
    p++;
  }
  // A partly built string is dropped, never returned.
  if (!ok) FreePoolAndClear(&out);
  return out;
}

// Text goes in as a pool-allocated template and comes out as the finished line. On any error the
// template is left in place and still belongs to the caller, which UpdateVersionLine relies on for
// its second attempt.
EFI_STATUS GetFirmwareVersion(CHAR16** Text) {
  if (Text == nullptr || *Text == nullptr) return EFI_INVALID_PARAMETER;
  FirmwareVersion version;
  EFI_STATUS status = ReadFirmwareVersion(&version);
  if (EFI_ERROR(status)) return status;
  const UINT32 values[] = {version.Major, version.Minor, version.Build, version.Year};
  CHAR16* line = FormatVersionTemplate(*Text, values, 4);
  if (line == nullptr) return EFI_OUT_OF_RESOURCES;
  // The template can go only now, since the line was built from it.
  FreePoolAndClear(Text);
  *Text = line;
  return EFI_SUCCESS;
}

VOID UpdateVersionStringsAtBoot() {
  for (UINTN i = 0; i < LanguageTable.Count; i++) {
    const LanguageEntry& language = LanguageTable.Rows[i];
    // The first language without string 4 ends the whole run, not just its own turn.
    if (!UpdateVersionLine(language)) return;
    CHAR16* title = StringIn(language, kTitleStringId);
    if (title == nullptr) return;
    // The title takes the built-in year even when a provider supplied the version line.
    const UINT32 year = kBuiltInFirmwareVersion.Year;
    CHAR16* line = FormatVersionTemplate(title, &year, 1);
    if (line != nullptr) SetStringForLanguage(DRIVER_HII_HANDLE_ALIAS, kTitleStringId, language.WideCode, line);
    FreePoolAndClear(&line);
    FreePoolAndClear(&title);
  }
}

// Rewrites string 4 only; the title with its year is left to UpdateVersionStringsAtBoot.
VOID UpdateVersionStrings() {
  for (UINTN i = 0; i < LanguageTable.Count; i++) {
    if (!UpdateVersionLine(LanguageTable.Rows[i])) return;
  }
}
