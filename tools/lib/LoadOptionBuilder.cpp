#include "tools/lib/LoadOptionBuilder.h"

#include <stdexcept>

namespace tools {

DevicePathBuilder& DevicePathBuilder::Node(uint8_t type, uint8_t subType, const Bytes& body) {
  size_t length = 4 + body.size();
  if (length > 0xFFFF) throw std::length_error("device path node longer than 64 KiB");
  PutU8(nodes_, type);
  PutU8(nodes_, subType);
  PutU16(nodes_, static_cast<uint16_t>(length));
  PutBytes(nodes_, body);
  return *this;
}

DevicePathBuilder& DevicePathBuilder::PciRoot(uint32_t uid) {
  Bytes body;
  PutU32(body, 0x0A0341D0);  // EISA id of PNP0A03
  PutU32(body, uid);
  return Node(0x02, 0x01, body);
}

DevicePathBuilder& DevicePathBuilder::Pci(uint8_t device, uint8_t function) {
  return Node(0x01, 0x01, {function, device});
}

DevicePathBuilder& DevicePathBuilder::Sata(uint16_t port, uint16_t multiplierPort, uint16_t lun) {
  Bytes body;
  PutU16(body, port);
  PutU16(body, multiplierPort);
  PutU16(body, lun);
  return Node(0x03, 0x12, body);
}

DevicePathBuilder& DevicePathBuilder::Nvme(uint32_t namespaceId, uint64_t eui64) {
  Bytes body;
  PutU32(body, namespaceId);
  PutU64(body, eui64);
  return Node(0x03, 0x17, body);
}

DevicePathBuilder& DevicePathBuilder::Usb(uint8_t port, uint8_t interface) {
  return Node(0x03, 0x05, {port, interface});
}

DevicePathBuilder& DevicePathBuilder::UsbClass(uint16_t vendorId, uint16_t productId, uint8_t deviceClass,
                                               uint8_t subClass, uint8_t protocol) {
  Bytes body;
  PutU16(body, vendorId);
  PutU16(body, productId);
  PutU8(body, deviceClass);
  PutU8(body, subClass);
  PutU8(body, protocol);
  return Node(0x03, 0x0F, body);
}

DevicePathBuilder& DevicePathBuilder::UsbWwid(uint16_t interface, uint16_t vendorId, uint16_t productId,
                                              std::u16string_view serial) {
  Bytes body;
  PutU16(body, interface);
  PutU16(body, vendorId);
  PutU16(body, productId);
  for (char16_t c : serial) PutU16(body, c);
  return Node(0x03, 0x10, body);
}

DevicePathBuilder& DevicePathBuilder::HardDrive(uint32_t number, uint64_t start, uint64_t size,
                                                const EFI_GUID& signature) {
  Bytes body;
  PutU32(body, number);
  PutU64(body, start);
  PutU64(body, size);
  PutGuid(body, signature);
  PutU8(body, 0x02);  // GPT
  PutU8(body, 0x02);  // GUID signature
  return Node(0x04, 0x01, body);
}

DevicePathBuilder& DevicePathBuilder::HardDriveMbr(uint32_t number, uint64_t start, uint64_t size, uint32_t signature) {
  Bytes body;
  PutU32(body, number);
  PutU64(body, start);
  PutU64(body, size);
  PutU32(body, signature);
  body.resize(body.size() + 12, 0);
  PutU8(body, 0x01);  // PC-AT MBR
  PutU8(body, 0x01);  // MBR signature
  return Node(0x04, 0x01, body);
}

DevicePathBuilder& DevicePathBuilder::CdRom(uint32_t bootEntry, uint64_t start, uint64_t size) {
  Bytes body;
  PutU32(body, bootEntry);
  PutU64(body, start);
  PutU64(body, size);
  return Node(0x04, 0x02, body);
}

DevicePathBuilder& DevicePathBuilder::File(std::u16string_view path) {
  Bytes body;
  PutUtf16(body, path);
  return Node(0x04, 0x04, body);
}

DevicePathBuilder& DevicePathBuilder::FvFile(const EFI_GUID& name) {
  Bytes body;
  PutGuid(body, name);
  return Node(0x04, 0x06, body);
}

DevicePathBuilder& DevicePathBuilder::Bbs(uint16_t deviceType, uint16_t statusFlag, std::string_view description) {
  Bytes body;
  PutU16(body, deviceType);
  PutU16(body, statusFlag);
  PutAscii(body, description);
  return Node(0x05, 0x01, body);
}

Bytes DevicePathBuilder::Build() const {
  Bytes out = nodes_;
  out.insert(out.end(), {0x7F, 0xFF, 0x04, 0x00});
  return out;
}

Bytes LoadOption(uint32_t attributes, std::u16string_view description, const Bytes& filePathList,
                 const Bytes& optionalData) {
  if (filePathList.size() > 0xFFFF) throw std::length_error("FilePathListLength is 16 bits");
  Bytes out;
  PutU32(out, attributes);
  PutU16(out, static_cast<uint16_t>(filePathList.size()));
  PutUtf16(out, description);
  PutBytes(out, filePathList);
  PutBytes(out, optionalData);
  return out;
}

Bytes KeyOption(uint32_t keyData, uint32_t bootOptionCrc, uint16_t bootOption, const std::vector<KeyInput>& keys) {
  if (keys.size() > 3) throw std::invalid_argument("a key option holds at most three keys");
  Bytes out;
  PutU32(out, (keyData & 0x3FFFFFFFu) | static_cast<uint32_t>(keys.size()) << 30);
  PutU32(out, bootOptionCrc);
  PutU16(out, bootOption);
  for (const KeyInput& k : keys) {
    PutU16(out, k.scanCode);
    PutU16(out, k.unicodeChar);
  }
  return out;
}

}  // namespace tools
