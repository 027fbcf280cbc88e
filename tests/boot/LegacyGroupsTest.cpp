// The legacy device groups of an option scan, with a Legacy BIOS stand-in whose BBS table names
// test-installed devices: groups rebuilt in the order of "BootOrder", options without a group
// dropped, disabled devices enabled again unless "DisabledDevs" lists them, malformed groups
// writing nothing, the devices' names, and the boot-menu items over the groups.
#include <gtest/gtest.h>

#include <cstring>

#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "engine/values/VariableCache.h"
#include "platform/chipset/Chipset.h"
#include "tests/boot/BootFixture.h"
#include "tests/support/MessageBoxTestHost.h"
#include "uefi/Protocol/LegacyBios.h"

namespace {

using namespace boottest;

constexpr uint16_t kHdd = kBbsHardDisk, kCd = kBbsCdrom, kUsb = kBbsUsb, kNet = kBbsEmbeddedNetwork;

// BBS indexes of the stand-in's table: four disks, a CD, a network card.
enum : uint16_t { kDisk0, kDisk1, kDisk2, kDisk3, kCdrom, kNic, kEntries };

class LegacyGroupsTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    msgboxhost::InstallDriverStrings();
    // paths_ and handles_ are filled in the order of the enum, and so is the BBS table below. One
    // index therefore names the same device in all three.
    for (uint16_t i = kDisk0; i <= kDisk3; i++) {
      paths_.push_back(dp::Path({dp::Pci(0x1F, 2), dp::Sata(i, 0xFFFF, 0)}));
    }
    paths_.push_back(dp::Path({dp::Acpi(0x0A0341D0, 0), dp::Pci(0x1F, 1), dp::Atapi(1, 0, 0)}));
    paths_.push_back(
        dp::Path({dp::Acpi(0x0A0341D0, 0), dp::Pci(0x19, 0), dp::Mac({0, 0x11, 0x22, 0x33, 0x44, 0x55}, 1)}));
    const uint16_t types[] = {kHdd, kHdd, kHdd, kHdd, kCd, kNet};
    for (uint16_t i = 0; i < kEntries; i++) {
      handles_.push_back(devices.Add(paths_[i]));
      legacyBios.AddEntry(types[i], handles_[i]);
    }
    legacyBios.Install();
  }

  // A group is a 4-byte type, a 2-byte length that counts itself, and 2-byte entries. Two entries
  // give a length of 2 + 4 = 6, so the entries run from byte 6 up to byte 10 of the group.
  static Bytes Entries(const Bytes& order, size_t groupOffset) {
    size_t length = order[groupOffset + 4] | order[groupOffset + 5] << 8;
    return Bytes(order.begin() + groupOffset + 6, order.begin() + groupOffset + 4 + length);
  }

  std::vector<Bytes> paths_;
  std::vector<EFI_HANDLE> handles_;
};

TEST_F(LegacyGroupsTest, GroupsFollowTheLegacyOptionsOfTheOrder) {
  SeedBoot(1, LegacyOption(u"Hard disks", kHdd));
  SeedBoot(2, LegacyOption(u"CD", kCd));
  SeedBoot(3, FileOption(u"UEFI loader"));
  SeedBoot(4, LegacyOption(u"USB", kUsb));  // no USB group: leaves the order
  // The order decides where a group goes. Stored as disks, floppy, CD, the groups come out as CD,
  // then disks, because option 2 stands before option 1.
  SeedBootOrder({2, 3, 4, 1});
  const Bytes hdd = Group(kHdd, {kDisk1, kDisk0}), cd = Group(kCd, {kCdrom}), floppy = Group(kBbsFloppy, {9});
  SeedLegacyOrder(Join({hdd, floppy, cd}));

  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(StoredGlobal(u"BootOrder"), U16s({2, 3, 1}));
  EXPECT_EQ(Stored(gLegacyDevOrderGuid, u"LegacyDevOrder"), Join({cd, hdd})) << "groups no option takes are left out";
  EXPECT_EQ(FindBootOption(2)->LegacyOrderOffset, 0u);
  // The offset counts bytes in the rebuilt variable: the CD group in front has 4 + 2 + 2 = 8.
  EXPECT_EQ(FindBootOption(1)->LegacyOrderOffset, cd.size());
  ASSERT_EQ(FindBootOption(1)->LegacyDeviceCount, 2u);
  EXPECT_EQ(FindBootOption(1)->LegacyDevices[0].BbsIndex, kDisk1);
  EXPECT_EQ(FindBootOption(1)->LegacyDevices[1].BbsIndex, kDisk0);
  EXPECT_EQ(Stored(gLegacyDevOrderGuid, u"LegacyDev"), U16s({2}));
  EXPECT_EQ(Stored(gLegacyDevOrderGuid, u"LegacyGroup"), U16s({0}));
  // Two disks, the CD and the UEFI loader. "BootNowCount" must hold the same 4.
  EXPECT_EQ(CountBootMenuItems(), 2 + 1 + 1);
  EXPECT_EQ(Stored(gBootNowCountVariableGuid, u"BootNowCount"), U16s({4}));
}

TEST_F(LegacyGroupsTest, DisabledDevicesComeBackUnlessListedAndMoveBehindTheEnabledOnes) {
  struct Case {
    const char* what;
    uint16_t type;
    std::vector<uint16_t> entries;
    std::vector<uint16_t> listed;  // devices in "DisabledDevs"
    Bytes expected;
  };
  // In the first row 0xFF03 is not listed and becomes 0x0003, while the listed disk 2 keeps its
  // 0xFF. In the second the listed disk 3 goes behind the two enabled ones, whose order stays.
  // Index 0x20 lies outside the table of six entries, so there is no device to look up and the
  // entry stays disabled.
  const Case cases[] = {
      {"the documented case", kHdd, {0xFF03, 0x0001, 0xFF02}, {kDisk2}, U16s({0x0003, 0x0001, 0xFF02})},
      {"a listed device moves last", kHdd, {0xFF03, 0x0001, 0x0002}, {kDisk3}, U16s({0x0001, 0x0002, 0xFF03})},
      {"nothing listed", kHdd, {0xFF00, 0xFF01}, {}, U16s({0x0000, 0x0001})},
      {"a network group comes back whole", kNet, {0xFF05}, {kNic}, U16s({0x0005})},
      {"an index outside the table stays disabled", kHdd, {0xFF20, 0x0001}, {}, U16s({0x0001, 0xFF20})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::variables::Reset();
    SeedBoot(1, LegacyOption(u"group", c.type));
    SeedBootOrder({1});
    Bytes group = Group(c.type, {});
    // The group is made without entries and filled by hand, so its length has to be set here:
    // three entries give 2 + 2 * 3 = 8.
    group[4] = static_cast<uint8_t>(2 + 2 * c.entries.size());
    for (uint16_t e : c.entries)
      group.push_back(static_cast<uint8_t>(e)), group.push_back(static_cast<uint8_t>(e >> 8));
    SeedLegacyOrder(group);
    // "DisabledDevs" is a run of whole device paths, each with its end node. For an empty list the
    // variable is not created at all.
    Bytes listed;
    for (uint16_t d : c.listed) listed.insert(listed.end(), paths_[d].begin(), paths_[d].end());
    if (!listed.empty()) {
      ASSERT_EQ(hosted::variables::Seed(gBootManagerVariableGuid, u"DisabledDevs", kNvAttributes, listed), EFI_SUCCESS);
    }
    ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
    auto stored = Stored(gLegacyDevOrderGuid, u"LegacyDevOrder");
    ASSERT_TRUE(stored);
    EXPECT_EQ(Entries(*stored, 0), c.expected);
  }
}

TEST_F(LegacyGroupsTest, AMalformedGroupWritesNothing) {
  const Bytes good = Group(kHdd, {kDisk0});
  Bytes odd = Group(kCd, {kCdrom});
  // The length's own 2 bytes, 2 for the entry and 1 more.
  odd[4] = 5;  // one entry and a stray byte
  odd.push_back(0);
  Bytes pastEnd = Group(kCd, {kCdrom});
  // A length of 8 claims three entries where one is stored, so the group would end 4 bytes past
  // the variable.
  pastEnd[4] = 8;
  struct Case {
    const char* what;
    Bytes order;
  };
  // The good group stands before or after the broken one, and it is not rewritten either: the
  // variable keeps its bytes, the order its options, and "LegacyDev" is not created.
  const Case cases[] = {
      {"an odd length", Join({good, odd})},
      {"a length past the variable", Join({good, pastEnd})},
      {"a length of 0", Join({Bytes{2, 0, 0, 0, 0, 0}, good})},
      {"a header cut short", Join({Bytes{2, 0, 0}, good})},
      {"a trailing half header", Join({good, Bytes{3, 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::variables::Reset();
    SeedBoot(1, LegacyOption(u"CD", kCd));
    SeedBoot(2, LegacyOption(u"HDD", kHdd));
    SeedBootOrder({1, 2});
    SeedLegacyOrder(c.order);
    ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
    EXPECT_EQ(Stored(gLegacyDevOrderGuid, u"LegacyDevOrder"), c.order);
    EXPECT_EQ(StoredGlobal(u"BootOrder"), U16s({1, 2})) << "the order as the option scan wrote it";
    EXPECT_FALSE(Stored(gLegacyDevOrderGuid, u"LegacyDev"));
  }
}

TEST_F(LegacyGroupsTest, WithoutTheLegacyBiosNothingIsRebuilt) {
  // With the BBS table out of reach, a missing group proves nothing about an option. The USB
  // option has none and still keeps its place in the order, and the disk group that no option
  // takes stays stored.
  legacyBios.bbsStatus = EFI_DEVICE_ERROR;
  SeedBoot(1, LegacyOption(u"USB", kUsb));
  SeedBootOrder({1});
  const Bytes groups = Group(kHdd, {kDisk0});
  SeedLegacyOrder(groups);
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(StoredGlobal(u"BootOrder"), U16s({1}));
  EXPECT_EQ(Stored(gLegacyDevOrderGuid, u"LegacyDevOrder"), groups);
}

TEST_F(LegacyGroupsTest, AnOptionsSecondPathPicksItsGroupAmongGroupsOfOneType) {
  // Disks 0 and 1 start with a PCI node (type 1), so the type-byte rule matches no disk group:
  // only the option's second path (the device of the group's first entry) picks one.
  Bytes second = paths_[kDisk1];
  // Two complete device paths one after the other, each with its end node: the BBS path that gives
  // the type, then the path of the disk.
  Bytes list = Join({dp::Path({dp::Bbs(kHdd)}), second});
  SeedBoot(1, tools::LoadOption(kLoadOptionActive, u"Disk 1", list));
  SeedBoot(2, tools::LoadOption(kLoadOptionActive, u"Disk 3", Join({dp::Path({dp::Bbs(kHdd)}), paths_[kDisk3]})));
  SeedBootOrder({1, 2});
  // Disk 1 leads the second group, so option 1 takes that one. Disk 3 leads neither, so option 2
  // is left without a group and leaves the order.
  const Bytes first = Group(kHdd, {kDisk0}), wanted = Group(kHdd, {kDisk1, kDisk2});
  SeedLegacyOrder(Join({first, wanted}));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(Stored(gLegacyDevOrderGuid, u"LegacyDevOrder"), wanted);
  EXPECT_EQ(StoredGlobal(u"BootOrder"), U16s({1})) << "option 2's device leads no group";
  EXPECT_TRUE(IsLegacyGroupOfOption(FindBootOption(1), kHdd, handles_[kDisk1]));
  EXPECT_FALSE(IsLegacyGroupOfOption(FindBootOption(1), kHdd, handles_[kDisk0]));
  EXPECT_FALSE(IsLegacyGroupOfOption(FindBootOption(1), kHdd, nullptr));
}

TEST_F(LegacyGroupsTest, AnOptionWithOnePathTakesTheFirstGroupOfItsType) {
  SeedBoot(1, LegacyOption(u"Disks", kHdd));
  SeedBootOrder({1});
  // The empty group is well formed, with a length of 2. It must neither be chosen nor count as
  // malformed, which would leave all three groups as they were.
  const Bytes empty = Group(kHdd, {}), first = Group(kHdd, {kDisk2}), second = Group(kHdd, {kDisk0});
  SeedLegacyOrder(Join({empty, first, second}));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(Stored(gLegacyDevOrderGuid, u"LegacyDevOrder"), first) << "a group without entries is passed over";
}

TEST_F(LegacyGroupsTest, DevicesAreNamedByDescriptionOrLocationAndType) {
  // Disk 0 has a description string in low memory; disk 1 a size; the CD and the network card
  // are named by their paths' last nodes.
  const char description[] = "Boot disk";
  // sizeof counts the terminator too, so the string in memory has its end.
  for (size_t i = 0; i < sizeof description; i++) hosted::chipset::SetMmio(0x9F000 + i, description[i], 1);
  // The description is given as segment and offset: 0x9F00 * 16 + 0 = 0x9F000, where the loop
  // above put the text.
  legacyBios.SetDescription(kDisk0, 0x9F00, 0);
  EFI_HANDLE disk1 = handles_[kDisk1];
  // 2047 is the last block, so the disk has 2048 blocks of 512 bytes.
  devices.AddBlockIo(disk1, false, 512, 2047);  // 1 MiB
  legacyBios.SetHddCount(3);
  SeedBoot(1, LegacyOption(u"Disks", kHdd));
  SeedBoot(2, LegacyOption(u"CD", kCd));
  SeedBoot(3, LegacyOption(u"Net", kNet));
  SeedBootOrder({1, 2, 3});
  SeedLegacyOrder(Join({Group(kHdd, {kDisk0, kDisk1}), Group(kCd, {kCdrom}), Group(kNet, {kNic})}));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(Text(FindBootOption(1)->LegacyDevices[0].Name), u"Boot disk");
  EXPECT_EQ(Text(FindBootOption(1)->LegacyDevices[1].Name), u"USB SATA Device 1 HDD  (1MB)  ");
  EXPECT_EQ(Text(FindBootOption(2)->LegacyDevices[0].Name), u"Secondary Master CD/DVD ROM");
  EXPECT_EQ(Text(FindBootOption(3)->LegacyDevices[0].Name), u"Mac: 001122334455 Embedded Network");
  // Items count the devices through all groups: 0 and 1 are the disks, 2 the CD and 3 the network
  // card. Item 4 is past the end and has no name.
  EXPECT_EQ(Text(GetBootMenuItemName(1, 0, FALSE)), u"USB SATA Device 1 HDD  (1MB)  ");
  EXPECT_EQ(Text(GetBootMenuItemName(3, 0, FALSE)), u"Mac: 001122334455 Embedded Network");
  EXPECT_EQ(GetBootMenuItemName(4, 0, FALSE), nullptr);
}

TEST_F(LegacyGroupsTest, BootMenuItemsAreDisabledByTheOptionOrItsCachedGroup) {
  SeedBoot(1, LegacyOption(u"Disks", kHdd));
  SeedBoot(2, FileOption(u"Loader"));
  SeedBoot(3, FileOption(u"Off", 0));
  SeedBootOrder({1, 2, 3});
  SeedLegacyOrder(Group(kHdd, {kDisk0, 0xFF01}));
  // "DisabledDevs" keeps disk 1 disabled, so the cache shows it as the marker.
  ASSERT_EQ(hosted::variables::Seed(gBootManagerVariableGuid, u"DisabledDevs", kNvAttributes, paths_[kDisk1]),
            EFI_SUCCESS);
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  // The setup's start rebuilds the cache: the inactive option and the disabled device become markers.
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  ASSERT_EQ(CountBootMenuItems(), 4);
  struct Case {
    UINTN item;
    UINTN fromOptions, fromCache;
  };
  // Items: disk 0, disk 1 (disabled in its group), the loader, the inactive option.
  const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 0, 0}, {3, 1, 1}, {4, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(IsBootMenuItemDisabled(c.item, 0, FALSE, FALSE), c.fromOptions);
    EXPECT_EQ(IsBootMenuItemDisabled(c.item, 0, FALSE, TRUE), c.fromCache);
  }
  // The legacy-order page's group.
  SelectLegacyGroupByIndex(1);
  EXPECT_EQ(CurrentLegacyGroup, nullptr);
  SelectLegacyGroupByIndex(0);
  EXPECT_EQ(CurrentLegacyGroup, FindBootOption(1));
}

TEST_F(LegacyGroupsTest, MenuItemsInOrderFillTheDisabledPositionsWithTheMissingOptions) {
  SeedBoot(1, FileOption(u"One"));
  SeedBoot(2, FileOption(u"Two"));
  SeedBoot(3, FileOption(u"Three"));
  SeedBootOrder({3, 1, 2});
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  // The setup's cached order with option 1 taken out: {3, 2, marker}.
  ASSERT_NE(VariableCache, nullptr);
  Bytes edited = U16s({3, 2, BootDisabledMarker});
  // The edited order has three entries like the stored one, so the copy fits the cached buffer.
  // Only the cache changes; the variable still holds {3, 1, 2}.
  std::memcpy(VariableCache[kVarBootOrder].Buffer, edited.data(), edited.size());
  EXPECT_EQ(Text(GetBootMenuItemName(0, 0, TRUE)), u"Three");
  EXPECT_EQ(Text(GetBootMenuItemName(1, 0, TRUE)), u"Two");
  // Position 2 holds the marker. Option 1 is the one that the cached order lacks, so it fills that
  // place. Without the order flag it is item 0, as the next line checks.
  EXPECT_EQ(Text(GetBootMenuItemName(2, 0, TRUE)), u"One");
  EXPECT_EQ(Text(GetBootMenuItemName(0, 0, FALSE)), u"One");
  // The option taken out of the cached order is disabled there.
  EXPECT_EQ(IsBootMenuItemDisabled(2, 0, TRUE, TRUE), 1u);
  EXPECT_EQ(IsBootMenuItemDisabled(1, 0, TRUE, TRUE), 0u);
}

}  // namespace
