// A Simple File System volume over a host folder, with the File protocol's open, create, read,
// write, position, delete and information semantics as the standard gives them and names as FAT
// keeps them (FileNames.h). The folder is outside input too: entries whose names FAT could not
// hold, symbolic links and special files are not part of the volume, and no operation leaves the
// folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uefi/Protocol/SimpleFileSystem.h"

namespace hosted::storage {

struct VolumeSetup {
  std::string name;       // the volume's folder name, for the log
  std::string folder;     // the host folder holding the root directory
  std::string labelFile;  // where a label set through SetInfo is kept (outside the folder)
  std::string defaultLabel;
  uint64_t size = 0;  // bytes of the partition the volume lies on
  bool readOnly = false;
};

// The allocation unit: file sizes round up to it for PhysicalSize and free space, and a
// directory other than the root takes one.
constexpr uint32_t kClusterSize = 4096;

class HostVolume;

// A volume over the folder (which must exist). Its protocol stays valid until ResetHostVolumes.
std::shared_ptr<HostVolume> MountHostVolume(const VolumeSetup& setup);
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystemProtocol(HostVolume& volume);
// The volume goes away (its driver stopped, the medium left): OpenVolume and every open file answer
// EFI_NO_MEDIA; Close still closes, Delete closes and reports EFI_WARN_DELETE_FAILURE.
void UnmountHostVolume(HostVolume& volume);
// Frees every volume and open file of the boot.
void ResetHostVolumes();

}  // namespace hosted::storage
