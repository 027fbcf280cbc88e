// The full parse of the demo board's form packages through the hosted platform: precompiled pages
// when the board's package still has its recorded length, a live parse when it has not, the same
// tables from a second parse, and the board's "Setup" variable bound to its package list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "board/forms/FormDrivers.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/model/FormsetPackages.h"
#include "engine/model/PackageNotify.h"
#include "engine/model/SetupData.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakePostManager.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/SetupDataPrecompile.h"
#include "uefi/Guids.h"

namespace {

namespace forms = board::forms;

constexpr EFI_GUID kBuiltInFormset = {0x2C61A4E9, 0x7D03, 0x4B58, {0xA1, 0x9F, 0x6E, 0x30, 0xC2, 0x5B, 0x84, 0x17}};

struct PageSummary {
  UINT64 handle;
  UINT16 formId;
  UINT16 parent;
  UINT32 flags;
  UINT32 controls;
  bool operator==(const PageSummary&) const = default;
};

std::vector<PageSummary> Pages() {
  std::vector<PageSummary> out;
  for (UINT32 i = 0; i < GetPageCount(); i++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(i, &page))) continue;
    out.push_back({page->HiiHandle, page->FormId, page->ParentPageId, page->Flags, page->ControlCount});
  }
  return out;
}

class InitialParseTest : public driverboot::DriverTest {
 protected:
  // The setup data the build makes, with the board's main form package precompiled.
  static tools::Bytes PrecompiledSetupData(int lengthSkew) {
    std::ifstream in(FWSETUP_SOURCE_DIR "/engine/model/setupdata/Variables.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tools::SetupDataDescription description;
    std::string error;
    EXPECT_TRUE(tools::ParseSetupDataDescription(text, &description, &error)) << error;
    description.formsetGuid = kBuiltInFormset;
    description.formsets.push_back({.guid = kBuiltInFormset});
    EXPECT_TRUE(tools::PrecompileFormPackage(forms::BuildSetupFormsPackage(), &description, &error)) << error;
    for (size_t k = 1; k < description.formsets.size(); k++) {
      if (description.formsets[k].packageLength != 0) description.formsets[k].packageLength += lengthSkew;
    }
    return tools::BuildSetupData(description);
  }

  // Starts the demo board's driver, then puts the given setup data in place of the build's.
  void StartWith(const tools::Bytes& data) {
    hosted::RunBoot([&] { start_ = sim::StartDriver("demo"); });
    ASSERT_EQ(start_.status, EFI_SUCCESS);
    ASSERT_NE(driverboot::PlaceSetupData(data), nullptr);
    ASSERT_EQ(ParseSetupDataHeader(), EFI_SUCCESS);
    staticPages_ = GetPageCount();
  }

  EFI_STATUS Parse() {
    EFI_STATUS status = EFI_NOT_STARTED;
    hosted::RunBoot([&] { status = ParseAllFormPackages(); });
    return status;
  }

  // Page ids of the board's main formset's pages with that form id.
  std::vector<UINT32> PagesOfSetupForm(UINT16 formId) {
    std::vector<UINT32> ids;
    auto handle = reinterpret_cast<UINT64>(forms::HiiHandle(forms::Driver::Setup));
    for (UINT32 i = 1; i < GetPageCount(); i++) {
      SetupPageRecord* page = nullptr;
      if (!EFI_ERROR(GetPageRecord(i, &page)) && page->FormId == formId && page->HiiHandle == handle) ids.push_back(i);
    }
    return ids;
  }

  sim::DriverStart start_;
  UINT32 staticPages_ = 0;
};

TEST_F(InitialParseTest, MatchingPackageUsesThePrecompiledPagesInPlace) {
  tools::Bytes data = PrecompiledSetupData(0);
  ASSERT_NO_FATAL_FAILURE(StartWith(data));
  ASSERT_GT(staticPages_, 1u);
  ASSERT_EQ(Parse(), EFI_SUCCESS);

  // The main form is found at a static page position, bound to the board's list.
  std::vector<UINT32> main = PagesOfSetupForm(forms::kFormMain);
  ASSERT_EQ(main.size(), 1u);
  EXPECT_LT(main[0], staticPages_);
  // Only the other drivers' lists were parsed live.
  UINTN others = 0;
  for (UINTN i = 0; i + 1 < FormsetPackageCount; i++) {
    if (FormsetPackageEntries[i].FormPackage != nullptr &&
        FormsetPackageEntries[i].HiiHandle != reinterpret_cast<UINT64>(forms::HiiHandle(forms::Driver::Setup))) {
      others++;
    }
  }
  EXPECT_LE(DynamicPageCounter, others);
  // Page 0 links the eight root forms: a REF control per root link. The root page itself has no
  // package list (handle 0), so its controls are read through its offsets.
  UINT32 refs = 0;
  SetupPageRecord* root = nullptr;
  ASSERT_EQ(GetPageRecord(0, &root), EFI_SUCCESS);
  for (UINT32 c = 0; c < root->ControlCount; c++) {
    ASSERT_LT(root->ControlOffsets[c], ControlBlobUsed);
    auto* control = reinterpret_cast<SetupControlRecord*>(ControlBlob + root->ControlOffsets[c]);
    if ((control->ControlType & kControlTypeMask) == kControlRef && control->DestinationPageId != kNoDestinationPage &&
        control->DestinationPageId < staticPages_ && control->QuestionOp != nullptr) {
      refs++;
    }
  }
  EXPECT_GE(refs, 8u);
}

TEST_F(InitialParseTest, ChangedPackageLengthParsesLiveAfterThePlaceholders) {
  ASSERT_NO_FATAL_FAILURE(StartWith(PrecompiledSetupData(1)));
  ASSERT_EQ(Parse(), EFI_SUCCESS);

  for (UINT32 i = 1; i < staticPages_; i++) {
    SetupPageRecord* page = nullptr;
    ASSERT_EQ(GetPageRecord(i, &page), EFI_SUCCESS);
    EXPECT_EQ(page->HiiHandle, kPageHandleNone) << "static page " << i;
  }
  std::vector<UINT32> main = PagesOfSetupForm(forms::kFormMain);
  ASSERT_EQ(main.size(), 1u);
  EXPECT_GE(main[0], staticPages_);
  EXPECT_GE(DynamicPageCounter, 1u);
}

TEST_F(InitialParseTest, SecondParseBuildsTheSameTables) {
  ASSERT_NO_FATAL_FAILURE(StartWith(PrecompiledSetupData(0)));
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  std::vector<PageSummary> first = Pages();
  UINT32 variables = GetVariableCount();
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  EXPECT_EQ(Pages(), first);
  EXPECT_EQ(GetVariableCount(), variables);
}

TEST_F(InitialParseTest, SetupVariableIsBoundAndReadThroughItsConfigAccess) {
  ASSERT_NO_FATAL_FAILURE(StartWith(PrecompiledSetupData(0)));
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  SetupVariableRecord* setup = GetVariableRecord(kVarSetupRecord);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->HiiHandle, reinterpret_cast<UINT64>(forms::HiiHandle(forms::Driver::Setup)));

  UINTN size = 0;
  UINT8* value = nullptr;
  hosted::RunBoot([&] { value = ReadVariableByIndex(kVarSetupRecord, &size); });
  ASSERT_NE(value, nullptr);
  std::vector<uint8_t> defaults = forms::SetupStandardDefaults();
  ASSERT_EQ(size, defaults.size());
  EXPECT_EQ(std::memcmp(value, defaults.data(), size), 0);
  FreePoolAndClear(&value);
}

// Another driver's package list: a formset of its own GUID with a varstore and one question on it,
// so that each list adds variable records.
EFI_HII_HANDLE AddVarstoreFormset(UINT32 n) {
  const EFI_GUID guid = {0x5A170000u + n, 0x3C1D, 0x4E2F, {0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07}};
  tools::IfrBuilder ifr;
  ifr.FormSet(guid, 1, 2, {gEfiHiiPlatformSetupFormsetGuid}).VarStore(guid, 1, 4, "Data").Form(1, 3);
  ifr.Numeric({.prompt = 4, .help = 5, .questionId = 1, .varStoreId = 1}, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1);
  ifr.End().End();
  tools::Bytes list = tools::PackageListBuilder(guid).Add(ifr.FormsPackage()).Build();
  EFI_HII_HANDLE handle = nullptr;
  EXPECT_EQ(
      HiiDatabaseProtocol->NewPackageList(
          HiiDatabaseProtocol, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle),
      EFI_SUCCESS);
  return handle;
}

// Past the limit of the variable table every new record is reported, to the user in an information
// box or, without a post manager, on the console; the parse goes on and keeps every record and page.
class VariableLimitTest : public InitialParseTest {
 protected:
  static constexpr char16_t kMessage[] = u"Reached KRO Maximum supported variables";

  void ParsePastTheLimit(bool withPostManager) {
    ASSERT_NO_FATAL_FAILURE(StartWith(PrecompiledSetupData(0)));
    fakes::FakePostManager post;
    if (withPostManager) { ASSERT_EQ(post.Install(), EFI_SUCCESS); }
    std::vector<EFI_HII_HANDLE> lists;
    hosted::RunBoot([&] {
      ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
      for (UINT32 n = 0; n < 160; n++) lists.push_back(AddVarstoreFormset(n));
      // Without a post manager at all: the driver's own is taken away too.
      VOID* own = nullptr;
      EFI_HANDLE handle = nullptr;
      UINTN size = sizeof handle;
      if (!withPostManager &&
          !EFI_ERROR(PlatformServices.BootServices->LocateHandle(ByProtocol, &gPostManagerProtocolGuid, nullptr, &size,
                                                                 &handle)) &&
          !EFI_ERROR(PlatformServices.BootServices->HandleProtocol(handle, &gPostManagerProtocolGuid, &own))) {
        PlatformServices.BootServices->UninstallProtocolInterface(handle, &gPostManagerProtocolGuid, own);
      }
    });
    hosted::console::ClearTextCalls();
    ASSERT_EQ(Parse(), EFI_SUCCESS);

    // The caller's tables hold every record and every formset's page.
    const UINT32 count = GetVariableCount();
    ASSERT_GT(count, kMaxSupportedVariables);
    reports_ = count - (kMaxSupportedVariables - 1);
    size_t pages = 0;
    for (UINT32 i = 0; i < GetPageCount(); i++) {
      SetupPageRecord* page = nullptr;
      if (EFI_ERROR(GetPageRecord(i, &page))) continue;
      pages += std::find(lists.begin(), lists.end(), reinterpret_cast<EFI_HII_HANDLE>(page->HiiHandle)) != lists.end();
    }
    EXPECT_EQ(pages, lists.size());
    const SetupVariableRecord* last = GetVariableRecord(count - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->HiiHandle, reinterpret_cast<UINT64>(lists.back()));
    EXPECT_EQ(std::u16string(last->Name), u"Data");

    if (withPostManager) {
      boxes_ = post.BoxesOf(11);
      post.Uninstall();
    }
  }

  size_t reports_ = 0;
  std::vector<fakes::FakePostManager::Box> boxes_;
};

TEST_F(VariableLimitTest, EveryVariableFromTheLimitOnShowsAnInformationBox) {
  ASSERT_NO_FATAL_FAILURE(ParsePastTheLimit(true));
  ASSERT_EQ(boxes_.size(), reports_);
  for (const auto& box : boxes_) {
    EXPECT_EQ(box.title, u" Unrecoverable Error");
    EXPECT_EQ(box.text, kMessage);
    EXPECT_EQ(box.timeoutSeconds, 20u);
  }
}

TEST_F(VariableLimitTest, WithoutAPostManagerTheLimitIsWrittenOnTheConsole) {
  ASSERT_NO_FATAL_FAILURE(ParsePastTheLimit(false));
  std::vector<std::string> calls = hosted::console::TextCalls();
  ASSERT_EQ(calls.size(), hosted::console::TextCallCount()) << "the console's ring lost calls";
  size_t written = 0;
  for (const std::string& call : calls) {
    written += call == "OutputString \"Reached KRO Maximum supported variables\"";
  }
  EXPECT_EQ(written, reports_);
  EXPECT_NE(hosted::console::TextGridString().find("Reached KRO Maximum supported variables"), std::string::npos);
}

}  // namespace
