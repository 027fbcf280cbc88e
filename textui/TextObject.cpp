// TextObject: the root of the character-cell classes (a table pointer and a callback), and the
// filler operations that stand in the tables of every class.
#include <cstring>

#include "engine/BaseLib.h"
#include "textui/ControlMethods.h"

// ---- fillers -------------------------------------------------------------------------------------

EFI_STATUS EFIAPI ReturnSuccess(VOID* Object) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ReturnSuccess(VOID* Object, VOID* Record) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ReturnSuccess(VOID* Object, UINT8 Flag) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ReturnSuccess(VOID* Object, TextAction* Action) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, VOID* Record) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, UINT8 Flag) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, TextAction* Action) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, UINT16 First, UINT16 Second) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, UINT8 First, UINT8 Second) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, VOID* Layout, UINT16* Height) { return EFI_UNSUPPORTED; }

// ---- the class -------------------------------------------------------------------------------------

const ControlMethods TextObjectMethods = {
    TextObjectCreate,
    TextObjectDestroy,
    ReturnSuccess,
    ReturnSuccess,
    ReturnUnsupported,
    TextObjectSetCallback,
    ReturnUnsupported,
    ReturnUnsupported,
    ReturnUnsupported,
    ReturnUnsupported,
    ReturnUnsupported,
};

EFI_STATUS EFIAPI TextObjectCreate(VOID** Object) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  if (*Object == nullptr) {
    *Object = AllocateZeroedBuffer(sizeof(TextObject));
    if (*Object == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  static_cast<TextObject*>(*Object)->Methods = &TextObjectMethods;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextObjectDestroy(VOID* Object, UINT8 FreeObject) {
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
