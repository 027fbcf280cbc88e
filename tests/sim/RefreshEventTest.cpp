// A question with a REFRESH_ID event group: when another driver signals the group, the engine
// re-reads the question's value from its storage into the value cache, and a callback question's
// driver is then told of the change.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/IfrParser.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/variables/VariableStore.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakeConfigAccess.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiDatabase.h"

namespace {

// The four GUIDs differ in their last byte alone (D3 to D6), but each names a different thing: the
// form set, the variable's storage, the event group and the fake driver's vendor GUID. Keep them
// distinct, since SensorVariableIndex finds its record by kStore.
constexpr EFI_GUID kFormSet = {0x7E5F0C21, 0x1D44, 0x4A90, {0x8B, 0x35, 0x61, 0x0E, 0xA9, 0x2C, 0x47, 0xD3}};
constexpr EFI_GUID kStore = {0x7E5F0C21, 0x1D44, 0x4A90, {0x8B, 0x35, 0x61, 0x0E, 0xA9, 0x2C, 0x47, 0xD4}};
constexpr EFI_GUID kGroup = {0x7E5F0C21, 0x1D44, 0x4A90, {0x8B, 0x35, 0x61, 0x0E, 0xA9, 0x2C, 0x47, 0xD5}};
constexpr EFI_GUID kVendor = {0x7E5F0C21, 0x1D44, 0x4A90, {0x8B, 0x35, 0x61, 0x0E, 0xA9, 0x2C, 0x47, 0xD6}};
// Seeding, the form's variable store and the later SetVariable calls all use this one value,
// because UEFI refuses to rewrite an existing variable with other attributes.
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// A sensor reading that its driver updates, shown by a numeric question that refreshes on kGroup.
tools::Bytes SensorPackageList(UINT8 flags = EFI_IFR_FLAG_READ_ONLY) {
  // Order matters in this stream. The numeric is built with its scope open, so the refresh opcode
  // that follows lies inside it and belongs to that question; the three End calls then close
  // numeric, form and form set from the inside out. The string ids used here (2 to 5) must match
  // those set in the English package below.
  tools::IfrBuilder ifr;
  ifr.FormSet(kFormSet, 2, 3, {gEfiHiiPlatformSetupFormsetGuid});  // only setup formsets are shown
  ifr.VarStoreEfi(1, kStore, kAttributes, 1, "Sensor");
  ifr.Form(1, 2);
  ifr.Numeric({.prompt = 4, .help = 5, .questionId = 0x100, .varStoreId = 1, .varStoreInfo = 0, .flags = flags},
              EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1, true);
  ifr.RefreshId(kGroup);
  ifr.End();  // numeric
  ifr.End();  // form
  ifr.End();  // formset
  tools::StringPackageBuilder en("en-US");
  en.Set(1, u"English").Set(2, u"Sensors").Set(3, u"").Set(4, u"Temperature").Set(5, u"");
  return tools::PackageListBuilder(kFormSet).Add(ifr.FormsPackage()).Add(en.Package()).Build();
}

UINT32 SensorVariableIndex() {
  // Takes the first record whose GUID is kStore. UINT32_MAX means none was found, so callers
  // assert against it before they use the index with GetCachedValue.
  for (UINT32 i = 0; i < GetVariableCount(); i++) {
    const SetupVariableRecord* record = GetVariableRecord(i);
    if (record != nullptr && record->Guid == kStore) return i;
  }
  return UINT32_MAX;
}

TEST(RefreshEvent, SignallingTheGroupRereadsTheQuestion) {
  // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/fwsetup-refresh-XXXXXX";
  std::string state = mkdtemp(pattern);
  hosted::PlatformOptions options;
  options.stateDir = state;
  driverboot::Start(options);
  const UINT8 first = 40, second = 41;
  // Seeded before the boot, so that building the cache finds 40 and the later 41 can be told from
  // it.
  hosted::variables::Seed(kStore, u"Sensor", kAttributes, &first, 1);

  // A failed ASSERT inside the lambda returns from the lambda alone; the check of how the boot
  // ended and the cleanup after it still run.
  hosted::BootEnd end = hosted::RunBoot([&] {
    ASSERT_EQ(sim::StartDriver("demo").status, EFI_SUCCESS);
    tools::Bytes list = SensorPackageList();
    EFI_HII_HANDLE handle = nullptr;
    ASSERT_EQ(HiiDatabaseProtocol->NewPackageList(
                  HiiDatabaseProtocol, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle),
              EFI_SUCCESS);
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    UINT32 index = SensorVariableIndex();
    ASSERT_NE(index, UINT32_MAX);
    UINT8 cached = 0;
    ASSERT_EQ(GetCachedValue(index, 0, 1, &cached, FALSE), EFI_SUCCESS);
    // The starting point: with 40 proven to be in the cache, a 41 seen later must have arrived
    // after this line.
    ASSERT_EQ(cached, first);

    // The sensor's driver stores a new reading and tells the group.
    EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
    ASSERT_EQ(PlatformServices.RuntimeServices->SetVariable(u"Sensor", &kStore, kAttributes, 1, &second), EFI_SUCCESS);
    EFI_EVENT signal = nullptr;
    // An event created with kGroup joins that group, and signalling one member signals every event
    // in it. This is how the test reaches the engine's event without holding its handle. The empty
    // callback is there because EVT_NOTIFY_SIGNAL requires a notify function.
    ASSERT_EQ(bs->CreateEventEx(
                  EVT_NOTIFY_SIGNAL, TPL_CALLBACK, [](EFI_EVENT, VOID*) EFIAPI {}, nullptr, &kGroup, &signal),
              EFI_SUCCESS);
    ASSERT_EQ(bs->SignalEvent(signal), EFI_SUCCESS);
    bs->CloseEvent(signal);

    ASSERT_EQ(GetCachedValue(index, 0, 1, &cached, FALSE), EFI_SUCCESS);
    EXPECT_EQ(cached, second);
  });
  EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
  driverboot::Stop();
  std::filesystem::remove_all(state);
}

// The sensor's driver stores a new reading and tells the group.
void StoreReadingAndSignal(UINT8 reading) {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  // The assertions here return from this helper only, so after a failure the calling test goes on
  // to its own checks.
  ASSERT_EQ(PlatformServices.RuntimeServices->SetVariable(u"Sensor", &kStore, kAttributes, 1, &reading), EFI_SUCCESS);
  EFI_EVENT signal = nullptr;
  ASSERT_EQ(bs->CreateEventEx(
                EVT_NOTIFY_SIGNAL, TPL_CALLBACK, [](EFI_EVENT, VOID*) EFIAPI {}, nullptr, &kGroup, &signal),
            EFI_SUCCESS);
  ASSERT_EQ(bs->SignalEvent(signal), EFI_SUCCESS);
  bs->CloseEvent(signal);
}

TEST(RefreshEvent, ACallbackQuestionsDriverIsCalledWithTheReadingAndMayAnswerForIt) {
  driverboot::Start();
  const UINT8 first = 40, second = 41;
  hosted::variables::Seed(kStore, u"Sensor", kAttributes, &first, 1);
  struct Call {
    EFI_BROWSER_ACTION action;
    EFI_QUESTION_ID question;
    UINT8 type;
    UINT8 value;
  };
  std::vector<Call> calls;

  hosted::BootEnd end = hosted::RunBoot([&] {
    ASSERT_EQ(sim::StartDriver("demo").status, EFI_SUCCESS);
    fakes::FakeConfigAccess driver(kStore, u"Sensor", fakes::FakeConfigAccess::Store::Buffer, kVendor);
    // Installed before the package list is added, because the list is registered under this
    // driver's handle.
    ASSERT_EQ(driver.Install(), EFI_SUCCESS);
    // The driver shows readings in steps of ten.
    driver.onCallback = [&](EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type, EFI_IFR_TYPE_VALUE* value,
                            EFI_BROWSER_ACTION_REQUEST*) {
      // Recorded before the value is rewritten, so the CHANGING entry holds the reading as the
      // driver received it.
      calls.push_back({action, question, type, value->u8});
      // Integer division drops the units: 41 / 10 * 10 = 40. CHANGED leaves the value as it came.
      if (action == EFI_BROWSER_ACTION_CHANGING) value->u8 = static_cast<UINT8>(value->u8 / 10 * 10);
      return EFI_SUCCESS;
    };
    // The argument replaces the default flags, so this question is a callback question and no
    // longer read-only.
    tools::Bytes list = SensorPackageList(EFI_IFR_FLAG_CALLBACK);
    EFI_HII_HANDLE handle = nullptr;
    ASSERT_EQ(
        HiiDatabaseProtocol->NewPackageList(
            HiiDatabaseProtocol, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), driver.Handle(), &handle),
        EFI_SUCCESS);
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    UINT32 index = SensorVariableIndex();
    ASSERT_NE(index, UINT32_MAX);
    // Drops any calls made while the forms were parsed and the cache was built, so that the count
    // of two below covers the signal alone.
    calls.clear();

    StoreReadingAndSignal(second);

    UINT8 cached = 0;
    ASSERT_EQ(GetCachedValue(index, 0, 1, &cached, FALSE), EFI_SUCCESS);
    EXPECT_EQ(cached, 40) << "the driver's answer to the new reading";
    // The seeded reading was 40 too, so the cached value alone would not show that the driver was
    // asked. The recorded calls do: CHANGING with 41, then CHANGED with the 40 it answered.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].action, EFI_BROWSER_ACTION_CHANGING);
    EXPECT_EQ(calls[0].value, second);
    EXPECT_EQ(calls[1].action, EFI_BROWSER_ACTION_CHANGED);
    EXPECT_EQ(calls[1].value, 40);
    for (const Call& call : calls) {
      EXPECT_EQ(call.question, 0x100);
      EXPECT_EQ(call.type, EFI_IFR_TYPE_NUM_SIZE_8);
    }
    // The driver goes before the driver's teardown would ask it about FORM_CLOSE.
    HiiDatabaseProtocol->RemovePackageList(HiiDatabaseProtocol, handle);
    driver.onCallback = nullptr;
  });
  EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
  driverboot::Stop();
}

}  // namespace
