// TextPopupList: a centred list to choose one entry from, as a popup menu or as the options of a
// question.
#include "textui/TextPopupList.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/base/StringWidth.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookList.h"
#include "engine/model/QuestionAccess.h"
#include "textui/TextAction.h"
#include "textui/TextDraw.h"
#include "textui/TextPopupEdit.h"

// Lets the user pick one entry from a box, filled either with a question's options or with a popup
// menu's items. Both initialisers measure the entries, let a title (and a menu's legend) widen the
// box and end in FinishPopupListLayout, which adds the frame, limits the height and saves the
// screen. Keys move Selected or report an index through the callback; the window follows the
// selection only at the next Draw. IsMenu decides whether Items or OptionIds is read, so
// LegendMode must be right before anything is measured.
const TextPopupListMethodTable TextPopupListMethods = {
    {
        TextPopupListCreate,
        TextPopupListDestroy,
        TextPopupListInitialize,
        TextPopupListDraw,
        TextPopupListHandleAction,
        TextPopupSetCallback,
        TextPopupEditSetFocus,
        TextControlSetPosition,
        TextControlSetDimensions,
        TextControlSetAttributes,
        ReturnUnsupported,
    },
    TextPopupListInitializeMenu,
};

namespace {

constexpr UINT8 kSelectedAttribute = 0x0F;
// The colour scheme's outputs that colour the list, and their defaults.
constexpr UINTN kListForegroundOutput = 13;
constexpr UINTN kListBackgroundOutput = 14;
constexpr UINT8 kListForegroundDefault = 0x0F;
constexpr UINT8 kListBackgroundDefault = 0x10;

constexpr CHAR16 kArrowUp = 0x25B2;
constexpr CHAR16 kArrowDown = 0x25BC;
constexpr CHAR16 kTrackFull = 0x2588;
constexpr CHAR16 kTrackLight = 0x2591;
constexpr CHAR16 kSeparatorLeft = 0x251C;
constexpr CHAR16 kSeparatorRight = 0x2524;

TextControl* ControlOf(TextPopupList* List) { return &List->Popup.Control; }
BOOLEAN IsMenu(const TextPopupList* List) { return List->Popup.LegendMode != 0; }
EFI_HII_HANDLE HandleOf(const TextPopupList* List) { return reinterpret_cast<EFI_HII_HANDLE>(List->HiiHandle); }

// Selectable entries: the items but the trailing hidden ones.
UINTN Selectable(const TextPopupList* List) {
  // Rows, scrolling and arrow keys go by this number, while hot keys search all ItemCount items.
  // The test keeps the unsigned difference from wrapping.
  return List->ItemCount > List->HiddenCount ? List->ItemCount - List->HiddenCount : 0;
}

// Rows of the screen less Minus, never below 0.
UINTN RowsLess(UINTN Minus) { return ScreenRows > Minus ? ScreenRows - Minus : 0; }

BOOLEAN IsLineEnd(CHAR16 Character) { return Character == u'\r' || Character == u'\n'; }

EFI_STRING_ID EntryTextId(const TextPopupList* List, UINTN Index) {
  if (IsMenu(List)) return List->Items != nullptr ? List->Items[Index].TextStringId : 0;
  return List->OptionIds != nullptr ? List->OptionIds[Index] : 0;
}

// Separators and disabled items are passed over by the arrows.
BOOLEAN IsSkipped(const TextPopupList* List, UINTN Index) {
  if (!IsMenu(List) || List->Items == nullptr) return FALSE;
  return List->Items[Index].TextStringId == 0 || List->Items[Index].Kind == kPopupItemDisabled;
}

// Replaces the title and widens a narrower box to the title's cells plus 4. It must run before
// FinishPopupListLayout, which adds the frame's cells on top. An invalid id or an unreadable
// string leaves no title and the width unchanged.
VOID SetPopupListTitle(TextPopupList* List, CHAR16** Title, EFI_STRING_ID Id) {
  FreePoolAndClear(Title);
  if (Id == INVALID_STRING_ID) return;
  *Title = GetStringInCurrentLanguage(HandleOf(List), Id, nullptr);
  if (*Title == nullptr) return;
  // On 80 columns the limit is 71: a title of 71 one-cell characters asks for a width of 75, the
  // layout makes that 79 and a scroll bar 80.
  const UINTN limit = RowsLess(0) == 0 ? 0 : (ScreenColumns > 9 ? ScreenColumns - 9 : 0);
  UINTN cells = TextCellWidth(*Title);
  if (cells + 3 > limit) {
    if (WideStringLength(*Title) > limit) (*Title)[limit] = 0;
    cells = TextCellWidth(*Title);
  }
  TextControl* control = ControlOf(List);
  if (control->Width < cells + 4) control->Width = static_cast<UINT16>(cells + 4);
}

// Last step of both initialisers. It adds 4 cells to whatever width it finds, so the width must be
// measured afresh before each call.
VOID FinishPopupListLayout(TextPopupList* List) {
  TextControl* control = ControlOf(List);
  control->Width = static_cast<UINT16>(control->Width + 4);
  List->Selected = 0;
  List->FirstVisible = 0;
  // On 25 rows the cap is 15, which leaves 13 entry rows, and the window starts as entries 0 to
  // 12. The extra column is for the scroll bar, which Draw turns on by the matching test.
  const UINTN cap = RowsLess(10);
  if (control->Height > cap) {
    control->Height = static_cast<UINT16>(cap);
    control->Width = static_cast<UINT16>(control->Width + 1);
    List->LastVisible = static_cast<UINT16>(RowsLess(13));
  } else {
    List->LastVisible = static_cast<UINT16>(control->Height >= 3 ? control->Height - 3 : 0);
  }
  UINT8 foreground = kListForegroundDefault;
  UINT8 background = kListBackgroundDefault;
  UINT8* outputs[kColorSchemeOutputs] = {};
  outputs[kListForegroundOutput] = &foreground;
  outputs[kListBackgroundOutput] = &background;
  HookGetColorScheme(outputs);
  control->FirstAttribute = foreground;
  control->SecondAttribute = background;
  List->Popup.Border = TRUE;
  // Taken before the first draw and kept: a repeated layout with the popup on the screen would
  // otherwise save the popup itself.
  if (List->SavedScreen == nullptr) List->SavedScreen = SaveScreen();
}

// Widest of the entries' texts in cells, at most ScreenColumns - 6.
UINTN WidestEntry(const TextPopupList* List) {
  UINTN widest = 0;
  for (UINTN i = 0; i < List->ItemCount; ++i) {
    // Hidden items get no row, so their texts must not widen the menu.
    if (IsMenu(List) && List->Items[i].Kind != kPopupItemNormal && List->Items[i].Kind != kPopupItemDisabled) continue;
    const EFI_STRING_ID id = EntryTextId(List, i);
    if (id == 0) continue;
    const UINTN cells = GetStringCellWidth(HandleOf(List), id);
    if (cells > widest) widest = cells;
  }
  const UINTN limit = ScreenColumns > 6 ? ScreenColumns - 6 : 0;
  return widest > limit ? limit : widest;
}

// Moves the visible window [first, last] so that it holds the selection.
VOID FollowSelection(TextPopupList* List, UINTN Count) {
  if (Count == 0) return;
  const INTN s = List->Selected;
  const INTN h = ControlOf(List)->Height;
  const INTN n = static_cast<INTN>(Count);
  INTN first = List->FirstVisible;
  INTN last = List->LastVisible;
  if (s < first) {
    first = s;
    last = s + h - 3;
  } else if (s > last) {
    // A height of 15 shows 13 entries. From window 0 to 12 of 40, selecting 13 scrolls by one row,
    // to 1 to 13; a jump to 20 puts 20 on top, 20 to 32, as that window still fits; the last
    // entry, 39, gives 27 to 39.
    if (s + h - 3 <= n - 1 && s > last + 1) {
      first = s;
      last = s + h - 3;
    } else if (s < n - 1) {
      last = s;
      first = s - h + 3;
    } else {
      last = n - 1;
      first = n - h + 2;
    }
  }
  if (first < 0) first = 0;
  if (last < first) last = first;
  List->FirstVisible = static_cast<UINT16>(first);
  List->LastVisible = static_cast<UINT16>(last);
}

VOID DrawCharAt(UINTN Column, UINTN Row, CHAR16 Character, UINT8 Attribute) {
  const CHAR16 text[2] = {Character, 0};
  DrawString(Column, Row, text, Attribute);
}

VOID DrawScrollBar(TextPopupList* List, UINTN Count, UINT8 Attribute) {
  const TextControl* control = ControlOf(List);
  if (control->Width < 2 || control->Height < 3 || Count == 0) return;
  const UINTN column = control->Column + control->Width - 2;
  const UINTN top = control->Row;
  const UINTN h = control->Height;
  DrawCharAt(column, top + 1, kArrowUp, Attribute);
  DrawCharAt(column, top + h - 2, kArrowDown, Attribute);
  // With a height of 15 and 26 entries, window 0 to 12 fills rows top + 2 to top + 7. Window 13 to
  // 25 fills from top + 8, and the loop's bound ends it at top + 12, above the down arrow.
  const UINTN fullFrom = top + 2 + (h - 2) * List->FirstVisible / Count;
  const UINTN fullTo = top + 2 + (h - 2) * List->LastVisible / Count;
  for (UINTN row = top + 2; row + 2 < top + h; ++row) {
    DrawCharAt(column, row, row >= fullFrom && row < fullTo ? kTrackFull : kTrackLight, Attribute);
  }
}

VOID DrawSeparator(TextPopupList* List, UINTN Row) {
  const TextControl* control = ControlOf(List);
  const UINTN width = control->Width;
  if (width < 2) return;
  CHAR16* line = static_cast<CHAR16*>(AllocateZeroedBuffer((width + 1) * sizeof(CHAR16)));
  if (line == nullptr) return;
  line[0] = kSeparatorLeft;
  for (UINTN i = 1; i <= width - 2; ++i) line[i] = kBoxHorizontal;
  if (!List->ScrollBar) line[width - 1] = kSeparatorRight;
  DrawString(control->Column, Row, line, 0);
  FreePoolAndClear(&line);
}

// The entry's text cut to Cells, or an empty text when it cannot be read.
CHAR16* EntryText(const TextPopupList* List, UINTN Index, UINTN Cells) {
  const EFI_STRING_ID id = EntryTextId(List, Index);
  CHAR16* text = id != 0 ? GetStringInCurrentLanguage(HandleOf(List), id, nullptr) : nullptr;
  if (text == nullptr) return DuplicateWideString(u"");
  // Cuts the copy in place, by cells and not by characters, so that double-width text stays inside
  // the box. The caller frees it.
  text[CharsFittingWidth(text, Cells)] = 0;
  return text;
}

// The callback gets an address, or null for Esc. For a hidden item it is the address of a local
// variable, so the index must be read during the call.
VOID Choose(TextPopupList* List, UINT16* Index) { CallObjectCallback(&ControlOf(List)->Object, Index); }

// Calls itself while it lands on a separator or disabled item. With item 1 selected and item 0
// disabled, the second call starts at 0 and wraps to the last normal item. The wrapping branch
// does not recurse, so a menu without a normal item ends at 0 instead of looping.
VOID StepUp(TextPopupList* List) {
  const UINTN n = Selectable(List);
  if (n == 0) return;
  if (List->Selected > 0) {
    List->Selected--;
    if (IsSkipped(List, List->Selected)) StepUp(List);
    return;
  }
  if (!IsMenu(List)) {
    List->Selected = static_cast<UINT16>(List->ItemCount - 1);
    return;
  }
  for (UINTN i = List->ItemCount; i-- > 0;) {
    if (List->Items[i].Kind == kPopupItemNormal) {
      List->Selected = static_cast<UINT16>(i);
      return;
    }
  }
}

// Counterpart of StepUp, bounded by the selectable count so that single steps stay out of the
// hidden tail. Past the end a menu goes to its first normal item, or stays at 0 if it has none.
VOID StepDown(TextPopupList* List) {
  const UINTN n = Selectable(List);
  if (n == 0) return;
  if (List->Selected + 1U < n) {
    List->Selected++;
    if (IsSkipped(List, List->Selected)) StepDown(List);
    return;
  }
  List->Selected = 0;
  if (!IsMenu(List)) return;
  for (UINTN i = 0; i < List->ItemCount; ++i) {
    if (List->Items[i].Kind == kPopupItemNormal) {
      List->Selected = static_cast<UINT16>(i);
      return;
    }
  }
}

// Without this test an item that has no hot key would match a key event whose scan code and
// character are both 0.
BOOLEAN HasHotKey(const PopupMenuItem& Item) {
  return Item.HotKeyScanCode != 0 || Item.HotKeyChar != 0 || Item.HotKeyShiftState != 0;
}

// The items from Start on, for one of kind 0 or 2 whose hot key is Key.
BOOLEAN FindHotKey(TextPopupList* List, const KeyEventRecord& Key, UINTN Start) {
  for (UINTN i = Start; i < List->ItemCount; ++i) {
    const PopupMenuItem& item = List->Items[i];
    if (item.Kind != kPopupItemNormal && item.Kind != kPopupItemHotKeyOnly) continue;
    if (!HasHotKey(item) || item.HotKeyScanCode != Key.ScanCode || item.HotKeyChar != Key.UnicodeChar) continue;
    if (!ShiftStateMatches(Key.KeyShiftState, item.HotKeyShiftState)) continue;
    if (item.Kind == kPopupItemNormal) {
      List->Selected = static_cast<UINT16>(i);
      Choose(List, &List->Selected);
    } else {
      // A hidden item is chosen where it stands; the highlight stays.
      UINT16 index = static_cast<UINT16>(i);
      Choose(List, &index);
    }
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// One scratch buffer, large enough for the whole text, takes each line in turn for measuring; if
// it cannot be allocated, the lines are still counted and the width is 0. "a\r\n\r\nb" gives 3
// lines, the middle one empty, while a break at the very end adds none: "a\r\n" gives 1.
UINTN MeasureLegendText(const CHAR16* Text, UINT8* Widest) {
  UINTN lines = 0;
  UINTN widest = 0;
  if (Text != nullptr && Text[0] != 0) {
    const UINTN length = WideStringLength(Text);
    CHAR16* line = static_cast<CHAR16*>(AllocateZeroedBuffer((length + 1) * sizeof(CHAR16)));
    for (const CHAR16* p = Text; *p != 0;) {
      UINTN count = 0;
      while (p[count] != 0 && !IsLineEnd(p[count])) count++;
      lines++;
      if (line != nullptr) {
        memcpy(line, p, count * sizeof(CHAR16));
        line[count] = 0;
        const UINTN cells = TextCellWidth(line);
        if (cells > widest) widest = cells;
      }
      p += count;
      if (p[0] == u'\r' && p[1] == u'\n') {
        p += 2;
      } else if (IsLineEnd(p[0])) {
        p++;
      }
    }
    FreePoolAndClear(&line);
  }
  if (Widest != nullptr) *Widest = static_cast<UINT8>(widest > 0xFF ? 0xFF : widest);
  return lines;
}

namespace {

constexpr TextClass kTextPopupListClass = {&TextPopupMethods, &TextPopupListMethods.Base, sizeof(TextPopupList)};

}  // namespace

EFI_STATUS EFIAPI TextPopupListCreate(VOID** Object) { return CreateTextObject(&kTextPopupListClass, Object); }

EFI_STATUS EFIAPI TextPopupListDestroy(VOID* Object, UINT8 FreeObject) {
  if (Object == nullptr) return EFI_SUCCESS;
  TextPopupList* list = static_cast<TextPopupList*>(Object);
  // FALSE keeps the object's memory, from which SavedScreen and the owned pointers are still read
  // below.
  TextPopupMethods.Destroy(Object, FALSE);
  RestoreSavedScreen(list->SavedScreen);
  list->SavedScreen = nullptr;
  if (FreeObject) {
    FreePoolAndClear(&list->Popup.Title);
    FreePoolAndClear(&list->OptionIds);
    FreePoolAndClear(&list->Items);
    FreePopupTexts(&list->Popup);
    // Comes last, since list points to the same memory. Only the local pointer is cleared; the
    // caller's keeps its old value.
    FreePoolAndClear(&Object);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPopupListInitialize(VOID* Object, VOID* Record) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = TextPopupMethods.Initialize(Object, Record);
  if (EFI_ERROR(status)) return status;
  TextPopupList* list = static_cast<TextPopupList*>(Object);
  TextControl* control = ControlOf(list);
  control->Record.HelpStringId = GetIfrHelpStringId(control->Record.QuestionOp);
  list->HiddenCount = 0;

  EFI_HII_HANDLE package = nullptr;
  UINT64* values = nullptr;
  UINTN count = 0;
  BOOLEAN callback = FALSE;
  EFI_QUESTION_ID questionId = 0;
  status = GetControlOptions(&control->Record, &package, &list->OptionIds, &values, &count, &callback, &questionId);
  // Only the option ids are kept, as a choice is reported by index. The values are released before
  // the status is tested, so the error path frees them too.
  FreePoolAndClear(&values);
  if (EFI_ERROR(status)) return status;
  list->HiiHandle = reinterpret_cast<UINT64>(package);
  list->ItemCount = static_cast<UINT16>(count > 0xFFFF ? 0xFFFF : count);

  control->Width = static_cast<UINT16>(WidestEntry(list));
  control->Height = static_cast<UINT16>(list->ItemCount + 2);
  // The question's prompt is read from the question's own package.
  const UINT64 optionsPackage = list->HiiHandle;
  list->HiiHandle = control->Record.HiiHandle;
  SetPopupListTitle(list, &list->Popup.Title, GetIfrPromptStringId(control->Record.QuestionOp));
  // Put back before any drawing, which reads the option texts through this handle.
  list->HiiHandle = optionsPackage;
  FinishPopupListLayout(list);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPopupListInitializeMenu(VOID* Object, const PopupMenuRequest* Request) {
  if (Object == nullptr || Request == nullptr) return EFI_INVALID_PARAMETER;
  TextPopupList* list = static_cast<TextPopupList*>(Object);
  TextControl* control = ControlOf(list);
  // Set before WidestEntry, which would otherwise look in OptionIds. The parent's Initialize is
  // not called on this path, so Initialized is set here as well.
  list->Popup.LegendMode = 1;
  if (Request->Record != nullptr) memcpy(&control->Record, Request->Record, sizeof(control->Record));
  list->Popup.Initialized = TRUE;
  list->HiiHandle = control->Record.HiiHandle;
  list->ItemCount = Request->ItemCount;
  // More hidden items than items would leave a negative number to choose from.
  list->HiddenCount = Request->HiddenCount > Request->ItemCount ? Request->ItemCount : Request->HiddenCount;
  // Hidden items are copied below for their hot keys but get no row: 10 items, 3 of them hidden,
  // give a height of 9.
  control->Height = static_cast<UINT16>(Selectable(list) + 2);

  FreePoolAndClear(&list->Items);
  if (list->ItemCount != 0) {
    if (Request->Items == nullptr) return EFI_INVALID_PARAMETER;
    list->Items = static_cast<PopupMenuItem*>(AllocateZeroedBuffer(list->ItemCount * sizeof(PopupMenuItem)));
    if (list->Items == nullptr) return EFI_OUT_OF_RESOURCES;
    memcpy(list->Items, Request->Items, list->ItemCount * sizeof(PopupMenuItem));
  }
  control->Width = static_cast<UINT16>(WidestEntry(list));
  if (Request->TitleStringId != 0) SetPopupListTitle(list, &list->Popup.Title, Request->TitleStringId);
  if (Request->LegendStringId != 0) {
    FreePoolAndClear(&list->Popup.LegendText);
    list->Popup.LegendText = GetStringInCurrentLanguage(HandleOf(list), Request->LegendStringId, nullptr);
    UINT8 widest = 0;
    MeasureLegendText(list->Popup.LegendText, &widest);
    if (widest + 4U > control->Width) control->Width = static_cast<UINT16>(widest + 4);
  }
  FinishPopupListLayout(list);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPopupListDraw(VOID* Object) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextPopupList* list = static_cast<TextPopupList*>(Object);
  TextControl* control = ControlOf(list);
  EFI_STATUS status = TextPopupDraw(Object);
  if (status != EFI_SUCCESS) return status;

  const UINTN n = Selectable(list);
  const UINT8 attribute = control->FirstAttribute | control->SecondAttribute;
  list->ScrollBar = n > RowsLess(12);
  // Two cells on each side of the text, and one more for the bar. Entries of 20 cells make the box
  // 24 wide, or 25 with a bar, and leave 20 either way.
  const UINTN margin = list->ScrollBar ? 5 : 4;
  FollowSelection(list, n);
  if (list->ScrollBar) DrawScrollBar(list, n, attribute);

  const UINTN cells = control->Width > margin ? control->Width - margin : 0;
  const BOOLEAN menu = IsMenu(list);
  // The test against n matters for an empty list, whose window is 0 to 0 although it has no entry.
  for (UINTN i = list->FirstVisible; i <= list->LastVisible && i < n; ++i) {
    const UINTN row = control->Row + 1 + i - list->FirstVisible;
    if (menu && list->Items[i].TextStringId == 0) {
      if (list->Popup.Border) DrawSeparator(list, row);
      continue;
    }
    UINT8 itemAttribute = attribute;
    const BOOLEAN disabled = menu && list->Items[i].Kind == kPopupItemDisabled;
    if (i == list->Selected) {
      itemAttribute = disabled ? static_cast<UINT8>(control->SecondAttribute | 7) : kSelectedAttribute;
    } else if (disabled) {
      itemAttribute = static_cast<UINT8>(control->SecondAttribute | 7);
    }
    CHAR16* text = EntryText(list, i, cells);
    if (text != nullptr) DrawString(control->Column + 2, row, text, itemAttribute);
    FreePoolAndClear(&text);
  }
  MarkDirtyRows(control->Row >= 2 ? control->Row - 2 : 0, control->Row + control->Height + 3);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPopupListHandleAction(VOID* Object, TextAction* Action) {
  if (Object == nullptr || Action == nullptr) return EFI_INVALID_PARAMETER;
  if (Action->Kind != TextActionKey) return EFI_UNSUPPORTED;
  TextPopupList* list = static_cast<TextPopupList*>(Object);
  KeyEventRecord key;
  memcpy(&key, Action->Data, sizeof(key));
  const UINTN n = Selectable(list);
  // One less than the number of entry rows: a height of 15 has 13 rows and steps by 12, which
  // takes the selection from the top row to the bottom one.
  const UINTN page = ControlOf(list)->Height >= 3 ? ControlOf(list)->Height - 3 : 0;
  switch (HookKeyToAction(&key)) {
    case KeyActionUp: StepUp(list); break;
    case KeyActionDown: StepDown(list); break;
    case KeyActionPageUp:
      if (!IsMenu(list)) list->Selected = static_cast<UINT16>(list->Selected > page ? list->Selected - page : 0);
      break;
    case KeyActionPageDown:
      if (!IsMenu(list) && list->ItemCount != 0) {
        // Computed in UINTN, so it cannot wrap at 16 bits before it is limited to the last option.
        const UINTN target = list->Selected + page;
        list->Selected = static_cast<UINT16>(target < list->ItemCount ? target : list->ItemCount - 1U);
      }
      break;
    case KeyActionSelect:
      // An empty list has no index to report.
      if (n != 0) Choose(list, &list->Selected);
      break;
    case KeyActionAbort: Choose(list, nullptr); break;
    default:
      if (IsMenu(list) && list->Items != nullptr) {
        // Searches from the selection to the end, then from the top. With the same hot key on
        // items 1 and 4 and the selection at 3, item 4 is chosen.
        if (!FindHotKey(list, key, list->Selected) && list->Selected != 0) FindHotKey(list, key, 0);
      }
      break;
  }
  return EFI_SUCCESS;
}
