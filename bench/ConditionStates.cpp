// Condition states of a page of 50, 500 and 5,000 controls inside a formset-level SUPPRESS_IF,
// each control with a GRAY_OUT_IF of its own that compares the page's first question: what a page
// refresh costs in condition evaluation. The cost must grow with the controls, not their square:
// the sizes and the goal (11x the time for 10x the controls at most) are counters, from which
// scripts/bench-table prints the growth.
#include <benchmark/benchmark.h>

#include "EngineServices.h"
#include "driver/DriverEntry.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "platform/Platform.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "uefi/Guids.h"

namespace {

constexpr EFI_GUID kFormSet = {0x4B1C7A20, 0x93E5, 0x4F66, {0xA0, 0x2D, 0x71, 0x5E, 0x38, 0xC4, 0x9B, 0x12}};

tools::Bytes PackageList(unsigned controls) {
  tools::IfrBuilder ifr;
  ifr.FormSet(kFormSet, 2, 3, {gEfiHiiPlatformSetupFormsetGuid});
  ifr.VarStore(kFormSet, 1, static_cast<uint16_t>(controls), "Setup");
  ifr.SuppressIf().False();  // the formset-level condition every control sits under
  ifr.Form(1, 2);
  for (unsigned c = 0; c < controls; c++) {
    ifr.GrayOutIf().EqIdVal(0x100, 1);
    ifr.Numeric({.prompt = 4,
                 .help = 5,
                 .questionId = static_cast<EFI_QUESTION_ID>(0x100 + c),
                 .varStoreId = 1,
                 .varStoreInfo = static_cast<UINT16>(c),
                 .flags = 0},
                EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1);
    ifr.End();  // gray-out
  }
  ifr.End();  // form
  ifr.End();  // suppress-if
  ifr.End();  // formset
  return tools::PackageListBuilder(kFormSet).Add(ifr.FormsPackage()).Build();
}

void ConditionStatesOfAPage(benchmark::State& state) {
  hosted::PlatformStart({});
  EngineServices.SystemTable = PlatformServices.SystemTable = hosted::SystemTable();
  EngineServices.BootServices = PlatformServices.BootServices = hosted::BootServices();
  EngineServices.RuntimeServices = PlatformServices.RuntimeServices = hosted::RuntimeServices();
  hosted::RunBoot([&] {
    LocateHiiProtocols();
    tools::Bytes list = PackageList(static_cast<unsigned>(state.range(0)));
    EFI_HII_HANDLE handle = nullptr;
    HiiDatabaseProtocol->NewPackageList(
        HiiDatabaseProtocol, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle);
    UINT32 page = 0, count = 0;
    if (EFI_ERROR(ParseAllFormPackages()) || GetPageCount() == 0) {
      state.SkipWithError("the page did not parse");
    } else {
      page = GetPageCount() - 1;
      GetPageControlCount(page, &count);
    }
    for (auto _ : state) {
      UINT32 active = 0;
      for (UINT32 c = 0; c < count; c++) {
        SetupControlRecord* control = nullptr;
        if (!EFI_ERROR(GetPageControl(page, c, &control))) active += GetControlConditionState(control) == 0;
      }
      benchmark::DoNotOptimize(active);
    }
    state.counters["size"] = count;
    state.counters["growth_goal"] = 11;
    UnloadSetupEngine(PlatformServices.ImageHandle);
  });
  hosted::PlatformStop();
}
BENCHMARK(ConditionStatesOfAPage)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
