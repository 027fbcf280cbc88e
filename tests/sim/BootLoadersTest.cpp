// The demo board's boot options in the running machine: once the boot-device selection has
// connected every controller, LoadImage reaches the loaders on the volumes, the board's security
// policy trusts what the build signed, and each loader does what its script says. The options that
// OS installers write in short form (a partition or a USB device without the path from the root)
// are no path LoadImage resolves alone: the boot manager expands them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/variables/VariableStore.h"
#include "sim/BootDeviceSelection.h"
#include "sim/Machine.h"
#include "tools/lib/LoadOptionBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/SimpleFileSystem.h"

namespace {

struct Option {
  std::u16string description;
  std::vector<uint8_t> path;
};

// Boot#### as the standard lays it out: attributes, path length, description, device path.
std::optional<Option> ReadOption(const std::u16string& name) {
  auto variable = hosted::variables::Find(gEfiGlobalVariableGuid, name);
  if (!variable || variable->data.size() < 6) return std::nullopt;
  const std::vector<uint8_t>& d = variable->data;
  uint16_t pathLength = static_cast<uint16_t>(d[4] | d[5] << 8);
  size_t at = 6;
  Option option;
  for (; at + 1 < d.size(); at += 2) {
    char16_t c = static_cast<char16_t>(d[at] | d[at + 1] << 8);
    if (c == 0) break;
    option.description += c;
  }
  at += 2;
  if (at + pathLength > d.size()) return std::nullopt;
  option.path.assign(d.begin() + at, d.begin() + at + pathLength);
  return option;
}

size_t PathSize(const uint8_t* path) {
  size_t at = 0;
  for (;;) {
    uint16_t length = static_cast<uint16_t>(path[at + 2] | path[at + 3] << 8);
    if (path[at] == END_DEVICE_PATH_TYPE || length < 4) return at;
    at += length;
  }
}

// The full path of the removable-media loader on the volume of a USB device, as a boot manager
// makes it: the volume's own path, then the default file name.
std::vector<uint8_t> UsbRemovableLoaderPath() {
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  std::vector<uint8_t> found;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &count, &handles)))
    return found;
  for (UINTN i = 0; i < count && found.empty(); i++) {
    VOID* path = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &gEfiDevicePathProtocolGuid, &path))) continue;
    const uint8_t* bytes = static_cast<const uint8_t*>(path);
    size_t size = PathSize(bytes);
    bool usb = false;
    for (size_t at = 0; at < size;) {
      usb = usb || (bytes[at] == MESSAGING_DEVICE_PATH && bytes[at + 1] == MSG_USB_DP);
      at += static_cast<uint16_t>(bytes[at + 2] | bytes[at + 3] << 8);
    }
    if (!usb) continue;
    found.assign(bytes, bytes + size);
    tools::Bytes file = tools::DevicePathBuilder().File(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
    found.insert(found.end(), file.begin(), file.end());
  }
  bs->FreePool(handles);
  return found;
}

TEST(BootLoaders, EverySeededOptionLoadsItsSignedLoaderWhichDoesWhatItsScriptSays) {
  char pattern[] = "/tmp/fwsetup-loaders-XXXXXX";
  std::string state = mkdtemp(pattern);
  struct Case {
    const char16_t* option;  // null: the USB stick's loader through its volume's full path
    EFI_STATUS load;
    std::optional<EFI_STATUS> start;  // none: the loader hands the machine to the OS
  } cases[] = {
      {u"Boot0000", EFI_NOT_FOUND, std::nullopt},  // TestOS: a short-form partition path
      {u"Boot0001", EFI_NOT_FOUND, std::nullopt},  // the USB stick in short form
      {u"Boot0002", EFI_SUCCESS, EFI_LOAD_ERROR},  // the full path to the disk whose loader fails
      {u"Boot0003", EFI_NOT_FOUND, std::nullopt},  // the NVMe disk has no file system
      {nullptr, EFI_SUCCESS, std::nullopt},        // the stick's removable-media loader boots the OS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option ? std::string(c.option, c.option + 8) : std::string("the stick's loader"));
    hosted::PlatformOptions options;
    options.stateDir = state;
    hosted::PlatformStart(options);
    sim::DriverStart start;
    EFI_STATUS loaded = EFI_NOT_STARTED, started = EFI_NOT_STARTED;
    hosted::BootEnd end = hosted::RunBoot([&] {
      start = sim::StartDriver("demo");
      ASSERT_EQ(start.status, EFI_SUCCESS);
      sim::ConnectAllControllers();
      std::vector<uint8_t> path;
      if (c.option != nullptr) {
        std::optional<Option> option = ReadOption(c.option);
        ASSERT_TRUE(option.has_value()) << "the board seeds its options on the first boot";
        path = option->path;
      } else {
        path = UsbRemovableLoaderPath();
        ASSERT_FALSE(path.empty()) << "the stick's volume is there after the connect";
      }
      EFI_BOOT_SERVICES* bs = hosted::BootServices();
      EFI_HANDLE image = nullptr;
      loaded = bs->LoadImage(FALSE, start.image, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0,
                             &image);
      if (EFI_ERROR(loaded)) {
        if (image != nullptr) bs->UnloadImage(image);
        return;
      }
      started = bs->StartImage(image, nullptr, nullptr);
    });
    EXPECT_EQ(loaded, c.load);
    if (c.load == EFI_SUCCESS && c.start) {
      EXPECT_EQ(started, *c.start);
      EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
    } else if (c.load == EFI_SUCCESS) {
      EXPECT_EQ(end.kind, hosted::BootEnd::Handoff) << "the OS loader ends the boot";
    }
    sim::StopDriver(start);
    hosted::PlatformStop();
  }
  std::filesystem::remove_all(state);
}

}  // namespace
