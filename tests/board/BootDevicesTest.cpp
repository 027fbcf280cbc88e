// The demo board's boot devices after the boot-device selection's connect: the volumes and where
// they sit, the loaders the build put on them, the drives' identities, and the boot options of
// the first boot, which must lead to those volumes.
#include "board/BootDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "board/Board.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Text.h"
#include "platform/hii/ConfigRouting.h"
#include "platform/image/PeImage.h"
#include "platform/storage/Storage.h"
#include "platform/variables/VariableStore.h"
#include "sim/BootDeviceSelection.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/DiskInfo.h"
#include "uefi/Protocol/SimpleFileSystem.h"
#include "uefi/Protocol/UsbIo.h"

namespace {

namespace fs = std::filesystem;
using namespace board::devices;

// The tests boot the demo board up to the connect of its controllers and then look at the result
// through boot services, the variable store, the event log and the host's folders. Boot must come
// first in a test, since it sets the bs pointer that most helpers of the fixture use; calling it
// again is a reboot, and with a state folder the second boot finds what the first one left. Device
// paths are compared as text: the function here measures a path, with 4096 bytes as the limit, and
// turns it into UTF-8, so that whole paths can stand in the tables.
std::string Text(const void* path) {
  size_t size = hosted::config::DevicePathSize(path, 4096);
  return hosted::Utf16ToUtf8(hosted::config::DevicePathToText(path, size, false, false).c_str());
}

// The search text includes the quotes around the kind, so a kind that merely begins with the same
// words isn't counted. The reboot test expects counts of 0 after its second Boot, so it relies on
// the log holding the lines of the current platform run alone.
size_t CountEvents(const std::string& kind) {
  size_t n = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) ++n;
  return n;
}

// The fixture owns the running platform and, for tests that ask for it, one temporary state
// folder. state_ is empty as long as no folder was made.
class BootDevicesTest : public ::testing::Test {
 protected:
  // The platform is stopped before its state folder is deleted, so it no longer uses the files.
  // The error code keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    if (hosted::PlatformRunning()) hosted::PlatformStop();
    std::error_code ignored;
    if (!state_.empty()) fs::remove_all(state_, ignored);
  }

  // A boot of the board up to the boot-device selection's connect.
  void Boot(bool withState) {
    // Stopping a platform that still runs is what makes a second Boot in one test a reboot.
    if (hosted::PlatformRunning()) hosted::PlatformStop();
    // The folder is made only while state_ is empty. A later Boot(true) gets the same one, and so
    // sees the variables and volumes of the boot before.
    if (withState && state_.empty()) {
      // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer
      // to a literal.
      char pattern[] = "/tmp/fwsetup-board-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      state_ = pattern;
    }
    hosted::PlatformOptions options;
    if (withState) options.stateDir = state_;
    // bs belongs to this start of the platform. Handles and interfaces a test got before a reboot
    // must be looked up again.
    bs = hosted::PlatformStart(options)->BootServices;
    // The board goes in before the connect, which needs the board's devices to be there. If the
    // install fails, the assertion leaves the lambda and nothing is connected.
    hosted::RunBoot([&] {
      board::BoardInstance instance;
      ASSERT_TRUE(board::InstallBoard("demo", &instance));
      sim::ConnectAllControllers();
    });
  }

  // The volumes by the name of their folder, with their handles.
  std::map<std::string, EFI_HANDLE> Volumes() {
    std::map<std::string, EFI_HANDLE> out;
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    if (bs->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &count, &handles) != EFI_SUCCESS)
      return out;
    for (UINTN i = 0; i < count; ++i) {
      EFI_BLOCK_IO_PROTOCOL* bio = nullptr;
      // The buffer has to hold one whole block of the device, whatever its size up to 4096 bytes.
      // The volume's record is then parsed from the first 512 bytes of block 0.
      std::vector<uint8_t> block(4096);
      bs->HandleProtocol(handles[i], &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID**>(&bio));
      bio->ReadBlocks(bio, bio->Media->MediaId, 0, bio->Media->BlockSize, block.data());
      hosted::storage::VolumeRecord record;
      // A volume without a readable record is left out, and two of the same name would share one
      // entry. Callers that care about the number compare the map's size.
      if (hosted::storage::ParseVolumeRecord(std::span<const uint8_t>(block.data(), 512), &record))
        out[record.name] = handles[i];
    }
    bs->FreePool(handles);
    return out;
  }

  // A handle without a device path gives an empty text, so callers can search or compare the
  // result without a check of their own.
  std::string PathOf(EFI_HANDLE h) {
    VOID* path = nullptr;
    return bs->HandleProtocol(h, &gEfiDevicePathProtocolGuid, &path) == EFI_SUCCESS ? Text(path) : "";
  }

  // An empty result means that the volume didn't open, that the file isn't there or that it has no
  // bytes. Tests use it to show that a file is absent.
  std::vector<uint8_t> ReadFile(EFI_HANDLE volume, const std::u16string& name) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* sfs = nullptr;
    EFI_FILE_PROTOCOL* root = nullptr;
    EFI_FILE_PROTOCOL* file = nullptr;
    std::vector<uint8_t> bytes;
    if (bs->HandleProtocol(volume, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID**>(&sfs)) != EFI_SUCCESS ||
        sfs->OpenVolume(sfs, &root) != EFI_SUCCESS)
      return bytes;
    if (root->Open(root, &file, name.c_str(), EFI_FILE_MODE_READ, 0) == EFI_SUCCESS) {
      // The file is read in one call, so it must fit in 65536 bytes. Read sets size to the number
      // of bytes it delivered, and the second resize cuts the buffer to that.
      bytes.resize(1 << 16);
      UINTN size = bytes.size();
      EXPECT_EQ(file->Read(file, &size, bytes.data()), EFI_SUCCESS);
      bytes.resize(size);
      file->Close(file);
    }
    root->Close(root);
    return bytes;
  }

  // The script a scripted image carries, read with the platform's PE reader.
  static std::string Behaviour(const std::vector<uint8_t>& image) {
    // The two texts in brackets tell a file that is no image from an image without a script, so a
    // failed comparison shows which it was. A missing file arrives as an empty vector and has no
    // headers to read.
    hosted::pe::ImageHeaders headers;
    if (hosted::pe::ReadHeaders(image, &headers) != EFI_SUCCESS) return "(no PE32+ image)";
    EXPECT_EQ(headers.subsystem, hosted::pe::kSubsystemEfiApplication);
    for (const hosted::pe::Section& s : headers.sections) {
      size_t offset = 0;
      // A section's address is relative to the loaded image, and MapRva turns it into an offset in
      // the file. The length is the virtual size, which leaves out the padding a section has in
      // the file, so the script compares exactly.
      if (s.name != ".fwsim" || !hosted::pe::MapRva(image, headers, s.virtualAddress, s.virtualSize, &offset)) continue;
      return std::string(image.begin() + offset, image.begin() + offset + s.virtualSize);
    }
    return "(no marker)";
  }

  // A variable that doesn't exist comes back as an empty vector, the same as one without data.
  std::vector<uint8_t> Variable(const std::u16string& name) {
    auto v = hosted::variables::Find(gEfiGlobalVariableGuid, name);
    return v ? v->data : std::vector<uint8_t>{};
  }

  EFI_BOOT_SERVICES* bs = nullptr;
  std::string state_;
};

TEST_F(BootDevicesTest, TheConnectMakesEveryVolumeWhereTheBoardPutsIt) {
  Boot(false);
  std::map<std::string, EFI_HANDLE> volumes = Volumes();
  // The last two numbers of an HD node are the first block and the number of blocks. With blocks
  // of 512 bytes, 0x800 is 1 MiB and 0x100000 is 512 MiB; the stick's 0x800 + 0xFFF800 = 0x1000000
  // blocks end at 8 GiB. The 0xFFFF in a Sata node means that no port multiplier lies between.
  const std::map<std::string, std::string> expected = {
      {kOsVolume,
       "PciRoot(0x0)/Pci(0x11,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,8E2D6A41-7C3B-4F95-A16E-2D905B3C71E4,0x800,0x100000)"},
      {kBrokenVolume,
       "PciRoot(0x0)/Pci(0x11,0x0)/Sata(0x1,0xFFFF,0x0)/HD(1,GPT,C4B8125F-9A6D-43E0-B217-8F3E6C95D12A,0x800,0x100000)"},
      {kCdVolume, "PciRoot(0x0)/Pci(0x11,0x0)/Sata(0x2,0xFFFF,0x0)/CDROM(0x0,0x20,0x2000)"},
      {kUsbVolume, "PciRoot(0x0)/Pci(0x10,0x0)/USB(0x3,0x0)/HD(1,MBR,0x5EED0B07,0x800,0xFFF800)"},
  };
  // With equal sizes and a matching path for each expected name, there can be no further volume.
  ASSERT_EQ(volumes.size(), expected.size());
  for (const auto& [name, path] : expected) EXPECT_EQ(PathOf(volumes[name]), path) << name;
  EXPECT_EQ(CountEvents("storage.volume"), 4u);
  EXPECT_EQ(CountEvents("bds.connect"), 1u);

  // The NVMe disk has its partition, but nothing on it is a file system.
  bool nvmePartition = false;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &count, &handles), EFI_SUCCESS);
  for (UINTN i = 0; i < count; ++i) {
    // The text ends inside the HD node, so the handle of the whole disk, whose path stops after
    // the NVMe node, doesn't match.
    if (PathOf(handles[i]).find("NVMe(0x1,00-11-22-33-44-55-66-77)/HD(1,GPT,") == std::string::npos) continue;
    nvmePartition = true;
    VOID* sfs = nullptr;
    // EFI_UNSUPPORTED is what HandleProtocol returns for a valid handle that lacks the protocol.
    EXPECT_EQ(bs->HandleProtocol(handles[i], &gEfiSimpleFileSystemProtocolGuid, &sfs), EFI_UNSUPPORTED);
  }
  bs->FreePool(handles);
  // Without this the test would pass when the loop found no such partition and checked nothing.
  EXPECT_TRUE(nvmePartition);
}

TEST_F(BootDevicesTest, TheVolumesHoldTheLoadersTheBuildMade) {
  Boot(false);
  std::map<std::string, EFI_HANDLE> volumes = Volumes();
  EXPECT_EQ(Behaviour(ReadFile(volumes[kUsbVolume], u"\\EFI\\BOOT\\BOOTX64.EFI")),
            "print \"Boot Stick: the installer is starting\"\nboot-os\n");
  // The path is in lower case here and in capitals in the boot option: names on these volumes are
  // found whatever their case.
  EXPECT_EQ(Behaviour(ReadFile(volumes[kOsVolume], u"\\efi\\testos\\loader.efi")),
            "print \"TestOS: the operating system is starting\"\nboot-os\n");
  EXPECT_EQ(Behaviour(ReadFile(volumes[kBrokenVolume], u"\\EFI\\BOOT\\BOOTX64.EFI")), "fail EFI_LOAD_ERROR\n");
  // The OS disk has no loader at the removable-media path, so it starts only through an option
  // that names its loader.
  EXPECT_TRUE(ReadFile(volumes[kOsVolume], u"\\EFI\\BOOT\\BOOTX64.EFI").empty());
}

TEST_F(BootDevicesTest, TheDrivesSayWhatTheyAre) {
  Boot(false);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &gEfiDiskInfoProtocolGuid, nullptr, &count, &handles), EFI_SUCCESS);
  std::map<std::string, std::string> models;
  for (UINTN i = 0; i < count; ++i) {
    EFI_DISK_INFO_PROTOCOL* info = nullptr;
    bs->HandleProtocol(handles[i], &gEfiDiskInfoProtocolGuid, reinterpret_cast<VOID**>(&info));
    std::vector<uint8_t> data(4096);
    UINT32 size = static_cast<UINT32>(data.size());
    std::string model;
    // The interface GUID is tested before the plain Identify, since that call works for NVMe as
    // well but returns another layout. NVMe keeps the model as 40 plain characters at bytes 24 to
    // 63.
    if (info->Interface == gEfiDiskInfoNvmeInterfaceGuid && info->Identify(info, data.data(), &size) == EFI_SUCCESS) {
      model.assign(data.begin() + 24, data.begin() + 64);
    } else if (info->Identify(info, data.data(), &size) == EFI_SUCCESS) {
      // ATA keeps the model in words 27 to 46 with the first character of each pair in the high
      // byte. Word 27 is bytes 54 and 55, so "FW" is stored as W, F and byte 55 is taken first.
      for (size_t w = 27; w < 47; ++w) model += {static_cast<char>(data[2 * w + 1]), static_cast<char>(data[2 * w])};
    } else if (info->Inquiry(info, data.data(), &size) == EFI_SUCCESS) {
      // What has no identify data answers a SCSI inquiry, where the product name is the 16 bytes
      // from 16 on.
      model.assign(data.begin() + 16, data.begin() + 32);
    }
    // The names are padded with blanks. For a text of blanks alone the search returns npos, and
    // npos + 1 wraps to 0, which gives an empty name.
    models[PathOf(handles[i])] = model.substr(0, model.find_last_not_of(' ') + 1);
  }
  bs->FreePool(handles);
  EXPECT_EQ(models["PciRoot(0x0)/Pci(0x11,0x0)/Sata(0x0,0xFFFF,0x0)"], "FWSIM SSD 64GB");
  EXPECT_EQ(models["PciRoot(0x0)/Pci(0x11,0x0)/Sata(0x1,0xFFFF,0x0)"], "FWSIM HDD 500GB");
  EXPECT_EQ(models["PciRoot(0x0)/Pci(0x11,0x0)/Sata(0x2,0xFFFF,0x0)"], "FWSIM DVD-ROM");
  EXPECT_EQ(models["PciRoot(0x0)/Pci(0x1,0x2)/Pci(0x0,0x0)/NVMe(0x1,00-11-22-33-44-55-66-77)"], "FWSIM NVMe 128GB");
  EXPECT_EQ(models["PciRoot(0x0)/Pci(0x10,0x0)/USB(0x3,0x0)"], "Boot Stick");
}

TEST_F(BootDevicesTest, TheFirstBootWritesOptionsThatLeadToTheDevices) {
  Boot(false);
  // The order is a list of little-endian 16-bit numbers: these eight bytes are the options 0, 1, 2
  // and 3.
  EXPECT_EQ(Variable(u"BootOrder"), (std::vector<uint8_t>{0, 0, 1, 0, 2, 0, 3, 0}));
  // The options cover different forms of path: a short one that starts at the partition, a short
  // one that names a USB device by its serial, a full path to a file, and a device without a file.
  struct Option {
    std::u16string name, description;
    std::string path;
  } options[] = {
      {u"Boot0000", u"TestOS",
       "HD(1,GPT,8E2D6A41-7C3B-4F95-A16E-2D905B3C71E4,0x800,0x100000)/\\EFI\\TESTOS\\LOADER.EFI"},
      {u"Boot0001", u"UEFI: Boot Stick", "UsbWwid(0xF0E5,0x5701,0x0,\"0123456789AB\")"},
      {u"Boot0002", u"UEFI: FWSIM HDD 500GB",
       "PciRoot(0x0)/Pci(0x11,0x0)/Sata(0x1,0xFFFF,0x0)/HD(1,GPT,C4B8125F-9A6D-43E0-B217-8F3E6C95D12A,0x800,0x100000)/"
       "\\EFI\\BOOT\\BOOTX64.EFI"},
      {u"Boot0003", u"UEFI: FWSIM NVMe 128GB",
       "PciRoot(0x0)/Pci(0x1,0x2)/Pci(0x0,0x0)/NVMe(0x1,00-11-22-33-44-55-66-77)"},
  };
  for (const Option& o : options) {
    SCOPED_TRACE(hosted::Utf16ToUtf8(o.name.c_str()));
    auto v = hosted::variables::Find(gEfiGlobalVariableGuid, o.name);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
    // A load option is a 32-bit attribute word, the 16-bit length of its path, the description
    // with its closing zero, the path and then optional data. The attributes in it are the
    // option's own, apart from those of the variable checked above.
    const std::vector<uint8_t>& d = v->data;
    UINT32 attributes;
    UINT16 pathLength;
    std::memcpy(&attributes, d.data(), 4);
    std::memcpy(&pathLength, d.data() + 4, 2);
    EXPECT_EQ(attributes, 1u);  // active
    std::u16string description(reinterpret_cast<const char16_t*>(d.data() + 6));
    EXPECT_EQ(description, o.description);
    // The description has no length field, so the path's place follows from its text: "TestOS" has
    // 6 characters, and 6 + 7 * 2 = 20.
    size_t pathAt = 6 + (description.size() + 1) * 2;
    ASSERT_EQ(pathAt + pathLength, d.size());  // no optional data
    EXPECT_EQ(Text(d.data() + pathAt), o.path);
  }

  // The full path reaches its volume and its file; the short form's partition is on the SSD.
  auto broken = hosted::variables::Find(gEfiGlobalVariableGuid, u"Boot0002");
  // The loop has already shown that the option exists and has this description. Its 21 characters
  // put the path at 6 + 22 * 2 = 50.
  const uint8_t* path = broken->data.data() + 6 + (std::u16string(u"UEFI: FWSIM HDD 500GB").size() + 1) * 2;
  auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(path));
  EFI_HANDLE found = nullptr;
  // The call moves remaining past the part of the path that the found handle covers, so what is
  // left must be the file's node.
  ASSERT_EQ(bs->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &remaining, &found), EFI_SUCCESS);
  EXPECT_EQ(found, Volumes()[kBrokenVolume]);
  EXPECT_EQ(Text(remaining), "\\EFI\\BOOT\\BOOTX64.EFI");
  // The option's text up to its first slash is the HD node, which has to occur in the full path of
  // the OS volume.
  EXPECT_NE(PathOf(Volumes()[kOsVolume]).find(options[0].path.substr(0, options[0].path.find('/'))), std::string::npos);

  // Key0000: F12 for Boot0001, checked against that option's CRC.
  std::vector<uint8_t> key = Variable(u"Key0000");
  // Four bytes of key data, four of CRC, two for the option's number and four for a single key,
  // scan code and character, make 14.
  ASSERT_EQ(key.size(), 14u);
  UINT32 keyData, crc, expectedCrc = 0;
  UINT16 option, scan;
  std::memcpy(&keyData, key.data(), 4);
  std::memcpy(&crc, key.data() + 4, 4);
  std::memcpy(&option, key.data() + 8, 2);
  std::memcpy(&scan, key.data() + 10, 2);
  std::vector<uint8_t> stick = Variable(u"Boot0001");
  // The CRC covers the whole data of Boot0001, so any change to that option needs a new CRC in the
  // key.
  ASSERT_EQ(bs->CalculateCrc32(stick.data(), stick.size(), &expectedCrc), EFI_SUCCESS);
  // The top two bits of the key data hold the number of keys in the sequence.
  EXPECT_EQ(keyData >> 30, 1u);
  EXPECT_EQ(crc, expectedCrc);
  EXPECT_EQ(option, 1);
  EXPECT_EQ(scan, 0x16);  // F12

  // The stick's WWID names the device: its serial string is the one in the path.
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &gEfiUsbIoProtocolGuid, nullptr, &count, &handles), EFI_SUCCESS);
  EFI_USB_IO_PROTOCOL* usb = nullptr;
  bs->HandleProtocol(handles[0], &gEfiUsbIoProtocolGuid, reinterpret_cast<VOID**>(&usb));
  // Only the array of handles is freed; the interface pointer taken from it stays good.
  bs->FreePool(handles);
  EFI_USB_DEVICE_DESCRIPTOR device{};
  ASSERT_EQ(usb->UsbGetDeviceDescriptor(usb, &device), EFI_SUCCESS);
  EXPECT_EQ(device.IdVendor, kUsbVendorId);
  CHAR16* serial = nullptr;
  // 0x0409 is the language id of US English. The string is allocated for the caller, who frees it
  // below.
  ASSERT_EQ(usb->UsbGetStringDescriptor(usb, 0x0409, device.StrSerialNumber, &serial), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(serial), kUsbSerial);
  bs->FreePool(serial);
}

TEST_F(BootDevicesTest, OptionsAndVolumesAreMadeOnceAndThenKept) {
  Boot(true);
  EXPECT_EQ(CountEvents("board.seed"), 1u);
  EXPECT_EQ(CountEvents("board.volume"), 4u);
  // What an OS or a user changes in the first boot ...
  const uint16_t order[] = {3, 0};
  ASSERT_EQ(hosted::RuntimeServices()->SetVariable(
                const_cast<char16_t*>(u"BootOrder"), &gEfiGlobalVariableGuid,
                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof order,
                const_cast<uint16_t*>(order)),
            EFI_SUCCESS);
  // The volumes are folders of the host under the state folder, so files can be changed there
  // without going through the firmware.
  fs::remove(fs::path(state_) / "volumes" / kUsbVolume / "EFI/BOOT/BOOTX64.EFI");
  std::ofstream(fs::path(state_) / "volumes" / kOsVolume / "notes.txt") << "kept";
  // ... is there in the second, which neither seeds nor copies again.
  Boot(true);
  EXPECT_EQ(CountEvents("board.seed"), 0u);
  EXPECT_EQ(CountEvents("board.volume"), 0u);
  EXPECT_EQ(Variable(u"BootOrder"), (std::vector<uint8_t>{3, 0, 0, 0}));
  std::map<std::string, EFI_HANDLE> volumes = Volumes();
  // The deleted loader must stay away: a boot that filled gaps from the defaults would undo what
  // the user did.
  EXPECT_TRUE(ReadFile(volumes[kUsbVolume], u"\\EFI\\BOOT\\BOOTX64.EFI").empty());
  std::vector<uint8_t> notes = ReadFile(volumes[kOsVolume], u"NOTES.TXT");
  EXPECT_EQ(std::string(notes.begin(), notes.end()), "kept");
}

// A first copy of a volume's defaults that a full disk or a kill cut short is made again, whole,
// at the next boot: no boot is left with a loader of 0 bytes.
TEST_F(BootDevicesTest, ACopyOfTheDefaultsCutShortIsMadeAgain) {
  const fs::path loader = "EFI/BOOT/BOOTX64.EFI";
  std::ifstream in(fs::path(board::DefaultVolumesPath()) / kUsbVolume / loader, std::ios::binary);
  // The extra parentheses keep the line from being read as the declaration of a function.
  const std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The full-disk case stops the copy at half this size, so the file must be long enough for half
  // of it to be a real fragment.
  ASSERT_GT(whole.size(), 1000u);
  const struct {
    const char* what;
    bool fullDisk;  // else a kill: the first boot is the one that died in the copy
  } cases[] = {{"a full disk", true}, {"a killed copy", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a folder, and the cleared state_ makes the next Boot(true) create
    // one.
    if (!state_.empty()) fs::remove_all(state_);
    state_.clear();
    if (c.fullDisk) {
      board::FailNextVolumeCopy(whole.size() / 2);  // the first volume made, the USB stick
      Boot(true);
      std::string line;
      for (const std::string& l : hosted::EventLog::Lines())
        if (l.find("\"kind\": \"board.volume\", \"name\": \"usb-stick\"") != std::string::npos) line = l;
      EXPECT_NE(line.find("No space left"), std::string::npos) << line;
      EXPECT_TRUE(ReadFile(Volumes()[kUsbVolume], u"\\EFI\\BOOT\\BOOTX64.EFI").empty()) << "no half loader";
      std::vector<uint8_t> os = ReadFile(Volumes()[kOsVolume], u"\\EFI\\TESTOS\\LOADER.EFI");
      // One failed copy must not keep the other volumes from being made in the same boot.
      EXPECT_GT(os.size(), 1000u) << "the other volumes are made";
    } else {
      // What the kill left: the copy's folder with a loader of 0 bytes.
      char pattern[] = "/tmp/fwsetup-board-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      state_ = pattern;
      fs::create_directories(fs::path(state_) / "volumes" / "usb-stick.copying" / loader.parent_path());
      // The unnamed stream is closed at the end of the statement, which leaves an empty file
      // behind.
      std::ofstream(fs::path(state_) / "volumes" / "usb-stick.copying" / loader);
    }
    Boot(true);
    EXPECT_EQ(ReadFile(Volumes()[kUsbVolume], u"\\EFI\\BOOT\\BOOTX64.EFI"), whole);
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(fs::path(state_) / "volumes"))
      folders.push_back(entry.path().filename());
    // A directory iterator has no fixed order. The exact list also shows that no folder ending in
    // .copying is left.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"broken-disk", "cdrom", "os-disk", "usb-stick"}));
  }
}

TEST_F(BootDevicesTest, WithoutAStateFolderTheVolumesLastOneBoot) {
  Boot(false);
  // The path is copied while the platform runs, because it is needed after the stop to show that
  // the folder is gone.
  std::string root = hosted::storage::VolumesRoot();
  ASSERT_FALSE(root.empty());
  EXPECT_TRUE(fs::is_directory(fs::path(root) / kUsbVolume));
  hosted::PlatformStop();
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
