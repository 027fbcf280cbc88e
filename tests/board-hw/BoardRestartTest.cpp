// The driver started on a board from a description file, torn down and started again in one
// process (as the simulator does at every reset): each start sees the same board, the board's
// registers and logs start over, and the teardown gives back all the driver took.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "BoardReadings.h"
#include "board/BoardHardware.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "sim/Machine.h"

namespace {

size_t Count(const std::string& fragment) {
  size_t n = 0;
  for (const std::string& line : hosted::EventLog::Lines()) n += line.find(fragment) != std::string::npos;
  return n;
}

TEST(BoardRestart, EntryTeardownAndEntryAgainOnABoardFromAFile) {
  char pattern[] = "/tmp/fwsetup-boardrestart-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string file = dir + "/board.json";
  std::ofstream(file) << R"({"base": "demo", "name": "restarted",
      "cpu": {"clockMHz": 4000}, "hwm": {"0": {"0x61": 33}}, "fans": [{"maxRpm": 2550}]})";
  for (unsigned boot = 1; boot <= 3; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    hosted::PlatformOptions options;
    options.stateDir = dir + "/state";
    options.boot = boot;
    hosted::PlatformStart(options);
    sim::DriverStart start;
    hosted::RunBoot([&] {
      start = sim::StartDriver(file);
      ASSERT_TRUE(start.boardFound);
      ASSERT_EQ(start.status, EFI_SUCCESS);
      // Each boot starts from the description's power-on values, whatever the last one wrote.
      VOID* found = nullptr;
      ASSERT_EQ(
          hosted::BootServices()->LocateProtocol(const_cast<EFI_GUID*>(&gHardwareMonitorProtocolGuid), nullptr, &found),
          EFI_SUCCESS);
      auto* hwm = static_cast<HARDWARE_MONITOR_PROTOCOL*>(found);
      EXPECT_TRUE(board::hardware::HwmWrites().empty());
      UINT8 value = 0;
      ASSERT_EQ(hwm->Read(0, 0x61, &value), EFI_SUCCESS);
      EXPECT_EQ(value, 33);
      hwm->Write(0, 0x61, static_cast<UINT8>(40 + boot));
      ASSERT_EQ(
          hosted::BootServices()->LocateProtocol(const_cast<EFI_GUID*>(&gBoardIdentityProtocolGuid), nullptr, &found),
          EFI_SUCCESS);
      EXPECT_EQ(static_cast<BOARD_IDENTITY_RECORD*>(found)->CpuClockMhz, 4000);
    });
    ASSERT_EQ(sim::StopDriver(start), EFI_SUCCESS);
    EXPECT_EQ(hosted::pool::LeakReport(), start.poolBeforeEntry);
    EXPECT_EQ(Count("\"kind\": \"driver.leak\""), 0u);
    EXPECT_EQ(
        Count("\"kind\": \"board.loaded\", \"name\": \"restarted\", \"base\": \"demo\", \"file\": \"" + file + "\""),
        1u);
    EXPECT_EQ(Count("\"kind\": \"hwm.write\""), 1u);
    hosted::PlatformStop();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
