// The save & reset dialog's change log over a form of 300 and 3,000 numeric controls with 50 and
// 500 of them changed since the session started: what opening the dialog costs. The cost must
// grow with the controls, not their square (the duplicate test looks at every line found before):
// the sizes and the goal (11x the time for 10x the controls at most) are counters, from which
// scripts/bench-table prints the growth. A log that does not list every change is an error.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "driver/DriverEntry.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/variables/VariableStore.h"
#include "setupapp/SaveResetDialog.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"

namespace {

constexpr EFI_GUID kStoreGuid = {0x2F5C0A61, 0x7D3B, 0x4E18, {0x9A, 0x42, 0x6C, 0x11, 0xE0, 0x5B, 0x83, 0x27}};
// The network formset's form: a page the log takes whichever formset list it is in.
constexpr EFI_FORM_ID kForm = 0x7000;

tools::Bytes PackageList(unsigned controls) {
  tools::IfrBuilder ifr;
  ifr.FormSet(gSetupFormsetGuid, 2, 3, {gEfiHiiPlatformSetupFormsetGuid});
  // A first store takes the engine's language slot (variable 1), so that the form's own store is
  // an ordinary one.
  ifr.VarStore(kStoreGuid, 2, 4, "BenchSlot");
  ifr.VarStore(kStoreGuid, 1, static_cast<uint16_t>(controls), "BenchSetup");
  ifr.Form(kForm, 2);
  for (unsigned c = 0; c < controls; c++) {
    ifr.Numeric({.prompt = static_cast<EFI_STRING_ID>(0x10 + c),
                 .help = 5,
                 .questionId = static_cast<EFI_QUESTION_ID>(0x100 + c),
                 .varStoreId = 1,
                 .varStoreInfo = static_cast<UINT16>(c),
                 .flags = 0},
                EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 255, 1);
  }
  ifr.End();  // form
  ifr.End();  // formset
  // Each control its own prompt, as on a real form (the log keeps one of identical lines).
  tools::StringPackageBuilder en("en-US");
  en.LanguageName(1).Set(1, u"English").Set(2, u"Form").Set(3, u"Bench").Set(5, u"Help");
  for (unsigned c = 0; c < controls; c++) {
    std::u16string prompt = u"Setting ";
    for (unsigned n = c + 1; n != 0; n /= 10) prompt.insert(prompt.begin() + 8, char16_t(u'0' + n % 10));
    en.Set(static_cast<EFI_STRING_ID>(0x10 + c), prompt);
  }
  return tools::PackageListBuilder(gSetupFormsetGuid).Add(ifr.FormsPackage()).Add(en.Package()).Build();
}

// The entry snapshot as the session takes it.
bool TakeSnapshot() {
  const UINTN count = VariableSetCount(VariableCache);
  EntrySnapshot = AllocateVariableSet(count);
  if (EntrySnapshot == nullptr) return false;
  for (UINTN i = 0; i < count; ++i) {
    const VariableCacheEntry& entry = VariableCache[i];
    if (entry.Buffer == nullptr || entry.Size == 0) continue;
    auto* copy = static_cast<UINT8*>(AllocateBuffer(static_cast<UINTN>(entry.Size)));
    if (copy == nullptr) return false;
    std::memcpy(copy, entry.Buffer, static_cast<UINTN>(entry.Size));
    EntrySnapshot[i].Buffer = copy;
    EntrySnapshot[i].Size = entry.Size;
  }
  return true;
}

void ChangeLogOverAForm(benchmark::State& state) {
  const unsigned controls = static_cast<unsigned>(state.range(0));
  const unsigned changes = static_cast<unsigned>(state.range(1));
  hosted::PlatformStart({});
  EngineServices.SystemTable = PlatformServices.SystemTable = hosted::SystemTable();
  EngineServices.BootServices = PlatformServices.BootServices = hosted::BootServices();
  EngineServices.RuntimeServices = PlatformServices.RuntimeServices = hosted::RuntimeServices();
  hosted::variables::Seed(gEfiGlobalVariableGuid, u"PlatformLang", 7, std::vector<uint8_t>{'e', 'n', '-', 'U', 'S', 0});
  hosted::variables::Seed(kStoreGuid, u"BenchSlot", 7, std::vector<uint8_t>(4, 0));
  hosted::variables::Seed(kStoreGuid, u"BenchSetup", 7, std::vector<uint8_t>(controls, 0));
  hosted::RunBoot([&] {
    LocateHiiProtocols();
    tools::Bytes list = PackageList(controls);
    EFI_HII_HANDLE handle = nullptr;
    HiiDatabaseProtocol->NewPackageList(
        HiiDatabaseProtocol, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle);
    bool ready = !EFI_ERROR(ParseAllFormPackages()) && GetPageCount() != 0 &&
                 !EFI_ERROR(BuildVariableCache(&VariableCache, nullptr)) && TakeSnapshot();
    // Every controls / changes-th control changed, spread over the form.
    const UINT32 page = ready ? GetPageCount() - 1 : 0;
    for (unsigned k = 0; ready && k < changes; k++) {
      SetupControlRecord* control = nullptr;
      const UINT8 value = 7;
      ready = !EFI_ERROR(GetPageControl(page, k * (controls / changes), &control)) && control != nullptr &&
              !EFI_ERROR(SetCachedValue(control->VariableIndex, k * (controls / changes), 1, &value));
    }
    if (!ready) state.SkipWithError("the form did not parse or its values could not be changed");
    for (auto _ : state) {
      if (!ready) break;
      if (EFI_ERROR(BuildChangedSettingsLog()) || ::ChangeLog.Count != changes) {
        state.SkipWithError("the log did not list every change");
        break;
      }
      benchmark::DoNotOptimize(::ChangeLog.LogSize);
    }
    state.counters["size"] = controls;
    state.counters["growth_goal"] = 11;
    UnloadSetupEngine(PlatformServices.ImageHandle);
  });
  hosted::PlatformStop();
}
BENCHMARK(ChangeLogOverAForm)->Args({300, 50})->Args({3000, 500})->Unit(benchmark::kMicrosecond);

}  // namespace
