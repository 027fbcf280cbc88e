// The full parse over generated platforms: 40 formsets with 5,000 questions and 400 formsets with
// 50,000 questions. Formsets share their formset GUIDs and "Setup" varstores in 50 groups, which
// keeps the variable records (54 and 227) under the engine's limit of 300: past it every new record
// shows the limit message, and the parse would measure that instead. A case that reaches the limit
// stops with an error. The cost must grow with the questions, not faster: the sizes and the goal (11x
// the time for 10x the questions at most) are counters, from which scripts/bench-table prints the
// growth.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "EngineServices.h"
#include "driver/DriverEntry.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "platform/Platform.h"
#include "tools/lib/PackageListBuilder.h"

namespace {

constexpr unsigned kGuidGroups = 50;
constexpr unsigned kQuestionsPerForm = 25;

void Put16(tools::Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

EFI_GUID GroupGuid(unsigned group) {
  return {0x6A3B0000u + group, 0x41C2, 0x4D0E, {0x8F, 0x11, 0x52, 0x7A, 0x30, 0x9C, 0xE4, 0x05}};
}

void PutGuid(tools::Bytes& out, const EFI_GUID& guid) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&guid);
  out.insert(out.end(), bytes, bytes + sizeof(guid));
}

// One FORMS package: FORM_SET, the shared "Setup" varstore, forms of numeric questions.
tools::Bytes FormsPackage(unsigned formset, unsigned questions) {
  static constexpr EFI_GUID kSetupClass = {
      0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
  EFI_GUID guid = GroupGuid(formset % kGuidGroups);
  tools::Bytes ops;
  ops.insert(ops.end(), {0x0E, 0x80 | 39});
  PutGuid(ops, guid);
  Put16(ops, 2);
  Put16(ops, 3);
  ops.push_back(1);
  PutGuid(ops, kSetupClass);
  ops.insert(ops.end(), {0x24, 2 + 16 + 2 + 2 + 6});
  PutGuid(ops, guid);
  Put16(ops, 1);
  Put16(ops, 255);
  ops.insert(ops.end(), {'S', 'e', 't', 'u', 'p', 0});
  for (unsigned q = 0; q < questions; q++) {
    if (q % kQuestionsPerForm == 0) {
      if (q != 0) ops.insert(ops.end(), {0x29, 2});
      ops.insert(ops.end(), {0x01, 0x80 | 6});
      Put16(ops, static_cast<uint16_t>(0x1000 + q / kQuestionsPerForm));
      Put16(ops, 4);
    }
    ops.insert(ops.end(), {0x07, 17});
    Put16(ops, 5);
    Put16(ops, 6);
    Put16(ops, static_cast<uint16_t>(0x100 + q));
    Put16(ops, 1);
    Put16(ops, static_cast<uint16_t>(q % 255));
    ops.insert(ops.end(), {0, 0, 0, 10, 1});
  }
  if (questions != 0) ops.insert(ops.end(), {0x29, 2});
  ops.insert(ops.end(), {0x29, 2});
  tools::Bytes package(4);
  SetHiiPackageHeader(package.data(), static_cast<UINT32>(4 + ops.size()), EFI_HII_PACKAGE_FORMS);
  package.insert(package.end(), ops.begin(), ops.end());
  return package;
}

void ParseAll(benchmark::State& state) {
  unsigned formsets = static_cast<unsigned>(state.range(0));
  unsigned questions = static_cast<unsigned>(state.range(1));
  hosted::PlatformStart({});
  EngineServices.SystemTable = PlatformServices.SystemTable = hosted::SystemTable();
  EngineServices.BootServices = PlatformServices.BootServices = hosted::BootServices();
  EngineServices.RuntimeServices = PlatformServices.RuntimeServices = hosted::RuntimeServices();
  hosted::RunBoot([&] {
    LocateHiiProtocols();
    for (unsigned f = 0; f < formsets; f++) {
      EFI_GUID listGuid = {0x7C000000u + f, 0x1D2E, 0x4F3A, {0x9B, 0x4C, 0x5D, 0x6E, 0x7F, 0x80, 0x91, 0xA2}};
      tools::Bytes list = tools::PackageListBuilder(listGuid).Add(FormsPackage(f, questions / formsets)).Build();
      EFI_HII_HANDLE handle = nullptr;
      HiiDatabaseProtocol->NewPackageList(
          HiiDatabaseProtocol, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle);
    }
    if (EFI_ERROR(ParseAllFormPackages()) || GetPageCount() == 0)
      state.SkipWithError("the formsets did not parse");
    else if (GetVariableCount() >= kMaxSupportedVariables)
      state.SkipWithError("the input reaches the variable limit");
    for (auto _ : state) {
      EFI_STATUS status = ParseAllFormPackages();
      benchmark::DoNotOptimize(status);
    }
    state.counters["pages"] = GetPageCount();
    state.counters["variables"] = GetVariableCount();
    state.counters["size"] = questions;
    state.counters["growth_goal"] = 11;
    UnloadSetupEngine(PlatformServices.ImageHandle);
  });
  hosted::PlatformStop();
}
BENCHMARK(ParseAll)->Args({40, 5000})->Args({400, 50000})->Unit(benchmark::kMillisecond);

}  // namespace
