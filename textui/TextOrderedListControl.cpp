// TextOrderedListControl: an ordered list on a text page, reordered in its popup.
#include "textui/TextOrderedListControl.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/hooks/HookList.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "engine/values/VariableCache.h"
#include "textui/TextAction.h"
#include "textui/TextDraw.h"
#include "textui/TextPasswordControl.h"
#include "textui/TextPopupList.h"
#include "textui/TextScreen.h"

// Draws an ordered list's options in the order of the cached value and rearranges them in a popup.
// The options are read and then sorted to match the stored elements. While the popup is open,
// moves swap entries in the list's own arrays and are copied to the popup, so the list holds the
// order being edited. The popup reports its closing through a callback that sets a mark; the
// action handler then closes it and stores the packed values. The drag flag is one global shared
// by the lists, not part of a list.
UINT8 OrderedListDragging = 0;

VOID ResetOrderedListState() { OrderedListDragging = 0; }

namespace {

// In an IFR ordered list opcode the 2-byte opcode header and the 11-byte question header come
// before the container count, hence 2 + 11 = 13.
constexpr UINTN kOrderedListContainersOffset = 13;

EFI_STATUS EFIAPI OrderedListCreate(VOID** Object);
// The object has the size of a TextSelectionControl, because the selection helpers used below work
// on it directly.
const TextClass kOrderedListClass = {&TextControlMethods, &TextOrderedListControlMethods, sizeof(TextSelectionControl)};
EFI_STATUS EFIAPI OrderedListCreate(VOID** Object) { return CreateTextObject(&kOrderedListClass, Object); }

// Option values are held as UINT64, so a width of 0 or above 8, like a failed lookup, falls back
// to single bytes.
UINTN OrderedWidth(const TextSelectionControl* List) {
  UINT8 type = 0;
  UINTN width = 1;
  if (EFI_ERROR(GetOptionValueType(&List->Form.Control.Record, &type, &width)) || width == 0 || width > 8) width = 1;
  return width;
}

// Byte 1 of an IFR opcode keeps its length in the low seven bits and the scope flag in the top
// one. The length must exceed 13 for the count byte to lie inside the opcode: a length of 13 gives
// 0 containers, while 14 lets the byte be read.
UINTN OrderedContainers(const TextControl* Control) {
  const UINT8* op = Control->Record.QuestionOp;
  if (op == nullptr || (op[1] & 0x7F) <= kOrderedListContainersOffset) return 0;
  return op[kOrderedListContainersOffset];
}

// The elements of these two variables are taken as 16 bits wide whatever type the options declare.
BOOLEAN SixteenBitOrder(const TextControl* Control) {
  return Control->Record.VariableIndex == kBootOrderVariable || Control->Record.VariableIndex == kLegacyOrderVariable;
}

// Puts the options into the cached order. With no containers, no options, no memory or a failed
// read they simply keep the order they had.
VOID SortByStoredOrder(TextSelectionControl* List) {
  TextControl* control = &List->Form.Control;
  const UINTN width = SixteenBitOrder(control) ? 2 : OrderedWidth(List);
  const UINTN elements = OrderedContainers(control);
  if (elements == 0 || List->OptionCount == 0) return;
  UINT8* stored = static_cast<UINT8*>(AllocateZeroedBuffer(elements * width));
  if (stored == nullptr) return;
  if (!EFI_ERROR(GetCachedValue(control->Record.VariableIndex, GetQuestionVarOffset(control->Record.QuestionOp),
                                elements * width, stored, FALSE))) {
    SortOptionsByStoredOrder(List->OptionIds, List->OptionValues, List->OptionCount, stored, elements, width);
  }
  FreePoolAndClear(&stored);
}

EFI_STATUS EFIAPI OrderedListInitialize(VOID* Object, VOID* Record) {
  auto* list = static_cast<TextSelectionControl*>(Object);
  // The help id and the sort both need the question record and the options, so the selection's
  // part has to succeed first.
  EFI_STATUS status = SelectionInitialize(Object, Record);
  if (EFI_ERROR(status)) return status;
  list->Form.Control.Record.HelpStringId = GetIfrHelpStringId(list->Form.Control.Record.QuestionOp);
  SortByStoredOrder(list);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OrderedListDraw(VOID* Object) {
  auto* list = static_cast<TextSelectionControl*>(Object);
  TextFormControl* form = &list->Form;
  TextControl* control = &form->Control;
  // An open popup is drawn instead of the list. Going on would sort by the cached value again and
  // undo moves that are not stored yet.
  if (list->Popup != nullptr) return MethodsOf(list->Popup)->Draw(list->Popup);
  BOOLEAN grey = FALSE;
  if (!Shown(control, &grey)) return EFI_UNSUPPORTED;
  EFI_STATUS status = ReadOptions(list);
  if (EFI_ERROR(status)) return status;
  SortByStoredOrder(list);
  DrawPrompt(form, grey, FALSE);
  const UINTN column = control->Column + form->ValueColumn;
  // Two cells are kept for the brackets: a width of 40 with the value at 20 leaves 18 for the
  // text. The comparison comes first because the unsigned subtraction would wrap in a narrow
  // control.
  const UINTN cells = control->Width > form->ValueColumn + 2 ? control->Width - form->ValueColumn - 2 : 0;
  const UINT8 attribute = FieldAttribute(form, grey);
  for (UINT16 i = 0; i < list->OptionCount; i++) {
    const UINTN row = control->Row + i;
    // Without clearing the further rows, a shorter option would leave the end of a longer one
    // standing after a reorder.
    if (i != 0) ClearCells(control->Column, row, control->Width, NormalAttribute(form, FALSE));
    CHAR16* text = StringOf(list->OptionHandle, list->OptionIds[i]);
    const CHAR16* shown = text != nullptr ? text : u"";
    // The width is counted in screen cells, not characters, so the closing bracket meets the text.
    // A text of 5 cells at column 20 has its brackets at 20 and 26.
    const UINTN width = TextCellWidth(shown) > cells ? cells : TextCellWidth(shown);
    DrawString(column, row, u"[", attribute);
    DrawCut(column + 1, row, shown, cells, attribute, TRUE);
    DrawString(column + 1 + width, row, u"]", attribute);
    FreePoolAndClear(&text);
  }
  // An empty list still marks its own row, which avoids an end row above the start.
  MarkDirtyRows(control->Row, control->Row + (list->OptionCount ? list->OptionCount - 1 : 0));
  return grey ? kDrawnGreyed : EFI_SUCCESS;
}

EFI_STATUS EFIAPI OrderedListGetHeight(VOID* Object, VOID* Layout, UINT16* Height) {
  auto* list = static_cast<TextSelectionControl*>(Object);
  // Starts at 1 so that the height stays at least one row if PromptRows leaves it unset. Six
  // options beside a two-row prompt give 6.
  UINT16 promptRows = 1;
  PromptRows(Object, Layout, &promptRows);
  *Height = list->OptionCount > promptRows ? list->OptionCount : promptRows;
  return EFI_SUCCESS;
}

// Packs the current order and hands it on. The 16-bit lists are written with as many elements as
// there are options, so they get no zero padding; other lists fill every container the opcode
// declares.
VOID StoreOrder(TextSelectionControl* List) {
  TextControl* control = &List->Form.Control;
  const BOOLEAN sixteen = SixteenBitOrder(control);
  const UINTN width = sixteen ? 2 : OrderedWidth(List);
  const UINTN containers = sixteen ? List->OptionCount : OrderedContainers(control);
  if (containers == 0) return;
  UINT8* buffer = static_cast<UINT8*>(AllocateZeroedBuffer(containers * width));
  if (buffer == nullptr) return;
  PackOrderedValues(List->OptionValues, List->OptionCount, width, containers, buffer);
  StoreThroughCallback(control, buffer, static_cast<UINT32>(containers * width));
  if ((control->Record.Flags & kControlFlagCallback) != 0) {
    RunQuestionCallback(&control->Record, control->Record.QuestionId, kCallbackSelectChange);
  }
  FreePoolAndClear(&buffer);
}

// Swaps the current option with its neighbour; the open popup follows.
BOOLEAN MoveOrderedItem(TextSelectionControl* List, BOOLEAN Up) {
  const UINT16 at = List->Current;
  // Moves stop at both ends and do not wrap round.
  if (Up ? at == 0 : at + 1 >= List->OptionCount) return FALSE;
  const UINT16 other = static_cast<UINT16>(Up ? at - 1 : at + 1);
  const UINT16 id = List->OptionIds[at];
  const UINT64 value = List->OptionValues[at];
  List->OptionIds[at] = List->OptionIds[other];
  List->OptionValues[at] = List->OptionValues[other];
  List->OptionIds[other] = id;
  List->OptionValues[other] = value;
  // The current index travels with the item, so repeated moves carry the same one. With A B C and
  // index 1, a move up gives B A C and index 0.
  List->Current = other;
  // The copy needs equal counts, as it writes OptionCount ids into the popup's own array.
  if (List->Popup != nullptr && List->Popup->OptionIds != nullptr && List->Popup->ItemCount == List->OptionCount) {
    memcpy(List->Popup->OptionIds, List->OptionIds, List->OptionCount * sizeof(UINT16));
    List->Popup->Selected = other;
    MethodsOf(List->Popup)->Draw(List->Popup);
  }
  return TRUE;
}

// Only marks the closing. The action handler closes the popup after the popup's own HandleAction
// has returned, so it is not freed while its code may still be running. Without a chosen item the
// current index stays as it was.
VOID EFIAPI OrderedListPopupClosed(VOID* Context, VOID* Popup, VOID* Chosen) {
  auto* list = static_cast<TextSelectionControl*>(Context);
  list->PopupClosed = 1;
  if (Chosen != nullptr) memcpy(&list->Current, Chosen, sizeof(list->Current));
}

// The right and bottom edges are exclusive: a left edge of 10 with a width of 5 covers columns 10
// to 14.
BOOLEAN InsideCells(const ClickRecord& Click, UINT32 Left, UINT32 Top, UINT32 Width, UINT32 Height) {
  return Click.Column >= Left && Click.Column < Left + Width && Click.Row >= Top && Click.Row < Top + Height;
}

// A click inside the open list (its frame rows included) that is not Enter: the held kind on the
// chosen item's row starts a drag, and while dragging the item follows clicks above or below it
// (the + and - moves); any other click ends the drag. KeyActionNone when the list is left alone.
UINT32 DragAction(TextSelectionControl* List, const ClickRecord& Click, UINT32 Code) {
  const TextControl& box = List->Popup->Popup.Control;
  const UINT32 top = box.Row;
  // A top of 0 is refused because top - 1 would wrap. With a top of 5 and a height of 4, rows 4 to
  // 9 count as inside.
  if (top == 0 || !InsideCells(Click, box.Column, top - 1, box.Width, box.Height + 2u)) return KeyActionNone;
  if (Code == KeyActionSelect) return KeyActionNone;
  if (Code != KeyActionClickKind6) {
    OrderedListDragging = 0;
    return KeyActionNone;
  }
  // The first visible item is taken to lie one row below top. With top 5, item 3 selected and item
  // 1 first visible, the chosen row is 5 + 3 - 1 + 1 = 8.
  const UINT32 chosen = top + List->Popup->Selected - List->Popup->FirstVisible + 1;
  // The first held click only starts the drag; moves begin with the next one.
  if (!OrderedListDragging) {
    if (Click.Row == chosen) OrderedListDragging = 1;
    return KeyActionNone;
  }
  // Each click yields a single step, so an item dragged over several rows catches up click by
  // click.
  if (Click.Row < chosen) return KeyActionPlus;
  if (Click.Row > chosen) return KeyActionMinus;
  return KeyActionNone;
}

EFI_STATUS EFIAPI OrderedListHandleAction(VOID* Object, TextAction* Action) {
  auto* list = static_cast<TextSelectionControl*>(Object);
  TextControl* control = &list->Form.Control;
  if (Action->Kind == TextActionTicks) {
    // No refresh runs under an open popup, which leaves the order being edited alone.
    if (list->Popup != nullptr) return EFI_UNSUPPORTED;
    return TickRefresh(&list->Form, TRUE);
  }
  if ((control->Record.Flags & kControlFlagReadOnly) != 0 || !control->Focused) return EFI_UNSUPPORTED;
  KeyEventRecord key;
  UINT32 code = KeyActionOf(Action, &key);
  if (Action->Kind == TextActionClick) {
    ClickRecord click;
    memcpy(&click, Action->Data, sizeof(click));
    const UINT32 clicked = HookClickToAction(&click);
    if (InsideCells(click, control->Column, control->Row, control->Width, control->Height ? control->Height : 1u))
      code = clicked;
    if (list->Popup != nullptr) {
      const UINT32 dragged = DragAction(list, click, clicked);
      // A click that neither drags nor selects is used up here, so the popup does not see it.
      if (dragged == KeyActionNone && clicked != KeyActionSelect) {
        Action->Methods->ClearAction(Action);
        return EFI_SUCCESS;
      }
      code = dragged != KeyActionNone ? dragged : clicked;
    }
  }
  if (list->Popup != nullptr) {
    // Moves are handled before the popup gets the action, as the swap has to happen in the list's
    // arrays first.
    if (code == KeyActionPlus || code == KeyActionMinus) {
      MoveOrderedItem(list, code == KeyActionPlus);
      return EFI_SUCCESS;
    }
    EFI_STATUS status = MethodsOf(list->Popup)->HandleAction(list->Popup, Action);
    // Follows the popup's highlight so that the next move takes the highlighted item. After
    // closing, the callback has already settled the index.
    if (list->Popup != nullptr && !list->PopupClosed) list->Current = list->Popup->Selected;
    if (list->PopupClosed) {
      // The new order sits in the list's arrays, so storing it does not need the popup any more.
      ClosePopup(list);
      StoreOrder(list);
    }
    return status;
  }
  if (code != KeyActionSelect) return EFI_UNSUPPORTED;
  VOID* popup = nullptr;
  // If the popup can't be made, the key still counts as handled and the list stays closed.
  if (EFI_ERROR(TextPopupListMethods.Base.Create(&popup))) return EFI_SUCCESS;
  if (EFI_ERROR(MethodsOf(popup)->Initialize(popup, &control->Record))) {
    MethodsOf(popup)->Destroy(popup, TRUE);
    return EFI_SUCCESS;
  }
  auto* shown = static_cast<TextPopupList*>(popup);
  // Replaces the popup's own ids with the sorted ones; otherwise its rows and the list's indexes
  // could name different options.
  if (shown->OptionIds != nullptr && shown->ItemCount == list->OptionCount) {
    memcpy(shown->OptionIds, list->OptionIds, list->OptionCount * sizeof(UINT16));
  }
  if (list->Current >= list->OptionCount) list->Current = 0;
  shown->Selected = list->Current;
  // The list itself is the callback's context, so it must outlive the popup.
  MethodsOf(popup)->SetCallback(popup, list, OrderedListPopupClosed, nullptr);
  list->Popup = shown;
  control->Modified = 1;
  MethodsOf(popup)->Draw(popup);
  return EFI_SUCCESS;
}

}  // namespace

// The entries are positional and must follow the field order of ControlMethods. The borrowed focus
// method only changes the focus flag, so losing the focus stores nothing.
const ControlMethods TextOrderedListControlMethods = {
    OrderedListCreate,        SelectionDestroy,         OrderedListInitialize,       OrderedListDraw,
    OrderedListHandleAction,  TextControlSetCallback,   TextPasswordControlSetFocus, TextControlSetPosition,
    TextControlSetDimensions, TextControlSetAttributes, OrderedListGetHeight,
};

VOID SortOptionsByStoredOrder(UINT16* Ids, UINT64* Values, UINTN Count, const UINT8* Stored, UINTN Elements,
                              UINTN Width) {
  if (Ids == nullptr || Values == nullptr || Stored == nullptr || Width == 0 || Width > 8) return;
  // Shifting a 64-bit value by 64 is undefined, so width 8 gets its mask separately. Width 2 gives
  // 0xFFFF.
  const UINT64 mask = Width >= 8 ? ~0ULL : ((1ULL << (8 * Width)) - 1);
  for (UINTN i = 0; i + 1 < Count && i < Elements; i++) {
    UINT64 element = 0;
    memcpy(&element, Stored + i * Width, Width);
    // The search starts behind position i, so options already placed are not moved again. Values 1
    // 2 3 with stored 3 1 2 become 3 2 1 after the first pass and 3 1 2 after the second.
    for (UINTN j = i + 1; j < Count; j++) {
      if ((Values[j] & mask) != element) continue;
      const UINT16 id = Ids[i];
      const UINT64 value = Values[i];
      Ids[i] = Ids[j];
      Values[i] = Values[j];
      Ids[j] = id;
      Values[j] = value;
      break;
    }
  }
}

VOID PackOrderedValues(const UINT64* Values, UINTN Count, UINTN Width, UINTN Containers, UINT8* Buffer) {
  if (Buffer == nullptr || Width == 0 || Width > 8) return;
  memset(Buffer, 0, Containers * Width);
  // Copies the low bytes of each value, which relies on little-endian order. Values 3 and 1 with
  // width 2 and 4 containers give 03 00 01 00 and four zero bytes.
  for (UINTN i = 0; i < Count && i < Containers; i++) memcpy(Buffer + i * Width, &Values[i], Width);
}
