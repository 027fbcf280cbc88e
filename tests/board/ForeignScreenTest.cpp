// The board's drawing component stand-in, called by position as the setup calls it: absent unless
// the board's settings turn it on; each member keeps what it is told, answers from it and is a
// "board.call" event; the reserved positions answer EFI_UNSUPPORTED.
#include "board/ForeignScreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/Board.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "tests/support/DriverBoot.h"

namespace {

namespace foreign = board::foreignscreen;

// Settings are changed through foreign::Config() before Boot() installs the board. Tests then call
// the returned protocol and compare its answers, its Current() snapshot and the member names found
// in the event log.
class ForeignScreenTest : public driverboot::DriverTest {
 protected:
  // The settings are shared between tests, and the component has to be off again for the test that
  // expects it absent.
  void TearDown() override {
    driverboot::DriverTest::TearDown();
    foreign::Config() = foreign::Settings();
  }
  // Returns null when the protocol is not found instead of failing, so that absence can be tested.
  // Call it again after a restart to get the new run's protocol.
  FOREIGN_SCREEN_PROTOCOL* Boot() {
    hosted::RunBoot([] {
      board::BoardInstance instance;
      ASSERT_TRUE(board::InstallBoard("demo", &instance));
    });
    VOID* found = nullptr;
    EFI_STATUS status = hosted::BootServices()->LocateProtocol(&gForeignScreenProtocolGuid, nullptr, &found);
    return EFI_ERROR(status) ? nullptr : static_cast<FOREIGN_SCREEN_PROTOCOL*>(found);
  }
  static std::vector<std::string> Members() {
    std::vector<std::string> out;
    // The key stops right after the dot, so the text up to the next quote is the bare name:
    // ForeignScreen.GetSize" gives GetSize.
    const std::string key = "\"kind\": \"board.call\", \"member\": \"ForeignScreen.";
    for (const std::string& line : hosted::EventLog::Lines()) {
      size_t at = line.find(key);
      if (at != std::string::npos)
        out.push_back(line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size()));
    }
    return out;
  }
};

TEST_F(ForeignScreenTest, AbsentUnlessTheBoardTurnsItOn) {
  EXPECT_EQ(Boot(), nullptr);
  EXPECT_FALSE(foreign::Current().installed);
}

TEST_F(ForeignScreenTest, EachMemberAnswersFromWhatItWasToldAndIsLogged) {
  foreign::Config().present = true;
  foreign::Config().width = 4;
  foreign::Config().height = 2;
  // Eight pixels for a width of 4 and a height of 2.
  foreign::Config().picture = {1, 2, 3, 4, 5, 6, 7, 8};
  FOREIGN_SCREEN_PROTOCOL* p = Boot();
  ASSERT_NE(p, nullptr);
  UINT32 w = 0, h = 0;
  EXPECT_EQ(p->GetSize(p, &w, &h), EFI_SUCCESS);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(h, 2u);
  INT32 x = 0, y = 0;
  // GetPosition also takes y before x. Both values here are the ones in force before any
  // SetPosition.
  EXPECT_EQ(p->GetPosition(p, 0, &y, &x), EFI_SUCCESS);
  EXPECT_EQ(x, 392);
  EXPECT_EQ(y, 300);
  EXPECT_EQ(p->SetPosition(p, 0, 11, 22), EFI_SUCCESS);  // y before x
  EXPECT_EQ(p->GetPosition(p, 0, &y, &x), EFI_SUCCESS);
  EXPECT_EQ(x, 22);
  EXPECT_EQ(y, 11);
  std::vector<UINT32> pixels(8);
  // ReadPixels gets the address of this pointer because it may replace the pointer as well as fill
  // the buffer.
  UINT32* buffer = pixels.data();
  EXPECT_EQ(p->ReadPixels(p, &buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer, pixels.data()) << "the caller's buffer, filled";
  EXPECT_EQ(pixels, (std::vector<UINT32>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(p->Show(p), EFI_SUCCESS);
  EXPECT_EQ(p->Running, 1);
  EXPECT_EQ(p->Hide(p), EFI_SUCCESS);
  EXPECT_EQ(p->Running, 0);
  int record = 0;
  EXPECT_EQ(p->SetPointer(p, &record), EFI_SUCCESS);
  EXPECT_EQ(p->SetInputMode(p, 3), EFI_SUCCESS);
  EXPECT_EQ(p->SetGraphicsOutput(p, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(p->Initialise(p), EFI_SUCCESS);
  EXPECT_EQ(p->Release(p), EFI_SUCCESS);
  for (FOREIGN_SCREEN_CALL reserved :
       {p->Reserved1[0], p->Reserved1[1], p->Reserved5[0], p->Reserved5[1], p->Reserved15})
    EXPECT_EQ(reserved(p), EFI_UNSUPPORTED);
  // Taken after Release, so it also shows that what the component was told outlives that call.
  const foreign::Snapshot now = foreign::Current();
  EXPECT_EQ(now.pointer, &record);
  EXPECT_EQ(now.inputMode, 3u);
  EXPECT_EQ(now.graphicsOutput, nullptr);
  // The log must hold the calls in the order made, the repeated GetPosition included. The five
  // reserved positions share the name "Reserved".
  EXPECT_EQ(Members(),
            (std::vector<std::string>{"GetSize", "GetPosition", "SetPosition", "GetPosition", "ReadPixels", "Show",
                                      "Hide", "SetPointer", "SetInputMode", "SetGraphicsOutput", "Initialise",
                                      "Release", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved"}));
  // A component that keeps its own buffer hands it over in place of the caller's.
  foreign::Config().ownBuffer = true;
  // The size and picture set earlier stay in force across the restart, since only TearDown resets
  // the settings.
  driverboot::Stop();
  ASSERT_NE(driverboot::Start(), nullptr);
  p = Boot();
  ASSERT_NE(p, nullptr);
  buffer = pixels.data();
  EXPECT_EQ(p->ReadPixels(p, &buffer), EFI_SUCCESS);
  EXPECT_NE(buffer, pixels.data());
  // The last of the eight pixels, so the component's own buffer carries the whole picture. The
  // test does not free that buffer.
  EXPECT_EQ(buffer[7], 8u);
}

}  // namespace
