// TextObject: the root of the character-cell classes (a table pointer and a callback).
#include "textui/TextObject.h"

#include "engine/base/BaseLib.h"

// Gives the class tree its default behaviour and keeps one callback for each object. The
// set-callback method stores the function with a context and a cookie. CallObjectCallback passes
// the stored context but the cookie its caller supplies, so code that wants the stored cookie
// reads it from the object first. An object without a callback is passed over silently.
const ControlMethods TextObjectMethods = {
    TextObjectCreate,  TextObjectDestroy,     ReturnSuccess,     ReturnSuccess,
    ReturnUnsupported, TextObjectSetCallback, ReturnUnsupported, ReturnUnsupported,
    ReturnUnsupported, ReturnUnsupported,     ReturnUnsupported,
};

namespace {

constexpr TextClass kTextObjectClass = {nullptr, &TextObjectMethods, sizeof(TextObject)};

}  // namespace

EFI_STATUS EFIAPI TextObjectCreate(VOID** Object) { return CreateTextObject(&kTextObjectClass, Object); }

EFI_STATUS EFIAPI TextObjectDestroy(VOID* Object, UINT8 FreeObject) {
  // Object is a by-value parameter, so only this copy is cleared; the caller's pointer keeps the
  // freed address.
  if (Object != nullptr && FreeObject) FreePoolAndClear(&Object);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextObjectSetCallback(VOID* Object, VOID* Context, TEXT_OBJECT_CALLBACK Callback, VOID* Cookie) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextObject* object = static_cast<TextObject*>(Object);
  object->Context = reinterpret_cast<UINT64>(Context);
  object->Callback = Callback;
  object->Cookie = reinterpret_cast<UINT64>(Cookie);
  return EFI_SUCCESS;
}

VOID CallObjectCallback(TextObject* Object, VOID* Cookie) {
  if (Object == nullptr || Object->Callback == nullptr) return;
  Object->Callback(reinterpret_cast<VOID*>(Object->Context), Object, Cookie);
}
