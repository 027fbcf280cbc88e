// Fuzzes the full parse with any bytes as the body of a FORMS package: the package goes into a
// package list of the hosted HII database, every form package is parsed, and the condition state
// of every control of every page is evaluated. Nothing may read outside the package copies.
#include <cstdint>
#include <cstring>
#include <vector>

#include "EngineServices.h"
#include "engine/Conditions.h"
#include "engine/FormsModel.h"
#include "engine/HiiStrings.h"
#include "engine/InitialParse.h"
#include "platform/Platform.h"
#include "tools/lib/PackageListBuilder.h"

namespace {

constexpr EFI_GUID kListGuid = {0x5D0E8A31, 0x6C47, 0x4F12, {0x9B, 0x3E, 0x21, 0xA4, 0x7C, 0x90, 0x5E, 0x13}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  hosted::PlatformStart({});
  EngineServices.SystemTable = PlatformServices.SystemTable = hosted::SystemTable();
  EngineServices.BootServices = PlatformServices.BootServices = hosted::BootServices();
  EngineServices.RuntimeServices = PlatformServices.RuntimeServices = hosted::RuntimeServices();

  tools::Bytes package(4 + size);
  SetHiiPackageHeader(package.data(), static_cast<UINT32>(package.size()), EFI_HII_PACKAGE_FORMS);
  if (size != 0) std::memcpy(package.data() + 4, data, size);
  tools::Bytes list = tools::PackageListBuilder(kListGuid).AddRaw(package).Build();

  hosted::RunBoot([&] {
    if (EFI_ERROR(LocateHiiProtocols())) return;
    EFI_HII_HANDLE handle = nullptr;
    HiiDatabaseProtocol->NewPackageList(HiiDatabaseProtocol,
                                        reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr,
                                        &handle);
    ParseAllFormPackages();
    for (UINT32 p = 0; p < GetPageCount(); p++) {
      UINT32 count = 0;
      if (EFI_ERROR(GetPageControlCount(p, &count))) continue;
      for (UINT32 c = 0; c < count; c++) {
        SetupControlRecord* control = nullptr;
        if (!EFI_ERROR(GetPageControl(p, c, &control))) GetControlConditionState(control);
      }
    }
    FreeParsedTables();
    FreeInitialParseState();
  });
  hosted::PlatformStop();
  return 0;
}
