// The driver's Form Browser2 in the running system: it replaces the platform's own at the driver's
// start, board drivers show their forms through SendForm (which runs the setup over their lists
// only) and read or change the pending values of their storage through BrowserCallback from inside
// their Config Access calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "board/forms/FormDrivers.h"
#include "boot/options/BootManager.h"
#include "driver/DriverEntry.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/IfrParser.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/model/PackageNotify.h"
#include "engine/session/Callbacks.h"
#include "engine/session/FormBrowser.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakeConfigAccess.h"
#include "tests/support/FakeFormsUi.h"
#include "tests/support/FakePostManager.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/FormBrowser2.h"

namespace {

namespace forms = board::forms;

// mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and not a
// pointer to a literal. The result is copied into the returned string before the array goes out of
// scope; a failure gives an empty string.
std::string TempDir() {
  char pattern[] = "/tmp/fwsetup-browser-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

// An error from the lookup gives an empty vector, and LocateHandleBuffer also reports an error
// when no handle carries the protocol. The teardown checks rely on this when they ask for empty().
std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& protocol) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  std::vector<EFI_HANDLE> found;
  if (!EFI_ERROR(hosted::BootServices()->LocateHandleBuffer(ByProtocol, &protocol, nullptr, &count, &handles))) {
    found.assign(handles, handles + count);
    // The handle buffer is pool memory that belongs to the caller, so it is released once its
    // content has been copied.
    hosted::BootServices()->FreePool(handles);
  }
  return found;
}

// The boot services have no call that reads the level, but RaiseTPL returns the previous one.
// TPL_HIGH_LEVEL is a valid target from every level, because a raise must not go below the current
// level; the restore then puts the caller back where it was.
EFI_TPL CurrentTpl() {
  EFI_TPL tpl = hosted::BootServices()->RaiseTPL(TPL_HIGH_LEVEL);
  hosted::BootServices()->RestoreTPL(tpl);
  return tpl;
}

// Starts the driver for each case with a private state directory and a fake setup interface.
// state_ and ui_ have member initializers, so both exist before SetUp runs and PlatformOptions can
// hand out the directory.
class FormBrowserTest : public driverboot::DriverTest {
 protected:
  hosted::PlatformOptions PlatformOptions() const override {
    hosted::PlatformOptions options;
    options.stateDir = state_;
    return options;
  }
  void SetUp() override {
    DriverTest::SetUp();
    hosted::RunBoot([&] {
      // A failed ASSERT leaves just this lambda, not SetUp. The failure is still recorded as
      // fatal, and gtest then skips the body of the test.
      ASSERT_EQ(sim::StartDriver("demo").status, EFI_SUCCESS);
      // The driver's start put its own setup in the table: the case's fake again.
      fakes::FakeFormsUi::InstallCurrent();
    });
  }
  // The directory goes last, after the base teardown, because the platform was given it as its
  // stateDir.
  void TearDown() override {
    ui_.reset();
    DriverTest::TearDown();
    std::filesystem::remove_all(state_);
  }
  template <typename F>
  void Boot(F&& body) {
    hosted::RunBoot(std::forward<F>(body));
  }
  EFI_HII_HANDLE Dynamic() const { return forms::HiiHandle(forms::Driver::Dynamic); }

  std::string state_ = TempDir();
  std::unique_ptr<fakes::FakeFormsUi> ui_ = std::make_unique<fakes::FakeFormsUi>();
};

// ---- the entry and the teardown ------------------------------------------------------------------

EFI_STATUS EFIAPI ForeignSendForm(const EFI_FORM_BROWSER2_PROTOCOL*, EFI_HII_HANDLE*, UINTN, EFI_GUID*, EFI_FORM_ID,
                                  const EFI_SCREEN_DESCRIPTOR*, EFI_BROWSER_ACTION_REQUEST*) {
  // The foreign functions just fill the slots of the protocol structure. The test tells the
  // browsers apart by address and makes no call through this one.
  return EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI ForeignBrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL*, UINTN*, EFI_STRING, BOOLEAN,
                                         const EFI_GUID*, const CHAR16*) {
  return EFI_DEVICE_ERROR;
}

// Does not use the fixture: the foreign browser has to be in the handle database before the driver
// starts, and the fixture's SetUp starts the driver itself.
TEST(FormBrowserInstall, APlatformWithItsOwnBrowserEndsWithOnlyTheDrivers) {
  std::string state = TempDir();
  hosted::PlatformOptions options;
  options.stateDir = state;
  driverboot::Start(options);
  // Installed by address, so it has to outlive the RunBoot call that installs it; it lives until
  // the end of the test.
  EFI_FORM_BROWSER2_PROTOCOL foreign = {ForeignSendForm, ForeignBrowserCallback};
  // Declared outside the lambda because StopDriver needs the same record after the boot body has
  // returned.
  sim::DriverStart start;
  hosted::RunBoot([&] {
    // A null handle asks InstallMultipleProtocolInterfaces to create a new one, so the foreign
    // browser sits on a handle of its own.
    EFI_HANDLE platform = nullptr;
    ASSERT_EQ(hosted::BootServices()->InstallMultipleProtocolInterfaces(&platform, &gEfiFormBrowser2ProtocolGuid,
                                                                        &foreign, nullptr),
              EFI_SUCCESS);
    start = sim::StartDriver("demo");
    ASSERT_EQ(start.status, EFI_SUCCESS);

    std::vector<EFI_HANDLE> browsers = HandlesWith(gEfiFormBrowser2ProtocolGuid);
    // A count of one shows that the foreign interface is gone and was not merely joined by a
    // second one. It also guards the browsers[0] access below.
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_EQ(browsers[0], PostManagerHandle);
    VOID* browser = nullptr;
    ASSERT_EQ(hosted::BootServices()->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &browser), EFI_SUCCESS);
    EXPECT_EQ(browser, &FormBrowser2);
    // The post manager and the boot-logo interface share the handle.
    EXPECT_EQ(HandlesWith(gPostManagerProtocolGuid), std::vector<EFI_HANDLE>{PostManagerHandle});
    EXPECT_EQ(HandlesWith(gBootLogoProtocolGuid), std::vector<EFI_HANDLE>{PostManagerHandle});
  });
  // The teardown takes away what the entry installed.
  ASSERT_EQ(sim::StopDriver(start), EFI_SUCCESS);
  hosted::RunBoot([&] {
    EXPECT_TRUE(HandlesWith(gEfiFormBrowser2ProtocolGuid).empty());
    EXPECT_TRUE(HandlesWith(gPostManagerProtocolGuid).empty());
    EXPECT_TRUE(HandlesWith(gBootLogoProtocolGuid).empty());
  });
  // The global is cleared as well, so it does not keep naming a handle whose interfaces were
  // removed.
  EXPECT_EQ(PostManagerHandle, nullptr);
  hosted::PlatformStop();
  std::filesystem::remove_all(state);
}

// ---- SendForm ----------------------------------------------------------------------------------

TEST_F(FormBrowserTest, ABoardDriversSendFormRunsTheSetupOverItsListOnly) {
  // The SendForm globals are set just while the setup runs, so the hook copies what it sees into
  // these locals and the checks follow after the boot body.
  std::vector<EFI_HII_HANDLE> listed;
  bool guidGiven = false;
  UINTN parsedLists = 0;
  // A status other than success shows that SendForm passes on the setup's own result instead of a
  // fixed value.
  ui_->enterResult = EFI_ABORTED;
  ui_->duringSetup = [&] {
    listed.assign(SendFormHandles, SendFormHandles + SendFormHandleCount);
    // The null test comes first: without a formset GUID the comparison would dereference a null
    // pointer.
    guidGiven = SendFormFormsetGuid != nullptr && *SendFormFormsetGuid == forms::kDynamicFormSetGuid;
    // The setup's full parse takes only the lists SendForm was given, and the generated root entry.
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    parsedLists = PackageListHandleCount;
  };
  Boot([&] {
    // Starts with a value other than NONE, so that the check below proves SendForm wrote to it.
    EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
    EXPECT_EQ(forms::DynamicSendForm(&request), EFI_ABORTED);  // what the setup returned
    EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_NONE);
    // The three globals are back to null and zero after the return, so a later full parse is not
    // limited to this caller's list.
    EXPECT_EQ(SendFormHandles, nullptr);
    EXPECT_EQ(SendFormHandleCount, 0u);
    EXPECT_EQ(SendFormFormsetGuid, nullptr);
  });
  EXPECT_EQ(ui_->CallsOf(fakes::FakeFormsUi::Op::EnterGraphicalSetup).size(), 1u);
  EXPECT_EQ(listed, std::vector<EFI_HII_HANDLE>{Dynamic()});
  EXPECT_TRUE(guidGiven);
  // One for the Dynamic list and one for the generated root entry.
  EXPECT_EQ(parsedLists, 2u);
}

TEST_F(FormBrowserTest, OnlyTheListsThatHoldAFormsetAreShown) {
  std::vector<EFI_HII_HANDLE> listed;
  ui_->duringSetup = [&] { listed.assign(SendFormHandles, SendFormHandles + SendFormHandleCount); };
  Boot([&] {
    // The driver's own list holds strings only.
    EFI_HII_HANDLE handles[] = {DriverHiiHandle, Dynamic()};
    // Two handles go in and one reaches the setup: the strings-only list is filtered out without
    // failing the call.
    EXPECT_EQ(FormBrowser2.SendForm(&FormBrowser2, handles, 2, nullptr, 0, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(listed, std::vector<EFI_HII_HANDLE>{Dynamic()});

    EFI_HII_HANDLE stringsOnly[] = {DriverHiiHandle};
    // Here the filter leaves nothing to show, which is reported as not found. The next two calls
    // differ: a null array or a zero count is refused as a bad argument.
    EXPECT_EQ(FormBrowser2.SendForm(&FormBrowser2, stringsOnly, 1, nullptr, 0, nullptr, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(FormBrowser2.SendForm(&FormBrowser2, nullptr, 1, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(FormBrowser2.SendForm(&FormBrowser2, handles, 0, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  });
  // Four calls were made but the setup was entered once, so the three that failed did so before
  // opening it.
  EXPECT_EQ(ui_->CallsOf(fakes::FakeFormsUi::Op::EnterGraphicalSetup).size(), 1u);
}

TEST_F(FormBrowserTest, ASendFormFromInsideTheSetupIsRefusedWithABox) {
  fakes::FakePostManager post;
  // A start value that the nested call is not expected to return, so a hook that did not run would
  // fail the check below.
  EFI_STATUS nested = EFI_NOT_STARTED;
  ui_->duringSetup = [&] { nested = forms::DynamicSendForm(); };
  Boot([&] {
    ASSERT_EQ(post.Install(), EFI_SUCCESS);
    // The refusal inside does not disturb the outer call, which still returns the setup's success.
    EXPECT_EQ(forms::DynamicSendForm(), EFI_SUCCESS);
    post.Uninstall();
  });
  EXPECT_EQ(nested, EFI_UNSUPPORTED);
  EXPECT_EQ(ui_->CallsOf(fakes::FakeFormsUi::Op::EnterGraphicalSetup).size(), 1u);
  std::vector<fakes::FakePostManager::Box> boxes = post.BoxesOf(4);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, u"SendForm Unsupported");
  EXPECT_EQ(boxes[0].text, u"SendForm Not suppored Nestedly or from Valid Setup Context!");
  EXPECT_EQ(boxes[0].type, 1);
}

// The hook changes state while the setup runs, and the body then checks that SendForm undid it.
// SetupRequested goes from 1 to 0 inside and must be 1 again; the added item leaves a queued
// notification that must not survive the return.
TEST_F(FormBrowserTest, TheCallerGetsItsTplAndSetupRequestBackAndQueuedChangesAreDropped) {
  EFI_TPL inside = 0;
  ui_->duringSetup = [&] {
    inside = CurrentTpl();
    SetupRequested = 0;
    ASSERT_EQ(forms::DynamicAddItem(), EFI_SUCCESS);  // queued for the setup's loop
    EXPECT_TRUE(PackageNotifyBusy);
  };
  Boot([&] {
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);  // so that the notifications are registered
    SetupRequested = 1;
    // RaiseTPL returns the old level, which is kept for the restore. Calling from TPL_CALLBACK and
    // not from the ordinary level is what makes the check after the call meaningful.
    EFI_TPL before = hosted::BootServices()->RaiseTPL(TPL_CALLBACK);
    EXPECT_EQ(forms::DynamicSendForm(), EFI_SUCCESS);
    EXPECT_EQ(CurrentTpl(), TPL_CALLBACK);
    hosted::BootServices()->RestoreTPL(before);
    EXPECT_EQ(SetupRequested, 1);
    EXPECT_FALSE(PackageNotifyBusy);
    // Guards the Count access in the next line. The queue itself stays allocated after SendForm;
    // its entries are what is gone.
    ASSERT_NE(PackageNotifyQueue, nullptr);
    EXPECT_EQ(PackageNotifyQueue->Count, 0u);
  });
  EXPECT_EQ(inside, TPL_CALLBACK);
}

// ---- BrowserCallback -----------------------------------------------------------------------------

class BrowserCallbackTest : public FormBrowserTest {
 protected:
  // Order matters: the parse fills the variable table, the cache is built for the variables in it,
  // and IndexOf can search the table after that.
  void SetUp() override {
    FormBrowserTest::SetUp();
    Boot([&] {
      ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
      ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    });
    recorder_ = IndexOf(gRecorderFormsetGuid, u"RecorderData");
    ASSERT_NE(recorder_, UINT32_MAX);
  }
  // Returns the first record with this GUID and name; an empty name accepts a record of any name.
  // UINT32_MAX means no match, so callers have to check for it before using the result as an
  // index.
  static UINT32 IndexOf(const EFI_GUID& guid, const std::u16string& name) {
    for (UINT32 i = 0; i < GetVariableCount(); i++) {
      const SetupVariableRecord* record = GetVariableRecord(i);
      if (record->Guid == guid && (name.empty() || std::u16string(record->Name) == name)) return i;
    }
    return UINT32_MAX;
  }
  // As the engine is inside the driver's Callback for a question of the variable.
  void InCallbackOf(EFI_HII_HANDLE handle, UINT32 variable, const std::function<void()>& body) {
    // The previous flag is kept and put back at the end, so the helper does not assume that it was
    // clear on entry.
    BOOLEAN wasSet = EnterExternalCall();
    ASSERT_EQ(PushCallbackContext(handle, variable), EFI_SUCCESS);
    body();
    // Undoes the entry in reverse order: the context is reset first, then the flag.
    PushCallbackContext(nullptr, 0);
    RestoreInCallbackFlag(wasSet);
  }
  // Asks twice, as the protocol expects: size 0 with no buffer yields the needed size, and the
  // second call fills a buffer of that size. If the first call gives a status other than
  // EFI_BUFFER_TOO_SMALL, that is the final answer and the text is empty, which is how the refusal
  // cases read their status.
  std::u16string Retrieve(const EFI_GUID* guid, const CHAR16* name, EFI_STATUS* status) {
    UINTN size = 0;
    *status = FormBrowser2.BrowserCallback(&FormBrowser2, &size, nullptr, TRUE, guid, name);
    if (*status != EFI_BUFFER_TOO_SMALL) return {};
    // The size is in bytes and counts the terminator, so the division gives the number of
    // characters including the final null. The vector starts zeroed, so a failed second call
    // yields an empty string.
    std::vector<CHAR16> text(size / sizeof(CHAR16));
    *status = FormBrowser2.BrowserCallback(&FormBrowser2, &size, text.data(), TRUE, guid, name);
    return std::u16string(text.data());
  }
  std::vector<uint8_t> Cached(UINT32 index, size_t size) {
    std::vector<uint8_t> bytes(size);
    EXPECT_EQ(AccessCachedBytes(kCacheRead, VariableCache, index, 0, size, bytes.data()), EFI_SUCCESS);
    return bytes;
  }
  UINT32 recorder_ = UINT32_MAX;
};

// The cache and the table are ready here; what is lacking is the external-call flag and the
// context that InCallbackOf would set.
TEST_F(BrowserCallbackTest, OutsideADriverCallbackItIsRefused) {
  Boot([&] {
    UINTN size = 0;
    EXPECT_EQ(FormBrowser2.BrowserCallback(&FormBrowser2, &size, nullptr, TRUE, &gRecorderFormsetGuid, u"RecorderData"),
              EFI_UNSUPPORTED);
  });
}

TEST_F(BrowserCallbackTest, ReadsAndChangesThePendingValueOfABufferStore) {
  Boot([&] {
    std::vector<uint8_t> value(forms::kRecorderStoreSize);
    // Each byte holds its own offset, so a shifted or reversed answer cannot look right.
    for (size_t i = 0; i < value.size(); i++) value[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(SetCachedValue(recorder_, 0, value.size(), value.data()), EFI_SUCCESS);
    InCallbackOf(forms::HiiHandle(forms::Driver::Recorder), recorder_, [&] {
      // The size first: a buffer too small gets the size that is needed.
      UINTN size = 0;
      EXPECT_EQ(FormBrowser2.BrowserCallback(&FormBrowser2, &size, nullptr, TRUE, nullptr, nullptr),
                EFI_BUFFER_TOO_SMALL);
      std::u16string expected = u"OFFSET=0&WIDTH=20&VALUE=";
      // VALUE is written as one number with the most significant byte first, while the buffer is
      // little-endian, so the loop runs from the last byte down and the digits start with 1f1e.
      // The test i-- > 0 compares before it decrements, which lets the unsigned index reach 0
      // without wrapping.
      for (size_t i = value.size(); i-- > 0;) {
        const char16_t digits[] = u"0123456789abcdef";
        expected += digits[value[i] >> 4];
        expected += digits[value[i] & 15];
      }
      // WIDTH=20 is hexadecimal, so 32 bytes give 64 digits. With the 24 characters before them
      // and the terminator that makes 89 characters, or 178 bytes.
      EXPECT_EQ(size, (expected.size() + 1) * sizeof(CHAR16));
      EFI_STATUS status;
      // With neither GUID nor name, the variable is taken from the pushed context.
      std::u16string byContext = Retrieve(nullptr, nullptr, &status);
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(byContext.size(), expected.size());
      // Hex digits may come in either case, so the comparison ignores it.
      EXPECT_TRUE(std::equal(byContext.begin(), byContext.end(), expected.begin(), expected.end(),
                             [](char16_t a, char16_t b) { return std::tolower(a) == std::tolower(b); }))
          << std::string(byContext.begin(), byContext.end());
      // Naming the store explicitly must lead to the same variable as the context did.
      EXPECT_EQ(Retrieve(&gRecorderFormsetGuid, u"RecorderData", &status), byContext);

      // Set: the numeric at bytes 2..3 becomes 500; nothing else moves.
      std::u16string change = u"OFFSET=2&WIDTH=2&VALUE=01f4";
      UINTN changeSize = (change.size() + 1) * sizeof(CHAR16);
      EXPECT_EQ(FormBrowser2.BrowserCallback(&FormBrowser2, &changeSize, change.data(), FALSE, &gRecorderFormsetGuid,
                                             u"RecorderData"),
                EFI_SUCCESS);
      // 500 is 0x01F4, so the low byte F4 lands at offset 2 and 01 at offset 3. Comparing the
      // whole store afterwards shows that the neighbouring bytes kept their values.
      value[2] = 0xF4;
      value[3] = 0x01;
      EXPECT_EQ(Cached(recorder_, value.size()), value);

      // A block past the store's end changes nothing.
      std::u16string outside = u"OFFSET=1F&WIDTH=2&VALUE=ffff";
      UINTN outsideSize = (outside.size() + 1) * sizeof(CHAR16);
      // Offset 0x1F is 31, the last byte of the 32-byte store, so a width of 2 would also need
      // byte 32. The request is refused as a whole: byte 31, which does exist, is not written
      // either.
      EXPECT_EQ(FormBrowser2.BrowserCallback(&FormBrowser2, &outsideSize, outside.data(), FALSE, nullptr, nullptr),
                EFI_INVALID_PARAMETER);
      EXPECT_EQ(Cached(recorder_, value.size()), value);
    });
  });
}

TEST_F(BrowserCallbackTest, WhatItCannotAnswer) {
  Boot([&] {
    UINT32 network = IndexOf(gNetworkStackVariableGuid, u"NetworkStackVar");
    ASSERT_NE(network, UINT32_MAX);
    InCallbackOf(forms::HiiHandle(forms::Driver::Recorder), recorder_, [&] {
      EFI_STATUS status;
      // Only buffer stores are looked up by GUID and name: a name/value store is not found.
      Retrieve(&forms::kLightingFormSetGuid, u"Mode", &status);
      EXPECT_EQ(status, EFI_NOT_FOUND);
      // A GUID without a name is not treated as a wildcard, although this GUID has a matching
      // store.
      Retrieve(&gRecorderFormsetGuid, nullptr, &status);
      EXPECT_EQ(status, EFI_NOT_FOUND);
      // One character short of the real name: names are compared in full, not as prefixes.
      Retrieve(&gRecorderFormsetGuid, u"RecorderDat", &status);
      EXPECT_EQ(status, EFI_NOT_FOUND);
      UINTN size = 4;
      EXPECT_EQ(FormBrowser2.BrowserCallback(&FormBrowser2, nullptr, nullptr, TRUE, nullptr, nullptr),
                EFI_INVALID_PARAMETER);
      // A null buffer is accepted as a size query when the size is 0. With a size of 4 the caller
      // claims to have a buffer, so the null pointer is an error.
      EXPECT_EQ(FormBrowser2.BrowserCallback(&FormBrowser2, &size, nullptr, TRUE, nullptr, nullptr),
                EFI_INVALID_PARAMETER);
    });
    // An EFI varstore's question, and a context whose variable the table does not hold.
    InCallbackOf(forms::HiiHandle(forms::Driver::NetworkStack), network, [&] {
      EFI_STATUS status;
      Retrieve(nullptr, nullptr, &status);
      EXPECT_EQ(status, EFI_INVALID_PARAMETER);
    });
    // The context itself is accepted with an index past the table, as InCallbackOf asserts; it is
    // the lookup in BrowserCallback that fails.
    InCallbackOf(forms::HiiHandle(forms::Driver::Recorder), GetVariableCount() + 5, [&] {
      EFI_STATUS status;
      Retrieve(nullptr, nullptr, &status);
      EXPECT_EQ(status, EFI_NOT_FOUND);
    });
  });
}

// A driver asks the browser for its pending values from inside its ExtractConfig, as the engine
// reads its variable: the engine's BrowserCallback answers with the cached value.
TEST(BrowserCallbackFromExtractConfig, IsAnsweredWithThePendingValue) {
  // The three GUIDs differ in their last byte only, so a lookup that mixes up formset, store and
  // vendor finds nothing.
  constexpr EFI_GUID kFormSet = {0x3C1B7A52, 0x94E0, 0x4F6D, {0xA2, 0x58, 0x1E, 0x47, 0xB9, 0x0C, 0x6D, 0x21}};
  constexpr EFI_GUID kStore = {0x3C1B7A52, 0x94E0, 0x4F6D, {0xA2, 0x58, 0x1E, 0x47, 0xB9, 0x0C, 0x6D, 0x22}};
  constexpr EFI_GUID kVendor = {0x3C1B7A52, 0x94E0, 0x4F6D, {0xA2, 0x58, 0x1E, 0x47, 0xB9, 0x0C, 0x6D, 0x23}};
  std::string state = TempDir();
  hosted::PlatformOptions options;
  options.stateDir = state;
  driverboot::Start(options);
  fakes::FakeConfigAccess driver(kStore, u"Panel", fakes::FakeConfigAccess::Store::Buffer, kVendor);
  // Read as a little-endian number this is 0x2010, distinct from the pending 0x1234, so the answer
  // tells which of the two it came from.
  driver.buffer = {0x10, 0x20};
  std::vector<std::pair<EFI_STATUS, std::u16string>> answers;
  // Plays the board driver: on each extract request it asks the browser for its own store and
  // records the answer. If the browser cannot be located nothing is recorded, and the check for an
  // empty list at the end fails.
  driver.hook = [&](fakes::FakeConfigAccess&, fakes::FakeConfigAccess::Call call) {
    if (call != fakes::FakeConfigAccess::Call::Extract) return;
    VOID* found = nullptr;
    if (EFI_ERROR(hosted::BootServices()->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &found))) return;
    auto* browser = static_cast<EFI_FORM_BROWSER2_PROTOCOL*>(found);
    CHAR16 text[128] = {};
    // In bytes, as the protocol counts: 256 here. The expected answer takes 56, which is 27
    // characters and the terminator.
    UINTN size = sizeof(text);
    EFI_STATUS status = browser->BrowserCallback(browser, &size, text, TRUE, &kStore, u"Panel");
    answers.push_back({status, status == EFI_SUCCESS ? std::u16string(text) : std::u16string()});
  };
  hosted::RunBoot([&] {
    ASSERT_EQ(sim::StartDriver("demo").status, EFI_SUCCESS);
    ASSERT_EQ(driver.Install(), EFI_SUCCESS);
    tools::IfrBuilder ifr;
    ifr.FormSet(kFormSet, 2, 3, {gEfiHiiPlatformSetupFormsetGuid});
    ifr.VarStore(kStore, 1, 2, "Panel");
    ifr.Form(1, 2);
    // A two-byte question at offset 0 of varstore 1, so it covers the whole store. Prompt and help
    // refer to the string ids set below.
    ifr.Numeric({.prompt = 4, .help = 3, .questionId = 0x10, .varStoreId = 1, .varStoreInfo = 0},
                EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1);
    // Two scopes are open at this point: the first End closes the form, the second the formset.
    ifr.End();
    ifr.End();
    tools::StringPackageBuilder en("en-US");
    en.Set(1, u"English").Set(2, u"Panel").Set(3, u"").Set(4, u"Brightness");
    tools::Bytes list = tools::PackageListBuilder(kFormSet).Add(ifr.FormsPackage()).Add(en.Package()).Build();
    EFI_HII_HANDLE handle = nullptr;
    // Passing driver.Handle() ties the list to the handle of the fake, which is how the engine
    // gets from the store to its Config Access functions.
    ASSERT_EQ(
        HiiDatabaseProtocol->NewPackageList(
            HiiDatabaseProtocol, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), driver.Handle(), &handle),
        EFI_SUCCESS);
    // Parse before cache, as in the fixture above: the new list has to be in the variable table
    // before a cached value can be set for it.
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    UINT32 index = UINT32_MAX;
    for (UINT32 i = 0; i < GetVariableCount(); i++)
      if (GetVariableRecord(i)->Guid == kStore) index = i;
    ASSERT_NE(index, UINT32_MAX);
    // The user changed the value; the driver's storage still holds the old one.
    const UINT8 pending[] = {0x34, 0x12};
    ASSERT_EQ(SetCachedValue(index, 0, 2, pending), EFI_SUCCESS);
    // Extract requests made while the cache was being built were answered too. Dropping them makes
    // answers[0] come from the reload below.
    answers.clear();
    // Makes the engine read the variable from the driver again, which runs the hook inside an
    // ExtractConfig call while the cache still holds the pending value.
    ASSERT_EQ(ReloadCachedVariable(index), EFI_SUCCESS);
    driver.Uninstall();
  });
  // Guards answers[0] and proves that the hook ran during the reload.
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers[0].first, EFI_SUCCESS);
  // The pending bytes 34 12 are little-endian, so they appear as 1234. The driver's own buffer
  // would have given 2010.
  std::u16string expected = u"OFFSET=0&WIDTH=2&VALUE=1234";
  EXPECT_EQ(answers[0].second.size(), expected.size());
  EXPECT_TRUE(std::equal(answers[0].second.begin(), answers[0].second.end(), expected.begin(), expected.end(),
                         [](char16_t a, char16_t b) { return std::tolower(a) == std::tolower(b); }));
  driverboot::Stop();
  std::filesystem::remove_all(state);
}

}  // namespace
