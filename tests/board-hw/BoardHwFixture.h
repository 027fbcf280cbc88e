// A boot with a board installed (the demo board, or a description written for the test), for the
// tests of its readings, registers and drives.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "board/Board.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "tests/support/DriverBoot.h"

namespace boardhw {

class BoardBoot : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    driverboot::DriverTest::SetUp();
    char pattern[] = "/tmp/fwsetup-boardhw-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override {
    driverboot::DriverTest::TearDown();
    std::filesystem::remove_all(dir_);
  }

  // Installs the named board, or the board the description text makes (a file of the test's).
  void Install(const std::string& boardOrDescription = "demo") {
    std::string name = boardOrDescription;
    if (!name.empty() && name[0] == '{') {
      name = dir_ + "/board.json";
      std::ofstream(name) << boardOrDescription;
    }
    hosted::RunBoot([&] {
      board::BoardInstance instance;
      ASSERT_TRUE(board::InstallBoard(name, &instance));
    });
  }

  template <typename T>
  T* Locate(const EFI_GUID& guid) {
    VOID* found = nullptr;
    EXPECT_EQ(hosted::BootServices()->LocateProtocol(const_cast<EFI_GUID*>(&guid), nullptr, &found), EFI_SUCCESS);
    return static_cast<T*>(found);
  }

  static size_t Count(const std::string& fragment) {
    size_t n = 0;
    for (const std::string& line : hosted::EventLog::Lines()) n += line.find(fragment) != std::string::npos;
    return n;
  }

  std::string dir_;
};

}  // namespace boardhw
