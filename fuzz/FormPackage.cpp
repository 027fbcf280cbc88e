// Fuzzes the full parse with any bytes as the body of a FORMS package: the package goes into a
// package list of the hosted HII database, every form package is parsed, the value cache is built,
// and then every page's inconsistency checks, every control's condition state, defaults and
// computed default, and the submit checks are evaluated. Nothing may read outside the package
// copies, and the driver's teardown must give back everything the input made it allocate.
//
// The variable "FuzzStore" is in place for every input, so questions of an EFI varstore with that
// name and GUID (as the seeds have) read real values and their expressions evaluate.
#include <cstdint>
#include <cstring>
#include <vector>

#include "EngineServices.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/values/VariableCache.h"
#include "fuzz/support/FormPackageSeeds.h"
#include "fuzz/support/FuzzBoot.h"
#include "platform/variables/VariableStore.h"
#include "tools/lib/PackageListBuilder.h"

namespace {

constexpr EFI_GUID kListGuid = {0x5D0E8A31, 0x6C47, 0x4F12, {0x9B, 0x3E, 0x21, 0xA4, 0x7C, 0x90, 0x5E, 0x13}};
constexpr UINT16 kDefaultStandard = 0;
constexpr UINT16 kDefaultManufacturing = 1;

void SeedStore() {
  std::vector<uint8_t> data(fuzzseeds::kStoreSize);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 37 + 1);
  hosted::variables::Seed(fuzzseeds::kStoreGuid, fuzzseeds::kStoreName,
                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, data);
}

void EvaluateEverything() {
  for (UINT32 p = 0; p < GetPageCount(); p++) {
    CheckInconsistentIf(p);
    UINT32 count = 0;
    if (EFI_ERROR(GetPageControlCount(p, &count))) continue;
    for (UINT32 c = 0; c < count; c++) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(p, c, &control))) continue;
      GetControlConditionState(control);
      UINT8 value[22];
      EvaluateDefaultExpression(control, value);
      if (c == 0) {
        LoadPageDefaults(control, kDefaultStandard);
        LoadPageDefaults(control, kDefaultManufacturing);
      }
    }
  }
  CheckNoSubmitIf();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  tools::Bytes package(4 + size);
  SetHiiPackageHeader(package.data(), static_cast<UINT32>(package.size()), EFI_HII_PACKAGE_FORMS);
  if (size != 0) std::memcpy(package.data() + 4, data, size);
  tools::Bytes list = tools::PackageListBuilder(kListGuid).AddRaw(package).Build();

  fuzzboot::SetStoreSeed(SeedStore);
  fuzzboot::RunInput([&] {
    if (EFI_ERROR(LocateHiiProtocols())) return;
    EFI_HII_HANDLE handle = nullptr;
    if (EFI_ERROR(HiiDatabaseProtocol->NewPackageList(
            HiiDatabaseProtocol, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle)))
      return;
    if (!EFI_ERROR(ParseAllFormPackages())) {
      BuildVariableCache(&VariableCache, nullptr);
      EvaluateEverything();
    }
    HiiDatabaseProtocol->RemovePackageList(HiiDatabaseProtocol, handle);
  });
  return 0;
}
