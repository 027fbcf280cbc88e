// A stand-in for the Compatibility Support Module's Legacy BIOS protocol, for boards and tests
// that offer legacy boot: GetBbsInfo hands out the board's IDE channels (packed HDD_INFO) and BBS
// table (69-byte entries), whose priorities the caller may change in place for the boot, with the
// entries' description strings in low memory at real-mode pointers (segment * 16 + offset, read
// through the HAL) and each device's EFI handle in the IBV words; LegacyBoot logs "legacy.boot"
// with the device asked for and the priorities it finds, and answers as the board configured
// (a legacy boot returns only when it failed).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "uefi/Protocol/LegacyBios.h"
#include "uefi/UefiSpec.h"

namespace hosted::legacy {

struct IdeChannel {
  uint16_t status = 0;
  uint32_t bus = 0, device = 0, function = 0;
  uint16_t commandBase = 0, controlBase = 0, busMaster = 0;
  uint8_t irq = 0;
  std::array<std::array<uint16_t, 256>, 2> identify{};  // master, slave
};

struct BbsDevice {
  uint16_t deviceType = BBS_HARDDISK;
  uint16_t priority = BBS_UNPRIORITIZED_ENTRY;
  uint32_t bus = 0, device = 0, function = 0;
  uint8_t classCode = 0, subClass = 0;
  uint16_t statusFlags = 0;
  uint8_t driveNumber = 0;
  std::string description;      // ASCII; empty: no string (a null pointer)
  EFI_HANDLE handle = nullptr;  // kept in the IBV words
};

struct LegacyConfig {
  std::vector<IdeChannel> channels;  // at most MAX_IDE_CONTROLLER
  std::vector<BbsDevice> entries;    // the BBS table in index order, at most kMaxBbsEntries
  EFI_STATUS bootStatus = EFI_DEVICE_ERROR;
};

constexpr size_t kMaxBbsEntries = 256;
// Where the description strings lie: segment 0xE000, from offset 0 on.
constexpr uint16_t kStringSegment = 0xE000;

// Installs the protocol on a handle of its own for this boot. EFI_INVALID_PARAMETER for more
// channels or entries than allowed, or descriptions that do not fit their 64 KiB segment;
// EFI_ALREADY_STARTED when it is installed already.
EFI_STATUS Install(const LegacyConfig& config);
// Forgets the previous boot's stand-in.
void Reset();
EFI_HANDLE Handle();
// The BBS table as the boot's callers left it (null and 0 without the stand-in).
const BBS_TABLE* Table();
size_t TableEntries();

}  // namespace hosted::legacy
