// Speed of fetching strings in the current language through the hosted HII: the driver's nine
// languages, 2,000 strings each, read by id the way the text and graphical screens read them.
#include <benchmark/benchmark.h>

#include <string>

#include "EngineServices.h"
#include "driver/DriverEntry.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "platform/Platform.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"

namespace {

constexpr EFI_GUID kBenchStrings = {0x5EED0B04, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_STRING_ID kStrings = 2000;
const char* const kLanguages[] = {"en-US", "fr-FR", "de-DE", "es-ES", "it-IT", "pt-BR", "ru-RU", "zh-Hans", "ja-JP"};

std::u16string Text(const char* language, unsigned id) {
  std::string text = std::string(language) + " string number " + std::to_string(id);
  return std::u16string(text.begin(), text.end());
}

// Starts a boot with the package registered as the driver's own strings.
bool StartPlatform(const char* platformLang) {
  EFI_SYSTEM_TABLE* st = hosted::PlatformStart(hosted::PlatformOptions());
  EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
  PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
  tools::PackageListBuilder list(kBenchStrings);
  for (const char* language : kLanguages) {
    tools::StringPackageBuilder strings(language);
    for (unsigned id = 1; id <= kStrings; ++id) strings.Set(static_cast<EFI_STRING_ID>(id), Text(language, id));
    list.Add(strings.Package());
  }
  tools::Bytes bytes = list.Build();
  VOID* found = nullptr;
  st->BootServices->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &found);
  auto* db = static_cast<EFI_HII_DATABASE_PROTOCOL*>(found);
  if (db == nullptr ||
      EFI_ERROR(db->NewPackageList(db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(bytes.data()), nullptr,
                                   &DriverHiiHandle)))
    return false;
  st->RuntimeServices->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid,
                                   EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                   std::char_traits<char>::length(platformLang) + 1, const_cast<char*>(platformLang));
  SetCurrentLanguageCache(nullptr);
  FreePlatformLanguageCache();
  return true;
}

// Ends the boot through the driver's teardown, which also removes the strings.
void StopPlatform() {
  hosted::RunBoot([] { UnloadSetupEngine(PlatformServices.ImageHandle); });
  hosted::PlatformStop();
}

// Range(0): 0 = the current language (ja-JP, the package's last), 1 = a language the package lacks
// (the fallbacks run down to en-US).
void BM_CurrentLanguage(benchmark::State& state) {
  if (!StartPlatform(state.range(0) == 0 ? "ja-JP" : "nl-NL")) state.SkipWithError("the strings were not added");
  unsigned id = 0;
  for (auto _ : state) {
    CHAR16* text =
        GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, static_cast<EFI_STRING_ID>(id % kStrings + 1), nullptr);
    benchmark::DoNotOptimize(text);
    FreePoolAndClear(&text);
    id += 7;
  }
  state.SetItemsProcessed(state.iterations());
  StopPlatform();
}
BENCHMARK(BM_CurrentLanguage)->Arg(0)->Arg(1);

// Widths of a typical prompt after the first use of its characters: table look-ups.
void BM_PixelWidth(benchmark::State& state) {
  if (!StartPlatform("en-US")) state.SkipWithError("the strings were not added");
  const CHAR16 prompt[] = u"Load Optimized Defaults";
  GetStringPixelWidth(prompt);
  for (auto _ : state) benchmark::DoNotOptimize(GetStringPixelWidth(prompt));
  StopPlatform();
}
BENCHMARK(BM_PixelWidth);

}  // namespace
