// The two defaults sets on the running platform: the values in storage, overlaid by the defaults
// the parsed forms declare, overlaid by the platform's defaults stores; a store never brings a
// password, and a damaged or missing store leaves the first two layers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/values/DefaultsSets.h"
#include "engine/values/VariableCache.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/DriverVariableTable.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/NvarStoreBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The formset GUID and the varstore GUID differ only in their last byte, 0x61 against 0x62, so
// swapping one for the other is easy to overlook.
constexpr EFI_GUID kFormset = {0x6A1D0E52, 0x33B7, 0x4C09, {0x9E, 0x41, 0x0B, 0x5C, 0x72, 0x18, 0xD4, 0x61}};
constexpr EFI_GUID kLayerGuid = {0x6A1D0E52, 0x33B7, 0x4C09, {0x9E, 0x41, 0x0B, 0x5C, 0x72, 0x18, 0xD4, 0x62}};
constexpr uint32_t kStoreAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint32_t kAllAttributes = kStoreAttributes | EFI_VARIABLE_RUNTIME_ACCESS;

// Copies the bytes out of the set, so the result stays usable after the set is loaded again. A
// null set, an index past the set's end and an entry without a buffer all come back as an empty
// vector, so a comparison with `Bytes()` cannot tell these apart.
Bytes EntryBytes(const VariableCacheEntry* set, UINT32 index) {
  if (set == nullptr || index >= VariableSetCount(set) || set[index].Buffer == nullptr) return {};
  return Bytes(set[index].Buffer, set[index].Buffer + set[index].Size);
}

Bytes Filled(size_t size, uint8_t value) { return Bytes(size, value); }

// The driver's own variable table, and a formset of the platform-setup class over the EFI varstore
// "LayerStore" (8 bytes): a one-of at byte 0 (standard 0x11, manufacturing 0x22) and a numeric at
// bytes 2..3 (0x0333, 0x0444); bytes 1 and 4..7 belong to no question. A REF with a default has
// no storage.
class DefaultsSetsTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_TRUE(driverboot::PlaceDriverVariableTable());
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
  }

  // Registers the forms, parses them and looks up LayerStore's index, in that order, since the
  // parse works on registered packages and the index is read from the resulting table. A failed
  // ASSERT here leaves only this helper: the calling test goes on with `layer_` at ~0u, for which
  // `EntryBytes` returns nothing.
  void InstallForms() {
    tools::IfrBuilder ifr;
    ifr.FormSet(kFormset, 2, 3, {gEfiHiiPlatformSetupFormsetGuid});
    // Default id 0x0000 feeds the standard set and 0x0020 the manufacturing set: the numeric's
    // 0x0444, declared under 0x0020, is expected in `ManufacturingDefaults` as bytes 0x44, 0x04.
    ifr.DefaultStore(4, 0x0000);
    ifr.DefaultStore(5, 0x0020);
    ifr.VarStoreEfi(1, kLayerGuid, kStoreAttributes, 8, "LayerStore");
    ifr.Form(1, 6);
    ifr.OneOf({.prompt = 7, .help = 3, .questionId = 0x100, .varStoreId = 1, .varStoreInfo = 0},
              EFI_IFR_NUMERIC_SIZE_1);
    // The one-of declares its defaults as flags on its options, while the numeric uses separate
    // Default ops, so both forms of declaration have to reach the sets.
    ifr.OneOfOption(8, EFI_IFR_OPTION_DEFAULT, tools::IfrValue::U8(0x11));
    ifr.OneOfOption(9, EFI_IFR_OPTION_DEFAULT_MFG, tools::IfrValue::U8(0x22));
    ifr.End();
    // The closing `true` leaves the question open for the Default ops nested in it, which is why
    // an End must follow them.
    ifr.Numeric({.prompt = 10, .help = 3, .questionId = 0x101, .varStoreId = 1, .varStoreInfo = 2},
                EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1, true);
    ifr.Default(0x0000, tools::IfrValue::U16(0x0333));
    ifr.Default(0x0020, tools::IfrValue::U16(0x0444));
    ifr.End();
    // A question without storage: its default belongs to no variable.
    ifr.Ref({.prompt = 11, .help = 3, .questionId = 0x102}, 1, true);
    ifr.Default(0x0000, tools::IfrValue::Ref(0x100, 1, kFormset, 0));
    ifr.End();
    ifr.End();  // FORM
    ifr.End();  // FORM_SET
    tools::StringPackageBuilder en("en-US");
    en.LanguageName(1).Set(1, u"English");
    // The ops above refer to string ids 2 to 11, and each of them gets a text here; a new prompt
    // with a higher id needs this bound raised.
    for (EFI_STRING_ID id = 2; id <= 11; id++) en.Set(id, u"text");
    list_ = tools::PackageListBuilder(kFormset).Add(ifr.FormsPackage()).Add(en.Package()).Build();
    EFI_HII_HANDLE handle = nullptr;
    ASSERT_EQ(HiiDatabaseProtocol->NewPackageList(
                  HiiDatabaseProtocol, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list_.data()), nullptr, &handle),
              EFI_SUCCESS);
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    layer_ = driverboot::VariableIndexOf(u"LayerStore");
    // An index at or past the count would mean the table has no variable of that name.
    ASSERT_LT(layer_, GetVariableCount());
  }

  static void SeedStore(const CHAR16* name, const Bytes& store) {
    ASSERT_EQ(hosted::variables::Seed(gDefaultsStoreVariableGuid, name, kStoreAttributes, store), EFI_SUCCESS);
  }

  Bytes list_;
  UINT32 layer_ = ~0u;
};

// ---- the layers --------------------------------------------------------------------------------

TEST_F(DefaultsSetsTest, StorageThenTheFormsDefaultsThenTheStores) {
  // An unset optional means the variable does not exist at all, which is a different input from a
  // variable with an empty value.
  struct Case {
    const char* what;
    std::optional<Bytes> stored;
    std::optional<Bytes> standardStore, manufacturingStore;  // LayerStore's value in each store
    Bytes standard, manufacturing;
  };
  // The byte values name their origin: 0xA0 to 0xA7 come from storage and give their offset, 0xB0
  // and 0xC0 upwards come from the stores, so a wrong byte shows which layer it was taken from.
  const Bytes stored = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  // In the first case 0x11 replaces byte 0 and 0x0333 lands little-endian as 0x33, 0x03 in bytes 2
  // and 3, while 0xA1 and 0xA4 to 0xA7 survive from storage. Without storage the entry ends with
  // the numeric, at 2 + 2 = 4 bytes rather than the varstore's 8, and the unowned byte 1 is zero.
  // In the third case three store bytes cover 0x11, 0xA1 and 0x33, leaving the 0x03 in place; the
  // ten-byte value makes the entry grow from 8 to 10.
  const Case cases[] = {
      {"storage and the forms' defaults",
       stored,
       {},
       {},
       {0x11, 0xA1, 0x33, 0x03, 0xA4, 0xA5, 0xA6, 0xA7},
       {0x22, 0xA1, 0x44, 0x04, 0xA4, 0xA5, 0xA6, 0xA7}},
      {"the forms' defaults alone make an entry as long as their questions",
       {},
       {},
       {},
       {0x11, 0, 0x33, 0x03},
       {0x22, 0, 0x44, 0x04}},
      {"a shorter store value overlays the first bytes, a longer one replaces the entry",
       stored,
       Bytes{0xB0, 0xB1, 0xB2},
       Bytes{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9},
       {0xB0, 0xB1, 0xB2, 0x03, 0xA4, 0xA5, 0xA6, 0xA7},
       {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9}},
      {"each store goes into its own set only",
       stored,
       Bytes(8, 0xEE),
       {},
       Bytes(8, 0xEE),
       {0x22, 0xA1, 0x44, 0x04, 0xA4, 0xA5, 0xA6, 0xA7}},
  };
  // The forms are installed once and only the variables change between cases. The second case
  // expects 4 bytes right after a case that gave 8, so `LoadDefaultSets` has to start afresh on
  // each call.
  InstallForms();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All three variables go first, because one left over from the case before would add a layer
    // this case does not declare.
    hosted::variables::Remove(kLayerGuid, u"LayerStore");
    hosted::variables::Remove(gDefaultsStoreVariableGuid, kStandardDefaultsStoreName);
    hosted::variables::Remove(gDefaultsStoreVariableGuid, kManufacturingDefaultsStoreName);
    if (c.stored) {
      ASSERT_EQ(hosted::variables::Seed(kLayerGuid, u"LayerStore", kStoreAttributes, *c.stored), EFI_SUCCESS);
    }
    // The store holds another variable before LayerStore, under a GUID of the table.
    if (c.standardStore)
      SeedStore(kStandardDefaultsStoreName, tools::BuildNvarStore({{gSetupVariableGuid, u"Other", {1}},
                                                                   {kLayerGuid, u"LayerStore", *c.standardStore}}));
    if (c.manufacturingStore)
      SeedStore(kManufacturingDefaultsStoreName,
                tools::BuildNvarStore({{kLayerGuid, u"LayerStore", *c.manufacturingStore}}));

    ASSERT_EQ(LoadDefaultSets(), EFI_SUCCESS);
    EXPECT_EQ(EntryBytes(StandardDefaults, layer_), c.standard);
    EXPECT_EQ(EntryBytes(ManufacturingDefaults, layer_), c.manufacturing);
    EXPECT_EQ(VariableSetCount(StandardDefaults), GetVariableCount());
    // Entry 0 is checked because a question without a varstore could easily be booked on the first
    // variable.
    EXPECT_EQ(EntryBytes(StandardDefaults, 0), Bytes()) << "the REF's default went nowhere";
  }
}

TEST_F(DefaultsSetsTest, DamagedOrEmptyStoresLeaveTheFirstTwoLayers) {
  InstallForms();
  ASSERT_EQ(hosted::variables::Seed(kLayerGuid, u"LayerStore", kStoreAttributes, Filled(8, 0x5A)), EFI_SUCCESS);
  // Storage gives 0x5A throughout, then the forms set byte 0 to 0x11 and bytes 2 and 3 to 0x0333.
  // The stores carry 0xEE, so any byte taken from a damaged one would stand out.
  const Bytes expected = {0x11, 0x5A, 0x33, 0x03, 0x5A, 0x5A, 0x5A, 0x5A};
  tools::NvarStoreBuilder broken;
  broken.Add(kLayerGuid, u"LayerStore", Filled(8, 0xEE), {.checksum = true, .wrongChecksum = true});
  // This store is well formed; the second case keeps just its first 20 bytes.
  Bytes whole = tools::BuildNvarStore({{kLayerGuid, u"LayerStore", Filled(8, 0xEE)}});
  const std::pair<const char*, Bytes> stores[] = {
      {"a record whose checksum fails", broken.Build()},
      {"a store cut inside its only record", Bytes(whole.begin(), whole.begin() + 20)},
      {"erased bytes", Filled(64, 0xFF)},
      {"one byte", Bytes{0x4E}},
  };
  // Each pass seeds the same variable name again, replacing the store before it. A store that
  // cannot be used is no error: the load must still return EFI_SUCCESS.
  for (const auto& [what, store] : stores) {
    SCOPED_TRACE(what);
    SeedStore(kStandardDefaultsStoreName, store);
    ASSERT_EQ(LoadDefaultSets(), EFI_SUCCESS);
    EXPECT_EQ(EntryBytes(StandardDefaults, layer_), expected);
  }
}

// ---- passwords ---------------------------------------------------------------------------------

TEST_F(DefaultsSetsTest, AStoreNeverBringsAPassword) {
  // Builds a record of two password fields followed by the quiet-boot byte at twice the field
  // size. Only the first 16 bytes of each field are filled, the rest stays zero.
  auto record = [](uint8_t admin, uint8_t user, uint8_t quiet) {
    Bytes bytes(kPasswordRecordSize, 0);
    for (size_t k = 0; k < 16; k++) bytes[k] = admin, bytes[kPasswordFieldSize + k] = user;
    bytes[2 * kPasswordFieldSize] = quiet;
    return bytes;
  };
  auto prefix = [](Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
  };
  struct Case {
    const char* what;
    std::optional<Bytes> stored;  // variable 5 in storage
    Bytes store;                  // variable 5 in both stores
    Bytes expected;               // variable 5 in both sets
  };
  // Storage uses 'P' and 'Q', the stores 'X' and 'Y', so an 'X' or 'Y' in a set would be a
  // password brought by a store. The 40-byte stored record ends before the second field's
  // characters, hence 'P' and 0, and the store still supplies the quiet-boot byte 1. The 30-byte
  // store value ends inside the fields and leaves the record as it was, quiet-boot byte included.
  // The 80-byte value with nothing stored still creates an entry of its own length, but all zero.
  const Case cases[] = {
      {"the stored passwords stay, the quiet-boot byte comes from the store", record('P', 'Q', 0), record('X', 'Y', 1),
       record('P', 'Q', 1)},
      {"without a stored record the fields stay empty", {}, record('X', 'Y', 1), record(0, 0, 1)},
      {"a short stored record keeps its bytes, the rest of the fields is empty", prefix(record('P', 'Q', 0), 40),
       record('X', 'Y', 1), record('P', 0, 1)},
      {"a short store value changes no field", record('P', 'Q', 0), prefix(record('X', 'Y', 1), 30),
       record('P', 'Q', 0)},
      {"a store value that is only fields brings nothing", {}, prefix(record('X', 'Y', 1), 80), Bytes(80, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the password variable needs removing, since both stores are seeded anew in each case.
    hosted::variables::Remove(gPasswordVariableGuid, u"QAVKROSetup");
    if (c.stored) {
      ASSERT_EQ(hosted::variables::Seed(gPasswordVariableGuid, u"QAVKROSetup", kAllAttributes, *c.stored), EFI_SUCCESS);
    }
    // The same bytes go under both store names, so the two sets must come out equal.
    Bytes store = tools::BuildNvarStore({{gPasswordVariableGuid, u"QAVKROSetup", c.store}});
    SeedStore(kStandardDefaultsStoreName, store);
    SeedStore(kManufacturingDefaultsStoreName, store);
    ASSERT_EQ(LoadDefaultSets(), EFI_SUCCESS);
    EXPECT_EQ(EntryBytes(StandardDefaults, kVarPasswords), c.expected);
    EXPECT_EQ(EntryBytes(ManufacturingDefaults, kVarPasswords), c.expected);
  }
}

}  // namespace
