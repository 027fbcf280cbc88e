// A Simple File System volume over files held in memory, for tests of code that reads files
// through the protocol (the image loader): names compare case-insensitively, as on FAT; only
// reading is offered. It lives on a handle of its own with a vendor device path.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/lib/Bytes.h"
#include "uefi/DevicePath.h"
#include "uefi/UefiSpec.h"

namespace fake {

class MemoryVolume {
 public:
  // files: full names ("\EFI\BOOT\BOOTX64.EFI") and contents. Installs on a new handle of the
  // running boot; id tells volumes apart in their device paths.
  MemoryVolume(std::map<std::u16string, tools::Bytes> files, uint32_t id = 1);
  ~MemoryVolume();  // uninstalls while the boot that installed it runs
  MemoryVolume(const MemoryVolume&) = delete;
  MemoryVolume& operator=(const MemoryVolume&) = delete;

  EFI_HANDLE Handle() const { return handle_; }
  const EFI_DEVICE_PATH_PROTOCOL* DevicePath() const;
  // The volume's path with file-path nodes after it, one per part given.
  std::vector<uint8_t> FilePath(const std::vector<std::u16string>& parts) const;
  // Open files and directories not closed yet.
  size_t OpenFiles() const { return open_; }

  struct Impl;

 private:
  std::map<std::u16string, tools::Bytes> files_;  // by upper-cased name
  std::vector<uint8_t> path_;
  EFI_HANDLE handle_ = nullptr;
  uint64_t generation_ = 0;
  size_t open_ = 0;
  void* protocol_ = nullptr;
};

}  // namespace fake
