/*
 * Puts a simulated mainboard in place for a boot. InstallBoard drives it: FindBoard turns a name
 * into a BoardChoice, either built in or loaded from a description file. That choice moves into
 * the static behind Installed(), from which the later installers take their network settings and
 * hardware. Then come the seeded variables, the image policy, the drivers and the devices, in that
 * order. A missing volume or signer certificate is reported on stderr and in the event log but
 * does not stop the boot; a board name that FindBoard refuses does.
 */
#include "board/Board.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "board/BoardHardware.h"
#include "board/BootDevices.h"
#include "board/BootProtocols.h"
#include "board/DiskSecurity.h"
#include "board/ForeignScreen.h"
#include "board/HealthDriver.h"
#include "board/ImageResources.h"
#include "board/NetworkSettings.h"
#include "board/PointerDevice.h"
#include "board/forms/DefaultsStores.h"
#include "board/forms/FormDrivers.h"
#include "platform/core/EventLog.h"
#include "platform/fv/FirmwareVolume.h"
#include "platform/image/Security.h"
#include "platform/variables/VariableStore.h"
#include "uefi/Guids.h"

namespace board {
namespace {

// The languages this board's firmware offers, in menu order.
constexpr char kPlatformLangCodes[] = "en-US;fr-FR;de-DE;es-ES;it-IT;pt-BR;ru-RU;zh-Hans;ja-JP";
// Is one of the codes in kPlatformLangCodes; keep it so when that list changes.
constexpr char kDefaultPlatformLang[] = "en-US";

// The sizeof of each array counts its closing NUL, so the stored variables carry it too.
void SeedLanguages() {
  using hosted::variables::Find;
  using hosted::variables::Seed;
  // The firmware publishes its language list afresh at every boot; the chosen language is kept.
  Seed(gEfiGlobalVariableGuid, u"PlatformLangCodes", EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
       kPlatformLangCodes, sizeof kPlatformLangCodes);
  // PlatformLang is seeded on a boot that finds none. Unlike the list above it has the
  // non-volatile attribute.
  if (!Find(gEfiGlobalVariableGuid, u"PlatformLang")) {
    Seed(gEfiGlobalVariableGuid, u"PlatformLang",
         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
         kDefaultPlatformLang, sizeof kDefaultPlatformLang);
  }
}

// Returns null on failure, and InstallBoard goes on with a null driverVolume. A file that cannot
// be opened reads as an empty vector, so it takes the same path as an empty file: EFI_NOT_FOUND.
EFI_HANDLE MountBoardVolume() {
  std::ifstream in(FirmwareVolumePath(), std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = image.empty() ? EFI_NOT_FOUND : hosted::fv::MountVolume(std::move(image), &handle);
  if (EFI_ERROR(status)) {
    std::fprintf(stderr, "board: the firmware volume %s cannot be mounted\n", FirmwareVolumePath().c_str());
    hosted::LogEvent("board.volume").Str("path", FirmwareVolumePath()).Hex("status", status);
    return nullptr;
  }
  return handle;
}

// Secure Boot as the board ships: images load only when signed with the board's image-signing
// key (the build makes it) or otherwise trusted.
void SetImagePolicy() {
  hosted::image::SecurityPolicy policy;
  policy.enforced = true;
  std::ifstream in(ImageSignerPath(), std::ios::binary);
  std::vector<uint8_t> signer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Enforcement stays on without a certificate; the list of allowed signers is then simply left
  // empty.
  if (signer.empty()) {
    std::fprintf(stderr, "board: the image signer's certificate %s cannot be read\n", ImageSignerPath().c_str());
    hosted::LogEvent("board.signer").Str("path", ImageSignerPath());
  } else {
    policy.allowedSigners.push_back(std::move(signer));
  }
  hosted::image::SetSecurityPolicy(policy);
}

// Built on first use. A built-in board has equal name and base and an empty file; the reference is
// writable so that InstallBoard can replace the value.
BoardChoice& Installed() {
  static BoardChoice installed{"demo", "demo", "", BuiltInHardware("demo"), DemoNetworkSettings()};
  return installed;
}

}  // namespace

std::string ImageSignerPath() {
#ifdef FWSETUP_BOARD_SIGNER
  return FWSETUP_BOARD_SIGNER;
#else
  return "ImageSigning.der";
#endif
}

// The build may define the path; otherwise the bare file name is looked up in the working folder,
// as for the signer above.
std::string FirmwareVolumePath() {
#ifdef FWSETUP_BOARD_FV
  return FWSETUP_BOARD_FV;
#else
  return "DemoBoard.fv";
#endif
}

const std::vector<std::string>& BoardNames() {
  static const std::vector<std::string> names = {"demo", "gui-test"};
  return names;
}

bool FindBoard(const std::string& name, BoardChoice* chosen, std::string* error) {
  // A built-in name wins over a file of that name in the working folder (./demo names the file).
  for (const std::string& known : BoardNames()) {
    if (known != name) continue;
    *chosen = BoardChoice{name, name, "", BuiltInHardware(name), DemoNetworkSettings()};
    return true;
  }
  // With an error_code the check returns false for an odd name instead of throwing; the code
  // itself does not matter.
  std::error_code ignored;
  // A name ending in .json goes to the loader even when no such file exists, so the message then
  // says that it cannot be read.
  bool file = (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) ||
              std::filesystem::is_regular_file(name, ignored);
  if (file) return LoadBoardDescription(name, chosen, error);
  std::string list;
  for (const std::string& known : BoardNames()) list += (list.empty() ? "" : ", ") + known;
  *error = "there is no board named " + name + "; the boards are: " + list;
  return false;
}

const BoardChoice& InstalledBoard() { return Installed(); }

bool InstallBoard(const std::string& name, BoardInstance* instance) {
  *instance = {};
  // Filled apart from Installed(), so a refused board leaves the previous one in place.
  BoardChoice chosen;
  std::string error;
  if (!FindBoard(name, &chosen, &error)) {
    std::fprintf(stderr, "board: %s\n", error.c_str());
    hosted::LogEvent("board.refused").Str("board", name).Str("reason", error);
    return false;
  }
  Installed() = std::move(chosen);
  // Refers to the static, since chosen has just been moved from.
  const BoardChoice& board = Installed();
  hosted::LogEvent("board.loaded").Str("name", board.name).Str("base", board.base).Str("file", board.file);
  SeedLanguages();
  forms::SeedDefaultsStores();
  SeedBootOptions();
  SetImagePolicy();
  EFI_STATUS status = forms::InstallFormDrivers();
  // A driver failure is logged and the installation goes on.
  if (EFI_ERROR(status)) hosted::LogEvent("board.drivers").Hex("status", status);
  instance->driverVolume = MountBoardVolume();
  disksecurity::Install();
  InstallBootDevices();
  InstallNetworkDevices(board.network);
  protocols::Install();
  imageresources::Install();
  health::Install();
  pointer::Install();
  foreignscreen::Install();
  hardware::Install(board.hardware);
  return true;
}

}  // namespace board
