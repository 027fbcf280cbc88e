// What the storage module's files share: device-path bytes, the registry that maps a protocol
// pointer a caller passes back to the record behind it, Block I/O over a medium, and the driver
// handles.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/storage/Storage.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/DriverBinding.h"

namespace hosted::storage {

using Bytes = std::vector<uint8_t>;

// ---- device paths --------------------------------------------------------------------------------
// Path bytes are kept without their end node while they are built and with it once installed.
Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL* path);  // up to the end node; bounded by a malformed node
void AppendNode(Bytes* path, uint8_t type, uint8_t subType, const Bytes& body);
Bytes Terminated(Bytes path);  // with the end-entire node
std::string PathText(const void* path);
// Little-endian fields of a node body.
void Put16(Bytes* out, uint16_t value);
void Put32(Bytes* out, uint32_t value);
void Put64(Bytes* out, uint64_t value);

// ---- protocol registry ---------------------------------------------------------------------------
// Maps the protocol pointers this module handed out to their records, so that a This that is not
// one of ours (or belongs to a record already gone) is refused instead of followed.
template <typename Record>
class Registry {
 public:
  void Add(const void* key, Record* record) { map_[key] = record; }
  void Remove(const void* key) { map_.erase(key); }
  Record* Find(const void* key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
  }
  void Clear() { map_.clear(); }

 private:
  std::unordered_map<const void*, Record*> map_;
};

// ---- Block I/O over a medium (BlockDevices.cpp) ----------------------------------------------------
struct MediumBlockIo {
  EFI_BLOCK_IO_PROTOCOL protocol{};
  EFI_BLOCK_IO_MEDIA media{};
  std::shared_ptr<Medium> medium;
  MediumBlockIo() = default;
  MediumBlockIo(const MediumBlockIo&) = delete;
  MediumBlockIo& operator=(const MediumBlockIo&) = delete;
  ~MediumBlockIo();
};
// The checks of a ReadBlocks or WriteBlocks call against the media, in the standard's order:
// EFI_NO_MEDIA, EFI_MEDIA_CHANGED, a null buffer, EFI_BAD_BUFFER_SIZE, blocks beyond the last one
// or a buffer off IoAlign (EFI_INVALID_PARAMETER). A zero size passes.
EFI_STATUS CheckBlockTransfer(const EFI_BLOCK_IO_MEDIA& media, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                              const VOID* Buffer);
// The drive's medium as Block I/O (a drive without a medium answers EFI_NO_MEDIA); ioAlign as the
// controller's DMA needs it.
std::unique_ptr<MediumBlockIo> NewMediumBlockIo(const Drive& drive, uint32_t ioAlign);

// ---- drivers -----------------------------------------------------------------------------------
// A driver of this module: its binding on a handle of its own, which is also its image handle
// and the agent of its opens.
struct Driver {
  EFI_DRIVER_BINDING_PROTOCOL binding{};
  EFI_HANDLE handle = nullptr;
};
// Installs the binding on a new handle; the version orders it among the drivers of a controller.
void InstallDriver(Driver* driver, EFI_DRIVER_BINDING_SUPPORTED supported, EFI_DRIVER_BINDING_START start,
                   EFI_DRIVER_BINDING_STOP stop, UINT32 version);

// Each file's drivers (the module's InstallDrivers calls them in this order) and the state it
// forgets at Reset.
void InstallControllerDrivers();  // Controllers.cpp: SATA, NVMe, USB host, USB mass storage
void InstallDiskIoDriver();       // BlockDevices.cpp
void InstallPartitionDriver();    // PartitionDriver.cpp
void InstallFileSystemDriver();   // FileSystemDriver.cpp
void ResetControllers();
void ResetBlockDevices();
void ResetPartitions();
void ResetFileSystems();

// The block size and block count of a Block I/O's medium, read from its media record.
uint64_t MediaBytes(const EFI_BLOCK_IO_MEDIA& media);

}  // namespace hosted::storage
