// The graphical test page: what the simulator's board "gui-test" shows when setup is entered,
// until the graphical setup exists. A page of the widget library over the whole screen: the title
// of the demo board's Power Management form in the board's bold interface font, the board's POST
// logo from its firmware volume, and one row per setting the form shows (its prompt, and its value
// read from the forms model), each a pack container holding a setting row with the value as a
// label in it; below them a long vertical list ("Item 1" to "Item 60") and a reorderable row of
// twelve items ("R1" to "R12", a grid whose items' ids are their numbers); beside the list the
// order the row last reported and the board's raw readings (sim/TestPageReadings). The keys and
// the pointer move the focus; Escape leaves. Every element event reaches the event log as
// "test.element" (element, event, data; a reorder's "order").
#pragma once

#include <string>
#include <vector>

#include "sim/TestPageDials.h"
#include "sim/TestPageReadings.h"
#include "uefi/UefiSpec.h"

class CControl;
class CDropDownWidget;
class CEditWidget;
class CGridContainer;
class CToggleWidget;
class CLabelWidget;
class CPackContainer;
class CPageContainer;
class CSettingRowWidget;
class CTextLabel;
class CVerticalListContainer;
struct UiElementNode;

namespace sim {

class GraphicalSession;

// The page's look, for 1024 x 768 (the design's own size; the attributes scale it).
constexpr UINT32 kTestPageBackdrop = 0xFF1E2A3A;
constexpr UINT32 kTestPageText = 0xFFFFFFFF;
constexpr UINT32 kTestPageFocusedText = 0xFFFFD020;
constexpr UINT32 kTestPageValueText = 0xFFB8D4FF;
constexpr UINT32 kTestPageFocusBar = 0xFF2F5F9F;
constexpr UINT32 kTestPageHoverBar = 0xFF28405C;
constexpr INT32 kTestPageTitleX = 100, kTestPageTitleY = 30, kTestPageTitleW = 824, kTestPageTitleH = 56;
constexpr INT32 kTestPageTitleSize = 32;
constexpr INT32 kTestPageLogoX = 100, kTestPageLogoY = 100;
constexpr INT32 kTestPageRowX = 100, kTestPageRowW = 824, kTestPageRowH = 48, kTestPageRowStep = 56;
constexpr INT32 kTestPagePromptX = 16;
constexpr INT32 kTestPageValueX = 440, kTestPageValueW = 360;
// The long list below the rows (its top follows the last row) and the reorderable row at the
// bottom; the list's rows leave the scroll bar's thumb, 10 in from the list's right edge, clear.
constexpr INT32 kTestPageListX = 100, kTestPageListW = 260, kTestPageListGap = 16;
constexpr INT32 kTestPageListItems = 60, kTestPageListItemW = 240, kTestPageListItemH = 32;
constexpr INT32 kTestPageGridX = 100, kTestPageGridY = 704, kTestPageGridW = 824, kTestPageGridH = 48;
constexpr INT32 kTestPageGridItems = 12, kTestPageGridItemW = 60, kTestPageGridItemH = 40;
constexpr INT32 kTestPageGridMargin = 4, kTestPageGridSpacing = 8;
constexpr INT32 kTestPageOrderX = 400, kTestPageOrderW = 524, kTestPageOrderH = 64;
constexpr UINT32 kTestPageItemBackground = 0xFF34495E;
// The element ids of the log: the rows 1.., the list's items 1001.., the grid 2000, its items
// 2001.., the one-of rows' drop-downs 3001.., the editors 4001 (number), 4002 (password), 4003
// (toggle).
constexpr UINTN kTestPageListIds = 1000;
constexpr UINTN kTestPageGridId = 2000;
constexpr UINTN kTestPageChoiceIds = 3000;
constexpr UINTN kTestPageNumericId = 4001;
constexpr UINTN kTestPagePasswordId = 4002;
constexpr UINTN kTestPageToggleId = 4003;
// The editors right of the logo: three columns, each a name above its editor.
constexpr INT32 kTestPageEditorX = 340, kTestPageEditorStep = 196, kTestPageEditorW = 180;
constexpr INT32 kTestPageEditorNameY = 100, kTestPageEditorY = 130, kTestPageEditorH = 40;
constexpr INT32 kTestPageToggleW = 100;
// The board's icons that show the switch: green for on, dark for off.
constexpr UINT32 kTestPageToggleOnImage = 512, kTestPageToggleOffImage = 1841;
// The one-of rows' drop-downs: their text where a value's stands, the frame around it.
constexpr INT32 kTestPageChoiceH = 40, kTestPageChoicePad = 10, kTestPageChoiceTextY = 6;
constexpr UINT32 kTestPageFieldFill = 0xFF26374A;
constexpr UINT32 kTestPageFieldOutline = 0xFF5A7090;

// One setting of the form as the forms model has it; a one-of with its options and the chosen one.
struct FormSetting {
  std::u16string prompt;
  std::u16string value;
  bool grayed = false;
  std::vector<std::u16string> options;
  int selected = -1;  // a one-of's option (its index), else -1
};
// The title and the settings the form shows now (suppressed ones left out), from the parsed forms
// model and the value cache. Empty when the model has no such form.
bool ReadPowerManagementForm(std::u16string* title, std::vector<FormSetting>* settings);

class TestPage {
 public:
  struct Row {
    FormSetting setting;
    CPackContainer* pack = nullptr;
    CSettingRowWidget* prompt = nullptr;
    CLabelWidget* value = nullptr;      // the value of a setting that is no one-of
    CDropDownWidget* choice = nullptr;  // a one-of's options, over the value column
  };

  // Reads the form and builds the page under the session's page layer; the first row takes the
  // focus. The forms model must be parsed (the setup entry does it).
  EFI_STATUS Build(GraphicalSession& Session);
  // The page goes (its widgets with it).
  void Destroy();
  // What the page's widgets told it: "focus in PROMPT", "focus out PROMPT", "activate PROMPT",
  // "key N" for keys that reached the page, "leave" for Escape.
  const std::vector<std::string>& log() const { return log_; }
  void Note(const std::string& line) { log_.push_back(line); }

  CPageContainer* page = nullptr;
  CTextLabel* title = nullptr;
  CControl* logo = nullptr;
  std::vector<Row> rows;
  TestPageReadings readings;
  TestPageDials dials;  // the second view: D switches to it and back
  CVerticalListContainer* list = nullptr;
  std::vector<CSettingRowWidget*> listItems;  // "Item 1" first
  CGridContainer* grid = nullptr;
  std::vector<CSettingRowWidget*> gridItems;  // "R1" first, in the order they were made
  CLabelWidget* orderText = nullptr;          // "Order: R1 R2 ..." as the grid last reported it
  std::vector<int> order;                     // the items' numbers in that order
  // The grid reported a new order (its ids): the text and the log follow it.
  void TakeOrder(const UINT16* Ids);
  // The settings or the dials, the other one hidden.
  void ToggleDials();

  // The editors beside the logo: a number of 0..255, a password and a toggle, each under its name.
  CLabelWidget* editorNames[3] = {};
  CEditWidget* numeric = nullptr;
  CEditWidget* password = nullptr;
  CToggleWidget* toggle = nullptr;
  int numericValue = 42;
  bool toggleValue = false;
  size_t passwordLength = 0;  // what the page knows of the password
  // A one-of row's drop-down took choice Index: the box shows it, the focus goes back to the row.
  void TakeChoice(size_t Row, UINT32 Index);
  void TakeNumber(UINT64 Value);
  void FlipToggle(UINT32 Value);

 private:
  CHAR16* titleText_ = nullptr;  // pool; the title label shows it
  UINT32(EFIAPI* previousSubKind_)(UiElementNode*) = nullptr;
  void BuildList(CControl* Content, INT32 Top, INT32 Height);
  void BuildGrid(CControl* Content);
  void ShowOrder();
  void BuildChoice(Row& row, CControl* Content, INT32 RowY);
  void BuildEditors(CControl* Content);
  std::vector<std::string> log_;
};

// The forms model as the setup's entry makes it: every form package parsed, the default orders, the
// value cache, the language table.
EFI_STATUS LoadFormsModel();

// The board's setup entry: opens a graphical session, parses the forms, shows the test page and
// runs the main loop until Escape, then closes the session. Reports the setup's progress code and
// takes the setup request as the setup's entry does.
EFI_STATUS EFIAPI RunTestPageSetup();
// Makes RunTestPageSetup the driver's graphical setup entry (the board "gui-test"), after the
// driver's start.
void InstallTestPageSetup();
// The test page while RunTestPageSetup shows it (null otherwise), and what its widgets told it in
// the last session (TestPage::log), for the tests.
TestPage* ShownTestPage();
std::vector<std::string> LastTestPageLog();

}  // namespace sim
