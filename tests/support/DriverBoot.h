// The one way tests boot the machine around driver code and end it: the platform starts, the
// driver's service sets point at it as the module entry sets them, and the boot ends through the
// driver's own teardown (its image's Unload), which frees and resets every driver global before the
// platform frees the boot's memory. Tests never clear driver globals by hand.
#pragma once

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "uefi/UefiSpec.h"

namespace driverboot {

// Starts a boot and fills EngineServices and PlatformServices (no image handle).
EFI_SYSTEM_TABLE* Start(const hosted::PlatformOptions& options = {});
// The driver's teardown, then the platform's end of the boot. Safe when no boot runs.
void Stop();

// A fixture for tests of driver code: a boot per test, ended through the driver's teardown.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(PlatformOptions()); }
  void TearDown() override { Stop(); }
  // What the boot starts with; a fixture overrides it for a state folder or the real clock.
  virtual hosted::PlatformOptions PlatformOptions() const { return {}; }
};

}  // namespace driverboot
