// The advanced page's layout rows: where the top bar, the tabs, the form area, the help pane, the
// hardware-monitor panel, the bottom bar and the rows of every form stand, and their colours and
// pictures. The values are the program's own (the element ids keep their roles); a picture the
// board's volume does not hold leaves the colour behind it.
#pragma once

#include "SetupRecords.h"
#include "uefi/UefiBase.h"

// The tables, made on first use and kept for the driver's run (each ends with node id 0).
const LayoutAttributeRow* TopBarLayout();
const LayoutAttributeRow* TabLayout();
const LayoutAttributeRow* FaqLayout();
const LayoutAttributeRow* FormRowLayout();

// Geometry the tests and the help pane share (screen pixels at 1024 x 768). The page's ground
// picture draws the top bar (0..60), the tab strip's band (60..96) and the bottom bar (728..768).
constexpr INT32 kTopBarHeight = 60, kBottomBarY = 728;
constexpr INT32 kFormAreaX = 12, kFormAreaY = 96, kFormAreaWidth = 690, kFormAreaHeight = 612;
// A row's parts (prompt, value) stand kFormRowInset below its top, kFormPartHeight high.
constexpr INT32 kFormRowWidth = 632, kFormRowHeight = 34, kFormRowInset = 3;
constexpr INT32 kFormPartHeight = kFormRowHeight - 2 * kFormRowInset;
constexpr INT32 kFormPromptWidth = 352, kFormValueWidth = 264;
// The texts of the fields (drop-downs, edits, date and time) begin this far into the field; the
// texts that take their height from their line stand kFieldTextY below the field's top, so that
// their line sits on the prompt's.
constexpr INT32 kFieldTextX = 8, kFieldTextY = 4;
// The box of a link's arrow and of the back row's icon, before their texts (their pictures' width).
constexpr INT32 kLinkArrowBox = 24;
constexpr INT32 kTabWidth = 120, kTabHeight = 29, kTabFontSize = 18;
constexpr INT32 kHelpPaneX = 714, kHelpPaneY = 96, kHelpPaneWidth = 298, kHelpPaneHeight = 250;
// The help's lines begin right of the help pane's icon.
constexpr INT32 kHelpTextX = kHelpPaneX + 30;
// The clock (date and weekday in its left 70 pixels, the time right of them, its button at 152)
// and then the tool buttons, together right-aligned in the top bar.
constexpr INT32 kClockWidth = 170;
constexpr INT32 kToolButtonHeight = 30, kToolButtonGap = 4, kToolButtonTextX = 8;
// The language button shows the current language's name.
constexpr INT32 kLanguageButtonWidth = 84;
constexpr INT32 kToolButtonsWidth = kLanguageButtonWidth + 108 + 120 + 88 + 118 + 5 * kToolButtonGap;
constexpr INT32 kClockX = 1024 - 12 - (kClockWidth + 8 + kToolButtonsWidth);
// The FAQ hint over the bottom bar's "Search on FAQ" button.
constexpr INT32 kFaqPopupX = 424;

// Colours (ARGB): the board's pictures' charcoal and accent.
constexpr UINT32 kAdvancedBackdrop = 0xFF14171B;
constexpr UINT32 kAdvancedText = 0xFFE6EAEE;
constexpr UINT32 kAdvancedAccent = 0xFF1CECFE;
constexpr UINT32 kAdvancedFocusedText = 0xFFFFFFFF;
// Texts on the accent (the focused tab, the chosen entry of a list).
constexpr UINT32 kAdvancedOnAccentText = 0xFFFFFFFF;
constexpr UINT32 kAdvancedValueText = 0xFFA8E6EE;
constexpr UINT32 kAdvancedFocusBar = 0xFF0E6A78;
constexpr UINT32 kAdvancedHoverBar = 0xFF2C3138;
constexpr UINT32 kAdvancedFieldFill = 0xFF23272D;
constexpr UINT32 kAdvancedFieldOutline = 0xFF4E545C;
constexpr UINT32 kAdvancedToolFill = 0xFF2A2E34;
constexpr UINT32 kAdvancedTabFill = 0xFF2A2D32;
// Over the ground behind the form's rows: a shade that lets the picture show through.
constexpr UINT32 kAdvancedPanelShade = 0x70000000;
constexpr UINT32 kAdvancedHelpText = 0xFFC4CAD0;
constexpr UINT32 kAdvancedGrayedText = 0xFF6E747C;
constexpr UINT32 kAdvancedSubtitleText = 0xFF1CECFE;

// The driver's teardown: the tables are made again at their next use.
VOID ResetAdvancedPageLayout();
