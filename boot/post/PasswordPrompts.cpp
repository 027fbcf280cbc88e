// The system password prompt and the POST and setup-entry password hook members.
#include "boot/post/PasswordPrompts.h"

#include <cstring>

#include "EngineServices.h"
#include "boot/options/Launch.h"
#include "boot/post/PasswordPrompts.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostManager.h"
#include "engine/base/BaseLib.h"
#include "engine/base/EventUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookList.h"
#include "engine/model/Conditions.h"
#include "engine/values/PasswordEncoding.h"
#include "engine/values/VariableCache.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextOut.h"

namespace {

// Asks for the system password in a text-mode box and turns a match into the boot's access level.
// The hook members at the end decide whether a prompt is due; AskPassword then hands over to the
// board's prompt or to PromptSystemPassword, which draws the box, reads a masked line, compares it
// with the stored record and publishes the level. UserAccessLevel is the shared state: once it is
// no longer kAccessNone, the hooks do not ask again. The screen must be saved before the box is
// drawn and goes back into the buffer at the end. A failed prompt returns kAccessNone, and it is
// the calling hook that stops the machine.
constexpr UINT8 kBoxAttribute = 0x1F;
constexpr UINT8 kFieldAttribute = 0x71;
constexpr UINT8 kKeepAttribute = 0;
constexpr UINT8 kHaltedAttribute = 0x0F;
// Must stay equal to the lines + 4 rows DrawPasswordBox uses for a one-line title, because
// ShowSystemHalted places its line with it.
constexpr UINTN kPasswordBoxRows = 5;
constexpr CHAR16 kEnterChar = 0x0D;
constexpr CHAR16 kBackspaceChar = 0x08;
constexpr UINT16 kEscScan = 0x17;
constexpr UINT8 kSystemAccessLimited = 1;
constexpr UINT8 kSystemAccessFull = 0;
// Without the non-volatile and runtime bits, the variable lasts for this boot only and is gone
// once boot services end.
constexpr UINT32 kSystemAccessAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINTN kPolicyEnabledByte = 0;
constexpr UINTN kPolicyAlwaysByte = 69;
constexpr UINT32 kExternalPromptBoot = 0;
constexpr UINT32 kExternalPromptSetup = 1;

EFI_SYSTEM_TABLE* SystemTable() { return PlatformServices.SystemTable; }

// One millisecond between two polls.
constexpr UINTN kKeyPollMicroseconds = 1000;

// The next key from the console, polled for: the disk prompts run inside a notification, where
// nothing may wait for an event. FALSE when the console has no input.
BOOLEAN WaitForKey(EFI_INPUT_KEY* Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn = SystemTable()->ConIn;
  if (conIn == nullptr) return FALSE;
  for (;;) {
    if (!EFI_ERROR(conIn->ReadKeyStroke(conIn, Key))) return TRUE;
    PlatformServices.BootServices->Stall(kKeyPollMicroseconds);
  }
}

// A UEFI input reset also empties the queue of buffered keystrokes, so keys typed ahead do not
// reach the next read.
VOID ResetConsoleInput() {
  if (EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn = SystemTable()->ConIn) conIn->Reset(conIn, FALSE);
}

VOID DrawDriverString(UINTN Column, UINTN Row, EFI_STRING_ID Id) {
  CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, Id, nullptr);
  if (text == nullptr) return;
  DrawString(Column, Row, text, kKeepAttribute);
  FreePoolAndClear(&text);
}

UINTN DriverStringWidth(EFI_STRING_ID Id) {
  CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, Id, nullptr);
  const UINTN width = text == nullptr ? 0 : TextCellWidth(text);
  FreePoolAndClear(&text);
  return width;
}

VOID FlushRows(UINTN First, UINTN Last) {
  MarkDirtyRows(First, Last);
  FlushScreen();
}

VOID ShowCursorAt(UINTN Column, UINTN Row) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = SystemTable()->ConOut;
  if (conOut == nullptr) return;
  conOut->SetCursorPosition(conOut, Column, Row);
  conOut->EnableCursor(conOut, TRUE);
}

// The level the typed text opens: 1 for the first stored password, 2 for the second (the second
// wins), 0 for none or without a whole record. The one compare routine of stored passwords.
UINT32 MatchStoredPasswords(const CHAR16* Typed) {
  UINT8* record = nullptr;
  UINTN size = 0;
  GetQAVKROSetupData(&record, &size);
  UINT32 match = 0;
  if (record != nullptr && size == kPasswordRecordSize) {
    if (StoredPasswordMatches(record, Typed, kPasswordFieldSize)) match = 1;
    if (StoredPasswordMatches(record + kPasswordFieldSize, Typed, kPasswordFieldSize)) match = 2;
  }
  // The copy of the record is wiped before its pool goes back, since freeing alone would leave the
  // stored passwords in memory.
  if (record != nullptr) SecureZeroMem(record, size);
  FreePoolAndClear(&record);
  return match;
}

// The prompt of the hook members: the board's external prompt when there is one, else ours.
UINT32 AskPassword(UINT32 ExternalKind) {
  UINT64 attempts = kPasswordAttempts;
  if (ExternalUi != nullptr && ExternalUi->PasswordPrompt != nullptr) {
    // The board's answer becomes the level directly; SetSystemAccess is not called here, so this
    // path does not write the system access variable.
    UserAccessLevel = static_cast<UINT32>(ExternalUi->PasswordPrompt(ExternalKind, &attempts, 0));
    return UserAccessLevel;
  }
  return PromptSystemPassword(0, &attempts);
}

// The kept screen goes back into the active buffer for the next flush; what the prompt last
// showed stays on the console (after the last wrong password the machine stops on it).
VOID PutScreenBack(TextScreenBuffer* Kept) {
  if (Kept == nullptr) return;
  if (ActiveScreen != nullptr) {
    memcpy(ActiveScreen->Attributes, Kept->Attributes, sizeof Kept->Attributes);
    memcpy(ActiveScreen->Characters, Kept->Characters, sizeof Kept->Characters);
    // The rows are only marked here, not flushed. The test keeps ScreenRows - 1 from dropping
    // below zero.
    if (ScreenRows != 0) MarkDirtyRows(0, ScreenRows - 1);
  }
  FreePoolAndClear(&Kept);
}

// The machine stops: a line under the prompt's box says so. It goes to the console alone: the
// screen kept from before the prompt is back in the buffer, and a flush would show it again.
VOID ShowSystemHalted() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = SystemTable()->ConOut;
  if (conOut == nullptr) return;
  CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kSystemHaltedStringId, nullptr);
  if (text == nullptr) return;
  const UINTN columns = static_cast<UINTN>(ScreenColumns);
  const UINTN rows = static_cast<UINTN>(ScreenRows);
  const UINTN width = TextCellWidth(text);
  // The box of one line takes five rows from (rows - 5) / 2; the line goes below it, above the
  // last row, which is never written so that the console does not scroll.
  UINTN row = rows >= 6 ? (rows - 5) / 2 + kPasswordBoxRows : 0;
  // With 25 rows the line lands on (25 - 5) / 2 + 5 = 15, just under a box on rows 10 to 14. With
  // 6 rows it would be row 5, the last one, so it moves up to 4 and covers the box's bottom row.
  if (rows >= 2 && row > rows - 2) row = rows - 2;
  conOut->EnableCursor(conOut, FALSE);
  conOut->SetAttribute(conOut, kHaltedAttribute);
  conOut->SetCursorPosition(conOut, columns > width ? (columns - width) / 2 : 0, row);
  conOut->OutputString(conOut, text);
  FreePoolAndClear(&text);
}

}  // namespace

// ---- the pieces of the box ---------------------------------------------------------------------

VOID DrawPasswordBox(EFI_STRING_ID TitleId, UINTN Width, UINTN* Column, UINTN* Row) {
  // Returns in *Column and *Row where the input field starts. The size test keeps the unsigned
  // subtractions below from wrapping; on a smaller screen nothing is drawn and the field starts at
  // 0, 0.
  if (ScreenColumns < 8 || ScreenRows < 6) {
    *Column = *Row = 0;
    return;
  }
  ClearGraphicsScreen();
  ClearScreen();
  CHAR16* title = TitleId == 0xFFFF ? nullptr : GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, TitleId, nullptr);
  UINTN boxWidth = Width + 4;
  if (title != nullptr && TextCellWidth(title) + 6 > boxWidth) boxWidth = TextCellWidth(title) + 6;
  UINTN lines = 1;
  const UINTN widest = static_cast<UINTN>(ScreenColumns) - 2;
  // A title too wide for the screen gets more lines, rounded up: on 80 columns widest is 78, so a
  // title of 90 cells needs 96, giving (96 + 77) / 78 = 2 lines and a box 78 wide.
  if (boxWidth >= widest) {
    lines = (boxWidth + widest - 1) / widest;
    boxWidth = widest;
  }
  const UINTN boxRow = (static_cast<UINTN>(ScreenRows) - 5) / 2;
  // The width is at most ScreenColumns - 2 by now, so this cannot wrap. On 80 columns a width of
  // 24 gives column 27, and the field starts at 29, two cells further in.
  const UINTN boxColumn = (static_cast<UINTN>(ScreenColumns) - boxWidth - 2) / 2;
  FillRectangle(boxColumn, boxRow, boxWidth, lines + 4, kBoxAttribute);
  DrawBoxBorder(boxColumn, boxRow, boxWidth, lines + 4);
  if (title != nullptr) DrawMultilineString(boxColumn + 2, boxRow, boxWidth - 3, lines, title, kKeepAttribute);
  FreePoolAndClear(&title);
  *Column = (static_cast<UINTN>(ScreenColumns) - boxWidth) / 2 + 1;
  *Row = boxRow + lines + 1;
  FlushRows(boxRow, boxRow + lines + 4);
}

// Shows a message in place of the input field. With Wait set, it swallows keys until Enter, or
// goes on at once when there is no console input.
VOID ShowPasswordBoxMessage(UINTN Width, EFI_STRING_ID Id, UINTN Column, UINTN Row, BOOLEAN Wait) {
  FillRectangle(Column, Row, Width, 1, kBoxAttribute);
  DrawDriverString(Column, Row, Id);
  // Two rows on either side of the field cover a whole one-line box: field row 12 flushes rows 10
  // to 14.
  FlushRows(Row >= 2 ? Row - 2 : 0, Row + 2);
  if (!Wait) return;
  EFI_INPUT_KEY key;
  while (WaitForKey(&key) && key.UnicodeChar != kEnterChar) {}
  // Cleared in the buffer only; the console shows it with the next flush, which ReadPasswordLine
  // does when it starts.
  FillRectangle(Column, Row, Width, 1, kBoxAttribute);
}

// Buffer must hold MaxChars + 1 characters; it is zeroed first and at most MaxChars are stored, so
// the text stays terminated. Enter on an empty field succeeds with an empty string. EFI_ABORTED
// means either Esc or no console input, and the caller has to tell them apart.
EFI_STATUS ReadPasswordLine(CHAR16* Buffer, UINTN MaxChars, UINTN Column, UINTN Row) {
  SecureZeroMem(Buffer, (MaxChars + 1) * sizeof(CHAR16));
  UINTN typed = 0;
  FillRectangle(Column, Row, MaxChars, 1, kFieldAttribute);
  FlushRows(Row, Row);
  ShowCursorAt(Column, Row);
  for (;;) {
    EFI_INPUT_KEY key = {};
    if (!WaitForKey(&key)) return EFI_ABORTED;
    if (key.UnicodeChar == kEnterChar) {
      ResetConsoleInput();
      return EFI_SUCCESS;
    }
    if (key.ScanCode == kEscScan && key.UnicodeChar == 0) {
      ResetConsoleInput();
      SecureZeroMem(Buffer, (MaxChars + 1) * sizeof(CHAR16));
      return EFI_ABORTED;
    }
    if (key.UnicodeChar == kBackspaceChar) {
      if (typed > 0) Buffer[--typed] = 0;
    } else if (key.UnicodeChar >= 0x20 && key.UnicodeChar <= 0x7E) {
      // Characters beyond MaxChars are dropped without notice to the user.
      if (typed < MaxChars) Buffer[typed++] = key.UnicodeChar;
    } else if (key.UnicodeChar == 0 && key.ScanCode == 0) {
      CallHookChain(HOOK_INPUT_REJECTED, EmptyHookFunction);
    } else {
      continue;
    }
    // The whole field is redrawn, with blanks after the typed part, so that Backspace also removes
    // its asterisk.
    for (UINTN i = 0; i < MaxChars; ++i) DrawString(Column + i, Row, i < typed ? u"*" : u" ", kKeepAttribute);
    FlushRows(Row, Row);
    // When the field is full, the cursor stays on its last cell instead of moving out of it.
    ShowCursorAt(Column + (typed < MaxChars ? typed : MaxChars - 1), Row);
  }
}

// ---- the prompt --------------------------------------------------------------------------------

EFI_STATUS SetSystemAccess(UINT32 Level) {
  UserAccessLevel = Level;
  if (Level == kAccessNone) return EFI_SUCCESS;
  // Any level other than kUserAccessLimited is stored as full access; kAccessNone has returned
  // before this and leaves the variable as it was.
  UINT8 value = Level == kUserAccessLimited ? kSystemAccessLimited : kSystemAccessFull;
  return PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(kSystemAccessVariableName),
                                                       const_cast<EFI_GUID*>(&gSystemAccessVariableGuid),
                                                       kSystemAccessAttributes, sizeof value, &value);
}

// *Attempts is counted down in place by one for each wrong password. If it is 0 on entry, the
// prompt fails without reading a line.
UINT32 PromptSystemPassword(UINTN Reserved, UINT64* Attempts) {
  SignalByProtocolInstall(&gPasswordPromptStartSignalGuid);
  SendStatusCode(kStatusCodeProgress, kPasswordPromptStartedCode);
  // The POST keys are polled before the reset, which would discard those still waiting.
  CallHookChainWithTwoArgs(HOOK_POLL_POST_KEYS, PollPostKeys, 0, 0);
  ResetConsoleInput();
  TextScreenBuffer* kept = SaveScreen();

  const UINTN messageWidth = DriverStringWidth(kInvalidPasswordStringId);
  // The box is made wide enough for the error message too, as that is later drawn over the field.
  const UINTN fieldWidth = messageWidth > kSystemPasswordChars ? messageWidth : kSystemPasswordChars;
  UINTN column = 0, row = 0;
  DrawPasswordBox(kEnterPasswordStringId, fieldWidth, &column, &row);
  const UINT32 installed = GetInstalledPasswords();

  CHAR16 typed[kSystemPasswordChars + 1];
  UINT32 result = 0;
  while (*Attempts > 0) {
    if (ReadPasswordLine(typed, kSystemPasswordChars, column, row) == EFI_ABORTED) {
      // Esc starts the line again without using up an attempt. Without this test, a missing
      // console would make the loop spin forever.
      if (SystemTable()->ConIn == nullptr) break;
      continue;
    }
    // A match counts only if that password is installed: a match of 2 with installed at 1 gives 0
    // and is treated as wrong.
    result = MatchStoredPasswords(typed) & installed;
    SecureZeroMem(typed, sizeof typed);
    if (result != 0) break;
    --*Attempts;
    // After the last wrong password there is no wait for Enter, so the failure is signalled
    // straight away.
    ShowPasswordBoxMessage(kSystemPasswordChars, kInvalidPasswordStringId, column, row, *Attempts > 0);
  }
  SecureZeroMem(typed, sizeof typed);

  UINT32 level = kAccessNone;
  if (result == 0) {
    SignalByProtocolInstall(&gPasswordFailedSignalGuid);
    SendStatusCode(kStatusCodeError, kPasswordAttemptsFailedCode);
    // Drawn again for the paths that get here without a wrong password: no attempts given or no
    // console input.
    ShowPasswordBoxMessage(kSystemPasswordChars, kInvalidPasswordStringId, column, row, FALSE);
  } else {
    ClearScreen();
    FlushScreen();
    // With the second password installed, the match itself is the level: installed 3 and match 1
    // give level 1. With only the first installed, there is nothing higher to protect, so a match
    // of 1 opens full access.
    level = (installed & 2) != 0 ? result : kAccessFull;
    SetSystemAccess(level);
    // Sent after SetSystemAccess, so the new level is already in place when the signal goes out.
    SignalByProtocolInstall(level == kAccessFull ? &gFullAccessSignalGuid : &gLimitedAccessSignalGuid);
  }
  SignalByProtocolInstall(&gPasswordPromptEndSignalGuid);
  PutScreenBack(kept);
  return level;
}

// Keys are read and thrown away. WaitForKey returns at once without console input, hence the stall
// here to keep the loop from spinning.
[[noreturn]] VOID StopAfterFailedPassword() {
  ShowSystemHalted();
  for (;;) {
    EFI_INPUT_KEY key;
    if (!WaitForKey(&key)) PlatformServices.BootServices->Stall(kKeyPollMicroseconds);
  }
}

// ---- the hook members --------------------------------------------------------------------------

UINTN EFIAPI PromptBootPassword() {
  // Bit 0 of the installed passwords stands for the first stored password. The result is 1 only
  // when a prompt was shown and passed.
  if (UserAccessLevel != kAccessNone || (GetInstalledPasswords() & 1) == 0) return 0;
  if (AskPassword(kExternalPromptBoot) == kAccessNone) StopAfterFailedPassword();
  return 1;
}

UINTN EFIAPI CheckUserPasswordHook() {
  UINT8 check = 0;
  UINTN size = sizeof check;
  if (PlatformServices.RuntimeServices == nullptr) return 0;
  PlatformServices.RuntimeServices->GetVariable(const_cast<CHAR16*>(u"CheckUserPSW"),
                                                const_cast<EFI_GUID*>(&gCheckUserPasswordVariableGuid), nullptr, &size,
                                                &check);
  // A failed read leaves check at 0. The prompt is skipped only if a policy exists, its byte 0 is
  // not 0, its byte 69 is not 1 and check is 0.
  if (PostPasswordPolicy == nullptr || PostPasswordPolicy[kPolicyEnabledByte] == 0 ||
      PostPasswordPolicy[kPolicyAlwaysByte] == 1 || check != 0)
    return PromptBootPassword();
  return 0;
}

UINTN EFIAPI PromptSetupPassword() {
  if (UserAccessLevel != kAccessNone) return 0;
  // Without the second password, setup opens with full access and no prompt, even if the first
  // password is installed.
  if ((GetInstalledPasswords() & 2) == 0) {
    SetSystemAccess(kAccessFull);
    return 0;
  }
  if (AskPassword(kExternalPromptSetup) == kAccessNone) StopAfterFailedPassword();
  return 0;
}
