/*
 * Turns the bytes of a PE32+ file into checked headers and answers questions from them: whether
 * the image can be placed, where a resource, section or certificate lies, and which bytes a
 * signature digest covers. ReadHeaders parses the headers, CheckImage adds the placement rules,
 * and the later steps take the resulting ImageHeaders together with the same file bytes;
 * FindResource parses them itself. PlaceImage and DigestRanges do arithmetic that relies on
 * CheckImage having passed. Data is handed out as spans into the caller's buffer, which must
 * outlive them.
 */
#include "platform/image/PeImage.h"

#include <algorithm>
#include <cstring>

namespace hosted::pe {
namespace {

constexpr size_t kDosHeaderSize = 0x40;
constexpr size_t kNewHeaderOffset = 0x3C;  // e_lfanew
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kOptionalHeaderFixed = 112;  // PE32+, up to the data directories
constexpr size_t kMaxDirectories = 16;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kResourceDirectorySize = 16;
constexpr size_t kResourceEntrySize = 8;
constexpr size_t kResourceDataEntrySize = 16;
constexpr uint32_t kResourceHighBit = 0x80000000u;
constexpr size_t kChecksumField = 64;       // in the optional header
constexpr size_t kSizeOfHeadersField = 60;  // in the optional header
constexpr size_t kCertificateHeaderSize = 8;

// Reads within a window of the file: every read says whether it fitted.
class Window {
 public:
  Window(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  // Compares the length with what remains behind the offset instead of adding the two, so large
  // values cannot wrap. In a window of 100 bytes, offset 96 with length 4 fits and offset 97 with
  // length 4 does not.
  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  bool U16(uint64_t offset, uint16_t* value) const { return Read(offset, value, sizeof *value); }
  bool U32(uint64_t offset, uint32_t* value) const { return Read(offset, value, sizeof *value); }
  std::span<const uint8_t> Bytes() const { return bytes_; }

 private:
  // The copy allows unaligned offsets. A read that does not fit leaves *value as it was, so
  // callers that ignore the result must have proved the range beforehand.
  bool Read(uint64_t offset, void* value, size_t length) const {
    if (!Has(offset, length)) return false;
    std::memcpy(value, bytes_.data() + offset, length);
    return true;
  }
  std::span<const uint8_t> bytes_;
};

// An entry of a resource directory: its name (a string offset when the high bit is set, else an
// id) and its target (a subdirectory offset when the high bit is set, else a data entry offset).
struct ResourceEntry {
  // Offsets in both fields count from the start of the resource data, not of the file, so they
  // index the resource window once the high bit is masked off.
  uint32_t name = 0;
  uint32_t target = 0;
};

// The entries of the directory at `offset` of the resource window.
bool ReadDirectory(const Window& resources, uint32_t offset, std::vector<ResourceEntry>* entries) {
  uint16_t named = 0, ids = 0;
  if (!resources.U16(uint64_t{offset} + 12, &named) || !resources.U16(uint64_t{offset} + 14, &ids)) return false;
  // Widened to 64 bits, neither the sum nor the product below can overflow. One Has covers the
  // whole entry array, which is why the reads in the loop ignore their results: 2 named entries
  // and 1 id need 24 bytes behind the header.
  const uint64_t count = uint64_t{named} + ids;
  const uint64_t first = uint64_t{offset} + kResourceDirectorySize;
  if (!resources.Has(first, count * kResourceEntrySize)) return false;
  entries->clear();
  for (uint64_t i = 0; i < count; i++) {
    ResourceEntry entry;
    resources.U32(first + i * kResourceEntrySize, &entry.name);
    resources.U32(first + i * kResourceEntrySize + 4, &entry.target);
    entries->push_back(entry);
  }
  return true;
}

// Whether a named entry's string equals `name`; false with *ok cleared when the string lies
// outside the window.
bool NameEquals(const Window& resources, uint32_t nameField, std::u16string_view name, bool* ok) {
  // The string is a 16-bit count of units, then the UTF-16 units without a terminator: "HII" is
  // the count 3 and 6 more bytes.
  const uint64_t at = nameField & ~kResourceHighBit;
  uint16_t length = 0;
  if (!resources.U16(at, &length) || !resources.Has(at + 2, uint64_t{length} * 2)) {
    *ok = false;
    return false;
  }
  if (length != name.size()) return false;
  for (size_t i = 0; i < length; i++) {
    uint16_t unit = 0;
    resources.U16(at + 2 + i * 2, &unit);
    if (unit != name[i]) return false;
  }
  return true;
}

}  // namespace

// Fills a local copy and moves it out at the end, so a failure leaves *headers as the caller had
// it.
EFI_STATUS ReadHeaders(std::span<const uint8_t> file, ImageHeaders* headers) {
  const Window in(file);
  uint16_t dosMagic = 0;
  uint32_t peOffset = 0;
  // Once the 64 bytes of the DOS header are known to be there, the unchecked read of the new
  // header's offset below must fit.
  if (!in.U16(0, &dosMagic) || dosMagic != 0x5A4D || file.size() < kDosHeaderSize) return EFI_UNSUPPORTED;
  in.U32(kNewHeaderOffset, &peOffset);
  uint32_t signature = 0;
  if (!in.U32(peOffset, &signature) || signature != 0x00004550) return EFI_UNSUPPORTED;

  // Widened before adding, so a peOffset near 4 GiB cannot wrap round to a low offset.
  const uint64_t coff = uint64_t{peOffset} + 4;
  uint16_t sectionCount = 0, optionalSize = 0;
  ImageHeaders out;
  if (!in.Has(coff, kCoffHeaderSize)) return EFI_LOAD_ERROR;
  in.U16(coff, &out.machine);
  in.U16(coff + 2, &sectionCount);
  in.U16(coff + 16, &optionalSize);

  const uint64_t optional = coff + kCoffHeaderSize;
  if (optionalSize < sizeof(uint16_t)) return EFI_UNSUPPORTED;  // no optional header: not an image
  // The magic is judged before the full size: a PE32 file, whose optional header is laid out
  // differently, gets EFI_UNSUPPORTED, and a PE32+ file that is cut short gets EFI_LOAD_ERROR.
  if (!in.U16(optional, &out.magic)) return EFI_LOAD_ERROR;
  if (out.magic != kMagicPe32Plus) return EFI_UNSUPPORTED;
  if (optionalSize < kOptionalHeaderFixed || !in.Has(optional, optionalSize)) return EFI_LOAD_ERROR;
  in.U32(optional + 16, &out.entryPoint);
  in.U32(optional + 56, &out.sizeOfImage);
  in.U32(optional + kSizeOfHeadersField, &out.sizeOfHeaders);
  out.optionalHeader = optional;
  in.U16(optional + 68, &out.subsystem);
  in.U16(optional + 70, &out.dllCharacteristics);
  uint32_t directoryCount = 0;
  in.U32(optional + 108, &directoryCount);
  // An optional header of 240 bytes has room for (240 - 112) / 8 = 16 directories. A count beyond
  // the room is an error; a count beyond 16 that does have room is cut to 16.
  const uint64_t room = (optionalSize - kOptionalHeaderFixed) / 8;
  if (directoryCount > room) return EFI_LOAD_ERROR;
  if (directoryCount > kMaxDirectories) directoryCount = kMaxDirectories;
  for (uint32_t i = 0; i < directoryCount; i++) {
    DataDirectory d;
    in.U32(optional + kOptionalHeaderFixed + i * 8, &d.rva);
    in.U32(optional + kOptionalHeaderFixed + i * 8 + 4, &d.size);
    out.directories.push_back(d);
  }

  const uint64_t table = optional + optionalSize;
  if (!in.Has(table, uint64_t{sectionCount} * kSectionHeaderSize)) return EFI_LOAD_ERROR;
  out.sectionTableEnd = table + uint64_t{sectionCount} * kSectionHeaderSize;
  for (uint64_t i = 0; i < sectionCount; i++) {
    const uint64_t at = table + i * kSectionHeaderSize;
    Section s;
    // A name of the full 8 characters has no terminator, hence the bounded length.
    const char* name = reinterpret_cast<const char*>(file.data() + at);
    s.name.assign(name, strnlen(name, 8));
    in.U32(at + 8, &s.virtualSize);
    in.U32(at + 12, &s.virtualAddress);
    in.U32(at + 16, &s.rawSize);
    in.U32(at + 20, &s.rawOffset);
    out.sections.push_back(s);
  }
  *headers = std::move(out);
  return EFI_SUCCESS;
}

bool MapRva(std::span<const uint8_t> file, const ImageHeaders& headers, uint32_t rva, uint32_t size, size_t* offset) {
  // For a section at RVA 0x2000 with raw offset 0x600 and raw size 0x400, the RVA 0x2010 with size
  // 0x20 maps to file offset 0x610. With size 0x400 it would run past the raw data and the section
  // is passed over.
  for (const Section& s : headers.sections) {
    if (rva < s.virtualAddress) continue;
    const uint64_t into = uint64_t{rva} - s.virtualAddress;
    if (into + size > s.rawSize) continue;
    const uint64_t at = uint64_t{s.rawOffset} + into;
    // FindResource comes here with headers that went through ReadHeaders alone, which does not
    // check a section's raw range against the file.
    if (at > file.size() || size > file.size() - at) continue;
    *offset = static_cast<size_t>(at);
    return true;
  }
  return false;
}

EFI_STATUS FindResource(std::span<const uint8_t> file, std::u16string_view type, std::span<const uint8_t>* data) {
  ImageHeaders headers;
  EFI_STATUS status = ReadHeaders(file, &headers);
  if (EFI_ERROR(status)) return status;
  if (headers.directories.size() <= kDirectoryResource || headers.directories[kDirectoryResource].rva == 0) {
    return EFI_NOT_FOUND;
  }
  const DataDirectory& directory = headers.directories[kDirectoryResource];
  size_t base = 0;
  if (!MapRva(file, headers, directory.rva, directory.size, &base)) return EFI_LOAD_ERROR;
  const Window resources(file.subspan(base, directory.size));

  // Type, then name, then language: the first name and the first language of the type.
  std::vector<ResourceEntry> entries;
  if (!ReadDirectory(resources, 0, &entries)) return EFI_LOAD_ERROR;
  const ResourceEntry* typeEntry = nullptr;
  for (const ResourceEntry& entry : entries) {
    if ((entry.name & kResourceHighBit) == 0) continue;
    bool ok = true;
    const bool equal = NameEquals(resources, entry.name, type, &ok);
    if (!ok) return EFI_LOAD_ERROR;
    if (equal) {
      typeEntry = &entry;
      break;
    }
  }
  if (typeEntry == nullptr) return EFI_NOT_FOUND;
  // Copied out now, because typeEntry points into the vector that the next ReadDirectory refills.
  uint32_t target = typeEntry->target;
  for (int level = 0; level < 2; level++) {
    if ((target & kResourceHighBit) == 0) return EFI_LOAD_ERROR;  // a name or language level is a directory
    if (!ReadDirectory(resources, target & ~kResourceHighBit, &entries)) return EFI_LOAD_ERROR;
    if (entries.empty()) return EFI_NOT_FOUND;
    target = entries.front().target;
  }
  if ((target & kResourceHighBit) != 0) return EFI_LOAD_ERROR;  // below the language comes the data

  uint32_t dataRva = 0, dataSize = 0;
  // The data entry holds an RVA, unlike the offsets of the levels above, so the data goes through
  // the section table once more.
  if (!resources.U32(target, &dataRva) || !resources.U32(uint64_t{target} + 4, &dataSize) ||
      !resources.Has(target, kResourceDataEntrySize)) {
    return EFI_LOAD_ERROR;
  }
  size_t at = 0;
  if (!MapRva(file, headers, dataRva, dataSize, &at)) return EFI_LOAD_ERROR;
  *data = file.subspan(at, dataSize);
  return EFI_SUCCESS;
}

// *headers is already filled when one of the later checks fails; the status alone says whether it
// may be used for placing.
EFI_STATUS CheckImage(std::span<const uint8_t> file, ImageHeaders* headers) {
  EFI_STATUS status = ReadHeaders(file, headers);
  if (EFI_ERROR(status)) return status;
  const ImageHeaders& h = *headers;
  if (h.machine != kMachineX64) return EFI_UNSUPPORTED;
  if (h.subsystem != kSubsystemEfiApplication && h.subsystem != kSubsystemEfiBootServiceDriver &&
      h.subsystem != kSubsystemEfiRuntimeDriver) {
    return EFI_UNSUPPORTED;
  }
  if (h.sizeOfImage > kMaxImageSize) return EFI_OUT_OF_RESOURCES;
  // The headers hold the section table, and lie in the file and in the image.
  if (h.sizeOfHeaders < h.sectionTableEnd || h.sizeOfHeaders > file.size() || h.sizeOfHeaders > h.sizeOfImage)
    return EFI_LOAD_ERROR;
  if (h.entryPoint >= h.sizeOfImage) return EFI_LOAD_ERROR;

  struct Span {
    uint64_t start, end;
  };
  std::vector<Span> placed;
  for (const Section& s : h.sections) {
    if (s.rawSize != 0 && (s.rawOffset > file.size() || s.rawSize > file.size() - s.rawOffset)) return EFI_LOAD_ERROR;
    // A virtual size of zero means that the raw size is what the section takes up in memory;
    // PlaceImage applies the same rule and must stay in step.
    const uint64_t loaded = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
    if (loaded == 0) continue;
    const uint64_t start = s.virtualAddress, end = start + loaded;
    if (start < h.sizeOfHeaders || end > h.sizeOfImage) return EFI_LOAD_ERROR;
    placed.push_back({start, end});
  }
  std::sort(placed.begin(), placed.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  // After the sort, comparing neighbours finds any overlap. The ends are exclusive: 0x1000 to
  // 0x2000 followed by a start of 0x2000 passes, a start of 0x1FFF fails.
  for (size_t i = 1; i < placed.size(); i++)
    if (placed[i].start < placed[i - 1].end) return EFI_LOAD_ERROR;
  return EFI_SUCCESS;
}

void PlaceImage(std::span<const uint8_t> file, const ImageHeaders& headers, uint8_t* image) {
  std::memset(image, 0, headers.sizeOfImage);
  std::memcpy(image, file.data(), headers.sizeOfHeaders);
  for (const Section& s : headers.sections) {
    const uint32_t loaded = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
    // Raw data is padded, so it may exceed the virtual size: 0x200 raw bytes with virtual size
    // 0x123 copy 0x123. With virtual size 0x1000, the 0xE00 bytes behind the copy stay zero from
    // the memset.
    const uint32_t copied = std::min(loaded, s.rawSize);
    if (copied != 0) std::memcpy(image + s.virtualAddress, file.data() + s.rawOffset, copied);
  }
}

EFI_STATUS FindSection(std::span<const uint8_t> file, const ImageHeaders& headers, std::string_view name,
                       std::span<const uint8_t>* data) {
  for (const Section& s : headers.sections) {
    if (s.name != name) continue;
    uint32_t size = s.rawSize;
    if (s.virtualSize != 0 && s.virtualSize < size) size = s.virtualSize;
    if (s.rawOffset > file.size() || size > file.size() - s.rawOffset) return EFI_LOAD_ERROR;
    *data = file.subspan(s.rawOffset, size);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ReadCertificates(std::span<const uint8_t> file, const ImageHeaders& headers,
                            std::vector<CertificateEntry>* entries) {
  // After a failure in the loop below, the entries read so far remain in the vector.
  entries->clear();
  if (headers.directories.size() <= kDirectorySecurity) return EFI_NOT_FOUND;
  const DataDirectory& d = headers.directories[kDirectorySecurity];
  // An entry with just one of the two fields set counts as a table and has to meet the checks
  // below.
  if (d.rva == 0 && d.size == 0) return EFI_NOT_FOUND;
  // The table comes last: behind the headers and every section's raw data, up to the file's end.
  uint64_t behind = headers.sizeOfHeaders;
  for (const Section& s : headers.sections)
    if (s.rawSize != 0) behind = std::max<uint64_t>(behind, uint64_t{s.rawOffset} + s.rawSize);
  if (d.rva % 8 != 0 || d.rva < behind || uint64_t{d.rva} + d.size != file.size() || d.size < kCertificateHeaderSize)
    return EFI_SECURITY_VIOLATION;
  const Window in(file);
  uint64_t at = d.rva;
  while (at < file.size()) {
    uint32_t length = 0;
    CertificateEntry entry;
    if (!in.U32(at, &length) || !in.U16(at + 4, &entry.revision) || !in.U16(at + 6, &entry.type))
      return EFI_SECURITY_VIOLATION;
    if (length < kCertificateHeaderSize || length > file.size() - at) return EFI_SECURITY_VIOLATION;
    entry.data = file.subspan(static_cast<size_t>(at + kCertificateHeaderSize), length - kCertificateHeaderSize);
    entries->push_back(entry);
    // Entries start at multiples of 8: a length of 0x1B moves on by 0x20. For the last entry this
    // may step past the end of the file, which ends the loop.
    at += (uint64_t{length} + 7) & ~uint64_t{7};
  }
  return EFI_SUCCESS;
}

bool DigestRanges(std::span<const uint8_t> file, const ImageHeaders& headers, std::vector<FileRange>* ranges) {
  ranges->clear();
  std::vector<CertificateEntry> entries;
  EFI_STATUS status = ReadCertificates(file, headers, &entries);
  if (EFI_ERROR(status) && status != EFI_NOT_FOUND) return false;
  // With the optional header at 0x98, the checksum is at 0xD8 and the certificate directory entry
  // at 0x128. The header ranges are then 0 to 0xD8, 0xDC to 0x128, and 0x130 to the end of the
  // headers. CheckImage's rule that the headers hold the section table keeps the last subtraction
  // from wrapping.
  const size_t checksum = static_cast<size_t>(headers.optionalHeader) + kChecksumField;
  const size_t headersEnd = headers.sizeOfHeaders;
  if (headers.directories.size() > kDirectorySecurity) {
    const size_t directory =
        static_cast<size_t>(headers.optionalHeader) + kOptionalHeaderFixed + kDirectorySecurity * 8;
    ranges->push_back({0, checksum});
    ranges->push_back({checksum + 4, directory - (checksum + 4)});
    ranges->push_back({directory + 8, headersEnd - (directory + 8)});
  } else {
    ranges->push_back({0, checksum});
    ranges->push_back({checksum + 4, headersEnd - (checksum + 4)});
  }
  std::vector<const Section*> sections;
  for (const Section& s : headers.sections)
    if (s.rawSize != 0) sections.push_back(&s);
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Section* a, const Section* b) { return a->rawOffset < b->rawOffset; });
  size_t end = headersEnd;
  for (const Section* s : sections) {
    ranges->push_back({s->rawOffset, s->rawSize});
    end = std::max<size_t>(end, size_t{s->rawOffset} + s->rawSize);
  }
  // The certificate table itself stays out of the digest, as it holds the signatures; without one
  // the tail runs to the end of the file.
  const size_t tail = status == EFI_NOT_FOUND ? file.size() : headers.directories[kDirectorySecurity].rva;
  if (tail > end) ranges->push_back({end, tail - end});
  return true;
}

}  // namespace hosted::pe
