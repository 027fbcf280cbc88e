// The file port over the platform's host-folder volumes: the file:// search order (the driver's own
// volume, a volume the name gives, every other volume), fsN and label paths, names the port
// refuses, the built-in memory file, reads and seeks at the edges, and damaged handle records.
#include "gui/media/FilePort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "gui/media/BuiltInFont.h"
#include "platform/Platform.h"
#include "platform/storage/HostFileSystem.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LoadedImage.h"

namespace {

namespace fs = std::filesystem;

struct VolumeContent {
  std::string label;
  std::vector<std::pair<std::string, std::string>> files;  // path below the root, content
};

class FilePortTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    char pattern[] = "/tmp/fwsetup-fileport-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
  }
  void TearDown() override {
    DriverTest::TearDown();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // Mounts the volumes in order, each on a handle of its own with a device path.
  void Mount(const std::vector<VolumeContent>& volumes) {
    for (const VolumeContent& volume : volumes) {
      const size_t n = handles_.size();
      fs::path folder = base_ / ("vol" + std::to_string(n));
      fs::create_directories(folder);
      for (const auto& [name, content] : volume.files) {
        fs::create_directories((folder / name).parent_path());
        std::ofstream(folder / name, std::ios::binary) << content;
      }
      hosted::storage::VolumeSetup setup;
      setup.name = "vol" + std::to_string(n);
      setup.folder = folder.string();
      setup.labelFile = (base_ / ("label" + std::to_string(n))).string();
      setup.defaultLabel = volume.label;
      setup.size = 64ULL << 20;
      volumes_.push_back(hosted::storage::MountHostVolume(setup));
      // Vendor node (GUID + volume number), then the end node.
      auto path = std::make_unique<std::vector<uint8_t>>(std::vector<uint8_t>{1, 4, 24, 0});
      const EFI_GUID vendor = {0x6F1D3A52, 0x11C4, 0x4E2B, {0x9C, 0x7A, 0x20, 0x5E, 0x8B, 0x13, 0x44, 0xF0}};
      const auto* v = reinterpret_cast<const uint8_t*>(&vendor);
      path->insert(path->end(), v, v + sizeof vendor);
      for (int i = 0; i < 4; ++i) path->push_back(static_cast<uint8_t>(n >> (8 * i)));
      path->insert(path->end(), {0x7F, 0xFF, 4, 0});
      EFI_HANDLE handle = nullptr;
      ASSERT_FALSE(EFI_ERROR(hosted::BootServices()->InstallMultipleProtocolInterfaces(
          &handle, &gEfiSimpleFileSystemProtocolGuid, hosted::storage::FileSystemProtocol(*volumes_.back()),
          &gEfiDevicePathProtocolGuid, path->data(), nullptr)));
      handles_.push_back(handle);
      paths_.push_back(std::move(path));
    }
  }

  // The driver was loaded from volume N.
  void LoadDriverFrom(size_t n) {
    image_ = {};
    image_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    image_.DeviceHandle = handles_.at(n);
    EFI_HANDLE imageHandle = nullptr;
    ASSERT_FALSE(EFI_ERROR(hosted::BootServices()->InstallMultipleProtocolInterfaces(
        &imageHandle, &gEfiLoadedImageProtocolGuid, &image_, nullptr)));
    PlatformServices.ImageHandle = imageHandle;
  }

  // The port's number of volume N (its place among the Simple File System handles).
  size_t NumberOf(size_t n) {
    RescanFileDevices();
    for (size_t i = 0; i < FileVolumeCount(); ++i)
      if (FileVolumeHandle(i) == handles_.at(n)) return i;
    ADD_FAILURE() << "volume " << n << " not listed";
    return 0;
  }

  // The whole content through the stream, or "<none>" when the name does not open.
  std::string ReadAll(const std::string& name) {
    FileLayerStream* stream = FileLayerOpen(name.c_str(), kFileLayerRead);
    if (stream == nullptr) return "<none>";
    std::string content(stream->Size, '\0');
    EXPECT_EQ(FileLayerRead(stream, content.data(), content.size()), content.size());
    FileLayerClose(stream);
    return content;
  }
  std::string ReadPath(const std::string& path) {
    FileHandleRecord* handle = FileLayerOpenPath(path.c_str(), kFileLayerRead);
    if (handle == nullptr) return "<none>";
    std::string content(FileLayerGetSize(handle), '\0');
    UINTN count = content.size();
    EXPECT_FALSE(EFI_ERROR(FileLayerReadHandle(handle, content.data(), &count)));
    EXPECT_EQ(FileLayerCloseHandle(handle), EFI_SUCCESS);
    return content;
  }

  fs::path base_;
  std::vector<std::shared_ptr<hosted::storage::HostVolume>> volumes_;
  std::vector<EFI_HANDLE> handles_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> paths_;
  EFI_LOADED_IMAGE_PROTOCOL image_{};
};

TEST_F(FilePortTest, FileNamesAreSearchedOnTheDriversVolumeThenANamedOneThenEveryOther) {
  Mount({
      {"SYSTEM", {{"logo.png", "own logo"}, {"x.txt", "own x"}}},
      {"USB", {{"logo.png", "usb logo"}, {"other.png", "usb other"}, {"dir/deep.png", "deep"}}},
      {"DATA", {{"x.txt", "data x"}, {"other.png", "data other"}, {"late.png", "late"}}},
  });
  LoadDriverFrom(0);
  const std::string data = std::to_string(NumberOf(2));
  struct Case {
    std::string name;
    std::string content;
  } cases[] = {
      {"FILE://logo.png", "own logo"},  // the prefix in capitals; the driver's volume first
      {"file://logo.png", "own logo"},
      {"File://other.png", "usb other"},  // not on its own volume: the first other one in order
      {"file://late.png", "late"},
      {"file://FS" + data + ":\\x.txt", "data x"},  // the named volume, not the driver's own
      {"file://fs" + data + ":\\other.png", "data other"},
      {"file://FS" + data + ":\\logo.png", "usb logo"},  // then the path on every other volume
      {"file://dir/deep.png", "deep"},                   // both separators, doubled ones and "." fold away
      {"file://dir\\deep.png", "deep"},
      {"file://.//dir//./deep.png", "deep"},
      {"file://missing.png", "<none>"},
      {"file://", "<none>"},         // the root directory is no file
      {"file:/logo.png", "<none>"},  // "://" exactly
      {"fiLe:://logo.png", "<none>"},
      {"file://dir/../logo.png", "<none>"},  // never out of a directory
      {"file://../logo.png", "<none>"},
      {"file://dir/fs1:logo.png", "<none>"},  // no device prefix inside a name
      {"file://logo.png\x01", "<none>"},
      {"logo.png", "<none>"},  // no memory file of that name
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.name), c.content) << c.name;
}

TEST_F(FilePortTest, WithoutALoadedImageEveryVolumeIsSearchedInOrder) {
  Mount({{"A", {{"a.txt", "first"}}}, {"B", {{"a.txt", "second"}, {"b.txt", "b"}}}});
  EXPECT_EQ(ReadAll("file://a.txt"), NumberOf(0) < NumberOf(1) ? "first" : "second");
  EXPECT_EQ(ReadAll("file://b.txt"), "b");
}

TEST_F(FilePortTest, TheTwelfthVolumeIsNumberEleven) {
  std::vector<VolumeContent> volumes(12, VolumeContent{"V", {}});
  volumes[11].files = {{"last.txt", "twelfth"}};
  Mount(volumes);
  RescanFileDevices();
  ASSERT_EQ(FileVolumeCount(), 12u);
  EXPECT_EQ(NumberOf(11), 11u);
  EXPECT_EQ(ReadPath("fs11:\\last.txt"), "twelfth");
  EXPECT_EQ(ReadPath("fs12:\\last.txt"), "<none>");
  EXPECT_EQ(ReadAll("file://last.txt"), "twelfth");
}

TEST_F(FilePortTest, ALabelNamesTheWholeLabelOfOneVolumeAndNeverAnotherVolumesNumber) {
  const std::string longLabel(32, 'L');  // its information record needs the second, larger read
  Mount({
      {"fs1", {{"f.txt", "labelled fs1"}}},
      {"DATA DISK", {{"f.txt", "data disk"}}},
      {"DATA", {{"f.txt", "data"}}},
      {longLabel, {{"f.txt", "long"}}},
  });
  const std::string one = std::to_string(NumberOf(1));
  struct Case {
    std::string path;
    std::string content;
  } cases[] = {
      {"DATA_DISK:\\f.txt", "data disk"},  // "_" stands for the space
      {"DATA:\\f.txt", "data"},            // the whole label, not the first of its characters
      {"DAT:\\f.txt", "<none>"},
      {"data:\\f.txt", "<none>"},  // labels keep their case
      {longLabel + ":f.txt", "long"},
      {"fs" + one + ":\\f.txt", NumberOf(1) == 1 ? "data disk" : "<none>"},
      {"FS" + one + ":/f.txt", NumberOf(1) == 1 ? "data disk" : "<none>"},
      {"fs1:\\f.txt", NumberOf(1) == 1 ? "data disk" : "<none>"},  // a number, whatever a label says
      {"fs99:\\f.txt", "<none>"},
      {"fs:\\f.txt", "<none>"},
      {"fs1x:\\f.txt", "<none>"},
      {"f.txt", "<none>"},  // no ":"
      {":\\f.txt", "<none>"},
      {"DATA:\\..\\f.txt", "<none>"},
      {"DATA:\\a:b", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadPath(c.path), c.content) << c.path;
}

TEST_F(FilePortTest, TheBuiltInFontIsAMemoryFileUnderItsExactName) {
  FileLayerStream* stream = FileLayerEntry("DroidSans.ttf");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Kind, kFileStreamMemory);
  ASSERT_EQ(stream->Size, BuiltInFontSize());
  ASSERT_GT(stream->Size, 10000u);
  uint8_t head[4] = {};
  ASSERT_EQ(FileLayerRead(stream, head, 4), 4u);
  EXPECT_EQ(std::vector<uint8_t>(head, head + 4), (std::vector<uint8_t>{0, 1, 0, 0}));  // a TrueType face

  // At the end: a read that does not fit reads nothing; seeks beyond the end keep the position.
  ASSERT_EQ(FileLayerSeek(stream, stream->Size - 5, kFileSeekSet), EFI_SUCCESS);
  uint8_t tail[10];
  std::memset(tail, 0xEE, sizeof tail);
  EXPECT_EQ(FileLayerRead(stream, tail, 10), 0u);
  EXPECT_EQ(tail[0], 0xEE);
  EXPECT_EQ(stream->Position, stream->Size - 5);
  EXPECT_EQ(FileLayerRead(stream, tail, 5), 5u);
  EXPECT_EQ(FileLayerSeek(stream, 1, kFileSeekCurrent), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileLayerSeek(stream, -1, kFileSeekSet), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileLayerSeek(stream, 0, 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(stream->Position, stream->Size);
  EXPECT_EQ(FileLayerSeek(stream, -7, kFileSeekCurrent), EFI_SUCCESS);
  EXPECT_EQ(stream->Position, stream->Size - 7);
  EXPECT_EQ(FileLayerSeek(stream, 0, kFileSeekEnd), EFI_SUCCESS);
  EXPECT_EQ(stream->Position, stream->Size);
  FileLayerClose(stream);

  for (const char* name : {"droidsans.ttf", "DROIDSANS.TTF", "DroidSans.ttf ", "file://DroidSans.ttf", ""}) {
    EXPECT_EQ(FileLayerOpen(name, kFileLayerRead), nullptr) << name;
  }
}

TEST_F(FilePortTest, VolumeFilesReadAndSeekWithinTheirSize) {
  Mount({{"V", {{"ten.bin", "0123456789"}}}});
  FileLayerStream* stream = FileLayerOpen("file://ten.bin", kFileLayerRead);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Kind, kFileStreamVolume);
  EXPECT_EQ(stream->Size, 10u);
  char buffer[16] = {};
  struct Step {
    INT64 offset;
    UINT32 whence;
    EFI_STATUS seek;
    UINTN count;
    UINTN read;
    std::string bytes;
  } steps[] = {
      {5, kFileSeekSet, EFI_SUCCESS, 10, 0, ""},  // 10 bytes 5 before the end: nothing
      {0, kFileSeekCurrent, EFI_SUCCESS, 5, 5, "56789"},
      {3, kFileSeekSet, EFI_SUCCESS, 2, 2, "34"},
      {-4, kFileSeekCurrent, EFI_SUCCESS, 3, 3, "123"},
      {11, kFileSeekSet, EFI_NOT_FOUND, 2, 2, "45"},     // refused: the position stays at 4
      {-7, kFileSeekCurrent, EFI_NOT_FOUND, 1, 1, "6"},  // before the start
      {1, kFileSeekEnd, EFI_UNSUPPORTED, 1, 1, "7"},
      {0, 7, EFI_INVALID_PARAMETER, 1, 1, "8"},
      {0, kFileSeekEnd, EFI_SUCCESS, 1, 0, ""},
      {0, kFileSeekSet, EFI_SUCCESS, 10, 10, "0123456789"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(FileLayerSeek(stream, s.offset, s.whence), s.seek) << s.offset << "/" << s.whence;
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(FileLayerRead(stream, buffer, s.count), s.read) << s.offset << "/" << s.whence;
    EXPECT_EQ(std::string(buffer), s.bytes) << s.offset << "/" << s.whence;
  }
  FileLayerClose(stream);
}

TEST_F(FilePortTest, ADamagedHandleRecordRefusesEveryOperation) {
  Mount({{"V", {{"f.bin", "abcdef"}}}});
  FileHandleRecord* handle = FileLayerOpenPath("fs0:\\f.bin", kFileLayerRead);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(FileLayerGetSize(handle), 6u);
  EXPECT_EQ(handle->Kind, kFileHandleSimpleFs);
  ASSERT_NE(handle->DevicePath, nullptr);
  for (uint8_t* signature : {reinterpret_cast<uint8_t*>(handle) - 4, reinterpret_cast<uint8_t*>(handle + 1)}) {
    const uint8_t kept = signature[1];
    signature[1] ^= 0x20;
    char byte = 0;
    UINTN count = 1;
    EXPECT_EQ(FileLayerReadHandle(handle, &byte, &count), EFI_INVALID_PARAMETER);
    EXPECT_EQ(FileLayerSeekHandle(handle, 0, kFileSeekSet), EFI_INVALID_PARAMETER);
    EXPECT_EQ(FileLayerGetSize(handle), 0u);
    EXPECT_EQ(FileLayerCloseHandle(handle), EFI_INVALID_PARAMETER);
    signature[1] = kept;
  }
  EXPECT_EQ(FileLayerCloseHandle(handle), EFI_SUCCESS);
  EXPECT_EQ(FileLayerCloseHandle(nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
