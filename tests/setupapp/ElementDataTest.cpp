// The element data provider over the demo board's model and a small form set of a board driver
// ("Panel": a subtitle, a text, two 4-byte one-ofs, numerics of every width and display, a string,
// a password, a checkbox, a grayed and a suppressed numeric): the texts and value bytes each role
// gives (always a fresh buffer the widget may free), the one-of whose stored value no option has
// (written back at the storage's whole width), the descriptors by width and display, the text
// limits, the date fields' ranges (February 2000 and 2100), the condition states, the breadcrumb,
// the form records by key and GUID, and the formatted HII string that reports its first failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SetupGuids.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"
#include "engine/values/DefaultOrders.h"
#include "engine/values/VariableCache.h"
#include "gui/widget/WidgetBase.h"
#include "platform/core/Services.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementData.h"
#include "setupapp/ElementTree.h"
#include "setupapp/FormElements.h"
#include "setupapp/SessionState.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakeConfigAccess.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiDatabase.h"

namespace {

constexpr EFI_GUID kFormSet = {0x5E2D9A10, 0x3C4B, 0x4E8F, {0x91, 0x22, 0x7A, 0x6B, 0x5C, 0x4D, 0x3E, 0x01}};
constexpr EFI_GUID kStore = {0x5E2D9A10, 0x3C4B, 0x4E8F, {0x91, 0x22, 0x7A, 0x6B, 0x5C, 0x4D, 0x3E, 0x02}};
constexpr EFI_GUID kVendor = {0x5E2D9A10, 0x3C4B, 0x4E8F, {0x91, 0x22, 0x7A, 0x6B, 0x5C, 0x4D, 0x3E, 0x03}};
constexpr EFI_FORM_ID kPanelForm = 0x0777;

// Question ids of the Panel form.
enum : EFI_QUESTION_ID {
  kModeWithDefault = 0x10,  // one-of, 4 bytes at 0, options 1 2 3, standard default 2
  kSigned = 0x11,           // numeric, 1 byte signed at 4, -5 .. 5
  kHex = 0x12,              // numeric, 8 bytes hexadecimal at 8
  kPlain = 0x13,            // numeric, 2 bytes unsigned at 16, 10 .. 1000 step 5
  kName = 0x14,             // string, 2 .. 6 characters at 18
  kSecret = 0x15,           // password, 1 .. 8 characters at 32
  kSwitch = 0x16,           // checkbox at 48
  kGrayed = 0x17,           // numeric at 50, grayed while the mode is 2
  kHidden = 0x18,           // numeric at 51, suppressed while the mode is 3
  kModeWithout = 0x19,      // one-of, 4 bytes at 52, options 5 3 9, no default
};

class ElementData : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    driver_.buffer.assign(64, 0);
    // Neither one-of's stored value is an option, and their high bytes are set.
    const UINT32 invalid = 0xFFFF0007;
    std::memcpy(&driver_.buffer[0], &invalid, 4);
    std::memcpy(&driver_.buffer[52], &invalid, 4);
    driver_.buffer[4] = static_cast<uint8_t>(-3);
    driver_.buffer[48] = 1;
    hosted::RunBoot([&] {
      ASSERT_EQ(sim::StartDriver("demo").status, EFI_SUCCESS);
      ASSERT_EQ(driver_.Install(), EFI_SUCCESS);
      tools::IfrBuilder ifr;
      ifr.FormSet(kFormSet, 2, 3, {gEfiHiiPlatformSetupFormsetGuid});
      ifr.VarStore(kStore, 1, 64, "Panel");
      ifr.Form(kPanelForm, 2);
      ifr.Subtitle(10, 3);
      ifr.Text(11, 3, 12);
      ifr.OneOf({.prompt = 13, .help = 14, .questionId = kModeWithDefault, .varStoreId = 1, .varStoreInfo = 0},
                EFI_IFR_NUMERIC_SIZE_4);
      ifr.OneOfOption(20, 0, tools::IfrValue::U32(1));
      ifr.OneOfOption(21, 0, tools::IfrValue::U32(2));
      ifr.OneOfOption(22, 0, tools::IfrValue::U32(3));
      ifr.Default(EFI_HII_DEFAULT_CLASS_STANDARD, tools::IfrValue::U32(2));
      ifr.End();
      ifr.Numeric({.prompt = 15, .help = 3, .questionId = kSigned, .varStoreId = 1, .varStoreInfo = 4},
                  EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_INT_DEC, static_cast<uint8_t>(-5), 5, 1);
      ifr.Numeric({.prompt = 16, .help = 3, .questionId = kHex, .varStoreId = 1, .varStoreInfo = 8},
                  EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_HEX, 0, 0xFFFF, 1);
      ifr.Numeric({.prompt = 17, .help = 3, .questionId = kPlain, .varStoreId = 1, .varStoreInfo = 16},
                  EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 10, 1000, 5);
      ifr.String({.prompt = 18, .help = 3, .questionId = kName, .varStoreId = 1, .varStoreInfo = 18}, 2, 6);
      ifr.Password({.prompt = 19, .help = 3, .questionId = kSecret, .varStoreId = 1, .varStoreInfo = 32}, 1, 8);
      ifr.Checkbox({.prompt = 23, .help = 3, .questionId = kSwitch, .varStoreId = 1, .varStoreInfo = 48}, 0);
      ifr.GrayOutIf().EqIdVal(kModeWithDefault, 2);
      ifr.Numeric({.prompt = 24, .help = 3, .questionId = kGrayed, .varStoreId = 1, .varStoreInfo = 50},
                  EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 9, 1);
      ifr.End();
      ifr.SuppressIf().EqIdVal(kModeWithDefault, 3);
      ifr.Numeric({.prompt = 25, .help = 3, .questionId = kHidden, .varStoreId = 1, .varStoreInfo = 51},
                  EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 9, 1);
      ifr.End();
      ifr.OneOf({.prompt = 26, .help = 3, .questionId = kModeWithout, .varStoreId = 1, .varStoreInfo = 52},
                EFI_IFR_NUMERIC_SIZE_4);
      ifr.OneOfOption(27, 0, tools::IfrValue::U32(5));
      ifr.OneOfOption(28, 0, tools::IfrValue::U32(3));
      ifr.OneOfOption(29, 0, tools::IfrValue::U32(9));
      ifr.End();
      ifr.End();
      ifr.End();
      tools::StringPackageBuilder en("en-US");
      en.Set(1, u"English").Set(2, u"Panel").Set(3, u"").Set(10, u"Display").Set(11, u"Panel firmware");
      en.Set(12, u"1.2.3").Set(13, u"Mode").Set(14, u"How the panel runs").Set(20, u"Low").Set(21, u"Mid");
      en.Set(22, u"High").Set(15, u"Offset").Set(16, u"Address").Set(17, u"Delay").Set(18, u"Name");
      en.Set(19, u"Secret").Set(23, u"Switch").Set(24, u"Grayed").Set(25, u"Hidden").Set(26, u"Other");
      en.Set(27, u"Five").Set(28, u"Three").Set(29, u"Nine");
      tools::Bytes list = tools::PackageListBuilder(kFormSet).Add(ifr.FormsPackage()).Add(en.Package()).Build();
      ASSERT_EQ(HiiDatabaseProtocol->NewPackageList(HiiDatabaseProtocol,
                                                    reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()),
                                                    driver_.Handle(), &handle_),
                EFI_SUCCESS);
      // As the setup's model starts: the forms, the defaults sets, the cache with the standard ones.
      ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
      ASSERT_EQ(LoadDefaultOrders(), EFI_SUCCESS);
      ASSERT_EQ(BuildVariableCache(&VariableCache, StandardDefaults), EFI_SUCCESS);
      for (UINT32 i = 0; i < GetVariableCount(); i++)
        if (GetVariableRecord(i)->Guid == kStore) store_ = i;
    });
    ASSERT_NE(store_, UINT32_MAX);
  }
  void TearDown() override {
    hosted::RunBoot([&] {
      for (UiDataRecord* r : records_) {
        FreePoolAndClear(&r->Options);
        FreePoolAndClear(&r->Text);
        if (r->Kind == kRecordItem) FreePoolAndClear(&r->Payload);
        FreePoolAndClear(&r);
      }
      driver_.Uninstall();
    });
    DriverTest::TearDown();
  }

  // The Panel form's control of a question, or the first of a type.
  SetupControlRecord* Control(EFI_QUESTION_ID question, UINT16 type = 0) {
    for (UINT32 page = 0; page < GetPageCount(); ++page) {
      UINT32 count = 0;
      if (EFI_ERROR(GetPageControlCount(page, &count))) continue;
      for (UINT32 i = 0; i < count; ++i) {
        SetupControlRecord* c = nullptr;
        if (EFI_ERROR(GetPageControl(page, i, &c)) || reinterpret_cast<EFI_HII_HANDLE>(c->HiiHandle) != handle_)
          continue;
        if (type != 0 ? (c->ControlType & kControlTypeMask) == type : c->QuestionId == question) return c;
      }
    }
    ADD_FAILURE() << "no control " << question << " / " << type;
    return nullptr;
  }
  UiDataRecord* Engine(UINT32 role, VOID* payload) {
    auto* r = static_cast<UiDataRecord*>(AllocateZeroedBuffer(sizeof(UiDataRecord)));
    r->Kind = kRecordEngine;
    r->SubKind = role;
    r->Payload = payload;
    records_.push_back(r);
    return r;
  }
  UiDataRecord* Item(UINT32 role, UINT64 stringId = 0) {
    auto* r = static_cast<UiDataRecord*>(AllocateZeroedBuffer(sizeof(UiDataRecord)));
    auto* p = static_cast<ItemPayload*>(AllocateZeroedBuffer(sizeof(ItemPayload)));
    p->StringId = stringId;
    r->Kind = kRecordItem;
    r->SubKind = role;
    r->Payload = p;
    records_.push_back(r);
    return r;
  }
  // The data of a record as a fresh buffer: its bytes (the buffer freed).
  std::vector<uint8_t> Data(UiDataRecord* record, EFI_STATUS* status = nullptr) {
    VOID* data = nullptr;
    UINT32 length = 0;
    EFI_STATUS s = GetElementData(record, &data, &length);
    if (status != nullptr) *status = s;
    std::vector<uint8_t> bytes;
    if (data != nullptr) bytes.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
    FreePoolAndClear(&data);
    return bytes;
  }
  static std::u16string Text(const std::vector<uint8_t>& bytes) {
    std::u16string t(bytes.size() / 2, 0);
    std::memcpy(t.data(), bytes.data(), t.size() * 2);
    if (!t.empty() && t.back() == 0) t.pop_back();
    return t;
  }
  std::vector<uint8_t> Cached(UINTN offset, UINTN width) {
    std::vector<uint8_t> bytes(width);
    EXPECT_EQ(GetCachedValue(store_, offset, width, bytes.data(), FALSE), EFI_SUCCESS);
    return bytes;
  }
  // The descriptor a node of the value kind and record gets; freed by the caller through Free.
  VOID* Descriptor(UiDataRecord* record, UINT32 valueKind, UINT32 item = 0) {
    UiElementNode node{};
    node.Data = record;
    node.ValueKind = valueKind;
    node.ItemNumber = item;
    VOID* d = nullptr;
    BuildValueDescriptor(&node, &d);
    return d;
  }

  fakes::FakeConfigAccess driver_{kStore, u"Panel", fakes::FakeConfigAccess::Store::Buffer, kVendor};
  EFI_HII_HANDLE handle_ = nullptr;
  UINT32 store_ = UINT32_MAX;
  std::vector<UiDataRecord*> records_;
};

TEST_F(ElementData, EngineRecordsGiveTheControlsTextsAndValueBytes) {
  hosted::RunBoot([&] {
    struct Case {
      const char* what;
      UINT32 role;
      SetupControlRecord* control;
      std::u16string text;
    } cases[] = {
        {"a subtitle's title", kRolePrompt, Control(0, kControlSubtitle), u"Display"},
        {"a text's prompt", kRolePrompt, Control(0, kControlText), u"Panel firmware"},
        {"a text's second text", kRoleValue, Control(0, kControlText), u"1.2.3"},
        {"a question's prompt", kRoleQuestionPrompt, Control(kModeWithDefault), u"Mode"},
        {"its help", kRoleHelp, Control(kModeWithDefault), u"How the panel runs"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(Text(Data(Engine(c.role, c.control))), c.text);
    }
    // The storage's bytes: a number at its width, a checkbox's byte, a password never.
    EXPECT_EQ(Data(Engine(kRoleValue, Control(kSigned))), std::vector<uint8_t>{static_cast<uint8_t>(-3)});
    EXPECT_EQ(Data(Engine(kRoleValue, Control(kSwitch))), std::vector<uint8_t>{1});
    EXPECT_EQ(Data(Engine(kRoleValue, Control(kHex))).size(), 8u);
    EXPECT_EQ(Data(Engine(kRoleValue, Control(kSecret))), std::vector<uint8_t>(16, 0));
    // Each call hands out a buffer of its own.
    VOID* first = nullptr;
    VOID* second = nullptr;
    UINT32 length = 0;
    UiDataRecord* prompt = Engine(kRoleQuestionPrompt, Control(kPlain));
    ASSERT_EQ(GetElementData(prompt, &first, &length), EFI_SUCCESS);
    ASSERT_EQ(GetElementData(prompt, &second, &length), EFI_SUCCESS);
    EXPECT_NE(first, second);
    EXPECT_EQ(length, 2u * 6) << "Delay and its terminator";
    FreePoolAndClear(&first);
    FreePoolAndClear(&second);
    // Nothing for a role the provider does not serve.
    EFI_STATUS status = EFI_SUCCESS;
    EXPECT_TRUE(Data(Engine(kRoleFormRow, Control(kPlain)), &status).empty());
    EXPECT_EQ(status, EFI_NOT_FOUND);
  });
}

TEST_F(ElementData, AOneOfWhoseStoredValueIsNoOptionGetsOneWrittenBackAtTheWholeWidth) {
  hosted::RunBoot([&] {
    // With a standard default that is an option: the default, index 1 of 1 2 3.
    UINT64 index = ~0ULL;
    std::vector<uint8_t> bytes = Data(Engine(kRoleValue, Control(kModeWithDefault)));
    ASSERT_EQ(bytes.size(), 8u) << "the option's index as 8 bytes";
    std::memcpy(&index, bytes.data(), 8);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(Cached(0, 4), (std::vector<uint8_t>{2, 0, 0, 0})) << "no stale high bytes";
    // Without one: the smallest option, 3, index 1 of 5 3 9.
    bytes = Data(Engine(kRoleValue, Control(kModeWithout)));
    ASSERT_EQ(bytes.size(), 8u);
    std::memcpy(&index, bytes.data(), 8);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(Cached(52, 4), (std::vector<uint8_t>{3, 0, 0, 0}));
    // A value that is an option gives its index and writes nothing.
    const UINT32 nine = 9;
    ASSERT_EQ(SetCachedValue(store_, 52, 4, &nine), EFI_SUCCESS);
    ModifiedFlag = 0;
    bytes = Data(Engine(kRoleValue, Control(kModeWithout)));
    std::memcpy(&index, bytes.data(), 8);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(ModifiedFlag, 0);
  });
}

template <typename R>
R As(VOID* descriptor) {
  R r{};
  if (descriptor != nullptr) std::memcpy(&r, descriptor, sizeof r);
  return r;
}

TEST_F(ElementData, DescriptorsFollowTheQuestionsWidthDisplayAndLimits) {
  hosted::RunBoot([&] {
    VOID* d = Descriptor(Engine(kRoleValue, Control(kSigned)), kDescRangeI8);
    auto i8 = As<Range8Descriptor>(d);
    EXPECT_EQ(i8.Kind, kDescRangeI8);
    EXPECT_EQ(static_cast<INT8>(i8.Minimum), -5);
    EXPECT_EQ(i8.Maximum, 5);
    EXPECT_EQ(i8.DisplayBase, kDisplaySignedDecimal);
    FreeValueDescriptor(d, kDescRangeI8);
    d = Descriptor(Engine(kRoleValue, Control(kHex)), kDescRangeU64);
    auto u64 = As<Range64Descriptor>(d);
    EXPECT_EQ(u64.Kind, kDescRangeU64);
    EXPECT_EQ(u64.Maximum, 0xFFFFu);
    EXPECT_EQ(u64.DisplayBase, kDisplayHex);
    FreeValueDescriptor(d, kDescRangeU64);
    d = Descriptor(Engine(kRoleValue, Control(kPlain)), kDescRangeU16);
    auto u16 = As<Range16Descriptor>(d);
    EXPECT_EQ(u16.Kind, kDescRangeU16);
    EXPECT_EQ(u16.Minimum, 10);
    EXPECT_EQ(u16.Maximum, 1000);
    EXPECT_EQ(u16.Step, 5);
    EXPECT_EQ(u16.DisplayBase, kDisplayUnsignedDecimal);
    FreeValueDescriptor(d, kDescRangeU16);
    // Text limits of a string's value and of a password's value and prompt.
    for (auto [role, question, min, max] : {std::tuple{kRoleValue, kName, 2, 6}, std::tuple{kRoleValue, kSecret, 1, 8},
                                            std::tuple{kRolePrompt, kSecret, 1, 8}}) {
      d = Descriptor(Engine(role, Control(question)), kDescTextLimits);
      auto limits = As<TextLimitsDescriptor>(d);
      EXPECT_EQ(limits.Kind, kDescTextLimits) << question;
      EXPECT_EQ(limits.MinimumLength, min) << question;
      EXPECT_EQ(limits.MaximumLength, max) << question;
      FreeValueDescriptor(d, kDescTextLimits);
    }
    // A one-of's options with their texts.
    d = Descriptor(Engine(kRoleValue, Control(kModeWithDefault)), kDescOptionList);
    auto list = As<OptionListDescriptor>(d);
    ASSERT_EQ(list.Count, 3);
    auto* entries = static_cast<OptionEntry*>(list.Entries);
    EXPECT_EQ(std::u16string(entries[0].Text), u"Low");
    EXPECT_EQ(std::u16string(entries[2].Text), u"High");
    for (UINT8 i = 0; i < list.Count; ++i) FreePoolAndClear(&entries[i].Text);  // the option items' once handed over
    FreeValueDescriptor(d, kDescOptionList);
  });
}

TEST_F(ElementData, TheConditionStateFollowsTheFormsConditions) {
  hosted::RunBoot([&] {
    UiDataRecord* grayed = Engine(kRoleValue, Control(kGrayed));
    UiDataRecord* hidden = Engine(kRolePrompt, Control(kHidden));
    struct Case {
      UINT32 mode;
      UINT8 grayed, hidden;
    } cases[] = {
        {1, kRecordNormal, kRecordNormal}, {2, kRecordGrayed, kRecordNormal}, {3, kRecordNormal, kRecordHidden}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.mode);
      ASSERT_EQ(SetCachedValue(store_, 0, 4, &c.mode), EFI_SUCCESS);
      EXPECT_EQ(GetElementConditionState(grayed), c.grayed);
      EXPECT_EQ(GetElementConditionState(hidden), c.hidden);
    }
    // A read-only control is grayed; roles without a control and items other than 0x41001 are normal.
    SetupControlRecord* plain = Control(kPlain);
    plain->Flags |= kControlFlagReadOnly;
    EXPECT_EQ(GetElementConditionState(Engine(kRoleValue, plain)), kRecordGrayed);
    plain->Flags &= ~kControlFlagReadOnly;
    EXPECT_EQ(GetElementConditionState(Engine(kRoleFormTab, plain)), kRecordNormal);
    EXPECT_EQ(GetElementConditionState(Item(0x53)), kRecordNormal);
    UiDataRecord* control = Item(kRoleControlText, 24);
    static_cast<ItemPayload*>(control->Payload)->Control = Control(kGrayed);
    const UINT32 two = 2;
    ASSERT_EQ(SetCachedValue(store_, 0, 4, &two), EFI_SUCCESS);
    EXPECT_EQ(GetElementConditionState(control), kRecordGrayed);
    EXPECT_EQ(Text(Data(control)), u"Grayed") << "its text in the control's package";
  });
}

TEST_F(ElementData, ItemRecordsGiveTheirRolesTextsAndValues) {
  hosted::RunBoot([&] {
    // A sub-kind below the roles is a string of the driver's own package, so is an unknown role.
    EXPECT_EQ(Text(Data(Item(0x53))), u"Enter Setup");
    EXPECT_EQ(Text(Data(Item(0x10053 + 0x10000))), Text(Data(Item(0x53)))) << "its low 16 bits";
    EXPECT_EQ(Text(Data(Item(kRoleStringItemFirst, 0x4E))), u"Please select boot device:");
    const std::pair<UINT32, std::u16string> fixed[] = {{kRoleTextSetup, u"Setup"},
                                                       {kRoleTextBoot, u"Boot "},
                                                       {kRoleTextBootOrder, u"Boot Order"},
                                                       {kRoleTextBbsPriorities, u"BBS Priorities"},
                                                       {kRoleEmptyListA, u""}};
    for (const auto& [role, text] : fixed) EXPECT_EQ(Text(Data(Item(role))), text) << role;
    EFI_STATUS status = EFI_SUCCESS;
    EXPECT_TRUE(Data(Item(kRoleNothing), &status).empty());
    EXPECT_EQ(status, EFI_NOT_FOUND);
    // Small values.
    UiDataRecord* value = Item(kRoleOptionListValue);
    static_cast<ItemPayload*>(value->Payload)->Value = 0x1234;
    EXPECT_EQ(Data(value), (std::vector<uint8_t>{0x34, 0x12, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Data(Item(kRoleByteA, 0x1A7)), std::vector<uint8_t>{0xA7});
    // The page state the items read, each handed over as a copy.
    CHAR16 edit[] = u"abc";
    SetupItemSources.EditText = edit;
    EXPECT_EQ(Text(Data(Item(kRoleEditText))), u"abc");
    SetupItemSources.WorkingTime = EFI_TIME{};
    SetupItemSources.WorkingTime.Year = 2024;
    SetupItemSources.WorkingTime.Second = 58;
    EXPECT_EQ(Data(Item(kRoleYear)), (std::vector<uint8_t>{0xE8, 0x07}));
    EXPECT_EQ(Data(Item(kRoleSecond)), (std::vector<uint8_t>{58, 0}));
    SetupItemSources.Octets[8] = 192;
    EXPECT_EQ(Data(Item(kRoleOctetFirst + 8)), (std::vector<uint8_t>{192, 0}));
    // The progress block: a copy the widget may free, never the dialog's own block.
    UINT32 block[2] = {45, 7};
    SetupItemSources.ProgressBlock = block;
    SetupItemSources.ProgressBlockSize = sizeof block;
    VOID* data = nullptr;
    UINT32 length = 0;
    ASSERT_EQ(GetElementData(Item(kRoleProgressPercent), &data, &length), EFI_SUCCESS);
    EXPECT_NE(data, static_cast<VOID*>(block));
    EXPECT_EQ(length, sizeof block);
    EXPECT_EQ(std::memcmp(data, block, sizeof block), 0);
    FreePoolAndClear(&data);
    SetupItemSources = {};
  });
}

TEST_F(ElementData, TheDateFieldsRangesKnowTheMonthsAndTheLeapYears) {
  struct Case {
    UINT32 role;
    UINT16 year;
    UINT8 month;
    INT16 min, max;
  } cases[] = {
      {kRoleYear, 2024, 1, 1970, 2999},    {kRoleMonth, 2024, 1, 1, 12},        {kRoleDay, 2000, 2, 1, 29},
      {kRoleDay, 2100, 2, 1, 28},          {kRoleDay, 2024, 2, 1, 29},          {kRoleDay, 2023, 2, 1, 28},
      {kRoleDay, 2023, 4, 1, 30},          {kRoleDay, 2023, 12, 1, 31},         {kRoleHour, 2023, 1, 0, 23},
      {kRoleMinute, 2023, 1, 0, 59},       {kRoleSecond, 2023, 1, 0, 59},       {kRoleOctetFirst, 0, 0, 0, 223},
      {kRoleOctetFirst + 1, 0, 0, 0, 255}, {kRoleOctetFirst + 8, 0, 0, 0, 223}, {kRoleOctetFirst + 12, 0, 0, 0, 223},
      {kRoleOctetLast, 0, 0, 0, 255},      {kRoleEditText, 0, 0, 0, 0},
  };
  hosted::RunBoot([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.role) + " " + std::to_string(c.year) + "/" + std::to_string(c.month));
      SetupItemSources.WorkingTime.Year = c.year;
      SetupItemSources.WorkingTime.Month = c.month;
      VOID* d = Descriptor(Item(c.role), kValueKindFieldRange);
      auto range = As<Range16Descriptor>(d);
      EXPECT_EQ(range.Kind, kDescRangeI16);
      EXPECT_EQ(static_cast<INT16>(range.Minimum), c.min);
      EXPECT_EQ(static_cast<INT16>(range.Maximum), c.max);
      EXPECT_EQ(range.Step, 1);
      FreeValueDescriptor(d, kDescRangeI16);
    }
  });
}

TEST_F(ElementData, TheBreadcrumbJoinsTheParentsTitlesAndTheFormRecordsAreFoundByKeyAndGuid) {
  hosted::RunBoot([&] {
    // A page of the main form set under another page: "parent\child".
    bool checked = false;
    for (UINT32 i = 1; i < GetPageCount() && !checked; ++i) {
      SetupPageRecord* page = nullptr;
      if (EFI_ERROR(GetPageRecord(i, &page)) || page->HiiHandle == 0 || page->ParentPageId <= 1) continue;
      SetupPageRecord* parent = nullptr;
      ASSERT_EQ(GetPageRecord(page->ParentPageId, &parent), EFI_SUCCESS);
      if (parent->ParentPageId > 1) continue;
      auto title = [](SetupPageRecord* p) {
        CHAR16* t =
            GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(p->HiiHandle), p->TitleStringId, nullptr);
        std::u16string out = t != nullptr ? t : u"";
        FreePoolAndClear(&t);
        return out;
      };
      SetupItemSources.PathDepth = 0;
      CHAR16* path = BuildPagePathText(i);
      ASSERT_NE(path, nullptr);
      EXPECT_EQ(std::u16string(path), title(parent) + u"\\" + title(page));
      FreePoolAndClear(&path);
      path = BuildPagePathText(page->ParentPageId);
      EXPECT_EQ(std::u16string(path), title(parent)) << "a top-level page's title alone";
      FreePoolAndClear(&path);
      checked = true;
    }
    EXPECT_TRUE(checked) << "the demo board has a nested page";
    EXPECT_EQ(BuildPagePathText(0), nullptr);
    // The Panel form by its form set; the main form set's start form by its key.
    SetupPageRecord* panel = FindFormSetRecordByGuid(kPanelForm, &kFormSet);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->FormId, kPanelForm);
    EXPECT_EQ(FindFormSetRecordByGuid(kPanelForm, &gSetupFormsetGuid), nullptr);
    SetupPageRecord* start = FindFormSetRecordByKey(kStartFormId);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->FormId, kStartFormId);
    EXPECT_EQ(FindFormSetRecordByKey(kPanelForm), nullptr);
    // A form tab shows its page's title.
    UiDataRecord* tab = Item(kRoleFormTab, kPanelForm);
    static_cast<ItemPayload*>(tab->Payload)->FormSetGuid = kFormSet;
    EXPECT_EQ(Text(Data(tab)), u"Panel");
  });
}

TEST_F(ElementData, AConditionRefreshRaisesOnlyWhatChangedButAlwaysRebindsAOneOf) {
  hosted::RunBoot([&] {
    // A form row of the grayed numeric: the row, its prompt and its value; and a one-of value.
    SetupControlRecord* grayed = Control(kGrayed);
    UiElementNode row{}, prompt{}, value{}, oneOf{};
    row.Data = Engine(kRoleFormRow, grayed);
    prompt.Data = Engine(kRolePrompt, grayed);
    value.Data = Engine(kRoleValue, grayed);
    oneOf.Data = Engine(kRoleValue, Control(kModeWithout));
    oneOf.ElementId = kElementIdOneOfValue;
    AppendChildElement(&row, &prompt);
    AppendChildElement(&row, &value);
    AppendChildElement(&row, &oneOf);
    const UINT32 one = 1, two = 2;
    ASSERT_EQ(SetCachedValue(store_, 0, 4, &one), EFI_SUCCESS);
    RefreshElementConditions(&row, FALSE);  // the first look fetches every value
    for (UiElementNode* n : {&row, &prompt, &value, &oneOf}) n->Dirty = kDirtyClean;
    // Nothing changed: only the one-of is bound again.
    RefreshElementConditions(&row, FALSE);
    EXPECT_EQ(row.Dirty, kDirtyClean);
    EXPECT_EQ(prompt.Dirty, kDirtyClean);
    EXPECT_EQ(value.Dirty, kDirtyClean);
    EXPECT_EQ(oneOf.Dirty, kDirtyRebind);
    // The condition grays the row: the state goes to the row and every child.
    oneOf.Dirty = kDirtyClean;
    ASSERT_EQ(SetCachedValue(store_, 0, 4, &two), EFI_SUCCESS);
    RefreshElementConditions(&row, FALSE);
    EXPECT_EQ(row.Dirty, kDirtyState);
    EXPECT_EQ(::ElementData(&row)->State, kRecordGrayed);
    EXPECT_EQ(::ElementData(&value)->State, kRecordGrayed);
    EXPECT_EQ(value.Dirty, kDirtyState);
    EXPECT_EQ(prompt.Dirty, kDirtyState) << "the prompt's text is looked at only with values asked for";
    // A value that changed is raised to 2.
    value.Dirty = kDirtyClean;
    const UINT8 seven = 7;
    ASSERT_EQ(SetCachedValue(store_, 50, 1, &seven), EFI_SUCCESS);
    RefreshElementConditions(&row, FALSE);
    EXPECT_EQ(value.Dirty, kDirtyValue);
    EXPECT_EQ(::ElementData(&value)->Text[0], 7);
  });
}

TEST_F(ElementData, AFormattedStringIsSetInEveryLanguageAndTheFirstFailureIsReported) {
  hosted::RunBoot([&] {
    ASSERT_EQ(FormatHiiString(DRIVER_HII_HANDLE_ALIAS, 0x02AC, u"%d of %s", 7ULL, u"nine"), EFI_SUCCESS);
    for (const CHAR16* language : {u"en-US", u"fr-FR", u"ja-JP"}) {
      CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, 0x02AC, language);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::u16string(text), u"7 of nine");
      FreePoolAndClear(&text);
    }
    // A string id the package does not have: the failure comes back, not the freeing's success.
    EXPECT_TRUE(EFI_ERROR(FormatHiiString(DRIVER_HII_HANDLE_ALIAS, 0, u"x")));
    EXPECT_TRUE(EFI_ERROR(FormatHiiString(reinterpret_cast<EFI_HII_HANDLE>(0x5150), 0x02AC, u"x")));
  });
}

}  // namespace
