// The user-defaults record on the running platform: what a save stores in variable 3, a restore
// that gives back the saved values (matching by index, else by GUID, name and size), the password
// fields that neither enter the record nor come back from it, and records from outside the driver
// that are read with bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/hooks/HookList.h"
#include "engine/model/FormsModel.h"
#include "engine/values/UserDefaults.h"
#include "engine/values/VariableCache.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/DriverVariableTable.h"
#include "uefi/Guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr EFI_GUID kUserDefaultsGuid = {0x850656D1, 0x670F, 0x4CD9, {0xB3, 0xA7, 0xCF, 0x36, 0x20, 0xCC, 0xC2, 0x8C}};
constexpr EFI_GUID kDiskSecurityGuid = {0x3DD0DE67, 0x02D7, 0x4129, {0x91, 0x4A, 0x9F, 0x37, 0x7C, 0xC3, 0x4B, 0x0D}};
constexpr EFI_GUID kCmosFailGuid = {0xC89DC9C7, 0x5105, 0x472C, {0xA7, 0x43, 0xB1, 0x62, 0x1E, 0x14, 0x2B, 0x41}};
// The position of "CMOSfailflag" in the driver's variable table; it has to follow the table if
// records move.
constexpr UINT32 kVarCmosFail = 47;

// Returns a copy, so a value taken before a save or restore can still be compared after the
// entry's buffer was replaced. An entry without a buffer gives an empty vector.
Bytes EntryBytes(UINT32 index) {
  const VariableCacheEntry& entry = VariableCache[index];
  return entry.Buffer == nullptr ? Bytes() : Bytes(entry.Buffer, entry.Buffer + entry.Size);
}

// One record of the user-defaults format.
Bytes Record(uint32_t index, const EFI_GUID& guid, const std::u16string& name, const Bytes& data, int sizeField = -1) {
  // The head starts as zeros, so a short name is padded and terminated without further work.
  Bytes head(kUserDefaultsHeadSize, 0);
  std::memcpy(&head[kUserDefaultsHeadIndex], &index, 4);
  // A sizeField of 0 or more replaces the true data size, which lets a test build a record that
  // claims more data than it has.
  uint16_t size = sizeField < 0 ? static_cast<uint16_t>(data.size()) : static_cast<uint16_t>(sizeField);
  std::memcpy(&head[kUserDefaultsHeadDataSize], &size, 2);
  std::memcpy(&head[kUserDefaultsHeadGuid], &guid, 16);
  // At most 40 characters (80 bytes) fit the name field. A name of exactly 40 fills it and leaves
  // no terminator.
  std::memcpy(&head[kUserDefaultsHeadName], name.data(), std::min<size_t>(name.size(), 40) * 2);
  head.insert(head.end(), data.begin(), data.end());
  return head;
}

// The count is passed apart from the records, so that a test can make the two disagree.
Bytes Records(uint32_t count, std::initializer_list<Bytes> records) {
  Bytes all(4);
  std::memcpy(all.data(), &count, 4);
  for (const Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
  return all;
}

// The passwords record: two 40-byte fields, then the quiet-boot byte.
Bytes Passwords(uint8_t admin, uint8_t user, uint8_t quiet) {
  Bytes bytes(kPasswordRecordSize, 0);
  // Twelve bytes are set at the start of each field and the rest stays zero. The quiet-boot byte
  // at 80 follows the two 40-byte fields.
  for (size_t k = 0; k < 12; k++) bytes[k] = admin, bytes[kPasswordFieldSize + k] = user;
  bytes[80] = quiet;
  return bytes;
}

// The disk-security state: a header of status words, then the password fields at 18..145.
Bytes DiskSecurity(uint8_t header, uint8_t password) {
  Bytes bytes(146, 0);
  // Bytes 0..17 get the header value and 18..29 the password; 30..145 stay zero. Different values
  // for the two parts show which of them a save or restore touched.
  for (size_t k = 0; k < 18; k++) bytes[k] = header;
  for (size_t k = 18; k < 30; k++) bytes[k] = password;
  return bytes;
}

unsigned gRestoreHookRuns = 0;
// Counts its runs, so that a test can tell a restore that took place from one that found no
// record.
UINTN EFIAPI CountRestore() {
  ++gRestoreHookRuns;
  return 0;
}
const HookMember kRestoreMember[] = {{"CountRestore", {.Plain = CountRestore}}};
// The table holds this single hook point, so no hooks of the board take part in these tests.
const HookPoint kRestorePoints[] = {
    {HOOK_AFTER_RESTORE_USER_DEFAULTS, "HOOK_AFTER_RESTORE_USER_DEFAULTS", HookFormPlain, kRestoreMember, 1}};
const HookTable kRestoreHooks = {kRestorePoints, 1};

// Prepares storage but builds no cache: each test does that itself, either directly or through
// CacheWithRecord, after storage holds what it needs.
class UserDefaultsTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_TRUE(driverboot::PlaceDriverVariableTable());
    HookTableInUse = &kRestoreHooks;
    // The counter is a global that outlives a test, so it has to be cleared for each one.
    gRestoreHookRuns = 0;
    Seed(gEfiGlobalVariableGuid, u"PlatformLang", {'e', 'n', '-', 'U', 'S', 0});
    Seed(gEfiGlobalVariableGuid, u"Timeout", {10, 0});
    Seed(gPasswordVariableGuid, u"QAVKROSetup", Passwords('A', 'U', 1));
    Seed(kDiskSecurityGuid, u"IDESecDev", DiskSecurity(3, 'D'));
    Seed(gEfiGlobalVariableGuid, u"BootOrder", {1, 0, 2, 0});
    Seed(kCmosFailGuid, u"CMOSfailflag", {0, 1});
  }

  static void Seed(const EFI_GUID& guid, const char16_t* name, const Bytes& value) {
    ASSERT_EQ(hosted::variables::Seed(guid, name, kAttributes, value), EFI_SUCCESS);
  }
  // A missing variable and an empty one both come back as an empty vector.
  static Bytes Stored(const EFI_GUID& guid, const char16_t* name) {
    auto found = hosted::variables::Find(guid, name);
    return found ? found->data : Bytes();
  }
  static void SetCached(UINT32 index, const Bytes& value) {
    // The write starts at offset 0 and replaces only as many bytes as value has; a longer entry
    // keeps its tail. The const_cast is needed because the same parameter is an output when
    // reading.
    ASSERT_EQ(AccessCachedBytes(kCacheWrite, VariableCache, index, 0, value.size(), const_cast<uint8_t*>(value.data())),
              EFI_SUCCESS);
  }
  // The cache built anew from storage, with variable 3 holding Record.
  static void CacheWithRecord(const Bytes& record) {
    // Storage first, then the cache, since the build is what brings the record into entry 3.
    Seed(kUserDefaultsGuid, u"UserDefaults", record);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  }
};

// ---- saving ------------------------------------------------------------------------------------

TEST_F(UserDefaultsTest, TheRecordHoldsEveryCachedValueButTheExcludedOnesAndNoPassword) {
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  SaveUserDefaults();
  Bytes stored = Stored(kUserDefaultsGuid, u"UserDefaults");
  ASSERT_GE(stored.size(), 4u);
  EXPECT_EQ(EntryBytes(kVarUserDefaults), stored) << "entry 3 is reloaded from storage";

  // Walk the stored record as an outsider would.
  uint32_t count = 0;
  std::memcpy(&count, stored.data(), 4);
  std::vector<uint32_t> indexes;
  size_t at = 4;
  for (uint32_t k = 0; k < count; k++) {
    // Each head is checked against the end before its fields are copied out, so a wrong size in
    // the previous record fails the test instead of reading past the buffer.
    ASSERT_LE(at + kUserDefaultsHeadSize, stored.size());
    uint32_t index = 0;
    uint16_t size = 0;
    std::memcpy(&index, &stored[at], 4);
    std::memcpy(&size, &stored[at + 4], 2);
    const SetupVariableRecord* variable = GetVariableRecord(index);
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(std::memcmp(&stored[at + kUserDefaultsHeadGuid], &variable->Guid, 16), 0) << index;
    // All 80 bytes are compared, so the padding behind the name has to agree too.
    EXPECT_EQ(std::memcmp(&stored[at + kUserDefaultsHeadName], variable->Name, 80), 0) << index;
    Bytes data(stored.begin() + at + kUserDefaultsHeadSize, stored.begin() + at + kUserDefaultsHeadSize + size);
    if (index == kVarPasswords) {
      // The seed was Passwords('A', 'U', 1): both fields must be zero in the record and only byte
      // 80 survives.
      EXPECT_EQ(data, Passwords(0, 0, 1)) << "the fields are left out, the quiet-boot byte is kept";
    } else if (index == kVarDiskSecurity) {
      // The same rule for the disk-security state: header bytes keep their 3 and the 'D' bytes are
      // zeroed.
      EXPECT_EQ(data, DiskSecurity(3, 0));
    } else {
      EXPECT_EQ(data, EntryBytes(index)) << index;
    }
    indexes.push_back(index);
    at += kUserDefaultsHeadSize + size;
  }
  // The walk ends exactly at the end of the value, so no bytes follow the last counted record.
  EXPECT_EQ(at, stored.size());
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < GetVariableCount(); i++)
    if (i != 3 && i != 4 && i != 7 && i != 8 && i != 11 && i != 12) expected.push_back(i);
  EXPECT_EQ(indexes, expected) << "every variable but 3, 4, 7, 8, 11 and 12, in index order";
}

TEST_F(UserDefaultsTest, AValueTooLargeForTheSizeFieldIsLeftOut) {
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  // The size field has 16 bits. 70000 would be cut to 70000 - 65536 = 4464, and a reader would
  // then look for the next head in the middle of the data.
  Bytes large(70000, 0x33);
  SetCached(kVarCmosFail, large);
  SaveUserDefaults();
  Bytes stored = Stored(kUserDefaultsGuid, u"UserDefaults");
  ASSERT_GE(stored.size(), 4u);
  size_t at = 4;
  uint32_t count = 0;
  std::memcpy(&count, stored.data(), 4);
  for (uint32_t k = 0; k < count; k++) {
    uint32_t index = 0;
    uint16_t size = 0;
    std::memcpy(&index, &stored[at], 4);
    std::memcpy(&size, &stored[at + 4], 2);
    EXPECT_NE(index, kVarCmosFail);
    at += kUserDefaultsHeadSize + size;
  }
  // Had the large value been stored with a cut size, the walk would not end here.
  EXPECT_EQ(at, stored.size());
}

// ---- restoring ---------------------------------------------------------------------------------

TEST_F(UserDefaultsTest, SaveThenRestoreGivesBackTheSavedValuesButKeepsTheCurrentPasswords) {
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  SaveUserDefaults();
  // Taken after the save, because the save also reloads entry 3, which is part of the comparison.
  std::vector<Bytes> saved;
  for (UINT32 i = 0; i < GetVariableCount(); i++) saved.push_back(EntryBytes(i));

  // Restoring what was just saved changes nothing.
  RestoreUserDefaults();
  for (UINT32 i = 0; i < GetVariableCount(); i++) EXPECT_EQ(EntryBytes(i), saved[i]) << i;
  // A restore asks for a reset and runs the hook even if no value differs.
  EXPECT_EQ(ResetPendingFlag, 1);
  EXPECT_EQ(gRestoreHookRuns, 1u);

  // Later changes go back, but passwords set since stay.
  SetCached(kVarTimeout, {99, 0});
  // Differs from the saved record in both password fields and in the quiet-boot byte, so the check
  // below can tell which parts came back.
  SetCached(kVarPasswords, Passwords('N', 'M', 0));
  SetCached(kVarDiskSecurity, DiskSecurity(7, 'E'));
  SetCached(kVarCmosFail, {5, 5});
  RestoreUserDefaults();
  EXPECT_EQ(EntryBytes(kVarTimeout), (Bytes{10, 0}));
  EXPECT_EQ(EntryBytes(kVarCmosFail), (Bytes{0, 1}));
  // The fields set since the save stay, while the quiet-boot byte returns from 0 to the saved 1.
  EXPECT_EQ(EntryBytes(kVarPasswords), Passwords('N', 'M', 1));
  // The header goes back from 7 to 3 and the password bytes stay 'E'.
  EXPECT_EQ(EntryBytes(kVarDiskSecurity), DiskSecurity(3, 'E'));
  EXPECT_EQ(gRestoreHookRuns, 2u);
}

// The index in a record is only a first guess. When the variable at that index does not have the
// record's GUID and name, as with 30 or 5000, the variable is searched by GUID, name and size. A
// record that fits no variable is skipped by its length, so the one behind it is still applied.
TEST_F(UserDefaultsTest, ARecordIsRestoredIntoTheVariableOfItsGuidNameAndSize) {
  struct Case {
    const char* what;
    Bytes record;
    Bytes timeout;  // the cached "Timeout" afterwards
  };
  const Case cases[] = {
      {"by its own index", Records(1, {Record(kVarTimeout, gEfiGlobalVariableGuid, u"Timeout", {3, 0})}), {3, 0}},
      {"moved to another index", Records(1, {Record(30, gEfiGlobalVariableGuid, u"Timeout", {4, 0})}), {4, 0}},
      {"an index past the table", Records(1, {Record(5000, gEfiGlobalVariableGuid, u"Timeout", {5, 0})}), {5, 0}},
      {"another size than the declared one",
       Records(1, {Record(30, gEfiGlobalVariableGuid, u"Timeout", {6, 0, 0})}),
       {10, 0}},
      {"another GUID", Records(1, {Record(kVarTimeout, kCmosFailGuid, u"Timeout", {7, 0})}), {10, 0}},
      {"another name", Records(1, {Record(kVarTimeout, gEfiGlobalVariableGuid, u"Timeouts", {8, 0})}), {10, 0}},
      {"a name without its terminator",
       Records(1, {Record(kVarTimeout, gEfiGlobalVariableGuid, std::u16string(40, u'T'), {9, 0})}),
       {10, 0}},
      {"the second of two records",
       Records(2, {Record(60, kCmosFailGuid, u"Gone", {1}),
                   Record(kVarTimeout, gEfiGlobalVariableGuid, u"Timeout", {11, 0})}),
       {11, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Builds the cache anew, so "Timeout" is back at its seeded {10, 0} and a value from the
    // previous case cannot pass for a result.
    CacheWithRecord(c.record);
    RestoreUserDefaults();
    EXPECT_EQ(EntryBytes(kVarTimeout), c.timeout);
    EXPECT_EQ(EntryBytes(kVarCmosFail), (Bytes{0, 1}));
    // The reset is asked for whenever a record was present, even in the cases where nothing in it
    // matched.
    EXPECT_EQ(ResetPendingFlag, 1);
    // Cleared so that the next case has to set it again.
    ResetPendingFlag = 0;
  }
}

// Every case but one puts a sound "Timeout" record in the value, beside a wrong count, size or
// length or beside records that must be ignored. The sound one still has to be applied and the
// damaged one has to be left out as a whole. The exception is a two-byte value, too short even for
// the 4-byte count.
TEST_F(UserDefaultsTest, ARecordFromOutsideIsReadWithBounds) {
  const Bytes timeout = Record(kVarTimeout, gEfiGlobalVariableGuid, u"Timeout", {42, 0});
  Bytes cut = Records(2, {timeout, Record(kVarCmosFail, kCmosFailGuid, u"CMOSfailflag", {9, 9})});
  // One byte is missing at the end, so the last record claims two data bytes and has one.
  cut.resize(cut.size() - 1);
  struct Case {
    const char* what;
    Bytes record;
    Bytes timeout;
  };
  const Case cases[] = {
      {"a count beyond the records", Records(1000, {timeout}), {42, 0}},
      {"a data size past the end",
       Records(2, {timeout, Record(kVarCmosFail, kCmosFailGuid, u"CMOSfailflag", {9}, 500)}),
       {42, 0}},
      {"a head cut short",
       [&] {
         Bytes r = Records(2, {timeout, Record(kVarCmosFail, kCmosFailGuid, u"CMOSfailflag", {9, 9})});
         // Leaves the count, the whole first record and 50 bytes of the second head, which is less
         // than its 80-byte name field alone.
         r.resize(4 + timeout.size() + 50);
         return r;
       }(),
       {42, 0}},
      {"a value cut short", cut, {42, 0}},
      {"shorter than its count", Bytes{1, 0}, {10, 0}},
      {"records naming variables a save leaves out",
       Records(4, {Record(kVarUserDefaults, kUserDefaultsGuid, u"UserDefaults", Bytes(200, 0xEE)),
                   Record(kVarPageLinks, {0x60ACFFFD, 0x6DDC, 0x43BC, {0xAD, 0xC5, 0x44, 0x4E, 0xEE, 0xC0, 0xFB, 0x93}},
                          u"SetupPageLinks", Bytes(16, 0xEE)),
                   Record(kVarBootOrder, gEfiGlobalVariableGuid, u"BootOrder", {9, 0, 9, 0}), timeout}),
       {42, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CacheWithRecord(c.record);
    // Each case stores a different record, so the expected content of entry 3 has to be read
    // before the restore.
    Bytes before = EntryBytes(kVarUserDefaults);
    RestoreUserDefaults();
    EXPECT_EQ(EntryBytes(kVarTimeout), c.timeout);
    EXPECT_EQ(EntryBytes(kVarCmosFail), (Bytes{0, 1}));
    // The last case carries {9, 0, 9, 0} for this variable; a save leaves "BootOrder" out, so a
    // restore must not accept it either.
    EXPECT_EQ(EntryBytes(kVarBootOrder), (Bytes{1, 0, 2, 0}));
    EXPECT_EQ(EntryBytes(kVarUserDefaults), before) << "the record itself is never a target";
    // Nothing was seeded for this variable, so data here could only come from the record.
    EXPECT_EQ(EntryBytes(kVarPageLinks), Bytes());
  }
}

TEST_F(UserDefaultsTest, WithoutARecordNothingHappens) {
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  // Makes sure that entry 3 really is empty, so the checks below are about a missing record.
  ASSERT_EQ(VariableCache[kVarUserDefaults].Size, 0u);
  RestoreUserDefaults();
  EXPECT_EQ(ResetPendingFlag, 0);
  EXPECT_EQ(gRestoreHookRuns, 0u);
}

}  // namespace
