// A board's storage device-list protocol with the exact raw layout the driver reads: the head
// link of a circular list at byte 88 of the interface, the send member at byte 176, and device
// records whose link sits 920 bytes into the record. It keeps every command block it receives.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "uefi/UefiSpec.h"

namespace fake {

class StorageDeviceList {
 public:
  struct Device {
    uint16_t Port = 0;      // 0xFFFF: no device
    uint8_t State = 0x40;   // bit 0x40: present
    uint16_t Features = 0;  // bit 1: software settings preservation supported, bit 2: already off
  };
  struct Received {
    size_t Device;  // index in the list given to the constructor
    std::array<uint8_t, 49> Block;
  };

  explicit StorageDeviceList(const std::vector<Device>& devices);
  ~StorageDeviceList();
  StorageDeviceList(const StorageDeviceList&) = delete;
  StorageDeviceList& operator=(const StorageDeviceList&) = delete;

  // Installs the interface on a new handle through the boot services.
  EFI_STATUS Install(EFI_BOOT_SERVICES* bs);
  EFI_HANDLE Handle() const { return handle_; }
  void* Interface() { return interface_.data(); }
  void* Record(size_t device) { return records_[device].get(); }

  const std::vector<Received>& Blocks() const { return received_; }

 private:
  static EFI_STATUS EFIAPI Send(void* device, void* block);

  std::vector<uint8_t> interface_;
  std::vector<std::unique_ptr<uint8_t[]>> records_;
  std::vector<Received> received_;
  EFI_HANDLE handle_ = nullptr;
  EFI_BOOT_SERVICES* bs_ = nullptr;
};

}  // namespace fake
