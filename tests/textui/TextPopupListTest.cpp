// Popup lists on the platform's console: a tall menu that scrolls with a scroll bar, stepping over
// separators and disabled items with wrap-round, hot keys of normal, hidden and closing items,
// Enter and Esc reported to the callback, the title cut to the screen, a checkbox's options with
// page keys, and the screen put back at destroy.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "tests/support/MessageBoxTestHost.h"
#include "tests/support/TextTestHost.h"
#include "textui/TextDraw.h"
#include "textui/TextPopupList.h"
#include "textui/TextScreen.h"

namespace {

namespace console = hosted::console;

constexpr UINT16 kScanUp = 0x01;
constexpr UINT16 kScanDown = 0x02;
constexpr UINT16 kScanPageUp = 0x09;
constexpr UINT16 kScanPageDown = 0x0A;
constexpr UINT16 kScanEsc = 0x17;
constexpr CHAR16 kEnter = 0x0D;

// What the list reported to its callback: the index pointed at, or nothing for Esc.
std::vector<std::optional<UINT16>> gReports;
VOID EFIAPI RecordChoice(VOID* Context, VOID* Object, VOID* Cookie) {
  gReports.push_back(Cookie != nullptr ? std::optional<UINT16>(*static_cast<UINT16*>(Cookie)) : std::nullopt);
}

std::u16string ItemText(unsigned i) {
  return u"Item " + std::u16string(1, u'0' + i / 10) + std::u16string(1, u'0' + i % 10);
}

class TextPopupListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    texthost::Start();
    msgboxhost::InstallDriverStrings();
    std::map<EFI_STRING_ID, std::u16string> strings;
    for (unsigned i = 0; i < 30; ++i) strings[static_cast<EFI_STRING_ID>(0x100 + i)] = ItemText(i);
    strings[0x200] = u"Choose a device";
    strings[0x201] = u"Boot Beep";
    strings[0x202] = std::u16string(120, u'T');
    handle_ = msgboxhost::InstallStrings(strings);
    record_.HiiHandle = reinterpret_cast<UINT64>(handle_);
    record_.Flags = 1;
    VOID* object = nullptr;
    ASSERT_EQ(TextActionMethodTable.Create(&object), EFI_SUCCESS);
    action_ = static_cast<TextAction*>(object);
    gReports.clear();
  }
  void TearDown() override {
    if (list_ != nullptr) MethodsOf(list_)->Destroy(list_, TRUE);
    action_->Methods->Destroy(action_, TRUE);
    texthost::Stop();
  }

  static PopupMenuItem Item(EFI_STRING_ID id, UINT8 kind = kPopupItemNormal, CHAR16 hotKey = 0) {
    PopupMenuItem item{};
    item.TextStringId = id;
    item.Kind = kind;
    item.HotKeyChar = hotKey;
    return item;
  }

  TextPopupList* Menu(std::vector<PopupMenuItem> items, UINT16 hidden, EFI_STRING_ID title = 0) {
    items_ = std::move(items);
    PopupMenuRequest request{};
    request.TitleStringId = title;
    request.ItemCount = static_cast<UINT16>(items_.size());
    request.Items = items_.data();
    request.Record = &record_;
    request.HiddenCount = hidden;
    VOID* object = nullptr;
    EXPECT_EQ(TextPopupListMethods.Base.Create(&object), EFI_SUCCESS);
    list_ = static_cast<TextPopupList*>(object);
    EXPECT_EQ(TextPopupListMethods.InitializeMenu(list_, &request), EFI_SUCCESS);
    MethodsOf(list_)->SetCallback(list_, nullptr, RecordChoice, nullptr);
    return list_;
  }

  // The list's rows as drawn, from its first item row on.
  std::u16string ItemRow(unsigned i) const {
    const TextControl& control = list_->Popup.Control;
    return texthost::ScreenRow(control.Row + 1 + i).substr(control.Column + 2, 7);
  }

  EFI_HII_HANDLE handle_ = nullptr;
  alignas(8) UINT8 recordBytes_[128] = {};
  SetupControlRecord& record_ = *reinterpret_cast<SetupControlRecord*>(recordBytes_);
  std::vector<PopupMenuItem> items_;
  TextPopupList* list_ = nullptr;
  TextAction* action_ = nullptr;
};

TEST_F(TextPopupListTest, TallMenuScrollsWithAScrollBar) {
  std::vector<PopupMenuItem> items;
  for (unsigned i = 0; i < 30; ++i) items.push_back(Item(static_cast<EFI_STRING_ID>(0x100 + i)));
  TextPopupList* list = Menu(items, 0);
  const TextControl& control = list->Popup.Control;
  EXPECT_EQ(control.Height, 21);
  MethodsOf(list)->Draw(list);
  FlushScreen();
  EXPECT_TRUE(list->ScrollBar);
  EXPECT_EQ(console::CellAt(control.Column + control.Width - 2, control.Row + 1).code, u'▲');
  EXPECT_EQ(console::CellAt(control.Column + control.Width - 2, control.Row + control.Height - 2).code, u'▼');
  EXPECT_EQ(ItemRow(0), ItemText(0));
  EXPECT_EQ(ItemRow(18), ItemText(18));
  EXPECT_EQ(console::CellAt(control.Column + 2, control.Row + 1).attribute, 0x0F) << "the selection";

  for (unsigned i = 0; i < 18; ++i) texthost::PressScan(kScanDown);
  texthost::RunUntilKeysTaken(list, action_);
  EXPECT_EQ(list->Selected, 18);
  EXPECT_EQ(ItemRow(0), ItemText(0)) << "the 18th Down still shows the first item";
  texthost::PressScan(kScanDown);
  texthost::RunUntilKeysTaken(list, action_);
  EXPECT_EQ(list->Selected, 19);
  EXPECT_EQ(ItemRow(0), ItemText(1));
  EXPECT_EQ(ItemRow(18), ItemText(19));
  EXPECT_EQ(console::CellAt(control.Column + 2, control.Row + 19).attribute, 0x0F);

  // Up from the first wraps to the last item and shows the end of the list.
  for (unsigned i = 0; i < 20; ++i) texthost::PressScan(kScanUp);
  texthost::RunUntilKeysTaken(list, action_);
  EXPECT_EQ(list->Selected, 29);
  EXPECT_EQ(ItemRow(18), ItemText(29));
}

TEST_F(TextPopupListTest, ArrowsStepOverSeparatorsAndDisabledItemsAndWrap) {
  // 0 A, 1 separator, 2 disabled, 3 D, 4 E, then a hidden item with a hot key and a hidden one.
  Menu({Item(0x100), Item(0), Item(0x102, kPopupItemDisabled), Item(0x103), Item(0x104),
        Item(0x105, kPopupItemHotKeyOnly, u'h'), Item(0x106, kPopupItemHotKeyClose, u'x')},
       2);
  struct Case {
    UINT16 from;
    UINT16 scan;
    UINT16 expected;
  };
  const Case cases[] = {
      {0, kScanDown, 3},                     // over the separator and the disabled item
      {3, kScanDown, 4}, {4, kScanDown, 0},  // the last selectable wraps to the first normal item
      {0, kScanUp, 4},                       // the first wraps to the last normal item, not to the hidden ones
      {3, kScanUp, 0},
  };
  for (const Case& c : cases) {
    list_->Selected = c.from;
    texthost::PressScan(c.scan);
    texthost::RunUntilKeysTaken(list_, action_);
    EXPECT_EQ(list_->Selected, c.expected) << c.from << " " << c.scan;
  }
  // The separator is a line across the box; the disabled item is dim.
  const TextControl& control = list_->Popup.Control;
  EXPECT_EQ(console::CellAt(control.Column, control.Row + 2).code, u'├');
  EXPECT_EQ(console::CellAt(control.Column + control.Width - 1, control.Row + 2).code, u'┤');
  EXPECT_EQ(console::CellAt(control.Column + 2, control.Row + 3).attribute, 0x17);
  EXPECT_EQ(control.Height, 7) << "hidden items take no row";
  EXPECT_TRUE(gReports.empty());
}

TEST_F(TextPopupListTest, HotKeysChooseNormalAndHiddenItems) {
  Menu({Item(0x100, kPopupItemNormal, u'a'), Item(0x101), Item(0x103, kPopupItemNormal, u'd'),
        Item(0x105, kPopupItemHotKeyOnly, u'h'), Item(0x106, kPopupItemHotKeyClose, u'x')},
       2);
  struct Case {
    CHAR16 key;
    UINT16 selectedAfter;
    std::optional<UINT16> reported;  // nullopt: no report at all
  };
  const Case cases[] = {
      {u'd', 2, 2},             // a normal item becomes the selection
      {u'h', 2, 3},             // a hidden item is reported where it stands; the highlight stays
      {u'x', 2, std::nullopt},  // a closing item is never chosen by the list
      {u'a', 0, 0},             // found from the start once nothing matched after the selection
      {u'q', 0, std::nullopt},
  };
  for (const Case& c : cases) {
    gReports.clear();
    texthost::PressChar(c.key);
    texthost::RunUntilKeysTaken(list_, action_);
    EXPECT_EQ(list_->Selected, c.selectedAfter) << static_cast<char>(c.key);
    if (c.reported) {
      ASSERT_EQ(gReports.size(), 1u) << static_cast<char>(c.key);
      EXPECT_EQ(gReports[0], c.reported);
    } else {
      EXPECT_TRUE(gReports.empty()) << static_cast<char>(c.key);
    }
  }
}

TEST_F(TextPopupListTest, EnterReportsTheSelectionAndEscNothing) {
  Menu({Item(0x100), Item(0x101), Item(0x102)}, 0, 0x200);
  texthost::PressScan(kScanDown);
  texthost::PressChar(kEnter);
  texthost::PressScan(kScanEsc);
  texthost::RunUntilKeysTaken(list_, action_);
  ASSERT_EQ(gReports.size(), 2u);
  EXPECT_EQ(gReports[0], std::optional<UINT16>(1));
  EXPECT_EQ(gReports[1], std::nullopt);
  // The title stands in its own box above the items.
  const TextControl& control = list_->Popup.Control;
  EXPECT_NE(texthost::ScreenRow(control.Row - 1).find(u" Choose a device "), std::u16string::npos);
}

TEST_F(TextPopupListTest, MenuOfHiddenItemsOnlyHasNothingToChoose) {
  Menu({Item(0x105, kPopupItemHotKeyOnly, u'h'), Item(0x106, kPopupItemHotKeyClose, u'x')}, 2);
  texthost::PressScan(kScanDown);
  texthost::PressScan(kScanUp);
  texthost::PressChar(kEnter);
  texthost::RunUntilKeysTaken(list_, action_);
  EXPECT_EQ(list_->Selected, 0);
  EXPECT_TRUE(gReports.empty());
}

TEST_F(TextPopupListTest, TitleLongerThanTheScreenIsCut) {
  Menu({Item(0x100)}, 0, 0x202);
  ASSERT_NE(list_->Popup.Title, nullptr);
  EXPECT_EQ(std::u16string(list_->Popup.Title), std::u16string(91, u'T'));
  MethodsOf(list_)->Draw(list_);
  FlushScreen();
  const TextControl& control = list_->Popup.Control;
  EXPECT_LE(control.Column + control.Width, 100u);
}

TEST_F(TextPopupListTest, CheckboxOptionsWithPageKeys) {
  // CHECKBOX: prompt 0x201, no help.
  UINT8 op[14] = {0x06, 14, 0x01, 0x02};
  record_.ControlType = 10;
  record_.QuestionOp = op;
  VOID* object = nullptr;
  ASSERT_EQ(TextPopupListMethods.Base.Create(&object), EFI_SUCCESS);
  list_ = static_cast<TextPopupList*>(object);
  ASSERT_EQ(MethodsOf(list_)->Initialize(list_, &record_), EFI_SUCCESS);
  MethodsOf(list_)->SetCallback(list_, nullptr, RecordChoice, nullptr);
  EXPECT_EQ(list_->ItemCount, 2);
  MethodsOf(list_)->Draw(list_);
  FlushScreen();
  const TextControl& control = list_->Popup.Control;
  EXPECT_NE(texthost::ScreenRow(control.Row).find(u" Boot Beep "), std::u16string::npos);
  EXPECT_EQ(texthost::ScreenRow(control.Row + 1).substr(control.Column + 2, 8), u"Disabled");
  EXPECT_EQ(texthost::ScreenRow(control.Row + 2).substr(control.Column + 2, 7), u"Enabled");

  struct Case {
    UINT16 scan;
    UINT16 expected;
  };
  const Case cases[] = {{kScanPageDown, 1}, {kScanPageDown, 1}, {kScanPageUp, 0}, {kScanUp, 1}, {kScanDown, 0}};
  for (const Case& c : cases) {
    texthost::PressScan(c.scan);
    texthost::RunUntilKeysTaken(list_, action_);
    EXPECT_EQ(list_->Selected, c.expected) << c.scan;
  }
}

TEST_F(TextPopupListTest, DestroyPutsTheScreenBack) {
  DrawString(10, 14, u"under the list", 0x1E);
  MarkDirtyRows(0, 30);
  FlushScreen();
  const std::string before = texthost::Screen();
  const size_t blocks = hosted::pool::LiveBlocks();
  Menu({Item(0x100), Item(0x101)}, 0, 0x200);
  MethodsOf(list_)->Draw(list_);
  FlushScreen();
  EXPECT_NE(texthost::Screen(), before);
  MethodsOf(list_)->Destroy(list_, TRUE);
  list_ = nullptr;
  FlushScreen();
  EXPECT_EQ(texthost::Screen(), before);
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks) << hosted::pool::LeakReport();
}

}  // namespace
