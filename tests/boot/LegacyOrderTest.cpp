// The legacy-group edits of the order pages through the value cache: disable, pick onto a
// disabled position, swap, positions outside the group, the name the pages show, and the
// defaults' groups put in boot order once each however often "BootOrder" names an option.
#include <gtest/gtest.h>

#include <vector>

#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "boot/options/LegacyOrder.h"
#include "engine/base/BaseLib.h"
#include "engine/values/VariableCache.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/DriverVariableTable.h"
#include "tests/support/FakePostManager.h"
#include "uefi/Guids.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The tests put M into BootDisabledMarker, so an entry holding it stands for a switched-off
// position, while A, B and C are device numbers that can appear in a group.
constexpr UINT16 M = 0xFFF0;
constexpr UINT16 A = 3, B = 4, C = 5;

// Builds one group as stored: a type in four bytes, a two-byte length that counts itself and the
// entries, then two bytes per entry, low byte first. Group(2, {A, B, C}) has length 2 + 2 * 3 = 8
// and takes 12 bytes, with its entries at offsets 6, 8 and 10. Only the low bytes of type and
// length are filled, so a group can hold at most 126 entries.
Bytes Group(UINT32 type, const std::vector<UINT16>& entries) {
  Bytes g = {static_cast<uint8_t>(type), 0, 0, 0, static_cast<uint8_t>(2 + 2 * entries.size()), 0};
  for (UINT16 e : entries) g.insert(g.end(), {static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8)});
  return g;
}

// The offset is where the option's group starts in the order value. Device names are a D and one
// digit, so device numbers must stay below 10. The local list ends with this call, hence the pool
// copies.
BootOptionRecord Legacy(UINT16 number, UINT64 offset, std::initializer_list<UINT16> devices) {
  static const Bytes kBbsPath = {5, 1, 8, 0, 2, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  BootOptionRecord r{};
  r.Number = number;
  r.Attributes = kLoadOptionActive;
  r.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(driverboot::PoolCopy(kBbsPath.data(), kBbsPath.size()));
  r.LegacyOrderOffset = offset;
  std::vector<LegacyDeviceEntry> list;
  for (UINT16 d : devices) list.push_back({d, {u'D', static_cast<CHAR16>(u'0' + d)}});
  r.LegacyDeviceCount = static_cast<UINT16>(devices.size());
  r.LegacyDevices = driverboot::PoolCopy(list);
  static const CHAR16 kDescription[] = u"Hard disks";
  r.Description = reinterpret_cast<CHAR16*>(driverboot::PoolCopy(kDescription, sizeof kDescription));
  return r;
}

class LegacyOrderTest : public driverboot::DriverTest {
 protected:
  // The variable, the option list and the marker are set before BuildVariableCache runs, so the
  // cache is built from them. CurrentLegacyGroup points into BootOptionList and has to be set
  // again if the list is replaced.
  void Start(const Bytes& image) {
    ASSERT_TRUE(driverboot::PlaceDriverVariableTable());
    ASSERT_EQ(hosted::variables::Seed(gLegacyDevOrderGuid, u"LegacyDevOrder", 7, image), EFI_SUCCESS);
    BootOptionList = driverboot::PoolCopy(std::vector<BootOptionRecord>{Legacy(1, 0, {A, B, C})});
    BootOptionCount = 1;
    BootDisabledMarker = M;
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    CurrentLegacyGroup = &BootOptionList[0];
  }
  static Bytes Cached() {
    const VariableCacheEntry& e = VariableCache[kVarLegacyDevOrder];
    return e.Buffer == nullptr ? Bytes() : Bytes(e.Buffer, e.Buffer + e.Size);
  }
};

TEST_F(LegacyOrderTest, EditsDisablePickAndSwapInsideTheGroup) {
  struct Step {
    UINTN position;
    UINT16 value;
    std::vector<UINT16> expected;
  };
  struct Case {
    const char* what;
    std::vector<UINT16> start;
    std::vector<Step> steps;
  };
  // Disabling closes the gap and puts the marker last: A, B, C with position 0 disabled becomes B,
  // C, M. Picking a device that another position holds exchanges the two, so C onto position 0
  // sends A to position 2. If the target holds a marker, a device already listed is not moved or
  // doubled.
  const Case cases[] = {
      {"disable the first, then pick it back last", {A, B, C}, {{0, M, {B, C, M}}, {2, A, {B, C, A}}}},
      {"swap the first and the last", {A, B, C}, {{0, C, {C, B, A}}}},
      {"pick a listed device onto a marker", {A, M, M}, {{1, A, {A, M, M}}}},
      {"the same value changes nothing", {A, B, C}, {{1, B, {A, B, C}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restarting the driver keeps one case's cache and variables out of the next.
    driverboot::Stop();
    ASSERT_NE(driverboot::Start(), nullptr);
    Start(Group(2, c.start));
    for (const Step& s : c.steps) {
      UINT16 v = s.value;
      // Offsets are in bytes from the start of the value: position 2 is 6 + 2 * 2 = 10.
      EXPECT_EQ(SetCachedValue(kVarLegacyDevOrder, 6 + 2 * s.position, 2, &v), EFI_SUCCESS);
      EXPECT_EQ(Cached(), Group(2, s.expected)) << "position " << s.position;
    }
  }
}

TEST_F(LegacyOrderTest, APositionOutsideTheGroupIsRefused) {
  Start(Group(2, {A, B, C}));
  // The value is 12 bytes long; offset 46 below is the first entry of a group that would start at
  // 40.
  CurrentLegacyGroup->LegacyOrderOffset = 40;  // past the value
  UINT16 v = B;
  UINTN offset = 46, size = 0;
  UINT8* buffer = nullptr;
  EXPECT_NE(SetLegacyOrderEntry(v, &offset, &size, &buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer, nullptr);
  CurrentLegacyGroup->LegacyOrderOffset = 0;
  offset = 6 + 2 * 3;  // one past the last device
  EXPECT_EQ(SetLegacyOrderEntry(v, &offset, &size, &buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Cached(), Group(2, {A, B, C}));
}

TEST_F(LegacyOrderTest, TheGroupIsNamedByItsFirstDevice) {
  // The value lists B first while the record lists A first, so the expected D4 shows that the name
  // follows the stored order.
  Start(Group(2, {B, A, C}));
  EXPECT_EQ(std::u16string(GetLegacyDeviceName(&BootOptionList[0])), u"D4");
  UINT16 v = M;
  // Each write disables whatever has moved up to position 0: B, A, C becomes A, C, M, then C, M,
  // M, then M, M, M.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SetCachedValue(kVarLegacyDevOrder, 6, 2, &v), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(GetLegacyDeviceName(&BootOptionList[0])), u"Disabled in BBS Order");
}

TEST_F(LegacyOrderTest, DefaultGroupsFollowTheBootOrderOnceEach) {
  // The first group takes 8 bytes, so the disk group starts at offset 8 here and at 0 in the
  // result, where the group that no listed option uses is left out.
  Bytes image = Group(5, {9});
  const Bytes disks = Group(2, {C, A, B});
  image.insert(image.end(), disks.begin(), disks.end());
  Start(image);
  ASSERT_EQ(hosted::variables::Seed(gEfiGlobalVariableGuid, u"BootOrder", 7, Bytes{1, 0, 1, 0, 1, 0}), EFI_SUCCESS);
  VariableCacheEntry source{driverboot::PoolCopy(image.data(), image.size()), image.size()};
  EXPECT_EQ(ReorderLegacyGroups(&VariableCache[kVarLegacyDevOrder], &source), EFI_SUCCESS);
  EXPECT_EQ(Cached(), disks) << "the disk group alone, once";
  EXPECT_EQ(BootOptionList[0].LegacyOrderOffset, 0u);
  // The source buffer remains the caller's after the call.
  FreePoolAndClear(&source.Buffer);

  Bytes broken = Group(2, {A});
  // The length includes its own two bytes, so even a group without entries has 2.
  broken[4] = 0;  // a zero length
  VariableCacheEntry bad{driverboot::PoolCopy(broken.data(), broken.size()), broken.size()};
  EXPECT_EQ(ReorderLegacyGroups(&VariableCache[kVarLegacyDevOrder], &bad), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Cached(), disks) << "nothing stored";
  FreePoolAndClear(&bad.Buffer);
}

}  // namespace

namespace {

BootOptionRecord Uefi(UINT16 number) {
  BootOptionRecord r{};
  r.Number = number;
  r.Attributes = kLoadOptionActive;
  static const CHAR16 kName[] = u"An OS";
  r.Description = reinterpret_cast<CHAR16*>(driverboot::PoolCopy(kName, sizeof kName));
  return r;
}

TEST_F(LegacyOrderTest, DeletingAnOptionTakesItFromTheListAndTheCachedOrder) {
  ASSERT_TRUE(driverboot::PlaceDriverVariableTable());
  ASSERT_EQ(hosted::variables::Seed(gEfiGlobalVariableGuid, u"BootOrder", 7, Bytes{3, 0, 1, 0, 2, 0}), EFI_SUCCESS);
  BootOptionList = driverboot::PoolCopy(std::vector<BootOptionRecord>{Uefi(1), Legacy(2, 0, {A}), Uefi(3)});
  BootOptionCount = 3;
  BootDisabledMarker = M;
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  CurrentLegacyGroup = &BootOptionList[1];
  auto order = [] {
    const VariableCacheEntry& e = VariableCache[kVarBootOrder];
    return e.Buffer == nullptr ? Bytes() : Bytes(e.Buffer, e.Buffer + e.Size);
  };

  // The argument is an option number, not an index: the later call with 1 removes the record at
  // index 0.
  EXPECT_EQ(DeleteBootOption(1), EFI_NOT_FOUND) << "no post manager";
  EXPECT_EQ(BootOptionCount, 3u);

  fakes::FakePostManager postManager;
  ASSERT_EQ(postManager.Install(), EFI_SUCCESS);
  EXPECT_EQ(DeleteBootOption(1), EFI_SUCCESS);
  ASSERT_EQ(BootOptionCount, 2u);
  EXPECT_EQ(BootOptionList[0].Number, 2);
  EXPECT_EQ(BootOptionList[1].Number, 3);
  EXPECT_EQ(CurrentLegacyGroup, &BootOptionList[0]) << "the group being edited follows its record";
  EXPECT_EQ(order(), Bytes({3, 0, 2, 0}));
  // The cache holds its own count of options, which must change along with BootOptionCount.
  UINT16 count = 0;
  ASSERT_EQ(GetCachedValue(kVarBootOptionCount, 0, sizeof count, &count, FALSE), EFI_SUCCESS);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(postManager.boxes.size(), 1u);
  EXPECT_EQ(postManager.boxes[0].title, u"SUCCESS");
  EXPECT_EQ(postManager.boxes[0].text, u"Boot Option Deleted Successfully");
  EXPECT_FALSE(hosted::variables::Find(gEfiGlobalVariableGuid, u"BootOrder")->data.empty()) << "storage stays";

  // Success does not mean that something was deleted: a legacy option and an unknown number both
  // return it, so the count is checked as well.
  EXPECT_EQ(DeleteBootOption(2), EFI_SUCCESS);
  EXPECT_EQ(BootOptionCount, 2u) << "a legacy option is never deleted";
  EXPECT_EQ(DeleteBootOption(3), EFI_SUCCESS);
  EXPECT_EQ(DeleteBootOption(9), EFI_SUCCESS) << "no such option";
  ASSERT_EQ(BootOptionCount, 1u);
  EXPECT_EQ(order(), Bytes({2, 0}));
  // The fake is local to this test and has to be uninstalled before it goes out of scope.
  postManager.Uninstall();
}

}  // namespace
