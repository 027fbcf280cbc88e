// The text page's form controls: the submenu (REF), the two-column text, the action and the
// reset button, the selection (ONE_OF,
// CHECKBOX), the ordered list, the numeric entry and the date and time fields. Each shows its
// prompt in the label column and its value from the value column on, and hands changed values to
// its callback through a ControlCallbackData cookie (the frame sets the store-value callback).
#pragma once

#include <cstddef>

#include "textui/ControlMethods.h"
#include "textui/DateTimeFields.h"
#include "textui/NumericValue.h"
#include "textui/TextControl.h"

struct TextPopupList;

// What every form control here keeps beside its TextControl.
struct TextFormControl {
  TextControl Control;
  UINT16 ValueColumn;   // from the control's column
  UINT8 PromptFocused;  // foregrounds of the prompt
  UINT8 PromptNormal;
  UINT8 FieldFocusedFore;  // the value of a focused control
  UINT8 FieldFocusedBack;
  UINT8 FieldNormalFore;   // the value otherwise (on the control's background)
  UINT8 RefreshCountdown;  // timer ticks to the next refresh; 0 = none
};

// ONE_OF, CHECKBOX and ORDERED_LIST: the options, the current one (ordered list: the position
// selected in its open popup) and the popup while it is open.
struct TextSelectionControl {
  TextFormControl Form;
  TextPopupList* Popup;
  UINT8 PopupClosed;
  UINT8 Chosen;  // the popup closed with a choice
  UINT16 ChosenIndex;
  UINT64 OptionHandle;  // HII handle of the option strings
  UINT16 Current;
  UINT16 OptionCount;
  UINT16* OptionIds;
  UINT64* OptionValues;
  BOOLEAN QuestionCallback;
  UINT16 CallbackQuestionId;
};

struct TextNumericControl {
  TextFormControl Form;
  CHAR16 Text[kNumericTextCapacity + 1];
  CHAR16 Backup[kNumericTextCapacity + 1];
  UINT16 MaxLength;
  UINT8 Base;
  UINT8 Width;  // storage bytes
  UINT64 Minimum;
  UINT64 Maximum;
  UINT64 Step;
};

struct TextDateTimeControl {
  TextFormControl Form;
  UINT8 Field;  // TimeField or DateField
  EFI_TIME Value;
  CHAR16 Edit[kDateTimeEditBufferSize];
};

extern const ControlMethods TextSubmenuControlMethods;
extern const ControlMethods TextTwoColumnControlMethods;
// A static text line (the exit page's items): its prompt, and Enter handed to its callback.
extern const ControlMethods TextLabelControlMethods;
extern const ControlMethods TextActionControlMethods;
extern const ControlMethods TextResetButtonControlMethods;
extern const ControlMethods TextSelectionControlMethods;
extern const ControlMethods TextOrderedListControlMethods;
extern const ControlMethods TextNumericControlMethods;
extern const ControlMethods TextDateControlMethods;
extern const ControlMethods TextTimeControlMethods;

// The layout the controls read: the indent of a control in its frame and the value column.
extern UINT8 ControlIndent;
extern UINT8 ValueColumnOffset;
VOID ResetTextLayoutState();

// The text page's hook for a control that a question callback may have rebuilt: the control of
// the current page with the same HII handle, type and question id, or null. Set by the text
// application; null (no such page) otherwise.
typedef TextControl* (*FIND_PAGE_CONTROL)(UINT16 Type, UINT64 HiiHandle, UINT16 QuestionId);
extern FIND_PAGE_CONTROL FindPageControlHook;
// Set while an ordered list's chosen item is dragged with the pointer.
extern UINT8 OrderedListDragging;

// The options of an ordered list in the order the stored value gives: for each stored element
// the first later option with that value moves into its position; unmatched positions stay.
VOID SortOptionsByStoredOrder(UINT16* Ids, UINT64* Values, UINTN Count, const UINT8* Stored, UINTN Elements,
                              UINTN Width);
// The value an ordered list stores: Count option values of Width bytes, then zeros up to
// Containers elements. Only as many options as containers are packed (Count beyond them is cut).
VOID PackOrderedValues(const UINT64* Values, UINTN Count, UINTN Width, UINTN Containers, UINT8* Buffer);
