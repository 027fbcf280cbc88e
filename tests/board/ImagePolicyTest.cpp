// The demo board's security policy: once the board is installed, images signed with the board's
// image-signing key (the build makes it) load and start, and any other image is refused.
#include <gtest/gtest.h>

#include "board/Board.h"
#include "board/forms/FormDrivers.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/ImageSigner.h"
#include "tools/lib/ScriptedImageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LoadedImage.h"

namespace {

// Installs the board on a fresh platform and provides a parent image handle, so that the tests can
// call LoadImage as a running image would.
class ImagePolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bs_ = driverboot::Start()->BootServices;
    board::BoardInstance instance;
    ASSERT_TRUE(board::InstallBoard("demo", &instance));
    // LoadImage needs a parent handle that carries the loaded-image protocol. parent_ starts null,
    // so the install creates the handle; loaded_ is a member because the interface must stay valid
    // while installed.
    loaded_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    ASSERT_EQ(bs_->InstallProtocolInterface(&parent_, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &loaded_),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // The form drivers are removed while the platform still runs; Stop comes last.
    board::forms::UninstallFormDrivers();
    driverboot::Stop();
  }
  EFI_STATUS Load(const tools::Bytes& file, EFI_HANDLE* image) {
    return bs_->LoadImage(TRUE, parent_, nullptr, const_cast<uint8_t*>(file.data()), file.size(), image);
  }

  EFI_BOOT_SERVICES* bs_ = nullptr;
  EFI_HANDLE parent_ = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL loaded_{};
};

TEST_F(ImagePolicyTest, TheBoardTrustsWhatItsKeySigned) {
  // Keeps the directory part of the signer's path, so "/a/b/x" gives "/a/b", where the key and
  // certificate are looked up.
  const std::string keys = board::ImageSignerPath().substr(0, board::ImageSignerPath().rfind('/'));
  const tools::Bytes image = tools::BuildScriptedImage("return EFI_SUCCESS\n");
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(Load(tools::SignPeImage(image, keys + "/ImageSigning.key", keys + "/ImageSigning.crt"), &handle),
            EFI_SUCCESS);
  EXPECT_EQ(bs_->StartImage(handle, nullptr, nullptr), EFI_SUCCESS);

  // These are the same image bytes without the signature. A security violation still yields a
  // handle, which StartImage refuses and the test must unload.
  EXPECT_EQ(Load(image, &handle), EFI_SECURITY_VIOLATION) << "unsigned";
  EXPECT_EQ(bs_->StartImage(handle, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(bs_->UnloadImage(handle), EFI_SUCCESS);
}

}  // namespace
