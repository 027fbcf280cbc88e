// ExitBootServices as an OS loader meets it: the map key, the exit-boot-services group, what is
// gone afterwards (the boot services, the consoles, the timers, variables without runtime
// access), a boot service called anyway, and the scripted OS loader's hand-off that ends the run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/image/Images.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/MemoryVolume.h"
#include "tools/lib/ScriptedImageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LoadedImage.h"

namespace {

// A vendor GUID of the test's own lets an enumeration tell its variables from those the platform
// made.
constexpr EFI_GUID kVendor = {0x4A61B3C2, 0x8D0E, 0x47F5, {0x9C, 0x12, 0x6E, 0xA3, 0x58, 0x0B, 0xD4, 0x71}};

// A global rather than a context because several events add to one total; SetUp resets it.
int gNotified = 0;
VOID EFIAPI CountNotify(EFI_EVENT, VOID*) { ++gNotified; }

// Fixture that plays the part of a loaded image. ExitBootServices wants the handle of one, so
// SetUp puts a loaded-image protocol on a new handle instead of loading a file.
class ExitBootServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNotified = 0;
    st_ = hosted::PlatformStart(hosted::PlatformOptions{});
    bs_ = st_->BootServices;
    rs_ = st_->RuntimeServices;
    image_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    // The null handle asks for a new one, which is written back to handle_. The protocol record is
    // a member, so it outlives the platform that points to it.
    ASSERT_EQ(bs_->InstallProtocolInterface(&handle_, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &image_),
              EFI_SUCCESS);
  }
  void TearDown() override { hosted::PlatformStop(); }

  // Returns the key of the memory map as it is now. The first call learns the size, the second
  // fills the buffer. That buffer is a std::vector and not a pool block, so taking it does not
  // change the map. The key goes stale with the next allocation, so callers use it at once.
  UINTN MapKey() {
    UINTN size = 0, key = 0, descriptorSize = 0;
    UINT32 version = 0;
    EXPECT_EQ(bs_->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> map(size);
    EXPECT_EQ(
        bs_->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key, &descriptorSize, &version),
        EFI_SUCCESS);
    return key;
  }
  // Reads into a single byte, so it answers true just for variables whose value fits one byte, as
  // the test values do.
  bool Readable(const char16_t* name) {
    UINT8 byte = 0;
    UINTN size = sizeof byte;
    return !EFI_ERROR(rs_->GetVariable(name, &kVendor, nullptr, &size, &byte));
  }
  // Counts log lines by their literal text, including the space after the colon and the closing
  // quote, so a kind that merely starts with the same word does not match.
  static size_t Count(const std::string& kind) {
    size_t n = 0;
    for (const std::string& line : hosted::EventLog::Lines())
      if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) ++n;
    return n;
  }

  EFI_SYSTEM_TABLE* st_ = nullptr;
  EFI_BOOT_SERVICES* bs_ = nullptr;
  EFI_RUNTIME_SERVICES* rs_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL image_{};
};

TEST_F(ExitBootServicesTest, AStaleKeyOrNoImageChangesNothing) {
  EFI_EVENT signalled = nullptr;
  ASSERT_EQ(bs_->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, CountNotify, nullptr, &signalled),
            EFI_SUCCESS);
  // Taken early on purpose, so that the allocation below makes it stale.
  UINTN key = MapKey();
  VOID* block = nullptr;
  ASSERT_EQ(bs_->AllocatePool(EfiBootServicesData, 16, &block), EFI_SUCCESS);  // the map changed since
  EXPECT_EQ(bs_->ExitBootServices(handle_, key), EFI_INVALID_PARAMETER);
  // The key is fresh here, so the handle is the one thing wrong: it is a real handle, but it
  // carries no loaded image.
  EXPECT_EQ(bs_->ExitBootServices(st_->ConsoleOutHandle, MapKey()), EFI_INVALID_PARAMETER) << "no image handle";
  // A refused exit must fail before it signals the group.
  EXPECT_EQ(gNotified, 0);
  EXPECT_EQ(st_->BootServices, bs_);
  EXPECT_NE(st_->ConOut, nullptr);
  EXPECT_EQ(bs_->FreePool(block), EFI_SUCCESS) << "boot services still work";
  // Refused calls are logged as well, one line for each.
  EXPECT_EQ(Count("exitBootServices"), 2u);
}

TEST_F(ExitBootServicesTest, WithTheKeyTheGroupRunsAndBootServicesAreGone) {
  EFI_EVENT byType = nullptr, byGroup = nullptr, otherGroup = nullptr, timer = nullptr;
  ASSERT_EQ(bs_->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, CountNotify, nullptr, &byType), EFI_SUCCESS);
  ASSERT_EQ(bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &gEfiEventExitBootServicesGuid,
                               &byGroup),
            EFI_SUCCESS);
  ASSERT_EQ(
      bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &gEfiEventReadyToBootGuid, &otherGroup),
      EFI_SUCCESS);
  ASSERT_EQ(bs_->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &timer), EFI_SUCCESS);
  // 10'000 ticks of 100 ns are a period of 1 ms. The timer shares the counter, so a late tick
  // would show in the totals below.
  ASSERT_EQ(bs_->SetTimer(timer, TimerPeriodic, 10'000), EFI_SUCCESS);
  // Runtime access is combined with boot-service access, since a variable cannot have the first
  // without the second.
  constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS, kRt = kBs | EFI_VARIABLE_RUNTIME_ACCESS;
  UINT8 one = 1;
  ASSERT_EQ(rs_->SetVariable(u"BootOnly", &kVendor, kBs, 1, &one), EFI_SUCCESS);
  ASSERT_EQ(rs_->SetVariable(u"Runtime", &kVendor, kRt | EFI_VARIABLE_NON_VOLATILE, 1, &one), EFI_SUCCESS);

  // The key is taken within the call, leaving no room for another allocation in between.
  ASSERT_EQ(bs_->ExitBootServices(handle_, MapKey()), EFI_SUCCESS);
  EXPECT_EQ(gNotified, 2) << "both members of the group, once each; not the ready-to-boot one";
  EXPECT_EQ(st_->BootServices, nullptr);
  EXPECT_EQ(st_->ConIn, nullptr);
  EXPECT_EQ(st_->ConOut, nullptr);
  EXPECT_EQ(st_->StdErr, nullptr);
  EXPECT_EQ(st_->ConsoleInHandle, nullptr);
  EXPECT_EQ(st_->ConsoleOutHandle, nullptr);
  EXPECT_EQ(st_->StandardErrorHandle, nullptr);
  // The checksum covers the table with its own field at zero, so the field is saved, cleared for
  // the calculation and put back. The exit changed several pointers, so the sum must have been
  // renewed.
  UINT32 crc = st_->Hdr.CRC32;
  st_->Hdr.CRC32 = 0;
  EXPECT_EQ(hosted::misc::Crc32(st_, sizeof(*st_)), crc) << "the table's sum taken again";
  st_->Hdr.CRC32 = crc;

  // No timer fires any more, however much time passes under runtime services.
  hosted::clock::Advance(10'000'000);
  // The clock has just moved 10'000'000 ticks, one second or a thousand timer periods. This
  // runtime call gives a leftover timer its chance to run, so its result is not looked at.
  UINT8 byte = 0;
  UINTN size = 1;
  rs_->GetVariable(u"Runtime", &kVendor, nullptr, &size, &byte);
  EXPECT_EQ(gNotified, 2);

  // Variables without runtime access are gone; the others stay, and only they can be written.
  EXPECT_FALSE(Readable(u"BootOnly"));
  EXPECT_TRUE(Readable(u"Runtime"));
  // An empty name asks for the first variable; after that, name and GUID carry the position from
  // call to call.
  CHAR16 name[64] = {};
  EFI_GUID guid{};
  std::vector<std::u16string> names;
  for (;;) {
    // The size is set afresh on each round because the call overwrites it with the length of the
    // name it returned.
    UINTN nameSize = sizeof name;
    if (EFI_ERROR(rs_->GetNextVariableName(&nameSize, name, &guid))) break;
    if (guid == kVendor) names.push_back(name);
  }
  EXPECT_EQ(names, std::vector<std::u16string>{u"Runtime"});
  EXPECT_EQ(rs_->SetVariable(u"NewBootOnly", &kVendor, kBs, 1, &one), EFI_INVALID_PARAMETER);
  // A size of 0 is a deletion. It is refused too, so the hidden variable survives.
  EXPECT_EQ(rs_->SetVariable(u"BootOnly", &kVendor, kBs, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rs_->SetVariable(u"NewRuntime", &kVendor, kRt, 1, &one), EFI_SUCCESS);
  UINT64 maximum = 0, remaining = 0, largest = 0;
  // Asking about storage without runtime access is refused just like writing to it.
  EXPECT_EQ(rs_->QueryVariableInfo(kBs, &maximum, &remaining, &largest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rs_->QueryVariableInfo(kRt, &maximum, &remaining, &largest), EFI_SUCCESS);
}

TEST_F(ExitBootServicesTest, ABootServiceCalledAfterwardsEndsTheBoot) {
  UINT8 one = 1;
  ASSERT_EQ(rs_->SetVariable(u"BootOnly", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &one), EFI_SUCCESS);
  VOID* block = nullptr;
  // RunBoot gets control back when the forbidden call ends the boot, so the lambda is left from
  // inside AllocatePool. The line after it is reached only if that call returns.
  hosted::BootEnd end = hosted::RunBoot([&] {
    ASSERT_EQ(bs_->ExitBootServices(handle_, MapKey()), EFI_SUCCESS);
    bs_->AllocatePool(EfiLoaderData, 64, &block);
    ADD_FAILURE() << "AllocatePool returned after ExitBootServices";
  });
  EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
  EXPECT_NE(end.detail.find("AllocatePool called after ExitBootServices"), std::string::npos) << end.detail;
  // The service must not have written a result before the boot ended.
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(Count("service.afterExit"), 1u);
  // The boot is over: for the simulator's own teardown the machine has its services back.
  EXPECT_EQ(st_->BootServices, bs_);
  EXPECT_NE(st_->ConOut, nullptr);
  // The boot-only variable was hidden by the exit, not deleted.
  EXPECT_TRUE(Readable(u"BootOnly"));
  EXPECT_EQ(bs_->AllocatePool(EfiBootServicesData, 8, &block), EFI_SUCCESS);
  bs_->FreePool(block);
}

// The OS loader of a boot option: it logs the option, takes the machine, and the run ends with the
// hand-off record.
TEST_F(ExitBootServicesTest, TheScriptedOsLoaderHandsOffAndEndsTheRun) {
  // The loader is built from a two-line script: the first prints, the second leaves boot services
  // and hands off.
  const tools::Bytes loader = tools::BuildScriptedImage("print \"Booting the demo OS\"\nboot-os\n");
  fake::MemoryVolume disk({{u"\\EFI\\demo\\loader.efi", loader}});
  const std::vector<uint8_t> path = disk.FilePath({u"\\EFI\\demo\\loader.efi"});
  // Boot0001 "Demo OS" with that path, as the boot manager booted it.
  std::vector<uint8_t> option = {1, 0, 0, 0, static_cast<uint8_t>(path.size()), static_cast<uint8_t>(path.size() >> 8)};
  // The six bytes above are the attributes (1, active) and the path length, low byte first. The
  // description follows as 16-bit characters, so 'D' becomes 0x44 0x00, then a two-byte terminator
  // and finally the device path.
  for (char16_t c : std::u16string(u"Demo OS")) option.insert(option.end(), {static_cast<uint8_t>(c), 0});
  option.insert(option.end(), {0, 0});
  option.insert(option.end(), path.begin(), path.end());
  // Attributes 7 are non-volatile, boot-service and runtime access; BootCurrent below gets 6, the
  // same without non-volatile.
  ASSERT_EQ(rs_->SetVariable(u"Boot0001", &gEfiGlobalVariableGuid, 7, option.size(), option.data()), EFI_SUCCESS);
  UINT16 current = 1;
  ASSERT_EQ(rs_->SetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, 6, 2, &current), EFI_SUCCESS);
  EFI_EVENT exiting = nullptr;
  ASSERT_EQ(bs_->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, CountNotify, nullptr, &exiting), EFI_SUCCESS);

  EFI_HANDLE image = nullptr;
  // No source buffer is passed, so the image is read from the disk through the device path.
  ASSERT_EQ(
      bs_->LoadImage(TRUE, handle_, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(path.data())),
                     nullptr, 0, &image),
      EFI_SUCCESS);
  // Static storage keeps the text valid for as long as the image may point to it.
  static char16_t options[] = u"quiet";
  VOID* loaded = nullptr;
  ASSERT_EQ(bs_->HandleProtocol(image, &gEfiLoadedImageProtocolGuid, &loaded), EFI_SUCCESS);
  static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(loaded)->LoadOptions = options;
  // The size is in bytes and includes the terminator: six characters make 12.
  static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(loaded)->LoadOptionsSize = sizeof options;
  // Taken after LoadImage, so the count includes the block that the hand-off is expected to take
  // away.
  const size_t blocks = hosted::pool::LiveBlocks();
  hosted::BootEnd end = hosted::RunBoot([&] {
    // StartImage does not come back from a hand-off; as in the test above, control returns through
    // RunBoot.
    bs_->StartImage(image, nullptr, nullptr);
    ADD_FAILURE() << "StartImage returned from a hand-off";
  });
  EXPECT_EQ(end.kind, hosted::BootEnd::Handoff);
  // The number comes from BootCurrent, and the description from the option it names.
  EXPECT_EQ(end.bootOption, 1);
  EXPECT_EQ(end.description, "Demo OS");
  EXPECT_NE(end.devicePath.find("\\EFI\\demo\\loader.efi"), std::string::npos) << end.devicePath;
  EXPECT_EQ(end.detail, "Boot0001 \"Demo OS\"");
  EXPECT_EQ(gNotified, 1);
  ASSERT_EQ(Count("handoff"), 1u);
  for (const std::string& line : hosted::EventLog::Lines()) {
    if (line.find("\"kind\": \"handoff\"") == std::string::npos) continue;
    EXPECT_NE(line.find("\"number\": 1"), std::string::npos) << line;
    EXPECT_NE(line.find("\"option\": \"Boot0001\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"description\": \"Demo OS\""), std::string::npos) << line;
    // The logged options end at the text, without the terminator that the size above included.
    EXPECT_NE(line.find("\"loadOptions\": \"quiet\""), std::string::npos) << line;
  }
  // The OS took the loader's memory along: the platform holds nothing of it.
  EXPECT_FALSE(hosted::image::IsLoadedImage(image));
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks - 1);
}

}  // namespace
