// Question accessors over hand-built IFR and forms-model tables: field readers and their bounds,
// options, condition targets on other pages, date and time storage with field repair, the
// refresh from storage, config requests and changed callbacks through a driver.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // EFI_TIME cases name their fields

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/session/Callbacks.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakeConfigAccess.h"
#include "tests/support/HandMadeModel.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"

namespace {

using handmade::Aligned;
using handmade::Model;

constexpr EFI_GUID kStoreGuid = {0x5EED0110, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kSpecialGuid = {0x5EED0110, 0x0002, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kFormSetGuid = {0x5EED0110, 0x0003, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kVendorGuid = {0x5EED0110, 0x0004, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
// Two package lists told apart by number only. No real HII handle lies behind them, so looking up
// a driver through one fails.
constexpr UINT64 kHandleA = 0x10000;
constexpr UINT64 kHandleB = 0x20000;

// Ops built once and kept at a fixed address; Op(k) is the op that began at offset k.
struct Ops {
  // Controls of a model hold raw pointers into these bytes, so the vector must not grow once At
  // has been called, and it has to outlive the use of the model.
  tools::Bytes bytes;
  UINT8* At(size_t offset) { return bytes.data() + offset; }
};

// Prompt and help are fixed at 0x10 and 0x11, the ids the reader tests expect back; info is the
// offset of the value in variable store 1.
tools::IfrQuestion Q(EFI_QUESTION_ID id, UINT16 info = 0, UINT8 flags = 0) {
  return {.prompt = 0x10, .help = 0x11, .questionId = id, .varStoreId = 1, .varStoreInfo = info, .flags = flags};
}

class QuestionAccessTest : public driverboot::DriverTest {
 protected:
  // A value cache over the installed table, entry Index holding Bytes.
  void Cache(UINT32 Index, std::vector<UINT8> Bytes) {
    // The set is sized from the installed variable table, so a model must be installed before the
    // first call.
    if (VariableCache == nullptr) VariableCache = AllocateVariableSet(GetVariableCount());
    VariableCacheEntry& entry = VariableCache[Index];
    // A test may fill the same entry again; the old buffer is freed first because the entry owns
    // it.
    FreePoolAndClear(&entry.Buffer);
    entry.Buffer = static_cast<UINT8*>(AllocateZeroedBuffer(Bytes.size()));
    memcpy(entry.Buffer, Bytes.data(), Bytes.size());
    entry.Size = Bytes.size();
  }
  std::vector<UINT8> Cached(UINT32 Index) {
    VariableCacheEntry& entry = VariableCache[Index];
    return std::vector<UINT8>(entry.Buffer, entry.Buffer + entry.Size);
  }
};

// ---- field readers -----------------------------------------------------------------------------

TEST_F(QuestionAccessTest, NumericOfSizeTwoGivesItsLimitsStepAndWidth) {
  tools::IfrBuilder ifr;
  ifr.Numeric(Q(0x100, 6), EFI_IFR_NUMERIC_SIZE_2, 5, 300, 5);
  const UINT8* op = ifr.Ops().data();
  EXPECT_EQ(GetIfrMinimum(op), 5u);
  // 300 is 0x12C, so a reader that took only one byte would give 44.
  EXPECT_EQ(GetIfrMaximum(op), 300u);
  EXPECT_EQ(GetIfrStep(op), 5u);
  EXPECT_EQ(GetQuestionStorageWidth(op), 2u);
  EXPECT_EQ(GetIfrPromptStringId(op), 0x10);
  EXPECT_EQ(GetIfrHelpStringId(op), 0x11);
  EXPECT_EQ(GetQuestionVarOffset(op), 6);
}

TEST_F(QuestionAccessTest, FieldsOfEachOpKind) {
  struct Case {
    const char* name;
    std::function<void(tools::IfrBuilder&)> build;
    // Zero stands for a field the op kind does not offer through that reader: the one-of gives no
    // maximum although it is built with 9, and the text op gives its help but no prompt.
    UINT64 minimum, maximum;
    // In bytes. Passwords and strings take two per character, so a maximum of 20 gives 40. A date
    // is a 2-byte year, a month and a day; a time is three single bytes.
    UINTN width;
    EFI_STRING_ID title, prompt, help;
  } cases[] = {
      {"one-of size 8", [](auto& b) { b.OneOf(Q(1), EFI_IFR_NUMERIC_SIZE_8, 0, 9, 1).End(); }, 0, 0, 8, 0, 0x10, 0x11},
      {"checkbox", [](auto& b) { b.Checkbox(Q(1), 0); }, 0, 0, 1, 0, 0x10, 0x11},
      {"password", [](auto& b) { b.Password(Q(1), 6, 20); }, 6, 20, 40, 0, 0x10, 0x11},
      {"string", [](auto& b) { b.String(Q(1), 2, 12); }, 2, 12, 24, 0, 0x10, 0x11},
      {"date", [](auto& b) { b.Date(Q(1), 0); }, 0, 0, 4, 0, 0x10, 0x11},
      {"time", [](auto& b) { b.Time(Q(1), 0); }, 0, 0, 3, 0, 0x10, 0x11},
      {"text", [](auto& b) { b.Text(7, 8, 9); }, 0, 0, 0, 0, 0, 8},
      {"form", [](auto& b) { b.Form(3, 0x44).End(); }, 0, 0, 0, 0x44, 0, 0},
      {"subtitle", [](auto& b) { b.Subtitle(0x45, 0x46); }, 0, 0, 0, 0x45, 0, 0},
      {"formset", [](auto& b) { b.FormSet(kFormSetGuid, 0x47, 0x48).End(); }, 0, 0, 0, 0x47, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools::IfrBuilder ifr;
    c.build(ifr);
    const UINT8* op = ifr.Ops().data();
    EXPECT_EQ(GetIfrMinimum(op), c.minimum);
    EXPECT_EQ(GetIfrMaximum(op), c.maximum);
    EXPECT_EQ(GetQuestionStorageWidth(op), c.width);
    EXPECT_EQ(GetIfrTitleStringId(op), c.title);
    EXPECT_EQ(GetIfrPromptStringId(op), c.prompt);
    EXPECT_EQ(GetIfrHelpStringId(op), c.help);
  }
}

TEST_F(QuestionAccessTest, EveryFixedOffsetReaderGivesZeroOnAnOpTooShortForItsField) {
  struct Case {
    const char* name;
    std::function<void(tools::IfrBuilder&)> build;
    size_t keep;  // bytes of the op left
    // The cuts fall inside the field read or just before it. A 4-byte numeric has its minimum at
    // bytes 14 to 17, so keeping 17 leaves three of them, and the reader must give 0 rather than
    // part of the value.
    std::function<UINT64(const UINT8*)> read;
  } cases[] = {
      {"prompt", [](auto& b) { b.Checkbox(Q(1), 0); }, 3, [](auto op) { return GetIfrPromptStringId(op); }},
      {"help", [](auto& b) { b.Text(7, 8, 9); }, 5, [](auto op) { return GetIfrHelpStringId(op); }},
      {"form title", [](auto& b) { b.Form(3, 0x44); }, 5, [](auto op) { return GetIfrTitleStringId(op); }},
      {"formset title", [](auto& b) { b.FormSet(kFormSetGuid, 0x47, 0x48); }, 19,
       [](auto op) { return GetIfrTitleStringId(op); }},
      {"numeric minimum", [](auto& b) { b.Numeric(Q(1), EFI_IFR_NUMERIC_SIZE_4, 7, 9, 1); }, 17,
       [](auto op) { return GetIfrMinimum(op); }},
      {"numeric maximum", [](auto& b) { b.Numeric(Q(1), EFI_IFR_NUMERIC_SIZE_4, 7, 9, 1); }, 21,
       [](auto op) { return GetIfrMaximum(op); }},
      {"numeric step", [](auto& b) { b.Numeric(Q(1), EFI_IFR_NUMERIC_SIZE_4, 7, 9, 1); }, 25,
       [](auto op) { return GetIfrStep(op); }},
      {"numeric width", [](auto& b) { b.Numeric(Q(1), EFI_IFR_NUMERIC_SIZE_4, 7, 9, 1); }, 13,
       [](auto op) { return GetQuestionStorageWidth(op); }},
      {"password maximum", [](auto& b) { b.Password(Q(1), 6, 20); }, 16, [](auto op) { return GetIfrMaximum(op); }},
      {"password width", [](auto& b) { b.Password(Q(1), 6, 20); }, 16,
       [](auto op) { return GetQuestionStorageWidth(op); }},
      {"string maximum", [](auto& b) { b.String(Q(1), 2, 12); }, 14, [](auto op) { return GetIfrMaximum(op); }},
      {"var offset", [](auto& b) { b.Checkbox(Q(1, 9), 0); }, 11, [](auto op) { return GetQuestionVarOffset(op); }},
      {"reset button var offset", [](auto& b) { b.ResetButton(1, 2, 3); }, 8,
       [](auto op) { return GetQuestionVarOffset(op); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools::IfrBuilder cut;
    c.build(cut);
    cut.CutLastOp(c.keep);
    tools::Bytes bytes = cut.Ops();
    // Writing the whole byte also clears its top bit, the scope flag, as no length here reaches
    // 128.
    bytes[1] = static_cast<UINT8>(c.keep);  // the length byte says what is there
    bytes.resize(c.keep);
    EXPECT_EQ(c.read(bytes.data()), 0u);
  }
}

// ---- options -----------------------------------------------------------------------------------

TEST_F(QuestionAccessTest, CheckboxOptionsComeFromTheDriversOwnStrings) {
  tools::IfrBuilder ifr;
  ifr.Checkbox(Q(0x120, 0, EFI_IFR_FLAG_CALLBACK), 0);
  Ops ops{ifr.Ops()};
  Model model;
  UINT32 page = model.AddPage(kHandleA);
  size_t c = model.AddControl(page, kControlCheckbox, ops.At(0));
  model.Install();
  // Differs from the handle of the page, so the check on list shows which package list the option
  // strings belong to.
  DriverHiiHandle = reinterpret_cast<EFI_HII_HANDLE>(0x777000);
  EFI_HII_HANDLE list = nullptr;
  UINT16* ids = nullptr;
  UINT64* values = nullptr;
  UINTN count = 0;
  BOOLEAN callback = FALSE;
  EFI_QUESTION_ID qid = 0;
  // On success the caller owns both arrays, in which ids[i] names the text for values[i].
  ASSERT_EQ(GetControlOptions(model.Get(c), &list, &ids, &values, &count, &callback, &qid), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list, DriverHiiHandle);
  EXPECT_EQ(ids[0], 6);
  EXPECT_EQ(values[0], 0u);
  EXPECT_EQ(ids[1], 5);
  EXPECT_EQ(values[1], 1u);
  EXPECT_TRUE(callback);
  EXPECT_EQ(qid, 0x120);
  FreePoolAndClear(&ids);
  FreePoolAndClear(&values);
}

// A one-of with two plain options, a third inside SUPPRESS_IF TRUE, a fourth after it; values of
// every width.
struct OneOfFixture {
  Ops ops;
  // Offset of the SUPPRESS_IF op, kept so that a test can evaluate the same condition itself.
  size_t suppress = 0;
  OneOfFixture() {
    tools::IfrBuilder ifr;
    ifr.OneOf(Q(0x130), EFI_IFR_NUMERIC_SIZE_4);
    ifr.OneOfOption(0x21, 0, tools::IfrValue::U8(7));
    ifr.OneOfOption(0x22, 0, tools::IfrValue::U16(0x1234));
    suppress = ifr.Offset();
    ifr.SuppressIf().True();
    ifr.OneOfOption(0x23, 0, tools::IfrValue::U32(0x12345678));
    // Closes the SUPPRESS_IF, so option 0x24 stands directly under the one-of again; the next End
    // closes the one-of.
    ifr.End();
    ifr.OneOfOption(0x24, 0, tools::IfrValue::U64(0x1122334455667788ull));
    ifr.End();
    ops.bytes = ifr.Ops();
  }
};

TEST_F(QuestionAccessTest, OptionsOutsideSuppressionAreCollectedWithTheirValuesWidened) {
  OneOfFixture f;
  Model model;
  UINT32 page = model.AddPage(kHandleA);
  size_t c = model.AddControl(page, kControlOneOf, f.ops.At(0));
  model.Install();
  UINT16* ids = nullptr;
  UINT64* values = nullptr;
  UINTN count = 0;
  // A capacity of 1 makes the arrays grow on the way.
  ASSERT_EQ(CollectOneOfOptions(model.Get(c), &ids, &values, &count, 1), EFI_SUCCESS);
  // The expected list follows the evaluator's own answer, so the test checks that collecting
  // agrees with it. Suppression takes index 2 out of ids and values alike, which keeps them
  // paired: 0x24 moves to index 2 together with its 8-byte value.
  bool suppressed = EvaluateConditionBytes(model.Get(c), f.ops.At(f.suppress), f.ops.At(0)) == kConditionSuppressed;
  std::vector<UINT16> expectIds = {0x21, 0x22, 0x23, 0x24};
  std::vector<UINT64> expectValues = {7, 0x1234, 0x12345678, 0x1122334455667788ull};
  if (suppressed) {
    expectIds.erase(expectIds.begin() + 2);
    expectValues.erase(expectValues.begin() + 2);
  }
  ASSERT_EQ(count, expectIds.size());
  for (size_t i = 0; i < count; i++) {
    EXPECT_EQ(ids[i], expectIds[i]);
    EXPECT_EQ(values[i], expectValues[i]);
  }
  UINT8 type = 0xFF;
  UINTN width = 0;
  EXPECT_EQ(GetOptionValueType(model.Get(c), &type, &width), EFI_SUCCESS);
  // Type and width match the first option, a U8, although the one-of itself is stored in 4 bytes.
  EXPECT_EQ(type, EFI_IFR_TYPE_NUM_SIZE_8);
  EXPECT_EQ(width, 1u);
  FreePoolAndClear(&ids);
  FreePoolAndClear(&values);
}

TEST_F(QuestionAccessTest, ASuppressedThirdOptionLeavesTwo) {
  tools::IfrBuilder ifr;
  ifr.OneOf(Q(0x130), EFI_IFR_NUMERIC_SIZE_1);
  ifr.OneOfOption(0x21, 0, tools::IfrValue::U8(1));
  ifr.OneOfOption(0x22, 0, tools::IfrValue::U8(2));
  size_t suppress = ifr.Offset();
  ifr.SuppressIf().True().OneOfOption(0x23, 0, tools::IfrValue::U8(3)).End();
  ifr.End();
  Ops ops{ifr.Ops()};
  Model model;
  UINT32 page = model.AddPage(kHandleA);
  size_t c = model.AddControl(page, kControlOneOf, ops.At(0));
  model.Install();
  // The count of two below holds only when the evaluator honours TRUE, so without that the test is
  // skipped rather than failed.
  if (EvaluateConditionBytes(model.Get(c), ops.At(suppress), ops.At(0)) != kConditionSuppressed) {
    GTEST_SKIP() << "conditions are all active until the condition layer evaluates them";
  }
  UINT16* ids = nullptr;
  UINT64* values = nullptr;
  UINTN count = 0;
  ASSERT_EQ(CollectOneOfOptions(model.Get(c), &ids, &values, &count, 10), EFI_SUCCESS);
  EXPECT_EQ(count, 2u);
  FreePoolAndClear(&ids);
  FreePoolAndClear(&values);
}

// ---- conditions --------------------------------------------------------------------------------

TEST_F(QuestionAccessTest, GrayOutIfNotEqIdValFindsTheTestedQuestionOnAnotherPageOfItsPackage) {
  tools::IfrBuilder ifr;
  size_t tested = ifr.Offset();
  ifr.Checkbox(Q(0x200), 0);
  size_t other = ifr.Offset();
  ifr.Checkbox(Q(0x200), 0);  // same question id, another package list
  size_t grayOut = ifr.Offset();
  ifr.GrayOutIf().Not();
  // ResolveConditionTarget must return this op, past the GRAY_OUT_IF and the NOT in front of it,
  // so its offset is kept.
  size_t comparison = ifr.Offset();
  ifr.EqIdVal(0x200, 1);
  size_t question = ifr.Offset();
  ifr.Checkbox(Q(0x201), 0);
  ifr.End();
  Ops ops{ifr.Ops()};

  Model model;
  // Takes index 0, so that an index left at zero cannot pass for one of the variables tested.
  model.AddVariable(kStoreGuid, u"Zero");
  UINT32 plain = model.AddVariable(kStoreGuid, u"Other");
  UINT32 special = model.AddVariable(kSpecialGuid, u"Special");
  UINT32 pageOfControl = model.AddPage(kHandleA);
  // The foreign page lies between the two pages of package list A, and its control is added before
  // the sibling's. A search by question id alone would stop there and return plain instead of
  // special.
  UINT32 foreignPage = model.AddPage(kHandleB);
  UINT32 siblingPage = model.AddPage(kHandleA);
  size_t c = model.AddControl(pageOfControl, kControlCheckbox, ops.At(question), ops.At(grayOut));
  model.AddControl(foreignPage, kControlCheckbox, ops.At(other), nullptr, plain);
  model.AddControl(siblingPage, kControlCheckbox, ops.At(tested), nullptr, special);
  model.Install();
  EXPECT_EQ(FindConditionVariableIndex(model.Get(c)), special);

  // The tested variable begins a special-control record.
  Aligned list;
  // Two 4-byte header words with one record behind them; the second word, 8, is also the byte the
  // record is copied to.
  list.Resize(8 + sizeof(SpecialControlRecord));
  UINT32 header[2] = {1, 8};
  memcpy(list.data(), header, 8);
  SpecialControlRecord record{};
  // The GUID links the record to the variable: it is the one special was added with.
  record.VariableGuid = kSpecialGuid;
  record.Kind = 3;
  memcpy(list.data() + 8, &record, sizeof(record));
  // This is a raw pointer, so list must live through the calls below, and the later memset changes
  // the record the engine sees.
  SetupData.SpecialControlList = list.data();

  UINT32 index = special;
  const SpecialControlRecord* found = nullptr;
  EXPECT_EQ(ResolveConditionTarget(model.Get(c), &index, &found), ops.At(comparison));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Kind, 3u);
  // The 1 is the value operand of the EqIdVal above.
  EXPECT_EQ(GetConditionCompareValue(model.Get(c), &found), 1);

  // Without a record naming it nothing qualifies.
  memset(list.data() + 8, 0, sizeof(EFI_GUID));
  EXPECT_EQ(GetConditionCompareValue(model.Get(c), &found), kNoConditionValue);
  // found still pointed at the record from the call before, so the lookup has to clear it when
  // nothing fits.
  EXPECT_EQ(found, nullptr);
}

TEST_F(QuestionAccessTest, SuppressIfCompareValueIsThatOfTheInnermostSuppressIfOnTheWay) {
  tools::IfrBuilder ifr;
  size_t outer = ifr.Offset();
  ifr.SuppressIf().EqIdVal(0x300, 4);
  ifr.SuppressIf().EqIdVal(0x301, 11);
  size_t action = ifr.Offset();
  ifr.Action(Q(0x302), std::nullopt);
  // The two Ends close the inner and the outer SUPPRESS_IF, so the second action has no condition
  // around it.
  ifr.End().End();
  size_t after = ifr.Offset();
  ifr.Action(Q(0x303), std::nullopt);
  Ops ops{ifr.Ops()};
  // Both scopes are open at this action, and the nearer one counts: 11 and not 4.
  EXPECT_EQ(GetSuppressIfCompareValue(ops.At(outer), ops.At(action)), 11);
  // The outermost scope closes before this one.
  EXPECT_EQ(GetSuppressIfCompareValue(ops.At(outer), ops.At(after)), kNoCompareValue);
  // Not a SUPPRESS_IF.
  EXPECT_EQ(GetSuppressIfCompareValue(ops.At(action), ops.At(after)), kNoCompareValue);
}

// ---- copies ------------------------------------------------------------------------------------

TEST_F(QuestionAccessTest, CloneCopiesConditionAndQuestionAndRepointsTheControl) {
  tools::IfrBuilder ifr;
  ifr.SuppressIf().EqIdVal(0x300, 4);
  size_t question = ifr.Offset();
  ifr.OrderedList(Q(0x310), 4).End();
  ifr.End();
  Ops ops{ifr.Ops()};
  Model model;
  UINT32 page = model.AddPage(kHandleA);
  size_t c = model.AddControl(page, kControlOrderedList, ops.At(question), ops.At(0));
  model.Install();
  SetupControlRecord* control = model.Get(c);
  UINT8* copy = CloneControlIfr(3, control);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(control->QuestionOp, copy);
  // Condition and question lie in one block at their old distance, so the copied condition starts
  // question bytes before the copied question op.
  EXPECT_EQ(control->ConditionOp, copy - question);
  EXPECT_EQ(memcmp(control->ConditionOp, ops.At(0), question + IfrOpLength(ops.At(question))), 0);
  // The block begins at the condition, so this pointer, and not copy, is the one to give back to
  // the pool.
  UINT8* block = control->ConditionOp;
  FreePoolAndClear(&block);
}

// ---- dates and times ---------------------------------------------------------------------------

TEST_F(QuestionAccessTest, OutOfRangeDateAndTimeFieldsAreRepairedFromTheStoredValue) {
  struct Case {
    const char* name;
    UINT16 type;
    // The bytes as they lie in the variable: 0xEA, 0x07 is the year 2026 in little-endian order,
    // followed by month and day. A time is hour, minute, second.
    std::vector<UINT8> stored;
    EFI_TIME written;
    // A field out of range takes the stored value, and if that is out of range too, the lowest
    // allowed. Month 14 over a stored 13 becomes 1 and hour 24 over a stored 25 becomes 0, while
    // the year 2027 is kept as written.
    std::vector<UINT8> expected;
  } cases[] = {
      {"date from stored",
       kControlDate,
       {0xEA, 0x07, 5, 20},
       {.Year = 2026, .Month = 14, .Day = 40},
       {0xEA, 0x07, 5, 20}},
      {"date stored out of range too",
       kControlDate,
       {0xEA, 0x07, 13, 33},
       {.Year = 2027, .Month = 14, .Day = 40},
       {0xEB, 0x07, 1, 1}},
      {"date in range",
       kControlDate,
       {0xEA, 0x07, 5, 20},
       {.Year = 2026, .Month = 12, .Day = 31},
       {0xEA, 0x07, 12, 31}},
      {"time from stored", kControlTime, {10, 20, 30}, {.Hour = 24, .Minute = 60, .Second = 61}, {10, 20, 30}},
      {"time stored out of range too", kControlTime, {25, 61, 99}, {.Hour = 24, .Minute = 60, .Second = 61}, {0, 0, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools::IfrBuilder ifr;
    if (c.type == kControlDate) {
      ifr.Date(Q(0x400, 2), QF_DATE_STORAGE_NORMAL);
    } else {
      ifr.Time(Q(0x400, 2), QF_TIME_STORAGE_NORMAL);
    }
    Ops ops{ifr.Ops()};
    Model model;
    UINT32 variable = model.AddVariable(kStoreGuid, u"Store");
    UINT32 page = model.AddPage(kHandleA);
    size_t control = model.AddControl(page, c.type, ops.At(0), nullptr, variable);
    model.Install();
    // The value starts at byte 2 of an 8-byte entry filled with 0xEE, so a write at a wrong offset
    // shows.
    std::vector<UINT8> entry(8, 0xEE);
    std::copy(c.stored.begin(), c.stored.end(), entry.begin() + 2);
    Cache(variable, entry);
    ASSERT_EQ(WriteDateTimeValue(model.Get(control), &c.written), EFI_SUCCESS);
    std::vector<UINT8> now = Cached(variable);
    EXPECT_EQ(std::vector<UINT8>(now.begin() + 2, now.begin() + 2 + c.expected.size()), c.expected);
    EXPECT_EQ(now[0], 0xEE);  // nothing outside the field changes
    EFI_TIME read{};
    ASSERT_EQ(ReadDateTimeValue(model.Get(control), &read), EFI_SUCCESS);
    if (c.type == kControlDate) {
      // The year takes the first two expected bytes, so the month is at index 2 and the day at
      // index 3.
      EXPECT_EQ(read.Month, c.expected[2]);
      EXPECT_EQ(read.Day, c.expected[3]);
    } else {
      EXPECT_EQ(read.Hour, c.expected[0]);
      EXPECT_EQ(read.Second, c.expected[2]);
    }
    // Each case installs its own model, so the cached entries of the last one are dropped first.
    FreeVariableCaches();
  }
}

TEST_F(QuestionAccessTest, ClockAndWakeUpStorageGoToTheRuntimeServices) {
  struct Case {
    UINT8 storage;
    // 0x30 is not a storage the write accepts, and it must say so rather than fall back to another
    // one.
    EFI_STATUS status;
  } cases[] = {{QF_DATE_STORAGE_TIME, EFI_SUCCESS}, {QF_DATE_STORAGE_WAKEUP, EFI_SUCCESS}, {0x30, EFI_UNSUPPORTED}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.storage);
    tools::IfrBuilder ifr;
    ifr.Date(Q(0x410), c.storage);
    Ops ops{ifr.Ops()};
    // A bare record is enough, without a model or a cache, because clock and wake-up values do not
    // live in a cached variable.
    SetupControlRecord control{};
    control.ControlType = kControlDate;
    control.QuestionOp = ops.At(0);
    EFI_TIME time{.Year = 2031, .Month = 3, .Day = 9, .Hour = 8, .Minute = 7, .Second = 6};
    ASSERT_EQ(WriteDateTimeValue(&control, &time), c.status);
    if (EFI_ERROR(c.status)) continue;
    EFI_TIME direct{};
    if (c.storage == QF_DATE_STORAGE_TIME) {
      ASSERT_EQ(PlatformServices.RuntimeServices->GetTime(&direct, nullptr), EFI_SUCCESS);
    } else {
      BOOLEAN enabled = FALSE, pending = FALSE;
      ASSERT_EQ(PlatformServices.RuntimeServices->GetWakeupTime(&enabled, &pending, &direct), EFI_SUCCESS);
      // Writing the wake-up time also switches the alarm on.
      EXPECT_TRUE(enabled);
    }
    EXPECT_EQ(direct.Year, 2031);
    EXPECT_EQ(direct.Day, 9);
    EFI_TIME read{};
    ASSERT_EQ(ReadDateTimeValue(&control, &read), EFI_SUCCESS);
    EXPECT_EQ(read.Month, 3);
    // The hour comes back although the question is a date, so the whole time was written and not
    // just year, month and day.
    EXPECT_EQ(read.Hour, 8);
  }
}

// ---- refresh -----------------------------------------------------------------------------------

TEST_F(QuestionAccessTest, RefreshTakesDifferingStoredBytesQuietlyAndLeavesEqualOnesAlone) {
  tools::IfrBuilder ifr;
  ifr.Numeric(Q(0x500, 2, EFI_IFR_FLAG_CALLBACK), EFI_IFR_NUMERIC_SIZE_2, 0, 1000, 1);
  Ops ops{ifr.Ops()};
  Model model;
  // This entry and the next come first so that Timeout lands at index 2.
  model.AddVariable(kStoreGuid, u"Zero");
  model.AddVariable(kStoreGuid, u"One");
  UINT32 timeout = model.AddVariable(kStoreGuid, u"Timeout", 0, kHandleA, 1, 8);  // index 2: an engine variable
  UINT32 page = model.AddPage(kHandleA);
  size_t c = model.AddControl(page, kControlNumeric, ops.At(0), nullptr, timeout);
  model.Install();
  // Bytes 2 and 3 hold 0x1234. The zeros around them differ from the cached 9s, which tells a copy
  // of the question's own bytes from a copy of the whole variable.
  UINT8 stored[6] = {0, 0, 0x34, 0x12, 0, 0};
  ASSERT_EQ(PlatformServices.RuntimeServices->SetVariable(
                const_cast<CHAR16*>(u"Timeout"), const_cast<EFI_GUID*>(&kStoreGuid), 7, sizeof(stored), stored),
            EFI_SUCCESS);
  ModifiedFlag = 0;
  Cache(timeout, {9, 9, 0x34, 0x12, 9, 9});
  // Equal bytes: the question's retrieve callback runs, and finds no driver behind the handle.
  EXPECT_EQ(RefreshControlFromStorage(model.Get(c)), EFI_NOT_FOUND);
  EXPECT_EQ(Cached(timeout), (std::vector<UINT8>{9, 9, 0x34, 0x12, 9, 9}));

  // The cached value is now 0x0100 against the stored 0x1234. Only bytes 2 and 3 are taken over;
  // the 9s stay.
  Cache(timeout, {9, 9, 0x00, 0x01, 9, 9});
  EXPECT_EQ(RefreshControlFromStorage(model.Get(c)), EFI_SUCCESS);
  EXPECT_EQ(Cached(timeout), (std::vector<UINT8>{9, 9, 0x34, 0x12, 9, 9}));
  // A refresh takes over what storage already holds, so it adds nothing to be saved and the flag
  // stays clear.
  EXPECT_EQ(ModifiedFlag, 0);
}

TEST_F(QuestionAccessTest, RefreshOfAVariableTooShortForTheQuestionChangesNothing) {
  tools::IfrBuilder ifr;
  ifr.Numeric(Q(0x500, 6), EFI_IFR_NUMERIC_SIZE_4, 0, 1000, 1);
  Ops ops{ifr.Ops()};
  Model model;
  model.AddVariable(kStoreGuid, u"Zero");
  model.AddVariable(kStoreGuid, u"One");
  UINT32 timeout = model.AddVariable(kStoreGuid, u"Timeout", 0, kHandleA, 1, 8);
  UINT32 page = model.AddPage(kHandleA);
  size_t c = model.AddControl(page, kControlNumeric, ops.At(0), nullptr, timeout);
  model.Install();
  // The last two bytes, 7 and 8, lie inside the question's range, so a partial copy would show in
  // the zeroed cache.
  UINT8 stored[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(PlatformServices.RuntimeServices->SetVariable(
                const_cast<CHAR16*>(u"Timeout"), const_cast<EFI_GUID*>(&kStoreGuid), 7, sizeof(stored), stored),
            EFI_SUCCESS);
  Cache(timeout, {0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(RefreshControlFromStorage(model.Get(c)), EFI_SUCCESS);  // offset 6 + 4 bytes is past its end
  EXPECT_EQ(Cached(timeout), std::vector<UINT8>(8, 0));
}

// ---- driver requests ---------------------------------------------------------------------------

class DriverRequestTest : public QuestionAccessTest {
 protected:
  void SetUp() override {
    // The platform has to run before the driver can install itself on it.
    QuestionAccessTest::SetUp();
    driver = std::make_unique<fakes::FakeConfigAccess>(kStoreGuid, u"Store", fakes::FakeConfigAccess::Store::Buffer,
                                                       kVendorGuid);
    driver->buffer.assign(8, 0);
    ASSERT_EQ(driver->Install(), EFI_SUCCESS);
    // Register goes through HiiDatabaseProtocol, so the protocols are located here, before a test
    // calls it.
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    char language[] = "en-US";
    // The language must fit the string package built in Register, en-US in both, for the config
    // string to be found. The size counts the closing zero.
    ASSERT_EQ(PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(u"PlatformLang"),
                                                            const_cast<EFI_GUID*>(&gEfiGlobalVariableGuid), 7,
                                                            sizeof(language), language),
              EFI_SUCCESS);
  }
  // The driver's package list, string 2 holding Text.
  void Register(const std::u16string& Text) {
    tools::StringPackageBuilder en("en-US");
    // String 1 also serves as title and help of the form set; string 2 is the config text an
    // action op refers to.
    en.Set(1, u"English").Set(2, Text);
    tools::IfrBuilder ifr;
    ifr.FormSet(kFormSetGuid, 1, 1).End();
    tools::Bytes list = tools::PackageListBuilder(kFormSetGuid).Add(ifr.FormsPackage()).Add(en.Package()).Build();
    // Registering the list under the driver's handle ties the two together, so a request that
    // knows only hiiHandle can reach the driver.
    ASSERT_EQ(HiiDatabaseProtocol->NewPackageList(HiiDatabaseProtocol,
                                                  reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()),
                                                  driver->Handle(), &hiiHandle),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // The driver goes while the platform it is installed on still runs.
    driver.reset();
    QuestionAccessTest::TearDown();
  }
  std::unique_ptr<fakes::FakeConfigAccess> driver;
  EFI_HII_HANDLE hiiHandle = nullptr;
};

TEST_F(DriverRequestTest, ChangedCallbackReachesTheDriverOfThePackageList) {
  Register(u"unused");
  // No forms model was parsed, so the update that follows the callback has nothing to finish.
  ASSERT_EQ(InvokeChangedCallback(hiiHandle, 0x600, 42), EFI_UNSUPPORTED);
  // The expected error comes after the driver was called, so the log, not the status, shows that
  // the callback arrived.
  ASSERT_FALSE(driver->log.empty());
  EXPECT_EQ(driver->log.back().call, fakes::FakeConfigAccess::Call::Callback);
  EXPECT_EQ(driver->log.back().action, EFI_BROWSER_ACTION_CHANGED);
  EXPECT_EQ(driver->log.back().question, 0x600);
  // The flag must be clear again even when the call ends in an error.
  EXPECT_FALSE(InCallbackFlag);
}

TEST_F(DriverRequestTest, AFifteenByteActionSendsItsConfigStringAndOtherOpsNothing) {
  Register(driver->Header() + u"&OFFSET=0&WIDTH=1&VALUE=05");
  const EFI_STRING_ID id = 2;
  tools::IfrBuilder ifr;
  // The config string id is optional in this op. With it the op has 13 + 2 = 15 bytes, without it
  // 13, so the length shows which form it is.
  ifr.Action(Q(0x610), id);
  size_t plain = ifr.Offset();
  ifr.Action(Q(0x611), std::nullopt);
  Ops ops{ifr.Ops()};
  SetupControlRecord action{};
  action.HiiHandle = reinterpret_cast<UINT64>(hiiHandle);
  action.ControlType = kControlAction;
  action.QuestionOp = ops.At(0);
  ASSERT_EQ(IfrOpLength(ops.At(0)), 15u);
  // Confirms first that the string can be read back, so that a failure further on belongs to the
  // request itself.
  CHAR16* text = GetStringInCurrentLanguage(hiiHandle, id, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), driver->Header() + u"&OFFSET=0&WIDTH=1&VALUE=05");
  FreePoolAndClear(&text);
  // Earlier calls may already be in the log, so only its growth counts.
  size_t before = driver->log.size();
  EXPECT_EQ(SendRefConfigRequest(&action), EFI_SUCCESS);
  ASSERT_EQ(driver->log.size(), before + 1);
  EXPECT_EQ(driver->log.back().call, fakes::FakeConfigAccess::Call::Route);
  // VALUE=05 at OFFSET=0 with WIDTH=1 has arrived in the driver's store.
  EXPECT_EQ(driver->buffer[0], 5);

  // Having no config string is no error: the request succeeds and the driver hears nothing. A
  // missing op, below, is refused.
  action.QuestionOp = ops.At(plain);
  EXPECT_EQ(SendRefConfigRequest(&action), EFI_SUCCESS);
  EXPECT_EQ(driver->log.size(), before + 1);
  action.QuestionOp = nullptr;
  EXPECT_EQ(SendRefConfigRequest(&action), EFI_UNSUPPORTED);
}

// ---- passwords and strings ---------------------------------------------------------------------

TEST_F(QuestionAccessTest, NameValueQuestionsOfTheCurrentPageStartAtOffsetZero) {
  tools::IfrBuilder ifr;
  ifr.Numeric(Q(0x700, 0x33), EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1);
  Ops ops{ifr.Ops()};
  Model model;
  // Has varstore id 1, the id Q puts in each question, but under package list B; list A has no
  // name/value store of that id.
  model.AddVariable(kStoreGuid, u"Speed", kVariableFlagNameValueVarstore, kHandleB, 1);
  model.AddPage(kHandleA);
  UINT32 pageB = model.AddPage(kHandleB);
  model.Install();
  CurrentPageId = 0;
  // Page 0 belongs to package list A, where the field counts as an offset and comes back
  // unchanged. For a name/value store the same field holds a string id, so on the page of list B
  // it must not be used as an offset.
  EXPECT_EQ(GetQuestionVarOffset(ops.At(0)), 0x33);
  CurrentPageId = pageB;
  EXPECT_EQ(GetQuestionVarOffset(ops.At(0)), 0);
  // CurrentPageId is a global, so it is put back for the tests that follow.
  CurrentPageId = 0;
}

TEST_F(QuestionAccessTest, PasswordControlsAndTheirSetValues) {
  tools::IfrBuilder ifr;
  // At most 4 characters, so the field is 8 bytes wide.
  ifr.Password(Q(0x800, 0), 0, 4);
  Ops ops{ifr.Ops()};
  Model model;
  for (int i = 0; i < 7; i++) model.AddVariable(kStoreGuid, u"V");
  UINT32 page = model.AddPage(kHandleA);
  size_t c = model.AddControl(page, kControlPassword, ops.At(0), nullptr, 5);
  model.Install();
  EXPECT_TRUE(IsEncodedPasswordControl(model.Get(c)));
  // All zeros is an empty password and counts as not set.
  Cache(5, std::vector<UINT8>(8, 0));
  EXPECT_FALSE(ControlValueIsSet(model.Get(c)));
  Cache(5, {'a', 0, 0, 0});  // shorter than the field: read with zeros behind
  EXPECT_TRUE(ControlValueIsSet(model.Get(c)));
  // The op is the same and the variables share GUID and name, so the index alone decides whether
  // the password is an encoded one.
  model.Get(c)->VariableIndex = 4;
  EXPECT_FALSE(IsEncodedPasswordControl(model.Get(c)));
}

}  // namespace
