// The form controls of the text pages.
#include "textui/TextFormControl.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/hooks/HookList.h"
#include "engine/model/Conditions.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "engine/values/VariableCache.h"
#include "textui/TextDraw.h"
#include "textui/TextFrontEndStubs.h"
#include "textui/TextMessageBox.h"
#include "textui/TextPasswordControl.h"
#include "textui/TextPopupList.h"
#include "textui/TextScreen.h"

UINT8 OrderedListDragging = 0;

VOID ResetOrderedListState() { OrderedListDragging = 0; }

namespace {

constexpr UINT8 kBootOrderVariable = 7;
constexpr UINT8 kLegacyOrderVariable = 8;
constexpr UINT8 kDriverOrderVariable = 23;
constexpr UINTN kOrderedListContainersOffset = 13;

// After a driver callback the page may have been rebuilt: the control that stands for the same
// question now, or null when it is gone.
TextControl* ControlAfterCallback(TextControl* Control) {
  if (FindPageControlHook == nullptr) return Control;
  return FindPageControlHook(Control->Record.ControlType & kControlTypeMask, Control->Record.HiiHandle,
                             Control->Record.QuestionId);
}

}  // namespace

namespace {

// ---- selection -----------------------------------------------------------------------------------

EFI_STATUS EFIAPI SelectionCreate(VOID** Object);
const TextClass kSelectionClass = {&TextControlMethods, &TextSelectionControlMethods, sizeof(TextSelectionControl)};
EFI_STATUS EFIAPI SelectionCreate(VOID** Object) { return CreateTextObject(&kSelectionClass, Object); }
EFI_STATUS EFIAPI OrderedListCreate(VOID** Object);
const TextClass kOrderedListClass = {&TextControlMethods, &TextOrderedListControlMethods, sizeof(TextSelectionControl)};
EFI_STATUS EFIAPI OrderedListCreate(VOID** Object) { return CreateTextObject(&kOrderedListClass, Object); }

VOID ClosePopup(TextSelectionControl* Selection) {
  if (Selection->Popup != nullptr) MethodsOf(Selection->Popup)->Destroy(Selection->Popup, TRUE);
  Selection->Popup = nullptr;
  Selection->PopupClosed = 0;
  Selection->Form.Control.Modified = 0;
}

EFI_STATUS EFIAPI SelectionDestroy(VOID* Object, UINT8 FreeObject) {
  auto* selection = static_cast<TextSelectionControl*>(Object);
  ClosePopup(selection);
  TextControlDestroy(Object, FALSE);
  if (FreeObject) {
    FreePoolAndClear(&selection->OptionIds);
    FreePoolAndClear(&selection->OptionValues);
    FreePoolAndClear(&Object);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadOptions(TextSelectionControl* Selection) {
  EFI_HII_HANDLE handle = nullptr;
  UINTN count = 0;
  BOOLEAN callback = FALSE;
  EFI_QUESTION_ID question = 0;
  EFI_STATUS status = GetControlOptions(&Selection->Form.Control.Record, &handle, &Selection->OptionIds,
                                        &Selection->OptionValues, &count, &callback, &question);
  if (EFI_ERROR(status)) {
    Selection->OptionCount = 0;
    return status;
  }
  Selection->OptionHandle = reinterpret_cast<UINT64>(handle);
  Selection->OptionCount = static_cast<UINT16>(count);
  if (Selection->Current >= Selection->OptionCount) Selection->Current = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SelectionInitialize(VOID* Object, VOID* Record) {
  auto* selection = static_cast<TextSelectionControl*>(Object);
  EFI_STATUS status = InitializeForm(&selection->Form, Record);
  if (EFI_ERROR(status)) return status;
  status = ReadOptions(selection);
  if (EFI_ERROR(status)) return status;
  const SetupControlRecord& record = selection->Form.Control.Record;
  if ((record.Flags & kControlFlagCallback) != 0) {
    selection->QuestionCallback = TRUE;
    selection->CallbackQuestionId = record.QuestionId;
  }
  return EFI_SUCCESS;
}

UINTN StoredWidth(const TextControl* Control) { return GetQuestionStorageWidth(Control->Record.QuestionOp); }

// The current option from the stored value; a value that matches no option is repaired to the
// question's standard default when that is an option, else to the smallest option value. The
// whole storage width is compared and written.
VOID SyncSelectionFromValue(TextSelectionControl* Selection, BOOLEAN Repair) {
  TextControl* control = &Selection->Form.Control;
  Selection->Current = 0;
  UINTN width = StoredWidth(control);
  if (width > sizeof(UINT64)) width = sizeof(UINT64);
  if (width == 0 || Selection->OptionCount == 0) return;
  const UINT32 variable = control->Record.VariableIndex;
  const UINT16 offset = GetQuestionVarOffset(control->Record.QuestionOp);
  UINT64 value = 0;
  if (EFI_ERROR(GetCachedValue(variable, offset, width, &value, FALSE))) return;
  const UINT64 mask = width >= 8 ? ~0ULL : ((1ULL << (8 * width)) - 1);
  for (UINT16 i = 0; i < Selection->OptionCount; i++) {
    if ((Selection->OptionValues[i] & mask) == value) {
      Selection->Current = i;
      return;
    }
  }
  if (!Repair || variable == kBootOrderVariable || variable == kDriverOrderVariable) return;
  UINT64 fallback = 0;
  BOOLEAN found = FALSE;
  if (!EFI_ERROR(GetCachedValue(variable, offset, width, &fallback, TRUE))) {
    for (UINT16 i = 0; i < Selection->OptionCount && !found; i++) {
      if ((Selection->OptionValues[i] & mask) == fallback) {
        Selection->Current = i;
        found = TRUE;
      }
    }
  }
  if (!found) {
    for (UINT16 i = 1; i < Selection->OptionCount; i++) {
      if (Selection->OptionValues[i] < Selection->OptionValues[Selection->Current]) Selection->Current = i;
    }
  }
  const UINT64 repaired = Selection->OptionValues[Selection->Current] & mask;
  SetCachedValue(variable, offset, width, &repaired);
}

EFI_STATUS EFIAPI SelectionDraw(VOID* Object) {
  auto* selection = static_cast<TextSelectionControl*>(Object);
  TextFormControl* form = &selection->Form;
  TextControl* control = &form->Control;
  if (selection->Popup != nullptr) return MethodsOf(selection->Popup)->Draw(selection->Popup);
  BOOLEAN grey = FALSE;
  if (!Shown(control, &grey)) return EFI_UNSUPPORTED;
  EFI_STATUS status = ReadOptions(selection);
  if (EFI_ERROR(status)) return status;
  SyncSelectionFromValue(selection, TRUE);
  DrawPrompt(form, grey, FALSE);
  CHAR16* option = selection->OptionCount != 0
                       ? StringOf(selection->OptionHandle, selection->OptionIds[selection->Current])
                       : nullptr;
  const CHAR16* text = option != nullptr ? option : u"";
  const UINTN length = WideStringLength(text);
  const UINTN cells = control->Width > form->ValueColumn + 2 ? control->Width - form->ValueColumn - 2 : 0;
  const UINTN column = control->Column + form->ValueColumn;
  const UINT8 attribute = FieldAttribute(form, grey);
  CHAR16* bracketed = static_cast<CHAR16*>(AllocateZeroedBuffer((length + 3) * sizeof(CHAR16)));
  if (bracketed != nullptr) {
    DrawString(column, control->Row, u"[", attribute);
    DrawCut(column + 1, control->Row, text, cells, attribute, TRUE);
    const UINTN shown = TextCellWidth(text) > cells ? cells : TextCellWidth(text);
    DrawString(column + 1 + shown, control->Row, u"]", attribute);
  }
  FreePoolAndClear(&bracketed);
  FreePoolAndClear(&option);
  MarkDirtyRows(control->Row, control->Row);
  return grey ? 3 : EFI_SUCCESS;
}

VOID EFIAPI SelectionPopupClosed(VOID* Context, VOID* Popup, VOID* Chosen) {
  auto* selection = static_cast<TextSelectionControl*>(Context);
  selection->PopupClosed = 1;
  if (Chosen != nullptr) {
    selection->Chosen = 1;
    memcpy(&selection->ChosenIndex, Chosen, sizeof(selection->ChosenIndex));
  }
}

// Stores the current option's value; TRUE while the control still exists afterwards.
BOOLEAN StoreSelection(TextSelectionControl* Selection) {
  TextControl* control = &Selection->Form.Control;
  if (Selection->OptionCount == 0) return TRUE;
  UINT64 value = Selection->OptionValues[Selection->Current];
  UINTN width = StoredWidth(control);
  if (width > sizeof(value)) width = sizeof(value);
  StoreThroughCallback(control, &value, static_cast<UINT32>(width));
  if (Selection->QuestionCallback) {
    RunQuestionCallback(&control->Record, Selection->CallbackQuestionId, kCallbackSelectChange);
    return ControlAfterCallback(control) != nullptr;
  }
  return TRUE;
}

BOOLEAN IsOrderVariable(UINT32 Variable) {
  return Variable == kBootOrderVariable || Variable == kLegacyOrderVariable || Variable == kDriverOrderVariable;
}

EFI_STATUS OpenPopup(TextSelectionControl* Selection) {
  VOID* popup = nullptr;
  if (EFI_ERROR(TextPopupListMethods.Base.Create(&popup))) return EFI_SUCCESS;
  TextControl* control = &Selection->Form.Control;
  if (EFI_ERROR(MethodsOf(popup)->Initialize(popup, &control->Record))) {
    MethodsOf(popup)->Destroy(popup, TRUE);
    return EFI_SUCCESS;
  }
  auto* list = static_cast<TextPopupList*>(popup);
  if (list->Popup.Control.Width > ScreenColumns - 5) {
    MethodsOf(popup)->SetDimensions(popup, static_cast<UINT16>(ScreenColumns - 5), list->Popup.Control.Height);
  }
  list->Selected = Selection->Current < list->ItemCount ? Selection->Current : 0;
  MethodsOf(popup)->SetCallback(popup, Selection, SelectionPopupClosed, nullptr);
  Selection->Popup = list;
  Selection->Chosen = 0;
  control->Modified = 1;
  MethodsOf(popup)->Draw(popup);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SelectionHandleAction(VOID* Object, TextAction* Action) {
  auto* selection = static_cast<TextSelectionControl*>(Object);
  TextControl* control = &selection->Form.Control;
  if (Action->Kind == TextActionTicks) {
    if (selection->Popup != nullptr) return EFI_UNSUPPORTED;
    return TickRefresh(&selection->Form, TRUE);
  }
  if ((control->Record.Flags & kControlFlagReadOnly) != 0 || !control->Focused) return EFI_UNSUPPORTED;
  if (selection->Popup != nullptr) {
    EFI_STATUS status = MethodsOf(selection->Popup)->HandleAction(selection->Popup, Action);
    if (!selection->PopupClosed) return status;
    const BOOLEAN changed = selection->Chosen && selection->ChosenIndex != selection->Current &&
                            selection->ChosenIndex < selection->OptionCount;
    selection->Chosen = 0;
    ClosePopup(selection);
    if (changed) {
      selection->Current = selection->ChosenIndex;
      StoreSelection(selection);
    }
    return status;
  }
  KeyEventRecord key;
  const UINT32 code = KeyActionOf(Action, &key);
  if (code == KeyActionSelect) return OpenPopup(selection);
  if (code != KeyActionPlus && code != KeyActionMinus) return EFI_UNSUPPORTED;
  // Moving entries of the boot, driver and legacy orders is the boot manager's, not a step.
  if (IsOrderVariable(control->Record.VariableIndex) || selection->OptionCount == 0) return EFI_UNSUPPORTED;
  if (code == KeyActionPlus) {
    selection->Current =
        static_cast<UINT16>(selection->Current + 1 < selection->OptionCount ? selection->Current + 1 : 0);
  } else {
    selection->Current =
        static_cast<UINT16>(selection->Current > 0 ? selection->Current - 1 : selection->OptionCount - 1);
  }
  StoreSelection(selection);
  return EFI_SUCCESS;
}

// ---- ordered list --------------------------------------------------------------------------------

UINTN OrderedWidth(const TextSelectionControl* List) {
  UINT8 type = 0;
  UINTN width = 1;
  if (EFI_ERROR(GetOptionValueType(&List->Form.Control.Record, &type, &width)) || width == 0 || width > 8) width = 1;
  return width;
}

UINTN OrderedContainers(const TextControl* Control) {
  const UINT8* op = Control->Record.QuestionOp;
  if (op == nullptr || (op[1] & 0x7F) <= kOrderedListContainersOffset) return 0;
  return op[kOrderedListContainersOffset];
}

BOOLEAN SixteenBitOrder(const TextControl* Control) {
  return Control->Record.VariableIndex == kBootOrderVariable || Control->Record.VariableIndex == kLegacyOrderVariable;
}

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
  if (list->Popup != nullptr) return MethodsOf(list->Popup)->Draw(list->Popup);
  BOOLEAN grey = FALSE;
  if (!Shown(control, &grey)) return EFI_UNSUPPORTED;
  EFI_STATUS status = ReadOptions(list);
  if (EFI_ERROR(status)) return status;
  SortByStoredOrder(list);
  DrawPrompt(form, grey, FALSE);
  const UINTN column = control->Column + form->ValueColumn;
  const UINTN cells = control->Width > form->ValueColumn + 2 ? control->Width - form->ValueColumn - 2 : 0;
  const UINT8 attribute = FieldAttribute(form, grey);
  for (UINT16 i = 0; i < list->OptionCount; i++) {
    const UINTN row = control->Row + i;
    if (i != 0) ClearCells(control->Column, row, control->Width, NormalAttribute(form, FALSE));
    CHAR16* text = StringOf(list->OptionHandle, list->OptionIds[i]);
    const CHAR16* shown = text != nullptr ? text : u"";
    const UINTN width = TextCellWidth(shown) > cells ? cells : TextCellWidth(shown);
    DrawString(column, row, u"[", attribute);
    DrawCut(column + 1, row, shown, cells, attribute, TRUE);
    DrawString(column + 1 + width, row, u"]", attribute);
    FreePoolAndClear(&text);
  }
  MarkDirtyRows(control->Row, control->Row + (list->OptionCount ? list->OptionCount - 1 : 0));
  return grey ? 3 : EFI_SUCCESS;
}

EFI_STATUS EFIAPI OrderedListGetHeight(VOID* Object, VOID* Layout, UINT16* Height) {
  auto* list = static_cast<TextSelectionControl*>(Object);
  UINT16 promptRows = 1;
  PromptRows(Object, Layout, &promptRows);
  *Height = list->OptionCount > promptRows ? list->OptionCount : promptRows;
  return EFI_SUCCESS;
}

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
  if (Up ? at == 0 : at + 1 >= List->OptionCount) return FALSE;
  const UINT16 other = static_cast<UINT16>(Up ? at - 1 : at + 1);
  const UINT16 id = List->OptionIds[at];
  const UINT64 value = List->OptionValues[at];
  List->OptionIds[at] = List->OptionIds[other];
  List->OptionValues[at] = List->OptionValues[other];
  List->OptionIds[other] = id;
  List->OptionValues[other] = value;
  List->Current = other;
  if (List->Popup != nullptr && List->Popup->OptionIds != nullptr && List->Popup->ItemCount == List->OptionCount) {
    memcpy(List->Popup->OptionIds, List->OptionIds, List->OptionCount * sizeof(UINT16));
    List->Popup->Selected = other;
    MethodsOf(List->Popup)->Draw(List->Popup);
  }
  return TRUE;
}

VOID EFIAPI OrderedListPopupClosed(VOID* Context, VOID* Popup, VOID* Chosen) {
  auto* list = static_cast<TextSelectionControl*>(Context);
  list->PopupClosed = 1;
  if (Chosen != nullptr) memcpy(&list->Current, Chosen, sizeof(list->Current));
}

BOOLEAN InsideCells(const ClickRecord& Click, UINT32 Left, UINT32 Top, UINT32 Width, UINT32 Height) {
  return Click.Column >= Left && Click.Column < Left + Width && Click.Row >= Top && Click.Row < Top + Height;
}

// A click inside the open list (its frame rows included) that is not Enter: the held kind on the
// chosen item's row starts a drag, and while dragging the item follows clicks above or below it
// (the + and - moves); any other click ends the drag. KeyActionNone when the list is left alone.
UINT32 DragAction(TextSelectionControl* List, const ClickRecord& Click, UINT32 Code) {
  const TextControl& box = List->Popup->Popup.Control;
  const UINT32 top = box.Row;
  if (top == 0 || !InsideCells(Click, box.Column, top - 1, box.Width, box.Height + 2u)) return KeyActionNone;
  if (Code == KeyActionSelect) return KeyActionNone;
  if (Code != KeyActionClickKind6) {
    OrderedListDragging = 0;
    return KeyActionNone;
  }
  const UINT32 chosen = top + List->Popup->Selected - List->Popup->FirstVisible + 1;
  if (!OrderedListDragging) {
    if (Click.Row == chosen) OrderedListDragging = 1;
    return KeyActionNone;
  }
  if (Click.Row < chosen) return KeyActionPlus;
  if (Click.Row > chosen) return KeyActionMinus;
  return KeyActionNone;
}

EFI_STATUS EFIAPI OrderedListHandleAction(VOID* Object, TextAction* Action) {
  auto* list = static_cast<TextSelectionControl*>(Object);
  TextControl* control = &list->Form.Control;
  if (Action->Kind == TextActionTicks) {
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
      if (dragged == KeyActionNone && clicked != KeyActionSelect) {
        Action->Methods->ClearAction(Action);
        return EFI_SUCCESS;
      }
      code = dragged != KeyActionNone ? dragged : clicked;
    }
  }
  if (list->Popup != nullptr) {
    if (code == KeyActionPlus || code == KeyActionMinus) {
      MoveOrderedItem(list, code == KeyActionPlus);
      return EFI_SUCCESS;
    }
    EFI_STATUS status = MethodsOf(list->Popup)->HandleAction(list->Popup, Action);
    if (list->Popup != nullptr && !list->PopupClosed) list->Current = list->Popup->Selected;
    if (list->PopupClosed) {
      ClosePopup(list);
      StoreOrder(list);
    }
    return status;
  }
  if (code != KeyActionSelect) return EFI_UNSUPPORTED;
  VOID* popup = nullptr;
  if (EFI_ERROR(TextPopupListMethods.Base.Create(&popup))) return EFI_SUCCESS;
  if (EFI_ERROR(MethodsOf(popup)->Initialize(popup, &control->Record))) {
    MethodsOf(popup)->Destroy(popup, TRUE);
    return EFI_SUCCESS;
  }
  auto* shown = static_cast<TextPopupList*>(popup);
  if (shown->OptionIds != nullptr && shown->ItemCount == list->OptionCount) {
    memcpy(shown->OptionIds, list->OptionIds, list->OptionCount * sizeof(UINT16));
  }
  if (list->Current >= list->OptionCount) list->Current = 0;
  shown->Selected = list->Current;
  MethodsOf(popup)->SetCallback(popup, list, OrderedListPopupClosed, nullptr);
  list->Popup = shown;
  control->Modified = 1;
  MethodsOf(popup)->Draw(popup);
  return EFI_SUCCESS;
}

}  // namespace

const ControlMethods TextSelectionControlMethods = {
    SelectionCreate,
    SelectionDestroy,
    SelectionInitialize,
    SelectionDraw,
    SelectionHandleAction,
    TextControlSetCallback,
    TextPasswordControlSetFocus,
    TextControlSetPosition,
    TextControlSetDimensions,
    TextControlSetAttributes,
    PromptRows,
};
const ControlMethods TextOrderedListControlMethods = {
    OrderedListCreate,        SelectionDestroy,         OrderedListInitialize,       OrderedListDraw,
    OrderedListHandleAction,  TextControlSetCallback,   TextPasswordControlSetFocus, TextControlSetPosition,
    TextControlSetDimensions, TextControlSetAttributes, OrderedListGetHeight,
};

VOID SortOptionsByStoredOrder(UINT16* Ids, UINT64* Values, UINTN Count, const UINT8* Stored, UINTN Elements,
                              UINTN Width) {
  if (Ids == nullptr || Values == nullptr || Stored == nullptr || Width == 0 || Width > 8) return;
  const UINT64 mask = Width >= 8 ? ~0ULL : ((1ULL << (8 * Width)) - 1);
  for (UINTN i = 0; i + 1 < Count && i < Elements; i++) {
    UINT64 element = 0;
    memcpy(&element, Stored + i * Width, Width);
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
  for (UINTN i = 0; i < Count && i < Containers; i++) memcpy(Buffer + i * Width, &Values[i], Width);
}
