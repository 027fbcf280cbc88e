// TextControl: anything on the character screen with a position, a size and two attributes, and
// the copy of the control record it stands for.
#include "textui/TextControl.h"

#include <cstring>

#include "engine/base/BaseLib.h"

// Supplies the base that concrete text controls build on. Initialization runs the object base
// first, then keeps a private copy of the record; the setters only store layout values for a later
// draw. Drawing here succeeds without output, while actions and focus are unsupported, so a
// derived table such as the date control's puts its own functions in those slots and reuses the
// setters.
const ControlMethods TextControlMethods = {
    TextControlCreate,        TextControlDestroy,       TextControlInitialize, ReturnSuccess,
    ReturnUnsupported,        TextControlSetCallback,   ReturnUnsupported,     TextControlSetPosition,
    TextControlSetDimensions, TextControlSetAttributes, ReturnUnsupported,
};

namespace {

constexpr TextClass kTextControlClass = {&TextObjectMethods, &TextControlMethods, sizeof(TextControl)};

}  // namespace

EFI_STATUS EFIAPI TextControlCreate(VOID** Object) { return CreateTextObject(&kTextControlClass, Object); }

EFI_STATUS EFIAPI TextControlDestroy(VOID* Object, UINT8 FreeObject) {
  if (Object == nullptr) return EFI_SUCCESS;
  // FALSE leaves the memory allocated, since it is released below, once.
  TextObjectMethods.Destroy(Object, FALSE);
  // Clears only this function's copy of the pointer; the caller must drop its own.
  if (FreeObject) FreePoolAndClear(&Object);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextControlInitialize(VOID* Object, VOID* Record) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = TextObjectMethods.Initialize(Object, Record);
  if (EFI_ERROR(status)) return status;
  if (Record == nullptr) return EFI_UNSUPPORTED;
  SetupControlRecord head;
  // Goes through a local so that a refused record leaves the object's earlier copy untouched.
  memcpy(&head, Record, sizeof(head));
  if (head.QuestionOp == nullptr || (head.Flags & kTextRecordComplete) == 0) return EFI_UNSUPPORTED;
  // The copy is shallow: QuestionOp still points at the original op bytes, which must outlive the
  // control.
  static_cast<TextControl*>(Object)->Record = head;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextControlSetCallback(VOID* Object, VOID* Context, TEXT_OBJECT_CALLBACK Callback, VOID* Cookie) {
  return TextObjectSetCallback(Object, Context, Callback, Cookie);
}

EFI_STATUS EFIAPI TextControlSetPosition(VOID* Object, UINT16 Column, UINT16 Row) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextControl* control = static_cast<TextControl*>(Object);
  control->Column = Column;
  control->Row = Row;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextControlSetDimensions(VOID* Object, UINT16 Width, UINT16 Height) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextControl* control = static_cast<TextControl*>(Object);
  control->Width = Width;
  control->Height = Height;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextControlSetAttributes(VOID* Object, UINT8 First, UINT8 Second) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextControl* control = static_cast<TextControl*>(Object);
  // Zero means keep: with 0x07 and 0x10 stored, a call with (0x0F, 0) leaves 0x0F and 0x10, drawn
  // as 0x1F.
  if (First != 0) control->FirstAttribute = First;
  if (Second != 0) control->SecondAttribute = Second;
  return EFI_SUCCESS;
}
