// Device paths, UEFI load options (Boot####, Driver####) and key options (Key####) as an OS or a
// board's firmware writes them, for the board's first-boot options and for tests:
//
//   tools::Bytes path = tools::DevicePathBuilder().PciRoot().Pci(0x11, 0).Sata(0)
//                           .HardDrive(1, 2048, 1048576, espGuid).File(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
//   tools::Bytes boot = tools::LoadOption(tools::kLoadOptionActive, u"Disk", path);
//   tools::Bytes key = tools::KeyOption(0, tools::Crc32(boot.data(), boot.size()), 0x0000, {{0x16, 0}});
#pragma once

#include <string_view>
#include <vector>

#include "tools/lib/Bytes.h"

namespace tools {

class DevicePathBuilder {
 public:
  DevicePathBuilder& PciRoot(uint32_t uid = 0);
  DevicePathBuilder& Pci(uint8_t device, uint8_t function);
  DevicePathBuilder& Sata(uint16_t port, uint16_t multiplierPort = 0xFFFF, uint16_t lun = 0);
  DevicePathBuilder& Nvme(uint32_t namespaceId, uint64_t eui64);
  DevicePathBuilder& Usb(uint8_t port, uint8_t interface = 0);
  DevicePathBuilder& UsbClass(uint16_t vendorId, uint16_t productId, uint8_t deviceClass, uint8_t subClass,
                              uint8_t protocol);
  DevicePathBuilder& UsbWwid(uint16_t interface, uint16_t vendorId, uint16_t productId, std::u16string_view serial);
  // GPT partition (signature: the partition's unique GUID) and MBR partition.
  DevicePathBuilder& HardDrive(uint32_t number, uint64_t start, uint64_t size, const EFI_GUID& signature);
  DevicePathBuilder& HardDriveMbr(uint32_t number, uint64_t start, uint64_t size, uint32_t signature);
  DevicePathBuilder& CdRom(uint32_t bootEntry, uint64_t start, uint64_t size);
  DevicePathBuilder& File(std::u16string_view path);  // NUL-terminated in the node
  DevicePathBuilder& FvFile(const EFI_GUID& name);
  DevicePathBuilder& Bbs(uint16_t deviceType, uint16_t statusFlag, std::string_view description);
  DevicePathBuilder& Node(uint8_t type, uint8_t subType, const Bytes& body);
  // The nodes and the end-entire node.
  Bytes Build() const;

 private:
  Bytes nodes_;
};

constexpr uint32_t kLoadOptionActive = 0x00000001;
constexpr uint32_t kLoadOptionForceReconnect = 0x00000002;
constexpr uint32_t kLoadOptionHidden = 0x00000008;

// Attributes, FilePathListLength, the NUL-terminated description, the path list, optional data.
Bytes LoadOption(uint32_t attributes, std::u16string_view description, const Bytes& filePathList,
                 const Bytes& optionalData = {});

// KeyData bits (EFI_BOOT_KEY_DATA): the shift keys that must be held; InputKeyCount (bits 30-31)
// comes from the keys given.
constexpr uint32_t kKeyShiftPressed = 1u << 8;
constexpr uint32_t kKeyControlPressed = 1u << 9;
constexpr uint32_t kKeyAltPressed = 1u << 10;
constexpr uint32_t kKeyLogoPressed = 1u << 11;
constexpr uint32_t kKeyMenuPressed = 1u << 12;
constexpr uint32_t kKeySysReqPressed = 1u << 13;

struct KeyInput {
  uint16_t scanCode = 0;
  char16_t unicodeChar = 0;
};
// Up to three keys (more throws std::invalid_argument).
Bytes KeyOption(uint32_t keyData, uint32_t bootOptionCrc, uint16_t bootOption, const std::vector<KeyInput>& keys);

}  // namespace tools
