/*
 * Checks the engine's base library, from status names, number text and byte helpers to device path
 * and HOB walkers and the calls that go through UEFI boot and runtime services. Many tests hold a
 * table of rows that one loop runs through the function under test. Pool tests create a
 * counted::Pool and then read or set the globals gFrees and gFailAllocations, so they depend on
 * shared state. Device paths and HOB lists are built by hand as byte vectors, which makes
 * malformed input easy to write. Tests that need EngineServices start the platform through
 * driverboot first and stop it afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/BaseLib.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "tests/engine/CountedPool.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"
#include "uefi/PiHob.h"
#include "uefi/Protocol/ComponentName.h"
#include "uefi/Protocol/StatusCode.h"

namespace {

// ---- status names ------------------------------------------------------------------------------

TEST(StatusToName, EveryClass) {
  // The top bits choose the class and the rest is the code within it. The rows sit on the edges of
  // each class: 0xA000000000000002 is bits 63 and 61 with code 2, which has a name, while code 3
  // is one past the last and gives null. Error 30 is likewise the last name of its class and error
  // 0 has none, since zero there is not success.
  struct Case {
    EFI_STATUS status;
    const char* name;  // null: no name
  } cases[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_END_OF_MEDIA, "EFI_END_OF_MEDIA"},
      {EncodeError(29), "EFI_UNDEFINED_29"},
      {EncodeError(30), "EFI_UNDEFINED_30"},
      {EncodeError(31), nullptr},
      {EncodeError(0), nullptr},
      {0xA000000000000000ULL, "EFI_INTERRUPT_PENDING"},
      {0xA000000000000002ULL, "EFI_NOT_AVAILABLE_YET"},
      {0xA000000000000003ULL, nullptr},
      {0xC000000000000001ULL, "EFI_DBE_EOF"},
      {0xC000000000000002ULL, "EFI_DBE_BOF"},
      {0xC000000000000000ULL, nullptr},
      // Bits 63, 62 and 61 together: class A is tested first.
      {0xE000000000000001ULL, "EFI_REQUEST_UNLOAD_IMAGE"},
      {EFI_WARN_UNKNOWN_GLYPH, "EFI_WARN_UNKNOWN_GLYPH"},
      {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL"},
      {EFI_WARN_STALE_DATA, nullptr},
      {0x2000000000000000ULL, "EFI_WARN_INTERRUPT_SOURCE_PENDING"},
      {0x2000000000000001ULL, "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"},
      {0x2000000000000002ULL, nullptr},
  };
  for (const Case& c : cases) {
    const CHAR8* name = StatusToName(c.status);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << std::hex << c.status;
    } else {
      // A fatal assertion leaves the whole test, so rows after a missing name are not run.
      ASSERT_NE(name, nullptr) << std::hex << c.status;
      EXPECT_STREQ(name, c.name);
    }
  }
  EXPECT_EQ(ReturnUnsupported(), EFI_UNSUPPORTED);
}

// ---- numbers -----------------------------------------------------------------------------------

std::string TextOf(INT64 value, UINTN radix, BOOLEAN is64) {
  // The longest text in the table is INT64_MIN in decimal, a sign and 19 digits, so 20 of the 24
  // characters are used.
  CHAR8 scratch[24];
  CHAR8* last = IntegerToText(value, scratch, radix, is64);
  std::string text;
  // The text lies in the buffer back to front, with the return value pointing at the last
  // character written. For -12345 the buffer holds "54321-" and last points at the sign, so
  // walking down to scratch inclusive gives the reading order.
  for (CHAR8* p = last; p >= scratch; p--) text += *p;
  return text;
}

// Decimal output is signed, while radix 16 shows the two's complement bits, cut to 32 when is64 is
// FALSE: -1 gives eight or sixteen f digits. INT64_MIN has no positive INT64 counterpart, so its
// digits cannot come from a plain signed negation. Zero must still produce one digit.
TEST(IntegerToText, RadixAndWidth) {
  struct Case {
    INT64 value;
    UINTN radix;
    BOOLEAN is64;
    const char* text;
  } cases[] = {
      {0, 10, FALSE, "0"},
      {0, 16, TRUE, "0"},
      {12345, 10, FALSE, "12345"},
      {-12345, 10, FALSE, "-12345"},
      {INT64_MIN, 10, TRUE, "-9223372036854775808"},
      {0xBEEF, 16, FALSE, "beef"},
      {-1, 16, FALSE, "ffffffff"},
      {-1, 16, TRUE, "ffffffffffffffff"},
      {-2, 16, FALSE, "fffffffe"},
      {-0x100000000LL, 16, TRUE, "ffffffff00000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(TextOf(c.value, c.radix, c.is64), c.text) << c.value;
}

// Leading blanks and a run of signs are skipped before the digits, and a later plus does not
// cancel an earlier minus, so "-+8" is -8. Clamping changes the value but not the scan: the 23
// nines still consume all 23 units. Input with no digits gives 0 and consumes nothing.
TEST(WideTextToInt, ParsesAndClamps) {
  struct Case {
    const CHAR16* text;
    INT32 value;
    UINTN stop;  // units consumed
  } cases[] = {
      {u"", 0, 0},
      {u"42", 42, 2},
      {u" \t-17", -17, 5},
      {u"+8", 8, 2},
      {u"-+8", -8, 3},
      {u"123abc", 123, 3},
      {u"2147483647", INT32_MAX, 10},
      {u"2147483648", INT32_MAX, 10},
      {u"-2147483648", INT32_MIN, 11},
      {u"-9999999999", INT32_MIN, 11},
      {u"99999999999999999999999", INT32_MAX, 23},
      {u"x1", 0, 0},
  };
  for (const Case& c : cases) {
    // Starting from null shows that the parser sets the end pointer for each input, the empty one
    // included; otherwise the subtraction below would be meaningless.
    const CHAR16* end = nullptr;
    EXPECT_EQ(WideTextToInt(c.text, &end), c.value);
    EXPECT_EQ(static_cast<UINTN>(end - c.text), c.stop);
  }
}

// The result is the difference itself, not just its sign, and bytes count as unsigned: 200 against
// 100 gives 100, where signed bytes would give -156. A length of 3 stops before the differing
// byte, and a length of 0 compares equal.
TEST(CompareBytes, DifferenceOfFirstDifferingByte) {
  const UINT8 a[] = {1, 2, 3, 200};
  const UINT8 b[] = {1, 2, 3, 100};
  EXPECT_EQ(CompareBytes(a, b, 3), 0);
  EXPECT_EQ(CompareBytes(a, b, 4), 100);
  EXPECT_EQ(CompareBytes(b, a, 4), -100);
  EXPECT_EQ(CompareBytes(a, b, 0), 0);
}

// ---- pool --------------------------------------------------------------------------------------

TEST(Pool, FreePoolAndClearTwiceFreesOnce) {
  counted::Pool services;
  // The size is in bytes, so 16 bytes hold eight CHAR16 units and text[7] is the last of them.
  CHAR16* text = static_cast<CHAR16*>(AllocateZeroedBuffer(16));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[7], 0);
  FreePoolAndClear(&text);
  EXPECT_EQ(text, nullptr);
  // The first call set text to null, so this one has nothing to free. The next passes a null
  // address instead of a null pointer, and neither may add to the count.
  FreePoolAndClear(&text);
  FreePoolAndClear(static_cast<VOID**>(nullptr));
  EXPECT_EQ(counted::gFrees, 1);
}

TEST(Pool, ReallocateKeepsThePrefixAndZeroFills) {
  counted::Pool services;
  UINT8* buffer = static_cast<UINT8*>(AllocateBuffer(4));
  memcpy(buffer, "\x01\x02\x03\x04", 4);
  // Growing from 4 to 8 bytes copies the 4 old ones and zeroes the other 4. The old buffer is
  // freed on success, so buffer must not be used after this call.
  UINT8* grown = static_cast<UINT8*>(ReallocateBuffer(buffer, 4, 8));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(0, memcmp(grown, "\x01\x02\x03\x04\0\0\0\0", 8));
  // When shrinking, the new size limits the copy, so 2 of the 8 bytes survive. This is the second
  // successful reallocation, hence two frees.
  UINT8* shrunk = static_cast<UINT8*>(ReallocateBuffer(grown, 8, 2));
  EXPECT_EQ(0, memcmp(shrunk, "\x01\x02", 2));
  EXPECT_EQ(counted::gFrees, 2);

  // A failed reallocation returns null and leaves ownership with the caller. Assigning the result
  // straight over the only pointer would therefore leak the old block; here shrunk is kept and
  // freed at the end.
  counted::gFailAllocations = true;
  EXPECT_EQ(ReallocateBuffer(shrunk, 2, 64), nullptr);
  EXPECT_EQ(counted::gFrees, 2) << "the old buffer stays allocated";
  counted::gFailAllocations = false;
  FreePoolAndClear(&shrunk);
}

TEST(Pool, SecureZeroMemClearsExactlyTheRangeGiven) {
  // The ranges cover the whole array, an unaligned middle, an empty range and the last byte alone.
  // For offset 3 and size 7, bytes 3 to 9 become zero, while the 0xA5 pattern on both sides
  // reveals a write outside the range.
  struct Case {
    size_t offset, size;
  } cases[] = {{0, 16}, {3, 7}, {1, 0}, {15, 1}};
  for (const Case& c : cases) {
    UINT8 bytes[16];
    memset(bytes, 0xA5, sizeof(bytes));
    SecureZeroMem(bytes + c.offset, c.size);
    for (size_t i = 0; i < sizeof(bytes); ++i) {
      const bool inside = i >= c.offset && i < c.offset + c.size;
      EXPECT_EQ(bytes[i], inside ? 0 : 0xA5) << "offset " << c.offset << " size " << c.size << " byte " << i;
    }
  }
  SecureZeroMem(nullptr, 8);  // accepted
}

// ---- device paths ------------------------------------------------------------------------------

using Bytes = std::vector<UINT8>;
// A node is a type byte, a subtype byte and a 16-bit little-endian length that counts the 4-byte
// header as well as the data. The end node is thus 4 bytes long, and the other two are 6, with 2
// bytes of data each.
const Bytes kEnd = {0x7F, 0xFF, 4, 0};
const Bytes kPci = {0x01, 0x01, 6, 0, 0x00, 0x1F};
const Bytes kUsb = {0x03, 0x05, 6, 0, 0x02, 0x00};

// Adds no end node of its own, so a test can leave it out or put a broken node before it.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// The result points into the vector, so it is valid only while that vector lives and is not
// resized.
const EFI_DEVICE_PATH_PROTOCOL* Path(const Bytes& bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}
Bytes ToBytes(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN size) {
  const UINT8* p = reinterpret_cast<const UINT8*>(path);
  return Bytes(p, p + size);
}

TEST(DevicePath, SizesOfWellFormedAndMalformedPaths) {
  // The size counts the closing end node and the body leaves it out: 6 + 6 + 4 gives 16 and 12. If
  // the walk stops before reaching an end node, both are the length of the whole nodes passed.
  // With limit 10 the second 6-byte node would end at 12, so both stay 6. A length below 4 cannot
  // cover its own header, and a length of 0 would never advance, so such nodes stop the walk too.
  struct Case {
    const char* what;
    Bytes path;
    UINTN limit;
    UINTN size;
    UINTN body;
  } cases[] = {
      {"lone end node", kEnd, MAX_UINTN, 4, 0},
      {"two nodes", Join({kPci, kUsb, kEnd}), MAX_UINTN, 16, 12},
      {"end instance does not end the walk", Join({kPci, {0x7F, 0x01, 4, 0}, kUsb, kEnd}), MAX_UINTN, 20, 16},
      {"type 0 ends the walk", Join({kPci, {0x00, 0x01, 6, 0, 0, 0}, kEnd}), MAX_UINTN, 6, 6},
      {"length 0", Join({kPci, {0x01, 0x01, 0, 0}, kEnd}), MAX_UINTN, 6, 6},
      {"length 1", Join({kPci, {0x01, 0x01, 1, 0}, kEnd}), MAX_UINTN, 6, 6},
      {"length 2", Join({kPci, {0x01, 0x01, 2, 0}, kEnd}), MAX_UINTN, 6, 6},
      {"length 3", Join({kPci, {0x01, 0x01, 3, 0}, kEnd}), MAX_UINTN, 6, 6},
      {"no end node within the limit", Join({kPci, kUsb}), 12, 12, 12},
      {"node crossing the limit", Join({kPci, kUsb, kEnd}), 10, 6, 6},
      {"end node just inside the limit", Join({kPci, kEnd}), 10, 10, 6},
      {"limit shorter than a header", kEnd, 3, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DevicePathByteSize(Path(c.path), c.limit), c.size) << c.what;
    EXPECT_EQ(DevicePathBodySize(Path(c.path), c.limit), c.body) << c.what;
  }
  // With no limit given, a null path measures 0 and is not read.
  EXPECT_EQ(DevicePathByteSize(nullptr), 0u);
}

TEST(DevicePath, AppendNodeAndCopy) {
  counted::Pool services;
  struct Case {
    const char* what;
    const Bytes* path;  // null: a null path
    const Bytes* node;  // null: a null node
    Bytes expected;
  };
  const Bytes pciPath = Join({kPci, kEnd});
  // The second node claims 2 bytes, less than its header, so only the 6 bytes before it count and
  // the end node behind it is never reached.
  const Bytes malformed = Join({kPci, {0x01, 0x01, 2, 0}, kEnd});
  const Bytes shortNode = {0x01, 0x01, 3, 0};
  const Case cases[] = {
      {"path and node", &pciPath, &kUsb, Join({kPci, kUsb, kEnd})},
      {"null node copies the path", &pciPath, nullptr, pciPath},
      {"null path gives node and end", nullptr, &kUsb, Join({kUsb, kEnd})},
      {"both null give an end node", nullptr, nullptr, kEnd},
      {"a malformed path is cut and terminated", &malformed, &kUsb, Join({kPci, kUsb, kEnd})},
      {"a short node is left out", &pciPath, &shortNode, pciPath},
  };
  for (const Case& c : cases) {
    EFI_DEVICE_PATH_PROTOCOL* result =
        AppendNodeToDevicePath(c.path ? Path(*c.path) : nullptr, c.node ? Path(*c.node) : nullptr);
    ASSERT_NE(result, nullptr) << c.what;
    // The size is not returned by the call, so it is found by walking the result. That relies on
    // the result having its own end node, without which the walk would run past the allocation.
    EXPECT_EQ(ToBytes(result, DevicePathByteSize(result)), c.expected) << c.what;
    FreePoolAndClear(&result);
  }

  // The copy is 10 bytes: the 6 usable ones and a new 4-byte end node.
  EFI_DEVICE_PATH_PROTOCOL* copy = CopyDevicePathBuffer(Path(malformed));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ToBytes(copy, DevicePathByteSize(copy)), pciPath) << "the copy of a malformed path is terminated";
  FreePoolAndClear(&copy);
  EXPECT_EQ(CopyDevicePathBuffer(nullptr), nullptr);

  // Both functions allocate their result, so each must report a failed allocation as null.
  counted::gFailAllocations = true;
  EXPECT_EQ(AppendNodeToDevicePath(Path(pciPath), Path(kUsb)), nullptr);
  EXPECT_EQ(CopyDevicePathBuffer(Path(pciPath)), nullptr);
}

// ---- HOBs --------------------------------------------------------------------------------------

void PutHob(Bytes& list, UINT16 type, UINT16 length) {
  // The header keeps the length as given, even one below 8, but the list always grows by at least
  // a full header. A zero-length HOB can thus be followed by further HOBs in memory.
  Bytes hob(length < 8 ? 8 : length, 0);
  EFI_HOB_GENERIC_HEADER header{type, length, 0};
  memcpy(hob.data(), &header, sizeof header);
  list.insert(list.end(), hob.begin(), hob.end());
}

TEST(NextCapsuleHob, WalksFromTheGivenHob) {
  Bytes list;
  PutHob(list, EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));  // offset 0
  PutHob(list, EFI_HOB_TYPE_UEFI_CAPSULE, sizeof(EFI_HOB_UEFI_CAPSULE));   // offset 56
  PutHob(list, EFI_HOB_TYPE_MEMORY_ALLOCATION, 48);                        // offset 80
  PutHob(list, EFI_HOB_TYPE_UEFI_CAPSULE, sizeof(EFI_HOB_UEFI_CAPSULE));   // offset 128
  PutHob(list, EFI_HOB_TYPE_END_OF_HOB_LIST, 8);                           // offset 152

  // The address is taken only once the list is complete, because each PutHob may move the vector's
  // storage. The variable is both input and output: the search starts after the HOB it points to
  // and moves it to the capsule found.
  VOID* hob = list.data();
  ASSERT_EQ(NextCapsuleHob(&hob), EFI_SUCCESS);
  EXPECT_EQ(static_cast<UINT8*>(hob) - list.data(), 56);
  // The given HOB itself is never returned.
  ASSERT_EQ(NextCapsuleHob(&hob), EFI_SUCCESS);
  EXPECT_EQ(static_cast<UINT8*>(hob) - list.data(), 128);
  // From offset 128 the next HOB is the end marker at 152, so the search fails and the pointer
  // keeps its last good position.
  EXPECT_EQ(NextCapsuleHob(&hob), EFI_NOT_FOUND);
  EXPECT_EQ(static_cast<UINT8*>(hob) - list.data(), 128) << "left in place";

  // The end HOB takes the last 8 bytes of the 160-byte list, so stepping over it would read
  // outside the vector.
  VOID* end = list.data() + 152;
  EXPECT_EQ(NextCapsuleHob(&end), EFI_NOT_FOUND) << "the end HOB is not walked past";
  EXPECT_EQ(NextCapsuleHob(nullptr), EFI_INVALID_PARAMETER);
}

TEST(NextCapsuleHob, ZeroLengthHobEndsTheWalk) {
  Bytes list;
  PutHob(list, EFI_HOB_TYPE_HANDOFF, 8);
  // A length of 0 makes the next HOB the same HOB, and a walk that followed it would never finish.
  // The capsule placed behind it must therefore stay unfound.
  PutHob(list, EFI_HOB_TYPE_MEMORY_ALLOCATION, 0);
  PutHob(list, EFI_HOB_TYPE_UEFI_CAPSULE, sizeof(EFI_HOB_UEFI_CAPSULE));
  VOID* hob = list.data();
  EXPECT_EQ(NextCapsuleHob(&hob), EFI_NOT_FOUND);
}

// ---- through the running platform --------------------------------------------------------------

class BaseLibOnPlatform : public ::testing::Test {
 protected:
  // SetVariable and the test bodies use EngineServices, which is why the platform is started
  // before each test.
  void SetUp() override { driverboot::Start(); }
  void TearDown() override { driverboot::Stop(); }
  static constexpr EFI_GUID kVendor = {0x1B2C3D4E, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  // A fatal assertion here returns from this helper only, so the calling test would continue and
  // fail at its own checks.
  void SetVariable(const CHAR16* name, const Bytes& data, UINT32 attributes = 3) {
    ASSERT_EQ(EngineServices.RuntimeServices->SetVariable(name, &kVendor, attributes, data.size(), data.data()),
              EFI_SUCCESS);
  }
};

TEST_F(BaseLibOnPlatform, GetVariableGrowingGrowsTheBuffer) {
  SetVariable(u"Grow", Bytes(40, 0x5A));
  // The variable has 40 bytes, so the rows cover no buffer, one that is too small and one with
  // room to spare. In each case size must end as the 40 bytes of data, not the capacity of the
  // buffer.
  struct Case {
    const char* what;
    UINTN startSize;  // 0: no buffer at first
  } cases[] = {{"no buffer", 0}, {"small buffer", 8}, {"big enough", 64}};
  for (const Case& c : cases) {
    VOID* buffer = c.startSize ? AllocateBuffer(c.startSize) : nullptr;
    UINTN size = c.startSize;
    UINT32 attributes = 0;
    ASSERT_EQ(GetVariableGrowing(u"Grow", &kVendor, &attributes, &size, &buffer), EFI_SUCCESS) << c.what;
    EXPECT_EQ(size, 40u) << c.what;
    EXPECT_EQ(attributes, 3u) << c.what;
    EXPECT_EQ(static_cast<UINT8*>(buffer)[39], 0x5A) << c.what;
    FreePoolAndClear(&buffer);
  }
  VOID* buffer = nullptr;
  // The size is deliberately out of step with the null buffer. A missing variable still gives
  // EFI_NOT_FOUND and no buffer for the caller to free.
  UINTN size = 123;
  EXPECT_EQ(GetVariableGrowing(u"Missing", &kVendor, nullptr, &size, &buffer), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(BaseLibOnPlatform, GetVariableAllocatedTerminatesText) {
  const CHAR16 text[] = u"abc";  // stored without its NUL
  // Three CHAR16 units make 6 bytes, which leaves the terminator of the literal out of the stored
  // data.
  SetVariable(u"Text", Bytes(reinterpret_cast<const UINT8*>(text), reinterpret_cast<const UINT8*>(text) + 6), 7);
  UINTN size = 0;
  UINT32 attributes = 0;
  CHAR16* value = static_cast<CHAR16*>(GetVariableAllocated(u"Text", &kVendor, &attributes, &size));
  ASSERT_NE(value, nullptr);
  // The reported size is that of the stored data and does not include the terminator added behind
  // it. The string comparison below depends on that terminator, since it reads up to the first
  // NUL.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(attributes, 7u);
  EXPECT_EQ(std::u16string(value), u"abc");
  FreePoolAndClear(&value);
  EXPECT_EQ(GetVariableAllocated(u"Missing", &kVendor, nullptr, &size), nullptr);
}

TEST_F(BaseLibOnPlatform, FindConfigurationTable) {
  // Static storage keeps the installed address valid until TearDown, which runs after the test
  // body has ended.
  static int table;
  constexpr EFI_GUID kTableGuid = {0x99AA0011, 0x2233, 0x4455, {6, 6, 7, 7, 8, 8, 9, 9}};
  EXPECT_EQ(FindConfigurationTable(&kTableGuid), nullptr);
  ASSERT_EQ(EngineServices.BootServices->InstallConfigurationTable(&kTableGuid, &table), EFI_SUCCESS);
  EXPECT_EQ(FindConfigurationTable(&kTableGuid), &table);
  EXPECT_NE(FindConfigurationTable(&gEfiHobListGuid), nullptr) << "the platform publishes its HOB list";
}

TEST_F(BaseLibOnPlatform, CapsuleHobsOfThePlatformList) {
  VOID* hob = FindConfigurationTable(&gEfiHobListGuid);
  ASSERT_NE(hob, nullptr);
  EXPECT_EQ(NextCapsuleHob(&hob), EFI_NOT_FOUND) << "no capsules were handed over";
}

TEST_F(BaseLibOnPlatform, SendStatusCodeReachesTheStatusCodeProtocol) {
  ASSERT_EQ(SendStatusCode(EFI_PROGRESS_CODE, 0x03050007), EFI_SUCCESS);
  bool logged = false;
  for (const std::string& line : hosted::EventLog::Lines()) {
    if (line.find("\"kind\": \"status\"") != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged) << "the status code reaches the platform's log";
  // The same call succeeds before this mark and is refused after it, so the log has to be checked
  // first.
  MarkPastBootServices();
  EXPECT_EQ(SendStatusCode(EFI_PROGRESS_CODE, 0x03050007), EFI_UNSUPPORTED);
}

TEST(NextCapsuleHobOnPlatform, FindsTheCapsulesHandedOver) {
  // The capsules must be set before the platform starts and builds its HOB list. The fixture would
  // already have started it in SetUp, so this test starts and stops it itself.
  hosted::misc::Hobs().capsules = {std::vector<uint8_t>(64, 0xC1), std::vector<uint8_t>(32, 0xC2)};
  driverboot::Start();
  VOID* hob = FindConfigurationTable(&gEfiHobListGuid);
  ASSERT_NE(hob, nullptr);
  std::vector<UINT64> lengths;
  // Each success moves hob to the next capsule, and the final EFI_NOT_FOUND ends the loop. The
  // lengths must come out in the order handed over.
  while (!EFI_ERROR(NextCapsuleHob(&hob))) {
    EFI_HOB_UEFI_CAPSULE capsule;
    // Copying the HOB out avoids assuming anything about its alignment.
    memcpy(&capsule, hob, sizeof capsule);
    lengths.push_back(capsule.Length);
  }
  EXPECT_EQ(lengths, (std::vector<UINT64>{64, 32}));
  driverboot::Stop();
}

// A driver's name protocol that answers in one language only.
struct NameDriver {
  // Must stay the first member, because NameInLanguage casts the protocol pointer back to the
  // whole NameDriver.
  EFI_COMPONENT_NAME2_PROTOCOL protocol;
  const char* language;
  CHAR16* name;
};

EFI_STATUS EFIAPI NameInLanguage(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE, EFI_HANDLE, const CHAR8* Language,
                                 CHAR16** Name) {
  auto* driver = reinterpret_cast<NameDriver*>(This);
  // The match is exact, so a driver speaking "eng" refuses "en" and the caller has to try each
  // language code itself. The name handed out belongs to the driver and is not a copy to be freed.
  if (strcmp(Language, driver->language) != 0) return EFI_UNSUPPORTED;
  *Name = driver->name;
  return EFI_SUCCESS;
}

TEST_F(BaseLibOnPlatform, ControllerNameFromTheManagingDriver) {
  EFI_BOOT_SERVICES* bs = EngineServices.BootServices;
  static int blockIo, diskIo;
  static CHAR16 kDiskName[] = u"Disk by driver", kChildName[] = u"Child by bus driver", kDiskIoName[] = u"Disk I/O";
  // Each driver knows a different language code and a different name, so the name that comes back
  // tells which driver was asked and in which language.
  static NameDriver driverA{{nullptr, NameInLanguage, "en"}, "en", kDiskName};
  static NameDriver busDriver{{nullptr, NameInLanguage, "eng"}, "eng", kChildName};
  static NameDriver diskIoDriver{{nullptr, NameInLanguage, "en-US"}, "en-US", kDiskIoName};

  // A null handle makes the first install create a new one. The controller's second install reuses
  // its handle, so Disk I/O and Block I/O sit on the same controller.
  EFI_HANDLE controller = nullptr, child = nullptr, otherChild = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&controller, &gEfiDiskIoProtocolGuid, EFI_NATIVE_INTERFACE, &diskIo),
            EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&controller, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE, &blockIo),
            EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&child, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE, &blockIo),
            EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&otherChild, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE, &blockIo),
            EFI_SUCCESS);
  EFI_HANDLE agentA = nullptr, busAgent = nullptr, diskIoAgent = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&agentA, &gEfiComponentName2ProtocolGuid, EFI_NATIVE_INTERFACE, &driverA),
            EFI_SUCCESS);
  // This driver publishes the older name protocol, whose three-letter codes explain "eng". Both
  // protocols have the same member layout, so one structure and one callback serve for both.
  ASSERT_EQ(bs->InstallProtocolInterface(&busAgent, &gEfiComponentNameProtocolGuid, EFI_NATIVE_INTERFACE, &busDriver),
            EFI_SUCCESS);
  ASSERT_EQ(
      bs->InstallProtocolInterface(&diskIoAgent, &gEfiComponentName2ProtocolGuid, EFI_NATIVE_INTERFACE, &diskIoDriver),
      EFI_SUCCESS);

  VOID* interface = nullptr;
  // Disk I/O is opened by a driver too, but its openers are never asked.
  ASSERT_EQ(bs->OpenProtocol(controller, &gEfiDiskIoProtocolGuid, &interface, diskIoAgent, controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(controller, &gEfiBlockIoProtocolGuid, &interface, agentA, controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  // The open record names child as the controller handle, which ties the bus driver to that child.
  // No such record is made for otherChild, so its lookup fails although it carries Block I/O as
  // well.
  ASSERT_EQ(bs->OpenProtocol(controller, &gEfiBlockIoProtocolGuid, &interface, busAgent, child,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);

  struct Case {
    const char* what;
    EFI_HANDLE child;
    EFI_STATUS status;
    const CHAR16* name;
    BOOLEAN matched;
  } cases[] = {
      {"no child: the managing driver, in \"en\"", nullptr, EFI_SUCCESS, kDiskName, FALSE},
      {"child: the bus driver, in \"eng\"", child, EFI_SUCCESS, kChildName, TRUE},
      {"a child nobody made", otherChild, EFI_NOT_FOUND, nullptr, FALSE},
  };
  // Taken after all installs and opens, so that only the lookups can change the count. The names
  // are never freed here, so an allocated one would also show up as a difference.
  const size_t liveBefore = hosted::pool::LiveBlocks();
  for (const Case& c : cases) {
    CHAR16* name = nullptr;
    // 2 is neither TRUE nor FALSE, so the check below proves that the function writes the flag, on
    // failure too.
    BOOLEAN matched = 2;
    EXPECT_EQ(GetControllerDisplayName(controller, c.child, &name, &matched), c.status) << c.what;
    if (c.name != nullptr) {
      ASSERT_NE(name, nullptr) << c.what;
      EXPECT_EQ(std::u16string(name), std::u16string(c.name)) << c.what;
    }
    EXPECT_EQ(matched, c.matched) << c.what;
  }
  EXPECT_EQ(hosted::pool::LiveBlocks(), liveBefore) << "the protocol and opener lists are freed";
}

}  // namespace
