#include "tools/lib/LoadOptionBuilder.h"

namespace tools::dp {

Bytes Node(uint8_t type, uint8_t subType, const Bytes& body) {
  Bytes node = {type, subType};
  PutU16(node, static_cast<uint16_t>(4 + body.size()));
  PutBytes(node, body);
  return node;
}

Bytes End() { return {0x7F, 0xFF, 4, 0}; }

Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes path;
  for (const Bytes& node : nodes) PutBytes(path, node);
  PutBytes(path, End());
  return path;
}

Bytes Pci(uint8_t device, uint8_t function) { return Node(0x01, 0x01, {function, device}); }

Bytes Acpi(uint32_t hid, uint32_t uid) {
  Bytes body;
  PutU32(body, hid);
  PutU32(body, uid);
  return Node(0x02, 0x01, body);
}

Bytes Atapi(uint8_t primarySecondary, uint8_t slaveMaster, uint16_t lun) {
  Bytes body = {primarySecondary, slaveMaster};
  PutU16(body, lun);
  return Node(0x03, 0x01, body);
}

Bytes Scsi(uint16_t target, uint16_t lun) {
  Bytes body;
  PutU16(body, target);
  PutU16(body, lun);
  return Node(0x03, 0x02, body);
}

Bytes Usb(uint8_t parentPort, uint8_t interface) { return Node(0x03, 0x05, {parentPort, interface}); }

Bytes UsbClass(uint16_t vendor, uint16_t product, uint8_t deviceClass, uint8_t subClass, uint8_t protocol) {
  Bytes body;
  PutU16(body, vendor);
  PutU16(body, product);
  body.insert(body.end(), {deviceClass, subClass, protocol});
  return Node(0x03, 0x0F, body);
}

Bytes UsbWwid(uint16_t interface, uint16_t vendor, uint16_t product, std::u16string_view serial) {
  Bytes body;
  PutU16(body, interface);
  PutU16(body, vendor);
  PutU16(body, product);
  for (char16_t c : serial) PutU16(body, c);
  return Node(0x03, 0x10, body);
}

Bytes Sata(uint16_t hbaPort, uint16_t multiplierPort, uint16_t lun) {
  Bytes body;
  PutU16(body, hbaPort);
  PutU16(body, multiplierPort);
  PutU16(body, lun);
  return Node(0x03, 0x12, body);
}

Bytes Nvme(uint32_t namespaceId, uint64_t eui) {
  Bytes body;
  PutU32(body, namespaceId);
  PutU64(body, eui);
  return Node(0x03, 0x17, body);
}

Bytes Mac(const Bytes& address, uint8_t interfaceType) {
  Bytes body(32, 0);
  for (size_t i = 0; i < address.size() && i < body.size(); i++) body[i] = address[i];
  body.push_back(interfaceType);
  return Node(0x03, 0x0B, body);
}

Bytes Ipv4(uint16_t localPort) {
  Bytes body(8, 0);  // local and remote address
  PutU16(body, localPort);
  PutU16(body, 0);    // remote port
  PutU16(body, 6);    // protocol
  body.push_back(0);  // static address
  return Node(0x03, 0x0C, body);
}

Bytes LogicalUnit(uint8_t lun) { return Node(0x03, 0x11, {lun}); }

Bytes HardDrive(uint32_t partition, uint64_t start, uint64_t size, const std::array<uint8_t, 16>& signature,
                uint8_t signatureType, uint8_t mbrType) {
  Bytes body;
  PutU32(body, partition);
  PutU64(body, start);
  PutU64(body, size);
  body.insert(body.end(), signature.begin(), signature.end());
  body.push_back(mbrType);
  body.push_back(signatureType);
  return Node(0x04, 0x01, body);
}

Bytes File(std::u16string_view name) {
  Bytes body;
  PutUtf16(body, name);
  return Node(0x04, 0x04, body);
}

Bytes FvFile(const EFI_GUID& file) { return Node(0x04, 0x06, GuidBytes(file)); }

Bytes Bbs(uint16_t deviceType, uint16_t status, std::string_view description) {
  Bytes body;
  PutU16(body, deviceType);
  PutU16(body, status);
  PutAscii(body, description);
  return Node(0x05, 0x01, body);
}

Bytes BoardDrive(uint8_t bus, uint8_t device, uint8_t function, uint64_t drive) {
  Bytes body = {bus, device, function};
  PutU64(body, drive);
  return Node(0x05, 0x09, body);
}

}  // namespace tools::dp

namespace tools {

Bytes LoadOption(uint32_t attributes, std::u16string_view description, const Bytes& filePathList,
                 const Bytes& optionalData) {
  Bytes option;
  PutU32(option, attributes);
  PutU16(option, static_cast<uint16_t>(filePathList.size()));
  PutUtf16(option, description);
  PutBytes(option, filePathList);
  PutBytes(option, optionalData);
  return option;
}

Bytes KeyOption(uint32_t keyData, uint32_t bootOptionCrc, uint16_t bootOption,
                const std::vector<std::pair<uint16_t, uint16_t>>& keys) {
  Bytes option;
  PutU32(option, (keyData & 0x3FFFFFFF) | static_cast<uint32_t>(keys.size() & 3) << 30);
  PutU32(option, bootOptionCrc);
  PutU16(option, bootOption);
  for (const auto& [scan, character] : keys) {
    PutU16(option, scan);
    PutU16(option, character);
  }
  return option;
}

}  // namespace tools
