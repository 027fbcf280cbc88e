// The rows of a form and what their events do, over a small form set of a board driver ("Panel":
// a subtitle, a text, a ":--:" separator, a link, an action, a date, a time, an interactive one-of
// that needs a reset, numerics of every width and display, a string, a password, a checkbox, a
// grayed and a suppressed numeric): the element kinds, value types, descriptor kinds and role ids
// each control's row gets (one table); the rows' condition states following the values; a value
// change writing the cache, its driver's callback seeing it, a failing callback marking the value
// node for a refresh of the stored value, a reset-required question setting the pending reset only
// when the write and the callback succeeded; a string's text cut at its storage; Escape on a
// top-level form asking to discard and exit, on a sub-form going to its parent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/FormsUi.h"
#include "engine/values/DefaultOrders.h"
#include "engine/values/VariableCache.h"
#include "gui/runtime/EventManager.h"
#include "platform/core/Services.h"
#include "setupapp/AdvancedPage.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementEvents.h"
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

constexpr EFI_GUID kFormSet = {0x7C3E1A20, 0x4D5B, 0x4F90, {0xA2, 0x33, 0x8B, 0x7C, 0x6D, 0x5E, 0x4F, 0x01}};
constexpr EFI_GUID kStore = {0x7C3E1A20, 0x4D5B, 0x4F90, {0xA2, 0x33, 0x8B, 0x7C, 0x6D, 0x5E, 0x4F, 0x02}};
constexpr EFI_GUID kVendor = {0x7C3E1A20, 0x4D5B, 0x4F90, {0xA2, 0x33, 0x8B, 0x7C, 0x6D, 0x5E, 0x4F, 0x03}};
constexpr EFI_FORM_ID kPanelForm = 0x0777;
constexpr EFI_FORM_ID kSubForm = 0x0778;

enum : EFI_QUESTION_ID {
  kMode = 0x10,    // one-of, 1 byte at 0, options 1 2 3, interactive, needs a reset
  kI8 = 0x11,      // numeric, 1 byte signed at 4
  kU16 = 0x12,     // numeric, 2 bytes unsigned at 6
  kH32 = 0x13,     // numeric, 4 bytes hexadecimal at 8
  kU64 = 0x14,     // numeric, 8 bytes unsigned at 16
  kName = 0x15,    // string, 1 .. 4 characters at 24
  kSecret = 0x16,  // password at 40
  kSwitch = 0x17,  // checkbox at 56
  kGrayed = 0x18,  // numeric at 57, grayed while the mode is 2
  kHidden = 0x19,  // numeric at 58, suppressed while the mode is 3
  kLink = 0x1A,    // goto the sub-form
  kPress = 0x1B,   // action
  kDay = 0x1C,     // date
  kClock = 0x1D,   // time
};

class FormRows : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    driver_.buffer.assign(64, 0);
    driver_.buffer[0] = 1;
    hosted::RunBoot([&] {
      ASSERT_EQ(sim::StartDriver("demo").status, EFI_SUCCESS);
      ASSERT_EQ(driver_.Install(), EFI_SUCCESS);
      tools::IfrBuilder ifr;
      ifr.FormSet(kFormSet, 2, 3, {gEfiHiiPlatformSetupFormsetGuid});
      ifr.VarStore(kStore, 1, 64, "Panel");
      ifr.Form(kPanelForm, 2);
      ifr.Subtitle(10, 3);
      ifr.Text(11, 3, 12);
      ifr.Text(30, 3, 3);  // ":--:"
      ifr.Ref({.prompt = 31, .help = 3, .questionId = kLink}, kSubForm);
      ifr.Action({.prompt = 32, .help = 3, .questionId = kPress}, std::nullopt);
      ifr.Date({.prompt = 33, .help = 3, .questionId = kDay}, QF_DATE_STORAGE_TIME);
      ifr.Time({.prompt = 34, .help = 3, .questionId = kClock}, QF_TIME_STORAGE_TIME);
      ifr.OneOf({.prompt = 13,
                 .help = 14,
                 .questionId = kMode,
                 .varStoreId = 1,
                 .varStoreInfo = 0,
                 .flags = EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED},
                EFI_IFR_NUMERIC_SIZE_1);
      ifr.OneOfOption(20, 0, tools::IfrValue::U8(1));
      ifr.OneOfOption(21, 0, tools::IfrValue::U8(2));
      ifr.OneOfOption(22, 0, tools::IfrValue::U8(3));
      ifr.End();
      ifr.Numeric({.prompt = 15, .help = 3, .questionId = kI8, .varStoreId = 1, .varStoreInfo = 4},
                  EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_INT_DEC, static_cast<uint8_t>(-5), 5, 1);
      ifr.Numeric({.prompt = 16, .help = 3, .questionId = kU16, .varStoreId = 1, .varStoreInfo = 6},
                  EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 1000, 1);
      ifr.Numeric({.prompt = 17, .help = 3, .questionId = kH32, .varStoreId = 1, .varStoreInfo = 8},
                  EFI_IFR_NUMERIC_SIZE_4 | EFI_IFR_DISPLAY_UINT_HEX, 0, 0xFFFF, 1);
      ifr.Numeric({.prompt = 18, .help = 3, .questionId = kU64, .varStoreId = 1, .varStoreInfo = 16},
                  EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_DEC, 0, 100, 1);
      ifr.String({.prompt = 19, .help = 3, .questionId = kName, .varStoreId = 1, .varStoreInfo = 24}, 1, 4);
      ifr.Password({.prompt = 23, .help = 3, .questionId = kSecret, .varStoreId = 1, .varStoreInfo = 40}, 1, 8);
      ifr.Checkbox({.prompt = 24, .help = 3, .questionId = kSwitch, .varStoreId = 1, .varStoreInfo = 56}, 0);
      ifr.GrayOutIf().EqIdVal(kMode, 2);
      ifr.Numeric({.prompt = 25, .help = 3, .questionId = kGrayed, .varStoreId = 1, .varStoreInfo = 57},
                  EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 9, 1);
      ifr.End();
      ifr.SuppressIf().EqIdVal(kMode, 3);
      ifr.Numeric({.prompt = 26, .help = 3, .questionId = kHidden, .varStoreId = 1, .varStoreInfo = 58},
                  EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 9, 1);
      ifr.End();
      ifr.End();  // form
      ifr.Form(kSubForm, 2);
      ifr.Subtitle(10, 3);
      ifr.End();
      ifr.End();  // formset
      tools::StringPackageBuilder en("en-US");
      en.Set(1, u"English").Set(2, u"Panel").Set(3, u"").Set(10, u"Display").Set(11, u"Firmware");
      en.Set(12, u"1.2.3").Set(13, u"Mode").Set(14, u"How the panel runs").Set(20, u"Low").Set(21, u"Mid");
      en.Set(22, u"High").Set(15, u"Offset").Set(16, u"Delay").Set(17, u"Address").Set(18, u"Count");
      en.Set(19, u"Name").Set(23, u"Secret").Set(24, u"Switch").Set(25, u"Grayed").Set(26, u"Hidden");
      en.Set(30, u":--:").Set(31, u"More").Set(32, u"Press").Set(33, u"Day").Set(34, u"Clock");
      tools::Bytes list = tools::PackageListBuilder(kFormSet).Add(ifr.FormsPackage()).Add(en.Package()).Build();
      ASSERT_EQ(HiiDatabaseProtocol->NewPackageList(HiiDatabaseProtocol,
                                                    reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()),
                                                    driver_.Handle(), &handle_),
                EFI_SUCCESS);
      ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
      ASSERT_EQ(LoadDefaultOrders(), EFI_SUCCESS);
      ASSERT_EQ(BuildVariableCache(&VariableCache, StandardDefaults), EFI_SUCCESS);
      for (UINT32 i = 0; i < GetVariableCount(); i++)
        if (GetVariableRecord(i)->Guid == kStore) store_ = i;
      // The rows of the Panel form in one list, as the advanced page has them.
      list_ = static_cast<UiElementNode*>(AllocateZeroedBuffer(sizeof(UiElementNode)));
      list_->Data = static_cast<UiDataRecord*>(AllocateZeroedBuffer(sizeof(UiDataRecord)));
      list_->Data->Kind = kRecordEngine;
      list_->Data->SubKind = kRoleFormContent;
      for (UINT32 page = 0; page < GetPageCount(); ++page) {
        SetupPageRecord* record = nullptr;
        if (EFI_ERROR(GetPageRecord(page, &record)) || reinterpret_cast<EFI_HII_HANDLE>(record->HiiHandle) != handle_)
          continue;
        if (record->FormId == kPanelForm) panelPage_ = record;
        if (record->FormId == kSubForm) subPage_ = record;
      }
      ASSERT_NE(panelPage_, nullptr);
      list_->Data->Payload = panelPage_;
      UINT32 count = 0;
      GetPageControlCount(panelPage_->PageId, &count);
      for (UINT32 i = 0; i < count; ++i) {
        SetupControlRecord* control = nullptr;
        if (!EFI_ERROR(GetPageControl(panelPage_->PageId, i, &control))) AppendFormRow(list_, control, kPanelForm);
      }
      SetupSession.CurrentPage = list_;
      SetupSession.CurrentForm = list_;
    });
    ASSERT_NE(store_, UINT32_MAX);
  }
  void TearDown() override {
    hosted::RunBoot([&] {
      SetupSession.CurrentPage = SetupSession.CurrentForm = nullptr;
      FreeRows(list_);
      driver_.Uninstall();
    });
    DriverTest::TearDown();
  }
  static void FreeRows(UiElementNode* node) {
    if (node == nullptr) return;
    for (UiElementNode* child = node->FirstChild; child != nullptr;) {
      UiElementNode* next = child->Next;
      FreeRows(child);
      child = next;
    }
    if (UiDataRecord* record = ElementData(node)) {
      FreePoolAndClear(&record->Text);
      FreePoolAndClear(&record->Options);
      if (record->SubKind == 0x10005) FreePoolAndClear(&record->Payload);
      FreePoolAndClear(&record);
    }
    FreePoolAndClear(&node);
  }

  // The row of a question (by its prompt id), its prompt and its value node.
  UiElementNode* Row(UINT16 prompt) {
    for (UiElementNode* row = list_->FirstChild; row != nullptr; row = row->Next) {
      const auto* control = static_cast<const SetupControlRecord*>(row->Data->Payload);
      if (control != nullptr && GetIfrPromptStringId(control->QuestionOp) == prompt) return row;
      if (control != nullptr && (control->ControlType & kControlTypeMask) == kControlText &&
          ReadIfrU16(control->QuestionOp, 2) == prompt)
        return row;
      if (control != nullptr && (control->ControlType & kControlTypeMask) == kControlSubtitle &&
          GetIfrTitleStringId(control->QuestionOp) == prompt)
        return row;
    }
    ADD_FAILURE() << "no row of prompt " << prompt;
    return nullptr;
  }
  static UiElementNode* Child(UiElementNode* row, UINT32 role) {
    for (UiElementNode* c = row != nullptr ? row->FirstChild : nullptr; c != nullptr; c = c->Next)
      if (c->Data != nullptr && c->Data->SubKind == role) return c;
    return nullptr;
  }
  std::vector<uint8_t> Cached(UINTN offset, UINTN width) {
    std::vector<uint8_t> bytes(width);
    EXPECT_EQ(GetCachedValue(store_, offset, width, bytes.data(), FALSE), EFI_SUCCESS);
    return bytes;
  }
  void Event(UiElementNode* node, UINT32 kind, VOID* data) {
    ElementEvent event = {kind};
    OnElementEvent(reinterpret_cast<UiElementNode*>(node->Data), &event, data);
  }

  fakes::FakeConfigAccess driver_{kStore, u"Panel", fakes::FakeConfigAccess::Store::Buffer, kVendor};
  EFI_HII_HANDLE handle_ = nullptr;
  UINT32 store_ = UINT32_MAX;
  UiElementNode* list_ = nullptr;
  SetupPageRecord* panelPage_ = nullptr;
  SetupPageRecord* subPage_ = nullptr;
};

TEST_F(FormRows, EachControlTypeGetsItsRowPromptAndValueKinds) {
  hosted::RunBoot([&] {
    struct Case {
      UINT16 prompt;
      UINT32 rowId;
      UINT32 promptKind, promptId;
      UINT32 valueKind, valueId, valueType, descriptor;  // valueKind 0: no value node
      UINT8 handler;
    };
    const Case cases[] = {
        {10, 0x10020, kElementLabel, 0x1000D, 0, 0, 0, 0, 0},                                      // subtitle
        {11, 0x10020, kElementLabel, 0x10006, kElementLabel, 0x10007, kValueString, 0, 0},         // text
        {30, 0x10020, kElementShape, 30789, 0, 0, 0, 0, 0},                                        // ":--:"
        {31, 0x10022, kElementSettingRow, 0x10002, 0, 0, 0, 0, 0},                                 // link
        {32, 0x10000, kElementSettingRow, 0x10002, kElementLabel, 0x10002, kValueString, 201, 1},  // action
        {33, 0x10021, kElementLabel, 0x10001, kElementDateEdit, 0x1000F, kValueDate, 201, 0},      // date
        {34, 0x10021, kElementLabel, 0x10001, kElementTimeEdit, 0x10010, kValueTime, 201, 0},      // time
        {13, 0x10000, kElementLabel, 0x1000B, kElementDropDown, 0x1000A, kValueOneOf, 202, 1},     // one-of
        {15, 0x10000, kElementLabel, 0x10001, kElementEdit, 0x10012, kValueI8, 204, 1},            // signed 1
        {16, 0x10000, kElementLabel, 0x10001, kElementEdit, 0x10012, kValueU16, 209, 1},           // unsigned 2
        {17, 0x10000, kElementLabel, 0x10001, kElementEdit, 0x10012, kValueU32, 210, 1},           // hex 4
        {18, 0x10000, kElementLabel, 0x10001, kElementEdit, 0x10012, kValueU64, 211, 1},           // unsigned 8
        {19, 0x10000, kElementLabel, 0x10001, kElementEdit, 0x10012, kValueString, 201, 1},        // string
        {23, 0x10000, kElementSettingRow, 0x10002, 0, 0, 0, 0, 0},                                 // password
        {24, 0x10000, kElementLabel, 0x10009, kElementToggle, 0x10004, kValueBool, 0, 1},          // checkbox
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.prompt);
      UiElementNode* row = Row(c.prompt);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->ElementKind, kElementPack);
      EXPECT_EQ(row->ElementId, c.rowId);
      EXPECT_EQ(row->Data->SubKind, kRoleFormRow);
      EXPECT_EQ(row->Data->HelpCallback, OnFormRowFocus);
      UiElementNode* prompt = Child(row, kRolePrompt);
      ASSERT_NE(prompt, nullptr);
      EXPECT_EQ(prompt->ElementKind, c.promptKind);
      EXPECT_EQ(prompt->ElementId, c.promptId);
      UiElementNode* value = Child(row, kRoleValue);
      if (c.valueKind == 0) {
        EXPECT_EQ(value, nullptr);
        continue;
      }
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(value->ElementKind, c.valueKind);
      EXPECT_EQ(value->ElementId, c.valueId);
      EXPECT_EQ(value->ValueType, c.valueType);
      EXPECT_EQ(value->ValueKind, c.descriptor);
      EXPECT_EQ(value->HasHandler, c.handler);
      EXPECT_EQ(value->Dirty, kDirtyRebind);
    }
  });
}

TEST_F(FormRows, GrayedAndHiddenRowsFollowTheValues) {
  hosted::RunBoot([&] {
    struct Case {
      UINT8 mode;
      UINT8 grayed, hidden;
    };
    const Case cases[] = {
        {1, kRecordNormal, kRecordNormal}, {2, kRecordGrayed, kRecordNormal}, {3, kRecordNormal, kRecordHidden}};
    for (const Case& c : cases) {
      SCOPED_TRACE(int(c.mode));
      ASSERT_EQ(SetCachedValue(store_, 0, 1, &c.mode), EFI_SUCCESS);
      RefreshPageConditions(list_);
      EXPECT_EQ(Row(25)->Data->State, c.grayed);
      EXPECT_EQ(Child(Row(25), kRoleValue)->Data->State, c.grayed);
      EXPECT_EQ(Row(26)->Data->State, c.hidden);
      EXPECT_GE(Row(26)->Dirty, c.hidden != kRecordNormal ? kDirtyState : kDirtyClean);
    }
  });
}

TEST_F(FormRows, AValueChangeWritesTheCacheRunsTheCallbackAndAsksForTheReset) {
  hosted::RunBoot([&] {
    UiElementNode* mode = Child(Row(13), kRoleValue);
    ASSERT_NE(mode, nullptr);
    ASSERT_NE(mode->Data->Payload, nullptr);
    const auto* control = static_cast<const SetupControlRecord*>(mode->Data->Payload);
    ASSERT_NE(control->Flags & kControlFlagResetRequired, 0u);
    struct Case {
      EFI_STATUS callback;
      UINT32 index;
      UINT8 stored;        // what the cache holds afterwards
      UINT8 resetPending;  // the pending reset afterwards
      UINT64 shownIndex;   // the option the value node shows afterwards
    };
    const Case cases[] = {
        {EFI_DEVICE_ERROR, 2, 1, 0, 0},  // refused: the stored "Low" shows again, no reset
        {EFI_SUCCESS, 1, 2, 1, 1},       // taken: "Mid" written and shown, the reset asked for
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.callback);
      ResetPendingFlag = 0;
      mode->Dirty = kDirtyClean;
      driver_.callbackFault.status = c.callback;
      // A driver that takes the change (the fake's own answer is EFI_UNSUPPORTED).
      driver_.onCallback = [](EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE*,
                              EFI_BROWSER_ACTION_REQUEST*) { return EFI_SUCCESS; };
      driver_.log.clear();
      UINT32 index = c.index;
      Event(mode, kEventActivate, &index);
      EXPECT_EQ(Cached(0, 1)[0], c.stored) << ElementEvents.LastWrite << " " << ElementEvents.LastCallback;
      EXPECT_EQ(ResetPendingFlag, c.resetPending);
      // The value node shows the stored value: the option index the sync fetched for it.
      ASSERT_NE(mode->Data->Text, nullptr);
      UINT64 shown = 0;
      std::memcpy(&shown, mode->Data->Text, sizeof shown);
      EXPECT_EQ(shown, c.shownIndex);
      bool changing = false;
      for (const auto& call : driver_.log)
        changing |= call.call == fakes::FakeConfigAccess::Call::Callback && call.question == kMode &&
                    call.action == EFI_BROWSER_ACTION_CHANGING;
      EXPECT_TRUE(changing) << "the driver's CHANGING callback";
    }
  });
}

TEST_F(FormRows, TextsAndNumbersAreWrittenAtTheQuestionsWidth) {
  hosted::RunBoot([&] {
    // A string longer than its storage (4 characters) is cut there; a number takes its width only.
    const char16_t* longName = u"ABCDEFGH";
    Event(Child(Row(19), kRoleValue), kEventActivate, const_cast<char16_t*>(longName));
    const std::vector<uint8_t> name = Cached(24, 10);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name.data()), 4), u"ABCD");
    EXPECT_EQ(name[8], 0);
    const std::vector<uint8_t> before = Cached(8, 8);
    UINT64 value = 0x1122334455667788ULL;
    Event(Child(Row(17), kRoleValue), kEventActivate, &value);
    const std::vector<uint8_t> after = Cached(8, 8);
    EXPECT_EQ(after[0], 0x88);
    EXPECT_EQ(after[3], 0x55);
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 4, after.end()),
              std::vector<uint8_t>(before.begin() + 4, before.end()));
    UINT32 on = 1;
    Event(Child(Row(24), kRoleValue), kEventActivate, &on);
    EXPECT_EQ(Cached(56, 1)[0], 1);
  });
}

// What the discard-and-exit confirmation's seam member was asked.
int gDiscardAsked = 0;
VOID EFIAPI RecordDiscard() { ++gDiscardAsked; }

TEST_F(FormRows, EscapeOnATopLevelFormAsksToDiscardAndExitOnASubFormGoesBack) {
  hosted::RunBoot([&] {
    UiDataRecord root = {};
    root.Kind = kRecordItem;
    root.SubKind = kRoleBack;
    UiDataRecord form = {};
    form.Kind = kRecordEngine;
    form.SubKind = kRoleFormPage;
    UiElementNode formNode = {};
    formNode.Data = &form;
    SetupSession.CurrentForm = &formNode;
    FormsUi.ConfirmDiscardChangesAndExit = RecordDiscard;
    CEventManager* manager = GetEventManager();
    struct Case {
      SetupPageRecord* page;
      int asked;
    };
    // The panel form's parent is none (a top-level form): discard and exit; the sub-form has one.
    panelPage_->ParentPageId = 0;
    ASSERT_NE(subPage_, nullptr);
    subPage_->ParentPageId = panelPage_->PageId;
    const Case cases[] = {{panelPage_, 1}, {subPage_, 0}};
    for (const Case& c : cases) {
      gDiscardAsked = 0;
      manager->MainStop = 0;
      form.Payload = c.page;
      UINT8 consumed = 0;
      ElementEvent escape = {KeyActionAbort};
      OnElementEvent(reinterpret_cast<UiElementNode*>(&root), &escape, &consumed);
      EXPECT_EQ(gDiscardAsked, c.asked);
      EXPECT_EQ(consumed, 1) << "the back action takes the key";
      // Until the confirm dialog is built, the confirmation ends the session.
      EXPECT_EQ(manager->MainStop != 0, c.asked != 0);
    }
    manager->MainStop = 0;
    SetupSession.CurrentForm = list_;
    ResetFormsUi();
  });
}

}  // namespace
