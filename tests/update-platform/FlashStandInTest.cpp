// The flash driver's stand-in and the test loader's lines in the running platform: a signed
// loader on a volume loads the stand-in from that volume and hands it an image, which lands in
// the simulated flash byte for byte; stand-ins the policy does not trust never start; Verify's
// answer, the progress steps, the failure text and the info record are what the stand-in's line
// says; unloading the driver takes its protocol away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "FlashProtocol.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/image/FlashDriver.h"
#include "platform/image/ScriptedImage.h"
#include "platform/image/Security.h"
#include "tests/support/MemoryVolume.h"
#include "tools/lib/FirmwareImageBuilder.h"
#include "tools/lib/ImageSigner.h"
#include "tools/lib/ScriptedImageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LoadedImage.h"

namespace {

using tools::Bytes;

const std::string kKeys = std::string(FWSETUP_BINARY_DIR) + "/board-keys/";

// Signs with the key whose certificate SetUp puts on the policy's list of allowed signers.
Bytes Trusted(const Bytes& image) {
  return tools::SignPeImage(image, kKeys + "ImageSigning.key", kKeys + "ImageSigning.crt");
}
// The image carries a signature, but by a key that is not on the list, so a refusal is about who
// signed and not about a missing signature.
Bytes Untrusted(const Bytes& image) {
  return tools::SignPeImage(image, kKeys + "OtherSigning.key", kKeys + "OtherSigning.crt");
}
// With no subsystem given, BuildScriptedImage makes an application: the loader is unloaded when it
// returns, while a driver it started stays.
Bytes Loader(const std::string& script) { return Trusted(tools::BuildScriptedImage(script)); }

// A missing file reads as no bytes.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The platform runs inside the test's own process here, so tests call its boot services directly
// and look at its log, screen and flash without going through files. Each test gets a platform and
// a state folder of its own; the cases inside one test share them and must clean up between
// themselves.
class FlashStandInTest : public ::testing::Test {
 protected:
  // The platform is started first because the policy, the system table and the handle installed
  // below belong to the running platform.
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-flash-XXXXXX";
    state_ = mkdtemp(pattern);
    hosted::PlatformOptions options;
    options.stateDir = state_;
    st_ = hosted::PlatformStart(options);
    bs_ = st_->BootServices;
    // The board's policy: images signed with its key, nothing else.
    hosted::image::SecurityPolicy policy;
    // Enforced with one allowed signer: Trusted images load, Untrusted and unsigned ones get
    // EFI_SECURITY_VIOLATION.
    policy.enforced = true;
    policy.allowedSigners.push_back(tools::CertificateDer(kKeys + "ImageSigning.crt"));
    hosted::image::SetSecurityPolicy(policy);
    // LoadImage wants a parent image handle, and a handle counts as an image by its loaded image
    // protocol. This record makes the test itself stand in as that parent.
    firmware_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    firmware_.SystemTable = st_;
    // The handle is null on entry, so the call makes a new one and stores it for the later
    // LoadImage calls.
    ASSERT_EQ(
        bs_->InstallProtocolInterface(&firmwareHandle_, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &firmware_),
        EFI_SUCCESS);
  }
  // The volume goes while the platform still runs, and the folder goes last, once the platform
  // that writes to it has stopped.
  void TearDown() override {
    volume_.reset();
    hosted::PlatformStop();
    std::filesystem::remove_all(state_);
  }

  // Puts the files on a volume, loads its \LOADER.EFI from there and starts it (after
  // `beforeStart`, when given).
  EFI_STATUS RunLoader(std::map<std::u16string, Bytes> files, const std::function<void()>& beforeStart = {}) {
    volume_.reset();  // the volume before goes first: the new one has the same path
    volume_ = std::make_unique<fake::MemoryVolume>(std::move(files));
    // The device path is kept in a local because LoadImage is handed a pointer into it.
    std::vector<uint8_t> path = volume_->FilePath({u"\\LOADER.EFI"});
    EFI_HANDLE loader = nullptr;
    EFI_STATUS status = bs_->LoadImage(FALSE, firmwareHandle_, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                                       nullptr, 0, &loader);
    // When the loader itself is refused the caller gets LoadImage's status; nothing has been
    // started and beforeStart has not run.
    if (EFI_ERROR(status)) return status;
    // At this point the loader has passed the policy but its script has not run, so a change made
    // here affects only what the loader loads.
    if (beforeStart) beforeStart();
    return bs_->StartImage(loader, nullptr, nullptr);
  }

  // Searches everything logged since the platform started or the log was last cleared, so a test
  // with several cases clears it before it counts again.
  static std::vector<std::string> Events(const std::string& kind) {
    std::vector<std::string> found;
    for (const std::string& line : hosted::EventLog::Lines())
      if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) found.push_back(line);
    return found;
  }
  static bool Shows(const std::string& text) { return hosted::console::TextGridShows(text); }

  FlashProtocol* Located() {
    VOID* found = nullptr;
    return EFI_ERROR(bs_->LocateProtocol(&gFlashProtocolGuid, nullptr, &found)) ? nullptr
                                                                                : static_cast<FlashProtocol*>(found);
  }

  // Loads and starts a stand-in from a buffer; its handle.
  EFI_HANDLE StartStandIn(const tools::FlashDriverOptions& options) {
    // The file image lives only as long as this call; LoadImage lays the driver out in memory of
    // its own, so the driver outlasts the buffer.
    const Bytes pe = Trusted(tools::FlashDriverImage(options));
    EFI_HANDLE driver = nullptr;
    // These are EXPECT and not ASSERT because a fatal assertion can only be used in a function
    // that returns void.
    EXPECT_EQ(bs_->LoadImage(FALSE, firmwareHandle_, nullptr, const_cast<uint8_t*>(pe.data()), pe.size(), &driver),
              EFI_SUCCESS);
    EXPECT_EQ(bs_->StartImage(driver, nullptr, nullptr), EFI_SUCCESS);
    // The driver stays loaded after its start returned with success. The caller either unloads it
    // by this handle or leaves it to the platform's stop.
    return driver;
  }

  std::string state_;
  EFI_SYSTEM_TABLE* st_ = nullptr;
  EFI_BOOT_SERVICES* bs_ = nullptr;
  EFI_HANDLE firmwareHandle_ = nullptr;
  // A member and not a local of SetUp, since the handle keeps a pointer to this record and not a
  // copy.
  EFI_LOADED_IMAGE_PROTOCOL firmware_{};
  // Held after RunLoader returns, so the files last until the next run or TearDown.
  std::unique_ptr<fake::MemoryVolume> volume_;
};

// Both cases expect the same bytes in the flash: the flat file is written whole, while of the
// capsule only the ROM inside it may arrive. The flash is checked twice, in the running platform
// and in flash.bin.
TEST_F(FlashStandInTest, ATrustedStandInFromTheLoadersVolumeWritesExactlyTheImageItIsHanded) {
  const Bytes driver = Trusted(tools::FlashDriverImage({.steps = 6}));
  const Bytes rom = tools::FlatFirmwareImage(driver);
  const Bytes capsule = tools::FirmwareCapsule(rom);
  struct Case {
    const char* name;
    const char16_t* file;
    Bytes image;
  } cases[] = {{"a flat image: the whole file", u"\\IMAGE.ROM", rom},
               {"a capsule: its ROM image", u"\\IMAGE.CAP", capsule}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the leading backslash and narrows the rest, which is enough for ASCII: \IMAGE.ROM is
    // ten characters and becomes the nine of IMAGE.ROM. The script names the file this way, while
    // the screen must show it with the backslash, as a path from the root.
    std::string file(c.file + 1, c.file + std::char_traits<char16_t>::length(c.file));
    ASSERT_EQ(RunLoader({{u"\\LOADER.EFI", Loader("load-driver \\FLASHDRV.EFI\nflash " + file + "\n")},
                         {u"\\FLASHDRV.EFI", driver},
                         {c.file, c.image}}),
              EFI_SUCCESS);
    EXPECT_TRUE(Shows("load-driver \\FLASHDRV.EFI: started"));
    EXPECT_TRUE(Shows("flash \\" + file + ": Flash answered 0 after 6 progress calls"))
        << hosted::console::TextGridString();
    std::vector<uint8_t> written;
    ASSERT_TRUE(hosted::image::flash::Written(&written));
    EXPECT_TRUE(written == rom) << "the flash holds " << written.size() << " bytes";
    EXPECT_TRUE(ReadFile(state_ + "/flash.bin") == rom);
    // The stand-in stays resident with its protocol on its image handle.
    EXPECT_NE(Located(), nullptr);
    EXPECT_EQ(Events("flash.install").size(), 1u);
    EXPECT_EQ(Events("flash.progress").size(), 6u);
    // The next case loads another stand-in: this one goes.
    VOID* driverImage = nullptr;
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    ASSERT_EQ(bs_->LocateHandleBuffer(ByProtocol, &gFlashProtocolGuid, nullptr, &count, &handles), EFI_SUCCESS);
    ASSERT_EQ(count, 1u);
    // Finding the loaded image protocol on the same handle proves that the flash protocol sits on
    // the driver's image handle, which is what UnloadImage needs.
    ASSERT_EQ(bs_->HandleProtocol(handles[0], &gEfiLoadedImageProtocolGuid, &driverImage), EFI_SUCCESS);
    EXPECT_EQ(bs_->UnloadImage(handles[0]), EFI_SUCCESS);
    bs_->FreePool(handles);
    EXPECT_EQ(Located(), nullptr) << "the driver's Unload takes its protocol away";
    // The next case expects one install and six progress events of its own, and must not find this
    // case's lines on the screen.
    hosted::EventLog::Clear();
    hosted::console::TextOutput()->ClearScreen(hosted::console::TextOutput());
  }
}

// The two refusals differ in cause, a signature by another key and no signature, but must look the
// same to the loader. The image is a good one in both cases, so only the driver can be what stops
// the flash.
TEST_F(FlashStandInTest, StandInsThePolicyDoesNotTrustAreRefusedByLoadImageAndNeverStart) {
  const Bytes rom = tools::FlatFirmwareImage(Trusted(tools::FlashDriverImage()));
  struct Case {
    const char* name;
    Bytes driver;
  } cases[] = {{"signed with another key", Untrusted(tools::FlashDriverImage())},
               {"not signed", tools::FlashDriverImage()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Success here is the loader's: it carries on past the refused line, and its flash line then
    // finds no protocol.
    ASSERT_EQ(RunLoader({{u"\\LOADER.EFI", Loader("load-driver \\FLASHDRV.EFI\nflash \\IMAGE.ROM\n")},
                         {u"\\FLASHDRV.EFI", c.driver},
                         {u"\\IMAGE.ROM", rom}}),
              EFI_SUCCESS);
    EXPECT_TRUE(Shows("load-driver \\FLASHDRV.EFI: LoadImage refused it: EFI_SECURITY_VIOLATION"))
        << hosted::console::TextGridString();
    EXPECT_TRUE(Shows("flash \\IMAGE.ROM: no flash protocol: EFI_NOT_FOUND"));
    for (const std::string& start : Events("image.start"))
      EXPECT_EQ(start.find("FLASHDRV.EFI"), std::string::npos) << "the stand-in never starts: " << start;
    EXPECT_TRUE(Events("flash.install").empty());
    EXPECT_EQ(Located(), nullptr);
    std::vector<uint8_t> written;
    // False means that nothing has been written to the flash in this boot, as opposed to a write
    // of no bytes.
    EXPECT_FALSE(hosted::image::flash::Written(&written));
    EXPECT_FALSE(std::filesystem::exists(state_ + "/flash.bin"));
    // The handle LoadImage made against the policy was given back.
    EXPECT_EQ(Events("image.unload").size(), 1u);
    hosted::EventLog::Clear();
    hosted::console::TextOutput()->ClearScreen(hosted::console::TextOutput());
  }
}

TEST_F(FlashStandInTest, APolicyThatTrustsNothingRefusesEvenTheBoardsOwnStandIn) {
  const Bytes driver = Trusted(tools::FlashDriverImage());
  // The policy changes after the loader is loaded and before it starts. Set any earlier, it would
  // refuse the loader too and the load-driver line would never run.
  ASSERT_EQ(RunLoader({{u"\\LOADER.EFI", Loader("load-driver \\FLASHDRV.EFI\n")}, {u"\\FLASHDRV.EFI", driver}},
                      [] {
                        // Enforced with an empty list of signers, so no signature can match, not
                        // even the board's own. The next test's SetUp puts the board's policy
                        // back.
                        hosted::image::SecurityPolicy nothing;
                        nothing.enforced = true;
                        hosted::image::SetSecurityPolicy(nothing);
                      }),
            EFI_SUCCESS);
  EXPECT_TRUE(Shows("load-driver \\FLASHDRV.EFI: LoadImage refused it: EFI_SECURITY_VIOLATION"))
      << hosted::console::TextGridString();
  EXPECT_EQ(Located(), nullptr);
}

TEST_F(FlashStandInTest, VerifysAnswerAndFlashsFailureAreTheLinesAndNothingIsWritten) {
  const Bytes rom = tools::FlatFirmwareImage(Trusted(tools::FlashDriverImage()));
  struct Case {
    const char* name;
    // What a case does not name keeps its default, so each one changes only the answer it is
    // about.
    tools::FlashDriverOptions options;
    std::string shown;
  } cases[] = {
      {"Verify refuses", {.verify = 5, .steps = 3}, "flash \\IMAGE.ROM: Verify refused it: 5"},
      {"Flash fails",
       {.steps = 3, .error = "Flash part is write-protected"},
       "flash \\IMAGE.ROM: Flash answered 1 after 3 progress calls: Flash part is write-protected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunLoader({{u"\\LOADER.EFI", Loader("load-driver \\FLASHDRV.EFI\nflash \\IMAGE.ROM\n")},
                         {u"\\FLASHDRV.EFI", Trusted(tools::FlashDriverImage(c.options))},
                         {u"\\IMAGE.ROM", rom}}),
              EFI_SUCCESS);
    EXPECT_TRUE(Shows(c.shown)) << hosted::console::TextGridString();
    std::vector<uint8_t> written;
    EXPECT_FALSE(hosted::image::flash::Written(&written));
    EXPECT_FALSE(std::filesystem::exists(state_ + "/flash.bin"));
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    ASSERT_EQ(bs_->LocateHandleBuffer(ByProtocol, &gFlashProtocolGuid, nullptr, &count, &handles), EFI_SUCCESS);
    for (UINTN i = 0; i < count; ++i) EXPECT_EQ(bs_->UnloadImage(handles[i]), EFI_SUCCESS);
    bs_->FreePool(handles);
    // Only the screen is cleared, as this test looks at no events.
    hosted::console::TextOutput()->ClearScreen(hosted::console::TextOutput());
  }
}

// What the progress callback sees: the counter of the info record one lower at each call, from
// the steps less one down to 0, each step's stall gone by on the clock before it.
std::vector<UINT32> gCounters;
// The clock at each progress call, in step with gCounters: entry i of both belongs to the same
// call.
std::vector<uint64_t> gTimes;
// The progress callback takes no arguments, so the protocol it reads has to be reachable from a
// global. It must be set before RecordProgress is passed to the driver.
FlashProtocol* gProtocol = nullptr;
VOID EFIAPI RecordProgress() {
  UINT32* counter = nullptr;
  // The info record holds the address of the counter at this offset, not its value. The address is
  // copied out with memcpy, which needs no alignment, and then followed, so each call sees the
  // counter as it stands at that moment.
  std::memcpy(&counter, static_cast<uint8_t*>(gProtocol->Info) + kFlashInfoProgressCounter, sizeof counter);
  gCounters.push_back(*counter);
  gTimes.push_back(hosted::clock::Now());
}

// Reads a text the way RecordProgress reads the counter: the record holds a pointer at the offset.
// A null pointer becomes "(null)", which keeps it apart from an empty text and avoids building a
// string from null.
std::string InfoText(const FlashProtocol* protocol, UINTN offset) {
  const CHAR8* text = nullptr;
  std::memcpy(&text, static_cast<const uint8_t*>(protocol->Info) + offset, sizeof text);
  return text != nullptr ? text : "(null)";
}

TEST_F(FlashStandInTest, TheInfoRecordAndTheProgressStepsAreTheLines) {
  // Every value here is looked for again below, in the info record, the counters or the clock.
  StartStandIn({.steps = 4,
                .stallMicroseconds = 250000,
                .model = "KESTO K720",
                .versionMajor = "16",
                .versionMinor = "08",
                .date = "07/01/2019"});
  gProtocol = Located();
  ASSERT_NE(gProtocol, nullptr);
  EXPECT_EQ(InfoText(gProtocol, kFlashInfoModel), "KESTO K720");
  EXPECT_EQ(InfoText(gProtocol, kFlashInfoVersionMajor), "16");
  EXPECT_EQ(InfoText(gProtocol, kFlashInfoVersionMinor), "08");
  EXPECT_EQ(InfoText(gProtocol, kFlashInfoBuildDate), "07/01/2019");
  // Before any failure the error text is present and empty, not a null pointer.
  EXPECT_EQ(InfoText(gProtocol, kFlashInfoErrorText), "");

  UINT32* mode = nullptr;
  // The record holds a pointer to the mode word too, so the mode is set through that pointer and
  // not in the record itself.
  std::memcpy(&mode, static_cast<uint8_t*>(gProtocol->Info) + kFlashInfoModeWord, sizeof mode);
  ASSERT_NE(mode, nullptr);
  *mode = kFlashModeWord;
  const Bytes rom = tools::FlatFirmwareImage(tools::FlashDriverImage());
  VOID* image = nullptr;
  ASSERT_EQ(bs_->AllocatePool(EfiBootServicesData, rom.size(), &image), EFI_SUCCESS);
  std::memcpy(image, rom.data(), rom.size());
  EXPECT_EQ(gProtocol->Verify(image, RecordProgress, 16), 0);
  // Verify was handed the same callback, so whatever it recorded is dropped before the steps of
  // Flash are counted.
  gCounters.clear();
  gTimes.clear();
  // Taken after Verify, so that only the time Flash itself spends is measured.
  const uint64_t start = hosted::clock::Now();
  EXPECT_EQ(gProtocol->Flash(image, RecordProgress, 16), 0);
  // Four steps: the counter is lowered before the callback, so the first call already sees 3 and
  // the last one 0.
  EXPECT_EQ(gCounters, (std::vector<UINT32>{3, 2, 1, 0}));
  ASSERT_EQ(gTimes.size(), 4u);
  // The clock counts in units of 100 nanoseconds, so a stall of 250000 microseconds is 2500000
  // units. The call at i = 2 comes after three stalls, at least 7500000 units from the start. The
  // times may be later, never earlier.
  for (size_t i = 0; i < gTimes.size(); ++i)
    EXPECT_GE(gTimes[i] - start, (i + 1) * 2500000u) << "a quarter of a second before step " << i;
  std::vector<uint8_t> written;
  ASSERT_TRUE(hosted::image::flash::Written(&written));
  EXPECT_TRUE(written == rom);

  // Handed from inside a pool block, the stand-in writes to the block's end.
  EXPECT_EQ(gProtocol->Flash(static_cast<uint8_t*>(image) + 0x10000, nullptr, 16), 0);
  ASSERT_TRUE(hosted::image::flash::Written(&written));
  // The pointer was 0x10000 bytes into the block, so the flash now holds the image without its
  // first 0x10000 bytes: a write replaces what was there and does not merge with it.
  EXPECT_TRUE(written == Bytes(rom.begin() + 0x10000, rom.end()));
  bs_->FreePool(image);

  // Memory that no allocation of the boot holds cannot be read as an image.
  std::vector<uint8_t> elsewhere(rom);
  // The vector has the right bytes but lives on the host's heap, outside the platform's
  // allocations, so there is no block end to find. The answer is 1 and the reason appears in the
  // same record that was empty before.
  EXPECT_EQ(gProtocol->Flash(elsewhere.data(), nullptr, 16), 1);
  EXPECT_EQ(InfoText(gProtocol, kFlashInfoErrorText), "The image is not in memory the flash can read.");
  ASSERT_TRUE(hosted::image::flash::Written(&written));
  EXPECT_EQ(written.size(), rom.size() - 0x10000) << "the last write stands";
}

TEST_F(FlashStandInTest, TheStandInIsADriverWhoseProtocolGoesWithIt) {
  // An application cannot be the flash driver: it is unloaded when it returns.
  const Bytes application = Trusted(tools::BuildScriptedImage("flash-driver 0 1 0\n"));
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(bs_->LoadImage(FALSE, firmwareHandle_, nullptr, const_cast<uint8_t*>(application.data()),
                           application.size(), &image),
            EFI_SUCCESS);
  // The flash-driver line itself refuses, and its status becomes the image's result.
  EXPECT_EQ(bs_->StartImage(image, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Located(), nullptr);

  // A driver whose start fails after the line is unloaded, and its protocol with it.
  const Bytes failing = Trusted(
      tools::BuildScriptedImage("flash-driver 0 1 0\nreturn EFI_DEVICE_ERROR\n", tools::kSubsystemBootServiceDriver));
  ASSERT_EQ(
      bs_->LoadImage(FALSE, firmwareHandle_, nullptr, const_cast<uint8_t*>(failing.data()), failing.size(), &image),
      EFI_SUCCESS);
  // The line succeeds first and the script then returns the error, so a protocol had been
  // installed by the time the start failed. The handle is gone after this call and is not used
  // again.
  EXPECT_EQ(bs_->StartImage(image, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(Located(), nullptr);

  // A stand-in whose protocol the utility took off its handle still unloads.
  EFI_HANDLE driver = StartStandIn({});
  FlashProtocol* protocol = Located();
  ASSERT_NE(protocol, nullptr);
  // The two function pointers are copied while the protocol is still there, as its record may not
  // be read once the driver is unloaded.
  const FLASH_WRITE flash = protocol->Flash;
  const FLASH_VERIFY verify = protocol->Verify;
  // Uninstalling goes by the handle and the exact interface pointer, so it must be the one
  // LocateProtocol returned.
  EXPECT_EQ(bs_->UninstallProtocolInterface(driver, &gFlashProtocolGuid, protocol), EFI_SUCCESS);
  EXPECT_EQ(bs_->UnloadImage(driver), EFI_SUCCESS);
  // Members kept from a stand-in that is gone refuse, rather than reach what was freed.
  VOID* image2 = nullptr;
  ASSERT_EQ(bs_->AllocatePool(EfiBootServicesData, 64, &image2), EFI_SUCCESS);
  EXPECT_EQ(flash(image2, nullptr, 16), -1);
  EXPECT_EQ(verify(image2, nullptr, 16), -1);
  bs_->FreePool(image2);
}

// Needs no platform: the script parser works on text alone.
TEST(FlashDriverLines, TheLinesAreReadWithinTheirBounds) {
  // Each numeric bound is tried on both sides: 4294967295 reads and 4294967296 does not, likewise
  // 100000 and 100001 steps, and 10000000 and 10000001 microseconds of stall. The named parts may
  // come in another order, as date before model shows, but not twice.
  struct Case {
    const char* script;
    const char* error;  // null: it reads
  } cases[] = {
      {"flash-driver 0 10 20000", nullptr},
      {"flash-driver 0x80000001 0 0 \"Flash part busy\" model \"X\" version \"1\" \"2\" date \"D\"", nullptr},
      {"flash-driver 4294967295 100000 10000000 date \"01/01/2020\" model \"M\"", nullptr},
      {"load-driver /EFI/FLASH/FLASHDRV.EFI", nullptr},
      {"flash \"\\\\IMAGE WITH SPACES.CAP\"", nullptr},
      {"flash-driver 0 10", "line 1: usage: flash-driver"},
      {"flash-driver 4294967296 1 0", "line 1: Verify's answer is a 32-bit number"},
      {"flash-driver 0 100001 0", "line 1: the steps are a number up to 100000"},
      {"flash-driver 0 1 10000001", "line 1: the stall is up to 10000000 microseconds"},
      {"flash-driver 0 1 0 model \"M\" model \"N\"", "line 1: usage: flash-driver"},
      {"flash-driver 0 1 0 version \"1\"", "line 1: usage: flash-driver"},
      {"flash-driver 0 1 0 model M", "line 1: the flash driver's texts are quoted"},
      {"flash-driver 0 1 0 \"caf\xc3\xa9\"", "line 1: the flash driver's texts are printable ASCII"},
      {"load-driver", "line 1: usage: load-driver PATH"},
      {"flash \\", "line 1: the path names no file"},
      {"flash-driver 0 1 0\nreturn EFI_SUCCESS\nflash \\X", "line 3: nothing runs after line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<hosted::image::ScriptStep> steps;
    std::string error;
    const bool read = hosted::image::ParseImageScript(c.script, &steps, &error);
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << error;
    } else {
      EXPECT_FALSE(read);
      // rfind from position 0 matches only at the very start, so the table may give just the
      // beginning of a message, yet the line number has to be right.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
  }
  std::vector<hosted::image::ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(hosted::image::ParseImageScript(
      "flash-driver 7 3 500 \"E\" version \"16\" \"09\"\nload-driver FLASH/DRV.EFI\n", &steps, &error));
  // Fatal, because the checks below index both steps.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].flash.verify, 7u);
  EXPECT_EQ(steps[0].flash.steps, 3u);
  EXPECT_EQ(steps[0].flash.stallMicroseconds, 500u);
  EXPECT_TRUE(steps[0].flash.fails);
  EXPECT_EQ(steps[0].flash.error, "E");
  EXPECT_EQ(steps[0].flash.versionMinor, "09");
  EXPECT_EQ(steps[0].flash.model, "Demo Board") << "what the line leaves out keeps its default";
  EXPECT_EQ(steps[1].text, u"\\FLASH\\DRV.EFI") << "from the root, with backslashes";
}

}  // namespace
