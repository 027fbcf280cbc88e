// TextHotKey: a key shortcut that calls its callback when its key is pressed.
#include "textui/TextHotKey.h"

#include <cstring>

#include "KeyEvent.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "textui/TextAction.h"
#include "textui/TextControl.h"

// Calls a callback when a key press matches a stored scan code, character and shift state.
// TextHotKeyInitialize copies these from a HotKeyRow, and the callback is installed separately
// through the SetCallback slot. TextHotKeyHandleAction compares key actions with them and clears
// the action once it has fired.
const ControlMethods TextHotKeyMethods = {
    TextHotKeyCreate,       TextHotKeyDestroy,      TextHotKeyInitialize, ReturnSuccess,
    TextHotKeyHandleAction, TextControlSetCallback, ReturnUnsupported,    ReturnUnsupported,
    ReturnUnsupported,      ReturnUnsupported,      ReturnUnsupported,
};

namespace {

constexpr TextClass kTextHotKeyClass = {&TextObjectMethods, &TextHotKeyMethods, sizeof(TextHotKey)};

}  // namespace

EFI_STATUS EFIAPI TextHotKeyCreate(VOID** Object) { return CreateTextObject(&kTextHotKeyClass, Object); }

// Shared by the hot click: neither owns anything.
EFI_STATUS EFIAPI TextHotKeyDestroy(VOID* Object, UINT8 FreeObject) {
  if (Object == nullptr) return EFI_SUCCESS;
  // The base is told to keep the memory, which is then freed here only if the caller asks for it.
  TextObjectMethods.Destroy(Object, FALSE);
  if (FreeObject) FreePoolAndClear(&Object);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextHotKeyInitialize(VOID* Object, VOID* Row) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = TextObjectMethods.Initialize(Object, Row);
  if (EFI_ERROR(status)) return status;
  if (Row == nullptr) return EFI_INVALID_PARAMETER;
  HotKeyRow row;
  memcpy(&row, Row, sizeof(row));
  TextHotKey* hotKey = static_cast<TextHotKey*>(Object);
  hotKey->ScanCode = row.ScanCode;
  hotKey->Character = row.Character;
  hotKey->ShiftState = row.ShiftState;
  hotKey->Flag = static_cast<UINT32>(row.Flag);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextHotKeyHandleAction(VOID* Object, TextAction* Action) {
  if (Object == nullptr || Action == nullptr || Action->Kind != TextActionKey) return EFI_UNSUPPORTED;
  TextHotKey* hotKey = static_cast<TextHotKey*>(Object);
  KeyEventRecord key;
  memcpy(&key, Action->Data, sizeof(key));
  // Scan code and character must both be equal. UEFI reports character 0 for function keys, so the
  // row of such a key needs its scan code and 0.
  if (key.ScanCode != hotKey->ScanCode || key.UnicodeChar != hotKey->Character) return EFI_UNSUPPORTED;
  if (!ShiftStateMatches(key.KeyShiftState, hotKey->ShiftState)) return EFI_UNSUPPORTED;
  CallObjectCallback(&hotKey->Object, reinterpret_cast<VOID*>(hotKey->Object.Cookie));
  // The used key is cleared so that it does not set off another handler as well.
  Action->Methods->ClearAction(Action);
  return EFI_SUCCESS;
}
