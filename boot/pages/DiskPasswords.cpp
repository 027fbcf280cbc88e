// The hard-disk security passwords.
#include "boot/pages/DiskPasswords.h"

#include <cstring>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "boot/options/Launch.h"
#include "boot/post/PasswordPrompts.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostManager.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DevicePathUtil.h"
#include "engine/base/EventUtil.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookList.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Confirmations.h"
#include "engine/values/PasswordEncoding.h"
#include "engine/values/VariableCache.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/DiskInfo.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextOut.h"

// Keeps a list of the disks that offer the security protocol and sends them the unlock, set, clear
// and freeze commands. An arrival event rebuilds the list, prompts for locked disks not asked
// before, and then connects the controllers of the listed disks. The setup page works on the same
// records by index and gets a disk's state as 16-bit fields at fixed offsets of a byte buffer. A
// record holds copies of the passwords its drive has accepted, because a clear has to send one; a
// successful freeze wipes these copies and ends the prompting.
SecurityDevice* SecurityDevices;
UINTN SecurityDeviceCount;
// The index last given to ReadDiskSecurityStatus. StoreDiskSecurityState and the two control
// functions take their disk from it, so reading the status of another disk also changes the disk
// they act on.
UINTN CurrentSecurityDevice;
// Set as soon as one drive accepts the freeze, even if others refuse it. It holds back prompts and
// further freeze commands until ResetDiskPasswordState.
BOOLEAN DisksFrozen;

namespace {

constexpr EFI_STRING_ID kHddStringId = 0x9E;
constexpr EFI_STRING_ID kLockedStringId = 0x9D;
constexpr EFI_STRING_ID kUserPromptStringId = 0x9F;
constexpr EFI_STRING_ID kMasterPromptStringId = 0xA0;
constexpr EFI_STRING_ID kPowerCycleStringId = 0xA1;
constexpr EFI_STRING_ID kEscForMasterStringId = 0xA2;
constexpr EFI_STRING_ID kWarningStringId = 0x48;
constexpr EFI_STRING_ID kNotSupportedStringId = 0x9B;
constexpr EFI_STRING_ID kRefusedStringId = 0x2AA;
// Both limits are compared with one running count. Three wrong user passwords leave two tries for
// the master password; leaving the user prompt before any try leaves all five.
constexpr UINTN kUserAttempts = 3;
constexpr UINTN kAllAttempts = 5;
// Without the non-volatile and runtime attributes the variable is gone after a reset and cannot be
// read once boot services have ended.
constexpr UINT32 kIdeSecDevAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
// Size of the buffer for a composed disk name, in characters with the NUL included.
constexpr UINTN kNameChars = 64;
// Byte 21 of the board's item switches at 1 makes the page show the master password's field.
constexpr UINTN kBoardItemMasterFieldByte = 21;

// Runs parallel to SecurityDevices: KnownHandles[i] is the handle SecurityDevices[i] was built
// from. Both arrays are replaced together, as KnownRecord finds a record by the position of its
// handle.
EFI_HANDLE* KnownHandles;
UINTN KnownHandleCount;
EFI_EVENT ArrivalEvent;
VOID* ArrivalRegistration;
// TRUE until the first run of the arrival handler, which looks up the handles by protocol; later
// runs ask for what the registration reports as new.
BOOLEAN ArrivalFirstRun;

EFI_BOOT_SERVICES* Bs() { return PlatformServices.BootServices; }

VOID WipeDevices(SecurityDevice* Devices, UINTN Count) {
  for (UINTN i = 0; Devices != nullptr && i < Count; ++i) {
    SecureZeroMem(Devices[i].LastPassword, sizeof Devices[i].LastPassword);
    SecureZeroMem(Devices[i].LastMasterPassword, sizeof Devices[i].LastMasterPassword);
  }
}

// Wipes the kept passwords before the pool is released, so that they do not stay behind in free
// memory. Pointers got from GetSecurityDevice are invalid afterwards.
VOID FreeDevices() {
  WipeDevices(SecurityDevices, SecurityDeviceCount);
  FreePoolAndClear(&SecurityDevices);
  SecurityDeviceCount = 0;
}

// Asks the drive itself rather than the record. Status is meaningful only when the result is TRUE;
// a null device or interface gives FALSE.
BOOLEAN StatusOf(const SecurityDevice* Device, UINT16* Status) {
  return Device != nullptr && Device->Interface != nullptr &&
         !EFI_ERROR(Device->Interface->GetStatus(Device->Interface, Status));
}

BOOLEAN FlagsOf(const SecurityDevice* Device, UINT32* Flags) {
  return Device != nullptr && Device->Interface != nullptr &&
         !EFI_ERROR(Device->Interface->GetPasswordFlags(Device->Interface, Flags));
}

// The kept copy of the user or the master password.
UINT8* KeptPassword(SecurityDevice* Device, BOOLEAN User) {
  return User ? Device->LastPassword : Device->LastMasterPassword;
}

// Copies the whole fixed-size field, so Field must have been filled by ToDrivePassword. The zeros
// behind a short password are copied too, and nothing of a longer earlier one remains.
VOID KeepPassword(SecurityDevice* Device, BOOLEAN User, const UINT8 Field[kAtaPasswordBytes]) {
  UINT8* kept = KeptPassword(Device, User);
  SecureZeroMem(kept, kAtaPasswordBytes);
  memcpy(kept, Field, kAtaPasswordBytes);
}

// The 33-byte field the drive takes: the upper-cased text and a zero. FALSE, with the field
// zero, for a text the drive cannot take as it is (too long, or a character outside 0x20..0x7E),
// so that no other password is sent in its place.
BOOLEAN ToDrivePassword(CHAR16* Text, UINT8 Field[kAtaPasswordBytes]) {
  // Zeroing first also supplies the padding: "ab" becomes 0x41, 0x42 and zeros up to the end of
  // the field.
  SecureZeroMem(Field, kAtaPasswordBytes);
  if (Text == nullptr) return FALSE;
  const UINTN length = WideStringLength(Text);
  if (length > kDiskPasswordChars) return FALSE;
  // Changes the caller's buffer in place. A caller that needs the text as typed has to pass a
  // copy, as CheckDiskPasswordControl does.
  ToUpperAscii(Text, length);
  for (UINTN i = 0; i < length; ++i) {
    if (Text[i] < 0x20 || Text[i] > 0x7E) {
      SecureZeroMem(Field, kAtaPasswordBytes);
      return FALSE;
    }
    Field[i] = static_cast<UINT8>(Text[i]);
  }
  return TRUE;
}

// Walks the device path until a PCI node turns up. BuildRecord leaves out disks without one.
BOOLEAN PathHasPciNode(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  if (EFI_ERROR(Bs()->HandleProtocol(Handle, const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid),
                                     reinterpret_cast<VOID**>(&path))) ||
      path == nullptr)
    return FALSE;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = path; !IsDevicePathEndNode(node);) {
    // The node length is stored low byte first and may be unaligned: bytes 0x06, 0x00 give 6.
    const UINTN length = static_cast<UINTN>(node->Length[0]) | static_cast<UINTN>(node->Length[1]) << 8;
    // A length below the 4-byte node header cannot be stepped over; a length of 0 would keep the
    // loop on the same node for good.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return FALSE;
    if (node->Type == HARDWARE_DEVICE_PATH && node->SubType == HW_PCI_DP) return TRUE;
    node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(node) + length);
  }
  return FALSE;
}

// The channel an IDE-compatible disk's own Disk Info names.
BOOLEAN IdeChannelOf(EFI_HANDLE Handle, UINT32* Channel) {
  EFI_DISK_INFO_PROTOCOL* info = nullptr;
  if (EFI_ERROR(Bs()->HandleProtocol(Handle, const_cast<EFI_GUID*>(&gEfiDiskInfoProtocolGuid),
                                     reinterpret_cast<VOID**>(&info))) ||
      info == nullptr)
    return FALSE;
  UINT32 device = 0;
  return !EFI_ERROR(info->WhichIde(info, Channel, &device));
}

// The model field without its trailing blanks, as a new string.
CHAR16* GetDiskModelName(const DISK_SECURITY_PROTOCOL* Interface) {
  // The model field has a fixed width and need not end in a NUL, so the length is found from its
  // end. A field of blanks and zeros alone gives null, as does a failed allocation; otherwise the
  // caller frees the string.
  UINTN length = kAtaModelChars;
  while (length > 0 && (Interface->Model[length - 1] == ' ' || Interface->Model[length - 1] == 0)) --length;
  if (length == 0) return nullptr;
  CHAR16* name = static_cast<CHAR16*>(AllocateZeroedBuffer((length + 1) * sizeof(CHAR16)));
  // The cast to UINT8 keeps a byte of 0x80 or more from being sign-extended into a different wide
  // character.
  for (UINTN i = 0; name != nullptr && i < length; ++i) name[i] = static_cast<UINT8>(Interface->Model[i]);
  return name;
}

// The text as a string of the driver's own package in every language of the language table; its
// id, or INVALID_STRING_ID.
EFI_STRING_ID FindOrAddDeviceString(const CHAR16* Text) {
  return NewStringInAllLanguages(DRIVER_HII_HANDLE_ALIAS, Text);
}

// TRUE when the handles found now are the ones the list was built from, in whatever order. Equal
// counts are checked first, because the loop alone would not notice a known handle that has
// disappeared.
BOOLEAN SameHandles(EFI_HANDLE* Handles, UINTN Count) {
  if (SecurityDevices == nullptr || Count != KnownHandleCount || Count != SecurityDeviceCount) return FALSE;
  for (UINTN i = 0; i < Count; ++i) {
    BOOLEAN found = FALSE;
    for (UINTN k = 0; k < KnownHandleCount && !found; ++k) found = KnownHandles[k] == Handles[i];
    if (!found) return FALSE;
  }
  return TRUE;
}

// The returned pointer leads into the current list, so the record has to be copied before
// FreeDevices runs.
const SecurityDevice* KnownRecord(EFI_HANDLE Handle) {
  for (UINTN i = 0; i < SecurityDeviceCount && SecurityDevices != nullptr; ++i) {
    EFI_HANDLE known = nullptr;
    if (i < KnownHandleCount) known = KnownHandles[i];
    if (known == Handle) return &SecurityDevices[i];
  }
  return nullptr;
}

// Fills a zeroed record from the handle's protocol. It can return FALSE with the record partly
// filled, so the caller clears the slot before using it for the next disk.
BOOLEAN BuildRecord(EFI_HANDLE Handle, UINTN Position, SecurityDevice* Record) {
  DISK_SECURITY_PROTOCOL* iface = nullptr;
  if (EFI_ERROR(Bs()->HandleProtocol(Handle, const_cast<EFI_GUID*>(&gDiskSecurityProtocolGuid),
                                     reinterpret_cast<VOID**>(&iface))) ||
      iface == nullptr)
    return FALSE;
  // The interface gets the addresses of the two globals, not their values, and so still reaches
  // the current list after EnumerateSecurityDisks has replaced the array. This happens before the
  // checks below, hence also for a disk that is then left out.
  iface->DeviceCountAddress = &SecurityDeviceCount;
  iface->DevicesAddress = &SecurityDevices;
  if (!PathHasPciNode(Handle)) return FALSE;
  Record->Interface = iface;
  UINT16 status = 0;
  if (!StatusOf(Record, &status)) return FALSE;
  Record->Locked = (status & kAtaSecurityLocked) != 0 ? 1 : 0;
  CHAR16* model = GetDiskModelName(iface);
  if (model != nullptr) {
    Record->ModelStringId = FindOrAddDeviceString(model);
    CHAR16 name[kNameChars];
    UINT32 channel = 0;
    // The name depends on the bus kind: the model alone, "P" with the IDE channel such as
    // "P1:MODEL", or the driver's HDD text with the position in the list such as "HDD0:MODEL". An
    // IDE-compatible disk whose channel cannot be read falls through to the last form.
    if (iface->BusKind == kDiskBusByModel) {
      FormatWideString(name, sizeof name, u"%s", model);
    } else if (iface->BusKind == kDiskBusIdeCompatible && IdeChannelOf(Handle, &channel)) {
      FormatWideString(name, sizeof name, u"%s%d:%s", u"P", static_cast<INT32>(channel), model);
    } else {
      CHAR16* hdd = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kHddStringId, nullptr);
      FormatWideString(name, sizeof name, u"%s%d:%s", hdd != nullptr ? hdd : u"HDD", static_cast<INT32>(Position),
                       model);
      FreePoolAndClear(&hdd);
    }
    Record->NameStringId = FindOrAddDeviceString(name);
    FreePoolAndClear(&model);
  }
  Record->HiiHandle = DriverHiiHandle;
  Record->Controller = Handle;
  return TRUE;
}

// Rewrites the whole variable: the count goes into the first two bytes and the rest becomes zero,
// which drops status fields written earlier by UpdateIdeSecDev.
VOID WriteIdeSecDev(UINT16 Count) {
  UINT8 state[kDiskSecurityStateSize] = {};
  memcpy(state, &Count, sizeof Count);
  PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(kIdeSecDevVariableName),
                                                const_cast<EFI_GUID*>(&gIdeSecDevVariableGuid), kIdeSecDevAttributes,
                                                sizeof state, state);
}

VOID ClearConsole() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = PlatformServices.SystemTable->ConOut;
  if (conOut == nullptr) return;
  conOut->EnableCursor(conOut, FALSE);
  // 0x0F is white text on black, and ClearScreen fills the screen with the attribute set before
  // it.
  conOut->SetAttribute(conOut, 0x0F);
  conOut->ClearScreen(conOut);
}

UINTN StringWidth(EFI_STRING_ID Id) {
  CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, Id, nullptr);
  const UINTN width = text == nullptr ? 0 : TextCellWidth(text);
  FreePoolAndClear(&text);
  return width;
}

// A missing variable, one larger than the buffer, or one shorter than 22 bytes gives FALSE, since
// byte 21 must really have been read.
BOOLEAN BoardShowsMasterField() {
  UINT8 items[kBoardItemControlSize] = {};
  UINTN size = sizeof items;
  UINT32 attributes = 0;
  return !EFI_ERROR(PlatformServices.RuntimeServices->GetVariable(const_cast<CHAR16*>(u"SIBoardItemControl"),
                                                                  const_cast<EFI_GUID*>(&gBoardItemControlVariableGuid),
                                                                  &attributes, &size, items)) &&
         size > kBoardItemMasterFieldByte && items[kBoardItemMasterFieldByte] == 1;
}

BOOLEAN CountExpired(const SecurityDevice* Device) {
  UINT16 status = 0;
  return StatusOf(Device, &status) && (status & kAtaSecurityCountExpired) != 0;
}

// Brings the list up to date, asks for the locked disks and then publishes the count. The count is
// written even when the disks are frozen and no prompt appears.
VOID RunDiskPasswordPrompts() {
  EnumerateSecurityDisks();
  if (!DisksFrozen) {
    for (UINTN i = 0; i < SecurityDeviceCount; ++i) {
      SecurityDevice* device = &SecurityDevices[i];
      if (device->Locked == 0 || device->Prompted != 0) continue;
      // Marked before the prompt, so a disk the user leaves locked is not asked for again.
      // EnumerateSecurityDisks copies the mark along with the record when it rebuilds the list.
      device->Prompted = 1;
      PromptDiskPassword(device->NameStringId, device);
    }
  }
  WriteIdeSecDev(static_cast<UINT16>(SecurityDeviceCount));
}

// Runs when the arrival protocol is installed, and once more by the signal from
// RegisterDiskSecurityNotify. The order matters: list, prompts, connecting the controllers,
// marking the handles, and at the end the signal that the password stage is done.
VOID EFIAPI OnDiskSecurityArrival(EFI_EVENT Event, VOID* Context) {
  UINTN size = 0;
  // A size of 0 only probes for the variable: an existing one answers with EFI_BUFFER_TOO_SMALL,
  // so EFI_NOT_FOUND alone means that it has to be created.
  EFI_STATUS present = PlatformServices.RuntimeServices->GetVariable(const_cast<CHAR16*>(kIdeSecDevVariableName),
                                                                     const_cast<EFI_GUID*>(&gIdeSecDevVariableGuid),
                                                                     nullptr, &size, nullptr);
  if (present == EFI_NOT_FOUND) WriteIdeSecDev(0);

  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = ArrivalFirstRun
                          ? Bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gDiskSecurityArrivalGuid),
                                                     nullptr, &count, &handles)
                          : Bs()->LocateHandleBuffer(ByRegisterNotify, nullptr, ArrivalRegistration, &count, &handles);
  ArrivalFirstRun = FALSE;
  if (EFI_ERROR(status) || count == 0) {
    FreePoolAndClear(&handles);
    return;
  }
  EnumerateSecurityDisks();
  BOOLEAN anyToAsk = FALSE;
  for (UINTN i = 0; i < SecurityDeviceCount; ++i)
    if (SecurityDevices[i].Locked != 0 && SecurityDevices[i].Prompted == 0) anyToAsk = TRUE;
  if (anyToAsk) {
    RunDiskPasswordPrompts();
  } else {
    WriteIdeSecDev(static_cast<UINT16>(SecurityDeviceCount));
  }
  // Connected recursively and only after the prompts, so that the drivers above a disk start when
  // it has had its chance to be unlocked.
  for (UINTN i = 0; i < SecurityDeviceCount; ++i)
    Bs()->ConnectController(SecurityDevices[i].Controller, nullptr, nullptr, TRUE);
  for (UINTN i = 0; i < count; ++i) {
    VOID* marked = nullptr;
    // The mark is a protocol without an interface. It is looked up first because the same GUID
    // cannot be installed twice on one handle.
    if (EFI_ERROR(Bs()->HandleProtocol(handles[i], const_cast<EFI_GUID*>(&gDiskHandleProcessedGuid), &marked)))
      Bs()->InstallProtocolInterface(&handles[i], const_cast<EFI_GUID*>(&gDiskHandleProcessedGuid),
                                     EFI_NATIVE_INTERFACE, nullptr);
  }
  FreePoolAndClear(&handles);
  SignalByProtocolInstall(&gDiskPassDoneGuid);
}

}  // namespace

// ---- the list ----------------------------------------------------------------------------------

UINTN EnumerateSecurityDisks() {
  // Returns the number of listed disks. An unchanged set of handles keeps the list and the
  // pointers into it; otherwise a new array is built and the old one freed, so record pointers
  // must not be held across this call.
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gDiskSecurityProtocolGuid), nullptr, &count,
                                         &handles)))
    count = 0;
  if (count != 0 && SameHandles(handles, count)) {
    FreePoolAndClear(&handles);
    return SecurityDeviceCount;
  }
  SecurityDevice* fresh =
      count == 0 ? nullptr : static_cast<SecurityDevice*>(AllocateZeroedBuffer(count * sizeof(SecurityDevice)));
  EFI_HANDLE* freshHandles =
      count == 0 ? nullptr : static_cast<EFI_HANDLE*>(AllocateZeroedBuffer(count * sizeof(EFI_HANDLE)));
  UINTN listed = 0;
  for (UINTN i = 0; fresh != nullptr && freshHandles != nullptr && i < count; ++i) {
    const SecurityDevice* known = KnownRecord(handles[i]);
    if (known != nullptr) {
      // Copying the whole record keeps what the drive cannot tell again: the accepted passwords,
      // the prompt mark and the unlock by master password.
      fresh[listed] = *known;
    } else if (!BuildRecord(handles[i], listed, &fresh[listed])) {
      SecureZeroMem(&fresh[listed], sizeof(SecurityDevice));
      continue;
    }
    // Advances only for accepted disks, which keeps both arrays free of gaps. If the second of
    // three handles is refused, the third lands at index 1 and the list has two entries; the
    // counts then differ at the next call, and the refused handle is tried again.
    freshHandles[listed++] = handles[i];
  }
  FreePoolAndClear(&handles);
  // The old list may go only now, because the loop above copied records out of it.
  FreeDevices();
  FreePoolAndClear(&KnownHandles);
  KnownHandleCount = 0;
  if (listed == 0) {
    FreePoolAndClear(&fresh);
    FreePoolAndClear(&freshHandles);
    return 0;
  }
  SecurityDevices = fresh;
  SecurityDeviceCount = listed;
  KnownHandles = freshHandles;
  KnownHandleCount = listed;
  return listed;
}

// Builds the list on first use but does not refresh an existing one. An index past the end gives
// null.
SecurityDevice* GetSecurityDevice(UINTN Index) {
  if (SecurityDevices == nullptr) EnumerateSecurityDisks();
  return SecurityDevices != nullptr && Index < SecurityDeviceCount ? &SecurityDevices[Index] : nullptr;
}

// ---- unlock and prompt -------------------------------------------------------------------------

EFI_STATUS UnlockSecurityDisk(CHAR16* Text, SecurityDevice* Device, BOOLEAN User) {
  // Sends the text to the drive and records the result. Whatever the cause of a failure, the
  // caller sees EFI_ACCESS_DENIED; a text the drive cannot take fails before anything is sent and
  // so costs none of the drive's tries.
  if (Device == nullptr || Device->Interface == nullptr) return EFI_ACCESS_DENIED;
  UINT8 field[kAtaPasswordBytes];
  if (!ToDrivePassword(Text, field)) return EFI_ACCESS_DENIED;
  EFI_STATUS status = Device->Interface->Unlock(Device->Interface, User ? 0 : 1, field);
  if (EFI_ERROR(status)) {
    SecureZeroMem(field, sizeof field);
    return EFI_ACCESS_DENIED;
  }
  // Kept after the drive has accepted it, so that SendDiskPassword can later send the same bytes
  // to clear the password.
  KeepPassword(Device, User, field);
  SecureZeroMem(field, sizeof field);
  Device->Locked = 0;
  if (!User) Device->UnlockedWithMaster = 1;
  return EFI_SUCCESS;
}

// Asks for the user password, then for the master password if the drive's flags allow it, and
// finally reports a disk that stayed locked. The try counter runs on from the first loop to the
// second. The start signal is paired with the end signal on every way out.
VOID PromptDiskPassword(EFI_STRING_ID Title, SecurityDevice* Device) {
  CallHookChainWithTwoArgs(HOOK_POLL_POST_KEYS, PollPostKeys, 0, 0);
  // Drops keys pressed before the box appeared, which would otherwise be read as part of the
  // password.
  if (EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn = PlatformServices.SystemTable->ConIn) conIn->Reset(conIn, FALSE);
  UINTN userWidth = StringWidth(kUserPromptStringId);
  // The box must be wide enough for the longest password as well as for the translated texts.
  if (userWidth < kDiskPasswordChars) userWidth = kDiskPasswordChars;
  const UINTN cycleWidth = StringWidth(kPowerCycleStringId);
  const UINTN escWidth = StringWidth(kEscForMasterStringId);
  SignalByProtocolInstallAlt(&gDiskPromptStartSignalGuid);
  UINTN column = 0, row = 0;
  DrawPasswordBox(Title, escWidth > userWidth ? escWidth : userWidth, &column, &row);

  CHAR16 typed[kDiskPasswordChars + 1];
  SecureZeroMem(typed, sizeof typed);
  BOOLEAN unlocked = FALSE;
  BOOLEAN expired = FALSE;
  UINTN attempts = 0;
  while (!unlocked && attempts < kUserAttempts) {
    // Checked before each try: once the drive reports its count as expired, the loop stops and the
    // user is told to power-cycle.
    if (CountExpired(Device)) {
      expired = TRUE;
      break;
    }
    FillRectangle(column, row - 1, userWidth, 1, 0x1F);
    CHAR16* prompt = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kUserPromptStringId, nullptr);
    if (prompt != nullptr) DrawString(column, row - 1, prompt, 0);
    FreePoolAndClear(&prompt);
    ShowPasswordBoxMessage(escWidth, kEscForMasterStringId, column, row + 1, FALSE);
    // An aborted entry ends this loop without counting as a try, which leaves more tries for the
    // master password.
    if (ReadPasswordLine(typed, kDiskPasswordChars, column, row) == EFI_ABORTED) break;
    ++attempts;
    unlocked = !EFI_ERROR(UnlockSecurityDisk(typed, Device, TRUE));
    SecureZeroMem(typed, sizeof typed);
    if (!unlocked) ShowPasswordBoxMessage(kDiskPasswordChars, kInvalidPasswordStringId, column, row, TRUE);
  }

  UINT32 flags = 0;
  // Reached after three failed tries or an aborted entry. With an expired count or without a
  // usable master password, the code goes straight to the closing message.
  if (!unlocked && !expired && FlagsOf(Device, &flags) && (flags & kDiskFlagMasterUsable) != 0) {
    ClearScreen();
    UINTN masterWidth = StringWidth(kMasterPromptStringId);
    if (masterWidth < kDiskPasswordChars) masterWidth = kDiskPasswordChars;
    DrawPasswordBox(Title, masterWidth, &column, &row);
    while (!unlocked && attempts < kAllAttempts) {
      if (CountExpired(Device)) {
        expired = TRUE;
        break;
      }
      CHAR16* prompt = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kMasterPromptStringId, nullptr);
      FillRectangle(column, row - 1, masterWidth, 1, 0x1F);
      if (prompt != nullptr) DrawString(column, row - 1, prompt, 0);
      FreePoolAndClear(&prompt);
      if (ReadPasswordLine(typed, kDiskPasswordChars, column, row) == EFI_ABORTED) break;
      ++attempts;
      unlocked = !EFI_ERROR(UnlockSecurityDisk(typed, Device, FALSE));
      SecureZeroMem(typed, sizeof typed);
      // After the last try this message is skipped, as the one for a disk that stays locked
      // follows at once.
      if (!unlocked && attempts < kAllAttempts)
        ShowPasswordBoxMessage(kDiskPasswordChars, kInvalidPasswordStringId, column, row, TRUE);
    }
  }
  SecureZeroMem(typed, sizeof typed);

  if (expired) {
    DrawPasswordBox(Title, cycleWidth, &column, &row);
    ShowPasswordBoxMessage(cycleWidth, kPowerCycleStringId, column, row, TRUE);
  } else if (!unlocked) {
    const UINTN lockedWidth = StringWidth(kLockedStringId);
    ShowPasswordBoxMessage(lockedWidth, kLockedStringId, column, row, TRUE);
    SendStatusCode(kStatusCodeError, kDiskLockedErrorCode);
  }
  SignalByProtocolInstallAlt(&gDiskPromptEndSignalGuid);
  ClearConsole();
}

// Creates the event once; a second call finds it and does nothing. The result is 0 in every case.
UINTN EFIAPI RegisterDiskSecurityNotify() {
  if (ArrivalEvent != nullptr || Bs() == nullptr) return 0;
  if (EFI_ERROR(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnDiskSecurityArrival, nullptr, &ArrivalEvent)))
    return 0;
  Bs()->RegisterProtocolNotify(const_cast<EFI_GUID*>(&gDiskSecurityArrivalGuid), ArrivalEvent, &ArrivalRegistration);
  // Has to be set before the signal, since the handler may run inside SignalEvent. That first run
  // finds the disks installed before the registration, which would cause no notification of their
  // own.
  ArrivalFirstRun = TRUE;
  Bs()->SignalEvent(ArrivalEvent);
  return 0;
}

// ---- the page ----------------------------------------------------------------------------------

namespace {

// An Ok box of the driver's text Id under "WARNING", through the post manager.
VOID ShowDiskPasswordBox(EFI_STRING_ID Id) {
  CHAR16* title = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kWarningStringId, nullptr);
  CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, Id, nullptr);
  UINT8 chosen = 0;
  if (text != nullptr) PostManager.DisplayMessageBox(title, text, kMessageBoxOk, &chosen);
  FreePoolAndClear(&title);
  FreePoolAndClear(&text);
}

// SetDiskPassword with the reason when the drive did not take it: EFI_NOT_FOUND without the disk
// (after the "not supported" box), EFI_ACCESS_DENIED on a locked disk, EFI_INVALID_PARAMETER for a
// text the drive cannot take and EFI_NOT_READY for a clear without a kept copy (nothing sent in
// these cases), else the drive's answer.
EFI_STATUS SendDiskPassword(UINTN Index, CHAR16* Text, BOOLEAN User) {
  SecurityDevice* device = GetSecurityDevice(Index);
  if (device == nullptr) {
    ShowDiskPasswordBox(kNotSupportedStringId);
    return EFI_NOT_FOUND;
  }
  UINT16 status = 0;
  // The lock state is read from the drive now, not taken from the record, and a failed read counts
  // as locked.
  if (!StatusOf(device, &status) || (status & kAtaSecurityLocked) != 0) return EFI_ACCESS_DENIED;
  const UINT16 master = User ? 0 : 1;
  if (Text != nullptr && Text[0] != 0) {
    UINT8 field[kAtaPasswordBytes];
    if (!ToDrivePassword(Text, field)) return EFI_INVALID_PARAMETER;
    EFI_STATUS sent = device->Interface->SetPassword(device->Interface, master, field, 0);
    // The new password is the one the drive now takes.
    if (!EFI_ERROR(sent)) KeepPassword(device, User, field);
    SecureZeroMem(field, sizeof field);
    return sent;
  }
  // A clear sends the kept copy of the same password; without one there is nothing to send (an
  // empty password would only use up one of the drive's tries).
  const UINT8* kept = KeptPassword(device, User);
  // A kept password starts with a character of at least 0x20, so a first byte of zero means that
  // no copy is held. This is also the state after the freeze has wiped the copies.
  if (kept[0] == 0) return EFI_NOT_READY;
  EFI_STATUS cleared = device->Interface->DisablePassword(device->Interface, master, kept);
  // Either password disables the user password; the master password stays in the drive.
  if (!EFI_ERROR(cleared)) SecureZeroMem(device->LastPassword, sizeof device->LastPassword);
  return cleared;
}

}  // namespace

BOOLEAN SetDiskPassword(UINTN Index, CHAR16* Text, BOOLEAN User) {
  return !EFI_ERROR(SendDiskPassword(Index, Text, User));
}

// Fills State from offset 2 on and leaves the first two bytes, where WriteIdeSecDev puts the disk
// count. The buffer must reach at least to offset 18.
VOID ReadDiskSecurityStatus(UINT8* State, UINTN Index) {
  // Set before the checks, so the index is taken over even when State is null or no such disk
  // exists.
  CurrentSecurityDevice = Index;
  SecurityDevice* device = GetSecurityDevice(Index);
  if (State == nullptr || device == nullptr) return;
  UINT16 status = 0;
  StatusOf(device, &status);
  // Status bits 0 to 3 become 16-bit values at offsets 2, 4, 6 and 8. A status of 0x0003 gives 1,
  // 1, 0, 0.
  for (UINTN bit = 0; bit < 4; ++bit) {
    UINT16 value = (status >> bit) & 1;
    memcpy(State + 2 + 2 * bit, &value, sizeof value);
  }
  UINT32 flags = 0;
  // When the flags cannot be read, the fields at offsets 10 to 14 keep what the buffer already
  // held.
  if (FlagsOf(device, &flags)) {
    const UINT16 high = (flags & kDiskFlagHighSecurity) != 0 ? 1 : 0;
    const UINT16 master = (flags & kDiskFlagMasterUsable) != 0 ? 1 : 0;
    const UINT16 locked = (status & kAtaSecurityLocked) != 0 ? 1 : 0;
    // Becomes 0 in just one case: a high-security disk that is not locked and was not unlocked
    // with the master password.
    const UINT16 open = locked != 0 || device->UnlockedWithMaster != 0 || high == 0 ? 1 : 0;
    memcpy(State + 10, &high, sizeof high);
    memcpy(State + 12, &master, sizeof master);
    memcpy(State + 14, &open, sizeof open);
  }
  if (BoardShowsMasterField()) {
    UINT16 master = 0;
    // Taken from the buffer rather than from the flags, so it follows the field at offset 12 even
    // when the flags could not be read in this call.
    memcpy(&master, State + 12, sizeof master);
    const UINT16 shown = master != 0 ? 1 : 0;
    memcpy(State + 16, &shown, sizeof shown);
  }
}

// Refreshes the cached variable for the current disk by changing a copy and storing it back in its
// full size. A cached value shorter than the state is left as it is.
VOID StoreDiskSecurityState() {
  if (GetVariableCount() <= kVarDiskSecurity) return;
  UINTN size = 0;
  UINT8* copy = CopyCachedVariable(kVarDiskSecurity, &size);
  if (copy == nullptr) return;
  if (size >= kDiskSecurityStateSize) {
    ReadDiskSecurityStatus(copy, CurrentSecurityDevice);
    SetCachedValue(kVarDiskSecurity, 0, size, copy);
  }
  SecureZeroMem(copy, size);
  FreePoolAndClear(&copy);
}

// Reads, changes and writes back the variable, which preserves the disk count in front. A missing
// variable or one of another size is not written, but the disk's name string is still returned, or
// 0 without a disk.
EFI_STRING_ID UpdateIdeSecDev(UINTN Index) {
  UINT8 state[kDiskSecurityStateSize];
  UINTN size = sizeof state;
  UINT32 attributes = 0;
  if (!EFI_ERROR(PlatformServices.RuntimeServices->GetVariable(const_cast<CHAR16*>(kIdeSecDevVariableName),
                                                               const_cast<EFI_GUID*>(&gIdeSecDevVariableGuid),
                                                               &attributes, &size, state)) &&
      size == sizeof state) {
    ReadDiskSecurityStatus(state, Index);
    PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(kIdeSecDevVariableName),
                                                  const_cast<EFI_GUID*>(&gIdeSecDevVariableGuid), kIdeSecDevAttributes,
                                                  sizeof state, state);
  }
  SecurityDevice* device = GetSecurityDevice(Index);
  return device == nullptr ? 0 : device->NameStringId;
}

// Tells whether a password question applies to the current disk and, with Verify, whether the
// typed text is its user password. The check is a real unlock command, so a success also stores
// the text as the kept copy that a later clear needs.
EFI_STATUS CheckDiskPasswordControl(const UINT8* Question, const CHAR16* Text, BOOLEAN Verify) {
  UINTN size = 0;
  UINT8* copy = GetVariableCount() > kVarDiskSecurity ? CopyCachedVariable(kVarDiskSecurity, &size) : nullptr;
  if (copy == nullptr) return EFI_NOT_FOUND;
  EFI_STATUS status = EFI_SUCCESS;
  UINT16 enabled = 0, master = 0;
  // 14 bytes cover the last field read here, at offset 12. With a shorter value both fields stay 0
  // and the question is unsupported.
  if (size >= 14) {
    memcpy(&enabled, copy + 4, sizeof enabled);
    memcpy(&master, copy + 12, sizeof master);
  }
  const BOOLEAN user = Question != nullptr && GetQuestionVarOffset(Question) == kDiskUserPasswordOffset;
  // Offset 4 holds status bit 1. The user question needs this field alone, any other question also
  // the master field at offset 12.
  if (enabled == 0 || (!user && master == 0)) status = EFI_UNSUPPORTED;
  FreePoolAndClear(&copy);
  if (EFI_ERROR(status) || !Verify) return status;
  // The typed text is checked on a copy: the caller's buffer stays as typed.
  CHAR16 typed[kDiskPasswordChars + 1];
  SecureZeroMem(typed, sizeof typed);
  const UINTN length = Text == nullptr ? 0 : WideStringLength(Text);
  // Keeps the copy below within typed, whose last element remains the NUL.
  if (length > kDiskPasswordChars) return EFI_UNSUPPORTED;
  if (length > 0) memcpy(typed, Text, length * sizeof(CHAR16));
  status = EFI_ERROR(UnlockSecurityDisk(typed, GetSecurityDevice(CurrentSecurityDevice), TRUE)) ? EFI_UNSUPPORTED
                                                                                                : EFI_SUCCESS;
  SecureZeroMem(typed, sizeof typed);
  return status;
}

EFI_STATUS SetDiskPasswordFromControl(const SetupControlRecord* Control, CHAR16* Text) {
  if (Control == nullptr || Control->VariableIndex != kVarDiskSecurity) return EFI_UNSUPPORTED;
  EFI_STATUS status = SendDiskPassword(CurrentSecurityDevice, Text,
                                       GetQuestionVarOffset(Control->QuestionOp) == kDiskUserPasswordOffset);
  if (!EFI_ERROR(status)) return EFI_SUCCESS;
  // EFI_UNSUPPORTED would tell the caller that the question is no disk's and the text its value.
  if (status == EFI_UNSUPPORTED) status = EFI_DEVICE_ERROR;
  // For EFI_NOT_FOUND SendDiskPassword has already shown its own box, so a second one is avoided.
  if (status != EFI_NOT_FOUND) ShowDiskPasswordBox(kRefusedStringId);
  return status;
}

// ---- the freeze --------------------------------------------------------------------------------

EFI_STATUS EFIAPI CheckDisksFrozen() {
  // Sends the freeze command to the disks, despite the name. After one success later calls return
  // here; as long as no drive has accepted it, each call tries again.
  if (DisksFrozen) return EFI_SUCCESS;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  // Goes through the handles anew rather than through SecurityDevices, so disks that BuildRecord
  // left out are frozen too.
  if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gDiskSecurityProtocolGuid), nullptr, &count,
                                         &handles)))
    return EFI_SUCCESS;
  for (UINTN i = 0; i < count; ++i) {
    DISK_SECURITY_PROTOCOL* iface = nullptr;
    if (EFI_ERROR(Bs()->HandleProtocol(handles[i], const_cast<EFI_GUID*>(&gDiskSecurityProtocolGuid),
                                       reinterpret_cast<VOID**>(&iface))) ||
        iface == nullptr)
      continue;
    if (!EFI_ERROR(iface->FreezeLock(iface))) DisksFrozen = TRUE;
  }
  FreePoolAndClear(&handles);
  // No password can be changed after the freeze: the kept copies have no use left.
  if (DisksFrozen) WipeDevices(SecurityDevices, SecurityDeviceCount);
  return EFI_SUCCESS;
}

// Returns to the state before RegisterDiskSecurityNotify, which can then register again because
// ArrivalEvent is null. The event is closed first, so the handler can no longer run on a list that
// is being freed.
VOID ResetDiskPasswordState() {
  if (ArrivalEvent != nullptr && Bs() != nullptr) Bs()->CloseEvent(ArrivalEvent);
  ArrivalEvent = nullptr;
  ArrivalRegistration = nullptr;
  ArrivalFirstRun = FALSE;
  FreeDevices();
  FreePoolAndClear(&KnownHandles);
  KnownHandleCount = 0;
  CurrentSecurityDevice = 0;
  DisksFrozen = FALSE;
}
