// Speed of the value cache: a rebuild over 100 variables of another driver's varstores, each read
// through configuration routing and the driver's ExtractConfig, and the cached reads that every
// condition and value refresh makes (which must not allocate).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "driver/DriverEntry.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/SetupDataBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiConfigAccess.h"
#include "uefi/Protocol/HiiDatabase.h"

namespace {

constexpr EFI_GUID kStoreGuid = {0x5EED0B04, 0x0002, 0x4002, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr EFI_GUID kVendor = {0x5EED0B04, 0x0003, 0x4003, {1, 2, 3, 4, 5, 6, 7, 10}};
constexpr unsigned kRoutedVariables = 100;
constexpr UINT16 kVariableSize = 64;

// A Config Access driver that answers every request with the request itself and a value of
// kVariableSize bytes, whatever variable it names.
struct EchoDriver {
  EFI_HII_CONFIG_ACCESS_PROTOCOL protocol = {Extract, Route, Callback};
  std::vector<uint8_t> path;
  EFI_HANDLE handle = nullptr;

  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, CONST EFI_STRING Request,
                                   EFI_STRING* Progress, EFI_STRING* Results) {
    std::u16string answer(Request);
    answer += u"&VALUE=";
    // Two hex digits for each byte, so 128 digits for the 64 bytes.
    for (unsigned k = 0; k < 2u * kVariableSize; ++k) answer += static_cast<char16_t>(u'0' + k % 10);
    *Progress = Request + std::char_traits<char16_t>::length(Request);
    void* memory = nullptr;
    // Pool memory, because the caller of ExtractConfig is the one who frees the results; the size
    // has room for the terminator and two bytes per character.
    hosted::BootServices()->AllocatePool(EfiBootServicesData, (answer.size() + 1) * 2, &memory);
    std::memcpy(memory, answer.c_str(), (answer.size() + 1) * 2);
    *Results = static_cast<EFI_STRING>(memory);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, CONST EFI_STRING, EFI_STRING*) {
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                    EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    return EFI_UNSUPPORTED;
  }
};

// Built and torn down on each call of a benchmark function, outside the timed loop. The
// destructor's body runs before the members go, so the driver and the table outlive the engine's
// unload.
struct Fixture {
  EchoDriver driver;
  // Holds the bytes that SetupData.VariableTable points into, so it must not be resized or freed
  // while the engine is in use.
  tools::Bytes setupData;

  // Starts a boot with the driver installed and a variable table whose first kRoutedVariables
  // records (index 0, then 16 on, outside the engine ranges) belong to the driver.
  Fixture() {
    EFI_SYSTEM_TABLE* st = hosted::PlatformStart(hosted::PlatformOptions());
    EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
    PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
    LocateHiiProtocols();

    // A vendor node of 20 bytes: a 4-byte header, whose length field is 20, and the 16-byte GUID
    // copied in behind it. The end node closes the path.
    driver.path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
    driver.path.resize(20);
    std::memcpy(driver.path.data() + 4, &kVendor, sizeof kVendor);
    driver.path.insert(driver.path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    // The device path and the Config Access protocol go on one new handle. The package list is
    // then registered with that handle, which ties the HII handle to this driver.
    st->BootServices->InstallMultipleProtocolInterfaces(&driver.handle, &gEfiDevicePathProtocolGuid, driver.path.data(),
                                                        &gEfiHiiConfigAccessProtocolGuid, &driver.protocol, nullptr);
    tools::Bytes list = tools::PackageListBuilder(kStoreGuid).Build();
    EFI_HII_HANDLE hii = nullptr;
    HiiDatabaseProtocol->NewPackageList(
        HiiDatabaseProtocol, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), driver.handle, &hii);

    tools::SetupDataDescription description;
    std::vector<unsigned> routed;
    // Runs until 100 variables outside the engine's own are found. The engine's indices get a
    // record too, because a record's place in the table is its index, but they are not given the
    // driver's HII handle.
    for (unsigned i = 0; routed.size() < kRoutedVariables; ++i) {
      std::string name = "Store" + std::to_string(i);
      description.variables.push_back(
          {.guid = kStoreGuid, .name = std::u16string(name.begin(), name.end()), .size = kVariableSize});
      if (!IsEngineVariable(i, nullptr)) routed.push_back(i);
    }
    tools::SetupDataPlacement placement;
    setupData = tools::BuildSetupData(description, &placement);
    SetupData.VariableTable = setupData.data() + placement.variableTable;
    // Done after the table is built and SetupData points at it, since GetVariableRecord looks the
    // records up there.
    for (unsigned i : routed) GetVariableRecord(i)->HiiHandle = reinterpret_cast<UINT64>(hii);
  }
  ~Fixture() {
    hosted::RunBoot([] { UnloadSetupEngine(PlatformServices.ImageHandle); });
    hosted::PlatformStop();
  }
};

void BM_BuildVariableCacheRouted(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    // From the second pass on, the cache of the pass before is handed in, so the time includes
    // replacing it.
    EFI_STATUS status = BuildVariableCache(&VariableCache, nullptr);
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations() * kRoutedVariables);
  unsigned filled = 0;
  // Counts the entries that hold the full 64 bytes after the last rebuild, so that the table shows
  // whether the reads brought data.
  for (UINTN i = 0; i < VariableSetCount(VariableCache); ++i) filled += VariableCache[i].Size == kVariableSize;
  state.counters["routed_entries_read"] = filled;
}
BENCHMARK(BM_BuildVariableCacheRouted)->Unit(benchmark::kMillisecond);

unsigned gAllocations = 0;
EFI_ALLOCATE_POOL gRealAllocatePool = nullptr;
// Stands in for the boot services' AllocatePool during the timed reads: counts the call and passes
// it on unchanged.
EFI_STATUS EFIAPI CountingAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  ++gAllocations;
  return gRealAllocatePool(Type, Size, Buffer);
}

// Range(0): the variable read; 1 is the platform language, which is matched against the language
// table on every read.
void BM_GetCachedValue(benchmark::State& state) {
  Fixture fixture;
  BuildVariableCache(&VariableCache, nullptr);
  UINT32 index = static_cast<UINT32>(state.range(0));
  UINT8 value[4] = {1, 2, 3, 4};
  // Variable 1 is filled with a language code below, so in that case the four bytes go to variable
  // 0 instead.
  SetCachedValueQuiet(index == 1 ? 0 : index, 8, sizeof value, value);
  if (index == 1) {
    // A cached code and a nine-row table, the code in the last row.
    static char codes[9][8] = {"en-US", "fr-FR", "de-DE", "es-ES", "it-IT", "pt-BR", "ru-RU", "zh-Hans", "ja-JP"};
    // Static, like the codes, because LanguageTable keeps a pointer to the rows.
    static LanguageEntry rows[9];
    for (unsigned r = 0; r < 9; ++r) rows[r] = {codes[r], nullptr, nullptr, 0};
    LanguageTable = {9, rows};
    // Six bytes hold the five characters of the code and its terminator.
    VariableCache[1].Buffer = static_cast<UINT8*>(AllocateZeroedBuffer(6));
    std::memcpy(VariableCache[1].Buffer, "ja-JP", 6);
    VariableCache[1].Size = 6;
  }
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  // The hook goes in after the cache and the language table are ready, so that the set-up's own
  // allocations are not counted.
  gRealAllocatePool = bs->AllocatePool;
  bs->AllocatePool = CountingAllocatePool;
  gAllocations = 0;
  for (auto _ : state) {
    UINT8 out[4];
    // The language code starts at offset 0; the other case reads back the bytes planted at offset
    // 8.
    EFI_STATUS status = GetCachedValue(index, index == 1 ? 0 : 8, sizeof out, out, FALSE);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(out);
  }
  // The real function must be back before the fixture's destructor unloads the engine and stops
  // the platform.
  bs->AllocatePool = gRealAllocatePool;
  // A total over all the timed reads, not a figure per read: anything above 0 means that a read
  // allocated.
  state.counters["pool_allocations"] = gAllocations;
  LanguageTable = {};
}
BENCHMARK(BM_GetCachedValue)->Arg(0)->Arg(1);

}  // namespace
