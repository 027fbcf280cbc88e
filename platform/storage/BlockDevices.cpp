// Media, Block I/O over a medium and the Disk I/O driver.
#include <algorithm>
#include <cstring>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Handles.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/hii/ConfigRouting.h"
#include "platform/storage/StorageInternal.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/DiskIo.h"

namespace hosted::storage {

// ---- media -----------------------------------------------------------------------------------------

Medium::Medium(uint32_t blockSize, uint64_t blocks) : blockSize_(blockSize), blocks_(blocks) {}

// Only blocks that were written take up memory; one missing from written_ reads as zeros. No range
// check is made here, so callers must keep lba + count within the medium, as CheckBlockTransfer
// does for Block I/O.
void Medium::Read(uint64_t lba, uint64_t count, uint8_t* out) const {
  for (uint64_t n = 0; n < count; ++n) {
    auto it = written_.find(lba + n);
    uint8_t* to = out + n * blockSize_;
    if (it == written_.end())
      std::memset(to, 0, blockSize_);
    else
      std::memcpy(to, it->second.data(), blockSize_);
  }
}

// Replaces whole blocks and creates those not yet stored. As in Read, the range is the caller's
// duty.
void Medium::Write(uint64_t lba, uint64_t count, const uint8_t* in) {
  for (uint64_t n = 0; n < count; ++n) {
    std::vector<uint8_t>& block = written_[lba + n];
    block.assign(in + n * blockSize_, in + (n + 1) * blockSize_);
  }
}

// Stores bytes at any offset without regard to block borders. With 512-byte blocks, 100 bytes at
// offset 500 become 12 bytes at position 500 of block 0 and 88 at the start of block 1. A range
// beyond the end is refused before anything is stored.
bool Medium::Put(uint64_t offset, std::span<const uint8_t> bytes) {
  uint64_t capacity = blocks_ * blockSize_;
  // Compared by subtraction, because offset + size could wrap around.
  if (offset > capacity || bytes.size() > capacity - offset) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    uint64_t at = offset + done;
    uint64_t lba = at / blockSize_;
    size_t within = static_cast<size_t>(at % blockSize_);
    size_t take = std::min<size_t>(blockSize_ - within, bytes.size() - done);
    std::vector<uint8_t>& block = written_[lba];
    // Gives a new block its full size in zeros; a block already stored keeps its other bytes.
    block.resize(blockSize_, 0);
    std::memcpy(block.data() + within, bytes.data() + done, take);
    done += take;
  }
  return true;
}

// LastBlock is the number of the last block and not a count: 7 with 512-byte blocks gives 8 * 512
// = 4096. Absent media with LastBlock 0 still count as one block, so MediaPresent has to be
// checked separately.
uint64_t MediaBytes(const EFI_BLOCK_IO_MEDIA& media) { return (media.LastBlock + 1) * media.BlockSize; }

// ---- device paths ------------------------------------------------------------------------------------

Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  // The result has no end node, ready for more nodes to be appended; Terminated closes it again. A
  // null path, or one whose size is below a node header, gives an empty result.
  Bytes out;
  if (path == nullptr) return out;
  size_t size = config::DevicePathSize(path, 64 * 1024);
  if (size < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(path);
  // The walk stopped at the first end node; its four bytes are not part of the path.
  out.assign(bytes, bytes + size - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return out;
}

// The length field counts its own 4-byte header and is stored low byte first: an 8-byte body gives
// 12, stored as 0C 00. The body must keep the total within 16 bits.
void AppendNode(Bytes* path, uint8_t type, uint8_t subType, const Bytes& body) {
  size_t length = 4 + body.size();
  path->push_back(type);
  path->push_back(subType);
  path->push_back(static_cast<uint8_t>(length));
  path->push_back(static_cast<uint8_t>(length >> 8));
  path->insert(path->end(), body.begin(), body.end());
}

// The end node added here is 4 bytes long. Code that extends a terminated path cuts off exactly
// those 4 bytes first.
Bytes Terminated(Bytes path) {
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}

std::string PathText(const void* path) {
  size_t size = config::DevicePathSize(path, 64 * 1024);
  return Utf16ToUtf8(config::DevicePathToText(path, size, false, false).c_str());
}

// Put16, Put32 and Put64 append the low byte first on any host, as device paths and USB
// descriptors need: 0x1234 becomes 34 12.
void Put16(Bytes* out, uint16_t value) {
  for (int i = 0; i < 2; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void Put32(Bytes* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void Put64(Bytes* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// ---- drivers -------------------------------------------------------------------------------------------

void InstallDriver(Driver* driver, EFI_DRIVER_BINDING_SUPPORTED supported, EFI_DRIVER_BINDING_START start,
                   EFI_DRIVER_BINDING_STOP stop, UINT32 version) {
  // The installed interface points into the driver record, so the record must outlive the
  // installation.
  driver->binding = EFI_DRIVER_BINDING_PROTOCOL{supported, start, stop, version, nullptr, nullptr};
  driver->handle = nullptr;
  EFI_STATUS status = BootServices()->InstallProtocolInterface(&driver->handle, &gEfiDriverBindingProtocolGuid,
                                                               EFI_NATIVE_INTERFACE, &driver->binding);
  if (EFI_ERROR(status)) {
    LogEvent("storage.driver").Hex("status", status);
    return;
  }
  // These can be set only now, as the install with a null handle is what creates the handle.
  // OpenProtocol and CloseProtocol calls name the driver by it.
  driver->binding.ImageHandle = driver->handle;
  driver->binding.DriverBindingHandle = driver->handle;
}

// The checks every Block I/O of this module makes, in the standard's order of concern.
EFI_STATUS CheckBlockTransfer(const EFI_BLOCK_IO_MEDIA& media, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                              const VOID* Buffer) {
  if (!media.MediaPresent) return EFI_NO_MEDIA;
  if (MediaId != media.MediaId) return EFI_MEDIA_CHANGED;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // An empty transfer succeeds whatever its Lba, though a null Buffer has already failed. Callers
  // must therefore test BufferSize themselves before they touch the medium.
  if (BufferSize == 0) return EFI_SUCCESS;
  if (BufferSize % media.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  UINT64 count = BufferSize / media.BlockSize;
  // With LastBlock 99 and Lba 98, 99 - 98 + 1 = 2 blocks are left, so a count of 2 passes and 3
  // fails. Testing Lba first keeps the subtraction from wrapping.
  if (Lba > media.LastBlock || count > media.LastBlock - Lba + 1) return EFI_INVALID_PARAMETER;
  // An IoAlign of 0 or 1 asks for no alignment.
  if (media.IoAlign > 1 && reinterpret_cast<uintptr_t>(Buffer) % media.IoAlign != 0) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

namespace {

// ---- Block I/O over a medium ------------------------------------------------------------------------

Registry<MediumBlockIo>& BlockIos() {
  static Registry<MediumBlockIo> registry;
  return registry;
}

EFI_STATUS EFIAPI MediumReset(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN) {
  ServiceEntry entry("BlockIo.Reset", kActs);
  return BlockIos().Find(This) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI MediumRead(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID* Buffer) {
  ServiceEntry entry("BlockIo.ReadBlocks", kActs);
  MediumBlockIo* b = BlockIos().Find(This);
  if (b == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = CheckBlockTransfer(b->media, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(status) || BufferSize == 0) return status;
  b->medium->Read(Lba, BufferSize / b->media.BlockSize, static_cast<uint8_t*>(Buffer));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MediumWrite(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                              VOID* Buffer) {
  ServiceEntry entry("BlockIo.WriteBlocks", kActs);
  MediumBlockIo* b = BlockIos().Find(This);
  if (b == nullptr) return EFI_INVALID_PARAMETER;
  // Tested only for present media with a matching id, so EFI_NO_MEDIA and EFI_MEDIA_CHANGED take
  // precedence. It comes before the buffer checks, so even an empty write to a read-only medium is
  // refused.
  if (b->media.MediaPresent && MediaId == b->media.MediaId && b->media.ReadOnly) return EFI_WRITE_PROTECTED;
  EFI_STATUS status = CheckBlockTransfer(b->media, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(status) || BufferSize == 0) return status;
  b->medium->Write(Lba, BufferSize / b->media.BlockSize, static_cast<const uint8_t*>(Buffer));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MediumFlush(EFI_BLOCK_IO_PROTOCOL* This) {
  ServiceEntry entry("BlockIo.FlushBlocks", kActs);
  MediumBlockIo* b = BlockIos().Find(This);
  if (b == nullptr) return EFI_INVALID_PARAMETER;
  // MediumWrite stores straight into the medium, so there is nothing left to flush.
  return b->media.MediaPresent ? EFI_SUCCESS : EFI_NO_MEDIA;
}

// ---- the Disk I/O driver ---------------------------------------------------------------------------------

struct DiskIo {
  EFI_DISK_IO_PROTOCOL protocol{};
  EFI_HANDLE handle = nullptr;
  EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
};

struct DiskIoState {
  Driver driver;
  // Owns the records, one for each controller started; the registry beside it holds plain pointers
  // to the same records and must be cleaned up first.
  std::unordered_map<EFI_HANDLE, std::unique_ptr<DiskIo>> byHandle;
  Registry<DiskIo> registry;
};

DiskIoState& DiskIoS() {
  static DiskIoState state;
  return state;
}

// Reads or writes bytes [Offset, Offset + BufferSize) through whole blocks of the Block I/O below:
// a bounce buffer of the covered blocks, read first when a write covers a block only in part.
EFI_STATUS Transfer(DiskIo* d, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID* Buffer, bool write) {
  EFI_BLOCK_IO_PROTOCOL* bio = d->blockIo;
  const EFI_BLOCK_IO_MEDIA& media = *bio->Media;
  if (!media.MediaPresent) return EFI_NO_MEDIA;
  if (MediaId != media.MediaId) return EFI_MEDIA_CHANGED;
  if (write && media.ReadOnly) return EFI_WRITE_PROTECTED;
  if (BufferSize == 0) return EFI_SUCCESS;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t capacity = MediaBytes(media);
  // Also written as a subtraction so that a huge BufferSize cannot wrap past the check.
  if (Offset > capacity || BufferSize > capacity - Offset) return EFI_INVALID_PARAMETER;
  const uint32_t blockSize = media.BlockSize;
  uint64_t first = Offset / blockSize;
  // The last byte decides the last block. With 512-byte blocks, 100 bytes at offset 1000 end at
  // byte 1099, so blocks 1 and 2 are covered and the data starts 488 bytes into the bounce buffer.
  uint64_t last = (Offset + BufferSize - 1) / blockSize;
  uint64_t count = last - first + 1;
  // Aligned for any IoAlign a controller asks (pool blocks are 8-byte aligned, the bounce is ours).
  const size_t align = std::max<size_t>(media.IoAlign, 16);
  std::vector<uint8_t> raw(count * blockSize + align);
  // Moves up to the next aligned address: one 8 bytes past a 16-byte border moves by 8, and the
  // outer remainder makes an aligned one move by 0. The extra align bytes in raw leave room for
  // this.
  uint8_t* bounce = raw.data() + (align - reinterpret_cast<uintptr_t>(raw.data()) % align) % align;
  size_t within = static_cast<size_t>(Offset % blockSize);
  bool partial = within != 0 || (Offset + BufferSize) % blockSize != 0;
  // A write of whole blocks skips the read, since it replaces every byte of the bounce buffer.
  // Otherwise the neighbouring bytes have to be fetched, or writing the blocks back would zero
  // them.
  if (!write || partial) {
    EFI_STATUS status = bio->ReadBlocks(bio, MediaId, first, count * blockSize, bounce);
    if (EFI_ERROR(status)) return status;
  }
  if (!write) {
    std::memcpy(Buffer, bounce + within, BufferSize);
    return EFI_SUCCESS;
  }
  std::memcpy(bounce + within, Buffer, BufferSize);
  return bio->WriteBlocks(bio, MediaId, first, count * blockSize, bounce);
}

EFI_STATUS EFIAPI ReadDisk(EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID* Buffer) {
  ServiceEntry entry("DiskIo.ReadDisk", kActs);
  DiskIo* d = DiskIoS().registry.Find(This);
  return d ? Transfer(d, MediaId, Offset, BufferSize, Buffer, false) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI WriteDisk(EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID* Buffer) {
  ServiceEntry entry("DiskIo.WriteDisk", kActs);
  DiskIo* d = DiskIoS().registry.Find(This);
  return d ? Transfer(d, MediaId, Offset, BufferSize, Buffer, true) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI DiskIoSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  ServiceEntry entry("DiskIoDriver.Supported", Query(Controller));
  EFI_BOOT_SERVICES* bs = BootServices();
  VOID* bio = nullptr;
  // Opening BY_DRIVER tests more than whether Block I/O exists: it also fails when a driver
  // already holds it that way. The open is closed at once, as Supported must leave the controller
  // as it was.
  EFI_STATUS status = bs->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, &bio, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  bs->CloseProtocol(Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskIoStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  ServiceEntry entry("DiskIoDriver.Start", kActs);
  EFI_BOOT_SERVICES* bs = BootServices();
  VOID* bio = nullptr;
  EFI_STATUS status = bs->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, &bio, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  auto d = std::make_unique<DiskIo>();
  d->protocol = EFI_DISK_IO_PROTOCOL{EFI_DISK_IO_PROTOCOL_REVISION, ReadDisk, WriteDisk};
  d->handle = Controller;
  d->blockIo = static_cast<EFI_BLOCK_IO_PROTOCOL*>(bio);
  DiskIo* raw = d.get();
  // Registered before the install, so ReadDisk and WriteDisk can find the record as soon as the
  // interface is visible. If the install fails, both entries and the Block I/O open are undone.
  DiskIoS().registry.Add(&raw->protocol, raw);
  DiskIoS().byHandle[Controller] = std::move(d);
  EFI_HANDLE handle = Controller;
  status = bs->InstallProtocolInterface(&handle, &gEfiDiskIoProtocolGuid, EFI_NATIVE_INTERFACE, &raw->protocol);
  if (EFI_ERROR(status)) {
    DiskIoS().registry.Remove(&raw->protocol);
    DiskIoS().byHandle.erase(Controller);
    bs->CloseProtocol(Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Controller);
  }
  return status;
}

EFI_STATUS EFIAPI DiskIoStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
  ServiceEntry entry("DiskIoDriver.Stop", kActs);
  EFI_BOOT_SERVICES* bs = BootServices();
  auto it = DiskIoS().byHandle.find(Controller);
  if (it == DiskIoS().byHandle.end()) return EFI_DEVICE_ERROR;
  DiskIo* d = it->second.get();
  // Done first, so that if the uninstall is refused the driver keeps its record and its Block I/O
  // open and goes on working.
  EFI_STATUS status = bs->UninstallProtocolInterface(Controller, &gEfiDiskIoProtocolGuid, &d->protocol);
  if (EFI_ERROR(status)) return status;
  bs->CloseProtocol(Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Controller);
  // Must come before the erase, which frees d.
  DiskIoS().registry.Remove(&d->protocol);
  DiskIoS().byHandle.erase(Controller);
  return EFI_SUCCESS;
}

}  // namespace

// Keeps the registry from holding a pointer to a freed record, so owners need only destroy the
// object.
MediumBlockIo::~MediumBlockIo() { BlockIos().Remove(&protocol); }

// The protocol's Media pointer and the registry entry both point into the heap object, and stay
// valid when the unique_ptr is moved. Without a medium the block size is still filled in, 2048 for
// an ATAPI drive and 512 otherwise.
std::unique_ptr<MediumBlockIo> NewMediumBlockIo(const Drive& drive, uint32_t ioAlign) {
  auto b = std::make_unique<MediumBlockIo>();
  b->medium = drive.medium;
  b->media.MediaId = 1;
  b->media.RemovableMedia = drive.removable ? TRUE : FALSE;
  b->media.MediaPresent = drive.medium ? TRUE : FALSE;
  b->media.ReadOnly = drive.readOnly ? TRUE : FALSE;
  b->media.BlockSize = drive.medium ? drive.medium->BlockSize() : (drive.atapi ? 2048 : 512);
  b->media.IoAlign = ioAlign;
  b->media.LastBlock = drive.medium && drive.medium->Blocks() > 0 ? drive.medium->Blocks() - 1 : 0;
  b->media.LogicalBlocksPerPhysicalBlock = 1;
  b->media.OptimalTransferLengthGranularity = 1;
  b->protocol = EFI_BLOCK_IO_PROTOCOL{
      EFI_BLOCK_IO_PROTOCOL_REVISION3, &b->media, MediumReset, MediumRead, MediumWrite, MediumFlush};
  BlockIos().Add(&b->protocol, b.get());
  return b;
}

void InstallDiskIoDriver() { InstallDriver(&DiskIoS().driver, DiskIoSupported, DiskIoStart, DiskIoStop, 0x10); }

// Drops the records without uninstalling interfaces or closing protocols. The driver binding
// record is left for InstallDiskIoDriver to fill again.
void ResetBlockDevices() {
  DiskIoS().byHandle.clear();
  DiskIoS().registry.Clear();
}

}  // namespace hosted::storage
