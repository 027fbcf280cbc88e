// The text-mode setup: a TextApplication holds one TextPage per page of the forms model; a page
// is six TextFrames laid out on the screen (title bar, page tabs, the page's controls, help,
// navigation help, status line); the main frame holds one control object per control record,
// made through ControlTypeTable. A host drives it: one RunTextApplicationPass per cycle (get an
// action, offer it to the application and then to the current page, draw the page, flush).
#pragma once

#include <cstddef>

#include "SetupDataLayout.h"
#include "textui/ControlMethods.h"
#include "textui/TextAction.h"
#include "textui/TextControl.h"
#include "textui/TextHotClick.h"
#include "textui/TextHotKey.h"
#include "textui/TextObject.h"

// ---- frames --------------------------------------------------------------------------------------

enum TextFrameKind : UINT32 {
  TextFrameMain = 0,
  TextFrameTitle = 1,
  TextFrameHelp = 2,
  TextFrameNavigation = 3,
  TextFrameItemBar = 4,
  TextFrameStatus = 5,
};
constexpr UINTN kTextFrameCount = 6;
constexpr UINT32 kNoSelection = 0xFFFFFFFF;

struct FrameLayoutEntry {
  UINT32 Kind;
  UINT8 Enabled;
  UINT8 Bordered;
  UINT8 Width;
  UINT8 Height;
  UINT8 Top;
  UINT8 Left;
  UINT8 Foreground;
  UINT8 Background;
};
static_assert(sizeof(FrameLayoutEntry) == 12);

extern const FrameLayoutEntry FrameLayout100x31[kTextFrameCount];
extern const FrameLayoutEntry FrameLayout80x24[kTextFrameCount];
// The active table: the 80-column one until SetTextLayout finds a 100-column screen.
extern const FrameLayoutEntry* FrameLayout;

// Sets the console to the screen size (100 x 31, else 80 x 24) and the layout to match it.
EFI_STATUS SetTextLayout();

struct TextFrame {
  TextObject Object;
  FrameLayoutEntry Layout;
  UINT32 PageIndex;
  UINT32 ControlCount;
  UINT32 TypeZeroCount;
  UINT32 Selected;  // kNoSelection = none
  VOID** Controls;
  UINT8 Scrolling;  // the controls are taller than the frame
  UINT32 FirstVisible;
  UINT32 LastVisible;
};

// Adds a control object for the record (EFI_UNSUPPORTED for a type ControlTypeTable does not list).
EFI_STATUS AddControlToFrame(TextFrame* Frame, SetupControlRecord* Record);
// Gives control Index the focus (and takes it from the others); FALSE when it refuses.
BOOLEAN SelectFrameControl(TextFrame* Frame, UINT32 Index);

// ---- pages and the application -------------------------------------------------------------------

struct TextPage {
  TextObject Object;
  UINT32 PageIndex;
  UINT64 HiiHandle;  // from the page's record
  UINT16 TitleStringId;
  UINT16 ParentPageId;
  UINT32 Flags;
  TextFrame* Frames[kTextFrameCount];
};

struct PageHistoryEntry {
  UINT32 PageIndex;
  UINT32 PreviousPageIndex;  // kNoSelection = none
};

// Exit results of the application.
enum TextExitResult : UINT8 {
  TextExitNone = 0,
  TextExitSaved = 1,      // saved and left
  TextExitDiscarded = 2,  // left without saving
};

struct TextApplication {
  TextObject Object;
  TextAction* Input;
  UINT32 CurrentPage;
  UINT32 PageCount;
  TextPage** Pages;  // a null slot for a page without HII handle
  UINTN HotKeyCount;
  TextHotKey** HotKeys;
  UINTN HotClickCount;
  TextHotClick** HotClicks;
  UINT8 PageChanged;
  UINT8 ExitResult;
  UINT32 ChangeKind;  // 1 chosen on the page tabs, 2 reached by a reference or by going back
  PageHistoryEntry* History;
  UINT32 HistoryCapacity;
  UINT32 HistoryCount;
};

// The function keys both front ends dispatch: the graphical setup's table (setupapp/FunctionKeys.h),
// one row per key in the order the hot keys are made, given to the text front end at the driver's
// start; no rows (no function keys) until then. The text pages act on F1 (help), F2 (previous
// values), F5 (optimized defaults) and F10 (save and exit) themselves; the other rows keep the
// graphical setup's handlers, which act only on its pages and so do nothing here.
struct TextFunctionKeyRows {
  const HotKeyRow* Rows;
  UINTN Count;
};
extern TextFunctionKeyRows TextFunctionKeys;
// The text page's own handler of a function key's scan code, or null for a key it leaves to the
// table's handler.
VOID* TextPageKeyHandler(UINT16 ScanCode);

// The pointer zones of the page: the main frame, the help and the navigation help of the 100 x 31
// screen (rows 0 to 2), the same of the 80 x 24 screen (rows 3 to 5), and an empty row.
constexpr UINTN kHotClickCount = 7;
extern const HotClickRow HotClickTable[kHotClickCount];

// Makes the application over the forms model's pages and points TextApplicationInstance at it;
// the first page with controls is current. EFI_ALREADY_STARTED when one exists.
EFI_STATUS CreateTextApplication(TextApplication** Application);
// Destroys TextApplicationInstance when set (the driver's teardown and the setup's cleanup).
VOID DestroyTextApplication();
// The application destroyed and the pages' shared records and layout back at their load values
// (the driver's teardown).
VOID ResetTextApplicationState();
// One cycle: an action (EFI_NOT_READY when none came), offered to the application and the
// current page, then the current page drawn and flushed.
EFI_STATUS RunTextApplicationPass(TextApplication* Application);
// The same for the action already pending in the application's input (a pointer click that a
// host puts there): offered, then the page drawn and flushed.
EFI_STATUS RunTextApplicationPendingPass(TextApplication* Application);
// Builds page PageIndex of the text application anew from its record (after its record changed)
// and makes it the current page, as reached by a reference. EFI_NOT_READY without an application,
// EFI_NOT_FOUND for a page without record or handle.
EFI_STATUS RebuildTextPageAndShow(UINT32 PageIndex);
// The current page's frame of that kind, or null.
TextFrame* CurrentPageFrame(TextApplication* Application, UINT32 Kind);
