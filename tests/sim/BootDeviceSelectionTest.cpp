// The boot-device selection stand-in: every controller connected, recursively, before slot 0 of the
// post-manager protocol runs, in the machine and in the simulator program.
#include "sim/BootDeviceSelection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/Board.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "tests/support/FakePostManager.h"
#include "uefi/Guids.h"

namespace {

// The kinds of the boot's events, in order.
std::vector<std::string> Kinds(const std::vector<std::string>& lines) {
  std::vector<std::string> kinds;
  for (const std::string& line : lines) {
    // The marker is 9 characters long, quotes, colon and space included, so `at += 9` lands on the
    // first letter of the value and the next quote ends it. A line without the marker adds
    // nothing, so positions in the result match line positions only while every line has one.
    size_t at = line.find("\"kind\": \"");
    if (at == std::string::npos) continue;
    at += 9;
    kinds.push_back(line.substr(at, line.find('"', at) - at));
  }
  return kinds;
}

// Testing `i-- > 0` before the body gives it size-1 down to 0 with the unsigned index, and an
// empty list skips the loop. Returns -1 when the kind is absent.
ptrdiff_t LastOf(const std::vector<std::string>& kinds, const std::string& kind) {
  for (size_t i = kinds.size(); i-- > 0;)
    if (kinds[i] == kind) return static_cast<ptrdiff_t>(i);
  return -1;
}

// An absent kind gives -1, which sorts before every real position, so callers must check one
// position for >= 0 before an ordering proves anything.
ptrdiff_t FirstOf(const std::vector<std::string>& kinds, const std::string& kind) {
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == kind) return static_cast<ptrdiff_t>(i);
  return -1;
}

class BootDeviceSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { hosted::PlatformStart(hosted::PlatformOptions{}); }
  void TearDown() override { hosted::PlatformStop(); }

  // Installs the board, then the post manager if one is given, and only then runs the selection.
  // An ASSERT leaves just the lambda, so after a failed install the caller gets the
  // default-constructed result.
  sim::BootDeviceSelection Run(fakes::FakePostManager* postManager) {
    sim::BootDeviceSelection result;
    hosted::RunBoot([&] {
      board::BoardInstance instance;
      ASSERT_TRUE(board::InstallBoard("demo", &instance));
      if (postManager) { ASSERT_EQ(postManager->Install(), EFI_SUCCESS); }
      result = sim::RunBootDeviceSelection();
    });
    return result;
  }
};

TEST_F(BootDeviceSelectionTest, SlotZeroRunsOnceEveryControllerIsConnected) {
  fakes::FakePostManager postManager;
  // An error status, unlike success, shows that the result carries slot 0's own return value.
  postManager.bootManagerStatus = EFI_NOT_FOUND;
  sim::BootDeviceSelection result = Run(&postManager);
  EXPECT_EQ(postManager.bootManagerRuns, 1);
  EXPECT_TRUE(result.bootManager);
  EXPECT_EQ(result.status, EFI_NOT_FOUND);  // what slot 0 returned
  std::vector<std::string> kinds = Kinds(hosted::EventLog::Lines());
  // The volumes are made by the connect, before the boot manager is called.
  ptrdiff_t connect = FirstOf(kinds, "bds.connect"), call = FirstOf(kinds, "bds.boot-manager");
  // With this floor, each later "less than" also proves its right-hand event exists, since -1
  // would fail it.
  ASSERT_GE(connect, 0);
  EXPECT_LT(LastOf(kinds, "storage.volume"), connect);
  EXPECT_LT(connect, call);
  EXPECT_LT(call, FirstOf(kinds, "bds.boot-manager.return"));
  postManager.Uninstall();
}

TEST_F(BootDeviceSelectionTest, WithoutThePostManagerTheConnectStillRuns) {
  sim::BootDeviceSelection result = Run(nullptr);
  EXPECT_FALSE(result.bootManager);
  EXPECT_GT(result.handles, 0u);
  bool notFound = false;
  for (const std::string& line : hosted::EventLog::Lines())
    notFound = notFound || line.find("\"kind\": \"bds.boot-manager\", \"found\": false") != std::string::npos;
  EXPECT_TRUE(notFound);
  // A second connect finds nothing left to start.
  size_t before = hosted::EventLog::Lines().size();
  // Only events past `before` count, so the driver starts of the first connect are left out.
  hosted::RunBoot([] { sim::ConnectAllControllers(); });
  std::vector<std::string> kinds = Kinds(hosted::EventLog::Lines());
  EXPECT_EQ(std::count(kinds.begin() + static_cast<ptrdiff_t>(before), kinds.end(), "driver.start"), 0);
}

TEST(BootDeviceSelectionProgramTest, TheSimulatorConnectsAfterTheDriversEntry) {
  // mkdtemp overwrites the X's in place, so this must be a writable array.
  char pattern[] = "/tmp/fwsetup-bds-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string command =
      std::string(FWSETUP_BINARY_DIR) + "/fwsetup-sim --headless --state " + dir + "/state > " + dir + "/out 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir + "/state/events.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> kinds = Kinds(lines);
  // Once `exit` is known to be present, the chain exit < connect < boot manager also proves the
  // other two were logged.
  ptrdiff_t exit = FirstOf(kinds, "image.exit"), connect = FirstOf(kinds, "bds.connect");
  ASSERT_GE(exit, 0);
  EXPECT_GT(connect, exit);
  EXPECT_GT(FirstOf(kinds, "bds.boot-manager"), connect);
  for (const char* volume : {"usb-stick", "os-disk", "broken-disk", "cdrom"})
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/state/volumes/" + volume)) << volume;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/state/volumes/usb-stick/EFI/BOOT/BOOTX64.EFI"));
  // A failed ASSERT returns before this, leaving the directory and the program's output in place.
  std::filesystem::remove_all(dir);
}

}  // namespace
