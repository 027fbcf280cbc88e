// The setup-side board hooks on the demo machine, through the setup-start hook and the save walk:
// the CSM setting at the first save of a session, the default orders dropped when the CSM leaves
// the secure-boot choice, the old VGA flag deleted, and one count per save.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "board/BootProtocols.h"
#include "boot/SetupBoardHooks.h"
#include "engine/hooks/HookList.h"
#include "engine/ifr/InitialParse.h"
#include "engine/session/Callbacks.h"
#include "engine/session/ExitActions.h"
#include "engine/values/DefaultsSets.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/variables/VariableStore.h"
#include "sim/Machine.h"
#include "uefi/Guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives an empty vector both for a missing variable and for one without data; the tests below read
// empty as "not there", so each variable they look for this way is seeded with at least one byte.
Bytes Stored(const EFI_GUID& guid, const std::u16string& name) {
  auto found = hosted::variables::Find(guid, name);
  return found ? found->data : Bytes();
}

// Each case starts and stops the platform and the driver itself, so the first-save adjustment and
// the save count begin anew. The count read at the end can therefore be 2 in each case.
TEST(SetupBoardHooks, TheFirstSaveSetsTheCsmByTheBoardsRulesAndEverySaveCounts) {
  struct Case {
    const char* what;
    UINT8 stored, choice;
    bool force;
    UINT8 csm;
    bool dependentsSet;
    bool defaultOrdersKept;
  };
  // Only leaving 2 drops the default orders: the last row goes from 2 to 1 and loses them, while 1
  // to 3 in the first row and 3 to 1 in the third keep them. An explicit choice of 3 also leaves
  // the dependents alone; the three rows that end at 1 set them.
  const Case cases[] = {
      {"an explicit choice is taken", 1, 3, false, 3, false, true},
      {"no choice and no secure-boot setting: 1", 1, 0, false, 1, true, true},
      {"forced on", 3, 0, true, 1, true, true},
      {"from the secure-boot choice to 1: the default orders go", 2, 0, false, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::PlatformStart({});
    sim::DriverStart start;
    // A failing ASSERT inside the lambda returns from the lambda only, so the driver and the
    // platform are still stopped below and the next case starts from a fresh machine.
    hosted::BootEnd end = hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      ASSERT_EQ(start.status, EFI_SUCCESS);
      ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
      ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
      // The offsets below index the raw buffer without a check of their own, so a shorter record
      // has to end the case here.
      ASSERT_GE(VariableCache[0].Size, kSetupRecordBytes);
      UINT8* setup = VariableCache[0].Buffer;
      setup[kSetupCsm] = c.stored;
      setup[kSetupCsmChoice] = c.choice;
      // Zeroed so that the values 5, 5, 2, 5 checked later can only come from the save, and so
      // that an untouched block still reads as five zeros.
      for (UINTN i = 0; i < 5; ++i) setup[kSetupCsmDependents + i] = 0;
      // Puts the prepared record in the store too, so that cache and store agree on the old CSM
      // value before the setup-start hook runs.
      ASSERT_EQ(WriteVariableByIndex(0, setup, kSetupRecordBytes), EFI_SUCCESS);
      if (c.force) {
        ASSERT_EQ(hosted::variables::Seed(gSetupVariableGuid, u"ForceCsmEnable", 7, Bytes{1}), EFI_SUCCESS);
      }
      // Both orders are seeded in each case, so finding one missing after the save means it was
      // deleted and not that it never existed.
      ASSERT_EQ(hosted::variables::Seed(gDefaultBootOrderVariableGuid, u"DefaultBootOrder", 7, Bytes{1, 0}),
                EFI_SUCCESS);
      ASSERT_EQ(
          hosted::variables::Seed(gDefaultLegacyDevOrderVariableGuid, u"DefaultLegacyDevOrder", 7, Bytes{2, 0, 0, 0}),
          EFI_SUCCESS);
      ASSERT_EQ(hosted::variables::Seed(gSetupVariableGuid, u"VgaNotFoundFlag", 7, Bytes{1}), EFI_SUCCESS);

      CallHookChain(HOOK_SETUP_START, EmptyHookFunction);
      // Checked before the first save, which ties the deletion to the hook chain rather than to
      // the save walk.
      EXPECT_TRUE(Stored(gSetupVariableGuid, u"VgaNotFoundFlag").empty()) << "deleted when setup starts";
      EXPECT_EQ(SaveAllSetupVariables(), EFI_SUCCESS);
      // Read back from the store, not from the cache, so the check covers what the save really
      // wrote.
      Bytes saved = Stored(gSetupVariableGuid, u"Setup");
      ASSERT_EQ(saved.size(), kSetupRecordBytes);
      EXPECT_EQ(saved[kSetupCsm], c.csm);
      const Bytes dependents(saved.begin() + kSetupCsmDependents, saved.begin() + kSetupCsmDependents + 5);
      EXPECT_EQ(dependents, c.dependentsSet ? Bytes({0, 5, 5, 2, 5}) : Bytes(5, 0));
      EXPECT_EQ(!Stored(gDefaultBootOrderVariableGuid, u"DefaultBootOrder").empty(), c.defaultOrdersKept);
      EXPECT_EQ(!Stored(gDefaultLegacyDevOrderVariableGuid, u"DefaultLegacyDevOrder").empty(), c.defaultOrdersKept);

      // Only the first save of the session adjusts; every save counts.
      VariableCache[0].Buffer[kSetupCsm] = 7;
      // The cache byte is now 7, a value no case expects from the rules. If the second save
      // adjusted again, the stored byte would differ from 7.
      EXPECT_EQ(SaveAllSetupVariables(), EFI_SUCCESS);
      EXPECT_EQ(Stored(gSetupVariableGuid, u"Setup")[kSetupCsm], 7);
      // The count is four bytes, lowest first: two saves give 2, 0, 0, 0.
      EXPECT_EQ(Stored(gSetUpdateCountVariableGuid, kSetUpdateCountVariableName), Bytes({2, 0, 0, 0}));
    });
    EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
    sim::StopDriver(start);
    hosted::PlatformStop();
  }
}

}  // namespace

namespace {

// The defaults are loaded last, after the default sets and the setup-start hook, and the result is
// read straight from the cache; nothing is saved in this test.
TEST(SetupBoardHooks, LoadingDefaultsTakesTheTpmItemsFromTheBoard) {
  hosted::PlatformStart({});
  sim::DriverStart start;
  hosted::RunBoot([&] {
    sim::StartDriver("demo", &start);
    ASSERT_EQ(start.status, EFI_SUCCESS);
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    ASSERT_EQ(LoadDefaultSets(), EFI_SUCCESS);
    CallHookChain(HOOK_SETUP_START, EmptyHookFunction);
    LoadDefaults(StandardDefaults, nullptr);
    ASSERT_GE(VariableCache[0].Size, kSetupRecordBytes);
    const UINT8* s = VariableCache[0].Buffer;
    // The board's record (board/BootProtocols.h) and its TPM register (0xA1: a TPM is there).
    struct Item {
      UINTN offset;
      UINT8 value;
    };
    // Pairs of byte offset and expected value, not sorted by offset: the first says that byte 20
    // of the record must be 1.
    const Item items[] = {{20, 1}, {17, 1}, {9, 1},  {16, 1}, {10, 0}, {11, 1}, {12, 1}, {14, 0}, {15, 1},
                          {19, 1}, {18, 0}, {25, 2}, {33, 1}, {34, 0}, {35, 4}, {36, 0}, {37, 1}, {28, 0}};
    for (const Item& item : items) EXPECT_EQ(s[item.offset], item.value) << "Setup byte " << item.offset;
  });
  sim::StopDriver(start);
  hosted::PlatformStop();
}

}  // namespace

namespace {

// The key status of the security page: each key database against its default and the
// certificates the board's key policy names by digest, written when changes are discarded.
Bytes CertificateList(const Bytes& certificate) {
  // A signature list with one entry: a 28-byte header, a 16-byte owner and the certificate. The
  // zero fill also supplies the signature header size at byte 20, which must stay 0.
  Bytes list(28 + 16 + certificate.size(), 0);
  memcpy(list.data(), &gEfiCertX509Guid, sizeof(EFI_GUID));
  // The list size covers everything, the signature size only owner and certificate: a 40-byte
  // certificate gives 84 and 56.
  const uint32_t listSize = static_cast<uint32_t>(list.size()), signatureSize = 16 + certificate.size();
  memcpy(list.data() + 16, &listSize, 4);
  memcpy(list.data() + 24, &signatureSize, 4);
  std::fill(list.begin() + 28, list.begin() + 44, 0xA5);  // the owner
  std::copy(certificate.begin(), certificate.end(), list.begin() + 44);
  return list;
}

// A key database is signature lists laid end to end, so joining two of them gives a valid larger
// database.
Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

TEST(SetupBoardHooks, DiscardingChangesWritesTheKeyStatusOfEveryDatabase) {
  const Bytes a = CertificateList(Bytes(40, 0x11)), b = CertificateList(Bytes(48, 0x22)),
              named = CertificateList(Bytes(64, 0x33));
  Bytes broken = a;
  // Byte 20 is the low byte of the signature header size, so the list now claims a 4-byte header
  // that is not there.
  broken[20] = 4;  // a signature header the lists never carry
  struct Seeded {
    std::u16string name;
    Bytes value;
  };
  struct Case {
    const char* what;
    std::vector<Seeded> seeded;
    // No value means the status variable must not exist at all, which differs from six zeros, the
    // status written when nothing is enrolled.
    std::optional<Bytes> status;  // dbx, dbt, dbr, db, KEK, PK
  };
  // Traced through the rows: 0 is an absent database, 1 one that does not contain its whole
  // default, 2 an exact match, 3 the default plus more. The named certificate gives 4 although PK
  // also equals its default, so it outranks 2. In the last row the valid dbt is not reported
  // either: one malformed database withholds the whole status.
  const Case cases[] = {
      {"nothing enrolled", {}, Bytes{0, 0, 0, 0, 0, 0}},
      {"db is its default", {{u"db", a}, {u"dbDefault", a}}, Bytes{0, 0, 0, 2, 0, 0}},
      {"db is its default and one more list", {{u"db", Cat(a, b)}, {u"dbDefault", a}}, Bytes{0, 0, 0, 3, 0, 0}},
      {"a longer default is no match", {{u"dbx", a}, {u"dbxDefault", Cat(a, b)}}, Bytes{1, 0, 0, 0, 0, 0}},
      {"KEK without a default", {{u"KEK", b}}, Bytes{0, 0, 0, 0, 1, 0}},
      {"PK holds the certificate the board names", {{u"PK", named}, {u"PKDefault", named}}, Bytes{0, 0, 0, 0, 0, 4}},
      {"a malformed database writes nothing", {{u"dbt", a}, {u"dbx", broken}}, std::nullopt},
  };
  // The board names the third certificate by its digest.
  const Bytes third(named.begin() + 44, named.end());
  // The digest covers the certificate alone, so the 44 bytes of list header and owner are skipped.
  // It goes into the second slot, which shows that the search does not stop at the first.
  SHA256(third.data(), third.size(), board::protocols::Config().keyDigestValues.Digest[1]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::PlatformStart({});
    sim::DriverStart start;
    hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      ASSERT_EQ(start.status, EFI_SUCCESS);
      ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
      ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
      for (const Seeded& s : c.seeded) {
        // KEK, PK and every name ending in Default live under the global GUID, the databases
        // themselves under the image security one: dbxDefault is global, dbx is not.
        const bool global = s.name.rfind(u"KEK", 0) == 0 || s.name.rfind(u"PK", 0) == 0 || s.name.ends_with(u"Default");
        ASSERT_EQ(hosted::variables::Seed(global ? gEfiGlobalVariableGuid : gEfiImageSecurityDatabaseGuid, s.name, 0x27,
                                          s.value),
                  EFI_SUCCESS);
      }
      EXPECT_EQ(DiscardChanges(FALSE), EFI_SUCCESS);
      auto found = hosted::variables::Find(gSecureBootSetupVariableGuid, u"SecureVarPresent");
      if (!c.status) {
        EXPECT_FALSE(found.has_value());
      } else {
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->data, *c.status);
        // The match is exact: the status is neither non-volatile nor visible at runtime.
        EXPECT_EQ(found->attributes, static_cast<uint32_t>(EFI_VARIABLE_BOOTSERVICE_ACCESS));
      }
      EXPECT_FALSE(InCallbackFlag) << "the browser refresh puts the flag back";
    });
    sim::StopDriver(start);
    hosted::PlatformStop();
  }
  // The board settings outlive the platform stop, so the digest is cleared here to keep it from
  // later tests.
  board::protocols::Config().keyDigestValues = {};
}

TEST(SetupBoardHooks, TheBoardRegisterGivesItsKindAndFlag) {
  struct Case {
    bool present;
    uint8_t value;
    EFI_STATUS status;
    UINT8 kind, flag;
  };
  // 0x85 gives kind 5 from its low digit and flag 1 with its top bit set. 0x73 gives 3 and 0, so
  // its set bits 4 to 6 reach neither result. Without registers the call fails and both outputs
  // keep their 9.
  const Case cases[] = {
      {true, 0x85, EFI_SUCCESS, 5, 1}, {true, 0x73, EFI_SUCCESS, 3, 0}, {false, 0, EFI_NOT_FOUND, 9, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.value));
    board::protocols::Config().registers = c.present;
    board::protocols::Config().registerValues[kBoardKindRegister] = c.value;
    hosted::PlatformStart({});
    sim::DriverStart start;
    hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      ASSERT_EQ(start.status, EFI_SUCCESS);
      // 9 is no result of the readable cases, so it shows whether the call wrote to its outputs.
      UINT8 kind = 9, flag = 9;
      EXPECT_EQ(ReadBoardRegister(&kind, &flag), c.status);
      EXPECT_EQ(kind, c.kind);
      EXPECT_EQ(flag, c.flag);
      // Both outputs are optional, and leaving them out does not change the status.
      EXPECT_EQ(ReadBoardRegister(nullptr, nullptr), c.status);
    });
    sim::StopDriver(start);
    hosted::PlatformStop();
  }
  // The last case leaves the registers switched off; restoring the default settings keeps that
  // from the tests that follow.
  board::protocols::Config() = board::protocols::Settings();
}

}  // namespace
