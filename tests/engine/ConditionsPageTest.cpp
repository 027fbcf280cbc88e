// Conditions, checks and defaults of whole pages in a booted model: a package list in the HII
// database, the full parse and the value cache over an EFI varstore. Computed defaults change only
// their questions' bytes, the checks of a hidden question do not block, and the condition states
// of a big nested page are those its nesting gives.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"
#include "engine/values/VariableCache.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakePostManager.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/SetupDataBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"

namespace {

constexpr EFI_GUID kFormSet = {0x5EED0131, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_VARSTORE_ID kStore = 1;
const CHAR16 kStoreName[] = u"PageStore";
constexpr UINT32 kStoreAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class ConditionsPageTest : public driverboot::DriverTest {
 protected:
  static tools::IfrQuestion Q(EFI_QUESTION_ID id, UINT16 offset) {
    return {.prompt = 1, .help = 1, .questionId = id, .varStoreId = kStore, .varStoreInfo = offset};
  }
  // A formset of the setup class whose questions live in the EFI variable "PageStore".
  static tools::IfrBuilder Formset(UINT16 storeSize) {
    tools::IfrBuilder ifr;
    ifr.FormSet(kFormSet, 1, 1, {gEfiHiiPlatformSetupFormsetGuid});
    ifr.VarStoreEfi(kStore, kFormSet, kStoreAttributes, storeSize, "PageStore");
    return ifr;
  }

  // The driver's own variable table as its setup data, in the buffer a section read would give,
  // so that the formset's variables get indexes after the engine's fixed ones.
  static void LoadEngineSetupData() {
    std::ifstream in(FWSETUP_SOURCE_DIR "/engine/model/setupdata/Variables.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tools::SetupDataDescription description;
    std::string error;
    ASSERT_TRUE(tools::ParseSetupDataDescription(text, &description, &error)) << error;
    tools::Bytes data = tools::BuildSetupData(description);
    auto* section = static_cast<UINT8*>(AllocateBuffer(sizeof(EFI_GUID) + data.size()));
    std::memcpy(section + sizeof(EFI_GUID), data.data(), data.size());
    SetupData.Start = section + sizeof(EFI_GUID);
    SetupData.Size = data.size();
    ASSERT_EQ(ParseSetupDataHeader(), EFI_SUCCESS);
  }

  // Stores the variable, publishes the package list with its strings, parses every package and
  // fills the value cache from the variable.
  void Boot(const tools::IfrBuilder& ifr, const std::vector<UINT8>& stored,
            const std::vector<std::pair<EFI_STRING_ID, std::u16string>>& strings = {}) {
    ASSERT_NO_FATAL_FAILURE(LoadEngineSetupData());
    ASSERT_EQ(
        EngineServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(kStoreName), const_cast<EFI_GUID*>(&kFormSet),
                                                    kStoreAttributes, stored.size(), const_cast<UINT8*>(stored.data())),
        EFI_SUCCESS);
    char language[] = "en-US";
    ASSERT_EQ(EngineServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(u"PlatformLang"),
                                                          const_cast<EFI_GUID*>(&gEfiGlobalVariableGuid),
                                                          kStoreAttributes, sizeof(language), language),
              EFI_SUCCESS);
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    tools::StringPackageBuilder en("en-US");
    en.Set(1, u"Question");
    for (const auto& [id, text] : strings) en.Set(id, text);
    tools::Bytes list = tools::PackageListBuilder(kFormSet).Add(ifr.FormsPackage()).Add(en.Package()).Build();
    ASSERT_EQ(
        HiiDatabaseProtocol->NewPackageList(
            HiiDatabaseProtocol, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &list_),
        EFI_SUCCESS);
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    page_ = GetPageCount() - 1;  // the form: the live formset's page comes last
    ASSERT_EQ(GetPageControlCount(page_, &count_), EFI_SUCCESS);
  }

  SetupControlRecord* Control(UINT32 index) {
    SetupControlRecord* control = nullptr;
    EXPECT_EQ(GetPageControl(page_, index, &control), EFI_SUCCESS);
    return control;
  }
  // The cached bytes of the questions' variable.
  std::vector<UINT8> Stored() {
    UINT32 index = Control(0)->VariableIndex;
    const VariableCacheEntry& entry = VariableCache[index];
    return std::vector<UINT8>(entry.Buffer, entry.Buffer + entry.Size);
  }

  EFI_HII_HANDLE list_ = nullptr;
  UINT32 page_ = 0;
  UINT32 count_ = 0;
};

// Arithmetic, QUESTION_REF, THIS and TO_UINT give 64-bit values; each question keeps its width.
TEST_F(ConditionsPageTest, ComputedDefaultsChangeOnlyTheirQuestionsBytes) {
  tools::IfrBuilder ifr = Formset(16);
  ifr.Form(1, 1);
  ifr.Numeric(Q(0x10, 0), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1, true);  // byte 0: question 0x12 + 1
  ifr.DefaultExpression(0).Value().QuestionRef1(0x12).Uint8(1).Add().End().End().End();
  ifr.Numeric(Q(0x11, 1), EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1, true);  // bytes 1-2: 3 + 4
  ifr.DefaultExpression(0).Value().Uint16(3).Uint16(4).Add().End().End().End();
  ifr.Numeric(Q(0x12, 3), EFI_IFR_NUMERIC_SIZE_4, 0, 0xFFFFFFFF, 1);  // bytes 3-6: no default
  ifr.Checkbox(Q(0x13, 7), 0, true);                                  // byte 7: TO_UINT of TRUE
  ifr.DefaultExpression(0).Value().True().ToUint().End().End().End();
  ifr.Numeric(Q(0x14, 8), EFI_IFR_NUMERIC_SIZE_4, 0, 0xFFFFFFFF, 1, true);  // bytes 8-11: THIS + 1
  ifr.DefaultExpression(0).Value().This().Uint8(1).Add().End().End().End();
  ifr.End().End();  // bytes 12-15 belong to no question
  std::vector<UINT8> stored(16, 0xA5);
  const UINT8 neighbour[] = {0x44, 0x33, 0x22, 0x11};
  std::memcpy(stored.data() + 3, neighbour, sizeof(neighbour));
  Boot(ifr, stored);
  ASSERT_EQ(count_, 5u);
  ASSERT_EQ(Stored(), stored);

  ASSERT_EQ(LoadPageDefaults(Control(0), 0), EFI_SUCCESS);
  std::vector<UINT8> expected = {0x45, 0x07, 0x00, 0x44, 0x33, 0x22, 0x11, 0x01,
                                 0xA6, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  EXPECT_EQ(Stored(), expected);
  UINT8 value[22];
  EXPECT_EQ(EvaluateDefaultExpression(Control(0), value), 1u) << "the width of the 1-byte question";
  EXPECT_EQ(EvaluateDefaultExpression(Control(1), value), 2u);
  EXPECT_EQ(value[0], 7);
}

// A check of a question the user cannot see cannot be answered, so only a grayed-out or active
// question's check blocks; the boxes show the first blocking check's own text.
TEST_F(ConditionsPageTest, ChecksOfASuppressedQuestionDoNotBlock) {
  enum : EFI_STRING_ID { kHiddenWrong = 20, kHiddenNoSubmit, kGrayWrong, kGrayNoSubmit, kShownWrong, kShownNoSubmit };
  auto question = [](tools::IfrBuilder& b, EFI_QUESTION_ID id, EFI_STRING_ID wrong, EFI_STRING_ID noSubmit) {
    b.Numeric(Q(id, static_cast<UINT16>(id - 0x20)), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1, true);
    b.InconsistentIf(wrong).True().End().NoSubmitIf(noSubmit).True().End().End();
  };
  struct Case {
    const char* name;
    bool gray, shown;                       // which questions follow the hidden one
    std::u16string inconsistent, noSubmit;  // the texts of the boxes, empty for none
  } cases[] = {
      {"only a hidden question's checks fail", false, false, u"", u""},
      {"a grayed-out question's checks still block", true, false, u"gray wrong", u"gray no submit"},
      {"an active question's checks block", false, true, u"shown wrong", u"shown no submit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools::IfrBuilder ifr = Formset(4);
    ifr.Form(1, 1);
    ifr.SuppressIf().True();
    question(ifr, 0x20, kHiddenWrong, kHiddenNoSubmit);
    ifr.End();
    if (c.gray) {
      ifr.GrayOutIf().True();
      question(ifr, 0x21, kGrayWrong, kGrayNoSubmit);
      ifr.End();
    }
    if (c.shown) {
      ifr.SuppressIf().False();
      question(ifr, 0x22, kShownWrong, kShownNoSubmit);
      ifr.End();
    }
    ifr.End().End();
    Boot(ifr, std::vector<UINT8>(4, 0),
         {{kHiddenWrong, u"hidden wrong"},
          {kHiddenNoSubmit, u"hidden no submit"},
          {kGrayWrong, u"gray wrong"},
          {kGrayNoSubmit, u"gray no submit"},
          {kShownWrong, u"shown wrong"},
          {kShownNoSubmit, u"shown no submit"}});
    {
      fakes::FakePostManager post;
      ASSERT_EQ(post.Install(), EFI_SUCCESS);
      EXPECT_EQ(CheckInconsistentIf(page_), c.inconsistent.empty() ? FALSE : TRUE);
      EXPECT_EQ(CheckNoSubmitIf(), c.noSubmit.empty() ? FALSE : TRUE);
      std::vector<std::u16string> texts;
      for (const auto& box : post.BoxesOf(4)) texts.push_back(box.text);
      std::vector<std::u16string> expected;
      if (!c.inconsistent.empty()) expected.push_back(c.inconsistent);
      if (!c.noSubmit.empty()) expected.push_back(c.noSubmit);
      EXPECT_EQ(texts, expected);
      post.Uninstall();
    }
    TearDown();
    SetUp();
  }
}

// A page of thousands of controls nested in conditions, subtitles and a formset-level condition:
// every control's state is what the conditions around it say (a true SUPPRESS_IF or DISABLE_IF
// hides it, else a true GRAY_OUT_IF grays it out), and asking again gives the same.
TEST_F(ConditionsPageTest, StatesOfABigNestedPageFollowTheirNesting) {
  constexpr UINT16 kSwitches = 8;  // questions 0x100.. at bytes 0.., conditions compare them
  constexpr size_t kControls = 3000;
  std::vector<UINT8> stored(kSwitches, 0);
  for (UINT16 i = 0; i < kSwitches; i++) stored[i] = static_cast<UINT8>(i % 3);

  std::mt19937 random(131);
  tools::IfrBuilder ifr = Formset(kSwitches);
  std::vector<UINT8> expected;  // per control, in page order
  struct Scope {
    bool hides, grays;
  };
  std::vector<Scope> open = {{false, false}};  // the formset-level SUPPRESS_IF FALSE around the form
  ifr.SuppressIf().False();
  ifr.Form(1, 1);
  auto level = [&] {
    const Scope& s = open.back();
    return s.hides ? kConditionSuppressed : (s.grays ? kConditionGrayedOut : kConditionActive);
  };
  for (UINT16 i = 0; i < kSwitches; i++) {
    ifr.Numeric(Q(static_cast<EFI_QUESTION_ID>(0x100 + i), i), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1);
    expected.push_back(level());
  }
  EFI_QUESTION_ID next = 0x200;
  while (expected.size() < kControls || open.size() > 1) {
    unsigned pick = random() % 10;
    if (expected.size() >= kControls || (open.size() > 6 && pick < 5) || (open.size() > 1 && pick == 0)) {
      ifr.End();
      open.pop_back();
    } else if (pick < 4) {
      // A condition: a constant, or a comparison with a switch's stored value.
      static const UINT8 kinds[] = {EFI_IFR_SUPPRESS_IF_OP, EFI_IFR_GRAY_OUT_IF_OP, EFI_IFR_DISABLE_IF_OP};
      UINT8 kind = kinds[random() % 3];
      if (kind == EFI_IFR_SUPPRESS_IF_OP) ifr.SuppressIf();
      if (kind == EFI_IFR_GRAY_OUT_IF_OP) ifr.GrayOutIf();
      if (kind == EFI_IFR_DISABLE_IF_OP) ifr.DisableIf();
      bool truth = false;
      if (random() % 2 == 0) {
        truth = random() % 4 == 0;
        truth ? ifr.True() : ifr.False();
      } else {
        UINT16 which = static_cast<UINT16>(random() % kSwitches);
        UINT16 value = static_cast<UINT16>(random() % 3);
        ifr.EqIdVal(static_cast<EFI_QUESTION_ID>(0x100 + which), value);
        truth = stored[which] == value;
      }
      Scope s = open.back();
      if (truth && kind == EFI_IFR_GRAY_OUT_IF_OP) s.grays = true;
      if (truth && kind != EFI_IFR_GRAY_OUT_IF_OP) s.hides = true;
      open.push_back(s);
    } else if (pick == 4) {
      ifr.Subtitle(1, 1, 0, true);  // the statements under it belong to the page
      expected.push_back(level());
      open.push_back(open.back());
    } else if (pick < 7) {
      ifr.Text(1, 1, 1);
      expected.push_back(level());
    } else {
      ifr.Checkbox(Q(next++, 0), 0, true).Default(0, tools::IfrValue::U8(1)).End();
      expected.push_back(level());
    }
  }
  ifr.End().End().End();
  Boot(ifr, stored);
  ASSERT_EQ(count_, expected.size());
  for (int pass = 0; pass < 2; pass++) {
    size_t wrong = 0;
    for (UINT32 c = 0; c < count_; c++) {
      UINT8 state = GetControlConditionState(Control(c));
      if (state != expected[c] && wrong++ < 5) ADD_FAILURE() << "control " << c << ": " << int(state);
    }
    EXPECT_EQ(wrong, 0u) << "pass " << pass;
  }
}

}  // namespace
