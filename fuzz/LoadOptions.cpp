// Fuzzes what the boot manager reads of the OS's variables and of device paths. The input is
// {flags, 16-bit option size, 8-bit key size, 8-bit groups size, then the option, the key option,
// the groups and a device path (the rest)}: the option becomes Boot0001 beside a fixed legacy
// option Boot0002, the key option Key0001 (with the CRC of Boot0001 when flag 0x02 is set), the
// groups "LegacyDevOrder", the path "DisabledDevs" and, when well-formed, the path of a device. The
// option scan, the boot-menu items, the drive names, the key options, the BBS priorities and every
// device-path walk then run over them, with a Legacy BIOS stand-in and devices that have USB,
// SATA and partition paths. Nothing may be read outside a variable or a path, and the teardown
// must give back every byte the scan took.
#include <cstdint>
#include <cstring>
#include <vector>

#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "boot/options/KeyOptions.h"
#include "boot/options/Launch.h"
#include "boot/options/OptionNames.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DevicePathUtil.h"
#include "engine/hooks/HookDefaults.h"
#include "fuzz/support/FuzzBoot.h"
#include "platform/variables/VariableStore.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/LegacyBios.h"

namespace {

constexpr uint32_t kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr size_t kHeader = 5;
constexpr UINT16 kEntries = 4;

struct StandIn {
  EFI_LEGACY_BIOS_PROTOCOL protocol{};
  uint8_t table[kEntries * kBbsEntrySize] = {};
  uint8_t hddInfo[2 * kHddInfoSize] = {};
  EFI_BLOCK_IO_MEDIA media{};
  EFI_BLOCK_IO_PROTOCOL blockIo{};
  uint8_t fileSystem = 0;
};
StandIn gStandIn;

const uint8_t kSataDisk[] = {0x01, 0x01, 6, 0, 2, 0x1F, 0x03, 0x12, 10, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x7F, 0xFF, 4, 0};
const uint8_t kUsbDisk[] = {0x01, 0x01, 6, 0, 0, 0x14, 0x03, 0x05, 6, 0, 3, 0, 0x7F, 0xFF, 4, 0};
const uint8_t kAtapi[] = {0x01, 0x01, 6, 0, 1, 0x1F, 0x03, 0x01, 8, 0, 1, 0, 0, 0, 0x7F, 0xFF, 4, 0};
const uint8_t kLegacyOption[] = {1, 0, 0, 0, 12, 0, 'H', 0, 0, 0, 0x05, 0x01, 8, 0, 2, 0, 0, 0, 0x7F, 0xFF, 4, 0};

EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL*, UINT16* HddCount, HDD_INFO** HddInfo, UINT16* BbsCount,
                             BBS_TABLE** BbsTable) {
  *HddCount = 2;
  *HddInfo = reinterpret_cast<HDD_INFO*>(gStandIn.hddInfo);
  *BbsCount = kEntries;
  *BbsTable = reinterpret_cast<BBS_TABLE*>(gStandIn.table);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL*, BBS_BBS_DEVICE_PATH*, UINT32, VOID*) { return EFI_NOT_FOUND; }

EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL*, UINT32, EFI_LBA, UINTN Size, VOID* Buffer) {
  std::memset(Buffer, 0, Size);
  return EFI_SUCCESS;
}

// The stand-ins live as long as the platform: installed once per platform start.
void InstallOnce() {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  VOID* found = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, &found))) return;
  const uint8_t* paths[kEntries] = {kSataDisk, kUsbDisk, kAtapi, kSataDisk};
  const uint16_t types[kEntries] = {kBbsHardDisk, kBbsUsb, kBbsCdrom, kBbsHardDisk};
  for (UINT16 i = 0; i < kEntries; i++) {
    EFI_HANDLE device = nullptr;
    if (i < 3) {
      bs->InstallProtocolInterface(&device, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                   const_cast<uint8_t*>(paths[i]));
    }
    uint8_t* entry = gStandIn.table + i * kBbsEntrySize;
    std::memcpy(entry + kBbsEntryDeviceType, &types[i], 2);
    UINT16 priority = kBbsUnprioritizedEntry;
    std::memcpy(entry + kBbsEntryBootPriority, &priority, 2);
    UINT64 value = reinterpret_cast<UINT64>(device);
    std::memcpy(entry + kBbsEntryDeviceHandle, &value, sizeof value);
    if (i == 0) {
      gStandIn.media = {};
      gStandIn.media.MediaPresent = TRUE;
      gStandIn.media.BlockSize = 512;
      gStandIn.media.LastBlock = 0xFFFFF;
      gStandIn.blockIo.Media = &gStandIn.media;
      gStandIn.blockIo.ReadBlocks = ReadBlocks;
      bs->InstallProtocolInterface(&device, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE, &gStandIn.blockIo);
      bs->InstallProtocolInterface(&device, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE,
                                   &gStandIn.fileSystem);
    }
  }
  gStandIn.protocol.GetBbsInfo = GetBbsInfo;
  gStandIn.protocol.LegacyBoot = LegacyBoot;
  EFI_HANDLE handle = nullptr;
  bs->InstallProtocolInterface(&handle, &gEfiLegacyBiosProtocolGuid, EFI_NATIVE_INTERFACE, &gStandIn.protocol);
}

void Seed(const EFI_GUID& guid, const char16_t* name, const uint8_t* data, size_t size) {
  if (size != 0) hosted::variables::Seed(guid, name, kNv, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader || size > 0x4000) return 0;
  const uint8_t flags = data[0];
  size_t optionSize = data[1] | data[2] << 8, keySize = data[3], groupsSize = data[4];
  size_t rest = size - kHeader;
  if (optionSize > rest) optionSize = rest;
  if (keySize > rest - optionSize) keySize = rest - optionSize;
  if (groupsSize > rest - optionSize - keySize) groupsSize = rest - optionSize - keySize;
  // Exact-size copies, so that the sanitizer sees any read past a part.
  std::vector<uint8_t> option(data + kHeader, data + kHeader + optionSize);
  std::vector<uint8_t> key(data + kHeader + optionSize, data + kHeader + optionSize + keySize);
  std::vector<uint8_t> groups(data + kHeader + optionSize + keySize,
                              data + kHeader + optionSize + keySize + groupsSize);
  std::vector<uint8_t> path(data + kHeader + optionSize + keySize + groupsSize, data + size);

  fuzzboot::RunInput([&] {
    InstallOnce();
    EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
    Seed(gEfiGlobalVariableGuid, u"Boot0001", option.data(), option.size());
    Seed(gEfiGlobalVariableGuid, u"Boot0002", kLegacyOption, sizeof kLegacyOption);
    const uint8_t order[] = {1, 0, 2, 0};
    Seed(gEfiGlobalVariableGuid, u"BootOrder", order, sizeof order);
    if ((flags & 0x02) != 0 && key.size() >= kKeyOptionHeaderSize && !option.empty()) {
      UINT32 crc = 0;
      bs->CalculateCrc32(option.data(), option.size(), &crc);
      std::memcpy(key.data() + 4, &crc, sizeof crc);
      key[8] = 1, key[9] = 0;
    }
    Seed(gEfiGlobalVariableGuid, u"Key0001", key.data(), key.size());
    Seed(gLegacyDevOrderGuid, u"LegacyDevOrder", groups.data(), groups.size());
    Seed(gBootManagerVariableGuid, u"DisabledDevs", path.data(), path.size());
    if ((flags & 0x01) != 0) {
      UINT32 flow = kBootFlowSingleBoot;
      hosted::variables::Seed(gBootFlowVariableGuid, u"BootFlow", EFI_VARIABLE_BOOTSERVICE_ACCESS, &flow, 4);
    }

    ScanBootOptions();
    BOOLEAN useOrder = (flags & 0x04) != 0, fromCache = (flags & 0x08) != 0;
    UINT16 items = CountBootMenuItems();
    for (UINTN i = 0; i <= items; i++) {
      const CHAR16* name = GetBootMenuItemName(i, 0, useOrder);
      volatile UINTN length = 0;
      while (name != nullptr && name[length] != 0) length = length + 1;
      IsBootMenuItemDisabled(i, 0, useOrder, fromCache);
    }
    SelectLegacyGroupByIndex(0);
    AddDriveNamesToBootOptions();
    LoadHotKeyOptions();
    BootOptionRecord* legacy = FindBootOption(2);
    if (legacy != nullptr) {
      SetBbsPriorities(legacy, reinterpret_cast<const UINT16*>(order), 2);
      if (legacy->LegacyDeviceCount != 0) PrioritizeBootMenuDevice(legacy, legacy->LegacyDeviceCount - 1);
    }

    // The device path on a device of its own, as a driver would install it.
    const auto* devicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data());
    if (!path.empty() && IsWellFormedDevicePath(devicePath, path.size())) {
      EFI_HANDLE device = nullptr;
      bs->InstallProtocolInterface(&device, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, path.data());
      CHAR16* location = GetLegacyDeviceLocation(device, flags, gStandIn.hddInfo, 2);
      FreePoolAndClear(&location);
      CHAR16* sizeText = FindMediaSizeText(devicePath);
      FreePoolAndClear(&sizeText);
      EFI_DEVICE_PATH_PROTOCOL* expanded = ExpandHardDriveDevicePath(devicePath);
      FreePoolAndClear(&expanded);
      LoadUsbClassBootImage(devicePath);
      CHAR16* name = BuildDriveOptionName(devicePath, u"Fuzz");
      FreePoolAndClear(&name);
      GetWholeDiskHandle(device);
      bs->UninstallProtocolInterface(device, &gEfiDevicePathProtocolGuid, path.data());
    }
  });
  return 0;
}
