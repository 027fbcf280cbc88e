// PE32+ image files as the firmware's image loader reads them: the headers it checks and the
// resource it installs as the image's package list (type "HII" in the resource section). The
// input is outside data: every offset, count and size is checked against the file before use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/UefiBase.h"

namespace hosted::pe {

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kSubsystemEfiApplication = 10;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr uint16_t kDllDynamicBase = 0x0040;
constexpr size_t kDirectoryResource = 2;
constexpr size_t kDirectoryBaseRelocation = 5;

struct Section {
  std::string name;  // up to 8 characters
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct ImageHeaders {
  uint16_t machine = 0;
  uint16_t magic = 0;
  uint16_t subsystem = 0;
  uint16_t dllCharacteristics = 0;
  uint32_t entryPoint = 0;  // RVA
  uint32_t sizeOfImage = 0;
  std::vector<DataDirectory> directories;  // as many as the optional header has, at most 16
  std::vector<Section> sections;
};

// The headers of a PE32+ file. EFI_UNSUPPORTED when the file is no PE file or not PE32+;
// EFI_LOAD_ERROR when a header or the section table lies outside the file.
EFI_STATUS ReadHeaders(std::span<const uint8_t> file, ImageHeaders* headers);

// Where the bytes of [rva, rva + size) lie in the file: inside one section's raw data. False
// when no section holds them all.
bool MapRva(std::span<const uint8_t> file, const ImageHeaders& headers, uint32_t rva, uint32_t size, size_t* offset);

// The data of the first resource of the type named `type` (the first name and first language
// under it), as the firmware's loader takes its "HII" resource. EFI_NOT_FOUND when the image has
// no resource section or no such type; EFI_LOAD_ERROR when a directory, entry, name or the data
// lies outside the resource section or the file; errors of ReadHeaders as they are.
EFI_STATUS FindResource(std::span<const uint8_t> file, std::u16string_view type, std::span<const uint8_t>* data);

}  // namespace hosted::pe
