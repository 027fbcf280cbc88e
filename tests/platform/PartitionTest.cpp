// The partition tables the partition driver reads, over disks the builders make, and the driver
// itself: child handles with hard-drive and CD-ROM nodes and Block I/O over their blocks, and the
// opens of the disk's Disk I/O that the driver model and OpenProtocolInformation see.
#include "platform/storage/PartitionTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/Handles.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/hii/ConfigRouting.h"
#include "platform/storage/Storage.h"
#include "tools/lib/DiskImageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/DiskIo.h"

namespace {

using hosted::storage::Partition;

// Disk and partition identities the images are built with. The device path test spells out kFirst
// and kSecond as text again, so a change here must be made there too.
const EFI_GUID kDisk = tools::GuidFromText("11111111-2222-4333-8444-555555555555");
const EFI_GUID kFirst = tools::GuidFromText("AAAAAAAA-0001-4000-8000-000000000001");
const EFI_GUID kSecond = tools::GuidFromText("AAAAAAAA-0002-4000-8000-000000000002");

// The reader holds the image by reference, so the image must outlive it. The tests pass the reader
// straight into a lookup, while the image is still a local of the caller.
hosted::storage::BlockReader ReaderOf(const tools::DiskImage& disk) {
  return [&disk](uint64_t lba, uint64_t count, uint8_t* out) {
    // A refused read returns false and leaves the buffer untouched. A range may end exactly at the
    // disk's end: block 65535 with count 1 passes on a disk of 65536 blocks.
    if (lba + count > disk.blocks) return false;
    tools::Bytes bytes = disk.Read(lba * disk.blockSize, count * disk.blockSize);
    std::memcpy(out, bytes.data(), bytes.size());
    return true;
  };
}

// Goes through the lookup that tries every table format, so an empty result means none of them
// matched. The last argument is the number of the last block, not the count, hence the minus one.
std::vector<Partition> Find(const tools::DiskImage& disk) {
  return hosted::storage::FindPartitions(ReaderOf(disk), disk.blockSize, disk.blocks - 1);
}

// Start and end blocks are both inclusive. The first partition is 2048 to 4095 and the second
// begins at 4096, so they touch without overlapping. The disk has 65536 blocks whatever the block
// size.
tools::DiskImage TwoPartitionGpt(uint32_t blockSize = 512) {
  tools::DiskImage disk(blockSize, 65536);
  tools::WriteGpt(disk, kDisk,
                  {{tools::kGptEspType, kFirst, 2048, 4095, 0, u"one"},
                   {tools::kGptLinuxDataType, kSecond, 4096, tools::GptLastUsable(disk), 0, u"two"}});
  return disk;
}

// Breaks a byte of the disk's content (the runs the builder wrote).
void Flip(tools::DiskImage& disk, uint64_t offset) {
  tools::Bytes block = disk.Read(offset, 1);
  // XOR with a value that is not zero changes the byte whatever it held, so a flip can't turn out
  // to do nothing. Flipping the same offset twice would restore it.
  disk.Put(offset, {static_cast<uint8_t>(block[0] ^ 0x5A)});
}

// ---- GPT --------------------------------------------------------------------------------------------------

TEST(PartitionTablesTest, GptEntriesBecomeHardDriveNodes) {
  // Tables are addressed in blocks, so the same expected numbers must hold for both sizes. A
  // reader that assumed 512-byte blocks would look for the header in the wrong place on the second
  // pass.
  for (uint32_t blockSize : {512u, 4096u}) {
    SCOPED_TRACE(blockSize);
    tools::DiskImage disk = TwoPartitionGpt(blockSize);
    std::vector<Partition> found = Find(disk);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].kind, Partition::Gpt);
    EXPECT_EQ(found[0].number, 1u);
    EXPECT_EQ(found[0].start, 2048u);
    // Both ends count: 4095 - 2048 + 1 = 2048 blocks.
    EXPECT_EQ(found[0].blocks, 2048u);
    // These are the values a hard-drive device path node carries: 2 and 2 for a GPT disk with a
    // GUID signature, against 1 and 1 in the MBR test below.
    EXPECT_EQ(found[0].mbrType, 2);
    EXPECT_EQ(found[0].signatureType, 2);
    // The signature is the partition's own GUID, neither the disk's nor the type's.
    EXPECT_EQ(std::memcmp(found[0].signature, &kFirst, 16), 0);
    EXPECT_TRUE(found[0].typeGuid == tools::kGptEspType);
    EXPECT_EQ(found[1].number, 2u);
    EXPECT_EQ(found[1].start + found[1].blocks - 1, tools::GptLastUsable(disk));
  }
}

TEST(PartitionTablesTest, GptDamageFallsBackToTheBackupOrToNothing) {
  const uint64_t last = 65535;
  // The backup header fills the last block and its entry array the 32 blocks just before it, so
  // the array starts at block 65503.
  const uint64_t backupEntries = last - 32;
  // Offsets are block times 512 plus a byte in that block: the primary header is in block 1 and
  // its entries start in block 2. Damage to one copy must still give both partitions, and damage
  // to the same part of both copies must give none. The protective MBR has no second copy, so its
  // type byte alone, at 446 + 4, decides the last case.
  struct Case {
    const char* what;
    std::vector<uint64_t> flips;  // byte offsets
    size_t found;
  } cases[] = {
      {"primary header", {512 + 30}, 2},
      {"primary entries", {2 * 512 + 5}, 2},
      {"both headers", {512 + 30, last * 512 + 30}, 0},
      {"both entry arrays", {2 * 512 + 5, backupEntries * 512 + 5}, 0},
      {"protective MBR's type", {446 + 4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new image for each case keeps the flips of one from adding to the next.
    tools::DiskImage disk = TwoPartitionGpt();
    for (uint64_t at : c.flips) Flip(disk, at);
    // Asks the GPT lookup directly, so the count can't come from another table format.
    EXPECT_EQ(hosted::storage::FindGptPartitions(ReaderOf(disk), 512, last).size(), c.found);
  }
}

TEST(PartitionTablesTest, GptEntriesOutsideTheUsableRangeOrOverlappingAreLeftOut) {
  tools::DiskImage disk(512, 65536);
  const uint64_t lastUsable = tools::GptLastUsable(disk);
  // Only the first and the sixth entry are valid. The second is dropped because it meets one
  // already accepted, so the order of the entries matters here.
  tools::WriteGpt(disk, kDisk,
                  {{tools::kGptEspType, kFirst, 2048, 4095, 0, u""},
                   {tools::kGptEspType, kSecond, 3000, 5000, 0, u""},                // overlaps the first
                   {tools::kGptEspType, kSecond, 10, 100, 0, u""},                   // before the first usable
                   {tools::kGptEspType, kSecond, 6000, lastUsable + 1, 0, u""},      // past the last usable
                   {tools::kGptEspType, kSecond, 9000, 8000, 0, u""},                // ends before it starts
                   {tools::kGptLinuxDataType, kSecond, 8192, lastUsable, 0, u""}});  // fine, entry 6
  std::vector<Partition> found = Find(disk);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].number, 1u);
  // The number is the entry's place in the array, counted from 1, not its place in the result.
  // Entries 2 to 5 are dropped and the last one still is number 6.
  EXPECT_EQ(found[1].number, 6u);
}

TEST(PartitionTablesTest, GptHeaderFieldsMustKeepTheArrayOnTheDisk) {
  // A header whose entry count would make the array run off the disk (its CRC made right again).
  tools::DiskImage disk = TwoPartitionGpt();
  // Both headers are changed, since an intact backup would otherwise supply the partitions and
  // hide the check.
  for (uint64_t lba : {1ULL, 65535ULL}) {
    tools::Bytes header = disk.Read(lba * 512, 512);
    // At 128 bytes an entry, 0x100000 entries need 128 MiB, while the whole disk is 32 MiB.
    tools::PatchU32(header, 80, 0x00100000);  // a million entries
    // The header's CRC is computed with its own field set to zero, so the field is cleared after
    // the count is patched and before the sum is taken. With a stale CRC the header would be
    // refused for that reason and the entry count never tested.
    tools::PatchU32(header, 16, 0);
    tools::PatchU32(header, 16, hosted::misc::Crc32(header.data(), 92));
    disk.Put(lba * 512, header);
  }
  EXPECT_TRUE(Find(disk).empty());
}

// ---- MBR ---------------------------------------------------------------------------------------------------

TEST(PartitionTablesTest, MbrPrimaryEntriesBecomeHardDriveNodes) {
  tools::DiskImage disk(512, 100000);
  // Each entry gives type, first block, block count and the boot flag. The third starts on the
  // disk but would end at block 230000 of 100000. Skipping it and the extended entry must not cost
  // the valid fourth one.
  tools::WriteMbr(disk, 0xCAFEF00D,
                  {{0x0C, 2048, 10000, true},
                   {0x05, 20000, 1000, false},    // extended: its logical drives are not listed
                   {0x83, 30000, 200000, false},  // past the disk's end
                   {0x83, 40000, 5000, false}});
  std::vector<Partition> found = Find(disk);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].kind, Partition::Mbr);
  EXPECT_EQ(found[0].number, 1u);
  EXPECT_EQ(found[0].start, 2048u);
  EXPECT_EQ(found[0].blocks, 10000u);
  EXPECT_EQ(found[0].mbrType, 1);
  EXPECT_EQ(found[0].signatureType, 1);
  // The signature field is a byte array wide enough for a GUID; an MBR disk uses its first four
  // bytes, copied out here to compare them as a number.
  uint32_t signature = 0;
  std::memcpy(&signature, found[0].signature, 4);
  EXPECT_EQ(signature, 0xCAFEF00Du);
  // As with GPT, the number is the slot in the table, so the two skipped entries leave a gap.
  EXPECT_EQ(found[1].number, 4u);
  EXPECT_EQ(found[1].osType, 0x83);
}

TEST(PartitionTablesTest, WhatIsNoMbrGivesNoPartitions) {
  struct Case {
    const char* what;
    std::function<void(tools::DiskImage&)> make;
  } cases[] = {
      {"no boot signature",
       [](tools::DiskImage& d) {
         tools::WriteMbr(d, 1, {{0x0C, 2048, 100, false}});
         // Byte 511 is the second half of the 0x55 0xAA mark; 0xAA becomes 0xF0.
         Flip(d, 511);
       }},
      {"a boot indicator that is neither 0 nor 0x80",
       [](tools::DiskImage& d) {
         tools::WriteMbr(d, 1, {{0x0C, 2048, 100, false}});
         // This is the first byte of the second entry. The first entry stays valid, so the case
         // shows that one bad boot indicator rejects the whole table.
         d.Put(446 + 16, {0x12});
       }},
      {"a volume's boot sector", [](tools::DiskImage& d) { d.Put(0, tools::HostFolderVolumeRecord("v", "", 1)); }},
      {"a protective MBR without a GPT",
       [](tools::DiskImage& d) {
         // The entry spans the disk from block 1 and would fit as a partition, so it has to be
         // turned down for its type.
         tools::WriteMbr(d, 1, {{0xEE, 1, static_cast<uint32_t>(d.blocks - 1), false}});
       }},
      {"an empty disk", [](tools::DiskImage&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::DiskImage disk(512, 100000);
    c.make(disk);
    EXPECT_TRUE(Find(disk).empty());
  }
}

// ---- El Torito -------------------------------------------------------------------------------------------------

TEST(PartitionTablesTest, ElToritoImagesBecomeCdRomNodes) {
  tools::DiskImage disc(2048, 10000);
  // The catalog goes into block 19, and each image gives its first block and a length in 512-byte
  // sectors. Lengths are rounded up to whole 2048-byte blocks: 8000 / 4 = 2000, and 1 becomes 1.
  // The third image needs 100 blocks from 9990 on, which ends at 10090 of 10000.
  tools::WriteElTorito(disc, 19,
                       {{32, 8000},   // default entry: 8000 sectors of 512 bytes, 2000 blocks
                        {4000, 1},    // one sector still takes a block
                        {9990, 400},  // runs past the disc's end
                        {5000, 0}});  // no size
  std::vector<Partition> found = Find(disc);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].kind, Partition::ElTorito);
  // El Torito numbers count from 0, the default entry, unlike the partition numbers of GPT and
  // MBR, which start at 1.
  EXPECT_EQ(found[0].number, 0u);
  EXPECT_EQ(found[0].start, 32u);
  EXPECT_EQ(found[0].blocks, 2000u);
  EXPECT_EQ(found[1].number, 1u);
  EXPECT_EQ(found[1].start, 4000u);
  EXPECT_EQ(found[1].blocks, 1u);
}

TEST(PartitionTablesTest, ElToritoNeedsItsRecordsIntact) {
  // The boot record is in block 17, and the validation entry opens the catalog in block 19. Each
  // case changes one byte of an otherwise good disc.
  struct Case {
    const char* what;
    uint64_t flip;
  } cases[] = {
      {"the boot record's system id", 17 * 2048 + 7},
      {"the validation entry's checksum", 19 * 2048 + 0x1C},
      {"the validation entry's key", 19 * 2048 + 0x1F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::DiskImage disc(2048, 10000);
    tools::WriteElTorito(disc, 19, {{32, 8000}});
    Flip(disc, c.flip);
    EXPECT_TRUE(Find(disc).empty());
  }
  // 512-byte blocks never carry El Torito.
  tools::DiskImage disk(512, 100000);
  EXPECT_TRUE(hosted::storage::FindElToritoImages(ReaderOf(disk), 512, disk.blocks - 1).empty());
}

// ---- the driver ---------------------------------------------------------------------------------------------------

class PartitionDriverTest : public ::testing::Test {
 protected:
  // The order matters: the platform supplies the boot services, the drivers must be installed
  // before anything is connected, and the drive must be attached before the controller is. The
  // disk's handle exists only after the connect, so it is looked up last.
  void SetUp() override {
    bs = hosted::PlatformStart(hosted::PlatformOptions{})->BootServices;
    hosted::storage::InstallDrivers();
    tools::DiskImage image = TwoPartitionGpt();
    // Block 2048 is the first block of the first partition. Only that one gets a volume record,
    // which lets a test tell a child with a file system from one without.
    image.PutBlock(2048, tools::HostFolderVolumeRecord("partition-test", "P1", 7));
    auto medium = std::make_shared<hosted::storage::Medium>(image.blockSize, image.blocks);
    for (const auto& [offset, bytes] : image.runs) medium->Put(offset, bytes);
    sata = hosted::storage::AddPciFunction({{0, 0x11, 0}}, 0x1022, 0x7901, hosted::storage::kPciClassAhci);
    hosted::storage::Drive drive;
    drive.model = "TEST DISK";
    drive.serial = "T1";
    drive.medium = medium;
    hosted::storage::AttachSata(sata, {{0, drive}});
    // TRUE connects recursively. The controller's driver makes the disk handle, and the partition
    // driver can reach it only by going on down the tree.
    ASSERT_EQ(bs->ConnectController(sata, nullptr, nullptr, TRUE), EFI_SUCCESS);
    // The partitions can carry Disk I/O too, so they are filtered out. at() throws when nothing is
    // left, which stops the test here and not at a later use of a null handle.
    disk = HandlesWith(gEfiDiskIoProtocolGuid, false).at(0);
  }
  void TearDown() override { hosted::PlatformStop(); }

  // The handles with the protocol whose Block I/O is (or is not) a partition.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& guid, bool partitions) {
    std::vector<EFI_HANDLE> out;
    UINTN count = 0;
    EFI_HANDLE* buffer = nullptr;
    // A failed search, with no such handle among the reasons, gives an empty list. The disconnect
    // test relies on that when it expects no children.
    if (bs->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &buffer) != EFI_SUCCESS) return out;
    for (UINTN i = 0; i < count; ++i) {
      EFI_BLOCK_IO_PROTOCOL* bio = nullptr;
      // A handle without Block I/O is left out for either value of the flag, as nothing tells
      // whether it is a partition.
      if (bs->HandleProtocol(buffer[i], &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID**>(&bio)) == EFI_SUCCESS &&
          (bio->Media->LogicalPartition != 0) == partitions)
        out.push_back(buffer[i]);
    }
    // LocateHandleBuffer allocates the array from pool and leaves it to the caller to free.
    bs->FreePool(buffer);
    return out;
  }

  std::string PathOf(EFI_HANDLE h) {
    VOID* path = nullptr;
    if (bs->HandleProtocol(h, &gEfiDevicePathProtocolGuid, &path) != EFI_SUCCESS) return "";
    size_t size = hosted::config::DevicePathSize(path, 4096);
    return hosted::Utf16ToUtf8(hosted::config::DevicePathToText(path, size, false, false).c_str());
  }

  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_HANDLE sata = nullptr;
  EFI_HANDLE disk = nullptr;
};

TEST_F(PartitionDriverTest, ChildrenCarryTheDisksPathAndAHardDriveNode) {
  // The checks by index expect the handles in the order of the partition numbers.
  std::vector<EFI_HANDLE> children = HandlesWith(gEfiBlockIoProtocolGuid, true);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(
      PathOf(children[0]),
      "PciRoot(0x0)/Pci(0x11,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,AAAAAAAA-0001-4000-8000-000000000001,0x800,0x800)");
  const std::string second =
      "PciRoot(0x0)/Pci(0x11,0x0)/Sata(0x0,0xFFFF,0x0)/HD(2,GPT,AAAAAAAA-0002-4000-8000-000000000002,0x1000,";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // expected text stops after the start block, 0x1000 = 4096, because the length that follows
  // depends on the last usable block.
  EXPECT_EQ(PathOf(children[1]).rfind(second, 0), 0u) << PathOf(children[1]);
  // The first partition carries a volume record: the file system driver took it.
  VOID* sfs = nullptr;
  EXPECT_EQ(bs->HandleProtocol(children[0], &gEfiSimpleFileSystemProtocolGuid, &sfs), EFI_SUCCESS);
  // The handle exists but lacks the protocol, which HandleProtocol reports as unsupported, not as
  // not found.
  EXPECT_EQ(bs->HandleProtocol(children[1], &gEfiSimpleFileSystemProtocolGuid, &sfs), EFI_UNSUPPORTED);
}

TEST_F(PartitionDriverTest, TheDisksDiskIoIsOpenedByDriverAndByEachChild) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(disk, &gEfiDiskIoProtocolGuid, &entries, &count), EFI_SUCCESS);
  std::vector<EFI_HANDLE> children = HandlesWith(gEfiBlockIoProtocolGuid, true);
  EFI_HANDLE agent = nullptr;
  std::vector<EFI_HANDLE> byChild;
  for (UINTN i = 0; i < count; ++i) {
    // The driver's own open names the disk as the controller. The opens made for the children have
    // the child there, which is how they are matched to the partitions.
    if (entries[i].Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER) {
      EXPECT_EQ(entries[i].ControllerHandle, disk);
      agent = entries[i].AgentHandle;
    }
    if (entries[i].Attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) byChild.push_back(entries[i].ControllerHandle);
  }
  bs->FreePool(entries);
  ASSERT_NE(agent, nullptr);
  // Vectors compare in order, so this wants exactly one open for each child, listed in the order
  // the handles are found.
  EXPECT_EQ(byChild, children);
  // The agent is a driver: the partition driver's binding is on it.
  VOID* binding = nullptr;
  EXPECT_EQ(bs->HandleProtocol(agent, &gEfiDriverBindingProtocolGuid, &binding), EFI_SUCCESS);
}

TEST_F(PartitionDriverTest, AChildsBlocksAreThePartitionsBlocks) {
  EFI_HANDLE child = HandlesWith(gEfiBlockIoProtocolGuid, true).at(0);
  EFI_BLOCK_IO_PROTOCOL* part = nullptr;
  EFI_BLOCK_IO_PROTOCOL* whole = nullptr;
  ASSERT_EQ(bs->HandleProtocol(child, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID**>(&part)), EFI_SUCCESS);
  ASSERT_EQ(bs->HandleProtocol(disk, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID**>(&whole)), EFI_SUCCESS);
  // Blocks of a partition count from 0 within it: 2048 blocks end at 2047.
  EXPECT_EQ(part->Media->LastBlock, 2047u);
  EXPECT_TRUE(part->Media->LogicalPartition);
  std::vector<uint8_t> a(512), b(512);
  ASSERT_EQ(part->ReadBlocks(part, part->Media->MediaId, 0, 512, a.data()), EFI_SUCCESS);
  ASSERT_EQ(whole->ReadBlocks(whole, whole->Media->MediaId, 2048, 512, b.data()), EFI_SUCCESS);
  EXPECT_EQ(a, b);
  // Two blank blocks would be equal as well. The mark at byte 3 shows that the volume record SetUp
  // wrote was really read.
  EXPECT_EQ(std::memcmp(a.data() + 3, "FWSIMHFS", 8), 0);
  // Its end is its own: a read past it is refused, not passed to the disk.
  EXPECT_EQ(part->ReadBlocks(part, part->Media->MediaId, 2047, 1024, a.data()), EFI_INVALID_PARAMETER);
  std::vector<uint8_t> mark(512, 0x77);
  ASSERT_EQ(part->WriteBlocks(part, part->Media->MediaId, 5, 512, mark.data()), EFI_SUCCESS);
  // Block 5 of the partition is 2048 + 5 = 2053 on the disk.
  ASSERT_EQ(whole->ReadBlocks(whole, whole->Media->MediaId, 2053, 512, b.data()), EFI_SUCCESS);
  EXPECT_EQ(b, mark);
}

TEST_F(PartitionDriverTest, DisconnectRemovesTheChildrenAndConnectBringsThemBack) {
  // Null for driver and child stops all drivers on the disk, the one that supplies its Disk I/O
  // included. The handle itself has to survive, since it is connected again below.
  ASSERT_EQ(bs->DisconnectController(disk, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(HandlesWith(gEfiBlockIoProtocolGuid, true).empty());
  VOID* iface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&gEfiSimpleFileSystemProtocolGuid, nullptr, &iface), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateProtocol(&gEfiDiskIoProtocolGuid, nullptr, &iface), EFI_NOT_FOUND);
  ASSERT_EQ(bs->ConnectController(disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(gEfiBlockIoProtocolGuid, true).size(), 2u);
  EXPECT_EQ(bs->LocateProtocol(&gEfiSimpleFileSystemProtocolGuid, nullptr, &iface), EFI_SUCCESS);
  // Disconnecting the controller above takes the whole tree away.
  ASSERT_EQ(bs->DisconnectController(sata, nullptr, nullptr), EFI_SUCCESS);
  // Not even the whole disk's Block I/O is left, so the disk handle must not be used after this.
  EXPECT_EQ(bs->LocateProtocol(&gEfiBlockIoProtocolGuid, nullptr, &iface), EFI_NOT_FOUND);
}

}  // namespace
