// The boot manager's countdown on the virtual clock: ten virtual seconds of the busy wait, each
// pass polling the POST keys through the board's key protocol on the console (no key comes), as
// the wait does until its timer fires. The goal is well under 100 ms of wall time per countdown.
#include <benchmark/benchmark.h>

#include "EngineServices.h"
#include "Hal.h"
#include "boot/options/BootManager.h"
#include "boot/post/PostKeys.h"
#include "driver/DriverEntry.h"
#include "engine/base/EventUtil.h"
#include "platform/Platform.h"
#include "platform/core/Services.h"

namespace {

constexpr UINT64 kTenSeconds = 100'000'000;  // 100-ns units

void BM_TenSecondCountdown(benchmark::State& state) {
  for (auto _ : state) {
    EFI_SYSTEM_TABLE* st = hosted::PlatformStart({});
    EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
    PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
    hosted::RunBoot([] {
      EFI_EVENT timer = nullptr;
      CreateTimerEvent(&timer, SetByteFlagCallback, &BootWaitEnded, TimerRelative, kTenSeconds, TPL_CALLBACK);
      while (BootWaitEnded == 0) {
        PollPostKeys(0, 0);
        CpuPause();
      }
      CloseEventAndClear(&timer);
      UnloadSetupEngine(nullptr);
    });
    hosted::PlatformStop();
  }
}
BENCHMARK(BM_TenSecondCountdown)->Unit(benchmark::kMillisecond);

}  // namespace
