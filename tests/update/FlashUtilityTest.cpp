// The file flash utility's road in the running platform, its dialogs answered by a recording
// stand-in of the setup's: an image chosen on a USB volume is read, its flash driver loaded only
// as the board's image policy allows, checked by that driver and written into the simulated
// flash, which then holds exactly the bytes handed, and the machine resets; untrusted and unsigned
// drivers never start, a policy trusting nothing refuses every one, a Verify that refuses unloads
// its driver, and through all of them the flash protocol installed before keeps answering. The
// flash-update boot mode flashes the capsule handed over and reports a failed flash as failed.
// The progress bar is repainted on a new percentage only; the driver's teardown leaves nothing,
// and a second boot in the process flashes as the first did.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "FlashProtocol.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/image/FlashDriver.h"
#include "platform/image/Security.h"
#include "platform/storage/Storage.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/DiskImageBuilder.h"
#include "tools/lib/FirmwareImageBuilder.h"
#include "tools/lib/ImageSigner.h"
#include "uefi/Guids.h"
#include "uefi/PiHob.h"
#include "uefi/Protocol/LoadedImage.h"
#include "update/FlashUtility.h"
#include "update/ImageSearch.h"

namespace {

namespace storage = hosted::storage;
using tools::Bytes;

// The prefix ends in a slash because callers append bare file names. Both signing pairs lie in
// this folder of the build tree, so the folder has to be filled before any of these tests run.
const std::string kKeys = std::string(FWSETUP_BINARY_DIR) + "/board-keys/";

// Signs with the pair whose certificate Boot() puts in the policy. The signature alone grants
// nothing: with an empty signer list the same driver is refused, as the third case of the policy
// test shows.
Bytes Trusted(const Bytes& image) {
  return tools::SignPeImage(image, kKeys + "ImageSigning.key", kKeys + "ImageSigning.crt");
}
// Signs in the same way as Trusted() but with a second pair, whose certificate no test hands to
// Trust(), so only the signer tells the two images apart.
Bytes Untrusted(const Bytes& image) {
  return tools::SignPeImage(image, kKeys + "OtherSigning.key", kKeys + "OtherSigning.crt");
}

// What the setup's dialogs were asked and shown.
struct Dialogs {
  std::vector<std::u16string> questions;
  std::vector<std::u16string> messages;  // "title|text"
  std::vector<std::pair<UINT32, UINT32>> progress;
  int processing = 0;
  std::string newModel;
  std::string target;  // the image the path line names before the flash, and when (questions asked)
  bool answer = true;
};
// The callbacks of the utility's table are plain functions without a context argument, so they
// reach the running fixture's record through this pointer. Boot() sets it before it fills the
// table.
Dialogs* gDialogs;

// The question is recorded before the answer is given, so a declined question counts too. One
// answer serves every question of a try.
BOOLEAN Ask(const CHAR16* title, const CHAR16* text) {
  gDialogs->questions.push_back(std::u16string(title) + u"|" + text);
  return gDialogs->answer;
}
// An empty title leaves a string that starts with the bar, as in "|Update failed!".
VOID Show(const CHAR16* title, const CHAR16* text) {
  gDialogs->messages.push_back(std::u16string(title) + u"|" + text);
}
// Only the model is kept; the other three strings are ignored here, since the update question
// carries version and date in its text.
VOID Info(const CHAR8* model, const CHAR8*, const CHAR8*, const CHAR8*) { gDialogs->newModel = model; }
VOID Processing() { ++gDialogs->processing; }
// The counters are read at the moment of the call, which turns the order of the dialogs into
// something a test can compare. "after 2 questions, 0 processing" means both questions were asked
// and Processing() had not yet been called.
VOID Target(const CHAR8* model, const CHAR8* major, const CHAR8* minor) {
  gDialogs->target = std::string(model) + " " + major + minor + " after " + std::to_string(gDialogs->questions.size()) +
                     " questions, " + std::to_string(gDialogs->processing) + " processing";
}
VOID Progress(UINT32 done, UINT32 total) { gDialogs->progress.push_back({done, total}); }

// Cuts each UTF-16 unit to one char, which is enough for the ASCII dialog texts printed when an
// assertion fails.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// A board flash driver installed before the utility runs.
INT32 EFIAPI BoardFlash(VOID*, FLASH_PROGRESS_CALLBACK, UINTN) { return 1; }
// The tests look at the installed interface's address to see whether this driver still answers,
// not at what the two functions return.
INT32 EFIAPI BoardVerify(VOID*, FLASH_PROGRESS_CALLBACK, UINTN) { return 1; }

// Fixture that boots the platform on a temporary state folder for each test. A try follows a fixed
// order: Boot() from SetUp or Reboot(), then Stick() and, where the older driver matters,
// BoardDriver(), and last Try(). Boot() clears the dialog record, so counts and messages belong to
// the current boot only.
class FlashUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array. The pointer it
    // returns leads into that array, and state_ copies the text before the array goes out of
    // scope.
    char pattern[] = "/tmp/fwsetup-update-XXXXXX";
    state_ = mkdtemp(pattern);
    Boot();
  }
  void TearDown() override {
    // The platform was started on this folder, so it is stopped before the folder is removed.
    driverboot::Stop();
    std::filesystem::remove_all(state_);
  }

  void Boot(uint32_t bootMode = 0, std::vector<std::vector<uint8_t>> capsules = {}) {
    // Both HOB values are assigned on every boot and before Start(), so a Reboot() without
    // arguments goes back to a normal boot with no capsules, whatever the boot before carried.
    hosted::misc::Hobs().bootMode = bootMode;
    hosted::misc::Hobs().capsules = std::move(capsules);
    hosted::PlatformOptions options;
    options.stateDir = state_;
    ASSERT_NE(driverboot::Start(options), nullptr);
    bs_ = PlatformServices.BootServices;
    // Every boot begins with this one signer trusted. A test that wants another policy calls
    // Trust() after the boot and before the try, or this line would overwrite it.
    Trust({kKeys + "ImageSigning.crt"});
    // The driver's own image handle: the flash driver's parent.
    image_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    image_.SystemTable = PlatformServices.SystemTable;
    // A null handle makes InstallProtocolInterface create a new one. It is cleared on each boot
    // because the old value belongs to the boot that was stopped.
    imageHandle_ = nullptr;
    ASSERT_EQ(bs_->InstallProtocolInterface(&imageHandle_, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &image_),
              EFI_SUCCESS);
    PlatformServices.ImageHandle = imageHandle_;
    dialogs_ = Dialogs{};
    gDialogs = &dialogs_;
    // The table is filled again on each boot, since the driver's teardown puts it back to neutral.
    // The order of the entries is that of the table's members.
    FlashUtilityUi = {Ask, Show, Info, Processing, Progress, Target};
    // The storage drivers must be installed before Stick() connects its controller, or nothing
    // would bind to it and no volume would appear.
    storage::InstallDrivers();
  }
  void Reboot(uint32_t bootMode = 0, std::vector<std::vector<uint8_t>> capsules = {}) {
    driverboot::Stop();
    Boot(bootMode, std::move(capsules));
  }

  // Replaces the whole policy rather than adding to it. Enforcement stays on for an empty list,
  // which therefore trusts no signer instead of switching the check off.
  static void Trust(const std::vector<std::string>& certificates) {
    hosted::image::SecurityPolicy policy;
    policy.enforced = true;
    for (const std::string& c : certificates) policy.allowedSigners.push_back(tools::CertificateDer(c));
    hosted::image::SetSecurityPolicy(policy);
  }

  // A USB stick holding the files; it is fs0.
  void Stick(const std::map<std::string, Bytes>& files) {
    // 512-byte blocks, 16 MiB in all: 16 * 1024 * 1024 / 512 = 32768 blocks.
    auto medium = std::make_shared<storage::Medium>(512, 16 * 1024 * 1024 / 512);
    // The record in block 0 ties the stick to the host folder "usb", and the loop below puts the
    // files into that folder, so the two names must agree.
    const Bytes record = tools::HostFolderVolumeRecord("usb", "USB", 0x1234);
    medium->Put(0, std::span<const uint8_t>(record));
    for (const auto& [name, bytes] : files) {
      const std::string path = storage::VolumesRoot() + "/usb/" + name;
      // A name may hold a folder: "BIOS/NEW.CAP" needs BIOS created first and is opened by the
      // utility as fs0:\BIOS\NEW.CAP.
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      // The stream is a temporary, closed at the end of the statement, so the file is complete
      // before the volume is connected. Empty bytes still create a file, which the empty file case
      // relies on.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    EFI_HANDLE xhci = storage::AddPciFunction({{0, 0x10, 0}}, 0x1022, 0x7914, storage::kPciClassXhci);
    storage::UsbStick stick;
    stick.port = 1;
    stick.product = u"Stick";
    stick.drive.model = "Stick";
    stick.drive.removable = true;
    stick.drive.medium = medium;
    storage::AttachUsb(xhci, {stick});
    // The stick is attached before this call, and the TRUE asks for a recursive connect, which
    // goes on from the controller to the devices found below it. Without it the file system on the
    // stick would not be reached.
    ASSERT_EQ(bs_->ConnectController(xhci, nullptr, nullptr, TRUE), EFI_SUCCESS);
  }

  // The road run inside the boot; the reset, when there is one, ends it.
  hosted::BootEnd Try(const char16_t* path, EFI_STATUS* status) {
    *status = EFI_NOT_STARTED;
    // A reset leaves the lambda before the assignment, so the status stays EFI_NOT_STARTED. It
    // tells something only when the boot ended as Returned.
    return hosted::RunBoot([&] { *status = FlashFileFromVolume(path); });
  }

  // Installs the older driver on a new handle of the current boot. The interface is the fixture's
  // own board_, so its address identifies this driver later.
  FlashProtocol* BoardDriver() {
    board_ = {0, nullptr, BoardFlash, BoardVerify};
    boardHandle_ = nullptr;
    EXPECT_EQ(bs_->InstallProtocolInterface(&boardHandle_, &gFlashProtocolGuid, EFI_NATIVE_INTERFACE, &board_),
              EFI_SUCCESS);
    return &board_;
  }
  // Asks only the handle BoardDriver() created, and compares the address as well, so both a
  // removed protocol and one replaced by another interface count as no answer.
  bool BoardDriverAnswers() {
    VOID* iface = nullptr;
    return !EFI_ERROR(bs_->HandleProtocol(boardHandle_, &gFlashProtocolGuid, &iface)) && iface == &board_;
  }

  // Counts log lines by their literal text, including the single space after the colon. The loops
  // expect a count of 1 after a Reboot() too, so they depend on the log starting afresh with each
  // boot.
  static size_t Events(const std::string& kind) {
    size_t n = 0;
    for (const std::string& line : hosted::EventLog::Lines())
      if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) ++n;
    return n;
  }
  // False means that nothing was written to the simulated flash; on true the contents are in the
  // caller's buffer.
  static bool Flashed(Bytes* contents) { return hosted::image::flash::Written(contents); }

  std::string state_;
  EFI_BOOT_SERVICES* bs_ = nullptr;
  // The protocol database holds pointers to image_ and board_, not copies, so both live in the
  // fixture, which outlasts the boot: TearDown stops the platform before the members are
  // destroyed.
  EFI_LOADED_IMAGE_PROTOCOL image_{};
  EFI_HANDLE imageHandle_ = nullptr;
  FlashProtocol board_{};
  EFI_HANDLE boardHandle_ = nullptr;
  Dialogs dialogs_;
};

TEST_F(FlashUtilityTest, ATrustedImageIsFlashedByteForByteAndTheMachineResets) {
  const Bytes driver = Trusted(tools::FlashDriverImage({.steps = 6, .model = "Demo Board X"}));
  const Bytes rom = tools::FlatFirmwareImage(driver);
  const Bytes capsule = tools::FirmwareCapsule(rom);
  struct Case {
    const char* name;
    const char16_t* path;
    std::string file;
    Bytes bytes;
    // The bytes expected in the flash are the ROM image in both cases: a capsule's header is
    // stripped and never flashed.
    Bytes flashed;
  } cases[] = {{"a flat image: the whole file", u"fs0:\\FLAT.CAP", "FLAT.CAP", rom, rom},
               {"a capsule: its ROM image", u"fs0:\\BIOS\\NEW.CAP", "BIOS/NEW.CAP", capsule, rom}};
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case uses the boot made by SetUp; later ones need a new boot because the one
    // before ended in a reset.
    if (!first) Reboot();
    first = false;
    Stick({{c.file, c.bytes}});
    BoardDriver();
    EFI_STATUS status;
    const hosted::BootEnd end = Try(c.path, &status);
    // On failure the last message shown is printed, since it usually names the step that refused.
    ASSERT_EQ(end.kind, hosted::BootEnd::Reset) << Narrow(dialogs_.messages.empty() ? u"" : dialogs_.messages.back());
    EXPECT_EQ(end.resetType, EfiResetCold);
    Bytes written;
    ASSERT_TRUE(Flashed(&written));
    EXPECT_TRUE(written == c.flashed) << "flash.bin holds exactly the bytes handed to the flash";
    EXPECT_EQ(Events("image.load"), 1u);
    EXPECT_EQ(Events("image.start"), 1u);
    ASSERT_EQ(dialogs_.questions.size(), 2u);
    EXPECT_EQ(dialogs_.questions[0], u"YvFlash|Do you want to read this file?");
    EXPECT_EQ(dialogs_.questions[1],
              u"Do you really want to update BIOS?|BIOS information:\n  Model: Demo Board X\n  Ver. 1607\n  Date: "
              u"06/17/2019");
    EXPECT_EQ(dialogs_.newModel, "Demo Board X");
    EXPECT_EQ(dialogs_.target, "Demo Board X 1607 after 2 questions, 0 processing")
        << "the path line names the image after the update question, before the flash";
    // Together with the target line, which recorded 0, this fixes the order: both questions, the
    // path line, then the processing notice.
    EXPECT_EQ(dialogs_.processing, 1);
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0], u"|Update successfully! System will be reset!");
    EXPECT_FALSE(BoardDriverAnswers()) << "the older driver no longer answers once the new one verified the image";
    EXPECT_TRUE(hosted::console::StdInLocked()) << "no key reaches the setup while the machine resets";
    // Six steps: one repaint per new percentage, rising to the whole.
    ASSERT_EQ(dialogs_.progress.size(), 6u);
    // The whole percentages of six steps are 16, 33, 50, 66, 83 and 100. All differ, so no step is
    // left out.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(dialogs_.progress[i], std::make_pair(UINT32(i + 1), UINT32(6)));
    EXPECT_EQ(ImageSearchBufferCount(), 0u) << "the try gave its decoded buffers back";
  }
}

TEST_F(FlashUtilityTest, DriversThePolicyDoesNotTrustNeverRunAndTheInstalledOneStays) {
  // The same options serve all cases, so the drivers differ only in their signature.
  const tools::FlashDriverOptions options{.steps = 3};
  struct Case {
    const char* name;
    Bytes driver;
    std::vector<std::string> trusted;
  } cases[] = {
      {"unsigned", tools::FlashDriverImage(options), {kKeys + "ImageSigning.crt"}},
      {"signed by an untrusted key", Untrusted(tools::FlashDriverImage(options)), {kKeys + "ImageSigning.crt"}},
      {"a policy that trusts nothing", Trusted(tools::FlashDriverImage(options)), {}},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) Reboot();
    first = false;
    // Has to follow Reboot(), which puts the default signer back into the policy.
    Trust(c.trusted);
    Stick({{"IMAGE.CAP", tools::FirmwareCapsule(tools::FlatFirmwareImage(c.driver))}});
    BoardDriver();
    EFI_STATUS status;
    const hosted::BootEnd end = Try(u"fs0:\\IMAGE.CAP", &status);
    EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
    EXPECT_EQ(status, EFI_SECURITY_VIOLATION);
    // The refused driver is still logged as loaded; what the policy prevents is its start.
    EXPECT_EQ(Events("image.load"), 1u);
    EXPECT_EQ(Events("image.start"), 0u) << "nothing of the image runs";
    Bytes written;
    EXPECT_FALSE(Flashed(&written));
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0], u"YvFlash|The flash driver of the selected file is not signed by a trusted key!");
    EXPECT_TRUE(BoardDriverAnswers());
    EXPECT_EQ(dialogs_.questions.size(), 1u) << "no update question";
  }
}

TEST_F(FlashUtilityTest, ARefusingVerifyAFailingFlashAndNoDriverEachSayWhatHappened) {
  struct Case {
    const char* name;
    Bytes file;
    EFI_STATUS status;
    std::u16string message;
    // Separates failures by when they happen. The older driver is given up only after the new one
    // has verified the image, so it is gone when Flash fails and still there after every earlier
    // failure.
    bool boardAnswers;
  } cases[] = {
      {"Verify refuses", tools::FlatFirmwareImage(Trusted(tools::FlashDriverImage({.verify = 1, .steps = 2}))),
       EFI_UNSUPPORTED, u"YvFlash|Selected file is not a proper BIOS!", true},
      {"Flash fails", tools::FlatFirmwareImage(Trusted(tools::FlashDriverImage({.steps = 4, .error = "Chip locked"}))),
       EFI_UNSUPPORTED, u"BIOS update failed!|Chip locked", false},
      {"no flash driver in the file", Bytes(8192, 0x5A), EFI_NOT_FOUND, u"YvFlash|Selected file is not a UEFI BIOS!",
       true},
      {"an empty file", Bytes(), EFI_LOAD_ERROR, u"YvFlash|Reading failed!", true},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) Reboot();
    first = false;
    Stick({{"IMAGE.CAP", c.file}});
    BoardDriver();
    EFI_STATUS status;
    const hosted::BootEnd end = Try(u"fs0:\\IMAGE.CAP", &status);
    EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
    // A refusing Verify and a failing Flash give the same status, so the message checked below is
    // what tells them apart.
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0], c.message);
    EXPECT_EQ(BoardDriverAnswers(), c.boardAnswers);
    Bytes written;
    EXPECT_FALSE(Flashed(&written));
    EXPECT_FALSE(hosted::console::StdInLocked()) << "the keyboard is the user's again";
    // Selects the Verify case alone: a failing Flash shares the status but leaves no older driver,
    // and the other cases have other statuses.
    if (c.status == EFI_UNSUPPORTED && c.boardAnswers) {
      VOID* iface = nullptr;
      // Unlike BoardDriverAnswers(), which asks one handle, LocateProtocol searches the whole
      // database, where a leftover interface of the refused driver could turn up.
      EXPECT_EQ(bs_->LocateProtocol(&gFlashProtocolGuid, nullptr, &iface), EFI_SUCCESS);
      EXPECT_EQ(iface, &board_) << "the refused driver is unloaded with its protocol";
    }
  }
}

TEST_F(FlashUtilityTest, DecliningAQuestionFlashesNothing) {
  Stick({{"IMAGE.CAP", tools::FlatFirmwareImage(Trusted(tools::FlashDriverImage({.steps = 2})))}});
  // The answer applies from the first question on, so the file is not even read and no image load
  // is logged. That is why the second try can share this boot.
  dialogs_.answer = false;
  EFI_STATUS status;
  EXPECT_EQ(Try(u"fs0:\\IMAGE.CAP", &status).kind, hosted::BootEnd::Returned);
  EXPECT_EQ(status, EFI_ABORTED);
  EXPECT_EQ(Events("image.load"), 0u);
  // The setup's neutral table answers No too.
  ResetFlashUtilityUi();
  EXPECT_EQ(Try(u"fs0:\\IMAGE.CAP", &status).kind, hosted::BootEnd::Returned);
  EXPECT_EQ(status, EFI_ABORTED);
  EXPECT_EQ(Events("image.load"), 0u);
}

TEST_F(FlashUtilityTest, TheFlashUpdateBootModeFlashesTheCapsuleOrSaysItFailed) {
  const Bytes good = tools::FirmwareCapsule(tools::FlatFirmwareImage(Trusted(tools::FlashDriverImage({.steps = 2}))));
  const Bytes failing = tools::FirmwareCapsule(
      tools::FlatFirmwareImage(Trusted(tools::FlashDriverImage({.steps = 2, .error = "Bad chip"}))));
  // Starts as EFI_SUCCESS so that the EFI_NOT_STARTED expected below can come only from the call.
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_EQ(hosted::RunBoot([&] { status = FlashFromBootMode(); }).kind, hosted::BootEnd::Returned);
  EXPECT_EQ(status, EFI_NOT_STARTED) << "nothing in a normal boot";

  Reboot(BOOT_ON_FLASH_UPDATE, {failing});
  EXPECT_EQ(hosted::RunBoot([&] { status = FlashFromBootMode(); }).kind, hosted::BootEnd::Returned);
  EXPECT_EQ(status, EFI_UNSUPPORTED);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0], u"BIOS update failed!|Bad chip") << "the real result, not a success";

  // The boot mode asks for an update but no capsule was handed over, which is reported as a
  // failure with an untitled message instead of being passed over in silence.
  Reboot(BOOT_ON_FLASH_UPDATE, {});
  EXPECT_EQ(hosted::RunBoot([&] { status = FlashFromBootMode(); }).kind, hosted::BootEnd::Returned);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0], u"|Update failed!");

  Reboot(BOOT_ON_FLASH_UPDATE, {good});
  const hosted::BootEnd end = hosted::RunBoot([&] { status = FlashFromBootMode(); });
  EXPECT_EQ(end.kind, hosted::BootEnd::Reset);
  Bytes written;
  ASSERT_TRUE(Flashed(&written));
  // Only the bytes from the ROM offset to the end of the capsule reach the flash, as with a
  // capsule chosen from a volume.
  EXPECT_TRUE(written == Bytes(good.begin() + tools::kFirmwareCapsuleRomOffset, good.end()));
}

TEST_F(FlashUtilityTest, AProgressCounterAboveItsStartAndManyCallbacksRepaintOnlyANewPercentage) {
  // Ten thousand steps, a repaint per whole percentage.
  Stick({{"IMAGE.CAP",
          tools::FlatFirmwareImage(Trusted(tools::FlashDriverImage({.steps = 10000, .stallMicroseconds = 0})))}});
  EFI_STATUS status;
  ASSERT_EQ(Try(u"fs0:\\IMAGE.CAP", &status).kind, hosted::BootEnd::Reset);
  // With 10000 steps, steps 1 to 99 are all 0% and paint once, step 100 is 1%, and step 10000 is
  // 100%: the values 0 to 100 make 101 repaints.
  EXPECT_EQ(FlashProgressRepaints(), 101u) << "0% once, then every whole percentage";
  ASSERT_EQ(dialogs_.progress.size(), 101u);
  EXPECT_EQ(dialogs_.progress.back(), std::make_pair(UINT32(10000), UINT32(10000)));
}

TEST_F(FlashUtilityTest, ThePathStaysWithinItsBufferAndDotDotStopsAtTheRoot) {
  ASSERT_EQ(ResetFlashPath(), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(FlashCurrentPath), u"fs0:\\");
  // At the root there is no directory to leave: the call reports it and keeps the path as it was.
  EXPECT_EQ(LeaveFlashDirectory(), EFI_NOT_FOUND);
  EXPECT_EQ(std::u16string(FlashCurrentPath), u"fs0:\\");
  ASSERT_EQ(EnterFlashDirectory(u"A"), EFI_SUCCESS);
  ASSERT_EQ(EnterFlashDirectory(u"B"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(FlashCurrentPath), u"fs0:\\A\\B\\");
  ASSERT_EQ(LeaveFlashDirectory(), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(FlashCurrentPath), u"fs0:\\A\\");
  // Choosing a volume drops the directories entered on the one before. No stick is attached in
  // this test, so the call succeeds without the volume being present.
  ASSERT_EQ(SelectFlashVolume(3), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(FlashCurrentPath), u"fs3:\\");
  // "fs3:\" has 5 characters, so the first entry makes 5 + 200 + 1 = 206 with its closing
  // backslash. A second would need 407 and the terminator, more than the buffer holds.
  const std::u16string name(200, u'N');
  ASSERT_EQ(EnterFlashDirectory(name.c_str()), EFI_SUCCESS);
  EXPECT_EQ(EnterFlashDirectory(name.c_str()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(FlashCurrentPath), u"fs3:\\" + name + u"\\") << "unchanged by what did not fit";
  // The longest name that still fits: the buffer less the terminator, the present path and the
  // closing backslash. The path then fills the buffer to its last usable character.
  const std::u16string fits(kFlashPathChars - 1 - std::u16string(FlashCurrentPath).size() - 1, u'F');
  EXPECT_EQ(EnterFlashDirectory(fits.c_str()), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(FlashCurrentPath).size(), kFlashPathChars - 1);

  DirectoryListing listing{};
  CHAR16* names[2] = {const_cast<CHAR16*>(u"BIOS"), const_cast<CHAR16*>(u"X.CAP")};
  UINT8 dirs[2] = {1, 0};
  // The second size is 4 GiB plus 0x123, and the line below is expected to show 291, which is its
  // low 32 bits.
  UINT64 sizes[2] = {0, 0x100000123ull};
  // The fields run year, month, day, hour, minute, while the line prints month/day/year with
  // leading zeros: 2024, 3, 9, 7, 5 becomes 03/09/2024 07:05.
  EFI_TIME times[2] = {{2024, 3, 9, 7, 5, 0, 0, 0, 0, 0, 0}, {2019, 6, 17, 23, 59, 0, 0, 0, 0, 0, 0}};
  listing = {2, names, dirs, sizes, times};
  CHAR16 line[128];
  ASSERT_TRUE(FormatFileListLine(&listing, 0, line, 128));
  EXPECT_EQ(std::u16string(line), u"BIOS          <DIR>        03/09/2024 07:05");
  ASSERT_TRUE(FormatFileListLine(&listing, 1, line, 128));
  EXPECT_EQ(std::u16string(line), u"X.CAP            291        06/17/2019 23:59");
  EXPECT_FALSE(FormatFileListLine(&listing, 2, line, 128)) << "no entry past the list, whatever the index";
  EXPECT_FALSE(FormatFileListLine(&listing, 258, line, 128));
}

TEST_F(FlashUtilityTest, ATryTheTeardownAndASecondBootFlashAsTheFirst) {
  // The flash is made to fail so that the try returns instead of resetting, which leaves the boot
  // running for the teardown to be examined inside it.
  const Bytes rom = tools::FlatFirmwareImage(Trusted(tools::FlashDriverImage({.steps = 2, .error = "Once"})));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The platform is stopped here, and again in TearDown, after the teardown has already run
    // once, so the stop must cope with a driver that is already torn down.
    if (round > 0) Reboot();
    // Gives the path a value first, so that the null pointer found after the teardown shows it was
    // cleared and not merely never set.
    ASSERT_EQ(ResetFlashPath(), EFI_SUCCESS);
    Stick({{"IMAGE.CAP", rom}});
    EFI_STATUS status;
    ASSERT_EQ(Try(u"fs0:\\IMAGE.CAP", &status).kind, hosted::BootEnd::Returned);
    EXPECT_EQ(status, EFI_UNSUPPORTED);
    // Comparing the whole list also proves that nothing else was shown, and that the second round
    // did not inherit the first one's message.
    EXPECT_EQ(dialogs_.messages, std::vector<std::u16string>{u"BIOS update failed!|Once"});
    // The teardown alone, inside the boot: every global of the update back to its start.
    driverboot::Teardown();
    EXPECT_EQ(FlashCurrentPath, nullptr);
    EXPECT_EQ(VolumeList.volumeCount, 0u);
    EXPECT_EQ(VolumeList.handles, nullptr);
    EXPECT_EQ(ImageSearchBufferCount(), 0u);
    EXPECT_EQ(FlashProgressRepaints(), 0u);
    EXPECT_FALSE(hosted::console::StdInLocked());
    // The recording Ask() would answer TRUE here, because dialogs_.answer is still true, so a
    // FALSE can only come from the neutral table.
    BOOLEAN asked = FlashUtilityUi.AskYesNo(u"", u"");
    EXPECT_FALSE(asked) << "the setup's table is neutral again";
    FlashUtilityUi = {Ask, Show, Info, Processing, Progress, Target};
  }
}

}  // namespace
