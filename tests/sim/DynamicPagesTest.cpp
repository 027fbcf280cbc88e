// Form packages that change while the system runs: the board's dynamic driver adds items to its
// formset, replaces it with the same forms, removes its list and brings it back, as the HII
// database tells the engine. The notifications only queue; a drain where the main loop would do it
// applies them, and every other formset's pages keep their ids throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "EngineServices.h"
#include "board/forms/FormDrivers.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/model/FormsetPackages.h"
#include "engine/model/PackageNotify.h"
#include "engine/model/SetupData.h"
#include "engine/session/Callbacks.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/variables/VariableStore.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakeConfigAccess.h"
#include "tests/support/FakeFormsUi.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"

namespace {

namespace forms = board::forms;

std::string TempDir() {
  char pattern[] = "/tmp/fwsetup-dynamic-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

// What a page is, apart from its id.
struct PageView {
  UINT64 handle;
  UINT16 formId;
  UINT16 parent;
  UINT16 title;
  UINT32 flags;
  UINT32 controls;
  bool operator==(const PageView&) const = default;
};

std::map<UINT32, PageView> LivePages() {
  std::map<UINT32, PageView> pages;
  for (UINT32 i = 1; i < GetPageCount(); i++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(i, &page))) continue;
    if (page->HiiHandle == kPageHandleNone || page->HiiHandle == kPageHandleRemoved) continue;
    pages[i] = {page->HiiHandle,     page->FormId, page->ParentPageId,
                page->TitleStringId, page->Flags,  page->ControlCount};
  }
  return pages;
}

// The pages of other lists than the dynamic driver's.
std::map<UINT32, PageView> OtherPages() {
  auto handle = reinterpret_cast<UINT64>(forms::HiiHandle(forms::Driver::Dynamic));
  std::map<UINT32, PageView> pages = LivePages();
  std::erase_if(pages, [&](const auto& entry) { return entry.second.handle == handle; });
  return pages;
}

// Page id of the live page of the list with that form id; 0 when none.
UINT32 PageOf(EFI_HII_HANDLE list, UINT16 formId) {
  for (const auto& [id, page] : LivePages()) {
    if (page.handle == reinterpret_cast<UINT64>(list) && page.formId == formId) return id;
  }
  return 0;
}

std::vector<SetupControlRecord*> ControlsOf(UINT32 pageId) {
  std::vector<SetupControlRecord*> controls;
  UINT32 count = 0;
  if (EFI_ERROR(GetPageControlCount(pageId, &count))) return controls;
  for (UINT32 c = 0; c < count; c++) {
    SetupControlRecord* control = nullptr;
    if (!EFI_ERROR(GetPageControl(pageId, c, &control))) controls.push_back(control);
  }
  return controls;
}

// Destinations of the REF controls of a page, in control order.
std::vector<UINT16> LinksOf(UINT32 pageId) {
  std::vector<UINT16> links;
  for (SetupControlRecord* control : ControlsOf(pageId)) {
    if ((control->ControlType & kControlTypeMask) == kControlRef) links.push_back(control->DestinationPageId);
  }
  return links;
}

// The links on page 0 to pages of the list.
std::vector<UINT16> RootLinksTo(EFI_HII_HANDLE list) {
  std::vector<UINT16> links;
  SetupPageRecord* root = nullptr;
  if (EFI_ERROR(GetPageRecord(0, &root))) return links;
  std::vector<UINT32> seen;
  for (UINT32 c = 0; c < root->ControlCount; c++) {
    UINT32 offset = root->ControlOffsets[c];
    if (std::find(seen.begin(), seen.end(), offset) != seen.end()) continue;
    seen.push_back(offset);
    auto* control = reinterpret_cast<SetupControlRecord*>(ControlBlob + offset);
    if (control->HiiHandle == reinterpret_cast<UINT64>(list) &&
        (control->ControlType & kControlTypeMask) == kControlRef)
      links.push_back(control->DestinationPageId);
  }
  return links;
}

// "DynamicPageCount" as the variable store holds it; all ones when it is missing or not 8 bytes.
UINT64 StoredPageCount() {
  std::optional<hosted::variables::Variable> found =
      hosted::variables::Find(gDynamicPageCountGuid, u"DynamicPageCount");
  UINT64 value = ~0ULL;
  if (found && found->data.size() == sizeof(value)) std::memcpy(&value, found->data.data(), sizeof(value));
  return value;
}

class DynamicPagesTest : public driverboot::DriverTest {
 protected:
  hosted::PlatformOptions PlatformOptions() const override {
    hosted::PlatformOptions options;
    options.stateDir = state_;
    return options;
  }
  void SetUp() override {
    DriverTest::SetUp();
    ui_ = std::make_unique<fakes::FakeFormsUi>();
    Boot([&] {
      ASSERT_EQ(sim::StartDriver("demo").status, EFI_SUCCESS);
      ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
      ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    });
  }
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
  std::unique_ptr<fakes::FakeFormsUi> ui_;
};

TEST_F(DynamicPagesTest, AnAddedFormGetsItsPageAndEveryOtherPageKeepsItsId) {
  Boot([&] {
    const std::map<UINT32, PageView> others = OtherPages();
    ASSERT_FALSE(others.empty());
    const UINT32 main = PageOf(Dynamic(), 1);
    const UINT32 device1 = PageOf(Dynamic(), 2);
    ASSERT_NE(main, 0u);
    ASSERT_NE(device1, 0u);
    const UINT32 pages = GetPageCount();
    const UINT64 counter = DynamicPageCounter;

    ASSERT_EQ(forms::DynamicAddItem(), EFI_SUCCESS);
    // Only queued: the tables are as they were until the loop drains.
    EXPECT_TRUE(PackageNotifyBusy);
    EXPECT_EQ(GetPageCount(), pages);
    EXPECT_EQ(PageOf(Dynamic(), 3), 0u);
    ui_->calls.clear();
    DrainPackageNotifications();
    EXPECT_FALSE(PackageNotifyBusy);
    EXPECT_FALSE(PackageRemovalPending);

    EXPECT_EQ(OtherPages(), others);
    // The item form kept its control count and its id; the main form has one link more, so it
    // moved to the end, and the new item follows it.
    EXPECT_EQ(PageOf(Dynamic(), 2), device1);
    const UINT32 newMain = PageOf(Dynamic(), 1);
    const UINT32 device2 = PageOf(Dynamic(), 3);
    EXPECT_EQ(newMain, pages);
    EXPECT_EQ(device2, pages + 1);
    EXPECT_EQ(GetPageCount(), pages + 2);
    EXPECT_EQ(LinksOf(newMain), (std::vector<UINT16>{static_cast<UINT16>(device1), static_cast<UINT16>(device2)}));
    for (UINT32 id : {newMain, device1, device2}) {
      for (SetupControlRecord* control : ControlsOf(id)) EXPECT_EQ(control->PageId, id);
    }
    SetupPageRecord* page = nullptr;
    ASSERT_EQ(GetPageRecord(device1, &page), EFI_SUCCESS);
    EXPECT_EQ(page->ParentPageId, newMain);
    ASSERT_EQ(GetPageRecord(device2, &page), EFI_SUCCESS);
    EXPECT_EQ(page->ParentPageId, newMain);
    // The main form's old slot holds no live page; page 0 links the formset once, at its new place.
    ASSERT_EQ(GetPageRecord(main, &page), EFI_SUCCESS);
    EXPECT_EQ(page->HiiHandle, kPageHandleNone);
    EXPECT_EQ(RootLinksTo(Dynamic()), std::vector<UINT16>{static_cast<UINT16>(newMain)});

    // The graphical setup built the lists of the list's pages and rebound its elements.
    std::vector<UINT64> built;
    for (const auto& call : ui_->CallsOf(fakes::FakeFormsUi::Op::BuildFormItemList)) built.push_back(call.first);
    std::sort(built.begin(), built.end());
    EXPECT_EQ(built, (std::vector<UINT64>{device1, newMain, device2}));
    EXPECT_EQ(ui_->CallsOf(fakes::FakeFormsUi::Op::RebindFormElements).size(), 1u);
    // A removal and a parse: the counter is where it was.
    EXPECT_EQ(DynamicPageCounter, counter);
    EXPECT_EQ(StoredPageCount(), counter);
  });
}

TEST_F(DynamicPagesTest, TheSameFormsParsedAgainKeepEveryPageId) {
  Boot([&] {
    const UINT32 main = PageOf(Dynamic(), 1);
    ASSERT_EQ(forms::DynamicAddItem(), EFI_SUCCESS);
    DrainPackageNotifications();
    const std::map<UINT32, PageView> grown = LivePages();
    const UINT32 grownPages = GetPageCount();
    ASSERT_NE(PageOf(Dynamic(), 1), main);

    // The driver replaces its package list with the same forms.
    std::vector<uint8_t> list = forms::BuildDynamicPackageList(forms::DynamicItemCount());
    ASSERT_EQ(HiiDatabaseProtocol->UpdatePackageList(HiiDatabaseProtocol, Dynamic(),
                                                     reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data())),
              EFI_SUCCESS);
    DrainPackageNotifications();
    EXPECT_EQ(LivePages(), grown);
    EXPECT_EQ(GetPageCount(), grownPages);
    // The controls are those of the new package, every link and parent where it was.
    UINTN entry = 0;
    while (entry < FormsetPackageCount && FormsetPackageEntries[entry].HiiHandle != reinterpret_cast<UINT64>(Dynamic()))
      entry++;
    ASSERT_LT(entry, FormsetPackageCount);
    const UINT8* package = FormsetPackageEntries[entry].FormPackage;
    ASSERT_NE(package, nullptr);
    for (UINT16 form : {1, 2, 3}) {
      for (SetupControlRecord* control : ControlsOf(PageOf(Dynamic(), form))) {
        EXPECT_GE(control->QuestionOp, package);
        EXPECT_LT(control->QuestionOp, package + HiiPackageLength(package));
      }
    }
    EXPECT_EQ(LinksOf(PageOf(Dynamic(), 1)), (std::vector<UINT16>{static_cast<UINT16>(PageOf(Dynamic(), 2)),
                                                                  static_cast<UINT16>(PageOf(Dynamic(), 3))}));
    EXPECT_EQ(RootLinksTo(Dynamic()), std::vector<UINT16>{static_cast<UINT16>(PageOf(Dynamic(), 1))});
  });
}

TEST_F(DynamicPagesTest, ARemovedListLeavesEmptySlotsAndComesBackAtTheEnd) {
  Boot([&] {
    const std::map<UINT32, PageView> others = OtherPages();
    const UINT32 main = PageOf(Dynamic(), 1);
    const UINT32 pages = GetPageCount();
    const UINT64 counter = DynamicPageCounter;
    ASSERT_GT(counter, 0u);
    EFI_HII_HANDLE old = Dynamic();

    ASSERT_EQ(forms::DynamicRemoveList(), EFI_SUCCESS);
    DrainPackageNotifications();
    SetupPageRecord* page = nullptr;
    ASSERT_EQ(GetPageRecord(main, &page), EFI_SUCCESS);
    EXPECT_EQ(page->HiiHandle, kPageHandleRemoved);  // until the removal ends
    EXPECT_TRUE(PackageRemovalPending);
    EXPECT_EQ(DynamicPageCounter, counter - 1);
    EXPECT_EQ(StoredPageCount(), counter - 1);

    ASSERT_EQ(forms::DynamicAddList(), EFI_SUCCESS);
    ASSERT_NE(Dynamic(), old);
    DrainPackageNotifications();
    ASSERT_EQ(GetPageRecord(main, &page), EFI_SUCCESS);
    EXPECT_EQ(page->HiiHandle, kPageHandleNone);
    EXPECT_FALSE(PackageRemovalPending);
    EXPECT_EQ(OtherPages(), others);
    EXPECT_EQ(PageOf(Dynamic(), 1), pages);
    EXPECT_EQ(PageOf(Dynamic(), 2), pages + 1);
    EXPECT_EQ(DynamicPageCounter, counter);
    EXPECT_EQ(StoredPageCount(), counter);
  });
}

TEST_F(DynamicPagesTest, DynamicPageCountNeverGoesBelowZero) {
  Boot([&] {
    UINT64 last = DynamicPageCounter;
    EXPECT_EQ(StoredPageCount(), last);
    // Every list goes, also those whose parse did not count (a precompiled or a health formset).
    for (forms::Driver driver : forms::kAllDrivers) {
      EFI_HII_HANDLE handle = forms::HiiHandle(driver);
      ASSERT_EQ(HiiDatabaseProtocol->RemovePackageList(HiiDatabaseProtocol, handle), EFI_SUCCESS);
      DrainPackageNotifications();
      UINT64 stored = StoredPageCount();
      EXPECT_LE(stored, last);
      EXPECT_EQ(stored, DynamicPageCounter);
      last = stored;
    }
    EXPECT_EQ(last, 0u);
    EXPECT_TRUE(LivePages().empty());
  });
}

TEST_F(DynamicPagesTest, NotificationsDuringADriverCallbackAreAppliedAfterIt) {
  Boot([&] {
    const UINT32 pages = GetPageCount();
    const UINT8* table = SetupData.PageTable;
    // The engine calls the driver's callback as it calls every driver callback.
    const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = forms::ConfigAccess(forms::Driver::Dynamic);
    ASSERT_NE(access, nullptr);
    BOOLEAN wasSet = EnterExternalCall();
    DriverCallbackFlag = 1;
    EFI_IFR_TYPE_VALUE value{};
    EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
    ASSERT_EQ(access->Callback(access, EFI_BROWSER_ACTION_CHANGED, forms::kDynamicAddItem, EFI_IFR_TYPE_ACTION, &value,
                               &request),
              EFI_SUCCESS);
    // A loop that tried to drain now, with the text application's guard up, leaves the queue.
    PackageDrainGuard = TRUE;
    DrainPackageNotifications();
    PackageDrainGuard = FALSE;
    DriverCallbackFlag = 0;
    RestoreInCallbackFlag(wasSet);
    EXPECT_TRUE(PackageNotifyBusy);
    ASSERT_NE(PackageNotifyQueue, nullptr);
    EXPECT_EQ(PackageNotifyQueue->Count, 2u);
    // The end of the callback completes nothing yet: the change is only queued.
    EXPECT_EQ(FinishFormsUpdate(), EFI_SUCCESS);
    EXPECT_EQ(SetupData.PageTable, table);
    EXPECT_EQ(GetPageCount(), pages);

    DrainPackageNotifications();
    EXPECT_NE(PageOf(Dynamic(), 3), 0u);
    EXPECT_EQ(PackageNotifyQueue->Count, 0u);
  });
}

TEST_F(DynamicPagesTest, TheShownPageFollowsItsFormOrFallsBackToTheExternalFormsets) {
  Boot([&] {
    const UINT32 device1 = PageOf(Dynamic(), 2);
    ExternalFormsetsPageId = 1;
    CurrentPageId = device1;
    std::vector<uint8_t> list = forms::BuildDynamicPackageList(forms::DynamicItemCount());
    ASSERT_EQ(HiiDatabaseProtocol->UpdatePackageList(HiiDatabaseProtocol, Dynamic(),
                                                     reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data())),
              EFI_SUCCESS);
    ui_->calls.clear();
    DrainPackageNotifications();
    std::vector<fakes::FakeFormsUi::Call> switches = ui_->CallsOf(fakes::FakeFormsUi::Op::SwitchToForm);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].first, device1);

    // The list goes for good: when the removal ends, the setup shows the external formsets.
    ASSERT_EQ(forms::DynamicRemoveList(), EFI_SUCCESS);
    ui_->calls.clear();
    DrainPackageNotifications();
    EXPECT_TRUE(ui_->CallsOf(fakes::FakeFormsUi::Op::SwitchToForm).empty());
    EXPECT_EQ(FinishFormsUpdate(), EFI_SUCCESS);
    switches = ui_->CallsOf(fakes::FakeFormsUi::Op::SwitchToForm);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].first, 1u);
  });
}

TEST_F(DynamicPagesTest, AFullParseSupersedesWhatWasQueued) {
  Boot([&] {
    ASSERT_EQ(forms::DynamicRemoveList(), EFI_SUCCESS);
    ASSERT_EQ(forms::DynamicAddList(), EFI_SUCCESS);
    ASSERT_EQ(forms::DynamicAddItem(), EFI_SUCCESS);
    ASSERT_TRUE(PackageNotifyBusy);
    // The setup starts again before the loop drained: the parse reads the lists as they are now.
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    EXPECT_FALSE(PackageNotifyBusy);
    const std::map<UINT32, PageView> pages = LivePages();
    const UINT32 count = GetPageCount();
    const UINTN lists = FormsetPackageCount;
    DrainPackageNotifications();
    EXPECT_EQ(LivePages(), pages);
    EXPECT_EQ(GetPageCount(), count);
    EXPECT_EQ(FormsetPackageCount, lists);
    EXPECT_NE(PageOf(Dynamic(), 3), 0u);
  });
}

// A list added while the system runs whose first new variable has a question with a default: the
// variable's cached value is that default, as for every new variable after it.
TEST_F(DynamicPagesTest, TheFirstNewVariableOfAnAddedListTakesItsDefaults) {
  constexpr EFI_GUID kStore = {0x5A0C3E71, 0x2B64, 0x4D0F, {0x9E, 0x11, 0x72, 0x3A, 0x40, 0xC8, 0x15, 0x6B}};
  constexpr EFI_GUID kVendor = {0x5A0C3E71, 0x2B64, 0x4D0F, {0x9E, 0x11, 0x72, 0x3A, 0x40, 0xC8, 0x15, 0x6C}};
  fakes::FakeConfigAccess driver(kStore, u"AddOn", fakes::FakeConfigAccess::Store::Buffer, kVendor);
  driver.buffer.assign(4, 0xAA);
  Boot([&] {
    ASSERT_EQ(driver.Install(), EFI_SUCCESS);
    // The formset is the board's setup formset's kin: its "Setup" variable is there already, so
    // "AddOn" is the first variable the parse adds.
    tools::IfrBuilder ifr;
    ifr.FormSet(gSetupVariableGuid, 2, 3, {gEfiHiiPlatformSetupFormsetGuid});
    ifr.VarStore(kStore, 1, 4, "AddOn");
    ifr.Form(0x4000, 2);
    ifr.Numeric({.prompt = 4, .help = 3, .questionId = 0x4001, .varStoreId = 1, .varStoreInfo = 1},
                EFI_IFR_NUMERIC_SIZE_1, 0, 100, 1, true);
    ifr.Default(EFI_HII_DEFAULT_CLASS_STANDARD, tools::IfrValue::U8(7));
    ifr.End();  // numeric
    ifr.End();  // form
    ifr.End();  // formset
    tools::StringPackageBuilder en("en-US");
    en.Set(1, u"English").Set(2, u"Add-on").Set(3, u"").Set(4, u"Level");
    tools::Bytes list = tools::PackageListBuilder(kVendor).Add(ifr.FormsPackage()).Add(en.Package()).Build();
    const UINT32 before = GetVariableCount();
    EFI_HII_HANDLE handle = nullptr;
    ASSERT_EQ(
        HiiDatabaseProtocol->NewPackageList(
            HiiDatabaseProtocol, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), driver.Handle(), &handle),
        EFI_SUCCESS);
    DrainPackageNotifications();
    ASSERT_EQ(GetVariableCount(), before + 1);
    const SetupVariableRecord* record = GetVariableRecord(before);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::u16string(record->Name), u"AddOn");
    UINT8 value[4] = {};
    ASSERT_EQ(AccessCachedBytes(kCacheRead, VariableCache, before, 0, 4, value), EFI_SUCCESS);
    EXPECT_EQ(value[0], 0xAA);  // read from the driver
    EXPECT_EQ(value[1], 7);     // the question's standard default
    EXPECT_NE(PageOf(handle, 0x4000), 0u);
    driver.Uninstall();
  });
}

}  // namespace
