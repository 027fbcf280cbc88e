/*
 * Checks the device path helpers against paths written out byte by byte: joining two paths, adding
 * a file node after a handle's path, and recognising USB nodes. The first tests need no platform
 * and run with a `counted::Pool` in place; the fixture's tests start the platform and install each
 * path on a new handle. Results are turned back into byte vectors for comparison, and returned
 * paths are released by the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DevicePathUtil.h"
#include "platform/Platform.h"
#include "tests/engine/CountedPool.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"

namespace {

using Bytes = std::vector<UINT8>;
// A node is type, subtype and a 16-bit little-endian length that includes these four header bytes,
// so the PCI node with two bytes of data has length 6.
const Bytes kEnd = {0x7F, 0xFF, 4, 0};
const Bytes kPci = {0x01, 0x01, 6, 0, 0x00, 0x1F};
const Bytes kSata = {0x03, 0x12, 10, 0, 1, 0, 0xFF, 0xFF, 0, 0};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// The result points into the vector, which must outlive it.
const EFI_DEVICE_PATH_PROTOCOL* Path(const Bytes& bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}
Bytes ToBytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const UINT8* p = reinterpret_cast<const UINT8*>(path);
  return Bytes(p, p + DevicePathByteSize(path));
}
// `units` counts the terminating null: the ten characters of \EFI\A.EFI take 11 units and give a
// length of 4 + 22 = 26. The length is written to one byte only, so 125 units is the limit.
Bytes FileNode(const CHAR16* name, size_t units) {
  Bytes node = {0x04, 0x04, static_cast<UINT8>(4 + 2 * units), 0};
  const UINT8* p = reinterpret_cast<const UINT8*>(name);
  node.insert(node.end(), p, p + 2 * units);
  return node;
}

TEST(DevicePathUtil, AppendDevicePaths) {
  counted::Pool services;
  const Bytes first = Join({kPci, kEnd});
  const Bytes second = Join({kSata, kEnd});
  const Bytes multi = Join({kPci, {0x7F, 0x01, 4, 0}, kSata, kEnd});
  // A null path counts as empty, and two of them still give a bare end node instead of null. With
  // a two-instance second path, the first path goes before its first instance only.
  struct Case {
    const char* what;
    const Bytes* first;
    const Bytes* second;
    Bytes expected;
  } cases[] = {
      {"both", &first, &second, Join({kPci, kSata, kEnd})},
      {"first only", &first, nullptr, first},
      {"second only", nullptr, &second, second},
      {"neither", nullptr, nullptr, kEnd},
      {"second with two instances stays whole", &first, &multi, Join({kPci, kPci, {0x7F, 0x01, 4, 0}, kSata, kEnd})},
  };
  for (const Case& c : cases) {
    EFI_DEVICE_PATH_PROTOCOL* joined =
        AppendDevicePaths(c.first ? Path(*c.first) : nullptr, c.second ? Path(*c.second) : nullptr);
    ASSERT_NE(joined, nullptr) << c.what;
    EXPECT_EQ(ToBytes(joined), c.expected) << c.what;
    FreePoolAndClear(&joined);
  }
}

TEST(DevicePathUtil, FilePathNodeWithoutHandle) {
  counted::Pool services;
  EFI_DEVICE_PATH_PROTOCOL* path = AppendFilePathNode(nullptr, u"\\EFI\\A.EFI");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(ToBytes(path), Join({FileNode(u"\\EFI\\A.EFI", 11), kEnd}));
  FreePoolAndClear(&path);
  // Set after the first path is freed, so that just the next call meets failing allocations.
  counted::gFailAllocations = true;
  EXPECT_EQ(AppendFilePathNode(nullptr, u"x"), nullptr);
}

class DevicePathUtilOnPlatform : public ::testing::Test {
 protected:
  void SetUp() override { driverboot::Start(); }
  void TearDown() override { driverboot::Stop(); }
  // The handle keeps a pointer to the caller's bytes, so the vector must live as long as the
  // handle is used.
  EFI_HANDLE HandleWithPath(const Bytes& path) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(PlatformServices.BootServices->InstallProtocolInterface(
                  &handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, const_cast<UINT8*>(path.data())),
              EFI_SUCCESS);
    return handle;
  }
};

TEST_F(DevicePathUtilOnPlatform, FilePathNodeAfterTheHandlesPath) {
  const Bytes device = Join({kPci, kSata, kEnd});
  EFI_HANDLE handle = HandleWithPath(device);
  EFI_DEVICE_PATH_PROTOCOL* path = AppendFilePathNode(handle, u"\\B.EFI");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(ToBytes(path), Join({kPci, kSata, FileNode(u"\\B.EFI", 7), kEnd}));
  FreePoolAndClear(&path);
}

TEST_F(DevicePathUtilOnPlatform, IsUsbDevicePath) {
  // Type 3 with subtype 5, 0x0F or 0x10 counts as USB; subtype 5 under type 1 does not. A length
  // of 2 is shorter than the header, so the walk ends there and the USB node behind it is not
  // reached.
  struct Case {
    const char* what;
    Bytes path;
    bool usb;
  } cases[] = {
      {"sata", Join({kPci, kSata, kEnd}), false},
      {"usb", Join({kPci, {0x03, 0x05, 6, 0, 1, 0}, kEnd}), true},
      {"usb class", Join({kPci, {0x03, 0x0F, 11, 0, 0, 0, 0, 0, 8, 6, 0x50}, kEnd}), true},
      {"usb wwid", Join({kPci, {0x03, 0x10, 10, 0, 0, 0, 0, 0, 0, 0}, kEnd}), true},
      {"usb type but hardware", Join({{0x01, 0x05, 5, 0, 0}, kEnd}), false},
      {"usb node behind a malformed node", Join({kPci, {0x03, 0x12, 2, 0}, {0x03, 0x05, 6, 0, 1, 0}, kEnd}), false},
  };
  for (const Case& c : cases) {
    EFI_HANDLE handle = HandleWithPath(c.path);
    EXPECT_EQ(IsUsbDevicePath(handle) != 0, c.usb) << c.what;
  }
  EFI_HANDLE none = nullptr;
  static int other;
  ASSERT_EQ(PlatformServices.BootServices->InstallProtocolInterface(&none, &gEfiBlockIoProtocolGuid,
                                                                    EFI_NATIVE_INTERFACE, &other),
            EFI_SUCCESS);
  EXPECT_FALSE(IsUsbDevicePath(none)) << "a handle without a device path";
}

}  // namespace
