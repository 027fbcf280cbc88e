// The host-folder file system through its protocols: open and create, names as FAT keeps them,
// reads, writes and positions, directory reads with the size handshake, the information records,
// SetInfo, delete, and a volume that is full, read-only or gone.
#include "platform/storage/HostFileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/Text.h"
#include "platform/storage/Storage.h"
#include "uefi/Guids.h"

namespace {

namespace fs = std::filesystem;
using hosted::storage::kClusterSize;

// The three combinations that Open accepts. Write without read, and create without write, are
// refused, as the open test shows.
constexpr UINT64 R = EFI_FILE_MODE_READ;
constexpr UINT64 RW = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 RWC = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Reads a file on the host, past the protocols. Binary mode keeps zero bytes and line ends as they
// are. A missing file gives an empty string, so tests check existence separately.
std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file if it exists. The stream is a temporary, so it is flushed and closed by the
// end of the statement, and the content is on the host when the function returns.
void WriteHost(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// What GetInfo learnt: the fixed part of the record and, apart from it, the name that follows in
// the buffer. A plain copy of the record would not carry the name along.
struct Info {
  EFI_STATUS status = EFI_NOT_FOUND;
  EFI_FILE_INFO record{};
  std::u16string name;
};

// Fixture with a fresh host folder mounted as a volume. Tests look at both sides: they act through
// the file protocol and check the host folder, or change the folder and look through the protocol.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted::PlatformStart(hosted::PlatformOptions{});
    // mkdtemp writes the unique part into this array, so it must be a modifiable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/fwsetup-fs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    // The volume is a subfolder, which leaves room beside it for the label file and gives the
    // outward link a target outside the volume.
    folder_ = base_ / "vol";
    WriteHost(folder_ / "EFI/BOOT/BOOTX64.EFI", "boot");
    WriteHost(folder_ / "EFI/TestOS/Loader.efi", "loader");
    WriteHost(folder_ / "readme.txt", "hello world");
    WriteHost(folder_ / "ro.txt", "fixed");
    // Permissions are taken away after the content has been written. The missing write bits are
    // what the volume reports as the read-only attribute.
    fs::permissions(folder_ / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directories(folder_ / "dir/sub");
    WriteHost(folder_ / "dir/b.txt", "b");
    WriteHost(folder_ / "dir/A.txt", "a");
    // The bytes C3 A9 are the UTF-8 form of U+00E9, so this name does fit a FAT volume and shows
    // up in listings.
    WriteHost(folder_ / "caf\xC3\xA9.txt", "utf-8");
    // What a FAT volume could not hold: names it refuses, names beyond UCS-2, bytes that are no
    // UTF-8, a link, and a second spelling of one name.
    WriteHost(folder_ / "a:b", "colon");
    WriteHost(folder_ / "smile\xF0\x9F\x98\x80", "beyond");
    WriteHost(folder_ / "bad\xFF", "bytes");
    fs::create_symlink(folder_ / "readme.txt", folder_ / "link");
    // Points at the folder that holds the volume, so following it would lead out of the volume and
    // back in.
    fs::create_symlink(base_, folder_ / "outside");
    // Needs a host file system that distinguishes case; otherwise the next line would overwrite
    // this file.
    WriteHost(folder_ / "DUP.TXT", "upper");
    WriteHost(folder_ / "dup.txt", "lower");
    Mount(1ULL << 30, false);
  }

  // Handles are closed while the platform is still running. Those that a Delete already closed
  // must have been taken out through Forget.
  void TearDown() override {
    for (EFI_FILE_PROTOCOL* f : open_) f->Close(f);
    open_.clear();
    hosted::PlatformStop();
    std::error_code ignored;
    // Errors are ignored here, as a test may have moved or changed the file, and the clean-up
    // should go on regardless.
    fs::permissions(folder_ / "ro.txt", fs::perms::owner_all, ignored);
    fs::remove_all(base_, ignored);
  }

  // Mounts the folder and opens its root. SetUp calls it once; a test may call it again for
  // another size or a read-only volume, after which root_ belongs to the new mount. The earlier
  // root handle stays in open_ and is still closed at the end.
  void Mount(uint64_t size, bool readOnly) {
    hosted::storage::VolumeSetup setup;
    setup.name = "vol";
    setup.folder = folder_.string();
    setup.labelFile = (base_ / "vol.label").string();
    setup.defaultLabel = "DEMO";
    setup.size = size;
    setup.readOnly = readOnly;
    volume_ = hosted::storage::MountHostVolume(setup);
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* sfs = hosted::storage::FileSystemProtocol(*volume_);
    root_ = nullptr;
    ASSERT_EQ(sfs->OpenVolume(sfs, &root_), EFI_SUCCESS);
    open_.push_back(root_);
  }

  // Opens from `from` (the root when null); the handle is closed at the end of the test.
  EFI_STATUS Open(const std::u16string& name, UINT64 mode, EFI_FILE_PROTOCOL** out = nullptr, UINT64 attributes = 0,
                  EFI_FILE_PROTOCOL* from = nullptr) {
    // Starting from another handle matters for relative names, which are resolved from the
    // directory or file given here.
    EFI_FILE_PROTOCOL* dir = from ? from : root_;
    EFI_FILE_PROTOCOL* f = nullptr;
    EFI_STATUS status = dir->Open(dir, &f, name.c_str(), mode, attributes);
    // Only handles that were really opened are kept for closing. After a failed open the caller
    // gets null, unless the protocol wrote something else.
    if (status == EFI_SUCCESS) open_.push_back(f);
    if (out) *out = f;
    return status;
  }

  // Takes a handle out of the closing list. Call it before Delete, which closes the handle
  // whatever its result; otherwise TearDown would close it a second time.
  void Forget(EFI_FILE_PROTOCOL* f) { std::erase(open_, f); }

  // Fetches the file record in two steps: an empty buffer must be refused with the needed size,
  // then a buffer of just that size is filled. The status of the second call is left to the
  // caller.
  static Info GetInfo(EFI_FILE_PROTOCOL* f) {
    Info info;
    UINTN size = 0;
    EXPECT_EQ(f->GetInfo(f, &gEfiFileInfoGuid, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> buffer(size);
    info.status = f->GetInfo(f, &gEfiFileInfoGuid, &size, buffer.data());
    if (info.status == EFI_SUCCESS) {
      // Copies the fixed part alone. The name starts right behind it and is read up to its
      // terminator.
      std::memcpy(&info.record, buffer.data(), SIZE_OF_EFI_FILE_INFO);
      info.name = reinterpret_cast<const char16_t*>(buffer.data() + SIZE_OF_EFI_FILE_INFO);
    }
    return info;
  }

  static std::string ReadAll(EFI_FILE_PROTOCOL* f) {
    std::string text(64, '\0');
    UINTN size = text.size();
    EXPECT_EQ(f->Read(f, &size, text.data()), EFI_SUCCESS);
    text.resize(size);
    return text;
  }

  // Every entry a directory read gives, by name.
  static std::vector<std::u16string> List(EFI_FILE_PROTOCOL* dir) {
    // Reads until a size of 0 marks the end. It starts wherever the handle stands and leaves it at
    // the end, so listing again needs SetPosition(0).
    std::vector<std::u16string> names;
    for (;;) {
      std::vector<uint8_t> buffer(512);
      UINTN size = buffer.size();
      EFI_STATUS status = dir->Read(dir, &size, buffer.data());
      EXPECT_EQ(status, EFI_SUCCESS);
      // A failed read ends the loop too, or it would repeat without end.
      if (status != EFI_SUCCESS || size == 0) break;
      names.emplace_back(reinterpret_cast<const char16_t*>(buffer.data() + SIZE_OF_EFI_FILE_INFO));
    }
    return names;
  }

  // Builds a SetInfo buffer: the fixed part with the name and its terminator behind it. Size is
  // recomputed, because the record usually comes from GetInfo under another name. For "readme.txt"
  // it is 80 + 11 * 2 = 102 bytes.
  static std::vector<uint8_t> FileInfoBuffer(const EFI_FILE_INFO& record, const std::u16string& name) {
    std::vector<uint8_t> buffer(SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * 2, 0);
    EFI_FILE_INFO copy = record;
    copy.Size = buffer.size();
    std::memcpy(buffer.data(), &copy, SIZE_OF_EFI_FILE_INFO);
    std::memcpy(buffer.data() + SIZE_OF_EFI_FILE_INFO, name.c_str(), (name.size() + 1) * 2);
    return buffer;
  }

  fs::path base_, folder_;
  std::shared_ptr<hosted::storage::HostVolume> volume_;
  EFI_FILE_PROTOCOL* root_ = nullptr;
  // Handles that TearDown has to close, in the order they were opened.
  std::vector<EFI_FILE_PROTOCOL*> open_;
};

// ---- open and create ---------------------------------------------------------------------------------

TEST_F(FileSystemTest, OpenFollowsTheStandardAndFatNames) {
  // The two sides of the name limit: 255 characters can be created, 256 are refused as a parameter
  // error.
  const std::u16string longest(255, u'n'), tooLong(256, u'n');
  // The rows run in order on one volume, so files created by earlier rows are present for later
  // ones. Of the two spellings of "dup.txt" only the host's "DUP.TXT" can be reached, even when
  // the other is asked for exactly.
  struct Case {
    const char* what;
    std::u16string name;
    UINT64 mode;
    UINT64 attributes;
    EFI_STATUS status;
    std::u16string shownName;  // the name GetInfo gives (the host's spelling)
  } cases[] = {
      {"absolute", u"\\EFI\\BOOT\\BOOTX64.EFI", R, 0, EFI_SUCCESS, u"BOOTX64.EFI"},
      {"case ignored, case kept", u"\\efi\\boot\\bootx64.efi", R, 0, EFI_SUCCESS, u"BOOTX64.EFI"},
      {"relative to the root", u"EFI\\TESTOS\\LOADER.EFI", R, 0, EFI_SUCCESS, u"Loader.efi"},
      {"dots walk", u"\\EFI\\.\\BOOT\\..\\BOOT\\BOOTX64.EFI", R, 0, EFI_SUCCESS, u"BOOTX64.EFI"},
      {"doubled separator", u"EFI\\\\BOOT\\BOOTX64.EFI", R, 0, EFI_SUCCESS, u"BOOTX64.EFI"},
      {"trailing dots and spaces", u"readme.txt. .", R, 0, EFI_SUCCESS, u"readme.txt"},
      {"Latin-1 folds", u"CAF\u00C9.TXT", R, 0, EFI_SUCCESS, u"caf\u00E9.txt"},
      {"above the root", u"\\..\\readme.txt", R, 0, EFI_NOT_FOUND, u""},
      {"a file is no directory", u"readme.txt\\x", R, 0, EFI_NOT_FOUND, u""},
      {"missing", u"nothing.txt", R, 0, EFI_NOT_FOUND, u""},
      {"a name FAT refuses", u"a:b", R, 0, EFI_NOT_FOUND, u""},
      {"a link is not followed", u"link", R, 0, EFI_NOT_FOUND, u""},
      {"nor out of the folder", u"outside\\vol\\readme.txt", R, 0, EFI_NOT_FOUND, u""},
      {"one of two spellings", u"dup.txt", R, 0, EFI_SUCCESS, u"DUP.TXT"},
      {"read-only file for writing", u"ro.txt", RW, 0, EFI_ACCESS_DENIED, u""},
      {"read-only file for reading", u"ro.txt", R, 0, EFI_SUCCESS, u"ro.txt"},
      {"write without read", u"readme.txt", EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER, u""},
      {"create without write", u"readme.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_CREATE, 0, EFI_INVALID_PARAMETER, u""},
      {"unknown attribute", u"new.txt", RWC, 0x40, EFI_INVALID_PARAMETER, u""},
      {"create", u"new.txt", RWC, 0, EFI_SUCCESS, u"new.txt"},
      {"create where no folder is", u"nodir\\new.txt", RWC, 0, EFI_NOT_FOUND, u""},
      {"create a name FAT refuses", u"bad*name.txt", RWC, 0, EFI_INVALID_PARAMETER, u""},
      {"create below a refused name", u"bad?dir\\x.txt", RWC, 0, EFI_NOT_FOUND, u""},
      {"create the longest name", longest, RWC, 0, EFI_SUCCESS, longest},
      {"create a name too long", tooLong, RWC, 0, EFI_INVALID_PARAMETER, u""},
      {"create what exists opens it", u"README.TXT", RWC, 0, EFI_SUCCESS, u"readme.txt"},
      {"the directory itself", u"", R, 0, EFI_SUCCESS, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EFI_FILE_PROTOCOL* f = nullptr;
    // Stops the test on a mismatch, since the handle may be null and must not go on to GetInfo.
    ASSERT_EQ(Open(c.name, c.mode, &f, c.attributes), c.status);
    if (c.status == EFI_SUCCESS) { EXPECT_EQ(GetInfo(f).name, c.shownName); }
  }
  EXPECT_EQ(ReadHost(folder_ / "readme.txt"), "hello world");  // opening with CREATE kept it
  EXPECT_TRUE(fs::is_regular_file(folder_ / "new.txt"));
  // The refused name must leave nothing behind on the host.
  EXPECT_FALSE(fs::exists(folder_ / "bad*name.txt"));
}

TEST_F(FileSystemTest, CreateMakesDirectoriesAndReadOnlyFilesWithThePlatformTime) {
  EFI_FILE_PROTOCOL* dir = nullptr;
  ASSERT_EQ(Open(u"NewDir", RWC, &dir, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  EXPECT_TRUE(fs::is_directory(folder_ / "NewDir"));
  Info info = GetInfo(dir);
  // Masked, so that further attribute bits would not disturb the check.
  EXPECT_EQ(info.record.Attribute & EFI_FILE_DIRECTORY, EFI_FILE_DIRECTORY);
  // The virtual clock's wall time at the start of a boot: 2027-01-01 00:00:00.
  EXPECT_EQ(info.record.ModificationTime.Year, 2027);
  EXPECT_EQ(info.record.ModificationTime.Month, 1);
  EXPECT_EQ(info.record.ModificationTime.Day, 1);

  EFI_FILE_PROTOCOL* f = nullptr;
  // The name is relative to the new directory's handle, which must be usable right after creation.
  ASSERT_EQ(Open(u"inner.txt", RWC, &f, EFI_FILE_READ_ONLY, dir), EFI_SUCCESS);
  EXPECT_TRUE(fs::is_regular_file(folder_ / "NewDir/inner.txt"));
  EXPECT_EQ(GetInfo(f).record.Attribute & EFI_FILE_READ_ONLY, EFI_FILE_READ_ONLY);
  // The handle that created it may write; a later open for writing may not.
  UINTN size = 2;
  EXPECT_EQ(f->Write(f, &size, const_cast<char*>("hi")), EFI_SUCCESS);
  EXPECT_EQ(Open(u"\\NewDir\\inner.txt", RW), EFI_ACCESS_DENIED);
  // The handle is still open and was not flushed, so a write has to reach the host file at once.
  EXPECT_EQ(ReadHost(folder_ / "NewDir/inner.txt"), "hi");
}

TEST_F(FileSystemTest, RelativeNamesStartAtTheHandle) {
  EFI_FILE_PROTOCOL* boot = nullptr;
  ASSERT_EQ(Open(u"EFI\\BOOT", R, &boot), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* f = nullptr;
  // Reusing the variable loses nothing: Open has already recorded each handle for closing.
  EXPECT_EQ(Open(u"bootx64.efi", R, &f, 0, boot), EFI_SUCCESS);
  // ".." climbs from BOOT to EFI, and the rest goes down into TestOS.
  EXPECT_EQ(Open(u"..\\TestOS\\loader.efi", R, &f, 0, boot), EFI_SUCCESS);
  // A leading backslash starts at the root of the volume, whatever handle the open goes through.
  EXPECT_EQ(Open(u"\\readme.txt", R, &f, 0, boot), EFI_SUCCESS);
  // A file contains nothing; its ".." is the directory that holds it.
  EFI_FILE_PROTOCOL* file = nullptr;
  ASSERT_EQ(Open(u"\\readme.txt", R, &file), EFI_SUCCESS);
  EXPECT_EQ(Open(u"x", R, &f, 0, file), EFI_NOT_FOUND);
  ASSERT_EQ(Open(u"..", R, &f, 0, file), EFI_SUCCESS);
  EXPECT_EQ(GetInfo(f).record.Attribute & EFI_FILE_DIRECTORY, EFI_FILE_DIRECTORY);
}

// ---- reads, writes and positions ------------------------------------------------------------------------

TEST_F(FileSystemTest, ReadsAdvanceAndStopAtTheEnd) {
  EFI_FILE_PROTOCOL* f = nullptr;
  ASSERT_EQ(Open(u"readme.txt", R, &f), EFI_SUCCESS);
  char buffer[8];
  UINTN size = 5;
  ASSERT_EQ(f->Read(f, &size, buffer), EFI_SUCCESS);
  // The size is both request and result, and the handle's position moves by the result: "hello"
  // leaves it at 5.
  EXPECT_EQ(std::string(buffer, size), "hello");
  UINT64 position = 0;
  ASSERT_EQ(f->GetPosition(f, &position), EFI_SUCCESS);
  EXPECT_EQ(position, 5u);
  size = sizeof buffer;
  ASSERT_EQ(f->Read(f, &size, buffer), EFI_SUCCESS);
  // Eight bytes were asked for but six are left of the eleven, so the size comes back as 6 without
  // an error.
  EXPECT_EQ(std::string(buffer, size), " world");
  size = sizeof buffer;
  EXPECT_EQ(f->Read(f, &size, buffer), EFI_SUCCESS);  // at the end: nothing, and no error
  EXPECT_EQ(size, 0u);
  // The highest position is a request for the end of the file, here 11, and not a literal offset.
  ASSERT_EQ(f->SetPosition(f, 0xFFFFFFFFFFFFFFFFULL), EFI_SUCCESS);
  ASSERT_EQ(f->GetPosition(f, &position), EFI_SUCCESS);
  EXPECT_EQ(position, 11u);
  ASSERT_EQ(f->SetPosition(f, 20), EFI_SUCCESS);  // beyond the end is a place, not an error
  size = sizeof buffer;
  // Reading exactly at the end gives zero bytes and success; reading from past the end is an
  // error.
  EXPECT_EQ(f->Read(f, &size, buffer), EFI_DEVICE_ERROR);
  size = 0;
  EXPECT_EQ(f->Read(f, nullptr, buffer), EFI_INVALID_PARAMETER);
}

TEST_F(FileSystemTest, WritesExtendAndFillAGapWithZeros) {
  EFI_FILE_PROTOCOL* f = nullptr;
  ASSERT_EQ(Open(u"readme.txt", RW, &f), EFI_SUCCESS);
  // Offset 6 is just behind "hello ", so the five bytes replace "world" and the length stays 11.
  ASSERT_EQ(f->SetPosition(f, 6), EFI_SUCCESS);
  UINTN size = 5;
  ASSERT_EQ(f->Write(f, &size, const_cast<char*>("there")), EFI_SUCCESS);
  EXPECT_EQ(ReadHost(folder_ / "readme.txt"), "hello there");
  // The file is 11 bytes long, so writing at 13 leaves bytes 11 and 12 uncovered. They must read
  // as zeros, and the '!' makes the length 14.
  ASSERT_EQ(f->SetPosition(f, 13), EFI_SUCCESS);
  size = 1;
  ASSERT_EQ(f->Write(f, &size, const_cast<char*>("!")), EFI_SUCCESS);
  // The explicit length is needed; without it the expected string would stop at the first zero
  // byte.
  EXPECT_EQ(ReadHost(folder_ / "readme.txt"), std::string("hello there\0\0!", 14));
  EXPECT_EQ(GetInfo(f).record.FileSize, 14u);
  EXPECT_EQ(f->Flush(f), EFI_SUCCESS);

  EFI_FILE_PROTOCOL* reading = nullptr;
  ASSERT_EQ(Open(u"readme.txt", R, &reading), EFI_SUCCESS);
  size = 1;
  EXPECT_EQ(reading->Write(reading, &size, const_cast<char*>("x")), EFI_ACCESS_DENIED);
  // Flush counts as writing, so a handle opened to read is refused here too.
  EXPECT_EQ(reading->Flush(reading), EFI_ACCESS_DENIED);
  EFI_FILE_PROTOCOL* dir = nullptr;
  ASSERT_EQ(Open(u"dir", RW, &dir), EFI_SUCCESS);
  // The directory was opened for writing, so this is refused for what it is and not for its mode.
  EXPECT_EQ(dir->Write(dir, &size, const_cast<char*>("x")), EFI_UNSUPPORTED);
  UINT64 position = 0;
  EXPECT_EQ(dir->GetPosition(dir, &position), EFI_UNSUPPORTED);
}

// ---- directory reads ---------------------------------------------------------------------------------------

TEST_F(FileSystemTest, DirectoryReadsGiveOneRecordPerCallWithTheSizeHandshake) {
  EFI_FILE_PROTOCOL* dir = nullptr;
  ASSERT_EQ(Open(u"dir", R, &dir), EFI_SUCCESS);
  // Too small: the size it needs, and the entry is still the next one.
  UINTN size = SIZE_OF_EFI_FILE_INFO;
  std::vector<uint8_t> buffer(512);
  ASSERT_EQ(dir->Read(dir, &size, buffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, SIZE_OF_EFI_FILE_INFO + 2 * sizeof(CHAR16));  // "."
  // The list begins with "." again, so the refused read did not move on. The order ignores case:
  // "A.txt" comes before "b.txt", and in the root "dir" before "DUP.TXT".
  EXPECT_EQ(List(dir), (std::vector<std::u16string>{u".", u"..", u"A.txt", u"b.txt", u"sub"}));
  size = buffer.size();
  EXPECT_EQ(dir->Read(dir, &size, buffer.data()), EFI_SUCCESS);  // the end stays the end
  EXPECT_EQ(size, 0u);
  // A directory has no byte positions; 0 is accepted, and it starts the listing over.
  EXPECT_EQ(dir->SetPosition(dir, 1), EFI_UNSUPPORTED);
  ASSERT_EQ(dir->SetPosition(dir, 0), EFI_SUCCESS);
  EXPECT_EQ(List(dir).size(), 5u);

  // The root has no "." or "..", and shows only what a FAT volume could hold.
  EXPECT_EQ(List(root_),
            (std::vector<std::u16string>{u"caf\u00E9.txt", u"dir", u"DUP.TXT", u"EFI", u"readme.txt", u"ro.txt"}));
}

TEST_F(FileSystemTest, AnEntryRemovedDuringAReadIsPassedOver) {
  EFI_FILE_PROTOCOL* dir = nullptr;
  ASSERT_EQ(Open(u"dir", R, &dir), EFI_SUCCESS);
  std::vector<uint8_t> buffer(512);
  for (int i = 0; i < 3; ++i) {  // ".", ".." and "A.txt"
    UINTN size = buffer.size();
    ASSERT_EQ(dir->Read(dir, &size, buffer.data()), EFI_SUCCESS);
  }
  // "b.txt" would be the next entry. It disappears from the host in the middle of the listing, and
  // the next read must go on to "sub" without an error or a stale record.
  fs::remove(folder_ / "dir/b.txt");
  EXPECT_EQ(List(dir), std::vector<std::u16string>{u"sub"});
}

// ---- information ---------------------------------------------------------------------------------------------

TEST_F(FileSystemTest, FileInfoGivesSizesAttributesAndName) {
  struct Case {
    std::u16string name;
    // PhysicalSize is the file size rounded up to whole clusters, so 11 and 5 bytes both occupy
    // one. A directory reports a file size of 0 but still occupies a cluster.
    UINT64 fileSize, physicalSize, attribute;
  } cases[] = {
      {u"readme.txt", 11, kClusterSize, EFI_FILE_ARCHIVE},
      {u"ro.txt", 5, kClusterSize, EFI_FILE_ARCHIVE | EFI_FILE_READ_ONLY},
      {u"dir", 0, kClusterSize, EFI_FILE_DIRECTORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hosted::Utf16ToUtf8(c.name.c_str()));
    EFI_FILE_PROTOCOL* f = nullptr;
    ASSERT_EQ(Open(c.name, R, &f), EFI_SUCCESS);
    Info info = GetInfo(f);
    ASSERT_EQ(info.status, EFI_SUCCESS);
    // Size covers the fixed part, the name and its terminator: 102 bytes for "readme.txt".
    EXPECT_EQ(info.record.Size, SIZE_OF_EFI_FILE_INFO + (c.name.size() + 1) * 2);
    EXPECT_EQ(info.record.FileSize, c.fileSize);
    EXPECT_EQ(info.record.PhysicalSize, c.physicalSize);
    EXPECT_EQ(info.record.Attribute, c.attribute);
    EXPECT_EQ(info.name, c.name);
  }
  EXPECT_EQ(GetInfo(root_).name, u"");
  const EFI_GUID unknown = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  UINTN size = 0;
  EXPECT_EQ(root_->GetInfo(root_, &unknown, &size, nullptr), EFI_UNSUPPORTED);
  size = 200;
  // A null buffer is fine while the size is too small, since nothing is written. With 200 bytes
  // promised, it becomes a parameter error.
  EXPECT_EQ(root_->GetInfo(root_, &gEfiFileInfoGuid, &size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FileSystemTest, FileSystemInfoGivesSizeFreeSpaceAndLabel) {
  UINTN size = 0;
  ASSERT_EQ(root_->GetInfo(root_, &gEfiFileSystemInfoGuid, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // Four letters and the terminator make five characters.
  EXPECT_EQ(size, SIZE_OF_EFI_FILE_SYSTEM_INFO + 5 * sizeof(CHAR16));  // "DEMO"
  std::vector<uint8_t> buffer(size);
  ASSERT_EQ(root_->GetInfo(root_, &gEfiFileSystemInfoGuid, &size, buffer.data()), EFI_SUCCESS);
  EFI_FILE_SYSTEM_INFO record;
  std::memcpy(&record, buffer.data(), sizeof record);
  EXPECT_EQ(record.VolumeSize, 1ULL << 30);
  EXPECT_EQ(record.BlockSize, kClusterSize);
  EXPECT_FALSE(record.ReadOnly);
  // Seven files of one cluster each (the duplicate spelling counts: it is on the disk) and the
  // folders EFI, EFI/BOOT, EFI/TestOS, dir, dir/sub; the link and the oddly named files count too.
  uint64_t used = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder_)) {
    // Links are skipped first because the directory and size queries on an entry follow a link to
    // its target.
    if (e.is_symlink()) continue;
    // Rounds up to whole clusters: an 11-byte file counts 1, an empty one would count 0. A
    // directory is charged one cluster.
    used += e.is_directory() ? 1 : (e.file_size() + kClusterSize - 1) / kClusterSize;
  }
  EXPECT_EQ(record.FreeSpace, (1ULL << 30) - used * kClusterSize);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO)), u"DEMO");

  char16_t label[16];
  size = sizeof label;
  // The label can also be asked for alone, in which case the buffer holds just the text, with no
  // record before it.
  ASSERT_EQ(root_->GetInfo(root_, &gEfiFileSystemVolumeLabelInfoIdGuid, &size, label), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(label), u"DEMO");
}

// ---- SetInfo --------------------------------------------------------------------------------------------------

TEST_F(FileSystemTest, SetInfoRenamesResizesAndKeepsTheRules) {
  // One handle goes through the whole table, so each row starts where the previous successful one
  // left the file.
  EFI_FILE_PROTOCOL* f = nullptr;
  ASSERT_EQ(Open(u"readme.txt", RW, &f), EFI_SUCCESS);
  EFI_FILE_INFO record = GetInfo(f).record;
  // A refused row repeats the previous host name, because the file must not have moved. The change
  // of case succeeds although the new name matches an existing file: that file is the one being
  // renamed.
  struct Case {
    const char* what;
    std::u16string name;
    UINT64 fileSize;
    UINT64 attribute;
    EFI_STATUS status;
    const char* hostName;  // where the file is afterwards
  } cases[] = {
      {"case only", u"README.TXT", 11, EFI_FILE_ARCHIVE, EFI_SUCCESS, "README.TXT"},
      {"another name", u"notes.txt", 11, EFI_FILE_ARCHIVE, EFI_SUCCESS, "notes.txt"},
      {"onto a file that exists", u"ro.txt", 11, EFI_FILE_ARCHIVE, EFI_ACCESS_DENIED, "notes.txt"},
      {"onto a spelling of one", u"Dup.Txt", 11, EFI_FILE_ARCHIVE, EFI_ACCESS_DENIED, "notes.txt"},
      {"a name FAT refuses", u"no|pe", 11, EFI_FILE_ARCHIVE, EFI_INVALID_PARAMETER, "notes.txt"},
      {"into a folder", u"\\dir\\sub\\moved.txt", 11, EFI_FILE_ARCHIVE, EFI_SUCCESS, "dir/sub/moved.txt"},
      {"into no folder", u"\\nodir\\x.txt", 11, EFI_FILE_ARCHIVE, EFI_NOT_FOUND, "dir/sub/moved.txt"},
      {"relative to its folder", u"..\\back.txt", 11, EFI_FILE_ARCHIVE, EFI_SUCCESS, "dir/back.txt"},
      {"to a directory", u"back.txt", 11, EFI_FILE_DIRECTORY, EFI_ACCESS_DENIED, "dir/back.txt"},
      {"shorter", u"back.txt", 5, EFI_FILE_ARCHIVE, EFI_SUCCESS, "dir/back.txt"},
      {"longer", u"back.txt", 8, EFI_FILE_ARCHIVE, EFI_SUCCESS, "dir/back.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record.FileSize = c.fileSize;
    record.Attribute = c.attribute;
    std::vector<uint8_t> buffer = FileInfoBuffer(record, c.name);
    // A single call can carry a new name, size and attributes. Names without a leading backslash
    // are taken from the folder that holds the file, so "..\\back.txt" moves it from dir/sub to
    // dir.
    EXPECT_EQ(f->SetInfo(f, &gEfiFileInfoGuid, buffer.size(), buffer.data()), c.status);
    EXPECT_TRUE(fs::is_regular_file(folder_ / c.hostName));
  }
  // Cutting to 5 bytes dropped " world" for good; growing to 8 then appends three zeros and does
  // not bring the old text back.
  EXPECT_EQ(ReadHost(folder_ / "dir/back.txt"), std::string("hello\0\0\0", 8));
  EXPECT_FALSE(fs::exists(folder_ / "readme.txt"));
  EXPECT_EQ(GetInfo(f).name, u"back.txt");  // the handle follows the file

  // A directory keeps its size and kind; the root keeps its name; a folder cannot go into itself.
  EFI_FILE_PROTOCOL* dir = nullptr;
  ASSERT_EQ(Open(u"dir", RW, &dir), EFI_SUCCESS);
  EFI_FILE_INFO dirRecord = GetInfo(dir).record;
  // A directory's size is 0, so another value is a request to resize it.
  dirRecord.FileSize = 100;
  std::vector<uint8_t> buffer = FileInfoBuffer(dirRecord, u"dir");
  EXPECT_EQ(dir->SetInfo(dir, &gEfiFileInfoGuid, buffer.size(), buffer.data()), EFI_ACCESS_DENIED);
  dirRecord.FileSize = 0;
  // Taken from the root, where the directory lies, this name leads into its own subfolder.
  buffer = FileInfoBuffer(dirRecord, u"dir\\sub\\dir");
  EXPECT_EQ(dir->SetInfo(dir, &gEfiFileInfoGuid, buffer.size(), buffer.data()), EFI_ACCESS_DENIED);
  EFI_FILE_INFO rootRecord = GetInfo(root_).record;
  buffer = FileInfoBuffer(rootRecord, u"root");
  EXPECT_EQ(root_->SetInfo(root_, &gEfiFileInfoGuid, buffer.size(), buffer.data()), EFI_ACCESS_DENIED);
}

TEST_F(FileSystemTest, AReadOnlyHandleChangesAttributesOnly) {
  EFI_FILE_PROTOCOL* f = nullptr;
  ASSERT_EQ(Open(u"ro.txt", R, &f), EFI_SUCCESS);
  EFI_FILE_INFO record = GetInfo(f).record;
  std::vector<uint8_t> renamed = FileInfoBuffer(record, u"other.txt");
  // Renaming needs a handle opened for writing.
  EXPECT_EQ(f->SetInfo(f, &gEfiFileInfoGuid, renamed.size(), renamed.data()), EFI_ACCESS_DENIED);
  // Clearing the read-only attribute must work through a reading handle, because a read-only file
  // cannot be opened for writing in the first place.
  record.Attribute &= ~EFI_FILE_READ_ONLY;
  std::vector<uint8_t> writable = FileInfoBuffer(record, u"ro.txt");
  ASSERT_EQ(f->SetInfo(f, &gEfiFileInfoGuid, writable.size(), writable.data()), EFI_SUCCESS);
  // The change applies to the file and not just to the old handle, so a new open for writing
  // succeeds.
  EXPECT_EQ(Open(u"ro.txt", RW), EFI_SUCCESS);
}

TEST_F(FileSystemTest, SetInfoRefusesMalformedRecords) {
  // The builders below each start from a valid record and spoil one thing, so the expected status
  // has a single cause.
  EFI_FILE_PROTOCOL* f = nullptr;
  ASSERT_EQ(Open(u"readme.txt", RW, &f), EFI_SUCCESS);
  const EFI_FILE_INFO record = GetInfo(f).record;
  auto withSize = [&](UINT64 size) {
    std::vector<uint8_t> b = FileInfoBuffer(record, u"readme.txt");
    // Size is the first field of the record, so copying to the start of the buffer replaces it.
    std::memcpy(b.data(), &size, sizeof size);
    return b;
  };
  auto unterminated = [&] {
    std::vector<uint8_t> b = FileInfoBuffer(record, u"readme.txt");
    // The last two bytes are the 16-bit terminator of the name; with both set to 'x' the name runs
    // to the edge of the buffer.
    b[b.size() - 1] = b[b.size() - 2] = 'x';
    return b;
  };
  auto withAttribute = [&](UINT64 attribute) {
    EFI_FILE_INFO r = record;
    r.Attribute = attribute;
    return FileInfoBuffer(r, u"readme.txt");
  };
  auto withMonth = [&](UINT8 month) {
    EFI_FILE_INFO r = record;
    r.ModificationTime.Month = month;
    return FileInfoBuffer(r, u"readme.txt");
  };
  // The valid buffer is 102 bytes: 80 of fixed part and 22 of name. A size of 80 leaves no room
  // even for an empty name's terminator, 200 claims more than was passed, and 101 leaves 21 bytes,
  // which is no whole number of characters.
  struct Case {
    const char* what;
    std::vector<uint8_t> buffer;
    size_t bufferSize;
    EFI_STATUS status;
  } cases[] = {
      {"shorter than the fixed part", withSize(80), 80, EFI_BAD_BUFFER_SIZE},
      {"Size beyond the buffer", withSize(200), 102, EFI_BAD_BUFFER_SIZE},
      {"Size odd in the name", withSize(101), 102, EFI_BAD_BUFFER_SIZE},
      {"no terminator", unterminated(), 102, EFI_BAD_BUFFER_SIZE},
      {"unknown attribute", withAttribute(EFI_FILE_ARCHIVE | 0x40), 102, EFI_INVALID_PARAMETER},
      {"month 13", withMonth(13), 102, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> buffer = c.buffer;
    // The buffer may grow to the size announced but is not cut, so the call cannot be told of more
    // memory than exists.
    buffer.resize(std::max(buffer.size(), c.bufferSize), 0);
    EXPECT_EQ(f->SetInfo(f, &gEfiFileInfoGuid, c.bufferSize, buffer.data()), c.status);
  }
  // Refused records must leave name and content untouched.
  EXPECT_EQ(ReadHost(folder_ / "readme.txt"), "hello world");
}

TEST_F(FileSystemTest, TheLabelIsKeptBesideTheFolder) {
  std::u16string label = u"MY DISK";
  // The size is in bytes and includes the terminator: eight characters make 16.
  EXPECT_EQ(root_->SetInfo(root_, &gEfiFileSystemVolumeLabelInfoIdGuid, (label.size() + 1) * 2,
                           const_cast<char16_t*>(label.c_str())),
            EFI_SUCCESS);
  // The host file holds the bare text without a terminator. It lies beside the volume folder, so
  // it does not appear as a file on the volume.
  EXPECT_EQ(ReadHost(base_ / "vol.label"), "MY DISK");
  char16_t read[16];
  UINTN size = sizeof read;
  ASSERT_EQ(root_->GetInfo(root_, &gEfiFileSystemVolumeLabelInfoIdGuid, &size, read), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(read), u"MY DISK");
  // 33 characters are more than a label may have; this is a parameter error, whereas the missing
  // terminator below is a buffer-size error.
  std::u16string tooLong(33, u'L');
  EXPECT_EQ(root_->SetInfo(root_, &gEfiFileSystemVolumeLabelInfoIdGuid, (tooLong.size() + 1) * 2,
                           const_cast<char16_t*>(tooLong.c_str())),
            EFI_INVALID_PARAMETER);
  char16_t unterminated[2] = {u'A', u'B'};
  EXPECT_EQ(root_->SetInfo(root_, &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof unterminated, unterminated),
            EFI_BAD_BUFFER_SIZE);
}

// ---- delete ---------------------------------------------------------------------------------------------------------

TEST_F(FileSystemTest, DeleteClosesTheHandleAndDeletesWhatItMay) {
  // The order of the rows matters: "dir\\sub" is removed before "dir" is tried, and "dir" then
  // still holds two files.
  struct Case {
    std::u16string name;
    UINT64 mode;
    EFI_STATUS status;
    const char* hostName;
    bool remains;
  } cases[] = {
      {u"readme.txt", RW, EFI_SUCCESS, "readme.txt", false},
      {u"dir\\sub", RW, EFI_SUCCESS, "dir/sub", false},
      {u"dir", RW, EFI_WARN_DELETE_FAILURE, "dir", true},                                     // not empty
      {u"EFI\\BOOT\\BOOTX64.EFI", R, EFI_WARN_DELETE_FAILURE, "EFI/BOOT/BOOTX64.EFI", true},  // opened to read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hosted::Utf16ToUtf8(c.name.c_str()));
    EFI_FILE_PROTOCOL* f = nullptr;
    ASSERT_EQ(Open(c.name, c.mode, &f), EFI_SUCCESS);
    // Delete closes the handle even when it only returns the warning, so TearDown must not see it
    // again.
    Forget(f);
    // The function pointer is saved first, because the handle must not be read once Delete has
    // given it up.
    EFI_FILE_CLOSE close = f->Close;
    EXPECT_EQ(f->Delete(f), c.status);
    EXPECT_EQ(fs::exists(folder_ / c.hostName), c.remains);
    EXPECT_EQ(close(f), EFI_INVALID_PARAMETER);  // the handle went with it
  }
  EFI_FILE_PROTOCOL* root = root_;
  Forget(root);
  // The root can never be deleted, yet the call still uses up its handle.
  EXPECT_EQ(root->Delete(root), EFI_WARN_DELETE_FAILURE);
  root_ = nullptr;
}

// ---- volumes that are full, read-only or gone ---------------------------------------------------------------------

TEST_F(FileSystemTest, AFullVolumeRefusesWhatWouldNotFit) {
  // Counts clusters as the volume does, so that the size below leaves exactly one free.
  uint64_t used = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder_)) {
    if (e.is_symlink()) continue;
    used += e.is_directory() ? 1 : (e.file_size() + kClusterSize - 1) / kClusterSize;
  }
  // Mounts the same folder again with a smaller size; the files stay as they are.
  Mount((used + 1) * kClusterSize, false);  // one free cluster
  EFI_FILE_PROTOCOL* f = nullptr;
  // An empty file takes no cluster, so the free one is still there for the data.
  ASSERT_EQ(Open(u"big.bin", RWC, &f), EFI_SUCCESS);
  // One byte more than a cluster needs two, and only one is free.
  std::vector<uint8_t> data(kClusterSize + 1, 0xAB);
  UINTN size = data.size();
  EXPECT_EQ(f->Write(f, &size, data.data()), EFI_VOLUME_FULL);
  // A write that does not fit is refused as a whole: nothing is written, instead of the part that
  // would fit.
  EXPECT_EQ(size, 0u);
  size = kClusterSize;
  EXPECT_EQ(f->Write(f, &size, data.data()), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* dir = nullptr;
  // A directory costs a cluster, and the write above took the last one.
  EXPECT_EQ(Open(u"newdir", RWC, &dir, EFI_FILE_DIRECTORY), EFI_VOLUME_FULL);
}

TEST_F(FileSystemTest, AReadOnlyVolumeIsWriteProtected) {
  Mount(1ULL << 30, true);
  // The volume is protected, not the file, and the status says so: a read-only file on a writable
  // volume gives EFI_ACCESS_DENIED instead.
  EXPECT_EQ(Open(u"readme.txt", RW), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Open(u"new.txt", RWC), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Open(u"readme.txt", R), EFI_SUCCESS);
  std::u16string label = u"X";
  // Four bytes are the letter X and its terminator, a valid label, so only the protection can
  // refuse it.
  EXPECT_EQ(root_->SetInfo(root_, &gEfiFileSystemVolumeLabelInfoIdGuid, 4, const_cast<char16_t*>(label.c_str())),
            EFI_WRITE_PROTECTED);
}

TEST_F(FileSystemTest, AVolumeThatIsGoneAnswersNoMedia) {
  EFI_FILE_PROTOCOL* f = nullptr;
  ASSERT_EQ(Open(u"readme.txt", RW, &f), EFI_SUCCESS);
  // The handle was opened before the volume goes, like a stick pulled out during use. The handle
  // itself must stay valid enough to answer.
  hosted::storage::UnmountHostVolume(*volume_);
  char buffer[4];
  UINTN size = sizeof buffer;
  EXPECT_EQ(f->Read(f, &size, buffer), EFI_NO_MEDIA);
  EXPECT_EQ(f->Write(f, &size, buffer), EFI_NO_MEDIA);
  EFI_FILE_PROTOCOL* other = nullptr;
  EXPECT_EQ(f->Open(f, &other, u"..", R, 0), EFI_NO_MEDIA);
  // The test's shared pointer keeps the volume object alive, so its protocol can still be asked
  // after unmounting.
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* sfs = hosted::storage::FileSystemProtocol(*volume_);
  EXPECT_EQ(sfs->OpenVolume(sfs, &other), EFI_NO_MEDIA);
  Forget(f);
  // Deleting still closes the handle but cannot remove the file, which stays on the host. The root
  // handle remains open, so TearDown also closes one on a volume that is gone.
  EXPECT_EQ(f->Delete(f), EFI_WARN_DELETE_FAILURE);
  EXPECT_TRUE(fs::exists(folder_ / "readme.txt"));
}

}  // namespace
