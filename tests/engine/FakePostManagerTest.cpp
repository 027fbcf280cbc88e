// The recording post manager that engine tests use before the boot manager exists: found by its
// GUID like the real one, it records the boxes and answers as scripted.
#include <gtest/gtest.h>

#include "PostManagerProtocol.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakePostManager.h"

namespace {

TEST(FakePostManager, BoxesAreRecordedAndAnswered) {
  driverboot::Start();
  fakes::FakePostManager fake;
  ASSERT_EQ(fake.Install(), EFI_SUCCESS);
  VOID* found = nullptr;
  ASSERT_EQ(hosted::BootServices()->LocateProtocol(&gPostManagerProtocolGuid, nullptr, &found), EFI_SUCCESS);
  auto* post = static_cast<PostManagerProtocol*>(found);
  ASSERT_EQ(hosted::BootServices()->LocateProtocol(&gBootLogoProtocolGuid, nullptr, &found), EFI_SUCCESS);

  fake.chosenButton = 1;
  UINT8 button = 255;
  EXPECT_EQ(post->DisplayMessageBox(const_cast<CHAR16*>(u"Title"), const_cast<CHAR16*>(u"Text"), 1, &button),
            EFI_SUCCESS);
  EXPECT_EQ(button, 1);
  EFI_EVENT event = nullptr;
  EXPECT_EQ(
      post->DisplayInfoBox(const_cast<CHAR16*>(u" Unrecoverable Error"), const_cast<CHAR16*>(u"Message"), 20, &event),
      EFI_SUCCESS);
  static_cast<BootLogoProtocol*>(found)->InvalidateBootLogo();

  ASSERT_EQ(fake.boxes.size(), 2u);
  EXPECT_EQ(fake.boxes[0].slot, 4);
  EXPECT_EQ(fake.boxes[0].type, 1);
  std::vector<fakes::FakePostManager::Box> info = fake.BoxesOf(11);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_TRUE(info[0].title == u" Unrecoverable Error");
  EXPECT_EQ(info[0].timeoutSeconds, 20u);
  EXPECT_EQ(fake.logoInvalidations, 1);
  fake.Uninstall();
  driverboot::Stop();
}

}  // namespace
