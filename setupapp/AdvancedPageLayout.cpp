#include "setupapp/AdvancedPageLayout.h"

#include <cstring>

#include "SetupGuids.h"
#include "SetupImageFiles.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/WidgetBase.h"
#include "widgets/DateTimeEditWidget.h"
#include "widgets/DropDownWidget.h"
#include "widgets/EditWidget.h"
#include "widgets/LabelWidget.h"
#include "widgets/OptionListWidget.h"
#include "widgets/PackContainer.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/ToggleWidget.h"

namespace {

// Room for each table; a table never grows past it (the builder stops and ends the table).
constexpr UINTN kTopBarRoom = 500;
constexpr UINTN kTabRoom = 40;
constexpr UINTN kFaqRoom = 40;
constexpr UINTN kFormRowRoom = 600;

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
    Put(T, kAttrOutlineColourFirst + look, look == kLookNormal ? kAdvancedFieldOutline : kAdvancedAccent);
  }
  Put(T, kAttrFocusable, 1);
}

// A decoration: the board's picture of that file at its own size, taking neither focus nor the
// pointer's attention.
VOID Picture(Table& T, INT32 X, INT32 Y, INT32 W, INT32 H, const EFI_GUID& File) {
  Box(T, X, Y, W, H);
  PutGuid(T, kAttrImageFileNormal, File);
  Put(T, kAttrFocusable, 0);
}

// A small mark laid out by a pack: its box is its picture's (the picture stands centred in it).
VOID Mark(Table& T, const SetupImageSize& Image, const EFI_GUID& File) {
  Size(T, INT32(Image.Width), INT32(Image.Height));
  PutGuid(T, kAttrImageFileNormal, File);
  Put(T, kAttrFocusable, 0);
}

// The tool buttons of the top bar in their order, each wide enough for its text in every language.
struct ToolButton {
  UINT32 Node;
  INT32 Width;
};
constexpr ToolButton kToolButtons[] = {
    {30738, kLanguageButtonWidth}, {30735, 108}, {30739, 120}, {30734, 88}, {30742, 118}};
static_assert(kLanguageButtonWidth + 108 + 120 + 88 + 118 + 5 * kToolButtonGap == kToolButtonsWidth);

VOID MakeTopBar() {
  Table t = {gTopBar, kTopBarRoom, 0, 0};
  Node(t, 30720);
  Box(t, 0, 0, 1024, 768);
  Put(t, kAttrBackgroundColour, kAdvancedBackdrop);
  // The top bar lies on the page's ground: its bar, the tab strip and the bottom bar are drawn there.
  Node(t, 30721);
  Box(t, 0, 0, 1024, kTopBarHeight);
  Node(t, 30722);
  Picture(t, 0, 0, kAdvancedPageImageSize.Width, kAdvancedPageImageSize.Height, gAdvancedPageImageFileGuid);
  Node(t, 30723);
  Size(t, 0, 0);
  // The board item the board-item switch takes away: the board's mark.
  Node(t, 30724);
  Picture(t, 16, (kTopBarHeight - INT32(kAdvancedLogoImageSize.Height)) / 2, kAdvancedLogoImageSize.Width,
          kAdvancedLogoImageSize.Height, gAdvancedLogoImageFileGuid);
  Node(t, 30725);
  Size(t, 0, 0);
  // The firmware's version at the right of the bottom bar.
  Node(t, 30726);
  Box(t, 1024 - 16 - 360, kBottomBarY + 8, 360, 24);
  Label(t, 360, 24, kAdvancedHelpText, 14);
  Put(t, kAttrX, 1024 - 16 - 360);
  Put(t, kAttrY, kBottomBarY + 8);
  Put(t, kAttrLabelHorizontalAlign, 2);
  // The clock and the tool buttons, right-aligned in the top bar.
  Node(t, 30727);
  Box(t, kClockX, 0, 1024 - kClockX, kTopBarHeight);
  Node(t, 30728);
  Box(t, 0, 0, kClockWidth, kTopBarHeight);
  Node(t, 30729);
  Box(t, 0, 8, kClockWidth, kTopBarHeight - 16);
  TextColours(t, kAdvancedText, kAdvancedAccent);
  const UINT32 kIds2[] = {30730u, 30731u};
  for (UINT32 id : kIds2) {
    Node(t, id);
    Size(t, 0, 0);
  }
  Node(t, 30732);
  Box(t, kClockWidth + 8, (kTopBarHeight - kToolButtonHeight) / 2, kToolButtonsWidth, kToolButtonHeight);
  Put(t, kAttrLayoutWordLast, kToolButtonGap);
  for (const ToolButton& b : kToolButtons) {
    Node(t, b.Node);
    SettingRow(t, b.Width, kToolButtonHeight, kToolButtonTextX, kAdvancedToolFill, 12);
  }
  Node(t, 30743);
  Box(t, 0, kTopBarHeight, 1024, kBottomBarY - kTopBarHeight);
  // The tab strip marks the tab last focused: the tab of the form shown keeps its focused face
  // while the focus is in the form.
  Node(t, 30744);
  Box(t, 12, 3, 1000, kTabHeight + 4);
  Put(t, kAttrLayoutWordLast, 4);
  Put(t, kAttrTracksActiveItem, 1);
  Node(t, 30747);
  Box(t, kFormAreaX, kFormAreaY - kTopBarHeight, kFormAreaWidth, kFormAreaHeight);
  Put(t, kAttrBackgroundColour, kAdvancedPanelShade);
  // The help pane: its icon at the top left, the help's lines beside it.
  Node(t, 30752);
  Picture(t, kHelpPaneX + 2, kHelpPaneY - kTopBarHeight + 2, kAdvancedHelpIconImageSize.Width,
          kAdvancedHelpIconImageSize.Height, gAdvancedHelpIconImageFileGuid);
  Node(t, 30753);
  Box(t, kHelpTextX, kHelpPaneY - kTopBarHeight, kHelpPaneX + kHelpPaneWidth - kHelpTextX, kHelpPaneHeight);
  Label(t, kHelpPaneX + kHelpPaneWidth - kHelpTextX, kHelpPaneHeight, kAdvancedHelpText, 15);
  Put(t, kAttrX, kHelpTextX);
  Put(t, kAttrY, kHelpPaneY - kTopBarHeight);
  Put(t, kAttrLabelVerticalAlign, 0);
  Put(t, kAttrAutoHeight, 0);
  Node(t, 30754);
  Box(t, kHelpPaneX, 360, kHelpPaneWidth, 340);
  Node(t, 30755);
  Box(t, 0, 0, kHelpPaneWidth, 340);
  Node(t, 30756);
  Size(t, kHelpPaneWidth, 28);
  Node(t, 30757);
  Mark(t, kAdvancedMonitorIconImageSize, gAdvancedMonitorIconImageFileGuid);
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
  Mark(t, kAdvancedMonitorDividerImageSize, gAdvancedMonitorDividerImageFileGuid);
  // The bottom bar: its buttons with a divider between two.
  Node(t, 30767);
  Box(t, 0, kBottomBarY, 640, 768 - kBottomBarY);
  Put(t, kAttrLayoutWordFirst + 2, 8);
  Put(t, kAttrLayoutWordFirst + 3, 5);
  Put(t, kAttrLayoutWordFirst + 4, 6);
  const UINT32 kIds7[] = {30770u, 30772u, 30733u, 30773u};
  for (UINT32 id : kIds7) {
    Node(t, id);
    SettingRow(t, 130, 30, 8, 0, 13);
    Put(t, kAttrRowAlignX, 1);
  }
  Node(t, 30771);
  Mark(t, kAdvancedDividerImageSize, gAdvancedDividerImageFileGuid);
  End(t);
}

// A tab: the board's three faces of a tab, the text on them.
VOID MakeTabs() {
  Table t = {gTabs, kTabRoom, 0, 0};
  Node(t, 30745);
  Size(t, kTabWidth, kTabHeight);
  Put(t, kAttrRowWidth, static_cast<UINT32>(kTabWidth));
  Put(t, kAttrRowTextX, 10);
  Put(t, kAttrRowAlignY, 1);
  Put(t, kAttrTextSize, static_cast<UINT32>(kTabFontSize));
  // The control shows the last image named: the resting face.
  PutGuid(t, kAttrImageFileFocused, gAdvancedTabFocusedImageFileGuid);
  PutGuid(t, kAttrImageFileHoverFocused, gAdvancedTabFocusedImageFileGuid);
  PutGuid(t, kAttrImageFileHover, gAdvancedTabHoverImageFileGuid);
  PutGuid(t, kAttrImageFileNormal, gAdvancedTabImageFileGuid);
  TextColours(t, kAdvancedText, kAdvancedOnAccentText);
  Put(t, kAttrActiveItemTextColour, kAdvancedOnAccentText);
  End(t);
}

VOID MakeFaq() {
  Table t = {gFaq, kFaqRoom, 0, 0};
  const INT32 w = INT32(kAdvancedFaqPopupImageSize.Width), h = INT32(kAdvancedFaqPopupImageSize.Height);
  Node(t, 30774);
  Box(t, kFaqPopupX, kBottomBarY - h - 4, w, h);
  Node(t, 30775);
  Picture(t, 0, 0, w, h, gAdvancedFaqPopupImageFileGuid);
  Node(t, 30776);
  Box(t, 0, 0, w, h);
  // The bubble's body is its upper 56 pixels; its point below them.
  const INT32 body = h - 8;
  Node(t, 30777);
  Picture(t, 12, (body - INT32(kAdvancedFaqIconImageSize.Height)) / 2, kAdvancedFaqIconImageSize.Width,
          kAdvancedFaqIconImageSize.Height, gAdvancedFaqIconImageFileGuid);
  Node(t, 30778);
  Box(t, 44, 6, w - 56, body - 12);
  Label(t, w - 56, body - 12, kAdvancedText, 14);
  Put(t, kAttrX, 44);
  Put(t, kAttrY, 6);
  End(t);
}

VOID MakeFormRows() {
  Table t = {gFormRows, kFormRowRoom, 0, 0};
  // The form page and its item list fill the form area; the form's icon at its top right corner,
  // beside the rows.
  Node(t, 30748);
  Box(t, 0, 0, kFormAreaWidth, kFormAreaHeight);
  Node(t, 30749);
  Picture(t, kFormAreaWidth - 12 - INT32(kAdvancedFormIconImageSize.Width), 6, kAdvancedFormIconImageSize.Width,
          kAdvancedFormIconImageSize.Height, gAdvancedFormIconImageFileGuid);
  Node(t, 30750);
  Box(t, 0, 4, kFormAreaWidth, kFormAreaHeight - 8);
  Put(t, kAttrLayoutWordLast, 2);
  // Rows: plain, statements, date and time, links, and the back row's pack; their parts stand
  // kFormRowInset below the row's top, each as high as the row less twice that.
  const UINT32 kIds8[] = {0x10000u, 0x10020u, 0x10021u, 0x10022u, 0x10011u};
  for (UINT32 id : kIds8) {
    Node(t, id);
    Box(t, 8, 0, kFormRowWidth, kFormRowHeight);
    Put(t, kAttrBackgroundColourFocused, kAdvancedHoverBar);
    Put(t, kAttrBackgroundColourHover, kAdvancedHoverBar);
    Put(t, kAttrPackingMode, 0);
    Put(t, kAttrLayoutWordFirst + 3, kFormRowInset);
  }
  // Prompts.
  const UINT32 kIds9[] = {0x10001u, 0x10006u, 0x10009u, 0x1000Bu, 0x1001Eu};
  for (UINT32 id : kIds9) {
    Node(t, id);
    Label(t, kFormPromptWidth, kFormPartHeight, kAdvancedText, 16);
    Put(t, kAttrX, 12);
  }
  const UINT32 kIds10[] = {0x10005u, 0x1000Du, 0x1001Du};
  for (UINT32 id : kIds10) {
    Node(t, id);
    Label(t, kFormRowWidth - 16, kFormPartHeight, kAdvancedSubtitleText, 16);
    Put(t, kAttrX, 12);
  }
  // Links, passwords and actions: a setting row across the row; the back row likewise.
  Node(t, 0x10002);
  SettingRow(t, kFormRowWidth - kLinkArrowBox, kFormPartHeight, 4, 0, 16);
  Node(t, 30746);
  SettingRow(t, kFormRowWidth - kLinkArrowBox, kFormPartHeight, 4, 0, 16);
  // The link's arrow before its text, the back row's icon before the breadcrumb.
  Node(t, 30790);
  Mark(t, kAdvancedLinkArrowImageSize, gAdvancedLinkArrowImageFileGuid);
  Node(t, 30791);
  Mark(t, kAdvancedBackRowImageSize, gAdvancedBackRowImageFileGuid);
  // The separator: a thin line.
  Node(t, 30789);
  Size(t, kFormRowWidth - 24, 2);
  Put(t, kAttrBackgroundColour, kAdvancedFieldOutline);
  // Values.
  const UINT32 kIds12[] = {0x10007u, 0x1001Fu};
  for (UINT32 id : kIds12) {
    Node(t, id);
    Label(t, kFormValueWidth, kFormPartHeight, kAdvancedValueText, 16);
  }
  Node(t, 0x1000A);
  Field(t, kFormValueWidth, kFormPartHeight);
  Put(t, kAttrRowTextX, kFieldTextX);
  Put(t, kAttrVerticalMargin, kFieldTextY);
  Put(t, kAttrDropDownButtonWidth, 16);
  Put(t, kAttrDropDownButtonHeight, 16);
  Put(t, kAttrListColourFirst, kAdvancedText);
  Put(t, kAttrListColourFirst + 1, kAdvancedFieldFill);
  Put(t, kAttrListColourFirst + 2, kAdvancedOnAccentText);
  Put(t, kAttrListColourFirst + 3, kAdvancedFocusBar);
  Put(t, kAttrListColourFirst + 4, kAdvancedText);
  Put(t, kAttrListColourFirst + 5, kAdvancedHoverBar);
  const UINT32 kIds13[] = {0x10012u, 0x1000Cu};
  for (UINT32 id : kIds13) {
    Node(t, id);
    Field(t, 200, kFormPartHeight);
    Put(t, kAttrEditTextX, kFieldTextX);
    Put(t, kAttrVerticalMargin, kFieldTextY);
  }
  // Date and time: the value's text at the left of the value column, where the other fields'
  // texts begin, not centred in the editor's width.
  const UINT32 kIds14[] = {0x1000Fu, 0x10010u};
  for (UINT32 id : kIds14) {
    Node(t, id);
    Field(t, kFormValueWidth, kFormPartHeight);
    Put(t, kAttrEditorAlign, 0);
    Put(t, kAttrEditorSummaryX, kFieldTextX);
    Put(t, kAttrVerticalMargin, kFieldTextY);
  }
  // The switch: the board's pictures of a track with the value's half lit, the legends on them.
  Node(t, 0x10004);
  Size(t, INT32(kAdvancedSwitchImageSize.Width), INT32(kAdvancedSwitchImageSize.Height));
  TextColours(t, kAdvancedText, kAdvancedOnAccentText);
  Put(t, kAttrFocusable, 1);
  struct SwitchFace {
    UINT32 Slot;  // attribute offset from 501 (image by name)
    const EFI_GUID* File;
  };
  const SwitchFace kFaces[] = {
      {0, &gAdvancedSwitchOnImageFileGuid},         {1, &gAdvancedSwitchOffImageFileGuid},
      {6, &gAdvancedSwitchFocusedOnImageFileGuid},  {7, &gAdvancedSwitchFocusedOffImageFileGuid},
      {2, &gAdvancedSwitchDisabledOnImageFileGuid}, {3, &gAdvancedSwitchDisabledOffImageFileGuid},
      {4, &gAdvancedSwitchOnImageFileGuid},         {5, &gAdvancedSwitchOffImageFileGuid},
      {8, &gAdvancedSwitchFocusedOnImageFileGuid},  {9, &gAdvancedSwitchFocusedOffImageFileGuid},
  };
  for (const SwitchFace& face : kFaces) PutGuid(t, kAttrToggleImageNameFirst + face.Slot, *face.File);
  for (UINT32 id = 30783; id <= 30788; ++id) {
    Node(t, id);
    Size(t, 60, kFormPartHeight);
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
