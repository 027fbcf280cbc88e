// TextSelectionControl: the text-page control of an IFR one-of or checkbox question: the current
// option in brackets beside the prompt; Enter opens the options in a TextPopupList, + and - step
// to the next or previous option (in the boot, driver and legacy orders they move the position's
// entry up or down), and the chosen option's value is stored at once. The ordered list (TextOrderedListControl) keeps the same record.
#pragma once

#include "textui/ControlMethods.h"
#include "textui/TextFormControl.h"

struct TextPopupList;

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

// The variable indexes of the boot, legacy and driver orders.
constexpr UINT8 kBootOrderVariable = 7;
constexpr UINT8 kLegacyOrderVariable = 8;
constexpr UINT8 kDriverOrderVariable = 23;

extern const ControlMethods TextSelectionControlMethods;

// Destroys the open popup and ends the edit.
VOID ClosePopup(TextSelectionControl* Selection);
// Closes the popup; with the free flag the options and the control are freed.
EFI_STATUS EFIAPI SelectionDestroy(VOID* Object, UINT8 FreeObject);
// Reads the question's options; the current one stays while it is still an option, else 0.
EFI_STATUS ReadOptions(TextSelectionControl* Selection);
// InitializeForm, the options, and the question callback when the record's flags ask for one.
EFI_STATUS EFIAPI SelectionInitialize(VOID* Object, VOID* Record);
