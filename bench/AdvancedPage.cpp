// The advanced page's two recurring walks over the forms model: marking every value node of every
// built form page after a language change or a defaults load (60 forms of 40 controls, the
// standing pages of RefreshMainPanes), and the one-second tick of the shown form (RefreshElementValues
// on a form of 200 rows). Each walk must grow with the rows, not their square: the sizes and the
// goal (11x the time for 10x the rows at most) are counters, from which scripts/bench-table prints
// the growth. A walk that read no value (the error path) reports it with SkipWithError.
#include <benchmark/benchmark.h>

#include "EngineServices.h"
#include "driver/DriverEntry.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "setupapp/AdvancedPage.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementData.h"
#include "tests/support/FakeConfigAccess.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "uefi/Guids.h"

namespace {

constexpr EFI_GUID kFormSet = {0x6A2E1F30, 0x47B1, 0x4C2D, {0x9E, 0x11, 0x0A, 0x3B, 0x5C, 0x6D, 0x7E, 0x8F}};
constexpr EFI_GUID kStore = {0x6A2E1F30, 0x47B1, 0x4C2D, {0x9E, 0x11, 0x0A, 0x3B, 0x5C, 0x6D, 0x7E, 0x90}};
constexpr EFI_GUID kVendor = {0x6A2E1F30, 0x47B1, 0x4C2D, {0x9E, 0x11, 0x0A, 0x3B, 0x5C, 0x6D, 0x7E, 0x91}};

// Forms of Controls numerics each (1 byte each, one after another in one store).
tools::Bytes PackageList(unsigned Forms, unsigned Controls) {
  tools::IfrBuilder ifr;
  ifr.FormSet(kFormSet, 2, 3, {gEfiHiiPlatformSetupFormsetGuid});
  ifr.VarStore(kStore, 1, static_cast<uint16_t>(Forms * Controls), "Bench");
  for (unsigned f = 0; f < Forms; ++f) {
    ifr.Form(static_cast<EFI_FORM_ID>(1 + f), 2);
    for (unsigned c = 0; c < Controls; ++c) {
      const unsigned n = f * Controls + c;
      ifr.Numeric({.prompt = 4,
                   .help = 5,
                   .questionId = static_cast<EFI_QUESTION_ID>(0x100 + n),
                   .varStoreId = 1,
                   .varStoreInfo = static_cast<UINT16>(n),
                   .flags = 0},
                  EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1);
    }
    ifr.End();
  }
  ifr.End();
  return tools::PackageListBuilder(kFormSet).Add(ifr.FormsPackage()).Build();
}

// Runs Body over the form pages built for every page of the package.
template <typename BODY>
void OverBuiltForms(benchmark::State& state, unsigned Forms, unsigned Controls, BODY Body) {
  hosted::PlatformStart({});
  EngineServices.SystemTable = PlatformServices.SystemTable = hosted::SystemTable();
  EngineServices.BootServices = PlatformServices.BootServices = hosted::BootServices();
  EngineServices.RuntimeServices = PlatformServices.RuntimeServices = hosted::RuntimeServices();
  hosted::RunBoot([&] {
    LocateHiiProtocols();
    fakes::FakeConfigAccess driver(kStore, u"Bench", fakes::FakeConfigAccess::Store::Buffer, kVendor);
    driver.buffer.assign(Forms * Controls, 7);
    driver.Install();
    tools::Bytes list = PackageList(Forms, Controls);
    EFI_HII_HANDLE handle = nullptr;
    HiiDatabaseProtocol->NewPackageList(HiiDatabaseProtocol,
                                        reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()),
                                        driver.Handle(), &handle);
    if (EFI_ERROR(ParseAllFormPackages()) || GetPageCount() == 0 ||
        EFI_ERROR(BuildVariableCache(&VariableCache, nullptr)) || EFI_ERROR(BuildAdvancedPage())) {
      state.SkipWithError("the forms did not parse");
      return;
    }
    BuildFormItemList(0, GetPageCount());
    Body();
    FreeAdvancedPage();
    UnloadSetupEngine(PlatformServices.ImageHandle);
  });
  hosted::PlatformStop();
}

// The value bytes a walk fetched (0: nothing read, the error path ran).
UINT32 Fetched(UiElementNode* Node) {
  if (Node == nullptr) return 0;
  UINT32 n = (ElementData(Node) != nullptr && ElementData(Node)->TextLength != 0) ? 1 : 0;
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next) n += Fetched(child);
  return n;
}

void MarkStandingForms(benchmark::State& state) {
  const unsigned forms = static_cast<unsigned>(state.range(0)), controls = 40;
  OverBuiltForms(state, forms, controls, [&] {
    UiElementNode* root = AdvancedPage.TopBarNodes;
    for (auto _ : state) {
      MarkElementTreeDirty(root);
      SyncElementTree(root);
    }
    if (Fetched(root) == 0) state.SkipWithError("no value was read");
    state.counters["size"] = forms * controls;
    state.counters["growth_goal"] = 11;
  });
}
BENCHMARK(MarkStandingForms)->Arg(6)->Arg(60)->Unit(benchmark::kMillisecond);

void TickOfTheShownForm(benchmark::State& state) {
  const unsigned rows = static_cast<unsigned>(state.range(0));
  OverBuiltForms(state, 1, rows, [&] {
    UiElementNode* form = FindFormPageByFormId(1);
    UINT32 changed = 0;
    for (auto _ : state) {
      BOOLEAN any = FALSE;
      RefreshElementValues(form, &any);
      RefreshPageConditions(form);
      changed += any;
    }
    benchmark::DoNotOptimize(changed);
    if (form == nullptr) state.SkipWithError("the form was not built");
    state.counters["size"] = rows;
    state.counters["growth_goal"] = 11;
  });
}
BENCHMARK(TickOfTheShownForm)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
