// The board's small protocols around the POST screen and the boot (include/BoardProtocols.h):
// OEM badging, the board image, the reset request, the legacy-table placement, the OS-loader
// locator, the boot notifier, the board key, the register reader, the TPM record, the key digests and the
// firmware-version provider. Every member call is a "board.call" event naming the member; the
// reserved members answer EFI_UNSUPPORTED. The board also fills the chipset registers those
// paths touch through the HAL: the system-configuration MSR, the fixed-range MTRRs of the legacy
// region, and the TPM's first register.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BoardProtocols.h"
#include "board/BoardImage.h"
#include "uefi/UefiSpec.h"

namespace board::protocols {

struct Badge {
  EFI_GUID file{};             // a firmware file of the board's volume holding the image ...
  std::vector<uint8_t> bytes;  // ... or these bytes, when there are any
  uint32_t format = OemBadgingFormatBmp;
  uint32_t alignment = 0;
  uint64_t x = 0;
  uint64_t y = 0;
};

// Kept across boots; a boot takes the settings it starts with.
struct Settings {
  bool badging = true;
  // The two badges of the board's volume, bottom right and bottom left, 24 pixels in.
  std::vector<Badge> badges = {{kBadgeImageFiles[0], {}, OemBadgingFormatBmp, 4, 24, 24},
                               {kBadgeImageFiles[1], {}, OemBadgingFormatBmp, 6, 24, 24}};
  bool boardImage = true;
  uint64_t boardImageX = 40, boardImageY = 40;
  bool resetRequest = true;
  BOARD_RESET_REQUEST resetRecord = {0, 0};
  bool legacyPlacement = true;
  bool osLoader = true;
  OS_LOADER_RECORD osLoaderRecord = {0, 0, {u'T', u'E', u'S', u'T', u'O', u'S'}};
  bool startDirectly = false;
  bool bootNotify = true;
  bool boardKey = true;
  bool registers = true;
  // 0x83B0: the platform kind (low nibble); 0x8290: the fan curves' CPU temperature offset. A
  // board description's cpu.platformKind and cpu.temperatureOffset take their place.
  std::map<uint32_t, uint8_t> registerValues = {{0x83B0, 0x85}, {0x8290, 0}};
  bool registersReady = true;
  bool tpmRecord = true;
  BOARD_TPM_RECORD tpm = {{0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2}, 0x15};
  bool keyDigests = true;
  BOARD_KEY_DIGESTS keyDigestValues = {};  // none named until configured
  bool versionProvider = true;
  std::string version = "3.04.0417.2026";
  // The chipset's power-on values.
  uint64_t systemConfigMsr = 0x0000000000160601ULL;
  uint64_t fixedMtrrs[4] = {0x1818181818181818ULL, 0x1818181818181818ULL, 0, 0};  // 0x26C .. 0x26F
  uint8_t tpmRegister = 0xA1;
};
Settings& Config();

// Installs the protocols Config() enables, each on a handle of its own, and sets the chipset's
// registers.
void Install();

// The legacy BIOS region (128 KiB) the placement copies into; placements of this boot go upward
// from its start.
constexpr uint64_t kLegacyRegionSize = 128 * 1024;
const std::vector<uint8_t>& LegacyRegion();
// Blocks placed in this boot: offset into the region and size.
struct Placement {
  uint64_t offset;
  uint64_t size;
};
std::vector<Placement> Placements();

constexpr uint32_t kPlatformKindRegister = 0x83B0;
constexpr uint32_t kCpuOffsetRegister = 0x8290;
constexpr uint32_t kSystemConfigMsr = 0xC0010010;
constexpr uint32_t kFixedMtrrs[4] = {0x26C, 0x26D, 0x26E, 0x26F};
constexpr uint64_t kTpmRegisterAddress = 0xFED40000;

}  // namespace board::protocols
