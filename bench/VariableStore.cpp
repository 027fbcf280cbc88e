// Cost of a setup save through SetVariable: 60 non-volatile variables of 128 bytes written in a
// row over a store of 60 others. With a state folder each write is on disk before SetVariable
// returns (the whole store serialised, a new file, fsync, rename, folder fsync); in memory only
// (tests, fuzzing) nothing is written. The folder is made under $TMPDIR (default /tmp), so the
// disk cost is that file system's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/variables/VariableStore.h"

namespace {

constexpr EFI_GUID kVendor = {0x5EED0B04, 0x0004, 0x4004, {1, 2, 3, 4, 5, 6, 7, 11}};
constexpr uint32_t kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr unsigned kSaved = 60;
constexpr unsigned kOthers = 60;
constexpr size_t kSize = 128;

std::u16string Name(const char* prefix, unsigned i) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%04u", prefix, i);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

void SaveSixtyVariables(benchmark::State& state) {
  bool onDisk = state.range(0) != 0;
  std::string folder;
  if (onDisk) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwsetup-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      state.SkipWithError("no temporary folder");
      return;
    }
    folder = pattern;
  }
  hosted::PlatformOptions options;
  options.stateDir = folder;
  hosted::PlatformStart(options);
  EFI_RUNTIME_SERVICES* rs = hosted::RuntimeServices();

  std::vector<uint8_t> value(kSize, 0x5A);
  for (unsigned i = 0; i < kOthers; ++i) hosted::variables::Seed(kVendor, Name("Other", i), kAttributes, value);
  std::vector<std::u16string> names;
  for (unsigned i = 0; i < kSaved; ++i) names.push_back(Name("Setup", i));

  uint8_t round = 0;
  for (auto _ : state) {
    value[0] = ++round;
    for (const std::u16string& name : names)
      if (rs->SetVariable(name.c_str(), &kVendor, kAttributes, value.size(), value.data()) != EFI_SUCCESS) {
        state.SkipWithError("SetVariable failed");
        break;
      }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSaved);
  hosted::PlatformStop();
  if (onDisk) std::filesystem::remove_all(folder);
}
BENCHMARK(SaveSixtyVariables)->ArgName("onDisk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
