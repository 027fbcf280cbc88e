// The one way tests boot the machine around driver code and end it: the platform starts, the
// driver's service sets point at it as the module entry sets them, and the boot ends through the
// driver's own teardown (its image's Unload), which frees and resets every driver global before the
// platform frees the boot's memory. Tests never clear driver globals by hand: what a test hands
// the driver to own lives in pool memory, laid out as the driver itself would have made it, so
// that the teardown frees it like the driver's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/Platform.h"
#include "uefi/UefiSpec.h"

namespace driverboot {

// Starts a boot, fills EngineServices and PlatformServices (no image handle) and hands the
// graphics kit the engine's pool, as the driver's entry does.
EFI_SYSTEM_TABLE* Start(const hosted::PlatformOptions& options = {});
// The driver's teardown, then the platform's end of the boot. Safe when no boot runs.
void Stop();
// The driver's teardown alone: the boot goes on, for a test that looks at what is left of it.
void Teardown();

// A pool copy of Size bytes (zero-filled beyond them up to Room, when Room is larger), for a
// global the driver frees itself.
UINT8* PoolCopy(const void* Bytes, UINTN Size, UINTN Room = 0);
template <typename T>
T* PoolCopy(const std::vector<T>& items) {
  return reinterpret_cast<T*>(PoolCopy(items.data(), items.size() * sizeof(T)));
}

// Puts Data in place of the setup data, laid out as the section buffer the driver loads (its
// subtype GUID, then the data), so that the teardown frees it as it frees a loaded one. Setup data
// loaded before is given back first. Returns SetupData.Start.
UINT8* PlaceSetupData(const std::vector<uint8_t>& data);

// A fixture for tests of driver code: a boot per test, ended through the driver's teardown.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(Start(PlatformOptions()), nullptr); }
  void TearDown() override { Stop(); }
  // What the boot starts with; a fixture overrides it for a state folder or the real clock.
  virtual hosted::PlatformOptions PlatformOptions() const { return {}; }
};

}  // namespace driverboot
