// Varstore variables read and written as configuration strings through the running platform's
// routing and scriptable Config Access drivers; the response checks; the browser merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/ConfigAccess.h"
#include "engine/session/Callbacks.h"
#include "platform/Platform.h"
#include "platform/core/Text.h"
#include "platform/hii/ConfigRouting.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakeConfigAccess.h"
#include "tools/lib/PackageListBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/FormBrowser2.h"
#include "uefi/Protocol/HiiDatabase.h"

namespace {

using fakes::FakeConfigAccess;
using Store = FakeConfigAccess::Store;

constexpr EFI_GUID kBoardGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// Hex digits of this GUID and of the vendor path spell "cafe" and "speed"-free text.
constexpr EFI_GUID kCafeGuid = {0x00CAFE00, 0xCAFE, 0xCAFE, {0xCA, 0xFE, 0xCA, 0xFE, 0xCA, 0xFE, 0xCA, 0xFE}};
constexpr EFI_GUID kFanGuid = {0x5432122D, 0xD034, 0x49D2, {0xA6, 0xDE, 0x65, 0xA8, 0x29, 0xEB, 0x4C, 0x74}};
// Differs from kVendorFan in its first field, so a board driver and a fan driver installed in the
// same test do not share a vendor GUID.
constexpr EFI_GUID kVendorBoard = {0xA0A0A0A0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kVendorFan = {0xB0B0B0B0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kVendorCafe = {0xCAFECAFE, 0xCAFE, 0xCAFE, {0xCA, 0xFE, 0xCA, 0xFE, 0xCA, 0xFE, 0xCA, 0xFE}};

// Comparisons go through UTF-8 so that a failed expectation prints readable text. The conversion
// gets a bare pointer, so text after an embedded NUL would not be compared.
std::string Narrow(const std::u16string& text) { return hosted::Utf16ToUtf8(text.c_str()); }

// Upper-case hex of the bytes, last byte first.
std::u16string ReversedHex(const std::vector<uint8_t>& bytes) {
  // A VALUE is written as one number with its highest byte first, while the bytes lie in memory
  // lowest first. {0xCD, 0xAB} therefore gives "ABCD". The loop tests k before lowering it, so it
  // ends at zero without wrapping, and no bytes give an empty string.
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out;
  for (size_t k = bytes.size(); k-- > 0;) {
    out += kDigits[bytes[k] >> 4];
    out += kDigits[bytes[k] & 15];
  }
  return out;
}

// The length test has to come first: with a tail longer than the text the subtraction would wrap
// and compare would throw.
bool EndsWith(const std::u16string& text, const std::u16string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A Config Access driver that answers every ExtractConfig with a fixed text, for responses that
// the real storage drivers never give.
class ScriptedResponder {
 public:
  // Builds a vendor node of 20 bytes, a 4-byte header plus the 16-byte GUID, followed by a 4-byte
  // end node. Install registers pointers into path_ and instance_, so neither may change or move
  // while the driver is installed.
  explicit ScriptedResponder(const EFI_GUID& vendor) {
    path_ = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
    path_.resize(20);
    std::memcpy(path_.data() + 4, &vendor, sizeof vendor);
    path_.insert(path_.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    instance_.protocol = {Extract, Route, Callback};
    instance_.self = this;
  }
  // A handle exists only after a successful Install, and the boot services can be called only
  // while the platform runs, so both are tested before the interfaces are taken back.
  ~ScriptedResponder() {
    if (handle_ && hosted::PlatformRunning())
      hosted::BootServices()->UninstallMultipleProtocolInterfaces(handle_, &gEfiDevicePathProtocolGuid, path_.data(),
                                                                  &gEfiHiiConfigAccessProtocolGuid, &instance_.protocol,
                                                                  nullptr);
  }
  // handle_ is still null here, which makes the boot services create a new handle and store it for
  // Publish and for the destructor.
  EFI_STATUS Install() {
    return hosted::BootServices()->InstallMultipleProtocolInterfaces(&handle_, &gEfiDevicePathProtocolGuid,
                                                                     path_.data(), &gEfiHiiConfigAccessProtocolGuid,
                                                                     &instance_.protocol, nullptr);
  }
  EFI_HANDLE Handle() const { return handle_; }
  // Gives the GUID, NAME and PATH part that a well-formed answer from this driver starts with.
  // Tests append their own elements to it or damage it on purpose.
  std::u16string Header(const EFI_GUID& guid, const char16_t* name) const {
    return hosted::config::ConfigHeader(guid, name, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path_.data()));
  }

  // Read anew at every Extract call, so a test can install the driver once and change the answer
  // between reads.
  std::u16string answer;
  std::vector<std::u16string> requests;

 private:
  // The protocol must stay the first member: Extract gets a pointer to it and casts that to the
  // whole Instance to find its responder.
  struct Instance {
    EFI_HII_CONFIG_ACCESS_PROTOCOL protocol;
    ScriptedResponder* self;
  };
  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, CONST EFI_STRING Request,
                                   EFI_STRING* Progress, EFI_STRING* Results) {
    ScriptedResponder* self = reinterpret_cast<const Instance*>(This)->self;
    self->requests.push_back(Request ? Request : u"");
    *Progress = Request;
    // The answer is handed over in pool memory because the receiver of Results frees it. The size
    // is counted in bytes and includes the terminating NUL, hence one unit more than the text and
    // two bytes per unit.
    void* memory = nullptr;
    hosted::BootServices()->AllocatePool(EfiBootServicesData, (self->answer.size() + 1) * 2, &memory);
    std::memcpy(memory, self->answer.c_str(), (self->answer.size() + 1) * 2);
    *Results = static_cast<EFI_STRING>(memory);
    return EFI_SUCCESS;
  }
  // Writes are refused, so this driver serves read tests only; tests that write use
  // FakeConfigAccess.
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, CONST EFI_STRING, EFI_STRING*) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                    EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    return EFI_UNSUPPORTED;
  }
  std::vector<uint8_t> path_;
  EFI_HANDLE handle_ = nullptr;
  Instance instance_;
};

class ConfigAccessTest : public ::testing::Test {
 protected:
  // Every test gets a freshly started driver boot. If the HII database is not found, the ASSERT
  // ends the setup and the test body does not run, so db is valid wherever Publish uses it.
  void SetUp() override {
    EFI_SYSTEM_TABLE* st = driverboot::Start();
    VOID* found = nullptr;
    ASSERT_EQ(st->BootServices->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &found), EFI_SUCCESS);
    db = static_cast<EFI_HII_DATABASE_PROTOCOL*>(found);
  }
  void TearDown() override { driverboot::Stop(); }

  // A package list owned by the driver handle, as the driver would publish its forms (each list
  // with a GUID of its own).
  EFI_HII_HANDLE Publish(EFI_HANDLE driver, EFI_GUID listGuid) {
    // The GUID is a copy, so the caller's constant stays as it is. The running count is added to
    // its last byte: the first list made from kBoardGuid ends in 0xAA instead of 0xA9, the second
    // in 0xAB.
    listGuid.Data4[7] = static_cast<UINT8>(listGuid.Data4[7] + ++published);
    tools::Bytes list = tools::PackageListBuilder(listGuid).Build();
    EFI_HII_HANDLE handle = nullptr;
    // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a
    // value. On failure the caller gets whatever is in handle, null at first.
    EXPECT_EQ(
        db->NewPackageList(db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), driver, &handle),
        EFI_SUCCESS);
    return handle;
  }

  static SetupVariableRecord Record(const EFI_GUID& guid, const char16_t* name, UINT16 size, EFI_HII_HANDLE handle,
                                    UINT32 flags = 0) {
    // Zeroing the record first also terminates the name, because the copy below leaves out the
    // NUL. The name must fit into record.Name with room for that NUL.
    SetupVariableRecord record{};
    record.Guid = guid;
    std::memcpy(record.Name, name, std::char_traits<char16_t>::length(name) * 2);
    record.Size = size;
    record.Flags = flags;
    // The record keeps the handle as a 64-bit number, which is why it is cast here and not
    // assigned.
    record.HiiHandle = reinterpret_cast<UINT64>(handle);
    return record;
  }

  // Copies the bytes out and frees the pool buffer. Only the local copy of the pointer is cleared,
  // so the caller must not use its own pointer afterwards, and must have checked that the read
  // succeeded before calling.
  static std::vector<uint8_t> Take(UINT8* buffer, size_t size) {
    std::vector<uint8_t> bytes(buffer, buffer + size);
    FreePoolAndClear(&buffer);
    return bytes;
  }

  EFI_HII_DATABASE_PROTOCOL* db = nullptr;
  int published = 0;
};

// ---- buffer varstores --------------------------------------------------------------------------

TEST_F(ConfigAccessTest, BoardStorageOf81BytesIsReadWithWidth51AndWrittenWith162Digits) {
  FakeConfigAccess board(kBoardGuid, u"Setup", Store::Buffer, kVendorBoard);
  // The bytes run 1, 4, 7 up to 241 without a repeat, so a shifted or reversed read cannot pass by
  // chance.
  for (int i = 0; i < 81; ++i) board.buffer.push_back(static_cast<uint8_t>(i * 3 + 1));
  ASSERT_EQ(board.Install(), EFI_SUCCESS);
  SetupVariableRecord record = Record(kBoardGuid, u"Setup", 81, Publish(board.Handle(), kBoardGuid));

  UINT8* value = nullptr;
  ASSERT_EQ(ReadVariableViaConfig(&record, &value, 0, 81), EFI_SUCCESS);
  EXPECT_EQ(Take(value, 81), board.buffer);
  ASSERT_EQ(board.log.size(), 1u);
  // OFFSET and WIDTH are hexadecimal without leading zeros: 81 bytes is 0x51. A read request
  // carries no VALUE.
  EXPECT_EQ(Narrow(board.log[0].text), Narrow(board.Header() + u"&OFFSET=0&WIDTH=51"));

  std::vector<uint8_t> changed(81);
  // Runs from 0xF0 down to 0xA0, different from the stored pattern, so the last check shows that
  // the write really reached the storage.
  for (int i = 0; i < 81; ++i) changed[i] = static_cast<uint8_t>(0xF0 - i);
  ASSERT_EQ(WriteVariableViaConfig(&record, changed.data(), changed.size()), EFI_SUCCESS);
  ASSERT_EQ(board.log.size(), 2u);
  // A reference into the log, which stays valid because no further driver call is made in this
  // test.
  const std::u16string& written = board.log[1].text;
  std::u16string prefix = board.Header() + u"&OFFSET=0&WIDTH=51&VALUE=";
  ASSERT_EQ(Narrow(written.substr(0, prefix.size())), Narrow(prefix));
  // Two digits for each of the 81 bytes, with leading zeros kept and nothing after them.
  EXPECT_EQ(written.size() - prefix.size(), 162u);
  // The last byte leads, so the text starts with A0A1 and ends with F0.
  EXPECT_EQ(Narrow(written.substr(prefix.size())), Narrow(ReversedHex(changed)));
  EXPECT_EQ(board.buffer, changed);
}

TEST_F(ConfigAccessTest, ShortValueIsZeroFilledToTheRecordSize) {
  ScriptedResponder driver(kVendorBoard);
  ASSERT_EQ(driver.Install(), EFI_SUCCESS);
  SetupVariableRecord record = Record(kBoardGuid, u"Setup", 6, Publish(driver.Handle(), kBoardGuid));
  // WIDTH announces six bytes but the digits cover two. Read from the right, "01" is byte 0 and
  // "02" is byte 1, and the four bytes without digits must come back as zero, not as leftover pool
  // contents.
  driver.answer = driver.Header(kBoardGuid, u"Setup") + u"&OFFSET=0&WIDTH=6&VALUE=0201";
  UINT8* value = nullptr;
  ASSERT_EQ(ReadVariableViaConfig(&record, &value, 0, 6), EFI_SUCCESS);
  EXPECT_EQ(Take(value, 6), (std::vector<uint8_t>{0x01, 0x02, 0, 0, 0, 0}));
}

TEST_F(ConfigAccessTest, IncompleteResponsesFailWithNotFoundAndHandNothingOut) {
  ScriptedResponder driver(kVendorBoard);
  ASSERT_EQ(driver.Install(), EFI_SUCCESS);
  SetupVariableRecord record = Record(kBoardGuid, u"Setup", 4, Publish(driver.Handle(), kBoardGuid));
  std::u16string header = driver.Header(kBoardGuid, u"Setup");
  // Each answer breaks one thing: the value is missing, stands too early, PATH is cut out of the
  // header, an ampersand precedes GUID, or there is no text at all. The driver itself reports
  // success each time, so the failure has to come from the engine's look at the text.
  struct Case {
    const char* what;
    std::u16string answer;
  } cases[] = {
      {"no VALUE", header + u"&OFFSET=0&WIDTH=4"},
      {"VALUE before OFFSET", header + u"&VALUE=01020304&OFFSET=0&WIDTH=4"},
      {"no PATH", header.substr(0, header.find(u"&PATH=")) + u"&OFFSET=0&WIDTH=4&VALUE=01020304"},
      {"wrong start", u"&" + header + u"&OFFSET=0&WIDTH=4&VALUE=01020304"},
      {"empty", u""},
  };
  for (const Case& c : cases) {
    driver.answer = c.answer;
    // Reset for each case, so that a null pointer afterwards shows that the failed read left the
    // caller no buffer to free.
    UINT8* value = nullptr;
    EXPECT_EQ(ReadVariableViaConfig(&record, &value, 0, 4), EFI_NOT_FOUND) << c.what;
    EXPECT_EQ(value, nullptr) << c.what;
  }
}

// ---- name/value varstores ----------------------------------------------------------------------

TEST_F(ConfigAccessTest, NameValueSpeedIsReadFromItsOwnerAndWrittenEndingInAmpersand) {
  // A name/value record's header names the value itself.
  FakeConfigAccess fans(kFanGuid, u"Speed", Store::NameValue, kVendorFan);
  fans.values[u"Speed"] = {0x34, 0x12};
  // A decoy whose name ends in the wanted one. Neither the read nor the write may touch it.
  fans.values[u"FanSpeed"] = {0x99, 0x99};
  ASSERT_EQ(fans.Install(), EFI_SUCCESS);
  SetupVariableRecord record =
      Record(kFanGuid, u"Speed", 2, Publish(fans.Handle(), kFanGuid), kVariableFlagNameValueVarstore);

  UINT8* value = nullptr;
  ASSERT_EQ(ReadVariableViaConfig(&record, &value, 0, 2), EFI_SUCCESS);
  EXPECT_EQ(Take(value, 2), (std::vector<uint8_t>{0x34, 0x12}));
  ASSERT_EQ(fans.log.size(), 1u);
  // A name/value request ends in the bare name, without OFFSET, WIDTH or an equals sign.
  EXPECT_TRUE(EndsWith(fans.log[0].text, u"&Speed")) << Narrow(fans.log[0].text);

  const uint8_t changed[] = {0xCD, 0xAB};
  ASSERT_EQ(WriteVariableViaConfig(&record, changed, sizeof changed), EFI_SUCCESS);
  ASSERT_EQ(fans.log.size(), 2u);
  // The bytes CD AB become the number ABCD. Unlike a buffer write, the text has an ampersand after
  // the value, and the test pins it down.
  EXPECT_TRUE(EndsWith(fans.log[1].text, u"&Speed=ABCD&")) << Narrow(fans.log[1].text);
  EXPECT_EQ(fans.values[u"Speed"], (std::vector<uint8_t>{0xCD, 0xAB}));
  EXPECT_EQ(fans.values[u"FanSpeed"], (std::vector<uint8_t>{0x99, 0x99}));
}

TEST_F(ConfigAccessTest, NameValueIsFoundAsItsOwnElementOnly) {
  // The name "cafe" also appears in the GUID= and PATH= digits and inside a longer name.
  ScriptedResponder driver(kVendorCafe);
  ASSERT_EQ(driver.Install(), EFI_SUCCESS);
  SetupVariableRecord record =
      Record(kCafeGuid, u"cafe", 2, Publish(driver.Handle(), kCafeGuid), kVariableFlagNameValueVarstore);
  std::u16string header = driver.Header(kCafeGuid, u"cafe");
  // Guards the test itself: unless the header really contains "cafe" in its digits, the cases
  // below would not show that a match there is passed over.
  ASSERT_NE(header.find(u"cafe"), std::u16string::npos);
  // The name has to match a whole element, from its ampersand to its equals sign. In
  // "&decafe=0005&cafe=0007" the first hit lies inside "decafe" and must be skipped, giving 07 00
  // from the second element. "cafe2" is the same trap with the extra text behind the name. The
  // empty tail leaves a bare header, which CheckConfigResponse accepts for name/value storage, so
  // a missing name has to be noticed separately.
  struct Case {
    const char* what;
    std::u16string tail;
    EFI_STATUS status;
    std::vector<uint8_t> value;
  } cases[] = {
      {"after a longer name", u"&decafe=0005&cafe=0007", EFI_SUCCESS, {0x07, 0x00}},
      {"before a longer name", u"&cafe=0102&cafe2=0304", EFI_SUCCESS, {0x02, 0x01}},
      {"only inside a longer name", u"&decafe=0005", EFI_NOT_FOUND, {}},
      {"absent", u"", EFI_NOT_FOUND, {}},
  };
  for (const Case& c : cases) {
    driver.answer = header + c.tail;
    UINT8* value = nullptr;
    // ASSERT, because Take below would copy from a null pointer if a read expected to succeed had
    // failed.
    ASSERT_EQ(ReadVariableViaConfig(&record, &value, 0, 2), c.status) << c.what;
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(Take(value, 2), c.value) << c.what;
    } else {
      EXPECT_EQ(value, nullptr) << c.what;
    }
  }
}

TEST_F(ConfigAccessTest, WideNameValueTextIsReadAsUnits) {
  FakeConfigAccess names(kFanGuid, u"Label", Store::NameValue, kVendorFan);
  // Six UTF-16 units: three letters and three NULs. The bytes must come back in memory order with
  // the trailing NULs kept, unlike the two-byte values above, whose text reads as a single number.
  std::vector<uint8_t> text = {'H', 0, 'i', 0, '!', 0, 0, 0, 0, 0, 0, 0};  // 12 bytes: a string
  names.values[u"Label"] = text;
  ASSERT_EQ(names.Install(), EFI_SUCCESS);
  SetupVariableRecord record =
      Record(kFanGuid, u"Label", 12, Publish(names.Handle(), kFanGuid), kVariableFlagNameValueVarstore);
  UINT8* value = nullptr;
  ASSERT_EQ(ReadVariableViaConfig(&record, &value, 0, 12), EFI_SUCCESS);
  EXPECT_EQ(Take(value, 12), text);
}

// ---- writes that never leave ---------------------------------------------------------------------

TEST_F(ConfigAccessTest, UndiNvDataIsNeverWrittenButNamesakesAre) {
  // The write is dropped only when GUID and name both match. The name comparison is
  // case-sensitive: the last case differs from the first in one letter, "Nv" for "NV", and is
  // sent.
  struct Case {
    const char* what;
    EFI_GUID guid;
    const char16_t* name;
    bool sent;
  } cases[] = {
      {"the network storage", gUndiNvDataGuid, u"UndiNVData", false},
      {"same name, other GUID", kBoardGuid, u"UndiNVData", true},
      {"same GUID, other name", gUndiNvDataGuid, u"UndiNvData", true},
  };
  for (const Case& c : cases) {
    FakeConfigAccess nic(c.guid, c.name, Store::Buffer, kVendorBoard);
    nic.buffer.assign(4, 0);
    ASSERT_EQ(nic.Install(), EFI_SUCCESS);
    SetupVariableRecord record = Record(c.guid, c.name, 4, Publish(nic.Handle(), c.guid));
    const uint8_t data[] = {1, 2, 3, 4};
    // A dropped write also reports success, so the status cannot tell the cases apart. The
    // driver's log is what shows whether anything was sent.
    EXPECT_EQ(WriteVariableViaConfig(&record, data, sizeof data), EFI_SUCCESS) << c.what;
    EXPECT_EQ(nic.log.size(), c.sent ? 1u : 0u) << c.what;
    // All three cases use kVendorBoard, so this driver leaves before the next one with the same
    // vendor is installed.
    nic.Uninstall();
  }
}

// ---- the in-callback flag and the context ----------------------------------------------------------

TEST_F(ConfigAccessTest, DriverCalledBackFromInsideSeesTheFlagAndItsContext) {
  FakeConfigAccess board(kBoardGuid, u"Setup", Store::Buffer, kVendorBoard);
  board.buffer.assign(8, 0x5A);
  FakeConfigAccess fans(kFanGuid, u"Speed", Store::NameValue, kVendorFan);
  fans.values[u"Speed"] = {0x01, 0x00};
  ASSERT_EQ(board.Install(), EFI_SUCCESS);
  ASSERT_EQ(fans.Install(), EFI_SUCCESS);
  EFI_HII_HANDLE boardHandle = Publish(board.Handle(), kBoardGuid);
  EFI_HII_HANDLE fanHandle = Publish(fans.Handle(), kFanGuid);
  SetupVariableRecord buffer = Record(kBoardGuid, u"Setup", 8, boardHandle);
  SetupVariableRecord nameValue = Record(kFanGuid, u"Speed", 2, fanHandle, kVariableFlagNameValueVarstore);

  // The starting values are ones a correct call does not leave behind. An index of 99, for
  // instance, cannot be mistaken for the expected 0 when the hook did not run or found no context.
  struct Seen {
    int calls = 0;
    bool flag = false;
    EFI_HII_HANDLE context = nullptr;
    UINT32 index = 99;
  } seen;
  // Runs inside the driver's call, the one moment when flag and context can be seen as the driver
  // sees them. Both drivers get a copy of the lambda, but the copies share seen by reference.
  auto watch = [&seen](FakeConfigAccess&, FakeConfigAccess::Call) {
    // What the engine's BrowserCallback would judge a call from this driver by.
    seen.calls++;
    seen.flag = InCallbackFlag != 0;
    const CallbackContext* context = GetCurrentCallbackContext();
    seen.context = context ? context->HiiHandle : nullptr;
    seen.index = context ? context->VariableIndex : 99;
  };
  board.hook = watch;
  fans.hook = watch;

  struct Case {
    const char* what;
    bool nested;  // the engine is already inside another driver's callback
  } cases[] = {{"outside any callback", false}, {"inside a callback", true}};
  for (const Case& c : cases) {
    // Only the flag is set to imitate an outer callback; no context is pushed for it, which is why
    // the depth must be back at 0 in both rounds.
    InCallbackFlag = c.nested ? 1 : 0;
    for (int op = 0; op < 3; ++op) {
      seen = Seen();
      UINT8* value = nullptr;
      const uint8_t data[8] = {};
      // Operation 0 reads the buffer storage, 1 writes it and 2 reads the name/value storage, so
      // both record kinds and both directions are covered. The context must name the package list
      // of the driver being called, the fan's for operation 2.
      EFI_STATUS status = op == 0   ? ReadVariableViaConfig(&buffer, &value, 0, 8)
                          : op == 1 ? WriteVariableViaConfig(&buffer, data, sizeof data)
                                    : ReadVariableViaConfig(&nameValue, &value, 0, 2);
      // Also runs after the write, where value is still null.
      FreePoolAndClear(&value);
      EFI_HII_HANDLE owner = op == 2 ? fanHandle : boardHandle;
      EXPECT_EQ(status, EFI_SUCCESS) << c.what << " op " << op;
      EXPECT_EQ(seen.calls, 1) << c.what << " op " << op;
      EXPECT_TRUE(seen.flag) << c.what << " op " << op;
      EXPECT_EQ(seen.context, owner) << c.what << " op " << op;
      EXPECT_EQ(seen.index, 0u) << c.what << " op " << op;
      // The flag must return to its earlier state: cleared after a call from outside, but still
      // set when the engine was already in a callback. Clearing it regardless would fail the
      // second round.
      EXPECT_EQ(InCallbackFlag != 0, c.nested) << c.what << " op " << op;
      EXPECT_EQ(GetCallbackContextDepth(), 0u) << c.what << " op " << op;
    }
  }
}

TEST_F(ConfigAccessTest, FlagClearedByTheDriverStaysCleared) {
  FakeConfigAccess board(kBoardGuid, u"Setup", Store::Buffer, kVendorBoard);
  board.buffer.assign(2, 0);
  // The driver clears the flag during the call, after it was set to 1 outside. Saving the flag
  // before the call and putting it back afterwards would bring the 1 back and fail this test,
  // although it would pass the previous one.
  board.hook = [](FakeConfigAccess&, FakeConfigAccess::Call) { InCallbackFlag = 0; };
  ASSERT_EQ(board.Install(), EFI_SUCCESS);
  SetupVariableRecord record = Record(kBoardGuid, u"Setup", 2, Publish(board.Handle(), kBoardGuid));
  InCallbackFlag = 1;
  const uint8_t data[] = {1, 2};
  ASSERT_EQ(WriteVariableViaConfig(&record, data, sizeof data), EFI_SUCCESS);
  EXPECT_EQ(InCallbackFlag, 0);
}

// ---- headers -----------------------------------------------------------------------------------

TEST_F(ConfigAccessTest, HeaderIsLowerCaseAndItsNeedFollowsTheSizeRule) {
  FakeConfigAccess board(kBoardGuid, u"Setup", Store::Buffer, kVendorBoard);
  ASSERT_EQ(board.Install(), EFI_SUCCESS);
  // The record has no HII handle; the driver handle passed to BuildConfigHeader supplies the path
  // instead.
  SetupVariableRecord record = Record(kBoardGuid, u"Setup", 8, nullptr);

  UINTN size = 10;
  // The usual two-step call: too small a size gives the error and the size needed in bytes, and no
  // buffer has to exist yet.
  ASSERT_EQ(BuildConfigHeader(nullptr, &size, &record, nullptr, board.Handle()), EFI_BUFFER_TOO_SMALL);
  UINTN pathBytes = board.DevicePathBytes().size();
  // Each byte of path and name becomes two digits of two bytes each, hence the factor 4. The 100
  // covers the rest: "GUID=", "&NAME=" and "&PATH=" are 17 units, the GUID has 32 digits and the
  // NUL is one more, 50 units in all. With a 24-byte path and "Setup" that makes (24 + 10) * 4 +
  // 100 = 236.
  EXPECT_EQ(size, (pathBytes + 2 * 5) * 4 + 100);
  // The filler would show up in the comparison if the header were not terminated.
  std::vector<CHAR16> buffer(size / 2, u'#');
  ASSERT_EQ(BuildConfigHeader(buffer.data(), &size, &record, nullptr, board.Handle()), EFI_SUCCESS);
  std::u16string header(buffer.data());
  EXPECT_EQ(Narrow(header), Narrow(board.Header()));
  // Only the digits behind each tag are examined, because the tags contain capitals from A to F
  // themselves. PATH is the last element, so no ampersand is found after it and min limits the end
  // to the header's length.
  for (const char16_t* element : {u"GUID=", u"&NAME=", u"&PATH="}) {
    size_t start = header.find(element) + std::char_traits<char16_t>::length(element);
    size_t end = std::min(header.find(u'&', start), header.size());
    EXPECT_EQ(header.substr(start, end - start).find_first_of(u"ABCDEF"), std::u16string::npos) << Narrow(element);
  }
  EXPECT_EQ(header.size() * 2 + 2, size) << "the rule leaves no slack";

  // size is both input and output, so it is set to the buffer's real capacity again before the
  // next call.
  size = sizeof(CHAR16) * buffer.size();
  // An explicit name takes precedence over the record's. "Other" has five letters like "Setup", so
  // the same buffer is large enough. Each unit is written high digits first: 'O' is 004f.
  ASSERT_EQ(BuildConfigHeader(buffer.data(), &size, &record, u"Other", board.Handle()), EFI_SUCCESS);
  EXPECT_NE(std::u16string(buffer.data()).find(u"&NAME=004f0074006800650072&"), std::u16string::npos);
}

TEST_F(ConfigAccessTest, HeaderOfAPackageListWithoutDriverPathFails) {
  // A driver handle without a device path has no PATH=.
  EFI_HANDLE bare = nullptr;
  // Serves only as an interface pointer that brings a handle into being. It is static because the
  // handle is not removed in this test and so outlives the body.
  static int marker;
  ASSERT_EQ(hosted::BootServices()->InstallMultipleProtocolInterfaces(&bare, &kVendorBoard, &marker, nullptr),
            EFI_SUCCESS);
  SetupVariableRecord record = Record(kBoardGuid, u"Setup", 8, Publish(bare, kBoardGuid));
  CHAR16* header = nullptr;
  UINTN size = 0;
  // The failure must leave the pointer null, so a caller has nothing to free. The read below meets
  // the same obstacle and must pass it on as an error.
  EXPECT_TRUE(EFI_ERROR(AllocConfigHeader(&record, &header, &size)));
  EXPECT_EQ(header, nullptr);
  UINT8* value = nullptr;
  EXPECT_TRUE(EFI_ERROR(ReadVariableViaConfig(&record, &value, 0, 8)));
  EXPECT_EQ(value, nullptr);
}

// ---- responses, values and strips --------------------------------------------------------------

TEST(ConfigResponse, ElementsMustComeInOrder) {
  // With nameValue false, OFFSET, WIDTH and VALUE must follow the header in that order. With true,
  // GUID, NAME and PATH in order are enough, even with no value behind them. Tags are
  // case-sensitive, so "guid=" is rejected.
  struct Case {
    const char16_t* response;
    bool nameValue;
    EFI_STATUS status;
  } cases[] = {
      {u"GUID=00&NAME=00&PATH=00&OFFSET=0&WIDTH=1&VALUE=00", false, EFI_SUCCESS},
      {u"GUID=00&NAME=00&PATH=00&OFFSET=0&WIDTH=1", false, EFI_NOT_FOUND},
      {u"GUID=00&NAME=00&PATH=00&WIDTH=1&OFFSET=0&VALUE=00", false, EFI_NOT_FOUND},
      {u"GUID=00&PATH=00&NAME=00&OFFSET=0&WIDTH=1&VALUE=00", false, EFI_NOT_FOUND},
      {u"guid=00&NAME=00&PATH=00&OFFSET=0&WIDTH=1&VALUE=00", false, EFI_NOT_FOUND},
      {u"GUID=00&NAME=00&PATH=00&Speed=01", true, EFI_SUCCESS},
      {u"GUID=00&NAME=00&PATH=00", true, EFI_SUCCESS},
      {u"GUID=00&PATH=00&NAME=00", true, EFI_NOT_FOUND},
      {u"GUID=", true, EFI_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckConfigResponse(reinterpret_cast<const CHAR16*>(c.response), c.nameValue), c.status)
        << Narrow(c.response);
  }
  EXPECT_EQ(CheckConfigResponse(nullptr, 0), EFI_NOT_FOUND);
}

TEST(ConfigResponse, ValuesStripAndGrow) {
  // An element runs from its ampersand to the next one or to the end of the text. In the second
  // row both VALUE elements go and the neighbours close up, also when the element stands in the
  // middle; the third row leaves nothing.
  struct Case {
    const char16_t* before;
    const char16_t* after;
  } cases[] = {
      {u"GUID=1&OFFSET=0&WIDTH=4&VALUE=01020304", u"GUID=1&OFFSET=0&WIDTH=4"},
      {u"A&VALUE=1&OFFSET=4&WIDTH=1&VALUE=2&B", u"A&OFFSET=4&WIDTH=1&B"},
      {u"&VALUE=&VALUE=", u""},
      {u"nothing", u"nothing"},
  };
  for (const Case& c : cases) {
    std::u16string text(c.before);
    // The size is given in bytes and includes the terminator.
    StripValueElements(text.data(), (text.size() + 1) * 2);
    // Going through c_str ends the text at the new NUL, since the string object still has its old
    // length.
    EXPECT_EQ(Narrow(std::u16string(text.c_str())), Narrow(c.after));
  }
  // A buffer that ends without a NUL is read no further than its size.
  std::u16string unterminated = u"X&VALUE=12";
  // Exactly ten units, with no terminator behind them. After stripping, the text is one unit long,
  // so its NUL fits inside the buffer.
  std::vector<CHAR16> exact(unterminated.begin(), unterminated.end());
  StripValueElements(exact.data(), exact.size() * 2);
  EXPECT_EQ(exact[0], u'X');
  EXPECT_EQ(exact[1], 0);
}

// ---- the browser's pending data ----------------------------------------------------------------

struct FakeBrowser {
  EFI_FORM_BROWSER2_PROTOCOL protocol{};
  std::u16string pending;  // the elements the browser answers
  std::vector<std::u16string> stored;
};
// The callback is a plain function, so it reaches the current test's browser through this pointer.
FakeBrowser* gBrowser = nullptr;

EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL*, UINTN* Size, EFI_STRING Data, BOOLEAN Retrieve,
                                  const EFI_GUID*, const CHAR16*) {
  // Retrieve chooses the direction: false hands data to the browser, which is recorded here; true
  // asks for the pending elements.
  if (!Retrieve) {
    gBrowser->stored.emplace_back(Data);
    return EFI_SUCCESS;
  }
  // The size is in bytes with the NUL. A caller with too little room learns the need and is
  // expected to call again with a larger buffer.
  UINTN need = (gBrowser->pending.size() + 1) * 2;
  if (*Size < need) {
    *Size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Data, gBrowser->pending.c_str(), need);
  *Size = need;
  return EFI_SUCCESS;
}

TEST_F(ConfigAccessTest, BlockIsMergedIntoTheBrowsersPendingValues) {
  const uint8_t block[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  // No browser protocol is installed yet, so there is nobody to take the data.
  EXPECT_EQ(SetBrowserVariableData(sizeof block, block, &kBoardGuid, u"Setup"), EFI_NOT_FOUND);

  FakeBrowser browser;
  gBrowser = &browser;
  browser.protocol.BrowserCallback = BrowserCallback;
  // Two windows of two bytes, at offsets 0 and 4. Bytes 2 and 3 of the block, 0x33 and 0x44,
  // belong to neither and must not appear in what is stored.
  browser.pending = u"OFFSET=0&WIDTH=2&VALUE=0000&OFFSET=4&WIDTH=2&VALUE=0000";
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(hosted::BootServices()->InstallMultipleProtocolInterfaces(&handle, &gEfiFormBrowser2ProtocolGuid,
                                                                      &browser.protocol, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(SetBrowserVariableData(sizeof block, block, &kBoardGuid, u"Setup"), EFI_SUCCESS);
  ASSERT_EQ(browser.stored.size(), 1u);
  const std::u16string& stored = browser.stored[0];
  // The zeros are replaced by the block's bytes, highest first: 11 22 becomes 2211 and 55 66
  // becomes 6655. The text before these elements is not checked.
  EXPECT_TRUE(EndsWith(stored, u"&OFFSET=0&WIDTH=2&VALUE=2211&OFFSET=4&WIDTH=2&VALUE=6655")) << Narrow(stored);
  gBrowser = nullptr;
}

}  // namespace
