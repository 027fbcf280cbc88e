// The host-folder file system driver: on a medium or partition whose first block is a host-folder
// volume record it opens Disk I/O BY_DRIVER and installs Simple File System over the folder the
// record names, under VolumesRoot().
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Handles.h"
#include "platform/core/Services.h"
#include "platform/storage/HostFileSystem.h"
#include "platform/storage/StorageInternal.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/DiskIo.h"

namespace hosted::storage {
namespace {

// Eight characters count; the array's closing NUL is not compared.
constexpr char kSignature[] = "FWSIMHFS";
// The fields adjoin: the name fills bytes 16 to 79, the label 80 to 111, the serial starts at 112.
// Enlarging one means moving those after it. As Field insists on a NUL, a name has at most 63
// characters and a label 31.
constexpr size_t kNameOffset = 16, kNameSize = 64;
constexpr size_t kLabelOffset = 80, kLabelSize = 32;
constexpr size_t kSerialOffset = 112;

// A NUL-padded text field: the text, then only NULs.
bool Field(std::span<const uint8_t> block, size_t offset, size_t size, std::string* text) {
  // The caller must have checked that offset + size lies within the block. *text is assigned only
  // when the whole field is well formed.
  const uint8_t* begin = block.data() + offset;
  const uint8_t* end = std::find(begin, begin + size, 0);
  if (end == begin + size) return false;  // no room left for the terminator
  if (std::any_of(end, begin + size, [](uint8_t b) { return b != 0; })) return false;
  text->assign(begin, end);
  return true;
}

// Leaves out '/', so a name stays a single component of the host path.
bool NameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Ties a controller to the volume served on it, so that FsStop can find the volume by handle.
struct Mounted {
  EFI_HANDLE handle = nullptr;
  std::shared_ptr<HostVolume> volume;
};

// An entry in mounted is added at the end of a successful FsStart and removed by FsStop or
// ResetFileSystems.
struct FileSystemState {
  Driver driver;
  std::vector<Mounted> mounted;
};

FileSystemState& S() {
  static FileSystemState state;
  return state;
}

// The record on the medium behind the Disk I/O, if there is one.
bool ReadRecord(EFI_DISK_IO_PROTOCOL* diskIo, const EFI_BLOCK_IO_MEDIA& media, VolumeRecord* record) {
  // Checked before reading, so that a missing or too small medium counts as having no record.
  if (!media.MediaPresent || MediaBytes(media) < kVolumeRecordSize) return false;
  uint8_t block[kVolumeRecordSize];
  if (EFI_ERROR(diskIo->ReadDisk(diskIo, media.MediaId, 0, sizeof block, block))) return false;
  return ParseVolumeRecord(block, record);
}

// Opens Disk I/O BY_DRIVER and reads the record; the open stays on success when `keep` is set.
EFI_STATUS OpenVolumeRecord(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, bool keep, VolumeRecord* record,
                            EFI_BLOCK_IO_PROTOCOL** blockIo) {
  EFI_BOOT_SERVICES* bs = BootServices();
  VOID* diskIo = nullptr;
  // BY_DRIVER makes the claim on the controller exclusive among drivers. A refusal is returned
  // unchanged, so the caller can tell a controller already in use from one without a record.
  EFI_STATUS status = bs->OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, &diskIo, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  VOID* bio = nullptr;
  // A GET_PROTOCOL open takes no lasting claim, which is why only Disk I/O is closed below.
  status = bs->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, &bio, This->DriverBindingHandle, Controller,
                            EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // The order matters: bio is dereferenced only after its open succeeded.
  bool found = !EFI_ERROR(status) && ReadRecord(static_cast<EFI_DISK_IO_PROTOCOL*>(diskIo),
                                                *static_cast<EFI_BLOCK_IO_PROTOCOL*>(bio)->Media, record);
  // Without a record the claim is given up whatever `keep` says; with one it stays only for
  // FsStart, which must then close it on each of its failure paths.
  if (!found || !keep) bs->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
  if (!found) return EFI_UNSUPPORTED;
  *blockIo = static_cast<EFI_BLOCK_IO_PROTOCOL*>(bio);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FsSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  ServiceEntry entry("FileSystemDriver.Supported", Query(Controller));
  VolumeRecord record;
  EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
  // Runs the same open and read as FsStart but gives Disk I/O back, so asking leaves the
  // controller unclaimed.
  return OpenVolumeRecord(This, Controller, false, &record, &blockIo);
}

// Claims the controller, prepares the host folder, mounts it and publishes the protocol, in that
// order. Each failure after the claim undoes the steps already taken, except that a folder just
// made stays.
EFI_STATUS EFIAPI FsStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  ServiceEntry entry("FileSystemDriver.Start", kActs);
  VolumeRecord record;
  EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
  EFI_STATUS status = OpenVolumeRecord(This, Controller, true, &record, &blockIo);
  if (EFI_ERROR(status)) return status;
  EFI_BOOT_SERVICES* bs = BootServices();
  // With an empty root the paths below would begin at "/" on the host.
  if (VolumesRoot().empty()) {
    bs->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_DEVICE_ERROR;
  }
  VolumeSetup setup;
  setup.name = record.name;
  // A record named disk1 is served from the folder disk1 under the root. Its label file is
  // disk1.label beside that folder, not inside it, so it does not mix with the volume's files.
  setup.folder = VolumesRoot() + "/" + record.name;
  setup.labelFile = VolumesRoot() + "/" + record.name + ".label";
  setup.defaultLabel = record.label;
  setup.size = MediaBytes(*blockIo->Media);
  setup.readOnly = blockIo->Media->ReadOnly != FALSE;
  // A volume seen for the first time is an empty one.
  struct stat st;
  // lstat does not follow links, so a symbolic link under this name fails the directory test
  // below. The result of mkdir is not tested here; the second lstat decides whether a usable
  // folder exists.
  if (lstat(setup.folder.c_str(), &st) != 0) mkdir(setup.folder.c_str(), 0755);
  if (lstat(setup.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    LogEvent("storage.volume")
        .Num("handle", handles::Number(Controller))
        .Str("name", record.name)
        .Str("error", "no folder");
    bs->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_DEVICE_ERROR;
  }
  // Must come before the install, because the interface to publish is taken from the mounted
  // volume.
  std::shared_ptr<HostVolume> volume = MountHostVolume(setup);
  EFI_HANDLE handle = Controller;
  status = bs->InstallProtocolInterface(&handle, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE,
                                        FileSystemProtocol(*volume));
  if (EFI_ERROR(status)) {
    UnmountHostVolume(*volume);
    bs->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
    return status;
  }
  // Recorded only once the protocol is installed, so FsStop finds no half-started volume.
  S().mounted.push_back(Mounted{Controller, volume});
  VOID* path = nullptr;
  // Used for the log alone; path stays null when the handle has no device path, and the log then
  // gets an empty string.
  bs->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, &path);
  LogEvent("storage.volume")
      .Num("handle", handles::Number(Controller))
      .Str("name", record.name)
      .Str("path", path ? PathText(path) : std::string())
      .Bool("readOnly", setup.readOnly);
  return EFI_SUCCESS;
}

// Undoes FsStart in reverse: protocol, volume, then the claim on Disk I/O. A controller without an
// entry in mounted is refused.
EFI_STATUS EFIAPI FsStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
  ServiceEntry entry("FileSystemDriver.Stop", kActs);
  auto it = std::find_if(S().mounted.begin(), S().mounted.end(),
                         [Controller](const Mounted& m) { return m.handle == Controller; });
  if (it == S().mounted.end()) return EFI_DEVICE_ERROR;
  EFI_BOOT_SERVICES* bs = BootServices();
  EFI_STATUS status =
      bs->UninstallProtocolInterface(Controller, &gEfiSimpleFileSystemProtocolGuid, FileSystemProtocol(*it->volume));
  // The uninstall comes first because it can be refused; returning here leaves the volume mounted,
  // recorded and its Disk I/O open, so a later stop can try again.
  if (EFI_ERROR(status)) return status;
  // Files still open on it stay valid pointers and answer that the medium is gone.
  UnmountHostVolume(*it->volume);
  // Erasing invalidates `it` and drops this reference to the volume, so it has to follow the
  // unmount.
  S().mounted.erase(it);
  bs->CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

}  // namespace

// Accepts a block only when signature, version bytes, end marker and text fields all hold. It
// builds the result apart and leaves *record untouched on failure.
bool ParseVolumeRecord(std::span<const uint8_t> block, VolumeRecord* record) {
  // All fixed offsets below rely on this length check.
  if (block.size() < kVolumeRecordSize) return false;
  if (std::memcmp(block.data() + 3, kSignature, 8) != 0 || block[11] != 1 || block[12] != 0) return false;
  if (block[510] != 0x55 || block[511] != 0xAA) return false;
  VolumeRecord out;
  if (!Field(block, kNameOffset, kNameSize, &out.name) || !Field(block, kLabelOffset, kLabelSize, &out.label))
    return false;
  // The name becomes a host folder name: nothing that could climb out of the volumes folder.
  if (out.name.empty() || out.name[0] == '.' || !std::all_of(out.name.begin(), out.name.end(), NameCharacter))
    return false;
  // An empty label passes, unlike an empty name. Bytes from 0x80 up fail whether char is signed or
  // not: they are either negative or above 0x7F.
  if (!std::all_of(out.label.begin(), out.label.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return false;
  // Copied in the host's byte order; memcpy avoids any need for alignment.
  std::memcpy(&out.serial, block.data() + kSerialOffset, sizeof out.serial);
  *record = std::move(out);
  return true;
}

// The Driver lives in the static state, so it outlasts this call.
void InstallFileSystemDriver() { InstallDriver(&S().driver, FsSupported, FsStart, FsStop, 0x10); }

// Drops this file's references before the host volumes are reset. Unlike FsStop it neither
// uninstalls protocols nor closes Disk I/O, and it leaves the Driver in place.
void ResetFileSystems() {
  S().mounted.clear();
  ResetHostVolumes();
}

}  // namespace hosted::storage
