#include "tests/support/DriverBoot.h"

#include "EngineServices.h"
#include "engine/DriverEntry.h"

namespace driverboot {

EFI_SYSTEM_TABLE* Start(const hosted::PlatformOptions& options) {
  EFI_SYSTEM_TABLE* st = hosted::PlatformStart(options);
  EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
  PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
  return st;
}

void Stop() {
  if (hosted::PlatformRunning()) {
    // The teardown talks to the platform (events, HII, console), so it runs inside the boot.
    hosted::RunBoot([] { UnloadSetupEngine(PlatformServices.ImageHandle); });
  } else {
    UnloadSetupEngine(PlatformServices.ImageHandle);
  }
  hosted::PlatformStop();
}

}  // namespace driverboot
