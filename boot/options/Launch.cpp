// Launching boot options: UEFI images with their removable-media fallback, legacy groups with
// their BBS priorities, and the entry points by option number, boot-menu item, file path and
// firmware file.
#include "boot/options/Launch.h"

#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "StatusCodeVariableData.h"
#include "boot/options/BootFlow.h"
#include "boot/options/BootManager.h"
#include "boot/pages/DiskPasswords.h"
#include "boot/pages/DriverHealth.h"
#include "boot/post/LogoGraphics.h"
#include "boot/post/SerialConsole.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DevicePathUtil.h"
#include "engine/base/EventUtil.h"
#include "engine/hooks/HookList.h"
#include "engine/values/VariableCache.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/ConsoleControl.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/LoadedImage.h"
#include "uefi/Protocol/SimpleTextOut.h"
#include "uefi/Protocol/UsbIo.h"

// Starts boot options and puts the machine back in order when they return. The entry points turn
// an option number, a menu item or a file into a device path and hand it to LaunchBootOption,
// which signals ReadyToBoot and then takes one of three ways: the single-boot launcher, a legacy
// boot or a UEFI image. Legacy devices get their BBS priorities before that call, because the
// legacy boot itself takes only the path. "BootCurrent" must also be set by then, as error reports
// read the option's number back from it. The cached LegacyBios pointer, the shell-watch events and
// BootPhase are state shared between launches.
EFI_LEGACY_BIOS_PROTOCOL* LegacyBios = nullptr;
// A null slot means that this watch is not running. Each slot belongs with the registration of the
// same index, and CloseShellWatch clears the two together.
EFI_EVENT ShellWatchEvents[2] = {nullptr, nullptr};

namespace {

// The registrations of the two shell-arrival events.
VOID* ShellWatchRegistrations[2] = {nullptr, nullptr};

constexpr UINT32 kBootCurrentAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT64 kLaunchScreenColumns = 100;
constexpr UINT64 kLaunchScreenRows = 31;
constexpr UINTN kShellTextMode = 3;
// The PostAreaBottom value treated as "no row set yet"; ClearScreenAfterFailedStart replaces it
// with the last row.
constexpr UINT64 kUnsetPostRow = 0xFFFF;
constexpr UINTN kHardDriveNodeSize = sizeof(HARDDRIVE_DEVICE_PATH);
// A 4-byte node header, 2 bytes each of vendor and product, then class, subclass and protocol: 4 +
// 2 + 2 + 3 = 11.
constexpr UINTN kUsbClassNodeSize = 11;
// The serial text starts after the 4-byte header and three 16-bit fields, of which the match reads
// the vendor at 6 and the product at 8.
constexpr UINTN kUsbWwidSerialOffset = 10;
constexpr UINTN kLaunchErrorLineChars = 96;

// Callers must take null as "no console". The pointer is fetched from the system table at each
// call, so a console replaced between launches is picked up.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut() {
  return PlatformServices.SystemTable != nullptr ? PlatformServices.SystemTable->ConOut : nullptr;
}

// An EVT_NOTIFY_SIGNAL event cannot be created without a notify function; this one stands in where
// the event exists only to signal its group.
VOID EFIAPI IgnoreEvent(EFI_EVENT Event, VOID* Context) {}

// Works on single bytes, so the path needs no alignment. The top bit of the type is masked off:
// 0x85 counts as type 5. Only the first node is looked at, and its length is not checked.
BOOLEAN FirstNodeIs(const EFI_DEVICE_PATH_PROTOCOL* Path, UINT8 Type, UINT8 SubType) {
  if (Path == nullptr) return FALSE;
  const UINT8* node = reinterpret_cast<const UINT8*>(Path);
  return (node[0] & 0x7F) == Type && node[1] == SubType;
}

BOOLEAN IsLegacyPath(const EFI_DEVICE_PATH_PROTOCOL* Path) { return FirstNodeIs(Path, BBS_DEVICE_PATH, BBS_BBS_DP); }

// Must run before LaunchBootOption, whose error reports take the option's name from this variable.
// The attributes lack the non-volatile bit, so the value does not survive a reset.
VOID SetBootCurrent(UINT16 Number) {
  PlatformServices.RuntimeServices->SetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, kBootCurrentAttributes,
                                                sizeof Number, &Number);
}

// Writing zero bytes deletes the variable, so that it names an option only while that option is
// being launched.
VOID DeleteBootCurrent() {
  PlatformServices.RuntimeServices->SetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, kBootCurrentAttributes, 0,
                                                nullptr);
}

// A launch's error code naming the option's variable (Name; null: no option), and the same as a
// line on the serial console, so that a machine watched over its serial port says which option
// failed and why, while the boot goes on with the next one.
VOID ReportLaunchError(UINT32 Code, EFI_STATUS Status, const CHAR16* Name) {
  if (Name != nullptr)
    SendVariableStatusCode(kStatusCodeError, Code, Name, &gEfiGlobalVariableGuid);
  else
    SendStatusCode(kStatusCodeError, Code);
  CHAR16 line[kLaunchErrorLineChars];
  FormatWideString(line, kLaunchErrorLineChars, u"%s failed to boot: error code 0x%08X (%r)",
                   Name != nullptr ? Name : u"A boot option", static_cast<UINT64>(Code), Status);
  WriteSerialConsoleLine(line);
}

// The same for the option being launched: the one "BootCurrent" names.
VOID ReportCurrentLaunchError(UINT32 Code, EFI_STATUS Status) {
  // The launch code knows a path but no option number, so the number is read back here. Anything
  // but a readable 2-byte value gives a report without a name; 0x001A gives "Boot001A".
  UINT16 number = 0;
  UINTN size = sizeof number;
  if (EFI_ERROR(PlatformServices.RuntimeServices->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, nullptr, &size,
                                                              &number)) ||
      size != sizeof number) {
    ReportLaunchError(Code, Status, nullptr);
    return;
  }
  CHAR16 name[kStatusCodeVariableNameChars];
  FormatWideString(name, kStatusCodeVariableNameChars, u"Boot%04X", static_cast<UINT64>(number));
  ReportLaunchError(Code, Status, name);
}

// ---- the screen around a launch ----------------------------------------------------------------

VOID CloseShellWatch() {
  // Closing an event also ends its protocol notification, so the registration value is worthless
  // from then on and is cleared with it.
  for (UINTN i = 0; i < 2; i++) {
    CloseEventAndClear(&ShellWatchEvents[i]);
    ShellWatchRegistrations[i] = nullptr;
  }
}

// Runs while the started image is still in control, as soon as a shell installs one of the watched
// protocols. The shell then finds an empty screen with a visible cursor, and the logo table no
// longer claims a logo that has been wiped.
VOID EFIAPI OnShellStarted(EFI_EVENT Event, VOID* Context) {
  InvalidateBootLogoTable();
  ClearGraphicsScreen();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = ConOut();
  if (conOut != nullptr) conOut->ClearScreen(conOut);
  if (conOut != nullptr) conOut->EnableCursor(conOut, TRUE);
  // Both watches end with the first shell that arrives.
  CloseShellWatch();
  if (conOut != nullptr) conOut->SetMode(conOut, kShellTextMode);
}

// Watches for both the older shell interface and the newer shell protocol, as a shell may install
// either. The slots are overwritten, so an earlier watch must have been closed first or its events
// would be lost. A failure costs only the one watch; the boot goes on.
VOID WatchForShell() {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  const EFI_GUID* shells[2] = {&gEfiShellInterfaceGuid, &gEfiShellProtocolGuid};
  for (UINTN i = 0; i < 2; i++) {
    if (EFI_ERROR(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnShellStarted, nullptr, &ShellWatchEvents[i]))) {
      ShellWatchEvents[i] = nullptr;
      continue;
    }
    if (EFI_ERROR(bs->RegisterProtocolNotify(shells[i], ShellWatchEvents[i], &ShellWatchRegistrations[i]))) {
      // Without a registration no shell arrival would ever signal this event, so it is given up
      // and its slot is null again.
      CloseEventAndClear(&ShellWatchEvents[i]);
    }
  }
}

// Back to the resolution the logo code remembered, when it differs from the current mode.
VOID RestoreGraphicsMode() {
  UINT32 width = 0, height = 0;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = PostGraphicsOutput;
  if (gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) return;
  if (!GetGraphicsModeToRestore(&width, &height) || width == 0 || height == 0) return;
  // A mode change wipes the picture, so a resolution that already fits is left alone.
  if (gop->Mode->Info->HorizontalResolution == width && gop->Mode->Info->VerticalResolution == height) return;
  SelectBestGopMode(width, height);
}

}  // namespace

// A loader writes to ConOut: the console shows text again, and the logo it covered is no longer
// on the screen (a boot graphics table says so).
VOID PutConsoleInTextMode() {
  EFI_CONSOLE_CONTROL_PROTOCOL* consoleControl = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateProtocol(&gEfiConsoleControlProtocolGuid, nullptr,
                                                              reinterpret_cast<VOID**>(&consoleControl))) ||
      consoleControl == nullptr) {
    return;
  }
  // Console Control is optional in UEFI firmware, so getting here means it exists. The logo table
  // is invalidated only when the mode really changes; a console already in text mode keeps it as
  // it is.
  EFI_CONSOLE_CONTROL_SCREEN_MODE mode = EfiConsoleControlScreenText;
  if (!EFI_ERROR(consoleControl->GetMode(consoleControl, &mode, nullptr, nullptr)) &&
      mode != EfiConsoleControlScreenText) {
    consoleControl->SetMode(consoleControl, EfiConsoleControlScreenText);
    InvalidateBootLogoTable();
  }
}

namespace {

// A returned loader leaves a blank text screen in attribute 0x0F for the next attempt.
VOID ClearScreenAfterFailedStart() {
  if (ActiveScreen != nullptr) {
    // The buffer's tag says which copy it is; the cells are what the screen shows.
    memset(ActiveScreen->Attributes, 0, sizeof ActiveScreen->Attributes);
    memset(ActiveScreen->Characters, 0, sizeof ActiveScreen->Characters);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = ConOut();
  if (conOut != nullptr) {
    conOut->EnableCursor(conOut, FALSE);
    conOut->SetAttribute(conOut, 0x0F);
    conOut->ClearScreen(conOut);
  }
  PostAreaTop = 0;
  // LaunchBootOption has set 31 rows by now, so the last row is 30: a bottom of 24 or the unset
  // 0xFFFF becomes 30, while 40 stays. The test for 0 rows keeps the subtraction from wrapping.
  UINT64 lastRow = ScreenRows > 0 ? ScreenRows - 1 : 0;
  if (PostAreaBottom == kUnsetPostRow || PostAreaBottom < lastRow) PostAreaBottom = lastRow;
}

// ---- loading -----------------------------------------------------------------------------------

// LoadImage with the boot policy; an image refused with EFI_SECURITY_VIOLATION was loaded all the
// same, and its handle is given back here, so that a refused image never stays behind.
EFI_STATUS LoadBootImage(EFI_DEVICE_PATH_PROTOCOL* Path, EFI_HANDLE* Image) {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  *Image = nullptr;
  // TRUE marks the request as coming from the boot manager, and the null buffer of size 0 makes
  // the firmware read the file at Path itself.
  EFI_STATUS status = bs->LoadImage(TRUE, PlatformServices.ImageHandle, Path, nullptr, 0, Image);
  if (EFI_ERROR(status)) {
    if (status == EFI_SECURITY_VIOLATION && *Image != nullptr) bs->UnloadImage(*Image);
    *Image = nullptr;
  }
  return status;
}

// The removable-media file of a file system's handle, loaded after a read of the disk's first
// block (which wakes drives that spin down).
EFI_STATUS LoadRemovableFile(EFI_HANDLE FileSystem, EFI_HANDLE* Image) {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  EFI_DEVICE_PATH_PROTOCOL* path = AppendFilePathNode(FileSystem, kRemovableMediaFile);
  if (path == nullptr) return EFI_NOT_FOUND;
  EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
  // A block size of 0 would give an empty buffer, so such a device is loaded from without the
  // wake-up read.
  if (!EFI_ERROR(bs->HandleProtocol(FileSystem, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID**>(&blockIo))) &&
      blockIo != nullptr && blockIo->Media != nullptr && blockIo->Media->BlockSize != 0) {
    VOID* block = AllocateBuffer(blockIo->Media->BlockSize);
    if (block != nullptr) {
      // The result is not looked at: the read serves only to wake the drive, and the load below
      // gives the status that counts.
      blockIo->ReadBlocks(blockIo, blockIo->Media->MediaId, 0, blockIo->Media->BlockSize, block);
      FreePoolAndClear(&block);
    }
  }
  EFI_STATUS status = LoadBootImage(path, Image);
  if (EFI_ERROR(status)) ShowSecureBootViolation(status);
  FreePoolAndClear(&path);
  return status;
}

// After the path itself failed: a USB class or WWID path's device, else the file system that
// consumes the whole path.
EFI_STATUS LoadRemovableFallback(const EFI_DEVICE_PATH_PROTOCOL* Path, EFI_HANDLE* Image) {
  // Despite its name, the call returns the handle of a file system and no image; the image is
  // loaded at the end of this function.
  EFI_HANDLE fileSystem = LoadUsbClassBootImage(Path);
  if (fileSystem == nullptr) {
    // LocateDevicePath moves this pointer past the part it matched. Only when it stands on the end
    // node did the file system consume the whole path; a path that goes on with a file name leaves
    // that node over and gets no fallback.
    auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
    EFI_HANDLE handle = nullptr;
    if (!EFI_ERROR(
            PlatformServices.BootServices->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &remaining, &handle)) &&
        remaining != nullptr && IsDevicePathEndEntire(remaining)) {
      fileSystem = handle;
    }
  }
  if (fileSystem == nullptr) return EFI_NOT_FOUND;
  return LoadRemovableFile(fileSystem, Image);
}

// Path only decides which preparations are made; the launcher is called without arguments and
// picks its target itself. Without a launcher the status is EFI_UNSUPPORTED, and the after-boot
// signal is still sent.
EFI_STATUS LaunchUnderSingleBootFlow(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (IsLegacyPath(Path)) {
    CallHookChain(HOOK_BEFORE_LEGACY_BOOT, nullptr);
    RemoveBootLogoTable();
  } else {
    CallHookChain(HOOK_BEFORE_UEFI_BOOT, nullptr);
    // The launcher's return does not close the watch, so events from an earlier attempt may still
    // be open and must go before WatchForShell fills the slots again.
    CloseShellWatch();
    RestoreGraphicsMode();
    PutConsoleInTextMode();
    SignalByProtocolInstall(&gBeforeImageStartGuid);
    WatchForShell();
  }
  SingleBootLauncherProtocol* launcher = nullptr;
  EFI_STATUS status = PlatformServices.BootServices->LocateProtocol(&gSingleBootLauncherGuid, nullptr,
                                                                    reinterpret_cast<VOID**>(&launcher));
  status =
      !EFI_ERROR(status) && launcher != nullptr && launcher->Launch != nullptr ? launcher->Launch() : EFI_UNSUPPORTED;
  SignalByProtocolInstall(&gAfterBootAttemptGuid);
  return status;
}

// Expects the BBS priorities to be set already, since the path names only a device type and the
// table decides between devices. The after-boot hooks run on failure too, so whatever the
// before-boot hooks did can be undone in either case.
EFI_STATUS LaunchLegacy(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  PutConsoleInTextMode();
  CallHookChain(HOOK_BEFORE_LEGACY_BOOT, nullptr);
  RemoveBootLogoTable();
  EFI_STATUS status = LocateLegacyBios();
  if (!EFI_ERROR(status)) {
    status = LegacyBios->LegacyBoot != nullptr
                 ? LegacyBios->LegacyBoot(
                       LegacyBios, reinterpret_cast<BBS_BBS_DEVICE_PATH*>(const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path)),
                       0, nullptr)
                 : EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(status)) ShowSecurityViolationBox(status);
  CallHookChain(HOOK_AFTER_LEGACY_BOOT, nullptr);
  return status;
}

EFI_STATUS LaunchImage(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, VOID* OptionalData, UINT64 OptionalDataSize,
                       BOOLEAN Report) {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  // Raising to the highest level is how UEFI code learns its current TPL. The restore then drops
  // to TPL_APPLICATION, the level at which images are to be loaded and started, even when the
  // caller ran higher.
  EFI_TPL oldTpl = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->RestoreTPL(TPL_APPLICATION);

  EFI_DEVICE_PATH_PROTOCOL* expanded = nullptr;
  // A path that begins with a hard-drive node names a partition without the way to its disk. If no
  // present partition fits, the short path is tried as it stands.
  if (FirstNodeIs(DevicePath, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) expanded = ExpandHardDriveDevicePath(DevicePath);
  auto* path = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(expanded != nullptr ? expanded : DevicePath);

  EFI_HANDLE image = nullptr;
  EFI_STATUS status = LoadBootImage(path, &image);
  if (EFI_ERROR(status)) {
    ShowSecureBootViolation(status);
    // The load is tried again only when the health check succeeds. The removable-media fallback
    // comes last, so a default loader never takes the place of an option that can still be loaded
    // itself.
    if (!EFI_ERROR(CheckDeviceHealth(path))) {
      status = LoadBootImage(path, &image);
      if (EFI_ERROR(status)) ShowSecureBootViolation(status);
    }
  }
  if (EFI_ERROR(status)) status = LoadRemovableFallback(path, &image);
  if (EFI_ERROR(status) && Report) ReportCurrentLaunchError(kLaunchLoadFailedCode, status);

  if (!EFI_ERROR(status)) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = ConOut();
    if (conOut != nullptr) conOut->EnableCursor(conOut, FALSE);
    EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
    if (!EFI_ERROR(bs->HandleProtocol(image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&loaded))) &&
        loaded != nullptr) {
      // The image gets the pointer and no copy, so OptionalData must stay valid until StartImage
      // returns. The UEFI field is 32 bits wide, hence the cast of the size.
      loaded->LoadOptions = OptionalData;
      loaded->LoadOptionsSize = static_cast<UINT32>(OptionalDataSize);
    }
    // The hooks run only once an image is loaded, so an option that cannot be loaded leaves
    // graphics mode and console untouched. The shell watch starts last, so that it covers little
    // more than the image's own run.
    CallHookChain(HOOK_BEFORE_UEFI_BOOT, nullptr);
    RestoreGraphicsMode();
    // As before a legacy boot: a loader's prompt or menu must not go into a hidden text screen.
    PutConsoleInTextMode();
    SignalByProtocolInstall(&gBeforeImageStartGuid);
    WatchForShell();
    UINTN exitDataSize = 0;
    CHAR16* exitData = nullptr;
    // Returns only when the image exits or fails to start; an operating system that takes over the
    // machine does not come back. Everything below therefore prepares the next attempt.
    status = bs->StartImage(image, &exitDataSize, &exitData);
    // The exit data is the caller's to free.
    if (exitData != nullptr) bs->FreePool(exitData);
    CloseShellWatch();
    CallHookChain(HOOK_AFTER_UEFI_BOOT, nullptr);
    SignalByProtocolInstall(&gAfterBootAttemptGuid);
    ClearGraphicsScreen();
    // An image that exits with success is no launch error, so nothing is reported; only the logo
    // table is invalidated, because the screen has just been cleared.
    if (EFI_ERROR(status)) {
      if (Report) ReportCurrentLaunchError(kLaunchStartFailedCode, status);
      ClearScreenAfterFailedStart();
    } else {
      InvalidateBootLogoTable();
    }
  }

  FreePoolAndClear(&expanded);
  // RestoreTPL can only lower the level, so going back up to the caller's takes RaiseTPL. A caller
  // at TPL_APPLICATION needs neither.
  if (oldTpl > TPL_APPLICATION) bs->RaiseTPL(oldTpl);
  return status;
}

// ---- BBS priorities ----------------------------------------------------------------------------

struct BbsPriorities {
  // Points at the table GetBbsInfo hands out: SetPriority changes it in place, and nothing here
  // frees it. The entries are packed, so fields are read and written by byte offset.
  UINT8* Entries;
  UINT16 Count;
};

// Does no range check: Index must be below Count, which the callers test or guarantee by their
// loops.
UINT16 PriorityOf(const BbsPriorities& Bbs, UINTN Index) {
  return ReadU16(Bbs.Entries + Index * kBbsEntrySize + kBbsEntryBootPriority);
}

// Entries at 0xFFFD and 0xFFFF keep their priority whatever is asked.
VOID SetPriority(const BbsPriorities& Bbs, UINTN Index, UINT16 Priority) {
  // Device indexes come from option records and may lie beyond the present table; such a write is
  // dropped.
  if (Index >= Bbs.Count) return;
  UINT16 old = PriorityOf(Bbs, Index);
  if (old == kBbsIgnoreEntry || old == kBbsDoNotBoot) return;
  WriteU16(Bbs.Entries + Index * kBbsEntrySize + kBbsEntryBootPriority, Priority);
}

// Each call starts the numbering afresh, so it belongs once before a round of PrioritizeGroup
// calls and not between them. On success LegacyBios is set, and Count is 0 when there is no table.
EFI_STATUS GetBbsPriorities(BbsPriorities* Bbs) {
  EFI_STATUS status = LocateLegacyBios();
  if (EFI_ERROR(status)) return status;
  UINT16 hddCount = 0;
  HDD_INFO* hddInfo = nullptr;
  BBS_TABLE* entries = nullptr;
  *Bbs = {nullptr, 0};
  status = LegacyBios->GetBbsInfo(LegacyBios, &hddCount, &hddInfo, &Bbs->Count, &entries);
  Bbs->Entries = reinterpret_cast<UINT8*>(entries);  // packed entries, read by offset
  if (EFI_ERROR(status)) return status;
  if (Bbs->Entries == nullptr) Bbs->Count = 0;
  // Every entry unprioritized but the disabled and the never-booted ones.
  for (UINTN i = 0; i < Bbs->Count; i++) {
    // Numbers left from an earlier launch are wiped here. Disabled entries are passed over, so a
    // device switched off stays off.
    if (PriorityOf(*Bbs, i) != kBbsDisabledEntry) SetPriority(*Bbs, i, kBbsUnprioritizedEntry);
  }
  return EFI_SUCCESS;
}

// The record's group of the stored "LegacyDevOrder" (the variable in *Order); FALSE when there is
// none or it is malformed.
BOOLEAN StoredGroupOf(const BootOptionRecord* Record, UINT8** Order, LegacyGroupView* Group) {
  // The caller owns *Order and must free it even after FALSE. Group is only a view into that
  // buffer, so the buffer has to live as long as the group is read.
  UINTN size = 0;
  *Order = static_cast<UINT8*>(GetVariableAllocated(u"LegacyDevOrder", &gLegacyDevOrderGuid, nullptr, &size));
  return *Order != nullptr && ReadLegacyDevOrderGroup(*Order, size, Record->LegacyOrderOffset & 0xFFFF, Group);
}

// The devices of the record missing from its group's first entries become 0xFFFC; then every
// enabled entry whose priority is still Unassigned (or, with Unassigned 0, any but 0 and 0xFFFC)
// takes the next number. FALSE when the group is malformed.
BOOLEAN PrioritizeGroup(const BbsPriorities& Bbs, const BootOptionRecord* Record, UINT16* Counter,
                        BOOLEAN OnlyUnprioritized) {
  UINT8* order = nullptr;
  LegacyGroupView group;
  if (!StoredGroupOf(Record, &order, &group)) {
    FreePoolAndClear(&order);
    return FALSE;
  }
  // The smaller count bounds the entries read. With a group of 2, 5, 7 and a record of two
  // devices, 2 and 7, only 2 and 5 are looked at: 7 is not found and becomes disabled, and 2 takes
  // the next number.
  UINTN listed = Record->LegacyDeviceCount < group.EntryCount ? Record->LegacyDeviceCount : group.EntryCount;
  for (UINTN d = 0; Record->LegacyDevices != nullptr && d < Record->LegacyDeviceCount; d++) {
    BOOLEAN found = FALSE;
    for (UINTN e = 0; e < listed && !found; e++)
      found = LegacyGroupEntry(order, group, e) == Record->LegacyDevices[d].BbsIndex;
    if (!found) SetPriority(Bbs, Record->LegacyDevices[d].BbsIndex, kBbsDisabledEntry);
  }
  for (UINTN e = 0; e < listed; e++) {
    UINT16 entry = LegacyGroupEntry(order, group, e);
    // A disabled device is stored as 0xFF00 | index, so 0xFF03 is above the index range and gets
    // no number. It does not equal the plain index 3 either, so the loop above has already
    // disabled that device.
    if (entry >= 0x100 || entry >= Bbs.Count) continue;
    UINT16 priority = PriorityOf(Bbs, entry);
    // With OnlyUnprioritized set, entries that already have a number keep it, which protects the 0
    // of a device picked in the boot menu. Without it, numbers are given out again, except over 0
    // and disabled entries.
    BOOLEAN take =
        OnlyUnprioritized ? priority == kBbsUnprioritizedEntry : priority != 0 && priority != kBbsDisabledEntry;
    if (take) SetPriority(Bbs, entry, (*Counter)++);
  }
  FreePoolAndClear(&order);
  return TRUE;
}

}  // namespace

// ---- state -------------------------------------------------------------------------------------

VOID ResetLaunchState() {
  // Dropping the pointer makes the next LocateLegacyBios search again.
  CloseShellWatch();
  LegacyBios = nullptr;
}

EFI_STATUS LocateLegacyBios() {
  // Only a success is remembered, so a protocol installed later is still found. After EFI_SUCCESS
  // the pointer is never null, and callers use it without a test.
  if (LegacyBios != nullptr) return EFI_SUCCESS;
  EFI_LEGACY_BIOS_PROTOCOL* found = nullptr;
  EFI_STATUS status = PlatformServices.BootServices->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr,
                                                                    reinterpret_cast<VOID**>(&found));
  if (EFI_ERROR(status)) return status;
  if (found == nullptr) return EFI_NOT_FOUND;
  LegacyBios = found;
  return EFI_SUCCESS;
}

// ---- launching ---------------------------------------------------------------------------------

EFI_STATUS LaunchBootOption(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, VOID* OptionalData, UINT64 OptionalDataSize,
                            BOOLEAN Report) {
  if (DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  // The old phase is put back on the failure exit below and after a legacy or image launch, so
  // that a returned loader leaves the caller in its own phase.
  UINT32 oldPhase = BootPhase;
  BootPhase = kBootPhaseBooting;
  EFI_EVENT readyToBoot = nullptr;
  // Creating an event in the ReadyToBoot group and signalling it wakes every event of that group.
  // The event has no other use and is closed at once.
  EFI_STATUS status =
      bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreEvent, nullptr, &gEfiEventReadyToBootGuid, &readyToBoot);
  if (EFI_ERROR(status)) {
    BootPhase = oldPhase;
    return status;
  }
  bs->SignalEvent(readyToBoot);
  bs->CloseEvent(readyToBoot);
  if (Report) SendStatusCode(kStatusCodeProgress, kLaunchStartedCode);
  CheckDisksFrozen();

  // The board's launcher boots under flow 7; the phase stays "booting".
  if (BootFlowValue == kBootFlowSingleBoot) return LaunchUnderSingleBootFlow(DevicePath);

  // Set before either kind of launch, since the clean-up after a failed start derives the last row
  // from ScreenRows.
  ScreenColumns = kLaunchScreenColumns;
  ScreenRows = kLaunchScreenRows;
  if (IsLegacyPath(DevicePath)) {
    status = LaunchLegacy(DevicePath);
    BootPhase = oldPhase;
    SignalByProtocolInstall(&gAfterBootAttemptGuid);
    return status;
  }
  status = LaunchImage(DevicePath, OptionalData, OptionalDataSize, Report);
  BootPhase = oldPhase;
  return status;
}

// Order is the boot order whose legacy groups are to be ranked, or null to rank only this option's
// own group. The steps must keep their order: "BootCurrent" for the error reports, then the
// priorities for the legacy boot, then the launch.
EFI_STATUS BootOptionByNumber(UINT16 Number, const UINT16* Order, UINTN EntryCount) {
  BootOptionRecord* record = FindBootOption(Number);
  if (record == nullptr) {
    // "BootNext" or a hot key asked for an option that is missing or malformed: the log says which.
    CHAR16 name[kStatusCodeVariableNameChars];
    FormatWideString(name, kStatusCodeVariableNameChars, u"Boot%04X", static_cast<UINT64>(Number));
    ReportLaunchError(kLaunchLoadFailedCode, EFI_NOT_FOUND, name);
    return EFI_NOT_FOUND;
  }
  SetBootCurrent(Number);
  // The status is ignored on purpose of the flow: a machine without legacy support fails here and
  // can still start a UEFI image.
  if (BootFlowValue != kBootFlowSingleBoot) SetBbsPriorities(record, Order, EntryCount);
  EFI_STATUS status = LaunchBootOption(record->FilePath, record->OptionalData, record->OptionalDataSize, TRUE);
  DeleteBootCurrent();
  return status;
}

EFI_STATUS BootMenuItem(UINTN Item, UINTN Ignored) {
  // The hooks run before the checks, so they are called even when the list is empty or the item
  // does not exist.
  CallHookChain(HOOK_BOOT_MENU_ITEM, nullptr);
  if (BootOptionCount == 0) return EFI_NOT_FOUND;
  BootOptionRecord* record = nullptr;
  UINTN first = 0;
  BOOLEAN legacy = FALSE;
  // A legacy option fills one menu item per device, others fill one. With a UEFI option, a legacy
  // one of three devices and another UEFI option, the items are 0, 1 to 3 and 4; item 3 ends at
  // the legacy option with first = 1, so its device is 3 - 1 = 2. A legacy option without devices
  // takes no item.
  for (UINTN i = 0; i < BootOptionCount && record == nullptr; i++) {
    legacy = IsLegacyOption(&BootOptionList[i]);
    UINTN items = legacy ? BootOptionList[i].LegacyDeviceCount : 1;
    if (Item >= first && Item - first < items) {
      record = &BootOptionList[i];
    } else {
      first += items;
    }
  }
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  if (legacy && EFI_ERROR(PrioritizeBootMenuDevice(record, Item - first))) return EFI_UNSUPPORTED;

  SetBootCurrent(record->Number);
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  // A null handle makes the firmware create a new one. The protocol has no interface: its mere
  // presence during the launch is the message, and failing to install it does not stop the boot.
  EFI_HANDLE marker = nullptr;
  if (EFI_ERROR(bs->InstallProtocolInterface(&marker, &gBootMenuLaunchGuid, EFI_NATIVE_INTERFACE, nullptr))) {
    marker = nullptr;
  }
  EFI_STATUS status = LaunchBootOption(record->FilePath, record->OptionalData, record->OptionalDataSize, TRUE);
  if (marker != nullptr) bs->UninstallProtocolInterface(marker, &gBootMenuLaunchGuid, nullptr);
  DeleteBootCurrent();
  return status;
}

EFI_STATUS BootFilePath(const CHAR16* FilePath) {
  if (FilePath == nullptr) return EFI_UNSUPPORTED;
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(PlatformServices.BootServices->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid,
                                                                  nullptr, &count, &handles))) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS status = EFI_UNSUPPORTED;
  // File systems are tried in handle order until a launch succeeds, and each try is a full launch
  // with its own ReadyToBoot signal. After failures the status is that of the last try. Nothing is
  // reported, since no option number belongs to these paths.
  for (UINTN i = 0; i < count; i++) {
    EFI_DEVICE_PATH_PROTOCOL* path = AppendFilePathNode(handles[i], FilePath);
    if (path == nullptr) continue;
    status = LaunchBootOption(path, nullptr, 0, FALSE);
    FreePoolAndClear(&path);
    if (!EFI_ERROR(status)) break;
  }
  FreePoolAndClear(&handles);
  return status;
}

EFI_STATUS BootFirmwareFile(const EFI_GUID* FileGuid) {
  if (FileGuid == nullptr) return EFI_UNSUPPORTED;
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(PlatformServices.BootServices->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr,
                                                                  &count, &handles))) {
    return EFI_UNSUPPORTED;
  }
  // One node serves for all volumes, because the file's GUID does not depend on where the file
  // lies. It is appended to each volume's own path in turn.
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node = {};
  node.Header.Type = MEDIA_DEVICE_PATH;
  node.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeLength(&node.Header, sizeof node);
  node.FvFileName = *FileGuid;
  EFI_STATUS status = EFI_UNSUPPORTED;
  for (UINTN i = 0; i < count; i++) {
    EFI_DEVICE_PATH_PROTOCOL* volume = DevicePathOfHandle(handles[i]);
    if (volume == nullptr) continue;
    // The joined path is a new buffer freed after the launch; the volume's path belongs to its
    // handle and is not freed.
    EFI_DEVICE_PATH_PROTOCOL* path = AppendNodeToDevicePath(volume, &node.Header);
    if (path == nullptr) continue;
    status = LaunchBootOption(path, nullptr, 0, FALSE);
    FreePoolAndClear(&path);
    if (!EFI_ERROR(status)) break;
  }
  FreePoolAndClear(&handles);
  return status;
}

// ---- BBS priorities ----------------------------------------------------------------------------

EFI_STATUS SetBbsPriorities(const BootOptionRecord* Record, const UINT16* Order, UINTN EntryCount) {
  BbsPriorities bbs;
  EFI_STATUS status = GetBbsPriorities(&bbs);
  if (EFI_ERROR(status)) return status;
  // One counter runs through all groups: if the first takes 0 and 1, the next group in the order
  // starts at 2. A malformed group is passed over here and the ones after it are still numbered.
  UINT16 counter = 0;
  if (Order == nullptr) {
    if (IsLegacyOption(Record)) PrioritizeGroup(bbs, Record, &counter, FALSE);
    return EFI_SUCCESS;
  }
  for (UINTN e = 0; e < EntryCount; e++) {
    UINT16 number;
    // Copied bytewise, so the order may come straight from variable data without regard to
    // alignment.
    memcpy(&number, &Order[e], sizeof number);
    const BootOptionRecord* record = FindBootOption(number);
    if (record != nullptr && IsLegacyOption(record)) PrioritizeGroup(bbs, record, &counter, FALSE);
  }
  return EFI_SUCCESS;
}

// Takes the place of SetBbsPriorities for a menu choice. The chosen device gets 0 and the rest
// count from 1: with device 4 chosen and a stored group of 2, 4, 6, device 2 gets 1, device 4
// keeps 0 and device 6 gets 2.
EFI_STATUS PrioritizeBootMenuDevice(const BootOptionRecord* Record, UINTN Member) {
  BbsPriorities bbs;
  EFI_STATUS status = GetBbsPriorities(&bbs);
  if (EFI_ERROR(status)) return status;
  if (Record != nullptr && Record->LegacyDevices != nullptr && Member < Record->LegacyDeviceCount) {
    SetPriority(bbs, Record->LegacyDevices[Member].BbsIndex, 0);
  }
  // Then every legacy group of "BootOrder", numbered from 1; a malformed group ends the numbering.
  UINTN size = 0;
  UINT8* order = static_cast<UINT8*>(GetVariableAllocated(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &size));
  UINT16 counter = 1;
  for (UINTN e = 0; order != nullptr && e < size / sizeof(UINT16); e++) {
    const BootOptionRecord* record = FindBootOption(ReadU16(order + e * sizeof(UINT16)));
    if (record == nullptr || !IsLegacyOption(record)) continue;
    if (!PrioritizeGroup(bbs, record, &counter, TRUE)) break;
  }
  FreePoolAndClear(&order);
  return EFI_SUCCESS;
}

// ---- paths -------------------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL* ExpandHardDriveDevicePath(const EFI_DEVICE_PATH_PROTOCOL* ShortPath) {
  if (!FirstNodeIs(ShortPath, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) return nullptr;
  DevicePathWalk shortWalk = StartDevicePathWalk(ShortPath);
  const UINT8* wanted = nullptr;
  UINTN wantedLength = 0;
  // The length test makes sure that the whole node is there before it is copied into a
  // HARDDRIVE_DEVICE_PATH further down.
  if (!NextDevicePathNode(&shortWalk, &wanted, nullptr, &wantedLength) || wantedLength < kHardDriveNodeSize) {
    return nullptr;
  }
  // The rest, normally the loader's file path and the end node, is put behind the partition found.
  // It points into ShortPath, which must outlive the search.
  const auto* rest = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(wanted + wantedLength);

  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(PlatformServices.BootServices->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &count,
                                                                  &handles))) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL* expanded = nullptr;
  for (UINTN h = 0; h < count && expanded == nullptr; h++) {
    EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
    if (EFI_ERROR(PlatformServices.BootServices->HandleProtocol(handles[h], &gEfiBlockIoProtocolGuid,
                                                                reinterpret_cast<VOID**>(&blockIo))) ||
        blockIo == nullptr || blockIo->Media == nullptr || !blockIo->Media->LogicalPartition) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL* partition = DevicePathOfHandle(handles[h]);
    DevicePathWalk walk = StartDevicePathWalk(partition);
    const UINT8* node = nullptr;
    const UINT8* last = nullptr;
    EFI_DEVICE_PATH_PROTOCOL header, lastHeader = {};
    UINTN length = 0, lastLength = 0;
    // Walks to the last node, because a partition's handle ends in its hard-drive node while the
    // nodes before it lead to the disk.
    while (NextDevicePathNode(&walk, &node, &header, &length)) {
      last = node;
      lastHeader = header;
      lastLength = length;
    }
    if (last == nullptr || lastHeader.Type != MEDIA_DEVICE_PATH || lastHeader.SubType != MEDIA_HARDDRIVE_DP ||
        lastLength < kHardDriveNodeSize) {
      continue;
    }
    HARDDRIVE_DEVICE_PATH have, want;
    memcpy(&have, last, sizeof have);
    memcpy(&want, wanted, sizeof want);
    // Partition number, signature type and signature decide; start and size are not compared. The
    // nodes were copied to locals first, as nodes inside a path may be unaligned.
    if (have.PartitionNumber == want.PartitionNumber && have.SignatureType == want.SignatureType &&
        memcmp(have.Signature, want.Signature, sizeof have.Signature) == 0) {
      // The result is a new path that the caller frees. The search ends with the first partition
      // for which one could be built.
      expanded = AppendDevicePaths(partition, rest);
    }
  }
  FreePoolAndClear(&handles);
  return expanded;
}

namespace {

// Whether a USB device matches a USB class or WWID node (Node of Length bytes).
BOOLEAN UsbDeviceMatches(EFI_USB_IO_PROTOCOL* UsbIo, const UINT8* Node, UINT8 SubType, UINTN Length) {
  EFI_USB_DEVICE_DESCRIPTOR device;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &device))) return FALSE;
  if (SubType == MSG_USB_CLASS_DP) {
    if (Length < kUsbClassNodeSize) return FALSE;
    UINT16 vendor = ReadU16(Node + 4), product = ReadU16(Node + 6);
    // 0xFFFF and 0xFF are wildcards. A node with vendor and product 0xFFFF, class 0x08 and 0xFF
    // for the other two fits each device whose descriptor gives class 0x08.
    return (vendor == 0xFFFF || vendor == device.IdVendor) && (product == 0xFFFF || product == device.IdProduct) &&
           (Node[8] == 0xFF || Node[8] == device.DeviceClass) &&
           (Node[9] == 0xFF || Node[9] == device.DeviceSubClass) &&
           (Node[10] == 0xFF || Node[10] == device.DeviceProtocol);
  }
  if (Length < kUsbWwidSerialOffset) return FALSE;
  if (ReadU16(Node + 6) != device.IdVendor || ReadU16(Node + 8) != device.IdProduct) return FALSE;
  // The node's serial number: the UTF-16 text after offset 10, up to its NUL or the node's end.
  UINTN serialChars = (Length - kUsbWwidSerialOffset) / sizeof(CHAR16);
  // The text need not end in a NUL: a node of 22 bytes has room for (22 - 10) / 2 = 6 characters,
  // and the count stops there at the latest.
  UINTN nodeSerial = 0;
  while (nodeSerial < serialChars && ReadU16(Node + kUsbWwidSerialOffset + nodeSerial * 2) != 0) nodeSerial++;

  CHAR16* serial = nullptr;
  UINT16* languages = nullptr;
  UINT16 tableSize = 0;
  // Index 0 means that the device has no serial string. Only the first language of its table is
  // asked. When no string can be read the serial counts as empty, which matches only a node
  // without a serial.
  if (device.StrSerialNumber != 0 && !EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &languages, &tableSize)) &&
      languages != nullptr && tableSize >= sizeof(UINT16)) {
    UINT16 language;
    memcpy(&language, languages, sizeof language);
    if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, language, device.StrSerialNumber, &serial))) serial = nullptr;
  }
  UINTN deviceSerial = 0;
  while (serial != nullptr && serial[deviceSerial] != 0) deviceSerial++;
  BOOLEAN matches = nodeSerial == deviceSerial;
  // serial may be null here, but then deviceSerial is 0, and equal lengths mean that the loop body
  // does not run.
  for (UINTN i = 0; matches && i < nodeSerial; i++) {
    matches = ReadU16(Node + kUsbWwidSerialOffset + i * 2) == serial[i];
  }
  if (serial != nullptr) PlatformServices.BootServices->FreePool(serial);
  return matches;
}

// The first controller of a matching device's Disk I/O with a file system from which the
// removable-media file loads. The image loaded to find it is given back; the launch loads it anew.
EFI_HANDLE FileSystemOfUsbDevice(EFI_HANDLE Device) {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN entryCount = 0;
  // Lists the agents that have the device's Disk I/O open. Their controller handles lead from the
  // USB device to the file systems on it.
  if (EFI_ERROR(bs->OpenProtocolInformation(Device, &gEfiDiskIoProtocolGuid, &entries, &entryCount))) return nullptr;
  EFI_HANDLE found = nullptr;
  for (UINTN e = 0; e < entryCount && found == nullptr; e++) {
    EFI_HANDLE controller = entries[e].ControllerHandle;
    VOID* fileSystem = nullptr;
    if (controller == nullptr ||
        EFI_ERROR(bs->HandleProtocol(controller, &gEfiSimpleFileSystemProtocolGuid, &fileSystem))) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL* path = AppendFilePathNode(controller, kRemovableMediaFile);
    if (path == nullptr) continue;
    EFI_HANDLE image = nullptr;
    // A file system alone is not enough: the loader must pass a real load, so a stick without one,
    // or with one the firmware refuses, is passed over.
    if (!EFI_ERROR(LoadBootImage(path, &image))) {
      bs->UnloadImage(image);
      found = controller;
    }
    FreePoolAndClear(&path);
  }
  FreePoolAndClear(&entries);
  return found;
}

}  // namespace

// Looks at the first node only and returns null for paths of another kind, which sends
// LoadRemovableFallback on to its file-system search. The node is read in place, so DevicePath
// must stay valid throughout.
EFI_HANDLE LoadUsbClassBootImage(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  DevicePathWalk walk = StartDevicePathWalk(DevicePath);
  const UINT8* node = nullptr;
  EFI_DEVICE_PATH_PROTOCOL header;
  UINTN length = 0;
  if (!NextDevicePathNode(&walk, &node, &header, &length) || header.Type != MESSAGING_DEVICE_PATH ||
      (header.SubType != MSG_USB_CLASS_DP && header.SubType != MSG_USB_WWID_DP)) {
    return nullptr;
  }
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &gEfiUsbIoProtocolGuid, nullptr, &count, &handles))) return nullptr;
  EFI_HANDLE found = nullptr;
  for (UINTN h = 0; h < count && found == nullptr; h++) {
    EFI_USB_IO_PROTOCOL* usbIo = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[h], &gEfiUsbIoProtocolGuid, reinterpret_cast<VOID**>(&usbIo))) ||
        usbIo == nullptr || !UsbDeviceMatches(usbIo, node, header.SubType, length)) {
      continue;
    }
    // A matching device without a loadable file gives null, and the search goes on with the next
    // one. This matters for class nodes, which several devices can match.
    found = FileSystemOfUsbDevice(handles[h]);
  }
  FreePoolAndClear(&handles);
  return found;
}
