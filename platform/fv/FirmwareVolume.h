// Firmware Volume 2 over PI firmware-volume images held in memory: each mounted image gets a
// handle with the protocol and a device path (the volume's name node when its extended header
// names it, else a memory-mapped node over the image).
#pragma once

#include <cstdint>
#include <vector>

#include "uefi/UefiSpec.h"

namespace hosted::fv {

// Forgets every mounted volume (their handles go with the protocol database's own reset).
void Reset();

struct MountOptions {
  // Also mounts the volumes inside FIRMWARE_VOLUME_IMAGE files, each on a handle of its own whose
  // protocol names this volume's handle as its ParentHandle; deeper volumes likewise.
  bool mountNested = false;
  std::vector<EFI_HANDLE>* nestedHandles = nullptr;  // receives those handles, in the order found
};

// Checks the volume header (signature, length, block map, checksum, file system, extended header)
// and installs the protocol and the device path on a new handle. EFI_VOLUME_CORRUPTED for a bad
// header, EFI_UNSUPPORTED for a file system other than FFS2/FFS3, EFI_NOT_READY before the boot
// services exist. A nested volume that fails its checks is left out; the outer one still mounts.
EFI_STATUS MountVolume(std::vector<uint8_t> image, EFI_HANDLE* handle, const MountOptions& options = {});
// Takes the volume and the volumes nested in it off their handles and forgets them.
// EFI_NOT_FOUND when the handle carries no mounted volume.
EFI_STATUS UnmountVolume(EFI_HANDLE handle);

// What ReadFile and ReadSection answer for a caller buffer that is too short (after filling it
// and returning the needed size): EFI_BUFFER_TOO_SMALL by default, as the driver tests for it;
// EFI_WARN_BUFFER_TOO_SMALL makes the volume answer as some firmware does. Reset restores it.
void SetShortBufferStatus(EFI_STATUS status);

// LZMA section data (5 bytes of properties, the 64-bit decoded size, the stream) into `out`;
// false when the data is not a complete stream of that size or the size is beyond the limit.
bool LzmaDecodeSectionData(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
constexpr uint64_t kMaxLzmaDecodedSize = 256ULL << 20;
// The decoded size the data's header names; false for data shorter than the header or a size
// beyond the limit.
bool LzmaDecodedSize(const uint8_t* data, size_t size, uint64_t* decoded);
// The same decode into a buffer of exactly the decoded size.
bool LzmaDecodeSectionInto(const uint8_t* data, size_t size, uint8_t* out, size_t outSize);

}  // namespace hosted::fv
