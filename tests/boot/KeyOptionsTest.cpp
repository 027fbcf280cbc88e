// Key options on the running platform: Key#### variables checked against the CRC-32 of the
// Boot#### they name, their shift bits and keys in the hot-key table, short options skipped,
// the table's growth, "BootOptionSupport", and the option scan filling the same table.
#include <gtest/gtest.h>

#include "boot/options/BootOptions.h"
#include "boot/options/KeyOptions.h"
#include "tests/boot/BootFixture.h"

namespace {

using namespace boottest;

// The shift flags of a UEFI key option's KeyData. Bits 30 and 31 of the same word hold the number
// of keys.
constexpr uint32_t kShift = 1u << 8, kControl = 1u << 9, kAlt = 1u << 10, kLogo = 1u << 11, kMenu = 1u << 12,
                   kSysReq = 1u << 13;
constexpr uint16_t kScanF2 = 0x0C;

class KeyOptionsTest : public BootTest {
 protected:
  // Boot0003 exists in every test, because the key options below name option 3 and carry the
  // CRC-32 of these bytes.
  void SetUp() override {
    BootTest::SetUp();
    option_ = FileOption(u"Target");
    SeedBoot(3, option_);
  }
  static void SeedKey(uint16_t number, const Bytes& key) { SeedGlobal(OptionName(u"Key", number), key); }
  Bytes option_;
};

TEST_F(KeyOptionsTest, AKeyOptionBecomesAnEntryWithItsShiftStateAndKeys) {
  struct Case {
    const char* what;
    uint32_t keyData;
    std::vector<tools::KeyInput> keys;
    HotKeyEntry expected;
  };
  // KeyData does not tell left from right, so one flag sets both bits of the shift state: Shift
  // gives 0x03 and Control 0x0C, together 0x8000000F with the valid bit. Menu and SysReq have one
  // bit each, 0x100 and 0x200, which brings all six flags to 0x3FF.
  const Case cases[] = {
      {"Ctrl+Shift+F2", kShift | kControl, {{kScanF2, 0}}, {kScanF2, 0, 0x8000000F, 3}},
      {"no key, only the shift state", kAlt, {}, {0, 0, 0x80000030, 3}},
      {"every shift key", kShift | kControl | kAlt | kLogo | kMenu | kSysReq, {{0, u'b'}}, {0, u'b', 0x800003FF, 3}},
      {"two keys are ORed", 0, {{0x01, u'a'}, {0x02, u'b'}}, {0x03, u'a' | u'b', 0x80000000, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reset also removes Boot0003, so it is seeded again; without it the CRC check would have
    // no option to compare with.
    hosted::variables::Reset();
    SeedBoot(3, option_);
    SeedKey(1, tools::KeyOption(c.keyData, Crc32(option_), 3, c.keys));
    LoadHotKeyOptions();
    ASSERT_EQ(HotKeyTable.Count, 1u);
    const HotKeyEntry& entry = HotKeyTable.Entries[0];
    EXPECT_EQ(entry.ScanCode, c.expected.ScanCode);
    EXPECT_EQ(entry.UnicodeChar, c.expected.UnicodeChar);
    EXPECT_EQ(entry.ShiftState, c.expected.ShiftState);
    EXPECT_EQ(entry.BootOption, c.expected.BootOption);
  }
}

TEST_F(KeyOptionsTest, KeyOptionsThatDoNotHoldTogetherAreIgnored) {
  Bytes edited = option_;
  edited.back() ^= 1;  // the option changed after the key was made
  Bytes threeKeysOneGiven = tools::KeyOption(0, Crc32(option_), 3, {{kScanF2, 0}});
  // KeyData is little-endian, so byte 3 holds bits 24 to 31 and 0xC0 sets both bits of the key
  // count.
  threeKeysOneGiven[3] |= 0xC0;  // KeyData says three keys
  struct Case {
    const char* what;
    Bytes key;
  };
  // The header is 4 bytes of KeyData, 4 of CRC and 2 of option number, so 9 bytes fall one short.
  // Each case overwrites Key0001, and the load must leave neither a count nor an allocated table.
  const Case cases[] = {
      {"a CRC of an older option", tools::KeyOption(0, Crc32(edited), 3, {{kScanF2, 0}})},
      {"a CRC of 0", tools::KeyOption(0, 0, 3, {{kScanF2, 0}})},
      {"a missing boot option", tools::KeyOption(0, Crc32(option_), 4, {{kScanF2, 0}})},
      {"more keys than the option holds", threeKeysOneGiven},
      {"shorter than its header", Bytes(9, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeedKey(1, c.key);
    LoadHotKeyOptions();
    EXPECT_EQ(HotKeyTable.Count, 0u);
    EXPECT_EQ(HotKeyTable.Entries, nullptr);
  }
}

// "Key0001" with its terminator is 8 characters of 2 bytes. Key001 has 14 bytes and Key00001 has
// 18. KEY0001 and Key000Z both have 16, yet one entry is expected, so the size alone does not
// admit a name.
TEST_F(KeyOptionsTest, OnlyKeyNamesOfSixteenBytesAreRead) {
  const Bytes key = tools::KeyOption(0, Crc32(option_), 3, {{kScanF2, 0}});
  SeedGlobal(u"KEY0001", key);
  SeedGlobal(u"Key001", key);
  SeedGlobal(u"Key00001", key);
  SeedGlobal(u"Key000Z", key);
  LoadHotKeyOptions();
  EXPECT_EQ(HotKeyTable.Count, 1u);
}

// The eleventh entry needs a second step of ten. A capacity of 11 instead of 20 shows that the
// spare room is gone when the load ends.
TEST_F(KeyOptionsTest, TheTableGrowsByTenAndEndsAtItsCount) {
  const Bytes key = tools::KeyOption(kControl, Crc32(option_), 3, {{kScanF2, 0}});
  for (uint16_t n = 0; n < 11; n++) SeedKey(n, key);
  LoadHotKeyOptions();
  EXPECT_EQ(HotKeyTable.Count, 11u);
  EXPECT_EQ(HotKeyTable.Capacity, 11u);
}

TEST_F(KeyOptionsTest, LoadingSetsTheKeyOptionBitOfBootOptionSupport) {
  LoadHotKeyOptions();
  auto support = hosted::variables::Find(gEfiGlobalVariableGuid, u"BootOptionSupport");
  ASSERT_TRUE(support);
  EXPECT_EQ(support->data, (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(support->attributes, static_cast<uint32_t>(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));

  // The key bit is ORed into a value that is already there: 0x12 becomes 0x13 and the other bits
  // stay.
  SeedGlobal(u"BootOptionSupport", {0x12, 0, 0, 0}, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  LoadHotKeyOptions();
  EXPECT_EQ(StoredGlobal(u"BootOptionSupport"), (Bytes{0x13, 0, 0, 0}));
}

TEST_F(KeyOptionsTest, TheOptionScanFillsTheTableAnew) {
  SeedKey(1, tools::KeyOption(kShift, Crc32(option_), 3, {{0, u'x'}}));
  SeedKey(2, tools::KeyOption(0, Crc32(option_), 3, {{kScanF2, 0}}));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  ASSERT_EQ(HotKeyTable.Count, 2u);
  EXPECT_EQ(HotKeyTable.Capacity, 2u);
  // With Key0001 gone the second scan must give one entry, that of Key0002. A scan that appended
  // to the old table would give three.
  ASSERT_TRUE(hosted::variables::Remove(gEfiGlobalVariableGuid, u"Key0001"));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  ASSERT_EQ(HotKeyTable.Count, 1u);
  EXPECT_EQ(HotKeyTable.Entries[0].ScanCode, kScanF2);
}

}  // namespace
