// Rows of the advanced page in a running setup session (entered by DEL at POST), as a user meets
// them: a repeated one-of over the boot options with one option hidden lists a row per option
// shown, numbered without a gap, no more rows than its variable holds slots, and each choice lands
// in its own slot; a driver that updates its form between its labels while the form is shown has
// the page's rows rebuilt from the new form; a controller of the driver-health list that asks to
// be configured opens its driver's configuration form on the advanced page, under the health page;
// a password row opens the password dialog when chosen by its keys or by a click, and the stored
// password's encoding is the dialog's (the engine's own passwords encoded and upper-cased, another
// driver's stored as typed), while the function keys act on the row as on any other.
//
// A small board driver of the test's own ("Panel") brings the form sets the fixtures need; the
// setup data's repeated-control list is lent for a test, as a board's setup data would carry it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "board/HealthDriver.h"
#include "board/PointerDevice.h"
#include "boot/options/BootOptions.h"
#include "boot/options/BootRows.h"
#include "boot/pages/DriverHealth.h"
#include "engine/base/BaseLib.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/values/PasswordEncoding.h"
#include "engine/values/VariableCache.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Control.h"
#include "platform/core/Services.h"
#include "setupapp/AdvancedPage.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementTree.h"
#include "setupapp/FormElements.h"
#include "setupapp/PasswordDialog.h"
#include "setupapp/SessionState.h"
#include "tests/setupapp/DialogTestSupport.h"
#include "tests/support/FakeConfigAccess.h"
#include "tests/support/GraphicalSessionHost.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/DriverHealth.h"
#include "uefi/Protocol/HiiDatabase.h"
#include "uefi/Protocol/HiiString.h"

namespace {

using gsession::Host;
using gsession::PageKind;

constexpr uint64_t kTicksPerMs = 10'000;

// ---- what the page shows -------------------------------------------------------------------------

const SetupControlRecord* RowControl(const UiElementNode* Row) {
  const UiDataRecord* record = Row != nullptr ? Row->Data : nullptr;
  if (record == nullptr || record->Kind != kRecordEngine || record->SubKind != kRoleFormRow) return nullptr;
  return static_cast<const SetupControlRecord*>(record->Payload);
}

// The rows of the form the advanced page shows, in order (the back row left out).
std::vector<UiElementNode*> ShownRows() {
  std::vector<UiElementNode*> rows;
  UiElementNode* list = FindFormContentElement(SetupSession.CurrentForm);
  for (UiElementNode* row = list != nullptr ? list->FirstChild : nullptr; row != nullptr; row = row->Next)
    if (RowControl(row) != nullptr) rows.push_back(row);
  return rows;
}

UiElementNode* ChildOfRole(UiElementNode* Row, UINT32 Role) {
  for (UiElementNode* child = Row != nullptr ? Row->FirstChild : nullptr; child != nullptr; child = child->Next)
    if (child->Data != nullptr && child->Data->SubKind == Role) return child;
  return nullptr;
}

// The first shown row whose control answers Match.
UiElementNode* FindRow(const std::function<bool(const SetupControlRecord*)>& Match) {
  for (UiElementNode* row : ShownRows())
    if (Match(RowControl(row))) return row;
  return nullptr;
}

UINT16 StorageOffset(const SetupControlRecord* Control) {
  return GetQuestionVarOffsetForHandle(Control->QuestionOp, Control->HiiHandle);
}

// The index of the variable of that name (the first one), or ~0u.
UINT32 VariableNamed(const std::u16string& Name) {
  for (UINT32 i = 0; i < GetVariableCount(); ++i) {
    const SetupVariableRecord* variable = GetVariableRecord(i);
    if (variable != nullptr && std::u16string(reinterpret_cast<const char16_t*>(variable->Name)) == Name) return i;
  }
  return ~0u;
}

// The first control of that type stored at Offset of variable Index, on any page.
SetupControlRecord* QuestionOf(UINT32 Index, UINTN Offset, UINT16 Type) {
  for (UINT32 p = 0; p < GetPageCount(); ++p) {
    UINT32 count = 0;
    if (EFI_ERROR(GetPageControlCount(p, &count))) continue;
    for (UINT32 c = 0; c < count; ++c) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(p, c, &control)) || control == nullptr || control->QuestionOp == nullptr) continue;
      if ((control->ControlType & kControlTypeMask) == Type && control->VariableIndex == Index &&
          StorageOffset(control) == Offset)
        return control;
    }
  }
  return nullptr;
}

std::vector<UINT8> Cached(UINT32 Index, UINTN Offset, UINTN Width) {
  std::vector<UINT8> bytes(Width, 0);
  EXPECT_EQ(GetCachedValue(Index, Offset, Width, bytes.data(), FALSE), EFI_SUCCESS);
  return bytes;
}

// The control under the key focus now.
CControl* FocusedControl() {
  CInputDispatcher* dispatcher = GetInputDispatcher();
  return dispatcher != nullptr && dispatcher->FocusList != nullptr ? dispatcher->FocusList->CurrentControl() : nullptr;
}

bool Contains(CControl* Outer, CControl* Inner) {
  for (CControl* c = Inner; c != nullptr; c = c->GetParent())
    if (c == Outer) return true;
  return false;
}

// A left click at a place of the screen, as the board's pointer device reports one.
void ClickAt(int X, int Y) {
  const uint64_t now = hosted::clock::Now();
  board::pointer::Move(X, Y, now + 5 * kTicksPerMs);
  board::pointer::Press(board::pointer::Button::Left, now + 60 * kTicksPerMs);
  board::pointer::Release(now + 120 * kTicksPerMs);
}

dialogtest::Place PlaceOfNode(UiElementNode* Node) {
  dialogtest::Place place;
  if (CControl* control = ElementControl(Node)) {
    const FloatRect r = control->GetBounds();
    place = {int(r.Left), int(r.Top), int(r.Right - r.Left), int(r.Bottom - r.Top)};
  }
  return place;
}

std::vector<CHAR16> Field(const std::u16string& Text, UINTN Bytes) {
  std::vector<CHAR16> field(Bytes / 2, 0);
  std::copy(Text.begin(), Text.end(), field.begin());
  return field;
}

// ---- the test's board driver ----------------------------------------------------------------------

constexpr EFI_GUID kPanelFormSet = {0x3D1E7A50, 0x61B2, 0x4C08, {0x9F, 0x4A, 0x27, 0x5C, 0x80, 0x13, 0xE6, 0x01}};
constexpr EFI_GUID kPanelStore = {0x3D1E7A50, 0x61B2, 0x4C08, {0x9F, 0x4A, 0x27, 0x5C, 0x80, 0x13, 0xE6, 0x02}};
constexpr EFI_GUID kPanelVendor = {0x3D1E7A50, 0x61B2, 0x4C08, {0x9F, 0x4A, 0x27, 0x5C, 0x80, 0x13, 0xE6, 0x03}};
// The engine's boot-option count ("BootManager", variable 11).
constexpr EFI_GUID kBootManagerGuid = {0xB4909CF3, 0x7B93, 0x4751, {0x9B, 0xD8, 0x5B, 0xA8, 0x22, 0x0B, 0x9B, 0xB2}};

EFI_HII_DATABASE_PROTOCOL* Database() {
  EFI_HII_DATABASE_PROTOCOL* db = nullptr;
  PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gEfiHiiDatabaseProtocolGuid), nullptr,
                                                reinterpret_cast<VOID**>(&db));
  return db;
}

// A board driver of the test's: the "Panel" buffer store on its own handle, one package list.
struct PanelDriver {
  explicit PanelDriver(size_t StoreSize) { access.buffer.assign(StoreSize, 0); }
  void Install(const tools::Bytes& List) {
    ASSERT_EQ(access.Install(), EFI_SUCCESS);
    ASSERT_EQ(Database()->NewPackageList(Database(), reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(List.data()),
                                         access.Handle(), &handle),
              EFI_SUCCESS);
  }
  EFI_STATUS Update(const tools::Bytes& List) {
    return Database()->UpdatePackageList(Database(), handle,
                                         reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(List.data()));
  }
  void Uninstall() {
    if (handle != nullptr) Database()->RemovePackageList(Database(), handle);
    handle = nullptr;
    access.Uninstall();
  }
  fakes::FakeConfigAccess access{kPanelStore, u"Panel", fakes::FakeConfigAccess::Store::Buffer, kPanelVendor};
  EFI_HII_HANDLE handle = nullptr;
};

// The page of the driver's form, or null.
SetupPageRecord* PageOfForm(EFI_HII_HANDLE Handle, EFI_FORM_ID Form) {
  for (UINT32 p = 0; p < GetPageCount(); ++p) {
    SetupPageRecord* page = nullptr;
    if (!EFI_ERROR(GetPageRecord(p, &page)) && page != nullptr && page->HiiHandle == reinterpret_cast<UINT64>(Handle) &&
        page->FormId == Form)
      return page;
  }
  return nullptr;
}

// The setup data's repeated-control list for the time of a test: one by-kind record.
class RepeatedControlList {
 public:
  RepeatedControlList(const EFI_GUID& Variable, UINT32 Kind) : bytes_(8 + sizeof(SpecialControlRecord), 0) {
    const UINT32 header[2] = {1, 8};
    std::memcpy(bytes_.data(), header, sizeof header);
    SpecialControlRecord record{};
    record.VariableGuid = Variable;
    record.Flags = kSpecialControlByKind;
    record.Kind = Kind;
    std::memcpy(bytes_.data() + 8, &record, sizeof record);
  }
  void Lend() {
    kept_ = SetupData.SpecialControlList;
    SetupData.SpecialControlList = bytes_.data();
  }
  void GiveBack() { SetupData.SpecialControlList = kept_; }

 private:
  std::vector<UINT8> bytes_;
  UINT8* kept_ = nullptr;
};

std::string PromptOf(const SetupControlRecord* Control) {
  CHAR16* text = GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle),
                                            GetIfrPromptStringId(Control->QuestionOp), nullptr);
  std::string out;
  for (const CHAR16* c = text; c != nullptr && *c != 0; ++c) out += char(*c);
  FreePoolAndClear(&text);
  return out;
}

// ---- a repeated one-of --------------------------------------------------------------------------------

constexpr EFI_FORM_ID kSlotsForm = 0x0801;
constexpr EFI_FORM_ID kCountForm = 0x0802;
constexpr EFI_QUESTION_ID kBootCount = 0x40;
constexpr EFI_QUESTION_ID kSlot = 0x41;
constexpr UINT8 kRed = 0x11, kGreen = 0x22, kBlue = 0x33;

// "Slot %d": a one-of of 2-byte slots in "Panel", repeated once per boot option (the boot-option
// count is the variable its condition tests); the count itself stands on a form of its own.
tools::Bytes SlotsPackageList(uint16_t StoreSize) {
  tools::IfrBuilder ifr;
  ifr.FormSet(kPanelFormSet, 2, 3, {gEfiHiiPlatformSetupFormsetGuid});
  ifr.VarStore(kPanelStore, 1, StoreSize, "Panel");
  ifr.VarStoreEfi(2, kBootManagerGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, "BootManager");
  ifr.Form(kSlotsForm, 4);
  ifr.SuppressIf().EqIdVal(kBootCount, 0xFFFF);
  ifr.OneOf({.prompt = 10, .help = 3, .questionId = kSlot, .varStoreId = 1, .varStoreInfo = 0}, EFI_IFR_NUMERIC_SIZE_2);
  ifr.OneOfOption(11, 0, tools::IfrValue::U16(kRed));
  ifr.OneOfOption(12, 0, tools::IfrValue::U16(kGreen));
  ifr.OneOfOption(13, 0, tools::IfrValue::U16(kBlue));
  ifr.End();  // one-of
  ifr.End();  // suppress-if
  ifr.End();  // form
  ifr.Form(kCountForm, 5);
  ifr.SuppressIf().True();
  ifr.Numeric({.prompt = 14, .help = 3, .questionId = kBootCount, .varStoreId = 2, .varStoreInfo = 0},
              EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 0xFFFF, 1);
  ifr.End();
  ifr.End();  // form
  ifr.End();  // formset
  tools::StringPackageBuilder en("en-US");
  en.Set(1, u"English").Set(2, u"Panel").Set(3, u"").Set(4, u"Slots").Set(5, u"Counts").Set(10, u"Slot %d");
  en.Set(11, u"Red").Set(12, u"Green").Set(13, u"Blue").Set(14, u"Boot options");
  return tools::PackageListBuilder(kPanelFormSet).Add(ifr.FormsPackage()).Add(en.Package()).Build();
}

TEST(AdvancedPageSession, ARepeatedOneOfSkipsTheHiddenOptionNumbersItsRowsInOrderAndStoresEachChoiceInItsSlot) {
  // The board's four boot options, the second hidden: three rows, numbered 1 to 3, in slots 0, 2
  // and 4; a store of two slots has no row past its end.
  struct Case {
    uint16_t storeSize;
    std::vector<std::string> prompts;
    std::vector<UINT16> offsets;
  } cases[] = {
      {6, {"Slot 1", "Slot 2", "Slot 3"}, {0, 2, 4}},
      {4, {"Slot 1", "Slot 2"}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storeSize);
    Host host(PageKind::Backdrop);
    PanelDriver panel(c.storeSize);
    for (size_t at = 0; at + 1 < c.storeSize; at += 2) panel.access.buffer[at] = kRed;
    RepeatedControlList repeated(kBootManagerGuid, 1);
    host.Boot([&] {
      panel.Install(SlotsPackageList(c.storeSize));
      repeated.Lend();
    });
    std::string error;
    // The second row's drop-down: opened, two options down, taken.
    ASSERT_TRUE(
        host.SetScript("wait 600ms\nkey ENTER\nwait 300ms\nkey DOWN\nkey DOWN\nkey ENTER\nwait 500ms\n", &error))
        << error;
    UINT32 store = ~0u;
    UINT32 hiddenOption = 0;
    std::vector<std::string> prompts, shown;
    std::vector<UINT16> offsets;
    std::vector<UINT8> after;
    UINTN storeBytes = 0;
    bool chosenShown = false;
    host.At(100, [&] {
      ASSERT_GE(BootOptionCount, 3u) << "the board's boot options";
      SetupControlRecord* count = QuestionOf(kVarBootOptionCount, 0, kControlNumeric);
      ASSERT_NE(count, nullptr) << "the count question stands on the boot-option count";
      // Hidden options are held back; the board's second one is hidden.
      HideHiddenOptionsFlag = 1;
      hiddenOption = BootOptionList[1].Attributes;
      BootOptionList[1].Attributes |= kLoadOptionHidden;
      SetupPageRecord* page = PageOfForm(panel.handle, kSlotsForm);
      ASSERT_NE(page, nullptr);
      store = VariableNamed(u"Panel");
      SwitchToForm(page->PageId);
    });
    host.At(400, [&] {
      for (UiElementNode* row : ShownRows()) {
        const SetupControlRecord* control = RowControl(row);
        prompts.push_back(PromptOf(control));
        offsets.push_back(StorageOffset(control));
      }
      for (const std::string& text : dialogtest::ScreenTexts())
        if (text.rfind("Slot ", 0) == 0) shown.push_back(text);
      // The second row takes the keys.
      std::vector<UiElementNode*> rows = ShownRows();
      ASSERT_GE(rows.size(), 2u);
      CControl* second = ElementControl(rows[1]);
      ASSERT_NE(second, nullptr);
      SetKeyFocus(GetEventManager(), second->FindFocusableForward(second->GetFirstChild()));
    });
    host.At(2500, [&] {
      after = Cached(store, 0, c.storeSize);
      storeBytes = VariableCache[store].Size;
      chosenShown = dialogtest::OnScreen("Blue");
      BootOptionList[1].Attributes = hiddenOption;
      HideHiddenOptionsFlag = 0;
      host.EndSession();
    });
    host.RunThroughDel();
    EXPECT_TRUE(host.SessionOpened());
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_EQ(prompts, c.prompts);
    EXPECT_EQ(shown, c.prompts) << "the screen shows the rows";
    EXPECT_EQ(offsets, c.offsets);
    // The choice is in the second row's slot; the others keep theirs; the store keeps its size.
    std::vector<UINT8> expected(c.storeSize, 0);
    for (size_t at = 0; at + 1 < c.storeSize; at += 2) expected[at] = kRed;
    expected[2] = kBlue;
    EXPECT_EQ(after, expected);
    EXPECT_EQ(storeBytes, c.storeSize);
    EXPECT_TRUE(chosenShown) << "the row shows its choice";
    host.Boot([&] {
      repeated.GiveBack();
      panel.Uninstall();
    });
    EXPECT_TRUE(host.Stop()) << "the teardown gave back every buffer";
  }
}

// ---- a form updated between its labels -----------------------------------------------------------

constexpr EFI_FORM_ID kItemsForm = 0x0811;
constexpr EFI_QUESTION_ID kItemCount = 0x50;
constexpr EFI_QUESTION_ID kFirstItem = 0x60;
constexpr uint16_t kItemsLabel = 0x2000, kItemsEndLabel = 0x2001;

// "Items": how many items (interactive), then between the labels one numeric row per item, as the
// driver writes them when the count changes.
tools::Bytes ItemsPackageList(UINT8 Items) {
  tools::IfrBuilder ifr;
  ifr.FormSet(kPanelFormSet, 2, 3, {gEfiHiiPlatformSetupFormsetGuid});
  ifr.VarStore(kPanelStore, 1, 8, "Panel");
  ifr.Form(kItemsForm, 4);
  ifr.OneOf({.prompt = 10,
             .help = 3,
             .questionId = kItemCount,
             .varStoreId = 1,
             .varStoreInfo = 0,
             .flags = EFI_IFR_FLAG_CALLBACK},
            EFI_IFR_NUMERIC_SIZE_1);
  ifr.OneOfOption(11, 0, tools::IfrValue::U8(1));
  ifr.OneOfOption(12, 0, tools::IfrValue::U8(2));
  ifr.OneOfOption(13, 0, tools::IfrValue::U8(3));
  ifr.End();
  ifr.Label(kItemsLabel);
  for (UINT8 i = 0; i < Items; ++i)
    ifr.Numeric({.prompt = static_cast<EFI_STRING_ID>(20 + i),
                 .help = 3,
                 .questionId = static_cast<EFI_QUESTION_ID>(kFirstItem + i),
                 .varStoreId = 1,
                 .varStoreInfo = static_cast<UINT16>(2 + i)},
                EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 99, 1);
  ifr.Label(kItemsEndLabel);
  ifr.End();  // form
  ifr.End();  // formset
  tools::StringPackageBuilder en("en-US");
  en.Set(1, u"English").Set(2, u"Panel").Set(3, u"").Set(4, u"Items").Set(10, u"Item Count");
  en.Set(11, u"One").Set(12, u"Two").Set(13, u"Three");
  en.Set(20, u"Item 1").Set(21, u"Item 2").Set(22, u"Item 3");
  return tools::PackageListBuilder(kPanelFormSet).Add(ifr.FormsPackage()).Add(en.Package()).Build();
}

TEST(AdvancedPageSession, ADriverUpdatingTheShownFormBetweenItsLabelsHasThePageRebuildItsRows) {
  Host host(PageKind::Backdrop);
  PanelDriver panel(8);
  panel.access.buffer[0] = 1;
  // The driver rewrites its form when the count has changed, from inside its callback.
  std::vector<EFI_STATUS> updates;
  panel.access.onCallback = [&](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, UINT8, EFI_IFR_TYPE_VALUE* Value,
                                EFI_BROWSER_ACTION_REQUEST*) {
    if (Action == EFI_BROWSER_ACTION_CHANGED && Question == kItemCount && Value != nullptr)
      updates.push_back(panel.Update(ItemsPackageList(Value->u8)));
    return EFI_SUCCESS;
  };
  host.Boot([&] { panel.Install(ItemsPackageList(1)); });
  std::string error;
  // The count's drop-down by keys: Three, then back to One.
  ASSERT_TRUE(
      host.SetScript("wait 600ms\nkey ENTER\nwait 300ms\nkey DOWN\nkey DOWN\nkey ENTER\nwait 1400ms\n"
                     "key ENTER\nwait 300ms\nkey UP\nkey UP\nkey ENTER\nwait 1000ms\n",
                     &error))
      << error;
  struct Seen {
    std::vector<std::string> rows;   // the prompts of the shown form's rows
    std::vector<std::string> items;  // the item texts on the screen
    bool rowsOfTheForm = false;      // every row's control is one of the form's as parsed now
  };
  auto look = [&](Seen* seen) {
    const SetupPageRecord* page = PageOfForm(panel.handle, kItemsForm);
    UINT32 count = 0;
    if (page != nullptr) GetPageControlCount(page->PageId, &count);
    seen->rowsOfTheForm = page != nullptr && !ShownRows().empty();
    for (UiElementNode* row : ShownRows()) {
      const SetupControlRecord* control = RowControl(row);
      seen->rows.push_back(PromptOf(control));
      bool found = false;
      for (UINT32 i = 0; i < count && !found; ++i) {
        SetupControlRecord* parsed = nullptr;
        found = !EFI_ERROR(GetPageControl(page->PageId, i, &parsed)) && parsed == control;
      }
      seen->rowsOfTheForm &= found;
    }
    for (const std::string& text : dialogtest::ScreenTexts())
      if (text.rfind("Item ", 0) == 0 && text != "Item Count") seen->items.push_back(text);
  };
  Seen first, raised, lowered;
  host.At(100, [&] {
    SetupPageRecord* page = PageOfForm(panel.handle, kItemsForm);
    ASSERT_NE(page, nullptr);
    SwitchToForm(page->PageId);
  });
  host.At(400, [&] {
    look(&first);
    UiElementNode* row = FindRow([](const SetupControlRecord* control) { return control->QuestionId == kItemCount; });
    ASSERT_NE(row, nullptr);
    CControl* control = ElementControl(row);
    ASSERT_NE(control, nullptr);
    SetKeyFocus(GetEventManager(), control->FindFocusableForward(control->GetFirstChild()));
  });
  host.At(2200, [&] {
    look(&raised);
    // The rebuilt form's count row takes the keys again.
    UiElementNode* row = FindRow([](const SetupControlRecord* control) { return control->QuestionId == kItemCount; });
    ASSERT_NE(row, nullptr);
    CControl* control = ElementControl(row);
    ASSERT_NE(control, nullptr);
    SetKeyFocus(GetEventManager(), control->FindFocusableForward(control->GetFirstChild()));
  });
  host.At(4200, [&] {
    look(&lowered);
    host.EndSession();
  });
  host.RunThroughDel();
  EXPECT_TRUE(host.SessionOpened());
  EXPECT_EQ(host.ScriptProblem(), "");
  EXPECT_EQ(updates, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_SUCCESS})) << "the driver updated its form twice";
  EXPECT_EQ(first.rows, (std::vector<std::string>{"Item Count", "Item 1"}));
  EXPECT_EQ(first.items, (std::vector<std::string>{"Item 1"}));
  EXPECT_EQ(raised.rows, (std::vector<std::string>{"Item Count", "Item 1", "Item 2", "Item 3"}));
  EXPECT_EQ(raised.items, (std::vector<std::string>{"Item 1", "Item 2", "Item 3"}));
  EXPECT_EQ(lowered.rows, (std::vector<std::string>{"Item Count", "Item 1"}));
  EXPECT_EQ(lowered.items, (std::vector<std::string>{"Item 1"}));
  EXPECT_TRUE(first.rowsOfTheForm && raised.rowsOfTheForm && lowered.rowsOfTheForm)
      << "the rows stand on the form's controls as parsed last";
  host.Boot([&] { panel.Uninstall(); });
  EXPECT_TRUE(host.Stop()) << "the teardown gave back every buffer";
}

// ---- the driver-health link ---------------------------------------------------------------------------

constexpr EFI_FORM_ID kHealthForm = 0x0821;
constexpr EFI_FORM_ID kHealthCountForm = 0x0822;
constexpr EFI_QUESTION_ID kHealthCount = 0x70;
constexpr EFI_QUESTION_ID kHealthLine = 0x71;
// The controller count of the chosen health driver ("DrvHealthCtrlCnt").
constexpr EFI_GUID kHealthCountGuid = {0x58279C2D, 0xFB19, 0x466E, {0xB4, 0x2E, 0xCD, 0x43, 0x70, 0x16, 0xDC, 0x25}};
constexpr EFI_GUID kHealthSettingsFormSet = {
    0x3D1E7A50, 0x61B2, 0x4C08, {0x9F, 0x4A, 0x27, 0x5C, 0x80, 0x13, 0xE6, 0x04}};
// The board's controller that asks to be configured (its line on the page).
constexpr size_t kConfigureLine = 3;

// "Controllers": a link repeated once per controller of the chosen health driver; the count on a
// form of its own.
tools::Bytes HealthPackageList() {
  tools::IfrBuilder ifr;
  ifr.FormSet(kPanelFormSet, 2, 3, {gEfiHiiPlatformSetupFormsetGuid});
  ifr.VarStoreEfi(2, kHealthCountGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 8, "DrvHealthCtrlCnt");
  ifr.Form(kHealthForm, 4);
  ifr.SuppressIf().EqIdVal(kHealthCount, 0xFFFF);
  ifr.Ref({.prompt = 10, .help = 3, .questionId = kHealthLine}, 0xFFFF);
  ifr.End();
  ifr.End();  // form
  ifr.Form(kHealthCountForm, 5);
  ifr.SuppressIf().True();
  ifr.Numeric({.prompt = 11, .help = 3, .questionId = kHealthCount, .varStoreId = 2, .varStoreInfo = 0},
              EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 0xFFFF, 1);
  ifr.End();
  ifr.End();  // form
  ifr.End();  // formset
  tools::StringPackageBuilder en("en-US");
  en.Set(1, u"English").Set(2, u"Panel").Set(3, u"").Set(4, u"Controllers").Set(5, u"Counts");
  en.Set(10, u"Controller").Set(11, u"Controller count");
  return tools::PackageListBuilder(kPanelFormSet).Add(ifr.FormsPackage()).Add(en.Package()).Build();
}

// The health driver's configuration form, added to the package list of its messages (the list
// the driver names for a controller to configure), its texts beside the messages.
void AddHealthSettingsForm() {
  EFI_HII_STRING_PROTOCOL* strings = nullptr;
  ASSERT_EQ(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gEfiHiiStringProtocolGuid), nullptr,
                                                          reinterpret_cast<VOID**>(&strings)),
            EFI_SUCCESS);
  EFI_HII_HANDLE list = board::health::MessagesHandle();
  ASSERT_NE(list, nullptr);
  auto add = [&](const char16_t* text) {
    EFI_STRING_ID id = 0;
    EXPECT_EQ(strings->NewString(strings, list, &id, "en-US", nullptr,
                                 reinterpret_cast<EFI_STRING>(const_cast<char16_t*>(text)), nullptr),
              EFI_SUCCESS);
    return id;
  };
  const EFI_STRING_ID title = add(u"Array Settings"), none = add(u""), stripe = add(u"Stripe Size");
  const EFI_STRING_ID value = add(u"64 KiB");
  tools::IfrBuilder ifr;
  ifr.FormSet(kHealthSettingsFormSet, title, none, {gEfiHiiPlatformSetupFormsetGuid});
  ifr.Form(1, title);
  ifr.Text(stripe, none, value);
  ifr.End();
  ifr.End();
  const tools::Bytes forms = tools::PackageListBuilder(kHealthSettingsFormSet).Add(ifr.FormsPackage()).Build();
  ASSERT_EQ(Database()->UpdatePackageList(Database(), list,
                                          reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(forms.data())),
            EFI_SUCCESS);
}

// The board's health driver among the drivers with Driver Health.
UINTN BoardHealthDriverIndex() {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  PlatformServices.BootServices->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiDriverHealthProtocolGuid),
                                                    nullptr, &count, &handles);
  UINTN index = count;
  for (UINTN i = 0; i < count; i++)
    if (handles[i] == board::health::DriverHandle()) index = i;
  PlatformServices.BootServices->FreePool(handles);
  return index;
}

TEST(AdvancedPageSession, AControllerToConfigureOpensItsDriversFormOnTheAdvancedPageUnderTheHealthPage) {
  board::health::Config() = board::health::Settings();
  Host host(PageKind::Backdrop);
  PanelDriver panel(8);
  RepeatedControlList repeated(kHealthCountGuid, 17);
  host.Boot([&] {
    AddHealthSettingsForm();
    panel.Install(HealthPackageList());
    repeated.Lend();
  });
  std::string error;
  // The line is clicked at 500 ms; the driver's messages come in a box, which Ok closes.
  ASSERT_TRUE(host.SetScript("wait 1200ms\nkey TAB\nkey ENTER\nwait 800ms\n", &error)) << error;
  UINT32 healthPage = 0, settingsPage = 0;
  std::vector<std::string> lines;
  bool messageShown = false;
  UINT32 shownPage = ~0u, shownParent = ~0u;
  bool settingsShown = false, backRow = false;
  host.At(100, [&] {
    // The driver page's line has made the board's driver current: its controllers are listed and
    // their count stored, and the cache holds it.
    ASSERT_EQ(RebuildDriverHealthList(BoardHealthDriverIndex()), EFI_SUCCESS);
    ReloadCachedVariable(VariableNamed(u"DrvHealthCtrlCnt"));
    SetupPageRecord* page = PageOfForm(panel.handle, kHealthForm);
    ASSERT_NE(page, nullptr);
    healthPage = page->PageId;
    SetupPageRecord* settings = PageOfForm(board::health::MessagesHandle(), 1);
    ASSERT_NE(settings, nullptr) << "the driver's form is a page of the setup";
    settingsPage = settings->PageId;
    SwitchToForm(healthPage);
  });
  host.At(400, [&] {
    std::vector<UiElementNode*> rows = ShownRows();
    for (UiElementNode* row : rows) lines.push_back(PromptOf(RowControl(row)));
    ASSERT_GT(rows.size(), kConfigureLine);
    const dialogtest::Place place = PlaceOfNode(ChildOfRole(rows[kConfigureLine], kRolePrompt));
    ASSERT_GT(place.width, 0);
    ClickAt(place.x + 20, place.cy());
  });
  host.At(1000, [&] { messageShown = dialogtest::OnScreen("The controller has not been configured."); });
  host.At(2400, [&] {
    UiDataRecord* form = ElementData(SetupSession.CurrentForm);
    const auto* page = form != nullptr ? static_cast<const SetupPageRecord*>(form->Payload) : nullptr;
    if (page != nullptr) shownPage = page->PageId, shownParent = page->ParentPageId;
    settingsShown = dialogtest::OnScreen("Stripe Size") && dialogtest::OnScreen("64 KiB");
    UiElementNode* list = FindFormContentElement(SetupSession.CurrentForm);
    backRow = list != nullptr && list->FirstChild != nullptr && list->FirstChild->ElementId == kElementIdBackRowPack;
    host.EndSession();
  });
  host.RunThroughDel();
  EXPECT_TRUE(host.SessionOpened());
  EXPECT_EQ(host.ScriptProblem(), "");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Storage Controller A     Healthy", "Storage Controller B     Repair Required",
                       "Array Volume 0     Repair Required", "Storage Controller C     Configuration Required",
                       "Storage Controller D     Failed", "Storage Controller E     Reconnect Required",
                       "Storage Controller F     Reboot Required"}));
  EXPECT_TRUE(messageShown) << "the driver's messages came first";
  EXPECT_EQ(shownPage, settingsPage) << "the advanced page shows the driver's form";
  EXPECT_EQ(shownParent, healthPage) << "under the health page";
  EXPECT_TRUE(settingsShown) << "its rows on the screen";
  EXPECT_TRUE(backRow) << "with the back row to the health page";
  host.Boot([&] {
    repeated.GiveBack();
    panel.Uninstall();
  });
  EXPECT_TRUE(host.Stop()) << "the teardown gave back every buffer";
}

// ---- password rows ---------------------------------------------------------------------------------

TEST(AdvancedPageSession, APasswordRowOpensTheDialogByKeysOrClickAndStoresThePasswordAsTheDialogDecides) {
  struct Case {
    const char* what;
    std::u16string variable;  // the question's variable and its storage
    UINTN offset, width;
    bool byClick;          // the row chosen by a click (else Enter on the focused row)
    std::string typed;     // new password and confirmation
    std::u16string opens;  // what the stored field opens with
    bool encoded;          // the stored bytes are not the typed text
  } cases[] = {
      {"the administrator password by keys", u"QAVKROSetup", 0, kPasswordFieldSize, false, "admin42", u"ADMIN42", true},
      {"the administrator password by a click", u"QAVKROSetup", 0, kPasswordFieldSize, true, "Admin42", u"ADMIN42",
       true},
      // Another driver's password is stored as typed, case and all.
      {"another driver's password by a click", u"RecorderVar", 4, 12, true, "aBc", u"aBc", false},
      {"another driver's password by keys", u"RecorderVar", 4, 12, false, "xyz", u"xyz", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(PageKind::Backdrop);
    std::string error;
    // The row is chosen at 300 ms; the dialog's fields are typed and Ok pressed by keys.
    const std::string script = std::string("wait 300ms\n") + (c.byClick ? "" : "key ENTER\n") + "wait 500ms\ntype \"" +
                               c.typed + "\"\nkey ENTER\nwait 100ms\ntype \"" + c.typed +
                               "\"\nkey ENTER\nwait 100ms\nkey TAB\nkey ENTER\nwait 500ms\n";
    ASSERT_TRUE(host.SetScript(script, &error)) << error;
    UINT32 variable = ~0u;
    SetupControlRecord* question = nullptr;
    bool focusedOnRow = false, dialogShown = false, bandShown = false, dialogGone = false, rowShownAgain = false;
    std::vector<UINT8> stored;
    host.At(100, [&] {
      variable = VariableNamed(c.variable);
      ASSERT_NE(variable, ~0u);
      question = QuestionOf(variable, c.offset, kControlPassword);
      ASSERT_NE(question, nullptr);
      SwitchToForm(question->PageId);
    });
    host.At(250, [&] {
      UiElementNode* row = FindRow([&](const SetupControlRecord* control) { return control == question; });
      ASSERT_NE(row, nullptr) << "the form shows the password's row";
      UiElementNode* prompt = ChildOfRole(row, kRolePrompt);
      ASSERT_NE(prompt, nullptr);
      if (c.byClick) {
        const dialogtest::Place place = PlaceOfNode(prompt);
        ASSERT_GT(place.width, 0);
        ClickAt(place.x + 20, place.cy());
        return;
      }
      // Enter goes to the focused row: the form's focus starts on it, or is moved there.
      if (!Contains(ElementControl(row), FocusedControl())) {
        CControl* control = ElementControl(row);
        ASSERT_NE(control, nullptr);
        SetKeyFocus(GetEventManager(), control->FindFocusableForward(control->GetFirstChild()));
      }
      focusedOnRow = Contains(ElementControl(row), FocusedControl());
    });
    host.At(650, [&] {
      dialogShown = dialogtest::OnScreen("Create New Password") && dialogtest::OnScreen("Confirm New Password");
      // The dialog's band covers the page (its colour, away from its texts).
      bandShown = gsession::ScreenPixel(20, 300) == 0x2B2C2D;
    });
    host.At(6000, [&] {
      stored = Cached(variable, c.offset, c.width);
      dialogGone = !dialogtest::OnScreen("Confirm New Password");
      UiElementNode* row = FindRow([&](const SetupControlRecord* control) { return control == question; });
      rowShownAgain = row != nullptr && ElementControl(row) != nullptr && ElementControl(row)->IsVisible();
      host.EndSession();
    });
    host.RunThroughDel();
    EXPECT_TRUE(host.SessionOpened());
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_TRUE(c.byClick || focusedOnRow) << "Enter went to the focused row";
    EXPECT_TRUE(dialogShown) << "the row opened the password dialog";
    EXPECT_TRUE(bandShown) << std::hex << gsession::ScreenPixel(20, 300);
    EXPECT_TRUE(dialogGone) << "Ok closed the dialog";
    EXPECT_TRUE(rowShownAgain) << "the form stands again";
    ASSERT_EQ(stored.size(), c.width);
    std::vector<CHAR16> opens = Field(c.opens, c.width);
    std::vector<CHAR16> typed = Field(std::u16string(c.typed.begin(), c.typed.end()), c.width);
    if (c.encoded) {
      EXPECT_TRUE(StoredPasswordMatches(stored.data(), opens.data(), c.width)) << "the stored field opens with it";
      EXPECT_NE(std::memcmp(stored.data(), opens.data(), c.width), 0) << "encoded, not in the clear";
      EXPECT_NE(std::memcmp(stored.data(), typed.data(), c.width), 0);
    } else {
      EXPECT_EQ(std::memcmp(stored.data(), opens.data(), c.width), 0) << "stored as typed";
    }
    EXPECT_TRUE(host.Stop()) << "the teardown gave back every buffer";
  }
}

TEST(AdvancedPageSession, OnAPasswordRowTheFunctionKeysActAndNoKeyReachesThePasswordDialog) {
  Host host(PageKind::Backdrop);
  std::string error;
  // Letters on the row itself, then F1.
  ASSERT_TRUE(host.SetScript("wait 300ms\ntype \"ab\"\nwait 200ms\nkey F1\nwait 500ms\n", &error)) << error;
  bool dialogOpened = false, typedKept = false, helpShown = false;
  host.At(100, [&] {
    SetupControlRecord* question = QuestionOf(kVarPasswords, 0, kControlPassword);
    ASSERT_NE(question, nullptr);
    SwitchToForm(question->PageId);
    UiElementNode* row = FindRow([&](const SetupControlRecord* control) { return control == question; });
    ASSERT_NE(row, nullptr);
    CControl* control = ElementControl(row);
    ASSERT_NE(control, nullptr);
    SetKeyFocus(GetEventManager(), control->FindFocusableForward(control->GetFirstChild()));
  });
  host.At(600, [&] {
    dialogOpened = dialogtest::OnScreen("Create New Password");
    typedKept = PasswordDialogCheck.Typed[0] != nullptr || PasswordDialogCheck.Typed[1] != nullptr ||
                PasswordDialogCheck.Typed[2] != nullptr;
  });
  host.At(1200, [&] {
    helpShown = dialogtest::OnScreen("General Help");
    host.EndSession();
  });
  host.RunThroughDel();
  EXPECT_TRUE(host.SessionOpened());
  EXPECT_EQ(host.ScriptProblem(), "");
  EXPECT_FALSE(dialogOpened) << "letters do not open the dialog";
  EXPECT_FALSE(typedKept) << "no dialog field took the row's keys";
  EXPECT_TRUE(helpShown) << "F1 on the row shows the general help";
  EXPECT_TRUE(host.Stop());
}

}  // namespace
