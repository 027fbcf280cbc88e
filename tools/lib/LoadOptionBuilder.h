// Device paths, UEFI load options (Boot####, Driver####) and key options (Key####) as an OS or a
// board's firmware writes them, for the board's first-boot options and for tests:
//
//   tools::Bytes path = tools::DevicePathBuilder().PciRoot().Pci(0x11, 0).Sata(0)
//                           .HardDrive(1, 2048, 1048576, espGuid).File(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
//   tools::Bytes boot = tools::LoadOption(tools::kLoadOptionActive, u"Disk", path);
//   tools::Bytes key = tools::KeyOption(0, tools::Crc32(boot.data(), boot.size()), 0x0000, {{0x16, 0}});
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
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

// The same nodes as single values, for tests and fuzz seeds that lay paths out node by node:
//   tools::dp::Path({tools::dp::Pci(0x1F, 2), tools::dp::Sata(0, 0xFFFF, 0)})
namespace tools::dp {

// A node of any kind: type, subtype, then the body (the length is filled in).
Bytes Node(uint8_t type, uint8_t subType, const Bytes& body);
// The end-entire node.
Bytes End();
// The nodes one after the other and an end node.
Bytes Path(std::initializer_list<Bytes> nodes);

Bytes Pci(uint8_t device, uint8_t function);
Bytes Acpi(uint32_t hid, uint32_t uid);
Bytes Atapi(uint8_t primarySecondary, uint8_t slaveMaster, uint16_t lun);
Bytes Scsi(uint16_t target, uint16_t lun);
Bytes Usb(uint8_t parentPort, uint8_t interface);
Bytes UsbClass(uint16_t vendor, uint16_t product, uint8_t deviceClass, uint8_t subClass, uint8_t protocol);
Bytes UsbWwid(uint16_t interface, uint16_t vendor, uint16_t product, std::u16string_view serial);
Bytes Sata(uint16_t hbaPort, uint16_t multiplierPort, uint16_t lun);
Bytes Nvme(uint32_t namespaceId, uint64_t eui);
Bytes Mac(const Bytes& address, uint8_t interfaceType);
Bytes Ipv4(uint16_t localPort);
Bytes LogicalUnit(uint8_t lun);
// A hard-drive (partition) node: GPT signature type 2 with a 16-byte signature.
Bytes HardDrive(uint32_t partition, uint64_t start, uint64_t size, const std::array<uint8_t, 16>& signature,
                uint8_t signatureType = 2, uint8_t mbrType = 2);
Bytes File(std::u16string_view name);
Bytes FvFile(const EFI_GUID& file);
// A BBS node (type 5/1) with its device type, status flags and ASCII description.
Bytes Bbs(uint16_t deviceType, uint16_t status = 0, std::string_view description = "");
// The board's BBS disk node (5/9): bus, device, function, then a 64-bit drive number.
Bytes BoardDrive(uint8_t bus, uint8_t device, uint8_t function, uint64_t drive);

}  // namespace tools::dp
