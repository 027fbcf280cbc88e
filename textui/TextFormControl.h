// TextFormControl: what every form control of the text pages keeps beside its TextControl, the
// pieces of drawing, layout and input the control classes share, and the page layout they read.
// Each control shows its prompt in the label column and its value from the value column on, and
// hands changed values to its callback through a ControlCallbackData cookie (the frame sets the
// store-value callback).
#pragma once

#include "KeyEvent.h"
#include "textui/ControlMethods.h"
#include "textui/TextControl.h"
#include "uefi/HiiPackages.h"

// What every form control keeps beside its TextControl.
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

// The layout the controls read: the indent of a control in its frame and the value column.
extern UINT8 ControlIndent;
extern UINT8 ValueColumnOffset;
VOID ResetTextLayoutState();

// The text page's hook for a control that a question callback may have rebuilt: the control of
// the current page with the same HII handle, type and question id, or null. Set by the text
// application; null (no such page) otherwise.
typedef TextControl* (*FIND_PAGE_CONTROL)(UINT16 Type, UINT64 HiiHandle, UINT16 QuestionId);
extern FIND_PAGE_CONTROL FindPageControlHook;

// ---- strings -------------------------------------------------------------------------------------

// The string Id of the record's HII handle in the current language (the driver's own strings for
// kTextOwnRecordHandle); null for Id 0. The caller frees it.
CHAR16* StringOf(UINT64 Handle, EFI_STRING_ID Id);
// The prompt of the control's question op, as StringOf gives it.
CHAR16* PromptOf(const TextControl* Control);

// ---- drawing -------------------------------------------------------------------------------------

// Draws Text at (Column, Row) cut to Cells cells; with Ellipsis a longer text ends in "...".
VOID DrawCut(UINTN Column, UINTN Row, const CHAR16* Text, UINTN Cells, UINT8 Attribute, BOOLEAN Ellipsis);
// Blanks over Cells cells from (Column, Row), clipped to the screen.
VOID ClearCells(UINTN Column, UINTN Row, UINTN Cells, UINT8 Attribute);
// Blanks the control's rows.
VOID ClearControlRows(UINTN Column, const TextControl* Control, UINTN Cells, UINT8 Attribute);
// The control's colours, greyed out or not; FieldAttribute gives the value colours while focused.
UINT8 NormalAttribute(const TextFormControl* Form, BOOLEAN Grey);
UINT8 FieldAttribute(const TextFormControl* Form, BOOLEAN Grey);
// The condition as a draw sees it: FALSE when hidden; *Grey when greyed out.
BOOLEAN Shown(const TextControl* Control, BOOLEAN* Grey);
// The prompt in the label column: cut to the cells before the value column on one row, wrapped
// over the control's rows when it is taller; every row is cleared first, so that a shorter value
// leaves nothing behind.
VOID DrawPrompt(TextFormControl* Form, BOOLEAN Grey, BOOLEAN Highlight);
// The prompt alone, in the value colours while focused; the prompt is freed.
EFI_STATUS DrawPromptSpan(TextFormControl* form, CHAR16* prompt);
// The Draw of the controls that show their question's prompt alone (action, reset button).
EFI_STATUS EFIAPI PromptOnlyDraw(VOID* Object);

// ---- layout --------------------------------------------------------------------------------------

// The lines Text takes wrapped to Width cells; 1 for a missing or empty text.
UINT16 WrappedRows(const CHAR16* Text, UINTN Width);
// Rows of a control with a value column: its prompt wrapped in the label column.
EFI_STATUS EFIAPI PromptRows(VOID* Object, VOID* Layout, UINT16* Height);
// Rows of a control whose prompt spans its width.
EFI_STATUS EFIAPI SpanRows(VOID* Object, VOID* Layout, UINT16* Height);

// ---- life and input ------------------------------------------------------------------------------

// The control's Initialize, then the colour scheme, the help string, the value column and the
// refresh countdown.
EFI_STATUS InitializeForm(TextFormControl* Form, VOID* Record);
// InitializeForm as the Initialize of the controls that keep nothing more (submenu, action,
// reset button, two-column text).
EFI_STATUS EFIAPI SubmenuInitialize(VOID* Object, VOID* Record);
// The Destroy of the controls that own nothing beyond their TextControl.
EFI_STATUS EFIAPI FormDestroy(VOID* Object, UINT8 FreeObject);
// The refresh countdown of a timer tick: EFI_SUCCESS (after a refresh from storage) when it
// expires, EFI_UNSUPPORTED otherwise and while the control or its page is in edit.
EFI_STATUS TickRefresh(TextFormControl* Form, BOOLEAN Refresh);
// The key action of a key press (the key copied to *Key); KeyActionNone for other actions.
UINT32 KeyActionOf(const TextAction* Action, KeyEventRecord* Key);
// Hands Width bytes at Value to the control's callback as a store of its question.
BOOLEAN StoreThroughCallback(TextControl* Control, VOID* Value, UINT32 Width);
