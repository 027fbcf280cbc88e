// HII Configuration Routing through the running platform, with scriptable Config Access drivers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/hii/ConfigRouting.h"
#include "tests/support/FakeConfigAccess.h"
#include "uefi/Guids.h"

namespace {

using fakes::FakeConfigAccess;
using Store = FakeConfigAccess::Store;

constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kFanGuid = {0x5432122D, 0xD034, 0x49D2, {0xA6, 0xDE, 0x65, 0xA8, 0x29, 0xEB, 0x4C, 0x74}};
constexpr EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// Vendors A and B identify the device paths of the two fixture drivers. None belongs to neither,
// so a header built with it has no owner unless a test installs one.
constexpr EFI_GUID kVendorA = {0xA0A0A0A0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kVendorB = {0xB0B0B0B0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kVendorNone = {0xC0C0C0C0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// Raises only the hex digits a to f. The keywords in a header are upper case already, so they come
// through unchanged.
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - 0x20);
  return text;
}

std::string Narrow(const CHAR16* text) { return text ? hosted::Utf16ToUtf8(text) : std::string("(null)"); }
std::string Narrow(const std::u16string& text) { return hosted::Utf16ToUtf8(text.c_str()); }

// Runs the platform's routing protocol against two fake drivers: setup, which holds a byte buffer
// addressed by OFFSET and WIDTH, and fans, which holds named values. They are installed after the
// platform starts and removed before it stops, because the protocol database they register in
// belongs to the running platform.
class ConfigRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bs = hosted::PlatformStart(hosted::PlatformOptions{})->BootServices;
    void* found = nullptr;
    ASSERT_EQ(bs->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &found), EFI_SUCCESS);
    routing = static_cast<const EFI_HII_CONFIG_ROUTING_PROTOCOL*>(found);
    // The byte at offset n is n + 1, so an expected VALUE can be worked out from the offset alone.
    setup.buffer = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // Values are stored low byte first, so Speed reads as 1234.
    fans.values[u"Speed"] = {0x34, 0x12};
    fans.values[u"Mode"] = {0x02};
    ASSERT_EQ(setup.Install(), EFI_SUCCESS);
    ASSERT_EQ(fans.Install(), EFI_SUCCESS);
  }
  void TearDown() override {
    setup.Uninstall();
    fans.Uninstall();
    hosted::PlatformStop();
  }

  // Header of a storage with a device path VenHw(vendor).
  static std::u16string HeaderFor(const EFI_GUID& guid, const char16_t* name, const EFI_GUID& vendor) {
    // This object is never installed; it only lends its header text. That allows headers for
    // storages and paths that have no driver behind them.
    FakeConfigAccess shape(guid, name, Store::Buffer, vendor);
    return shape.Header();
  }

  // What the routing call gave back, with Progress as an index into the string passed.
  struct Outcome {
    EFI_STATUS status;
    std::string results;
    // -1 means the call left Progress null.
    long progress;
  };
  // Takes a copy because the protocol wants a writable string. Progress points into that copy, so
  // it is turned into an index before the function returns.
  Outcome Extract(std::u16string request) {
    EFI_STRING progress = nullptr, results = nullptr;
    EFI_STATUS status = routing->ExtractConfig(routing, request.data(), &progress, &results);
    Outcome out{status, results ? Narrow(results) : "(null)", progress ? progress - request.data() : -1};
    // The caller owns the results string, so it goes back to the pool once its text has been
    // copied.
    if (results) bs->FreePool(results);
    return out;
  }
  Outcome Route(std::u16string configuration) {
    EFI_STRING progress = nullptr;
    EFI_STATUS status = routing->RouteConfig(routing, configuration.data(), &progress);
    return {status, "", progress ? progress - configuration.data() : -1};
  }

  EFI_BOOT_SERVICES* bs = nullptr;
  const EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = nullptr;
  FakeConfigAccess setup{kSetupGuid, u"Setup", Store::Buffer, kVendorA};
  FakeConfigAccess fans{kFanGuid, u"FanConfig", Store::NameValue, kVendorB};
};

TEST_F(ConfigRoutingTest, InstalledWithDevicePathTextAndCollation) {
  // Asking this one handle, instead of locating each protocol anywhere, proves that they are
  // installed together.
  EFI_HANDLE handle = hosted::config::Handle();
  ASSERT_NE(handle, nullptr);
  for (const EFI_GUID* guid : {&gEfiHiiConfigRoutingProtocolGuid, &gEfiDevicePathToTextProtocolGuid,
                               &gEfiUnicodeCollation2ProtocolGuid, &gEfiUnicodeCollationProtocolGuid}) {
    void* found = nullptr;
    EXPECT_EQ(bs->HandleProtocol(handle, guid, &found), EFI_SUCCESS) << hosted::GuidToString(*guid);
  }
}

// Each request goes to the driver whose device path is PATH; that driver decides on GUID and NAME.
TEST_F(ConfigRoutingTest, RoutesByGuidNameAndPath) {
  struct Case {
    const char* what;
    EFI_GUID guid;
    const char16_t* name;
    EFI_GUID vendor;
    bool upperCase;
    EFI_STATUS status;
    size_t setupCalls, fanCalls;  // requests each driver saw
  };
  // The call counts show who made the decision. With a wrong GUID or NAME the driver at that PATH
  // is still asked and refuses; with an unknown PATH no driver is asked; with the other driver's
  // PATH it is fans that refuses.
  const Case cases[] = {
      {"buffer storage", kSetupGuid, u"Setup", kVendorA, false, EFI_SUCCESS, 1, 0},
      {"upper-case hex", kSetupGuid, u"Setup", kVendorA, true, EFI_SUCCESS, 1, 0},
      {"wrong GUID", kOtherGuid, u"Setup", kVendorA, false, EFI_NOT_FOUND, 1, 0},
      {"wrong NAME", kSetupGuid, u"Setupx", kVendorA, false, EFI_NOT_FOUND, 1, 0},
      {"unknown PATH", kSetupGuid, u"Setup", kVendorNone, false, EFI_NOT_FOUND, 0, 0},
      {"other driver's PATH", kSetupGuid, u"Setup", kVendorB, false, EFI_NOT_FOUND, 0, 1},
  };
  for (const Case& c : cases) {
    for (bool extract : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (extract ? " (extract)" : " (route)"));
      setup.log.clear();
      fans.log.clear();
      std::u16string header = HeaderFor(c.guid, c.name, c.vendor);
      // Skips the five characters of "GUID=" and raises the rest. The results must repeat the
      // header in the case in which it was sent.
      if (c.upperCase) header = u"GUID=" + Upper(header.substr(5));
      // VALUE=0201 writes the bytes 01 and 02 that offsets 0 and 1 already hold, so the route
      // passes do not disturb what later extract rows expect.
      std::u16string text = header + (extract ? u"&OFFSET=0&WIDTH=2" : u"&OFFSET=0&WIDTH=2&VALUE=0201");
      Outcome out = extract ? Extract(text) : Route(text);
      EXPECT_EQ(out.status, c.status);
      // On failure Progress returns to the start of the refused block, which is index 0 as there
      // is only one.
      EXPECT_EQ(out.progress, c.status == EFI_SUCCESS ? static_cast<long>(text.size()) : 0);
      EXPECT_EQ(setup.log.size(), c.setupCalls);
      EXPECT_EQ(fans.log.size(), c.fanCalls);
      if (extract && c.status == EFI_SUCCESS) {
        EXPECT_EQ(out.results, Narrow(header) + "&OFFSET=0&WIDTH=2&VALUE=0201");
      }
      if (extract && c.status != EFI_SUCCESS) { EXPECT_EQ(out.results, "(null)"); }
    }
  }
}

TEST_F(ConfigRoutingTest, MalformedHeaderIsInvalidWithProgressAtTheBlock) {
  std::u16string good = setup.Header() + u"&OFFSET=0&WIDTH=1";
  struct Case {
    std::u16string text;
    long progress;
  };
  // In turn: nothing at all, no GUID, a GUID that is too short, a missing NAME, and a good block
  // followed by one whose PATH is a single digit. substr(5, 32) takes the 32 hex digits of the
  // GUID. In the last row Progress is one past the good block, at the second block's 'G' and not
  // at the '&' before it.
  const Case cases[] = {
      {u"", 0},
      {u"OFFSET=0&WIDTH=1", 0},
      {u"GUID=1234&NAME=00&PATH=00", 0},
      {u"GUID=" + setup.Header().substr(5, 32) + u"&PATH=00", 0},
      {good + u"&GUID=" + setup.Header().substr(5, 32) + u"&NAME=0053&PATH=0", static_cast<long>(good.size() + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    Outcome out = Extract(c.text);
    EXPECT_EQ(out.status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(out.progress, c.progress);
  }
  EFI_STRING progress = nullptr, results = nullptr;
  EXPECT_EQ(routing->ExtractConfig(routing, nullptr, &progress, &results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(routing->RouteConfig(routing, nullptr, &progress), EFI_INVALID_PARAMETER);
}

TEST_F(ConfigRoutingTest, SeveralRequestsAreAnsweredInTurn) {
  // Offsets 4 to 7 hold 05 to 08, and VALUE lists the last byte first, hence 08070605.
  std::u16string first = setup.Header() + u"&OFFSET=4&WIDTH=4";
  std::u16string second = fans.Header() + u"&Speed";
  Outcome out = Extract(first + u"&" + second);
  ASSERT_EQ(out.status, EFI_SUCCESS);
  EXPECT_EQ(out.results, Narrow(first) + "&VALUE=08070605&" + Narrow(second) + "=1234");
  EXPECT_EQ(out.progress, static_cast<long>(first.size() + 1 + second.size()));
  ASSERT_EQ(setup.log.size(), 1u);
  EXPECT_EQ(Narrow(setup.log[0].text), Narrow(first));  // each driver sees only its own block
  ASSERT_EQ(fans.log.size(), 1u);
  EXPECT_EQ(Narrow(fans.log[0].text), Narrow(second));

  // A block nobody owns stops the walk at its 'G'; the blocks before it have been answered.
  std::u16string stray = HeaderFor(kSetupGuid, u"Setup", kVendorNone) + u"&OFFSET=0&WIDTH=1";
  // The refused block sits in the middle, so the call must do two things: drop the answer already
  // collected, and leave the third block unasked. The fans log still has its single entry from the
  // first call.
  out = Extract(first + u"&" + stray + u"&" + second);
  EXPECT_EQ(out.status, EFI_NOT_FOUND);
  EXPECT_EQ(out.progress, static_cast<long>(first.size() + 1));
  EXPECT_EQ(out.results, "(null)");
  EXPECT_EQ(fans.log.size(), 1u);
}

TEST_F(ConfigRoutingTest, DriverFailureKeepsItsProgressWithinTheWholeString) {
  std::u16string first = fans.Header() + u"&Mode";
  std::u16string second = setup.Header() + u"&OFFSET=0&WIDTH=1";
  // Makes the driver fail with Progress 7 characters into its own block. Routing has to add where
  // that block starts in the whole string: the first block's length plus one for the '&'.
  setup.extractFault = {EFI_DEVICE_ERROR, 7};
  Outcome out = Extract(first + u"&" + second);
  EXPECT_EQ(out.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(out.progress, static_cast<long>(first.size() + 1 + 7));

  // A name the name/value driver does not hold: its Progress points at that element's '&'.
  std::u16string request = fans.Header() + u"&Mode&Volts";
  out = Extract(request);
  EXPECT_EQ(out.status, EFI_NOT_FOUND);
  EXPECT_EQ(out.progress, 0);  // routing reports the block, not the element, for NOT_FOUND
  setup.routeFault = {EFI_WRITE_PROTECTED, 3};
  // The first block grows by the four characters "=01&", which is where the 4 in the expected
  // Progress comes from.
  out = Route(first + u"=01&" + second + u"&VALUE=00");
  EXPECT_EQ(out.status, EFI_WRITE_PROTECTED);
  EXPECT_EQ(out.progress, static_cast<long>(first.size() + 4 + 3));
  // There is no rollback: a failure in a later block leaves earlier writes in place.
  EXPECT_EQ(fans.values[u"Mode"], std::vector<uint8_t>{0x01});  // the first block was written
}

TEST_F(ConfigRoutingTest, ValueByteOrderBothWays) {
  // Out: the bytes at OFFSET, last one first.
  Outcome out = Extract(setup.Header() + u"&OFFSET=1&WIDTH=3");
  ASSERT_EQ(out.status, EFI_SUCCESS);
  // Offsets 1 to 3 hold 02, 03 and 04, which come out as 040302.
  EXPECT_EQ(out.results, Narrow(setup.Header()) + "&OFFSET=1&WIDTH=3&VALUE=040302");
  // In: the last two digits are the byte at OFFSET; either case of digits.
  ASSERT_EQ(Route(setup.Header() + u"&OFFSET=5&WIDTH=3&VALUE=A1b2C3").status, EFI_SUCCESS);
  // A1b2C3 is consumed from its end: C3 goes to offset 5, B2 to 6 and A1 to 7.
  EXPECT_EQ(setup.buffer, (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05, 0xC3, 0xB2, 0xA1}));
  // Round trip of the whole storage.
  out = Extract(setup.Header());
  ASSERT_EQ(out.status, EFI_SUCCESS);
  // A header with no elements asks for the whole storage, and the answer names the range itself.
  // Digits come out in lower case even though some were written in upper case.
  EXPECT_EQ(out.results, Narrow(setup.Header()) + "&OFFSET=0&WIDTH=8&VALUE=a1b2c30504030201");
}

TEST_F(ConfigRoutingTest, WholeEightyOneByteStorageRoundTrips) {
  FakeConfigAccess big{kOtherGuid, u"QAVKROSetup", Store::Buffer, kVendorNone};
  for (int i = 0; i < 81; ++i) big.buffer.push_back(static_cast<uint8_t>(i));
  ASSERT_EQ(big.Install(), EFI_SUCCESS);
  // OFFSET and WIDTH are hexadecimal: 51 is 81 bytes, and at two digits a byte that makes 162
  // characters of VALUE.
  Outcome out = Extract(big.Header() + u"&OFFSET=0&WIDTH=51");
  ASSERT_EQ(out.status, EFI_SUCCESS);
  std::string value = out.results.substr(out.results.find("&VALUE=") + 7);
  ASSERT_EQ(value.size(), 162u);
  // The value opens with byte 80 (0x50) and byte 79 (0x4f) and closes with bytes 1 and 0.
  EXPECT_EQ(value.substr(0, 4), "504f");  // byte 80 first
  EXPECT_EQ(value.substr(158), "0100");
  // Written back with upper-case digits and every byte changed.
  std::u16string digits;
  // Counts down so that the digits of byte 0 end up last, as VALUE requires. 0xFF - i runs from
  // 0xAF to 0xFF, so it is always two digits and never equals the old byte i.
  for (int i = 80; i >= 0; --i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", 0xFF - i);
    digits += static_cast<char16_t>(pair[0]);
    digits += static_cast<char16_t>(pair[1]);
  }
  ASSERT_EQ(Route(big.Header() + u"&OFFSET=0&WIDTH=51&VALUE=" + digits).status, EFI_SUCCESS);
  for (int i = 0; i < 81; ++i) EXPECT_EQ(big.buffer[i], 0xFF - i) << i;
  // This driver is local to the test and is destroyed before TearDown runs, so it has to be
  // withdrawn here.
  big.Uninstall();
}

TEST_F(ConfigRoutingTest, DriverMayCallBackIntoRoutingWhileItRuns) {
  std::vector<std::string> nested;
  // The hook runs inside setup's own call, so routing is entered a second time before the outer
  // call has finished. The nested call must not disturb the outer call's position or its collected
  // results.
  setup.hook = [&](FakeConfigAccess&, FakeConfigAccess::Call call) {
    // As a driver would when it asks the browser, which asks routing for another storage.
    std::u16string inner = fans.Header() + u"&Speed";
    EFI_STRING progress = nullptr, results = nullptr;
    EFI_STATUS status = routing->ExtractConfig(routing, inner.data(), &progress, &results);
    nested.push_back(status == EFI_SUCCESS ? Narrow(results) : "failed");
    if (results) bs->FreePool(results);
    // Only the route pass writes, so the extract pass below still sees Mode as 02. The '&' at the
    // end of the string must be accepted.
    if (call == FakeConfigAccess::Call::Route) {
      std::u16string write = fans.Header() + u"&Mode=07&";
      EXPECT_EQ(routing->RouteConfig(routing, write.data(), &progress), EFI_SUCCESS);
    }
  };
  std::u16string first = setup.Header() + u"&OFFSET=0&WIDTH=2";
  std::u16string second = fans.Header() + u"&Mode";
  Outcome out = Extract(first + u"&" + second);
  ASSERT_EQ(out.status, EFI_SUCCESS);
  // The second block is answered after the nested call has come and gone, which shows that the
  // outer walk resumed where it was.
  EXPECT_EQ(out.results, Narrow(first) + "&VALUE=0201&" + Narrow(second) + "=02");
  ASSERT_EQ(Route(first + u"&VALUE=0a0b").status, EFI_SUCCESS);
  // The last pair of 0a0b belongs to the lowest offset.
  EXPECT_EQ(setup.buffer[0], 0x0B);
  EXPECT_EQ(fans.values[u"Mode"], std::vector<uint8_t>{0x07});
  // One entry for each of the two outer calls. Only setup carries the hook, so the nested requests
  // to fans do not add more.
  ASSERT_EQ(nested.size(), 2u);
  for (const std::string& answer : nested) EXPECT_EQ(answer, Narrow(fans.Header()) + "&Speed=1234");
}

// The name/value test driver speaks the engine's digits: the number for up to 8 bytes, UTF-16
// units beyond.
TEST_F(ConfigRoutingTest, NameValueDriverReadsAndWritesTheEnginesDigits) {
  // Twelve bytes are beyond the limit of 8, so Label is written as UTF-16 units in reading order,
  // 0041 then 0042, and the zero units after the text are left out. Speed has two bytes and
  // appears as a number.
  fans.values[u"Label"] = {'A', 0, 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Outcome out = Extract(fans.Header() + u"&Label&Speed");
  ASSERT_EQ(out.status, EFI_SUCCESS);
  EXPECT_EQ(out.results, Narrow(fans.Header()) + "&Label=00410042&Speed=1234");
  ASSERT_EQ(Route(fans.Header() + u"&Label=0043&Speed=BEEF&").status, EFI_SUCCESS);
  // A shorter text clears what is left of the field: the old 'B' must not survive behind the new
  // 'C'.
  EXPECT_EQ(fans.values[u"Label"], (std::vector<uint8_t>{'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(fans.values[u"Speed"], (std::vector<uint8_t>{0xEF, 0xBE}));
  Outcome unknown = Route(fans.Header() + u"&Volts=01");
  EXPECT_EQ(unknown.status, EFI_NOT_FOUND);
}

TEST_F(ConfigRoutingTest, ExportAsksEveryDriver) {
  EFI_STRING results = nullptr;
  ASSERT_EQ(routing->ExportConfig(routing, &results), EFI_SUCCESS);
  std::string text = Narrow(results);
  bs->FreePool(results);
  // Each driver's answer is searched for separately, so the test does not depend on the order in
  // which drivers are asked.
  EXPECT_NE(text.find(Narrow(setup.Header()) + "&OFFSET=0&WIDTH=8&VALUE=0807060504030201"), std::string::npos);
  EXPECT_NE(text.find(Narrow(fans.Header()) + "&Mode=02&Speed=1234"), std::string::npos);
  ASSERT_EQ(setup.log.size(), 1u);
  // Export has no request text to pass on, so the driver receives a null request, which means
  // everything it holds.
  EXPECT_TRUE(setup.log[0].isNull);
}

TEST_F(ConfigRoutingTest, ResultsAreReleasedPoolStrings) {
  size_t before = hosted::pool::LiveBlocks();
  // Repeating the calls makes a leak grow with each round. Extract frees what it is given, so a
  // higher count afterwards would come from blocks kept by the calls themselves.
  for (int i = 0; i < 3; ++i) {
    Outcome out = Extract(setup.Header() + u"&OFFSET=0&WIDTH=8&" + fans.Header() + u"&Mode");
    ASSERT_EQ(out.status, EFI_SUCCESS);
    Extract(setup.Header() + u"&OFFSET=9&WIDTH=1");  // a failing request leaves nothing behind either
  }
  EXPECT_EQ(hosted::pool::LiveBlocks(), before);
}

// ---- BlockToConfig and ConfigToBlock ---------------------------------------------------------------

constexpr long kEnd = -2;  // Progress at the terminating NUL

TEST_F(ConfigRoutingTest, BlockToConfigTable) {
  // The byte at offset n is 0x10 + n.
  const uint8_t block[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
  // No driver owns this header. Success below shows that the conversion works on the given block
  // alone and only needs a well-formed header.
  const std::u16string h = u"GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=7fff0400";
  struct Case {
    std::u16string elements;
    EFI_STATUS status;
    std::u16string answer;  // after the header
    long progress;          // index into the elements; kEnd for the end of the whole string
  };
  // Elements are echoed as written (0006 stays 0006), a VALUE in the request is replaced by the
  // block's bytes, and a final '&' is dropped. Reading past the 8 bytes is a device error, as with
  // 7 + 2 = 9, but numbers that overflow are invalid: FFFFFFFFFFFFFFFF + 2 would wrap to 1 and
  // seem to fit. Progress 17 is the length of "&OFFSET=0&WIDTH=1", so it marks the '&' of the
  // failing element.
  const Case cases[] = {
      {u"&OFFSET=0&WIDTH=1", EFI_SUCCESS, u"&OFFSET=0&WIDTH=1&VALUE=10", kEnd},
      {u"&OFFSET=2&WIDTH=4", EFI_SUCCESS, u"&OFFSET=2&WIDTH=4&VALUE=15141312", kEnd},
      {u"&OFFSET=0006&WIDTH=2&OFFSET=0&WIDTH=1", EFI_SUCCESS,
       u"&OFFSET=0006&WIDTH=2&VALUE=1716&OFFSET=0&WIDTH=1&VALUE=10", kEnd},
      {u"&OFFSET=0&WIDTH=8", EFI_SUCCESS, u"&OFFSET=0&WIDTH=8&VALUE=1716151413121110", kEnd},
      {u"&OFFSET=0&WIDTH=1&VALUE=ff", EFI_SUCCESS, u"&OFFSET=0&WIDTH=1&VALUE=10", kEnd},
      {u"&OFFSET=1&WIDTH=1&", EFI_SUCCESS, u"&OFFSET=1&WIDTH=1&VALUE=11", kEnd},
      {u"", EFI_SUCCESS, u"", kEnd},
      {u"&OFFSET=7&WIDTH=2", EFI_DEVICE_ERROR, u"", 0},
      {u"&OFFSET=0&WIDTH=1&OFFSET=8&WIDTH=1", EFI_DEVICE_ERROR, u"", 17},
      {u"&OFFSET=0&WIDTH=0", EFI_INVALID_PARAMETER, u"", 0},
      {u"&OFFSET=0", EFI_INVALID_PARAMETER, u"", 0},
      {u"&OFFSET=&WIDTH=1", EFI_INVALID_PARAMETER, u"", 0},
      {u"&OFFSET=0x1&WIDTH=1", EFI_INVALID_PARAMETER, u"", 0},
      {u"&OFFSET=0&WIDTH=1&Speed", EFI_INVALID_PARAMETER, u"", 17},
      {u"&OFFSET=FFFFFFFFFFFFFFFF&WIDTH=2", EFI_INVALID_PARAMETER, u"", 0},
      {u"&OFFSET=1&WIDTH=FFFFFFFFFFFFFFFF", EFI_INVALID_PARAMETER, u"", 0},
      {u"&OFFSET=10000000000000000&WIDTH=1", EFI_INVALID_PARAMETER, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.elements));
    std::u16string request = h + c.elements;
    EFI_STRING config = nullptr, progress = nullptr;
    EFI_STATUS status = routing->BlockToConfig(routing, request.data(), block, sizeof block, &config, &progress);
    EXPECT_EQ(status, c.status);
    long expected = c.progress == kEnd ? static_cast<long>(request.size()) : static_cast<long>(h.size()) + c.progress;
    EXPECT_EQ(progress - request.data(), expected);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(Narrow(config), Narrow(h + c.answer));
    } else {
      // A failure hands back no partial text, even when earlier elements had been converted.
      EXPECT_EQ(config, nullptr);
    }
    if (config) bs->FreePool(config);
  }
}

TEST_F(ConfigRoutingTest, BlockToConfigRefusesRequestsWithoutHeaderOrBlock) {
  uint8_t block[2] = {};
  std::u16string noHeader = u"OFFSET=0&WIDTH=1";
  EFI_STRING config = nullptr, progress = nullptr;
  EXPECT_EQ(routing->BlockToConfig(routing, noHeader.data(), block, 2, &config, &progress), EFI_INVALID_PARAMETER);
  // Without a header nothing has been accepted, so Progress stays at the first character.
  EXPECT_EQ(progress, noHeader.data());
  std::u16string request = setup.Header() + u"&OFFSET=0&WIDTH=1";
  EXPECT_EQ(routing->BlockToConfig(routing, request.data(), nullptr, 2, &config, &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(routing->BlockToConfig(routing, request.data(), block, 2, nullptr, &progress), EFI_INVALID_PARAMETER);
}

TEST_F(ConfigRoutingTest, ConfigToBlockTable) {
  const std::u16string h = u"GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=7fff0400";
  struct Case {
    std::u16string elements;
    EFI_STATUS status;
    std::vector<uint8_t> block;  // the 8-byte block afterwards, filled with 0xEE before
    UINTN size;                  // *BlockSize afterwards
    long progress;               // index into the elements; kEnd for the end; -1 not checked
  };
  const std::vector<uint8_t> untouched(8, 0xEE);
  // On success the size becomes the highest index written, not a count: writing offset 6 and then
  // offset 0 gives 6. When the block is too small it becomes the bytes needed, 6 + 4 = 10 or 0x20
  // + 1 = 0x21, and for invalid text it stays 8. Short values are padded with zeros at the high
  // end (abc becomes BC 0A), and extra leading zeros are accepted, but 1234 does not fit a width
  // of 1. Rows with a good first element and a bad second one leave the block untouched.
  const Case cases[] = {
      {u"&OFFSET=1&WIDTH=2&VALUE=0302", EFI_SUCCESS, {0xEE, 0x02, 0x03, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 2, kEnd},
      {u"&OFFSET=0&WIDTH=2&VALUE=aBcD", EFI_SUCCESS, {0xCD, 0xAB, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 1, kEnd},
      {u"&OFFSET=0&WIDTH=4&VALUE=1", EFI_SUCCESS, {0x01, 0x00, 0x00, 0x00, 0xEE, 0xEE, 0xEE, 0xEE}, 3, kEnd},
      {u"&OFFSET=0&WIDTH=2&VALUE=abc", EFI_SUCCESS, {0xBC, 0x0A, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 1, kEnd},
      {u"&OFFSET=7&WIDTH=1&VALUE=0012", EFI_SUCCESS, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x12}, 7, kEnd},
      {u"&OFFSET=6&WIDTH=1&VALUE=01&OFFSET=0&WIDTH=1&VALUE=02&",
       EFI_SUCCESS,
       {0x02, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x01, 0xEE},
       6,
       kEnd},
      {u"&OFFSET=0&WIDTH=1&VALUE=1234", EFI_INVALID_PARAMETER, untouched, 8, 0},
      {u"&OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER, untouched, 8, 0},
      {u"&OFFSET=0&WIDTH=1&VALUE=", EFI_INVALID_PARAMETER, untouched, 8, 0},
      {u"&OFFSET=0&WIDTH=1&VALUE=0g", EFI_INVALID_PARAMETER, untouched, 8, 0},
      {u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=1&VALUE=02", EFI_INVALID_PARAMETER, untouched, 8, 26},
      {u"&OFFSET=6&WIDTH=4&VALUE=01020304", EFI_BUFFER_TOO_SMALL, untouched, 10, -1},
      {u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=20&WIDTH=1&VALUE=02", EFI_BUFFER_TOO_SMALL, untouched, 0x21, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.elements));
    std::u16string resp = h + c.elements;
    // The filler exposes writes outside the named ranges as well as partial writes on failure.
    std::vector<uint8_t> block(8, 0xEE);
    UINTN size = block.size();
    EFI_STRING progress = nullptr;
    EXPECT_EQ(routing->ConfigToBlock(routing, resp.data(), block.data(), &size, &progress), c.status);
    EXPECT_EQ(block, c.block);
    EXPECT_EQ(size, c.size);
    if (c.progress != -1) {
      long expected = c.progress == kEnd ? static_cast<long>(resp.size()) : static_cast<long>(h.size()) + c.progress;
      EXPECT_EQ(progress - resp.data(), expected);
    }
  }
}

TEST_F(ConfigRoutingTest, ConfigToBlockWithoutBlockTellsTheSize) {
  // WIDTH=0c is 12, so the block must hold 4 + 12 = 16 bytes. A null block with size 0 serves as a
  // query for that number.
  std::u16string resp = setup.Header() + u"&OFFSET=4&WIDTH=0c&VALUE=00";
  UINTN size = 0;
  EFI_STRING progress = nullptr;
  EXPECT_EQ(routing->ConfigToBlock(routing, resp.data(), nullptr, &size, &progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 16u);
  std::u16string noHeader = u"OFFSET=0&WIDTH=1&VALUE=00";
  uint8_t block[1];
  size = 1;
  EXPECT_EQ(routing->ConfigToBlock(routing, noHeader.data(), block, &size, &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress, noHeader.data());
}

TEST_F(ConfigRoutingTest, GetAltConfigPicksTheStorageAndDefaultId) {
  std::u16string h = setup.Header();
  // Holds another storage's block and then three for the same storage: the current values, the
  // defaults with id 0 and those with id 1. The three share one header, so only the ALTCFG element
  // tells them apart.
  std::u16string resp = fans.Header() + u"&Mode=01&" + h + u"&OFFSET=0&WIDTH=1&VALUE=01&" + h +
                        u"&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=05&" + h + u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=06";
  struct Case {
    const UINT16* id;
    EFI_STATUS status;
    std::u16string answer;
  };
  const UINT16 standard = 0, manufacturing = 1, other = 2;
  // A null id selects the block without ALTCFG. For an id, the answer is the matching block with
  // its ALTCFG element taken out, so it has the form of a plain configuration string. Id 2 has no
  // block and gives no answer.
  const Case cases[] = {
      {nullptr, EFI_SUCCESS, h + u"&OFFSET=0&WIDTH=1&VALUE=01"},
      {&standard, EFI_SUCCESS, h + u"&OFFSET=0&WIDTH=1&VALUE=05"},
      {&manufacturing, EFI_SUCCESS, h + u"&OFFSET=0&WIDTH=1&VALUE=06"},
      {&other, EFI_NOT_FOUND, u""},
  };
  // The name is passed as plain text, whereas the header in the response carries it as hex digits.
  std::u16string name = u"Setup";
  for (const Case& c : cases) {
    EFI_STRING answer = nullptr;
    EXPECT_EQ(routing->GetAltConfig(routing, resp.data(), &kSetupGuid, name.data(), setup.DevicePath(), c.id, &answer),
              c.status);
    if (c.status == EFI_SUCCESS) { EXPECT_EQ(Narrow(answer), Narrow(c.answer)); }
    if (answer) bs->FreePool(answer);
  }
}

}  // namespace
