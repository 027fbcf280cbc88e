// The SATA drives of a board description: Disk Info answers WhichIde and IDENTIFY for each, with
// the description's model, size or whole IDENTIFY block.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/board-hw/BoardHwFixture.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/DiskInfo.h"

namespace {

// What one disk answered: its channel from WhichIde and its full IDENTIFY block.
struct Seen {
  UINT32 channel = 0;
  std::vector<uint8_t> identify;
};

class BoardDrives : public boardhw::BoardBoot {
 protected:
  // Connects every controller as the boot-device selection does, then reads each AHCI disk.
  std::map<UINT32, Seen> ReadDisks() {
    EFI_BOOT_SERVICES* bs = hosted::BootServices();
    // Connecting a controller can create child handles that are not in the list just taken. Each
    // pass therefore fetches a new list, so that handles made in one pass are connected in the
    // next.
    for (int pass = 0; pass < 4; ++pass) {
      UINTN count = 0;
      EFI_HANDLE* handles = nullptr;
      if (EFI_ERROR(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles))) break;
      // The status is ignored on purpose of the walk over all handles: many have no driver to
      // connect and report an error.
      for (UINTN i = 0; i < count; ++i) bs->ConnectController(handles[i], nullptr, nullptr, TRUE);
      bs->FreePool(handles);
    }
    std::map<UINT32, Seen> disks;
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    EXPECT_EQ(
        bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiDiskInfoProtocolGuid), nullptr, &count, &handles),
        EFI_SUCCESS);
    for (UINTN i = 0; i < count; ++i) {
      EFI_DISK_INFO_PROTOCOL* info = nullptr;
      if (EFI_ERROR(bs->HandleProtocol(handles[i], const_cast<EFI_GUID*>(&gEfiDiskInfoProtocolGuid),
                                       reinterpret_cast<VOID**>(&info))))
        continue;
      // Disk Info is also produced for other kinds of disk; the interface GUID tells them apart,
      // and only AHCI ones are read.
      if (std::memcmp(&info->Interface, &gEfiDiskInfoAhciInterfaceGuid, sizeof(EFI_GUID)) != 0) continue;
      Seen s;
      UINT32 device = 0;
      EXPECT_EQ(info->WhichIde(info, &s.channel, &device), EFI_SUCCESS);
      // The size is asked for first, as the storage list does.
      UINT32 size = 16;
      // Too small by design: the call must fail and set size to the bytes needed, which then sizes
      // the real buffer.
      uint8_t small[16];
      EXPECT_EQ(info->Identify(info, small, &size), EFI_BUFFER_TOO_SMALL);
      EXPECT_EQ(size, 512u);
      s.identify.resize(size);
      EXPECT_EQ(info->Identify(info, s.identify.data(), &size), EFI_SUCCESS);
      // The channel is the SATA port, so tests look a drive up by the port number of its
      // description.
      disks[s.channel] = s;
    }
    bs->FreePool(handles);
    return disks;
  }

  // IDENTIFY words are stored low byte first: bytes 40 00 read as 0x0040. The block must reach
  // past byte 2 * w + 1, which is not checked here.
  static uint16_t Word(const std::vector<uint8_t>& id, size_t w) {
    return static_cast<uint16_t>(id[2 * w] | id[2 * w + 1] << 8);
  }
  // Words 27-46, each word's two bytes swapped, trailing blanks removed.
  static std::string Model(const std::vector<uint8_t>& id) {
    std::string model;
    for (size_t w = 27; w <= 46; ++w) {
      model.push_back(static_cast<char>(Word(id, w) >> 8));
      model.push_back(static_cast<char>(Word(id, w) & 0xFF));
    }
    while (!model.empty() && model.back() == ' ') model.pop_back();
    return model;
  }
  // Joins words 100 to 103, lowest first, into the 64-bit sector count.
  static uint64_t Sectors48(const std::vector<uint8_t>& id) {
    uint64_t n = 0;
    for (size_t i = 0; i < 4; ++i) n |= static_cast<uint64_t>(Word(id, 100 + i)) << (16 * i);
    return n;
  }
};

TEST_F(BoardDrives, TheDemoBoardsDrivesAnswerIdentifyPerPort) {
  Install();
  std::map<UINT32, Seen> disks = ReadDisks();
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(Model(disks[0].identify), "FWSIM SSD 64GB");
  // 64 * 2^30 / 512 is 134217728 sectors: this size is binary, whereas sizeGB in a description
  // counts in 10^9 bytes.
  EXPECT_EQ(Sectors48(disks[0].identify), 64ULL * (1ULL << 30) / 512);
  EXPECT_NE(Word(disks[0].identify, 83) & (1u << 10), 0u);  // 48-bit addresses
  EXPECT_EQ(Model(disks[1].identify), "FWSIM HDD 500GB");
  EXPECT_EQ(Model(disks[2].identify), "FWSIM DVD-ROM");
  EXPECT_NE(Word(disks[2].identify, 0) & 0x8000u, 0u);  // ATAPI
}

TEST_F(BoardDrives, TheDescriptionRenamesAddsRemovesAndReplacesIdentify) {
  // 1024 hexadecimal digits are 512 bytes, so word w starts at digit 4 * w.
  std::string block(1024, '0');
  block.replace(0, 4, "4000");           // word 0: 0x0040, a fixed ATA disk
  block.replace(54 * 2, 8, "4B4F5A5A");  // words 27 and 28: "OK" and "ZZ", each word's high byte first
  // Fills the rest of the model with blanks, which Model strips. Left as zero bytes they would
  // stay in the string and "OKZZ" would not match.
  for (size_t w = 29; w <= 46; ++w) block.replace(w * 4, 4, "2020");
  Install(R"({"base": "demo", "drives": [
      {"port": 0, "identify": ")" +
          block + R"("},
      {"port": 1, "model": "Renamed HDD"},
      {"port": 2, "present": false},
      {"port": 4, "model": "Blank 2GB", "serial": "B4", "sizeGB": 2}]})");
  std::map<UINT32, Seen> disks = ReadDisks();
  // Three drives of the base, less port 2, plus port 4.
  ASSERT_EQ(disks.size(), 3u);
  // count and not disks[2], which would insert an empty entry.
  ASSERT_EQ(disks.count(2), 0u);
  EXPECT_EQ(Model(disks[0].identify), "OKZZ");
  EXPECT_EQ(Word(disks[0].identify, 0), 0x0040);
  EXPECT_EQ(Model(disks[1].identify), "Renamed HDD");
  EXPECT_EQ(Model(disks[4].identify), "Blank 2GB");
  // 2 GB is 2000000000 / 512 = 3906250 sectors.
  EXPECT_EQ(Sectors48(disks[4].identify), 2'000'000'000ULL / 512);
}

}  // namespace
