/*
 * Prepares strings and watches keys for tests of modal boxes. InstallDriverStrings and
 * InstallStrings hand package lists to the HII database through Register. WatchScreenAtKeys puts a
 * changed copy of the hook table in use, whose key hook saves the screen before mapping the key;
 * GridRow and RowsWith then search the saved grids. The table copy and the grids are shared by the
 * whole process.
 */
#include "tests/support/MessageBoxTestHost.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "EngineServices.h"
#include "driver/HookMembers.h"
#include "engine/base/KeyMap.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookList.h"
#include "tests/support/TextTestHost.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"

namespace msgboxhost {

namespace {

EFI_HII_DATABASE_PROTOCOL* Database() {
  VOID* found = nullptr;
  EngineServices.BootServices->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &found);
  return static_cast<EFI_HII_DATABASE_PROTOCOL*>(found);
}

EFI_HII_HANDLE Register(const std::vector<uint8_t>& bytes) {
  EFI_HII_HANDLE handle = nullptr;
  EFI_HII_DATABASE_PROTOCOL* db = Database();
  EXPECT_NE(db, nullptr);
  if (db == nullptr) return nullptr;
  EXPECT_EQ(
      db->NewPackageList(db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(bytes.data()), nullptr, &handle),
      EFI_SUCCESS);
  return handle;
}

std::vector<std::string> gScreens;
std::vector<HookPoint> gPoints;
HookTable gTable;
unsigned gLists = 0;

// The grid is taken before the mapping, so it shows the box as the key found it. The action
// returned is still MapKeyToAction's, so the key works as usual.
UINT32 EFIAPI RecordAndMap(KeyEventRecord* Key) {
  gScreens.push_back(texthost::Screen());
  return MapKeyToAction(Key);
}
const HookMember kWatchMembers[] = {{"RecordAndMap", {.Key = RecordAndMap}}};

}  // namespace

void InstallDriverStrings() {
  LocateHiiProtocols();
  std::ifstream file(FWSETUP_BINARY_DIR "/DriverStrings.hpk", std::ios::binary);
  // A failed assertion leaves this function at once, before DriverHiiHandle is changed.
  ASSERT_TRUE(file.good()) << "the build makes the driver's string package list";
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  DriverHiiHandle = Register(bytes);
  SetCurrentLanguageCache("en-US");
}

EFI_HII_HANDLE InstallStrings(const std::map<EFI_STRING_ID, std::u16string>& strings) {
  LocateHiiProtocols();
  EFI_GUID guid = {0x6A1B2C3D, 0x4E5F, 0x4A6B, {0x8C, 0x9D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};
  guid.Data1 += gLists++;  // one list per GUID
  tools::StringPackageBuilder en("en-US");
  for (const auto& [id, text] : strings) en.Set(id, text);
  return Register(tools::PackageListBuilder(guid).Add(en.Package()).Build());
}

void WatchScreenAtKeys() {
  // HookList itself stays unchanged. The copy has static storage because HookTableInUse goes on
  // pointing at it after the return.
  gPoints.assign(HookList.Points, HookList.Points + HookList.Count);
  for (HookPoint& point : gPoints) {
    if (point.Id == HOOK_KEY_TO_ACTION) {
      // This replaces the point's whole member list, so RecordAndMap has to do the mapping itself.
      point.Members = kWatchMembers;
      point.MemberCount = 1;
    }
  }
  gTable = {gPoints.data(), gPoints.size()};
  HookTableInUse = &gTable;
  gScreens.clear();
}

const std::vector<std::string>& ScreensAtKeys() { return gScreens; }

// Rows count from 0 and come without their LF. In "ab\ncd", row 1 is "cd" and row 2, past the end,
// is empty.
std::string GridRow(const std::string& grid, unsigned row) {
  size_t start = 0;
  for (unsigned i = 0; i < row; ++i) {
    start = grid.find('\n', start);
    if (start == std::string::npos) return "";
    start++;
  }
  size_t end = grid.find('\n', start);
  return grid.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<unsigned> RowsWith(const std::string& grid, const std::string& needle) {
  std::vector<unsigned> rows;
  for (unsigned row = 0;; ++row) {
    size_t start = 0;
    unsigned r = 0;
    for (; r < row && start != std::string::npos; ++r) {
      start = grid.find('\n', start);
      if (start != std::string::npos) start++;
    }
    // A row that would start at the grid's end does not count, so "ab\ncd\n" has rows 0 and 1
    // only, and an empty grid has none.
    if (start == std::string::npos || start >= grid.size()) break;
    if (GridRow(grid, row).find(needle) != std::string::npos) rows.push_back(row);
  }
  return rows;
}

}  // namespace msgboxhost
