/*
 * Encodes UEFI device paths, load options and key options as byte strings. A device path is a run
 * of nodes, each a type, a subtype, a 16-bit length and a body, closed by an end node.
 * DevicePathBuilder's typed methods fill a body and hand it to Node, which appends to nodes_ in
 * call order until Build adds the end. The dp functions return single nodes as values, which Path
 * joins. A finished path goes into LoadOption, and KeyOption ties key presses to a boot option by
 * its number and CRC.
 */
#include "tools/lib/LoadOptionBuilder.h"

#include <stdexcept>

namespace tools {

// The length counts the 4-byte header too, so Pci's 2-byte body gives 6. It is checked before the
// first write, so a body that is too long leaves nodes_ as it was.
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

// The body holds the function before the device, the reverse of the parameters: Pci(0x1F, 2)
// stores 02 1F.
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
  // The serial has no terminator; its end follows from the node length, which for 3 characters is
  // 4 + 6 + 6 = 16.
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
  // The signature field is 16 bytes for both partition schemes, so the 4-byte MBR signature is
  // zero-filled and the node stays 42 bytes long, as in HardDrive.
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

// Works on a copy, so nodes_ stays without an end node and the builder can take more nodes or
// build again.
Bytes DevicePathBuilder::Build() const {
  Bytes out = nodes_;
  out.insert(out.end(), {0x7F, 0xFF, 0x04, 0x00});
  return out;
}

// Only the path list has a stored length: the description ends at its NUL, and the optional data
// is whatever follows the list. The list must bring its own end node, since none is added here.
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
  // The key count replaces the top two bits of keyData, whatever the caller put there: control
  // (0x200) with two keys gives 0x80000200. Two bits also explain the limit of three keys.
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

namespace tools::dp {

Bytes Node(uint8_t type, uint8_t subType, const Bytes& body) {
  Bytes node = {type, subType};
  PutU16(node, static_cast<uint16_t>(4 + body.size()));
  PutBytes(node, body);
  return node;
}

Bytes End() { return {0x7F, 0xFF, 4, 0}; }

// An empty list gives just the 4-byte end node. An end node among the arguments would finish the
// path early for a reader.
Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes path;
  for (const Bytes& node : nodes) PutBytes(path, node);
  PutBytes(path, End());
  return path;
}

Bytes Pci(uint8_t device, uint8_t function) { return Node(0x01, 0x01, {function, device}); }

// Takes the hardware id as a raw number; 0x0A0341D0 gives the same node as
// DevicePathBuilder::PciRoot.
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

// Same 7-byte body as DevicePathBuilder::UsbClass, but written separately, so a layout change has
// to be made in both.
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
  // The address field is fixed at 32 bytes, which keeps the interface type at body offset 32: a
  // 6-byte address is followed by 26 zeros, and bytes past the 32nd are dropped.
  Bytes body(32, 0);
  for (size_t i = 0; i < address.size() && i < body.size(); i++) body[i] = address[i];
  body.push_back(interfaceType);
  return Node(0x03, 0x0B, body);
}

// Only the local port varies. The body is 8 + 2 + 2 + 2 + 1 = 15 bytes, so the node length is 19;
// protocol 6 is TCP.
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
  // The MBR type is stored before the signature type, the reverse of the parameter order. Both
  // default to 2, so a swap would show only when a caller passes two different values.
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

// The drive number follows the three single bytes without padding, at body offset 3, which makes
// the node 4 + 11 = 15 bytes long.
Bytes BoardDrive(uint8_t bus, uint8_t device, uint8_t function, uint64_t drive) {
  Bytes body = {bus, device, function};
  PutU64(body, drive);
  return Node(0x05, 0x09, body);
}

}  // namespace tools::dp
