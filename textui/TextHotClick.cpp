// TextHotClick: a pointer shortcut over a rectangle of cells of the text application's page.
#include "textui/TextHotClick.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/hooks/HookDefaults.h"
#include "textui/TextAction.h"
#include "textui/TextControl.h"
#include "textui/TextFrontEndStubs.h"

// Calls a callback when a click falls inside a rectangle of page cells. TextHotClickInitialize
// copies the bounds and the flag but not the row's Handler, so the callback goes in through the
// SetCallback slot. TextHotClickHandleAction then tests each action against the bounds. Nothing is
// shown on the screen: the draw slot merely succeeds, and the slots for focus and layout refuse.
const ControlMethods TextHotClickMethods = {
    TextHotClickCreate,       TextHotKeyDestroy,      TextHotClickInitialize, ReturnSuccess,
    TextHotClickHandleAction, TextControlSetCallback, ReturnUnsupported,      ReturnUnsupported,
    ReturnUnsupported,        ReturnUnsupported,      ReturnUnsupported,
};

namespace {

constexpr TextClass kTextHotClickClass = {&TextObjectMethods, &TextHotClickMethods, sizeof(TextHotClick)};

}  // namespace

EFI_STATUS EFIAPI TextHotClickCreate(VOID** Object) { return CreateTextObject(&kTextHotClickClass, Object); }

EFI_STATUS EFIAPI TextHotClickInitialize(VOID* Object, VOID* Row) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = TextObjectMethods.Initialize(Object, Row);
  if (EFI_ERROR(status)) return status;
  // A null row is refused only after the base initialisation has run.
  if (Row == nullptr) return EFI_INVALID_PARAMETER;
  HotClickRow row;
  memcpy(&row, Row, sizeof(row));
  TextHotClick* hotClick = static_cast<TextHotClick*>(Object);
  hotClick->Left = row.Left;
  hotClick->Top = row.Top;
  hotClick->Right = row.Right;
  hotClick->Bottom = row.Bottom;
  hotClick->Flag = static_cast<UINT32>(row.Flag);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextHotClickHandleAction(VOID* Object, TextAction* Action) {
  if (Object == nullptr || Action == nullptr || Action->Kind != TextActionClick) return EFI_UNSUPPORTED;
  if (!TextApplicationShowsModelessPage()) return EFI_UNSUPPORTED;
  TextHotClick* hotClick = static_cast<TextHotClick*>(Object);
  ClickRecord click;
  memcpy(&click, Action->Data, sizeof(click));
  // Both edges belong to the rectangle: Left 10 and Right 12 take columns 10, 11 and 12, and equal
  // bounds take a single one.
  if (click.Column < hotClick->Left || click.Column > hotClick->Right) return EFI_UNSUPPORTED;
  if (click.Row < hotClick->Top || click.Row > hotClick->Bottom) return EFI_UNSUPPORTED;
  CallObjectCallback(&hotClick->Object, reinterpret_cast<VOID*>(hotClick->Object.Cookie));
  // Clearing comes after the callback and marks the click as used, so that it does not set off
  // another handler.
  Action->Methods->ClearAction(Action);
  return EFI_SUCCESS;
}
