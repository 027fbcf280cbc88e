// Device Path To Text: the text forms of nodes and paths, and bounded reading of broken paths.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/hii/ConfigRouting.h"
#include "uefi/Guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// The vendor GUID for a PC ANSI terminal. A messaging vendor node that carries it prints as
// VenPcAnsi(), where other GUIDs print as VenMsg with the GUID.
constexpr EFI_GUID kPcAnsi = {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// The text of kGuid. The first three fields print as numbers, while the last eight bytes print in
// memory order, split after the second.
const char* const kGuidText = "12345678-9ABC-DEF0-0123-456789ABCDEF";

// Little-endian field writers for building nodes.
struct NodeBuilder {
  Bytes data;
  NodeBuilder& U8(uint8_t v) { return Raw(&v, 1); }
  NodeBuilder& U16(uint16_t v) { return Raw(&v, 2); }
  NodeBuilder& U32(uint32_t v) { return Raw(&v, 4); }
  NodeBuilder& U64(uint64_t v) { return Raw(&v, 8); }
  NodeBuilder& Guid(const EFI_GUID& g) { return Raw(&g, 16); }
  // Ascii and Wide also write the terminating zero. A string that must go in without one, such as
  // the URI, is added with Raw and its exact length.
  NodeBuilder& Ascii(const char* s) { return Raw(s, std::strlen(s) + 1); }
  NodeBuilder& Wide(const char16_t* s) { return Raw(s, (std::char_traits<char16_t>::length(s) + 1) * 2); }
  // Copies the value's bytes as the host stores them, so fields come out little-endian on a
  // little-endian host: U16(0x0781) appends 81 07. Returning the builder lets the fields be
  // chained in node order.
  NodeBuilder& Raw(const void* p, size_t n) {
    auto b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
    return *this;
  }
};

// The length field counts the 4-byte header as well as the body, low byte first. A PCI body of 2
// bytes gives a length of 6, stored as 06 00.
Bytes Node(uint8_t type, uint8_t subType, const NodeBuilder& body = {}) {
  size_t length = 4 + body.data.size();
  Bytes node = {type, subType, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  node.insert(node.end(), body.data.begin(), body.data.end());
  return node;
}

// Closes the nodes with the end node for the entire path, 4 bytes long. An empty list therefore
// still gives a valid path made of that node alone.
Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes path;
  for (const Bytes& n : nodes) path.insert(path.end(), n.begin(), n.end());
  path.insert(path.end(), {0x7F, 0xFF, 4, 0});
  return path;
}

std::string NodeText(const Bytes& node, bool displayOnly = false, bool shortcuts = false) {
  std::u16string text = hosted::config::DeviceNodeToText(node.data(), node.size(), displayOnly, shortcuts);
  return hosted::Utf16ToUtf8(text.c_str());
}

std::string PathText(const Bytes& path, bool displayOnly = false, bool shortcuts = false) {
  std::u16string text = hosted::config::DevicePathToText(path.data(), path.size(), displayOnly, shortcuts);
  return hosted::Utf16ToUtf8(text.c_str());
}

// Builds an ACPI hardware ID with the compressed letters PNP in the low half and the product
// number in the high half. Eisa(0x0A03) is 0x0A0341D0, stored as D0 41 03 0A, which is how the
// generic form of the last case below shows it.
uint32_t Eisa(uint16_t product) { return 0x41D0u | static_cast<uint32_t>(product) << 16; }

TEST(DevicePathText, NodeForms) {
  // The node has 32 bytes for the address, and the bytes not listed here are zero. For interface
  // type 1 only the first six are printed.
  uint8_t mac[32] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The node stores the local address before the remote one, but the text puts the remote address
  // first.
  uint8_t local[4] = {192, 168, 1, 10}, remote[4] = {192, 168, 1, 1}, gateway[4] = {192, 168, 1, 254},
          mask[4] = {255, 255, 255, 0};
  // An MBR signature uses only the first 4 of the field's 16 bytes. Read little-endian, 78 56 34
  // 12 gives 0x12345678.
  uint8_t mbrSignature[16] = {0x78, 0x56, 0x34, 0x12};
  struct Case {
    Bytes node;
    // displayOnly drops detail: the HD node loses its start and size, and IPv4 keeps just the
    // remote address. shortcuts replaces UsbClass with a name for the class and leaves out the
    // numbers that the name implies, so class 8 becomes UsbMassStorage without the 0x8.
    bool displayOnly, shortcuts;
    std::string text;
  };
  // The fields are written in node order, which can differ from text order. The PCI node holds
  // function 2 and then device 0x1F, but prints as Pci(0x1F,0x2). UsbWwid stores the interface
  // number first and prints it after vendor and product. In the longer IPv4 row, protocol 17
  // prints as UDP, a zero static flag as DHCP, and the gateway and mask appear because the node is
  // long enough to hold them.
  const Case cases[] = {
      {Node(1, 1, NodeBuilder().U8(2).U8(0x1F)), false, false, "Pci(0x1F,0x2)"},
      {Node(1, 3, NodeBuilder().U32(11).U64(0xFED00000).U64(0xFED003FF)), false, false,
       "MemoryMapped(0xB,0xFED00000,0xFED003FF)"},
      {Node(1, 4, NodeBuilder().Guid(kGuid)), false, false, std::string("VenHw(") + kGuidText + ")"},
      {Node(1, 4, NodeBuilder().Guid(kGuid).U8(0x01).U8(0xAB)), false, false,
       std::string("VenHw(") + kGuidText + ",01AB)"},
      {Node(1, 5, NodeBuilder().U32(1)), false, false, "Ctrl(0x1)"},
      {Node(2, 1, NodeBuilder().U32(Eisa(0x0A03)).U32(0)), false, false, "PciRoot(0x0)"},
      {Node(2, 1, NodeBuilder().U32(Eisa(0x0A08)).U32(1)), false, false, "PcieRoot(0x1)"},
      {Node(2, 1, NodeBuilder().U32(Eisa(0x0301)).U32(0)), false, false, "Keyboard(0x0)"},
      {Node(2, 1, NodeBuilder().U32(Eisa(0x0C09)).U32(2)), false, false, "Acpi(PNP0C09,0x2)"},
      {Node(3, 2, NodeBuilder().U16(1).U16(2)), false, false, "Scsi(0x1,0x2)"},
      {Node(3, 5, NodeBuilder().U8(3).U8(0)), false, false, "USB(0x3,0x0)"},
      {Node(3, 15, NodeBuilder().U16(0x0781).U16(0x5567).U8(8).U8(6).U8(0x50)), false, false,
       "UsbClass(0x781,0x5567,0x8,0x6,0x50)"},
      {Node(3, 15, NodeBuilder().U16(0x0781).U16(0x5567).U8(8).U8(6).U8(0x50)), false, true,
       "UsbMassStorage(0x781,0x5567,0x6,0x50)"},
      {Node(3, 15, NodeBuilder().U16(0xFFFF).U16(0xFFFF).U8(3).U8(1).U8(1)), false, true,
       "UsbHID(0xFFFF,0xFFFF,0x1,0x1)"},
      {Node(3, 15, NodeBuilder().U16(1).U16(2).U8(0xFE).U8(1).U8(3)), false, true,
       "UsbDeviceFirmwareUpdate(0x1,0x2,0x3)"},
      {Node(3, 16, NodeBuilder().U16(0).U16(0x0781).U16(0x5567).Wide(u"AB12")), false, false,
       "UsbWwid(0x781,0x5567,0x0,\"AB12\")"},
      {Node(3, 18, NodeBuilder().U16(2).U16(0xFFFF).U16(0)), false, false, "Sata(0x2,0xFFFF,0x0)"},
      {Node(3, 23, NodeBuilder().U32(1).U64(0x0011223344556677ULL)), false, false, "NVMe(0x1,00-11-22-33-44-55-66-77)"},
      {Node(3, 11, NodeBuilder().Raw(mac, 32).U8(1)), false, false, "MAC(001122334455,0x1)"},
      {Node(3, 12, NodeBuilder().Raw(local, 4).Raw(remote, 4).U16(0).U16(80).U16(6).U8(1)), false, false,
       "IPv4(192.168.1.1,TCP,Static,192.168.1.10)"},
      {Node(3, 12,
            NodeBuilder().Raw(local, 4).Raw(remote, 4).U16(0).U16(69).U16(17).U8(0).Raw(gateway, 4).Raw(mask, 4)),
       false, false, "IPv4(192.168.1.1,UDP,DHCP,192.168.1.10,192.168.1.254,255.255.255.0)"},
      {Node(3, 12, NodeBuilder().Raw(local, 4).Raw(remote, 4).U16(0).U16(80).U16(6).U8(1)), true, false,
       "IPv4(192.168.1.1)"},
      {Node(3, 24, NodeBuilder().Raw("http://192.168.1.1/fw.cap", 25)), false, false, "Uri(http://192.168.1.1/fw.cap)"},
      {Node(3, 10, NodeBuilder().Guid(kPcAnsi)), false, false, "VenPcAnsi()"},
      {Node(3, 10, NodeBuilder().Guid(kGuid)), false, false, std::string("VenMsg(") + kGuidText + ")"},
      {Node(4, 1, NodeBuilder().U32(1).U64(0x800).U64(0x100000).Guid(kGuid).U8(2).U8(2)), false, false,
       std::string("HD(1,GPT,") + kGuidText + ",0x800,0x100000)"},
      {Node(4, 1, NodeBuilder().U32(1).U64(0x800).U64(0x100000).Guid(kGuid).U8(2).U8(2)), true, false,
       std::string("HD(1,GPT,") + kGuidText + ")"},
      {Node(4, 1, NodeBuilder().U32(2).U64(0x3F).U64(0x1000).Raw(mbrSignature, 16).U8(1).U8(1)), false, false,
       "HD(2,MBR,0x12345678,0x3F,0x1000)"},
      {Node(4, 2, NodeBuilder().U32(0).U64(0x10).U64(0x20)), false, false, "CDROM(0x0,0x10,0x20)"},
      {Node(4, 2, NodeBuilder().U32(0).U64(0x10).U64(0x20)), true, false, "CDROM(0x0)"},
      {Node(4, 3, NodeBuilder().Guid(kGuid)), false, false, std::string("VenMedia(") + kGuidText + ")"},
      {Node(4, 4, NodeBuilder().Wide(u"\\EFI\\BOOT\\BOOTX64.EFI")), false, false, "\\EFI\\BOOT\\BOOTX64.EFI"},
      {Node(4, 6, NodeBuilder().Guid(kGuid)), false, false, std::string("FvFile(") + kGuidText + ")"},
      {Node(4, 7, NodeBuilder().Guid(kGuid)), false, false, std::string("Fv(") + kGuidText + ")"},
      {Node(5, 1, NodeBuilder().U16(2).U16(0x10).Ascii("SATA Disk")), false, false, "BBS(HD,\"SATA Disk\",0x10)"},
      {Node(5, 1, NodeBuilder().U16(2).U16(0x10).Ascii("SATA Disk")), true, false, "BBS(HD,\"SATA Disk\")"},
      {Node(5, 1, NodeBuilder().U16(0x80).U16(0).Ascii("")), false, false, "BBS(0x80,\"\",0x0)"},
      // Unknown nodes, and known ones too short for their form, fall back to the generic form.
      {Node(6, 1, NodeBuilder().U8(0xAA).U8(0xBB)), false, false, "Path(6,1,AABB)"},
      {Node(3, 200), false, false, "Path(3,200)"},
      {Node(1, 1, NodeBuilder().U8(7)), false, false, "Path(1,1,07)"},
      {Node(4, 1, NodeBuilder().U32(1)), false, false, "Path(4,1,01000000)"},
      {Node(2, 2, NodeBuilder().U32(Eisa(0x0A03)).U32(0).U32(0).Raw("ab", 2)), false, false,
       "Path(2,2,D041030A00000000000000006162)"},
  };
  for (const Case& c : cases) {
    // Puts the expected text into a failure message, since the rows have no names.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NodeText(c.node, c.displayOnly, c.shortcuts), c.text);
  }
}

TEST(DevicePathText, PathsJoinNodesAndInstances) {
  Bytes root = Node(2, 1, NodeBuilder().U32(Eisa(0x0A03)).U32(0));
  Bytes usbHost = Node(1, 1, NodeBuilder().U8(0).U8(0x14));
  Bytes port = Node(3, 5, NodeBuilder().U8(1).U8(0));
  Bytes sata = Node(1, 1, NodeBuilder().U8(2).U8(0x17));
  EXPECT_EQ(PathText(Path({root, usbHost, port})), "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)");
  Bytes two = Path({root, usbHost});
  // Removes the 4-byte end node that Path added, so that the next line can put an end-of-instance
  // node (subtype 0x01) in its place. In the text, that node becomes the comma between the two
  // instances.
  two.resize(two.size() - 4);
  two.insert(two.end(), {0x7F, 0x01, 4, 0});
  // The second instance keeps the end node from Path, which closes the whole path.
  Bytes tail = Path({root, sata});
  two.insert(two.end(), tail.begin(), tail.end());
  EXPECT_EQ(PathText(two), "PciRoot(0x0)/Pci(0x14,0x0),PciRoot(0x0)/Pci(0x17,0x2)");
  // A path made of its end node alone is valid and has no text.
  EXPECT_EQ(PathText(Path({})), "");
}

TEST(DevicePathText, BrokenPathsStopWithoutReadingPastTheirSize) {
  Bytes root = Node(2, 1, NodeBuilder().U32(Eisa(0x0A03)).U32(0));
  Bytes pci = Node(1, 1, NodeBuilder().U8(0).U8(0x1F));
  struct Case {
    const char* what;
    Bytes path;
    std::string text;
  };
  // Joins the parts as they are. Unlike Path it adds no end node, so each case ends exactly where
  // its last part does.
  auto Join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Each case stops the reader for a different reason. A length of 0 would never move it forward,
  // and 3 is shorter than a node header. A length of 40 goes far past the 6 bytes left, and three
  // remaining bytes can't hold a header at all. In each, the nodes before the break are still
  // printed, so the PCI node after the zero length is lost.
  const Case cases[] = {
      {"no end node", Join({root, pci}), "PciRoot(0x0)/Pci(0x1F,0x0)"},
      {"node length 0", Join({root, Bytes{1, 1, 0, 0, 0, 0}, pci}), "PciRoot(0x0)"},
      {"node length 3", Join({root, Bytes{1, 1, 3, 0, 0, 0}}), "PciRoot(0x0)"},
      {"node longer than the rest", Join({root, Bytes{1, 1, 40, 0, 0, 0}}), "PciRoot(0x0)"},
      {"three bytes left", Join({root, Bytes{1, 1, 6}}), "PciRoot(0x0)"},
      {"nothing", Bytes{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An exactly sized heap copy, so that the sanitizer sees any read past it.
    std::vector<uint8_t> exact(c.path);
    exact.shrink_to_fit();
    EXPECT_EQ(PathText(exact), c.text);
    // DevicePathSize is stricter than the text conversion: without a proper end node it gives 0,
    // even for the first case, whose nodes all print.
    EXPECT_EQ(hosted::config::DevicePathSize(exact.data(), exact.size()), 0u);
  }
  Bytes good = Path({root, pci});
  // The size includes the end node: 12 bytes for the root, 6 for the PCI node and 4 for the end
  // make 22. With 21 given, the end node is cut short and the result is 0.
  EXPECT_EQ(hosted::config::DevicePathSize(good.data(), good.size()), good.size());
  EXPECT_EQ(hosted::config::DevicePathSize(good.data(), good.size() - 1), 0u);
}

// Goes through the installed protocol, whose calls take no size, so the path must have its end
// node. The strings come from pool and belong to the caller.
TEST(DevicePathText, ProtocolGivesPoolStringsAndTheSameTextEachTime) {
  EFI_BOOT_SERVICES* bs = hosted::PlatformStart(hosted::PlatformOptions{})->BootServices;
  void* found = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, &found), EFI_SUCCESS);
  auto* toText = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL*>(found);
  Bytes path = Path({Node(2, 1, NodeBuilder().U32(Eisa(0x0A03)).U32(0)), Node(1, 1, NodeBuilder().U8(0).U8(0x1D)),
                     Node(3, 15, NodeBuilder().U16(0x46D).U16(0xC31C).U8(3).U8(1).U8(1))});
  // dp points into path's storage, so path must not change while dp is in use.
  auto* dp = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data());
  // Taken before the first conversion, so that the comparison at the end counts just the strings
  // made in this test.
  size_t before = hosted::pool::LiveBlocks();
  std::string first;
  for (int i = 0; i < 2; ++i) {
    CHAR16* text = toText->ConvertDevicePathToText(dp, FALSE, FALSE);
    ASSERT_NE(text, nullptr);
    // The first round keeps a copy, because its pool string is freed before the second round
    // compares against it.
    if (i == 0) first = hosted::Utf16ToUtf8(text);
    EXPECT_EQ(hosted::Utf16ToUtf8(text), first);
    bs->FreePool(text);
  }
  EXPECT_EQ(first, "PciRoot(0x0)/Pci(0x1D,0x0)/UsbClass(0x46D,0xC31C,0x3,0x1,0x1)");
  // Offset 18 skips the 12-byte root node and the 6-byte PCI node and lands on the USB class node.
  // With shortcuts on, class 3 prints as UsbHID, where the full path above, converted without
  // them, has UsbClass.
  CHAR16* node =
      toText->ConvertDeviceNodeToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data() + 18), FALSE, TRUE);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(hosted::Utf16ToUtf8(node), "UsbHID(0x46D,0xC31C,0x1,0x1)");
  bs->FreePool(node);
  // Holds only if the conversions left nothing allocated beyond the strings freed here.
  EXPECT_EQ(hosted::pool::LiveBlocks(), before);
  EXPECT_EQ(toText->ConvertDevicePathToText(nullptr, FALSE, FALSE), nullptr);
  hosted::PlatformStop();
}

}  // namespace
