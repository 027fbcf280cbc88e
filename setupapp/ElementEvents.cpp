// Built without type information: it calls the runtime's classes, which carry none.
#include "setupapp/ElementEvents.h"

#include <cstring>

#include "BoardPointer.h"
#include "EngineServices.h"
#include "boot/options/BootManager.h"
#include "boot/options/BootMenu.h"
#include "boot/options/BootOptions.h"
#include "boot/options/Launch.h"
#include "boot/options/LegacyOrder.h"
#include "boot/pages/DiskPasswords.h"
#include "boot/pages/DriverHealth.h"
#include "boot/post/LogoGraphics.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "setupapp/AdvancedPage.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementData.h"
#include "setupapp/ElementTree.h"
#include "setupapp/FormElements.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/NetworkFieldSeam.h"
#include "setupapp/PasswordDialog.h"
#include "setupapp/PopupDialogs.h"
#include "setupapp/SessionState.h"
#include "setupapp/SetupSession.h"
#include "uefi/Protocol/SimpleTextIn.h"

// Turns the events that widgets raise into changes of the setup session. OnElementEvent takes the
// data record bound to a widget and splits by event kind, then by record kind: engine records
// stand for form questions, item records run the hooks of their payload. A question's new value
// goes to the variable cache or the clock, then to the question's change callback, then back to
// the screen by a sync or a page refresh. ElementEvents keeps the last statuses and the editor
// flag, SetupSession the current page, form and record. Navigation ends in SwitchToPageElement or
// in the engine's SwitchToForm.
ElementEventState ElementEvents;

namespace {

constexpr UINT16 kErrorTitleStringId = 0x47;
constexpr UINT16 kWarningTitleStringId = 0x48;
constexpr UINT16 kSecureBootNoticeStringId = 0x49;
constexpr UINT16 kDateTimeStringId = 0x01FB;
// The action code RunExitAction looks up when something is to be booted while ResetPendingFlag is
// set.
constexpr UINT8 kExitSaveReset = 9;
// A date or time question's storage bits (QF_DATE_STORAGE / QF_TIME_STORAGE): 0 = the clock.
constexpr UINT8 kDateTimeStorageMask = 0x30;
constexpr UINTN kDateTimeFlagsOffset = 11;
// A one-of's storage flags byte follows its question header (the width in its low bits).
constexpr UINTN kQuestionIdOffset = 6;

// ControlType is masked before each comparison, so bits outside kControlTypeMask cannot make a
// known type look unknown.
UINT16 TypeOf(const SetupControlRecord* Control) {
  return static_cast<UINT16>(Control->ControlType & kControlTypeMask);
}

// What a password field does with a key it does not take: the character is cancelled.
constexpr CHAR16 kPasswordKeyCancelled = 0x2000;

// A field of the password dialog (armed with a password question). The advanced page's own
// password row is not one: its keys go on to the function keys as any row's do.
BOOLEAN IsPasswordDialogField(const UiDataRecord* Record) {
  if (Record->Kind != kRecordEngine || Record->SubKind != kRoleValue || Record->Payload == nullptr) return FALSE;
  return TypeOf(static_cast<const SetupControlRecord*>(Record->Payload)) == kControlPassword;
}

// Prefers the id in the question's opcode, read at byte 6, and falls back to the control's own
// QuestionId when there is no opcode.
EFI_QUESTION_ID IfrQuestionId(const SetupControlRecord* Control) {
  return Control->QuestionOp != nullptr ? ReadIfrU16(Control->QuestionOp, kQuestionIdOffset) : Control->QuestionId;
}

// The cast is not checked: the caller must know from the record's kind or role that the payload is
// an ItemPayload.
ItemPayload* PayloadOf(UiDataRecord* Record) { return static_cast<ItemPayload*>(Record->Payload); }

// A record without a payload, or a payload with this hook empty, is a quiet no-op; CallCommit and
// CallData below keep the same rule, so callers need no test of their own.
VOID CallAction(UiDataRecord* Record) {
  if (ItemPayload* payload = PayloadOf(Record)) {
    if (payload->OnAction != nullptr) payload->OnAction(Record);
  }
}
VOID CallCommit(UiDataRecord* Record) {
  if (ItemPayload* payload = PayloadOf(Record)) {
    if (payload->OnCommit != nullptr) payload->OnCommit(Record);
  }
}
VOID CallData(UiDataRecord* Record, UINT32 Request) {
  if (ItemPayload* payload = PayloadOf(Record)) {
    if (payload->OnData != nullptr) payload->OnData(Record, Request);
  }
}

// The PPPoE fields' buffers of the internet update: 512 bytes each.
constexpr UINTN kNetworkFieldBytes = 512;

// Reads four bytes by copy, so Data need not be aligned but must have four readable bytes. Null
// reads as 0, which a caller that must tell "no data" from "zero" has to test for itself.
UINT32 DataWord(const VOID* Data) {
  UINT32 value = 0;
  if (Data != nullptr) std::memcpy(&value, Data, sizeof value);
  return value;
}

CEventManager* Manager() { return GetEventManager(); }

// The node of a record in the current page, set to a dirty level.
UiElementNode* NodeInCurrentPage(UiDataRecord* Record) {
  UiElementNode* page = SetupSession.CurrentPage;
  return page != nullptr ? FindElementByData(Record, page) : nullptr;
}

// The level is raised but not lowered: a node already marked for a larger rebuild keeps that mark.
// A record with no node in the current page is skipped.
VOID MarkRecordNode(UiDataRecord* Record, UINT8 Level) {
  if (UiElementNode* node = NodeInCurrentPage(Record)) {
    if (node->Dirty < Level) node->Dirty = Level;
  }
}

// Syncs the current form, or the whole current page when no form is set; with neither it does
// nothing. Marking comes first so that the sync finds the whole tree dirty.
VOID SyncCurrentForm() {
  UiElementNode* form = SetupSession.CurrentForm != nullptr ? SetupSession.CurrentForm : SetupSession.CurrentPage;
  if (form == nullptr) return;
  MarkElementTreeDirty(form);
  SyncElementTree(form);
}

// Rebuilds three bits of UiStateMask from their flags and leaves the other bits as they are.
// Changing InsideValueChange, EditorOpen or RefreshAll has no effect on the mask until this runs.
VOID UpdateStateMask() {
  UINT64 mask = UiStateMask & ~(kUiStateValueChange | kUiStateEditorOpen | kUiStateRefreshAll);
  if (SetupSession.InsideValueChange) mask |= kUiStateValueChange;
  if (ElementEvents.EditorOpen) mask |= kUiStateEditorOpen;
  if (SetupSession.RefreshAll) mask |= kUiStateRefreshAll;
  UiStateMask = mask;
}

// The callback of an interactive question after its value was written; a failure marks the
// question's node for a value refresh (the stored value shows again).
EFI_STATUS RunChangeCallback(SetupControlRecord* Control, EFI_QUESTION_ID Question, UiDataRecord* Record) {
  // A question that is not interactive counts as a success, so callers can treat the result as
  // "the change was accepted" without looking at the flag.
  if ((Control->Flags & kControlFlagCallback) == 0) return EFI_SUCCESS;
  const EFI_STATUS status = RunQuestionCallback(Control, Question, kCallbackSelectChange);
  ElementEvents.LastCallback = status;
  if (EFI_ERROR(status)) MarkRecordNode(Record, kDirtyValue);
  return status;
}

// The exit row of the action code, when the exit actions are there.
BOOLEAN RunExitAction(UINT8 Code) {
  const ExitActionRow* rows = FormsUi.ExitActions;
  // The table ends at the row whose id is kExitActionEnd; 255 rows is the upper bound if that row
  // does not come. Ids are compared in their low 8 bits.
  for (UINTN i = 0; rows != nullptr && i < 255 && static_cast<UINT8>(rows[i].ActionId) != kExitActionEnd; ++i) {
    if (static_cast<UINT8>(rows[i].ActionId) != Code) continue;
    // A matching row without a handler still returns TRUE: the result tells that the code was
    // found, not that something ran.
    if (rows[i].Handler != nullptr) rows[i].Handler(nullptr);
    return TRUE;
  }
  return FALSE;
}

// The discard-and-exit confirmation. Until the confirm dialog is built (the exit dialog's layer),
// Escape leaves the session as the backdrop's did, so that the boot goes on.
VOID ConfirmDiscardAndExit() {
  FormsUi.ConfirmDiscardChangesAndExit();
  if (SetupSession.ConfirmDialog.Nodes == nullptr) {
    if (CEventManager* manager = Manager()) manager->MainStop = 1;
  }
}

// ---- engine records --------------------------------------------------------------------------------

VOID PauseScreen(UINT32* Width, UINT32* Height) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = SetupSession.Gop;
  if (gop != nullptr && gop->Mode != nullptr && gop->Mode->Info != nullptr) {
    *Width = gop->Mode->Info->HorizontalResolution;
    *Height = gop->Mode->Info->VerticalResolution;
  }
  // The picture is captured before anything else is started, since ResumeScreen puts back what is
  // captured here.
  CaptureScreen(GetScreenBuffer());
  if (BOARD_POINTER_PROTOCOL* pointer = SetupSession.Pointer) {
    pointer->Pause(pointer);
    pointer->Stop(pointer);
  }
}

// Undoes PauseScreen after a boot attempt came back: pointer first, then the graphics mode, then
// the saved picture, then the current page marked dirty, synced and shown with its current record.
VOID ResumeScreen(UINT32 Width, UINT32 Height) {
  if (BOARD_POINTER_PROTOCOL* pointer = SetupSession.Pointer) {
    pointer->SetMode(pointer, kPointerModeArea);
    pointer->Resume(pointer);
  }
  // The mode is selected before RestoreScreen, so that the saved picture is drawn at the
  // resolution it was captured in.
  if (SetupSession.Gop != nullptr && Width != 0) SelectBestGopMode(Width, Height);
  RestoreScreen(GetScreenBuffer());
  if (SetupSession.CurrentPage != nullptr) {
    MarkElementTreeDirty(SetupSession.CurrentPage);
    SyncElementTree(SetupSession.CurrentPage);
    ShowElementTree(SetupSession.CurrentPage, SetupSession.CurrentRecord);
  }
}

VOID ShowSecureBootNotice() { ShowMessageBoxIds(kWarningTitleStringId, kSecureBootNoticeStringId, 1); }

// Sets the clock from a date or time question. Data, when not null, must hold a whole EFI_TIME,
// though just the date half or the time half of it is used. Null data means nothing was entered,
// and the page is refreshed to show the stored value.
VOID WriteDateTime(SetupControlRecord* Control, UiDataRecord* Record, const VOID* Data) {
  if (Data == nullptr) {
    RefreshCurrentPage();
    return;
  }
  EFI_TIME now{};
  EFI_RUNTIME_SERVICES* rs = PlatformServices.RuntimeServices;
  // The clock is read first because SetTime takes date and time together. With a clock at
  // 2024-05-06 13:20:00 and a date question giving 2024-05-07, the result is 2024-05-07 13:20:00.
  // If the clock cannot be read, the half that is not given stays zero.
  if (rs == nullptr || EFI_ERROR(rs->GetTime(&now, nullptr))) std::memset(&now, 0, sizeof now);
  EFI_TIME given{};
  std::memcpy(&given, Data, sizeof given);
  if (TypeOf(Control) == kControlDate) {
    now.Year = given.Year, now.Month = given.Month, now.Day = given.Day;
  } else {
    now.Hour = given.Hour, now.Minute = given.Minute, now.Second = given.Second;
  }
  SaveControlOldValue(Control);
  // Without runtime services the status is EFI_NOT_READY, so this case takes the same error path
  // and message as a refused time.
  const EFI_STATUS status = rs != nullptr ? rs->SetTime(&now) : EFI_NOT_READY;
  ElementEvents.LastWrite = status;
  if (EFI_ERROR(status)) {
    // The clock refused the time: the user is told, and the page shows the clock's time again.
    SaveControlOldValue(nullptr);
    CHAR16* title = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kErrorTitleStringId, nullptr);
    CHAR16* what = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kDateTimeStringId, nullptr);
    CHAR16 text[160];
    // The output is bounded by the 160 characters of the buffer; a string that could not be loaded
    // is replaced by an empty one, and %r prints the status as text.
    FormatWideString(text, sizeof text / sizeof text[0], u"%s: %r", what != nullptr ? what : u"", status);
    ShowMessageBoxText(title, text, 1, nullptr);
    FreePoolAndClear(&title);
    FreePoolAndClear(&what);
  } else {
    const UINT8 storage = Control->QuestionOp != nullptr ? Control->QuestionOp[kDateTimeFlagsOffset] : 0;
    if ((Control->Flags & kControlFlagCallback) != 0 && (storage & kDateTimeStorageMask) == 0)
      RunChangeCallback(Control, Control->QuestionId, Record);
    else
      SaveControlOldValue(nullptr);
  }
  RefreshCurrentPage();
}

// A one-of's choice: the option's value written at the question's width; the language and the
// delete lists have their own steps.
BOOLEAN WriteOneOf(SetupControlRecord* Control, UiDataRecord* Record, const VOID* Data, BOOLEAN* Ok) {
  const UINTN width = GetQuestionStorageWidth(Control->QuestionOp);
  const UINTN offset = GetQuestionVarOffsetForHandle(Control->QuestionOp, Control->HiiHandle);
  const UINT32 index = DataWord(Data);
  // Null data is refused here because DataWord has already turned it into index 0, a valid row.
  // Widths above 8 are refused because the value is held in a UINT64.
  if (Data == nullptr || width == 0 || width > sizeof(UINT64)) return FALSE;
  // The list is dropped and built anew, so that the bounds check and the lookup below run against
  // the options as they stand now. Data is a row in that list, not the option's value.
  FreePoolAndClear(&Record->Options);
  if (EFI_ERROR(BuildOneOfOptionList(Record))) return FALSE;
  const auto* list = static_cast<const OneOfOptionList*>(Record->Options);
  if (index >= list->Count) return FALSE;
  UINT64 value = list->Entries[index].Value;
  SaveControlOldValue(Control);
  EFI_STATUS status = EFI_SUCCESS;
  if (Control->VariableIndex == kVarPlatformLang) {
    // The language: the row index into the language table.
    const UINT16 row = static_cast<UINT16>(index);
    status = SetCachedValue(kVarPlatformLang, 0, sizeof row, &row);
  } else {
    // Writes the low bytes of the 64-bit value, which on a little-endian machine come first: value
    // 3 at width 2 is stored as 03 00.
    status = SetCachedValue(Control->VariableIndex, offset, width, &value);
  }
  ElementEvents.LastWrite = status;
  if (EFI_ERROR(status)) {
    SaveControlOldValue(nullptr);
    return FALSE;
  }
  // The callback runs after the write, so it finds the new value in the cache. Its failure does
  // not end the function: the steps below still run.
  const EFI_STATUS callback = RunChangeCallback(Control, IfrQuestionId(Control), Record);
  *Ok = !EFI_ERROR(callback);
  if (Control->VariableIndex == kVarPlatformLang) {
    const UINT16 row = static_cast<UINT16>(index);
    SetCachedValueQuiet(kVarPlatformLang, 0, sizeof row, &row);
    UINTN size = 0;
    UINT8* code = CopyCachedVariable(kVarPlatformLang, &size);
    if (code != nullptr) {
      CHAR8 language[CURRENT_LANGUAGE_CACHE_SIZE] = {};
      // At most one byte less than the buffer is copied into zeroed storage, so the code stays
      // terminated and its tail is zero. That lets the next line compare whole buffers instead of
      // strings.
      std::memcpy(language, code, size < sizeof language - 1 ? size : sizeof language - 1);
      if (std::memcmp(language, CurrentLanguageCache, sizeof language) != 0) {
        std::memcpy(CurrentLanguageCache, language, sizeof language);
        // Set when the language code differs from the cached one, so choosing the current language
        // again does not ask for a refresh of all panes here.
        SetupSession.RefreshAll = 1;
      }
      FreePoolAndClear(&code);
    }
  }
  // Row 0 of a delete list deletes nothing. For the other rows the option's value, cut to 16 bits,
  // is the number to delete; the row index is not.
  if ((Control->VariableIndex == kVarDeleteBootOption || Control->VariableIndex == kVarDeleteDriverOption) &&
      index != 0) {
    if (Control->VariableIndex == kVarDeleteBootOption)
      DeleteBootOption(static_cast<UINT16>(value));
    else
      DeleteDriverOption(static_cast<UINT16>(value));
    // The page is switched to itself after a deletion, which evaluates its conditions and builds
    // its tree again.
    if (SetupSession.CurrentPage != nullptr)
      SwitchToPageElement(SetupSession.CurrentPage, ElementData(SetupSession.CurrentPage));
  }
  if (SetupSession.RefreshAll) {
    RefreshMainPanes();
    // Every text of the advanced page in the new language (the standing pages' refresh marks it too).
    if (SetupSession.AdvancedPage != nullptr) MarkElementTreeDirty(SetupSession.AdvancedPage);
    if (SetupSession.CurrentPage != nullptr) SyncElementTree(SetupSession.CurrentPage);
  } else {
    SyncCurrentForm();
  }
  return TRUE;
}

// Applies an activation to the question behind an engine record. Types that return inside the
// switch have finished there; one-of, checkbox and the default case leave by break and reach the
// reset check at the end. Records without a control or with role 0 are ignored.
VOID ActivateEngineRecord(UiDataRecord* Record, VOID* Data) {
  auto* control = static_cast<SetupControlRecord*>(Record->Payload);
  if (control == nullptr || Record->SubKind == 0) return;
  const UINT16 type = TypeOf(control);
  BOOLEAN ok = FALSE;
  switch (type) {
    case kControlRef: {
      // Runs before the destination is tested, so a control with no page to open still performs
      // its special action.
      const BOOLEAN handled = ActivateQuestionControl(control, Record);
      if (control->DestinationPageId == kNoDestinationPage) return;
      SaveControlOldValue(nullptr);
      if ((control->Flags & kControlFlagCallback) != 0) {
        const EFI_STATUS status = RunQuestionCallback(control, control->QuestionId, kCallbackSelectChange);
        ElementEvents.LastCallback = status;
        // EFI_SUCCESS and EFI_UNSUPPORTED both lead to the destination; any other status shows the
        // control's own page again. In this branch the result of the special action is not
        // consulted.
        SwitchToForm(status != EFI_SUCCESS && status != EFI_UNSUPPORTED ? control->PageId : control->DestinationPageId);
      } else if (!handled) {
        // Without a callback, the destination opens unless the special action reported that it had
        // taken the activation.
        SwitchToForm(control->DestinationPageId);
      }
      return;
    }
    case kControlDate:
    case kControlTime: WriteDateTime(control, Record, Data); return;
    case kControlOneOf:
      if (!WriteOneOf(control, Record, Data, &ok)) {
        // With no data the page is refreshed to show the stored choice again; a failed write or a
        // row out of range returns without a refresh.
        if (Data == nullptr) RefreshCurrentPage();
        return;
      }
      break;
    case kControlCheckbox: {
      if (Data == nullptr) return;
      // Any nonzero word is stored as 1, in a single byte: a word of 0x100 gives 1, not its low
      // byte 0.
      const UINT8 value = DataWord(Data) != 0 ? 1 : 0;
      SaveControlOldValue(control);
      const EFI_STATUS status = SetCachedValue(
          control->VariableIndex, GetQuestionVarOffsetForHandle(control->QuestionOp, control->HiiHandle), 1, &value);
      ElementEvents.LastWrite = status;
      if (EFI_ERROR(status)) {
        SaveControlOldValue(nullptr);
        return;
      }
      ok = !EFI_ERROR(RunChangeCallback(control, IfrQuestionId(control), Record));
      SyncCurrentForm();
      break;
    }
    case kControlPassword:
      // The password dialog over the current page, armed for the question.
      OpenPasswordDialog(Record);
      return;
    case kControlAction:
      // The configuration request goes out before the callback and is sent whether or not the
      // control has one.
      SendRefConfigRequest(control);
      if ((control->Flags & kControlFlagCallback) != 0) {
        SaveControlOldValue(nullptr);
        ElementEvents.LastCallback = RunQuestionCallback(control, control->QuestionId, kCallbackSelectChange);
      }
      return;
    default: {
      // Numbers, texts and the remaining types are written here. The buffer is zeroed and exactly
      // as wide as the question's storage, so a short text is followed by zeros instead of the
      // rest of a longer former one.
      if (Data == nullptr) return;
      const UINTN width = GetQuestionStorageWidth(control->QuestionOp);
      if (width == 0) return;
      // A text keeps at most the question's storage: the copy is bounded by it.
      UINT8* bytes = static_cast<UINT8*>(AllocateZeroedBuffer(width));
      if (bytes == nullptr) return;
      if (type == kControlString) {
        const auto* text = static_cast<const CHAR16*>(Data);
        // Counts whole characters that fit: a width of 10 admits five, since 4 * 2 + 2 is 10 and 5
        // * 2 + 2 is 12.
        UINTN n = 0;
        while (n * sizeof(CHAR16) + sizeof(CHAR16) <= width && text[n] != 0) ++n;
        std::memcpy(bytes, text, n * sizeof(CHAR16));
      } else {
        // Copies the low bytes of the entered number, at most 8: 300 (0x012C) at width 2 becomes
        // 2C 01. Data must have that many readable bytes.
        std::memcpy(bytes, Data, width < sizeof(UINT64) ? width : sizeof(UINT64));
      }
      SaveControlOldValue(control);
      const EFI_STATUS status = SetCachedValue(
          control->VariableIndex, GetQuestionVarOffsetForHandle(control->QuestionOp, control->HiiHandle), width, bytes);
      FreePoolAndClear(&bytes);
      ElementEvents.LastWrite = status;
      if (EFI_ERROR(status)) {
        SaveControlOldValue(nullptr);
        return;
      }
      ok = !EFI_ERROR(RunChangeCallback(control, control->QuestionId, Record));
      MarkNumericRowsForRebuild(NodeInCurrentPage(Record));
      // The flag is raised and published in the mask before the refresh, so the page is refreshed
      // with kUiStateValueChange set. Dropping the flag below reaches the mask when OnElementEvent
      // calls UpdateStateMask after the activation.
      SetupSession.InsideValueChange = 1;
      UpdateStateMask();
      RefreshCurrentPage();
      SetupSession.InsideValueChange = 0;
      break;
    }
  }
  const BOOLEAN resetType = type == kControlOneOf || type == kControlCheckbox || type == kControlNumeric ||
                            type == kControlOrderedList || type == kControlString;
  // Set after a write whose callback did not fail. From then on ActivateQuestionControl runs the
  // exit action with code 9 where it would otherwise boot something.
  if (ok && resetType && (control->Flags & kControlFlagResetRequired) != 0) ResetPendingFlag = 1;
}

// ---- item records ----------------------------------------------------------------------------------

// A text copied into a destination of Maximum characters (and its terminator), cut there.
VOID CopyBounded(CHAR16* Destination, UINT16 Maximum, const VOID* Data) {
  if (Destination == nullptr || Data == nullptr) return;
  const auto* text = static_cast<const CHAR16*>(Data);
  UINTN n = 0;
  while (n < Maximum && text[n] != 0) {
    Destination[n] = text[n];
    ++n;
  }
  Destination[n] = 0;
}

// A month outside 1 to 12 counts as 31 days, which also keeps the table index in range. February
// has 29 days in 2024 and 2000, and 28 in 2023 and 2100.
UINT8 DaysIn(UINT16 Year, UINT8 Month) {
  static const UINT8 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 31;
  if (Month == 2 && Year % 4 == 0 && (Year % 400 == 0 || Year % 100 != 0)) return 29;
  return kDays[Month - 1];
}

// The date and time dialog's working fields, clamped as they are stored.
VOID StoreTimeField(UINT32 Role, const VOID* Data) {
  EFI_TIME& t = SetupItemSources.WorkingTime;
  const UINT32 word = DataWord(Data);
  const UINT8 byte = static_cast<UINT8>(word);
  switch (Role) {
    case kRoleYear: {
      UINT16 year = static_cast<UINT16>(word);
      if (year < 1998) year = 1998;
      if (year > 2097) year = 2097;
      t.Year = year;
      // A new year can shorten February: 29 February 2024 with the year set to 2023 becomes the
      // 28th.
      if (t.Day > DaysIn(t.Year, t.Month)) t.Day = DaysIn(t.Year, t.Month);
      break;
    }
    case kRoleMonth:
      t.Month = byte > 12 ? 12 : (byte == 0 ? 1 : byte);
      // The day follows the month: 31 January with the month set to 2 becomes 28 or 29 February.
      // Without this the dialog would hold a day that the month does not have.
      if (t.Day > DaysIn(t.Year, t.Month)) t.Day = DaysIn(t.Year, t.Month);
      break;
    case kRoleDay: {
      const UINT8 days = DaysIn(t.Year, t.Month);
      t.Day = byte > days ? days : (byte == 0 ? 1 : byte);
      break;
    }
    case kRoleHour: t.Hour = byte > 23 ? 0 : byte; break;
    case kRoleMinute: t.Minute = byte > 59 ? 0 : byte; break;
    case kRoleSecond: t.Second = byte > 59 ? 0 : byte; break;
    default: break;
  }
}

// Stores what the role carries and then calls the hook that belongs to it. The order matters: the
// hooks take just the record, so the new value must already be in the payload or in
// SetupItemSources when they run. Roles not named here end in OnCommit.
VOID ActivateItemRecord(UiDataRecord* Record, VOID* Data) {
  const UINT32 role = Record->SubKind;
  ItemPayload* payload = PayloadOf(Record);
  switch (role) {
    case 0x10003:
    case kRoleFormTab:
    case 0x1000A:
    case 0x1000B:
    case 0x1000C:
    case 0x1000D:
    case kRoleHandlerItem:
    case kRoleBreadcrumb:
    case kRoleNotFocusableB:
    case 0x10038:
    case kRoleBootOptionName: CallAction(Record); return;
    case kRoleControlText:
    case kRoleEmptyListA:
    case kRoleEmptyListB:
    case kRoleList: CallData(Record, DataWord(Data)); return;
    case kRoleOptionListValue:
      if (payload != nullptr) payload->Value = static_cast<UINT16>(DataWord(Data));
      // The shown tree, which may be a dialog rather than the current page, is synced with the new
      // value before OnValue runs.
      if (ElementShow.ShownTree != nullptr) {
        MarkElementTreeDirty(ElementShow.ShownTree);
        SyncElementTree(ElementShow.ShownTree);
      }
      if (payload != nullptr && payload->OnValue != nullptr) payload->OnValue(Record);
      return;
    case kRoleByteA:
    case kRoleByteB:
      if (payload != nullptr) payload->StringId = static_cast<UINT8>(DataWord(Data));
      if (ElementShow.ShownTree != nullptr) {
        MarkElementTreeDirty(ElementShow.ShownTree);
        SyncElementTree(ElementShow.ShownTree);
      }
      CallCommit(Record);
      return;
    case kRoleEditText:
      // The text is copied before the action, so that the hook finds the new text in EditText; the
      // search text below works the same way.
      CopyBounded(SetupItemSources.EditText, SetupItemSources.EditMaximum, Data);
      CallAction(Record);
      return;
    case kRoleSearchText:
      CopyBounded(SetupItemSources.SearchText, SetupItemSources.SearchMaximum, Data);
      CallAction(Record);
      return;
    case kRoleYear:
    case kRoleMonth:
    case kRoleDay:
    case kRoleHour:
    case kRoleMinute:
    case kRoleSecond:
      // The field is clamped before the hook runs, so the hook finds the corrected time in
      // WorkingTime and not the raw entry.
      StoreTimeField(role, Data);
      if (payload != nullptr && payload->OnAction != nullptr) payload->OnAction(Record);
      return;
    case 0x10027:
    case kRoleActionItem: CallAction(Record); return;
    default: break;
  }
  // The network page's fields (0x10039, 0x1003A, octets 0x1003B..0x1004A) go to the update.
  if (role == kRoleNetworkField1 || role == kRoleNetworkField1 + 1) {
    if (Data != nullptr) NetworkFields.StoreText(role, static_cast<const CHAR16*>(Data), kNetworkFieldBytes);
    return;
  }
  if (role > kRoleNetworkField1 + 1 && role <= kRoleOctetLast) {
    if (Data != nullptr) NetworkFields.StoreOctet(role, static_cast<UINT16>(DataWord(Data)));
    return;
  }
  CallCommit(Record);
}

// ---- the other kinds -------------------------------------------------------------------------------

VOID OnCancel(UiDataRecord* Record) {
  if (Record->Kind == kRecordEngine) {
    const auto* control = static_cast<const SetupControlRecord*>(Record->Payload);
    if (control != nullptr && (TypeOf(control) == kControlDate || TypeOf(control) == kControlTime))
      RefreshCurrentPage();
  }
  switch (Record->SubKind) {
    case 0x41006:
    case 0x41007:
    case 0x41008:
    case 0x1004C:
    case 0x1004D: CallAction(Record); return;
    case kRoleEmptyListB: CallData(Record, static_cast<UINT32>(-2)); return;
    case kRoleBack: {
      UiDataRecord* form = ElementData(SetupSession.CurrentForm);
      const auto* page = form != nullptr ? static_cast<const SetupPageRecord*>(form->Payload) : nullptr;
      const UINT16 parent = page != nullptr ? page->ParentPageId : 0;
      // A form without a parent, with a dialog active, also stops the dialog's modal loop; the
      // choice of the target below still follows.
      if (parent == 0 && SetupSession.CurrentPage != nullptr) {
        if (CEventManager* manager = Manager()) {
          if (SetupDialogs.DialogActive) manager->ModalStop = 1;
        }
      }
      // Where Back leads is decided in this order. At favourites depth 1 it is the favourites
      // form, and nothing happens if that form is not found. Otherwise it is the parent page,
      // unless its id is 0, 1 or the advanced page's root. With root 3, parent 5 opens page 5,
      // while parent 3 asks about discarding and leaving.
      if (SetupItemSources.FavoritesNavigation && SetupItemSources.FavoritesDepth == 1) {
        if (UiDataRecord* favorites = ElementData(FindFormPageByFormId(kFormFavorites)))
          SwitchToForm(favorites->PageId);
      } else if (parent > 1 && parent != AdvancedPage.RootPageId) {
        // Direction is set before the switch, so that it is already in place while the parent form
        // is being opened.
        AdvancedPage.Direction = 1;
        SwitchToForm(parent);
      } else {
        ConfirmDiscardAndExit();
      }
      return;
    }
    case 0x1001B:
    case 0x1001C:
    case kRoleEmptyListA:
    case kRoleList:
    case kRoleConfirmDialog:
    case kRolePasswordDialog:
    case kRolePopupListDialog:
      if (SetupDialogs.DialogActive) {
        // Chosen is cleared before the loop is stopped, so that the code waiting on the dialog
        // finds 0 when it goes on.
        SetupPopups.Chosen = 0;
        if (CEventManager* manager = Manager()) manager->ModalStop = 1;
      } else if (SetupSession.CurrentPage != nullptr) {
        // With no dialog active there is no loop to stop; the current page is shown again instead.
        ShowElementTree(SetupSession.CurrentPage, SetupSession.CurrentRecord);
      }
      return;
    default:
      // Covers records inside the popup list whose roles are not listed above: the dialog is
      // recognised by its tree being the shown one, not by the record.
      if (SetupSession.PopupListDialog.Nodes != nullptr &&
          ElementShow.ShownTree == SetupSession.PopupListDialog.Nodes) {
        SetupPopups.Chosen = 0;
        if (CEventManager* manager = Manager()) manager->ModalStop = 1;
        if (SetupSession.CurrentPage != nullptr) ShowElementTree(SetupSession.CurrentPage, SetupSession.CurrentRecord);
      }
      return;
  }
}

VOID OnEditorState(UiDataRecord* Record, VOID* Data) {
  // Null data or any other code leaves EditorOpen as it was; the mask is rebuilt in either case.
  if (Data != nullptr) {
    const UINT32 code = DataWord(Data);
    if (code == kEditorClosed) ElementEvents.EditorOpen = 0;
    if (code == kEditorOpened) ElementEvents.EditorOpen = 1;
  }
  UpdateStateMask();
  if (SetupSession.AdvancedPage != nullptr && ElementShow.ShownTree == SetupSession.AdvancedPage) {
    // Values are read again on the advanced page once no editor is open, so that a refresh does
    // not disturb an entry in progress. The page is synced when a value has changed, and left
    // alone otherwise.
    if (Record->SubKind == kRoleBack && SetupSession.CurrentPage != nullptr && !ElementEvents.EditorOpen &&
        SetupSession.CurrentForm != nullptr) {
      BOOLEAN changed = FALSE;
      RefreshElementValues(SetupSession.CurrentForm, &changed);
      if (changed) SyncElementTree(SetupSession.CurrentPage);
    }
  }
}

// Keys that no widget took: a password field's keys, the items that act on keys, then the
// function keys (F12 also over a dialog).
VOID OnForwardedKey(UiDataRecord* Record, UINT32 Kind, VOID* Data) {
  CEventManager* manager = Manager();
  // A password field's printable keys and Backspace go to the password dialog; its other keys
  // carry no character on and go on to the function keys.
  if (IsPasswordDialogField(Record) && Data != nullptr) {
    CHAR16 character = 0;
    std::memcpy(&character, Data, sizeof character);
    // Printable ASCII from space (0x20) to tilde (0x7E) and Backspace belong to the dialog and end
    // here, so they cannot also trigger a function key.
    if ((character >= 0x20 && character <= 0x7E) || Kind == KeyActionBackspace) {
      OnPasswordFieldKey(SetupSession.PasswordDialog.Nodes, Record, Data, Kind);
      return;
    }
    const CHAR16 cancelled = kPasswordKeyCancelled;
    // Written back through Data, so the caller's character is replaced too; Data must therefore
    // point to a writable CHAR16.
    std::memcpy(Data, &cancelled, sizeof cancelled);
  }
  // These three roles take the key by their own action, and the function keys do not see it, F12
  // included.
  if (Record->SubKind == 0x1001C || Record->SubKind == 0x41006 || Record->SubKind == 0x41007) {
    CallAction(Record);
    return;
  }
  if (manager == nullptr) return;
  // A copy is taken, so the key that is tested and dispatched stays the same even if a function
  // key's action changes the manager's record.
  const KeyEventRecord key = manager->Key;
  // The two tests exclude each other, so a key is dispatched at most once: F12 by the second,
  // other keys by the first and just when no dialog is active.
  if (!SetupDialogs.DialogActive && key.ScanCode != SCAN_F12) FormsUi.DispatchFunctionKey(&key);
  if (key.ScanCode == SCAN_F12) FormsUi.DispatchFunctionKey(&key);
  (void)Kind, (void)Data;
}

}  // namespace

// ---- the handler -------------------------------------------------------------------------------------

VOID EFIAPI OnElementEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  if (Event == nullptr) return;
  // The widget's record is the data record it was bound to.
  auto* record = reinterpret_cast<UiDataRecord*>(Record);
  // An element bound to no data may carry the marker kNoElementData instead of null; both are
  // turned away before the pointer is read.
  if (record == nullptr || reinterpret_cast<UINTN>(record) == kNoElementData) return;
  const UINT32 kind = Event->Kind;
  switch (kind) {
    // Named so that they end here; otherwise the default case would treat them as forwarded keys.
    case 1:
    case 2: return;
    case kEventRowFocus:
      if (record->Kind == kRecordEngine && record->SubKind == kRoleFormRow) {
        if (record->HelpCallback != nullptr) record->HelpCallback(record, Data);
      } else if (record->Kind == kRecordItem && record->SubKind == kRoleControlText) {
        CallData(record, DataWord(Data));
      }
      return;
    case kEventActivate:
      if (record->Kind == kRecordItem)
        ActivateItemRecord(record, Data);
      else if (record->Kind == kRecordEngine)
        ActivateEngineRecord(record, Data);
      // Runs after each activation, since the handlers above change flags that the mask mirrors.
      UpdateStateMask();
      return;
    case kEventCancel: {
      // Escape on the backdrop (no page of the model stands): the session ends, the boot goes on.
      if (record == BackdropRecord()) {
        OnEscapeKey(nullptr, nullptr, nullptr);
        // For a cancel event Data points to a byte that tells the sender the key was taken.
        if (Data != nullptr) *static_cast<UINT8*>(Data) = 1;
        return;
      }
      // Read before OnCancel, which can switch forms, so the test does not depend on what the
      // record holds afterwards.
      const BOOLEAN back = record->SubKind == kRoleBack;
      OnCancel(record);
      // The key was taken by the back action: no page above asks again.
      if (back && Data != nullptr) *static_cast<UINT8*>(Data) = 1;
      return;
    }
    case kEventEditorState: OnEditorState(record, Data); return;
    case kEventFocusIn:
    case kEventFocusOut:
      if (record->SubKind == 0x10027) CallAction(record);
      return;
    case kEventPointerEnter:
    case kEventPointerLeave:
      if (record->SubKind == kRoleActionItem) CallAction(record);
      if (record->SubKind == kRoleByteB) CallCommit(record);
      return;
    case kEventCurrentRecord: SetupSession.CurrentRecord = static_cast<UiDataRecord*>(Data); return;
    case kEventEditStarted:
      // Relies on the roles from kRoleYear to kRoleSecond being consecutive, with no other role
      // between them.
      if (record->SubKind >= kRoleYear && record->SubKind <= kRoleSecond) CallAction(record);
      return;
    case kEventClick: {
      if (record->Kind != kRecordEngine) return;
      UiElementNode* node = NodeInCurrentPage(record);
      UiDataRecord* parent = node != nullptr ? ElementData(node->Parent) : nullptr;
      CControl* control = ElementControl(node);
      // A click on a part of a form row moves the focus to the next focusable control after it
      // within the same parent, for example from a caption to its value field. Nothing changes
      // when none follows or the record has no node in the current page.
      if (parent != nullptr && parent->SubKind == kRoleFormRow && control != nullptr) {
        CControl* from = control->GetParent() != nullptr ? control->GetParent() : control;
        if (CControl* focus = from->FindFocusableForward(control)) SetKeyFocus(Manager(), focus);
      }
      return;
    }
    // Any kind not named above counts as a key that no widget took, so a new event kind needs its
    // own case here.
    default: OnForwardedKey(record, kind, Data); return;
  }
}

// ---- question conditions -------------------------------------------------------------------------------

BOOLEAN ActivateQuestionControl(SetupControlRecord* Control, UiDataRecord* Record) {
  (void)Record;
  if (Control == nullptr) return FALSE;
  UINT32 width = 0, height = 0;
  const SpecialControlRecord* condition = nullptr;
  const UINT16 index = GetConditionCompareValue(Control, &condition);
  if (index == kNoConditionValue || condition == nullptr) return FALSE;
  BOOLEAN handled = FALSE, failed = FALSE;
  // A record selected by kind is finished within this switch; its boot-file and boot-path flags
  // are not looked at.
  if ((condition->Flags & kSpecialControlByKind) != 0) {
    switch (condition->Kind) {
      case 1:
        // A pending reset comes before the boot block: the exit action runs instead of the boot,
        // and the activation counts as handled. The two boot branches below test in the same
        // order.
        if (ResetPendingFlag) {
          RunExitAction(kExitSaveReset);
          return TRUE;
        }
        if (BootBlocked) return TRUE;
        PauseScreen(&width, &height);
        BootMenuItem(index, 1);
        ResumeScreen(width, height);
        return TRUE;
      case 2: RunExitAction(static_cast<UINT8>(index)); return TRUE;
      case 3: InvokeChangedCallback(reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle), index, 0); return FALSE;
      case 7: {
        // The group is selected first because the number stored below comes from
        // CurrentLegacyGroup; with no current group, 0 is stored.
        SelectLegacyGroupByIndex(index);
        UINT16 value = 0;
        if (CurrentLegacyGroup != nullptr) value = CurrentLegacyGroup->Number;
        SetCachedValue(kVarLegacyGroupDeviceCount, 0, sizeof value, &value);
        return FALSE;
      }
      case 8: {
        UINTN size = 0;
        // Works on a copy of the cached variable: the status is read into it, the copy is written
        // back at its full size and then freed. When the variable is not there, nothing is read or
        // written.
        UINT8* state = CopyCachedVariable(kVarDiskSecurity, &size);
        if (state != nullptr) {
          ReadDiskSecurityStatus(state, index);
          SetCachedValueQuiet(kVarDiskSecurity, 0, size, state);
          FreePoolAndClear(&state);
        }
        return FALSE;
      }
      case 16: RebuildDriverHealthList(index); return FALSE;
      case 17: RunDriverHealthAction(Control, index); return FALSE;
      default: return FALSE;
    }
  }
  if ((condition->Flags & kSpecialControlBootFile) != 0) {
    if (ResetPendingFlag) {
      RunExitAction(kExitSaveReset);
      return TRUE;
    }
    if (!BootBlocked) {
      PauseScreen(&width, &height);
      if (!EFI_ERROR(BootFirmwareFile(&condition->VariableGuid)))
        handled = TRUE;
      else
        failed = TRUE;
      ResumeScreen(width, height);
    }
  }
  // Tried when the firmware file was not started or not asked for. A path that succeeds clears the
  // earlier failure, so no notice is shown for it.
  if (!handled && (condition->Flags & kSpecialControlBootPaths) != 0) {
    if (ResetPendingFlag) {
      RunExitAction(kExitSaveReset);
      return TRUE;
    }
    if (!BootBlocked) {
      PauseScreen(&width, &height);
      CHAR16 path[kSpecialControlPathChars + 1] = {};
      UINTN at = 0;
      // Paths holds paths separated by "|", tried in turn until one succeeds: "A|B" tries A at the
      // bar and B at the end. The loop goes one step past the field and takes a zero there, so the
      // last path is tried even when the text fills the field. Empty parts are skipped.
      for (UINTN i = 0; i <= kSpecialControlPathChars && !handled; ++i) {
        const CHAR16 c = i < kSpecialControlPathChars ? condition->Paths[i] : 0;
        if (c != u'|' && c != 0 && at < kSpecialControlPathChars) {
          path[at++] = c;
          continue;
        }
        path[at] = 0;
        if (at != 0) {
          if (!EFI_ERROR(BootFilePath(path))) {
            handled = TRUE;
            failed = FALSE;
          } else {
            failed = TRUE;
          }
        }
        at = 0;
        if (c == 0) break;
      }
      ResumeScreen(width, height);
    }
  }
  // The notice is shown after ResumeScreen has restored the screen, and TRUE keeps the caller from
  // opening a page on top of a failed start.
  if (failed) {
    ShowSecureBootNotice();
    return TRUE;
  }
  return handled;
}

// ---- navigation ------------------------------------------------------------------------------------

VOID SwitchToPageElement(UiElementNode* Page, UiDataRecord* PageRecord) {
  if (Page == nullptr) return;
  SetupSession.CurrentPage = Page;
  if (PageRecord != nullptr) SetupSession.CurrentPageKey = PageRecord->PageId;
  SetupSession.CurrentRecord = ElementData(Page);
  // Conditions are refreshed before the rebuild, so that the tree is built from the current
  // normal, grayed and hidden states.
  RefreshPageConditions(Page->FirstChild);
  RebuildElementTree(Page, PageRecord);
  if (UiElementNode* list = FindElementById(Page->FirstChild, 0x1003)) {
    for (UiElementNode* child = list->FirstChild; child != nullptr && PageRecord != nullptr; child = child->Next) {
      UiDataRecord* record = ElementData(child);
      const auto* payload = record != nullptr ? static_cast<const UINT64*>(record->Payload) : nullptr;
      // Picks the row of the list that stands for this form, so that it becomes the current
      // record. The payload of each child must begin with a 64-bit form id; without a match the
      // page's own record stays current.
      if (payload != nullptr && *payload == PageRecord->FormId) {
        SetupSession.CurrentRecord = record;
        break;
      }
    }
  }
  ShowElementTree(Page, SetupSession.CurrentRecord);
}

EFI_STATUS LeaveCurrentForm() { return EFI_UNSUPPORTED; }
VOID SwitchToPageByKey(UINT16 PageId) { (void)PageId; }

// Clears the editor flag and the last statuses, but not UiStateMask, whose editor bit follows at
// the next UpdateStateMask.
VOID ResetElementEventState() { ElementEvents = {}; }
