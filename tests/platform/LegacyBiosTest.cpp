// The Legacy BIOS stand-in as the boot manager reads it: the packed records at the offsets the
// CSM gives, the description strings in low memory through the HAL, the handles in the IBV words,
// priorities changed in place, and LegacyBoot's log of the device and the priorities.
#include "platform/legacy/LegacyBios.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Hal.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"

namespace {

template <typename T>
T At(const void* base, size_t offset) {
  // The records are packed, so a field may lie at an odd address. Copying its bytes avoids an
  // unaligned access through a typed pointer.
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof value);
  return value;
}

// The ASCII text at a real-mode pointer, read as the driver reads low memory.
std::string LowMemoryText(uint16_t segment, uint16_t offset) {
  std::string text;
  // A real-mode address is segment * 16 + offset, so 0x9000:0x0012 is read at 0x90012. The segment
  // is widened before the shift to keep its high bits, and a text without a NUL ends after 256
  // characters.
  for (UINTN at = (UINTN{segment} << 4) + offset; text.size() < 256; ++at) {
    UINT8 c = MmioRead8(at);
    if (c == 0) break;
    text += static_cast<char>(c);
  }
  return text;
}

class LegacyBiosTest : public ::testing::Test {
 protected:
  void SetUp() override { st_ = hosted::PlatformStart(hosted::PlatformOptions{}); }
  void TearDown() override { hosted::PlatformStop(); }

  // Gives null when the protocol is not installed, which the tests use to check that an install
  // did not happen.
  EFI_LEGACY_BIOS_PROTOCOL* Locate() {
    VOID* iface = nullptr;
    return EFI_ERROR(st_->BootServices->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, &iface))
               ? nullptr
               : static_cast<EFI_LEGACY_BIOS_PROTOCOL*>(iface);
  }
  // A board with one IDE channel and three boot entries: a floppy to be ignored with no
  // description, a disk and a USB stick. The tests address the entries by this order, as 0, 1 and
  // 2.
  hosted::legacy::LegacyConfig Board() {
    hosted::legacy::LegacyConfig config;
    hosted::legacy::IdeChannel channel;
    channel.bus = 0;
    channel.device = 0x11;
    channel.commandBase = 0x1F0;
    channel.irq = 14;
    // Each channel has two IDENTIFY blocks, one per drive. Different values in the same word show
    // whether the blocks are swapped or one is copied twice.
    channel.identify[0][76] = 0x0106;  // SATA capable
    channel.identify[1][76] = 0xFFFF;
    config.channels.push_back(channel);
    hosted::legacy::BbsDevice floppy;
    floppy.deviceType = BBS_FLOPPY;
    floppy.priority = BBS_IGNORE_ENTRY;
    // Type and priority are left at their defaults, which the layout test expects to be
    // BBS_HARDDISK and BBS_UNPRIORITIZED_ENTRY.
    hosted::legacy::BbsDevice disk;
    disk.device = 0x11;
    disk.classCode = 1;
    disk.subClass = 6;
    disk.driveNumber = 0x80;
    disk.description = "SATA disk: Demo SSD";
    // The value needs more than 32 bits, so a handle stored in a single 32-bit word would fail the
    // comparison.
    disk.handle = reinterpret_cast<EFI_HANDLE>(0x123456789ABCULL);
    hosted::legacy::BbsDevice usb;
    usb.deviceType = BBS_USB;
    usb.description = "USB: Demo Stick";
    config.entries = {floppy, disk, usb};
    // The status that LegacyBoot hands back after it has logged the attempt.
    config.bootStatus = EFI_NOT_FOUND;
    return config;
  }

  EFI_SYSTEM_TABLE* st_ = nullptr;
};

TEST_F(LegacyBiosTest, TheBbsInformationHasTheCsmLayout) {
  EXPECT_EQ(Locate(), nullptr) << "no legacy BIOS unless the board installs it";
  ASSERT_EQ(hosted::legacy::Install(Board()), EFI_SUCCESS);
  EXPECT_EQ(hosted::legacy::Install(Board()), EFI_ALREADY_STARTED);
  EFI_LEGACY_BIOS_PROTOCOL* bios = Locate();
  ASSERT_NE(bios, nullptr);
  UINT16 hddCount = 0, bbsCount = 0;
  HDD_INFO* hdd = nullptr;
  BBS_TABLE* bbs = nullptr;
  ASSERT_EQ(bios->GetBbsInfo(bios, &hddCount, &hdd, &bbsCount, &bbs), EFI_SUCCESS);
  ASSERT_EQ(hddCount, 1u);
  ASSERT_EQ(bbsCount, 3u);
  // HDD_INFO: device at 6, command base at 14, IRQ at 20, the IDENTIFY blocks at 21 and 533.
  EXPECT_EQ(At<UINT32>(hdd, 6), 0x11u);
  EXPECT_EQ(At<UINT16>(hdd, 14), 0x1F0u);
  EXPECT_EQ(At<UINT8>(hdd, 20), 14u);
  // Word 76 is 152 bytes into a block, so it lies at 173 in the first block and at 685 in the
  // second, which starts 512 bytes later.
  EXPECT_EQ(At<UINT16>(hdd, 21 + 76 * 2), 0x0106u);
  EXPECT_EQ(At<UINT16>(hdd, 533 + 76 * 2), 0xFFFFu);
  // BBS entries of 69 bytes: priority 0, device 6, class 14, type 20, description 28/30, drive 52, IBV 61.
  const auto* table = reinterpret_cast<const uint8_t*>(bbs);
  EXPECT_EQ(At<UINT16>(table, 0), BBS_IGNORE_ENTRY);
  EXPECT_EQ(At<UINT16>(table, 0 + 20), BBS_FLOPPY);
  EXPECT_EQ(At<UINT16>(table, 0 + 30), 0u) << "no string: a null pointer";
  // Entries follow each other without padding, so entry 1 starts at 69 and entry 2 at 138. A
  // compiler that aligned the structure would move them both.
  const uint8_t* disk = table + 69;
  EXPECT_EQ(At<UINT16>(disk, 0), BBS_UNPRIORITIZED_ENTRY);
  EXPECT_EQ(At<UINT32>(disk, 6), 0x11u);
  EXPECT_EQ(At<UINT8>(disk, 14), 1u);
  EXPECT_EQ(At<UINT8>(disk, 15), 6u);
  EXPECT_EQ(At<UINT16>(disk, 20), BBS_HARDDISK);
  EXPECT_EQ(At<UINT8>(disk, 52), 0x80u);
  EXPECT_EQ(At<UINT64>(disk, 61), 0x123456789ABCULL) << "the device's handle in the IBV words";
  // A real-mode pointer keeps its offset word before its segment word, so the segment is read at
  // 30 and the offset at 28.
  EXPECT_EQ(LowMemoryText(At<UINT16>(disk, 30), At<UINT16>(disk, 28)), "SATA disk: Demo SSD");
  const uint8_t* usb = table + 2 * 69;
  EXPECT_EQ(LowMemoryText(At<UINT16>(usb, 30), At<UINT16>(usb, 28)), "USB: Demo Stick");

  EXPECT_EQ(bios->GetBbsInfo(bios, nullptr, &hdd, &bbsCount, &bbs), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bios->GetBbsInfo(bios, &hddCount, &hdd, &bbsCount, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(LegacyBiosTest, LegacyBootLogsTheDeviceAndThePrioritiesItFinds) {
  ASSERT_EQ(hosted::legacy::Install(Board()), EFI_SUCCESS);
  EFI_LEGACY_BIOS_PROTOCOL* bios = Locate();
  UINT16 hddCount = 0, bbsCount = 0;
  HDD_INFO* hdd = nullptr;
  BBS_TABLE* bbs = nullptr;
  ASSERT_EQ(bios->GetBbsInfo(bios, &hddCount, &hdd, &bbsCount, &bbs), EFI_SUCCESS);
  // The caller's priorities stay in the table for the rest of the boot.
  UINT16 first = 0, second = 1;
  // Puts the USB stick first and the disk second by writing the priority word at the start of each
  // record. The second GetBbsInfo must not rebuild the table, or these values would be lost.
  std::memcpy(reinterpret_cast<uint8_t*>(bbs) + 2 * 69, &first, 2);
  std::memcpy(reinterpret_cast<uint8_t*>(bbs) + 69, &second, 2);
  ASSERT_EQ(bios->GetBbsInfo(bios, &hddCount, &hdd, &bbsCount, &bbs), EFI_SUCCESS);
  EXPECT_EQ(At<UINT16>(bbs, 2 * 69), 0u);

  // A device path node laid out by hand: type, subtype, a two-byte length, the device type and the
  // status flag as two bytes each, then the ASCII description.
  std::vector<uint8_t> node = {BBS_DEVICE_PATH, BBS_BBS_DP, 0, 0, BBS_USB, 0, 0, 0};
  for (char c : std::string("USB: Demo Stick")) node.push_back(static_cast<uint8_t>(c));
  node.push_back(0);
  // The length covers the node with its NUL: 8 + 15 + 1 = 24, which fits the low byte. It is set
  // before the end node is appended, because that node is not part of it.
  node[2] = static_cast<uint8_t>(node.size());
  node.insert(node.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  // Drops the lines of the start, so that the log holds exactly one line for each of the two
  // boots.
  hosted::EventLog::Clear();
  EXPECT_EQ(bios->LegacyBoot(bios, reinterpret_cast<BBS_BBS_DEVICE_PATH*>(node.data()), 0, nullptr), EFI_NOT_FOUND)
      << "a legacy boot returns only when it failed: as the board configured";
  EXPECT_EQ(bios->LegacyBoot(bios, nullptr, 0, nullptr), EFI_NOT_FOUND) << "no device: the BIOS's own order";
  const auto& lines = hosted::EventLog::Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"kind\": \"legacy.boot\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"deviceType\": \"usb\", \"description\": \"USB: Demo Stick\""), std::string::npos)
      << lines[0];
  // Index and priority pairs, lowest priority first: entry 2 has 0 and entry 1 has 1. The floppy
  // is absent because its priority is BBS_IGNORE_ENTRY.
  EXPECT_NE(lines[0].find("\"priorities\": \"2:0,1:1\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].find("deviceType"), std::string::npos) << lines[1];
}

TEST_F(LegacyBiosTest, TablesThatDoNotFitAreRefused) {
  hosted::legacy::LegacyConfig tooMany;
  // One channel more than the table has room for.
  tooMany.channels.resize(MAX_IDE_CONTROLLER + 1);
  EXPECT_EQ(hosted::legacy::Install(tooMany), EFI_INVALID_PARAMETER);
  hosted::legacy::LegacyConfig longNames;
  hosted::legacy::BbsDevice named;
  named.description = std::string(700, 'x');
  // 100 names of 700 characters need 70,000 bytes, more than the 65,536 that one real-mode segment
  // can address.
  longNames.entries.assign(100, named);
  EXPECT_EQ(hosted::legacy::Install(longNames), EFI_INVALID_PARAMETER) << "the strings outgrow their segment";
  // A refused install must leave no protocol behind, not even one with a partly filled table.
  EXPECT_EQ(Locate(), nullptr);
}

}  // namespace
