// Storage of the hosted platform: simulated disks behind simulated controllers, and the ordinary
// UEFI drivers of the driver model that a board's firmware carries for them.
//
// The chain a connect walks (each step a Driver Binding driver opening the protocol below BY_DRIVER
// and its children's BY_CHILD_CONTROLLER):
//   PCI function (PCI I/O, the board adds it)
//     -> SATA (AHCI) driver: a child per port, Block I/O + Disk Info, .../Sata(port,0xFFFF,0)
//     -> NVMe driver: a child per namespace, Block I/O + Disk Info, .../NVMe(nsid,EUI-64)
//     -> USB host driver: a child per device, USB I/O, .../USB(port,0)
//          -> USB mass-storage driver: Block I/O + Disk Info on the USB I/O handle
//   Block I/O -> Disk I/O driver: Disk I/O on the same handle
//   Disk I/O  -> partition driver: a child per GPT, MBR or El Torito entry, .../HD(...) or CDROM(...)
//   Disk I/O  -> host-folder file system driver: Simple File System, when the medium's first block
//                is a host-folder volume record naming a folder under VolumesRoot()
//
// A medium is a sparse set of blocks in memory: what the board writes into it (partition tables,
// volume records) and what callers write during the boot; it is made afresh at every boot. Files
// live in host folders, which outlast the boot when the platform has a state folder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "uefi/UefiSpec.h"

namespace hosted::storage {

// ---- the module --------------------------------------------------------------------------------
// Forgets every controller, medium, volume and open file of the last boot; removes the temporary
// volumes folder of a boot without a state folder. PlatformStart and PlatformStop call it.
void Reset();

// Where the host folders of the volumes live: <state>/volumes, or a temporary folder made for this
// boot when the platform has no state folder. Made on first use.
std::string VolumesRoot();

// Installs the drivers above, each on a handle of its own. A second call in the same boot does
// nothing.
void InstallDrivers();

// ---- media -------------------------------------------------------------------------------------
// The bytes of a simulated medium, in blocks of one size; blocks never written read as zeros.
class Medium {
 public:
  Medium(uint32_t blockSize, uint64_t blocks);
  uint32_t BlockSize() const { return blockSize_; }
  uint64_t Blocks() const { return blocks_; }
  // Whole blocks; the range must lie on the medium.
  void Read(uint64_t lba, uint64_t count, uint8_t* out) const;
  void Write(uint64_t lba, uint64_t count, const uint8_t* in);
  // Bytes at any offset (the board's content); false when they do not fit on the medium.
  bool Put(uint64_t offset, std::span<const uint8_t> bytes);

 private:
  uint32_t blockSize_;
  uint64_t blocks_;
  std::map<uint64_t, std::vector<uint8_t>> written_;
};

// What a drive tells about itself (IDENTIFY, INQUIRY and string descriptors carry it).
struct Drive {
  std::string model;
  std::string serial;
  std::string firmware = "1.0";
  std::shared_ptr<Medium> medium;  // null: no medium (an empty optical drive)
  bool removable = false;
  bool readOnly = false;
  bool solidState = true;         // IDENTIFY word 217
  bool atapi = false;             // SATA only: an optical drive answering IDENTIFY PACKET DEVICE
  std::vector<uint8_t> identify;  // SATA only: IDENTIFY data in place of what the fields above make
};

// ---- controllers -------------------------------------------------------------------------------
struct PciAddress {
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
};

// PCI class codes (base << 16 | sub-class << 8 | programming interface).
constexpr uint32_t kPciClassAhci = 0x010601;
constexpr uint32_t kPciClassNvme = 0x010802;
constexpr uint32_t kPciClassXhci = 0x0C0330;
constexpr uint32_t kPciClassBridge = 0x060400;

// Makes a PCI function present in the chipset's configuration space with its identifiers and class
// code, and gives it a handle with PCI I/O and its device path, as the PCI bus driver leaves it
// before boot-device selection. `path` holds the functions from the root down: every entry but the
// last is a bridge already added (a bridge's secondary bus is the next entry's bus); the path is
// PciRoot(0) and one Pci(device,function) node per entry. Null when an entry before the last is
// not a bridge added before.
EFI_HANDLE AddPciFunction(const std::vector<PciAddress>& path, uint16_t vendorId, uint16_t deviceId,
                          uint32_t classCode);

struct SataPort {
  uint16_t port = 0;
  Drive drive;
};
// The drives behind an AHCI function added before (class kPciClassAhci).
void AttachSata(EFI_HANDLE pciFunction, std::vector<SataPort> ports);

struct NvmeNamespace {
  uint32_t id = 1;
  uint64_t eui64 = 0;
  Drive drive;
};
void AttachNvme(EFI_HANDLE pciFunction, std::vector<NvmeNamespace> namespaces);

// A USB mass-storage device (bulk-only SCSI) on a root-hub port of an xHCI function.
struct UsbStick {
  uint8_t port = 1;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t release = 0x0100;  // bcdDevice
  std::u16string manufacturer;
  std::u16string product;
  std::u16string serial;  // empty: the device has no serial-number string
  std::vector<uint16_t> languages{0x0409};
  Drive drive;
};
void AttachUsb(EFI_HANDLE pciFunction, std::vector<UsbStick> devices);

// ---- host-folder volumes -------------------------------------------------------------------------
// The first block of a host-folder volume: what the file system driver recognises. Layout (bytes):
//   3..10 "FWSIMHFS", 11..12 version 1, 16..79 the folder name (1-63 of A-Z a-z 0-9 . _ -, not
//   starting with '.', NUL-padded), 80..111 the default label (printable ASCII, NUL-padded),
//   112..115 the volume serial, 510..511 0x55 0xAA.
struct VolumeRecord {
  std::string name;
  std::string label;
  uint32_t serial = 0;
};
constexpr size_t kVolumeRecordSize = 512;
// False for anything but a well-formed record (the bytes come from the medium).
bool ParseVolumeRecord(std::span<const uint8_t> block, VolumeRecord* record);

}  // namespace hosted::storage
