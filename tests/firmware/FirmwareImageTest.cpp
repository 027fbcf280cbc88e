// The linked firmware images as a firmware's loader sees them (PE32+ headers, the "HII" resource),
// the board volume that carries the linked driver, and the simulator starting the driver from that
// volume through the same resource.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "SetupDataLayout.h"
#include "board/BoardImage.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/SetupData.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/fv/FirmwareVolume.h"
#include "platform/image/PeImage.h"
#include "sim/DriverImage.h"
#include "tools/lib/FvBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/LoadedImage.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Firmware(const char* name) { return std::string(FWSETUP_FIRMWARE_DIR) + "/" + name; }

TEST(FirmwareImage, ImagesArePe32PlusForX64WithTheDriverStringsAsHiiResource) {
  const std::vector<uint8_t> strings = ReadFile(FWSETUP_BINARY_DIR "/DriverStrings.hpk");
  ASSERT_FALSE(strings.empty());
  struct Case {
    const char* file;
    uint16_t subsystem;
    bool strings;  // the driver's: its resource, and pointer tables that need relocations
  } cases[] = {
      {"fwsetup.efi", hosted::pe::kSubsystemEfiBootServiceDriver, true},
      {"fwsetup-probe.efi", hosted::pe::kSubsystemEfiBootServiceDriver, true},
      {"fwload.efi", hosted::pe::kSubsystemEfiApplication, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> file = ReadFile(Firmware(c.file));
    hosted::pe::ImageHeaders headers;
    ASSERT_EQ(hosted::pe::ReadHeaders(file, &headers), EFI_SUCCESS);
    EXPECT_EQ(headers.machine, hosted::pe::kMachineX64);
    EXPECT_EQ(headers.magic, hosted::pe::kMagicPe32Plus);
    EXPECT_EQ(headers.subsystem, c.subsystem);
    // Firmware places an image where it finds room: it must be relocatable.
    EXPECT_NE(headers.dllCharacteristics & hosted::pe::kDllDynamicBase, 0);
    ASSERT_GT(headers.directories.size(), hosted::pe::kDirectoryBaseRelocation);
    if (c.strings) { EXPECT_NE(headers.directories[hosted::pe::kDirectoryBaseRelocation].size, 0u); }
    size_t entry = 0;
    EXPECT_TRUE(hosted::pe::MapRva(file, headers, headers.entryPoint, 1, &entry)) << "the entry lies in a section";
    for (const hosted::pe::Section& s : headers.sections) {
      // No section a firmware loader would not run: initialisers or thread-local data.
      EXPECT_NE(s.name, ".CRT");
      EXPECT_NE(s.name, ".tls");
    }

    std::span<const uint8_t> resource;
    EFI_STATUS status = hosted::pe::FindResource(file, u"HII", &resource);
    if (c.strings) {
      ASSERT_EQ(status, EFI_SUCCESS);
      EXPECT_TRUE(std::equal(resource.begin(), resource.end(), strings.begin(), strings.end()))
          << "the resource is the driver's string package list byte for byte";
    } else {
      EXPECT_EQ(status, EFI_NOT_FOUND);
    }
  }
}

class FirmwareVolumeBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-firmware-XXXXXX";
    state_ = mkdtemp(pattern);
    hosted::PlatformOptions options;
    options.stateDir = state_;
    hosted::PlatformStart(options);
  }
  void TearDown() override {
    hosted::PlatformStop();
    std::filesystem::remove_all(state_);
  }
  EFI_HANDLE Mount(const char* volume) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(hosted::fv::MountVolume(ReadFile(Firmware(volume)), &handle), EFI_SUCCESS);
    return handle;
  }
  std::string state_;
};

// The driver's file holds the linked image, its name and its setup data; its strings are the
// image's resource, so no section of their own carries them.
TEST_F(FirmwareVolumeBoot, TheBoardVolumeHoldsTheLinkedDriverAndItsSetupData) {
  EFI_HANDLE volume = Mount("DemoBoard.fv");
  ASSERT_NE(volume, nullptr);
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = nullptr;
  ASSERT_EQ(
      hosted::BootServices()->HandleProtocol(volume, &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID**>(&fv)),
      EFI_SUCCESS);
  VOID* image = nullptr;
  UINTN size = 0;
  UINT32 authentication = 0;
  ASSERT_EQ(fv->ReadSection(fv, &board::kDriverFileGuid, EFI_SECTION_PE32, 0, &image, &size, &authentication),
            EFI_SUCCESS);
  const std::vector<uint8_t> linked = ReadFile(Firmware("fwsetup.efi"));
  EXPECT_TRUE(size == linked.size() && std::memcmp(image, linked.data(), size) == 0);
  hosted::BootServices()->FreePool(image);

  std::vector<std::string> subtypes;
  for (UINTN instance = 0;; instance++) {
    VOID* data = nullptr;
    if (EFI_ERROR(fv->ReadSection(fv, &board::kDriverFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, instance, &data,
                                  &size, &authentication)))
      break;
    EFI_GUID subtype;
    std::memcpy(&subtype, data, sizeof subtype);
    subtypes.push_back(hosted::GuidToString(subtype));
    hosted::BootServices()->FreePool(data);
  }
  EXPECT_EQ(subtypes, std::vector<std::string>{hosted::GuidToString(gSetupDataSectionGuid)});
}

// The simulator's loader reads the package list from the image's resource, as the firmware does:
// the driver starts with its strings and its setup data, and its teardown gives back its memory.
TEST_F(FirmwareVolumeBoot, TheSimulatorStartsTheDriverWithTheStringsOfTheLinkedImage) {
  EFI_HANDLE volume = Mount("DemoBoard.fv");
  ASSERT_NE(volume, nullptr);
  std::string title, version, poolBefore;
  EFI_STATUS entry = EFI_NOT_STARTED, unload = EFI_NOT_STARTED;
  UINTN setupSize = 0;
  hosted::RunBoot([&] {
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(sim::CreateDriverImageHandle(volume, &image), EFI_SUCCESS);
    poolBefore = hosted::pool::LeakReport();
    entry = FwsetupEntryPoint(image, hosted::SystemTable());
    ASSERT_EQ(entry, EFI_SUCCESS);
    auto text = [](UINT16 id, const CHAR16* language) {
      CHAR16* s = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, id, language);
      std::string utf8 = hosted::Utf16ToUtf8(s);
      if (s) PlatformServices.BootServices->FreePool(s);
      return utf8;
    };
    title = text(3, u"en-US");
    version = text(4, u"de-DE");
    setupSize = SetupData.Size;
    EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
    ASSERT_EQ(
        hosted::BootServices()->HandleProtocol(image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&loaded)),
        EFI_SUCCESS);
    unload = loaded->Unload(image);
  });
  EXPECT_EQ(title, "Setup Utility - Copyright (C) %04x");
  EXPECT_EQ(version, "Version %x.%02x.%04x. Copyright (C) %04x");
  EXPECT_EQ(setupSize, ReadFile(FWSETUP_BINARY_DIR "/SetupData.bin").size());
  EXPECT_EQ(unload, EFI_SUCCESS);
  EXPECT_EQ(hosted::pool::LeakReport(), poolBefore);
  for (const std::string& line : hosted::EventLog::Lines())
    EXPECT_EQ(line.find("image.resource"), std::string::npos) << line;
}

// For a linked image the resource is the only source: one without it gets no package list, even
// when its file also carries the freeform section that the stand-in's volumes use.
TEST_F(FirmwareVolumeBoot, ALinkedImageWithoutTheResourceGetsNoPackageList) {
  const std::vector<uint8_t> loader = ReadFile(Firmware("fwload.efi"));  // linked, no resources
  const std::vector<uint8_t> strings = ReadFile(FWSETUP_BINARY_DIR "/DriverStrings.hpk");
  tools::FfsFile driver;
  driver.name = board::kDriverFileGuid;
  driver.type = EFI_FV_FILETYPE_DRIVER;
  driver.data = tools::SectionStream(
      {tools::Pe32Section(loader), tools::FreeformSubtypeGuidSection(board::kDriverHiiResourceSubtype, strings)});
  tools::FvBuilder builder({.name = board::kBoardVolumeName});
  builder.AddFile(driver);
  EFI_HANDLE volume = nullptr;
  ASSERT_EQ(hosted::fv::MountVolume(builder.Build(), &volume), EFI_SUCCESS);

  EFI_HANDLE image = nullptr;
  ASSERT_EQ(sim::CreateDriverImageHandle(volume, &image), EFI_SUCCESS);
  VOID* list = nullptr;
  EXPECT_EQ(hosted::BootServices()->HandleProtocol(image, &gEfiHiiPackageListProtocolGuid, &list), EFI_UNSUPPORTED);
  bool logged = false;
  for (const std::string& line : hosted::EventLog::Lines())
    logged |= line.find("image.resource") != std::string::npos &&
              line.find("no HII resource in the image") != std::string::npos;
  EXPECT_TRUE(logged);
}

}  // namespace
