// Volume and file access over the platform's own storage: a SATA disk, USB sticks and a USB
// CD-ROM, each a host-folder volume behind its controller, connected through the driver model.
// The list's names and sizes, the USB rule, the volume index of a path, whole-file reads, the
// filtered listing and its bound, and the engine's profile page reaching the list through its seam.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/session/SessionSeams.h"
#include "platform/storage/Storage.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/DiskImageBuilder.h"
#include "uefi/Guids.h"
#include "update/VolumeAccess.h"

namespace {

namespace storage = hosted::storage;

// A null pointer becomes the text "(null)", because a std::u16string cannot be built from null. A
// missing name then fails its comparison with a readable value and does not crash the test.
std::u16string Str(const CHAR16* s) { return s == nullptr ? u"(null)" : std::u16string(s); }

// A medium of Bytes whose first block is the host-folder volume record of Name.
std::shared_ptr<storage::Medium> VolumeMedium(uint64_t bytes, const char* name, const char* label) {
  // The size is given in bytes and divided down to whole 512-byte blocks. The callers pass
  // multiples of 512: 999,999,488 bytes give 1,953,124 blocks with nothing lost.
  auto medium = std::make_shared<storage::Medium>(512, bytes / 512);
  const tools::Bytes record = tools::HostFolderVolumeRecord(name, label, 0x1234);
  medium->Put(0, std::span<const uint8_t>(record));
  return medium;
}
// A 2048-byte-block disc whose El Torito image starts with the volume record of Name.
std::shared_ptr<storage::Medium> DiscMedium(const char* name) {
  // The disc has 4096 blocks of 2048 bytes, which is 8 MB. Block 32 is named twice below, as the
  // start of the boot image and as the place of the volume record. The two must stay equal, or the
  // image no longer begins with the record.
  tools::DiskImage disc(2048, 4096);
  tools::WriteElTorito(disc, 19, {{32, 2048}});
  disc.PutBlock(32, tools::HostFolderVolumeRecord(name, "DISC", 0xCD));
  auto medium = std::make_shared<storage::Medium>(disc.blockSize, disc.blocks);
  // The medium takes over the block size and count of the disc and then each written run at its
  // own offset, so blocks that were not written need no copy.
  for (const auto& [offset, run] : disc.runs) medium->Put(offset, std::span<const uint8_t>(run));
  return medium;
}

// Model and serial are the same for each drive made here, so tests can tell volumes apart by
// medium, port and connect order but not by these strings. The medium is moved into the drive.
storage::Drive DriveOf(std::shared_ptr<storage::Medium> medium, bool removable) {
  storage::Drive d;
  d.model = "TEST";
  d.serial = "S1";
  d.medium = std::move(medium);
  d.removable = removable;
  return d;
}

// Each test attaches its hardware, fills the host folders where it needs files, builds VolumeList
// and frees it again. VolumeList is not part of the fixture, so a test that returns without
// freeing it would leave its volumes to the next one.
class VolumeAccessTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    // The drivers have to be installed before Attach runs: ConnectController reports an error when
    // no driver binds to the handle, and Attach asserts success.
    DriverTest::SetUp();
    storage::InstallDrivers();
    bs_ = PlatformServices.BootServices;
  }
  // fs0: a SATA disk; then USB sticks, then (when asked) a USB CD-ROM.
  void Attach(std::vector<storage::UsbStick> sticks, bool sataFirst = true) {
    // The SATA controller is connected before the USB one, which is what makes the disk fs0 and
    // lets the sticks start at fs1. An empty stick vector adds no USB controller at all. The
    // ASSERT macros in here leave this helper and not the calling test, which would run on after a
    // failed connect.
    if (sataFirst) {
      EFI_HANDLE sata = storage::AddPciFunction({{0, 0x11, 0}}, 0x1022, 0x7901, storage::kPciClassAhci);
      storage::AttachSata(sata, {{0, DriveOf(VolumeMedium(999'999'488, "disk", "DISK"), false)}});
      // TRUE asks for a recursive connect, so the drivers bind to the child handles too, from the
      // controller down to the file system on the disk. Without it the volume would not appear.
      ASSERT_EQ(bs_->ConnectController(sata, nullptr, nullptr, TRUE), EFI_SUCCESS);
    }
    if (!sticks.empty()) {
      EFI_HANDLE xhci = storage::AddPciFunction({{0, 0x10, 0}}, 0x1022, 0x7914, storage::kPciClassXhci);
      storage::AttachUsb(xhci, std::move(sticks));
      ASSERT_EQ(bs_->ConnectController(xhci, nullptr, nullptr, TRUE), EFI_SUCCESS);
    }
  }
  // Vendor, product and name are alike for all sticks, so the port is what sets two of them apart
  // on one controller. Give each stick of a test its own port.
  static storage::UsbStick Stick(uint8_t port, std::shared_ptr<storage::Medium> medium) {
    storage::UsbStick stick;
    stick.port = port;
    stick.vendorId = 0x1234;
    stick.productId = 0x5678;
    stick.product = u"Stick";
    stick.drive = DriveOf(std::move(medium), true);
    return stick;
  }
  // Writes straight into the host folder that backs the volume, without going through the
  // firmware's file protocol. Parent directories are made first, so "BIOS/inner.CAP" also creates
  // the BIOS directory. The stream is a temporary that closes at the end of its statement, so the
  // file is complete when Put returns.
  static void Put(const char* volume, const std::string& name, const std::string& bytes) {
    const std::string path = storage::VolumesRoot() + "/" + volume + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  EFI_BOOT_SERVICES* bs_ = nullptr;
};

TEST_F(VolumeAccessTest, TheListNamesEveryVolumeWithItsSizeAndTheUsbOnesApart) {
  // Four volumes result: the SATA disk from Attach, two sticks and the disc. The first stick holds
  // 32 KB, less than one megabyte, and the third carries a label of exactly 20 characters.
  Attach({Stick(1, VolumeMedium(32 * 1024, "stick", "STICK")), Stick(2, DiscMedium("disc")),
          Stick(3, VolumeMedium(64 * 1024 * 1024, "longlabel", "A LABEL OF TWENTY CH"))});
  ASSERT_EQ(BuildVolumeList(), EFI_SUCCESS);
  ASSERT_EQ(VolumeList.volumeCount, 4u);
  // The disc behind USB is no USB volume; the 20-character label leaves the size out.
  const std::vector<std::u16string> sized = {u"fs0:\\ [953 MB]", u"fs1:\\ [0 MB]", u"fs2:\\ [1 MB]", u"fs3:\\"};
  std::vector<std::u16string> names, sizedNames;
  for (UINT64 i = 0; i < VolumeList.volumeCount; ++i) {
    names.push_back(Str(VolumeList.names[i]));
    sizedNames.push_back(Str(VolumeList.sizedNames[i]));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"fs0:\\", u"fs1:\\", u"fs2:\\", u"fs3:\\"}));
  // Which of fs1..fs3 is the disc depends on the connect order: find it by its missing USB mark.
  UINT64 disc = 0;
  // The search starts at 1 because fs0, the SATA disk, has no USB mark either. That keeps 0 free
  // to mean that no disc was found, which the assertion after the loop checks.
  for (UINT64 i = 1; i < 4; ++i)
    if (!VolumeList.isUsb[i]) disc = i;
  ASSERT_NE(disc, 0u);
  EXPECT_EQ(VolumeList.isUsb[0], 0);
  // Three devices hang on the USB controller but two are counted, since the disc is left out.
  ASSERT_EQ(VolumeList.usbVolumeCount, 2u);
  for (UINT64 ordinal = 0; ordinal < 2; ++ordinal) {
    // usbToVolume leads from the position among the USB volumes to the index in the full list. The
    // plain USB name is the volume's real path, so it must equal the name found under that index.
    const UINT64 volume = VolumeList.usbToVolume[ordinal];
    EXPECT_NE(volume, disc);
    EXPECT_EQ(Str(VolumeList.usbNames[ordinal]), names[volume]);
    // The USB label carries the ordinal, not the volume index.
    const std::u16string label = Str(VolumeList.usbSizedNames[ordinal]);
    if (Str(VolumeList.sizedNames[volume]).find(u"[") != std::u16string::npos)
      EXPECT_EQ(label.rfind(u"fs" + std::u16string(1, u'0' + ordinal) + u":\\ [USB ", 0), 0u)
          << std::string(label.begin(), label.end());
    else
      EXPECT_EQ(label, names[volume]);
  }
  // The SATA disk is the one volume whose place is fixed, so its text can be compared outright:
  // 999,999,488 / 1,048,576 is 953.67, shown rounded down as 953 MB.
  EXPECT_EQ(Str(VolumeList.sizedNames[0]), sized[0]);
  FreeVolumeList();
  EXPECT_EQ(VolumeList.volumeCount, 0u);
  EXPECT_EQ(VolumeList.names, nullptr);
  EXPECT_EQ(VolumeList.usbToVolume, nullptr);
}

// With one stick at fs1 the ordinal and the volume index differ, so a mix-up shows at once:
// ordinal 0 maps to volume 1, the plain name is "fs1:\" and the sized label says "fs0:\". The 32
// KB medium rounds down to 0 MB.
TEST_F(VolumeAccessTest, TwoVolumesTheSecondOnUsb) {
  Attach({Stick(1, VolumeMedium(32 * 1024, "stick", "STICK"))});
  ASSERT_EQ(BuildVolumeList(), EFI_SUCCESS);
  ASSERT_EQ(VolumeList.volumeCount, 2u);
  ASSERT_EQ(VolumeList.usbVolumeCount, 1u);
  EXPECT_EQ(VolumeList.usbToVolume[0], 1u);
  EXPECT_EQ(Str(VolumeList.usbNames[0]), u"fs1:\\");
  EXPECT_EQ(Str(VolumeList.usbSizedNames[0]), u"fs0:\\ [USB 0 MB]");
  EXPECT_EQ(Str(VolumeList.sizedNames[1]), u"fs1:\\ [0 MB]");
  FreeVolumeList();
}

// Nothing is attached, so the build itself reports EFI_UNSUPPORTED. Opening and listing on the
// empty list must then give null for a path that is otherwise well formed.
TEST_F(VolumeAccessTest, NoVolumeLeavesTheListEmptyAndEveryOpenNull) {
  EXPECT_EQ(BuildVolumeList(), EFI_UNSUPPORTED);
  EXPECT_EQ(VolumeList.volumeCount, 0u);
  EXPECT_EQ(VolumeList.handles, nullptr);
  EXPECT_EQ(OpenVolumeFile(&VolumeList, u"fs0:\\X.CAP", EFI_FILE_MODE_READ), nullptr);
  const CHAR16* filters[2] = {u".cap", u".CAP"};
  EXPECT_EQ(ListDirectory(&VolumeList, u"fs0:\\", filters), nullptr);
  // The engine's profile page finds no drive through the same list.
  UINT64 count = 7;
  // The count starts at 7, so reading 0 afterwards proves that the seam writes it on the failing
  // path as well.
  EXPECT_EQ(SessionSeams.BuildVolumeList(&count), EFI_UNSUPPORTED);
  EXPECT_EQ(count, 0u);
  SessionSeams.FreeVolumeList();
}

TEST_F(VolumeAccessTest, TheVolumeIndexOfAPath) {
  // The cases fix the parsing rules. Characters before the first digit are skipped, the first run
  // of digits counts and what follows it is ignored, so "fs1x2:" gives 1. No digits before the
  // colon give 0. A number beyond 64 bits gives ~0, and so does a text with neither colon nor
  // digits.
  struct Case {
    const char16_t* path;
    UINT64 index;
  } cases[] = {
      {u"fs3:\\x", 3},
      {u"fs12:", 12},
      {u"fs 7:\\", 7},
      {u"fs:\\", 0},
      {u"ffss4sf:\\", 4},
      {u"fs18446744073709551615:", 18446744073709551615ull},
      {u"fs18446744073709551616:", ~0ull},
      {u"fs99999999999999999999:", ~0ull},
      {u"fs1x2:", 1},
      {u"no colon", ~0ull},
  };
  for (const Case& c : cases) {
    // Copying the 16-bit characters into a narrow string loses nothing here because the paths are
    // plain ASCII.
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    EXPECT_EQ(ParseVolumeIndex(c.path), c.index);
  }
}

TEST_F(VolumeAccessTest, FilesReadWholeAndListingsKeepWhatTheFiltersAndDirectoriesAsk) {
  Attach({Stick(1, VolumeMedium(1024 * 1024, "stick", "STICK"))});
  // These nine bytes are relied on twice below: as the size in the listing, and as the old content
  // that is partly overwritten at the end.
  Put("stick", "x.CAP", "capsule x");
  Put("stick", "y.cap", "y");
  Put("stick", "z.Cap", "z");
  Put("stick", "notes.txt", "text");
  Put("stick", "empty.cap", "");
  Put("stick", "BIOS/inner.CAP", std::string(5000, 'i'));
  ASSERT_EQ(BuildVolumeList(), EFI_SUCCESS);
  // The filters compare letter case, so ".cap" and ".CAP" are separate entries and "z.Cap" matches
  // neither of them.
  const CHAR16* filters[2] = {u".cap", u".CAP"};

  DirectoryListing* root = ListDirectory(&VolumeList, u"fs1:\\", filters);
  ASSERT_NE(root, nullptr);
  std::vector<std::u16string> names;
  for (UINT64 i = 0; i < root->count; ++i) names.push_back(Str(root->names[i]));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"BIOS", u"empty.cap", u"x.CAP", u"y.cap"}))
      << "z.Cap is left out, directories are kept, no '.' at a root";
  EXPECT_EQ(root->isDirectory[0], 1);
  // The arrays of a listing run in parallel: index 0 is the directory BIOS with size 0, and index
  // 2 is x.CAP with its nine bytes.
  EXPECT_EQ(root->sizes[0], 0u);
  EXPECT_EQ(root->sizes[2], 9u);
  // Takes the address of the pointer so that it can also clear the caller's copy, as the next
  // check shows.
  FreeDirectoryListing(&root);
  EXPECT_EQ(root, nullptr);

  // Below a root the parent entry ".." appears. It passes the filters because it is a directory,
  // and "." is not listed here either.
  DirectoryListing* sub = ListDirectory(&VolumeList, u"fs1:\\BIOS\\", filters);
  ASSERT_NE(sub, nullptr);
  names.clear();
  for (UINT64 i = 0; i < sub->count; ++i) names.push_back(Str(sub->names[i]));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"..", u"inner.CAP"}));
  FreeDirectoryListing(&sub);

  // infoSize is the starting size of the file information buffer. EFI_FILE_INFO has 80 bytes ahead
  // of its name, so 82 leaves room for one character, while "inner.CAP" with its terminator needs
  // 100 and forces a larger buffer.
  struct Read {
    const char16_t* path;
    UINTN infoSize;
    UINTN size;
  } reads[] = {{u"fs1:\\x.CAP", 0, 9},
               {u"fs1:\\BIOS\\inner.CAP", 0, 5000},
               {u"fs1:\\BIOS\\inner.CAP", 82, 5000},  // the information grown once
               {u"fs1:\\empty.cap", 0, 0}};
  for (const Read& r : reads) {
    SCOPED_TRACE(std::string(r.path, r.path + std::char_traits<char16_t>::length(r.path)));
    EFI_FILE_PROTOCOL* file = OpenVolumeFile(&VolumeList, r.path, EFI_FILE_MODE_READ);
    ASSERT_NE(file, nullptr);
    UINT8* data = nullptr;
    UINTN size = 0;
    EXPECT_EQ(ReadWholeFile(file, &data, &size, r.infoSize), r.size);
    EXPECT_EQ(size, r.size);
    // An empty file reads as zero bytes with no buffer, so the free below is also called with a
    // null pointer. For other files the caller owns the buffer.
    EXPECT_EQ(data == nullptr, r.size == 0);
    FreePoolAndClear(&data);
    file->Close(file);
  }
  EXPECT_EQ(OpenVolumeFile(&VolumeList, u"fs2:\\x.CAP", EFI_FILE_MODE_READ), nullptr) << "no volume 2";
  EXPECT_EQ(OpenVolumeFile(&VolumeList, u"fs1:x.CAP", EFI_FILE_MODE_READ), nullptr) << "no '\\'";

  // Written at the start, not truncated: the callers delete first where that matters.
  EFI_FILE_PROTOCOL* file =
      OpenVolumeFile(&VolumeList, u"fs1:\\x.CAP", EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  ASSERT_NE(file, nullptr);
  const UINT8 bytes[] = {'N', 'E', 'W'};
  UINTN written = 0;
  // Three bytes land on the first three of "capsule x" and the remaining six stay, which gives
  // "NEWsule x".
  EXPECT_EQ(WriteWholeFile(file, bytes, &written, sizeof bytes), 3u);
  EXPECT_EQ(written, 3u);
  // The file is closed before the host reads it back, so that the comparison sees the finished
  // write.
  file->Close(file);
  std::ifstream in(storage::VolumesRoot() + "/stick/x.CAP", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "NEWsule x");
  FreeVolumeList();
}

TEST_F(VolumeAccessTest, AListingKeepsAtMostItsBoundSoThatAChoiceNamesTheEntryShown) {
  Attach({Stick(1, VolumeMedium(4 * 1024 * 1024, "many", "MANY"))});
  for (int i = 0; i < 300; ++i) {
    char name[16];
    // The zero-padded number makes name order equal to number order, so entry n of a sorted
    // listing is file n. A root has no ".." entry to shift this by one.
    std::snprintf(name, sizeof name, "F%03d.CAP", i);
    Put("many", name, "c");
  }
  ASSERT_EQ(BuildVolumeList(), EFI_SUCCESS);
  const CHAR16* filters[2] = {u".cap", u".CAP"};
  DirectoryListing* listing = ListDirectory(&VolumeList, u"fs1:\\", filters);
  ASSERT_NE(listing, nullptr);
  // This has to be an assertion that ends the test, because the next line indexes entry 255. That
  // the last kept entry is F255.CAP shows that the surplus is cut from the end.
  ASSERT_EQ(listing->count, kMaxDirectoryEntries);
  EXPECT_EQ(Str(listing->names[255]), u"F255.CAP");
  FreeDirectoryListing(&listing);
  FreeVolumeList();
}

TEST_F(VolumeAccessTest, TheEngineListsTheVolumesThroughItsSeamAndLeavesNothingBuilt) {
  // No sticks, so the SATA disk is the one volume counted. The seam works on the same VolumeList
  // as the direct calls, and its free must leave that list empty.
  Attach({});
  UINT64 count = 0;
  EXPECT_EQ(SessionSeams.BuildVolumeList(&count), EFI_SUCCESS);
  EXPECT_EQ(count, 1u);
  SessionSeams.FreeVolumeList();
  EXPECT_EQ(VolumeList.volumeCount, 0u);
}

}  // namespace
