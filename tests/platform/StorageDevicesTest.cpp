// The storage devices' protocols as the controller drivers install them: Block I/O's checks,
// Disk I/O's byte access over whole blocks, what Disk Info, USB I/O and PCI I/O answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/storage/Storage.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/DiskInfo.h"
#include "uefi/Protocol/DiskIo.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/UsbIo.h"

namespace {

namespace storage = hosted::storage;

// An ATA string of IDENTIFY data: byte-swapped words, trailing spaces dropped.
std::string AtaString(const std::vector<uint8_t>& data, size_t word, size_t words) {
  std::string text;
  for (size_t i = 0; i < words; ++i) {
    // IDENTIFY words are stored low byte first, but the first character of each pair sits in the
    // high byte. Word 27 therefore gives byte 55 and then byte 54.
    text.push_back(static_cast<char>(data[2 * (word + i) + 1]));
    text.push_back(static_cast<char>(data[2 * (word + i)]));
  }
  // For a field of spaces only, find_last_not_of returns npos, and adding 1 wraps it to 0, so the
  // result is an empty string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Builds a small machine anew for each test: an AHCI controller with an SSD on port 0 and an empty
// optical drive on port 5, and an xHCI controller with a USB stick on port 2. Tests reach the
// devices through the boot services alone, by finding handles with With() and opening protocols
// with On().
class StorageDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bs = hosted::PlatformStart(hosted::PlatformOptions{})->BootServices;
    // The drivers have to be installed before the ConnectController calls at the end, which
    // otherwise would find nothing to bind to the controllers.
    storage::InstallDrivers();
    auto medium = std::make_shared<storage::Medium>(512, 2048);
    std::vector<uint8_t> pattern(2048 * 512);
    // The factor 7 alone repeats every 256 bytes and would make all blocks alike; adding the block
    // number sets neighbours apart. Byte 0 is 0, while byte 512 is 3584 + 1, which is 1 in eight
    // bits.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + i / 512);
    medium->Put(0, pattern);
    sata = storage::AddPciFunction({{0, 0x11, 0}}, 0x1022, 0x7901, storage::kPciClassAhci);
    storage::Drive ssd;
    ssd.model = "TEST SSD 1GB";
    ssd.serial = "SERIAL-42";
    ssd.firmware = "F1.2";
    ssd.medium = medium;
    storage::Drive dvd;
    dvd.model = "TEST DVD";
    dvd.serial = "D1";
    dvd.atapi = true;
    dvd.removable = true;
    dvd.readOnly = true;  // and no disc in it
    // The numbers are the ports, which WhichIde later reports as the channel.
    storage::AttachSata(sata, {{0, ssd}, {5, dvd}});
    xhci = storage::AddPciFunction({{0, 0x10, 0}}, 0x1022, 0x7914, storage::kPciClassXhci);
    storage::UsbStick stick;
    stick.port = 2;
    stick.vendorId = 0x1234;
    stick.productId = 0x5678;
    stick.manufacturer = u"Maker";
    stick.product = u"Stick";
    stick.serial = u"ABC123";
    // Two languages, so that the tests can check the size of the language table and ask for a
    // string in the second one.
    stick.languages = {0x0409, 0x0407};
    stick.drive.model = "Stick";
    stick.drive.removable = true;
    stick.drive.medium = std::make_shared<storage::Medium>(512, 64);
    storage::AttachUsb(xhci, {stick});
    // The drives are attached first and the controllers connected afterwards. TRUE makes the
    // connection recursive, so drivers also bind to the child handles. SATA goes before USB, and
    // the tests count on the resulting order: SSD, optical drive, stick. A failed assertion here
    // keeps the test body from running.
    ASSERT_EQ(bs->ConnectController(sata, nullptr, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_EQ(bs->ConnectController(xhci, nullptr, nullptr, TRUE), EFI_SUCCESS);
  }
  void TearDown() override { hosted::PlatformStop(); }

  template <typename T>
  T* On(EFI_HANDLE h, const EFI_GUID& guid) {
    // The cast from VOID* is unchecked, so T must be the interface type that belongs to the GUID.
    // A handle without the protocol gives nullptr.
    VOID* iface = nullptr;
    return bs->HandleProtocol(h, &guid, &iface) == EFI_SUCCESS ? static_cast<T*>(iface) : nullptr;
  }

  // The handles with the protocol, in install order.
  std::vector<EFI_HANDLE> With(const EFI_GUID& guid) {
    UINTN count = 0;
    EFI_HANDLE* buffer = nullptr;
    std::vector<EFI_HANDLE> out;
    // When no handle has the protocol the call fails and the result stays empty, so callers that
    // index it directly rely on the device being there.
    if (bs->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &buffer) == EFI_SUCCESS) {
      out.assign(buffer, buffer + count);
      // The boot service allocates the buffer from pool and leaves it to the caller, so it is
      // freed once the handles are copied.
      bs->FreePool(buffer);
    }
    return out;
  }

  // Valid from SetUp until TearDown stops the platform; the handles below have the same lifetime.
  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_HANDLE sata = nullptr, xhci = nullptr;
};

TEST_F(StorageDevicesTest, BlockIoChecksEachTransfer) {
  std::vector<EFI_HANDLE> disks = With(gEfiDiskInfoProtocolGuid);
  ASSERT_EQ(disks.size(), 3u);  // the SSD, the empty optical drive, the stick
  EFI_BLOCK_IO_PROTOCOL* ssd = On<EFI_BLOCK_IO_PROTOCOL>(disks[0], gEfiBlockIoProtocolGuid);
  EFI_BLOCK_IO_PROTOCOL* dvd = On<EFI_BLOCK_IO_PROTOCOL>(disks[1], gEfiBlockIoProtocolGuid);
  ASSERT_NE(ssd, nullptr);
  ASSERT_NE(dvd, nullptr);
  EXPECT_EQ(ssd->Revision, EFI_BLOCK_IO_PROTOCOL_REVISION3);
  EXPECT_EQ(ssd->Media->BlockSize, 512u);
  // LastBlock is the highest address and not the count, so 2048 blocks give 2047.
  EXPECT_EQ(ssd->Media->LastBlock, 2047u);
  EXPECT_FALSE(ssd->Media->RemovableMedia);
  // The empty drive still reports the block size of optical media, although it has no medium to
  // take it from.
  EXPECT_EQ(dvd->Media->BlockSize, 2048u);
  EXPECT_FALSE(dvd->Media->MediaPresent);
  // Transfers must name the medium they are meant for. Taking the current id from Media makes id +
  // 1 in the table certain to be a different one.
  const UINT32 id = ssd->Media->MediaId;
  // The alignment makes buffer + 1 the one deliberately misaligned address in the table.
  alignas(16) uint8_t buffer[4096];
  // Each row breaks one rule or sits right at a limit. At block 2047, 512 bytes fit, but 1024
  // bytes would also need block 2048. With the address ~0, adding one block wraps to 0, so a range
  // check that simply adds the two would let it pass.
  struct Case {
    const char* what;
    EFI_BLOCK_IO_PROTOCOL* bio;
    UINT32 mediaId;
    EFI_LBA lba;
    UINTN size;
    uint8_t* buffer;
    EFI_STATUS read, write;
  } cases[] = {
      {"two blocks", ssd, id, 10, 1024, buffer, EFI_SUCCESS, EFI_SUCCESS},
      {"the last block", ssd, id, 2047, 512, buffer, EFI_SUCCESS, EFI_SUCCESS},
      {"nothing", ssd, id, 0, 0, buffer, EFI_SUCCESS, EFI_SUCCESS},
      {"past the last block", ssd, id, 2047, 1024, buffer, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
      {"far past it", ssd, id, ~0ULL, 512, buffer, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
      {"part of a block", ssd, id, 0, 100, buffer, EFI_BAD_BUFFER_SIZE, EFI_BAD_BUFFER_SIZE},
      {"another medium", ssd, id + 1, 0, 512, buffer, EFI_MEDIA_CHANGED, EFI_MEDIA_CHANGED},
      {"no buffer", ssd, id, 0, 512, nullptr, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
      {"off the controller's alignment", ssd, id, 0, 512, buffer + 1, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
      {"no disc", dvd, dvd->Media->MediaId, 0, 2048, buffer, EFI_NO_MEDIA, EFI_NO_MEDIA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.bio->ReadBlocks(c.bio, c.mediaId, c.lba, c.size, c.buffer), c.read);
    // Writes back what the read just put into the same buffer, so the successful rows leave the
    // medium's contents as they were.
    EXPECT_EQ(c.bio->WriteBlocks(c.bio, c.mediaId, c.lba, c.size, c.buffer), c.write);
  }
  EXPECT_EQ(dvd->FlushBlocks(dvd), EFI_NO_MEDIA);
  EXPECT_EQ(ssd->FlushBlocks(ssd), EFI_SUCCESS);
}

TEST_F(StorageDevicesTest, DiskIoReadsAndWritesAnyBytesThroughWholeBlocks) {
  EFI_HANDLE disk = With(gEfiDiskInfoProtocolGuid)[0];
  EFI_DISK_IO_PROTOCOL* dio = On<EFI_DISK_IO_PROTOCOL>(disk, gEfiDiskIoProtocolGuid);
  EFI_BLOCK_IO_PROTOCOL* bio = On<EFI_BLOCK_IO_PROTOCOL>(disk, gEfiBlockIoProtocolGuid);
  ASSERT_NE(dio, nullptr);
  const UINT32 id = bio->Media->MediaId;
  // Bytes 500..1540: the end of block 0, all of block 1, the start of block 2.
  std::vector<uint8_t> bytes(1041);
  // The range takes the last 12 bytes of block 0, blocks 1 and 2 whole and 5 bytes of block 3,
  // which adds up to 1041. One call thus covers a partial head, whole blocks and a partial tail.
  ASSERT_EQ(dio->ReadDisk(dio, id, 500, bytes.size(), bytes.data()), EFI_SUCCESS);
  // Recomputes the fill pattern from SetUp at disk offset 500 + i, so a shift by even one byte
  // shows.
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], static_cast<uint8_t>((500 + i) * 7 + (500 + i) / 512));
  std::vector<uint8_t> before(3 * 512);
  ASSERT_EQ(bio->ReadBlocks(bio, id, 0, before.size(), before.data()), EFI_SUCCESS);
  std::vector<uint8_t> mark(20, 0xEE);
  // Bytes 505 to 524 cover the last 7 bytes of block 0 and the first 13 of block 1. Neither block
  // is written whole, so the driver has to read both, change the bytes and write them back.
  ASSERT_EQ(dio->WriteDisk(dio, id, 505, mark.size(), mark.data()), EFI_SUCCESS);
  std::vector<uint8_t> after(3 * 512);
  ASSERT_EQ(bio->ReadBlocks(bio, id, 0, after.size(), after.data()), EFI_SUCCESS);
  // Applies the same change to the copy read earlier, which turns it into the expected contents of
  // all three blocks.
  std::copy(mark.begin(), mark.end(), before.begin() + 505);
  EXPECT_EQ(after, before);  // the rest of both blocks kept
  // Only 4 of the 8 bytes lie on the disk; the request is refused instead of being cut short.
  EXPECT_EQ(dio->ReadDisk(dio, id, 2048 * 512 - 4, 8, bytes.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(dio->ReadDisk(dio, id + 1, 0, 8, bytes.data()), EFI_MEDIA_CHANGED);
  // A length of zero succeeds even with a null buffer.
  EXPECT_EQ(dio->ReadDisk(dio, id, 0, 0, nullptr), EFI_SUCCESS);
  EFI_DISK_IO_PROTOCOL* discIo = On<EFI_DISK_IO_PROTOCOL>(With(gEfiDiskInfoProtocolGuid)[1], gEfiDiskIoProtocolGuid);
  ASSERT_NE(discIo, nullptr);
  // Disk I/O is installed on the drive although it is empty, and the missing disc shows up only as
  // the status of the transfer.
  EXPECT_EQ(discIo->ReadDisk(discIo, 1, 0, 8, bytes.data()), EFI_NO_MEDIA);
}

TEST_F(StorageDevicesTest, DiskInfoOfSataDrivesGivesIdentifyAndThePort) {
  std::vector<EFI_HANDLE> disks = With(gEfiDiskInfoProtocolGuid);
  EFI_DISK_INFO_PROTOCOL* ssd = On<EFI_DISK_INFO_PROTOCOL>(disks[0], gEfiDiskInfoProtocolGuid);
  EFI_DISK_INFO_PROTOCOL* dvd = On<EFI_DISK_INFO_PROTOCOL>(disks[1], gEfiDiskInfoProtocolGuid);
  EXPECT_TRUE(ssd->Interface == gEfiDiskInfoAhciInterfaceGuid);
  UINT32 size = 0;
  // The first call passes no room and learns the size needed, 512 bytes or 256 words; the second
  // fetches the data.
  ASSERT_EQ(ssd->Identify(ssd, nullptr, &size), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(size, 512u);
  std::vector<uint8_t> id(size);
  ASSERT_EQ(ssd->Identify(ssd, id.data(), &size), EFI_SUCCESS);
  // Model, serial number and firmware are fixed fields of 40, 20 and 8 characters, padded with
  // spaces that AtaString drops.
  EXPECT_EQ(AtaString(id, 27, 20), "TEST SSD 1GB");
  EXPECT_EQ(AtaString(id, 10, 10), "SERIAL-42");
  EXPECT_EQ(AtaString(id, 23, 4), "F1.2");
  // Compares only the lowest 16 bits of the count, which are enough for 2048: byte 200 is 0 and
  // byte 201 is 8.
  EXPECT_EQ(id[100 * 2] | id[100 * 2 + 1] << 8, 2048);  // 48-bit sector count
  uint8_t sum = 0;
  // Byte 510 holds the signature A5 and byte 511 is chosen so that all 512 bytes add up to 0
  // modulo 256. The eight-bit sum wraps by itself.
  for (uint8_t b : id) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(id[510], 0xA5);
  EXPECT_EQ(sum, 0);                   // the integrity word
  EXPECT_EQ(id[76 * 2] & 0x06, 0x06);  // a SATA drive by word 76
  // Starts at 9 so that the expected 0 can only come from the call.
  UINT32 channel = 9, device = 9;
  ASSERT_EQ(ssd->WhichIde(ssd, &channel, &device), EFI_SUCCESS);
  EXPECT_EQ(channel, 0u);
  ASSERT_EQ(dvd->WhichIde(dvd, &channel, &device), EFI_SUCCESS);
  EXPECT_EQ(channel, 5u);
  EXPECT_EQ(device, 0u);
  size = 0;
  EXPECT_EQ(ssd->Inquiry(ssd, nullptr, &size), EFI_NOT_FOUND);  // an ATA disk has no INQUIRY data
  size = 512;
  ASSERT_EQ(dvd->Identify(dvd, id.data(), &size), EFI_SUCCESS);
  // In 0x85C0 the top two bits, 10, mark an ATAPI device, bits 8 to 12 hold device type 5, and bit
  // 7 says removable. The INQUIRY data below repeats the type and the removable flag.
  EXPECT_EQ(id[0] | id[1] << 8, 0x85C0);  // an ATAPI CD-ROM device
  std::vector<uint8_t> inquiry(36);
  size = 36;
  ASSERT_EQ(dvd->Inquiry(dvd, inquiry.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(inquiry[0], 5);     // optical
  EXPECT_EQ(inquiry[1], 0x80);  // removable
  UINT8 count = 0;
  size = 0;
  EXPECT_EQ(ssd->SenseData(ssd, nullptr, &size, &count), EFI_NOT_FOUND);
}

TEST_F(StorageDevicesTest, UsbIoGivesDescriptorsAndStrings) {
  std::vector<EFI_HANDLE> devices = With(gEfiUsbIoProtocolGuid);
  ASSERT_EQ(devices.size(), 1u);
  EFI_USB_IO_PROTOCOL* usb = On<EFI_USB_IO_PROTOCOL>(devices[0], gEfiUsbIoProtocolGuid);
  EFI_USB_DEVICE_DESCRIPTOR device{};
  ASSERT_EQ(usb->UsbGetDeviceDescriptor(usb, &device), EFI_SUCCESS);
  EXPECT_EQ(device.Length, 18);
  EXPECT_EQ(device.IdVendor, 0x1234);
  EXPECT_EQ(device.IdProduct, 0x5678);
  EFI_USB_INTERFACE_DESCRIPTOR interface {};
  ASSERT_EQ(usb->UsbGetInterfaceDescriptor(usb, &interface), EFI_SUCCESS);
  // Class 8 is mass storage, subclass 6 the SCSI command set and protocol 0x50 bulk-only
  // transport.
  EXPECT_EQ(interface.InterfaceClass, 0x08);
  EXPECT_EQ(interface.InterfaceSubClass, 0x06);
  EXPECT_EQ(interface.InterfaceProtocol, 0x50);
  EFI_USB_ENDPOINT_DESCRIPTOR endpoint{};
  ASSERT_EQ(usb->UsbGetEndpointDescriptor(usb, 0, &endpoint), EFI_SUCCESS);
  // Bit 7 of the address marks the IN direction, so this is endpoint 1 towards the host.
  EXPECT_EQ(endpoint.EndpointAddress, 0x81);
  // Endpoint indexes start at 0, so the count itself is the first index out of range.
  EXPECT_EQ(usb->UsbGetEndpointDescriptor(usb, interface.NumEndpoints, &endpoint), EFI_NOT_FOUND);

  UINT16* languages = nullptr;
  UINT16 tableSize = 0;
  ASSERT_EQ(usb->UsbGetSupportedLanguages(usb, &languages, &tableSize), EFI_SUCCESS);
  // The size is in bytes: two languages of two bytes each.
  ASSERT_EQ(tableSize, 4);
  EXPECT_EQ(languages[1], 0x0407);
  // The valid indexes come from the device descriptor, so the table does not depend on how the
  // strings are numbered.
  struct Case {
    UINT16 language;
    UINT8 index;
    EFI_STATUS status;
    std::u16string text;
  } cases[] = {
      {0x0409, device.StrManufacturer, EFI_SUCCESS, u"Maker"},
      {0x0409, device.StrProduct, EFI_SUCCESS, u"Stick"},
      {0x0407, device.StrSerialNumber, EFI_SUCCESS, u"ABC123"},
      {0x040C, device.StrSerialNumber, EFI_NOT_FOUND, u""},  // a language the device lacks
      {0x0409, 9, EFI_NOT_FOUND, u""},
      {0x0409, 0, EFI_NOT_FOUND, u""},  // index 0 holds the languages, not a string
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    CHAR16* text = nullptr;
    ASSERT_EQ(usb->UsbGetStringDescriptor(usb, c.language, c.index, &text), c.status);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(std::u16string(text), c.text);
      // Each successful call returns a string from pool that the caller has to free; a failed one
      // leaves nothing to free here.
      bs->FreePool(text);
    }
  }
}

TEST_F(StorageDevicesTest, UsbControlRequestsForDescriptorsAndAStallForTheRest) {
  EFI_USB_IO_PROTOCOL* usb = On<EFI_USB_IO_PROTOCOL>(With(gEfiUsbIoProtocolGuid)[0], gEfiUsbIoProtocolGuid);
  uint8_t data[64] = {};
  UINT32 status = 0xFF;
  // 0x80 is a standard request to the device that returns data. The high byte of the value selects
  // the descriptor type and the low byte its index.
  EFI_USB_DEVICE_REQUEST config{0x80, USB_REQ_GET_DESCRIPTOR, USB_DESC_TYPE_CONFIG << 8, 0, sizeof data};
  ASSERT_EQ(usb->UsbControlTransfer(usb, &config, EfiUsbDataIn, 1000, data, sizeof data, &status), EFI_SUCCESS);
  EXPECT_EQ(status, EFI_USB_NOERROR);
  EXPECT_EQ(data[1], USB_DESC_TYPE_CONFIG);
  // The total covers the configuration and interface descriptors of 9 bytes each and two endpoint
  // descriptors of 7, so 32 bytes, which fit into data. The interface descriptor follows at byte
  // 9, with its type one byte further on.
  EXPECT_EQ(data[2] | data[3] << 8, 9 + 9 + 2 * 7);  // the whole configuration
  EXPECT_EQ(data[9 + 1], USB_DESC_TYPE_INTERFACE);
  EFI_USB_DEVICE_REQUEST serial{0x80, USB_REQ_GET_DESCRIPTOR, USB_DESC_TYPE_STRING << 8 | 3, 0x0409, sizeof data};
  ASSERT_EQ(usb->UsbControlTransfer(usb, &serial, EfiUsbDataIn, 1000, data, sizeof data, &status), EFI_SUCCESS);
  // The six characters of ABC123 take two bytes each after a header of length and type, which
  // makes 14. The text therefore starts at byte 2.
  EXPECT_EQ(data[0], 2 + 2 * 6);
  EXPECT_EQ(data[2], 'A');
  EFI_USB_DEVICE_REQUEST unknown{0x40, 0x33, 0, 0, 0};
  // A refused request shows in two places: the call returns a device error, and the transfer
  // status tells that it was a stall.
  EXPECT_EQ(usb->UsbControlTransfer(usb, &unknown, EfiUsbNoData, 1000, nullptr, 0, &status), EFI_DEVICE_ERROR);
  EXPECT_EQ(status, EFI_USB_ERR_STALL);
  UINTN length = 31;
  // Bulk transfers are not offered, so the stick's blocks are reached through Block I/O and not by
  // sending commands over this protocol.
  EXPECT_EQ(usb->UsbBulkTransfer(usb, 0x02, data, &length, 1000, &status), EFI_UNSUPPORTED);
}

TEST_F(StorageDevicesTest, TheUsbMassStorageDriverPutsBlockIoOnTheDevice) {
  EFI_HANDLE stick = With(gEfiUsbIoProtocolGuid)[0];
  // Opened on the very handle that carries USB I/O, so the driver adds its protocols there and
  // creates no child for the disk.
  EFI_BLOCK_IO_PROTOCOL* bio = On<EFI_BLOCK_IO_PROTOCOL>(stick, gEfiBlockIoProtocolGuid);
  ASSERT_NE(bio, nullptr);
  EXPECT_TRUE(bio->Media->RemovableMedia);
  EXPECT_EQ(bio->Media->LastBlock, 63u);
  EFI_DISK_INFO_PROTOCOL* info = On<EFI_DISK_INFO_PROTOCOL>(stick, gEfiDiskInfoProtocolGuid);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->Interface == gEfiDiskInfoUsbInterfaceGuid);
  UINT32 channel = 0, device = 0;
  // A USB disk has no channel or device number to report, unlike the SATA drives.
  EXPECT_EQ(info->WhichIde(info, &channel, &device), EFI_UNSUPPORTED);
  std::vector<uint8_t> inquiry(36);
  UINT32 size = 36;
  ASSERT_EQ(info->Inquiry(info, inquiry.data(), &size), EFI_SUCCESS);
  // INQUIRY data has the vendor at byte 8 and the product at byte 16, both as single-byte
  // characters, whereas the stick was given its names in UTF-16.
  EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 13), "Maker");
  EXPECT_EQ(std::string(inquiry.begin() + 16, inquiry.begin() + 21), "Stick");
}

TEST_F(StorageDevicesTest, PciIoReadsTheFunctionsConfigurationSpace) {
  EFI_PCI_IO_PROTOCOL* pci = On<EFI_PCI_IO_PROTOCOL>(sata, gEfiPciIoProtocolGuid);
  ASSERT_NE(pci, nullptr);
  UINT32 ids = 0;
  ASSERT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint32, 0, 1, &ids), EFI_SUCCESS);
  // The vendor id is in the low half and the device id in the high half, since configuration space
  // is little-endian.
  EXPECT_EQ(ids, 0x79011022u);
  UINT8 classCode[3] = {};
  // The three bytes from 0x09 run from the most specific to the most general: programming
  // interface, subclass, base class.
  ASSERT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint8, 0x09, 3, classCode), EFI_SUCCESS);
  EXPECT_EQ(classCode[0], 0x01);  // AHCI
  EXPECT_EQ(classCode[2], 0x01);  // mass storage
  UINTN segment = 9, bus = 9, device = 0, function = 9;
  ASSERT_EQ(pci->GetLocation(pci, &segment, &bus, &device, &function), EFI_SUCCESS);
  EXPECT_EQ(device, 0x11u);
  EXPECT_EQ(function, 0u);
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint32, 4094, 1, &ids), EFI_INVALID_PARAMETER);  // unaligned
  // The first of the two values fits at 4092 to 4095, but the second would start at 4096, the end
  // of the space.
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint32, 4092, 2, &ids), EFI_UNSUPPORTED);        // past the space
  UINT64 attributes = 0;
  ASSERT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationGet, 0, &attributes), EFI_SUCCESS);
  // The exact match also shows that no other attribute was enabled before.
  EXPECT_EQ(attributes, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER);
  // A bridge leads to the bus of the function below it, which the path shows.
  EXPECT_EQ(storage::AddPciFunction({{0, 1, 2}, {1, 0, 0}}, 1, 2, storage::kPciClassNvme), nullptr);  // no bridge
  // The call refused just above succeeds once this bridge exists at device 1, function 2, so
  // bridges must be added before the functions behind them.
  ASSERT_NE(storage::AddPciFunction({{0, 1, 2}}, 1, 3, storage::kPciClassBridge), nullptr);
  EXPECT_NE(storage::AddPciFunction({{0, 1, 2}, {1, 0, 0}}, 1, 2, storage::kPciClassNvme), nullptr);
}

}  // namespace
