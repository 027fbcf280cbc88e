/*
 * Sets up a booted platform with a fake network device and drives the PPPoE client over it.
 * Discover puts a new scripted concentrator on the device, fills in the credentials, then runs
 * PPPOEInit and Discovery; Connect goes on to Session. Each step returns the first error, so later
 * ones never run on a failed client.
 */
#include "tests/update-net/PppoeFixture.h"

#include <cstdio>

namespace ppptest {

namespace {
constexpr EFI_GUID kTestImageGuid = {0x5B1A3C7E, 0x1D2F, 0x4A6B, {0x9E, 0x0C, 0x71, 0x2D, 0x3F, 0x84, 0x55, 0x10}};
}  // namespace

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[4];
  for (unsigned char c : bytes) {
    // Two digits, a space and the terminator fill the buffer exactly; "ab" gives "61 62".
    std::snprintf(two, sizeof two, "%02x ", c);
    out += two;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

void PppoeTest::SetUp() {
  DriverTest::SetUp();
  // A fatal assertion in the base leaves only the base's function.
  if (HasFatalFailure()) return;
  bs_ = hosted::BootServices();
  // A null handle makes InstallProtocolInterface create a new one.
  image_ = nullptr;
  context_ = nullptr;
  mnp_ = std::make_unique<tools::FakeMnp>(bs_);
  ASSERT_EQ(
      bs_->InstallProtocolInterface(&image_, const_cast<EFI_GUID*>(&kTestImageGuid), EFI_NATIVE_INTERFACE, &marker_),
      EFI_SUCCESS);
  tarqpppoe.ImageHandle = image_;
  config_ = static_cast<PppoeConfig*>(AllocateZeroedBuffer(sizeof(PppoeConfig)));
}

void PppoeTest::TearDown() {
  // The configuration is the caller's: what the client left in it goes with it.
  if (config_ != nullptr) {
    FreePoolAndClear(&config_->ServiceName);
    FreePoolAndClear(&config_->AcName);
    FreePoolAndClear(&config_->AcCookie);
    FreePoolAndClear(&config_);
  }
  DriverTest::TearDown();
  // The concentrator holds a raw pointer to the device, so it goes first.
  ac_.reset();
  mnp_.reset();
}

EFI_STATUS PppoeTest::Init(const std::u16string& account, const std::u16string& password) {
  EFI_STATUS status = FillPppoeCredentials(config_, account.c_str(), password.c_str());
  if (EFI_ERROR(status)) return status;
  return tarqpppoe.PPPOEInit(&tarqpppoe, mnp_->Handle(), &context_, config_);
}

EFI_STATUS PppoeTest::Discover(const tools::ConcentratorScript& script) {
  // Its counters start at zero for every link.
  ac_ = std::make_unique<tools::ScriptedConcentrator>(mnp_.get(), script);
  std::u16string user(script.user.begin(), script.user.end());
  const std::string& typed = clientPassword_.empty() ? script.password : clientPassword_;
  std::u16string password(typed.begin(), typed.end());
  EFI_STATUS status = Init(user, password);
  if (EFI_ERROR(status)) return status;
  return tarqpppoe.Discovery(&tarqpppoe, context_);
}

EFI_STATUS PppoeTest::Connect(const tools::ConcentratorScript& script, EFI_STATUS* discovery) {
  EFI_STATUS status = Discover(script);
  if (discovery != nullptr) *discovery = status;
  if (EFI_ERROR(status)) return status;
  return tarqpppoe.Session(&tarqpppoe, context_, local_, dns_);
}

std::string PppoeTest::Log() const {
  std::string all;
  for (const std::string& line : hosted::EventLog::Lines()) all += line + "\n";
  return all;
}

}  // namespace ppptest
