// The demo board's defaults sets in the running machine: the board publishes "StdDefaults" and
// "MfgDefaults" as NVRAM record stores made from its forms' defaults; after the forms are parsed
// the engine's two sets hold, byte for byte, storage overlaid by the forms' default slots and by
// the stores, and neither holds a password.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "board/forms/DefaultsStores.h"
#include "board/forms/FormDrivers.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/values/DefaultOrders.h"
#include "engine/values/DefaultsSets.h"
#include "engine/values/NvarStore.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/variables/VariableStore.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"

namespace {

namespace forms = board::forms;
using Bytes = std::vector<uint8_t>;

constexpr UINT32 kSetupIndex = 0;
constexpr uint32_t kAllAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

Bytes EntryBytes(const VariableCacheEntry* set, UINT32 index) {
  if (set == nullptr || index >= VariableSetCount(set) || set[index].Buffer == nullptr) return {};
  return Bytes(set[index].Buffer, set[index].Buffer + set[index].Size);
}

// A value of the board's store as the engine's reader finds it.
std::optional<Bytes> StoreValue(const Bytes& image, const CHAR16* name, const EFI_GUID& guid) {
  NvarStore store = {};
  store.Base = image.data();
  store.Size = image.size();
  InitVarStore(&store, 0);
  UINTN size = 0;
  if (GetVarFromStore(name, &guid, &size, nullptr, &store) != EFI_BUFFER_TOO_SMALL) return std::nullopt;
  Bytes value(size);
  if (GetVarFromStore(name, &guid, &size, value.data(), &store) != EFI_SUCCESS) return std::nullopt;
  return value;
}

class BoardDefaultsTest : public driverboot::DriverTest {};

TEST_F(BoardDefaultsTest, TheBoardPublishesItsStoresAtEveryBoot) {
  // A store an earlier firmware left behind is replaced by this image's.
  ASSERT_EQ(hosted::variables::Seed(gDefaultsStoreVariableGuid, forms::kStandardDefaultsStoreName,
                                    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes(32, 0xFF)),
            EFI_SUCCESS);
  hosted::RunBoot([] { ASSERT_EQ(sim::StartDriver("demo").status, EFI_SUCCESS); });
  struct Case {
    const char16_t* name;
    EFI_DEFAULT_ID id;
    Bytes setup;
  };
  const Case cases[] = {
      {forms::kStandardDefaultsStoreName, forms::kDefaultStandard, forms::SetupStandardDefaults()},
      {forms::kManufacturingDefaultsStoreName, forms::kDefaultManufacturing, forms::SetupManufacturingDefaults()},
  };
  for (const Case& c : cases) {
    auto stored = hosted::variables::Find(gDefaultsStoreVariableGuid, c.name);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
    EXPECT_EQ(stored->data, forms::BuildDefaultsStore(c.id));
    EXPECT_EQ(StoreValue(stored->data, u"Setup", gSetupVariableGuid), c.setup);
    // No password, and the quiet-boot logo the board ships with.
    Bytes passwordRecord(81, 0);
    passwordRecord[80] = 1;
    EXPECT_EQ(StoreValue(stored->data, u"QAVKROSetup", gPasswordVariableGuid), passwordRecord);
  }
  EXPECT_NE(forms::SetupStandardDefaults(), forms::SetupManufacturingDefaults());
}

// The bytes of "Setup" that the parsed questions edit, as (offset, width of their value).
std::vector<std::pair<UINTN, UINTN>> QuestionBytes() {
  std::vector<std::pair<UINTN, UINTN>> bytes;
  auto setupList = reinterpret_cast<UINT64>(forms::HiiHandle(forms::Driver::Setup));
  for (UINT32 p = 0; p < GetPageCount(); p++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(p, &page)) || page->HiiHandle != setupList) continue;
    for (UINT32 k = 0; k < page->ControlCount; k++) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(p, k, &control)) || control->QuestionOp == nullptr) continue;
      // The main formset's questions over "Setup" are those of its varstore 1.
      UINT16 varStoreId = 0;
      std::memcpy(&varStoreId, control->QuestionOp + 8, sizeof varStoreId);
      if (!IsIfrQuestionOp(control->QuestionOp) || varStoreId != forms::kSetupStoreId) continue;
      EXPECT_EQ(control->VariableIndex, kSetupIndex);
      bytes.push_back({GetQuestionVarOffsetForHandle(control->QuestionOp, page->HiiHandle), control->ValueWidth});
    }
  }
  return bytes;
}

TEST_F(BoardDefaultsTest, TheSetsAreStorageThenTheFormsThenTheStoresWithoutAPassword) {
  // Storage holds a "Setup" that is no default anywhere, and passwords.
  const Bytes stored(forms::kSetupVariableSize, 0x5A);
  Bytes passwords(81, 0);
  for (size_t k = 0; k < 10; k++) passwords[k] = 'A', passwords[40 + k] = 'U';
  passwords[80] = 2;  // not the default

  for (bool stores : {true, false}) {
    SCOPED_TRACE(stores ? "with the board's stores" : "without them");
    driverboot::Stop();
    ASSERT_NE(driverboot::Start(), nullptr);
    ASSERT_EQ(hosted::variables::Seed(gSetupVariableGuid, u"Setup", kAllAttributes, stored), EFI_SUCCESS);
    ASSERT_EQ(hosted::variables::Seed(gPasswordVariableGuid, u"QAVKROSetup", kAllAttributes, passwords), EFI_SUCCESS);
    hosted::RunBoot([&] {
      ASSERT_EQ(sim::StartDriver("demo").status, EFI_SUCCESS);
      if (!stores) {
        hosted::variables::Remove(gDefaultsStoreVariableGuid, forms::kStandardDefaultsStoreName);
        hosted::variables::Remove(gDefaultsStoreVariableGuid, forms::kManufacturingDefaultsStoreName);
      }
      ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
      ASSERT_EQ(LoadDefaultOrders(), EFI_SUCCESS);
    });

    // With the stores every byte is the store's; without them the forms' slots cover the bytes
    // their questions edit and the others stay as stored.
    Bytes standard = forms::SetupStandardDefaults(), manufacturing = forms::SetupManufacturingDefaults();
    if (!stores) {
      Bytes slotsOverStandard = stored, slotsOverManufacturing = stored;
      auto questions = QuestionBytes();
      ASSERT_GT(questions.size(), 50u);
      for (const auto& [offset, width] : questions) {
        ASSERT_LE(offset + width, stored.size());
        std::copy_n(&standard[offset], width, &slotsOverStandard[offset]);
        std::copy_n(&manufacturing[offset], width, &slotsOverManufacturing[offset]);
      }
      standard = slotsOverStandard;
      manufacturing = slotsOverManufacturing;
      EXPECT_NE(standard, forms::SetupStandardDefaults()) << "some bytes belong to no question";
    }
    EXPECT_EQ(EntryBytes(StandardDefaults, kSetupIndex), standard);
    EXPECT_EQ(EntryBytes(ManufacturingDefaults, kSetupIndex), manufacturing);

    // Storage's passwords stay what they are (password questions declare no default), and the
    // store brings none; its record gives the quiet-boot byte its default.
    Bytes expectedPasswords = passwords;
    if (stores) expectedPasswords[80] = 1;
    EXPECT_EQ(EntryBytes(StandardDefaults, kVarPasswords), expectedPasswords);
    EXPECT_EQ(EntryBytes(ManufacturingDefaults, kVarPasswords), expectedPasswords);
    // The board has no default orders: both sets leave the orders empty.
    for (UINT32 index : {kVarBootOrder, kVarLegacyDevOrder, kVarDriverOrder}) {
      EXPECT_EQ(StandardDefaults[index].Size, 0u) << index;
      EXPECT_EQ(ManufacturingDefaults[index].Size, 0u) << index;
    }
  }
}

}  // namespace
