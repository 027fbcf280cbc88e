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

// Geometry the tests and the help pane share.
constexpr INT32 kFormAreaX = 12, kFormAreaY = 96, kFormAreaWidth = 690, kFormAreaHeight = 612;
constexpr INT32 kFormRowWidth = 672, kFormRowHeight = 34;
constexpr INT32 kFormPromptWidth = 352, kFormValueWidth = 300;
constexpr INT32 kTabWidth = 120, kTabHeight = 29, kTabFontSize = 18;
constexpr INT32 kHelpPaneX = 714, kHelpPaneY = 96, kHelpPaneWidth = 298, kHelpPaneHeight = 250;

// Colours (opaque ARGB).
constexpr UINT32 kAdvancedBackdrop = 0xFF0F1A26;
constexpr UINT32 kAdvancedText = 0xFFE8EEF4;
constexpr UINT32 kAdvancedFocusedText = 0xFFFFD020;
constexpr UINT32 kAdvancedValueText = 0xFFB8D4FF;
constexpr UINT32 kAdvancedFocusBar = 0xFF2F5F9F;
constexpr UINT32 kAdvancedHoverBar = 0xFF28405C;
constexpr UINT32 kAdvancedFieldFill = 0xFF26374A;
constexpr UINT32 kAdvancedFieldOutline = 0xFF5A7090;
constexpr UINT32 kAdvancedTabFill = 0xFF1C2C3C;
constexpr UINT32 kAdvancedHelpText = 0xFFC8D0D8;
constexpr UINT32 kAdvancedGrayedText = 0xFF7A8696;
constexpr UINT32 kAdvancedSubtitleText = 0xFF7FC8FF;

// The driver's teardown: the tables are made again at their next use.
VOID ResetAdvancedPageLayout();
