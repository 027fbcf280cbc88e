// The flash utility on the running setup of the demo board: EnterYvUpdate opens its page over the
// session's backdrop, an image on the board's USB stick is chosen by keys or by the pointer, the
// setup's boxes ask and are answered on the screen as the user answers them, and the page's
// progress bar moves on the screen while the flash driver the image carries writes it; then the
// machine resets. Flash drivers the board does not trust never start.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "SetupImageFiles.h"
#include "board/PointerDevice.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/SetupData.h"
#include "gfx/Bitmap.h"
#include "gfx/codecs/PngDecoder.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Control.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/image/FlashDriver.h"
#include "platform/variables/VariableStore.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementTree.h"
#include "setupapp/SessionState.h"
#include "sim/BootDeviceSelection.h"
#include "tests/support/GraphicalSessionHost.h"
#include "tools/lib/FirmwareImageBuilder.h"
#include "tools/lib/ImageSigner.h"
#include "uefi/Guids.h"
#include "update/FlashUtility.h"
#include "update/FlashUtilityPage.h"
#include "update/VolumeAccess.h"
#include "widgets/OptionListWidget.h"

namespace {

using gsession::Host;
using gsession::PageKind;
using tools::Bytes;

const std::string kKeys = std::string(FWSETUP_BINARY_DIR) + "/board-keys/";

// The page's places on the 1024 x 768 screen.
constexpr gsession::Box kProgressBar = {24, 722, 820, 22};
constexpr uint32_t kListColour = 0xFFFFFF;
constexpr uint32_t kBarFill = 0xF08040;
struct Point {
  int32_t x, y;
};
constexpr Point kExitButton = {936, 720};  // the middle of the page's exit button
constexpr Point kStorageRow = {512, 336};  // and of the method page's storage row
constexpr UINT32 kStorageRowElement = 702509;

// What the user was asked and shown, and the bar's filled pixels after each step of the flash.
struct Seen {
  std::vector<std::u16string> questions;  // "title|text"
  std::vector<std::u16string> messages;
  std::vector<uint64_t> barFill;
  std::u16string pathLine;  // the file path line as the flash begins
  bool pointerHeldBack = false;
};
Seen* gSeen;
FlashUtilityUiOperations gPage;  // the page's own members

uint64_t FillPixels(const gsession::Box& box) {
  uint64_t n = 0;
  for (int32_t y = box.y; y < box.y + box.height; ++y)
    for (int32_t x = box.x; x < box.x + box.width; ++x) n += gsession::ScreenPixel(x, y) == kBarFill;
  return n;
}

// Each question as the page asks it; the setup's box shows it and the user's answer comes back.
BOOLEAN Ask(const CHAR16* title, const CHAR16* text) {
  gSeen->questions.push_back(std::u16string(title) + u"|" + text);
  return gPage.AskYesNo(title, text);
}
// Called once a message's box is answered (null: nothing).
std::function<void()> gAfterMessage;
VOID Message(const CHAR16* title, const CHAR16* text) {
  gSeen->messages.push_back(std::u16string(title) + u"|" + text);
  gPage.ShowMessage(title, text);
  if (gAfterMessage) gAfterMessage();
}
VOID Progress(UINT32 done, UINT32 total) {
  gPage.ShowProgress(done, total);
  gSeen->barFill.push_back(FillPixels(kProgressBar));
}
VOID Target(const CHAR8* model, const CHAR8* major, const CHAR8* minor) {
  gPage.ShowFlashTarget(model, major, minor);
  if (CHAR16* line = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, 0x23C, nullptr)) {
    gSeen->pathLine = line;
    PlatformServices.BootServices->FreePool(line);
  }
}

// The flash driver's image events (an image loaded from a buffer: the one the file carries).
size_t DriverEvents(const std::string& kind) {
  size_t n = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    n += line.find("\"kind\": \"" + kind + "\"") != std::string::npos &&
         line.find("\"path\": \"(buffer)\"") != std::string::npos;
  return n;
}

// The screen point at the middle of item Index of the list whose element id is given.
bool ItemPoint(UINT32 element, INT32 index, int32_t* x, int32_t* y) {
  UiElementNode* node = FindElementById(FlashUtilityPage.FlashRoot, element);
  auto* list = static_cast<COptionListWidget*>(ElementWidget(node));
  if (list == nullptr || list->GetItem(index) == nullptr) return false;
  CControl* item = list->GetItem(index)->GetControl();
  *x = item->AbsoluteX + item->Width / 2;
  *y = item->AbsoluteY + item->Height / 2;
  return true;
}

enum class Input { Keys, Pointer };

// The setup's box that shows Text, waited for on the screen (a shot of it when Shot is named), and
// answered as the user does: its first button (Yes, or the Ok of a box of one button) by Tab and
// Enter, or by a click on it (Yes at 520, Ok alone at 480; both 130 x 35 at 534).
std::string Answer(const std::string& text, Input input, bool okAlone = false, const std::string& shot = "") {
  std::string s = "until text \"" + text + "\" timeout 5s\n";
  if (!shot.empty()) s += "shot " + shot + "\n";
  if (input == Input::Keys) return s + "key TAB\nkey ENTER\n";
  return s + (okAlone ? "mouse 545 551\n" : "mouse 585 551\n") + "click\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
// A picture of the board's volume as the driver decodes it (premultiplied ARGB); empty when the
// file is missing or does not decode.
struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};
Picture VolumePicture(const EFI_GUID& file) {
  Picture picture;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr,
                                                                  &count, &handles)))
    return picture;
  VOID* section = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadSectionFromVolumes(&file, &section, &size, &count, &handles))) return picture;
  gfx::Bitmap bitmap;
  if (gfx::DecodePng(section, size, &bitmap) == gfx::PngResult::Decoded) {
    picture.width = bitmap.width();
    picture.height = bitmap.height();
    for (int32_t y = 0; y < picture.height; ++y)
      for (int32_t x = 0; x < picture.width; ++x) picture.pixels.push_back(*bitmap.getAddr32(x, y));
  }
  FreePoolAndClear(&section);
  return picture;
}

// Whether a shot's texts hold Text as one drawn run.
bool Shows(const std::string& texts, const std::string& text) {
  return texts.find("{\"text\": \"" + text + "\"") != std::string::npos;
}

class FlashPageScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    seen_ = Seen{};
    gSeen = &seen_;
    hosted::misc::Hobs() = hosted::misc::HobSettings();
  }
  void TearDown() override { hosted::misc::Hobs() = hosted::misc::HobSettings(); }

  // The image on the board's USB stick and EnterYvUpdate set; the witnesses of the page's dialogs
  // joined (each passes on to the page's own member). The
  // USB volume's index in the drive list, and the file's in the file list.
  struct Place {
    UINT64 drive = 0;
    UINT64 file = 0;
  };
  Place Prepare(Host& host, const Bytes& image) {
    Place place;
    UINT64& usb = place.drive;
    host.Boot([&] {
      sim::ConnectAllControllers();
      ASSERT_EQ(BuildVolumeList(), EFI_SUCCESS);
      ASSERT_GT(VolumeList.usbVolumeCount, 0u) << "the demo board's USB stick";
      usb = VolumeList.usbToVolume[0];
      const std::u16string path = std::u16string(VolumeList.names[usb]) + u"UPDATE.CAP";
      EFI_FILE_PROTOCOL* file =
          OpenVolumeFile(&VolumeList, path.c_str(), EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
      ASSERT_NE(file, nullptr);
      UINTN written = 0;
      EXPECT_EQ(WriteWholeFile(file, image.data(), &written, image.size()), image.size());
      file->Close(file);
      const CHAR16* const filters[2] = {u".cap", u".CAP"};
      DirectoryListing* listing = ListDirectory(&VolumeList, VolumeList.names[usb], filters);
      ASSERT_NE(listing, nullptr);
      while (place.file < listing->count && std::u16string(listing->names[place.file]) != u"UPDATE.CAP") ++place.file;
      EXPECT_LT(place.file, listing->count);
      FreeDirectoryListing(&listing);
      FreeVolumeList();
      UINT8 one = 1;
      PlatformServices.RuntimeServices->SetVariable(
          const_cast<CHAR16*>(u"EnterYvUpdate"), const_cast<EFI_GUID*>(&gFlashUpdateRequestVariableGuid),
          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &one);
      gPage = FlashUtilityUi;
      ASSERT_NE(gPage.ShowProgress, nullptr) << "the driver's start joined the page's dialogs";
      FlashUtilityUi.AskYesNo = Ask;
      FlashUtilityUi.ShowMessage = Message;
      FlashUtilityUi.ShowProgress = Progress;
      FlashUtilityUi.ShowFlashTarget = Target;
    });
    return place;
  }

  // The drive, then the file chosen: by keys (Down to the USB volume, Enter; Enter on the file)
  // or by clicks on the two list items; then the script After, which answers the boxes.
  void Choose(Host& host, Input input, Place place, const std::string& after) {
    std::string script = "wait 600ms\n";
    if (input == Input::Keys) {
      for (UINT64 i = 0; i < place.drive; ++i) script += "key DOWN\nwait 100ms\n";
      script += "key ENTER\nwait 500ms\n";
      for (UINT64 i = 0; i < place.file; ++i) script += "key DOWN\nwait 100ms\n";
      script += "key ENTER\n";
    } else {
      host.At(600, [place] { Click(kFlashDriveListElement, static_cast<INT32>(place.drive)); });
      host.At(700, [] { board::pointer::Release(hosted::clock::Now()); });
      host.At(1200, [place] { Click(kFlashFileListElement, static_cast<INT32>(place.file)); });
      host.At(1300, [] { board::pointer::Release(hosted::clock::Now()); });
    }
    std::string error;
    ASSERT_TRUE(host.SetScript(script + after, &error)) << error;
  }
  static void Click(UINT32 element, INT32 index) {
    int32_t x = 0, y = 0;
    ASSERT_TRUE(ItemPoint(element, index, &x, &y)) << "item " << index << " of list " << element;
    board::pointer::Move(x, y, hosted::clock::Now());
    board::pointer::Press(board::pointer::Button::Left, hosted::clock::Now());
  }

  Seen seen_;
};

Bytes TrustedImage() {
  return tools::FlatFirmwareImage(tools::SignPeImage(tools::FlashDriverImage({.steps = 8}), kKeys + "ImageSigning.key",
                                                     kKeys + "ImageSigning.crt"));
}

TEST_F(FlashPageScenario, AnImageChosenOnTheUsbStickIsFlashedWithAMovingBarAndTheMachineResets) {
  const Bytes image = TrustedImage();
  for (Input input : {Input::Keys, Input::Pointer}) {
    SCOPED_TRACE(input == Input::Keys ? "keys" : "pointer");
    seen_ = Seen{};
    Host host(PageKind::Backdrop);
    const Place place = Prepare(host, image);
    // The notice, the read question and the update question answered Yes; the last message is left
    // standing: input is locked then, and the reset comes by itself.
    Choose(host, input, place,
           Answer("Important Notice!!!", input) + Answer("Do you want to read this file?", input, false, "read") +
               Answer("Do you really want to update BIOS?", input, false, "update") +
               "until text \"Update successfully! System will be reset!\" timeout 10s\nshot done\nwait 10s\n");
    // The page as it opens: its colours, the two lists, the running firmware's lines, the drives.
    std::vector<std::u16string> drives;
    std::u16string modelLine;
    host.At(400, [&] {
      // The page's ground, and the two white lists below the drive and folder headings.
      const Picture ground = VolumePicture(gFlashPageImageFileGuid);
      ASSERT_EQ(ground.pixels.size(), 1024u * 768u);
      EXPECT_EQ(gsession::ScreenPixel(600, 100), ground.pixels[100 * 1024 + 600] & 0xFFFFFF);
      EXPECT_EQ(gsession::ScreenPixel(150, 560), kListColour);
      EXPECT_EQ(gsession::ScreenPixel(900, 560), kListColour);
      // Every drive's name shows before the focus ever reaches it.
      UiElementNode* node = FindElementById(FlashUtilityPage.FlashRoot, kFlashDriveListElement);
      auto* list = static_cast<COptionListWidget*>(ElementWidget(node));
      ASSERT_NE(list, nullptr);
      for (INT32 i = 1; i < list->ItemCount; ++i) {
        CControl* item = list->GetItem(i)->GetControl();
        const gsession::Box row = {item->AbsoluteX, item->AbsoluteY, item->Width, item->Height};
        // Beyond the list's two edge lines, the name's glyphs.
        EXPECT_GT(gsession::PixelsOtherThan(kListColour, row), 2u * row.height + 200)
            << "drive " << i << " shows its name";
      }
      EXPECT_EQ(SetupSession.CurrentPage, FlashUtilityPage.FlashRoot) << "the flash page is the current page";
      for (UINT64 i = 0; i < VolumeList.volumeCount; ++i) drives.push_back(VolumeList.sizedNames[i]);
      if (CHAR16* line = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, 0x241, nullptr)) {
        modelLine = line;
        PlatformServices.BootServices->FreePool(line);
      }
    });
    EXPECT_EQ(host.RunSession(), EFI_NOT_STARTED) << "the session never returned: the machine reset";
    EXPECT_EQ(host.ScriptProblem(), "") << "every box came on the screen";
    EXPECT_EQ(host.LastEnd().kind, hosted::BootEnd::Reset) << host.ScriptProblem();
    EXPECT_EQ(host.LastEnd().resetType, EfiResetCold);
    // What the boxes said on the screen.
    const std::string read = ReadFile(host.stateDir() + "/read.texts.jsonl");
    EXPECT_TRUE(Shows(read, "YvFlash") && Shows(read, "Yes") && Shows(read, "No")) << read;
    const std::string update = ReadFile(host.stateDir() + "/update.texts.jsonl");
    EXPECT_TRUE(Shows(update, "Yes") && Shows(update, "No")) << update;
    EXPECT_NE(update.find("Model: Demo Board"), std::string::npos) << "the new image's model in the question";
    const std::string done = ReadFile(host.stateDir() + "/done.texts.jsonl");
    EXPECT_TRUE(Shows(done, "Ok")) << done;
    EXPECT_FALSE(Shows(done, "No")) << "a box of one button";
    host.Boot([&] {
      Bytes written;
      ASSERT_TRUE(hosted::image::flash::Written(&written));
      EXPECT_TRUE(written == image) << "flash.bin holds exactly the file (a flat image)";
      EXPECT_EQ(DriverEvents("image.load"), 1u);
      EXPECT_EQ(DriverEvents("image.start"), 1u);
    });
    ASSERT_GT(drives.size(), place.drive);
    ASSERT_LT(place.drive, 10u);
    EXPECT_EQ(drives[place.drive].substr(0, 5), u"fs" + std::u16string(1, u'0' + char16_t(place.drive)) + u":\\");
    EXPECT_EQ(modelLine, u"Model: ") << "the demo board runs no flash driver: the line keeps its label";
    // The board's stored Setup asks for the Bitlocker notice first.
    ASSERT_EQ(seen_.questions.size(), 3u);
    EXPECT_EQ(seen_.questions[0].substr(0, 20), u"Important Notice!!!|");
    EXPECT_EQ(seen_.questions[1], u"YvFlash|Do you want to read this file?");
    EXPECT_EQ(seen_.questions[2].substr(0, 35), u"Do you really want to update BIOS?|");
    // The line names the image about to be written: the directory, the driver's model and version.
    EXPECT_EQ(seen_.pathLine, u"File Path: " + drives[place.drive].substr(0, 5) + u"Demo Board-TARQ-1607.CAP");
    ASSERT_EQ(seen_.messages.size(), 1u);
    EXPECT_EQ(seen_.messages[0], u"|Update successfully! System will be reset!");
    // The bar on the screen after each step of the driver: it fills as the flash goes on.
    ASSERT_EQ(seen_.barFill.size(), 8u);
    for (size_t i = 1; i < seen_.barFill.size(); ++i)
      EXPECT_GT(seen_.barFill[i], seen_.barFill[i - 1]) << "shot " << i << " differs from the one before";
    EXPECT_GT(seen_.barFill.back(), uint64_t(kProgressBar.width - 4) * (kProgressBar.height - 4));
  }
}

TEST_F(FlashPageScenario, FlashDriversTheBoardDoesNotTrustAreRefusedWithAMessageAndNothingOfThemRuns) {
  const Bytes driver = tools::FlashDriverImage({.steps = 8});
  struct Case {
    const char* what;
    Bytes image;
  } cases[] = {
      {"unsigned", tools::FlatFirmwareImage(driver)},
      {"signed by an untrusted key",
       tools::FlatFirmwareImage(tools::SignPeImage(driver, kKeys + "OtherSigning.key", kKeys + "OtherSigning.crt"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen_ = Seen{};
    Host host(PageKind::Backdrop);
    // The notice and the read question answered Yes, the refusal's Ok; then Escape and the leave
    // question's Yes, and Escape and "Quit without saving?"'s Ok end the session.
    constexpr char kRefusal[] = "The flash driver of the selected file is not signed by a trusted key!";
    Choose(host, Input::Keys, Prepare(host, c.image),
           Answer("Important Notice!!!", Input::Keys) + Answer("Do you want to read this file?", Input::Keys) +
               Answer(kRefusal, Input::Keys, true, "refused") + "wait 300ms\nkey ESC\n" +
               Answer("Do you want to leave YV Vivir 3?", Input::Keys) + "wait 300ms\nkey ESC\n" +
               Answer("Quit without saving?", Input::Keys));
    // Once the refusal's box is answered, the page stands again.
    bool backOnThePage = false;
    gAfterMessage = [&] {
      host.At(host.Now() + 100, [&] {
        backOnThePage = SetupSession.CurrentPage == FlashUtilityPage.FlashRoot &&
                        ElementShow.ShownTree == FlashUtilityPage.FlashRoot;
      });
    };
    EXPECT_EQ(host.RunSession(), EFI_SUCCESS) << host.ScriptProblem();
    gAfterMessage = nullptr;
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_EQ(host.LastEnd().kind, hosted::BootEnd::Returned);
    EXPECT_TRUE(backOnThePage) << "the page stands again after the message";
    const std::string refused = ReadFile(host.stateDir() + "/refused.texts.jsonl");
    EXPECT_TRUE(Shows(refused, "YvFlash") && Shows(refused, kRefusal) && Shows(refused, "Ok")) << refused;
    EXPECT_FALSE(Shows(refused, "Cancel")) << "a box of one button";
    host.Boot([&] {
      Bytes written;
      EXPECT_FALSE(hosted::image::flash::Written(&written)) << "nothing was flashed";
      EXPECT_EQ(DriverEvents("image.load"), 1u);
      EXPECT_EQ(DriverEvents("image.start"), 0u) << "the driver never ran";
      bool violation = false;
      for (const std::string& line : hosted::EventLog::Lines())
        if (line.find("image.load") != std::string::npos) {
          std::string lower = line;
          for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          violation |= lower.find("800000000000001a") != std::string::npos;  // EFI_SECURITY_VIOLATION
        }
      EXPECT_TRUE(violation) << "LoadImage refused it under the board's policy";
    });
    ASSERT_EQ(seen_.questions.size(), 2u) << "the notice and the read question: no update is offered";
    EXPECT_EQ(seen_.questions[1], u"YvFlash|Do you want to read this file?");
    ASSERT_EQ(seen_.messages.size(), 1u);
    EXPECT_EQ(seen_.messages[0], u"YvFlash|The flash driver of the selected file is not signed by a trusted key!");
    EXPECT_TRUE(seen_.barFill.empty());
  }
}

}  // namespace

namespace {

// "SIBoardItemControl" with byte 9 (logo hidden) and byte 24 (internet update offered) as given.
void SetBoardItems(Host& host, UINT8 hideLogo, UINT8 internet) {
  host.Boot([&] {
    UINT8 items[kBoardItemControlSize] = {};
    items[9] = hideLogo;
    items[24] = internet;
    PlatformServices.RuntimeServices->SetVariable(
        const_cast<CHAR16*>(u"SIBoardItemControl"), const_cast<EFI_GUID*>(&gBoardItemControlVariableGuid),
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof items, items);
  });
}

void RequestUtility(Host& host) {
  host.Boot([] {
    UINT8 one = 1;
    PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(u"EnterYvUpdate"),
                                                  const_cast<EFI_GUID*>(&gFlashUpdateRequestVariableGuid),
                                                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &one);
  });
}

std::u16string DriverString(UINT16 id) {
  std::u16string text;
  if (CHAR16* s = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, id, nullptr)) {
    text = s;
    PlatformServices.BootServices->FreePool(s);
  }
  return text;
}

}  // namespace

// The board's switches shape the page for the rest of the run: no internet button and no update-method
// page unless byte 24 offers the internet update, no logo when byte 9 hides it. The method page's
// storage choice, marked and then taken (or taken by Next), shows the flash page with the drive list
// focused; the leave question's Yes puts the page shown before back as the current page.
TEST(FlashPageSwitches, TheBoardsSwitchesShapeThePagesAndTheMethodPageLeadsToTheFlashPage) {
  struct Case {
    const char* what;
    UINT8 hideLogo, internet;
    bool logo, button, methodPage;
    bool byNext;
  } cases[] = {
      {"no switch", 0, 0, true, false, false, false},
      {"internet offered, storage chosen twice", 0, 1, true, true, true, false},
      {"internet offered, storage marked then Next", 0, 1, true, true, true, true},
      {"logo hidden", 1, 0, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::misc::Hobs() = hosted::misc::HobSettings();
    Host host(PageKind::Backdrop);
    SetBoardItems(host, c.hideLogo, c.internet);
    RequestUtility(host);
    bool logo = false, button = false, methodShown = false, flashShownAfter = false, focusOnDrives = false;
    bool restored = false;
    std::u16string buttonText;
    // The host runs every probe again in each session: these are the first session's.
    int session = 0;
    host.At(0, [&] { ++session; });
    host.At(300, [&] {
      if (session != 1) return;
      UiElementNode* root = FlashUtilityPage.FlashRoot;
      ASSERT_NE(root, nullptr);
      logo = FindElementById(root, 702466) != nullptr;
      button = FindElementById(root, kFlashInternetButtonElement) != nullptr;
      methodShown = ElementShow.ShownTree != nullptr && ElementShow.ShownTree == FlashUtilityPage.UpdateMethodRoot;
      buttonText = DriverString(0x255);
      if (!methodShown) return;
      OnStorageMethodChosen(nullptr);
      EXPECT_EQ(FlashUtilityPage.UpdateMethodChoice, kUpdateMethodStorage) << "a first activation marks";
      EXPECT_EQ(ElementShow.ShownTree, FlashUtilityPage.UpdateMethodRoot) << "and changes nothing else";
      if (c.byNext)
        OnUpdateMethodNext(nullptr);
      else
        OnStorageMethodChosen(nullptr);
      flashShownAfter = ElementShow.ShownTree == FlashUtilityPage.FlashRoot;
      focusOnDrives = FlashUtilityPage.UpdateMethodChoice == kUpdateMethodNone;
    });
    // A click on the exit button asks to leave; the box's Yes brings the backdrop back as it was.
    // Whether it is back is looked at on every pass after the click (it stays so until the end).
    UiElementNode* before = reinterpret_cast<UiElementNode*>(1);
    host.At(500, [&] {
      if (session == 1) before = FlashUtilityPage.SavedCurrentPage;
    });
    for (uint64_t ms = 600; ms < 3000; ms += 20)
      host.At(ms, [&] {
        if (session != 1 || restored) return;
        restored = SetupSession.CurrentPage == before && ElementShow.ShownTree == FlashUtilityPage.SavedShownTree &&
                   !FlashUtilityPage.Open;
      });
    // The second session's probes (the host keeps them in time order only when given before the first run).
    // Where the board offers the internet update, the method page stands first: two clicks on its
    // storage row show the flash page.
    bool again = false, left = false, storageRowThere = !c.methodPage;
    host.At(300, [&] {
      if (session != 2) return;
      // The method page, where it stands first, is the current page until a choice is taken.
      UiElementNode* first = c.methodPage ? FlashUtilityPage.UpdateMethodRoot : FlashUtilityPage.FlashRoot;
      again = FlashUtilityPage.Open && first != nullptr && SetupSession.CurrentPage == first;
      if (!c.methodPage) return;
      const CControl* row = ElementControl(FindElementById(FlashUtilityPage.UpdateMethodRoot, kStorageRowElement));
      storageRowThere = ElementShow.ShownTree == FlashUtilityPage.UpdateMethodRoot && row != nullptr &&
                        row->AbsoluteX <= kStorageRow.x && kStorageRow.x < row->AbsoluteX + row->Width &&
                        row->AbsoluteY <= kStorageRow.y && kStorageRow.y < row->AbsoluteY + row->Height;
    });
    for (uint64_t ms = 400; ms < 3000; ms += 20)
      host.At(ms, [&] {
        if (session == 2 && again && !FlashUtilityPage.Open) left = true;
      });
    std::string error;
    ASSERT_TRUE(host.SetScript("wait 600ms\nmouse " + std::to_string(kExitButton.x) + " " +
                                   std::to_string(kExitButton.y) + "\nclick\n" +
                                   Answer("Do you want to leave YV Vivir 3?", Input::Keys, false, "leave") +
                                   "wait 300ms\nkey ESC\n" + Answer("Quit without saving?", Input::Keys),
                               &error))
        << error;
    EXPECT_EQ(host.RunSession(), EFI_SUCCESS) << host.ScriptProblem();
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_EQ(logo, c.logo);
    EXPECT_EQ(button, c.button);
    EXPECT_EQ(methodShown, c.methodPage);
    if (c.internet == 1) { EXPECT_EQ(buttonText, u"Internet (Offline)"); }
    if (c.methodPage) {
      EXPECT_TRUE(flashShownAfter) << "the second activation shows the flash page";
      EXPECT_TRUE(focusOnDrives) << "and clears the choice";
    }
    EXPECT_TRUE(restored) << "Yes to the leave question puts the page shown before back";
    const std::string leave = ReadFile(host.stateDir() + "/leave.texts.jsonl");
    EXPECT_TRUE(Shows(leave, "YvFlash") && Shows(leave, "Do you want to leave YV Vivir 3?") && Shows(leave, "Yes") &&
                Shows(leave, "No"))
        << leave;
    // A second session of the same boot opens the utility again on pages made anew; Escape and the
    // leave question's Yes leave it. The driver's teardown then gives back everything the two
    // sessions' pages took.
    RequestUtility(host);
    const std::string storage = "mouse " + std::to_string(kStorageRow.x) + " " + std::to_string(kStorageRow.y) +
                                "\nclick\nwait 200ms\nclick\nwait 200ms\n";
    ASSERT_TRUE(host.SetScript("wait 400ms\n" + (c.methodPage ? storage : "") + "key ESC\n" +
                                   Answer("Do you want to leave YV Vivir 3?", Input::Keys) + "wait 300ms\nkey ESC\n" +
                                   Answer("Quit without saving?", Input::Keys),
                               &error))
        << error;
    EXPECT_EQ(host.RunSession(), EFI_SUCCESS) << host.ScriptProblem();
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_TRUE(storageRowThere) << "the method page with its storage row where it was clicked";
    EXPECT_TRUE(left) << "Escape and Yes left the utility";
    EXPECT_TRUE(again);
    EXPECT_TRUE(host.Stop()) << "no driver memory left behind";
  }
}

// A box raised from the update-method page gives the method page back: "via Internet" with the
// network stack off asks first, and No leaves the stack off and the method page standing.
TEST(FlashPageSwitches, NoToTheStackQuestionOfTheMethodPageGivesTheMethodPageBack) {
  hosted::misc::Hobs() = hosted::misc::HobSettings();
  Host host(PageKind::Backdrop);
  SetBoardItems(host, 0, 1);
  RequestUtility(host);
  host.Boot([] {
    UINT8 off[8] = {};
    PlatformServices.RuntimeServices->SetVariable(
        const_cast<CHAR16*>(u"NetworkStackVar"), const_cast<EFI_GUID*>(&gNetworkStackVariableGuid),
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof off, off);
  });
  bool methodFirst = false, methodAgain = false;
  // The screen beside the method panel, where the box's band stood: the flash page's again after it.
  auto beside = [] {
    std::vector<uint32_t> pixels;
    for (int32_t y = 232; y < 576; y += 8)
      for (int32_t x = 0; x < 1024; x += 8)
        if (x < 190 || x >= 834) pixels.push_back(gsession::ScreenPixel(x, y));
    return pixels;
  };
  std::vector<uint32_t> before, after;
  host.At(300, [&] {
    before = beside();
    methodFirst = ElementShow.ShownTree != nullptr && ElementShow.ShownTree == FlashUtilityPage.UpdateMethodRoot;
    // The internet row marked, then taken: the question is the setup's box, answered by the script.
    OnInternetMethodChosen(nullptr);
    OnInternetMethodChosen(nullptr);
  });
  host.At(1500, [&] {
    methodAgain = ElementShow.ShownTree != nullptr && ElementShow.ShownTree == FlashUtilityPage.UpdateMethodRoot &&
                  SetupSession.CurrentPage == FlashUtilityPage.UpdateMethodRoot;
    after = beside();
  });
  // After it the storage row, taken twice, shows the flash page, which Escape leaves.
  const std::string kStorageTwice = "mouse " + std::to_string(kStorageRow.x) + " " + std::to_string(kStorageRow.y) +
                                    "\nclick\nwait 200ms\nclick\nwait 200ms\n";
  std::string error;
  ASSERT_TRUE(
      host.SetScript("until text \"Continue?\" timeout 5s\nshot question\nkey TAB\nkey TAB\nkey "
                     "ENTER\nwait 1500ms\n" +
                         kStorageTwice + "key ESC\n" + Answer("Do you want to leave YV Vivir 3?", Input::Keys) +
                         "wait 300ms\nkey ESC\n" + Answer("Quit without saving?", Input::Keys),
                     &error))
      << error;
  EXPECT_EQ(host.RunSession(), EFI_SUCCESS) << host.ScriptProblem();
  EXPECT_EQ(host.ScriptProblem(), "");
  EXPECT_TRUE(methodFirst);
  EXPECT_TRUE(methodAgain) << "the method page stands again after No";
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after, before) << "nothing of the box's band is left beside the method page";
  std::vector<uint8_t> stack;
  if (auto v = hosted::variables::Find(gNetworkStackVariableGuid, u"NetworkStackVar")) stack = v->data;
  ASSERT_EQ(stack.size(), 8u);
  EXPECT_EQ(stack[0], 0) << "No leaves the stack off";
  EXPECT_NE(host.LastEnd().kind, hosted::BootEnd::Reset);
  EXPECT_TRUE(host.Stop());
}

// In the recovery boot mode, leaving the utility resets the machine.
TEST(FlashPageSwitches, LeavingInTheRecoveryBootModeResetsTheMachine) {
  hosted::misc::Hobs() = hosted::misc::HobSettings();
  hosted::misc::Hobs().bootMode = 0x20;
  Host host(PageKind::Backdrop);
  host.Boot([] { sim::ConnectAllControllers(); });  // the volumes: the page has its lists
  bool open = false;
  host.At(300, [&] { open = FlashUtilityPage.Open && SetupSession.CurrentPage == FlashUtilityPage.FlashRoot; });
  // The first drive chosen (the file list takes the focus); the first Escape's question answered No
  // (Tab, Right, Enter): the page stays with the focus in the file list; the second's Yes.
  bool stayed = false, focusInFiles = false;
  std::string error;
  ASSERT_TRUE(host.SetScript(
      "wait 500ms\nkey ENTER\nwait 300ms\nkey ESC\nuntil text \"Do you want to leave YV Vivir 3?\" timeout 3s\n"
      "key TAB\nkey RIGHT\nkey ENTER\nwait 300ms\nshot stayed\nkey ESC\n" +
          Answer("Do you want to leave YV Vivir 3?", Input::Keys, false, "leave") + "wait 500ms\n",
      &error))
      << error;
  // On every pass: the box over the page, then the page shown again with the utility open.
  bool boxed = false;
  for (uint64_t ms = 500; ms < 3000; ms += 10)
    host.At(ms, [&] {
      if (!FlashUtilityPage.Open || SetupSession.CurrentPage != FlashUtilityPage.FlashRoot) return;
      if (ElementShow.ShownTree != FlashUtilityPage.FlashRoot)
        boxed = true;
      else if (boxed && !stayed) {
        stayed = true;
        const CInputDispatcher* dispatcher = GetInputDispatcher();
        const CControl* files = ElementControl(FindElementById(FlashUtilityPage.FlashRoot, kFlashFileListElement));
        for (const CControl* c = dispatcher->FocusList->CurrentControl(); c != nullptr; c = c->GetParent())
          focusInFiles |= files != nullptr && c == files;
      }
    });
  host.RunSession();
  EXPECT_EQ(host.ScriptProblem(), "");
  EXPECT_TRUE(open) << "the recovery boot mode opens the utility's page";
  EXPECT_TRUE(stayed) << "No to the leave question keeps the page";
  EXPECT_TRUE(focusInFiles) << "and the key focus where it was";
  EXPECT_EQ(ReadFile(host.stateDir() + "/stayed.texts.jsonl").find("Do you want to leave"), std::string::npos)
      << "the box is gone";
  const std::string leave = ReadFile(host.stateDir() + "/leave.texts.jsonl");
  EXPECT_TRUE(Shows(leave, "YvFlash") && Shows(leave, "Do you want to leave YV Vivir 3?")) << leave;
  EXPECT_EQ(host.LastEnd().kind, hosted::BootEnd::Reset) << "Escape, the leave question's Yes, a cold reset";
  EXPECT_EQ(host.LastEnd().resetType, EfiResetCold);
  hosted::misc::Hobs() = hosted::misc::HobSettings();
}

// The flash page and the update-method page show the board's pictures: each element that names one
// stands at the picture's size, and the screen under it holds the picture's opaque pixels (where no
// text or other element lies over them), so each was found in the board's volume by its GUID.
TEST(FlashPagePictures, EachPictureOfThePagesStandsOnTheScreenFromTheBoardsVolume) {
  hosted::misc::Hobs() = hosted::misc::HobSettings();
  Host host(PageKind::Backdrop);
  SetBoardItems(host, 0, 1);  // the internet update offered: the method page stands over the flash page
  RequestUtility(host);
  struct Case {
    const char* what;
    UINT32 element;
    bool methodPage;
    EFI_GUID file;
    double shown;  // the share of its opaque pixels the screen must show (the rest lies under texts)
  } cases[] = {
      {"page ground", 702464, false, gFlashPageImageFileGuid, 0.3},
      {"header band", 702465, false, gFlashHeaderImageFileGuid, 0.7},
      {"header's mark", 702466, false, gFlashHeaderLogoImageFileGuid, 0.95},
      {"header's emblem", 702467, false, gFlashHeaderEmblemImageFileGuid, 0.95},
      {"running firmware", 702469, false, gFlashFirmwareImageFileGuid, 0.95},
      {"storage devices' icon", 702481, false, gFlashDriveIconImageFileGuid, 0.95},
      {"new image's icon", 702488, false, gFlashFileIconImageFileGuid, 0.95},
      {"help icon", 702494, false, gFlashHelpIconImageFileGuid, 0.95},
      {"method panel", 702503, true, gUpdateMethodPanelImageFileGuid, 0.5},
      {"choices' divider", 702510, true, gUpdateMethodDividerImageFileGuid, 0.95},
  };
  std::vector<std::string> problems;
  host.At(500, [&] {
    for (const Case& c : cases) {
      UiElementNode* root = c.methodPage ? FlashUtilityPage.UpdateMethodRoot : FlashUtilityPage.FlashRoot;
      UiElementNode* node = root != nullptr && root->ElementId == c.element ? root : FindElementById(root, c.element);
      const CControl* control = ElementControl(node);
      const Picture picture = VolumePicture(c.file);
      if (control == nullptr || picture.pixels.empty()) {
        problems.push_back(std::string(c.what) + ": no control or no picture in the volume");
        continue;
      }
      if (control->Width != picture.width || control->Height != picture.height)
        problems.push_back(std::string(c.what) + ": laid out at another size than its picture's");
      uint64_t opaque = 0, shown = 0;
      for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x) {
          const uint32_t p = picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)];
          if (p >> 24 != 0xFF) continue;
          ++opaque;
          shown += gsession::ScreenPixel(control->AbsoluteX + x, control->AbsoluteY + y) == (p & 0xFFFFFF);
        }
      if (opaque == 0 || double(shown) < c.shown * double(opaque))
        problems.push_back(std::string(c.what) + ": " + std::to_string(shown) + " of " + std::to_string(opaque) +
                           " opaque pixels on the screen");
    }
  });
  host.At(600, [&] { host.EndSession(); });
  std::string error;
  ASSERT_TRUE(host.SetScript("wait 300ms\nshot pages\n", &error)) << error;
  EXPECT_EQ(host.RunSession(), EFI_SUCCESS) << host.ScriptProblem();
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
  EXPECT_TRUE(problems.empty());
}
