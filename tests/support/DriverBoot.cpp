#include "tests/support/DriverBoot.h"

#include <cstring>

#include "EngineServices.h"
#include "SetupDataLayout.h"
#include "driver/DriverEntry.h"
#include "driver/LayerWiring.h"
#include "engine/base/BaseLib.h"
#include "engine/model/SetupData.h"
#include "tests/support/FakeFormsUi.h"
#include "uefi/Guids.h"

namespace driverboot {

EFI_SYSTEM_TABLE* Start(const hosted::PlatformOptions& options) {
  EFI_SYSTEM_TABLE* st = hosted::PlatformStart(options);
  EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
  PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
  // The floors wired as the driver's start wires them, so that the engine's seams reach the layers above.
  ConnectLayers();
  fakes::FakeFormsUi::InstallCurrent();
  return st;
}

void Teardown() {
  if (hosted::PlatformRunning()) {
    // The teardown talks to the platform (events, HII, console), so it runs inside the boot.
    hosted::RunBoot([] { UnloadSetupEngine(PlatformServices.ImageHandle); });
  } else {
    UnloadSetupEngine(PlatformServices.ImageHandle);
  }
}

void Stop() {
  Teardown();
  hosted::PlatformStop();
}

UINT8* PoolCopy(const void* Bytes, UINTN Size, UINTN Room) {
  UINTN size = Room > Size ? Room : Size;
  auto* copy = static_cast<UINT8*>(AllocateZeroedBuffer(size == 0 ? 1 : size));
  if (copy != nullptr && Size != 0) std::memcpy(copy, Bytes, Size);
  return copy;
}

UINT8* PlaceSetupData(const std::vector<uint8_t>& data) {
  ResetSetupDataState();
  UINT8* section = PoolCopy(&gSetupDataSectionGuid, sizeof(EFI_GUID), sizeof(EFI_GUID) + data.size());
  if (section == nullptr) return nullptr;
  if (!data.empty()) std::memcpy(section + sizeof(EFI_GUID), data.data(), data.size());
  SetupData.Start = section + sizeof(EFI_GUID);
  SetupData.Size = data.size();
  return SetupData.Start;
}

}  // namespace driverboot
