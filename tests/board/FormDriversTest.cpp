// The board's HII drivers in the running platform: "Setup" through the platform's routing, the
// other stores, the recorder's log and fault switches, and the driver that changes its list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/forms/FormDrivers.h"
#include "board/forms/SetupLayout.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Text.h"
#include "platform/hii/ConfigRouting.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiDatabase.h"

namespace {

using namespace board::forms;

std::string Narrow(const std::u16string& text) { return hosted::Utf16ToUtf8(text.c_str()); }

// The value union is packed: its wide members are read through a copy.
uint64_t U64(const EFI_IFR_TYPE_VALUE& value) {
  // Copies the first eight bytes of the union. A narrower value compares correctly only when the
  // rest is zero, so the tests start from a zeroed union.
  uint64_t out;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

// SetUp starts the platform but does not install the form drivers. Each test installs them itself,
// which lets it prepare variables first.
class FormDriversTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  // The drivers are removed first, while the boot services and HII database they are registered
  // with are still running.
  void TearDown() override {
    UninstallFormDrivers();
    driverboot::Stop();
  }
  // Fetches the boot services and both protocols again, because the pointers from an earlier run
  // must not be used after a restart.
  void Start() {
    bs = driverboot::Start()->BootServices;
    void* found = nullptr;
    ASSERT_EQ(bs->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &found), EFI_SUCCESS);
    routing = static_cast<const EFI_HII_CONFIG_ROUTING_PROTOCOL*>(found);
    ASSERT_EQ(bs->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &found), EFI_SUCCESS);
    db = static_cast<const EFI_HII_DATABASE_PROTOCOL*>(found);
  }

  // Builds the GUID, name and device path header that starts a configuration string. The path is
  // read from the driver's own handle, so the driver must be installed first. A null name is for a
  // store without one.
  std::u16string Header(Driver driver, const EFI_GUID& guid, const char16_t* name) {
    void* path = nullptr;
    EXPECT_EQ(bs->HandleProtocol(DriverHandle(driver), &gEfiDevicePathProtocolGuid, &path), EFI_SUCCESS);
    return hosted::config::ConfigHeader(guid, name, static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path));
  }
  // The request is taken by value because ExtractConfig wants a writable string. *results is left
  // as it was when no answer comes back, so check the status before using it.
  EFI_STATUS Extract(std::u16string request, std::u16string* results) {
    EFI_STRING progress = nullptr, out = nullptr;
    EFI_STATUS status = routing->ExtractConfig(routing, request.data(), &progress, &out);
    if (out) {
      *results = out;
      // The answer is allocated for the caller and is freed once copied, whatever the status was.
      bs->FreePool(out);
    }
    return status;
  }
  EFI_STATUS Route(std::u16string config) {
    EFI_STRING progress = nullptr;
    return routing->RouteConfig(routing, config.data(), &progress);
  }
  // The bytes of a "&VALUE=" answer (written last byte first).
  static std::vector<uint8_t> ValueBytes(const std::u16string& results) {
    // The string has to contain a value; the 7 skips "&VALUE=". Only the first one is read, up to
    // the next '&'. For "&VALUE=0309" the pair 03 goes to bytes[1] and 09 to bytes[0], which gives
    // {09, 03}.
    size_t at = results.find(u"&VALUE=");
    std::string hex = Narrow(results.substr(at + 7));
    hex = hex.substr(0, hex.find('&'));
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[bytes.size() - 1 - i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return bytes;
  }
  size_t Count(Driver driver) {  // package lists of the database that belong to the driver's handle
    UINTN size = 0;
    // The first call has no buffer and only reports the bytes needed; the second fills the
    // handles.
    db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, nullptr);
    std::vector<EFI_HII_HANDLE> handles(size / sizeof(EFI_HII_HANDLE));
    db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, handles.data());
    size_t n = 0;
    for (EFI_HII_HANDLE h : handles) {
      EFI_HANDLE owner = nullptr;
      // Counting by owner leaves out lists that belong to the platform or to other drivers.
      if (!EFI_ERROR(db->GetPackageListHandle(db, h, &owner)) && owner == DriverHandle(driver)) ++n;
    }
    return n;
  }
  // The FORMS package of a driver's list, as exported.
  std::vector<uint8_t> ExportedForms(EFI_HII_HANDLE hii) {
    UINTN size = 0;
    db->ExportPackageLists(db, hii, &size, nullptr);
    std::vector<uint8_t> list(size);
    EXPECT_EQ(db->ExportPackageLists(db, hii, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data())),
              EFI_SUCCESS);
    // Packages start after the 20-byte list header, a GUID and a 4-byte length. Each has a 3-byte
    // little-endian length, its own 4-byte header included, then a type byte: 2C 01 00 is 300
    // bytes.
    for (size_t pos = 20; pos + 4 <= list.size();) {
      size_t len = list[pos] | list[pos + 1] << 8 | list[pos + 2] << 16;
      if (list[pos + 3] == EFI_HII_PACKAGE_FORMS) return {list.begin() + pos, list.begin() + pos + len};
      // A zero length would never move pos on, so the walk stops there.
      if (len == 0) break;
      pos += len;
    }
    return {};
  }
  static size_t FormCount(const std::vector<uint8_t>& forms) {
    size_t n = 0;
    // Starts past the package header and steps from opcode to opcode. The low seven bits of the
    // second byte are the length and the top bit marks a scope, so 0x86 means six bytes. A length
    // under 2 cannot hold the opcode header and ends the walk.
    for (size_t pos = 4; pos + 2 <= forms.size() && (forms[pos + 1] & 0x7F) >= 2; pos += forms[pos + 1] & 0x7F)
      n += forms[pos] == EFI_IFR_FORM_OP;
    return n;
  }

  EFI_BOOT_SERVICES* bs = nullptr;
  const EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = nullptr;
  const EFI_HII_DATABASE_PROTOCOL* db = nullptr;
};

TEST_F(FormDriversTest, EveryDriverHasItsHandleListAndAccess) {
  ASSERT_EQ(InstallFormDrivers(), EFI_SUCCESS);
  for (Driver driver : kAllDrivers) {
    SCOPED_TRACE(static_cast<int>(driver));
    ASSERT_NE(DriverHandle(driver), nullptr);
    void* access = nullptr;
    EXPECT_EQ(bs->HandleProtocol(DriverHandle(driver), &gEfiHiiConfigAccessProtocolGuid, &access), EFI_SUCCESS);
    // The handle must carry the very interface that ConfigAccess() returns, since later tests call
    // that one directly.
    EXPECT_EQ(access, ConfigAccess(driver));
    EXPECT_EQ(Count(driver), 1u);
  }
  EXPECT_EQ(InstallFormDrivers(), EFI_SUCCESS);  // a second call adds nothing
  EXPECT_EQ(Count(Driver::Setup), 1u);
}

// The variable is seeded from the defaults only when it is missing.
TEST_F(FormDriversTest, SetupIsSeededOnlyWhenMissing) {
  // The kept case fills the variable with 0x5A, a pattern unlike the defaults, so that overwriting
  // it would show.
  struct Case {
    const char* name;
    std::vector<uint8_t> stored;  // empty: no variable
    std::vector<uint8_t> expected;
  } cases[] = {
      {"missing", {}, SetupStandardDefaults()},
      {"kept", std::vector<uint8_t>(kSetupVariableSize, 0x5A), std::vector<uint8_t>(kSetupVariableSize, 0x5A)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a newly started platform, so a variable from the previous case does not
    // decide this one. The first pass also ends the run begun by SetUp, before any driver was
    // installed.
    UninstallFormDrivers();
    driverboot::Stop();
    Start();
    // Has to come before InstallFormDrivers, which decides at that moment whether the defaults are
    // needed.
    if (!c.stored.empty()) hosted::variables::Seed(gSetupVariableGuid, u"Setup", kSetupVariableAttributes, c.stored);
    ASSERT_EQ(InstallFormDrivers(), EFI_SUCCESS);
    auto found = hosted::variables::Find(gSetupVariableGuid, u"Setup");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->attributes, kSetupVariableAttributes);
    EXPECT_EQ(found->data, c.expected);
  }
}

TEST_F(FormDriversTest, SetupRoundTripThroughRouting) {
  ASSERT_EQ(InstallFormDrivers(), EFI_SUCCESS);
  std::u16string header = Header(Driver::Setup, gSetupVariableGuid, u"Setup");
  std::u16string results;
  // Offsets and widths are hexadecimal: 1c7 is 455 bytes, the whole variable.
  ASSERT_EQ(Extract(header + u"&OFFSET=0&WIDTH=1c7", &results), EFI_SUCCESS);
  EXPECT_EQ(ValueBytes(results), SetupStandardDefaults());

  // Installing the drivers may already have written "Setup", so the log is emptied to leave only
  // the write made by Route.
  hosted::EventLog::Clear();
  ASSERT_EQ(Route(header + u"&OFFSET=4&WIDTH=1&VALUE=01"), EFI_SUCCESS);
  auto stored = hosted::variables::Find(gSetupVariableGuid, u"Setup");
  ASSERT_TRUE(stored);
  // Only the byte at offset 4 may differ from the defaults. A one-byte route has to keep the rest
  // of the variable.
  std::vector<uint8_t> expected = SetupStandardDefaults();
  expected[setup::kFastBoot] = 1;
  EXPECT_EQ(stored->data, expected);
  bool logged = false;
  for (const std::string& line : hosted::EventLog::Lines())
    logged |= line.find("\"variable.set\"") != std::string::npos && line.find("Setup") != std::string::npos;
  EXPECT_TRUE(logged);

  // The next read answers from the variable, and a header alone asks for every byte.
  ASSERT_EQ(Extract(header, &results), EFI_SUCCESS);
  EXPECT_NE(results.find(u"&OFFSET=0&WIDTH=1c7&VALUE="), std::u16string::npos);
  EXPECT_EQ(ValueBytes(results), expected);
}

TEST_F(FormDriversTest, SetupRefusesWhatIsNotItsStorage) {
  ASSERT_EQ(InstallFormDrivers(), EFI_SUCCESS);
  std::u16string header = Header(Driver::Setup, gSetupVariableGuid, u"Setup");
  std::u16string other = Header(Driver::Setup, gSetupVariableGuid, u"SetupX");
  // A copy of the stored bytes, to prove after the loop that none of the refused strings wrote
  // anything.
  std::vector<uint8_t> before = hosted::variables::Find(gSetupVariableGuid, u"Setup")->data;
  // The wrong name gives EFI_NOT_FOUND because no such storage exists. Offset 1c7 is one past the
  // last byte, 1c6, so even a width of 1 does not fit.
  struct Case {
    std::u16string config;
    EFI_STATUS status;
  } cases[] = {
      {other + u"&OFFSET=0&WIDTH=1&VALUE=01", EFI_NOT_FOUND},
      {header + u"&OFFSET=1c7&WIDTH=1&VALUE=01", EFI_INVALID_PARAMETER},  // past the end
      {header + u"&OFFSET=4&WIDTH=1", EFI_INVALID_PARAMETER},             // no value
  };
  for (const Case& c : cases) {
    // The trace starts at "&OFFSET" to leave out the long header, which would hide the part that
    // differs.
    SCOPED_TRACE(Narrow(c.config.substr(c.config.find(u"&OFFSET"))));
    EXPECT_EQ(Route(c.config), c.status);
  }
  EXPECT_EQ(hosted::variables::Find(gSetupVariableGuid, u"Setup")->data, before);
  // A failed write is reported, not taken for success.
  hosted::variables::FailNextSet(EFI_DEVICE_ERROR, u"Setup");
  // The string is valid and succeeds in the round-trip test, so the error can come only from the
  // variable write that was made to fail.
  EXPECT_EQ(Route(header + u"&OFFSET=4&WIDTH=1&VALUE=01"), EFI_DEVICE_ERROR);
}

TEST_F(FormDriversTest, NetworkAndLightingStores) {
  ASSERT_EQ(InstallFormDrivers(), EFI_SUCCESS);
  std::u16string net = Header(Driver::NetworkStack, gNetworkStackVariableGuid, kNetworkVariableName);
  ASSERT_EQ(Route(net + u"&OFFSET=2&WIDTH=1&VALUE=01"), EFI_SUCCESS);
  auto stored = hosted::variables::Find(gNetworkStackVariableGuid, kNetworkVariableName);
  ASSERT_TRUE(stored);
  // The route wrote only the byte at offset 2; the other seven are what the driver had before it.
  EXPECT_EQ(stored->data, (std::vector<uint8_t>{1, 1, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(stored->attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);

  // This store has no name and is addressed by keywords instead of offsets.
  std::u16string light = Header(Driver::Lighting, kLightingFormSetGuid, nullptr);
  std::u16string results;
  ASSERT_EQ(Extract(light + u"&Brightness&Color", &results), EFI_SUCCESS);
  // The answer repeats the header, which is cut off here. It then gives just the two keywords
  // asked for, with values in hexadecimal.
  EXPECT_EQ(Narrow(results.substr(light.size())), "&Brightness=50&Color=00ff8000");
  ASSERT_EQ(Route(light + u"&Brightness=1E&Mode=02"), EFI_SUCCESS);
  ASSERT_EQ(Extract(light, &results), EFI_SUCCESS);
  // A header alone returns all three keywords. Color keeps its value because the route did not
  // name it, and 1E comes back in lower case.
  EXPECT_EQ(Narrow(results.substr(light.size())), "&Brightness=1e&Color=00ff8000&Mode=02");
  EXPECT_EQ(Extract(light + u"&Speed", &results), EFI_NOT_FOUND);
}

TEST_F(FormDriversTest, RecorderLogsCallsAndObeysItsFaults) {
  ASSERT_EQ(InstallFormDrivers(), EFI_SUCCESS);
  const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = ConfigAccess(Driver::Recorder);
  ASSERT_NE(access, nullptr);
  // Zeroed before the two bytes are copied in, so that U64() reads exactly 777.
  EFI_IFR_TYPE_VALUE changed{};
  const uint16_t kChanged = 777;
  std::memcpy(&changed, &kChanged, sizeof kChanged);
  // The switches are matched by question. The first also names CHANGING, so in the second case
  // below the CHANGED call for the same question passes untouched.
  RecorderFaults() = {
      {.question = kRecorderNumeric, .action = EFI_BROWSER_ACTION_CHANGING, .changeValue = true, .value = changed},
      {.question = kRecorderOneOf, .status = EFI_NOT_FOUND},
      {.question = kRecorderAction, .action = EFI_BROWSER_ACTION_CHANGED, .request = EFI_BROWSER_ACTION_REQUEST_SUBMIT},
      {.question = kRecorderCheckbox, .status = EFI_DEVICE_ERROR},
  };
  // Here in is the value handed to the callback and out is what the caller's union holds
  // afterwards. A case that no switch matches must succeed with its value unchanged, as the date
  // does.
  struct Case {
    EFI_BROWSER_ACTION action;
    EFI_QUESTION_ID question;
    UINT8 type;
    uint64_t in;
    EFI_STATUS status;
    uint64_t out;
    EFI_BROWSER_ACTION_REQUEST request;
  } cases[] = {
      {EFI_BROWSER_ACTION_CHANGING, kRecorderNumeric, EFI_IFR_TYPE_NUM_SIZE_16, 5, EFI_SUCCESS, 777, 0},
      {EFI_BROWSER_ACTION_CHANGED, kRecorderNumeric, EFI_IFR_TYPE_NUM_SIZE_16, 777, EFI_SUCCESS, 777, 0},
      {EFI_BROWSER_ACTION_CHANGING, kRecorderOneOf, EFI_IFR_TYPE_NUM_SIZE_8, 2, EFI_NOT_FOUND, 2, 0},
      {EFI_BROWSER_ACTION_CHANGED, kRecorderAction, EFI_IFR_TYPE_ACTION, 0, EFI_SUCCESS, 0,
       EFI_BROWSER_ACTION_REQUEST_SUBMIT},
      {EFI_BROWSER_ACTION_RETRIEVE, kRecorderCheckbox, EFI_IFR_TYPE_BOOLEAN, 1, EFI_DEVICE_ERROR, 1, 0},
      {EFI_BROWSER_ACTION_FORM_OPEN, kRecorderDate, EFI_IFR_TYPE_DATE, 0x07E90101, EFI_SUCCESS, 0x07E90101, 0},
  };
  for (const Case& c : cases) {
    EFI_IFR_TYPE_VALUE value{};
    std::memcpy(&value, &c.in, sizeof c.in);
    // Starts at 99, which no case expects, so the checks prove that the callback sets the request
    // itself, even when it returns an error.
    EFI_BROWSER_ACTION_REQUEST request = 99;
    EXPECT_EQ(access->Callback(access, c.action, c.question, c.type, &value, &request), c.status) << c.question;
    EXPECT_EQ(U64(value), c.out) << c.question;
    EXPECT_EQ(request, c.request) << c.question;
  }
  // An ASSERT, because the loop indexes the log by case. In the first case the log must show 5
  // although the caller's union then held 777.
  ASSERT_EQ(RecorderLog().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(RecorderLog()[i].action, cases[i].action);
    EXPECT_EQ(RecorderLog()[i].question, cases[i].question);
    EXPECT_EQ(RecorderLog()[i].type, cases[i].type);
    EXPECT_EQ(U64(RecorderLog()[i].value), cases[i].in);  // the value as the caller gave it
  }
}

TEST_F(FormDriversTest, RecorderStoreRoundTrip) {
  ASSERT_EQ(InstallFormDrivers(), EFI_SUCCESS);
  std::u16string header = Header(Driver::Recorder, gRecorderFormsetGuid, u"RecorderData");
  // The value is written high byte first, so 0309 puts 09 at offset 2 and 03 at offset 3. Reading
  // it back must give the same order in the store.
  ASSERT_EQ(Route(header + u"&OFFSET=2&WIDTH=2&VALUE=0309"), EFI_SUCCESS);
  EXPECT_EQ(RecorderStore()[2], 0x09);
  EXPECT_EQ(RecorderStore()[3], 0x03);
  std::u16string results;
  ASSERT_EQ(Extract(header + u"&OFFSET=2&WIDTH=2", &results), EFI_SUCCESS);
  EXPECT_EQ(ValueBytes(results), (std::vector<uint8_t>{0x09, 0x03}));
}

TEST_F(FormDriversTest, DynamicDriverChangesItsList) {
  ASSERT_EQ(InstallFormDrivers(), EFI_SUCCESS);
  EXPECT_EQ(FormCount(ExportedForms(HiiHandle(Driver::Dynamic))), 2u);  // menu and one item
  // The call from outside a callback; one more item means one more form, three in all.
  ASSERT_EQ(DynamicAddItem(), EFI_SUCCESS);
  EXPECT_EQ(FormCount(ExportedForms(HiiHandle(Driver::Dynamic))), 3u);

  // From inside its own callback, as the browser calls it.
  const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = ConfigAccess(Driver::Dynamic);
  EFI_IFR_TYPE_VALUE value{};
  EFI_BROWSER_ACTION_REQUEST request = 0;
  // The browser sends CHANGING before a change is accepted, so the item must be added only on the
  // CHANGED call that follows.
  ASSERT_EQ(
      access->Callback(access, EFI_BROWSER_ACTION_CHANGING, kDynamicAddItem, EFI_IFR_TYPE_ACTION, &value, &request),
      EFI_SUCCESS);
  EXPECT_EQ(DynamicItemCount(), 2u);  // CHANGING alone changes nothing
  ASSERT_EQ(
      access->Callback(access, EFI_BROWSER_ACTION_CHANGED, kDynamicAddItem, EFI_IFR_TYPE_ACTION, &value, &request),
      EFI_SUCCESS);
  EXPECT_EQ(DynamicItemCount(), 3u);
  // The menu and three items. The next check shows that the driver still owns one list, so the old
  // one did not stay behind beside it.
  EXPECT_EQ(FormCount(ExportedForms(HiiHandle(Driver::Dynamic))), 4u);
  EXPECT_EQ(Count(Driver::Dynamic), 1u);

  ASSERT_EQ(
      access->Callback(access, EFI_BROWSER_ACTION_CHANGED, kDynamicRemoveList, EFI_IFR_TYPE_ACTION, &value, &request),
      EFI_SUCCESS);
  // Only the list is gone. The driver keeps running without it, and an item cannot be added until
  // a list exists.
  EXPECT_EQ(HiiHandle(Driver::Dynamic), nullptr);
  EXPECT_EQ(Count(Driver::Dynamic), 0u);
  EXPECT_EQ(DynamicAddItem(), EFI_NOT_READY);

  ASSERT_EQ(DynamicAddList(), EFI_SUCCESS);
  EXPECT_EQ(Count(Driver::Dynamic), 1u);
  // The new list starts over with the menu and one item; the three items of the removed list do
  // not come back.
  EXPECT_EQ(FormCount(ExportedForms(HiiHandle(Driver::Dynamic))), 2u);
}

TEST_F(FormDriversTest, UninstallLeavesNothing) {
  ASSERT_EQ(InstallFormDrivers(), EFI_SUCCESS);
  // TearDown uninstalls again after this test, so a second call with nothing installed has to be
  // harmless.
  UninstallFormDrivers();
  for (Driver driver : kAllDrivers) {
    EXPECT_EQ(DriverHandle(driver), nullptr);
    EXPECT_EQ(HiiHandle(driver), nullptr);
  }
  std::u16string results;
  // The access interface goes with the handle, so after an uninstall callers have to expect null
  // here.
  EXPECT_EQ(ConfigAccess(Driver::Setup), nullptr);
}

}  // namespace
