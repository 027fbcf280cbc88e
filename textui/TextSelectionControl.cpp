// TextSelectionControl: a one-of or checkbox question on a text page.
#include "textui/TextSelectionControl.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "engine/values/OrderVariables.h"
#include "engine/values/VariableCache.h"
#include "textui/TextAction.h"
#include "textui/TextDraw.h"
#include "textui/TextPasswordControl.h"
#include "textui/TextPopupList.h"
#include "textui/TextScreen.h"

// Shows a question whose value is one of a list of options, and stores a new choice as soon as it
// is made. The value cache decides what is current: each draw without a popup reads the options
// again and derives Current from the cached value. Select opens a popup list, which then receives
// the drawing and the key actions. Its close callback only sets flags; SelectionHandleAction reads
// them once the popup's handler has returned, destroys the popup through ClosePopup and stores the
// choice. Plus and minus store without a popup, either the neighbouring option or, on an order
// variable, the neighbouring entry.
VOID ClosePopup(TextSelectionControl* Selection) {
  if (Selection->Popup != nullptr) MethodsOf(Selection->Popup)->Destroy(Selection->Popup, TRUE);
  Selection->Popup = nullptr;
  Selection->PopupClosed = 0;
  Selection->Form.Control.Modified = 0;
}

EFI_STATUS EFIAPI SelectionDestroy(VOID* Object, UINT8 FreeObject) {
  auto* selection = static_cast<TextSelectionControl*>(Object);
  ClosePopup(selection);
  // FALSE keeps the control's memory, which is still needed to reach the option arrays. Without
  // FreeObject those arrays stay allocated.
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
  // The callback flag and question id returned here are dropped; SelectionInitialize takes both
  // from the record.
  BOOLEAN callback = FALSE;
  EFI_QUESTION_ID question = 0;
  EFI_STATUS status = GetControlOptions(&Selection->Form.Control.Record, &handle, &Selection->OptionIds,
                                        &Selection->OptionValues, &count, &callback, &question);
  if (EFI_ERROR(status)) {
    // A count of 0 keeps the other methods from indexing the option arrays after a failed read.
    Selection->OptionCount = 0;
    return status;
  }
  Selection->OptionHandle = reinterpret_cast<UINT64>(handle);
  Selection->OptionCount = static_cast<UINT16>(count);
  // With no options Current is 0 too, which is then not a valid index, so users test OptionCount
  // first.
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
  // The id is kept in the control, so StoreSelection passes the one seen at initialisation.
  if ((record.Flags & kControlFlagCallback) != 0) {
    selection->QuestionCallback = TRUE;
    selection->CallbackQuestionId = record.QuestionId;
  }
  return EFI_SUCCESS;
}

namespace {

EFI_STATUS EFIAPI SelectionCreate(VOID** Object);
const TextClass kSelectionClass = {&TextControlMethods, &TextSelectionControlMethods, sizeof(TextSelectionControl)};
EFI_STATUS EFIAPI SelectionCreate(VOID** Object) { return CreateTextObject(&kSelectionClass, Object); }

// After a driver callback the page may have been rebuilt: the control that stands for the same
// question now, or null when it is gone.
TextControl* ControlAfterCallback(TextControl* Control) {
  // Without a hook nothing can look the control up, and it is taken to be still there.
  if (FindPageControlHook == nullptr) return Control;
  return FindPageControlHook(Control->Record.ControlType & kControlTypeMask, Control->Record.HiiHandle,
                             Control->Record.QuestionId);
}

// In bytes and not limited; callers cut it to the 8 bytes of their value.
UINTN StoredWidth(const TextControl* Control) { return GetQuestionStorageWidth(Control->Record.QuestionOp); }

// The current option from the stored value; a value that matches no option is repaired to the
// question's standard default when that is an option, else to the smallest option value. The
// whole storage width is compared and written.
VOID SyncSelectionFromValue(TextSelectionControl* Selection, BOOLEAN Repair) {
  TextControl* control = &Selection->Form.Control;
  // Set first, so that each early return below leaves option 0 as the current one.
  Selection->Current = 0;
  UINTN width = StoredWidth(control);
  if (width > sizeof(UINT64)) width = sizeof(UINT64);
  if (width == 0 || Selection->OptionCount == 0) return;
  const UINT32 variable = control->Record.VariableIndex;
  const UINT16 offset = GetQuestionVarOffset(control->Record.QuestionOp);
  UINT64 value = 0;
  if (EFI_ERROR(GetCachedValue(variable, offset, width, &value, FALSE))) return;
  // One byte gives 0xFF, two give 0xFFFF. Eight bytes are handled apart because shifting a 64-bit
  // value by 64 is undefined.
  const UINT64 mask = width >= 8 ? ~0ULL : ((1ULL << (8 * width)) - 1);
  for (UINT16 i = 0; i < Selection->OptionCount; i++) {
    // Option values are 64 bits wide whatever the storage is: in a one-byte question an option
    // value of 0x0101 matches a stored 0x01.
    if ((Selection->OptionValues[i] & mask) == value) {
      Selection->Current = i;
      return;
    }
  }
  // An unmatched position of the boot or driver order is shown as option 0, but its stored entry
  // is left alone.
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
  // Current is still 0 and serves as the first candidate. Values 3, 1, 2 move it to index 1, and 1
  // is what gets stored.
  if (!found) {
    for (UINT16 i = 1; i < Selection->OptionCount; i++) {
      if (Selection->OptionValues[i] < Selection->OptionValues[Selection->Current]) Selection->Current = i;
    }
  }
  const UINT64 repaired = Selection->OptionValues[Selection->Current] & mask;
  // SelectionDraw asks for the repair, so merely drawing the question can change the cached value.
  SetCachedValue(variable, offset, width, &repaired);
}

EFI_STATUS EFIAPI SelectionDraw(VOID* Object) {
  auto* selection = static_cast<TextSelectionControl*>(Object);
  TextFormControl* form = &selection->Form;
  TextControl* control = &form->Control;
  // While the popup is open it does all the drawing, and the options and Current stay as they were
  // when it opened.
  if (selection->Popup != nullptr) return MethodsOf(selection->Popup)->Draw(selection->Popup);
  BOOLEAN grey = FALSE;
  if (!Shown(control, &grey)) return EFI_UNSUPPORTED;
  // The options come before the sync, which searches OptionValues up to OptionCount.
  EFI_STATUS status = ReadOptions(selection);
  if (EFI_ERROR(status)) return status;
  SyncSelectionFromValue(selection, TRUE);
  DrawPrompt(form, grey, FALSE);
  CHAR16* option = selection->OptionCount != 0
                       ? StringOf(selection->OptionHandle, selection->OptionIds[selection->Current])
                       : nullptr;
  const CHAR16* text = option != nullptr ? option : u"";
  const UINTN length = WideStringLength(text);
  // Two cells are kept for the brackets: a width of 40 with the value at 24 leaves 14 for the
  // text. A control too narrow for them gets 0 instead of a wrapped subtraction.
  const UINTN cells = control->Width > form->ValueColumn + 2 ? control->Width - form->ValueColumn - 2 : 0;
  const UINTN column = control->Column + form->ValueColumn;
  const UINT8 attribute = FieldAttribute(form, grey);
  CHAR16* bracketed = static_cast<CHAR16*>(AllocateZeroedBuffer((length + 3) * sizeof(CHAR16)));
  if (bracketed != nullptr) {
    DrawString(column, control->Row, u"[", attribute);
    DrawCut(column + 1, control->Row, text, cells, attribute, TRUE);
    // The closing bracket follows the text and not the field's edge: 5 cells of text put it 6
    // cells after the opening one.
    const UINTN shown = TextCellWidth(text) > cells ? cells : TextCellWidth(text);
    DrawString(column + 1 + shown, control->Row, u"]", attribute);
  }
  FreePoolAndClear(&bracketed);
  FreePoolAndClear(&option);
  MarkDirtyRows(control->Row, control->Row);
  return grey ? kDrawnGreyed : EFI_SUCCESS;
}

// Runs while the popup is still handling an action, so it only records the result and leaves the
// destruction to SelectionHandleAction. A null Chosen means that the list was closed without a
// choice.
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
  // A 64-bit copy of which only the low bytes, as many as the question stores, are passed on.
  UINT64 value = Selection->OptionValues[Selection->Current];
  UINTN width = StoredWidth(control);
  if (width > sizeof(value)) width = sizeof(value);
  StoreThroughCallback(control, &value, static_cast<UINT32>(width));
  if (Selection->QuestionCallback) {
    // The value is stored before the question callback runs. That callback may rebuild the page,
    // hence the lookup afterwards.
    RunQuestionCallback(&control->Record, Selection->CallbackQuestionId, kCallbackSelectChange);
    return ControlAfterCallback(control) != nullptr;
  }
  return TRUE;
}

BOOLEAN IsOrderVariable(UINT32 Variable) {
  return Variable == kBootOrderVariable || Variable == kLegacyOrderVariable || Variable == kDriverOrderVariable;
}

// + (Up) or - on a position of the boot, driver or legacy order: the entry before or after it
// (as the layer that keeps the option lists finds it) is stored at this position, which the
// cache's conversion turns into the two entries trading places.
VOID MoveOrderEntry(TextSelectionControl* Selection, BOOLEAN Up) {
  TextControl* control = &Selection->Form.Control;
  UINT16 entry = 0;
  // Without a neighbouring entry the order stays as it is, and the key still counts as handled.
  if (EFI_ERROR(OrderVariables.AdjacentEntry(control->Record.VariableIndex, &control->Record, Up, &entry))) return;
  UINT64 value = entry;
  UINTN width = StoredWidth(control);
  if (width > sizeof(value)) width = sizeof(value);
  // Unlike StoreSelection this runs no question callback, and it leaves Current alone; the next
  // draw finds it from the cache.
  StoreThroughCallback(control, &value, static_cast<UINT32>(width));
}

// Reports success even when the popup cannot be made: the key is used up and the control simply
// stays closed.
EFI_STATUS OpenPopup(TextSelectionControl* Selection) {
  VOID* popup = nullptr;
  if (EFI_ERROR(TextPopupListMethods.Base.Create(&popup))) return EFI_SUCCESS;
  TextControl* control = &Selection->Form.Control;
  if (EFI_ERROR(MethodsOf(popup)->Initialize(popup, &control->Record))) {
    MethodsOf(popup)->Destroy(popup, TRUE);
    return EFI_SUCCESS;
  }
  auto* list = static_cast<TextPopupList*>(popup);
  // Wide lists are cut to fit the screen, to 75 cells on 80 columns; the height is kept.
  if (list->Popup.Control.Width > ScreenColumns - 5) {
    MethodsOf(popup)->SetDimensions(popup, static_cast<UINT16>(ScreenColumns - 5), list->Popup.Control.Height);
  }
  // The popup counts its own items, so the index is checked against that count and not against
  // OptionCount.
  list->Selected = Selection->Current < list->ItemCount ? Selection->Current : 0;
  // The popup keeps this control as its context, which is why SelectionDestroy closes the popup
  // before it frees anything.
  MethodsOf(popup)->SetCallback(popup, Selection, SelectionPopupClosed, nullptr);
  Selection->Popup = list;
  Selection->Chosen = 0;
  // Stays set while the popup is open; ClosePopup clears it.
  control->Modified = 1;
  MethodsOf(popup)->Draw(popup);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SelectionHandleAction(VOID* Object, TextAction* Action) {
  auto* selection = static_cast<TextSelectionControl*>(Object);
  TextControl* control = &selection->Form.Control;
  if (Action->Kind == TextActionTicks) {
    // No refresh while a list is open, so the value does not change under the user's choice.
    if (selection->Popup != nullptr) return EFI_UNSUPPORTED;
    return TickRefresh(&selection->Form, TRUE);
  }
  if ((control->Record.Flags & kControlFlagReadOnly) != 0 || !control->Focused) return EFI_UNSUPPORTED;
  if (selection->Popup != nullptr) {
    EFI_STATUS status = MethodsOf(selection->Popup)->HandleAction(selection->Popup, Action);
    // Valid only after the popup's handler has returned, since the close callback runs inside it.
    if (!selection->PopupClosed) return status;
    // Choosing the option that is already current stores nothing and runs no callback. The range
    // check comes before ChosenIndex is used as an index.
    const BOOLEAN changed = selection->Chosen && selection->ChosenIndex != selection->Current &&
                            selection->ChosenIndex < selection->OptionCount;
    selection->Chosen = 0;
    ClosePopup(selection);
    if (changed) {
      selection->Current = selection->ChosenIndex;
      // Comes last because the question callback may remove this control; only the local status is
      // used afterwards.
      StoreSelection(selection);
    }
    return status;
  }
  KeyEventRecord key;
  const UINT32 code = KeyActionOf(Action, &key);
  if (code == KeyActionSelect) return OpenPopup(selection);
  if (code != KeyActionPlus && code != KeyActionMinus) return EFI_UNSUPPORTED;
  // On the orders + and - move the entry, not the choice.
  if (IsOrderVariable(control->Record.VariableIndex)) {
    MoveOrderEntry(selection, code == KeyActionPlus);
    return EFI_SUCCESS;
  }
  if (selection->OptionCount == 0) return EFI_UNSUPPORTED;
  // Both directions wrap: with three options, plus goes from 2 to 0 and minus from 0 to 2.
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

}  // namespace

// The entries are positional and must follow the order of ControlMethods. Focus handling is
// borrowed from the password control.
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
