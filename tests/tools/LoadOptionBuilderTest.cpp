// Device paths, load options and key options from the builder, read back with the platform's
// Device Path To Text and by their documented layout.
#include "tools/lib/LoadOptionBuilder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/core/Text.h"
#include "platform/hii/ConfigRouting.h"
#include "tools/lib/Crc32.h"

namespace {

// DevicePathToText returns UTF-16, so the result is converted to UTF-8 to compare with the narrow
// literals in the table. Both text options are passed as false.
std::string Text(const tools::Bytes& path) {
  return hosted::Utf16ToUtf8(hosted::config::DevicePathToText(path.data(), path.size(), false, false).c_str());
}

TEST(LoadOptionBuilder, NodesReadBackAsTheirText) {
  const EFI_GUID part = tools::GuidFromText("8E2D6A41-7C3B-4F95-A16E-2D905B3C71E4");
  const EFI_GUID file = tools::GuidFromText("C57AD6B7-0515-40A8-9D21-551652854E37");
  // Numbers come back in hex, so the decimal arguments 2048, 63 and 1000 read 0x800, 0x3F and
  // 0x3E8; the partition number is printed without a prefix. The text may also order fields
  // differently from the builder: UsbWwid(0, 0xF0E5, 0x5701, ...) shows its first argument third.
  // Sata(1) leaves two fields to the builder, which appear as 0xFFFF and 0x0.
  struct Case {
    tools::Bytes path;
    const char* text;
  } cases[] = {
      {tools::DevicePathBuilder().PciRoot().Pci(0x11, 0).Sata(1).Build(),
       "PciRoot(0x0)/Pci(0x11,0x0)/Sata(0x1,0xFFFF,0x0)"},
      {tools::DevicePathBuilder().PciRoot(1).Pci(1, 2).Pci(0, 0).Nvme(1, 0x0011223344556677ULL).Build(),
       "PciRoot(0x1)/Pci(0x1,0x2)/Pci(0x0,0x0)/NVMe(0x1,00-11-22-33-44-55-66-77)"},
      {tools::DevicePathBuilder().Usb(3, 0).UsbClass(0xFFFF, 0xFFFF, 8, 6, 0x50).Build(),
       "USB(0x3,0x0)/UsbClass(0xFFFF,0xFFFF,0x8,0x6,0x50)"},
      {tools::DevicePathBuilder().UsbWwid(0, 0xF0E5, 0x5701, u"SN1").Build(), "UsbWwid(0xF0E5,0x5701,0x0,\"SN1\")"},
      {tools::DevicePathBuilder().HardDrive(1, 2048, 0x100000, part).File(u"\\EFI\\BOOT\\BOOTX64.EFI").Build(),
       "HD(1,GPT,8E2D6A41-7C3B-4F95-A16E-2D905B3C71E4,0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI"},
      {tools::DevicePathBuilder().HardDriveMbr(2, 63, 1000, 0x5EED0B07).Build(), "HD(2,MBR,0x5EED0B07,0x3F,0x3E8)"},
      {tools::DevicePathBuilder().CdRom(0, 32, 8192).Build(), "CDROM(0x0,0x20,0x2000)"},
      {tools::DevicePathBuilder().FvFile(file).Build(), "FvFile(C57AD6B7-0515-40A8-9D21-551652854E37)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.path), c.text);
}

TEST(LoadOptionBuilder, LoadAndKeyOptionsHaveTheStandardLayout) {
  tools::Bytes path = tools::DevicePathBuilder().PciRoot().Build();
  tools::Bytes option = tools::LoadOption(tools::kLoadOptionActive | tools::kLoadOptionHidden, u"Ab", path, {9, 8});
  // Four bytes of attributes, two of path length, six for "Ab" with its terminator, the path, and
  // two bytes of optional data.
  ASSERT_EQ(option.size(), 4 + 2 + 6 + path.size() + 2);
  // Active is bit 0 and hidden is bit 3, so 1 | 8 = 9.
  EXPECT_EQ(tools::ReadU32(option, 0), 9u);
  EXPECT_EQ(tools::ReadU16(option, 4), path.size());
  EXPECT_EQ(tools::ReadU16(option, 6), u'A');
  EXPECT_EQ(tools::ReadU16(option, 10), 0);  // the terminator
  // The path starts right after the description, at 4 + 2 + 6 = 12, with no padding between them.
  EXPECT_EQ(tools::Bytes(option.begin() + 12, option.begin() + 12 + path.size()), path);
  // Optional data has no length field of its own; it is whatever follows the path, so its first
  // byte is found by counting back from the end.
  EXPECT_EQ(option[option.size() - 2], 9);

  tools::Bytes key =
      tools::KeyOption(tools::kKeyControlPressed | tools::kKeyShiftPressed, 0xCAFEBABE, 0x0003, {{0x0C, 0}, {0, u'x'}});
  ASSERT_EQ(key.size(), 10u + 2 * 4);
  // Shift is 0x100 and control 0x200; the number of keys sits in the top two bits, here 2. The
  // shift operator binds tighter than the bitwise or.
  EXPECT_EQ(tools::ReadU32(key, 0), 0x300u | 2u << 30);
  EXPECT_EQ(tools::ReadU32(key, 4), 0xCAFEBABEu);
  EXPECT_EQ(tools::ReadU16(key, 8), 3);
  EXPECT_EQ(tools::ReadU16(key, 10), 0x0C);
  // Each key is a 16-bit scan code and a 16-bit character, so the second key starts at 14 and its
  // character is at 16.
  EXPECT_EQ(tools::ReadU16(key, 16), u'x');
  // A two-bit count cannot express four keys, so three is the limit.
  EXPECT_THROW(tools::KeyOption(0, 0, 0, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}), std::invalid_argument);
  // The CRC the key option names is the standard one (the check value of "123456789").
  const char check[] = "123456789";
  EXPECT_EQ(tools::Crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
}

}  // namespace
