// The configuration-response parser of the engine's Form Browser2: every block at its offset,
// nothing outside the variable, and nothing at all from a response it cannot read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/BaseLib.h"
#include "engine/session/FormBrowser.h"
#include "tests/support/DriverBoot.h"

namespace {

using ConfigResponseToBlockTest = driverboot::DriverTest;

TEST_F(ConfigResponseToBlockTest, WritesEveryBlockAtItsOffsetOrNothing) {
  constexpr uint8_t kBefore = 0xEE;
  struct Case {
    const char16_t* response;
    EFI_STATUS status;
    std::vector<uint8_t> after;  // the 6-byte variable afterwards (on success)
  } cases[] = {
      {u"GUID=00&NAME=00&PATH=00&OFFSET=0&WIDTH=2&VALUE=0102", EFI_SUCCESS, {2, 1, kBefore, kBefore, kBefore, kBefore}},
      {u"GUID=00&NAME=00&PATH=00&OFFSET=3&WIDTH=2&VALUE=a0b1",
       EFI_SUCCESS,
       {kBefore, kBefore, kBefore, 0xB1, 0xA0, kBefore}},
      {u"OFFSET=1&WIDTH=1&VALUE=7F", EFI_SUCCESS, {kBefore, 0x7F, kBefore, kBefore, kBefore, kBefore}},
      // Two blocks; a short value fills its block's high bytes with zeros.
      {u"GUID=00&NAME=00&PATH=00&OFFSET=0&WIDTH=1&VALUE=11&OFFSET=4&WIDTH=2&VALUE=5",
       EFI_SUCCESS,
       {0x11, kBefore, kBefore, kBefore, 0x05, 0}},
      {u"GUID=00&NAME=00&PATH=00&OFFSET=0&WIDTH=6&VALUE=060504030201&", EFI_SUCCESS, {1, 2, 3, 4, 5, 6}},
      // A block that ends past the variable, or starts past it.
      {u"OFFSET=5&WIDTH=2&VALUE=0000", EFI_INVALID_PARAMETER, {}},
      {u"OFFSET=7&WIDTH=1&VALUE=00", EFI_INVALID_PARAMETER, {}},
      {u"OFFSET=FFFFFFFFFFFFFFFF&WIDTH=2&VALUE=0000", EFI_INVALID_PARAMETER, {}},
      {u"OFFSET=1&WIDTH=FFFFFFFFFFFFFFFF&VALUE=00", EFI_INVALID_PARAMETER, {}},
      // More digits than the width holds, none, a zero width, an element out of place, no block.
      {u"OFFSET=0&WIDTH=1&VALUE=0102", EFI_INVALID_PARAMETER, {}},
      {u"OFFSET=0&WIDTH=1&VALUE=", EFI_INVALID_PARAMETER, {}},
      {u"OFFSET=0&WIDTH=0&VALUE=01", EFI_INVALID_PARAMETER, {}},
      {u"OFFSET=0&VALUE=01&WIDTH=1", EFI_INVALID_PARAMETER, {}},
      {u"OFFSET=0&WIDTH=1&VALUE=0x", EFI_INVALID_PARAMETER, {}},
      {u"OFFSET=10000000000000000&WIDTH=1&VALUE=00", EFI_INVALID_PARAMETER, {}},
      {u"GUID=00&NAME=00&PATH=00&WIDTH=1&VALUE=01", EFI_INVALID_PARAMETER, {}},
      {u"", EFI_INVALID_PARAMETER, {}},
      // A good block, then a bad one: the whole response fails.
      {u"OFFSET=0&WIDTH=1&VALUE=01&OFFSET=9&WIDTH=1&VALUE=01", EFI_INVALID_PARAMETER, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> initial(6, kBefore);
    UINT8* buffer = driverboot::PoolCopy(initial.data(), initial.size());
    UINTN size = initial.size();
    std::u16string response(c.response);
    EFI_STATUS status = ConfigResponseToBlock(&buffer, &size, response.data());
    std::string what(response.begin(), response.end());
    EXPECT_EQ(status, c.status) << what;
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(size, 6u) << what;
      EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), c.after) << what;
    } else {
      EXPECT_EQ(size, 0u) << what;
    }
    FreePoolAndClear(&buffer);
  }
}

TEST_F(ConfigResponseToBlockTest, MissingArgumentsAreRefused) {
  UINT8* buffer = driverboot::PoolCopy("\0\0", 2);
  UINTN size = 2;
  EXPECT_EQ(ConfigResponseToBlock(&buffer, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, 0u);
  size = 2;
  UINT8* none = nullptr;
  EXPECT_EQ(ConfigResponseToBlock(&none, &size, u"OFFSET=0&WIDTH=1&VALUE=1"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConfigResponseToBlock(&buffer, nullptr, u"OFFSET=0&WIDTH=1&VALUE=1"), EFI_INVALID_PARAMETER);
  FreePoolAndClear(&buffer);
}

}  // namespace
