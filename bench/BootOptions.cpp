// Speed of the option scan: 2,000 variables of which 300 are Boot#### options (numbers counting
// down from 0xFFFF, the hardest case for the disabled marker), with 20 Key#### options; the scan
// classifies every name, parses the options, repairs the order and writes the counters.
#include <benchmark/benchmark.h>

#include <string>

#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "boot/options/KeyOptions.h"
#include "driver/DriverEntry.h"
#include "platform/Platform.h"
#include "platform/variables/VariableStore.h"
#include "tools/lib/LoadOptionBuilder.h"
#include "uefi/Guids.h"

namespace {

// The fixture starts the hosted platform, points both service tables at it and fills the variable
// store, all before the timed loop. One untimed scan then checks that options are found, and the
// timed scans repeat over the same store. The counters read the globals the last scan left.
// Teardown unloads the engine while the platform still runs, then stops it.
constexpr uint32_t kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr unsigned kVariables = 2000;
constexpr unsigned kBootOptions = 300;
constexpr unsigned kKeyOptions = 20;

// Writes the low 16 bits as four upper-case hex digits, highest first: Boot with 0xFFFF - 10 gives
// BootFFF5, Key with 19 gives Key0013.
std::u16string Numbered(const char16_t* prefix, unsigned number) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string name = prefix;
  for (int shift = 12; shift >= 0; shift -= 4) name.push_back(kHex[(number >> shift) & 0xF]);
  return name;
}

struct Fixture {
  Fixture() {
    EFI_SYSTEM_TABLE* st = hosted::PlatformStart(hosted::PlatformOptions());
    EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
    PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
    namespace dp = tools::dp;
    tools::Bytes option = tools::LoadOption(
        1, u"Operating system loader",
        dp::Path({dp::Pci(0x1F, 2), dp::Sata(0, 0xFFFF, 0), dp::File(u"\\EFI\\OS\\LOADER.EFI")}), {1, 2, 3, 4});
    // Every boot option is seeded with the same bytes, so this one sum fits whichever of them a
    // key option refers to.
    UINT32 crc = 0;
    st->BootServices->CalculateCrc32(option.data(), option.size(), &crc);
    const EFI_GUID other = {0x5EED0B05, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
    unsigned seeded = 0;
    // The numbers run from 0xFFFF down to 0xFED4; seeded counts on through all three loops.
    for (unsigned i = 0; i < kBootOptions; ++i, ++seeded)
      hosted::variables::Seed(gEfiGlobalVariableGuid, Numbered(u"Boot", 0xFFFF - i), kNv, option);
    for (unsigned i = 0; i < kKeyOptions; ++i, ++seeded) {
      hosted::variables::Seed(gEfiGlobalVariableGuid, Numbered(u"Key", i), kNv,
                              tools::KeyOption(0, crc, 0xFFFF, {{0x0C, 0}}));
    }
    // Starts with seeded at 320, so 1,680 fillers under another GUID bring the total to 2,000.
    for (unsigned i = 0; seeded < kVariables; ++i, ++seeded) {
      std::string name = "BoardSetting" + std::to_string(i);
      hosted::variables::Seed(other, std::u16string(name.begin(), name.end()), kNv, tools::Bytes(16, 0x5A));
    }
  }
  ~Fixture() {
    hosted::RunBoot([] { UnloadSetupEngine(PlatformServices.ImageHandle); });
    hosted::PlatformStop();
  }
};

void BM_ScanBootOptions(benchmark::State& state) {
  Fixture fixture;
  // After SkipWithError the loop below runs no iteration, so a failed scan yields no timing.
  if (EFI_ERROR(ScanBootOptions()) || BootOptionCount == 0) state.SkipWithError("the scan found no option");
  for (auto _ : state) {
    EFI_STATUS status = ScanBootOptions();
    benchmark::DoNotOptimize(status);
  }
  state.counters["boot_options"] = static_cast<double>(BootOptionCount);
  state.counters["hot_keys"] = static_cast<double>(HotKeyTable.Count);
  state.counters["marker"] = BootDisabledMarker;
}
BENCHMARK(BM_ScanBootOptions)->Unit(benchmark::kMillisecond);

}  // namespace
