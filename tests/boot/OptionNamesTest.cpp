// Boot option names on the running platform with test-installed devices: the location texts of
// device paths (IDENTIFY word 76 of the Legacy BIOS drive information telling SATA drives), whole
// disks behind partitions, drive models from their drivers' component names, SATA connector
// labels from Disk Info and the controller's PCI ids, and the drive names of hard-drive options.
#include <gtest/gtest.h>

#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "boot/options/OptionNames.h"
#include "platform/chipset/Chipset.h"
#include "tests/boot/BootFixture.h"
#include "tests/support/MessageBoxTestHost.h"

namespace {

using namespace boottest;

// This signature is shared by the hard-drive nodes of these tests. Where several drives must be
// told apart, a copy is taken and just its byte 0 changed, so the partition number, start and size
// stay equal and the signature alone decides the match.
const std::array<uint8_t, 16> kSignature = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                            0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// Builds a child's path by cutting the last four bytes of the parent, its End node, and appending
// the new node with an End of its own. The parent must therefore be a complete path closed by a
// four-byte End; a vector shorter than that would put the iterator before its beginning.
Bytes Under(const Bytes& path, const Bytes& node) {
  return Join({Bytes(path.begin(), path.end() - 4), node, dp::End()});
}

// Takes ownership of a pool string: the text is copied first and the pool buffer freed afterwards,
// so callers compare a plain value and nothing leaks. A null pointer is not freed and comes back
// as the text "(null)", which the location test relies on.
std::u16string Take(CHAR16* text) {
  std::u16string value = Text(text);
  if (text != nullptr) hosted::BootServices()->FreePool(text);
  return value;
}

class OptionNamesTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    msgboxhost::InstallDriverStrings();
  }
};

// ---- location texts ----------------------------------------------------------------------------

TEST_F(OptionNamesTest, TheLastMessagingNodeWithATextNamesTheLocation) {
  const Bytes pci = dp::Pci(0x1F, 1);
  Bytes shortIpv6 = dp::Node(0x03, 0x0D, Bytes(20, 0));  // too short for its local port
  // The payload is four reserved bytes followed by the baud rate as a 64-bit little-endian number:
  // 00 C2 01 reads as 0x1C200, which is 115200, the number in the expected text.
  Bytes uart = dp::Node(0x03, 0x0E, Join({Bytes(4, 0), Bytes{0x00, 0xC2, 0x01, 0, 0, 0, 0, 0}}));
  // A null expected text means that no location can be named for the path; bbsIndex matters just
  // for the ATAPI paths, and the others pass 0.
  struct Case {
    const char* what;
    Bytes path;
    UINTN bbsIndex;
    const char16_t* expected;
  };
  // A BBS index maps to record (index - 1) / 2, odd for master and even for slave: 3 is record 1's
  // master, 2 is record 0's slave, and 7 would be record 3, past the two present. When the record
  // gives no SATA answer, the ATAPI node itself picks one of four position names, so (1, 0) is
  // "Secondary Master" and (2, 0) has none. The long hardware address is cut before its 64 digits
  // are out, ending half way through a byte.
  const Case cases[] = {
      {"an ATAPI drive with SATA capabilities", dp::Path({pci, dp::Atapi(1, 0, 0)}), 3, u"SATA 2"},
      {"an ATAPI drive without", dp::Path({pci, dp::Atapi(1, 0, 0)}), 1, u"Secondary Master"},
      {"the drive record's slave block", dp::Path({pci, dp::Atapi(0, 1, 0)}), 2, u"SATA 1"},
      {"an index past the drive records", dp::Path({pci, dp::Atapi(0, 1, 0)}), 7, u"Primary Slave"},
      {"index 0 names no drive record", dp::Path({pci, dp::Atapi(0, 0, 0)}), 0, u"Primary Master"},
      {"an ATAPI position past the four", dp::Path({pci, dp::Atapi(2, 0, 0)}), 0, nullptr},
      {"SCSI", dp::Path({pci, dp::Scsi(3, 1)}), 0, u"SCSI 3 LUN 1"},
      {"USB", dp::Path({pci, dp::Usb(4, 0)}), 0, u"USB 4"},
      {"the later node wins", dp::Path({pci, dp::Usb(4, 0), dp::LogicalUnit(2)}), 0, u"USB Logical Device 2"},
      {"a USB class", dp::Path({pci, dp::UsbClass(0, 0, 8, 6, 0x50)}), 0, u"USB 8h - Mass Storage Device"},
      {"a USB physical class", dp::Path({pci, dp::UsbClass(0, 0, 5, 0, 0)}), 0, u"USB 5h - Physical Device"},
      {"another USB class", dp::Path({pci, dp::UsbClass(0, 0, 3, 0, 0)}), 0, u"USB 3h - Class Device"},
      {"an Ethernet address", dp::Path({pci, dp::Mac({0xDE, 0xAD, 0xBE, 0xEF, 0, 1}, 1)}), 0, u"Mac: deadbeef0001"},
      {"another address, bounded", dp::Path({pci, dp::Mac(Bytes(32, 0xAB), 6)}), 0,
       u"Mac: ababababababababababababababababababababababa"},
      {"IPv4", dp::Path({pci, dp::Ipv4(8080)}), 0, u"Network IPv4 Device 8080"},
      {"a truncated IPv6 node has no text", dp::Path({pci, dp::Usb(1, 0), shortIpv6}), 0, u"USB 1"},
      {"UART", dp::Path({pci, uart}), 0, u"UART Device (Baud Rate: 115200)"},
      {"SATA", dp::Path({pci, dp::Sata(5, 0xFFFF, 0)}), 0, u"USB SATA Device 5"},
      {"a vendor node", dp::Path({pci, dp::Node(0x03, 0x0A, Bytes(16, 0))}), 0, u"Vendor Specific Device"},
      {"no messaging node", dp::Path({pci}), 0, nullptr},
  };
  fake::LegacyBios bios;
  // Two drive records cover the BBS indexes 1 to 4, which is what puts index 7 out of range below.
  bios.SetHddCount(2);
  bios.SetIdentifyWord76(1, false, 0x0106);  // BBS index 3: record 1, master
  bios.SetIdentifyWord76(0, true, 0x0004);   // BBS index 2: record 0, slave
  // A word of all ones counts as no SATA capabilities, so index 1 has a valid record and still
  // falls back to the ATAPI position name.
  bios.SetIdentifyWord76(0, false, 0xFFFF);  // BBS index 1: record 0, master
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EFI_HANDLE handle = devices.Add(c.path);
    // The last argument is a number of records, not bytes, hence the division by the record size;
    // it is the bound that index 7 is checked against.
    std::u16string text =
        Take(GetLegacyDeviceLocation(handle, c.bbsIndex, bios.hddInfo.data(), bios.hddInfo.size() / kHddInfoSize));
    // Take turns a null result into "(null)", so a missing text and an expected null meet as the
    // same string.
    EXPECT_EQ(text, c.expected != nullptr ? std::u16string(c.expected) : u"(null)");
  }
  EXPECT_EQ(GetLegacyDeviceLocation(nullptr, 0, nullptr, 0), nullptr);
}

// ---- disks and models --------------------------------------------------------------------------

TEST_F(OptionNamesTest, APartitionLeadsToItsWholeDisk) {
  // The paths nest three deep: the logical partition lies under the extended one, which lies under
  // the disk. One step up from the logical partition therefore reaches another partition, and the
  // search has to go on until it finds a whole disk.
  Bytes disk = dp::Path({dp::Pci(0x1F, 2), dp::Sata(0, 0xFFFF, 0)});
  Bytes extended = Under(disk, dp::HardDrive(2, 2048, 100000, kSignature, 1, 1));
  Bytes logical = Under(extended, dp::HardDrive(5, 4096, 5000, kSignature, 1, 1));
  EFI_HANDLE diskHandle = devices.Add(disk);
  // The flag separates a whole disk (false) from a partition (true). The extended partition below
  // has Block I/O too, so having the protocol is not enough to count as the disk.
  devices.AddBlockIo(diskHandle, false);
  EFI_HANDLE extendedHandle = devices.Add(extended);
  devices.AddBlockIo(extendedHandle, true);
  EFI_HANDLE logicalHandle = devices.Add(logical);
  devices.AddBlockIo(logicalHandle, true);
  EFI_HANDLE bare = devices.Add(dp::Path({dp::Pci(0x1F, 3)}));
  // No handle is installed for the path above this partition, so there is no disk to find and the
  // partition's own handle must come back instead of null.
  EFI_HANDLE orphan = devices.Add(dp::Path({dp::Pci(0x1F, 4), dp::HardDrive(1, 1, 1, kSignature)}));
  devices.AddBlockIo(orphan, true);

  EXPECT_EQ(GetWholeDiskHandle(logicalHandle), diskHandle);
  EXPECT_EQ(GetWholeDiskHandle(extendedHandle), diskHandle);
  EXPECT_EQ(GetWholeDiskHandle(diskHandle), diskHandle);
  EXPECT_EQ(GetWholeDiskHandle(bare), bare) << "no Block I/O";
  EXPECT_EQ(GetWholeDiskHandle(orphan), orphan) << "a partition without a disk above it";
}

// The model is asked for through the partition, so the lookup first has to reach the disk and then
// find a driver that names it. The three stages add one source at a time: none, the parent
// controller's driver, then the disk's own.
TEST_F(OptionNamesTest, TheModelComesFromTheDisksDriverOrAParentsDriver) {
  Bytes controllerPath = dp::Path({dp::Pci(0x17, 0)});
  Bytes diskPath = Under(controllerPath, dp::Nvme(1, 0));
  EFI_HANDLE controller = devices.Add(controllerPath);
  EFI_HANDLE disk = devices.Add(diskPath);
  devices.AddBlockIo(disk, false);
  EFI_HANDLE partition = devices.Add(Under(diskPath, dp::HardDrive(1, 34, 1000, kSignature)));
  devices.AddBlockIo(partition, true);
  CHAR16 model[kDriveModelChars];
  // Without a name the length is 0, which callers can test without looking at the buffer.
  EXPECT_EQ(GetDriveModelName(partition, model), 0u) << "no driver names it";

  // The controller's driver names the disk as its child, with trailing blanks.
  EFI_HANDLE nvmeDriver = devices.AddDriver(controller, gEfiDevicePathProtocolGuid, {disk});
  // The name is registered for the pair of controller and child. Its three trailing blanks must
  // go, which leaves 13 characters, and the returned length counts neither them nor the
  // terminator.
  devices.NameController(nvmeDriver, controller, disk, u"Fast NVMe 1TB   ");
  EXPECT_EQ(GetDriveModelName(partition, model), 13u);
  EXPECT_EQ(std::u16string(model), u"Fast NVMe 1TB");

  // A driver of the disk itself comes first.
  EFI_HANDLE diskDriver = devices.AddDriver(disk, gEfiBlockIoProtocolGuid, {});
  // With a null child the name belongs to the controller argument itself, here the disk. The name
  // from the parent's driver is still installed, so getting these 8 characters proves the order of
  // the two sources.
  devices.NameController(diskDriver, disk, nullptr, u"Own name");
  EXPECT_EQ(GetDriveModelName(partition, model), 8u);
  EXPECT_EQ(std::u16string(model), u"Own name");
}

// ---- connector labels --------------------------------------------------------------------------

TEST_F(OptionNamesTest, ASataPortMapsToItsBoardConnector) {
  // Each value holds the PCI vendor id in its low half and the device id in its high half, as the
  // first configuration register does. The first and third share the vendor half 0x1022; kPlain
  // differs in both halves.
  constexpr uint32_t kRemapped = 0x43B51022, kPlain = 0x12345678, kAccepted = 0x79011022;
  struct Case {
    const char* what;
    uint8_t pciDevice, pciFunction;
    uint32_t ids;
    bool atapi, nvme;
    uint32_t channel, device;
    // In the cases below the slot takes over a shared port when pin bit 0x80 is clear and presence
    // bit 0x01 is clear as well; either bit set gives the port its ordinary label.
    uint8_t pin, presence;  // the M.2 sharing pin and presence registers
    UINT8 expected;
  };
  // Labels count from 0, one below the number in the connector's text: label 4 is shown as
  // "SATA6G_5" by the drive name test. The M.2 rows change one condition at a time around the same
  // port 1, so each shows that its condition alone can turn the shared label back into 5. In IDE
  // mode channel 1 with device 1 gives 3, and the same pair on function 5 gives 5.
  const Case cases[] = {
      {"a remapped controller's port 2", 0, 1, kRemapped, false, false, 2, 0, 0xFF, 0xFF, 4},
      {"a remapped controller's port 7", 0, 1, kRemapped, false, false, 7, 0, 0xFF, 0xFF, 7},
      {"a port above 7", 0, 1, kRemapped, false, false, 8, 0, 0xFF, 0xFF, kSataLabelNone},
      {"an unknown controller", 0, 1, kPlain, false, false, 2, 0, 0xFF, 0xFF, kSataLabelNone},
      {"device 0x11: the default order", 0x11, 0, kPlain, false, false, 3, 0, 0x01, 0xFF, 5},
      {"the M.2 slot's shared port", 0x11, 0, kPlain, false, false, 1, 0, 0x00, 0x00, kSataLabelM2},
      {"the M.2 pin high", 0x11, 0, kPlain, false, false, 1, 0, 0x80, 0x00, 5},
      {"no M.2 drive present", 0x11, 0, kPlain, false, false, 1, 0, 0x00, 0x01, 5},
      {"function 2 shares port 3", 0, 2, kPlain, false, false, 3, 0, 0x00, 0x00, kSataLabelM2},
      {"function 0 with an accepted id", 0, 0, kAccepted, false, false, 0, 0, 0xFF, 0xFF, 4},
      {"function 0 with another id", 0, 0, kPlain, false, false, 0, 0, 0xFF, 0xFF, kSataLabelNone},
      {"IDE mode", 0, 1, kPlain, true, false, 1, 1, 0xFF, 0xFF, 3},
      {"IDE mode on function 5", 0, 5, kPlain, true, false, 1, 1, 0xFF, 0xFF, 5},
      {"NVMe", 0, 1, kRemapped, false, true, 0, 0, 0xFF, 0xFF, kSataLabelNone},
  };
  uint32_t uid = 0;  // every case's controller on a root of its own
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The registers keep their values between cases, so all of them are written every time;
    // otherwise a low pin left by one case would turn a later port into the M.2 slot's. Both pin
    // registers get the same value.
    hosted::chipset::SetMmio(0xFED81676, c.pin, 1);
    hosted::chipset::SetMmio(0xFED8161A, c.pin, 1);
    hosted::chipset::SetMmio(0xFED816D2, c.presence, 1);
    // Several cases use the same device and function, such as 0 and 1. The changing root number
    // keeps their paths distinct, so a disk cannot resolve to a controller left behind by an
    // earlier case with other ids.
    Bytes controllerPath = dp::Path({dp::Acpi(0x0A0341D0, uid++), dp::Pci(c.pciDevice, c.pciFunction)});
    // NVMe wins over IDE, and SATA is what remains. The ATAPI node stays at 0, 0 although the IDE
    // cases expect labels for channel 1 and device 1, which shows that the port number is taken
    // from Disk Info and not from the path.
    Bytes port = c.nvme    ? dp::Nvme(1, 0)
                 : c.atapi ? dp::Atapi(0, 0, 0)
                           : dp::Sata(static_cast<uint16_t>(c.channel), 0xFFFF, 0);
    EFI_HANDLE controller = devices.Add(controllerPath);
    devices.AddPciIo(controller, c.ids);
    EFI_HANDLE disk = devices.Add(Under(controllerPath, port));
    devices.AddDiskInfo(disk, c.channel, c.device);
    EXPECT_EQ(GetSataPortLabel(disk), c.expected);
  }
}

// Controller id and port are those of the remapped case that yields label 4, so Disk Info alone
// makes the difference: first it is absent, then present but failing with EFI_UNSUPPORTED.
TEST_F(OptionNamesTest, WithoutDiskInfoThereIsNoLabel) {
  EFI_HANDLE controller = devices.Add(dp::Path({dp::Pci(0, 1)}));
  devices.AddPciIo(controller, 0x43B51022);
  EFI_HANDLE disk = devices.Add(dp::Path({dp::Pci(0, 1), dp::Sata(2, 0xFFFF, 0)}));
  EXPECT_EQ(GetSataPortLabel(disk), kSataLabelNone);
  devices.AddDiskInfo(disk, 2, 0, EFI_UNSUPPORTED);
  EXPECT_EQ(GetSataPortLabel(disk), kSataLabelNone);
}

// ---- drive option names ------------------------------------------------------------------------

class DriveOptionNamesTest : public OptionNamesTest {
 protected:
  // A disk with one partition behind a controller with these PCI ids, named by the controller's
  // driver; the option's short path names the partition.
  EFI_HANDLE AddDisk(uint8_t pciDevice, uint8_t pciFunction, uint32_t ids, const Bytes& port, uint32_t channel,
                     const std::u16string& model, const std::array<uint8_t, 16>& signature) {
    Bytes controllerPath = dp::Path({dp::Pci(pciDevice, pciFunction)});
    EFI_HANDLE controller = devices.Add(controllerPath);
    devices.AddPciIo(controller, ids);
    Bytes diskPath = Under(controllerPath, port);
    EFI_HANDLE disk = devices.Add(diskPath);
    devices.AddBlockIo(disk, false);
    devices.AddDiskInfo(disk, channel, 0);
    // Number, start, size and signature must equal those in ShortPath, because an option's path
    // holds nothing else to recognise the partition by.
    EFI_HANDLE partition = devices.Add(Under(diskPath, dp::HardDrive(1, 2048, 100000, signature)));
    devices.AddBlockIo(partition, true);
    devices.AddFileSystem(partition);
    EFI_HANDLE driver = devices.AddDriver(disk, gEfiBlockIoProtocolGuid, {});
    // The name is given for the disk itself with no child, so it is found without going up to the
    // controller.
    devices.NameController(driver, disk, nullptr, model);
    return partition;
  }
  // The path starts at the hard-drive node, with no root or controller before it, and so has to be
  // matched against the partitions present before any drive can be named.
  static Bytes ShortPath(const std::array<uint8_t, 16>& signature) {
    return dp::Path({dp::HardDrive(1, 2048, 100000, signature), dp::File(u"\\EFI\\OS\\LOADER.EFI")});
  }
};

TEST_F(DriveOptionNamesTest, HardDriveOptionsCarryTheirDrive) {
  std::array<uint8_t, 16> sata = kSignature, nvme = kSignature, m2 = kSignature, gone = kSignature;
  // Four signatures differing in byte 0 stand for four drives; no disk is added for the last one,
  // which makes its option the missing drive.
  sata[0] = 1, nvme[0] = 2, m2[0] = 3, gone[0] = 4;
  AddDisk(0, 1, 0x43B51022, dp::Sata(2, 0xFFFF, 0), 2, u"SATA SSD", sata);
  AddDisk(0, 3, 0x12345678, dp::Nvme(1, 0), 0, u"Fast NVMe", nvme);
  // Both registers at 0 mean pin low and drive present, so port 1 of device 0x11 is the M.2
  // slot's. They must be set before the names are built below.
  hosted::chipset::SetMmio(0xFED81676, 0x00, 1);
  hosted::chipset::SetMmio(0xFED816D2, 0x00, 1);
  AddDisk(0x11, 0, 0x12345678, dp::Sata(1, 0xFFFF, 0), 1, u"M.2 SSD", m2);
  struct Case {
    std::array<uint8_t, 16> signature;
    const char16_t* expected;
  };
  // A label and a model are joined with a colon, a drive without a label shows its model alone,
  // and an unmatched signature gives a fixed text. Port 2 of the first controller has label 4 and
  // so reads SATA6G_5.
  const Case cases[] = {
      {sata, u"OS (SATA6G_5: SATA SSD)"},
      {nvme, u"OS (Fast NVMe)"},
      {m2, u"OS (M.2: M.2 SSD)"},
      {gone, u"OS (Drive not present)"},
  };
  for (const Case& c : cases) {
    Bytes path = ShortPath(c.signature);
    EXPECT_EQ(Take(BuildDriveOptionName(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), u"OS")), c.expected);
  }
}

TEST_F(DriveOptionNamesTest, TheSetupEntryHookRenamesHardDriveOptionsOnly) {
  std::array<uint8_t, 16> nvme = kSignature;
  AddDisk(0, 3, 0x12345678, dp::Nvme(1, 0), 0, u"Fast NVMe", nvme);
  SeedBoot(1, tools::LoadOption(kLoadOptionActive, u"Windows", ShortPath(nvme)));
  SeedBoot(2, FileOption(u"Full path"));
  // The seeded variables have to be scanned into the option list first, since the renaming works
  // on the list and the lookups below read it.
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(AddDriveNamesToBootOptions(), 0u);
  EXPECT_EQ(Text(FindBootOption(1)->Description), u"Windows (Fast NVMe)");
  EXPECT_EQ(Text(FindBootOption(2)->Description), u"Full path");
}

// The disk has Block I/O and a file system, yet its path has no hard-drive node. The null result
// tells the caller to keep the description it has.
TEST_F(DriveOptionNamesTest, APathToAWholeDiskGetsNoDriveName) {
  Bytes diskPath = dp::Path({dp::Pci(0x17, 0), dp::Nvme(1, 0)});
  EFI_HANDLE disk = devices.Add(diskPath);
  devices.AddBlockIo(disk, false);
  devices.AddFileSystem(disk);
  EXPECT_EQ(BuildDriveOptionName(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(diskPath.data()), u"Disk"), nullptr);
}

}  // namespace
