// The partition driver: on a whole medium's Disk I/O (opened BY_DRIVER) it reads the partition
// tables and makes a child handle per partition, with the disk's path and a hard-drive or CD-ROM
// node, and Block I/O over the partition's blocks. Each child opens the disk's Disk I/O
// BY_CHILD_CONTROLLER, which is how the driver model (and a caller of OpenProtocolInformation)
// finds the children of a disk.
#include <cstring>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Handles.h"
#include "platform/core/Services.h"
#include "platform/storage/PartitionTables.h"
#include "platform/storage/StorageInternal.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/DiskIo.h"

namespace hosted::storage {
namespace {

// One partition as its handle shows it. The handle database is given the addresses of protocol and
// media and of the bytes in path, so a Child lives on the heap and is never copied or moved while
// its protocols are installed.
struct Child {
  EFI_BLOCK_IO_PROTOCOL protocol{};
  EFI_BLOCK_IO_MEDIA media{};
  EFI_HANDLE handle = nullptr;
  EFI_HANDLE disk = nullptr;
  // The whole disk's Block I/O, to which the Child functions pass their work; it must outlive the
  // child.
  EFI_BLOCK_IO_PROTOCOL* parent = nullptr;
  // The disk block that is the child's block 0.
  uint64_t start = 0;
  // Left unchanged after installation, because path.data() is also the interface pointer that
  // uninstalling has to name.
  Bytes path;  // terminated
};

// children owns each Child, while registry holds plain pointers that lead from a caller's This to
// its Child. A Child therefore leaves the registry before it is erased, or a late call would reach
// freed memory.
struct PartitionState {
  Driver driver;
  std::vector<std::unique_ptr<Child>> children;
  Registry<Child> registry;
};

PartitionState& S() {
  static PartitionState state;
  return state;
}

// The child's media follows the disk's: a medium taken away or changed shows through.
void Refresh(Child* c) {
  // LastBlock is not copied: it stays the partition's own, as MakeChild set it.
  const EFI_BLOCK_IO_MEDIA& disk = *c->parent->Media;
  c->media.MediaId = disk.MediaId;
  c->media.MediaPresent = disk.MediaPresent;
  c->media.ReadOnly = disk.ReadOnly;
}

// Resets the whole disk, since a partition has no device of its own.
EFI_STATUS EFIAPI ChildReset(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN Extended) {
  ServiceEntry entry("BlockIo.Reset", kActs);
  Child* c = S().registry.Find(This);
  return c ? c->parent->Reset(c->parent, Extended) : EFI_INVALID_PARAMETER;
}

// Lba counts from the partition's start. It is checked against the child's media, whose LastBlock
// is the partition's, and only then moved by start: with start 2048, block 10 is read from disk
// block 2058.
EFI_STATUS EFIAPI ChildRead(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID* Buffer) {
  ServiceEntry entry("BlockIo.ReadBlocks", kActs);
  Child* c = S().registry.Find(This);
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  // Must come before the check, which would otherwise compare MediaId with that of a medium
  // already replaced.
  Refresh(c);
  EFI_STATUS status = CheckBlockTransfer(c->media, MediaId, Lba, BufferSize, Buffer);
  // An empty transfer ends here with the result of the check and does not reach the disk.
  if (EFI_ERROR(status) || BufferSize == 0) return status;
  return c->parent->ReadBlocks(c->parent, MediaId, c->start + Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ChildWrite(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID* Buffer) {
  ServiceEntry entry("BlockIo.WriteBlocks", kActs);
  Child* c = S().registry.Find(This);
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  Refresh(c);
  // Tested ahead of the range and buffer, so a write to a read-only medium answers
  // EFI_WRITE_PROTECTED even when its other arguments are bad. An absent medium or an old MediaId
  // is left for CheckBlockTransfer to answer.
  if (c->media.MediaPresent && MediaId == c->media.MediaId && c->media.ReadOnly) return EFI_WRITE_PROTECTED;
  EFI_STATUS status = CheckBlockTransfer(c->media, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(status) || BufferSize == 0) return status;
  return c->parent->WriteBlocks(c->parent, MediaId, c->start + Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ChildFlush(EFI_BLOCK_IO_PROTOCOL* This) {
  ServiceEntry entry("BlockIo.FlushBlocks", kActs);
  Child* c = S().registry.Find(This);
  return c ? c->parent->FlushBlocks(c->parent) : EFI_INVALID_PARAMETER;
}

// The fields go in one by one in the order of the device path node, which has no padding: 4 + 8 +
// 8 = 20 bytes for a CD-ROM, and 16 + 1 + 1 more, 38 in all, for a hard drive.
Bytes PartitionNode(const Partition& p) {
  Bytes node;
  if (p.kind == Partition::ElTorito) {
    Bytes body;
    Put32(&body, p.number);
    Put64(&body, p.start);
    Put64(&body, p.blocks);
    AppendNode(&node, MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, body);
    return node;
  }
  Bytes body;
  Put32(&body, p.number);
  Put64(&body, p.start);
  Put64(&body, p.blocks);
  body.insert(body.end(), p.signature, p.signature + 16);
  body.push_back(p.mbrType);
  body.push_back(p.signatureType);
  AppendNode(&node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, body);
  return node;
}

const char* KindName(Partition::Kind kind) {
  switch (kind) {
    case Partition::Gpt: return "gpt";
    case Partition::Mbr: return "mbr";
    case Partition::ElTorito: return "el-torito";
  }
  return "?";
}

// Builds the child, registers it, installs its protocols and last links it to the disk. When
// either of the last two steps fails, the earlier ones are undone, so the caller can go on with
// the next partition.
EFI_STATUS MakeChild(EFI_HANDLE disk, EFI_BLOCK_IO_PROTOCOL* parent, const Bytes& diskPath, const Partition& p) {
  EFI_BOOT_SERVICES* bs = BootServices();
  auto c = std::make_unique<Child>();
  c->disk = disk;
  c->parent = parent;
  c->start = p.start;
  // Block size and the other properties come from the disk; the lines below replace what differs
  // for a partition.
  c->media = *parent->Media;
  c->media.LogicalPartition = TRUE;
  // Partition-relative: 100 blocks give 99 wherever the partition starts. blocks is at least 1, so
  // this does not wrap.
  c->media.LastBlock = p.blocks - 1;
  c->media.LowestAlignedLba = 0;
  c->protocol = EFI_BLOCK_IO_PROTOCOL{parent->Revision, &c->media, ChildReset, ChildRead, ChildWrite, ChildFlush};
  Bytes path = diskPath;
  Bytes node = PartitionNode(p);
  path.insert(path.end(), node.begin(), node.end());
  c->path = Terminated(std::move(path));
  // Stays valid after the move into children, which moves the owning pointer and not the Child.
  Child* raw = c.get();
  // Registered before installation, because a protocol can be called as soon as it is installed
  // and ChildRead would not find it yet.
  S().registry.Add(&raw->protocol, raw);
  S().children.push_back(std::move(c));
  // raw->handle is still null, which makes the call create a new handle and store it there.
  EFI_STATUS status = bs->InstallMultipleProtocolInterfaces(&raw->handle, &gEfiDevicePathProtocolGuid, raw->path.data(),
                                                            &gEfiBlockIoProtocolGuid, &raw->protocol, nullptr);
  if (!EFI_ERROR(status)) {
    VOID* diskIo = nullptr;
    // The agent handle here must be the one PartitionStop passes to CloseProtocol, or the open
    // would not be found again.
    status = bs->OpenProtocol(disk, &gEfiDiskIoProtocolGuid, &diskIo, S().driver.handle, raw->handle,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(status))
      bs->UninstallMultipleProtocolInterfaces(raw->handle, &gEfiDevicePathProtocolGuid, raw->path.data(),
                                              &gEfiBlockIoProtocolGuid, &raw->protocol, nullptr);
  }
  if (EFI_ERROR(status)) {
    // The erase below frees the Child, so raw must not be used after it.
    S().registry.Remove(&raw->protocol);
    std::erase_if(S().children, [raw](const std::unique_ptr<Child>& x) { return x.get() == raw; });
    return status;
  }
  LogEvent("storage.partition")
      .Num("handle", handles::Number(raw->handle))
      .Num("disk", handles::Number(disk))
      .Str("table", KindName(p.kind))
      .Num("number", p.number)
      .Num("start", static_cast<int64_t>(p.start))
      .Num("blocks", static_cast<int64_t>(p.blocks));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PartitionSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  ServiceEntry entry("PartitionDriver.Supported", Query(Controller));
  // A remaining path may be absent, at its end, or begin with a partition node; any other node
  // asks for a child this driver does not make.
  if (Remaining != nullptr && !IsDevicePathEndNode(Remaining) &&
      !(Remaining->Type == MEDIA_DEVICE_PATH &&
        (Remaining->SubType == MEDIA_HARDDRIVE_DP || Remaining->SubType == MEDIA_CDROM_DP)))
    return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES* bs = BootServices();
  VOID* iface = nullptr;
  // A trial open: it fails when a driver already holds Disk I/O, this one included, so a disk is
  // not started twice.
  EFI_STATUS status = bs->OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, &iface, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  // Supported has to leave the controller as it found it; Start opens it again.
  bs->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
  VOID* bio = nullptr;
  VOID* path = nullptr;
  if (EFI_ERROR(bs->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, &bio, This->DriverBindingHandle, Controller,
                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      EFI_ERROR(bs->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &path, This->DriverBindingHandle, Controller,
                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_UNSUPPORTED;
  // A partition is not searched for partitions of its own.
  return static_cast<EFI_BLOCK_IO_PROTOCOL*>(bio)->Media->LogicalPartition ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// Makes a child for every partition found, whatever remaining path is given. The BY_DRIVER open is
// kept while the driver manages the disk and is released by PartitionStop.
EFI_STATUS EFIAPI PartitionStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  ServiceEntry entry("PartitionDriver.Start", kActs);
  EFI_BOOT_SERVICES* bs = BootServices();
  VOID* iface = nullptr;
  EFI_STATUS status = bs->OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, &iface, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  auto* diskIo = static_cast<EFI_DISK_IO_PROTOCOL*>(iface);
  VOID* bio = nullptr;
  VOID* path = nullptr;
  bs->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, &bio, This->DriverBindingHandle, Controller,
                   EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  bs->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &path, This->DriverBindingHandle, Controller,
                   EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  auto* blockIo = static_cast<EFI_BLOCK_IO_PROTOCOL*>(bio);
  std::vector<Partition> found;
  if (blockIo != nullptr && path != nullptr && blockIo->Media->MediaPresent) {
    const EFI_BLOCK_IO_MEDIA& media = *blockIo->Media;
    // Disk I/O counts in bytes: with 512-byte blocks, 32 blocks at block 2 become 16384 bytes at
    // offset 1024.
    BlockReader read = [&](uint64_t lba, uint64_t count, uint8_t* out) {
      return !EFI_ERROR(diskIo->ReadDisk(diskIo, media.MediaId, lba * media.BlockSize, count * media.BlockSize, out));
    };
    found = FindPartitions(read, media.BlockSize, media.LastBlock);
  }
  Bytes diskPath = PathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path));
  size_t made = 0;
  // A partition whose child cannot be made is passed over, and the others still appear.
  for (const Partition& p : found)
    if (!EFI_ERROR(MakeChild(Controller, blockIo, diskPath, p))) ++made;
  // Without a child there is nothing to manage, so the disk is given back for other drivers.
  if (made == 0) {
    bs->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// The driver model calls this first with the children to destroy, then with none to release the
// disk itself.
EFI_STATUS EFIAPI PartitionStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                EFI_HANDLE* ChildHandleBuffer) {
  ServiceEntry entry("PartitionDriver.Stop", kActs);
  EFI_BOOT_SERVICES* bs = BootServices();
  if (NumberOfChildren == 0)
    return bs->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
  bool failed = false;
  for (UINTN i = 0; i < NumberOfChildren; ++i) {
    Child* c = nullptr;
    // Both handles must match, so a handle that is not a child of this disk counts as a failure
    // while the rest of the list is still worked through.
    for (const auto& x : S().children)
      if (x->handle == ChildHandleBuffer[i] && x->disk == Controller) c = x.get();
    if (c == nullptr) {
      failed = true;
      continue;
    }
    // Done while the child's handle still exists, since the handle disappears with its last
    // protocol and CloseProtocol has to name it.
    bs->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, c->handle);
    // Fails when a protocol is still in use, for instance by a driver that would not let go.
    EFI_STATUS status = bs->UninstallMultipleProtocolInterfaces(c->handle, &gEfiDevicePathProtocolGuid, c->path.data(),
                                                                &gEfiBlockIoProtocolGuid, &c->protocol, nullptr);
    if (EFI_ERROR(status)) {
      // The child stays: it keeps its place among the disk's children.
      VOID* diskIo = nullptr;
      bs->OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, &diskIo, This->DriverBindingHandle, c->handle,
                       EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      failed = true;
      continue;
    }
    // Reached only once the protocols are gone, so no caller can find them through the handle any
    // more.
    S().registry.Remove(&c->protocol);
    std::erase_if(S().children, [c](const std::unique_ptr<Child>& x) { return x.get() == c; });
  }
  return failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

}  // namespace

void InstallPartitionDriver() { InstallDriver(&S().driver, PartitionSupported, PartitionStart, PartitionStop, 0x10); }

// Frees the children without uninstalling their protocols, so it is for the end of a boot and not
// for stopping a disk.
void ResetPartitions() {
  S().children.clear();
  S().registry.Clear();
}

}  // namespace hosted::storage
