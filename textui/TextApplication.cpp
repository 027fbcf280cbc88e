// The text-mode setup: application, pages, frames and the control registration table.
#include "textui/TextApplication.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/hooks/HookList.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/PackageNotify.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/session/Callbacks.h"
#include "engine/session/ExitActions.h"
#include "engine/session/FormsUi.h"
#include "engine/values/PasswordEncoding.h"
#include "engine/values/VariableCache.h"
#include "textui/TextActionControl.h"
#include "textui/TextDateTimeControl.h"
#include "textui/TextDraw.h"
#include "textui/TextExitSeam.h"
#include "textui/TextFormControl.h"
#include "textui/TextFrontEndStubs.h"
#include "textui/TextLabelControl.h"
#include "textui/TextMemo.h"
#include "textui/TextMessageBox.h"
#include "textui/TextNumericControl.h"
#include "textui/TextOrderedListControl.h"
#include "textui/TextPasswordControl.h"
#include "textui/TextResetButtonControl.h"
#include "textui/TextScreen.h"
#include "textui/TextSelectionControl.h"
#include "textui/TextStringControl.h"
#include "textui/TextSubmenuControl.h"
#include "textui/TextTwoColumnControl.h"

// ---- layout --------------------------------------------------------------------------------------

const FrameLayoutEntry FrameLayout100x31[kTextFrameCount] = {
    {TextFrameTitle, 1, 0, 100, 1, 0, 0, 0x0F, 0x10},        {TextFrameItemBar, 1, 0, 100, 1, 1, 0, 0x07, 0x10},
    {TextFrameMain, 1, 0, 64, 26, 3, 1, 0x01, 0x70},         {TextFrameHelp, 1, 0, 32, 11, 3, 67, 0x01, 0x70},
    {TextFrameNavigation, 1, 0, 32, 13, 16, 67, 0x01, 0x70}, {TextFrameStatus, 1, 0, 100, 1, 30, 0, 0x07, 0x10},
};
// The main frame covers columns 1 to 51, which puts its scroll bar on column 52 (Left + Width),
// clear of the help frame at column 54. HotClickTable repeats these rectangles for the pointer, so
// the two must change together.
const FrameLayoutEntry FrameLayout80x24[kTextFrameCount] = {
    {TextFrameTitle, 1, 0, 80, 1, 0, 0, 0x0F, 0x10},        {TextFrameItemBar, 1, 0, 80, 1, 1, 0, 0x07, 0x10},
    {TextFrameMain, 1, 0, 51, 20, 3, 1, 0x01, 0x70},        {TextFrameHelp, 1, 0, 25, 9, 3, 54, 0x01, 0x70},
    {TextFrameNavigation, 1, 0, 25, 9, 13, 54, 0x01, 0x70}, {TextFrameStatus, 1, 0, 80, 1, 23, 0, 0x07, 0x10},
};
// Each frame copies its entry when it is built, so pointing this at another table affects pages
// built afterwards, not those that exist.
const FrameLayoutEntry* FrameLayout = FrameLayout80x24;

namespace {

constexpr EFI_STRING_ID kNavigationHelpString = 0x97;
constexpr EFI_STRING_ID kVersionString = 4;
constexpr UINT32 kLanguageVariable = 1;
constexpr UINT16 kScanF1 = 0x0B;
constexpr UINT32 kHistoryGrowth = 20;
constexpr CHAR16 kTabRight = 0x25BA;
constexpr CHAR16 kTabLeft = 0x25C4;
constexpr CHAR16 kBarUp = 0x25B2;
constexpr CHAR16 kBarDown = 0x25BC;
constexpr CHAR16 kBarThumb = 0x2588;
constexpr CHAR16 kBarTrack = 0x2591;

// The cookies the controls fill for their callbacks; shared, reset by the teardown.
ControlCallbackData GoToPageCookie = {ControlCallbackGoToPage, 12, 0, 0, 0, nullptr};
ControlCallbackData StoreValueCookie = {ControlCallbackStoreValue, 32, 0, 0, 0, nullptr};
ControlCallbackData StorePasswordCookie = {ControlCallbackStorePassword, 40, 0, 0, 0, nullptr};

// Back to the load-time bytes, padding included.
VOID ResetCookie(ControlCallbackData* Cookie, UINT32 Kind, UINT32 Size) {
  memset(Cookie, 0, sizeof(*Cookie));
  Cookie->Kind = Kind;
  Cookie->Size = Size;
}

// Null before CreateTextApplication and after the teardown, so callers that can run at such times
// test it.
TextApplication* App() { return static_cast<TextApplication*>(TextApplicationInstance); }

TextPage* CurrentPage(TextApplication* Application) {
  // The bound also covers an index left over from a longer page list. The slot itself may be null,
  // for a page that is not live or could not be built.
  if (Application == nullptr || Application->CurrentPage >= Application->PageCount) return nullptr;
  return Application->Pages[Application->CurrentPage];
}

// Declared ahead because ControlTypeTable names them, while their bodies need the page functions
// that come later.
VOID EFIAPI OnGoToPage(VOID* Context, VOID* Object, VOID* Cookie);
VOID EFIAPI OnStoreValue(VOID* Context, VOID* Object, VOID* Cookie);
VOID EFIAPI OnStorePassword(VOID* Context, VOID* Object, VOID* Cookie);
VOID EFIAPI OnExitItem(VOID* Context, VOID* Object, VOID* Cookie);

constexpr UINT16 kControlLabel = 2;

// AddControlToFrame finds the row by the record's masked type, creates the control through Methods
// and hands Callback and Cookie to its SetCallback. A row with null Methods is passed over in that
// search.
struct ControlTypeEntry {
  UINT16 Type;
  const ControlMethods* Methods;
  TEXT_OBJECT_CALLBACK Callback;  // null: none
  ControlCallbackData* Cookie;
};

// The classes of the control records a page shows; types not listed are skipped.
const ControlTypeEntry ControlTypeTable[] = {
    {kControlRef, &TextSubmenuControlMethods, OnGoToPage, &GoToPageCookie},
    {kControlLabel, &TextLabelControlMethods, OnExitItem, nullptr},
    {kControlText, &TextTwoColumnControlMethods, nullptr, nullptr},
    {kControlString, &TextStringControlMethods, OnStoreValue, &StoreValueCookie},
    {kControlDate, &TextDateControlMethods, nullptr, nullptr},
    {kControlTime, &TextTimeControlMethods, nullptr, nullptr},
    {kControlOneOf, &TextSelectionControlMethods, OnStoreValue, &StoreValueCookie},
    {kControlCheckbox, &TextSelectionControlMethods, OnStoreValue, &StoreValueCookie},
    {kControlSubtitle, &TextMemoMethods.Base, nullptr, nullptr},
    {kControlNumeric, &TextNumericControlMethods, OnStoreValue, &StoreValueCookie},
    {kControlOrderedList, &TextOrderedListControlMethods, OnStoreValue, &StoreValueCookie},
    {kControlPassword, &TextPasswordControlMethods, OnStorePassword, &StorePasswordCookie},
    {kControlAction, &TextActionControlMethods, nullptr, nullptr},
    {kControlResetButton, &TextResetButtonControlMethods, nullptr, nullptr},
    {kControlRootEntry, nullptr, nullptr, nullptr},
};

// The string is allocated for the caller, who frees it after drawing.
CHAR16* DriverString(EFI_STRING_ID Id) { return GetStringInCurrentLanguage(DriverHiiHandle, Id, nullptr); }

UINT8 FrameAttribute(const TextFrame* Frame) {
  // A text attribute holds the foreground in its low four bits and the background above them, so
  // the two combine with OR: 0x01 and 0x70 give 0x71.
  return static_cast<UINT8>(Frame->Layout.Foreground | Frame->Layout.Background);
}

// Blanks over the cells of Width from (Column, Row), clipped to the screen.
VOID Blank(UINTN Column, UINTN Row, UINTN Width, UINT8 Attribute) {
  if (Column >= ScreenColumns || Row >= ScreenRows || Width == 0) return;
  // At column 78 of an 80-column screen a width of 5 becomes 2.
  if (Column + Width > ScreenColumns) Width = ScreenColumns - Column;
  CHAR16* blanks = static_cast<CHAR16*>(AllocateZeroedBuffer((Width + 1) * sizeof(CHAR16)));
  // Without memory the cells keep what they showed; drawing has no error to report.
  if (blanks == nullptr) return;
  for (UINTN i = 0; i < Width; i++) blanks[i] = u' ';
  DrawString(Column, Row, blanks, Attribute);
  FreePoolAndClear(&blanks);
}

// Text cut to the cells of Width (and to the screen).
VOID DrawClipped(UINTN Column, UINTN Row, const CHAR16* Text, UINTN Width, UINT8 Attribute) {
  if (Text == nullptr || Column >= ScreenColumns || Row >= ScreenRows) return;
  if (Column + Width > ScreenColumns) Width = ScreenColumns - Column;
  // The cut is made in characters but measured in cells, since a wide character fills two.
  // Clamping to the length keeps the copy below inside Text.
  UINTN keep = CharsFittingWidth(Text, Width);
  const UINTN length = WideStringLength(Text);
  if (keep > length) keep = length;
  // The cut needs its own NUL and Text is read-only, so a copy is drawn.
  CHAR16* cut = static_cast<CHAR16*>(AllocateZeroedBuffer((keep + 1) * sizeof(CHAR16)));
  if (cut == nullptr) return;
  if (keep != 0) memcpy(cut, Text, keep * sizeof(CHAR16));
  DrawString(Column, Row, cut, Attribute);
  FreePoolAndClear(&cut);
}

// The lines of a CR/LF separated text from (Column, Row) on, at most Rows lines, each cut to Width.
VOID DrawLines(UINTN Column, UINTN Row, UINTN Width, UINTN Rows, const CHAR16* Text, UINT8 Attribute) {
  if (Text == nullptr) return;
  const UINTN length = WideStringLength(Text);
  // A buffer for the whole text holds its longest line, so it is reused for each row.
  CHAR16* line = static_cast<CHAR16*>(AllocateZeroedBuffer((length + 1) * sizeof(CHAR16)));
  if (line == nullptr) return;
  UINTN at = 0;
  for (UINTN row = 0; row < Rows && at <= length; row++) {
    UINTN used = 0;
    while (at < length && Text[at] != u'\r' && Text[at] != u'\n') line[used++] = Text[at++];
    line[used] = 0;
    // CR LF counts as one break, and so does either character alone.
    if (at < length && Text[at] == u'\r') at++;
    if (at < length && Text[at] == u'\n') at++;
    DrawClipped(Column, Row + row, line, Width, Attribute);
    // Stopping at the end keeps a trailing break from adding an empty line: "A\r\nB" gives two
    // rows, "A\r\n" gives one.
    if (at >= length) break;
  }
  FreePoolAndClear(&line);
}

// ---- frames --------------------------------------------------------------------------------------

VOID* ControlAt(const TextFrame* Frame, UINT32 Index) {
  // An index at or past the count gives null. SelectedControl depends on this when the frame has
  // no selection.
  return Index < Frame->ControlCount ? Frame->Controls[Index] : nullptr;
}

TextControl* SelectedControl(const TextFrame* Frame) {
  return static_cast<TextControl*>(Frame != nullptr ? ControlAt(Frame, Frame->Selected) : nullptr);
}

// Grayed-out controls take up rows like active ones; in any other state a control takes none. The
// condition is evaluated at each call, so a changed value shows or hides controls at the next
// draw.
BOOLEAN ControlShown(const VOID* Control) {
  const UINT8 state = GetControlConditionState(&static_cast<const TextControl*>(Control)->Record);
  return state == kConditionActive || state == kConditionGrayedOut;
}

UINT16 ControlHeight(TextFrame* Frame, VOID* Control) {
  UINT16 height = 1;
  // A control that fails to tell its height, or tells 0, still gets one row, so the layout sums
  // keep moving.
  if (EFI_ERROR(MethodsOf(Control)->GetHeight(Control, Frame, &height)) || height == 0) height = 1;
  return height;
}

// Rows the frame's controls may use: its last row stays free.
UINT32 UsableRows(const TextFrame* Frame) { return Frame->Layout.Height > 1 ? Frame->Layout.Height - 1u : 1u; }

// The last control from First on whose heights still fit the frame.
UINT32 LastFitting(TextFrame* Frame, UINT32 First) {
  // Hidden controls count as fitting and use no rows. With 19 usable rows and heights 10, 8 and 4,
  // the first two use 18 and the third would need 22, so the second is the last.
  UINT32 used = 0;
  UINT32 last = First;
  for (UINT32 i = First; i < Frame->ControlCount; i++) {
    if (Frame->Controls[i] == nullptr || !ControlShown(Frame->Controls[i])) {
      last = i;
      continue;
    }
    const UINT16 height = ControlHeight(Frame, Frame->Controls[i]);
    // The first control is exempt: one taller than the frame is still shown, cut off, instead of
    // leaving the frame empty.
    if (used + height > UsableRows(Frame) && i != First) break;
    used += height;
    last = i;
  }
  return last;
}

// Scrolls so that the selected control is visible.
VOID RevealSelection(TextFrame* Frame) {
  if (Frame->Selected == kNoSelection) return;
  if (Frame->Selected < Frame->FirstVisible) Frame->FirstVisible = Frame->Selected;
  // Scrolls down one control at a time until the selection fits. The loop ends at the selection
  // itself at the latest, which as the first control counts as fitting.
  while (Frame->FirstVisible < Frame->Selected && LastFitting(Frame, Frame->FirstVisible) < Frame->Selected) {
    Frame->FirstVisible++;
  }
  Frame->LastVisible = LastFitting(Frame, Frame->FirstVisible);
}

// Counts the rows of every shown control, scrolled out of view or not; the scroll bar compares
// this with the rows of the frame.
UINT32 TotalRows(TextFrame* Frame) {
  UINT32 rows = 0;
  for (UINT32 i = 0; i < Frame->ControlCount; i++) {
    if (Frame->Controls[i] != nullptr && ControlShown(Frame->Controls[i]))
      rows += ControlHeight(Frame, Frame->Controls[i]);
  }
  return rows;
}

VOID DrawScrollBar(TextFrame* Frame) {
  const FrameLayoutEntry& layout = Frame->Layout;
  // The bar stands just right of the frame's width, in a column that blanking the frame does not
  // touch, so it has to erase itself.
  const UINTN column = static_cast<UINTN>(layout.Left) + layout.Width;
  const UINT32 rows = UsableRows(Frame);
  const UINT32 total = TotalRows(Frame);
  const BOOLEAN scrolling = total > rows;
  // Scrolling remembers whether the last draw left a bar. If it did and none is needed now, the
  // loop below runs once more and writes blanks over it.
  if (!scrolling && !Frame->Scrolling) return;
  // Rows scrolled off the top; they set where the thumb starts.
  UINT32 above = 0;
  for (UINT32 i = 0; i < Frame->FirstVisible && i < Frame->ControlCount; i++) {
    if (Frame->Controls[i] != nullptr && ControlShown(Frame->Controls[i]))
      above += ControlHeight(Frame, Frame->Controls[i]);
  }
  const UINT32 track = rows > 2 ? rows - 2 : 0;
  // The thumb is the visible share of the track, rounded up. With 19 rows, a track of 17 and 38
  // rows in total it is (323 + 37) / 38 = 9 cells; with 19 rows above, it starts at 323 / 38 = 8
  // and so ends exactly at the track's end.
  const UINT32 thumb = scrolling && total != 0 ? (track * rows + total - 1) / total : 0;
  const UINT32 start = scrolling && total != 0 ? track * above / total : 0;
  for (UINT32 r = 0; r < rows; r++) {
    CHAR16 cell[2] = {u' ', 0};
    if (scrolling) {
      if (r == 0)
        cell[0] = kBarUp;
      else if (r + 1 == rows)
        cell[0] = kBarDown;
      else
        cell[0] = (r - 1 >= start && r - 1 < start + (thumb ? thumb : 1)) ? kBarThumb : kBarTrack;
    }
    // The frame's own colours erase an old bar; 0x71 draws a live one.
    if (column < ScreenColumns) DrawString(column, layout.Top + r, cell, scrolling ? 0x71 : FrameAttribute(Frame));
  }
  Frame->Scrolling = scrolling;
}

EFI_STATUS DrawMainFrame(TextFrame* Frame) {
  const FrameLayoutEntry& layout = Frame->Layout;
  TextControl* selected = SelectedControl(Frame);
  // While the control edits, nothing else is painted, so its open list or typed digits are not
  // drawn over.
  if (selected != nullptr && selected->Modified) return MethodsOf(selected)->Draw(selected);
  // A changed value may have hidden the selected control. It loses the focus here, and the loop
  // below looks for the first control that accepts it.
  if (selected != nullptr && !ControlShown(selected)) {
    MethodsOf(selected)->SetFocus(selected, 0);
    Frame->Selected = kNoSelection;
  }
  if (Frame->Selected == kNoSelection) {
    // SelectFrameControl sets Selected when a control takes the focus, which ends this loop. If
    // none does, the frame is drawn without a selection.
    for (UINT32 i = 0; i < Frame->ControlCount && Frame->Selected == kNoSelection; i++) {
      if (Frame->Controls[i] != nullptr) SelectFrameControl(Frame, i);
    }
  }
  // All usable rows are blanked first, because controls may have moved, shrunk or disappeared
  // since the last draw.
  for (UINT32 r = 0; r < UsableRows(Frame); r++)
    Blank(layout.Left, layout.Top + r, layout.Width, FrameAttribute(Frame));
  // The control list may be shorter than when the frame was last scrolled.
  if (Frame->FirstVisible >= Frame->ControlCount) Frame->FirstVisible = 0;
  RevealSelection(Frame);
  UINT32 row = layout.Top;
  const UINT32 bottom = layout.Top + UsableRows(Frame);
  for (UINT32 i = Frame->FirstVisible; i < Frame->ControlCount; i++) {
    VOID* control = Frame->Controls[i];
    if (control == nullptr || !ControlShown(control)) continue;
    const UINT16 height = ControlHeight(Frame, control);
    // Stops at the first control that no longer fits, with the same exemption for the first one as
    // LastFitting, so both agree on what is visible.
    if (row + height > bottom && i != Frame->FirstVisible) break;
    auto* text = static_cast<TextControl*>(control);
    // The row is set anew on every draw, since scrolling and hidden controls shift it. The column
    // stays as AddControlToFrame set it.
    MethodsOf(control)->SetPosition(control, text->Column, static_cast<UINT16>(row));
    MethodsOf(control)->SetDimensions(control, text->Width, height);
    MethodsOf(control)->Draw(control);
    Frame->LastVisible = i;
    row += height;
  }
  DrawScrollBar(Frame);
  MarkDirtyRows(layout.Top, layout.Top + layout.Height);
  return EFI_SUCCESS;
}

// Moves the selection to the next control (Down) or the previous one that takes the focus,
// wrapping at the ends.
EFI_STATUS MoveFrameSelection(TextFrame* Frame, BOOLEAN Up) {
  if (Frame->ControlCount == 0) return EFI_UNSUPPORTED;
  const UINT32 count = Frame->ControlCount;
  // Without a selection the start is chosen so that the first step lands on an end: downwards
  // (count - 1 + 1) % count = 0, upwards (0 + count - 1) % count = count - 1.
  const UINT32 start = Frame->Selected == kNoSelection ? (Up ? 0 : count - 1) : Frame->Selected;
  // The last step comes back to the start, so a lone control that takes the focus is simply
  // selected again.
  for (UINT32 step = 1; step <= count; step++) {
    // Adding count before subtracting keeps the unsigned sum from going below zero.
    const UINT32 index = Up ? (start + count - step) % count : (start + step) % count;
    if (Frame->Controls[index] != nullptr && SelectFrameControl(Frame, index)) {
      RevealSelection(Frame);
      return EFI_SUCCESS;
    }
  }
  // The key counts as used even when no control takes the focus, so it is not offered further.
  return EFI_SUCCESS;
}

// Home, End and the page moves: the first or last control that takes the focus, or the one a
// frame's height further on.
EFI_STATUS JumpFrameSelection(TextFrame* Frame, UINT32 Code) {
  if (Frame->ControlCount == 0) return EFI_UNSUPPORTED;
  const BOOLEAN backwards = Code == KeyActionHome || Code == KeyActionPageUp;
  UINT32 target = backwards ? 0 : Frame->ControlCount - 1;
  // A page move counts controls, not their heights: with 19 usable rows and control 30 of 40
  // selected, Page Up aims at 11 and Page Down, since 49 is past the end, at 39.
  if ((Code == KeyActionPageUp || Code == KeyActionPageDown) && Frame->Selected != kNoSelection) {
    const UINT32 rows = UsableRows(Frame);
    if (backwards)
      target = Frame->Selected > rows ? Frame->Selected - rows : 0;
    else
      target = Frame->Selected + rows < Frame->ControlCount ? Frame->Selected + rows : Frame->ControlCount - 1;
  }
  for (UINT32 n = 0; n < Frame->ControlCount; n++) {
    // If the target refuses the focus, the search goes forwards after Home and Page Up and
    // backwards after End and Page Down. Going below 0 wraps to a huge index, which the bound on
    // the next line catches.
    const UINT32 index = backwards ? target + n : target - n;
    if (index >= Frame->ControlCount) break;
    if (Frame->Controls[index] != nullptr && SelectFrameControl(Frame, index)) break;
  }
  RevealSelection(Frame);
  return EFI_SUCCESS;
}

EFI_STATUS MainFrameHandleAction(TextFrame* Frame, TextAction* Action) {
  if (Frame->ControlCount == 0) return EFI_UNSUPPORTED;
  // Ticks go to every control, not just the selected one, because each may have a value to
  // refresh. The tick counts as used if at least one control took it.
  if (Action->Kind == TextActionTicks) {
    BOOLEAN used = FALSE;
    for (UINT32 i = 0; i < Frame->ControlCount; i++) {
      VOID* control = Frame->Controls[i];
      if (control != nullptr && !EFI_ERROR(MethodsOf(control)->HandleAction(control, Action))) used = TRUE;
    }
    return used ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  TextControl* selected = SelectedControl(Frame);
  // A control that edits (an open list, typed digits) takes the pointer too: its list follows
  // drags. Otherwise clicks belong to the page's pointer zones.
  if (Action->Kind == TextActionClick && selected != nullptr && selected->Modified) {
    return MethodsOf(selected)->HandleAction(selected, Action);
  }
  if (Action->Kind != TextActionKey) return EFI_UNSUPPORTED;
  // The selected control sees the key first, so an open list or a field can use the arrow keys
  // before they move the selection.
  if (selected != nullptr && !EFI_ERROR(MethodsOf(selected)->HandleAction(selected, Action))) return EFI_SUCCESS;
  KeyEventRecord key;
  memcpy(&key, Action->Data, sizeof(key));
  // The key is turned into an action code through the hook, so the cases below depend on its
  // mapping and not on scan codes.
  const UINT32 code = HookKeyToAction(&key);
  switch (code) {
    case KeyActionUp:
    case KeyActionDown:
    case KeyActionPageUp:
    case KeyActionPageDown:
    case KeyActionHome:
    case KeyActionEnd:
      // A page whose values contradict each other is not left by moving around it either.
      if (CheckInconsistentIf(Frame->PageIndex)) {
        // Clearing sets Kind to none. OfferToPage then fails its kind tests and does not go on to
        // treat the same key as Esc or a tab switch.
        Action->Methods->ClearAction(Action);
        return EFI_UNSUPPORTED;
      }
      if (code == KeyActionUp || code == KeyActionDown) return MoveFrameSelection(Frame, code == KeyActionUp);
      return JumpFrameSelection(Frame, code);
    default: return EFI_UNSUPPORTED;
  }
}

// Takes null, so a page whose later frames were never built can be destroyed. The controls go
// first, since the array is the only way to reach them.
VOID DestroyFrame(TextFrame* Frame) {
  if (Frame == nullptr) return;
  for (UINT32 i = 0; i < Frame->ControlCount; i++) {
    if (Frame->Controls[i] != nullptr) MethodsOf(Frame->Controls[i])->Destroy(Frame->Controls[i], TRUE);
  }
  FreePoolAndClear(&Frame->Controls);
  FreePoolAndClear(&Frame);
}

// ---- pages ---------------------------------------------------------------------------------------

BOOLEAN IsTopPageRecord(UINT64 HiiHandle, UINT32 PageIndex, UINT16 Parent, UINT32 Flags) {
  // Works on plain values so that both a built page and a bare page record can be tested. Page 0
  // never counts as a top page.
  return HiiHandle != kPageHandleNone && HiiHandle != kPageHandleRemoved && PageIndex != 0 && Parent == 0 &&
         (Flags & kPageFlagNewFormsetTop) == 0;
}

BOOLEAN IsTopPage(const TextPage* Page) {
  return IsTopPageRecord(Page->HiiHandle, Page->PageIndex, Page->ParentPageId, Page->Flags);
}

// Frames are found by kind rather than by slot. Null comes back for a null page or one whose
// building stopped before that frame.
TextFrame* PageFrame(TextPage* Page, UINT32 Kind) {
  if (Page == nullptr) return nullptr;
  for (UINTN i = 0; i < kTextFrameCount; i++) {
    if (Page->Frames[i] != nullptr && Page->Frames[i]->Layout.Kind == Kind) return Page->Frames[i];
  }
  return nullptr;
}

// The exit page's items: static text records (opcode, length, prompt id, help id) of the
// driver's own strings, in the order the page lists them.
constexpr UINT8 kExitItemLength = 6;
constexpr UINTN kExitItemCount = 6;
// The addresses of these rows identify the items: OnExitItem compares a control's QuestionOp with
// them. The ids are stored low byte first, so 0x22, 0x00 is string 0x0022.
const UINT8 ExitItemRecords[kExitItemCount][kExitItemLength] = {
    {0x03, kExitItemLength, 0x22, 0x00, 0x22, 0x00},  // Load Fail-Safe Defaults
    {0x03, kExitItemLength, 0x25, 0x00, 0x25, 0x00},  // Load Optimized Defaults
    {0x03, kExitItemLength, 0x28, 0x00, 0x29, 0x00},  // Save & Exit Setup / Save Data to NVRAM
    {0x03, kExitItemLength, 0x30, 0x00, 0x2C, 0x00},  // Exit Without Saving / Abandon all Data
    {0x03, kExitItemLength, 0x2B, 0x00, 0x29, 0x00},  // Save & reset / Save Data to NVRAM
    {0x03, kExitItemLength, 0x32, 0x00, 0x2C, 0x00},  // Reset Without Saving / Abandon all Data
};
// These indexes must follow the row order of ExitItemRecords; they pick the row whose address
// OnExitItem looks for.
constexpr UINTN kExitItemFailSafe = 0;
constexpr UINTN kExitItemOptimized = 1;
constexpr UINTN kExitItemSave = 2;
constexpr UINTN kExitItemDiscard = 3;
constexpr UINTN kExitItemSaveReset = 4;
constexpr UINTN kExitItemResetDiscard = 5;

// Page 0 is the exit page: its own six items instead of its form's controls. (The forms model
// built at setup entry gives page 0 no HII handle, so the product never shows this page; a page
// record of page 0 that names a package list reaches it.)
EFI_STATUS PopulateExitPage(TextFrame* Frame) {
  // Empties the frame before filling it, so a second call replaces the items instead of adding to
  // them.
  for (UINT32 i = 0; i < Frame->ControlCount; i++) {
    if (Frame->Controls[i] != nullptr) MethodsOf(Frame->Controls[i])->Destroy(Frame->Controls[i], TRUE);
  }
  FreePoolAndClear(&Frame->Controls);
  Frame->ControlCount = 0;
  Frame->TypeZeroCount = 0;
  Frame->Selected = kNoSelection;
  Frame->FirstVisible = 0;
  Frame->LastVisible = 0;
  for (UINTN i = 0; i < kExitItemCount; i++) {
    SetupControlRecord record = {};
    record.HiiHandle = kTextOwnRecordHandle;
    record.ControlType = kControlLabel;
    record.Flags = kControlFlagParsed;
    // The row is handed over by address, not copied, which is what lets OnExitItem recognise the
    // item later. The cast only satisfies the field's type; the table is constant.
    record.QuestionOp = const_cast<UINT8*>(ExitItemRecords[i]);
    EFI_STATUS status = AddControlToFrame(Frame, &record);
    // The leave-without-saving item is not needed for the rest.
    if (EFI_ERROR(status) && i != kExitItemDiscard) return status;
  }
  return EFI_SUCCESS;
}

// The main frame's controls: one per control record of the page (page 0: the exit page's items).
EFI_STATUS AddPageControls(TextFrame* Frame, UINT32 PageIndex) {
  if (PageIndex == 0) return PopulateExitPage(Frame);
  UINT32 count = 0;
  EFI_STATUS status = GetPageControlCount(PageIndex, &count);
  if (EFI_ERROR(status)) return status;
  for (UINT32 i = 0; i < count; i++) {
    SetupControlRecord* record = nullptr;
    // An unreadable record is skipped, so one gap does not cost the page its other controls.
    if (EFI_ERROR(GetPageControl(PageIndex, i, &record)) || record == nullptr) continue;
    // The status is dropped on purpose of the same rule: a type without a class, or a control that
    // fails to initialize, is left out and the loop goes on.
    AddControlToFrame(Frame, record);
  }
  return EFI_SUCCESS;
}

// A frame over its layout entry: no control selected, scrolled to the top.
VOID TextFrameInitialize(TextFrame* Frame, const FrameLayoutEntry* Entry) {
  // The entry is copied, so the frame keeps its rectangle and colours even if FrameLayout is
  // switched later.
  Frame->Layout = *Entry;
  Frame->Selected = kNoSelection;
  Frame->FirstVisible = 0;
}

// Fills a frame by its kind. Only the main frame holds control objects; the title bar, page tabs,
// help, navigation help and status line are drawn from their texts with the page.
EFI_STATUS PopulateFrame(TextFrame* Frame, UINT32 Kind, UINT32 PageIndex) {
  switch (Kind) {
    case TextFrameMain: return AddPageControls(Frame, PageIndex);
    case TextFrameTitle:
    case TextFrameHelp:
    case TextFrameNavigation:
    case TextFrameItemBar:
    case TextFrameStatus: return EFI_SUCCESS;
    default: return EFI_INVALID_PARAMETER;
  }
}

// The page's fields from its record, then its six frames in layout order, each filled by its
// kind; the result is that of the last frame filled (the status line's).
EFI_STATUS TextPageInitialize(TextPage* Page, UINT32 PageIndex, const SetupPageRecord* Record) {
  Page->PageIndex = PageIndex;
  Page->HiiHandle = Record->HiiHandle;
  Page->TitleStringId = Record->TitleStringId;
  Page->ParentPageId = Record->ParentPageId;
  Page->Flags = Record->Flags;
  EFI_STATUS status = EFI_SUCCESS;
  for (UINTN i = 0; i < kTextFrameCount; i++) {
    auto* frame = static_cast<TextFrame*>(AllocateZeroedBuffer(sizeof(TextFrame)));
    // The frames built so far stay attached to the page, so the caller can free them with
    // DestroyPage.
    if (frame == nullptr) return EFI_OUT_OF_RESOURCES;
    frame->PageIndex = PageIndex;
    TextFrameInitialize(frame, &FrameLayout[i]);
    // The frame joins the page before it is filled, so it is reachable for cleanup whatever
    // PopulateFrame returns.
    Page->Frames[i] = frame;
    status = PopulateFrame(frame, frame->Layout.Kind, PageIndex);
  }
  return status;
}

// On failure *Page may still hold a partly built page, which the caller must pass to DestroyPage;
// null is accepted there.
EFI_STATUS CreatePage(UINT32 PageIndex, const SetupPageRecord* Record, TextPage** Page) {
  *Page = static_cast<TextPage*>(AllocateZeroedBuffer(sizeof(TextPage)));
  if (*Page == nullptr) return EFI_OUT_OF_RESOURCES;
  return TextPageInitialize(*Page, PageIndex, Record);
}

VOID DestroyPage(TextPage* Page) {
  if (Page == nullptr) return;
  for (UINTN i = 0; i < kTextFrameCount; i++) DestroyFrame(Page->Frames[i]);
  FreePoolAndClear(&Page);
}

VOID DrawTextFrame(TextFrame* Frame, UINT32 Kind, const CHAR16* Text, BOOLEAN Centred) {
  const FrameLayoutEntry& layout = Frame->Layout;
  const UINT8 attribute = FrameAttribute(Frame);
  // The help frames keep their last row free, as the main frame does; the one-row bars use their
  // full height.
  const UINT32 rows = Kind == TextFrameHelp || Kind == TextFrameNavigation ? UsableRows(Frame) : layout.Height;
  for (UINT32 r = 0; r < rows; r++) Blank(layout.Left, layout.Top + r, layout.Width, attribute);
  // Without a text the frame is still blanked, which removes the text of the previous selection.
  if (Text != nullptr) {
    if (Centred) {
      const UINTN cells = TextCellWidth(Text);
      // A text of 20 cells in an 80-cell frame at column 0 starts at column 30. One that is too
      // wide starts at the left edge and is cut on the right.
      const UINTN column = cells < layout.Width ? layout.Left + (layout.Width - cells) / 2 : layout.Left;
      DrawClipped(column, layout.Top, Text, layout.Width, attribute);
    } else {
      // Leaves one cell free at each side: in a frame 25 wide at column 54, text runs from column
      // 55 for 23 cells.
      DrawLines(layout.Left + 1, layout.Top, layout.Width > 2 ? layout.Width - 2 : layout.Width, rows, Text, attribute);
    }
  }
  MarkDirtyRows(layout.Top, layout.Top + layout.Height - 1);
}

// The page tabs: the titles of the top-level pages in groups that fit the row, the group holding
// the current page (or the top-level page above it) shown with that tab highlighted; ◄ and ►
// where groups lie before and after it.
VOID DrawItemBar(TextApplication* Application, TextPage* Page, TextFrame* Frame) {
  const FrameLayoutEntry& layout = Frame->Layout;
  const UINT8 attribute = FrameAttribute(Frame);
  Blank(layout.Left, layout.Top, layout.Width, attribute);
  UINT32 top = Page->PageIndex;
  // Climbs from the current page to its topmost ancestor, whose tab gets the highlight. The guard
  // allows at most PageCount steps, so parents that form a circle cannot hang the draw.
  for (UINT32 guard = 0; guard < Application->PageCount; guard++) {
    TextPage* page = top < Application->PageCount ? Application->Pages[top] : nullptr;
    if (page == nullptr || page->ParentPageId == 0 || page->ParentPageId == top) break;
    top = page->ParentPageId;
  }
  // Tabs run from one cell after the left arrow's place to one cell before the right arrow's.
  const UINTN first = static_cast<UINTN>(layout.Left) + 2;
  // For a width of 80 at column 0, tabs run from column 2 up to 78, which gives 76 cells of room;
  // the arrows use columns 0 and 79.
  const UINTN end = static_cast<UINTN>(layout.Left) + (layout.Width > 2 ? layout.Width - 2u : layout.Width);
  const UINTN room = end > first ? end - first : 1;
  // Pass 1 finds the group of the current tab; pass 2 draws that group.
  UINT32 shownGroup = 0;
  BOOLEAN later = FALSE;
  for (UINT32 pass = 0; pass < 2; pass++) {
    UINT32 group = 0;
    UINTN used = 0;
    for (UINT32 i = 0; i < Application->PageCount; i++) {
      TextPage* page = Application->Pages[i];
      if (page == nullptr || !IsTopPage(page)) continue;
      CHAR16* title =
          GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(page->HiiHandle), page->TitleStringId, nullptr);
      const CHAR16* shown = title != nullptr ? title : u"?";
      // One blank cell on each side of the title.
      UINTN cells = TextCellWidth(shown) + 2;
      // An overlong title is cut to the whole room and so makes up a group by itself.
      if (cells > room) cells = room;
      // With 76 cells of room and tabs of 10 cells, seven fit; the eighth would need 80 and opens
      // the next group. Testing used first prevents an empty group before a wide tab.
      if (used != 0 && used + cells > room) {
        group++;
        used = 0;
      }
      // Both passes must measure and group tabs in exactly the same way, or the group found here
      // would not be the one drawn. If the topmost page has no tab, group 0 is shown.
      if (pass == 0 && i == top) shownGroup = group;
      // The first tab past the shown group is enough to know that the right arrow is needed.
      if (pass == 1 && group > shownGroup) later = TRUE;
      if (pass == 1 && group == shownGroup) {
        const UINT8 tab = i == top ? 0x70 | 0x01 : attribute;
        Blank(first + used, layout.Top, cells, tab);
        DrawClipped(first + used + 1, layout.Top, shown, cells - 2, tab);
      }
      used += cells;
      FreePoolAndClear(&title);
      // Leaves the loop only after the title has been freed.
      if (pass == 1 && later) break;
    }
  }
  const CHAR16 before[] = {kTabLeft, 0};
  const CHAR16 after[] = {kTabRight, 0};
  if (shownGroup != 0) DrawString(layout.Left, layout.Top, before, attribute);
  if (later) DrawString(end + 1, layout.Top, after, attribute);
  MarkDirtyRows(layout.Top, layout.Top);
}

EFI_STATUS DrawPage(TextApplication* Application, TextPage* Page) {
  TextFrame* main = PageFrame(Page, TextFrameMain);
  TextControl* selected = SelectedControl(main);
  // While a control edits (a popup, typed digits) only it is drawn.
  if (selected != nullptr && selected->Modified) return DrawMainFrame(main);
  // Drawing uses up a page change: the kind goes back to 0 together with the flag that GoToPage
  // set.
  Application->ChangeKind = Application->PageChanged ? 0 : Application->ChangeKind;
  Application->PageChanged = 0;
  for (UINTN i = 0; i < kTextFrameCount; i++) {
    TextFrame* frame = Page->Frames[i];
    if (frame == nullptr || !frame->Layout.Enabled) continue;
    switch (frame->Layout.Kind) {
      // The main frame stands before the help frame in both layout tables. That order matters,
      // because drawing it may move the selection whose help is shown.
      case TextFrameMain: DrawMainFrame(frame); break;
      case TextFrameTitle: {
        CHAR16* title =
            SetupData.ScreenStrings != nullptr ? DriverString(SetupData.ScreenStrings->TitleStringId) : nullptr;
        DrawTextFrame(frame, TextFrameTitle, title, TRUE);
        FreePoolAndClear(&title);
        break;
      }
      case TextFrameItemBar: DrawItemBar(Application, Page, frame); break;
      case TextFrameHelp: {
        // Read again, since DrawMainFrame may have picked another control after the value at the
        // top was taken.
        selected = SelectedControl(main);
        // A control without a help string gives null, and the help frame is then just blanked.
        CHAR16* help = selected != nullptr && selected->Record.HelpStringId != 0
                           ? GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(selected->Record.HiiHandle),
                                                        selected->Record.HelpStringId, nullptr)
                           : nullptr;
        DrawTextFrame(frame, TextFrameHelp, help, FALSE);
        FreePoolAndClear(&help);
        break;
      }
      case TextFrameNavigation: {
        CHAR16* navigation = DriverString(kNavigationHelpString);
        DrawTextFrame(frame, TextFrameNavigation, navigation, FALSE);
        FreePoolAndClear(&navigation);
        break;
      }
      case TextFrameStatus: {
        CHAR16* version = DriverString(kVersionString);
        DrawTextFrame(frame, TextFrameStatus, version, TRUE);
        FreePoolAndClear(&version);
        break;
      }
      default: break;
    }
  }
  return EFI_SUCCESS;
}

// ---- page history --------------------------------------------------------------------------------

VOID PushPageHistory(TextApplication* Application, UINT32 From, UINT32 To) {
  // Showing the same page again, as after a rebuild, adds no step to the way back.
  if (From == To) return;
  // Each entry pairs a page with the page it was reached from. After 1 to 5 to 9 the list is {5,
  // 1}, {9, 5}; going to 5 finds entry 0 and keeps just {5, 1}.
  for (UINT32 i = 0; i < Application->HistoryCount; i++) {
    if (Application->History[i].PageIndex == To) {
      // Going back to a page on the way truncates the way there.
      Application->HistoryCount = i + 1;
      return;
    }
  }
  // Room is added 20 entries at a time.
  if (Application->HistoryCount >= Application->HistoryCapacity) {
    const UINT32 capacity = Application->HistoryCapacity + kHistoryGrowth;
    auto* grown = static_cast<PageHistoryEntry*>(AllocateZeroedBuffer(capacity * sizeof(PageHistoryEntry)));
    if (grown == nullptr) {
      // Without memory the way back is forgotten; GoBackOrExit then falls back on the page's
      // parent.
      Application->HistoryCount = 0;
      return;
    }
    if (Application->History != nullptr) {
      memcpy(grown, Application->History, Application->HistoryCount * sizeof(PageHistoryEntry));
    }
    FreePoolAndClear(&Application->History);
    Application->History = grown;
    Application->HistoryCapacity = capacity;
  }
  Application->History[Application->HistoryCount++] = {To, From};
}

UINT32 PreviousPage(TextApplication* Application, UINT32 Page) {
  // Searched from the newest entry, so the latest way to the page counts. kNoSelection means that
  // the page has no recorded origin.
  for (UINT32 i = Application->HistoryCount; i > 0; i--) {
    if (Application->History[i - 1].PageIndex == Page) return Application->History[i - 1].PreviousPageIndex;
  }
  return kNoSelection;
}

VOID GoToPage(TextApplication* Application, UINT32 Page, UINT32 Kind) {
  // A page that was not built cannot be shown; the request is dropped and the current page stays.
  if (Page >= Application->PageCount || Application->Pages[Page] == nullptr) return;
  const UINT32 from = Application->CurrentPage;
  Application->CurrentPage = Page;
  // DrawPage reads and clears this at the next full draw.
  Application->PageChanged = 1;
  Application->ChangeKind = Kind;
  // Kind 1 is a tab switch, which starts a new way and so drops the old history. Kind 2, used for
  // links, going back and rebuilt pages, records the step.
  if (Kind == 1) {
    FreePoolAndClear(&Application->History);
    Application->HistoryCapacity = 0;
    Application->HistoryCount = 0;
  } else {
    PushPageHistory(Application, from, Page);
  }
}

// Esc on a page: back to the page it was reached from, else to its parent; on a top-level page
// the setup is left without saving once that is confirmed.
EFI_STATUS GoBackOrExit(TextApplication* Application) {
  TextPage* page = CurrentPage(Application);
  if (page == nullptr) return EFI_UNSUPPORTED;
  if (page->ParentPageId == 0) {
    // A set ExitResult keeps OfferAndDraw from drawing the page again. If the question is
    // declined, nothing changes, but the key still counts as used.
    if (ExitWithoutSaving()) Application->ExitResult = TextExitDiscarded;
    return EFI_SUCCESS;
  }
  // A page that is its own parent has nowhere to go back to.
  if (page->ParentPageId == page->PageIndex) return EFI_SUCCESS;
  // A page whose values contradict each other is not left; Esc is used up without effect.
  if (CheckInconsistentIf(page->PageIndex)) return EFI_SUCCESS;
  UINT32 target = PreviousPage(Application, page->PageIndex);
  // The recorded page may be missing from the present page list, so it is checked before use and
  // the parent takes its place.
  if (target == kNoSelection || target >= Application->PageCount || Application->Pages[target] == nullptr) {
    target = page->ParentPageId;
  }
  // Going back uses the same call as going forward; PushPageHistory shortens the history when the
  // target is already on it.
  GoToPage(Application, target, 2);
  return EFI_SUCCESS;
}

// Left and Right: the previous or next top-level page, wrapping.
EFI_STATUS SwitchTab(TextApplication* Application, BOOLEAN Left) {
  TextPage* page = CurrentPage(Application);
  // Submenu pages do not switch tabs, so the arrow keys stay unhandled there.
  if (page == nullptr || !IsTopPage(page)) return EFI_UNSUPPORTED;
  const UINT32 count = Application->PageCount;
  // Stops one short of a full circle, so the page never switches to itself; with a single
  // top-level page the key is used up without effect.
  for (UINT32 step = 1; step < count; step++) {
    // On page 2 of 5, Left tries (2 + 5 - 1) % 5 = 1 first, then 0, then 4.
    const UINT32 index = Left ? (page->PageIndex + count - step) % count : (page->PageIndex + step) % count;
    TextPage* other = Application->Pages[index];
    if (other != nullptr && IsTopPage(other)) {
      GoToPage(Application, index, 1);
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS OfferToPage(TextApplication* Application, TextPage* Page, TextAction* Action) {
  TextFrame* main = PageFrame(Page, TextFrameMain);
  // The controls and the selection get the action first. What follows handles only what they left,
  // which is why an open list can take Esc or Left for itself.
  if (main != nullptr && !EFI_ERROR(MainFrameHandleAction(main, Action))) return EFI_SUCCESS;
  if (Action->Kind == TextActionClick) {
    // A modal page is not left by a click.
    if ((Page->Flags & kPageFlagModal) != 0) return EFI_UNSUPPORTED;
    if (HookClickToAction(Action->Data) != KeyActionAbort) return EFI_UNSUPPORTED;
    // The click is cleared before going back, so it is no longer pending while the exit question
    // or the page change runs.
    Action->Methods->ClearAction(Action);
    return GoBackOrExit(Application);
  }
  if (Action->Kind != TextActionKey) return EFI_UNSUPPORTED;
  KeyEventRecord key;
  memcpy(&key, Action->Data, sizeof(key));
  const UINT32 code = HookKeyToAction(&key);
  // On a modal page every key its controls refused is thrown away, so neither Esc nor Left and
  // Right can leave it.
  if ((Page->Flags & kPageFlagModal) != 0) {
    Action->Methods->ClearAction(Action);
    return EFI_UNSUPPORTED;
  }
  if (code == KeyActionAbort) return GoBackOrExit(Application);
  if (code == KeyActionLeft || code == KeyActionRight) return SwitchTab(Application, code == KeyActionLeft);
  return EFI_UNSUPPORTED;
}

EFI_STATUS BuildPages(TextApplication* Application);

// The package lists that other drivers changed, applied to the forms model between two actions,
// then the pages built again over it (their records moved or went); the page shown stays when its
// form is still there. EFI_NOT_FOUND when nothing was queued; while a driver callback runs the
// queue waits.
EFI_STATUS ApplyQueuedPackages(TextApplication* Application) {
  // Set for the whole update and cleared on the single way out, so it must not be left behind by
  // an early return.
  PackageDrainGuard = TRUE;
  EFI_STATUS status = EFI_SUCCESS;
  if (!InCallbackFlag) {
    // Noted before draining, since the queue looks empty afterwards in either case.
    const BOOLEAN empty = PackageNotifyQueue == nullptr || PackageNotifyQueue->Oldest == nullptr;
    UINT64 shownHandle = 0;
    UINT16 shownForm = 0;
    SetupPageRecord* shown = nullptr;
    // The shown page is remembered by package handle and form id rather than by index, because
    // indexes may shift when package lists come and go.
    if (!EFI_ERROR(GetPageRecord(Application->CurrentPage, &shown)) && shown != nullptr) {
      shownHandle = shown->HiiHandle;
      shownForm = shown->FormId;
    }
    DrainPackageNotifications();
    PackageNotifyBusy = FALSE;
    if (empty) {
      status = EFI_NOT_FOUND;
    } else {
      // If this fails, PageCount is 0: the search below does not run and CurrentPage() gives null
      // until pages are built again.
      BuildPages(Application);
      for (UINT32 i = 0; i < Application->PageCount; i++) {
        TextPage* page = Application->Pages[i];
        SetupPageRecord* record = nullptr;
        if (page == nullptr || EFI_ERROR(GetPageRecord(i, &record)) || record == nullptr) continue;
        if (record->HiiHandle == shownHandle && record->FormId == shownForm) {
          Application->CurrentPage = i;
          break;
        }
      }
      // BuildPages left this at its own choice of page, so it is aligned with the page found
      // above.
      CurrentPageId = Application->CurrentPage;
      // The history holds page indexes of the old list, which may now mean other pages.
      FreePoolAndClear(&Application->History);
      Application->HistoryCapacity = 0;
      Application->HistoryCount = 0;
      Application->PageChanged = 1;
      Application->ChangeKind = 2;
    }
  }
  PackageDrainGuard = FALSE;
  return status;
}

EFI_STATUS PageHandleAction(TextApplication* Application, TextPage* Page, TextAction* Action) {
  // The action comes first, because applying the queue destroys all pages, Page included; Page
  // must not be used after that. When the queue is applied, its status replaces the action's.
  EFI_STATUS status = OfferToPage(Application, Page, Action);
  // Not while a control edits: its records must stay where they are.
  if (PackageNotifyBusy && !PageHasControlInEdit(Page)) status = ApplyQueuedPackages(Application);
  return status;
}

// ---- callbacks -----------------------------------------------------------------------------------

VOID EFIAPI OnGoToPage(VOID* Context, VOID* Object, VOID* Cookie) {
  const auto* data = static_cast<const ControlCallbackData*>(Cookie);
  TextApplication* application = App();
  // The cookie arrives as an untyped pointer, so its Kind is checked before its fields are trusted
  // to mean a page.
  if (data == nullptr || data->Kind != ControlCallbackGoToPage || application == nullptr) return;
  // The low 16 bits are the page index: 0x00020005 goes to page 5.
  GoToPage(application, data->FirstValue & 0xFFFF, 2);
}

VOID StoreCommon(const TextControl* Control, const ControlCallbackData* Data, const VOID* Value) {
  SetCachedValue(Data->FirstValue, Data->ValueOffset, Data->ValueWidth, Value);
  if (Data->FirstValue == kLanguageVariable) {
    SetCachedValueQuiet(Data->FirstValue, Data->ValueOffset, Data->ValueWidth, Value);
  }
  // Remembers that a changed value takes effect only after a reset.
  if ((Control->Record.Flags & kControlFlagResetRequired) != 0) ResetPendingFlag = 1;
}

VOID EFIAPI OnStoreValue(VOID* Context, VOID* Object, VOID* Cookie) {
  const auto* data = static_cast<const ControlCallbackData*>(Cookie);
  if (data == nullptr || data->Kind != ControlCallbackStoreValue || data->ValuePointer == nullptr) return;
  // The control fills the variable index into the shared cookie, so it is checked against the
  // number of cached variables before anything is written.
  if (data->FirstValue >= GetVariableCount() || data->ValueWidth == 0) return;
  StoreCommon(static_cast<const TextControl*>(Object), data, data->ValuePointer);
}

VOID EFIAPI OnStorePassword(VOID* Context, VOID* Object, VOID* Cookie) {
  const auto* data = static_cast<const ControlCallbackData*>(Cookie);
  if (data == nullptr || data->Kind != ControlCallbackStorePassword || data->ValuePointer == nullptr) return;
  if (data->FirstValue >= GetVariableCount() || data->ValueWidth == 0) return;
  const auto* control = static_cast<const TextControl*>(Object);
  CHAR16* value = static_cast<CHAR16*>(data->ValuePointer);
  // Three results are possible: the value itself when the question stores plain text, a separate
  // encoded copy, or null.
  CHAR16* encoded = IsEncodedPasswordControl(&control->Record) ? EncodePasswordCopy(value, data->ValueWidth) : value;
  StoreCommon(control, data, encoded != nullptr ? encoded : value);
  // Only a separate copy is wiped and freed, so the encoded password does not linger in freed
  // memory. The control's own buffer is left to the control.
  if (encoded != nullptr && encoded != value) {
    SecureZeroMem(encoded, data->ValueWidth);
    FreePoolAndClear(&encoded);
  }
}

// Installed as FindPageControlHook while the application lives. It searches the main frame of the
// page shown, so a question on another page is not found. The type is compared without its flag
// bits.
TextControl* FindPageControl(UINT16 Type, UINT64 HiiHandle, UINT16 QuestionId) {
  TextFrame* main = PageFrame(CurrentPage(App()), TextFrameMain);
  if (main == nullptr) return nullptr;
  for (UINT32 i = 0; i < main->ControlCount; i++) {
    auto* control = static_cast<TextControl*>(main->Controls[i]);
    if (control != nullptr && (control->Record.ControlType & kControlTypeMask) == Type &&
        control->Record.HiiHandle == HiiHandle && control->Record.QuestionId == QuestionId)
      return control;
  }
  return nullptr;
}

// Loads a defaults set into the values shown, through the hook a board may take over, after the
// question of that row.
VOID LoadDefaultsAfterQuestion(VariableCacheEntry* DefaultsSet, UINTN Question) {
  // No question is asked here: the row of ConfirmationTable travels as the second argument, next
  // to the defaults set, and whoever handles the hook gets both.
  CallHookChainWithTwoArgs(HOOK_LOAD_DEFAULTS, LoadDefaultsFromHook, reinterpret_cast<UINTN>(DefaultsSet),
                           reinterpret_cast<UINTN>(&ConfirmationTable[Question]));
}

// Saves after the question of that row; TRUE when the save went through. A save that left values
// unwritten is told: setup then stays.
BOOLEAN SaveAfterQuestion(UINTN Question) {
  // Answer 0 is Yes; anything else leaves the values unsaved and setup open.
  if (ShowModalMessageBox(&ConfirmationTable[Question], kMessageBoxYesNo) != 0) return FALSE;
  const EFI_STATUS status = TextExitActions.SaveChanges();
  ReportFailedSave(status);
  return !EFI_ERROR(status);
}

// An exit page item chosen with Enter, each after its question: the two defaults sets, saving and
// leaving, leaving without saving, saving and resetting, resetting without saving.
VOID EFIAPI OnExitItem(VOID* Context, VOID* Object, VOID* Cookie) {
  auto* frame = static_cast<TextFrame*>(Context);
  const auto* control = static_cast<const TextControl*>(Object);
  TextApplication* application = App();
  // Labels on ordinary pages share this callback through ControlTypeTable, so those outside page 0
  // are turned away here. Context is the frame, as AddControlToFrame set it.
  if (frame == nullptr || control == nullptr || application == nullptr || frame->PageIndex != 0) return;
  const UINT8* op = control->Record.QuestionOp;
  // Compares addresses, not contents: the control still points at its static row.
  if (op == ExitItemRecords[kExitItemFailSafe]) {
    LoadDefaultsAfterQuestion(ManufacturingDefaults, kConfirmLoadFailSafeDefaults);
  } else if (op == ExitItemRecords[kExitItemOptimized]) {
    LoadDefaultsAfterQuestion(StandardDefaults, kConfirmLoadOptimizedDefaults);
  } else if (op == ExitItemRecords[kExitItemSave]) {
    if (SaveAfterQuestion(kConfirmSaveAndExit)) application->ExitResult = TextExitSaved;
  } else if (op == ExitItemRecords[kExitItemDiscard]) {
    // The question comes before the discard, so any answer but Yes leaves the changed values
    // alone.
    if (ShowModalMessageBox(&ConfirmationTable[kConfirmExitWithoutSaving], kMessageBoxYesNo) != 0) return;
    TextExitActions.DiscardChanges();
    application->ExitResult = TextExitDiscarded;
  } else if (op == ExitItemRecords[kExitItemSaveReset]) {
    // A declined or failed save returns before the reset is requested, so setup stays open with
    // its changes.
    if (!SaveAfterQuestion(kConfirmSaveAndReset)) return;
    SaveResetRequested = TRUE;
    ResetPendingFlag = 1;
    application->ExitResult = TextExitSaved;
  } else if (op == ExitItemRecords[kExitItemResetDiscard]) {
    if (ShowModalMessageBox(&ConfirmationTable[kConfirmResetWithoutSaving], kMessageBoxYesNo) != 0) return;
    TextExitActions.DiscardChanges();
    // The reset is requested even though nothing was saved; leaving with discarded changes alone
    // would not ask for one.
    ResetPendingFlag = 1;
    application->ExitResult = TextExitDiscarded;
  }
}

// ---- function keys -------------------------------------------------------------------------------

VOID EFIAPI SaveAndExitKey(VOID* Context, VOID* Object, VOID* Cookie) {
  // Context is the application here, set by TextApplicationInitialize, and not a frame as in the
  // control callbacks.
  auto* application = static_cast<TextApplication*>(Context);
  if (SaveAfterQuestion(kConfirmSaveAndExit)) application->ExitResult = TextExitSaved;
}

VOID EFIAPI PreviousValuesKey(VOID* Context, VOID* Object, VOID* Cookie) {
  // Discarding brings back the earlier values but sets no ExitResult, so setup stays open.
  if (ShowModalMessageBox(&ConfirmationTable[kConfirmLoadPreviousValues], kMessageBoxYesNo) == 0) {
    TextExitActions.DiscardChanges();
  }
}

VOID EFIAPI GeneralHelpKey(VOID* Context, VOID* Object, VOID* Cookie) {
  ShowModalMessageBox(&ConfirmationTable[kConfirmGeneralHelp], 0x11);
}

VOID EFIAPI OptimizedDefaultsKey(VOID* Context, VOID* Object, VOID* Cookie) {
  LoadDefaultsAfterQuestion(StandardDefaults, kConfirmLoadOptimizedDefaults);
}

// The keys the text pages act on themselves.
struct TextPageKey {
  UINT16 ScanCode;
  TEXT_OBJECT_CALLBACK Handler;
};
// UEFI scan codes count up from 0x0B for F1, so 0x0C is F2, 0x0F is F5 and 0x14 is F10. A key
// found here uses this handler even if its hot key row names another.
const TextPageKey kTextPageKeys[] = {
    {kScanF1, GeneralHelpKey},
    {0x0C, PreviousValuesKey},
    {0x0F, OptimizedDefaultsKey},
    {0x14, SaveAndExitKey},
};

// ---- pointer zones -------------------------------------------------------------------------------

// The click the zones are offered: the application's pending input.
BOOLEAN PendingClick(const TextApplication* Application, ClickRecord* Click) {
  // The zone callbacks are not given the click itself, so they fetch it from the application's
  // input, which must still hold it.
  if (Application == nullptr || Application->Input == nullptr || Application->Input->Kind != TextActionClick)
    return FALSE;
  memcpy(Click, Application->Input->Data, sizeof(*Click));
  return TRUE;
}

// Handler of the zones over the help frame, where a click starts nothing.
VOID EFIAPI NoClick(VOID* Context, VOID* Object, VOID* Cookie) {}

// The click kind the click map turns into Esc.
constexpr UINT32 kClickKindAbort = 1;

// A click of the kind that means Esc anywhere on the main frame asks to quit without saving.
VOID EFIAPI OnMainFrameClick(VOID* Context, VOID* Object, VOID* Cookie) {
  auto* application = static_cast<TextApplication*>(Context);
  ClickRecord click;
  // Clicks of other kinds on the main frame are ignored by this zone.
  if (!PendingClick(application, &click) || click.Kind != kClickKindAbort) return;
  if (ExitWithoutSaving()) application->ExitResult = TextExitDiscarded;
}

// The lines of the navigation help, counted from the zone's top row.
constexpr UINT32 kHelpLineF1 = 4;
constexpr UINT32 kHelpLineF2 = 5;
constexpr UINT32 kHelpLineF3 = 6;
constexpr UINT32 kHelpLineF4 = 7;
constexpr UINT32 kHelpLineEsc = 8;

// A click on a line of the navigation help does what the line names.
VOID EFIAPI OnNavigationHelpClick(VOID* Context, VOID* Object, VOID* Cookie) {
  auto* application = static_cast<TextApplication*>(Context);
  const auto* zone = static_cast<const TextHotClick*>(Object);
  ClickRecord click;
  // The row test comes before the subtraction below, which would wrap for a click above the zone.
  if (zone == nullptr || !PendingClick(application, &click) || click.Row < zone->Top) return;
  const UINT32 code = HookClickToAction(&click);
  if (code != KeyActionClick && code != KeyActionSelect) return;
  // On the exit page the lines for F1, F2 and F3 do nothing; those for F4 and Esc work on every
  // page.
  const BOOLEAN besideExitPage = application->CurrentPage != 0;
  switch (click.Row - zone->Top) {
    case kHelpLineF1:
      if (besideExitPage) ShowModalMessageBox(&ConfirmationTable[kConfirmGeneralHelp], 0x11);
      break;
    case kHelpLineF2:
      if (besideExitPage && ShowModalMessageBox(&ConfirmationTable[kConfirmLoadPreviousValues], kMessageBoxYesNo) == 0)
        TextExitActions.DiscardChanges();
      break;
    case kHelpLineF3:
      if (besideExitPage) LoadDefaultsAfterQuestion(StandardDefaults, kConfirmLoadOptimizedDefaults);
      break;
    case kHelpLineF4:
      // Unlike SaveAndExitKey, this line also requests a reset once the save went through.
      if (SaveAfterQuestion(kConfirmSaveAndExit)) {
        SaveResetRequested = TRUE;
        application->ExitResult = TextExitSaved;
      }
      break;
    case kHelpLineEsc: GoBackOrExit(application); break;
    default: break;
  }
}

}  // namespace

// Left, top, right and bottom cell of each zone, its handler and a flag. The first three rows
// belong to the 100x31 screen, the next three to 80x24, and the last is an empty end row;
// OfferToZones picks its rows by this order.
const HotClickRow HotClickTable[kHotClickCount] = {
    {1, 3, 65, 29, reinterpret_cast<VOID*>(OnMainFrameClick), 0},
    {67, 3, 99, 14, reinterpret_cast<VOID*>(NoClick), 1},
    {67, 16, 99, 29, reinterpret_cast<VOID*>(OnNavigationHelpClick), 1},
    {1, 3, 52, 21, reinterpret_cast<VOID*>(OnMainFrameClick), 0},
    {54, 3, 78, 11, reinterpret_cast<VOID*>(NoClick), 1},
    {54, 13, 78, 21, reinterpret_cast<VOID*>(OnNavigationHelpClick), 1},
    {0, 0, 0, 0, nullptr, 0},
};

// Null rows mean no function keys. TextApplicationInitialize reads them once, so they must be set
// before the application is created.
TextFunctionKeyRows TextFunctionKeys = {nullptr, 0};

// Null for a key the pages do not handle themselves; the handler of the hot key row is then used.
VOID* TextPageKeyHandler(UINT16 ScanCode) {
  for (const TextPageKey& key : kTextPageKeys)
    if (key.ScanCode == ScanCode) return reinterpret_cast<VOID*>(key.Handler);
  return nullptr;
}

// ---- frames (public) -----------------------------------------------------------------------------

BOOLEAN SelectFrameControl(TextFrame* Frame, UINT32 Index) {
  if (Frame == nullptr || Index >= Frame->ControlCount || Frame->Controls[Index] == nullptr) return FALSE;
  VOID* control = Frame->Controls[Index];
  // The new control is asked first. If it refuses the focus, nothing has changed yet and the old
  // selection remains valid.
  if (EFI_ERROR(MethodsOf(control)->SetFocus(control, 1))) return FALSE;
  // All others are told to drop the focus, so at most one control of the frame is drawn as
  // selected.
  for (UINT32 i = 0; i < Frame->ControlCount; i++) {
    if (i != Index && Frame->Controls[i] != nullptr) MethodsOf(Frame->Controls[i])->SetFocus(Frame->Controls[i], 0);
  }
  Frame->Selected = Index;
  return TRUE;
}

// Looks up the class, creates the object, wires its callback, initializes it from the record and
// appends it to the frame. Each failure on the way destroys the new object, so the frame holds
// only controls that were fully built.
EFI_STATUS AddControlToFrame(TextFrame* Frame, SetupControlRecord* Record) {
  if (Frame == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  const UINT16 type = Record->ControlType & kControlTypeMask;
  const ControlTypeEntry* row = nullptr;
  for (const ControlTypeEntry& entry : ControlTypeTable) {
    if (entry.Methods != nullptr && entry.Type == type) row = &entry;
  }
  if (row == nullptr) {
    // Root entries have no control; they are counted and still reported as unsupported.
    if (type == kControlRootEntry) Frame->TypeZeroCount++;
    return EFI_UNSUPPORTED;
  }
  VOID* control = nullptr;
  EFI_STATUS status = row->Methods->Create(&control);
  if (EFI_ERROR(status)) return status;
  // The frame becomes the callback's context, which is how OnExitItem learns the page.
  if (row->Callback != nullptr) MethodsOf(control)->SetCallback(control, Frame, row->Callback, row->Cookie);
  const FrameLayoutEntry& layout = Frame->Layout;
  // A main frame 51 wide with an indent of 2 gives controls 47 cells. The test keeps a narrow
  // frame from producing a negative width.
  const UINT16 width = static_cast<UINT16>(layout.Width > ControlIndent + 2 ? layout.Width - ControlIndent - 2 : 1);
  // The width is in place before Initialize runs and is set again afterwards, so the control ends
  // up with the frame's width whatever Initialize did to it.
  MethodsOf(control)->SetDimensions(control, width, 1);
  status = MethodsOf(control)->Initialize(control, Record);
  if (EFI_ERROR(status)) {
    // A control that could not be built is not kept.
    MethodsOf(control)->Destroy(control, TRUE);
    return status;
  }
  MethodsOf(control)->SetDimensions(control, width, 1);
  // The string control keeps its own label column; it follows the frame's value column.
  if (type == kControlString) static_cast<TextStringControl*>(control)->LabelWidth = ValueColumnOffset;
  // The larger array is complete before the old one is freed, so running out of memory leaves the
  // frame's list as it was.
  VOID** grown = static_cast<VOID**>(AllocateZeroedBuffer((Frame->ControlCount + 1) * sizeof(VOID*)));
  if (grown == nullptr) {
    MethodsOf(control)->Destroy(control, TRUE);
    return EFI_OUT_OF_RESOURCES;
  }
  if (Frame->Controls != nullptr) memcpy(grown, Frame->Controls, Frame->ControlCount * sizeof(VOID*));
  FreePoolAndClear(&Frame->Controls);
  Frame->Controls = grown;
  static_cast<TextControl*>(control)->DisplayMode = layout.Kind;
  // A provisional row, one per control; DrawMainFrame sets the real one, which depends on heights
  // and scrolling.
  MethodsOf(control)->SetPosition(control, static_cast<UINT16>(layout.Left + ControlIndent),
                                  static_cast<UINT16>(layout.Top + Frame->ControlCount));
  Frame->Controls[Frame->ControlCount++] = control;
  // The first control that accepts the focus becomes the selection while the frame fills; later
  // ones leave it alone.
  if (Frame->Selected == kNoSelection) SelectFrameControl(Frame, Frame->ControlCount - 1);
  return EFI_SUCCESS;
}

// Must run before pages are built, since frames copy their layout entry and controls take their
// width and value column from these globals.
EFI_STATUS SetTextLayout() {
  // The layout is chosen even if the mode change fails; the status is only passed on.
  const EFI_STATUS status = SetTextModeToScreenSize();
  ControlIndent = 2;
  ValueColumnOffset = 24;
  FrameLayout = FrameLayout80x24;
  // The large layout needs exactly 100 columns and at least 31 rows. Any other size gets the 80x24
  // one.
  if (ScreenColumns == 100 && ScreenRows >= 31) {
    ValueColumnOffset = 37;
    FrameLayout = FrameLayout100x31;
  }
  return status;
}

// ---- the application -----------------------------------------------------------------------------

namespace {

// Leaves CurrentPage as it is, so the caller has to set it again; with PageCount at 0,
// CurrentPage() gives null meanwhile.
VOID DestroyPages(TextApplication* Application) {
  if (Application->Pages != nullptr) {
    for (UINT32 i = 0; i < Application->PageCount; i++) DestroyPage(Application->Pages[i]);
  }
  FreePoolAndClear(&Application->Pages);
  Application->PageCount = 0;
}

// One page per live page of the forms model; the first top-level page is current.
EFI_STATUS BuildPages(TextApplication* Application) {
  // The old pages go first, so a failure further down leaves the application without pages rather
  // than with stale ones.
  DestroyPages(Application);
  const UINT32 count = GetPageCount();
  if (count == 0) return EFI_OUT_OF_RESOURCES;
  // Slots match page indexes one to one. A page that is not live or fails to build keeps a null
  // slot instead of moving the others up, since links, history and parents all refer to pages by
  // index.
  Application->Pages = static_cast<TextPage**>(AllocateZeroedBuffer(count * sizeof(TextPage*)));
  if (Application->Pages == nullptr) return EFI_OUT_OF_RESOURCES;
  Application->PageCount = count;
  Application->CurrentPage = kNoSelection;
  for (UINT32 i = 0; i < count; i++) {
    SetupPageRecord* record = nullptr;
    if (EFI_ERROR(GetPageRecord(i, &record)) || record == nullptr) continue;
    if (record->HiiHandle == kPageHandleNone || record->HiiHandle == kPageHandleRemoved) continue;
    TextPage* page = nullptr;
    CurrentPageId = i;  // the page being built is the one its controls read their values for
    if (EFI_ERROR(CreatePage(i, record, &page))) {
      // Frees the part that was built; the remaining pages are still tried.
      DestroyPage(page);
      continue;
    }
    Application->Pages[i] = page;
    if (Application->CurrentPage == kNoSelection &&
        IsTopPageRecord(record->HiiHandle, i, record->ParentPageId, record->Flags))
      Application->CurrentPage = i;
  }
  // Without a top-level page the index falls back to 0, whose slot may be null; users go through
  // CurrentPage() and test for that.
  if (Application->CurrentPage == kNoSelection) Application->CurrentPage = 0;
  // The loop left this at the last page built, so it is set back to the page to be shown.
  CurrentPageId = Application->CurrentPage;
  return EFI_SUCCESS;
}

// The application's input reader, its pages (the boot flow's start page current when it has
// one) and its hot keys and pointer zones.
EFI_STATUS TextApplicationInitialize(TextApplication* Application) {
  VOID* input = nullptr;
  EFI_STATUS status = TextActionCreate(&input);
  if (EFI_ERROR(status)) return status;
  // Attached at once, so DestroyTextApplication can stop the timer and free the reader if a later
  // step fails.
  Application->Input = static_cast<TextAction*>(input);
  status = BuildPages(Application);
  if (EFI_ERROR(status)) return status;
  // A page the boot flow asked for opens first.
  if (StartPageIndex != 0 && StartPageIndex < Application->PageCount && Application->Pages[StartPageIndex] != nullptr) {
    Application->CurrentPage = StartPageIndex;
  }
  CurrentPageId = Application->CurrentPage;
  const HotKeyRow* rows = TextFunctionKeys.Rows;
  const UINTN rowCount = rows != nullptr ? TextFunctionKeys.Count : 0;
  Application->HotKeys =
      rowCount != 0 ? static_cast<TextHotKey**>(AllocateZeroedBuffer(rowCount * sizeof(TextHotKey*))) : nullptr;
  // Hot keys and pointer zones are optional: without memory for them the application still starts.
  if (Application->HotKeys != nullptr) {
    Application->HotKeyCount = rowCount;
    for (UINTN i = 0; i < rowCount; i++) {
      VOID* key = nullptr;
      // A key that cannot be created leaves a null slot, which the handling and teardown loops
      // skip.
      if (EFI_ERROR(TextHotKeyMethods.Create(&key))) continue;
      TextHotKeyMethods.Initialize(key, const_cast<HotKeyRow*>(&rows[i]));
      // The pages' own handler wins over the one in the row, which serves the remaining keys.
      VOID* handler = TextPageKeyHandler(rows[i].ScanCode);
      if (handler == nullptr) handler = rows[i].Handler;
      TextHotKeyMethods.SetCallback(key, Application, reinterpret_cast<TEXT_OBJECT_CALLBACK>(handler), nullptr);
      Application->HotKeys[i] = static_cast<TextHotKey*>(key);
    }
  }
  Application->HotClicks = static_cast<TextHotClick**>(AllocateZeroedBuffer(kHotClickCount * sizeof(TextHotClick*)));
  if (Application->HotClicks != nullptr) {
    Application->HotClickCount = kHotClickCount;
    for (UINTN i = 0; i < kHotClickCount; i++) {
      VOID* zone = nullptr;
      if (EFI_ERROR(TextHotClickMethods.Create(&zone))) continue;
      // The zone is set up from its static row, and OfferToZones relies on zone i coming from row
      // i.
      TextHotClickMethods.Initialize(zone, const_cast<HotClickRow*>(&HotClickTable[i]));
      TextHotClickMethods.SetCallback(zone, Application,
                                      reinterpret_cast<TEXT_OBJECT_CALLBACK>(HotClickTable[i].Handler), nullptr);
      Application->HotClicks[i] = static_cast<TextHotClick*>(zone);
    }
  }
  // Makes the first DrawPage treat the start page as newly opened.
  Application->PageChanged = 1;
  // Other code can now find controls of the shown page; DestroyTextApplication withdraws this
  // before the pages are gone for good.
  FindPageControlHook = FindPageControl;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS CreateTextApplication(TextApplication** Application) {
  if (Application == nullptr) return EFI_INVALID_PARAMETER;
  *Application = nullptr;
  // One application at a time, because the callbacks and cookies reach it through the one global
  // pointer.
  if (TextApplicationInstance != nullptr) return EFI_ALREADY_STARTED;
  if (GetPageCount() == 0) return EFI_OUT_OF_RESOURCES;
  auto* application = static_cast<TextApplication*>(AllocateZeroedBuffer(sizeof(TextApplication)));
  if (application == nullptr) return EFI_OUT_OF_RESOURCES;
  // Published before it is initialized, since DestroyTextApplication finds the object through this
  // pointer when initialization fails.
  TextApplicationInstance = application;
  const EFI_STATUS status = TextApplicationInitialize(application);
  if (EFI_ERROR(status)) {
    // Frees whatever was built so far and clears the global pointer, so creation can be tried
    // again.
    DestroyTextApplication();
    return status;
  }
  *Application = application;
  return EFI_SUCCESS;
}

EFI_STATUS RebuildTextPageAndShow(UINT32 PageIndex) {
  TextApplication* application = App();
  if (application == nullptr) return EFI_NOT_READY;
  SetupPageRecord* record = nullptr;
  // All checks come before the old page is destroyed, so a refused request changes nothing.
  if (PageIndex >= application->PageCount || EFI_ERROR(GetPageRecord(PageIndex, &record)) || record == nullptr ||
      record->HiiHandle == kPageHandleNone || record->HiiHandle == kPageHandleRemoved) {
    return EFI_NOT_FOUND;
  }
  DestroyPage(application->Pages[PageIndex]);
  // Cleared at once, so a failed build leaves an empty slot and not a pointer to freed memory.
  application->Pages[PageIndex] = nullptr;
  TextPage* page = nullptr;
  EFI_STATUS status = CreatePage(PageIndex, record, &page);
  if (EFI_ERROR(status)) {
    DestroyPage(page);
    return status;
  }
  application->Pages[PageIndex] = page;
  // If the page was already the current one, this adds no history entry but still marks the page
  // as changed.
  GoToPage(application, PageIndex, 2);
  return EFI_SUCCESS;
}

VOID DestroyTextApplication() {
  TextApplication* application = App();
  if (application == nullptr) return;
  // The input reader goes first, which closes its tick timer.
  if (application->Input != nullptr) TextActionDestroy(application->Input, TRUE);
  DestroyPages(application);
  if (application->HotKeys != nullptr) {
    // Slots may be null where creating a key failed.
    for (UINTN i = 0; i < application->HotKeyCount; i++) {
      if (application->HotKeys[i] != nullptr) TextHotKeyMethods.Destroy(application->HotKeys[i], TRUE);
    }
  }
  FreePoolAndClear(&application->HotKeys);
  if (application->HotClicks != nullptr) {
    for (UINTN i = 0; i < application->HotClickCount; i++) {
      if (application->HotClicks[i] != nullptr) TextHotClickMethods.Destroy(application->HotClicks[i], TRUE);
    }
  }
  FreePoolAndClear(&application->HotClicks);
  FreePoolAndClear(&application->History);
  // This clears only the local copy of the pointer, so the global one has to be cleared
  // separately.
  FreePoolAndClear(&application);
  TextApplicationInstance = nullptr;
  FindPageControlHook = nullptr;
}

VOID ResetTextApplicationState() {
  // The application goes first; its controls hold pointers to the cookies that are reset next.
  DestroyTextApplication();
  ResetCookie(&GoToPageCookie, ControlCallbackGoToPage, 12);
  ResetCookie(&StoreValueCookie, ControlCallbackStoreValue, 32);
  ResetCookie(&StorePasswordCookie, ControlCallbackStorePassword, 40);
  FrameLayout = FrameLayout80x24;
  TextFunctionKeys = {nullptr, 0};
}

TextFrame* CurrentPageFrame(TextApplication* Application, UINT32 Kind) {
  return PageFrame(CurrentPage(Application), Kind);
}

namespace {

// The key position the key-code protocol reports at byte 12 of the key record; those of the lock
// keys, which only toggle their state.
constexpr UINTN kKeyPositionOffset = 12;
constexpr UINT32 kKeyCapsLock = 0x1F;
constexpr UINT32 kKeyNumLock = 0x55;
constexpr UINT32 kKeyScrollLock = 0x67;

// Offers a click to the pointer zones of the screen size in use.
EFI_STATUS OfferToZones(TextApplication* Application, TextAction* Action) {
  const UINTN count = Application->HotClickCount;
  // Too few zones to split between the two screen sizes.
  if (count < 2) return EFI_UNSUPPORTED;
  UINTN first = 0;
  UINTN end = 0;
  // With the seven rows of HotClickTable, count / 2 is 3: the 100x31 screen tries zones 0 to 2 and
  // the 80x24 screen zones 3 to 5, without the end row. On any other size both bounds stay 0 and
  // no zone is tried.
  if (ScreenRows == 31 && ScreenColumns == 100) {
    end = count / 2;
  } else if (ScreenRows == 24 && ScreenColumns == 80) {
    first = count / 2;
    end = count - 1;
  }
  for (UINTN i = first; i < end; i++) {
    TextHotClick* zone = Application->HotClicks[i];
    if (zone != nullptr && !EFI_ERROR(TextHotClickMethods.HandleAction(zone, Action))) return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// What the application takes before the page: the function keys, the pointer zones, and keys
// that only toggle a lock or carry nothing swallowed.
EFI_STATUS TextApplicationHandleAction(TextApplication* Application, TextAction* Action) {
  // Ticks are refused here so that they reach the page, whose controls refresh on them.
  if (Action->Kind != TextActionKey && Action->Kind != TextActionClick) return EFI_UNSUPPORTED;
  // A control that is editing keeps every key and click.
  TextControl* selected = SelectedControl(CurrentPageFrame(Application, TextFrameMain));
  if (selected != nullptr && selected->Modified) return EFI_UNSUPPORTED;
  if (Action->Kind == TextActionClick) return OfferToZones(Application, Action);
  for (UINTN i = 0; i < Application->HotKeyCount; i++) {
    TextHotKey* key = Application->HotKeys[i];
    // Scan code 0x17 is Esc. It is left to the page, where it can close an edit, go back or ask to
    // leave.
    if (key != nullptr && key->ScanCode != 0x17 && !EFI_ERROR(TextHotKeyMethods.HandleAction(key, Action))) {
      return EFI_SUCCESS;
    }
  }
  KeyEventRecord key;
  memcpy(&key, Action->Data, sizeof(key));
  // Success here means swallowed: OfferAndDraw passes on only what returns an error.
  if (key.ScanCode == 0 && key.UnicodeChar == 0) return EFI_SUCCESS;
  UINT32 position = 0;
  // Copied out because Data is not aligned; bytes 12 to 15 lie inside its 20 bytes.
  memcpy(&position, Action->Data + kKeyPositionOffset, sizeof(position));
  if (position == kKeyCapsLock || position == kKeyNumLock || position == kKeyScrollLock) return EFI_SUCCESS;
  return EFI_UNSUPPORTED;
}

}  // namespace

namespace {

EFI_STATUS OfferAndDraw(TextApplication* Application, BOOLEAN Pending) {
  TextAction* action = Application->Input;
  EFI_STATUS status = EFI_NOT_READY;
  // The page shown is the one the forms model's page-relative rules (value offsets in name/value
  // stores, form apply and discard) refer to, as for the graphical setup.
  CurrentPageId = Application->CurrentPage;
  if (Pending) {
    status = TextApplicationHandleAction(Application, action);
    // Looked up after the application's own handling, since a function key's handler may have
    // changed the page.
    TextPage* page = CurrentPage(Application);
    // A handler may have cleared the action while still returning an error; Kind none then keeps
    // it from the page.
    if (EFI_ERROR(status) && action->Kind != TextActionNone && page != nullptr) {
      status = PageHandleAction(Application, page, action);
    }
  }
  CurrentPageId = Application->CurrentPage;
  // Looked up again, because the action may have switched pages or rebuilt them all, which frees
  // the page used above.
  TextPage* page = CurrentPage(Application);
  // Once an exit result is set, the page is no longer drawn.
  if (page != nullptr && Application->ExitResult == TextExitNone) DrawPage(Application, page);
  FlushScreen();
  return status;
}

}  // namespace

EFI_STATUS RunTextApplicationPass(TextApplication* Application) {
  if (Application == nullptr || Application->Input == nullptr) return EFI_INVALID_PARAMETER;
  TextAction* action = Application->Input;
  // GetAction returns a pending action again and again, so the last pass's action has to be
  // cleared before a new one can be read.
  action->Methods->ClearAction(action);
  // Without input the pass still draws and flushes, and returns EFI_NOT_READY.
  return OfferAndDraw(Application, !EFI_ERROR(action->Methods->GetAction(action)));
}

// Handles an action that is already in the input reader. It neither clears nor reads, so the
// caller decides what the action is.
EFI_STATUS RunTextApplicationPendingPass(TextApplication* Application) {
  if (Application == nullptr || Application->Input == nullptr) return EFI_INVALID_PARAMETER;
  return OfferAndDraw(Application, Application->Input->Kind != TextActionNone);
}

BOOLEAN TextApplicationShowsModelessPage() {
  const TextPage* page = CurrentPage(App());
  // Without an application or a current page the answer is FALSE, the same as for a modal page.
  return page != nullptr && (page->Flags & kPageFlagModal) == 0;
}

BOOLEAN PageHasControlInEdit(VOID* Page) {
  // A null Page stands for the page now shown.
  TextPage* page = Page != nullptr ? static_cast<TextPage*>(Page) : CurrentPage(App());
  if (page == nullptr) return FALSE;
  for (UINTN i = 0; i < kTextFrameCount; i++) {
    // Checking the selected control of each frame is enough, since keys go to that control alone;
    // frames without controls give null.
    const TextControl* selected = SelectedControl(page->Frames[i]);
    if (selected != nullptr && selected->Modified) return TRUE;
  }
  return FALSE;
}
