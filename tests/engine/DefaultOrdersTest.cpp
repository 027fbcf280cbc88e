// The default orders of the standard set on the running platform, and the default legacy order
// laid out in the group order of the current one, with a Legacy BIOS stand-in whose BBS table
// names disks with USB and SATA device paths.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/options/LegacyOrder.h"
#include "engine/base/BaseLib.h"
#include "engine/hooks/HookList.h"
#include "engine/values/DefaultOrders.h"
#include "engine/values/VariableCache.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/DriverVariableTable.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LegacyBios.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Seeds order variables in the platform's store, runs the engine's loading of default orders and
// compares the cache entries or the filtered legacy order byte for byte. The legacy order needs
// three things together: a default order, a current order in storage, and a BBS table that leads
// from an entry's index to a device handle and its device path. InstallLegacyBios provides the
// last, so it has to run before a result can be expected. The tests build their variables from
// Group, Join and U16s, and Filter calls the legacy routine directly.
constexpr uint32_t kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t kFloppy = 1, kHardDisk = kBbsHardDisk, kCdrom = 3;

// Lays the numbers out low byte first, as the variables store them: {7} gives 07 00.
Bytes U16s(std::initializer_list<uint16_t> values) {
  Bytes bytes;
  for (uint16_t v : values) bytes.push_back(static_cast<uint8_t>(v)), bytes.push_back(static_cast<uint8_t>(v >> 8));
  return bytes;
}

// A "LegacyDevOrder" group: the type, the length 2 + 2n, n entries (low byte the BBS index).
Bytes Group(uint32_t type, std::initializer_list<uint16_t> entries) {
  // Group(kCdrom, {kSataCd}) gives 03 00 00 00, 04 00, 02 00: eight bytes. The length counts its
  // own two bytes and the entries but not the type, so the whole group takes four bytes more than
  // it says.
  Bytes bytes = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type >> 16),
                 static_cast<uint8_t>(type >> 24)};
  Bytes length = U16s({static_cast<uint16_t>(2 + 2 * entries.size())});
  Bytes values = U16s(entries);
  bytes.insert(bytes.end(), length.begin(), length.end());
  bytes.insert(bytes.end(), values.begin(), values.end());
  return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes EntryBytes(const VariableCacheEntry* set, UINT32 index) {
  // A missing set, an index past its end and an empty entry all give no bytes, so a comparison
  // fails instead of reading through a null pointer. Tests that expect an empty entry look at
  // Buffer or Size directly.
  if (set == nullptr || index >= VariableSetCount(set) || set[index].Buffer == nullptr) return {};
  return Bytes(set[index].Buffer, set[index].Buffer + set[index].Size);
}

// ---- the Legacy BIOS stand-in ------------------------------------------------------------------

struct FakeLegacyBios {
  EFI_LEGACY_BIOS_PROTOCOL protocol{};
  Bytes table;  // kBbsEntrySize bytes per entry
  UINT16 count = 0;
  EFI_STATUS answer = EFI_SUCCESS;
};
FakeLegacyBios* gLegacyBios = nullptr;

EFI_STATUS EFIAPI FakeGetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16* HddCount, HDD_INFO** HddInfo, UINT16* BbsCount,
                                 BBS_TABLE** BbsTable) {
  // On failure the outputs stay untouched, so the engine has to go by the status alone.
  if (gLegacyBios->answer != EFI_SUCCESS) return gLegacyBios->answer;
  *HddCount = 0;
  *HddInfo = nullptr;
  *BbsCount = gLegacyBios->count;
  *BbsTable = reinterpret_cast<BBS_TABLE*>(gLegacyBios->table.data());
  return EFI_SUCCESS;
}

// BBS indexes of the stand-in's table.
enum : uint16_t { kSataDisk = 0, kUsbDisk = 1, kSataCd = 2, kUsbStick = 3, kSecondSataDisk = 4, kBbsCount = 5 };

class DefaultOrdersTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_TRUE(driverboot::PlaceDriverVariableTable());
    gLegacyBios = &legacyBios_;
    // The counter is static and keeps its value from one test to the next, so it starts again
    // here.
    gHookRuns = 0;
  }
  void TearDown() override {
    DriverTest::TearDown();
    gLegacyBios = nullptr;
  }

  // Installs the stand-in with devices of these paths, one BBS entry each.
  void InstallLegacyBios() {
    // A node starts with type, subtype and a two-byte length, low byte first. The lengths 6, 4, 10
    // and 6 must match the bytes given, since a walk along the path steps by them.
    const Bytes pci = {0x01, 0x01, 6, 0, 0, 0x1F}, end = {0x7F, 0xFF, 4, 0};
    const Bytes sata = {0x03, 0x12, 10, 0, 0, 0, 0xFF, 0xFF, 0, 0}, usb = {0x03, 0x05, 6, 0, 1, 0};
    // The positions must follow the BBS index constants: SATA at 0, 2 and 4, USB at 1 and 3. The
    // member keeps the bytes alive, because the handles are given pointers into it.
    paths_ = {Join({pci, sata, end}), Join({pci, usb, end}), Join({pci, sata, end}), Join({pci, usb, end}),
              Join({pci, sata, end})};
    legacyBios_.count = kBbsCount;
    legacyBios_.table.assign(kBbsEntrySize * kBbsCount, 0);
    for (size_t i = 0; i < paths_.size(); i++) {
      EFI_HANDLE device = nullptr;
      // Three of the paths are identical. The single-interface call accepts that, whereas
      // InstallMultipleProtocolInterfaces refuses a device path that is already installed.
      ASSERT_EQ(PlatformServices.BootServices->InstallProtocolInterface(&device, &gEfiDevicePathProtocolGuid,
                                                                        EFI_NATIVE_INTERFACE, paths_[i].data()),
                EFI_SUCCESS);
      UINT64 handle = reinterpret_cast<UINT64>(device);
      // The device handle is the one field filled in; the rest of each entry stays zero. It is
      // copied as bytes, so the offset in the table need not be aligned.
      std::memcpy(&legacyBios_.table[i * kBbsEntrySize + kBbsEntryDeviceHandle], &handle, sizeof handle);
    }
    legacyBios_.protocol.GetBbsInfo = FakeGetBbsInfo;
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(PlatformServices.BootServices->InstallProtocolInterface(&handle, &gEfiLegacyBiosProtocolGuid,
                                                                      EFI_NATIVE_INTERFACE, &legacyBios_.protocol),
              EFI_SUCCESS);
  }

  static void Seed(const EFI_GUID& guid, const char16_t* name, const Bytes& value) {
    ASSERT_EQ(hosted::variables::Seed(guid, name, kAttributes, value), EFI_SUCCESS);
  }

  std::optional<Bytes> Filter(const Bytes& defaults) {
    // A result has the size of the defaults, which is how many bytes are copied before the pool
    // buffer is freed. A null result becomes nullopt, distinct from an empty order.
    UINT8* result = FilterLegacyDevOrder(defaults.data(), defaults.size());
    if (result == nullptr) return std::nullopt;
    Bytes bytes(result, result + defaults.size());
    FreePoolAndClear(&result);
    return bytes;
  }

  static unsigned gHookRuns;
  static UINTN EFIAPI CountHook() {
    ++gHookRuns;
    return 0;
  }

  FakeLegacyBios legacyBios_;
  std::vector<Bytes> paths_;
};
unsigned DefaultOrdersTest::gHookRuns = 0;

// ---- default orders ----------------------------------------------------------------------------

TEST_F(DefaultOrdersTest, TheStandardSetTakesTheDefaultOrdersAndTheManufacturingSetNone) {
  // The table and its parts are static because HookTableInUse keeps a pointer to them after the
  // test body has ended.
  static const HookMember member[] = {{"CountHook", {.Plain = CountHook}}};
  static const HookPoint points[] = {
      {HOOK_AFTER_LOAD_DEFAULT_ORDERS, "HOOK_AFTER_LOAD_DEFAULT_ORDERS", HookFormPlain, member, 1}};
  static const HookTable table = {points, 1};
  HookTableInUse = &table;
  InstallLegacyBios();
  // Storage holds orders of its own; without defaults stores the sets come from storage.
  Seed(gEfiGlobalVariableGuid, u"BootOrder", U16s({1, 2, 3}));
  Seed(gEfiGlobalVariableGuid, u"DriverOrder", U16s({7}));
  Seed(gLegacyDevOrderGuid, u"LegacyDevOrder", Join({Group(kCdrom, {kSataCd}), Group(kHardDisk, {kSataDisk})}));
  Seed(gEfiGlobalVariableGuid, u"PlatformLang", Bytes{'f', 'r', '-', 'F', 'R', 0});
  Seed(gDefaultBootOrderGuid, u"DefaultBootOrder", U16s({3, 1, 2}));
  Seed(gDefaultDriverOrderGuid, u"DefaultDriverOrder", U16s({5, 4}));
  Seed(gDefaultLegacyDevOrderGuid, u"DefaultLegacyDevOrder",
       Join({Group(kHardDisk, {kSataDisk}), Group(kCdrom, {kSataCd})}));

  ASSERT_EQ(LoadDefaultOrders(), EFI_SUCCESS);
  EXPECT_EQ(EntryBytes(StandardDefaults, kVarBootOrder), U16s({3, 1, 2}));
  EXPECT_EQ(EntryBytes(StandardDefaults, kVarDriverOrder), U16s({5, 4}));
  // The default order has the disk group first, the current one the CD group. The default's groups
  // are taken, but in the current order, so the CD comes first.
  EXPECT_EQ(EntryBytes(StandardDefaults, kVarLegacyDevOrder),
            Join({Group(kCdrom, {kSataCd}), Group(kHardDisk, {kSataDisk})}));
  for (UINT32 index : {kVarBootOrder, kVarLegacyDevOrder, kVarDriverOrder}) {
    EXPECT_EQ(ManufacturingDefaults[index].Buffer, nullptr) << index;
    EXPECT_EQ(ManufacturingDefaults[index].Size, 0u) << index;
  }
  // The stored language is loaded in the same call, with its terminating NUL counted in the size.
  EXPECT_EQ(Bytes(StoredPlatformLanguage, StoredPlatformLanguage + StoredPlatformLanguageSize),
            (Bytes{'f', 'r', '-', 'F', 'R', 0}));
  EXPECT_EQ(gHookRuns, 1u);

  // Without default-order variables the orders of storage are not defaults either.
  for (const auto& [guid, name] : {std::pair{gDefaultBootOrderGuid, u"DefaultBootOrder"},
                                   std::pair{gDefaultDriverOrderGuid, u"DefaultDriverOrder"},
                                   std::pair{gDefaultLegacyDevOrderGuid, u"DefaultLegacyDevOrder"}})
    hosted::variables::Remove(guid, name);
  // The second load must empty the entries that the first one filled, although BootOrder,
  // DriverOrder and LegacyDevOrder are still in storage.
  ASSERT_EQ(LoadDefaultOrders(), EFI_SUCCESS);
  for (UINT32 index : {kVarBootOrder, kVarLegacyDevOrder, kVarDriverOrder}) {
    EXPECT_EQ(StandardDefaults[index].Size, 0u) << index;
    EXPECT_EQ(ManufacturingDefaults[index].Size, 0u) << index;
  }
  // The hook also runs when no default order was found.
  EXPECT_EQ(gHookRuns, 2u);
}

// ---- the default legacy order ------------------------------------------------------------------

TEST_F(DefaultOrdersTest, TheDefaultLegacyOrderFollowsTheCurrentGroupOrder) {
  InstallLegacyBios();
  const Bytes usbDisks = Group(kHardDisk, {kUsbDisk, kUsbStick});
  const Bytes sataDisks = Group(kHardDisk, {kSataDisk, kSecondSataDisk});
  const Bytes cd = Group(kCdrom, {kSataCd});
  struct Case {
    const char* what;
    Bytes current;
    Bytes defaults;
    // nullopt stands for no default order at all. That differs from falling back to the current
    // order, which is a result with contents.
    std::optional<Bytes> result;
  };
  // In the overfill case the current order has 24 bytes. Two CD groups would each take the 12-byte
  // default and the disks 12 more, 36 in all, so the current order is kept. 0xFF00 | kSataDisk has
  // the low byte 0, still a SATA disk, and index 0x40 lies beyond the five entries. The malformed
  // defaults have the same size as their current order, 16 or 11 bytes, so it is the bad group
  // that is rejected and not the size.
  const Case cases[] = {
      {"the groups are taken in the current order", Join({cd, Group(kHardDisk, {kSataDisk})}),
       Join({Group(kHardDisk, {kSataDisk}), cd}), Join({cd, Group(kHardDisk, {kSataDisk})})},
      {"hard-disk groups are matched by whether their first device is USB",
       Join({Group(kHardDisk, {kUsbStick, kUsbDisk}), Group(kHardDisk, {kSecondSataDisk, kSataDisk})}),
       Join({sataDisks, usbDisks}), Join({usbDisks, sataDisks})},
      {"a disabled first device still names its BBS entry",
       Join({Group(kHardDisk, {0xFF00 | kSataDisk, kSecondSataDisk}), Group(kHardDisk, {kUsbStick, kUsbDisk})}),
       Join({usbDisks, sataDisks}), Join({sataDisks, usbDisks})},
      {"a current group without a default of its type leaves the current order",
       Join({Group(kFloppy, {kSataCd}), Group(kHardDisk, {kSataDisk})}), Join({cd, Group(kHardDisk, {kSataDisk})}),
       Join({Group(kFloppy, {kSataCd}), Group(kHardDisk, {kSataDisk})})},
      {"groups that would overfill the order leave the current order",
       Join({cd, Group(kCdrom, {kSataCd}), Group(kHardDisk, {kSataDisk})}),
       Join({Group(kCdrom, {kSataCd, kSataCd, kSataCd}), Group(kHardDisk, {kSataDisk, kSataDisk, kSataDisk})}),
       Join({cd, Group(kCdrom, {kSataCd}), Group(kHardDisk, {kSataDisk})})},
      {"a BBS index outside the table counts as no USB device", Join({Group(kHardDisk, {0x40})}),
       Join({Group(kHardDisk, {kSataDisk})}), Join({Group(kHardDisk, {kSataDisk})})},
      {"a default order of another size gives none", Join({cd, sataDisks}), Join({cd}), std::nullopt},
      {"a default group of length 0 gives none", Join({cd, Group(kHardDisk, {kSataDisk})}),
       Join({cd, Bytes{2, 0, 0, 0, 0, 0, 0, 0}}), std::nullopt},
      {"a default group running past the order gives none", Join({cd, Group(kHardDisk, {kSataDisk})}),
       Join({cd, Bytes{2, 0, 0, 0, 40, 0, 0, 0}}), std::nullopt},
      {"a default order with a cut group header gives none", Join({Group(kHardDisk, {kSataDisk}), Bytes{1, 2, 3}}),
       Join({cd, Bytes{2, 0, 0}}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The filter takes the current order from storage, not as an argument, so each case stores its
    // own before calling it.
    Seed(gLegacyDevOrderGuid, u"LegacyDevOrder", c.current);
    EXPECT_EQ(Filter(c.defaults), c.result);
  }

  // Through the default orders: a result of the variable's size becomes entry 8, none leaves it empty.
  Seed(gLegacyDevOrderGuid, u"LegacyDevOrder", Join({usbDisks, sataDisks}));
  Seed(gDefaultLegacyDevOrderGuid, u"DefaultLegacyDevOrder", Join({sataDisks, usbDisks}));
  ASSERT_EQ(LoadDefaultOrders(), EFI_SUCCESS);
  EXPECT_EQ(EntryBytes(StandardDefaults, kVarLegacyDevOrder), Join({usbDisks, sataDisks}));
  // Ten bytes against a current order of twenty: the sizes differ, so the filter gives nothing and
  // the entry from the previous load must be cleared.
  Seed(gDefaultLegacyDevOrderGuid, u"DefaultLegacyDevOrder", sataDisks);
  ASSERT_EQ(LoadDefaultOrders(), EFI_SUCCESS);
  EXPECT_EQ(StandardDefaults[kVarLegacyDevOrder].Buffer, nullptr);
  EXPECT_EQ(StandardDefaults[kVarLegacyDevOrder].Size, 0u);
}

TEST_F(DefaultOrdersTest, WithoutTheBbsTableOrACurrentOrderThereIsNoDefaultLegacyOrder) {
  const Bytes order = Join({Group(kCdrom, {kSataCd}), Group(kHardDisk, {kSataDisk})});
  // The missing pieces are supplied one after another, so each check fails for a single new
  // reason.
  EXPECT_EQ(Filter(order), std::nullopt) << "no Legacy BIOS protocol";
  InstallLegacyBios();
  EXPECT_EQ(Filter(order), std::nullopt) << "no current order";
  Seed(gLegacyDevOrderGuid, u"LegacyDevOrder", order);
  legacyBios_.answer = EFI_NOT_READY;
  EXPECT_EQ(Filter(order), std::nullopt) << "GetBbsInfo fails";
  legacyBios_.answer = EFI_SUCCESS;
  // With everything in place the same order comes back unchanged, which shows that the earlier
  // refusals were not due to the order itself.
  EXPECT_EQ(Filter(order), order);
  // Made while all other conditions hold, so the size alone causes the null result.
  EXPECT_EQ(FilterLegacyDevOrder(order.data(), 0), nullptr) << "a size of 0";
}

}  // namespace
