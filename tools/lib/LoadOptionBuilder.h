// Device paths, load options (Boot####, Driver####) and key options (Key####) as the UEFI
// standard lays them out, for the board's seeded options, tests and fuzz seeds.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/lib/Bytes.h"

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

namespace tools {

// EFI_LOAD_OPTION: attributes, FilePathListLength, the description with its NUL, the path list,
// the optional data.
Bytes LoadOption(uint32_t attributes, std::u16string_view description, const Bytes& filePathList,
                 const Bytes& optionalData = {});

// EFI_KEY_OPTION: KeyData (the shift bits; the input key count is filled into bits 30..31 from the
// keys), the boot option's CRC-32, the option number, then {scan code, character} per key.
Bytes KeyOption(uint32_t keyData, uint32_t bootOptionCrc, uint16_t bootOption,
                const std::vector<std::pair<uint16_t, uint16_t>>& keys);

}  // namespace tools
