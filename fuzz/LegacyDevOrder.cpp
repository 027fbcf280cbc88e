// Fuzzes the reorder of the default legacy order: the first byte gives the BBS table's entry count
// (at most 8), the rest is the current "LegacyDevOrder" followed by the default order (each half,
// the default one byte longer for an odd rest). The BBS table's devices have USB and SATA device
// paths. Nothing may be read outside either order or the table, and a result holds the order's size.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "EngineServices.h"
#include "boot/options/LegacyOrder.h"
#include "engine/base/BaseLib.h"
#include "engine/values/DefaultOrders.h"
#include "fuzz/support/FuzzBoot.h"
#include "platform/variables/VariableStore.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LegacyBios.h"

namespace {

constexpr UINT16 kMaxEntries = 8;

struct StandIn {
  EFI_LEGACY_BIOS_PROTOCOL protocol{};
  std::unique_ptr<uint8_t[]> table;  // exactly the entries of this input
  UINT16 count = 0;
  std::vector<uint8_t> handles;  // kMaxEntries device handles, 8 bytes each
};
StandIn gStandIn;

EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL*, UINT16* HddCount, HDD_INFO** HddInfo, UINT16* BbsCount,
                             BBS_TABLE** BbsTable) {
  *HddCount = 0;
  *HddInfo = nullptr;
  *BbsCount = gStandIn.count;
  *BbsTable = reinterpret_cast<BBS_TABLE*>(gStandIn.table.get());
  return EFI_SUCCESS;
}

// The protocol and the devices live as long as the platform: installed once per platform start.
void InstallOnce() {
  VOID* found = nullptr;
  if (!EFI_ERROR(PlatformServices.BootServices->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, &found))) return;
  static const uint8_t usb[] = {0x01, 0x01, 6, 0, 0, 0x14, 0x03, 0x05, 6, 0, 1, 0, 0x7F, 0xFF, 4, 0};
  static const uint8_t sata[] = {0x01, 0x01, 6,    0,    0, 0x17, 0x03, 0x12, 10, 0,
                                 0,    0,    0xFF, 0xFF, 0, 0,    0x7F, 0xFF, 4,  0};
  gStandIn.handles.assign(8 * kMaxEntries, 0);
  for (UINT16 i = 0; i < kMaxEntries; i++) {
    EFI_HANDLE device = nullptr;
    PlatformServices.BootServices->InstallProtocolInterface(&device, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                            const_cast<uint8_t*>(i % 2 == 0 ? sata : usb));
    UINT64 value = reinterpret_cast<UINT64>(device);
    std::memcpy(&gStandIn.handles[8 * i], &value, sizeof value);
  }
  gStandIn.protocol.GetBbsInfo = GetBbsInfo;
  EFI_HANDLE handle = nullptr;
  PlatformServices.BootServices->InstallProtocolInterface(&handle, &gEfiLegacyBiosProtocolGuid, EFI_NATIVE_INTERFACE,
                                                          &gStandIn.protocol);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x4000) return 0;
  fuzzboot::RunInput([&] {
    InstallOnce();
    gStandIn.count = data[0] % (kMaxEntries + 1);
    gStandIn.table.reset(new uint8_t[gStandIn.count * kBbsEntrySize + 1]);
    for (UINT16 i = 0; i < gStandIn.count; i++) {
      std::memset(&gStandIn.table[i * kBbsEntrySize], 0, kBbsEntrySize);
      std::memcpy(&gStandIn.table[i * kBbsEntrySize + kBbsEntryDeviceHandle], &gStandIn.handles[8 * i], 8);
    }
    size_t rest = size - 1;
    size_t currentSize = rest / 2;
    hosted::variables::Seed(gLegacyDevOrderGuid, u"LegacyDevOrder",
                            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                            data + 1, currentSize);
    size_t defaultSize = rest - currentSize;
    std::unique_ptr<uint8_t[]> defaults(new uint8_t[defaultSize]);
    std::memcpy(defaults.get(), data + 1 + currentSize, defaultSize);
    UINT8* result = FilterLegacyDevOrder(defaults.get(), defaultSize);
    if (result != nullptr) {
      if (defaultSize != currentSize) __builtin_trap();
      volatile uint8_t sum = 0;
      for (size_t i = 0; i < defaultSize; i++) sum = sum + result[i];
      FreePoolAndClear(&result);
    }
  });
  return 0;
}
