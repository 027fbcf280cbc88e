// The character-cell UI's C-style classes: records whose first word points to their class's static
// table of operations, single inheritance by listing the base's operations first (replacing the
// overridden ones) and calling the base's table directly.
//
// Every object is pool memory. Create takes an out pointer: when it holds null the class's record
// is allocated zero-filled, then the base's Create runs on the same pointer (it allocates nothing)
// and the class's own table is stored; every class's Create is CreateTextObject over the class's
// descriptor. Destroy releases what the object owns and frees the object itself only when its
// free flag is set. Initialize runs the base's Initialize first.
//
// One header per class, named after it: TextObject.h (the root), TextControl.h, TextAction.h,
// TextHotKey.h, TextHotClick.h, TextPopup.h, TextPopupEdit.h, TextMessageBox.h, TextPopupList.h,
// TextMemo.h, TextStringControl.h, TextPasswordControl.h, and the form controls over the record of
// TextFormControl.h: TextSubmenuControl.h, TextTwoColumnControl.h, TextLabelControl.h,
// TextActionControl.h, TextResetButtonControl.h, TextSelectionControl.h, TextOrderedListControl.h,
// TextNumericControl.h and TextDateTimeControl.h (the date and the time).
#pragma once

#include <cstddef>

#include "uefi/UefiSpec.h"

struct TextAction;

// ---- the method table --------------------------------------------------------------------------

// Called as Callback (context, object, cookie) when an object reports something.
typedef VOID(EFIAPI* TEXT_OBJECT_CALLBACK)(VOID* Context, VOID* Object, VOID* Cookie);

typedef EFI_STATUS(EFIAPI* TEXT_CREATE)(VOID** Object);
typedef EFI_STATUS(EFIAPI* TEXT_DESTROY)(VOID* Object, UINT8 FreeObject);
typedef EFI_STATUS(EFIAPI* TEXT_INITIALIZE)(VOID* Object, VOID* Record);
typedef EFI_STATUS(EFIAPI* TEXT_DRAW)(VOID* Object);
// What a form control's Draw answers when it drew itself greyed out (a warning, not an error).
constexpr EFI_STATUS kDrawnGreyed = 3;
typedef EFI_STATUS(EFIAPI* TEXT_HANDLE_ACTION)(VOID* Object, TextAction* Action);
typedef EFI_STATUS(EFIAPI* TEXT_SET_CALLBACK)(VOID* Object, VOID* Context, TEXT_OBJECT_CALLBACK Callback, VOID* Cookie);
typedef EFI_STATUS(EFIAPI* TEXT_SET_FLAG)(VOID* Object, UINT8 Flag);
typedef EFI_STATUS(EFIAPI* TEXT_SET_PAIR16)(VOID* Object, UINT16 First, UINT16 Second);
typedef EFI_STATUS(EFIAPI* TEXT_SET_PAIR8)(VOID* Object, UINT8 First, UINT8 Second);
typedef EFI_STATUS(EFIAPI* TEXT_GET_HEIGHT)(VOID* Object, VOID* Layout, UINT16* Height);

// Slots 0 to 10, common to every class; a class with slots 11 and 12 puts this first in its own
// table record. The slots for controls only (6 to 10) hold ReturnUnsupported in the tables of
// classes that are no controls.
struct ControlMethods {
  // lifetime
  TEXT_CREATE Create;          // 0
  TEXT_DESTROY Destroy;        // 1: free flag
  TEXT_INITIALIZE Initialize;  // 2: initialisation record
  // drawing and input
  TEXT_DRAW Draw;                   // 3: into the active screen, no flush
  TEXT_HANDLE_ACTION HandleAction;  // 4: EFI_UNSUPPORTED when the action is not for this object
  TEXT_SET_CALLBACK SetCallback;    // 5
  // controls only
  TEXT_SET_FLAG SetFocus;         // 6
  TEXT_SET_PAIR16 SetPosition;    // 7: column, row
  TEXT_SET_PAIR16 SetDimensions;  // 8: width, height
  TEXT_SET_PAIR8 SetAttributes;   // 9: a zero argument leaves that attribute unchanged
  TEXT_GET_HEIGHT GetHeight;      // 10: rows the control needs (at least 1)
};
static_assert(offsetof(ControlMethods, Draw) == 3 * sizeof(VOID*));
static_assert(offsetof(ControlMethods, GetHeight) == 10 * sizeof(VOID*));
static_assert(sizeof(ControlMethods) == 11 * sizeof(VOID*));

// The fillers of the tables: ReturnSuccess does nothing and succeeds, ReturnUnsupported returns
// EFI_UNSUPPORTED. One form per slot signature, so a table names them like any operation.
EFI_STATUS EFIAPI ReturnSuccess(VOID* Object);
EFI_STATUS EFIAPI ReturnSuccess(VOID* Object, VOID* Record);
EFI_STATUS EFIAPI ReturnSuccess(VOID* Object, UINT8 Flag);
EFI_STATUS EFIAPI ReturnSuccess(VOID* Object, TextAction* Action);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, VOID* Record);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, UINT8 Flag);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, TextAction* Action);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, UINT16 First, UINT16 Second);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, UINT8 First, UINT8 Second);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, VOID* Layout, UINT16* Height);

// The table of an object: the first word of every object.
inline const ControlMethods* MethodsOf(const VOID* Object) {
  return *static_cast<const ControlMethods* const*>(Object);
}

// ---- the generic create ------------------------------------------------------------------------

// What Create needs of a class: its base's table (null for a root class), its own table (a
// ControlMethods, a table that starts with one, or TextActionMethods) and its record's size.
struct TextClass {
  const ControlMethods* BaseMethods;
  const VOID* Methods;
  UINTN RecordSize;
};

// Create of every class: with *Object null a zero-filled record of the class's size is allocated;
// the base's Create runs on the same pointer, then the class's table goes into the object's first
// word. An object already there is only given the table. EFI_OUT_OF_RESOURCES when the record
// cannot be allocated; the base's error otherwise (a record allocated here is freed again).
EFI_STATUS CreateTextObject(const TextClass* Class, VOID** Object);
