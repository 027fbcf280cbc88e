#include "setupapp/AdvancedPageLayout.h"

#include <cstring>

#include "SetupGuids.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/WidgetBase.h"
#include "widgets/DropDownWidget.h"
#include "widgets/EditWidget.h"
#include "widgets/LabelWidget.h"
#include "widgets/OptionListWidget.h"
#include "widgets/PackContainer.h"
#include "widgets/SettingRowWidget.h"

namespace {

// Room for each table; a table never grows past it (the builder stops and ends the table).
constexpr UINTN kTopBarRoom = 400;
constexpr UINTN kTabRoom = 40;
constexpr UINTN kFaqRoom = 40;
constexpr UINTN kFormRowRoom = 400;

struct Table {
  LayoutAttributeRow* Rows;
  UINTN Room;
  UINTN Count;
  UINT32 Node;
};

LayoutAttributeRow gTopBar[kTopBarRoom];
LayoutAttributeRow gTabs[kTabRoom];
LayoutAttributeRow gFaq[kFaqRoom];
LayoutAttributeRow gFormRows[kFormRowRoom];
BOOLEAN gMade;

VOID Put(Table& T, UINT32 Attribute, UINT64 Value) {
  // One row is kept for the end of the node and one for the end of the table.
  if (T.Count + 2 >= T.Room) return;
  LayoutAttributeRow& row = T.Rows[T.Count++];
  row.NodeId = T.Node;
  row.AttributeId = Attribute;
  std::memcpy(row.Value, &Value, sizeof Value);
}

VOID PutGuid(Table& T, UINT32 Attribute, const EFI_GUID& Guid) {
  if (T.Count + 2 >= T.Room) return;
  LayoutAttributeRow& row = T.Rows[T.Count++];
  row.NodeId = T.Node;
  row.AttributeId = Attribute;
  std::memcpy(row.Value, &Guid, sizeof Guid);
}

VOID Node(Table& T, UINT32 Id) {
  if (T.Node != 0) Put(T, 0, 0);
  T.Node = Id;
}

VOID End(Table& T) {
  if (T.Node != 0) {
    LayoutAttributeRow& row = T.Rows[T.Count++];
    row = {T.Node, 0, {}};
  }
  T.Rows[T.Count] = {0, 0, {}};
}

VOID Box(Table& T, INT32 X, INT32 Y, INT32 W, INT32 H) {
  Put(T, kAttrX, static_cast<UINT32>(X));
  Put(T, kAttrY, static_cast<UINT32>(Y));
  Put(T, kAttrWidth, static_cast<UINT32>(W));
  Put(T, kAttrHeight, static_cast<UINT32>(H));
}

VOID Size(Table& T, INT32 W, INT32 H) {
  Put(T, kAttrWidth, static_cast<UINT32>(W));
  Put(T, kAttrHeight, static_cast<UINT32>(H));
}

// Texts in the page's colours, grayed when disabled, in the board's CJK face, which also has the
// Latin and Cyrillic letters: every language of the setup shows in it.
VOID TextColours(Table& T, UINT32 Normal, UINT32 Focused) {
  PutGuid(T, kAttrFontFile, gUiCjkFontFileGuid);
  Put(T, kAttrTextColour, Normal);
  Put(T, kAttrTextColourFocused, Focused);
  Put(T, kAttrTextColourHover, Normal);
  Put(T, kAttrTextColourHoverFocused, Focused);
  Put(T, kAttrTextColourDisabled, kAdvancedGrayedText);
}

// A setting row: its text from TextX, the bar in the page's focus colours.
VOID SettingRow(Table& T, INT32 W, INT32 H, INT32 TextX, UINT32 Background, INT32 TextSize) {
  Size(T, W, H);
  Put(T, kAttrRowWidth, static_cast<UINT32>(W));
  Put(T, kAttrRowTextX, static_cast<UINT32>(TextX));
  Put(T, kAttrRowAlignY, 1);
  Put(T, kAttrTextSize, static_cast<UINT32>(TextSize));
  Put(T, kAttrBackgroundColour, Background);
  Put(T, kAttrBackgroundColourFocused, kAdvancedFocusBar);
  Put(T, kAttrBackgroundColourHover, kAdvancedHoverBar);
  Put(T, kAttrBackgroundColourHoverFocused, kAdvancedFocusBar);
  TextColours(T, kAdvancedText, kAdvancedFocusedText);
}

VOID Label(Table& T, INT32 W, INT32 H, UINT32 Colour, INT32 TextSize) {
  Size(T, W, H);
  Put(T, kAttrLabelVerticalAlign, 1);
  Put(T, kAttrTextSize, static_cast<UINT32>(TextSize));
  TextColours(T, Colour, Colour);
}

VOID Field(Table& T, INT32 W, INT32 H) {
  Size(T, W, H);
  TextColours(T, kAdvancedValueText, kAdvancedFocusedText);
  Put(T, kAttrTextSize, 16);
  const UINT32 kIds1[] = {kLookNormal, kLookFocused, kLookHover, kLookHoverFocused};
  for (UINT32 look : kIds1) {
    Put(T, kAttrFillColourFirst + look, kAdvancedFieldFill);
    Put(T, kAttrOutlineColourFirst + look, look == kLookNormal ? kAdvancedFieldOutline : kAdvancedFocusedText);
  }
  Put(T, kAttrFocusable, 1);
}

VOID MakeTopBar() {
  Table t = {gTopBar, kTopBarRoom, 0, 0};
  Node(t, 30720);
  Box(t, 0, 0, 1024, 768);
  Put(t, kAttrBackgroundColour, kAdvancedBackdrop);
  Node(t, 30721);
  Box(t, 0, 0, 1024, 52);
  Put(t, kAttrBackgroundColour, 0xFF16232F);
  for (UINT32 id = 30722; id <= 30725; ++id) {
    Node(t, id);
    Size(t, 0, 0);
  }
  Node(t, 30726);
  Box(t, 16, 12, 420, 28);
  Label(t, 420, 28, kAdvancedText, 16);
  Put(t, kAttrX, 16);
  Put(t, kAttrY, 12);
  Node(t, 30727);
  Box(t, 440, 0, 584, 52);
  Node(t, 30728);
  Box(t, 0, 0, 96, 52);
  Node(t, 30729);
  Box(t, 0, 4, 96, 44);
  TextColours(t, kAdvancedText, kAdvancedFocusedText);
  const UINT32 kIds2[] = {30730u, 30731u};
  for (UINT32 id : kIds2) {
    Node(t, id);
    Size(t, 0, 0);
  }
  Node(t, 30732);
  Box(t, 96, 11, 488, 30);
  Put(t, kAttrLayoutWordLast, 2);
  const UINT32 kIds3[] = {30738u, 30735u, 30739u, 30734u, 30742u};
  for (UINT32 id : kIds3) {
    Node(t, id);
    SettingRow(t, 96, 30, 4, 0xFF1C2C3C, 12);
  }
  Node(t, 30743);
  Box(t, 0, 52, 1024, 664);
  Node(t, 30744);
  Box(t, 12, 6, 1000, kTabHeight + 4);
  Put(t, kAttrLayoutWordLast, 4);
  Node(t, 30747);
  Box(t, kFormAreaX, kFormAreaY - 52, kFormAreaWidth, kFormAreaHeight);
  Put(t, kAttrBackgroundColour, 0xFF132230);
  Node(t, 30752);
  Size(t, 0, 0);
  Node(t, 30753);
  Box(t, kHelpPaneX, kHelpPaneY - 52, kHelpPaneWidth, kHelpPaneHeight);
  Label(t, kHelpPaneWidth, kHelpPaneHeight, kAdvancedHelpText, 15);
  Put(t, kAttrX, kHelpPaneX);
  Put(t, kAttrY, kHelpPaneY - 52);
  Put(t, kAttrBackgroundColour, 0xFF132230);
  Put(t, kAttrLabelVerticalAlign, 0);
  Put(t, kAttrAutoHeight, 0);
  Node(t, 30754);
  Box(t, kHelpPaneX, 360, kHelpPaneWidth, 340);
  Put(t, kAttrBackgroundColour, 0xFF132230);
  Node(t, 30755);
  Box(t, 0, 0, kHelpPaneWidth, 340);
  Node(t, 30756);
  Size(t, kHelpPaneWidth, 28);
  Node(t, 30757);
  Size(t, 0, 0);
  Node(t, 30758);
  Label(t, 200, 28, kAdvancedSubtitleText, 16);
  Node(t, 30759);
  Label(t, 200, 24, kAdvancedSubtitleText, 14);
  const UINT32 kIds4[] = {30760u, 30761u};
  for (UINT32 id : kIds4) {
    Node(t, id);
    Size(t, kHelpPaneWidth / 2 - 2, 22);
  }
  const UINT32 kIds5[] = {30762u, 30763u};
  for (UINT32 id : kIds5) {
    Node(t, id);
    Label(t, 80, 22, kAdvancedHelpText, 12);
  }
  const UINT32 kIds6[] = {30764u, 30765u};
  for (UINT32 id : kIds6) {
    Node(t, id);
    Label(t, 60, 22, kAdvancedValueText, 12);
  }
  Node(t, 30766);
  Size(t, kHelpPaneWidth, 4);
  Node(t, 30767);
  Box(t, 0, 728, 1024, 40);
  Put(t, kAttrBackgroundColour, 0xFF16232F);
  const UINT32 kIds7[] = {30770u, 30772u, 30733u, 30773u};
  for (UINT32 id : kIds7) {
    Node(t, id);
    SettingRow(t, 140, 30, 8, 0xFF1C2C3C, 13);
  }
  Node(t, 30771);
  Size(t, 12, 30);
  End(t);
}

VOID MakeTabs() {
  Table t = {gTabs, kTabRoom, 0, 0};
  Node(t, 30745);
  SettingRow(t, kTabWidth, kTabHeight, 8, kAdvancedTabFill, kTabFontSize);
  End(t);
}

VOID MakeFaq() {
  Table t = {gFaq, kFaqRoom, 0, 0};
  Node(t, 30774);
  Box(t, 700, 620, 300, 100);
  Put(t, kAttrBackgroundColour, 0xFF22384C);
  Node(t, 30775);
  Size(t, 0, 0);
  Node(t, 30776);
  Box(t, 0, 0, 300, 100);
  Node(t, 30777);
  Size(t, 0, 0);
  Node(t, 30778);
  Box(t, 10, 10, 280, 80);
  Label(t, 280, 80, kAdvancedText, 14);
  Put(t, kAttrX, 10);
  Put(t, kAttrY, 10);
  End(t);
}

VOID MakeFormRows() {
  Table t = {gFormRows, kFormRowRoom, 0, 0};
  // The form page and its item list fill the form area; the rows one under another.
  Node(t, 30748);
  Box(t, 0, 0, kFormAreaWidth, kFormAreaHeight);
  Node(t, 30749);
  Size(t, 0, 0);
  Node(t, 30750);
  Box(t, 0, 4, kFormAreaWidth, kFormAreaHeight - 8);
  Put(t, kAttrLayoutWordLast, 2);
  // Rows: plain, statements, date and time, links, and the back row's pack.
  const UINT32 kIds8[] = {0x10000u, 0x10020u, 0x10021u, 0x10022u, 0x10011u};
  for (UINT32 id : kIds8) {
    Node(t, id);
    Box(t, 8, 0, kFormRowWidth, kFormRowHeight);
    Put(t, kAttrBackgroundColourFocused, kAdvancedHoverBar);
    Put(t, kAttrBackgroundColourHover, kAdvancedHoverBar);
    Put(t, kAttrPackingMode, 0);
  }
  // Prompts.
  const UINT32 kIds9[] = {0x10001u, 0x10006u, 0x10009u, 0x1000Bu, 0x1001Eu};
  for (UINT32 id : kIds9) {
    Node(t, id);
    Label(t, kFormPromptWidth, kFormRowHeight, kAdvancedText, 16);
    Put(t, kAttrX, 12);
  }
  const UINT32 kIds10[] = {0x10005u, 0x1000Du, 0x1001Du};
  for (UINT32 id : kIds10) {
    Node(t, id);
    Label(t, kFormRowWidth - 16, kFormRowHeight, kAdvancedSubtitleText, 16);
    Put(t, kAttrX, 12);
  }
  // Links, passwords and actions: a setting row across the row; the back row likewise.
  const UINT32 kIds11[] = {0x10002u, 30746u};
  for (UINT32 id : kIds11) {
    Node(t, id);
    SettingRow(t, kFormRowWidth - 16, kFormRowHeight - 2, 12, 0, 16);
  }
  Node(t, 30790);
  Size(t, 0, 0);
  Node(t, 30791);
  Size(t, 0, 0);
  // The separator: a thin line.
  Node(t, 30789);
  Size(t, kFormRowWidth - 24, 2);
  Put(t, kAttrBackgroundColour, kAdvancedFieldOutline);
  // Values.
  const UINT32 kIds12[] = {0x10007u, 0x1001Fu};
  for (UINT32 id : kIds12) {
    Node(t, id);
    Label(t, kFormValueWidth, kFormRowHeight, kAdvancedValueText, 16);
  }
  Node(t, 0x1000A);
  Field(t, kFormValueWidth, kFormRowHeight - 6);
  Put(t, kAttrRowTextX, 10);
  Put(t, kAttrDropDownButtonWidth, 16);
  Put(t, kAttrDropDownButtonHeight, 16);
  Put(t, kAttrListColourFirst, kAdvancedText);
  Put(t, kAttrListColourFirst + 1, kAdvancedFieldFill);
  Put(t, kAttrListColourFirst + 2, kAdvancedFocusedText);
  Put(t, kAttrListColourFirst + 3, kAdvancedFocusBar);
  Put(t, kAttrListColourFirst + 4, kAdvancedText);
  Put(t, kAttrListColourFirst + 5, kAdvancedHoverBar);
  const UINT32 kIds13[] = {0x10012u, 0x1000Cu};
  for (UINT32 id : kIds13) {
    Node(t, id);
    Field(t, 200, kFormRowHeight - 6);
    Put(t, kAttrEditTextX, 10);
  }
  const UINT32 kIds14[] = {0x1000Fu, 0x10010u};
  for (UINT32 id : kIds14) {
    Node(t, id);
    Field(t, kFormValueWidth, kFormRowHeight - 6);
  }
  // The switch: the board's on and off pictures in every look.
  Node(t, 0x10004);
  Size(t, 80, kFormRowHeight - 4);
  TextColours(t, kAdvancedText, kAdvancedFocusedText);
  Put(t, kAttrFocusable, 1);
  for (UINT32 i = 0; i < 10; ++i) {
    if (i == 4 || i == 5) continue;
    const BOOLEAN on = (i == 0 || i == 1 || i == 6 || i == 8);
    Put(t, 549 + i, on ? 512 : 1841);
  }
  for (UINT32 id = 30783; id <= 30788; ++id) {
    Node(t, id);
    Size(t, 60, kFormRowHeight - 6);
    TextColours(t, kAdvancedValueText, kAdvancedFocusedText);
  }
  End(t);
}

VOID MakeAll() {
  if (gMade) return;
  MakeTopBar();
  MakeTabs();
  MakeFaq();
  MakeFormRows();
  gMade = 1;
}

}  // namespace

const LayoutAttributeRow* TopBarLayout() {
  MakeAll();
  return gTopBar;
}
const LayoutAttributeRow* TabLayout() {
  MakeAll();
  return gTabs;
}
const LayoutAttributeRow* FaqLayout() {
  MakeAll();
  return gFaq;
}
const LayoutAttributeRow* FormRowLayout() {
  MakeAll();
  return gFormRows;
}

VOID ResetAdvancedPageLayout() {
  std::memset(gTopBar, 0, sizeof gTopBar);
  std::memset(gTabs, 0, sizeof gTabs);
  std::memset(gFaq, 0, sizeof gFaq);
  std::memset(gFormRows, 0, sizeof gFormRows);
  gMade = 0;
}
