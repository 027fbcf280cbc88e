// Boot devices a test installs on the running platform in place of the board's storage drivers:
// handles with device paths and the protocols the boot manager asks them for (Block I/O, Simple
// File System, Disk Info, Disk I/O, USB I/O, PCI I/O, a driver's component name), a Legacy BIOS
// whose BBS table, drive information and LegacyBoot the test sets, and image services (LoadImage,
// StartImage, UnloadImage) that answer per device path and record every call.
//
// The objects own every interface and path they install; they must outlive the boot (members of
// a fixture derived from driverboot::DriverTest do).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/UsbIo.h"
#include "uefi/UefiSpec.h"

namespace fake {

using Bytes = std::vector<uint8_t>;

class BootDevices {
 public:
  BootDevices();
  ~BootDevices();
  BootDevices(const BootDevices&) = delete;
  BootDevices& operator=(const BootDevices&) = delete;

  // A new handle with this device path.
  EFI_HANDLE Add(const Bytes& path);
  // Block I/O with this media on the handle; its reads are counted.
  void AddBlockIo(EFI_HANDLE handle, bool partition, uint32_t blockSize = 512, uint64_t lastBlock = 0x1FFFFF,
                  bool mediaPresent = true);
  void AddFileSystem(EFI_HANDLE handle);
  void AddDiskIo(EFI_HANDLE handle);
  // Disk Info whose WhichIde answers (channel, device), or the status.
  void AddDiskInfo(EFI_HANDLE handle, uint32_t channel, uint32_t device, EFI_STATUS answer = EFI_SUCCESS);
  // PCI I/O whose configuration dword 0 reads ids (device id << 16 | vendor id).
  void AddPciIo(EFI_HANDLE handle, uint32_t ids);
  // USB I/O with this device descriptor and, for a non-zero StrSerialNumber, that serial number.
  void AddUsbIo(EFI_HANDLE handle, const EFI_USB_DEVICE_DESCRIPTOR& descriptor, const std::u16string& serial);
  // A driver that opens Protocol of Device by driver and Device's Protocol for each child by child
  // controller (a partition or bus driver).
  EFI_HANDLE AddDriver(EFI_HANDLE device, const EFI_GUID& protocol, const std::vector<EFI_HANDLE>& children);
  // The controller name Driver gives (Controller, Child) through Component Name 2.
  void NameController(EFI_HANDLE driver, EFI_HANDLE controller, EFI_HANDLE child, const std::u16string& name);

  unsigned BlockReads(EFI_HANDLE handle) const;

  struct Device;
  struct Driver;

 private:
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::unique_ptr<Driver>> drivers_;
};

// The Legacy BIOS protocol: GetBbsInfo hands out the table and drive information set here;
// LegacyBoot records the BBS device type it is asked to boot and answers bootStatus.
class LegacyBios {
 public:
  LegacyBios();
  ~LegacyBios();
  void Install();

  // A BBS entry: device type, the handle of its device, and the priority it starts with.
  void AddEntry(uint16_t deviceType, EFI_HANDLE device, uint16_t priority = 0xFFFE, uint32_t bus = 0,
                uint32_t deviceNumber = 0, uint32_t function = 0, uint8_t drive = 0);
  // The description pointer (segment, offset) of entry index.
  void SetDescription(size_t index, uint16_t segment, uint16_t offset);
  // Drive information records (kHddInfoSize bytes each); the IDENTIFY word 76 of one drive.
  void SetHddCount(size_t count);
  void SetIdentifyWord76(size_t record, bool slave, uint16_t value);
  uint16_t Priority(size_t index) const;

  EFI_LEGACY_BIOS_PROTOCOL protocol{};
  Bytes table;
  Bytes hddInfo;
  EFI_STATUS bbsStatus = EFI_SUCCESS;
  EFI_STATUS bootStatus = EFI_NOT_FOUND;
  std::vector<int> boots;  // BBS device type of each LegacyBoot (-1 for a null path)
  // The priorities as LegacyBoot found them, per call.
  std::vector<std::vector<uint16_t>> prioritiesAtBoot;
};

// Image services per device path. LoadImage answers the status set for the path's bytes
// (EFI_NOT_FOUND for others); EFI_SUCCESS and EFI_SECURITY_VIOLATION make an image handle with
// Loaded Image, as the standard has it. StartImage answers the image's start status.
class Images {
 public:
  struct Image {
    EFI_STATUS load = EFI_SUCCESS;
    EFI_STATUS start = EFI_SUCCESS;
    // Runs inside StartImage (a loader's own doing).
    std::function<void()> body;
  };
  struct Start {
    Bytes path;
    Bytes loadOptions;
    bool bootCurrentSet = false;
    uint16_t bootCurrent = 0;
  };

  Images();
  ~Images();
  // Replaces the boot services' image members for this boot.
  void Install();
  void Set(const Bytes& path, const Image& image);

  std::vector<Bytes> loads;    // every LoadImage path, in order
  std::vector<Start> starts;   // every StartImage
  std::vector<Bytes> unloads;  // the path of every image unloaded
  size_t LiveImages() const;   // loaded and neither started to its end nor unloaded

  struct Loaded;

 private:
  std::map<Bytes, Image> images_;
  std::vector<std::unique_ptr<Loaded>> loaded_;
  friend struct ImagesAccess;
};

// The device path of a handle, as bytes (empty without one).
Bytes PathOf(EFI_HANDLE handle);
// A path's bytes up to and with its end node.
Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL* path);

}  // namespace fake
