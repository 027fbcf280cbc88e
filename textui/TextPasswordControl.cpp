// TextPasswordControl: a password question on a text page and its change dialogue.
#include "textui/TextPasswordControl.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/hooks/HookList.h"
#include "engine/model/Conditions.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "engine/values/PasswordEncoding.h"
#include "engine/values/VariableCache.h"
#include "textui/DiskPasswordSeam.h"
#include "textui/TextDraw.h"
#include "textui/TextMessageBox.h"
#include "textui/TextStringControl.h"

// Draws a password prompt and, on a select key or click, runs a modal dialogue that asks for the
// current, the new and the repeated password. Each answer comes from a popup through the shared
// StringEditCookie and must be copied out before the popup is destroyed. The copies are
// zero-filled buffers of the question's maximum plus one character, so whole buffers can be
// compared, and the dialogue wipes them at its common exit. An accepted password goes to the
// object's callback through its ControlCallbackData, then to the driver's question callback if the
// control has one.
const ControlMethods TextPasswordControlMethods = {
    TextPasswordControlCreate,       TextPasswordControlDestroy, TextPasswordControlInitialize, TextPasswordControlDraw,
    TextPasswordControlHandleAction, TextPopupSetCallback,       TextPasswordControlSetFocus,   TextControlSetPosition,
    TextControlSetDimensions,        TextControlSetAttributes,   TextPasswordControlGetHeight,
};

namespace {

constexpr UINT8 kGrayedOutColor = 0x08;
constexpr UINT8 kEditAccepted = 0;
constexpr UINT8 kAnswerYes = 0;  // the first button

TextControl* ControlOf(TextPasswordControl* Control) { return &Control->Control; }

// The question's MaxSize in characters; its stored value is twice that in bytes.
UINTN MaxCharacters(const TextControl* Control) {
  UINT64 maximum = GetIfrMaximum(Control->Record.QuestionOp);
  // The cap bounds the sizes worked out from the result: at most 65535 + 1 characters, or 131072
  // bytes.
  return maximum > 0xFFFF ? 0xFFFF : static_cast<UINTN>(maximum);
}

// Text for these two variables is raised to upper case both before storing and before a plain
// comparison, so the two sides have to be changed together.
BOOLEAN StoresUpperCase(const TextControl* Control) {
  return Control->Record.VariableIndex == kVarPasswords || Control->Record.VariableIndex == kVarDiskSecurity;
}

// The buffer must start zeroed, because comparisons and stores run over the unused tail as well.
// The result is null when memory runs out.
CHAR16* NewPasswordBuffer(UINTN Characters) {
  return static_cast<CHAR16*>(AllocateZeroedBuffer(Characters * sizeof(CHAR16)));
}

// Wipes the whole buffer of Characters units, then frees it.
VOID WipeAndFreePassword(CHAR16** Buffer, UINTN Characters) {
  // Accepts a buffer that was never allocated, which lets callers clean up without checking.
  // Characters must be the allocated count, not the text's length, or part of the password would
  // stay in freed memory.
  if (Buffer == nullptr || *Buffer == nullptr) return;
  SecureZeroMem(*Buffer, Characters * sizeof(CHAR16));
  FreePoolAndClear(Buffer);
}

VOID ShowMessage(UINTN Row, UINT8 Type) { ShowModalMessageBox(&ConfirmationTable[Row], Type); }

// The caller owns the returned string and frees it. Null means that the question has no usable
// prompt id or that the lookup gave nothing.
CHAR16* PromptText(const TextControl* Control) {
  const EFI_STRING_ID id = GetIfrPromptStringId(Control->Record.QuestionOp);
  if (id == 0 || id == INVALID_STRING_ID) return nullptr;
  return GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(Control->Record.HiiHandle), id, nullptr);
}

// A height of 0 counts as one row, so a control that has not been sized yet can still be clicked.
BOOLEAN ClickInside(const TextControl* Control, const ClickRecord& Click) {
  return Click.Column >= Control->Column && Click.Column < static_cast<UINT32>(Control->Column) + Control->Width &&
         Click.Row >= Control->Row &&
         Click.Row < static_cast<UINT32>(Control->Row) + (Control->Height ? Control->Height : 1);
}

// Stores NewPassword through the control's callback and lets the driver know.
VOID StoreNewPassword(TextPasswordControl* Control, CHAR16* NewPassword, UINTN Capacity) {
  TextControl* control = ControlOf(Control);
  // Value was allocated with this same capacity, so the wipe covers all of the old password before
  // the new copy takes its place.
  WipeAndFreePassword(&Control->Value, Capacity);
  Control->Value = NewPasswordBuffer(Capacity);
  // Leaves out the last unit, which stays zero and ends the text.
  if (Control->Value != nullptr) memcpy(Control->Value, NewPassword, (Capacity - 1) * sizeof(CHAR16));

  TextObject* object = &control->Object;
  ControlCallbackData* cookie = reinterpret_cast<ControlCallbackData*>(object->Cookie);
  // Without both a callback and a cookie the password is not handed on at all.
  if (object->Callback != nullptr && cookie != nullptr) {
    cookie->FirstValue = control->Record.VariableIndex;
    cookie->ValueOffset = GetQuestionVarOffset(control->Record.QuestionOp);
    // The width is that of the whole field, not of the text. With a maximum of 20 characters 40
    // bytes are handed on, so the zero tail covers the rest of a longer old password.
    cookie->ValueWidth = static_cast<UINT32>(MaxCharacters(control) * sizeof(CHAR16));
    cookie->ValuePointer = NewPassword;
    // The driver's callback is shown the typed password, the cache keeps the old field until then.
    SaveControlOldString(&control->Record, NewPassword);
    SaveControlOldValue(&control->Record);
    CallObjectCallback(object, cookie);
    cookie->ValuePointer = nullptr;  // the buffer is wiped when the dialogue ends
    DiskPasswordSeam.StoreSecurityState();
  }
  if ((control->Record.Flags & kControlFlagCallback) != 0) {
    RunQuestionCallback(&control->Record, control->Record.QuestionId, kCallbackSelectChange);
    control->Modified = FALSE;
  }
}

}  // namespace

// ---- the dialogue ----------------------------------------------------------------------------

BOOLEAN PasswordMatchesStored(TextPasswordControl* Control, const CHAR16* Typed) {
  if (Control == nullptr || Typed == nullptr) return FALSE;
  TextControl* control = ControlOf(Control);
  const UINTN characters = MaxCharacters(control);
  const UINTN bytes = characters * sizeof(CHAR16);
  // A comparison of zero bytes would accept any text, so a question without a length never
  // matches.
  if (bytes == 0) return FALSE;
  // The extra unit keeps both texts terminated even when the field is full.
  CHAR16* stored = NewPasswordBuffer(characters + 1);
  CHAR16* typed = NewPasswordBuffer(characters + 1);
  BOOLEAN match = FALSE;
  if (stored != nullptr && typed != nullptr &&
      !EFI_ERROR(GetCachedValue(control->Record.VariableIndex, GetQuestionVarOffset(control->Record.QuestionOp), bytes,
                                stored, FALSE))) {
    // The rest of the buffer stays zero, as in a zero-padded stored field: a 3-character password
    // in a field of 20 is compared together with 17 zeros.
    for (UINTN i = 0; i < characters && Typed[i] != 0; i++) typed[i] = Typed[i];
    // An encoded field can't be compared with typed text directly, so the helper does the check; a
    // plain one is compared byte for byte.
    if (IsEncodedPasswordControl(&control->Record)) {
      match = StoredPasswordMatches(stored, typed, bytes);
    } else {
      if (StoresUpperCase(control)) ToUpperAscii(typed, characters);
      match = CompareBytes(stored, typed, bytes) == 0;
    }
  }
  WipeAndFreePassword(&stored, characters + 1);
  WipeAndFreePassword(&typed, characters + 1);
  return match;
}

UINT8 RunPasswordEditLoop(TextPopupEdit* Edit) { return RunMaskedEditLoop(Edit); }

// Replaces *String with the typed text when the edit is accepted; the caller owns it. After a
// cancel or a failed allocation *String keeps its old buffer, which must be null or hold the
// question's maximum plus one characters, since that many are wiped on replacement.
EFI_STATUS PromptPasswordInPopup(TextPasswordControl* Control, EFI_STRING_ID PromptId, CHAR16** String) {
  if (Control == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN capacity = MaxCharacters(ControlOf(Control)) + 1;
  TextPopupEdit* edit = nullptr;
  UINT8* op = nullptr;
  // The cursor state is read before the popup is made, so that it can be put back after the edit
  // loop.
  const BOOLEAN cursor = ConsoleCursorVisible();
  EFI_STATUS status = MakeQuestionEditPopup(ControlOf(Control), kTextOwnRecordHandle, PromptId, *String, 1, &edit, &op);
  if (EFI_ERROR(status)) return status;
  const UINT8 result = RunPasswordEditLoop(edit);
  SetConsoleCursorVisible(cursor);
  status = EFI_UNSUPPORTED;
  if (result == kEditAccepted) {
    CHAR16* typed = NewPasswordBuffer(capacity);
    if (typed == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
    } else {
      const CHAR16* text = static_cast<const CHAR16*>(StringEditCookie.ValuePointer);
      // Stops one short of the capacity to keep the terminator: a capacity of 21 takes at most 20
      // characters.
      for (UINTN i = 0; text != nullptr && i + 1 < capacity && text[i] != 0; i++) typed[i] = text[i];
      WipeAndFreePassword(String, capacity);
      *String = typed;
      status = EFI_SUCCESS;
    }
  }
  StringEditCookie.ValuePointer = nullptr;  // it pointed into the popup
  MethodsOf(edit)->Destroy(edit, TRUE);     // wipes the typed text and its backup
  FreePoolAndClear(&op);
  return status;
}

// Returns success however the dialogue ends, including a cancel or a wrong password; the user
// learns of refusals from message boxes.
EFI_STATUS RunPasswordChange(TextPasswordControl* Control) {
  if (Control == nullptr) return EFI_INVALID_PARAMETER;
  TextControl* control = ControlOf(Control);
  const UINT8* op = control->Record.QuestionOp;
  const UINTN capacity = MaxCharacters(control) + 1;
  const UINT64 minimum = GetIfrMinimum(op);
  const UINT64 maximum = GetIfrMaximum(op);
  const BOOLEAN upper = StoresUpperCase(control);
  const BOOLEAN disk = control->Record.VariableIndex == kVarDiskSecurity;
  const BOOLEAN stored = ControlValueIsSet(&control->Record);
  CHAR16* current = nullptr;
  CHAR16* fresh = nullptr;
  CHAR16* confirm = nullptr;

  // The body runs once. The loop form lets each break leave the dialogue and still reach the wipes
  // below.
  do {
    // A disk whose security is on takes a new password without the current one.
    if (EFI_ERROR(DiskPasswordSeam.CheckControl(op, nullptr, FALSE)) && stored) {
      if (EFI_ERROR(PromptPasswordInPopup(Control, kPromptCurrentPassword, &current))) break;
      // A wrong current password ends the dialogue; there is no second try.
      if (!PasswordMatchesStored(Control, current)) {
        ShowMessage(kConfirmInvalidPassword, kMessageBoxOk);
        break;
      }
    }
    if (EFI_ERROR(PromptPasswordInPopup(Control, kPromptNewPassword, &fresh))) break;

    // A break inside the inner loop leaves only that loop, so this flag carries the wish to end
    // the whole dialogue.
    BOOLEAN ended = FALSE;
    BOOLEAN clearing = FALSE;
    UINTN length = 0;
    for (;;) {
      length = WideStringLength(fresh);
      if (upper && length > 0) ToUpperAscii(fresh, length);
      // A disk password skips the clearing question and the length check, and even an empty one
      // goes on to the confirmation.
      if (disk) break;
      // An empty new password asks to remove the stored one. Yes goes on to clear it, anything
      // else prompts again.
      if (length == 0 && stored) {
        if (ShowModalMessageBox(&ConfirmationTable[kConfirmClearOldPassword], kMessageBoxYesNo) == kAnswerYes) {
          clearing = TRUE;
          break;
        }
        if (EFI_ERROR(PromptPasswordInPopup(Control, kPromptNewPassword, &fresh))) {
          ended = TRUE;
          break;
        }
        // Starts over because fresh is now another text: its length and upper case have to be
        // worked out again.
        continue;
      }
      // An empty text is exempt from the limits. With a minimum of 3 and a maximum of 20, a length
      // of 2 is refused and 3 passes.
      if (length > 0 && (length < minimum || length > maximum)) {
        ShowMessage(kConfirmInvalidInputRange, kMessageBoxOk);
        ended = TRUE;
      }
      break;
    }
    if (ended) break;

    if (clearing) {
      // The zeroed buffer equals the empty new password, so the comparison below passes without
      // another prompt.
      confirm = NewPasswordBuffer(capacity);  // the confirmation is taken as empty
      if (confirm == nullptr) break;
    } else if (length > 0 || disk) {
      if (EFI_ERROR(PromptPasswordInPopup(Control, kPromptConfirmPassword, &confirm))) break;
    }
    if (confirm != nullptr && upper && confirm[0] != 0) ToUpperAscii(confirm, WideStringLength(confirm));
    // A confirmation is also absent when the new text is empty and nothing was stored; that ends
    // with the same message. Otherwise the full buffers are compared, 42 bytes for a maximum of
    // 20, which works because their tails are zero.
    if (confirm == nullptr || CompareBytes(fresh, confirm, capacity * sizeof(CHAR16)) != 0) {
      ShowMessage(kConfirmInvalidPassword, kMessageBoxOk);
      break;
    }
    StoreNewPassword(Control, fresh, capacity);
  } while (FALSE);

  WipeAndFreePassword(&current, capacity);
  WipeAndFreePassword(&fresh, capacity);
  WipeAndFreePassword(&confirm, capacity);
  return EFI_SUCCESS;
}

// ---- the control -----------------------------------------------------------------------------

namespace {

constexpr TextClass kTextPasswordControlClass = {&TextControlMethods, &TextPasswordControlMethods,
                                                 sizeof(TextPasswordControl)};

}  // namespace

EFI_STATUS EFIAPI TextPasswordControlCreate(VOID** Object) {
  return CreateTextObject(&kTextPasswordControlClass, Object);
}

EFI_STATUS EFIAPI TextPasswordControlDestroy(VOID* Object, UINT8 FreeObject) {
  if (Object == nullptr) return EFI_SUCCESS;
  TextPasswordControl* password = static_cast<TextPasswordControl*>(Object);
  // The base is told not to free the object, as the value and the question record are still read
  // below.
  TextControlMethods.Destroy(Object, FALSE);
  if (FreeObject) {
    // The size must follow the same formula as the dialogue's capacity, with which Value was
    // allocated.
    WipeAndFreePassword(&password->Value, MaxCharacters(ControlOf(password)) + 1);
    FreePoolAndClear(&Object);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPasswordControlInitialize(VOID* Object, VOID* Record) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = TextControlMethods.Initialize(Object, Record);
  if (EFI_ERROR(status)) return status;
  TextPasswordControl* password = static_cast<TextPasswordControl*>(Object);
  TextControl* control = ControlOf(password);
  // Only slots 4 to 7 receive an address, the focused pair first; the others stay null.
  UINT8* outputs[kColorSchemeOutputs] = {};
  outputs[4] = &password->FocusAttributes[0];
  outputs[5] = &password->FocusAttributes[1];
  outputs[6] = &control->SecondAttribute;
  outputs[7] = &control->FirstAttribute;
  HookGetColorScheme(outputs);
  control->Record.HelpStringId = GetIfrHelpStringId(control->Record.QuestionOp);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPasswordControlDraw(VOID* Object) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextPasswordControl* password = static_cast<TextPasswordControl*>(Object);
  TextControl* control = ControlOf(password);
  const UINT8 state = GetControlConditionState(&control->Record);
  if (state != kConditionActive && state != kConditionGrayedOut) return EFI_UNSUPPORTED;
  // UEFI text attributes keep the foreground in the low bits and the background above them, so a
  // pair is joined with OR.
  UINT8 attribute = control->Focused ? password->FocusAttributes[0] | password->FocusAttributes[1]
                                     : control->FirstAttribute | control->SecondAttribute;
  // Greying wins over focus: dark grey takes the place of the first attribute and the second is
  // kept.
  if (state == kConditionGrayedOut) attribute = kGrayedOutColor | control->SecondAttribute;
  CHAR16* prompt = PromptText(control);
  UINTN lastRow = control->Row;
  if (prompt != nullptr) {
    // A control of one row, or of height 0, shows as much of the prompt as fits its width. The
    // extra zeroed unit in the buffer ends the cut text.
    if (control->Height < 2) {
      const UINTN keep = CharsFittingWidth(prompt, control->Width);
      CHAR16* cut = static_cast<CHAR16*>(AllocateZeroedBuffer((keep + 1) * sizeof(CHAR16)));
      if (cut != nullptr) {
        memcpy(cut, prompt, keep * sizeof(CHAR16));
        DrawString(control->Column, control->Row, cut, attribute);
      }
      FreePoolAndClear(&cut);
    } else {
      DrawMultilineString(control->Column, control->Row, control->Width, control->Height, prompt, attribute);
      // Row 5 with height 3 marks rows 5 to 7 for redrawing.
      lastRow = control->Row + control->Height - 1;
    }
  }
  FreePoolAndClear(&prompt);
  MarkDirtyRows(control->Row, lastRow);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPasswordControlHandleAction(VOID* Object, TextAction* Action) {
  if (Object == nullptr || Action == nullptr) return EFI_INVALID_PARAMETER;
  TextPasswordControl* password = static_cast<TextPasswordControl*>(Object);
  TextControl* control = ControlOf(password);
  UINT32 code = KeyActionNone;
  if (Action->Kind == TextActionKey) {
    KeyEventRecord key;
    memcpy(&key, Action->Data, sizeof(key));
    code = HookKeyToAction(&key);
  } else if (Action->Kind == TextActionClick) {
    ClickRecord click;
    memcpy(&click, Action->Data, sizeof(click));
    // A click elsewhere leaves the code at none, so the action is reported as unsupported and not
    // cleared.
    if (ClickInside(control, click)) code = HookClickToAction(&click);
  }
  if (code != KeyActionSelect) return EFI_UNSUPPORTED;
  // Cleared before the dialogue, which runs its own input loop, so the same select is not left
  // pending afterwards.
  Action->Methods->ClearAction(Action);
  return RunPasswordChange(password);
}

EFI_STATUS EFIAPI TextPasswordControlSetFocus(VOID* Object, UINT8 Focus) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  // Other control classes use this method in their tables too, so it may touch only the
  // TextControl part at the start of the object.
  TextControl* control = static_cast<TextControl*>(Object);
  if (Focus != 0) {
    // A question that is greyed out or otherwise not active refuses the focus and keeps its flag;
    // giving the focus up always works.
    if (GetControlConditionState(&control->Record) != kConditionActive) return EFI_UNSUPPORTED;
    control->Focused = TRUE;
  } else {
    control->Focused = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPasswordControlGetHeight(VOID* Object, VOID* Layout, UINT16* Height) {
  if (Object == nullptr || Height == nullptr) return EFI_INVALID_PARAMETER;
  // Without text frames the control's own width stands for the frame's.
  (void)Layout;
  TextControl* control = ControlOf(static_cast<TextPasswordControl*>(Object));
  CHAR16* prompt = PromptText(control);
  UINT16 lines = 0;
  if (prompt != nullptr && prompt[0] != 0) {
    // The wrapped text is made only for its line count and freed at once. Two cells are taken off
    // the width, 40 giving 38, and a width of 2 or less wraps at 1 so that the subtraction can't
    // reach zero or below.
    CHAR16* wrapped = WrapText(prompt, control->Width > 2 ? control->Width - 2 : 1, &lines);
    FreePoolAndClear(&wrapped);
  }
  FreePoolAndClear(&prompt);
  *Height = lines != 0 ? lines : 1;
  return EFI_SUCCESS;
}
