// The callback flags and context stack, the drivers' question callbacks and their action requests.
#include "engine/session/Callbacks.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/FormValues.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "uefi/Guids.h"

BOOLEAN InCallbackFlag = 0;
BOOLEAN DriverCallbackFlag = 0;
EFI_BROWSER_ACTION CurrentBrowserAction = 0;
BOOLEAN DiscardRequestedFlag = 0;

namespace {

CallbackContext gContexts[kCallbackContextDepth];
UINTN gContextDepth = 0;

// Bytes kept for one question: where they came from, so that they only ever go back there.
struct KeptValue {
  UINT8* Bytes;
  UINTN Size;
  UINT32 VariableIndex;
  UINTN Offset;
};
KeptValue gOldValue;
KeptValue gOldText;

constexpr UINT64 kOwnFormsHandle = ~static_cast<UINT64>(0);  // the driver's own forms: no driver to call
constexpr UINTN kQuestionConfigField = 13;                   // ACTION: its config string id
constexpr UINTN kQuestionPromptField = 2;
constexpr CHAR16 kEmptyText[] = u"";

// Wipes and frees a buffer that may hold a typed password or a password field.
template <typename T>
VOID WipeAndFree(T** Buffer, UINTN Size) {
  if (Buffer == nullptr || *Buffer == nullptr) return;
  SecureZeroMem(*Buffer, Size);
  FreePoolAndClear(Buffer);
}

VOID Release(KeptValue* Kept) {
  WipeAndFree(&Kept->Bytes, Kept->Size);
  *Kept = {};
}

BOOLEAN KeptFor(const KeptValue& Kept, const SetupControlRecord* Control, UINTN Offset) {
  return Kept.Bytes != nullptr && Kept.VariableIndex == Control->VariableIndex && Kept.Offset == Offset;
}

BOOLEAN BrowserActionOf(UINTN Selector, EFI_BROWSER_ACTION* Action) {
  switch (Selector) {
    case kCallbackSelectChange: *Action = EFI_BROWSER_ACTION_CHANGING; return TRUE;
    case kCallbackSelectRetrieve: *Action = EFI_BROWSER_ACTION_RETRIEVE; return TRUE;
    case kCallbackSelectFormOpen: *Action = EFI_BROWSER_ACTION_FORM_OPEN; return TRUE;
    case kCallbackSelectFormClose: *Action = EFI_BROWSER_ACTION_FORM_CLOSE; return TRUE;
    case kCallbackSelectDefaultStandard: *Action = EFI_BROWSER_ACTION_DEFAULT_STANDARD; return TRUE;
    case kCallbackSelectDefaultManufacturing: *Action = EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING; return TRUE;
    default: return FALSE;
  }
}

// The value type a question op hands its driver; FALSE for ops that get no callback.
BOOLEAN ValueTypeOf(const UINT8* Op, UINT8* Type) {
  switch (Op[0]) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP: *Type = ReadIfrU8(Op, 13) & EFI_IFR_NUMERIC_SIZE; return TRUE;
    case EFI_IFR_CHECKBOX_OP: *Type = EFI_IFR_TYPE_BOOLEAN; return TRUE;
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_STRING_OP: *Type = EFI_IFR_TYPE_STRING; return TRUE;
    case EFI_IFR_ACTION_OP: *Type = kActionCallbackValueType; return TRUE;
    case EFI_IFR_REF_OP: *Type = EFI_IFR_TYPE_REF; return TRUE;
    case EFI_IFR_DATE_OP: *Type = EFI_IFR_TYPE_DATE; return TRUE;
    case EFI_IFR_TIME_OP: *Type = EFI_IFR_TYPE_TIME; return TRUE;
    case EFI_IFR_ORDERED_LIST_OP: *Type = EFI_IFR_TYPE_BUFFER; return TRUE;
    default: return FALSE;
  }
}

BOOLEAN IsTextOp(const UINT8* Op) { return Op[0] == EFI_IFR_PASSWORD_OP || Op[0] == EFI_IFR_STRING_OP; }

// The ops whose accepted change is followed by CHANGED.
BOOLEAN GetsChanged(const UINT8* Op) {
  switch (Op[0]) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP: return TRUE;
    default: return FALSE;
  }
}

// InvokeConfigAccessCallback; *Reached tells whether the driver's Callback was called at all (a
// driver that cannot be found and one that answers EFI_NOT_FOUND are not the same).
EFI_STATUS CallConfigAccess(EFI_HII_HANDLE HiiHandle, EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                            EFI_BROWSER_ACTION Action, BOOLEAN* Reached) {
  *Reached = FALSE;
  if (HiiDatabaseProtocol == nullptr) LocateHiiProtocols();
  if (HiiDatabaseProtocol == nullptr) return EFI_NOT_FOUND;
  EFI_HANDLE driver = nullptr;
  EFI_STATUS status = HiiDatabaseProtocol->GetPackageListHandle(HiiDatabaseProtocol, HiiHandle, &driver);
  if (EFI_ERROR(status)) return status;
  EFI_HII_CONFIG_ACCESS_PROTOCOL* access = nullptr;
  status = PlatformServices.BootServices->HandleProtocol(driver, &gEfiHiiConfigAccessProtocolGuid,
                                                         reinterpret_cast<VOID**>(&access));
  if (EFI_ERROR(status)) return status;
  if (access == nullptr || access->Callback == nullptr) return EFI_UNSUPPORTED;

  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // A driver may call back into the browser, and so into a callback of its own: the flags of the
  // outer callback come back when the inner one ends.
  BOOLEAN wasInCallback = EnterExternalCall();
  BOOLEAN wasDriverCallback = DriverCallbackFlag;
  EFI_BROWSER_ACTION outerAction = CurrentBrowserAction;
  DriverCallbackFlag = 1;
  CurrentBrowserAction = Action;
  *Reached = TRUE;
  status = access->Callback(access, Action, QuestionId, Type, Value, &request);
  CurrentBrowserAction = outerAction;
  DriverCallbackFlag = wasDriverCallback;
  RestoreInCallbackFlag(wasInCallback);
  if (EFI_ERROR(status)) return status;

  EFI_STATUS finished = FinishFormsUpdate();
  // Without a forms model there is no package change to complete, and the callback stands.
  if (finished == EFI_UNSUPPORTED) finished = EFI_SUCCESS;
  if (request != EFI_BROWSER_ACTION_REQUEST_NONE) return HandleBrowserActionRequest(request);
  return finished;
}

// One callback's value: the EFI_IFR_TYPE_VALUE the driver sees (at least its 22 bytes, more for an
// ordered list) and, for a text question, the text behind its temporary string.
struct CallbackValue {
  UINT8 Type;
  BOOLEAN TakeBack;  // the value the driver leaves goes into the cache
  UINTN Offset;
  UINTN Width;
  UINT8* Buffer;
  UINTN BufferSize;
  CHAR16* Text;
  UINTN TextSize;
  EFI_STRING_ID TemporaryString;
};

VOID FreeCallbackValue(EFI_HII_HANDLE Handle, CallbackValue* Value) {
  // The driver has seen the text: it is taken out of the string store in every language.
  if (Value->TemporaryString != 0) UpdateStringInAllLanguages(Handle, Value->TemporaryString, kEmptyText);
  WipeAndFree(&Value->Buffer, Value->BufferSize);
  WipeAndFree(&Value->Text, Value->TextSize);
}

// Steps 3 and 4 of a callback with a value: the question's bytes (a password from the text its
// editor handed over) into the value, the kept old value back into the cache, the value's form.
EFI_STATUS BuildValue(const SetupControlRecord* Control, EFI_HII_HANDLE Handle, CallbackValue* Value) {
  const UINT8* op = Control->QuestionOp;
  Value->Offset = GetQuestionValueOffset(Control);
  Value->Width = GetQuestionValueWidth(Control);
  Value->BufferSize = Value->Width > sizeof(EFI_IFR_TYPE_VALUE) ? Value->Width : sizeof(EFI_IFR_TYPE_VALUE);
  Value->Buffer = static_cast<UINT8*>(AllocateZeroedBuffer(Value->BufferSize));
  if (Value->Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  if (op[0] == EFI_IFR_ACTION_OP) {
    UINT16 config = ReadIfrU16(op, kQuestionConfigField);
    std::memcpy(Value->Buffer, &config, sizeof(config));
    return EFI_SUCCESS;
  }
  if (op[0] == EFI_IFR_REF_OP) return EFI_SUCCESS;  // a REF hands over nothing

  UINT8* target = Value->Buffer;
  if (IsTextOp(op)) {
    Value->TextSize = Value->Width + sizeof(CHAR16);
    Value->Text = static_cast<CHAR16*>(AllocateZeroedBuffer(Value->TextSize));
    if (Value->Text == nullptr) return EFI_OUT_OF_RESOURCES;
    target = reinterpret_cast<UINT8*>(Value->Text);
  }
  if (op[0] == EFI_IFR_PASSWORD_OP && KeptFor(gOldText, Control, Value->Offset)) {
    std::memcpy(target, gOldText.Bytes, gOldText.Size < Value->Width ? gOldText.Size : Value->Width);
  } else if (Value->Width != 0) {
    GetCachedValue(Control->VariableIndex, Value->Offset, Value->Width, target, FALSE);
  }
  if (KeptFor(gOldValue, Control, Value->Offset)) {
    SetCachedValue(gOldValue.VariableIndex, gOldValue.Offset, gOldValue.Size, gOldValue.Bytes);
  }
  if (IsTextOp(op)) {
    EFI_STRING_ID id = NewStringInAllLanguages(Handle, Value->Text);
    if (id == INVALID_STRING_ID) return EFI_OUT_OF_RESOURCES;
    Value->TemporaryString = id;
    std::memcpy(Value->Buffer, &id, sizeof(id));
  }
  Value->TakeBack = Value->Width != 0;
  return EFI_SUCCESS;
}

// The text of the string the driver left in the value, into the cache (encoded for the password
// variables); a string the driver's package does not have leaves the cache alone.
EFI_STATUS TakeBackText(const SetupControlRecord* Control, EFI_HII_HANDLE Handle, const CallbackValue* Value) {
  EFI_STRING_ID id = 0;
  std::memcpy(&id, Value->Buffer, sizeof(id));
  CHAR16* text = GetStringInCurrentLanguage(Handle, id, nullptr);
  if (text == nullptr) return EFI_NOT_FOUND;
  UINTN textSize = 0;
  while (text[textSize / sizeof(CHAR16)] != 0) textSize += sizeof(CHAR16);
  textSize += sizeof(CHAR16);
  UINTN size = Value->Width + sizeof(CHAR16);
  auto* field = static_cast<CHAR16*>(AllocateZeroedBuffer(size));
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  if (field != nullptr) {
    for (UINTN i = 0; i < Value->Width / sizeof(CHAR16) && text[i] != 0; i++) field[i] = text[i];
    CHAR16* stored = field;
    if (IsEncodedPasswordControl(Control)) stored = EncodePasswordCopy(field, Value->Width);
    status = stored == nullptr ? EFI_OUT_OF_RESOURCES
                               : SetCachedValue(Control->VariableIndex, Value->Offset, Value->Width, stored);
    if (stored != field) WipeAndFree(&stored, Value->Width);
  }
  WipeAndFree(&field, size);
  WipeAndFree(&text, textSize);
  return status;
}

// Steps 5 to 7: the callback in the control's context, the value taken back, CHANGED after an
// accepted change.
EFI_STATUS CallDriver(const SetupControlRecord* Control, EFI_HII_HANDLE Handle, EFI_QUESTION_ID QuestionId,
                      EFI_BROWSER_ACTION Action, UINTN Selector, CallbackValue* Value) {
  const UINT8* op = Control->QuestionOp;
  auto* value = reinterpret_cast<EFI_IFR_TYPE_VALUE*>(Value->Buffer);
  if (Handle != nullptr && EFI_ERROR(PushCallbackContext(Handle, Control->VariableIndex))) {
    return EFI_OUT_OF_RESOURCES;  // ten contexts deep already
  }
  DiscardRequestedFlag = 0;
  BOOLEAN reached = FALSE;
  EFI_STATUS status = CallConfigAccess(Handle, QuestionId, Value->Type, value, Action, &reached);
  if (Handle != nullptr) PushCallbackContext(nullptr, 0);

  const BOOLEAN taken = reached && (!EFI_ERROR(status) || status == EFI_NOT_FOUND);
  if ((Control->ControlType & kControlTypeMask) != kControlRef && taken && Value->TakeBack && !DiscardRequestedFlag) {
    if (IsTextOp(op)) {
      TakeBackText(Control, Handle, Value);
    } else {
      SetCachedValue(Control->VariableIndex, Value->Offset, Value->Width, Value->Buffer);
    }
  }
  DiscardRequestedFlag = 0;

  if (Selector == kCallbackSelectChange && status == EFI_SUCCESS && GetsChanged(op)) {
    if (Handle != nullptr && !EFI_ERROR(PushCallbackContext(Handle, Control->VariableIndex))) {
      InvokeConfigAccessCallback(Handle, QuestionId, Value->Type, value, EFI_BROWSER_ACTION_CHANGED);
      PushCallbackContext(nullptr, 0);
    }
  }
  return status;
}

}  // namespace

// ---- flags and contexts ------------------------------------------------------------------------

VOID ResetCallbackState() {
  InCallbackFlag = 0;
  DriverCallbackFlag = 0;
  CurrentBrowserAction = 0;
  DiscardRequestedFlag = 0;
  for (CallbackContext& context : gContexts) context = {};
  gContextDepth = 0;
  Release(&gOldValue);
  Release(&gOldText);
}

BOOLEAN EnterExternalCall() {
  BOOLEAN wasSet = InCallbackFlag;
  InCallbackFlag = 1;
  return wasSet;
}

VOID RestoreInCallbackFlag(BOOLEAN WasSet) { InCallbackFlag = (WasSet && InCallbackFlag) ? 1 : 0; }

EFI_STATUS PushCallbackContext(EFI_HII_HANDLE HiiHandle, UINT32 VariableIndex) {
  if (HiiHandle == nullptr) {
    if (gContextDepth == 0) return EFI_NOT_FOUND;
    gContextDepth--;
    gContexts[gContextDepth] = {};
    return EFI_SUCCESS;
  }
  if (gContextDepth >= kCallbackContextDepth) return EFI_OUT_OF_RESOURCES;
  gContexts[gContextDepth++] = {HiiHandle, VariableIndex};
  return EFI_SUCCESS;
}

const CallbackContext* GetCurrentCallbackContext() {
  return gContextDepth == 0 ? nullptr : &gContexts[gContextDepth - 1];
}

UINTN GetCallbackContextDepth() { return gContextDepth; }

// ---- driver callbacks --------------------------------------------------------------------------

EFI_STATUS InvokeConfigAccessCallback(EFI_HII_HANDLE HiiHandle, EFI_QUESTION_ID QuestionId, UINT8 Type,
                                      EFI_IFR_TYPE_VALUE* Value, EFI_BROWSER_ACTION Action) {
  BOOLEAN reached = FALSE;
  return CallConfigAccess(HiiHandle, QuestionId, Type, Value, Action, &reached);
}

EFI_STATUS RunQuestionCallback(SetupControlRecord* Control, EFI_QUESTION_ID QuestionId, UINTN Selector) {
  EFI_BROWSER_ACTION action = 0;
  EFI_STATUS status = EFI_SUCCESS;
  UINT8 type = 0;
  if (!BrowserActionOf(Selector, &action)) {
    status = EFI_UNSUPPORTED;
  } else if (Control == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else if (Control->HiiHandle != kOwnFormsHandle && Control->QuestionOp != nullptr &&
             ValueTypeOf(Control->QuestionOp, &type)) {
    auto handle = reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle);
    CallbackValue value = {};
    value.Type = type;
    if (action == EFI_BROWSER_ACTION_FORM_OPEN) {
      // No value: an empty one of type UNDEFINED, and nothing to take back.
      value.Type = EFI_IFR_TYPE_UNDEFINED;
      value.BufferSize = sizeof(EFI_IFR_TYPE_VALUE);
      value.Buffer = static_cast<UINT8*>(AllocateZeroedBuffer(value.BufferSize));
      status = value.Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    } else {
      status = BuildValue(Control, handle, &value);
    }
    if (!EFI_ERROR(status)) status = CallDriver(Control, handle, QuestionId, action, Selector, &value);
    FreeCallbackValue(handle, &value);
  }
  Release(&gOldValue);
  Release(&gOldText);
  return status;
}

EFI_STATUS InvokeActionCallback(const SetupControlRecord* Control, EFI_QUESTION_ID QuestionId) {
  if (Control == nullptr || Control->QuestionOp == nullptr) return EFI_INVALID_PARAMETER;
  auto handle = reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle);
  EFI_IFR_TYPE_VALUE value;
  std::memset(&value, 0, sizeof(value));
  UINT16 prompt = ReadIfrU16(Control->QuestionOp, kQuestionPromptField);
  std::memcpy(&value, &prompt, sizeof(prompt));
  if (handle != nullptr && EFI_ERROR(PushCallbackContext(handle, Control->VariableIndex))) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status =
      InvokeConfigAccessCallback(handle, QuestionId, kActionCallbackValueType, &value, EFI_BROWSER_ACTION_CHANGING);
  if (handle != nullptr) PushCallbackContext(nullptr, 0);
  return status;
}

VOID RunCallbacksForAllControls(UINTN Selector) {
  BOOLEAN wasSet = DriverCallbackFlag;
  DriverCallbackFlag = 1;
  // Counts and records are fetched anew at every step: a callback may change the forms.
  for (UINT32 page = 0; page < GetPageCount(); page++) {
    SetupPageRecord* record = nullptr;
    if (EFI_ERROR(GetPageRecord(page, &record))) continue;
    if (record->HiiHandle == kPageHandleNone || record->HiiHandle == kPageHandleRemoved) continue;
    SetupControlRecord* control = nullptr;
    for (UINT32 i = 0; !EFI_ERROR(GetPageControl(page, i, &control)); i++) {
      if ((control->Flags & kControlFlagCallback) == 0) continue;
      SaveControlOldValue(nullptr);
      RunQuestionCallback(control, control->QuestionId, Selector);
    }
  }
  DriverCallbackFlag = wasSet;
}

VOID SaveControlOldValue(const SetupControlRecord* Control) {
  Release(&gOldValue);
  if (Control == nullptr || (Control->Flags & kControlFlagCallback) == 0) return;
  const UINTN width = GetQuestionValueWidth(Control);
  const UINTN offset = GetQuestionValueOffset(Control);
  if (width == 0) return;
  auto* bytes = static_cast<UINT8*>(AllocateZeroedBuffer(width));
  if (bytes == nullptr) return;
  if (EFI_ERROR(GetCachedValue(Control->VariableIndex, offset, width, bytes, FALSE))) {
    WipeAndFree(&bytes, width);
    return;
  }
  gOldValue = {bytes, width, Control->VariableIndex, offset};
}

VOID SaveControlOldString(const SetupControlRecord* Control, const CHAR16* Text) {
  Release(&gOldText);
  if (Control == nullptr || Text == nullptr || (Control->Flags & kControlFlagCallback) == 0) return;
  const UINTN width = GetQuestionStorageWidth(Control->QuestionOp);
  if (width == 0) return;
  auto* bytes = static_cast<UINT8*>(AllocateZeroedBuffer(width));
  if (bytes == nullptr) return;
  // The text up to its end, never past it: the rest of the field stays zero.
  auto* field = reinterpret_cast<CHAR16*>(bytes);
  for (UINTN i = 0; i < width / sizeof(CHAR16) && Text[i] != 0; i++) field[i] = Text[i];
  gOldText = {bytes, width, Control->VariableIndex, GetQuestionValueOffset(Control)};
}

EFI_STATUS HandleBrowserActionRequest(EFI_BROWSER_ACTION_REQUEST Request) {
  switch (Request) {
    case EFI_BROWSER_ACTION_REQUEST_RESET: FormsUi.ConfirmResetWithoutSaving(); break;
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT: FormsUi.ConfirmSaveChangesAndExit(); break;
    case EFI_BROWSER_ACTION_REQUEST_EXIT: FormsUi.ConfirmDiscardChangesAndExit(); break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      ApplyFormValues(CurrentPageId);
      FormsUi.OpenHotKeyPage(nullptr);
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      DiscardRequestedFlag = 1;
      DiscardFormValues(CurrentPageId);
      FormsUi.OpenHotKeyPage(nullptr);
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY: ApplyFormValues(CurrentPageId); break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      DiscardRequestedFlag = 1;
      DiscardFormValues(CurrentPageId);
      break;
    default: break;
  }
  ClearVisitedPages();
  return EFI_SUCCESS;
}
