// The file flash utility's road (see FlashUtility.h).
#include "update/FlashUtility.h"

#include <cstring>

#include "ConsoleLockSetting.h"
#include "EngineServices.h"
#include "Hal.h"
#include "SetupGuids.h"
#include "boot/options/BootFlow.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/session/SetupUtility.h"
#include "uefi/Guids.h"
#include "uefi/PiFirmwareVolume.h"
#include "uefi/PiHob.h"
#include "uefi/Protocol/ConsoleControl.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "update/ImageSearch.h"

// Updates the firmware flash from an image, taken either from a file on a volume
// (FlashFileFromVolume) or from a capsule during a flash-update boot (FlashFromBootMode). Both
// hand the image to PrepareFlashDriver, which starts the driver carried inside it and has that
// driver verify it, then to FlashImage, which writes it through the same driver, and a success
// ends in RunResetSequence. The steps share global state: ActiveFlash links preparing to writing,
// and the progress fields link FlashImage to the callback the driver calls. ResetFlashUtilityState
// is the teardown. Questions and messages go through the replaceable FlashUtilityUi table.
CHAR16* FlashCurrentPath;

namespace {

// ---- neutral members of the UI table ----

BOOLEAN NoAnswer(const CHAR16*, const CHAR16*) { return FALSE; }
VOID NoMessage(const CHAR16*, const CHAR16*) {}
VOID NoImageInfo(const CHAR8*, const CHAR8*, const CHAR8*, const CHAR8*) {}
VOID NoProcessing() {}
VOID NoProgress(UINT32, UINT32) {}
VOID NoTarget(const CHAR8*, const CHAR8*, const CHAR8*) {}
// With this table in place NoAnswer declines each question, so FlashFileFromVolume stops with
// EFI_ABORTED before it opens a file.
constexpr FlashUtilityUiOperations kNeutralUi = {NoAnswer, NoMessage, NoImageInfo, NoProcessing, NoProgress, NoTarget};

// ---- texts ----

constexpr CHAR16 kFlashTitle[] = u"YvFlash";
constexpr CHAR16 kBitlockerTitle[] = u"Important Notice!!!";
constexpr CHAR16 kBitlockerText[] =
    u"Please back up your Bitlocker recovery key and suspend Bitlocker encryption in the operating system before "
    u"updating your BIOS.";
constexpr CHAR16 kReadQuestion[] = u"Do you want to read this file?";
constexpr CHAR16 kReadingFailed[] = u"Reading failed!";
constexpr CHAR16 kNotUefiBios[] = u"Selected file is not a UEFI BIOS!";
constexpr CHAR16 kNotProperBios[] = u"Selected file is not a proper BIOS!";
constexpr CHAR16 kUntrustedDriver[] = u"The flash driver of the selected file is not signed by a trusted key!";
constexpr CHAR16 kUpdateQuestion[] = u"Do you really want to update BIOS?";
constexpr CHAR16 kUpdateFailedTitle[] = u"BIOS update failed!";
constexpr CHAR16 kUpdatingFailed[] = u"Updating failed!";
constexpr CHAR16 kUpdateFailed[] = u"Update failed!";
constexpr CHAR16 kUpdateDone[] = u"Update successfully! System will be reset!";
constexpr CHAR16 kEmptyTitle[] = u"";

// Used here as a bound alone: a cached "Setup" larger than 16 times this (7280 bytes) is not read.
constexpr UINTN kSetupVariableSize = 455;
constexpr UINTN kSetupBitlockerStoredByte = 13;
constexpr UINTN kSetupBitlockerCachedByte = 18;
// Characters without the NUL; buffers of this size are made one longer.
constexpr UINTN kMostErrorTextChars = 256;
constexpr UINTN kMostInfoTextChars = 100;
constexpr UINT64 kResetDelay = 50000000;  // 5 s in 100-ns units
constexpr UINTN kFlashSettleMicroseconds = 500000;
constexpr UINTN kFlashArgument = 16;
constexpr UINT8 kHaltCode = 0x55;
constexpr UINTN kPostCodePort = 0x80;

// ---- state ----

UINT8* ImageBuffer;  // the file read, until the try ends
UINTN ImageSize;
FlashProtocol* ActiveFlash;  // the protocol whose driver verified the image
// Points at the driver's own counter, and is set just while FlashImage is inside the driver's
// Flash call; null makes the callback do nothing.
UINT32* ProgressCounter;
// The counter's value before the flash begins, which stands for 100 percent of the work; 0 means
// no progress can be worked out.
UINT32 ProgressStart;
UINT32 LastPercent;
// Tells "nothing painted yet" from "0 percent painted", since LastPercent is 0 in both cases.
BOOLEAN ProgressShown;
UINTN ProgressRepaints;
EFI_EVENT ResetTimer;
// Our own record of the lock: the console call toggles, so a second call with the same password
// would undo the first.
BOOLEAN InputLocked;

EFI_BOOT_SERVICES* Bs() { return PlatformServices.BootServices; }

// Reads one field of the driver's info block at a byte offset. It copies the bytes instead of
// casting the address, so the offset need not be aligned for T. A missing protocol or info block
// gives a zero value, which is null for the pointer fields.
template <typename T>
T InfoField(const FlashProtocol* Flash, UINTN Offset) {
  T value{};
  if (Flash != nullptr && Flash->Info != nullptr)
    std::memcpy(&value, static_cast<const UINT8*>(Flash->Info) + Offset, sizeof value);
  return value;
}
// A null text becomes "", so callers can format the result or look at its first character without
// a check.
const CHAR8* InfoText(const FlashProtocol* Flash, UINTN Offset) {
  const CHAR8* text = InfoField<const CHAR8*>(Flash, Offset);
  return text == nullptr ? "" : text;
}
// Writes through a pointer held in the info block, not into the block itself. It is called right
// before both Verify and Flash; a driver without the pointer is left as it is.
VOID SetModeWord(const FlashProtocol* Flash) {
  UINT32* mode = InfoField<UINT32*>(Flash, kFlashInfoModeWord);
  if (mode != nullptr) {
    const UINT32 word = kFlashModeWord;
    std::memcpy(mode, &word, sizeof word);
  }
}

// Handed to Verify, which takes a progress callback as Flash does; checking an image paints
// nothing.
VOID EFIAPI IgnoreProgress() {}

// The console-lock password is a build setting; the lock toggles, so it is taken only while the
// utility does not hold it already.
VOID LockInput() {
  if (InputLocked) return;
  VOID* iface = nullptr;
  if (EFI_ERROR(Bs()->LocateProtocol(const_cast<EFI_GUID*>(&gEfiConsoleControlProtocolGuid), nullptr, &iface)) ||
      iface == nullptr)
    return;
  auto* control = static_cast<EFI_CONSOLE_CONTROL_PROTOCOL*>(iface);
  // The flag is set after a successful call alone, so UnlockInput does not toggle a lock that was
  // never taken.
  if (!EFI_ERROR(control->LockStdIn(control, const_cast<CHAR16*>(FWSETUP_CONSOLE_LOCK_PASSWORD)))) InputLocked = TRUE;
}
VOID UnlockInput() {
  if (!InputLocked || Bs() == nullptr) return;
  VOID* iface = nullptr;
  if (!EFI_ERROR(Bs()->LocateProtocol(const_cast<EFI_GUID*>(&gEfiConsoleControlProtocolGuid), nullptr, &iface)) &&
      iface != nullptr) {
    auto* control = static_cast<EFI_CONSOLE_CONTROL_PROTOCOL*>(iface);
    control->LockStdIn(control, const_cast<CHAR16*>(FWSETUP_CONSOLE_LOCK_PASSWORD));
  }
  // Cleared even when the console protocol is no longer found, so a later LockInput tries again.
  InputLocked = FALSE;
}
// Called once the input is locked, before the flash and before the reset message, to drop keys
// typed earlier.
VOID ResetConsoleInput(BOOLEAN ExtendedVerification) {
  EFI_SYSTEM_TABLE* st = PlatformServices.SystemTable;
  if (st != nullptr && st->ConIn != nullptr) st->ConIn->Reset(st->ConIn, ExtendedVerification);
}

// Ends one attempt at a file: frees the image and whatever the image search allocated. Pointers
// into the image are dead after this, while texts in the driver's info block do not depend on the
// image buffer.
VOID EndTry() {
  FreePoolAndClear(&ImageBuffer);
  ImageSize = 0;
  FreeImageSearchBuffers();
}

// Handles that carry the flash protocol now (a pool buffer, or null with *Count 0).
EFI_HANDLE* FlashHandles(UINTN* Count) {
  *Count = 0;
  EFI_HANDLE* handles = nullptr;
  // Having no such handle is reported as an error too, so "none" and "failed" both come back as an
  // empty list.
  if (EFI_ERROR(
          Bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gFlashProtocolGuid), nullptr, Count, &handles))) {
    *Count = 0;
    FreePoolAndClear(&handles);
  }
  return handles;
}

// With Count 0 nothing is listed, so each handle then counts as new to NewFlashProtocol.
BOOLEAN Listed(EFI_HANDLE Handle, EFI_HANDLE* Handles, UINTN Count) {
  for (UINTN i = 0; i < Count; ++i)
    if (Handles[i] == Handle) return TRUE;
  return FALSE;
}

// The protocol the new driver installed: on its own handle, else on a handle that had none before.
FlashProtocol* NewFlashProtocol(EFI_HANDLE Driver, EFI_HANDLE* Before, UINTN BeforeCount) {
  VOID* iface = nullptr;
  if (!EFI_ERROR(Bs()->HandleProtocol(Driver, const_cast<EFI_GUID*>(&gFlashProtocolGuid), &iface)) && iface != nullptr)
    return static_cast<FlashProtocol*>(iface);
  UINTN count = 0;
  EFI_HANDLE* now = FlashHandles(&count);
  FlashProtocol* found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    // A handle that was there before the driver started belongs to an older driver, whose protocol
    // must not be taken for the new one.
    if (Listed(now[i], Before, BeforeCount)) continue;
    if (!EFI_ERROR(Bs()->HandleProtocol(now[i], const_cast<EFI_GUID*>(&gFlashProtocolGuid), &iface)))
      found = static_cast<FlashProtocol*>(iface);
  }
  FreePoolAndClear(&now);
  return found;
}

// Every flash protocol but Keep taken away, so that an older driver no longer answers.
VOID RetireOtherFlashProtocols(const FlashProtocol* Keep) {
  UINTN count = 0;
  EFI_HANDLE* handles = FlashHandles(&count);
  for (UINTN i = 0; i < count; ++i) {
    VOID* iface = nullptr;
    // Compared by interface pointer, not by handle, as the kept protocol may sit on a handle other
    // than the driver's own.
    if (EFI_ERROR(Bs()->HandleProtocol(handles[i], const_cast<EFI_GUID*>(&gFlashProtocolGuid), &iface)) ||
        iface == Keep)
      continue;
    Bs()->UninstallProtocolInterface(handles[i], const_cast<EFI_GUID*>(&gFlashProtocolGuid), iface);
  }
  FreePoolAndClear(&handles);
}

EFI_HANDLE StartedDriver;  // the driver LoadFlashDriverFromImage started, until it is kept or unloaded
EFI_HANDLE KeptDriver;     // the driver whose protocol is the flash now, unloaded by the teardown
// The handles that carried the flash protocol just before the new driver was loaded.
// LoadFlashDriverFromImage takes this snapshot and PrepareFlashDriver frees it after the
// comparison.
EFI_HANDLE* HandlesBefore;
UINTN HandlesBeforeCount;

// Clears the handle as well, so a second call does nothing. PrepareFlashDriver moves the handle to
// KeptDriver before that, which keeps an accepted driver out of reach here.
VOID UnloadStartedDriver() {
  if (StartedDriver != nullptr) Bs()->UnloadImage(StartedDriver);
  StartedDriver = nullptr;
}

// Bitlocker: the stored "Setup" says encryption is on (byte 13) and the cached one has not
// suspended it (byte 18).
BOOLEAN BitlockerNoticeDue() {
  UINTN size = 0;
  UINT8* stored = static_cast<UINT8*>(GetVariableAllocated(u"Setup", &gSetupVariableGuid, nullptr, &size));
  // The size is tested before the byte is read, so a short variable counts as encryption off.
  const BOOLEAN on = stored != nullptr && size > kSetupBitlockerStoredByte && stored[kSetupBitlockerStoredByte] == 1;
  FreePoolAndClear(&stored);
  if (!on) return FALSE;
  VOID* iface = nullptr;
  if (EFI_ERROR(Bs()->LocateProtocol(const_cast<EFI_GUID*>(&gSetupUtilityProtocolGuid), nullptr, &iface)) ||
      iface == nullptr)
    return FALSE;
  auto* utility = static_cast<SetupUtilityProtocol*>(iface);
  UINT8* cached = nullptr;
  UINTN cachedSize = 0;
  // Needs at least 19 bytes for byte 18 to exist. A cached copy that cannot be read gives no
  // notice, and the update goes on to its next question.
  if (EFI_ERROR(utility->FindCachedVariable(u"Setup", &gSetupVariableGuid, &cached, &cachedSize)) ||
      cached == nullptr || cachedSize > kSetupVariableSize * 16 || cachedSize <= kSetupBitlockerCachedByte)
    return FALSE;
  return cached[kSetupBitlockerCachedByte] == 0;
}

// "BIOS information:" with the model, the version parts and the date, at most 100 characters.
VOID ShowUpdateQuestionText(CHAR16* Text, UINTN Chars, const FlashProtocol* Flash) {
  FormatWideString(Text, Chars, u"%s\n  Model: %a\n  Ver. %a%a\n  Date: %a", u"BIOS information:",
                   InfoText(Flash, kFlashInfoModel), InfoText(Flash, kFlashInfoVersionMajor),
                   InfoText(Flash, kFlashInfoVersionMinor), InfoText(Flash, kFlashInfoBuildDate));
}

// Fires from RunResetSequence's timer at TPL_NOTIFY, so it can interrupt a message still waiting
// at a lower level.
VOID EFIAPI ResetSystemCallback(EFI_EVENT, VOID*) {
  PlatformServices.RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

}  // namespace

FlashUtilityUiOperations FlashUtilityUi = kNeutralUi;

// Puts the silent table back, so no pointer to a caller's functions remains.
VOID ResetFlashUtilityUi() { FlashUtilityUi = kNeutralUi; }

// ---- the path ------------------------------------------------------------------------------------

EFI_STATUS ResetFlashPath() {
  // The buffer is allocated once and reused by later resets; ResetFlashUtilityState frees it.
  if (FlashCurrentPath == nullptr)
    FlashCurrentPath = static_cast<CHAR16*>(AllocateZeroedBuffer(kFlashPathChars * sizeof(CHAR16)));
  if (FlashCurrentPath == nullptr) return EFI_OUT_OF_RESOURCES;
  FormatWideString(FlashCurrentPath, kFlashPathChars, u"fs0:\\");
  return EFI_SUCCESS;
}

// Starts again at the root of the volume: 2 gives "fs2:\", whatever folder was current before.
EFI_STATUS SelectFlashVolume(UINT64 Volume) {
  if (FlashCurrentPath == nullptr && EFI_ERROR(ResetFlashPath())) return EFI_OUT_OF_RESOURCES;
  FormatWideString(FlashCurrentPath, kFlashPathChars, u"fs%d:\\", Volume);
  return EFI_SUCCESS;
}

// Keeps the rule that the path ends in '\', so names can be appended directly: "fs0:\" and "bios"
// give "fs0:\bios\". When the result would not fit, the path is left untouched.
EFI_STATUS EnterFlashDirectory(const CHAR16* Name) {
  if (Name == nullptr || Name[0] == 0) return EFI_INVALID_PARAMETER;
  if (FlashCurrentPath == nullptr && EFI_ERROR(ResetFlashPath())) return EFI_OUT_OF_RESOURCES;
  const UINTN length = WideStringLength(FlashCurrentPath);
  const UINTN name = WideStringLength(Name);
  if (length + name + 2 > kFlashPathChars) return EFI_BUFFER_TOO_SMALL;  // name, '\' and the NUL
  std::memcpy(FlashCurrentPath + length, Name, name * sizeof(CHAR16));
  FlashCurrentPath[length + name] = u'\\';
  FlashCurrentPath[length + name + 1] = 0;
  return EFI_SUCCESS;
}

// Goes up one folder by cutting the text: "fs0:\a\b\" becomes "fs0:\a\".
EFI_STATUS LeaveFlashDirectory() {
  if (FlashCurrentPath == nullptr) return EFI_NOT_FOUND;
  UINTN length = WideStringLength(FlashCurrentPath);
  // Everything after the second-to-last '\' goes; the root's own '\' is the only one at a root.
  UINTN slashes = 0;
  // The count tells a root from a folder: "fs0:\" has one '\' and is refused with EFI_NOT_FOUND,
  // "fs0:\a\" has two.
  for (UINTN i = 0; i < length; ++i)
    if (FlashCurrentPath[i] == u'\\') ++slashes;
  if (slashes < 2) return EFI_NOT_FOUND;
  // Steps over the closing '\' first; otherwise the loop below would stop at once and remove
  // nothing.
  if (length > 0 && FlashCurrentPath[length - 1] == u'\\') --length;
  while (length > 0 && FlashCurrentPath[length - 1] != u'\\') --length;
  FlashCurrentPath[length] = 0;
  return EFI_SUCCESS;
}

// Builds one row of the file list, with <DIR> in the size column for a folder. The date is month
// first: 3 July 2024, 9:05 gives "07/03/2024 09:05". An index past the end returns FALSE and
// leaves Line unwritten.
BOOLEAN FormatFileListLine(const DirectoryListing* Listing, UINT64 Index, CHAR16* Line, UINTN LineChars) {
  if (Listing == nullptr || Line == nullptr || Index >= Listing->count) return FALSE;
  const EFI_TIME& t = Listing->modificationTimes[Index];
  CHAR16 date[32];
  FormatWideString(date, 32, u"%02d/%02d/%d %02d:%02d", static_cast<UINT64>(t.Month), static_cast<UINT64>(t.Day),
                   static_cast<UINT64>(t.Year), static_cast<UINT64>(t.Hour), static_cast<UINT64>(t.Minute));
  if (Listing->isDirectory[Index])
    FormatWideString(Line, LineChars, u"%s          %s        %s", Listing->names[Index], u"<DIR>", date);
  else
    FormatWideString(Line, LineChars, u"%s     %10d        %s", Listing->names[Index],
                     static_cast<UINT64>(static_cast<UINT32>(Listing->sizes[Index])), date);
  return TRUE;
}

// ---- the road ------------------------------------------------------------------------------------

UINT32 CurrentBootMode() {
  const UINT8* hob = static_cast<const UINT8*>(FindConfigurationTable(&gEfiHobListGuid));
  if (hob == nullptr) return 0;
  EFI_HOB_HANDOFF_INFO_TABLE handoff;
  std::memcpy(&handoff, hob, sizeof handoff);
  if (handoff.Header.HobType != EFI_HOB_TYPE_HANDOFF || handoff.Header.HobLength < sizeof handoff) return 0;
  return handoff.BootMode;
}

// Finds the PE32 section of the flash driver inside the image, then loads and starts it from
// memory. On success the driver runs and StartedDriver holds it until PrepareFlashDriver keeps or
// unloads it; on failure *Driver is not written.
EFI_STATUS LoadFlashDriverFromImage(const UINT8* Image, UINTN Size, EFI_HANDLE* Driver) {
  if (Image == nullptr || Driver == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* rom = Image;
  UINTN romSize = Size;
  // A capsule header is skipped when its GUID matches, its stated size equals the real size and
  // its ROM offset lies inside. With Size 0x1001000 and offset 0x1000, the search covers the last
  // 0x1000000 bytes. Otherwise the whole buffer is searched as a plain ROM.
  if (Size > kFirmwareCapsuleRomOffset + 2 && CompareBytes(Image, &gFirmwareCapsuleHeaderGuid, sizeof(EFI_GUID)) == 0) {
    UINT32 imageSize = 0;
    UINT16 romOffset = 0;
    std::memcpy(&imageSize, Image + kFirmwareCapsuleImageSize, sizeof imageSize);
    std::memcpy(&romOffset, Image + kFirmwareCapsuleRomOffset, sizeof romOffset);
    if (imageSize == Size && romOffset < Size) {
      rom += romOffset;
      romSize -= romOffset;
    }
  }
  const VOID* section = nullptr;
  UINTN sectionSize = 0;
  EFI_STATUS status = FindSectionInImage(rom, romSize, &gFlashDriverFileGuid, EFI_SECTION_PE32, &section, &sectionSize);
  if (EFI_ERROR(status)) return status;
  const UINT8* bytes = static_cast<const UINT8*>(section);
  // A section's 24-bit size of 0xFFFFFF means the real size is in a 32-bit field after it, which
  // makes the header 8 bytes instead of 4. The PE image begins after whichever header applies.
  const UINTN header = (bytes[0] | bytes[1] << 8 | bytes[2] << 16) == 0xFFFFFF ? sizeof(EFI_COMMON_SECTION_HEADER2)
                                                                               : sizeof(EFI_COMMON_SECTION_HEADER);
  // A section with a header and no body holds no driver to load.
  if (sectionSize <= header) return EFI_NOT_FOUND;

  // A snapshot may be left from an earlier call that failed before PrepareFlashDriver could free
  // it.
  FreePoolAndClear(&HandlesBefore);
  // Must come before StartImage: the driver installs its protocol as it starts, and a later
  // snapshot would already list it.
  HandlesBefore = FlashHandles(&HandlesBeforeCount);
  EFI_HANDLE image = nullptr;
  status = Bs()->LoadImage(FALSE, PlatformServices.ImageHandle, nullptr, const_cast<UINT8*>(bytes + header),
                           sectionSize - header, &image);
  if (EFI_ERROR(status)) {
    // A handle made against the policy is never started.
    if (image != nullptr) Bs()->UnloadImage(image);
    return status;
  }
  status = Bs()->StartImage(image, nullptr, nullptr);
  if (EFI_ERROR(status)) {
    Bs()->UnloadImage(image);
    return status;
  }
  StartedDriver = image;
  *Driver = image;
  return EFI_SUCCESS;
}

// A nonzero answer from the driver means the image is refused. Otherwise the caller's Status comes
// back unchanged, so EFI_SUCCESS in gives EFI_SUCCESS out.
EFI_STATUS VerifyImageWithFlashDriver(const UINT8* Image, EFI_STATUS Status, FlashProtocol* Flash) {
  if (Flash == nullptr || Flash->Verify == nullptr) return EFI_NOT_FOUND;
  SetModeWord(Flash);
  return Flash->Verify(const_cast<UINT8*>(Image), IgnoreProgress, kFlashArgument) != 0 ? EFI_UNSUPPORTED : Status;
}

// Makes the driver inside the image the active flash. The image goes to Verify whole, with any
// capsule header, though the driver was searched for behind that header. The new driver must start
// and accept the image before an older kept driver is unloaded. Flash may be null when the caller
// does not need the protocol.
EFI_STATUS PrepareFlashDriver(const UINT8* Image, UINTN Size, FlashProtocol** Flash) {
  // Cleared first, so a failure does not leave the protocol of an earlier image selected.
  ActiveFlash = nullptr;
  EFI_HANDLE driver = nullptr;
  EFI_STATUS status = LoadFlashDriverFromImage(Image, Size, &driver);
  if (EFI_ERROR(status)) return status;
  FlashProtocol* flash = NewFlashProtocol(driver, HandlesBefore, HandlesBeforeCount);
  FreePoolAndClear(&HandlesBefore);
  HandlesBeforeCount = 0;
  status = flash == nullptr ? EFI_NOT_FOUND : VerifyImageWithFlashDriver(Image, EFI_SUCCESS, flash);
  if (EFI_ERROR(status)) {
    UnloadStartedDriver();
    return status;
  }
  // It stays: its protocol is the flash now. One the utility kept before goes.
  if (KeptDriver != nullptr && KeptDriver != StartedDriver) Bs()->UnloadImage(KeptDriver);
  // Ownership passes from StartedDriver to KeptDriver here; with both set, the teardown would
  // unload the same handle twice.
  KeptDriver = StartedDriver;
  StartedDriver = nullptr;
  // Comes last, when the new protocol is known to be good, so that a search by GUID finds this
  // one.
  RetireOtherFlashProtocols(flash);
  ActiveFlash = flash;
  if (Flash != nullptr) *Flash = flash;
  return EFI_SUCCESS;
}

// Writes the image through the active protocol, or through one found in the system when none was
// prepared. On failure *ErrorText receives a pool string the caller frees, or null if it could not
// be allocated.
EFI_STATUS FlashImage(const UINT8* Image, CHAR16** ErrorText) {
  FlashProtocol* flash = ActiveFlash;
  if (flash == nullptr) {
    VOID* iface = nullptr;
    const EFI_STATUS status = Bs()->LocateProtocol(const_cast<EFI_GUID*>(&gFlashProtocolGuid), nullptr, &iface);
    if (EFI_ERROR(status) || iface == nullptr) {
      if (ErrorText != nullptr) *ErrorText = DuplicateWideString(kUpdatingFailed);
      return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
    }
    flash = static_cast<FlashProtocol*>(iface);
  }
  LockInput();
  ResetConsoleInput(FALSE);
  FlashUtilityUi.ShowProcessing();
  ProgressCounter = InfoField<UINT32*>(flash, kFlashInfoProgressCounter);
  ProgressStart = 0;
  // Read before Flash is called, as the driver changes the counter while it works.
  if (ProgressCounter != nullptr) std::memcpy(&ProgressStart, ProgressCounter, sizeof ProgressStart);
  ProgressShown = FALSE;
  LastPercent = 0;
  ProgressRepaints = 0;
  SetModeWord(flash);
  const INT32 answer = flash->Flash(const_cast<UINT8*>(Image), FlashProgressCallback, kFlashArgument);
  // The counter lies in the driver's memory, so the pointer is not kept beyond the call.
  ProgressCounter = nullptr;
  if (answer != 0) {
    if (ErrorText != nullptr) {
      CHAR16* text = static_cast<CHAR16*>(AllocateZeroedBuffer((kMostErrorTextChars + 1) * sizeof(CHAR16)));
      if (text != nullptr) {
        // The driver's own text is preferred; an empty one gives way to a general message.
        const CHAR8* error = InfoText(flash, kFlashInfoErrorText);
        FormatWideString(text, kMostErrorTextChars + 1, u"%a", error[0] == 0 ? "Updating failed!" : error);
      }
      *ErrorText = text;
    }
    // The keyboard is the user's again once the flash has failed.
    UnlockInput();
    return EFI_UNSUPPORTED;
  }
  // Half a second of waiting before the caller goes on to the reset. The input stays locked on
  // this path.
  Bs()->Stall(kFlashSettleMicroseconds);
  return EFI_SUCCESS;
}

// Called by the driver during Flash. The counter runs down from ProgressStart: with a start of 200
// and a counter of 150, 50 units are done, which is 25 percent.
VOID EFIAPI FlashProgressCallback() {
  if (ProgressCounter == nullptr || ProgressStart == 0) return;
  UINT32 counter = 0;
  std::memcpy(&counter, ProgressCounter, sizeof counter);
  // Unsigned arithmetic: a counter of 201 against a start of 200 wraps to 0xFFFFFFFF, which the
  // next test catches.
  const UINT32 done = ProgressStart - counter;
  if (done > ProgressStart) return;  // the counter rose above its start: nothing to show
  // Multiplied in 64 bits, since done * 100 would overflow 32 bits from 42,949,673 units on.
  const UINT32 percent = static_cast<UINT32>(static_cast<UINT64>(done) * 100 / ProgressStart);
  // The driver may call many times within one percent; the display is repainted when the whole
  // number changes.
  if (ProgressShown && percent == LastPercent) return;
  ProgressShown = TRUE;
  LastPercent = percent;
  ++ProgressRepaints;
  FlashUtilityUi.ShowProgress(done, ProgressStart);
}

UINTN FlashProgressRepaints() { return ProgressRepaints; }

// Does not return. The timer is armed before the message is shown, so a message that waits for a
// key cannot hold the reset off for more than about five seconds. If the event cannot be made, the
// direct reset after the message still follows.
VOID RunResetSequence(BOOLEAN ExtendedVerification) {
  EFI_BOOT_SERVICES* bs = Bs();
  if (ResetTimer == nullptr &&
      !EFI_ERROR(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ResetSystemCallback, nullptr, &ResetTimer)))
    bs->SetTimer(ResetTimer, TimerRelative, kResetDelay);
  LockInput();
  ResetConsoleInput(ExtendedVerification);
  FlashUtilityUi.ShowMessage(kEmptyTitle, kUpdateDone);
  PlatformServices.RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  // Reached if ResetSystem comes back; the processor is held here, repeating the code on the port.
  for (;;) {
    IoWrite8(kPostCodePort, kHaltCode);
    CpuPause();
  }
}

// The whole interactive update from a file. A "no" to a question before the flash returns
// EFI_ABORTED with nothing written. After a successful flash RunResetSequence takes over, so a
// return to the caller means the update was refused or failed.
EFI_STATUS FlashFileFromVolume(const CHAR16* Path) {
  if (Path == nullptr) return EFI_INVALID_PARAMETER;
  if (BitlockerNoticeDue() && !FlashUtilityUi.AskYesNo(kBitlockerTitle, kBitlockerText)) return EFI_ABORTED;
  if (!FlashUtilityUi.AskYesNo(kFlashTitle, kReadQuestion)) return EFI_ABORTED;
  // The list is built on first need; one that already has volumes is used as it is.
  if (VolumeList.volumeCount == 0) BuildVolumeList();
  EFI_FILE_PROTOCOL* file = OpenVolumeFile(&VolumeList, Path, EFI_FILE_MODE_READ);
  if (file == nullptr) return EFI_LOAD_ERROR;
  // Frees the image of an earlier try, since the read below stores a new buffer in ImageBuffer.
  EndTry();
  const UINTN read = ReadWholeFile(file, &ImageBuffer, &ImageSize, 0);
  file->Close(file);
  if (read == 0) {
    FlashUtilityUi.ShowMessage(kFlashTitle, kReadingFailed);
    return EFI_LOAD_ERROR;
  }

  FlashProtocol* flash = nullptr;
  EFI_STATUS status = PrepareFlashDriver(ImageBuffer, ImageSize, &flash);
  if (EFI_ERROR(status)) {
    const CHAR16* text = kNotProperBios;
    // LoadImage reports a failed signature with these two codes. A missing or unloadable driver
    // reads as "not a UEFI BIOS", while other errors, such as EFI_UNSUPPORTED from a failed
    // Verify, keep the "not a proper BIOS" text.
    if (status == EFI_SECURITY_VIOLATION || status == EFI_ACCESS_DENIED)
      text = kUntrustedDriver;
    else if (status == EFI_NOT_FOUND || status == EFI_VOLUME_CORRUPTED || status == EFI_LOAD_ERROR)
      text = kNotUefiBios;
    FlashUtilityUi.ShowMessage(kFlashTitle, text);
    EndTry();
    return status;
  }
  FlashUtilityUi.ShowNewImageInfo(InfoText(flash, kFlashInfoModel), InfoText(flash, kFlashInfoVersionMajor),
                                  InfoText(flash, kFlashInfoVersionMinor), InfoText(flash, kFlashInfoBuildDate));
  CHAR16 question[kMostInfoTextChars + 1];
  ShowUpdateQuestionText(question, kMostInfoTextChars + 1, flash);
  if (!FlashUtilityUi.AskYesNo(kUpdateQuestion, question)) {
    EndTry();
    return EFI_ABORTED;
  }
  // This member is tested for null, unlike the others, so a table may leave it out.
  if (FlashUtilityUi.ShowFlashTarget != nullptr)
    FlashUtilityUi.ShowFlashTarget(InfoText(flash, kFlashInfoModel), InfoText(flash, kFlashInfoVersionMajor),
                                   InfoText(flash, kFlashInfoVersionMinor));
  CHAR16* error = nullptr;
  status = FlashImage(ImageBuffer, &error);
  // Runs before the status is looked at, so success and failure both release the image; the error
  // text is a separate allocation and stays valid.
  EndTry();
  if (EFI_ERROR(status)) {
    // The error text may be null if its allocation failed, hence the fixed text as a fallback.
    FlashUtilityUi.ShowMessage(kUpdateFailedTitle, error != nullptr ? error : kUpdatingFailed);
    FreePoolAndClear(&error);
    return status;
  }
  RunResetSequence(TRUE);
  return EFI_SUCCESS;
}

// The unattended way in: no question is asked. EFI_NOT_STARTED tells the caller that this boot is
// not a flash update and nothing was touched.
EFI_STATUS FlashFromBootMode() {
  if (CurrentBootMode() != BOOT_ON_FLASH_UPDATE) return EFI_NOT_STARTED;
  VOID* capsule = nullptr;
  UINTN size = 0;
  EFI_STATUS status = FindFwUpdateCapsule(&capsule, &size);
  FlashProtocol* flash = nullptr;
  // The image is the capsule itself; ImageBuffer takes no part, so this path frees the search
  // buffers without calling EndTry.
  if (!EFI_ERROR(status)) status = PrepareFlashDriver(static_cast<const UINT8*>(capsule), size, &flash);
  if (EFI_ERROR(status)) {
    FreeImageSearchBuffers();
    FlashUtilityUi.ShowMessage(kEmptyTitle, kUpdateFailed);
    return status;
  }
  CHAR16* error = nullptr;
  status = FlashImage(static_cast<const UINT8*>(capsule), &error);
  // Waits until FlashImage is done with the capsule, then runs on success and failure alike.
  FreeImageSearchBuffers();
  if (EFI_ERROR(status)) {
    FlashUtilityUi.ShowMessage(kUpdateFailedTitle, error != nullptr ? error : kUpdatingFailed);
    FreePoolAndClear(&error);
    return status;
  }
  RunResetSequence(TRUE);
  return EFI_SUCCESS;
}

// Returns the utility to its first state. Events and drivers are released while boot services are
// there to do it; the fields are cleared in any case.
VOID ResetFlashUtilityState() {
  EFI_BOOT_SERVICES* bs = Bs();
  if (ResetTimer != nullptr && bs != nullptr) bs->CloseEvent(ResetTimer);
  ResetTimer = nullptr;
  UnlockInput();
  // UnlockInput returns early when boot services are gone, leaving the flag set, so it is cleared
  // here.
  InputLocked = FALSE;
  if (bs != nullptr) {
    UnloadStartedDriver();
    if (KeptDriver != nullptr) bs->UnloadImage(KeptDriver);
  }
  StartedDriver = nullptr;
  KeptDriver = nullptr;
  FreePoolAndClear(&HandlesBefore);
  HandlesBeforeCount = 0;
  EndTry();
  FreePoolAndClear(&FlashCurrentPath);
  // The protocol belonged to the driver unloaded above; a kept pointer would send the next
  // FlashImage into freed memory.
  ActiveFlash = nullptr;
  ProgressCounter = nullptr;
  ProgressStart = 0;
  LastPercent = 0;
  ProgressShown = FALSE;
  ProgressRepaints = 0;
  ResetFlashUtilityUi();
}
