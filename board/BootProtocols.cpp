/*
 * Publishes the board's small protocols and answers their calls from configurable settings.
 * Install() copies part of Config() into a per-boot state, fills the function tables there and
 * installs each enabled one by address; the members reach the same state through State(). Other
 * settings, such as the badge list, the image position and the OS-loader record, are read from
 * Config() at call time, so changes to them show at once. State() starts afresh when the boot
 * generation changes, which also lets Install() run again.
 */
#include "board/BootProtocols.h"

#include "board/Board.h"

#include <cstring>

#include "platform/Platform.h"
#include "platform/chipset/Chipset.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/FirmwareVolume2.h"

namespace board::protocols {
namespace {

// Installed interfaces are addresses of these fields, and callers also get pointers into its
// buffers, so the object has to stay in place for the whole boot.
struct ProtocolState {
  uint64_t boot = 0;
  OEM_BADGING_PROTOCOL badging{};
  BOARD_IMAGE_PROTOCOL boardImage{};
  std::vector<uint8_t> boardPicture;
  BOARD_RESET_REQUEST resetRequest{};
  LEGACY_TABLE_PLACEMENT_PROTOCOL placement{};
  std::vector<uint8_t> legacyRegion;
  std::vector<Placement> placements;
  OS_LOADER_PROTOCOL osLoader{};
  BOOT_NOTIFY_PROTOCOL bootNotify{};
  BOARD_KEY_PROTOCOL boardKey{};
  BOARD_REGISTER_PROTOCOL registers{};
  std::map<uint32_t, uint8_t> registerValues;
  BOARD_TPM_RECORD tpm{};
  BOARD_KEY_DIGESTS keyDigests{};
  FIRMWARE_VERSION_PROTOCOL version{};
  std::string versionText;
  bool installed = false;
};

// The first call in a new boot resets everything. The assignment refills the same static object,
// so field addresses stay the same, but the tables are empty until Install() fills them, and
// pointers into the old picture, region or version text are no longer valid.
ProtocolState& State() {
  static ProtocolState state;
  if (state.boot != hosted::BootGeneration()) {
    state = ProtocolState();
    state.boot = hosted::BootGeneration();
    state.legacyRegion.assign(kLegacyRegionSize, 0);
  }
  return state;
}

void LogCall(const char* member) { hosted::LogEvent("board.call").Str("member", member); }

// The RAW section of a firmware file of any volume; empty when none has it.
std::vector<uint8_t> ReadVolumeFile(const EFI_GUID& file) {
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  std::vector<uint8_t> out;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &count, &handles)))
    return out;
  for (UINTN i = 0; i < count && out.empty(); ++i) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID**>(&fv))))
      continue;
    // A null buffer makes ReadSection allocate from pool, so the result is copied out and freed
    // here.
    VOID* buffer = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    if (EFI_ERROR(fv->ReadSection(fv, &file, EFI_SECTION_RAW, 0, &buffer, &size, &authentication))) continue;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    out.assign(bytes, bytes + size);
    bs->FreePool(buffer);
  }
  bs->FreePool(handles);
  return out;
}

// ---- OEM badging ----
EFI_STATUS EFIAPI BadgingGetImage(OEM_BADGING_PROTOCOL* This, UINT32* Instance, UINT32* Format, UINT8** Image,
                                  UINTN* ImageSize, UINT32* Alignment, UINTN* X, UINTN* Y) {
  // Instance is a cursor: the caller starts at 0 and passes it back until EFI_NOT_FOUND. With the
  // two default badges, 0 and 1 name a badge and 2 ends the walk.
  hosted::ServiceEntry entry("OemBadging.GetImage", hosted::kActs);
  if (This != &State().badging || Instance == nullptr || Format == nullptr || Image == nullptr ||
      ImageSize == nullptr || Alignment == nullptr || X == nullptr || Y == nullptr)
    return EFI_INVALID_PARAMETER;
  const std::vector<Badge>& badges = Config().badges;
  hosted::LogEvent("board.call").Str("member", "OemBadging.GetImage").Num("instance", *Instance);
  if (*Instance >= badges.size()) return EFI_NOT_FOUND;
  const Badge& badge = badges[*Instance];
  const std::vector<uint8_t> bytes = badge.bytes.empty() ? ReadVolumeFile(badge.file) : badge.bytes;
  if (bytes.empty()) return EFI_NOT_FOUND;
  // The caller gets its own pool copy, since bytes dies with this call. Outputs are written after
  // the last step that can fail, so an error leaves them and the cursor untouched.
  VOID* copy = nullptr;
  EFI_STATUS status = hosted::BootServices()->AllocatePool(EfiBootServicesData, bytes.size(), &copy);
  if (EFI_ERROR(status)) return status;
  std::memcpy(copy, bytes.data(), bytes.size());
  *Image = static_cast<UINT8*>(copy);
  *ImageSize = bytes.size();
  *Format = badge.format;
  *Alignment = badge.alignment;
  *X = badge.x;
  *Y = badge.y;
  ++*Instance;
  return EFI_SUCCESS;
}

// ---- board image ----
EFI_STATUS EFIAPI BoardImageDone(BOARD_IMAGE_PROTOCOL* This) {
  hosted::ServiceEntry entry("BoardImage.Done", hosted::kActs);
  if (This != &State().boardImage) return EFI_INVALID_PARAMETER;
  LogCall("BoardImage.Done");
  return EFI_SUCCESS;
}

// Unlike a badge, the picture is handed out as a pointer into the state's buffer: the caller must
// not free it, and it lasts until the next boot.
EFI_STATUS EFIAPI BoardImageGet(BOARD_IMAGE_PROTOCOL* This, UINTN* X, UINTN* Y, UINT8** Image) {
  hosted::ServiceEntry entry("BoardImage.GetImage", hosted::kActs);
  ProtocolState& s = State();
  if (This != &s.boardImage || X == nullptr || Y == nullptr || Image == nullptr) return EFI_INVALID_PARAMETER;
  LogCall("BoardImage.GetImage");
  // Read once and cached; a failed read is not remembered, so the next call searches the volumes
  // again.
  if (s.boardPicture.empty()) s.boardPicture = ReadVolumeFile(kBoardPictureFile);
  if (s.boardPicture.empty()) return EFI_NOT_FOUND;
  *X = Config().boardImageX;
  *Y = Config().boardImageY;
  *Image = s.boardPicture.data();
  return EFI_SUCCESS;
}

// ---- legacy-table placement ----
EFI_STATUS EFIAPI PlacementReserved(LEGACY_TABLE_PLACEMENT_PROTOCOL* This) {
  hosted::ServiceEntry entry("LegacyTablePlacement.Reserved", hosted::kActs);
  LogCall("LegacyTablePlacement.Reserved");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Place(LEGACY_TABLE_PLACEMENT_PROTOCOL* This, const VOID* Block, UINTN Alignment, UINTN Size,
                        LEGACY_TABLE_PLACEMENT_RECORD* Placed) {
  hosted::ServiceEntry entry("LegacyTablePlacement.Place", hosted::kActs);
  ProtocolState& s = State();
  if (This != &s.placement || Block == nullptr || Size == 0 || Placed == nullptr) return EFI_INVALID_PARAMETER;
  // A power of two shares no bit with itself minus one: 16 & 15 is 0, but 12 & 11 is 8 and is
  // refused. Zero would pass that test and then divide by zero below, so it is caught first.
  if (Alignment == 0 || (Alignment & (Alignment - 1)) != 0) return EFI_INVALID_PARAMETER;
  const uint64_t end = s.placements.empty() ? 0 : s.placements.back().offset + s.placements.back().size;
  // Rounds the end of the last block up: an end of 100 with Alignment 16 gives (100 + 15) / 16 *
  // 16 = 112.
  const uint64_t offset = (end + Alignment - 1) / Alignment * Alignment;
  // Testing offset first keeps the subtraction from wrapping, and not adding Size avoids an
  // overflow for huge values. A block ending exactly at 131072 fits.
  if (offset > kLegacyRegionSize || Size > kLegacyRegionSize - offset) return EFI_OUT_OF_RESOURCES;
  std::memcpy(s.legacyRegion.data() + offset, Block, Size);
  s.placements.push_back({offset, Size});
  Placed->Address = reinterpret_cast<uintptr_t>(s.legacyRegion.data() + offset);
  Placed->Size = Size;
  hosted::LogEvent("board.call")
      .Str("member", "LegacyTablePlacement.Place")
      .Hex("offset", offset)
      .Num("size", static_cast<int64_t>(Size))
      .Num("alignment", static_cast<int64_t>(Alignment));
  hosted::NoteChange();
  return EFI_SUCCESS;
}

// ---- OS-loader locator ----
EFI_STATUS EFIAPI OsLoaderReserved(OS_LOADER_PROTOCOL* This) {
  hosted::ServiceEntry entry("OsLoader.Reserved", hosted::kActs);
  LogCall("OsLoader.Reserved");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI OsLoaderSetupEntry(OS_LOADER_PROTOCOL* This) {
  hosted::ServiceEntry entry("OsLoader.SetupEntry", hosted::kActs);
  if (This != &State().osLoader) return EFI_INVALID_PARAMETER;
  LogCall("OsLoader.SetupEntry");
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI OsLoaderStartDirectly(OS_LOADER_PROTOCOL* This) {
  hosted::ServiceEntry entry("OsLoader.StartDirectly", hosted::Query(This));
  // FALSE also stands for a foreign This, as a BOOLEAN cannot carry an error.
  if (This != &State().osLoader) return FALSE;
  hosted::LogEvent("board.call").Str("member", "OsLoader.StartDirectly").Bool("answer", Config().startDirectly);
  return Config().startDirectly ? TRUE : FALSE;
}

EFI_STATUS EFIAPI OsLoaderGetRecord(OS_LOADER_PROTOCOL* This, OS_LOADER_RECORD* Record) {
  hosted::ServiceEntry entry("OsLoader.GetRecord", hosted::Query(This));
  if (This != &State().osLoader || Record == nullptr) return EFI_INVALID_PARAMETER;
  LogCall("OsLoader.GetRecord");
  *Record = Config().osLoaderRecord;
  // Forces a terminator, so a configured directory that fills the whole array still reaches the
  // caller as a string.
  Record->Directory[kOsLoaderDirectoryChars - 1] = 0;
  return EFI_SUCCESS;
}

// ---- boot notifier ----
EFI_STATUS EFIAPI BeforeBoot() {
  hosted::ServiceEntry entry("BootNotify.BeforeBoot", hosted::kActs);
  LogCall("BootNotify.BeforeBoot");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AfterBoot() {
  hosted::ServiceEntry entry("BootNotify.AfterBoot", hosted::kActs);
  LogCall("BootNotify.AfterBoot");
  return EFI_SUCCESS;
}

// ---- board key ----
EFI_STATUS EFIAPI BoardKeyReserved(BOARD_KEY_PROTOCOL* This) {
  hosted::ServiceEntry entry("BoardKey.Reserved", hosted::kActs);
  LogCall("BoardKey.Reserved");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BoardKeyPoll(BOARD_KEY_PROTOCOL* This, UINTN Argument) {
  hosted::ServiceEntry entry("BoardKey.Poll", hosted::Poll(This));
  if (This != &State().boardKey) return EFI_INVALID_PARAMETER;
  hosted::LogEvent("board.call").Str("member", "BoardKey.Poll").Num("argument", static_cast<int64_t>(Argument));
  return EFI_SUCCESS;
}

// ---- register reader ----
EFI_STATUS EFIAPI RegisterReserved(BOARD_REGISTER_PROTOCOL* This) {
  hosted::ServiceEntry entry("BoardRegister.Reserved", hosted::kActs);
  LogCall("BoardRegister.Reserved");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RegisterRead(BOARD_REGISTER_PROTOCOL* This, UINT32 Register, UINT8* Value) {
  hosted::ServiceEntry entry("BoardRegister.Read", hosted::Poll(Register));
  if (This != &State().registers || Value == nullptr) return EFI_INVALID_PARAMETER;
  hosted::LogEvent("board.call").Str("member", "BoardRegister.Read").Hex("register", Register);
  // Looks in the copy Install() made, so a change to Config() waits for the next boot. A register
  // without an entry is an error, not 0.
  auto it = State().registerValues.find(Register);
  if (it == State().registerValues.end()) return EFI_NOT_FOUND;
  *Value = it->second;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterReady(BOARD_REGISTER_PROTOCOL* This) {
  hosted::ServiceEntry entry("BoardRegister.Ready", hosted::Query(This));
  if (This != &State().registers) return EFI_INVALID_PARAMETER;
  LogCall("BoardRegister.Ready");
  // Taken from Config() at the call, so a register read may succeed while this answers
  // EFI_NOT_READY: RegisterRead() does not consult it.
  return Config().registersReady ? EFI_SUCCESS : EFI_NOT_READY;
}

// ---- firmware version ----
EFI_STATUS EFIAPI VersionReserved(FIRMWARE_VERSION_PROTOCOL* This) {
  hosted::ServiceEntry entry("FirmwareVersion.Reserved", hosted::kActs);
  LogCall("FirmwareVersion.Reserved");
  return EFI_UNSUPPORTED;
}

// Data points into the state's text, which the caller must not free. Size leaves out the
// terminating zero: "3.04.0417.2026" gives 14.
EFI_STATUS EFIAPI VersionGetItem(UINT64 Item, const CHAR8** Data, UINT64* Size) {
  hosted::ServiceEntry entry("FirmwareVersion.GetItem", hosted::Query(Item));
  ProtocolState& s = State();
  if (Data == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  hosted::LogEvent("board.call").Str("member", "FirmwareVersion.GetItem").Num("item", static_cast<int64_t>(Item));
  if (Item != kFirmwareVersionItem) return EFI_NOT_FOUND;
  *Data = reinterpret_cast<const CHAR8*>(s.versionText.c_str());
  *Size = s.versionText.size();
  return EFI_SUCCESS;
}

// A null handle asks for a new one, so each protocol sits alone. The interface is kept by address
// and must outlive this call. A failure is logged and the rest are still installed.
void InstallOne(const EFI_GUID& guid, void* interface) {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = hosted::BootServices()->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, interface);
  if (EFI_ERROR(status)) hosted::LogEvent("board.protocols").Guid("guid", guid).Hex("status", status);
}

}  // namespace

Settings& Config() {
  static Settings settings;
  return settings;
}

void Install() {
  ProtocolState& s = State();
  // A second call in the same boot does nothing, even if settings changed in between; the flag
  // falls when State() resets.
  if (s.installed) return;
  s.installed = true;
  const Settings& c = Config();
  hosted::chipset::SetMsr(kSystemConfigMsr, c.systemConfigMsr);
  for (size_t i = 0; i < 4; ++i) hosted::chipset::SetMsr(kFixedMtrrs[i], c.fixedMtrrs[i]);
  hosted::chipset::SetMmio(kTpmRegisterAddress, c.tpmRegister, 1);

  if (c.badging) {
    // Each table is filled before it is installed, because installing can set off notifications
    // whose handlers may call it at once.
    s.badging = {BadgingGetImage};
    InstallOne(gOemBadgingProtocolGuid, &s.badging);
  }
  if (c.boardImage) {
    s.boardImage = {BoardImageDone, BoardImageGet};
    InstallOne(gBoardImageProtocolGuid, &s.boardImage);
  }
  if (c.resetRequest) {
    // A copy, so writes through the installed record do not reach the settings kept for later
    // boots.
    s.resetRequest = c.resetRecord;
    InstallOne(gBoardResetRequestProtocolGuid, &s.resetRequest);
  }
  if (c.legacyPlacement) {
    s.placement = {PlacementReserved, Place};
    InstallOne(gLegacyTablePlacementProtocolGuid, &s.placement);
  }
  if (c.osLoader) {
    s.osLoader = {OsLoaderReserved, OsLoaderSetupEntry, OsLoaderStartDirectly, OsLoaderGetRecord};
    InstallOne(gOsLoaderProtocolGuid, &s.osLoader);
  }
  if (c.bootNotify) {
    s.bootNotify = {BeforeBoot, AfterBoot};
    InstallOne(gBootNotifyProtocolGuid, &s.bootNotify);
  }
  if (c.boardKey) {
    s.boardKey = {BoardKeyReserved, BoardKeyPoll};
    InstallOne(gBoardKeyProtocolGuid, &s.boardKey);
  }
  if (c.registers) {
    s.registers = {RegisterReserved, RegisterRead, {RegisterReserved, RegisterReserved}, RegisterReady};
    s.registerValues = c.registerValues;
    // A board description's values stand in for the built-in ones.
    const board::BoardChoice& board = board::InstalledBoard();
    if (!board.file.empty()) {
      // Swaps the low nibble and keeps the high one: 0x85 with platform kind 3 becomes 0x83. A
      // register absent from the settings starts at 0 here.
      s.registerValues[kPlatformKindRegister] =
          static_cast<uint8_t>((s.registerValues[kPlatformKindRegister] & 0xF0) | board.hardware.cpu.platformKind);
      s.registerValues[kCpuOffsetRegister] = board.hardware.cpu.temperatureOffset;
    }
    InstallOne(gBoardRegisterProtocolGuid, &s.registers);
  }
  if (c.tpmRecord) {
    s.tpm = c.tpm;
    InstallOne(gBoardTpmRecordGuid, &s.tpm);
  }
  if (c.keyDigests) {
    s.keyDigests = c.keyDigestValues;
    InstallOne(gBoardKeyDigestsGuid, &s.keyDigests);
  }
  if (c.versionProvider) {
    s.versionText = c.version;
    s.version = {{VersionReserved, VersionReserved, VersionReserved}, VersionGetItem};
    InstallOne(gFirmwareVersionProtocolGuid, &s.version);
  }
}

// A live reference: later placements show in it, and the next boot clears it.
const std::vector<uint8_t>& LegacyRegion() { return State().legacyRegion; }

std::vector<Placement> Placements() { return State().placements; }

}  // namespace board::protocols
