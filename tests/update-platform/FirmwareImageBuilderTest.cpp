// The firmware images of the tools read back: the flat image's volumes where a scan in 4 KiB
// steps finds them, each a volume the platform mounts, and the flash driver's PE32 reached
// through every placement with the platform's own decoders (EFI Decompress, the LZMA extraction
// and the LZMA decoder); the capsule header; the malformed images broken where they say; and
// fwsetup-capsule's outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "FlashProtocol.h"
#include "platform/Platform.h"
#include "platform/fv/FirmwareVolume.h"
#include "platform/image/PeImage.h"
#include "platform/image/ScriptedImage.h"
#include "platform/image/Security.h"
#include "tests/tools/FvTestReader.h"
#include "tools/lib/FirmwareImageBuilder.h"
#include "tools/lib/ImageSigner.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/Decompress.h"
#include "uefi/Protocol/GuidedSectionExtraction.h"

namespace {

using tools::Bytes;

// Build directory that holds the fwsetup-capsule binary and the board-keys certificate the signing
// test reads.
const std::string kBuild = FWSETUP_BINARY_DIR;

// Starts the platform before each test and stops it afterwards, because the protocol lookups and
// volume mounts below need running boot services. The static helpers keep no state: Open turns one
// encapsulation into a plain section stream, and FindDriver and FindInSections call each other to
// walk down to the driver.
class FirmwareImageBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override { hosted::PlatformStart({}); }
  void TearDown() override { hosted::PlatformStop(); }

  // A failed lookup is recorded without ending the test, and the result then comes from a pointer
  // that began as null.
  template <typename T>
  static T* Locate(const EFI_GUID& guid) {
    VOID* found = nullptr;
    EXPECT_EQ(hosted::BootServices()->LocateProtocol(&guid, nullptr, &found), EFI_SUCCESS);
    return static_cast<T*>(found);
  }

  // The sections an encapsulation holds, opened with the platform's decoders.
  static Bytes Open(const fvtest::Section& s, const Bytes& stream) {
    // The body of a GUID-defined section starts with the GUID of its encoding, and the platform
    // installs the matching decoder under that same GUID, so the section itself picks the
    // protocol.
    if (s.type == EFI_SECTION_GUID_DEFINED) {
      auto* extraction = Locate<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL>(fvtest::GuidAt(s.body, 0));
      if (extraction == nullptr) return {};
      VOID* out = nullptr;
      UINTN size = 0;
      UINT32 authentication = 0;
      // The decoder expects the whole section with its common header, so it gets the stream at the
      // section's offset and not s.body.
      EXPECT_EQ(extraction->ExtractSection(extraction, stream.data() + s.offset, &out, &size, &authentication),
                EFI_SUCCESS);
      // The decoder allocates the output from pool and the caller owns it, so the bytes are copied
      // out before the buffer is freed.
      Bytes opened(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
      hosted::BootServices()->FreePool(out);
      return opened;
    }
    // A compression section's body is a 32-bit uncompressed length, one byte of compression type
    // at offset 4, and the data from offset 5 on.
    const uint32_t length = tools::ReadU32(s.body, 0);
    Bytes data(s.body.begin() + 5, s.body.end());
    Bytes opened;
    if (s.body[4] == EFI_STANDARD_COMPRESSION) {
      auto* decompress = Locate<EFI_DECOMPRESS_PROTOCOL>(gEfiDecompressProtocolGuid);
      UINT32 size = 0, scratchSize = 0;
      // GetInfo reads both sizes from the stream's own header. It has to come first, since
      // Decompress writes into buffers the caller has already sized.
      EXPECT_EQ(decompress->GetInfo(decompress, data.data(), static_cast<UINT32>(data.size()), &size, &scratchSize),
                EFI_SUCCESS);
      opened.resize(size);
      Bytes scratch(scratchSize);
      EXPECT_EQ(decompress->Decompress(decompress, data.data(), static_cast<UINT32>(data.size()), opened.data(), size,
                                       scratch.data(), scratchSize),
                EFI_SUCCESS);
    } else if (s.body[4] == EFI_NOT_COMPRESSED) {
      opened = data;
    } else {
      EXPECT_TRUE(hosted::fv::LzmaDecodeSectionData(data.data(), data.size(), opened));  // the 13-byte header
    }
    // The decoded size comes from the data, the expected one from the section header, so this
    // compares two separate records.
    EXPECT_EQ(opened.size(), length) << "the compression section's length is what it holds";
    return opened;
  }

  // The PE32 of the flash driver's file, searched for through nested volumes and encapsulations.
  static bool FindDriver(const Bytes& volume, Bytes* pe, int depth = 0) {
    // Depth counts nested volumes only; opening an encapsulation leaves it unchanged. Depths 0 to
    // 4 are searched, which is five levels of volumes.
    if (depth > 4) return false;
    for (const fvtest::File& f : fvtest::Files(volume)) {
      // Raw files hold bare bytes without section headers, so parsing them as sections would yield
      // nonsense.
      if (f.type == EFI_FV_FILETYPE_RAW) continue;
      // The name match travels down with the sections, so a PE32 from some other file is not taken
      // for the driver. A nested volume judges its own files afresh.
      if (FindInSections(f.data, f.name == gFlashDriverFileGuid, pe, depth)) return true;
    }
    return false;
  }
  static bool FindInSections(const Bytes& stream, bool driver, Bytes* pe, int depth) {
    for (const fvtest::Section& s : fvtest::Sections(stream)) {
      // The first match ends the whole search. When nothing matches, *pe keeps its former value.
      if (driver && s.type == EFI_SECTION_PE32) {
        *pe = s.body;
        return true;
      }
      if (s.type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE && FindDriver(s.body, pe, depth + 1)) return true;
      // Opened sections still belong to the same file, so the driver flag is passed on as it is.
      if ((s.type == EFI_SECTION_GUID_DEFINED || s.type == EFI_SECTION_COMPRESSION) &&
          FindInSections(Open(s, stream), driver, pe, depth))
        return true;
    }
    return false;
  }
};

// Where a scan of the image in 4 KiB steps finds volume headers, each walked to its FvLength.
std::vector<size_t> ScanVolumes(const Bytes& image) {
  std::vector<size_t> found;
  // Each probe needs the length at offset 32 and the signature at 40, which the 48-byte bound
  // covers. After a hit the scan jumps over the whole volume, so volumes nested inside it are not
  // reported.
  for (size_t at = 0; at + 48 <= image.size();) {
    if (tools::ReadU32(image, at + 40) == EFI_FVH_SIGNATURE) {
      found.push_back(at);
      at += static_cast<size_t>(tools::ReadU64(image, at + 32));
    } else {
      at += 0x1000;
    }
  }
  return found;
}

TEST_F(FirmwareImageBuilderTest, EveryPlacementOfTheFlashDriverIsFoundThroughThePlatformsDecoders) {
  const Bytes driver = tools::FlashDriverImage({.steps = 3});
  for (auto placement : {tools::FlashDriverPlacement::MainVolume, tools::FlashDriverPlacement::NestedVolume,
                         tools::FlashDriverPlacement::NestedLzma, tools::FlashDriverPlacement::NestedCompressed,
                         tools::FlashDriverPlacement::NestedLzmaCompressed}) {
    SCOPED_TRACE(static_cast<int>(placement));
    const Bytes image = tools::FlatFirmwareImage(driver, {.placement = placement, .size = 512 << 10});
    ASSERT_EQ(image.size(), 512u << 10);
    const std::vector<size_t> volumes = ScanVolumes(image);
    // For 512 KiB (0x80000 bytes) the volumes start at 0, 0x10000 and 0x70000, the last one
    // filling the final 64 KiB. The loop below relies on these offsets, hence the assertion.
    ASSERT_EQ(volumes, (std::vector<size_t>{0, 0x10000, image.size() - 0x10000}));
    Bytes pe;
    for (size_t at : volumes) {
      const Bytes volume(image.begin() + static_cast<std::ptrdiff_t>(at),
                         image.begin() + static_cast<std::ptrdiff_t>(at + tools::ReadU64(image, at + 32)));
      EFI_HANDLE handle = nullptr;
      EXPECT_EQ(hosted::fv::MountVolume(volume, &handle, {.mountNested = true}), EFI_SUCCESS) << at;
      // Once the driver turns up, later volumes are still mounted but no longer searched.
      if (pe.empty()) FindDriver(volume, &pe);
    }
    EXPECT_TRUE(pe == driver) << "the flash driver's PE32, " << pe.size() << " bytes";
    // The first volume's large file has the 32-byte header.
    const std::vector<fvtest::File> first = fvtest::Files(Bytes(image.begin(), image.begin() + 0x10000));
    ASSERT_FALSE(first.empty());
    // A plain file header is 24 bytes with a 24-bit size. The large form adds a 64-bit size behind
    // it, and the attribute tells readers which form applies.
    EXPECT_EQ(first[0].headerSize, 32u);
    EXPECT_NE(first[0].attributes & FFS_ATTRIB_LARGE_FILE, 0);
  }
}

TEST_F(FirmwareImageBuilderTest, TheCapsuleHeaderLeadsToTheImage) {
  const Bytes rom = tools::FlatFirmwareImage(tools::FlashDriverImage());
  const Bytes capsule = tools::FirmwareCapsule(rom);
  EXPECT_EQ(fvtest::GuidAt(capsule, 0), gFirmwareCapsuleHeaderGuid);
  // Header size and image offset are the same number, so the image starts directly behind the
  // header.
  EXPECT_EQ(tools::ReadU32(capsule, 16), tools::kFirmwareCapsuleRomOffset) << "the header's size";
  EXPECT_EQ(tools::ReadU32(capsule, 20), 0u) << "no flags";
  EXPECT_EQ(tools::ReadU32(capsule, kFirmwareCapsuleImageSize), capsule.size()) << "the whole file";
  // Two constants share this name: the unqualified one is where the offset field lies in the
  // header, the one in tools is the value it must hold.
  EXPECT_EQ(tools::ReadU16(capsule, kFirmwareCapsuleRomOffset), tools::kFirmwareCapsuleRomOffset);
  // Padding from byte 30 up to the image must be zero; the assertion stops at the first byte that
  // is not.
  for (size_t i = 30; i < tools::kFirmwareCapsuleRomOffset; ++i) ASSERT_EQ(capsule[i], 0) << i;
  EXPECT_TRUE(Bytes(capsule.begin() + tools::kFirmwareCapsuleRomOffset, capsule.end()) == rom);
}

TEST_F(FirmwareImageBuilderTest, MalformedImagesAreBrokenWhereTheySay) {
  const Bytes driver = tools::FlashDriverImage();
  // In this placement the driver's file lies uncompressed in the main volume, so its fields can be
  // found and compared byte by byte.
  const Bytes good = tools::FlatFirmwareImage(driver, {.placement = tools::FlashDriverPlacement::MainVolume});
  const size_t main = 0x10000;
  // A file header begins with the file's name GUID, so the match is the header's start. From there
  // the attributes are at 19, the 24-bit size at 20, and the first section at 24.
  const size_t file = [&] {
    const Bytes guid = tools::GuidBytes(gFlashDriverFileGuid);
    return static_cast<size_t>(std::search(good.begin() + main, good.end(), guid.begin(), guid.end()) - good.begin());
  }();
  auto size24 = [](const Bytes& b, size_t at) { return static_cast<uint32_t>(fvtest::Size24(b, at)); };
  // Taken from the good image, since some of the broken ones give a false length for the main
  // volume.
  const uint64_t mainLength = tools::ReadU64(good, main + 32);
  // Each predicate reads the damaged field at offsets found in the good image. A file of size N
  // leaves N - 24 bytes for sections, the limit for SectionBeyondFile. A section size of 0xFFFFFF
  // means the real size is the 32-bit value after the common header, at file + 28.
  struct Case {
    tools::MalformedSize kind;
    std::function<bool(const Bytes&)> broken;
  } cases[] = {
      {tools::MalformedSize::FileSizeZero, [&](const Bytes& b) { return size24(b, file + 20) == 0; }},
      {tools::MalformedSize::FileSizeBelowHeader, [&](const Bytes& b) { return size24(b, file + 20) == 10; }},
      {tools::MalformedSize::FileBeyondVolume,
       [&](const Bytes& b) { return file + size24(b, file + 20) > main + mainLength; }},
      {tools::MalformedSize::LargeFileSizeBeyondVolume,
       [&](const Bytes& b) {
         // The attribute is tested first because bytes 24 to 31 are a 64-bit size only in the
         // large header; otherwise the first section starts there.
         return (b[file + 19] & FFS_ATTRIB_LARGE_FILE) && file + tools::ReadU64(b, file + 24) > main + mainLength;
       }},
      {tools::MalformedSize::SectionSizeZero, [&](const Bytes& b) { return size24(b, file + 24) == 0; }},
      {tools::MalformedSize::SectionBeyondFile,
       [&](const Bytes& b) { return size24(b, file + 24) > size24(b, file + 20) - 24; }},
      {tools::MalformedSize::ExtendedSectionSizeBeyond,
       [&](const Bytes& b) { return size24(b, file + 24) == 0xFFFFFF && tools::ReadU32(b, file + 28) == 0xFFFFFFF0u; }},
      {tools::MalformedSize::VolumeLengthZero, [&](const Bytes& b) { return tools::ReadU64(b, main + 32) == 0; }},
      {tools::MalformedSize::VolumeLengthBeyondImage,
       [&](const Bytes& b) { return tools::ReadU64(b, main + 32) > b.size(); }},
      {tools::MalformedSize::ExtHeaderBeyondVolume,
       [&](const Bytes& b) { return tools::ReadU16(b, main + 52) > mainLength; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const Bytes image = tools::MalformedFirmwareImage(c.kind, driver);
    ASSERT_EQ(image.size(), good.size());
    EXPECT_TRUE(c.broken(image));
    // A longer header shifts everything behind it, so a byte-for-byte comparison would count far
    // more than the damaged field.
    if (c.kind != tools::MalformedSize::LargeFileSizeBeyondVolume) {  // that one has a longer file header
      size_t differing = 0;
      // Eight bytes cover the widest field, the 64-bit volume length. The extended section case
      // touches at most seven: three of the short size and four of the long one.
      for (size_t i = 0; i < image.size(); ++i) differing += image[i] != good[i];
      EXPECT_LE(differing, 8u) << "only the one field";
    }
    // The platform's volume reader refuses the broken main volume or walks it without harm.
    const size_t length = std::min<uint64_t>(tools::ReadU64(image, main + 32), image.size() - main);
    EFI_HANDLE handle = nullptr;
    // The copy is cut to the claimed length or to what the image has left, so a zero length passes
    // an empty buffer. The status is ignored because refusing and walking are both acceptable; the
    // call only has to return.
    hosted::fv::MountVolume(Bytes(image.begin() + main, image.begin() + static_cast<std::ptrdiff_t>(main + length)),
                            &handle);
  }

  // The nested ones: the decoders on the way refuse them.
  const Bytes nested = tools::MalformedFirmwareImage(tools::MalformedSize::NestedVolumeLengthBeyond, driver);
  const Bytes signature = {'_', 'F', 'V', 'H'};
  // Starting 48 bytes in skips the main volume's own signature at offset 40. The signature found
  // belongs to the nested volume, and going back 40 bytes gives its header.
  const size_t inner =
      static_cast<size_t>(std::search(nested.begin() + main + 48, nested.end(), signature.begin(), signature.end()) -
                          nested.begin()) -
      40;
  // 4 GiB is more than even an extended section's 32-bit size can express, so no enclosing section
  // could hold this volume.
  EXPECT_EQ(tools::ReadU64(nested, inner + 32), uint64_t{1} << 32);

  // The decoder is called directly, so the refusal has to come from it and not from an earlier
  // check in the volume walk.
  auto* lzma = Locate<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL>(gEfiLzmaCustomDecompressGuid);
  for (auto kind : {tools::MalformedSize::GuidedDataOffsetBeyond, tools::MalformedSize::LzmaSizeBeyondLimit}) {
    const Bytes image = tools::MalformedFirmwareImage(kind, driver);
    const Bytes guid = tools::GuidBytes(gEfiLzmaCustomDecompressGuid);
    // The GUID follows the section's 4-byte common header, so stepping back 4 bytes gives the
    // section start that ExtractSection expects.
    const size_t at =
        static_cast<size_t>(std::search(image.begin() + main, image.end(), guid.begin(), guid.end()) - image.begin()) -
        4;
    VOID* out = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    EXPECT_EQ(lzma->ExtractSection(lzma, image.data() + at, &out, &size, &authentication), EFI_VOLUME_CORRUPTED);
  }

  const Bytes packed = tools::MalformedFirmwareImage(tools::MalformedSize::CompressedSizeBeyondSection, driver);
  // Where the compression section lies, from the same image unbroken (the broken one fails its checksums).
  const Bytes plain = tools::FlatFirmwareImage(driver, {.placement = tools::FlashDriverPlacement::NestedCompressed});
  const Bytes mainVolume(plain.begin() + main,
                         plain.begin() + static_cast<std::ptrdiff_t>(main + tools::ReadU64(plain, main + 32)));
  // Zero can stand for "not found" because a real position lies beyond 0x10000. File offsets count
  // from the volume, so main is added to make them image offsets.
  size_t section = 0;
  for (const fvtest::File& f : fvtest::Files(mainVolume))
    if (f.type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) section = main + f.offset + f.headerSize;
  ASSERT_NE(section, 0u);
  // Confirms that the position taken from the unbroken image also holds in the broken one.
  ASSERT_EQ(packed[section + 3], EFI_SECTION_COMPRESSION);
  ASSERT_EQ(packed[section + 8], EFI_STANDARD_COMPRESSION);
  // Nine bytes precede the packed stream: the common header (4), the uncompressed length (4) and
  // the type (1).
  const uint32_t available = static_cast<uint32_t>(fvtest::Size24(packed, section) - 9);
  // The stream opens with its packed and original sizes, 4 bytes each, so at most available - 8
  // packed bytes can follow. In a 1000-byte section available is 991, and a packed size above 983
  // runs past the end.
  EXPECT_GT(tools::ReadU32(packed, section + 9), available - 8);
  auto* decompress = Locate<EFI_DECOMPRESS_PROTOCOL>(gEfiDecompressProtocolGuid);
  UINT32 destination = 0, scratch = 0;
  EXPECT_EQ(decompress->GetInfo(decompress, const_cast<uint8_t*>(packed.data() + section + 9), available, &destination,
                                &scratch),
            EFI_INVALID_PARAMETER)
      << "the packed size runs past the section";
}

// ---- fwsetup-capsule -------------------------------------------------------------------------

class CapsuleTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and not a string literal.
    char pattern[] = "/tmp/fwsetup-capsule-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the tool's exit code and, if asked, the bytes it wrote. The shell splits the
  // arguments, so one string can carry several options.
  int Run(const std::string& arguments, Bytes* out = nullptr) {
    const std::string file = dir_ + "/out.bin";
    // Without this, a run that writes nothing would hand back the previous run's output; now it
    // yields empty bytes.
    std::filesystem::remove(file);
    const std::string command = kBuild + "/fwsetup-capsule " + arguments + " --out " + file + " 2>/dev/null";
    const int status = std::system(command.c_str());
    if (out != nullptr) {
      std::ifstream in(file, std::ios::binary);
      out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // -1 marks a run that did not exit normally, which no real exit code can be mistaken for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
};

TEST_F(CapsuleTool, TheDriverIsSignedAsAskedAndTheImageWrappedAsAsked) {
  hosted::image::SecurityPolicy policy;
  policy.enforced = true;
  // The board's signing certificate is the only signer on the list, so with enforcement on, a
  // driver signed by another key is refused just like an unsigned one.
  policy.allowedSigners.push_back(tools::CertificateDer(kBuild + "/board-keys/ImageSigning.crt"));
  struct Case {
    const char* driver;
    EFI_STATUS verdict;
  } cases[] = {{"trusted", EFI_SUCCESS}, {"untrusted", EFI_SECURITY_VIOLATION}, {"unsigned", EFI_SECURITY_VIOLATION}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    Bytes pe;
    // With --driver-only the output is the PE image itself, so it can be checked without unpacking
    // any volumes.
    ASSERT_EQ(Run(std::string("--driver-only --steps 3 --driver ") + c.driver, &pe), 0);
    hosted::pe::ImageHeaders headers;
    ASSERT_EQ(hosted::pe::CheckImage(pe, &headers), EFI_SUCCESS);
    EXPECT_EQ(headers.subsystem, hosted::pe::kSubsystemEfiBootServiceDriver);
    // All three drivers have passed the header check by now, so a refusal comes from the signature
    // policy and not from a malformed image.
    EXPECT_EQ(hosted::image::CheckPolicy(pe, headers, policy).status, c.verdict);
    std::span<const uint8_t> script;
    // The span owns no bytes, so pe has to stay alive and unchanged while the script is parsed.
    ASSERT_EQ(hosted::pe::FindSection(pe, headers, ".fwsim", &script), EFI_SUCCESS);
    std::vector<hosted::image::ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(hosted::image::ParseImageScript(
        std::string_view(reinterpret_cast<const char*>(script.data()), script.size()), &steps, &error))
        << error;
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, hosted::image::ScriptStep::FlashDriver);
    // The 3 comes from --steps on the command line; verify and fails were not given and must keep
    // their defaults.
    EXPECT_EQ(steps[0].flash.steps, 3u);
    EXPECT_EQ(steps[0].flash.verify, 0u);
    EXPECT_FALSE(steps[0].flash.fails);
  }

  Bytes flat, capsule;
  ASSERT_EQ(Run("--flat", &flat), 0);
  ASSERT_EQ(Run("", &capsule), 0);
  // Without a size option the tool builds a 1 MiB image.
  EXPECT_EQ(flat.size(), 1u << 20);
  EXPECT_EQ(ScanVolumes(flat).size(), 3u);
  EXPECT_EQ(fvtest::GuidAt(capsule, 0), gFirmwareCapsuleHeaderGuid);
  EXPECT_TRUE(Bytes(capsule.begin() + tools::kFirmwareCapsuleRomOffset, capsule.end()) == flat)
      << "the same image behind the header: the tool is deterministic";

  // An unknown driver kind, a step count that is no number, two conflicting output modes and an
  // unknown option must all end with exit code 2.
  for (const char* bad : {"--driver somebody", "--steps many", "--flat --driver-only", "--frobnicate"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Run(bad), 2);
  }
}

}  // namespace
