// Varstores and defaults while a package is parsed: binding the three varstore kinds to variable
// records, one record per named question of a name/value store, the defaults of a question scope
// in its slots and entries, and the fatal parse box through a recording post manager.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/ParserVarstores.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakePostManager.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"

namespace {

constexpr EFI_GUID kGuidA = {0x5EED0127, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidB = {0x5EED0127, 0x0002, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
// The GUID of padding records; no varstore op in these tests declares it.
constexpr EFI_GUID kFiller = {0x5EED0127, 0x0003, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
// Invented handles that belong to no registered list. kOld plays the owner of records already
// present, kNew the package being parsed.
EFI_HII_HANDLE const kOld = reinterpret_cast<EFI_HII_HANDLE>(0x10000);
EFI_HII_HANDLE const kNew = reinterpret_cast<EFI_HII_HANDLE>(0x20000);

// Reads up to the first zero character, so the record's name must be terminated.
std::u16string NameOf(const SetupVariableRecord* record) {
  return std::u16string(reinterpret_cast<const char16_t*>(record->Name));
}

// Seeds variable records and registers strings for the parser functions under test. The helpers
// are public because the lambdas in the case tables call them through a reference to this class,
// which protected access would not allow.
class ParserVarstoresTest : public driverboot::DriverTest {
 public:
  // A record already in the parse: GUID, name, handle, size.
  void Seed(const EFI_GUID& guid, const char16_t* name, EFI_HII_HANDLE handle, UINT16 size, UINT32 flags = 0) {
    // The record starts zeroed and the loop below copies no terminator, so the name ends at the
    // first untouched character. Names passed in must therefore be shorter than the field.
    SetupVariableRecord record{};
    record.Guid = guid;
    for (size_t i = 0; name[i] != 0; i++) record.Name[i] = name[i];
    record.HiiHandle = reinterpret_cast<UINT64>(handle);
    record.Size = size;
    record.Flags = flags;
    ASSERT_EQ(AppendVariableRecord(&record), EFI_SUCCESS);
  }
  // Fillers push the next record to a chosen index, which matters because the binding rules differ
  // between records near the start of the table and later ones.
  void SeedFillers(size_t count) {
    for (size_t i = 0; i < count; i++) Seed(kFiller, u"Filler", kOld, 4);
  }
  // A package list of handle-less driver strings in en-US; PlatformLang points at it.
  EFI_HII_HANDLE RegisterStrings(const std::vector<std::pair<EFI_STRING_ID, std::u16string>>& strings) {
    // HiiDatabaseProtocol is used further down and has to be located first.
    EXPECT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    char language[] = "en-US";
    // The size counts the terminator, so "en-US" is stored as 6 bytes.
    PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(u"PlatformLang"),
                                                  const_cast<EFI_GUID*>(&gEfiGlobalVariableGuid), 7, sizeof(language),
                                                  language);
    tools::StringPackageBuilder en("en-US");
    en.Set(1, u"English");
    for (auto& [id, text] : strings) en.Set(id, text);
    tools::IfrBuilder ifr;
    ifr.FormSet(kGuidA, 1, 1).End();
    tools::Bytes list = tools::PackageListBuilder(kGuidA).Add(ifr.FormsPackage()).Add(en.Package()).Build();
    EFI_HII_HANDLE handle = nullptr;
    // The driver handle is null, so the list belongs to no driver handle.
    EXPECT_EQ(HiiDatabaseProtocol->NewPackageList(
                  HiiDatabaseProtocol, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle),
              EFI_SUCCESS);
    return handle;
  }
};

// ---- varstores ---------------------------------------------------------------------------------

TEST_F(ParserVarstoresTest, VarstoresBindOrAppendVariableRecords) {
  struct Case {
    const char* name;
    std::function<void(ParserVarstoresTest&)> seed;
    std::function<void(tools::IfrBuilder&)> op;
    // The record the varstore ends up with. Together with the count it tells the two outcomes
    // apart: an index among the seeded records means one was reused, an index just past them means
    // one was appended.
    UINT32 expectIndex;
    UINT32 expectCount;
    UINT32 expectFlags;
    UINT16 expectSize;
    UINT32 expectAttributes;
    std::u16string expectName;
  } cases[] = {
      {"the first variable is taken over by the first formset declaring it",
       [](auto& t) { t.Seed(kGuidA, u"Setup", kOld, 10, kVariableFlagEfiVarstore); },
       [](auto& b) { b.VarStore(kGuidA, 7, 20, "Setup"); }, 0, 1, 0, 20, 0, u"Setup"},
      {"a record of another handle and size is not taken",
       [](auto& t) {
         // The fillers put Store at index 16. Its handle and its size of 10 both differ from the
         // op's, so a new record is appended at 17 and the count becomes 18.
         t.SeedFillers(16);
         t.Seed(kGuidA, u"Store", kOld, 10);
       },
       [](auto& b) { b.VarStore(kGuidA, 7, 20, "Store"); }, 17, 18, 0, 20, 0, u"Store"},
      {"an unbound record of the same size is taken",
       [](auto& t) {
         // Again index 16, but now the handle is null and the size of 20 agrees, so the record is
         // reused and the count stays at 17.
         t.SeedFillers(16);
         t.Seed(kGuidA, u"Store", nullptr, 20);
       },
       [](auto& b) { b.VarStore(kGuidA, 7, 20, "Store"); }, 16, 17, 0, 20, 0, u"Store"},
      {"an engine variable is shared",
       [](auto& t) {
         // At index 5 a record with another handle and another size is reused all the same, and
         // takes the op's size of 20. Compare the case at index 16 above, where the same
         // differences lead to a new record.
         t.SeedFillers(5);
         t.Seed(kGuidA, u"Store", kOld, 10);
       },
       [](auto& b) { b.VarStore(kGuidA, 7, 20, "Store"); }, 5, 6, 0, 20, 0, u"Store"},
      {"another name is another variable",
       [](auto& t) {
         // GUID, handle and size all agree here, so the name alone decides that a new record is
         // made.
         t.SeedFillers(1);
         t.Seed(kGuidA, u"Store", kNew, 10);
       },
       [](auto& b) { b.VarStore(kGuidA, 7, 10, "Other"); }, 2, 3, 0, 10, 0, u"Other"},
      {"an EFI varstore keeps its attributes", [](auto& t) { t.SeedFillers(1); },
       [](auto& b) { b.VarStoreEfi(9, kGuidB, 0x7, 12, "EfiStore"); }, 1, 2, kVariableFlagEfiVarstore, 12, 7,
       u"EfiStore"},
      {"a name/value varstore takes the first record of its GUID and empties its name",
       [](auto& t) {
         // The record at index 1 is found by its GUID alone. It keeps its size of 4, loses its
         // name and gets the name/value flag.
         t.SeedFillers(1);
         t.Seed(kGuidB, u"Named", kOld, 4);
       },
       [](auto& b) { b.VarStoreNameValue(3, kGuidB); }, 1, 2, kVariableFlagNameValueVarstore, 4, 0, u""},
      {"a new name/value varstore has no name or size", [](auto& t) { t.SeedFillers(1); },
       [](auto& b) { b.VarStoreNameValue(3, kGuidB); }, 1, 2, kVariableFlagNameValueVarstore, 0, 0, u""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.seed(*this);
    tools::IfrBuilder ifr;
    c.op(ifr);
    tools::Bytes op = ifr.Ops();
    ASSERT_EQ(AddVarStore(op.data(), kNew), EFI_SUCCESS);
    EXPECT_EQ(GetParseVariableCount(), c.expectCount);
    const SetupVariableRecord* record = GetParseVariableRecord(c.expectIndex);
    ASSERT_NE(record, nullptr);
    // Reused or appended, the record now belongs to the package being parsed.
    EXPECT_EQ(record->HiiHandle, reinterpret_cast<UINT64>(kNew));
    EXPECT_EQ(record->Flags, c.expectFlags);
    EXPECT_EQ(record->Size, c.expectSize);
    EXPECT_EQ(record->Attributes, c.expectAttributes);
    EXPECT_EQ(NameOf(record), c.expectName);
    // The varstore id now names that record for the package.
    tools::IfrBuilder question;
    question.Checkbox({.questionId = 1, .varStoreId = static_cast<EFI_VARSTORE_ID>(record->VarStoreId)}, 0);
    EXPECT_EQ(GetQuestionVariableIndex(static_cast<UINT16>(record->VarStoreId), kNew, question.Ops().data()),
              c.expectIndex);
    // A varstore id counts only within its own package, so the other handle gets 0. That is also
    // the index of the first record, so a result of 0 does not by itself tell "not found" from
    // "record 0".
    EXPECT_EQ(GetQuestionVariableIndex(static_cast<UINT16>(record->VarStoreId), kOld, question.Ops().data()), 0u);
    // The next case expects to count from an empty table with no ids bound.
    FreeVarStoreIdNodes();
    FreeParsedTables();
  }
}

TEST_F(ParserVarstoresTest, ANameLongerThanTheRecordIsCutAndAShortOpReadsNoNameBeyondIt) {
  SeedFillers(1);
  tools::IfrBuilder ifr;
  // 52 letters, more than the record's name field can take.
  ifr.VarStore(kGuidA, 7, 20, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  tools::Bytes op = ifr.Ops();
  ASSERT_EQ(AddVarStore(op.data(), kNew), EFI_SUCCESS);
  // 39 letters remain, followed by the terminator.
  EXPECT_EQ(NameOf(GetParseVariableRecord(1)), u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm");

  // An EFI varstore cut after its attributes: no size, no name.
  tools::IfrBuilder shortOp;
  // Header 2, varstore id 2, GUID 16 and attributes 4 bytes make 24, so the op ends exactly where
  // the size field would begin.
  shortOp.VarStoreEfi(9, kGuidB, 0x7, 12, "EfiStore").CutLastOp(24);
  tools::Bytes cut = shortOp.Ops();
  // The second byte of an op holds its length, with the scope bit on top. It has to agree with the
  // shortened buffer, because the parser learns the op's end from it.
  cut[1] = 24;
  cut.resize(24);
  ASSERT_EQ(AddVarStore(cut.data(), kNew), EFI_SUCCESS);
  const SetupVariableRecord* record = GetParseVariableRecord(2);
  EXPECT_EQ(record->Size, 0);
  EXPECT_EQ(record->Attributes, 7u);
  EXPECT_EQ(NameOf(record), u"");
  // A form op is not one of the varstore kinds and is refused.
  tools::Bytes other = {EFI_IFR_FORM_OP, 6, 1, 0, 2, 0};
  EXPECT_EQ(AddVarStore(other.data(), kNew), EFI_INVALID_PARAMETER);
}

TEST_F(ParserVarstoresTest, TwoQuestionsOfANameValueStoreWithTheSameNameGetTwoRecords) {
  // A question of a name/value store names its variable by a string id, held in varStoreInfo. The
  // string must therefore be registered under the same handle the varstore is added with.
  EFI_HII_HANDLE hii = RegisterStrings({{0x40, u"Speed"}});
  SeedFillers(1);
  tools::IfrBuilder store;
  store.VarStoreNameValue(3, kGuidB);
  ASSERT_EQ(AddVarStore(store.Ops().data(), hii), EFI_SUCCESS);
  tools::IfrBuilder q;
  q.Numeric({.questionId = 0x10, .varStoreId = 3, .varStoreInfo = 0x40}, EFI_IFR_NUMERIC_SIZE_2, 0, 9, 1);
  tools::Bytes op = q.Ops();
  // The first named question takes over the store's own record at index 1 and gives it the string
  // as its name and the numeric's width of 2 as its size.
  EXPECT_EQ(GetQuestionVariableIndex(3, hii, op.data()), 1u);
  EXPECT_EQ(NameOf(GetParseVariableRecord(1)), u"Speed");
  EXPECT_EQ(GetParseVariableRecord(1)->Size, 2);
  // The same op again yields another record at index 2. For named questions this look-up changes
  // the table, so calling it twice for one question is not harmless.
  EXPECT_EQ(GetQuestionVariableIndex(3, hii, op.data()), 2u);
  ASSERT_EQ(GetParseVariableCount(), 3u);
  EXPECT_EQ(NameOf(GetParseVariableRecord(2)), u"Speed");
  EXPECT_EQ(GetParseVariableRecord(2)->Flags, kVariableFlagNameValueVarstore);
  // Without a name string the store's own record answers.
  tools::IfrBuilder unnamed;
  unnamed.Numeric({.questionId = 0x11, .varStoreId = 3, .varStoreInfo = 0xFFFF}, EFI_IFR_NUMERIC_SIZE_2, 0, 9, 1);
  EXPECT_EQ(GetQuestionVariableIndex(3, hii, unnamed.Ops().data()), 1u);

  UINT32 index = 0;
  // The GUID is present by now, but its records are named Speed, so there is no setup variable
  // under it.
  EXPECT_FALSE(FindSetupVarStore(&kGuidB, &index));
  Seed(kGuidB, u"setup", kOld, 4);
  EXPECT_TRUE(FindSetupVarStore(&kGuidB, &index));
  // Three records came before it: the filler and the two named Speed.
  EXPECT_EQ(index, 3u);
}

// ---- question defaults -------------------------------------------------------------------------

struct Scanned {
  UINTN width = 0;
  // At least the first eight bytes of each default slot, even where the width is smaller.
  std::vector<UINT8> manufacturing, standard;
  // Default id and the first eight bytes of the value, in list order.
  std::vector<std::pair<UINT16, UINT64>> entries;
  UINT32 flags = 0;
  QuestionScan scan{};
};

// Runs CollectQuestionDefaults on the question at the given offset and copies everything it
// reports into plain containers, so that the pool buffers and the entry list can be freed here.
// The condition points at the op the question stands under, or is null; flags are the control
// flags the question had before.
Scanned ScanQuestion(const tools::Bytes& ops, size_t questionAt = 0, const UINT8* condition = nullptr,
                     UINT32 flags = 0) {
  Scanned out;
  UINT8* mfg = nullptr;
  UINT8* std = nullptr;
  QuestionDefaultEntry* list = nullptr;
  out.flags = flags;
  UINTN n = CollectQuestionDefaults(kNew, ops.data() + questionAt, &out.width, &mfg, &std, &list, &out.flags, condition,
                                    &out.scan);
  // The manufacturing slot is expected for every question, also one without defaults.
  EXPECT_NE(mfg, nullptr);
  // Showing eight bytes lets the cases compare a slot as one UINT64. For narrower questions it
  // also covers the bytes behind the value, which the expected numbers then pin down as well.
  size_t shown = out.width > 8 ? out.width : 8;
  if (mfg != nullptr) out.manufacturing.assign(mfg, mfg + shown);
  if (std != nullptr) out.standard.assign(std, std + shown);
  for (QuestionDefaultEntry* e = list; e != nullptr; e = e->Next) {
    UINT64 value = 0;
    memcpy(&value, e->Value, 8);
    out.entries.push_back({e->DefaultId, value});
  }
  // The returned count has to agree with the length of the list.
  EXPECT_EQ(n, out.entries.size());
  FreePoolAndClear(&mfg);
  FreePoolAndClear(&std);
  FreeQuestionDefaults(&list);
  return out;
}

// A question on varstore 1 at offset 0; the cases vary only its id and flags.
tools::IfrQuestion Q(EFI_QUESTION_ID id, UINT8 flags = 0) {
  return {.prompt = 2, .help = 3, .questionId = id, .varStoreId = 1, .varStoreInfo = 0, .flags = flags};
}

TEST_F(ParserVarstoresTest, DefaultsOfAQuestionScopeFillTheSlotsAndEntries) {
  struct Case {
    const char* name;
    std::function<void(tools::IfrBuilder&)> build;
    // The reported width, not the number of bytes stored. It is 0 where no constant default was
    // found.
    UINTN width;
    UINT64 standard, manufacturing;  // first 8 bytes of each slot
    std::vector<std::pair<UINT16, UINT64>> entries;
    // Flags expected on top of kControlFlagParsed. The refresh count lies in the second lowest
    // byte: 0xFF00 is a count of 255, 0x0500 a count of 5.
    UINT32 flagsSet;
  } cases[] = {
      {"checkbox with both default flags",
       [](auto& b) { b.Checkbox(Q(1), EFI_IFR_CHECKBOX_DEFAULT | EFI_IFR_CHECKBOX_DEFAULT_MFG); },
       1,
       1,
       1,
       {},
       0},
      {"checkbox without default flags", [](auto& b) { b.Checkbox(Q(1), 0); }, 0, 0, 0, {}, 0},
      {"option default flags",
       [](auto& b) {
         // Each flagged option fills the slot of its own kind. The entry list stays empty, as it
         // does for checkbox flags: in these cases only DEFAULT ops add entries.
         b.OneOf(Q(1), EFI_IFR_NUMERIC_SIZE_2);
         b.OneOfOption(4, EFI_IFR_OPTION_DEFAULT, tools::IfrValue::U16(0x1111));
         b.OneOfOption(5, EFI_IFR_OPTION_DEFAULT_MFG, tools::IfrValue::U16(0x2222));
         b.End();
       },
       2,
       0x1111,
       0x2222,
       {},
       0},
      {"DEFAULT ops of the standard, manufacturing and another store",
       [](auto& b) {
         // Id 0 fills the standard slot and id 0x20 the manufacturing slot. Id 1 has no slot and
         // appears only among the entries, which list all three in op order.
         b.Numeric(Q(1), EFI_IFR_NUMERIC_SIZE_4, 0, 0xFFFF, 1, true);
         b.Default(0, tools::IfrValue::U32(300));
         b.Default(0x20, tools::IfrValue::U32(400));
         b.Default(1, tools::IfrValue::U32(500));
         b.End();
       },
       4,
       300,
       400,
       {{0, 300}, {0x20, 400}, {1, 500}},
       0},
      {"a narrower DEFAULT takes the question's width",
       [](auto& b) {
         // The value is one byte wide, but the width reported is the numeric's 8 and the upper
         // bytes are zero.
         b.Numeric(Q(1), EFI_IFR_NUMERIC_SIZE_8, 0, 0xFFFF, 1, true);
         b.Default(0, tools::IfrValue::U8(9));
         b.End();
       },
       8,
       9,
       0,
       {{0, 9}},
       0},
      {"OTHER with a VALUE holding a UINT16",
       [](auto& b) {
         // The checkbox is one byte wide and that is the width reported, yet both bytes of the
         // UINT16 reach the slot and the entry.
         b.Checkbox(Q(1), 0, true);
         b.DefaultExpression(0).Value().Uint16(0x0102).End().End();
         b.End();
       },
       1,
       0x0102,
       0,
       {{0, 0x0102}},
       0},
      {"OTHER with a VALUE that only starts with a constant is computed",
       [](auto& b) {
         // The sum of 3 and 4 is not worked out during the scan. The question is flagged as
         // computed instead, with an entry whose value is zero and no width.
         b.Numeric(Q(1), EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1, true);
         b.DefaultExpression(0).Value().Uint16(3).Uint16(4).Add().End().End();
         b.End();
       },
       0,
       0,
       0,
       {{0, 0}},
       kControlFlagComputedDefault},
      {"OTHER with an expression is computed",
       [](auto& b) {
         // Nothing in this expression is a constant, so it gives the same result as the sum above.
         b.String(Q(1), 0, 8, 0, true);
         b.DefaultExpression(0).Value().EqIdVal(1, 2).End().End();
         b.End();
       },
       0,
       0,
       0,
       {{0, 0}},
       kControlFlagComputedDefault},
      {"ordered list with an 8-byte buffer default",
       [](auto& b) {
         // The width reported is 4, but all eight buffer bytes are kept. Read as a little-endian
         // number, the first byte, 1, comes lowest.
         b.OrderedList(Q(1), 4);
         b.Default(0, tools::IfrValue::Buffer({1, 2, 3, 4, 5, 6, 7, 8}));
         b.End();
       },
       4,
       0x0807060504030201ull,
       0,
       {{0, 0x0807060504030201ull}},
       0},
      {"flags of the question and a LOCKED op",
       [](auto& b) {
         // Callback and reset come from the question's own flags, read-only from the LOCKED op
         // inside its scope.
         b.Checkbox(Q(1, EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED), 0, true);
         b.Locked();
         b.End();
       },
       0,
       0,
       0,
       {},
       kControlFlagCallback | kControlFlagResetRequired | kControlFlagReadOnly},
      {"a REFRESH of 51 counts 255", [](auto& b) { b.Checkbox(Q(1), 0, true).Refresh(51).End(); }, 0, 0, 0, {}, 0xFF00},
      {"a REFRESH of 0 does not refresh", [](auto& b) { b.Checkbox(Q(1), 0, true).Refresh(0).End(); }, 0, 0, 0, {}, 0},
      {"a time in the clock refreshes", [](auto& b) { b.Time(Q(1), QF_TIME_STORAGE_TIME); }, 0, 0, 0, {}, 0x0500},
      {"a REFRESH_ID names the event group",
       [](auto& b) { b.Checkbox(Q(1), 0, true).RefreshId(kGuidB).End(); },
       0,
       0,
       0,
       {},
       kControlFlagRefreshEvent},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools::IfrBuilder ifr;
    c.build(ifr);
    // Read-only goes in for every case but may come out only where LOCKED sets it again, which
    // shows that stale question flags are cleared. The parsed flag has to survive.
    Scanned s = ScanQuestion(ifr.Ops(), 0, nullptr, kControlFlagReadOnly | kControlFlagParsed);
    EXPECT_EQ(s.width, c.width);
    UINT64 standard = 0, manufacturing = 0;
    memcpy(&standard, s.standard.data(), 8);
    memcpy(&manufacturing, s.manufacturing.data(), 8);
    EXPECT_EQ(standard, c.standard);
    EXPECT_EQ(manufacturing, c.manufacturing);
    EXPECT_EQ(s.entries, c.entries);
    // The question's flags replace the ones given; others stay.
    EXPECT_EQ(s.flags, c.flagsSet | kControlFlagParsed);
    if ((c.flagsSet & kControlFlagRefreshEvent) != 0) {
      // The flag alone does not say which event to wait for; the group's GUID is handed over in
      // the scan result.
      EXPECT_EQ(memcmp(&s.scan.RefreshEventGroup, &kGuidB, sizeof(EFI_GUID)), 0);
    }
  }
}

TEST_F(ParserVarstoresTest, ChecksAndActionRefreshAreReported) {
  tools::IfrBuilder ifr;
  // Offsets are taken before each op is added, since the scan needs pointers to both the condition
  // and the question.
  size_t suppress = ifr.Offset();
  ifr.SuppressIf().EqIdVal(0x50, 11);
  size_t action = ifr.Offset();
  // The action opens a scope, so the two checks that follow belong to it. The first of the closing
  // End ops ends the action, the second the suppression.
  ifr.Action(Q(0x51), std::nullopt, true);
  ifr.InconsistentIf(7).True().End();
  ifr.NoSubmitIf(8).False().End();
  ifr.End();
  ifr.End();
  tools::Bytes ops = ifr.Ops();
  Scanned s = ScanQuestion(ops, action, ops.data() + suppress);
  EXPECT_TRUE(s.scan.HasInconsistentIf);
  EXPECT_TRUE(s.scan.HasNoSubmitIf);
  // A refresh count of one, although the action has no REFRESH op of its own.
  EXPECT_EQ(s.flags & kControlFlagRefreshMask, 0x0100u);
}

TEST_F(ParserVarstoresTest, TypedCopiesTakeTheWidthOfTheirTypeAndNothingPastTheOp) {
  struct Case {
    UINT8 type;
    // The width passed in. Buffer and REF values get it back unchanged, the types of fixed size
    // replace it with their own, and for type 0x0D a given 3 becomes 0.
    UINTN given;
    UINTN width;
  } cases[] = {{EFI_IFR_TYPE_NUM_SIZE_8, 0, 1},  {EFI_IFR_TYPE_NUM_SIZE_16, 0, 2}, {EFI_IFR_TYPE_NUM_SIZE_32, 0, 4},
               {EFI_IFR_TYPE_NUM_SIZE_64, 0, 8}, {EFI_IFR_TYPE_BOOLEAN, 0, 1},     {EFI_IFR_TYPE_TIME, 0, 3},
               {EFI_IFR_TYPE_DATE, 0, 4},        {EFI_IFR_TYPE_STRING, 0, 2},      {EFI_IFR_TYPE_BUFFER, 5, 5},
               {EFI_IFR_TYPE_REF, 22, 22},       {EFI_IFR_TYPE_OTHER, 0, 0},       {0x0D, 3, 0}};
  UINT8 value[24];
  // No byte of the source is zero, so a zero in the output cannot have been copied.
  for (UINTN i = 0; i < sizeof(value); i++) value[i] = static_cast<UINT8>(i + 1);
  for (auto& c : cases) {
    SCOPED_TRACE(c.type);
    UINT8 out[24];
    // The fill value shows whether the output was written: where the width is 0, the first byte
    // must still have been cleared.
    memset(out, 0xEE, sizeof(out));
    UINTN width = c.given;
    ASSERT_EQ(CopyTypedIfrValue(c.type, value, &width, out, nullptr), EFI_SUCCESS);
    EXPECT_EQ(width, c.width);
    if (c.width != 0) { EXPECT_EQ(memcmp(out, value, c.width), 0); }
    if (c.width == 0) { EXPECT_EQ(out[0], 0); }
  }
  // A DEFAULT whose UINT32 value was cut to two bytes: the missing bytes are zero.
  UINT8 op[] = {EFI_IFR_DEFAULT_OP, 7, 0, 0, EFI_IFR_TYPE_NUM_SIZE_32, 0x34, 0x12, 0x56, 0x78};
  UINT8 out[8];
  UINTN width = 0;
  ASSERT_EQ(CopyTypedIfrValue(EFI_IFR_TYPE_NUM_SIZE_32, op + 5, &width, out, op), EFI_SUCCESS);
  // The width stays that of the type, not the number of bytes found.
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(out[0], 0x34);
  EXPECT_EQ(out[1], 0x12);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
}

// ---- limits ------------------------------------------------------------------------------------

TEST_F(ParserVarstoresTest, TheFatalParseBoxIsAnInformationBoxOfTwentySeconds) {
  fakes::FakePostManager postManager;
  ASSERT_EQ(postManager.Install(), EFI_SUCCESS);
  EXPECT_EQ(ShowFatalParseError(u"Reached KRO Maximum supported Controls"), EFI_SUCCESS);
  auto boxes = postManager.BoxesOf(11);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, u" Unrecoverable Error");
  EXPECT_EQ(boxes[0].text, u"Reached KRO Maximum supported Controls");
  EXPECT_EQ(boxes[0].timeoutSeconds, 20u);
  // A box that cannot be shown falls back to the console.
  postManager.boxStatus = EFI_DEVICE_ERROR;
  EXPECT_FALSE(EFI_ERROR(ShowFatalParseError(u"console")));
  postManager.Uninstall();
  // With no post manager installed at all, the call still succeeds.
  EXPECT_FALSE(EFI_ERROR(ShowFatalParseError(u"console")));
}

TEST_F(ParserVarstoresTest, EveryVarstoreFromTheThreeHundredthOnShowsTheLimitBoxAndStays) {
  fakes::FakePostManager postManager;
  ASSERT_EQ(postManager.Install(), EFI_SUCCESS);
  // The three varstores added below become records 299, 300 and 301.
  SeedFillers(298);
  for (UINT16 id = 1; id <= 3; id++) {
    tools::IfrBuilder ifr;
    std::string name = "Store" + std::to_string(id);
    ifr.VarStore(kGuidB, id, 4, name);
    // The limit only warns: adding still succeeds and the record is kept.
    ASSERT_EQ(AddVarStore(ifr.Ops().data(), kNew), EFI_SUCCESS);
  }
  EXPECT_EQ(GetParseVariableCount(), 301u);
  auto boxes = postManager.BoxesOf(11);
  // One box for the 300th record and one for the 301st; the 299th shows none.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"Reached KRO Maximum supported variables");
  EXPECT_EQ(NameOf(GetParseVariableRecord(300)), u"Store3");
  postManager.Uninstall();
}

}  // namespace
