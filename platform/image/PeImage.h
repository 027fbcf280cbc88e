// PE32+ image files as the firmware's image loader reads them: the headers it checks, the
// resource it installs as the image's package list (type "HII" in the resource section), and the
// certificate table and the bytes that its signatures cover. The input is outside data: every
// offset, count and size is checked against the file before use.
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
constexpr uint16_t kSubsystemEfiRuntimeDriver = 12;
constexpr uint16_t kDllDynamicBase = 0x0040;
constexpr size_t kDirectoryResource = 2;
constexpr size_t kDirectorySecurity = 4;  // the certificate table: a file offset, not an RVA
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
  uint32_t sizeOfHeaders = 0;
  uint64_t optionalHeader = 0;             // file offset of the optional header
  uint64_t sectionTableEnd = 0;            // file offset just past the section table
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

// ---- what the loader checks -------------------------------------------------------------------

// Whether the loader can place the image: an x64 image of an EFI subsystem (else EFI_UNSUPPORTED),
// headers that fit the file and the image, and every section's raw data inside the file and its
// place inside SizeOfImage without overlapping another (else EFI_LOAD_ERROR); SizeOfImage of
// more than kMaxImageSize is EFI_OUT_OF_RESOURCES. Errors of ReadHeaders as they are.
constexpr uint32_t kMaxImageSize = 256u << 20;
EFI_STATUS CheckImage(std::span<const uint8_t> file, ImageHeaders* headers);

// The image as it lies in memory: SizeOfImage bytes, the headers, then each section's raw data at
// its RVA (no more than its virtual size), zeros elsewhere. The headers must have passed CheckImage.
void PlaceImage(std::span<const uint8_t> file, const ImageHeaders& headers, uint8_t* image);

// The bytes of a named section's raw data (the first of that name, at most its virtual size when
// that is set); EFI_NOT_FOUND without one.
EFI_STATUS FindSection(std::span<const uint8_t> file, const ImageHeaders& headers, std::string_view name,
                       std::span<const uint8_t>* data);

// ---- signatures --------------------------------------------------------------------------------

struct FileRange {
  size_t offset = 0;
  size_t size = 0;
};

// One entry of the certificate table (WIN_CERTIFICATE): its revision, type and the bytes after
// its header.
struct CertificateEntry {
  uint16_t revision = 0;
  uint16_t type = 0;
  std::span<const uint8_t> data;
};

// The certificate table: EFI_NOT_FOUND when the image has none; EFI_SECURITY_VIOLATION when it
// does not lie at the end of the file, behind the sections, or an entry does not fit it (each
// entry 8-aligned, its length at least its header).
EFI_STATUS ReadCertificates(std::span<const uint8_t> file, const ImageHeaders& headers,
                            std::vector<CertificateEntry>* entries);

// The ranges of the file that the image's signature digest covers, in order: the headers without
// the checksum and the certificate table's directory entry, each section's raw data in file order,
// then whatever lies between the last of them and the certificate table (or the end of the file).
// False when the certificate table cannot be read (ReadCertificates fails with another error than
// EFI_NOT_FOUND): such an image cannot be hashed.
bool DigestRanges(std::span<const uint8_t> file, const ImageHeaders& headers, std::vector<FileRange>* ranges);

}  // namespace hosted::pe
