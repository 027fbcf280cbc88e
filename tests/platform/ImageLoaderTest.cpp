// The image services through the boot-service table: LoadImage from a buffer, a volume's file
// and a firmware volume's file; the headers it refuses; Loaded Image and the package list; the
// start of scripted images, Exit with exit data, resident drivers and UnloadImage.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/fv/FirmwareVolume.h"
#include "platform/hii/ConfigRouting.h"
#include "platform/image/Images.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/MemoryVolume.h"
#include "tools/lib/FvBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/PeBuilder.h"
#include "tools/lib/ScriptedImageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiPackageList.h"
#include "uefi/Protocol/LoadedImage.h"

namespace {

using tools::Bytes;

constexpr EFI_GUID kLoaderFile = {0x6C1F0A52, 0x9B3E, 0x4D8A, {0xB1, 0x27, 0x5E, 0x90, 0x3C, 0x4A, 0x11, 0x7D}};
// The scripted application further down spells this GUID out as text in its set line, so the two
// have to change together. It also serves as a file name that the firmware volume does not hold.
constexpr EFI_GUID kTestVendor = {0x2E4B7D90, 0x18C5, 0x4F3A, {0x86, 0x1D, 0x7A, 0x0B, 0xE2, 0x59, 0x43, 0xC6}};

// The Unload callback receives nothing but a handle, so its call count and its answer live in
// globals. Nothing resets them between tests, and a further test that uses them would have to set
// both first.
int gUnloads = 0;
EFI_STATUS gUnloadAnswer = EFI_ACCESS_DENIED;
EFI_STATUS EFIAPI CountingUnload(EFI_HANDLE) {
  ++gUnloads;
  return gUnloadAnswer;
}

class ImageLoaderTest : public ::testing::Test {
 protected:
  // LoadImage wants a parent that is itself an image. The test program is none, so a handle is
  // given a hand-filled Loaded Image protocol and plays that part.
  void SetUp() override {
    st_ = hosted::PlatformStart(hosted::PlatformOptions{});
    bs_ = st_->BootServices;
    parentImage_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    parentImage_.SystemTable = st_;
    // parent_ is null on entry, which makes InstallProtocolInterface create a new handle and store
    // it there.
    ASSERT_EQ(
        bs_->InstallProtocolInterface(&parent_, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &parentImage_),
        EFI_SUCCESS);
  }
  void TearDown() override { hosted::PlatformStop(); }

  // Loads from memory without a device path. The cast is needed because LoadImage takes a
  // non-const pointer, and the vector has to live until the call returns.
  EFI_STATUS LoadBuffer(const Bytes& file, EFI_HANDLE* image) {
    return bs_->LoadImage(FALSE, parent_, nullptr, const_cast<uint8_t*>(file.data()), file.size(), image);
  }
  // Passes no source buffer, so LoadImage has to find and read the file through the device path.
  EFI_STATUS LoadPath(const std::vector<uint8_t>& path, EFI_HANDLE* image) {
    return bs_->LoadImage(TRUE, parent_, Path(path), nullptr, 0, image);
  }
  // A view of the vector's own bytes, not a copy, so the vector must outlive the use of the
  // returned path.
  static EFI_DEVICE_PATH_PROTOCOL* Path(const std::vector<uint8_t>& path) {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(path.data()));
  }
  // A failed look-up is recorded but does not end the test, so a caller that wants to stop there
  // has to check the pointer itself.
  EFI_LOADED_IMAGE_PROTOCOL* Loaded(EFI_HANDLE image) {
    VOID* iface = nullptr;
    EXPECT_EQ(bs_->HandleProtocol(image, &gEfiLoadedImageProtocolGuid, &iface), EFI_SUCCESS);
    return static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(iface);
  }
  // Picks log lines by their text, so it depends on the exact spacing of the log's output. The
  // quote after the kind keeps a longer kind with the same beginning from matching. Matches stay
  // in log order, which is why back() gives the latest one.
  static std::vector<std::string> Events(const std::string& kind) {
    std::vector<std::string> found;
    for (const std::string& line : hosted::EventLog::Lines())
      if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) found.push_back(line);
    return found;
  }

  EFI_SYSTEM_TABLE* st_ = nullptr;
  EFI_BOOT_SERVICES* bs_ = nullptr;
  EFI_HANDLE parent_ = nullptr;
  // The platform holds a pointer to this member, not a copy, and TearDown stops the platform
  // before the fixture is destroyed.
  EFI_LOADED_IMAGE_PROTOCOL parentImage_{};
};

TEST_F(ImageLoaderTest, LoadsABufferIntoPagesAndDescribesItWithLoadedImage) {
  Bytes file = tools::BuildScriptedImage("return EFI_SUCCESS\n");
  // Taken before the load so that the count after UnloadImage can be compared with it.
  const size_t blocks = hosted::pool::LiveBlocks();
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(LoadBuffer(file, &image), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL* loaded = Loaded(image);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  EXPECT_EQ(loaded->ParentHandle, parent_);
  EXPECT_EQ(loaded->SystemTable, st_);
  // A buffer without a path tells nothing about a device, so both the device handle and the file
  // path stay null.
  EXPECT_EQ(loaded->DeviceHandle, nullptr);
  EXPECT_EQ(loaded->FilePath, nullptr);
  EXPECT_EQ(loaded->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ(loaded->ImageDataType, EfiLoaderData);
  EXPECT_EQ(loaded->LoadOptionsSize, 0u);
  EXPECT_EQ(loaded->Unload, nullptr);
  // The image lies in memory as its sections say: headers at the base, the script at its RVA.
  const auto* base = static_cast<const uint8_t*>(loaded->ImageBase);
  // The PE header of this file starts at 0x40. Its signature and COFF header take 4 + 20 = 24
  // bytes, and SizeOfImage lies 56 bytes into the optional header, so the field is read at 0x90.
  EXPECT_EQ(loaded->ImageSize, tools::ReadU32(file, 0x40 + 24 + 56));
  EXPECT_EQ(std::memcmp(base, file.data(), 0x200), 0);
  // The 18 bytes are the length of "return EFI_SUCCESS" without its newline.
  EXPECT_EQ(std::memcmp(base + 0x2000, "return EFI_SUCCESS", 18), 0);
  // In pages of the image's code type.
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  // The first call has no room and reports the size of the map and of a descriptor. The map is
  // then read into a vector and not into pool memory, since an AllocatePool between the two calls
  // could change the map.
  ASSERT_EQ(bs_->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> map(size);
  ASSERT_EQ(
      bs_->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key, &descriptorSize, &version),
      EFI_SUCCESS);
  bool found = false;
  // Steps by the size the firmware reports, because descriptors may be larger than the structure
  // known here. The condition stops before a descriptor that would reach past the map.
  for (size_t at = 0; at + sizeof(EFI_MEMORY_DESCRIPTOR) <= size; at += descriptorSize) {
    EFI_MEMORY_DESCRIPTOR d;
    // Copied out because the byte buffer holds no real descriptor object to refer to.
    std::memcpy(&d, map.data() + at, sizeof d);
    if (d.PhysicalStart == reinterpret_cast<uintptr_t>(base)) {
      EXPECT_EQ(d.Type, EfiLoaderCode);
      // The image size is rounded up to whole pages: with 4096-byte pages, 0x2100 bytes would need
      // 3 pages, or 0x3000.
      EXPECT_EQ(d.NumberOfPages * EFI_PAGE_SIZE,
                (loaded->ImageSize + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE * EFI_PAGE_SIZE);
      found = true;
    }
  }
  EXPECT_TRUE(found) << "the image's pages in the memory map";
  // Starts as its own address, which is not null, so the null found afterwards must have been
  // written by HandleProtocol.
  VOID* devicePath = &devicePath;
  EXPECT_EQ(bs_->HandleProtocol(image, &gEfiLoadedImageDevicePathProtocolGuid, &devicePath), EFI_SUCCESS);
  EXPECT_EQ(devicePath, nullptr) << "a buffer without a path: the protocol with a null interface";
  ASSERT_EQ(Events("image.load").size(), 1u);
  EXPECT_NE(Events("image.load")[0].find("\"status\": \"0x0\""), std::string::npos);

  EXPECT_EQ(bs_->UnloadImage(image), EFI_SUCCESS);
  EXPECT_FALSE(hosted::image::IsLoadedImage(image));
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks) << "pages and records all given back";
}

TEST_F(ImageLoaderTest, DriverImagesTakeTheirMemoryTypes) {
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(LoadBuffer(tools::BuildScriptedImage("", tools::kSubsystemBootServiceDriver), &image), EFI_SUCCESS);
  EXPECT_EQ(Loaded(image)->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(Loaded(image)->ImageDataType, EfiBootServicesData);
  tools::PeImage runtime;
  // Subsystem 12 is the value for which the loader chooses runtime services memory, as the check
  // below shows.
  runtime.subsystem = 12;
  runtime.sections.push_back({".text", Bytes(16, 0xC3)});
  ASSERT_EQ(LoadBuffer(tools::BuildPeImage(runtime), &image), EFI_SUCCESS);
  EXPECT_EQ(Loaded(image)->ImageCodeType, EfiRuntimeServicesCode);
}

// Each case is an image this machine cannot load, or a call it refuses; nothing is left behind.
TEST_F(ImageLoaderTest, RefusesWhatIsNoImageForThisMachine) {
  // The builder fills this with the offsets of the headers it wrote, so the cases can patch fields
  // without fixed file positions.
  tools::PeLayout layout;
  const Bytes good = tools::BuildPeImage(
      [] {
        tools::PeImage image;
        image.sections.push_back({".text", Bytes(40, 0xC3)});
        image.sections.push_back({".data", Bytes(12, 0x5A), 0xC0000040});
        return image;
      }(),
      &layout);
  // The COFF header follows the 4-byte PE signature, and the machine type is its first field.
  const size_t coff = layout.peHeader + 4, optional = layout.optionalHeader, table = layout.sectionTable;
  // Works on a fresh copy of the good file, so each case has exactly one fault and none carries
  // over to the next.
  auto broken = [&](std::function<void(Bytes&)> change) {
    Bytes file = good;
    change(file);
    return file;
  };
  // The patched optional header fields are the magic at 0, entry point at 16, image size at 56,
  // header size at 60 and subsystem at 68. Section headers are 40 bytes long, so table + 40 + 12
  // is the second section's address and table + 20 the first one's file offset. A file of another
  // kind gives EFI_UNSUPPORTED, a damaged one EFI_LOAD_ERROR, and one that asks for 1 GiB
  // EFI_OUT_OF_RESOURCES.
  struct Case {
    const char* name;
    Bytes file;
    EFI_STATUS status;
  } cases[] = {
      {"no PE file", Bytes(64, 0x4D), EFI_UNSUPPORTED},
      {"PE32, not PE32+", broken([&](Bytes& f) { tools::PatchU16(f, optional, 0x10B); }), EFI_UNSUPPORTED},
      {"for another machine", broken([&](Bytes& f) { tools::PatchU16(f, coff, 0x14C); }), EFI_UNSUPPORTED},
      {"a Windows program", broken([&](Bytes& f) { tools::PatchU16(f, optional + 68, 3); }), EFI_UNSUPPORTED},
      {"cut inside a section", Bytes(good.begin(), good.begin() + 0x300), EFI_LOAD_ERROR},
      {"headers larger than the file", broken([&](Bytes& f) { tools::PatchU32(f, optional + 60, 0x100000); }),
       EFI_LOAD_ERROR},
      {"headers smaller than the section table", broken([&](Bytes& f) { tools::PatchU32(f, optional + 60, 0x80); }),
       EFI_LOAD_ERROR},
      {"image smaller than its sections", broken([&](Bytes& f) { tools::PatchU32(f, optional + 56, 0x1800); }),
       EFI_LOAD_ERROR},
      {"sections overlapping in memory", broken([&](Bytes& f) { tools::PatchU32(f, table + 40 + 12, 0x1010); }),
       EFI_LOAD_ERROR},
      {"section data past the end", broken([&](Bytes& f) { tools::PatchU32(f, table + 20, 0x7FFFFE00); }),
       EFI_LOAD_ERROR},
      {"entry point outside the image", broken([&](Bytes& f) { tools::PatchU32(f, optional + 16, 0x100000); }),
       EFI_LOAD_ERROR},
      {"an image larger than memory allows", broken([&](Bytes& f) { tools::PatchU32(f, optional + 56, 0x40000000); }),
       EFI_OUT_OF_RESOURCES},
      {"a script the simulator cannot read", tools::BuildScriptedImage("jump 0x1234\n"), EFI_LOAD_ERROR},
  };
  const size_t blocks = hosted::pool::LiveBlocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds its own address, so the null check after the call proves that a failed LoadImage
    // clears the handle.
    EFI_HANDLE image = &image;
    EXPECT_EQ(LoadBuffer(c.file, &image), c.status);
    EXPECT_EQ(image, nullptr);
  }
  EFI_HANDLE image = nullptr;
  // The file is loadable, so the refusals below can come only from the other arguments.
  const Bytes file = tools::BuildScriptedImage("");
  VOID* buffer = const_cast<uint8_t*>(file.data());
  EXPECT_EQ(bs_->LoadImage(FALSE, parent_, nullptr, buffer, file.size(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs_->LoadImage(FALSE, nullptr, nullptr, buffer, file.size(), &image), EFI_INVALID_PARAMETER);
  // The console handle exists but carries no Loaded Image protocol, which tells this case apart
  // from the null parent above.
  EXPECT_EQ(bs_->LoadImage(FALSE, st_->ConsoleOutHandle, nullptr, buffer, file.size(), &image), EFI_INVALID_PARAMETER)
      << "the parent is no image";
  // With neither a path nor a buffer there is nothing to load, which counts as not found and not
  // as a bad parameter.
  EXPECT_EQ(bs_->LoadImage(FALSE, parent_, nullptr, nullptr, 0, &image), EFI_NOT_FOUND);
  // The parent is not counted, as its protocol was installed by hand and not by LoadImage.
  EXPECT_EQ(hosted::image::LoadedImages(), 0u);
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks);
}

TEST_F(ImageLoaderTest, ReadsTheFileAVolumePathNames) {
  const Bytes file = tools::BuildScriptedImage("print \"from the stick\"\n");
  fake::MemoryVolume stick({{u"\\EFI\\BOOT\\BOOTX64.EFI", file}, {u"\\EFI\\readme.txt", Bytes(3, 'x')}});
  // Three spellings of one file. The loader has to join several path nodes with separators and
  // compare names without regard to case.
  struct Case {
    const char* name;
    std::vector<std::u16string> nodes;
  } found[] = {
      {"one node", {u"\\EFI\\BOOT\\BOOTX64.EFI"}},
      {"a node per directory", {u"\\EFI", u"BOOT", u"BOOTX64.EFI"}},
      {"names in another case", {u"\\efi\\boot\\bootx64.efi"}},
  };
  for (const Case& c : found) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> path = stick.FilePath(c.nodes);
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(LoadPath(path, &image), EFI_SUCCESS);
    EFI_LOADED_IMAGE_PROTOCOL* loaded = Loaded(image);
    EXPECT_EQ(loaded->DeviceHandle, stick.Handle());
    // FilePath is the part after the volume's own path.
    const size_t volumeBytes = stick.FilePath({}).size() - 4;
    ASSERT_NE(loaded->FilePath, nullptr);
    // The path without nodes is the volume's own path plus a 4-byte end node. Taking those 4 bytes
    // off gives the offset at which the file nodes begin, and FilePath must match from there to
    // the end node.
    EXPECT_EQ(std::memcmp(loaded->FilePath, path.data() + volumeBytes, path.size() - volumeBytes), 0);
    VOID* full = nullptr;
    ASSERT_EQ(bs_->HandleProtocol(image, &gEfiLoadedImageDevicePathProtocolGuid, &full), EFI_SUCCESS);
    // The Loaded Image Device Path protocol holds the whole path, the volume's part included,
    // unlike FilePath above.
    EXPECT_EQ(std::memcmp(full, path.data(), path.size()), 0);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(loaded->ImageBase) + 0x2000, "print", 5), 0);
    EXPECT_EQ(bs_->UnloadImage(image), EFI_SUCCESS);
  }
  // The directory exists and can be found, but it has no image to read, so it gives EFI_LOAD_ERROR
  // where the other rows give EFI_NOT_FOUND.
  struct Missing {
    const char* name;
    std::vector<uint8_t> path;
    EFI_STATUS status;
  } missing[] = {
      {"no such file", stick.FilePath({u"\\EFI\\BOOT\\GRUBX64.EFI"}), EFI_NOT_FOUND},
      {"the volume alone", stick.FilePath({}), EFI_NOT_FOUND},
      {"a directory", stick.FilePath({u"\\EFI\\BOOT"}), EFI_LOAD_ERROR},
      {"a path of no volume", fake::MemoryVolume({}, 99).FilePath({u"\\EFI\\BOOT\\BOOTX64.EFI"}), EFI_NOT_FOUND},
  };
  for (const Missing& m : missing) {
    SCOPED_TRACE(m.name);
    EFI_HANDLE image = &image;
    EXPECT_EQ(LoadPath(m.path, &image), m.status);
    EXPECT_EQ(image, nullptr);
  }
  // Counts over both tables, so the failed loads must have closed their files too.
  EXPECT_EQ(stick.OpenFiles(), 0u) << "every file the loader opened is closed";
}

TEST_F(ImageLoaderTest, ReadsThePe32SectionOfAFirmwareVolumeFile) {
  tools::FvBuilder builder;
  // The file holds a second section with a name, so the loader has to pick the PE32 section by its
  // type. EFI_ABORTED is returned by the script so that the later check cannot pass on a plain
  // success.
  builder.AddFile({.name = kLoaderFile,
                   .type = EFI_FV_FILETYPE_APPLICATION,
                   .data = tools::SectionStream({tools::Pe32Section(tools::BuildScriptedImage("return EFI_ABORTED\n")),
                                                 tools::UserInterfaceSection(u"Shell")})});
  EFI_HANDLE volume = nullptr;
  ASSERT_EQ(hosted::fv::MountVolume(builder.Build(), &volume), EFI_SUCCESS);
  VOID* volumePath = nullptr;
  ASSERT_EQ(bs_->HandleProtocol(volume, &gEfiDevicePathProtocolGuid, &volumePath), EFI_SUCCESS);
  // Builds the path of a file in the volume: the volume's path without its 4-byte end node, then a
  // node with the file's GUID, then a new end node.
  auto pathTo = [&](const EFI_GUID& file) {
    std::vector<uint8_t> path(static_cast<uint8_t*>(volumePath),
                              static_cast<uint8_t*>(volumePath) + hosted::config::DevicePathSize(volumePath, 4096) - 4);
    // The node length is 20, a 4-byte header and a 16-byte GUID, stored with the low byte first.
    MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node{{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}}, file};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&node);
    path.insert(path.end(), bytes, bytes + sizeof node);
    path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return path;
  };
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(LoadPath(pathTo(kLoaderFile), &image), EFI_SUCCESS);
  EXPECT_EQ(Loaded(image)->DeviceHandle, volume);
  EXPECT_EQ(bs_->StartImage(image, nullptr, nullptr), EFI_ABORTED) << "the file's own image ran";
  image = &image;
  // The path is well formed and its volume exists. Only the file GUID is unknown there.
  EXPECT_EQ(LoadPath(pathTo(kTestVendor), &image), EFI_NOT_FOUND);
  EXPECT_EQ(image, nullptr);
}

TEST_F(ImageLoaderTest, TheHiiResourceBecomesThePackageListOfTheImage) {
  const Bytes list = tools::PackageListBuilder(kTestVendor).Build();
  tools::PeImage withList;
  withList.sections.push_back({".text", Bytes(16, 0xC3)});
  withList.resources.push_back({u"HII", list});
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(LoadBuffer(tools::BuildPeImage(withList), &image), EFI_SUCCESS);
  VOID* iface = nullptr;
  ASSERT_EQ(bs_->HandleProtocol(image, &gEfiHiiPackageListProtocolGuid, &iface), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL* loaded = Loaded(image);
  const auto* at = static_cast<const uint8_t*>(iface);
  const auto* base = static_cast<const uint8_t*>(loaded->ImageBase);
  // The interface points into the image's own pages and not to a copy, so it must not be used once
  // the image is unloaded.
  EXPECT_TRUE(at >= base && at + list.size() <= base + loaded->ImageSize) << "the list lies in the placed image";
  EXPECT_EQ(std::memcmp(at, list.data(), list.size()), 0);
  EXPECT_EQ(bs_->UnloadImage(image), EFI_SUCCESS);

  // A resource that holds no whole list: the image loads without one, and the log says why.
  tools::PeImage shortList = withList;
  // A package list header takes 20 bytes, a 16-byte GUID and a 4-byte length, so 10 bytes cannot
  // even hold that.
  shortList.resources[0].data.resize(10);
  ASSERT_EQ(LoadBuffer(tools::BuildPeImage(shortList), &image), EFI_SUCCESS);
  // EFI_UNSUPPORTED means that the handle lacks the protocol, so a broken resource leaves it out
  // and does not install a null interface.
  EXPECT_EQ(bs_->HandleProtocol(image, &gEfiHiiPackageListProtocolGuid, &iface), EFI_UNSUPPORTED);
  ASSERT_EQ(Events("image.resource").size(), 1u);
  EXPECT_NE(Events("image.resource")[0].find("no package list"), std::string::npos);
}

TEST_F(ImageLoaderTest, AScriptedApplicationRunsAndIsUnloadedWhenItReturns) {
  // The doubled backslash puts the two characters \n into the script, and the script's reader
  // turns them into a line break. The set line names the variable, its vendor GUID, its attributes
  // and its data as hex digits.
  const Bytes file = tools::BuildScriptedImage(
      "# a loader that leaves traces\n"
      "print \"Demo loader\\nstarted\"\n"
      "set LoaderRan 2E4B7D90-18C5-4F3A-861D-7A0BE25943C6 bs,rt 0102\n"
      "return EFI_SUCCESS\n");
  UINT16 current = 3;
  // Attributes 6 are boot service access, 2, plus runtime access, 4. The value 3 must appear in
  // the start event as Boot0003.
  ASSERT_EQ(st_->RuntimeServices->SetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, 6, sizeof current, &current),
            EFI_SUCCESS);
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(LoadBuffer(file, &image), EFI_SUCCESS);
  // Loaded Image keeps a pointer to the options, not a copy. Their size is in bytes: 13 characters
  // and the NUL make 14 * 2 = 28, the number the log must show.
  static char16_t options[] = u"console=ttyS0";
  Loaded(image)->LoadOptions = options;
  Loaded(image)->LoadOptionsSize = sizeof options;
  // Counted after the load, so the image's pages are included. That is why one block fewer is
  // expected at the end.
  const size_t blocks = hosted::pool::LiveBlocks();

  // Size and pointer start with stale values, which shows that StartImage writes both even when an
  // image leaves no exit data.
  UINTN exitSize = 99;
  static CHAR16 stale[] = u"stale";
  CHAR16* exitData = stale;
  EXPECT_EQ(bs_->StartImage(image, &exitSize, &exitData), EFI_SUCCESS);
  EXPECT_EQ(exitSize, 0u);
  EXPECT_EQ(exitData, nullptr);
  const std::string screen = hosted::console::TextGridString();
  // The blank after the text comes from the padding of the screen row, so the row must end its
  // text there.
  EXPECT_EQ(screen.find("Demo loader "), 0u) << screen;
  EXPECT_NE(screen.find("\nstarted "), std::string::npos) << "\\n gave a new line at the row's start";
  auto variable = hosted::variables::Find(kTestVendor, u"LoaderRan");
  ASSERT_TRUE(variable.has_value());
  // The script's "bs,rt" becomes 2 + 4 = 6.
  EXPECT_EQ(variable->attributes, 6u);
  EXPECT_EQ(variable->data, (std::vector<uint8_t>{1, 2}));

  ASSERT_EQ(Events("image.start").size(), 1u);
  const std::string start = Events("image.start")[0];
  EXPECT_NE(start.find("\"bootCurrent\": \"Boot0003\""), std::string::npos) << start;
  EXPECT_NE(start.find("\"loadOptionsText\": \"console=ttyS0\""), std::string::npos) << start;
  EXPECT_NE(start.find("\"loadOptionsSize\": 28"), std::string::npos) << start;
  ASSERT_EQ(Events("image.exit").size(), 1u);
  EXPECT_NE(Events("image.exit")[0].find("\"status\": \"0x0\""), std::string::npos);
  // An application is gone once it returns.
  EXPECT_FALSE(hosted::image::IsLoadedImage(image));
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks - 1) << "its pages freed";
}

TEST_F(ImageLoaderTest, ExitEndsTheStartWithItsStatusAndExitData) {
  // Counted before the first load, so the final comparison covers two loads, two failed starts and
  // their exit data.
  const size_t blocks = hosted::pool::LiveBlocks();
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(LoadBuffer(tools::BuildScriptedImage("fail EFI_LOAD_ERROR \"no kernel on this disk\"\n"), &image),
            EFI_SUCCESS);
  UINTN exitSize = 0;
  CHAR16* exitData = nullptr;
  EXPECT_EQ(bs_->StartImage(image, &exitSize, &exitData), EFI_LOAD_ERROR);
  ASSERT_NE(exitData, nullptr);
  // The size is in bytes and includes the NUL: 22 characters and the NUL make 23 * 2 = 46.
  EXPECT_EQ(exitSize, sizeof(u"no kernel on this disk"));
  EXPECT_EQ(std::u16string(exitData), u"no kernel on this disk");
  // The exit data passes to the caller. Without this call the block count at the end of the test
  // would be one too high.
  EXPECT_EQ(bs_->FreePool(exitData), EFI_SUCCESS) << "the caller's pool block to free";
  EXPECT_NE(Events("image.exit").back().find("\"exitData\": \"no kernel on this disk\""), std::string::npos);
  EXPECT_FALSE(hosted::image::IsLoadedImage(image)) << "a failed start unloads the image";

  // Without a place for the exit data the platform frees it; the default text names the status.
  ASSERT_EQ(LoadBuffer(tools::BuildScriptedImage("fail EFI_NOT_FOUND\n"), &image), EFI_SUCCESS);
  EXPECT_EQ(bs_->StartImage(image, nullptr, nullptr), EFI_NOT_FOUND);
  // The script gave no text of its own, so the log shows the name of the status in its place.
  EXPECT_NE(Events("image.exit").back().find("\"exitData\": \"EFI_NOT_FOUND\""), std::string::npos);
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks);
}

TEST_F(ImageLoaderTest, StartAndUnloadFollowTheImagesState) {
  EFI_HANDLE driver = nullptr;
  ASSERT_EQ(LoadBuffer(tools::BuildScriptedImage("return EFI_SUCCESS\n", tools::kSubsystemBootServiceDriver), &driver),
            EFI_SUCCESS);
  EXPECT_EQ(bs_->StartImage(driver, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(hosted::image::IsLoadedImage(driver)) << "a driver that started stays";
  EXPECT_EQ(bs_->StartImage(driver, nullptr, nullptr), EFI_INVALID_PARAMETER) << "started already";
  EXPECT_EQ(bs_->Exit(driver, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER) << "not the running image";
  // A started driver may still be in use, so it can be unloaded only if it supplies an Unload
  // function.
  EXPECT_EQ(bs_->UnloadImage(driver), EFI_UNSUPPORTED) << "a resident driver without Unload";

  // Set from outside here, in the field a driver would fill in itself while it starts.
  Loaded(driver)->Unload = CountingUnload;
  // The callback's status comes back unchanged, and a refusal leaves the image loaded so that the
  // unload can be tried again.
  EXPECT_EQ(bs_->UnloadImage(driver), EFI_ACCESS_DENIED);
  EXPECT_TRUE(hosted::image::IsLoadedImage(driver)) << "its Unload refused";
  gUnloadAnswer = EFI_SUCCESS;
  EXPECT_EQ(bs_->UnloadImage(driver), EFI_SUCCESS);
  // Two calls, one refused and one granted. The first UnloadImage came before the callback was
  // set, and the calls around it add nothing.
  EXPECT_EQ(gUnloads, 2);
  EXPECT_FALSE(hosted::image::IsLoadedImage(driver));
  EXPECT_EQ(bs_->UnloadImage(driver), EFI_INVALID_PARAMETER) << "gone";

  // A driver whose start fails goes at once; an image without a script cannot run here.
  ASSERT_EQ(
      LoadBuffer(tools::BuildScriptedImage("return EFI_DEVICE_ERROR\n", tools::kSubsystemBootServiceDriver), &driver),
      EFI_SUCCESS);
  EXPECT_EQ(bs_->StartImage(driver, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_FALSE(hosted::image::IsLoadedImage(driver));
  tools::PeImage plain;
  plain.sections.push_back({".text", Bytes(16, 0xC3)});
  ASSERT_EQ(LoadBuffer(tools::BuildPeImage(plain), &driver), EFI_SUCCESS);
  // The file loads, since its headers are in order, and fails only at the start because there is
  // no script to run.
  EXPECT_EQ(bs_->StartImage(driver, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Events("image.unsupported").size(), 1u);

  // Exit of an image that never started only unloads it.
  EFI_HANDLE idle = nullptr;
  ASSERT_EQ(LoadBuffer(tools::BuildScriptedImage(""), &idle), EFI_SUCCESS);
  // There is no StartImage call to return to, so Exit comes back to its caller. Its own result is
  // success, and EFI_ABORTED goes no further.
  EXPECT_EQ(bs_->Exit(idle, EFI_ABORTED, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(hosted::image::IsLoadedImage(idle));
  EXPECT_EQ(bs_->StartImage(nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The parent has a Loaded Image protocol, so having that protocol is not enough to be started.
  EXPECT_EQ(bs_->StartImage(parent_, nullptr, nullptr), EFI_INVALID_PARAMETER) << "not loaded by LoadImage";
}

TEST_F(ImageLoaderTest, UnloadingAnImageClosesWhatItOpened) {
  fake::MemoryVolume volume({{u"\\A.EFI", tools::BuildScriptedImage("")}});
  EFI_HANDLE driver = nullptr;
  ASSERT_EQ(LoadBuffer(tools::BuildScriptedImage("", tools::kSubsystemBootServiceDriver), &driver), EFI_SUCCESS);
  VOID* iface = nullptr;
  // The driver is the agent of this open, which is what ties the entry to the image being
  // unloaded. The volume acts as both the handle and the controller.
  ASSERT_EQ(bs_->OpenProtocol(volume.Handle(), &gEfiSimpleFileSystemProtocolGuid, &iface, driver, volume.Handle(),
                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  // A second open in another mode and without a controller, so the clean-up cannot cover driver
  // opens alone.
  ASSERT_EQ(bs_->OpenProtocol(volume.Handle(), &gEfiDevicePathProtocolGuid, &iface, driver, nullptr,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  ASSERT_EQ(bs_->UnloadImage(driver), EFI_SUCCESS);
  for (const EFI_GUID* protocol : {&gEfiSimpleFileSystemProtocolGuid, &gEfiDevicePathProtocolGuid}) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    // The stale count makes sure that the zero below was written by the call.
    UINTN count = 99;
    ASSERT_EQ(bs_->OpenProtocolInformation(volume.Handle(), protocol, &entries, &count), EFI_SUCCESS);
    EXPECT_EQ(count, 0u);
    // OpenProtocolInformation returns its entries in pool memory that the caller has to free.
    bs_->FreePool(entries);
  }
}

TEST_F(ImageLoaderTest, AScriptedResetEndsTheBoot) {
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(LoadBuffer(tools::BuildScriptedImage("reset warm\n"), &image), EFI_SUCCESS);
  // A reset does not return through StartImage, so the start runs inside RunBoot, which reports
  // how the boot ended. The status of StartImage is therefore not looked at.
  hosted::BootEnd end = hosted::RunBoot([&] { bs_->StartImage(image, nullptr, nullptr); });
  EXPECT_EQ(end.kind, hosted::BootEnd::Reset);
  // The "warm" of the script must arrive as the reset type and not just end the boot.
  EXPECT_EQ(end.resetType, EfiResetWarm);
}

}  // namespace
