#include "board/BootDevices.h"

#include "board/Board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/core/EventLog.h"
#include "platform/core/Text.h"
#include "platform/storage/Storage.h"
#include "platform/variables/VariableStore.h"
#include "tools/lib/Crc32.h"
#include "tools/lib/DiskImageBuilder.h"
#include "tools/lib/LoadOptionBuilder.h"
#include "uefi/Guids.h"

namespace board {
namespace {

using hosted::storage::Drive;
using hosted::storage::Medium;
using namespace devices;

constexpr uint64_t kGiB = 1ULL << 30;
constexpr uint32_t kNvAccess =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

std::shared_ptr<Medium> MediumOf(const tools::DiskImage& image) {
  auto medium = std::make_shared<Medium>(image.blockSize, image.blocks);
  for (const auto& [offset, bytes] : image.runs) medium->Put(offset, std::span<const uint8_t>(bytes));
  return medium;
}

// A GPT disk whose first partition is an EFI system partition holding the named volume; more
// partitions follow without a file system.
std::shared_ptr<Medium> GptDisk(uint64_t bytes, const EFI_GUID& diskGuid, const char* volume, const char* label,
                                const EFI_GUID& espGuid, const EFI_GUID* dataGuid, uint32_t serial) {
  tools::DiskImage disk(512, bytes / 512);
  std::vector<tools::GptPartitionSpec> parts;
  if (volume != nullptr)
    parts.push_back({tools::kGptEspType, espGuid, kEspStart, kEspStart + kEspBlocks - 1, 0, u"EFI system partition"});
  if (dataGuid != nullptr) {
    uint64_t first = volume != nullptr ? kEspStart + kEspBlocks : kEspStart;
    parts.push_back({tools::kGptLinuxDataType, *dataGuid, first, tools::GptLastUsable(disk), 0, u"data"});
  }
  tools::WriteGpt(disk, diskGuid, parts);
  if (volume != nullptr) disk.PutBlock(kEspStart, tools::HostFolderVolumeRecord(volume, label, serial));
  return MediumOf(disk);
}

std::shared_ptr<Medium> UsbStickMedium() {
  tools::DiskImage disk(512, 8 * kGiB / 512);
  const uint32_t first = 2048;
  tools::WriteMbr(disk, kUsbDiskSignature, {{0x0C, first, static_cast<uint32_t>(disk.blocks - first), true}});
  disk.PutBlock(first, tools::HostFolderVolumeRecord(kUsbVolume, "BOOTSTICK", 0x0B5710C4));
  return MediumOf(disk);
}

std::shared_ptr<Medium> DiscMedium() {
  tools::DiskImage disc(2048, 358400);  // 700 MiB
  const uint32_t image = 32;
  tools::WriteElTorito(disc, 19, {{image, 32768}});  // a 16 MiB boot image
  disc.PutBlock(image, tools::HostFolderVolumeRecord(kCdVolume, "FWSIM_CD", 0x0CD0CD01));
  return MediumOf(disc);
}

Drive Disk(const char* model, const char* serial, std::shared_ptr<Medium> medium) {
  Drive d;
  d.model = model;
  d.serial = serial;
  d.medium = std::move(medium);
  return d;
}

// The drive a port of the board's description holds: the built-in medium of ports 0-2 (the OS
// disk, the failing disk, the disc) unless the description gives a size, then a blank one.
Drive SataDrive(const DriveDescription& d) {
  std::shared_ptr<Medium> medium;
  if (d.sizeGb != 0) {
    uint32_t block = d.atapi ? 2048 : 512;
    medium = std::make_shared<Medium>(block, d.sizeGb * 1'000'000'000ULL / block);
  } else if (d.port == 0) {
    medium = GptDisk(64 * kGiB, kOsDiskGuid, kOsVolume, "ESP", kOsDiskEspGuid, &kOsDiskDataGuid, 0x05D15C01);
  } else if (d.port == 1) {
    medium = GptDisk(500'000'000'000ULL / 512 * 512, kBrokenDiskGuid, kBrokenVolume, "ESP", kBrokenDiskEspGuid, nullptr,
                     0x0B0E0B0E);
  } else {
    medium = DiscMedium();
  }
  Drive drive = Disk(d.model.c_str(), d.serial.c_str(), std::move(medium));
  drive.solidState = d.port != 1 || d.sizeGb != 0;
  if (d.atapi) {
    drive.atapi = true;
    drive.removable = true;
    drive.readOnly = true;
  }
  drive.identify = d.identify;
  return drive;
}

// How many more bytes the next copy of a volume's defaults may write, as a full disk would have it.
struct CopyFault {
  bool armed = false;
  uintmax_t bytes = 0;
};

CopyFault& NextCopyFault() {
  static CopyFault fault;
  return fault;
}

// Writes the file source to target (a new file) and flushes it to disk; *budget, when not null,
// is the room left on the disk and shrinks by what is written.
bool CopyFile(const std::filesystem::path& source, const std::filesystem::path& target, uintmax_t* budget,
              std::error_code& error) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error.assign(errno, std::generic_category());
    return false;
  }
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    error.assign(errno, std::generic_category());
    close(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) ok = false, error.assign(errno, std::generic_category());
      break;
    }
    size_t want = static_cast<size_t>(n);
    if (budget && want > *budget) want = static_cast<size_t>(*budget);
    for (size_t done = 0; ok && done < want;) {
      ssize_t w = write(out, buffer + done, want - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false, error.assign(w < 0 ? errno : EIO, std::generic_category());
      if (w > 0) done += static_cast<size_t>(w);
    }
    if (ok && budget) *budget -= want;
    if (ok && want < static_cast<size_t>(n)) ok = false, error.assign(ENOSPC, std::generic_category());
    if (!ok) break;
  }
  if (ok && fsync(out) != 0) ok = false, error.assign(errno, std::generic_category());
  if (close(out) != 0 && ok) ok = false, error.assign(errno, std::generic_category());
  close(in);
  return ok;
}

// Flushes a folder's entries to disk.
void SyncFolder(const std::filesystem::path& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Copies the folder source to target (a new folder), file by file, everything on disk when it
// returns true.
bool CopyFolder(const std::filesystem::path& source, const std::filesystem::path& target, uintmax_t* budget,
                std::error_code& error) {
  if (!std::filesystem::create_directory(target, error)) {
    if (!error) error = std::make_error_code(std::errc::file_exists);
    return false;
  }
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(source, error)) {
    std::filesystem::path to = target / entry.path().filename();
    if (entry.is_directory(error)) {
      if (!CopyFolder(entry.path(), to, budget, error)) return false;
    } else if (entry.is_regular_file(error)) {
      if (!CopyFile(entry.path(), to, budget, error)) return false;
    }
    if (error) return false;
  }
  if (error) return false;
  SyncFolder(target);
  return true;
}

// The build's default content of each volume that has none yet in the volumes folder. The copy
// is made under NAME.copying and renamed to NAME when it is whole, so that a full disk or a kill
// never leaves NAME with half of its files; a NAME.copying found at the start of a boot is such a
// cut copy, made again from the start.
void MakeVolumes() {
  namespace fs = std::filesystem;
  const std::string root = hosted::storage::VolumesRoot();
  if (root.empty()) return;
  for (const char* name : {kUsbVolume, kOsVolume, kBrokenVolume, kCdVolume}) {
    fs::path target = fs::path(root) / name, partial = fs::path(root) / (std::string(name) + ".copying");
    std::error_code error;
    if (fs::exists(fs::symlink_status(partial, error))) {
      fs::remove_all(partial, error);
      // While the copy was missing the file system driver made NAME as an empty volume; that one
      // holds nothing to keep (a NAME that holds files stays as it is).
      std::error_code ignored;
      if (!error && fs::is_directory(fs::symlink_status(target, ignored)) && fs::is_empty(target, ignored))
        fs::remove(target, error);
      if (error) {
        hosted::LogEvent("board.volume").Str("name", name).Str("error", "cut copy not removed: " + error.message());
        continue;
      }
    }
    if (fs::exists(fs::symlink_status(target, error))) continue;
    fs::path source = fs::path(DefaultVolumesPath()) / name;
    if (fs::is_directory(source, error)) {
      CopyFault fault = NextCopyFault();
      NextCopyFault() = {};
      if (CopyFolder(source, partial, fault.armed ? &fault.bytes : nullptr, error)) fs::rename(partial, target, error);
      SyncFolder(root);
      if (error) {
        // Frees what the cut copy took; the empty folder left marks the copy for the next boot.
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        fs::create_directory(partial, ignored);
      }
    } else {
      fs::create_directories(target, error);
    }
    hosted::LogEvent("board.volume").Str("name", name).Str("made", error ? error.message() : "from defaults");
  }
}

bool IsBootOptionName(const std::u16string& name) {
  if (name.size() != 8 || name.compare(0, 4, u"Boot") != 0) return false;
  for (size_t i = 4; i < 8; ++i) {
    char16_t c = name[i];
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
  }
  return true;
}

}  // namespace

std::string DefaultVolumesPath() {
#ifdef FWSETUP_BOARD_VOLUMES
  return FWSETUP_BOARD_VOLUMES;
#else
  return "board-volumes";
#endif
}

void FailNextVolumeCopy(uintmax_t bytesWritten) { NextCopyFault() = {true, bytesWritten}; }

void InstallBootDevices() {
  namespace storage = hosted::storage;
  storage::InstallDrivers();

  EFI_HANDLE sata = storage::AddPciFunction({{0, 0x11, 0}}, 0x1022, 0x7901, storage::kPciClassAhci);
  std::vector<storage::SataPort> ports;
  for (const DriveDescription& d : InstalledBoard().hardware.drives)
    if (d.present) ports.push_back({d.port, SataDrive(d)});
  storage::AttachSata(sata, std::move(ports));

  storage::AddPciFunction({{0, 0x01, 2}}, 0x1022, 0x1483, storage::kPciClassBridge);
  EFI_HANDLE nvme = storage::AddPciFunction({{0, 0x01, 2}, {1, 0, 0}}, 0xF0E5, 0x0001, storage::kPciClassNvme);
  storage::AttachNvme(nvme, {{1, kNvmeEui64,
                              Disk("FWSIM NVMe 128GB", "FN128G00000004",
                                   GptDisk(128 * kGiB, kNvmeDiskGuid, nullptr, nullptr, {}, &kNvmeDataGuid, 0))}});

  EFI_HANDLE xhci = storage::AddPciFunction({{0, 0x10, 0}}, 0x1022, 0x7914, storage::kPciClassXhci);
  storage::UsbStick stick;
  stick.port = 3;
  stick.vendorId = kUsbVendorId;
  stick.productId = kUsbProductId;
  stick.manufacturer = u"FWSIM";
  stick.product = u"Boot Stick";
  stick.serial = kUsbSerial;
  stick.drive = Disk("Boot Stick", "0123456789AB", UsbStickMedium());
  stick.drive.removable = true;
  storage::AttachUsb(xhci, {stick});

  MakeVolumes();
}

void SeedBootOptions() {
  using hosted::variables::Seed;
  for (const hosted::variables::Variable& v : hosted::variables::List())
    if (v.guid == gEfiGlobalVariableGuid && (v.name == u"BootOrder" || IsBootOptionName(v.name))) return;

  const tools::Bytes osLoader = tools::DevicePathBuilder()
                                    .HardDrive(1, kEspStart, kEspBlocks, kOsDiskEspGuid)
                                    .File(u"\\EFI\\TESTOS\\LOADER.EFI")
                                    .Build();
  const tools::Bytes stick = tools::DevicePathBuilder().UsbWwid(0, kUsbVendorId, kUsbProductId, kUsbSerial).Build();
  const tools::Bytes broken = tools::DevicePathBuilder()
                                  .PciRoot()
                                  .Pci(0x11, 0)
                                  .Sata(1)
                                  .HardDrive(1, kEspStart, kEspBlocks, kBrokenDiskEspGuid)
                                  .File(u"\\EFI\\BOOT\\BOOTX64.EFI")
                                  .Build();
  const tools::Bytes nvme = tools::DevicePathBuilder().PciRoot().Pci(0x01, 2).Pci(0, 0).Nvme(1, kNvmeEui64).Build();
  const std::vector<tools::Bytes> options = {
      tools::LoadOption(tools::kLoadOptionActive, u"TestOS", osLoader),
      tools::LoadOption(tools::kLoadOptionActive, u"UEFI: Boot Stick", stick),
      tools::LoadOption(tools::kLoadOptionActive, u"UEFI: FWSIM HDD 500GB", broken),
      tools::LoadOption(tools::kLoadOptionActive, u"UEFI: FWSIM NVMe 128GB", nvme),
  };
  tools::Bytes order;
  for (size_t n = 0; n < options.size(); ++n) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string name = u"Boot";
    for (int shift = 12; shift >= 0; shift -= 4) name.push_back(kHex[(n >> shift) & 0xF]);
    Seed(gEfiGlobalVariableGuid, name, kNvAccess, options[n]);
    tools::PutU16(order, static_cast<uint16_t>(n));
  }
  Seed(gEfiGlobalVariableGuid, u"BootOrder", kNvAccess, order);
  // F12 boots the USB stick (the key option names the option's CRC, as the standard has it).
  constexpr uint16_t kScanF12 = 0x16;
  const tools::Bytes& target = options[1];
  Seed(gEfiGlobalVariableGuid, u"Key0000", kNvAccess,
       tools::KeyOption(0, tools::Crc32(target.data(), target.size()), 0x0001, {{kScanF12, 0}}));
  hosted::LogEvent("board.seed").Num("bootOptions", static_cast<int64_t>(options.size())).Num("keyOptions", 1);
}

}  // namespace board
