// The board's health driver through its protocols, as the driver-health page and the boot path
// reach it: every state 0 to 5 with its messages, the driver's overall health, names in its
// language, repair with progress, a configuration form, and a reconnect that clears its state.
#include "board/HealthDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/Board.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/ComponentName.h"
#include "uefi/Protocol/DriverHealth.h"
#include "uefi/Protocol/HiiString.h"

namespace {

namespace health = board::health;

// The health protocol's progress callback gets a value and a limit but no context pointer, so
// RecordProgress has nowhere to write except a global. It outlives a single test, so a test that
// reads it must clear it first.
std::vector<std::pair<UINTN, UINTN>> gProgress;
EFI_STATUS EFIAPI RecordProgress(UINTN value, UINTN limit) {
  gProgress.push_back({value, limit});
  return EFI_SUCCESS;
}

// Boots the demo board for each test. The controllers are ordered by state: the index of a
// controller is also the EFI_DRIVER_HEALTH_STATUS value it starts in, and the tests rely on this
// when they cast an index to a status.
class HealthDriverTest : public driverboot::DriverTest {
 protected:
  // The base SetUp must run first, because the boot and the protocol lookups need its platform. An
  // ASSERT that fails inside the lambda leaves only the lambda, so the lookups below still run and
  // report a missing driver themselves.
  void SetUp() override {
    driverboot::DriverTest::SetUp();
    hosted::RunBoot([] {
      board::BoardInstance instance;
      ASSERT_TRUE(board::InstallBoard("demo", &instance));
    });
    bs_ = hosted::BootServices();
    ASSERT_EQ(bs_->LocateProtocol(&gEfiDriverHealthProtocolGuid, nullptr, reinterpret_cast<VOID**>(&health_)),
              EFI_SUCCESS);
    ASSERT_EQ(
        bs_->HandleProtocol(health::DriverHandle(), &gEfiComponentName2ProtocolGuid, reinterpret_cast<VOID**>(&names_)),
        EFI_SUCCESS);
    controllers_ = health::ControllerHandles();
    children_ = health::ChildHandles();
    // The tests index controllers_ from 0 to 5 without a check of their own, so a different count
    // has to end the test here.
    ASSERT_EQ(controllers_.size(), 6u);
  }
  // health::Config() is global and outlasts the platform. Putting default settings back keeps a
  // change such as present = false from reaching the next test.
  void TearDown() override {
    driverboot::DriverTest::TearDown();
    health::Config() = health::Settings();
  }

  // The texts of a message list, read through the HII string protocol; the list is freed.
  std::vector<std::u16string> Texts(EFI_DRIVER_HEALTH_HII_MESSAGE* list) {
    std::vector<std::u16string> out;
    EFI_HII_STRING_PROTOCOL* strings = nullptr;
    EXPECT_EQ(bs_->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, reinterpret_cast<VOID**>(&strings)),
              EFI_SUCCESS);
    // The list ends at an entry with a null HiiHandle. A null list gives an empty vector, which is
    // how a state without messages compares equal to an empty configured list.
    for (EFI_DRIVER_HEALTH_HII_MESSAGE* m = list; m != nullptr && m->HiiHandle != nullptr; ++m) {
      CHAR16 text[128] = {};
      // GetString counts in bytes, not characters: 128 CHAR16 make a size of 256.
      UINTN size = sizeof text;
      EXPECT_EQ(strings->GetString(strings, reinterpret_cast<const CHAR8*>("en-US"), m->HiiHandle, m->StringId, text,
                                   &size, nullptr),
                EFI_SUCCESS);
      out.emplace_back(text);
    }
    // The driver allocates the list from pool and the caller owns it, so it is released here after
    // the texts are copied out.
    if (list != nullptr) bs_->FreePool(list);
    return out;
  }

  // Asks for the state of controller i, or of the child at the same index when child is true. The
  // message list is always requested and passed through Texts, even when the caller wants no
  // texts, because that is what frees it. The checks are EXPECT, since ASSERT cannot be used in a
  // function that returns a value.
  EFI_DRIVER_HEALTH_STATUS Status(size_t i, bool child = false, std::vector<std::u16string>* texts = nullptr,
                                  EFI_HII_HANDLE* form = nullptr) {
    EFI_DRIVER_HEALTH_STATUS status = EfiDriverHealthStatusHealthy;
    EFI_DRIVER_HEALTH_HII_MESSAGE* list = nullptr;
    EXPECT_EQ(health_->GetHealthStatus(health_, controllers_[i], child ? children_[i] : nullptr, &status, &list, form),
              EFI_SUCCESS);
    std::vector<std::u16string> t = Texts(list);
    if (texts != nullptr) *texts = t;
    return status;
  }

  EFI_BOOT_SERVICES* bs_ = nullptr;
  EFI_DRIVER_HEALTH_PROTOCOL* health_ = nullptr;
  EFI_COMPONENT_NAME2_PROTOCOL* names_ = nullptr;
  std::vector<EFI_HANDLE> controllers_, children_;
};

TEST_F(HealthDriverTest, EveryStateWithItsMessagesAndTheDriversOverallHealth) {
  for (size_t i = 0; i < 6; ++i) {
    std::vector<std::u16string> texts;
    EFI_HII_HANDLE form = nullptr;
    EXPECT_EQ(Status(i, false, &texts, &form), static_cast<EFI_DRIVER_HEALTH_STATUS>(i));
    EXPECT_EQ(texts, health::Config().controllers[i].messages) << i;
    // A form handle is expected from the configuration state alone, index 2; for the other five
    // form must stay null.
    EXPECT_EQ(form != nullptr, i == EfiDriverHealthStatusConfigurationRequired) << i;
  }
  EXPECT_EQ(Status(1, true), EfiDriverHealthStatusRepairRequired) << "the child";
  EFI_DRIVER_HEALTH_STATUS overall = EfiDriverHealthStatusHealthy;
  // A null controller asks about the driver as a whole. The answer is Failed, value 3, although
  // controllers 4 and 5 report higher values, so the overall health is not simply the largest
  // number.
  EXPECT_EQ(health_->GetHealthStatus(health_, nullptr, nullptr, &overall, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(overall, EfiDriverHealthStatusFailed);

  EFI_DRIVER_HEALTH_STATUS status;
  EXPECT_EQ(health_->GetHealthStatus(health_, health::DriverHandle(), nullptr, &status, nullptr, nullptr),
            EFI_UNSUPPORTED)
      << "a handle the driver does not manage";
  // children_[1] belongs to controllers_[1]; both handles are known to the driver, and it is the
  // pairing that is refused.
  EXPECT_EQ(health_->GetHealthStatus(health_, controllers_[0], children_[1], &status, nullptr, nullptr),
            EFI_UNSUPPORTED)
      << "another controller's child";
}

TEST_F(HealthDriverTest, NamesInTheDriversLanguage) {
  CHAR16* name = nullptr;
  ASSERT_EQ(names_->GetDriverName(names_, reinterpret_cast<const CHAR8*>("en-US"), &name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), health::Config().driverName);
  ASSERT_EQ(
      names_->GetControllerName(names_, controllers_[1], nullptr, reinterpret_cast<const CHAR8*>("en-US;fr-FR"), &name),
      EFI_SUCCESS)
      << "a language list names its first entry";
  EXPECT_EQ(std::u16string(name), u"Storage Controller B");
  ASSERT_EQ(
      names_->GetControllerName(names_, controllers_[1], children_[1], reinterpret_cast<const CHAR8*>("en-US"), &name),
      EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Array Volume 0");
  // The same call works with en-US, so it is the language that is refused. There is no fall back
  // to English.
  EXPECT_EQ(names_->GetDriverName(names_, reinterpret_cast<const CHAR8*>("fr-FR"), &name), EFI_UNSUPPORTED);
  EXPECT_EQ(names_->GetControllerName(names_, health::DriverHandle(), nullptr, reinterpret_cast<const CHAR8*>("en-US"),
                                      &name),
            EFI_UNSUPPORTED);
}

TEST_F(HealthDriverTest, RepairReportsProgressAndHealsOnlyWhatNeedsIt) {
  // Empties what an earlier test in the same process may have recorded, as the whole vector is
  // compared below.
  gProgress.clear();
  ASSERT_EQ(health_->Repair(health_, controllers_[1], nullptr, RecordProgress), EFI_SUCCESS);
  // Progress counts finished steps, from 1 up to the limit of 4, so the last report has value
  // equal to limit and there is no report of 0.
  EXPECT_EQ(gProgress, (std::vector<std::pair<UINTN, UINTN>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  EXPECT_EQ(Status(1), EfiDriverHealthStatusHealthy);
  EXPECT_EQ(Status(1, true), EfiDriverHealthStatusRepairRequired) << "the child is repaired on its own";
  // The progress function is optional: the child is repaired with a null one.
  ASSERT_EQ(health_->Repair(health_, controllers_[1], children_[1], nullptr), EFI_SUCCESS);
  EXPECT_EQ(Status(1, true), EfiDriverHealthStatusHealthy);
  // Index 1 is left out because it was the one that needed repair. The others, the healthy one
  // included, must refuse and keep the state they had.
  for (size_t i : {0u, 2u, 3u, 4u, 5u}) {
    EXPECT_EQ(health_->Repair(health_, controllers_[i], nullptr, nullptr), EFI_UNSUPPORTED) << i;
    EXPECT_EQ(Status(i), static_cast<EFI_DRIVER_HEALTH_STATUS>(i)) << i;
  }
  // Counts the Repair calls in the event log: one for the controller, one for its child and five
  // refused ones make 7. Refused calls are logged too, so a Repair call added to this test changes
  // the total.
  size_t repairs = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    repairs += line.find("\"member\": \"Repair\"") != std::string::npos;
  EXPECT_EQ(repairs, 7u);
}

TEST_F(HealthDriverTest, AReconnectClearsReconnectRequired) {
  // The first connect is no reconnect.
  ASSERT_EQ(bs_->ConnectController(controllers_[4], nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Status(4), EfiDriverHealthStatusReconnectRequired);
  // The state clears only on a connect that follows a disconnect. The single connect above left it
  // at ReconnectRequired.
  ASSERT_EQ(bs_->DisconnectController(controllers_[4], nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(bs_->ConnectController(controllers_[4], nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Status(4), EfiDriverHealthStatusHealthy);
  // A controller that was not asking for one keeps its state.
  ASSERT_EQ(bs_->ConnectController(controllers_[5], nullptr, nullptr, TRUE), EFI_SUCCESS);
  ASSERT_EQ(bs_->DisconnectController(controllers_[5], nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(bs_->ConnectController(controllers_[5], nullptr, nullptr, TRUE), EFI_SUCCESS);
  // Controller 5 went through the same connect, disconnect and connect as controller 4, yet still
  // asks for a reboot.
  EXPECT_EQ(Status(5), EfiDriverHealthStatusRebootRequired);
}

TEST_F(HealthDriverTest, ABoardWithoutTheDriverHasNoHealthProtocol) {
  // SetUp has already installed a board with the driver, so the platform is stopped and started
  // anew before the board is installed with the setting off.
  driverboot::Stop();
  health::Config().present = false;
  ASSERT_NE(driverboot::Start(), nullptr);
  hosted::RunBoot([] {
    board::BoardInstance instance;
    ASSERT_TRUE(board::InstallBoard("demo", &instance));
  });
  // Boot services are fetched again, because bs_ was taken from the platform that has since been
  // stopped.
  VOID* found = nullptr;
  EXPECT_EQ(hosted::BootServices()->LocateProtocol(&gEfiDriverHealthProtocolGuid, nullptr, &found), EFI_NOT_FOUND);
}

}  // namespace
