// Launching boot options with test-installed image services, devices and Legacy BIOS: the load
// options and "BootCurrent" an image sees, the signals and status codes around a launch, refused
// images (a SECURITY_VIOLATION handle given back), a failed start's screen, the removable-media
// fallback by whole-path file systems and USB class and WWID paths, short-form hard-drive paths,
// BBS priorities of legacy groups and boot-menu items, boot flow 7, file-path and firmware-file
// boots, and the shell watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "EngineServices.h"
#include "boot/options/BootManager.h"
#include "boot/options/BootOptions.h"
#include "boot/options/Launch.h"
#include "engine/values/VariableCache.h"
#include "platform/core/EventLog.h"
#include "platform/core/Text.h"
#include "tests/boot/BootFixture.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"
#include "uefi/Protocol/SimpleTextOut.h"

namespace {

using namespace boottest;

// The signature in the hard-drive nodes of these tests. The short-form test flips its first byte
// to get a path that belongs to no partition.
const std::array<uint8_t, 16> kSignature = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// Path without its end node, then Node and an end node.
Bytes Under(const Bytes& path, const Bytes& node) {
  // An end node is 4 bytes long, so the path must end in exactly one of them for the cut to fall
  // between two nodes.
  return Join({Bytes(path.begin(), path.end() - 4), node, dp::End()});
}

// The event-log lines of these kinds, in order, as "kind value" ("status 0x03051001", "signal GUID").
std::vector<std::string> Trace() {
  std::vector<std::string> trace;
  for (const std::string& line : hosted::EventLog::Lines()) {
    // Returns the quoted value after a key, or an empty string when the line lacks the key. For
    // "kind" the search goes on 4 + 3 characters further, past the name, its two quotes and the
    // colon, so the next quote opens the value. It works for string values without escaped quotes.
    auto field = [&](const std::string& key) {
      size_t at = line.find("\"" + key + "\":");
      if (at == std::string::npos) return std::string();
      at = line.find('"', at + key.size() + 3);
      return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    };
    std::string kind = field("kind");
    // Records of other kinds are dropped, so a test can compare the whole list without knowing
    // what else was logged.
    if (kind == "status") trace.push_back("status " + field("value"));
    if (kind == "signal") trace.push_back("signal " + field("guid"));
  }
  return trace;
}

std::string Signal(const EFI_GUID& guid) { return "signal " + hosted::GuidToString(guid); }

// The event is created with a null context, so the callback counts in this global. SetUp puts it
// back to 0 for each test.
unsigned gReadyToBoot = 0;
VOID EFIAPI CountReadyToBoot(EFI_EVENT, VOID*) { ++gReadyToBoot; }

// One SATA disk with one partition, and on it the file system. The two file paths are the
// partition's path plus a file node, and a test sets the outcome of loading and starting an image
// under such a whole path.
class LaunchTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    disk_ = dp::Path({dp::Pci(0x1F, 2), dp::Sata(0, 0xFFFF, 0)});
    partition_ = Under(disk_, dp::HardDrive(1, 2048, 409600, kSignature));
    loader_ = Under(partition_, dp::File(u"\\EFI\\OS\\LOADER.EFI"));
    removable_ = Under(partition_, dp::File(u"\\EFI\\BOOT\\BOOTX64.EFI"));
    diskHandle_ = devices.Add(disk_);
    devices.AddBlockIo(diskHandle_, false);
    partitionHandle_ = devices.Add(partition_);
    devices.AddBlockIo(partitionHandle_, true);
    devices.AddFileSystem(partitionHandle_);
    images.Install();
    gReadyToBoot = 0;
  }

  // The log is cleared first, so Trace and ErrorVariables see this launch alone. The null order
  // with count 0 launches the option without the rest of the boot order.
  EFI_STATUS Boot(uint16_t number) {
    hosted::EventLog::Clear();
    return BootOptionByNumber(number, nullptr, 0);
  }

  Bytes disk_, partition_, loader_, removable_;
  EFI_HANDLE diskHandle_ = nullptr, partitionHandle_ = nullptr;
};

// ---- UEFI images -------------------------------------------------------------------------------

TEST_F(LaunchTest, AnImageGetsItsOptionalDataAndBootCurrentAndTheLaunchIsSignalled) {
  // The text "ro" in UTF-16 with its terminator. The image must find these six bytes unchanged as
  // its load options.
  const Bytes data = {'r', 0, 'o', 0, 0, 0};
  SeedBoot(7, tools::LoadOption(kLoadOptionActive, u"OS", loader_, data));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  images.Set(loader_, {});
  EFI_EVENT ready = nullptr;
  // The event belongs to the ready-to-boot group, so a signal of that group reaches the callback
  // without the launch knowing this event.
  ASSERT_EQ(hosted::BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountReadyToBoot, nullptr,
                                                  &gEfiEventReadyToBootGuid, &ready),
            EFI_SUCCESS);
  // Any value other than the booting phase would do here: the launch changes the phase and must
  // put this one back after the image returns.
  BootPhase = 3;

  EXPECT_EQ(Boot(7), EFI_SUCCESS);
  ASSERT_EQ(images.starts.size(), 1u);
  EXPECT_EQ(images.starts[0].path, loader_);
  EXPECT_EQ(images.starts[0].loadOptions, data);
  EXPECT_TRUE(images.starts[0].bootCurrentSet);
  EXPECT_EQ(images.starts[0].bootCurrent, 7);
  EXPECT_FALSE(StoredGlobal(u"BootCurrent")) << "BootCurrent lives only for the launch";
  EXPECT_EQ(gReadyToBoot, 1u);
  EXPECT_EQ(BootPhase, 3u);
  EXPECT_EQ(images.LiveImages(), 0u);
  // The list is compared whole and in order: one status code, the signal before the start, the
  // signal after the attempt. A failure code or a second signal would break the match as well.
  EXPECT_EQ(Trace(), (std::vector<std::string>{"status 0x3051001", Signal(gBeforeImageStartGuid),
                                               Signal(gAfterBootAttemptGuid)}));
  EXPECT_EQ(ShellWatchEvents[0], nullptr);
  EXPECT_EQ(ShellWatchEvents[1], nullptr);
  hosted::BootServices()->CloseEvent(ready);
}

// Only Boot0001 exists. The lookup of number 2 fails before any image is loaded, which the empty
// load list shows.
TEST_F(LaunchTest, AnUnknownOptionNumberIsNotFound) {
  SeedBoot(1, FileOption(u"one"));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(Boot(2), EFI_NOT_FOUND);
  EXPECT_TRUE(images.loads.empty());
}

TEST_F(LaunchTest, ARefusedImageIsGivenBackAndTheLoadFailureReported) {
  struct Case {
    EFI_STATUS load;
    bool unloaded;  // LoadImage made a handle the launch must give back
  };
  // UEFI's LoadImage still returns a handle with EFI_SECURITY_VIOLATION: the image is in memory
  // but may not be started. Without an unload it would stay there. The other two statuses leave no
  // handle, so there is nothing to unload.
  const Case cases[] = {{EFI_SECURITY_VIOLATION, true}, {EFI_ACCESS_DENIED, false}, {EFI_NOT_FOUND, false}};
  SeedBoot(1, tools::LoadOption(kLoadOptionActive, u"OS", loader_));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(hosted::HexBytes(&c.load, sizeof c.load));
    // The fake keeps adding to this list, and the check below compares it exactly, so the entries
    // of the case before have to go.
    images.unloads.clear();
    images.Set(loader_, {c.load, EFI_SUCCESS, nullptr});
    // The path names a file, so no file system consumes all of it: no removable-media file.
    EXPECT_EQ(Boot(1), EFI_NOT_FOUND);
    EXPECT_TRUE(images.starts.empty());
    EXPECT_EQ(images.unloads, c.unloaded ? std::vector<Bytes>{loader_} : std::vector<Bytes>{});
    EXPECT_EQ(images.LiveImages(), 0u);
    std::vector<std::string> trace = Trace();
    // A failed load reports 0x3051002 and never gets as far as the signal that comes before a
    // start.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "status 0x3051002"), trace.end());
    EXPECT_EQ(std::find(trace.begin(), trace.end(), Signal(gBeforeImageStartGuid)), trace.end());
  }
}

TEST_F(LaunchTest, AFailedStartLeavesABlankScreenForTheNextAttempt) {
  // The test dirties what the reset has to restore: one cell of the active screen, its attribute,
  // and the bounds of the POST area.
  ASSERT_EQ(AllocateScreenBuffers(), EFI_SUCCESS);
  ActiveScreen->Characters[5] = u'X';
  ActiveScreen->Attributes[5] = 0x1F;
  PostAreaTop = 4;
  PostAreaBottom = 10;
  SeedBoot(1, tools::LoadOption(kLoadOptionActive, u"OS", loader_));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  // The load succeeds and the start fails. This takes another path than a refused image and
  // reports 0x3051003 instead of 0x3051002.
  images.Set(loader_, {EFI_SUCCESS, EFI_LOAD_ERROR, nullptr});

  EXPECT_EQ(Boot(1), EFI_LOAD_ERROR);
  std::vector<std::string> trace = Trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "status 0x3051003"), trace.end());
  // After the failure the marked cell is empty and the console attribute is 0x0F, white on black.
  // The POST area covers the whole screen again: with 31 rows it runs from row 0 to row 30.
  EXPECT_EQ(ActiveScreen->Characters[5], 0);
  EXPECT_EQ(ActiveScreen->Attributes[5], 0);
  EXPECT_EQ(ActiveScreen->Tag, kScreenTagActive);
  EXPECT_EQ(hosted::SystemTable()->ConOut->Mode->Attribute, 0x0F);
  EXPECT_EQ(ScreenColumns, 100u);
  EXPECT_EQ(ScreenRows, 31u);
  EXPECT_EQ(PostAreaTop, 0u);
  EXPECT_EQ(PostAreaBottom, 30u);
}

// A text output that keeps what it is given: a terminal on a serial port (its device path runs
// through a UART node) or another console.
struct CapturedConsole {
  // This has to stay the first member. Output gets a pointer to it and casts that pointer to the
  // whole object, which holds only while both have the same address.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL out = {};
  EFI_SIMPLE_TEXT_OUTPUT_MODE mode = {};
  std::u16string text;
  Bytes path;
  EFI_HANDLE handle = nullptr;

  static EFI_STATUS EFIAPI Output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
    auto* self = reinterpret_cast<CapturedConsole*>(This);
    self->text += reinterpret_cast<const char16_t*>(String);
    // Not a true column: 0 means that the output stands at the start of a line and 1 that it does
    // not.
    self->mode.CursorColumn = self->text.empty() || self->text.back() == u'\n' ? 0 : 1;
    return EFI_SUCCESS;
  }
  void Install(bool uart) {
    out.OutputString = Output;
    out.Mode = &mode;
    // The data of a UART node: 4 reserved bytes, 8 for the baud rate, then data bits, parity and
    // stop bits, 15 in all. The rate starts at byte 4, so 115200 = 0x1C200 puts 0xC2 in byte 5 and
    // 0x01 in byte 6.
    Bytes uartNode(15, 0);
    uartNode[5] = 0xC2;  // 115200 baud
    uartNode[6] = 0x01;
    uartNode[12] = 8;  // data bits
    path = uart ? dp::Path({dp::Pci(0x1F, 0), dp::Node(MESSAGING_DEVICE_PATH, MSG_UART_DP, uartNode)})
                : dp::Path({dp::Pci(0x02, 0), dp::Node(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {0, 0, 0, 0})});
    // The null handle makes the first install create a new one, and the second install adds to it.
    // The protocol database keeps pointers to the path and the output, so both are members that
    // live as long as the object. A failed ASSERT leaves only Install, not the test that called
    // it.
    ASSERT_EQ(hosted::BootServices()->InstallProtocolInterface(
                  &handle, const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid), EFI_NATIVE_INTERFACE, path.data()),
              EFI_SUCCESS);
    ASSERT_EQ(hosted::BootServices()->InstallProtocolInterface(
                  &handle, const_cast<EFI_GUID*>(&gEfiSimpleTextOutProtocolGuid), EFI_NATIVE_INTERFACE, &out),
              EFI_SUCCESS);
  }
  ~CapturedConsole() {
    // An object that was never installed has nothing to take back. Otherwise both protocols must
    // go before the members do, or a later launch would find a console in freed memory.
    if (handle == nullptr) return;
    hosted::BootServices()->UninstallProtocolInterface(handle, const_cast<EFI_GUID*>(&gEfiSimpleTextOutProtocolGuid),
                                                       &out);
    hosted::BootServices()->UninstallProtocolInterface(handle, const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid),
                                                       path.data());
  }
};

// The variable names the event log's error records of these codes carry, in order.
std::vector<std::string> ErrorVariables() {
  std::vector<std::string> names;
  for (const std::string& line : hosted::EventLog::Lines()) {
    if (line.find("\"kind\": \"status\"") == std::string::npos) continue;
    size_t at = line.find("\"variable\": \"");
    if (at == std::string::npos) continue;
    // The searched text, from the quote before the name to the quote that opens the value, is 13
    // characters long, so this moves to the value's first character. Status records without a
    // variable were skipped above.
    at += 13;
    names.push_back(line.substr(at, line.find('"', at) - at));
  }
  return names;
}

TEST_F(LaunchTest, AFailedLaunchNamesItsOptionInTheErrorCodeAndOnTheSerialConsole) {
  struct Case {
    const char* what;
    uint16_t number;  // the option booted
    fake::Images::Image image;
    std::u16string line;  // what the serial console shows
  };
  // Option 2 is never seeded. An option that is not listed reports the same code as a loader that
  // does not load, 0x03051002, and only a failed start gives 0x03051003. The name in the line
  // comes from the number booted, so it is there even without an option.
  const Case cases[] = {
      {"the loader does not load",
       1,
       {EFI_NOT_FOUND, EFI_SUCCESS, {}},
       u"Boot0001 failed to boot: error code 0x03051002 (EFI_NOT_FOUND)\r\n"},
      {"the loader returns an error",
       1,
       {EFI_SUCCESS, EFI_LOAD_ERROR, {}},
       u"Boot0001 failed to boot: error code 0x03051003 (EFI_LOAD_ERROR)\r\n"},
      {"the option is not listed",
       2,
       {EFI_SUCCESS, EFI_SUCCESS, {}},
       u"Boot0002 failed to boot: error code 0x03051002 (EFI_NOT_FOUND)\r\n"},
  };
  SeedBoot(1, tools::LoadOption(kLoadOptionActive, u"OS", loader_));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both consoles live for one case. Their text starts empty, and their destructors take them
    // out of the protocol database before the next case adds new ones.
    CapturedConsole serial;
    CapturedConsole screen;
    serial.Install(true);
    screen.Install(false);
    images.Set(loader_, c.image);
    EXPECT_TRUE(EFI_ERROR(Boot(c.number)));
    // Exactly one error record must name a variable, and it must be the option that was booted.
    EXPECT_EQ(ErrorVariables(), std::vector<std::string>{hosted::Utf16ToUtf8(
                                    reinterpret_cast<const CHAR16*>(OptionName(u"Boot", c.number).c_str()))});
    EXPECT_EQ(serial.text, c.line);
    EXPECT_EQ(screen.text, u"") << "a console that is no serial port";
  }
}

TEST_F(LaunchTest, AWholeDiskPathBootsItsRemovableMediaFile) {
  // Option 1 ends at the partition, so the file system there consumes the whole path and the
  // launch adds \EFI\BOOT\BOOTX64.EFI. Option 2 has a file node left over, so its own path is the
  // only one tried.
  SeedBoot(1, tools::LoadOption(kLoadOptionActive, u"Disk", partition_));
  SeedBoot(2, tools::LoadOption(kLoadOptionActive, u"Missing", Under(partition_, dp::File(u"\\none"))));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  images.Set(removable_, {});

  EXPECT_EQ(Boot(1), EFI_SUCCESS);
  ASSERT_EQ(images.starts.size(), 1u);
  EXPECT_EQ(images.starts[0].path, removable_);
  EXPECT_EQ(devices.BlockReads(partitionHandle_), 1u) << "the first block is read before the file";

  images.loads.clear();
  EXPECT_EQ(Boot(2), EFI_NOT_FOUND) << "a path the file system does not consume whole";
  EXPECT_EQ(images.loads, std::vector<Bytes>{Under(partition_, dp::File(u"\\none"))});
}

TEST_F(LaunchTest, AShortFormHardDrivePathIsExpandedToItsPartition) {
  // A short-form path starts at the hard-drive node. The PCI and SATA nodes in front of it have to
  // come from the partition whose node matches.
  Bytes shortLoader = dp::Path({dp::HardDrive(1, 2048, 409600, kSignature), dp::File(u"\\EFI\\OS\\LOADER.EFI")});
  std::array<uint8_t, 16> other = kSignature;
  // Partition number, start and size stay equal, so the signature alone must keep this path from
  // matching.
  other[0] ^= 0xFF;
  Bytes otherDisk = dp::Path({dp::HardDrive(1, 2048, 409600, other), dp::File(u"\\EFI\\OS\\LOADER.EFI")});
  SeedBoot(1, tools::LoadOption(kLoadOptionActive, u"Short", shortLoader));
  SeedBoot(2, tools::LoadOption(kLoadOptionActive, u"Other", otherDisk));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  images.Set(loader_, {});

  EFI_DEVICE_PATH_PROTOCOL* expanded =
      ExpandHardDriveDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(shortLoader.data()));
  EXPECT_EQ(fake::PathBytes(expanded), loader_);
  // The expanded path is a new pool allocation that belongs to the caller.
  hosted::BootServices()->FreePool(expanded);

  EXPECT_EQ(Boot(1), EFI_SUCCESS);
  ASSERT_EQ(images.starts.size(), 1u);
  EXPECT_EQ(images.starts[0].path, loader_);
  images.loads.clear();
  EXPECT_EQ(Boot(2), EFI_NOT_FOUND);
  ASSERT_FALSE(images.loads.empty());
  EXPECT_EQ(images.loads[0], otherDisk) << "no partition matches: the short path is launched unchanged";
}

TEST_F(LaunchTest, AUsbClassOrWwidPathBootsTheRemovableFileOfAMatchingDevice) {
  Bytes usbPath = dp::Path({dp::Pci(0x14, 0), dp::Usb(3, 0)});
  EFI_HANDLE usb = devices.Add(usbPath);
  EFI_USB_DEVICE_DESCRIPTOR descriptor = {};
  descriptor.DeviceClass = 0x08;
  descriptor.DeviceSubClass = 0x06;
  descriptor.DeviceProtocol = 0x50;
  descriptor.IdVendor = 0x1234;
  descriptor.IdProduct = 0x5678;
  // In a USB descriptor this is the index of the serial number string; 0 would mean that the
  // device has none.
  descriptor.StrSerialNumber = 3;
  devices.AddUsbIo(usb, descriptor, u"SER1");
  devices.AddBlockIo(usb, false);
  devices.AddDiskIo(usb);
  Bytes stickPartition = Under(usbPath, dp::HardDrive(1, 63, 1000, kSignature, 1));
  EFI_HANDLE stick = devices.Add(stickPartition);
  devices.AddBlockIo(stick, true);
  devices.AddFileSystem(stick);
  // Ties the partition handle to the USB device through its disk I/O. The match is made on the USB
  // device, but the file system with the removable file is on the partition below it.
  devices.AddDriver(usb, gEfiDiskIoProtocolGuid, {stick});
  const Bytes stickFile = Under(stickPartition, dp::File(u"\\EFI\\BOOT\\BOOTX64.EFI"));
  images.Set(stickFile, {});

  struct Case {
    const char* what;
    Bytes node;
    bool boots;
  };
  // In a class node 0xFFFF matches any vendor or product and 0xFF any class, subclass or protocol,
  // so the first row asks for class 0x08 alone. A WWID node has no such wildcards: vendor, product
  // and serial number must all agree, and an empty serial number does not match a device that has
  // one.
  const Case cases[] = {
      {"any mass-storage device", dp::UsbClass(0xFFFF, 0xFFFF, 0x08, 0xFF, 0xFF), true},
      {"its vendor and product", dp::UsbClass(0x1234, 0x5678, 0xFF, 0x06, 0x50), true},
      {"another vendor", dp::UsbClass(0x9999, 0xFFFF, 0xFF, 0xFF, 0xFF), false},
      {"another class", dp::UsbClass(0xFFFF, 0xFFFF, 0x03, 0xFF, 0xFF), false},
      {"its serial number", dp::UsbWwid(0, 0x1234, 0x5678, u"SER1"), true},
      {"another serial number", dp::UsbWwid(0, 0x1234, 0x5678, u"SER2"), false},
      {"no serial number", dp::UsbWwid(0, 0x1234, 0x5678, u""), false},
      {"another product", dp::UsbWwid(0, 0x1234, 0x5679, u"SER1"), false},
  };
  uint16_t number = 1;
  // All options are seeded before the one scan. The counter then starts at 1 again, so that each
  // case boots the option made from it.
  for (const Case& c : cases) SeedBoot(number++, tools::LoadOption(kLoadOptionActive, u"USB", dp::Path({c.node})));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    images.starts.clear();
    images.unloads.clear();
    EXPECT_EQ(Boot(number++), c.boots ? EFI_SUCCESS : EFI_NOT_FOUND);
    ASSERT_EQ(images.starts.size(), c.boots ? 1u : 0u);
    if (c.boots) {
      EXPECT_EQ(images.starts[0].path, stickFile);
      EXPECT_EQ(images.unloads, std::vector<Bytes>{stickFile}) << "the image that found the stick is given back";
    }
    EXPECT_EQ(images.LiveImages(), 0u);
  }
}

// ---- legacy groups -----------------------------------------------------------------------------

class LegacyLaunchTest : public LaunchTest {
 protected:
  // BBS entries: disks A and B, disk C, a USB stick, an entry that is never booted.
  enum : uint16_t { kA, kB, kC, kStick, kNever };

  void SetUp() override {
    LaunchTest::SetUp();
    // The stick gets a SATA path as well; what makes it a USB device for the groups is the type of
    // its BBS entry.
    for (uint16_t i = 0; i < 4; i++) handles_.push_back(devices.Add(dp::Path({dp::Pci(0x1F, 2), dp::Sata(i, 0, 0)})));
    // The entries are added in the order of the enum, because its values are used as indexes into
    // the BBS table.
    legacyBios.AddEntry(kBbsHardDisk, handles_[0]);
    legacyBios.AddEntry(kBbsHardDisk, handles_[1]);
    legacyBios.AddEntry(kBbsHardDisk, handles_[2]);
    legacyBios.AddEntry(kBbsUsb, handles_[3]);
    legacyBios.AddEntry(kBbsHardDisk, nullptr, 0xFFFF);
    legacyBios.Install();
    SeedBoot(1, LegacyOption(u"Hard disks", kBbsHardDisk));
    SeedBoot(2, tools::LoadOption(kLoadOptionActive, u"Loader", loader_));
    SeedBoot(3, LegacyOption(u"USB", kBbsUsb));
    SeedBootOrder({1, 2, 3});
    // A high byte of 0xFF marks a disabled device and the low byte keeps its index, so disk C is
    // stored as 0xFF02.
    SeedLegacyOrder(Join({Group(kBbsHardDisk, {kB, kA, 0xFF00 | kC}), Group(kBbsUsb, {kStick})}));
    images.Set(loader_, {});
  }

  // The priorities come in table order, not boot order: disks A, B and C, the stick, and the entry
  // that is never booted.
  std::vector<uint16_t> Priorities() const {
    std::vector<uint16_t> priorities;
    for (size_t i = 0; i < 5; i++) priorities.push_back(legacyBios.Priority(i));
    return priorities;
  }

  std::vector<EFI_HANDLE> handles_;
};

TEST_F(LegacyLaunchTest, AGroupBootsWithItsDevicesFirstInTheBbsPriorities) {
  // "DisabledDevs" keeps disk C disabled.
  ASSERT_EQ(hosted::variables::Seed(gBootManagerVariableGuid, u"DisabledDevs", kNvAttributes,
                                    dp::Path({dp::Pci(0x1F, 2), dp::Sata(kC, 0, 0)})),
            EFI_SUCCESS);
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  auto order = StoredGlobal(u"BootOrder");
  ASSERT_EQ(order, U16s({1, 2, 3}));
  std::vector<uint16_t> entries = {1, 2, 3};

  hosted::EventLog::Clear();
  // The whole order is passed, so the groups behind the launched one get priorities too. The UEFI
  // loader between them takes no number, which is why the stick follows disk A directly with 2.
  EXPECT_EQ(BootOptionByNumber(1, entries.data(), entries.size()), EFI_NOT_FOUND) << "the stand-in's answer";
  // The group's three devices: a returned boot is tried twice more.
  ASSERT_EQ(legacyBios.boots, (std::vector<int>{kBbsHardDisk, kBbsHardDisk, kBbsHardDisk}));
  EXPECT_EQ(legacyBios.prioritiesAtBoot[0], (std::vector<uint16_t>{1, 0, 0xFFFC, 2, 0xFFFF}))
      << "B, A, then the stick; the disabled disk marked disabled, the never-booted entry left alone";
  std::vector<std::string> trace = Trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), Signal(gAfterBootAttemptGuid)), trace.end());
  EXPECT_FALSE(StoredGlobal(u"BootCurrent"));

  // Alone, without the order: only the stick's group.
  EXPECT_EQ(BootOptionByNumber(3, nullptr, 0), EFI_NOT_FOUND);
  ASSERT_EQ(legacyBios.prioritiesAtBoot.size(), 4u) << "a group of one device is not retried";
  // Without the order, disks A and B become unprioritized (0xFFFE), while disk C keeps the 0xFFFC
  // of a disabled device.
  EXPECT_EQ(legacyBios.prioritiesAtBoot[3], (std::vector<uint16_t>{0xFFFE, 0xFFFE, 0xFFFC, 0, 0xFFFF}));
}

TEST_F(LegacyLaunchTest, ADeviceItsStoredGroupNoLongerListsIsDisabled) {
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  // An OS tool rewrote the hard-disk group after the scan: disk C second, disk A disabled.
  SeedLegacyOrder(Join({Group(kBbsHardDisk, {kB, kC, 0xFF00 | kA}), Group(kBbsUsb, {kStick})}));
  // There is no second scan, so the launch has to read the stored group again instead of relying
  // on what the scan found. B stays first with 0, C becomes 1 and A is marked disabled with
  // 0xFFFC.
  EXPECT_EQ(BootOptionByNumber(1, nullptr, 0), EFI_NOT_FOUND);
  EXPECT_EQ(legacyBios.prioritiesAtBoot[0], (std::vector<uint16_t>{0xFFFC, 0, 1, 0xFFFE, 0xFFFF}));
}

TEST_F(LegacyLaunchTest, ABootMenuItemPutsItsDeviceFirst) {
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  // Nothing is listed in "DisabledDevs" here, so the scan enables disk C again. That gives items 0
  // to 2 for the disks, 3 for the loader and 4 for the stick.
  ASSERT_EQ(CountBootMenuItems(), 3 + 1 + 1);
  hosted::EventLog::Clear();
  // Item 1 is disk A, the second device of the hard-disk group.
  EXPECT_EQ(BootMenuItem(1, 0), EFI_NOT_FOUND);
  ASSERT_EQ(legacyBios.prioritiesAtBoot.size(), 3u) << "the returned boot and the group's two retries";
  // The group is stored as B, A, C. The chosen disk A moves to 0 and the others keep their order
  // behind it: B 1, C 2, then the stick with 3.
  EXPECT_EQ(legacyBios.prioritiesAtBoot[0], (std::vector<uint16_t>{0, 1, 2, 3, 0xFFFF}));
  bool marked = false;
  for (const std::string& line : hosted::EventLog::Lines()) {
    if (line.find("protocol.install") != std::string::npos &&
        line.find(hosted::GuidToString(gBootMenuLaunchGuid)) != std::string::npos) {
      marked = true;
    }
  }
  EXPECT_TRUE(marked);

  EXPECT_EQ(BootMenuItem(3, 0), EFI_SUCCESS) << "item 3 is the UEFI loader";
  EXPECT_EQ(images.starts.size(), 1u);
  // The last item is 4, so 5 is the first number past the end.
  EXPECT_EQ(BootMenuItem(5, 0), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(StoredGlobal(u"BootCurrent"));
}

// The status differs from what the other launches here return, so a test can tell that it came
// from the board.
EFI_STATUS EFIAPI BoardLaunch() { return EFI_ABORTED; }

TEST_F(LegacyLaunchTest, UnderBootFlowSevenTheBoardLaunchesAndNoPriorityIsSet) {
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  std::vector<uint16_t> before = Priorities();
  BootFlowValue = kBootFlowSingleBoot;
  BootPhase = 3;
  EXPECT_EQ(BootOptionByNumber(1, nullptr, 0), EFI_UNSUPPORTED) << "no board launcher";
  EXPECT_EQ(Priorities(), before);
  EXPECT_TRUE(legacyBios.boots.empty());

  // Static, because the protocol stays installed when the test body ends and the database keeps
  // only the pointer.
  static SingleBootLauncherProtocol launcher = {BoardLaunch};
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(hosted::BootServices()->InstallProtocolInterface(&handle, &gSingleBootLauncherGuid, EFI_NATIVE_INTERFACE,
                                                             &launcher),
            EFI_SUCCESS);
  // Option 2 is a UEFI loader that would start, yet the board launcher's status comes back and no
  // image is loaded: under this flow the kind of option does not matter.
  EXPECT_EQ(BootOptionByNumber(2, nullptr, 0), EFI_ABORTED);
  EXPECT_TRUE(images.loads.empty());
  EXPECT_EQ(BootPhase, 7u) << "the phase stays at booting";
}

TEST_F(LegacyLaunchTest, WithoutAnOptionTheMenuHasNoItem) {
  // SetUp seeded these options, so they are removed before the scan. Item 0 of a menu without
  // items gives EFI_NOT_FOUND, unlike a number past the end of a filled menu.
  for (uint16_t n : {1, 2, 3}) ASSERT_TRUE(hosted::variables::Remove(gEfiGlobalVariableGuid, OptionName(u"Boot", n)));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(BootMenuItem(0, 0), EFI_NOT_FOUND);
}

// ---- file paths, firmware files and the shell ----------------------------------------------------

TEST_F(LaunchTest, AFilePathIsTriedOnEveryFileSystemUntilOneBoots) {
  EFI_HANDLE second = devices.Add(dp::Path({dp::Pci(0x1F, 2), dp::Sata(5, 0xFFFF, 0)}));
  devices.AddFileSystem(second);
  const Bytes onSecond = Under(fake::PathOf(second), dp::File(u"\\APP.EFI"));
  // Only the second file system has this image. The load from the first one fails, and the search
  // must go on instead of ending there.
  images.Set(onSecond, {});
  EXPECT_EQ(BootFilePath(u"\\APP.EFI"), EFI_SUCCESS);
  ASSERT_EQ(images.starts.size(), 1u);
  EXPECT_EQ(images.starts[0].path, onSecond);
  EXPECT_EQ(images.loads.front(), Under(partition_, dp::File(u"\\APP.EFI")));
  EXPECT_EQ(BootFilePath(u"\\NONE.EFI"), EFI_NOT_FOUND);
}

TEST_F(LaunchTest, AFirmwareFileIsTriedOnEveryFirmwareVolume) {
  const EFI_GUID file = {0xC57AD6B7, 0x0515, 0x40A8, {0x9D, 0x21, 0x55, 0x16, 0x52, 0x85, 0x4E, 0x37}};
  EFI_HANDLE volume = devices.Add(dp::Path({dp::Node(0x01, 0x03, Bytes(20, 0x33))}));
  // A lone byte in place of a volume interface. The test works as long as the launch finds the
  // volume by its GUID and does not call through this pointer.
  static uint8_t fv = 0;
  ASSERT_EQ(hosted::BootServices()->InstallProtocolInterface(&volume, &gEfiFirmwareVolume2ProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &fv),
            EFI_SUCCESS);
  const Bytes onVolume = Under(fake::PathOf(volume), dp::FvFile(file));
  images.Set(onVolume, {});
  EXPECT_EQ(BootFirmwareFile(&file), EFI_SUCCESS);
  ASSERT_EQ(images.starts.size(), 1u);
  EXPECT_EQ(images.starts[0].path, onVolume);
}

TEST_F(LaunchTest, AShellStartedByTheImageTakesTheScreen) {
  SeedBoot(1, tools::LoadOption(kLoadOptionActive, u"Shell", loader_));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  static uint8_t shell = 0;
  // This runs as the started image, while the launch still watches for a shell. Installing the
  // protocol triggers the watch, and both events must be gone before the image returns, not merely
  // after the launch.
  images.Set(loader_, {EFI_SUCCESS, EFI_SUCCESS, [] {
                         EFI_HANDLE handle = nullptr;
                         hosted::BootServices()->InstallProtocolInterface(&handle, &gEfiShellProtocolGuid,
                                                                          EFI_NATIVE_INTERFACE, &shell);
                         hosted::BootServices()->Stall(1);  // the notification runs here
                         // The watch ends with the first shell that arrives.
                         EXPECT_EQ(ShellWatchEvents[0], nullptr);
                         EXPECT_EQ(ShellWatchEvents[1], nullptr);
                       }});
  EXPECT_EQ(Boot(1), EFI_SUCCESS);
  EXPECT_EQ(hosted::SystemTable()->ConOut->Mode->Mode, 3);
}

}  // namespace
