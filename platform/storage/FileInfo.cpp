/*
 * Converts file and volume information between C++ structs and the byte records of the File
 * protocol. The writers compute the size needed, let Fits settle the buffer handshake, then copy
 * the fixed part and append the name with WriteName. The parsers work the other way: they check
 * the sizes, copy the fields out, read the name with ReadName and touch the output only on
 * success. The label rule in IsValidLabel is not applied by the parsers, so a caller that wants it
 * must ask separately.
 */
#include "platform/storage/FileInfo.h"

#include <cstring>

namespace hosted::storage::info {
namespace {

// The characters of a terminated string that starts at `offset` of a record of `size` bytes,
// or false when no terminator lies inside it.
bool ReadName(const uint8_t* bytes, size_t offset, size_t size, std::u16string* name) {
  std::u16string out;
  // The condition keeps both bytes of a character inside the record, so an odd last byte is not
  // read.
  for (size_t at = offset; at + 2 <= size; at += 2) {
    CHAR16 c;
    // Copied, not dereferenced, because the caller's buffer may not be aligned for CHAR16.
    std::memcpy(&c, bytes + at, sizeof c);
    if (c == 0) {
      *name = std::move(out);
      return true;
    }
    out.push_back(c);
  }
  return false;
}

// Needs room for name.size() + 1 characters; the writers make sure of it through Fits.
void WriteName(uint8_t* bytes, const std::u16string& name) {
  std::memcpy(bytes, name.data(), name.size() * sizeof(CHAR16));
  std::memset(bytes + name.size() * sizeof(CHAR16), 0, sizeof(CHAR16));
}

// Settles size before buffer, so a caller can pass a null buffer with size 0 to learn the size.
// For the label "AB", 6 bytes are needed: with *size 4 the result is EFI_BUFFER_TOO_SMALL and
// *size becomes 6. With *size 100 it succeeds and *size drops to 6.
EFI_STATUS Fits(void* buffer, UINTN* size, size_t needed) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  *size = needed;
  return EFI_SUCCESS;
}

// 2024 and 2000 are leap years, 1900 is not.
bool LeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// Compares the whole structure, padding fields included, so a time with just a pad byte set does
// not count as zero.
bool IsZeroTime(const EFI_TIME& time) {
  static constexpr EFI_TIME kZero{};
  return std::memcmp(&time, &kZero, sizeof time) == 0;
}

bool IsValidTime(const EFI_TIME& t) {
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.Year < 1900 || t.Year > 9999 || t.Month < 1 || t.Month > 12 || t.Day < 1) return false;
  // The month was checked above, which keeps the index within the table. February 2024 gives 28 +
  // 1 = 29 days.
  unsigned days = kDays[t.Month - 1] + (t.Month == 2 && LeapYear(t.Year) ? 1 : 0);
  if (t.Day > days || t.Hour > 23 || t.Minute > 59 || t.Second > 59 || t.Nanosecond > 999999999) return false;
  // The unspecified value lies outside the range of -1440 to 1440 minutes, so it needs its own
  // exception.
  if (t.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (t.TimeZone < -1440 || t.TimeZone > 1440)) return false;
  return (t.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

bool IsValidLabel(const std::u16string& label) {
  if (label.size() > kMaxLabelLength) return false;
  for (CHAR16 c : label)
    if (c < 0x20) return false;
  return true;
}

EFI_STATUS Put(const FileInfo& info, void* buffer, UINTN* size) {
  // The extra character is the terminator: a two-character name adds 6 bytes to the fixed part.
  const size_t needed = SIZE_OF_EFI_FILE_INFO + (info.name.size() + 1) * sizeof(CHAR16);
  EFI_STATUS status = Fits(buffer, size, needed);
  if (EFI_ERROR(status)) return status;
  EFI_FILE_INFO record{};
  record.Size = needed;
  record.FileSize = info.fileSize;
  record.PhysicalSize = info.physicalSize;
  record.CreateTime = info.createTime;
  record.LastAccessTime = info.lastAccessTime;
  record.ModificationTime = info.modificationTime;
  record.Attribute = info.attribute;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // The length is that of the fixed part, not sizeof record, which may be larger and would then
  // run past a buffer that just fits an empty name.
  std::memcpy(bytes, &record, SIZE_OF_EFI_FILE_INFO);
  WriteName(bytes + SIZE_OF_EFI_FILE_INFO, info.name);
  return EFI_SUCCESS;
}

EFI_STATUS Put(const FileSystemInfo& info, void* buffer, UINTN* size) {
  const size_t needed = SIZE_OF_EFI_FILE_SYSTEM_INFO + (info.label.size() + 1) * sizeof(CHAR16);
  EFI_STATUS status = Fits(buffer, size, needed);
  if (EFI_ERROR(status)) return status;
  EFI_FILE_SYSTEM_INFO record{};
  record.Size = needed;
  record.ReadOnly = info.readOnly ? TRUE : FALSE;
  record.VolumeSize = info.volumeSize;
  record.FreeSpace = info.freeSpace;
  record.BlockSize = info.blockSize;
  auto* bytes = static_cast<uint8_t*>(buffer);
  std::memcpy(bytes, &record, SIZE_OF_EFI_FILE_SYSTEM_INFO);
  WriteName(bytes + SIZE_OF_EFI_FILE_SYSTEM_INFO, info.label);
  return EFI_SUCCESS;
}

EFI_STATUS PutLabel(const std::u16string& label, void* buffer, UINTN* size) {
  const size_t needed = (label.size() + 1) * sizeof(CHAR16);
  EFI_STATUS status = Fits(buffer, size, needed);
  if (EFI_ERROR(status)) return status;
  WriteName(static_cast<uint8_t*>(buffer), label);
  return EFI_SUCCESS;
}

EFI_STATUS ParseFileInfo(const void* buffer, size_t size, FileInfo* info) {
  // Guarantees that the fixed part can be copied below and that at least a terminator can follow
  // it.
  if (buffer == nullptr || size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) return EFI_BAD_BUFFER_SIZE;
  auto* bytes = static_cast<const uint8_t*>(buffer);
  EFI_FILE_INFO record;
  std::memcpy(&record, bytes, SIZE_OF_EFI_FILE_INFO);
  // Size comes from the caller and later bounds ReadName, so it may not exceed the real buffer.
  // The lower bound is tested first, which keeps the subtraction from wrapping.
  if (record.Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || record.Size > size ||
      (record.Size - SIZE_OF_EFI_FILE_INFO) % sizeof(CHAR16) != 0)
    return EFI_BAD_BUFFER_SIZE;
  // Filled in apart from *info, so a record refused halfway leaves the caller's struct unchanged.
  FileInfo out;
  if (!ReadName(bytes, SIZE_OF_EFI_FILE_INFO, record.Size, &out.name)) return EFI_BAD_BUFFER_SIZE;
  if (record.Attribute & ~EFI_FILE_VALID_ATTR) return EFI_INVALID_PARAMETER;
  // A zero time would fail IsValidTime, its year being below 1900, so it is let through first.
  for (const EFI_TIME* t : {&record.CreateTime, &record.LastAccessTime, &record.ModificationTime})
    if (!IsZeroTime(*t) && !IsValidTime(*t)) return EFI_INVALID_PARAMETER;
  out.fileSize = record.FileSize;
  out.physicalSize = record.PhysicalSize;
  out.createTime = record.CreateTime;
  out.lastAccessTime = record.LastAccessTime;
  out.modificationTime = record.ModificationTime;
  out.attribute = record.Attribute;
  *info = std::move(out);
  return EFI_SUCCESS;
}

EFI_STATUS ParseFileSystemInfo(const void* buffer, size_t size, std::u16string* label) {
  if (buffer == nullptr || size < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16)) return EFI_BAD_BUFFER_SIZE;
  auto* bytes = static_cast<const uint8_t*>(buffer);
  UINT64 recordSize;
  // Only the leading Size field is read from the fixed part; the other fields are ignored, not
  // refused.
  std::memcpy(&recordSize, bytes, sizeof recordSize);
  if (recordSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16) || recordSize > size ||
      (recordSize - SIZE_OF_EFI_FILE_SYSTEM_INFO) % sizeof(CHAR16) != 0)
    return EFI_BAD_BUFFER_SIZE;
  return ReadName(bytes, SIZE_OF_EFI_FILE_SYSTEM_INFO, recordSize, label) ? EFI_SUCCESS : EFI_BAD_BUFFER_SIZE;
}

EFI_STATUS ParseLabel(const void* buffer, size_t size, std::u16string* label) {
  // There is no Size field here, so the buffer's length is the only bound on the search for the
  // terminator.
  if (buffer == nullptr || size < sizeof(CHAR16)) return EFI_BAD_BUFFER_SIZE;
  return ReadName(static_cast<const uint8_t*>(buffer), 0, size, label) ? EFI_SUCCESS : EFI_BAD_BUFFER_SIZE;
}

}  // namespace hosted::storage::info
