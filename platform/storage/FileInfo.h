// The information records of the File protocol: EFI_FILE_INFO, EFI_FILE_SYSTEM_INFO and the
// volume label, as GetInfo writes them (with the buffer-size handshake) and as SetInfo takes them
// from the caller's buffer, where every size and terminator is checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "uefi/Protocol/SimpleFileSystem.h"

namespace hosted::storage::info {

struct FileInfo {
  uint64_t fileSize = 0;
  uint64_t physicalSize = 0;
  EFI_TIME createTime{};
  EFI_TIME lastAccessTime{};
  EFI_TIME modificationTime{};
  uint64_t attribute = 0;
  std::u16string name;
};

struct FileSystemInfo {
  bool readOnly = false;
  uint64_t volumeSize = 0;
  uint64_t freeSpace = 0;
  uint32_t blockSize = 0;
  std::u16string label;
};

// GetInfo's answer: the record when it fits (*size set to its size), else EFI_BUFFER_TOO_SMALL
// with the size it needs; a null buffer with a non-zero size is EFI_INVALID_PARAMETER.
EFI_STATUS Put(const FileInfo& info, void* buffer, UINTN* size);
EFI_STATUS Put(const FileSystemInfo& info, void* buffer, UINTN* size);
EFI_STATUS PutLabel(const std::u16string& label, void* buffer, UINTN* size);

// SetInfo's input. EFI_BAD_BUFFER_SIZE when the buffer is shorter than the fixed part and a
// one-character name, the record's Size field exceeds the buffer or is odd in its name part, or
// the name has no terminator within the record; EFI_INVALID_PARAMETER for attribute bits
// outside EFI_FILE_VALID_ATTR or a time that is neither zero (unchanged) nor a valid time.
EFI_STATUS ParseFileInfo(const void* buffer, size_t size, FileInfo* info);
// Only the label of EFI_FILE_SYSTEM_INFO can be set; the same size checks.
EFI_STATUS ParseFileSystemInfo(const void* buffer, size_t size, std::u16string* label);
EFI_STATUS ParseLabel(const void* buffer, size_t size, std::u16string* label);

// A label the volume can keep: at most kMaxLabelLength characters, none below U+0020.
constexpr size_t kMaxLabelLength = 32;
bool IsValidLabel(const std::u16string& label);

bool IsZeroTime(const EFI_TIME& time);
bool IsValidTime(const EFI_TIME& time);

}  // namespace hosted::storage::info
