#include "setupapp/FormElements.h"

#include "engine/base/BaseLib.h"
#include "engine/model/QuestionAccess.h"

EFI_STATUS BuildOneOfOptionList(UiDataRecord* Record) {
  if (Record == nullptr || Record->Kind != kRecordEngine || Record->Payload == nullptr) return EFI_INVALID_PARAMETER;
  const auto* control = static_cast<const SetupControlRecord*>(Record->Payload);
  EFI_HII_HANDLE package = nullptr;
  UINT16* ids = nullptr;
  UINT64* values = nullptr;
  UINTN count = 0;
  BOOLEAN callback = FALSE;
  EFI_QUESTION_ID question = 0;
  EFI_STATUS status = GetControlOptions(control, &package, &ids, &values, &count, &callback, &question);
  if (!EFI_ERROR(status) && (count == 0 || count > 0xFFFF)) status = EFI_NOT_FOUND;
  if (!EFI_ERROR(status)) {
    auto* list =
        static_cast<OneOfOptionList*>(AllocateZeroedBuffer(sizeof(OneOfOptionList) + count * sizeof(OneOfOption)));
    if (list == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
    } else {
      list->Count = static_cast<UINT16>(count);
      list->Handle = package;  // a checkbox names the driver's own package
      for (UINTN i = 0; i < count; ++i) list->Entries[i] = {ids[i], values[i]};
      Record->Options = list;
    }
  }
  FreePoolAndClear(&ids);
  FreePoolAndClear(&values);
  return status;
}
