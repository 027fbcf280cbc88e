// The board's members of the hook chains around POST and booting: the quiet-boot screen (logo,
// badges, boot graphics table, press-key prompt), the display mode for a full-screen logo, and the
// calls before and after a UEFI or legacy boot.
#include "boot/BoardHooks.h"

#include <cstring>

#include "BoardProtocols.h"
#include "EngineServices.h"
#include "Hal.h"
#include "SetupGuids.h"
#include "boot/BoardHooks.h"
#include "boot/options/BootManager.h"
#include "boot/options/BootOptions.h"
#include "boot/post/LogoGraphics.h"
#include "boot/post/PostManager.h"
#include "boot/post/PostScreen.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DevicePathUtil.h"
#include "engine/base/EventUtil.h"
#include "engine/values/VariableCache.h"
#include "textui/TextScreen.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/AcpiTable.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/Edid.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/SimpleFileSystem.h"

// Each hook here runs on its own, finds what it needs through boot services or variables, and
// quietly gives up when a piece is missing, so a board without a given protocol still boots. The
// hooks are tied together by globals. DrawQuietBootLogo sets the scaling mode and leaves the logo
// and screen sizes behind, PlaceLegacyTables records the RSDP copy that WipeLegacyRsdpCopy later
// erases, and the console-ready hook and its notify callback share one flag and one event. The
// prompt is handled by two pairs of functions: text on smaller screens, an image on large ones.
LEGACY_TABLE_PLACEMENT_RECORD LegacyRsdpCopy = {};
BOOT_NOTIFY_PROTOCOL* BootNotifyInterface = nullptr;
// Set only after the group has really been signalled, so a failed attempt can be repeated and a
// successful one is not.
UINT8 ConsoleReadySignalled = 0;
// Non-null exactly while a watch for the console input protocol is armed. The code that closes the
// event also clears it, which lets a later pass arm a new one.
EFI_EVENT ConsoleReadyEvent = nullptr;
VOID* ConsoleReadyRegistration = nullptr;
UINT64 QuietLogoScreenWidth = 0;
UINT64 QuietLogoScreenHeight = 0;
UINT64 QuietLogoWidth = 0;
UINT64 QuietLogoHeight = 0;

namespace {

// An index into the block GetQAVKROSetupData returns, not into the "Setup" variable, where
// SetupLayout.h has kCStates at the same offset.
constexpr UINTN kQuietBootModeByte = 80;
constexpr UINT8 kQuietBootFullScreen = 2;
constexpr UINTN kBoardItemPromptByte = 7;
constexpr UINT32 kLargeScreenWidth = 3840;
constexpr UINT32 kLargeScreenHeight = 2160;
constexpr UINT64 kPromptAboveBottom = 60;
constexpr UINT32 kPromptGrey = 0x00989898;
constexpr UINT32 kPromptBlack = 0;
constexpr UINTN kPromptBlanks = 50;
// Marks "no such mode" in SelectBootDisplayMode. Zero could not serve, because mode 0 is a valid
// mode number.
constexpr UINT32 kNoMode = 255;
// This offset is kCsmState in SetupLayout.h. The wipe tests it for 1, which is kCsmEnabled there,
// so the two files must change together.
constexpr UINTN kSetupWipeRsdpByte = 438;
constexpr UINT32 kSystemConfigMsr = 0xC0010010;
constexpr UINT64 kFixedMtrrModifyBits = 0xC0000;
// On x86 these four registers cover E0000h to FFFFFh, 32 KB each. The order does not matter as
// long as saving and restoring use the same index.
constexpr UINT32 kLegacyFixedMtrrs[4] = {0x26E, 0x26F, 0x26C, 0x26D};
constexpr UINT64 kFixedMtrrWriteBack = 0x1818181818181818ULL;

const CHAR16 kPressKeyPrompt[] = u"Please press DEL or F2 to enter UEFI BIOS setting";

inline constexpr EFI_GUID kConsoleReadyGroupGuid = {
    0x1BB13967, 0x8B24, 0x411B, {0x98, 0x28, 0x18, 0xD2, 0x85, 0xA9, 0xCC, 0x4D}};
inline constexpr EFI_GUID kSmbiosTableGuid = {
    0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID kOsLoaderStartGuid = {
    0x3677770F, 0xEFB2, 0x43B2, {0xB8, 0xAE, 0xB3, 0x02, 0xE9, 0x60, 0x48, 0x82}};

EFI_BOOT_SERVICES* BootServices() { return PlatformServices.BootServices; }

template <typename T>
T* Locate(const EFI_GUID& Guid) {
  // A failed lookup becomes nullptr, so callers need only one check before they use the interface.
  VOID* interface = nullptr;
  if (EFI_ERROR(BootServices()->LocateProtocol(&Guid, nullptr, &interface))) return nullptr;
  return static_cast<T*>(interface);
}

UINT8 QuietBootMode(BOOLEAN* Read) {
  UINT8* data = nullptr;
  UINTN size = 0;
  // The caller owns the returned buffer. Read tells a real mode 0 from a block that is absent or
  // too short: the mode is taken only from a block of at least 81 bytes.
  GetQAVKROSetupData(&data, &size);
  *Read = data != nullptr && size > kQuietBootModeByte;
  const UINT8 mode = *Read ? data[kQuietBootModeByte] : 0;
  if (data != nullptr) {
    // The block holds setup data, so its contents are erased before the pool gets the memory back.
    // A plain memset just before a free could be optimised away.
    SecureZeroMem(data, size);
    FreePoolAndClear(&data);
  }
  return mode;
}

// Console control shows the text console: the screen is the text screen's, not a logo's.
BOOLEAN TextConsoleShown() {
  EFI_CONSOLE_CONTROL_SCREEN_MODE mode = EfiConsoleControlScreenGraphics;
  // A missing console control protocol or a failed GetMode counts as "no text console", and the
  // caller then goes ahead and clears the screen.
  return ConsoleControl != nullptr && !EFI_ERROR(ConsoleControl->GetMode(ConsoleControl, &mode, nullptr, nullptr)) &&
         mode == EfiConsoleControlScreenText;
}

BOOLEAN LargeScreen() {
  UINT32 width = 0, height = 0;
  // Either dimension is enough: 3840 x 1600 is large, 3440 x 1440 is not. An unreadable resolution
  // counts as not large, which selects the text prompt.
  if (EFI_ERROR(GetGopResolution(&width, &height))) return FALSE;
  return width >= kLargeScreenWidth || height >= kLargeScreenHeight;
}

// "SIBoardItemControl" read and its prompt byte 0: the board hides the press-key prompt.
BOOLEAN PromptHidden() {
  UINT8 items[kBoardItemControlSize] = {};
  UINTN size = sizeof items;
  UINT32 attributes = 0;
  EFI_STATUS status = PlatformServices.RuntimeServices->GetVariable(
      u"SIBoardItemControl", &gBoardItemControlVariableGuid, &attributes, &size, items);
  // The prompt is hidden only on an explicit 0. A variable that is missing, shorter than 8 bytes
  // or larger than the buffer leaves the prompt visible.
  return !EFI_ERROR(status) && size > kBoardItemPromptByte && items[kBoardItemPromptByte] == 0;
}

VOID DrawPromptImage(BOOLEAN Blank) {
  VOID* image = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadPostImage(&gPressKeyPromptImageFileGuid, &image, &size))) return;
  // Blanking keeps the header, so the picture has the same dimensions and covers the same area.
  // The size test keeps the subtraction from wrapping on an image no longer than its header.
  if (Blank && size > kBmpHeaderSize)
    std::memset(static_cast<UINT8*>(image) + kBmpHeaderSize, 0, size - kBmpHeaderSize);
  // The counter has to be exactly 1 and is cleared after the draw, so arming it once allows one
  // prompt image. In scaled logo mode the image is not drawn at all.
  if (ScaledLogoMode == 0 && LogoBoundsCounter == 1) {
    DrawImage(image, size, 5, 0, 0, TRUE, nullptr, nullptr);
    LogoBoundsCounter = 0;
  }
  if (PostScreenFlags[kPostScreenFlagsExternalDrawing] == 0) FreePoolAndClear(&image);
}

VOID WritePrompt(const CHAR16* Text) {
  // Drawing and erasing both go through here, so blanks land at the same height above the bottom
  // edge as the text they replace.
  PostManager.DisplayQuietBootMessage(const_cast<CHAR16*>(Text), 0, kPromptAboveBottom, 5, kPromptGrey, kPromptBlack);
}

// CreateEventEx requires a notify function for a EVT_NOTIFY_SIGNAL event, even though this one is
// created only to signal its group.
VOID EFIAPI EmptyNotify(EFI_EVENT Event, VOID* Context) {}

VOID SignalConsoleReadyOnce() {
  if (ConsoleReadySignalled != 0) return;
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyNotify, nullptr,
                                              &kConsoleReadyGroupGuid, &event))) {
    return;
  }
  // Signalling one member of an event group signals the whole group, so this temporary event
  // reaches the listeners and can be closed straight away.
  BootServices()->SignalEvent(event);
  BootServices()->CloseEvent(event);
  ConsoleReadySignalled = 1;
}

VOID EFIAPI OnConsoleInArrived(EFI_EVENT Event, VOID* Context) {
  // A text input protocol may be installed before the system table's ConIn is filled in. Returning
  // early keeps the event armed for the next installation.
  if (PlatformServices.SystemTable->ConIn == nullptr) return;
  SignalConsoleReadyOnce();
  CloseEventAndClear(&ConsoleReadyEvent);
  ConsoleReadyRegistration = nullptr;
}

// Opens (TRUE) or closes the legacy region's fixed-range MTRRs around a write to it.
UINT64 SavedFixedMtrrs[4] = {};
VOID SetLegacyRegionMtrrs(BOOLEAN Open) {
  // The original value is written back last, because the modify bits must stay set while the four
  // range registers change. Each open needs a matching close: a second open would save the opened
  // values over the real ones.
  const UINT64 config = AsmReadMsr64(kSystemConfigMsr);
  AsmWriteMsr64(kSystemConfigMsr, config | kFixedMtrrModifyBits);
  for (UINTN i = 0; i < 4; i++) {
    if (Open) {
      SavedFixedMtrrs[i] = AsmReadMsr64(kLegacyFixedMtrrs[i]);
      AsmWriteMsr64(kLegacyFixedMtrrs[i], kFixedMtrrWriteBack);
    } else {
      AsmWriteMsr64(kLegacyFixedMtrrs[i], SavedFixedMtrrs[i]);
    }
  }
  AsmWriteMsr64(kSystemConfigMsr, config);
}

const VOID* ConfigurationTable(const EFI_GUID& Guid) {
  EFI_SYSTEM_TABLE* st = PlatformServices.SystemTable;
  // The first entry with a matching GUID wins, and nullptr means the table was not installed.
  for (UINTN i = 0; i < st->NumberOfTableEntries; i++) {
    if (std::memcmp(&st->ConfigurationTable[i].VendorGuid, &Guid, sizeof Guid) == 0) {
      return st->ConfigurationTable[i].VendorTable;
    }
  }
  return nullptr;
}

}  // namespace

VOID ResetBoardHooksState() {
  LegacyRsdpCopy = {};
  BootNotifyInterface = nullptr;
  ConsoleReadySignalled = 0;
  // Closing the event also ends its protocol notification, so the firmware cannot call
  // OnConsoleInArrived after teardown. The registration value is meaningless from then on and is
  // just cleared.
  CloseEventAndClear(&ConsoleReadyEvent);
  ConsoleReadyRegistration = nullptr;
  QuietLogoScreenWidth = 0;
  QuietLogoScreenHeight = 0;
  QuietLogoWidth = 0;
  QuietLogoHeight = 0;
  // This discards the saved register values, so teardown must not fall between opening and closing
  // the legacy region.
  std::memset(SavedFixedMtrrs, 0, sizeof SavedFixedMtrrs);
}

// ---- HOOK_DRAW_POST_SCREEN ---------------------------------------------------------------------

UINTN EFIAPI DrawQuietBootLogo() {
  // firstDraw is handed to DrawImage as TRUE for the first picture only. If the logo file cannot
  // be read, the first badge takes that role. A missing logo alone does not set failed; only a
  // draw that fails does.
  BOOLEAN failed = FALSE, firstDraw = TRUE;
  UINTN logoWidth = 0, logoHeight = 0;
  BOOLEAN modeRead = FALSE;
  const UINT8 mode = QuietBootMode(&modeRead);

  VOID* logo = nullptr;
  UINTN size = 0;
  if (!EFI_ERROR(ReadPostImage(&gQuietBootLogoFileGuid, &logo, &size))) {
    UINT32 alignment = 8;
    if (mode == kQuietBootFullScreen) {
      ScaledLogoMode = 1;
      // The display mode has to be chosen before the logo is drawn, since a mode change alters the
      // resolution and clears the screen.
      SelectBootDisplayMode();
      alignment = 1;
    } else {
      ScaledLogoMode = 0;
      // The text console's last picture (its cursor among it) does not stay behind the logo.
      ClearGraphicsScreen();
    }
    LogoBoundsCounter = 1;
    if (EFI_ERROR(DrawImage(logo, size, alignment, 0, 0, TRUE, &logoWidth, &logoHeight))) failed = TRUE;
    firstDraw = FALSE;
    // The same condition as in DrawPromptImage: with the external-drawing flag set, the buffer
    // stays allocated after the draw.
    if (PostScreenFlags[kPostScreenFlagsExternalDrawing] == 0) FreePoolAndClear(&logo);
  }

  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (!EFI_ERROR(BootServices()->LocateHandleBuffer(ByProtocol, &gOemBadgingProtocolGuid, nullptr, &count, &handles))) {
    for (UINTN i = 0; i < count; i++) {
      OEM_BADGING_PROTOCOL* badging = nullptr;
      if (EFI_ERROR(BootServices()->HandleProtocol(handles[i], &gOemBadgingProtocolGuid,
                                                   reinterpret_cast<VOID**>(&badging))) ||
          badging == nullptr || badging->GetImage == nullptr) {
        continue;
      }
      UINT32 instance = 0;
      // GetImage advances instance itself, and its first error ends the list for this handle. The
      // cursor starts at 0 again for every handle.
      for (;;) {
        UINT32 format = 0, alignment = 0;
        UINT8* image = nullptr;
        UINTN imageSize = 0, x = 0, y = 0;
        if (EFI_ERROR(badging->GetImage(badging, &instance, &format, &image, &imageSize, &alignment, &x, &y))) break;
        if (EFI_ERROR(DrawImage(image, imageSize, alignment, static_cast<INT64>(x), static_cast<INT64>(y), firstDraw,
                                nullptr, nullptr))) {
          failed = TRUE;
        }
        firstDraw = FALSE;
        FreePoolAndClear(&image);
      }
    }
    FreePoolAndClear(&handles);
  }
  LogoBoundsCounter = 0;

  // One failed picture skips the capture, the boot graphics table and the text prompt together, so
  // a partly drawn screen is never published as the boot logo.
  if (!failed) {
    UINTN bmpSize = 0;
    UINT8* bmp = CaptureLogoAreaAsBmp(&bmpSize);
    // A successful publish hands the bitmap over to the table. Clearing the pointer keeps the free
    // below from releasing memory the table still refers to; in other modes, or after a failed
    // publish, the capture is released here.
    if (bmp != nullptr && mode == kQuietBootFullScreen &&
        !EFI_ERROR(PublishBootGraphicsTable(bmp, static_cast<UINT32>(LogoBox.X0), static_cast<UINT32>(LogoBox.Y0)))) {
      bmp = nullptr;  // the table's now
    }
    FreePoolAndClear(&bmp);
    if (!LargeScreen()) WritePrompt(kPressKeyPrompt);
  }
  UINT32 width = 0, height = 0;
  GetGopResolution(&width, &height);
  // These are recorded even after a failed draw. The logo size stays 0 when no logo image was
  // read, because badges do not report theirs.
  QuietLogoScreenWidth = width;
  QuietLogoScreenHeight = height;
  QuietLogoWidth = logoWidth;
  QuietLogoHeight = logoHeight;
  return 0;
}

UINTN EFIAPI HidePressKeyPrompt() {
  // Handles only the text prompt; HideLargeScreenPrompt does the same job for the image.
  if (!PromptHidden() || LargeScreen()) return 0;
  // The prompt text is 49 characters long, so 50 blanks cover it. A longer prompt needs a larger
  // kPromptBlanks, or its end stays on screen.
  CHAR16 blanks[kPromptBlanks + 1];
  for (UINTN i = 0; i < kPromptBlanks; i++) blanks[i] = u' ';
  blanks[kPromptBlanks] = 0;
  WritePrompt(blanks);
  return 0;
}

UINTN EFIAPI RunPendingResetRequest() {
  BOARD_RESET_REQUEST* request = Locate<BOARD_RESET_REQUEST>(gBoardResetRequestProtocolGuid);
  if (request == nullptr || request->Requested == 0) return 0;
  // Cleared before the reset, because ResetSystem does not normally return. If it did, the next
  // pass would not ask for the same reset again.
  request->Requested = 0;
  PlatformServices.RuntimeServices->ResetSystem(static_cast<EFI_RESET_TYPE>(request->ResetType), EFI_SUCCESS, 0,
                                                nullptr);
  return 0;
}

UINTN EFIAPI DrawLargeScreenPrompt() {
  if (LargeScreen()) DrawPromptImage(FALSE);
  return 0;
}

UINTN EFIAPI SignalConsoleReadyGroup() {
  // There are three outcomes: already signalled, signalled now because ConIn exists, or a watch
  // armed until it does. An armed watch is left alone on later passes.
  if (ConsoleReadySignalled != 0) return 0;
  if (PlatformServices.SystemTable->ConIn != nullptr) {
    SignalConsoleReadyOnce();
    return 0;
  }
  if (ConsoleReadyEvent != nullptr) return 0;
  if (EFI_ERROR(BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnConsoleInArrived, nullptr,
                                            &ConsoleReadyEvent))) {
    return 0;
  }
  if (EFI_ERROR(BootServices()->RegisterProtocolNotify(&gEfiSimpleTextInProtocolGuid, ConsoleReadyEvent,
                                                       &ConsoleReadyRegistration))) {
    // Clearing the event here matters, since a leftover non-null value would look like an armed
    // watch and stop later attempts.
    CloseEventAndClear(&ConsoleReadyEvent);
  }
  return 0;
}

UINTN EFIAPI HideLargeScreenPrompt() {
  if (PromptHidden() && LargeScreen()) DrawPromptImage(TRUE);
  return 0;
}

// ---- the display mode --------------------------------------------------------------------------

UINTN EFIAPI SelectBootDisplayMode() {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(
          BootServices()->LocateHandleBuffer(ByProtocol, &gEfiGraphicsOutputProtocolGuid, nullptr, &count, &handles))) {
    return 0;
  }
  EFI_HANDLE handle = nullptr;
  for (UINTN i = 0; i < count && handle == nullptr; i++) {
    // The first output with a device path is taken, as that marks a real device. A virtual output
    // that merges several displays has no path and would not describe one panel.
    if (DevicePathOfHandle(handles[i]) != nullptr) handle = handles[i];
  }
  FreePoolAndClear(&handles);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  if (handle == nullptr ||
      EFI_ERROR(
          BootServices()->HandleProtocol(handle, &gEfiGraphicsOutputProtocolGuid, reinterpret_cast<VOID**>(&gop))) ||
      gop == nullptr || gop->Mode == nullptr) {
    return 0;
  }
  UINT32 nativeW = 0, nativeH = 0;
  EFI_EDID_ACTIVE_PROTOCOL* edid = nullptr;
  if (!EFI_ERROR(
          BootServices()->HandleProtocol(handle, &gEfiEdidActiveProtocolGuid, reinterpret_cast<VOID**>(&edid))) &&
      edid != nullptr) {
    BOOLEAN read = FALSE;
    // Reached only when the output has an active EDID. Without one the native size stays 0 and the
    // search below can pick only 1024 x 768.
    if (QuietBootMode(&read) != kQuietBootFullScreen || !read) {
      // The logo goes before the boot. A text console keeps its screen: a black fill would take
      // its lines (F8's "Entering Boot Menu...") from the pixels and leave them in its text.
      if (!TextConsoleShown()) ClearGraphicsScreen();
      return 0;
    }
    // A missing or short EDID leaves the block zeroed. The preferred-timing bit then reads as
    // clear and no native size is taken from it.
    UINT8 block[128] = {};
    if (edid->Edid != nullptr && edid->SizeOfEdid >= sizeof block) std::memcpy(block, edid->Edid, sizeof block);
    // The preferred timing is the first detailed timing block.
    if ((block[24] & 0x02) != 0) {
      // The upper four bits of each size sit in the high nibble of a shared byte. With byte 56 =
      // 0x80 and byte 58 = 0x70 the width is 7 * 256 + 128 = 1920; with byte 59 = 0x38 and byte 61
      // = 0x40 the height is 4 * 256 + 56 = 1080.
      nativeW = (block[58] >> 4) * 256u + block[56];
      nativeH = (block[61] >> 4) * 256u + block[59];
    }
  }
  UINT32 exact = kNoMode, sameRatio = kNoMode, fallback = kNoMode;
  for (UINT32 mode = 0; mode < gop->Mode->MaxMode; mode++) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    if (EFI_ERROR(gop->QueryMode(gop, mode, &size, &info)) || info == nullptr) continue;
    // QueryMode allocates the information for the caller, so the sizes are copied out before it is
    // freed.
    const UINT32 w = info->HorizontalResolution, h = info->VerticalResolution;
    FreePoolAndClear(&info);
    if (nativeW != 0 && nativeH != 0) {
      if (w == nativeW && h == nativeH) exact = mode;
      // Cross-multiplying compares the ratios without division or rounding. For a 1920 x 1080
      // panel, 1280 x 720 matches because 1920 * 720 and 1080 * 1280 are both 1382400. When
      // several modes match, the last one listed is kept.
      if (static_cast<UINT64>(nativeW) * h == static_cast<UINT64>(nativeH) * w) sameRatio = mode;
    }
    if (w == 1024 && h == 768) fallback = mode;
  }
  const UINT32 chosen = exact != kNoMode ? exact : (sameRatio != kNoMode ? sameRatio : fallback);
  // With no candidate, or when SetMode fails, the screen is left as it was.
  if (chosen != kNoMode && !EFI_ERROR(gop->SetMode(gop, chosen))) ClearGraphicsScreen();
  return 0;
}

// ---- around the boots --------------------------------------------------------------------------

UINTN EFIAPI CancelBootTimeoutTimer() {
  if (BootTimeoutEvent == nullptr) return 0;
  // The timer is cancelled before its event is closed. The cleared pointer makes a repeated call
  // harmless.
  BootServices()->SetTimer(BootTimeoutEvent, TimerCancel, 0);
  CloseEventAndClear(&BootTimeoutEvent);
  return 0;
}

UINTN EFIAPI PlaceLegacyTables() {
  // The ACPI 2.0 entry is preferred, and the 1.0 entry is used only if it is absent.
  const VOID* rsdp = ConfigurationTable(gEfiAcpi20TableGuid);
  if (rsdp == nullptr) rsdp = ConfigurationTable(gEfiAcpi10TableGuid);
  if (rsdp == nullptr) return EFI_NOT_FOUND;
  LEGACY_TABLE_PLACEMENT_PROTOCOL* placement = nullptr;
  EFI_STATUS status =
      BootServices()->LocateProtocol(&gLegacyTablePlacementProtocolGuid, nullptr, reinterpret_cast<VOID**>(&placement));
  if (EFI_ERROR(status) || placement == nullptr || placement->Place == nullptr)
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  UINT8 exitFlag = 0;
  UINTN size = sizeof exitFlag;
  UINT32 attributes = 0;
  if (!EFI_ERROR(PlatformServices.RuntimeServices->GetVariable(u"Exitflag", &gLegacyTablePlacementProtocolGuid,
                                                               &attributes, &size, &exitFlag))) {
    return EFI_SUCCESS;
  }
  // This placement alone goes into the global record, because WipeLegacyRsdpCopy needs its address
  // and size. The marker and the SMBIOS entry point share a local record that is dropped.
  status = placement->Place(placement, rsdp, 16, sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER), &LegacyRsdpCopy);
  static const UINT8 kMarker[5] = {'I', 'F', 'E', '$', 0};
  LEGACY_TABLE_PLACEMENT_RECORD placed = {};
  status = placement->Place(placement, kMarker, 16, sizeof kMarker, &placed);
  if (const VOID* smbios = ConfigurationTable(kSmbiosTableGuid)) {
    // 31 bytes is the length of the 32-bit SMBIOS entry point structure; the tables it points to
    // are not copied.
    status = placement->Place(placement, smbios, 16, 31, &placed);
  }
  return status;
}

UINTN EFIAPI WipeLegacyRsdpCopy() {
  // Without a recorded placement there is nothing to erase, and address 0 must not be written to.
  if (LegacyRsdpCopy.Address == 0 || LegacyRsdpCopy.Size == 0) return 0;
  UINTN size = 0;
  UINT32 attributes = 0;
  UINT8* setup = nullptr;
  // Asking with size 0 makes GetVariable report the needed size through EFI_BUFFER_TOO_SMALL. The
  // variable must be at least 439 bytes long for byte 438 to exist.
  if (PlatformServices.RuntimeServices->GetVariable(u"Setup", &gSetupVariableGuid, &attributes, &size, nullptr) ==
          EFI_BUFFER_TOO_SMALL &&
      size > kSetupWipeRsdpByte) {
    setup = static_cast<UINT8*>(AllocateZeroedBuffer(size));
  }
  // The size is tested again because the second read updates it. Any failure on the way leaves the
  // copy in place.
  const BOOLEAN wipe = setup != nullptr &&
                       !EFI_ERROR(PlatformServices.RuntimeServices->GetVariable(u"Setup", &gSetupVariableGuid,
                                                                                &attributes, &size, setup)) &&
                       size > kSetupWipeRsdpByte && setup[kSetupWipeRsdpByte] == 1;
  FreePoolAndClear(&setup);
  if (!wipe) return 0;
  // Nothing may return between the open and the close, or the range registers would keep their
  // temporary values.
  SetLegacyRegionMtrrs(TRUE);
  // The copy lies in memory the placement handed back (the legacy region, writable while open).
  std::memset(reinterpret_cast<VOID*>(static_cast<UINTN>(LegacyRsdpCopy.Address)), 0,
              static_cast<UINTN>(LegacyRsdpCopy.Size));
  SetLegacyRegionMtrrs(FALSE);
  return 0;
}

UINTN EFIAPI CallBootNotifyProtocolStart() {
  // The protocol is looked up afresh here and again after the boot, so the end call does not
  // depend on a pointer found earlier. The global becomes null if the protocol is gone.
  BootNotifyInterface = Locate<BOOT_NOTIFY_PROTOCOL>(gBootNotifyProtocolGuid);
  if (BootNotifyInterface != nullptr && BootNotifyInterface->BeforeBoot != nullptr) BootNotifyInterface->BeforeBoot();
  return 0;
}

UINTN EFIAPI CallBootNotifyProtocolEnd() {
  BootNotifyInterface = Locate<BOOT_NOTIFY_PROTOCOL>(gBootNotifyProtocolGuid);
  if (BootNotifyInterface != nullptr && BootNotifyInterface->AfterBoot != nullptr) BootNotifyInterface->AfterBoot();
  return 0;
}

UINTN EFIAPI BootOsLoaderFromFixedDisk() {
  OS_LOADER_PROTOCOL* loader = Locate<OS_LOADER_PROTOCOL>(gOsLoaderProtocolGuid);
  if (loader == nullptr || loader->GetRecord == nullptr || loader->StartDirectly == nullptr) return 0;
  OS_LOADER_RECORD record = {};
  // All three conditions must hold: a readable record, Enabled equal to 1, and StartDirectly
  // agreeing. Otherwise the normal boot goes on.
  if (EFI_ERROR(loader->GetRecord(loader, &record)) || record.Enabled != 1 || !loader->StartDirectly(loader)) return 0;

  // "EFI\" + the directory (bounded to the record) + "\Boot\bootmgfw.efi".
  static const CHAR16 kPrefix[] = u"EFI\\";
  static const CHAR16 kSuffix[] = u"\\Boot\\bootmgfw.efi";
  // sizeof counts the terminating zero, so 1 is taken off. The buffer adds a single terminator for
  // the joined path.
  constexpr UINTN kPrefixChars = sizeof kPrefix / sizeof(CHAR16) - 1;
  constexpr UINTN kSuffixChars = sizeof kSuffix / sizeof(CHAR16) - 1;
  CHAR16 path[kPrefixChars + kOsLoaderDirectoryChars + kSuffixChars + 1];
  UINTN length = 0;
  for (UINTN i = 0; i < kPrefixChars; i++) path[length++] = kPrefix[i];
  // The directory may fill its whole array without a terminator, hence both limits. "Microsoft"
  // gives "EFI\Microsoft\Boot\bootmgfw.efi", 4 + 9 + 18 = 31 characters.
  for (UINTN i = 0; i < kOsLoaderDirectoryChars && record.Directory[i] != 0; i++) path[length++] = record.Directory[i];
  for (UINTN i = 0; i < kSuffixChars; i++) path[length++] = kSuffix[i];
  path[length] = 0;

  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(BootServices()->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &count,
                                                   &handles))) {
    return 0;
  }
  for (UINTN i = 0; i < count; i++) {
    EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
    // Only a volume whose block I/O reports removable media is skipped. A file system handle
    // without block I/O is still tried.
    if (!EFI_ERROR(
            BootServices()->HandleProtocol(handles[i], &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID**>(&blockIo))) &&
        blockIo != nullptr && blockIo->Media != nullptr && blockIo->Media->RemovableMedia) {
      continue;
    }
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs = nullptr;
    EFI_FILE_PROTOCOL* root = nullptr;
    EFI_FILE_PROTOCOL* file = nullptr;
    if (EFI_ERROR(BootServices()->HandleProtocol(handles[i], &gEfiSimpleFileSystemProtocolGuid,
                                                 reinterpret_cast<VOID**>(&fs))) ||
        fs == nullptr || EFI_ERROR(fs->OpenVolume(fs, &root))) {
      continue;
    }
    // The open only tests whether the loader exists on this volume. The handles are closed at
    // once, because LoadImage finds the file again by its device path.
    const BOOLEAN found = !EFI_ERROR(root->Open(root, &file, path, EFI_FILE_MODE_READ, 0));
    if (found) file->Close(file);
    root->Close(root);
    if (!found) continue;
    EFI_DEVICE_PATH_PROTOCOL* filePath = AppendFilePathNode(handles[i], path);
    if (filePath == nullptr) continue;
    EFI_HANDLE image = nullptr;
    const EFI_STATUS load = BootServices()->LoadImage(TRUE, PlatformServices.ImageHandle, filePath, nullptr, 0, &image);
    if (!EFI_ERROR(load)) {
      // Listeners have to be told before StartImage, since an operating system loader that
      // succeeds does not come back. If it does return, the loop moves on to the next volume.
      SignalByProtocolInstall(&kOsLoaderStartGuid);
      BootServices()->StartImage(image, nullptr, nullptr);
    } else if (load == EFI_SECURITY_VIOLATION && image != nullptr) {
      // A loader the signing policy refused is loaded but may not start: it goes again.
      BootServices()->UnloadImage(image);
    }
    FreePoolAndClear(&filePath);
  }
  FreePoolAndClear(&handles);
  return 0;
}

UINTN EFIAPI RetryLegacyGroupBoot() {
  EFI_LEGACY_BIOS_PROTOCOL* bios = Locate<EFI_LEGACY_BIOS_PROTOCOL>(gEfiLegacyBiosProtocolGuid);
  if (bios == nullptr || bios->GetBbsInfo == nullptr) return 0;
  UINT16 hddCount = 0, bbsCount = 0;
  HDD_INFO* hdd = nullptr;
  BBS_TABLE* bbs = nullptr;
  if (EFI_ERROR(bios->GetBbsInfo(bios, &hddCount, &hdd, &bbsCount, &bbs))) return 0;
  UINT16 current = 0;
  UINTN size = sizeof current;
  UINT32 attributes = 0;
  // BootCurrent holds the number of the option being booted, which leads to the record with its
  // device count.
  if (EFI_ERROR(PlatformServices.RuntimeServices->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, &attributes,
                                                              &size, &current))) {
    return 0;
  }
  const BootOptionRecord* option = FindBootOption(current);
  if (option == nullptr || !IsLegacyOption(option) || option->LegacyDeviceCount < 2) return 0;
  // Counting from 1 gives one call fewer than there are devices: a group of three gets two more
  // attempts. LegacyBoot returns only when a boot did not take over, so each return leads to the
  // next try.
  for (UINT16 retry = 1; retry < option->LegacyDeviceCount; retry++) {
    // Looked up again on every round, because a failed legacy boot may have changed what is
    // installed.
    bios = Locate<EFI_LEGACY_BIOS_PROTOCOL>(gEfiLegacyBiosProtocolGuid);
    if (bios == nullptr || bios->LegacyBoot == nullptr) break;
    bios->LegacyBoot(bios, reinterpret_cast<BBS_BBS_DEVICE_PATH*>(option->FilePath), 0, nullptr);
  }
  return 0;
}

UINTN EFIAPI CallPostKeyProtocol(UINTN First, UINTN Second) {
  BOARD_KEY_PROTOCOL* key = Locate<BOARD_KEY_PROTOCOL>(gBoardKeyProtocolGuid);
  // The two arguments come from the hook's signature and are not passed on to Poll.
  if (key != nullptr && key->Poll != nullptr) key->Poll(key, 0);
  return 0;
}
