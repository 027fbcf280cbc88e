// The method-table convention of the character-cell classes: the filler operations that stand in
// every class's table and the create that every class runs over its descriptor.
#include "textui/ControlMethods.h"

#include "engine/base/BaseLib.h"

// ---- fillers -------------------------------------------------------------------------------------

EFI_STATUS EFIAPI ReturnSuccess(VOID* Object) { return EFI_SUCCESS; }
// The type of the slot being filled selects the overload, so a slot with a new parameter list
// needs a form of its own here.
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

// ---- the generic create --------------------------------------------------------------------------

EFI_STATUS CreateTextObject(const TextClass* Class, VOID** Object) {
  if (Class == nullptr || Object == nullptr) return EFI_INVALID_PARAMETER;
  BOOLEAN allocated = FALSE;
  // A null pointer marks the outermost create of a chain, which allocates the size of the most
  // derived record; the base creates then find the object there and allocate nothing.
  if (*Object == nullptr) {
    *Object = AllocateZeroedBuffer(Class->RecordSize);
    if (*Object == nullptr) return EFI_OUT_OF_RESOURCES;
    allocated = TRUE;
  }
  // The base must run before the table is stored: its create writes the base's own table into the
  // same first word, and in the other order the object would end up with the base's operations.
  if (Class->BaseMethods != nullptr) {
    EFI_STATUS status = Class->BaseMethods->Create(Object);
    if (EFI_ERROR(status)) {
      // Only the call that allocated the record frees it. A failing base create leaves a record
      // passed in by a derived class to that class's call.
      if (allocated) FreePoolAndClear(Object);
      return status;
    }
  }
  *static_cast<const VOID**>(*Object) = Class->Methods;
  return EFI_SUCCESS;
}
