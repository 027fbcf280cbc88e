// The firmware image search over images of the builders: the flash driver's PE32 found where each
// placement puts it (the main volume, a nested volume, LZMA through a GUID-defined section, the
// standard's compression, LZMA in a compression section), and refused with a status for every
// size that does not fit what holds it; volumes only at 4 KiB steps, large files skipped by their
// 32-bit size, RAW files and 0xFF padding holding nothing, a GUID-defined section of an unknown
// GUID never handed to a protocol installed under it, and every decoded buffer given back.
#include <gtest/gtest.h>

#include <cstring>

#include "EngineServices.h"
#include "FlashProtocol.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/FirmwareImageBuilder.h"
#include "tools/lib/FvBuilder.h"
#include "tools/lib/Lzma.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/Decompress.h"
#include "uefi/Protocol/GuidedSectionExtraction.h"
#include "update/ImageSearch.h"

namespace {

using tools::Bytes;

constexpr EFI_GUID kWanted = {0x5A1C0D3E, 0x7B22, 0x4F10, {0x9E, 0x61, 0x0C, 0x44, 0xD2, 0x8B, 0x17, 0x3A}};
constexpr EFI_GUID kOther = {0x1B2C3D4E, 0x5F60, 0x4172, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xF0}};
constexpr EFI_GUID kUnknownGuided = {0x0DDBA11, 0xFEED, 0x4BEE, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}};

const Bytes kPe = {'M', 'Z', 0x90, 0x00, 'f', 'w', 's', 'e', 't', 'u', 'p'};

Bytes Volume(std::vector<tools::FfsFile> files, UINT64 size = 0) {
  tools::FvBuilder fv({.size = size});
  for (auto& f : files) fv.AddFile(std::move(f));
  return fv.Build();
}
tools::FfsFile File(const EFI_GUID& name, Bytes data, UINT8 type = EFI_FV_FILETYPE_DRIVER, bool large = false) {
  return {.name = name, .type = type, .large = large, .data = std::move(data)};
}
// An image: Pad bytes of erased flash, then the volumes.
Bytes Image(std::vector<Bytes> volumes, size_t pad = 0) {
  Bytes out(pad, 0xFF);
  for (const Bytes& v : volumes) out.insert(out.end(), v.begin(), v.end());
  return out;
}

class ImageSearchTest : public driverboot::DriverTest {
 protected:
  // The PE32 body found for kWanted (empty when none) and the status.
  EFI_STATUS FindPe(const Bytes& image, Bytes* body = nullptr, const EFI_GUID& file = kWanted) {
    const VOID* section = nullptr;
    UINTN size = 0;
    EFI_STATUS status = FindSectionInImage(image.data(), image.size(), &file, EFI_SECTION_PE32, &section, &size);
    if (!EFI_ERROR(status) && body != nullptr) {
      const auto* s = static_cast<const UINT8*>(section);
      body->assign(s + 4, s + size);
    }
    return status;
  }
};

TEST_F(ImageSearchTest, TheFlashDriverIsFoundWhereverTheImagePutsIt) {
  const Bytes driver = tools::FlashDriverImage({.steps = 2});
  struct Case {
    const char* name;
    tools::FlashDriverPlacement placement;
    bool decoded;  // found in a buffer the search decoded into
  } cases[] = {
      {"a file of the main volume", tools::FlashDriverPlacement::MainVolume, false},
      {"a nested volume", tools::FlashDriverPlacement::NestedVolume, false},
      {"LZMA in a GUID-defined section", tools::FlashDriverPlacement::NestedLzma, true},
      {"the standard's compression", tools::FlashDriverPlacement::NestedCompressed, true},
      {"LZMA in a compression section", tools::FlashDriverPlacement::NestedLzmaCompressed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = tools::FlatFirmwareImage(driver, {.placement = c.placement});
    const VOID* section = nullptr;
    UINTN size = 0;
    ASSERT_EQ(FindSectionInImage(image.data(), image.size(), &gFlashDriverFileGuid, EFI_SECTION_PE32, &section, &size),
              EFI_SUCCESS);
    const auto* s = static_cast<const UINT8*>(section);
    const size_t header = (s[0] | s[1] << 8 | s[2] << 16) == 0xFFFFFF ? 8 : 4;
    ASSERT_EQ(size - header, driver.size());
    EXPECT_EQ(std::memcmp(s + header, driver.data(), driver.size()), 0);
    const bool inImage = s >= image.data() && s < image.data() + image.size();
    EXPECT_EQ(inImage, !c.decoded);
    EXPECT_EQ(ImageSearchBufferCount() > 0, c.decoded) << "only the chain that holds the result is kept";
    FreeImageSearchBuffers();
    EXPECT_EQ(ImageSearchBufferCount(), 0u);
  }
}

TEST_F(ImageSearchTest, ASizeThatDoesNotFitIsRefusedWithAStatusAndNothingIsKept) {
  const Bytes driver = tools::FlashDriverImage({.steps = 2});
  using K = tools::MalformedSize;
  const K kinds[] = {K::FileSizeZero,
                     K::FileSizeBelowHeader,
                     K::FileBeyondVolume,
                     K::LargeFileSizeBeyondVolume,
                     K::SectionSizeZero,
                     K::SectionBeyondFile,
                     K::ExtendedSectionSizeBeyond,
                     K::VolumeLengthZero,
                     K::VolumeLengthBeyondImage,
                     K::ExtHeaderBeyondVolume,
                     K::NestedVolumeLengthBeyond,
                     K::GuidedDataOffsetBeyond,
                     K::LzmaSizeBeyondLimit,
                     K::CompressedSizeBeyondSection};
  for (K kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    // The image in a buffer of exactly its bytes, so that a read past it is seen.
    const Bytes image = tools::MalformedFirmwareImage(kind, driver);
    std::vector<uint8_t> exact(image.begin(), image.end());
    const VOID* section = nullptr;
    UINTN size = 0;
    const EFI_STATUS status =
        FindSectionInImage(exact.data(), exact.size(), &gFlashDriverFileGuid, EFI_SECTION_PE32, &section, &size);
    EXPECT_TRUE(EFI_ERROR(status)) << "found in a malformed image";
    EXPECT_EQ(ImageSearchBufferCount(), 0u);
  }
}

TEST_F(ImageSearchTest, TheWalkFollowsTheVolumeAndSectionRules) {
  const Bytes found = tools::SectionStream({tools::Pe32Section(kPe)});
  const Bytes wanted = Volume({File(kWanted, found)});
  struct Case {
    const char* name;
    Bytes image;
    EFI_STATUS expected;
  } cases[] = {
      {"a volume at 0x2000 is found", Image({wanted}, 0x2000), EFI_SUCCESS},
      {"a volume at 0x1800 is not", Image({wanted}, 0x1800), EFI_NOT_FOUND},
      {"a large file before it is skipped by its 32-bit size",
       Image({Volume(
           {File(kOther, tools::SectionStream({tools::RawSection(Bytes(100, 0x5A))}), EFI_FV_FILETYPE_FREEFORM, true),
            File(kWanted, found)})}),
       EFI_SUCCESS},
      {"a RAW file holds no sections", Image({Volume({File(kWanted, found, EFI_FV_FILETYPE_RAW)})}), EFI_NOT_FOUND},
      {"0xFF padding ends the list",
       Image({Volume({File(kWanted,
                           [] {
                             Bytes b(64, 0xFF);
                             const Bytes pe = tools::Pe32Section(kPe);
                             b.insert(b.end(), pe.begin(), pe.end());
                             return b;
                           }())})}),
       EFI_NOT_FOUND},
      {"the second of two volumes", Image({Volume({File(kOther, found)}), wanted}), EFI_SUCCESS},
      {"a section stream after other sections",
       Image(
           {Volume({File(kWanted, tools::SectionStream({tools::UserInterfaceSection(u"Flash"),
                                                        tools::RawSection(Bytes(7, 1)), tools::Pe32Section(kPe)}))})}),
       EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body;
    EXPECT_EQ(FindPe(c.image, &body), c.expected);
    if (c.expected == EFI_SUCCESS) { EXPECT_EQ(body, kPe); }
  }
}

TEST_F(ImageSearchTest, ShortLzmaDataIsAnInvalidParameterAndAMissingDecompressSkipsTheSection) {
  // LZMA of 13 bytes or fewer: the header alone.
  Bytes lzma = tools::CompressionSection(tools::SectionStream({tools::Pe32Section(kPe)}), 2);
  Bytes shortSection = {0, 0, 0, EFI_SECTION_COMPRESSION, 0, 0, 0, 0, 2};
  shortSection.insert(shortSection.end(), 13, 0);
  shortSection[0] = static_cast<UINT8>(shortSection.size());
  const VOID* found = nullptr;
  UINTN size = 0;
  EXPECT_EQ(DecompressSection(shortSection.data(), shortSection.size(), EFI_SECTION_PE32, &found, &size),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(DecompressSection(lzma.data(), lzma.size(), EFI_SECTION_PE32, &found, &size), EFI_SUCCESS);
  FreeImageSearchBuffers();

  // Without EFI Decompress every compression section fails with the locate's status, and the walk
  // goes on to the plain PE32 after it.
  VOID* iface = nullptr;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  ASSERT_EQ(bs->LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, &iface), EFI_SUCCESS);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &gEfiDecompressProtocolGuid, nullptr, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(bs->UninstallProtocolInterface(handles[0], &gEfiDecompressProtocolGuid, iface), EFI_SUCCESS);
  bs->FreePool(handles);
  EXPECT_EQ(DecompressSection(lzma.data(), lzma.size(), EFI_SECTION_PE32, &found, &size), EFI_NOT_FOUND);
  const Bytes other = {'P', 'E'};
  const Bytes list = tools::SectionStream({lzma, tools::Pe32Section(other)});
  ASSERT_EQ(FindSectionInImage(list.data(), list.size(), nullptr, EFI_SECTION_PE32, &found, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 4 + other.size()) << "the plain section after the one that could not be unpacked";
  EXPECT_EQ(ImageSearchBufferCount(), 0u);
}

// A protocol installed under a GUID an image names is no extraction protocol the search knows:
// it is never called, and the walk goes on past the section.
struct Recorder {
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL protocol;
  int calls = 0;
};
Recorder* gRecorder;
EFI_STATUS EFIAPI RecordExtract(const EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL*, const VOID*, VOID**, UINTN*, UINT32*) {
  ++gRecorder->calls;
  return EFI_SUCCESS;
}

TEST_F(ImageSearchTest, OnlyKnownGuidDefinedSectionsAreExtracted) {
  Recorder recorder{{RecordExtract}};
  gRecorder = &recorder;
  EFI_HANDLE handle = nullptr;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kUnknownGuided, EFI_NATIVE_INTERFACE, &recorder.protocol),
            EFI_SUCCESS);
  const Bytes inner = tools::SectionStream({tools::Pe32Section({'N', 'O'})});
  const Bytes list =
      tools::SectionStream({tools::GuidDefinedSection(kUnknownGuided, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, inner),
                            tools::LzmaSection(tools::SectionStream({tools::Pe32Section(kPe)}))});
  const VOID* found = nullptr;
  UINTN size = 0;
  ASSERT_EQ(FindSectionInImage(list.data(), list.size(), nullptr, EFI_SECTION_PE32, &found, &size), EFI_SUCCESS);
  EXPECT_EQ(recorder.calls, 0);
  ASSERT_EQ(size, 4 + kPe.size());
  EXPECT_EQ(std::memcmp(static_cast<const UINT8*>(found) + 4, kPe.data(), kPe.size()), 0);
  EXPECT_EQ(ImageSearchBufferCount(), 1u);
  FreeImageSearchBuffers();
  bs->UninstallProtocolInterface(handle, &kUnknownGuided, &recorder.protocol);
}

TEST_F(ImageSearchTest, AnLzmaSectionThatFindsNothingGivesItsBufferBack) {
  // The search inside an extracted section is final: nothing after it is looked at.
  const Bytes list = tools::SectionStream(
      {tools::LzmaSection(tools::SectionStream({tools::RawSection({1, 2, 3})})), tools::Pe32Section(kPe)});
  const VOID* found = nullptr;
  UINTN size = 0;
  EXPECT_EQ(FindSectionInImage(list.data(), list.size(), nullptr, EFI_SECTION_PE32, &found, &size), EFI_NOT_FOUND);
  EXPECT_EQ(ImageSearchBufferCount(), 0u);
}

}  // namespace
