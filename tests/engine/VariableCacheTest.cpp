// The setup variables on the running platform: reads that pad and writes that grow, the order
// edits, the disabled markers, the modified flag, the immediate language write, the routing to
// SetVariable or RouteConfig, and the wiping of password entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "boot/options/LegacyOrder.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "engine/hooks/HookList.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakeConfigAccess.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/SetupDataBuilder.h"
#include "uefi/Guids.h"

namespace {

using fakes::FakeConfigAccess;
using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kTestVarGuid = {0x3F0C9A11, 0x6B2D, 0x4E85, {0x9C, 0x41, 0x27, 0xD0, 0x5A, 0x13, 0x88, 0x60}};
constexpr EFI_GUID kBoardGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kBoardVendor = {0xA0A0A0A0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
// One of two marker values used in this file; the markers are variables of the driver, and a test
// sets them itself.
constexpr UINT16 kMarker = 0xFFFE;

// Widening character by character is enough because the name is plain ASCII.
std::u16string Name(unsigned index) {
  std::string text = "TestVar" + std::to_string(index);
  return std::u16string(text.begin(), text.end());
}

// Little-endian, as the variables store them: 0xFF02 becomes the bytes 02 FF.
Bytes U16s(std::initializer_list<uint16_t> values) {
  Bytes bytes;
  for (uint16_t v : values) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return bytes;
}

// An entry without a buffer compares equal to an empty vector, so "absent" and "zero bytes long"
// look the same here.
Bytes EntryBytes(const VariableCacheEntry& entry) {
  return entry.Buffer == nullptr ? Bytes() : Bytes(entry.Buffer, entry.Buffer + entry.Size);
}

unsigned gValueChangeHookRuns = 0;
// Its count shows whether a cache write was announced as a change by the user or kept silent.
UINTN EFIAPI CountValueChange() {
  ++gValueChangeHookRuns;
  return 0;
}
const HookMember kCountMember[] = {{"CountValueChange", {.Plain = CountValueChange}}};
// The only hook point in the table. Other look-ups find nothing, which the password-copy test
// relies on when it expects no encoder.
const HookPoint kTestPoints[] = {{HOOK_AFTER_VALUE_CHANGE, "HOOK_AFTER_VALUE_CHANGE", HookFormPlain, kCountMember, 1}};
const HookTable kTestHooks = {kTestPoints, 1};

// A running platform and a variable table of 56 engine-style records "TestVarN" (8 bytes,
// attributes 7); tests change single records before Install.
class VariableCacheTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // Needed before variables can be read or written through their owner's Config Access, and
    // before the language test uses HII.
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    // The position in the vector is the variable's index, so a test changes record N by assigning
    // to variables[N].
    for (unsigned i = 0; i < 56; ++i)
      description.variables.push_back({.guid = kTestVarGuid, .name = Name(i), .attributes = 7, .size = 8});
    HookTableInUse = &kTestHooks;
    gValueChangeHookRuns = 0;
  }

  // Puts the variable table in place (no cache yet).
  void Install() {
    // SetupData points into the member data, which therefore has to live as long as the table is
    // used. Later edits of description reach the table only through another Install.
    tools::SetupDataPlacement placement;
    data = tools::BuildSetupData(description, &placement);
    SetupData.VariableTable = data.data() + placement.variableTable;
  }
  void Seed(unsigned index, const Bytes& value) {
    // GUID and name come from description, so a test has to rename a record before it seeds it.
    const tools::SetupVariable& v = description.variables[index];
    ASSERT_EQ(hosted::variables::Seed(v.guid, v.name, 7, value), EFI_SUCCESS);
  }
  Bytes Stored(unsigned index) {
    const tools::SetupVariable& v = description.variables[index];
    auto found = hosted::variables::Find(v.guid, v.name);
    return found ? found->data : Bytes();
  }
  static size_t VariableSets(const std::string& name) {
    size_t count = 0;
    // The closing quote is part of the search text; without it "TestVar4" would also count the
    // writes of "TestVar47".
    for (const std::string& line : hosted::EventLog::Lines())
      if (line.find("\"variable.set\"") != std::string::npos &&
          line.find("\"name\": \"" + name + "\"") != std::string::npos)
        ++count;
    return count;
  }

  tools::SetupDataDescription description;
  Bytes data;
};

// ---- cached bytes ------------------------------------------------------------------------------

TEST_F(VariableCacheTest, ReadsPadWithZerosAndWritesGrowTheEntry) {
  Install();
  // A read past the stored bytes succeeds and is filled up with zeros, and it leaves the entry at
  // its size. A write past them grows the entry and zeroes the gap: 2 bytes at offset 10 turn 8
  // bytes into 12, with 8 and 9 zero. In the overflow case MAX_UINTN - 1 + 4 wraps round to 2,
  // which would look like a small valid range if the sum were not checked.
  struct Case {
    const char* what;
    UINTN mode, offset, width;
    Bytes written;
    EFI_STATUS status;
    Bytes read;   // what a read returns
    Bytes entry;  // the entry afterwards
  };
  const Bytes value = {1, 2, 3, 4, 5, 6, 7, 8};
  const Case cases[] = {
      {"4 at offset 6 of 8", kCacheRead, 6, 4, {}, EFI_SUCCESS, {7, 8, 0, 0}, value},
      {"at the end", kCacheRead, 8, 2, {}, EFI_SUCCESS, {0, 0}, value},
      {"far past the end", kCacheRead, 1000, 3, {}, EFI_SUCCESS, {0, 0, 0}, value},
      {"2 at offset 10", kCacheWrite, 10, 2, {0xAA, 0xBB}, EFI_SUCCESS, {}, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0xAA, 0xBB}},
      {"inside", kCacheWrite, 2, 2, {9, 9}, EFI_SUCCESS, {}, {1, 2, 9, 9, 5, 6, 7, 8}},
      {"zero width", kCacheRead, 0, 0, {}, EFI_INVALID_PARAMETER, {}, value},
      {"offset and width overflow", kCacheWrite, MAX_UINTN - 1, 4, {1, 2, 3, 4}, EFI_INVALID_PARAMETER, {}, value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VariableCacheEntry* set = AllocateVariableSet(56);
    ASSERT_NE(set, nullptr);
    // Taken from the pool, because FreeVariableSet at the end of the case releases it.
    set[3].Buffer = static_cast<UINT8*>(AllocateZeroedBuffer(value.size()));
    std::memcpy(set[3].Buffer, value.data(), value.size());
    set[3].Size = value.size();
    // One byte more than the width is set aside and filled with 0xEE, to catch a read that writes
    // too far.
    Bytes buffer = c.mode == kCacheWrite ? c.written : Bytes(c.width + 1, 0xEE);
    EXPECT_EQ(AccessCachedBytes(c.mode, set, 3, c.offset, c.width, buffer.data()), c.status);
    if (c.mode == kCacheRead && c.status == EFI_SUCCESS) {
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.width), c.read);
      EXPECT_EQ(buffer[c.width], 0xEE) << "nothing written past the width";
    }
    EXPECT_EQ(EntryBytes(set[3]), c.entry);
    FreeVariableSet(&set);
  }
}

TEST_F(VariableCacheTest, EmptyEntriesLoadFromStorageAndIndexesOutsideTheSetAreRefused) {
  Install();
  Seed(4, {0x11, 0x22, 0x33});
  // Shorter than the 56-record table on purpose, so that an index can be valid in one and not in
  // the other.
  VariableCacheEntry* set = AllocateVariableSet(10);
  UINT8 out[2] = {};
  // The set starts empty. This read makes the entry load all three stored bytes, of which it
  // returns the last two.
  EXPECT_EQ(AccessCachedBytes(kCacheRead, set, 4, 1, 2, out), EFI_SUCCESS);
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x22, 0x33}));
  EXPECT_EQ(EntryBytes(set[4]), (Bytes{0x11, 0x22, 0x33}));
  // A variable storage does not have cannot be read, but a write makes its entry.
  EXPECT_EQ(AccessCachedBytes(kCacheRead, set, 5, 0, 2, out), EFI_INVALID_PARAMETER);
  // One byte at offset 1 makes an entry of two bytes, with byte 0 zero.
  EXPECT_EQ(AccessCachedBytes(kCacheWrite, set, 5, 1, 1, out), EFI_SUCCESS);
  EXPECT_EQ(set[5].Size, 2u);
  // Index 20 is in the variable table but not in this 10-entry set; 56 is in neither.
  EXPECT_EQ(AccessCachedBytes(kCacheWrite, set, 20, 0, 1, out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AccessCachedBytes(kCacheRead, set, 56, 0, 1, out), EFI_INVALID_PARAMETER);
  // A null buffer is refused even though index and range are good.
  EXPECT_EQ(AccessCachedBytes(kCacheRead, set, 4, 0, 1, nullptr), EFI_INVALID_PARAMETER);
  FreeVariableSet(&set);
}

// ---- order edits -------------------------------------------------------------------------------

TEST_F(VariableCacheTest, OrderEditsDisablePickAndSwap) {
  constexpr UINT16 M = kMarker;
  // The position is counted in 16-bit entries. Disabling takes the option out, moves the later
  // ones up and puts the marker last: {1, 2, 3, 4} at position 1 becomes {1, 3, 4, M}. Picking an
  // absent option onto a marker uses the first marker slot, so position 3 of {1, 2, M, M} gives
  // {1, 2, 4, M}. A present option picked onto a marker moves behind the remaining ones, {2, 1, M,
  // M}. Picking over another option swaps the two.
  struct Case {
    const char* what;
    std::vector<uint16_t> order;
    size_t optionCount;
    UINTN position;
    uint16_t value;
    std::vector<uint16_t> expected;
  };
  const Case cases[] = {
      {"disable position 1", {1, 2, 3, 4}, 4, 1, M, {1, 3, 4, M}},
      {"disable the last position", {1, 2, 3, 4}, 4, 3, M, {1, 2, 3, M}},
      {"pick an absent option onto a marker", {1, 2, M, M}, 4, 3, 4, {1, 2, 4, M}},
      {"pick a present option onto a marker", {1, 2, M, M}, 4, 2, 1, {2, 1, M, M}},
      {"swap", {1, 2, 3}, 3, 0, 3, {3, 2, 1}},
      {"same value", {1, 2, 3}, 3, 1, 2, {1, 2, 3}},
      {"present option without a marker behind it", {M, 1, 2}, 3, 0, 2, {M, 1, 2}},
      {"position past the count", {1, 2}, 2, 5, 1, {1, 2}},
      {"count above the cached order", {1, 2, 3}, 8, 2, M, {1, 2, M}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Boot order and driver order have to follow the same rules, so each case runs on both.
    for (unsigned index : {kVarBootOrder, kVarDriverOrder}) {
      Install();
      ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
      Bytes order;
      for (uint16_t v : c.order) order.insert(order.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
      // Nothing is stored under this index, so the entry has no buffer yet and the order can be
      // put straight into the cache.
      VariableCache[index].Buffer = static_cast<UINT8*>(AllocateZeroedBuffer(order.size()));
      std::memcpy(VariableCache[index].Buffer, order.data(), order.size());
      VariableCache[index].Size = order.size();
      BootDisabledMarker = DriverDisabledMarker = M;
      // Set apart from the order's length: the last case claims 8 options for 3 cached entries,
      // and the edit must stay within the 3.
      BootOptionCount = DriverOptionCount = c.optionCount;

      uint16_t value = c.value;
      // The byte offset is twice the position. An edit that changes nothing, such as position 5 of
      // 2, still reports success.
      EXPECT_EQ(SetCachedValue(index, 2 * c.position, 2, &value), EFI_SUCCESS);
      Bytes expected;
      for (uint16_t v : c.expected)
        expected.insert(expected.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
      EXPECT_EQ(EntryBytes(VariableCache[index]), expected) << "index " << index;
      // The next round builds the cache again, so this one is released first.
      FreeVariableCaches();
    }
  }
}

// ---- markers -----------------------------------------------------------------------------------

TEST_F(VariableCacheTest, InactiveOptionsAndDisabledLegacyDevicesBecomeMarkers) {
  // The markers apply to fixed indexes. These records get their real GUIDs and names before
  // Install and Seed, both of which read description.
  description.variables[kVarBootOrder] = {.guid = gEfiGlobalVariableGuid, .name = u"BootOrder", .attributes = 7};
  description.variables[kVarLegacyDevOrder] = {.guid = gLegacyDevOrderGuid, .name = u"LegacyDevOrder", .attributes = 7};
  description.variables[kVarDriverOrder] = {.guid = gEfiGlobalVariableGuid, .name = u"DriverOrder", .attributes = 7};
  Install();
  auto option = [](UINT16 number, UINT32 attributes) {
    BootOptionRecord record{};
    record.Number = number;
    record.Attributes = attributes;
    return record;
  };
  // The lists are the driver's to free: pool copies, as the option scan makes them.
  BootOptionList = driverboot::PoolCopy(
      std::vector<BootOptionRecord>{option(1, kLoadOptionActive), option(2, 0), option(3, kLoadOptionHidden),
                                    option(4, kLoadOptionActive | kLoadOptionHidden)});
  BootOptionCount = 4;
  DriverOptionList = driverboot::PoolCopy(std::vector<BootOptionRecord>{option(7, 0), option(8, kLoadOptionActive)});
  DriverOptionCount = 2;
  // Two different markers, so that an order filled with the wrong one is noticed.
  BootDisabledMarker = 0xFFFF;
  DriverDisabledMarker = 0xFFFE;
  Seed(kVarBootOrder, U16s({1, 2, 3, 4, 9}));
  // Option 8 is active and stays, 7 is not and turns into the driver marker.
  Seed(kVarDriverOrder, U16s({8, 7}));
  // Two groups, then one whose length reaches past the value: the walk stops before it.
  Bytes legacy;
  // A group is four bytes, a 16-bit length and its devices. The length counts itself: 2 + 2
  // devices * 2 = 6 here, and 2 + 2 = 4 for the next group.
  Bytes hardDisks = {2, 0, 0, 0, 6, 0};
  Bytes usb = {5, 0, 0, 0, 4, 0};
  // Claims 8, that is 2 + 6 bytes of devices, while only 2 bytes follow. Its 0xFF04 has a high
  // byte and would become a marker if the walk went on.
  Bytes broken = {3, 0, 0, 0, 8, 0};
  legacy.insert(legacy.end(), hardDisks.begin(), hardDisks.end());
  for (uint8_t b : U16s({0x0001, 0xFF02})) legacy.push_back(b);
  legacy.insert(legacy.end(), usb.begin(), usb.end());
  for (uint8_t b : U16s({0x0103})) legacy.push_back(b);
  legacy.insert(legacy.end(), broken.begin(), broken.end());
  for (uint8_t b : U16s({0xFF04})) legacy.push_back(b);
  Seed(kVarLegacyDevOrder, legacy);

  // The markers are set while the cache is built; no edit is needed to bring them in.
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  // Option 2 is inactive and not hidden; 9 names no option and stays.
  EXPECT_EQ(EntryBytes(VariableCache[kVarBootOrder]), U16s({1, 0xFFFF, 3, 4, 9}));
  EXPECT_EQ(EntryBytes(VariableCache[kVarDriverOrder]), U16s({8, 0xFFFE}));
  Bytes expected = legacy;
  expected[8] = expected[9] = 0xFF;    // 0xFF02
  expected[16] = expected[17] = 0xFF;  // 0x0103: any high byte
  EXPECT_EQ(EntryBytes(VariableCache[kVarLegacyDevOrder]), expected);
  // Storage keeps what the boot manager wrote.
  EXPECT_EQ(Stored(kVarBootOrder), U16s({1, 2, 3, 4, 9}));
}

// Index 2 exists both in storage and in the initial set, index 40 only in the initial set and 41
// in neither. Storage wins, the initial set fills the gap, and the last one stays without a
// buffer.
TEST_F(VariableCacheTest, TheInitialSetFillsOnlyWhatStorageLacks) {
  Install();
  Seed(2, {0x0A, 0x00});
  VariableCacheEntry* initial = AllocateVariableSet(56);
  for (unsigned i : {2u, 40u}) {
    initial[i].Buffer = static_cast<UINT8*>(AllocateZeroedBuffer(2));
    initial[i].Buffer[0] = 0x55;
    initial[i].Size = 2;
  }
  ASSERT_EQ(BuildVariableCache(&VariableCache, initial), EFI_SUCCESS);
  EXPECT_EQ(EntryBytes(VariableCache[2]), (Bytes{0x0A, 0x00}));
  EXPECT_EQ(EntryBytes(VariableCache[40]), (Bytes{0x55, 0x00}));
  EXPECT_EQ(VariableCache[41].Buffer, nullptr);
  // The initial set still belongs to the caller after the build and is freed here.
  FreeVariableSet(&initial);
}

// Install is not called, so no variable table is in place. The build fails and leaves the cache
// pointer null.
TEST_F(VariableCacheTest, AnEmptyVariableTableBuildsNoCache) {
  EXPECT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(VariableCache, nullptr);
}

// ---- modified flag -----------------------------------------------------------------------------

TEST_F(VariableCacheTest, EveryValueChangeButTheExemptIndexesSetsModified) {
  Install();
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  // Writes to these indexes change the cache but neither set ModifiedFlag nor run the value-change
  // hook. A new index needs a decision on which side it belongs.
  const std::vector<unsigned> exempt = {4, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 22, 24, 25, 26, 27, 28, 29, 30};
  for (unsigned index = 0; index < 56; ++index) {
    // 1, 7, 8 and 23 convert their values; their own tests cover them.
    if (index == 1 || index == 7 || index == 8 || index == 23) continue;
    SCOPED_TRACE(index);
    // Flag and hook count are cleared for every index, so each result comes from its own write.
    ModifiedFlag = 0;
    gValueChangeHookRuns = 0;
    UINT8 value = 0x42;
    ASSERT_EQ(SetCachedValue(index, 0, 1, &value), EFI_SUCCESS);
    bool isExempt = std::find(exempt.begin(), exempt.end(), index) != exempt.end();
    EXPECT_EQ(ModifiedFlag, isExempt ? 0 : 1);
    EXPECT_EQ(gValueChangeHookRuns, isExempt ? 0u : 1u);
    UINT8 back = 0;
    // Read back for exempt indexes as well: the exemption concerns the notice, not the write.
    EXPECT_EQ(GetCachedValue(index, 0, 1, &back, FALSE), EFI_SUCCESS);
    EXPECT_EQ(back, 0x42);
  }
  // The quiet write changes the cache only.
  ModifiedFlag = 0;
  UINT8 value = 7;
  // Index 2 is not exempt, so the flag staying 0 is due to the quiet call.
  EXPECT_EQ(SetCachedValueQuiet(2, 0, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(ModifiedFlag, 0);
  EXPECT_EQ(VariableSets("TestVar2"), 0u);
}

// ---- the platform language ---------------------------------------------------------------------

TEST_F(VariableCacheTest, ChoosingALanguageRowWritesPlatformLangAtOnce) {
  // For this variable the pages exchange a 16-bit row of the language table, while cache and
  // storage hold the code as text.
  description.variables[kVarPlatformLang] = {.guid = gEfiGlobalVariableGuid, .name = u"PlatformLang", .attributes = 7};
  Install();
  // 20 bytes are the 19 characters and the terminator. The codes must be stored before
  // BuildLanguageTable, which makes three rows of them.
  ASSERT_EQ(hosted::variables::Seed(gEfiGlobalVariableGuid, u"PlatformLangCodes", 6, "en-US;fr-FR;zh-Hans", 20),
            EFI_SUCCESS);
  BuildLanguageTable();
  ASSERT_EQ(LanguageTable.Count, 3u);
  ASSERT_EQ(hosted::variables::Seed(gEfiGlobalVariableGuid, u"PlatformLang", 7, "zh-Hans", 8), EFI_SUCCESS);
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);

  // A value that no row has, so the 2 below must come from the read; "zh-Hans" is the third code
  // and therefore row 2.
  UINT16 row = 0xEEEE;
  ASSERT_EQ(GetCachedValue(kVarPlatformLang, 0, 2, &row, FALSE), EFI_SUCCESS);
  EXPECT_EQ(row, 2);

  // From here on the log holds only what the test causes, so one write can be counted as one.
  hosted::EventLog::Clear();
  row = 1;
  EXPECT_EQ(SetCachedValue(kVarPlatformLang, 0, 2, &row), EFI_SUCCESS);
  EXPECT_EQ(VariableSets("PlatformLang"), 1u);
  auto stored = hosted::variables::Find(gEfiGlobalVariableGuid, u"PlatformLang");
  ASSERT_TRUE(stored.has_value());
  // Row 1 is "fr-FR": five characters and a terminator, two bytes fewer than the code it replaces.
  EXPECT_EQ(stored->data, (Bytes{'f', 'r', '-', 'F', 'R', 0}));
  EXPECT_EQ(ModifiedFlag, 1);
  // The entry was reloaded from storage, so it no longer holds the tail of the longer code.
  EXPECT_EQ(EntryBytes(VariableCache[kVarPlatformLang]), stored->data);
  // Changed from 1 first, so that the next read has to deliver the value.
  row = 0;
  ASSERT_EQ(GetCachedValue(kVarPlatformLang, 0, 2, &row, FALSE), EFI_SUCCESS);
  EXPECT_EQ(row, 1);

  // A row outside the table is refused and nothing is written.
  ModifiedFlag = 0;
  // The table has rows 0 to 2, so 3 is the first one outside.
  row = 3;
  EXPECT_EQ(SetCachedValue(kVarPlatformLang, 0, 2, &row), EFI_INVALID_PARAMETER);
  // Still the one write from before; a refused row reaches neither storage, nor the flag, nor the
  // entry.
  EXPECT_EQ(VariableSets("PlatformLang"), 1u);
  EXPECT_EQ(ModifiedFlag, 0);
  EXPECT_EQ(EntryBytes(VariableCache[kVarPlatformLang]), stored->data);
}

// ---- storage -----------------------------------------------------------------------------------

TEST_F(VariableCacheTest, AVariableFlaggedNeverWrittenIsNotWrittenButReloaded) {
  description.variables[47].flags = kVariableFlagNeverWritten;
  Install();
  Seed(47, {'A'});
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  UINT8 edited = 'B';
  // Three different values tell the sources apart: 'A' in storage, 'B' in the cache, 'C' passed to
  // the write.
  ASSERT_EQ(SetCachedValueQuiet(47, 0, 1, &edited), EFI_SUCCESS);
  hosted::EventLog::Clear();
  UINT8 written = 'C';
  // Reports success although nothing is stored. The reload then drops both 'B' and 'C' and brings
  // back 'A'.
  EXPECT_EQ(WriteVariableByIndex(47, &written, 1), EFI_SUCCESS);
  EXPECT_EQ(VariableSets("TestVar47"), 0u);
  EXPECT_EQ(Stored(47), (Bytes{'A'}));
  EXPECT_EQ(EntryBytes(VariableCache[47]), (Bytes{'A'}));
}

// Storage holds {1, 2} throughout while the cache is given {7, 8, 9}, so the bytes and the size
// both show where a read came from. Before the cache exists the read finds nothing and does not
// fall back to storage.
TEST_F(VariableCacheTest, CacheOnlyVariablesAreReadFromTheCache) {
  description.variables[48].flags = kVariableFlagCacheOnly;
  Install();
  Seed(48, {1, 2});
  // Starts at 99 to show that a failed read sets the size to 0.
  UINTN size = 99;
  EXPECT_EQ(ReadVariableByIndex(48, &size), nullptr) << "no cache yet";
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  UINT8 value[3] = {7, 8, 9};
  ASSERT_EQ(SetCachedValueQuiet(48, 0, 3, value), EFI_SUCCESS);
  UINT8* read = ReadVariableByIndex(48, &size);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Bytes(read, read + size), (Bytes{7, 8, 9}));
  // The read returned a pool copy, which is the caller's to free; the cache keeps its own buffer.
  FreePoolAndClear(&read);
}

// Engine variables (the index ranges and flag 0x1000) go to SetVariable, the others to the
// owner's Config Access through RouteConfig.
TEST_F(VariableCacheTest, WritesAreRoutedToSetVariableOrRouteConfig) {
  // Plays the owner of "Setup". It keeps the value in board.buffer and logs each call, so a routed
  // write can be seen on both sides.
  FakeConfigAccess board(kBoardGuid, u"Setup", FakeConfigAccess::Store::Buffer, kBoardVendor);
  board.buffer = {1, 2, 3, 4};
  ASSERT_EQ(board.Install(), EFI_SUCCESS);
  // Registering a package list on the board's handle gives the HII handle through which the engine
  // finds the owner's Config Access.
  tools::Bytes list = tools::PackageListBuilder(kBoardGuid).Build();
  EFI_HII_HANDLE hii = nullptr;
  ASSERT_EQ(
      HiiDatabaseProtocol->NewPackageList(
          HiiDatabaseProtocol, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), board.Handle(), &hii),
      EFI_SUCCESS);
  description.variables[0] = {.guid = kBoardGuid, .name = u"Setup", .size = 4};
  // By its index alone 30 would be routed to an owner; the flag makes it an engine variable.
  description.variables[30].flags = kVariableFlagEfiVarstore;
  Install();
  // The handle exists only at run time, so it is written into the placed record, after Install and
  // before the cache is built.
  GetVariableRecord(0)->HiiHandle = reinterpret_cast<UINT64>(hii);

  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  EXPECT_EQ(EntryBytes(VariableCache[0]), (Bytes{1, 2, 3, 4})) << "read through ExtractConfig";
  EXPECT_EQ(VariableCache[31].Buffer, nullptr) << "a routed variable without an owner reads nothing";

  struct Case {
    unsigned index;
    bool setVariable;
  };
  // The cases sit on the edges of the index ranges: 1 and 15, 22 and 25, and 47 and 54 go to
  // SetVariable, while their neighbours 16, 26, 46 and 55 do not. 30 does so through its flag, and
  // 0 is the one variable with an owner.
  const Case cases[] = {{0, false},  {1, true},  {15, true},  {16, false}, {22, true}, {25, true},
                        {26, false}, {30, true}, {46, false}, {47, true},  {54, true}, {55, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // Both logs are emptied, so each case is judged by its own traffic.
    hosted::EventLog::Clear();
    board.log.clear();
    const Bytes value = {9, 8, 7, 6};
    EFI_STATUS status = WriteVariableByIndex(c.index, value.data(), value.size());
    // Index 0 was renamed above, so its writes have to be searched for under "Setup".
    std::string name = c.index == 0 ? "Setup" : "TestVar" + std::to_string(c.index);
    EXPECT_EQ(VariableSets(name), c.setVariable ? 1u : 0u);
    if (c.setVariable) {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(Stored(c.index), value);
      EXPECT_EQ(EntryBytes(VariableCache[c.index]), value) << "reloaded";
    }
    if (c.index == 0) {
      EXPECT_EQ(status, EFI_SUCCESS);
      // A write ends with a reload of the entry, which is why the owner is asked a second time.
      ASSERT_EQ(board.log.size(), 2u) << "RouteConfig, then the reload's ExtractConfig";
      EXPECT_EQ(board.log[0].call, FakeConfigAccess::Call::Route);
      EXPECT_EQ(board.buffer, value);
      EXPECT_EQ(EntryBytes(VariableCache[0]), value);
    } else {
      // No other index may reach the board, whether it went to SetVariable or had no owner to go
      // to.
      EXPECT_TRUE(board.log.empty());
    }
  }
  // 56 is one past the last record; a null value is refused for a valid index too.
  EXPECT_EQ(WriteVariableByIndex(56, "x", 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WriteVariableByIndex(2, nullptr, 1), EFI_INVALID_PARAMETER);
}

TEST_F(VariableCacheTest, EngineVariablesTakeTheAttributesStorageReports) {
  // The record starts without attributes and storage has boot-service access only, so the value
  // found at the end can only have come from the read.
  description.variables[3].attributes = 0;
  Install();
  const tools::SetupVariable& v = description.variables[3];
  ASSERT_EQ(hosted::variables::Seed(v.guid, v.name, EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes{5}), EFI_SUCCESS);
  UINTN size = 0;
  // Reading is enough to update the record in the placed table; no cache is built in this test.
  UINT8* value = ReadVariableByIndex(3, &size);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(size, 1u);
  FreePoolAndClear(&value);
  EXPECT_EQ(GetVariableRecord(3)->Attributes, static_cast<UINT32>(EFI_VARIABLE_BOOTSERVICE_ACCESS));
}

// ---- copies, look-ups and passwords ------------------------------------------------------------

TEST_F(VariableCacheTest, CopiesHoldWhatWasAskedAndTheResetFlagIsFoundByVarstore) {
  // Two records share the varstore id that is searched for; the lower index, 33, has to win.
  description.variables[33].varStoreId = 0xF017;
  description.variables[44].varStoreId = 0xF017;
  Install();
  Seed(6, {1, 2, 3, 4, 5});
  // Without a cache there is nothing to copy, and a null size pointer is accepted.
  EXPECT_EQ(CopyCachedVariable(6, nullptr), nullptr);
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  // The size goes in as the number of bytes wanted and comes out as the number copied. 0 asks for
  // the whole value, 3 cuts it short and 9 is lowered to the 5 bytes there are.
  struct Case {
    UINTN asked, size;
  };
  for (Case c : {Case{0, 5}, Case{3, 3}, Case{9, 5}}) {
    UINTN size = c.asked;
    UINT8* copy = CopyCachedVariable(6, &size);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(std::memcmp(copy, "\1\2\3\4\5", c.size), 0);
    FreePoolAndClear(&copy);
  }
  UINTN size = 0;
  // Index 7 is in neither the cache nor storage, so the result is null and the size 0.
  UINT8* stored = GetCachedOrStoredVariable(7, &size);
  EXPECT_EQ(stored, nullptr);
  EXPECT_EQ(size, 0u);

  UINT32 index = 0;
  SetupVariableRecord* record = FindResetFlagVariable(&index);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(index, 33u);
}

TEST_F(VariableCacheTest, InstalledPasswordsComeFromTheFullRecord) {
  description.variables[kVarPasswords].size = 81;
  Install();
  // Bit 0 of the mask stands for the first 40-byte field and bit 1 for the second, so both give 3.
  // A record shorter than the full 81 bytes reports no password, even if a byte of its first field
  // is set.
  struct Case {
    size_t size;
    int setField;  // -1 none, 0, 1, 2 both
    UINT32 mask;
  };
  const Case cases[] = {{81, -1, 0}, {81, 0, 1}, {81, 1, 2}, {81, 2, 3}, {40, 0, 0}, {0, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, field " << c.setField);
    const tools::SetupVariable& v = description.variables[kVarPasswords];
    // Removed first, so that the case of size 0 finds no variable instead of the one left by the
    // previous case.
    hosted::variables::Remove(v.guid, v.name);
    if (c.size > 0) {
      Bytes record(c.size, 0);
      // Offset 3 lies in the first field (0..39) and 41 in the second (40..79). One byte that is
      // not zero makes a field count as set, and it need not be the first.
      if (c.setField == 0 || c.setField == 2) record[3] = 'A';
      if ((c.setField == 1 || c.setField == 2) && c.size > 41) record[41] = 'B';
      Seed(kVarPasswords, record);
    }
    // Built again for each case, because the answer is taken from the cached record.
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    EXPECT_EQ(GetInstalledPasswords(), c.mask);
  }
}

TEST_F(VariableCacheTest, AnEmptyPasswordIsNotCopied) {
  Install();
  CHAR16 empty[] = u"";
  // An empty password comes back as the same pointer, so a caller may free the result only when it
  // differs from what it passed in.
  EXPECT_EQ(EncodePasswordCopy(empty, 40), empty);
  CHAR16 text[] = u"ABC";
  CHAR16* copy = EncodePasswordCopy(text, 40);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_EQ(std::memcmp(copy, text, sizeof text), 0) << "no encoder in this hook table";
  // The copy has 40 bytes, that is 20 characters; beyond the text it is filled with zeros up to
  // the last one at index 19.
  EXPECT_EQ(copy[19], 0);
  FreePoolAndClear(&copy);
}

// The pool's FreePool, watched: the password and disk-security entries must be zero when freed.
std::vector<std::pair<const void*, size_t>> gWatched;
// Address and content of each watched buffer as it was at the moment of its free.
std::vector<std::pair<const void*, Bytes>> gFreedContents;
// The pool's own function, which the watcher passes every buffer on to and which is put back
// afterwards.
EFI_FREE_POOL gRealFreePool = nullptr;
EFI_STATUS EFIAPI WatchingFreePool(VOID* Buffer) {
  for (const auto& [address, size] : gWatched)
    if (address == Buffer) {
      // The bytes have to be copied before the real free, as the buffer may not be read after it.
      const UINT8* bytes = static_cast<const UINT8*>(Buffer);
      gFreedContents.emplace_back(address, Bytes(bytes, bytes + size));
    }
  return gRealFreePool(Buffer);
}

TEST_F(VariableCacheTest, PasswordEntriesAreWipedBeforeTheyAreFreed) {
  Install();
  Seed(kVarPasswords, Bytes(81, 'P'));
  Seed(kVarDiskSecurity, Bytes(146, 'D'));
  Seed(4, Bytes(4, 'X'));
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  // A second set with a password entry: the wiping has to cover the defaults as well as the cache.
  ManufacturingDefaults = AllocateVariableSet(56);
  ASSERT_EQ(AccessCachedBytes(kCacheWrite, ManufacturingDefaults, kVarPasswords, 0, 3, (VOID*)"pwd"), EFI_SUCCESS);

  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  gRealFreePool = bs->FreePool;
  // The addresses are collected before the free, while the sets still hold them.
  // StoredVariableImages is on the list because it keeps another copy of the password record.
  gWatched = {{VariableCache[kVarPasswords].Buffer, 81},
              {VariableCache[kVarDiskSecurity].Buffer, 146},
              {ManufacturingDefaults[kVarPasswords].Buffer, 3},
              {StoredVariableImages[kVarPasswords].Buffer, 81},
              {VariableCache[4].Buffer, 4}};
  gFreedContents.clear();
  // In place for this one call only, so that frees from other code are not recorded.
  bs->FreePool = WatchingFreePool;
  FreeVariableCaches();
  bs->FreePool = gRealFreePool;

  // Equal counts, together with every address being found below, mean that each buffer was freed
  // exactly once.
  ASSERT_EQ(gFreedContents.size(), gWatched.size());
  for (size_t k = 0; k < gWatched.size(); ++k) {
    // Searched by address, since the order in which the sets are released is not part of the rule.
    auto freed = std::find_if(gFreedContents.begin(), gFreedContents.end(),
                              [&](const auto& f) { return f.first == gWatched[k].first; });
    ASSERT_NE(freed, gFreedContents.end()) << k;
    // The last watched entry is no secret: it is freed as it is.
    Bytes expected = k + 1 < gWatched.size() ? Bytes(gWatched[k].second, 0) : Bytes(4, 'X');
    EXPECT_EQ(freed->second, expected) << k;
  }
  EXPECT_EQ(VariableCache, nullptr);
  EXPECT_EQ(ManufacturingDefaults, nullptr);
  EXPECT_EQ(StoredVariableImageCount, 0u);
}

// ---- sets --------------------------------------------------------------------------------------

TEST_F(VariableCacheTest, ResizingKeepsEntriesAndAddsEmptyOnes) {
  Install();
  Seed(2, {1});
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  // Kept to show that a call with the current count of 56 does not even move the set.
  VariableCacheEntry* before = VariableCache;
  EXPECT_EQ(ResizeVariableCaches(56), EFI_SUCCESS);
  EXPECT_EQ(VariableCache, before) << "an unchanged count touches nothing";
  // Growing by 4 keeps the old entries with their bytes; the new ones, 56 to 59, have no buffer.
  EXPECT_EQ(ResizeVariableCaches(60), EFI_SUCCESS);
  EXPECT_EQ(VariableSetCount(VariableCache), 60u);
  EXPECT_EQ(EntryBytes(VariableCache[2]), (Bytes{1}));
  EXPECT_EQ(VariableCache[59].Buffer, nullptr);
  EXPECT_EQ(StandardDefaults, nullptr) << "absent sets stay absent";
  // Shrinking drops the entries from index 1 on, among them entry 2, which holds a value.
  EXPECT_EQ(ResizeVariableCaches(1), EFI_SUCCESS);
  EXPECT_EQ(VariableSetCount(VariableCache), 1u);
}

}  // namespace

namespace {

// ---- the driver's own variable table -----------------------------------------------------------

// The table is read through the setup data's pointer, a driver global: a boot, ended by the teardown.
using DriverVariableTable = driverboot::DriverTest;

// Builds the table from the driver's own description and compares it with the index constants in
// the code. Moving a record in Variables.txt without changing its constant, or the reverse, shows
// up here.
TEST_F(DriverVariableTable, GivesTheFixedIndexesTheirRecords) {
  std::FILE* file = std::fopen(FWSETUP_SOURCE_DIR "/engine/model/setupdata/Variables.txt", "rb");
  ASSERT_NE(file, nullptr);
  std::string text;
  char chunk[4096];
  // Reads until fread returns 0. Each chunk is appended with its length, because it has no
  // terminator.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  tools::SetupDataDescription description;
  std::string error;
  ASSERT_TRUE(tools::ParseSetupDataDescription(text, &description, &error)) << error;
  tools::SetupDataPlacement placement;
  Bytes data = tools::BuildSetupData(description, &placement);
  // The table stays inside data, a local, so the pointer is good until the end of this test.
  SetupData.VariableTable = data.data() + placement.variableTable;
  ASSERT_GE(GetVariableCount(), 55u);

  // Each row ties an index to the name, GUID and declared size its record must have. A mismatch
  // means that code using the index would work on another variable.
  struct Fixed {
    UINT32 index;
    const char16_t* name;
    EFI_GUID guid;
    UINT16 size;
  };
  const Fixed fixed[] = {
      {kVarPlatformLang, u"PlatformLang", gEfiGlobalVariableGuid, 6},
      {0, u"Setup", gSetupVariableGuid, 455},
      {kVarPasswords, u"QAVKROSetup", gPasswordVariableGuid, 81},
      {kVarBootOrder, u"BootOrder", gEfiGlobalVariableGuid, 2},
      {kVarLegacyDevOrder, u"LegacyDevOrder", gLegacyDevOrderGuid, 6},
      {13, u"BootFlow", {0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}}, 4},
      {kVarFormsetPageCount,
       u"DynamicPageCount",
       {0xB63BF800, 0xF267, 0x4F55, {0x92, 0x17, 0xE9, 0x7F, 0xB3, 0xB6, 0x98, 0x46}},
       8},
      {kVarDriverOrder, u"DriverOrder", gEfiGlobalVariableGuid, 2},
      // The board's varstores carry the GUIDs the board's drivers use (SetupGuids.h).
      {16, u"NetworkStackVar", gNetworkStackVariableGuid, 8},
      {19, u"SetupLedData", gSetupVariableGuid, 4},
      {21, u"RecorderData", gRecorderFormsetGuid, 32},
      // The defaults stores the board publishes.
      {48, u"StdDefaults", gDefaultsStoreVariableGuid, 2},
      {49, u"MfgDefaults", gDefaultsStoreVariableGuid, 2},
  };
  for (const Fixed& f : fixed) {
    SCOPED_TRACE(f.index);
    SetupVariableRecord* record = GetVariableRecord(f.index);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::u16string(record->Name), f.name);
    // Compared as raw bytes, so all 16 bytes of the GUID count.
    EXPECT_EQ(std::memcmp(&record->Guid, &f.guid, sizeof f.guid), 0);
    EXPECT_EQ(record->Size, f.size);
  }
  // The board's setup record goes through its driver; the page counter, although outside the
  // engine ranges, is the engine's own and is never written back by a save.
  EXPECT_FALSE(IsEngineVariable(0, GetVariableRecord(0)));
  EXPECT_TRUE(IsEngineVariable(kVarFormsetPageCount, GetVariableRecord(kVarFormsetPageCount)));
  EXPECT_NE(GetVariableRecord(kVarFormsetPageCount)->Flags & kVariableFlagNeverWritten, 0u);
  UINT32 resetFlag = 0;
  // The reset-flag variable has no fixed index. It is looked up, and whatever index it has, it
  // must be one that is written through SetVariable.
  ASSERT_NE(FindResetFlagVariable(&resetFlag), nullptr);
  EXPECT_TRUE(IsEngineVariable(resetFlag, GetVariableRecord(resetFlag)));
}

}  // namespace
