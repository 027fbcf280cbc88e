// What the PPPoE client's tests share: a boot with a network device of FakeMnp's, the scripted
// concentrator on it, and the client's interface with an image handle of the test's.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/base/BaseLib.h"
#include "platform/core/EventLog.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/FakeMnp.h"
#include "tools/lib/ScriptedConcentrator.h"
#include "update/net/PppLink.h"
#include "update/net/PppoeClient.h"

namespace ppptest {

class PppoeTest : public driverboot::DriverTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new client on the device with the account and password given.
  EFI_STATUS Init(const std::u16string& account = u"user", const std::u16string& password = u"secret");
  // Init and Discovery against a concentrator with the script.
  EFI_STATUS Discover(const tools::ConcentratorScript& script);
  // Then Session; the addresses it gave.
  EFI_STATUS Connect(const tools::ConcentratorScript& script, EFI_STATUS* discovery = nullptr);
  // Every line of the debug log so far.
  std::string Log() const;

  EFI_BOOT_SERVICES* bs_ = nullptr;
  std::unique_ptr<tools::FakeMnp> mnp_;
  std::unique_ptr<tools::ScriptedConcentrator> ac_;
  EFI_HANDLE image_ = nullptr;
  PppoeConfig* config_ = nullptr;
  PppoeContext* context_ = nullptr;
  UINT8 local_[4] = {};
  UINT8 dns_[4] = {};
  UINT64 marker_ = 0;
  std::string clientPassword_;  // what the user typed, when not the concentrator's password
};

std::string Hex(const std::string& bytes);

}  // namespace ppptest
