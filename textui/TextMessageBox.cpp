// TextMessageBox: a titled box with a wrapped message (a TextMemo) and a row of buttons or a
// progress bar; ShowModalMessageBox runs one until a button is chosen.
#include "textui/TextMessageBox.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/DriverState.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/base/StringWidth.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookList.h"
#include "engine/values/VariableCache.h"
#include "textui/TextDraw.h"
#include "textui/TextPopupEdit.h"

// Builds, draws and runs a modal text dialog. ShowModalMessageBox makes sure an action reader
// exists, then creates the box, initialises it, sets its type and enters RunMessageBoxLoop. Each
// pass of that loop draws the box and hands it one action; Enter or Esc goes through Report to the
// box's callback, which writes MessageBoxResult and so ends the loop. SharedTextAction and
// MessageBoxResult are globals shared by every box. Initialize must run before SetType, because it
// sets the height that SetType then enlarges.
const TextMessageBoxMethodTable TextMessageBoxMethods = {
    {
        TextMessageBoxCreate,
        TextMessageBoxDestroy,
        TextMessageBoxInitialize,
        TextMessageBoxDraw,
        TextMessageBoxHandleAction,
        TextPopupSetCallback,
        TextPopupEditSetFocus,
        TextControlSetPosition,
        TextControlSetDimensions,
        TextControlSetAttributes,
        ReturnUnsupported,
    },
    TextMessageBoxSetType,
};

TextAction* SharedTextAction = nullptr;
UINT8 MessageBoxResult = kMessageBoxFailed;
MessageBoxCookie MessageBoxResultCookie = {kMessageBoxCookieKind, 0};

namespace {

constexpr UINTN kMaxBoxWidth = 45;
constexpr UINTN kMaxButtonCells = 10;
constexpr UINT8 kSelectedAttribute = 0x0F;

constexpr EFI_STRING_ID kOkId = 0x38;
constexpr EFI_STRING_ID kCancelId = 0x39;
constexpr EFI_STRING_ID kYesId = 0x3A;
constexpr EFI_STRING_ID kNoId = 0x3B;

constexpr UINT8 kSubtitleOp = 0x02;
constexpr UINTN kSubtitleLength = 7;

constexpr CHAR16 kSeparatorLeft = 0x251C;
constexpr CHAR16 kSeparatorRight = 0x2524;
constexpr CHAR16 kBarBlock = 0x2588;

const EFI_HII_HANDLE kDriverHandle = DRIVER_HII_HANDLE_ALIAS;

TextControl* ControlOf(TextMessageBox* Box) { return &Box->Popup.Control; }
// The low four bits of Type choose the button kind; the high four bits hold the message alignment
// that TextMessageBoxDraw reads.
UINT8 ButtonKind(const TextMessageBox* Box) { return Box->Type & 0x0F; }

// One attribute byte per scheme, foreground in the low half and background in the high half.
// Initialize splits it: 0x1F becomes FirstAttribute 0x0F and SecondAttribute 0x10.
UINT8 SchemeAttribute(UINT32 Scheme) {
  switch (Scheme) {
    case 1: return 0x71;
    case 3: return 0x2F;
    case 4:
    case 5: return 0x4F;
    case 6:
    case 7: return 0x7F;
    default: return 0x1F;
  }
}

// A new string: the text, or its first cells up to Cells followed by "..." when it is wider
// than Limit cells.
CHAR16* CutIfWider(const CHAR16* Text, UINTN Limit, UINTN Cells) {
  if (TextCellWidth(Text) <= Limit) return DuplicateWideString(Text);
  const UINTN keep = CharsFittingWidth(Text, Cells);
  // Room for the kept characters, three dots and the terminator, which the zeroed buffer already
  // supplies.
  CHAR16* cut = static_cast<CHAR16*>(AllocateZeroedBuffer((keep + 4) * sizeof(CHAR16)));
  if (cut == nullptr) return nullptr;
  memcpy(cut, Text, keep * sizeof(CHAR16));
  cut[keep] = cut[keep + 1] = cut[keep + 2] = u'.';
  return cut;
}

// " text " in a new string.
CHAR16* Padded(const CHAR16* Text) {
  const UINTN length = WideStringLength(Text);
  CHAR16* padded = static_cast<CHAR16*>(AllocateZeroedBuffer((length + 3) * sizeof(CHAR16)));
  if (padded == nullptr) return nullptr;
  padded[0] = u' ';
  memcpy(padded + 1, Text, length * sizeof(CHAR16));
  padded[length + 1] = u' ';
  return padded;
}

// A column that a subtraction would take left of the screen stays at 0.
UINTN ColumnAt(UINTN Base, UINTN Plus, UINTN Minus) { return Base + Plus >= Minus ? Base + Plus - Minus : 0; }

// The footer, cut to the box and centred on the screen in the bottom border row.
VOID DrawFooter(TextMessageBox* Box) {
  const TextControl* control = ControlOf(Box);
  if (Box->Footer == nullptr || control->Height == 0) return;
  const UINTN width = control->Width;
  // In a 45-cell box a footer of up to 43 cells stays whole; a wider one is cut to 40 cells plus
  // three dots, 43 again. The two blanks from Padded then bring it to exactly the box width.
  CHAR16* text = CutIfWider(Box->Footer, width >= 2 ? width - 2 : 0, width >= 5 ? width - 5 : 0);
  CHAR16* padded = text != nullptr ? Padded(text) : nullptr;
  if (padded != nullptr)
    DrawAlignedString(0, ScreenColumns, control->Row + control->Height - 1, kAlignCentre, padded, 0);
  FreePoolAndClear(&padded);
  FreePoolAndClear(&text);
}

// One button text of the driver's package at Column; its cell width (at most 10).
UINT8 DrawButton(EFI_STRING_ID Id, UINTN Column, UINTN Row, UINT8 Attribute) {
  CHAR16* text = GetStringInCurrentLanguage(kDriverHandle, Id, nullptr);
  if (text == nullptr) return 0;
  // Must come before the drawing: ButtonTextWidth also shortens the text in place, so the string
  // drawn is the one measured.
  const UINTN cells = ButtonTextWidth(text);
  DrawString(Column, Row, text, Attribute);
  FreePoolAndClear(&text);
  return static_cast<UINT8>(cells);
}

// The bar's scale: the largest value up to Cells that divides 100, 99 or 98.
UINTN ProgressScale(UINTN Cells) {
  // For 43 cells the search goes down to 33, the first value that divides one of the three (99 = 3
  // x 33).
  if (Cells >= 100) return Cells;
  for (UINTN s = Cells; s > 0; --s) {
    if (100 % s == 0 || 99 % s == 0 || 98 % s == 0) return s;
  }
  // Reached only for zero cells, since 1 divides 100.
  return 0;
}

VOID DrawProgress(TextMessageBox* Box, UINTN ButtonRow, UINT8 Attribute) {
  const TextControl* control = ControlOf(Box);
  const UINTN width = control->Width;
  // The cap keeps the number to three digits and the bar inside the box.
  const UINT64 percent = Box->Percentage > 100 ? 100 : Box->Percentage;

  CHAR16 digits[8] = {};
  UINTN length = 0;
  // Leading zeros are left out: 7 gives "7%", 42 gives "42%" and 100 gives "100%", where the tens
  // digit comes from 10 % 10.
  if (percent >= 100) digits[length++] = u'1';
  if (percent >= 10) digits[length++] = static_cast<CHAR16>(u'0' + (percent / 10) % 10);
  digits[length++] = static_cast<CHAR16>(u'0' + percent % 10);
  digits[length] = u'%';
  // ButtonRow - 1 is the separator row, so the percentage is written over the line that
  // DrawMessageBoxButtons has just drawn there. Drawing the separator later would erase it.
  DrawAlignedString(control->Column, control->Column + width, ButtonRow - 1, kAlignCentre, digits, Attribute);

  const UINTN cells = width >= 2 ? width - 2 : 0;
  // With 43 cells the scale is 33, so 50 percent gives (1650 + 99) / 100 = 17 blocks. At 100
  // percent the scale is not used and all 43 cells are filled.
  const UINTN scale = ProgressScale(cells);
  // A block for every 100 / scale percent below the percentage: ceil (percent x scale / 100).
  UINTN blocks = percent >= 100 ? cells : static_cast<UINTN>((percent * scale + 99) / 100);
  if (blocks > cells) blocks = cells;
  const UINT8 barAttribute = control->SecondAttribute | 3;
  for (UINTN i = 0; i < blocks; ++i) {
    const CHAR16 block[2] = {kBarBlock, 0};
    DrawString(control->Column + 1 + i, ButtonRow, block, barAttribute);
  }
  // TextMessageBoxDraw draws the footer itself only for a box without buttons, so a progress box
  // has to do it here.
  DrawFooter(Box);
}

// Fills the bottom of the box according to its kind: separator, then buttons or bar. It relies on
// the two extra rows that SetType adds for these kinds and on the position and size already being
// set.
VOID DrawMessageBoxButtons(TextMessageBox* Box) {
  const UINT8 kind = ButtonKind(Box);
  if (kind == kMessageBoxNoButtons) return;
  TextControl* control = ControlOf(Box);
  const UINTN width = control->Width;
  const UINTN column = control->Column;
  // Keeps the unsigned subtractions below from wrapping and leaves room for both ends of the
  // separator.
  if (control->Height < 3 || width < 2) return;
  // The last three rows are separator, buttons and border. A box of 7 rows starting at row 10 has
  // them at rows 14, 15 and 16.
  const UINTN separatorRow = control->Row + control->Height - 3;
  const UINTN buttonRow = separatorRow + 1;
  const UINT8 attribute = control->FirstAttribute | control->SecondAttribute;

  // If this allocation fails, only the line is missing; the buttons are still drawn.
  CHAR16* separator = static_cast<CHAR16*>(AllocateZeroedBuffer((width + 1) * sizeof(CHAR16)));
  if (separator != nullptr) {
    separator[0] = kSeparatorLeft;
    for (UINTN i = 1; i + 1 < width; ++i) separator[i] = kBoxHorizontal;
    separator[width - 1] = kSeparatorRight;
    DrawString(column, separatorRow, separator, 0);
    FreePoolAndClear(&separator);
  }

  if (kind == kMessageBoxOkCancel || kind == kMessageBoxYesNo) {
    const EFI_STRING_ID first = kind == kMessageBoxYesNo ? kYesId : kOkId;
    const EFI_STRING_ID second = kind == kMessageBoxYesNo ? kNoId : kCancelId;
    // In a 45-cell box the two texts start 13 and 28 cells from the left edge: 15 - 2 and 30 - 2.
    Box->FirstButtonWidth = DrawButton(first, ColumnAt(column, width / 3, 2), buttonRow,
                                       Box->Selection == 0 ? kSelectedAttribute : attribute);
    Box->SecondButtonWidth = DrawButton(second, ColumnAt(column, 2 * (width / 3), 2), buttonRow,
                                        Box->Selection == 1 ? kSelectedAttribute : attribute);
  } else if (kind == kMessageBoxCustom) {
    // Without buttons there is nothing to lay out (and no slot width to divide by).
    const UINTN count = Box->CustomButtonIds != nullptr ? Box->ButtonCount : 0;
    // Each button gets an equal slot and the remainder stays unused at the right: 45 cells and 4
    // buttons give slots of 11 and one spare cell. With more buttons than cells the slot is 0 and
    // none is drawn.
    const UINTN slot = count != 0 ? width / count : 0;
    for (UINTN i = 0; i < count && slot != 0; ++i) {
      CHAR16* text = GetStringInCurrentLanguage(kDriverHandle, Box->CustomButtonIds[i], nullptr);
      // The first text that cannot be read ends the row.
      if (text == nullptr) break;
      // Cut to its slot so that a long text cannot run into the next button.
      text[CharsFittingWidth(text, slot)] = 0;
      DrawAlignedString(column + i * slot, column + (i + 1) * slot, buttonRow, kAlignCentre, text,
                        Box->Selection == i ? kSelectedAttribute : attribute);
      FreePoolAndClear(&text);
    }
  } else if (kind == kMessageBoxProgress) {
    DrawProgress(Box, buttonRow, attribute);
  } else {
    // All remaining kinds show a single OK, highlighted whatever Selection holds because there is
    // nothing else to select.
    DrawButton(kOkId, column + width / 2, buttonRow, kSelectedAttribute);
  }
  MarkDirtyRows(separatorRow, control->Row + control->Height);
}

// Whether Left and Right move between buttons: the two-button and the custom boxes.
BOOLEAN HasChoice(const TextMessageBox* Box) {
  const UINT8 kind = ButtonKind(Box);
  return kind == kMessageBoxOkCancel || kind == kMessageBoxYesNo || kind == kMessageBoxCustom;
}

// The highest index Selection may take: 1 for the two-button boxes and 2 for three custom buttons.
// An empty custom box gives 0 instead of wrapping below zero, and large counts stop at 255 because
// Selection is one byte.
UINT8 LastButton(const TextMessageBox* Box) {
  if (ButtonKind(Box) != kMessageBoxCustom) return 1;
  const UINTN count = Box->CustomButtonIds != nullptr ? Box->ButtonCount : 0;
  return static_cast<UINT8>(count == 0 ? 0 : (count > 256 ? 255 : count - 1));
}

// Reports the selection (or 1 for Esc) to the callback through its cookie.
VOID Report(TextMessageBox* Box, UINT8 Value) {
  TextObject* object = &ControlOf(Box)->Object;
  // Without a callback or a cookie the choice is dropped and the box stays as it is.
  if (object->Callback == nullptr || object->Cookie == 0) return;
  // The stored cookie is used as a MessageBoxCookie without a check, so whoever calls SetCallback
  // on a message box must pass one.
  MessageBoxCookie* cookie = reinterpret_cast<MessageBoxCookie*>(object->Cookie);
  // Stored before the call, because the callback receives the choice only through the cookie.
  cookie->Value = Value;
  object->Callback(reinterpret_cast<VOID*>(object->Context), Box, cookie);
}

// Ends the modal loop by replacing kMessageBoxFailed with the choice. A null cookie or one of
// another kind leaves the result alone, so the loop goes on.
VOID EFIAPI MessageBoxResultCallback(VOID* Context, VOID* Object, VOID* Cookie) {
  const MessageBoxCookie* cookie = static_cast<const MessageBoxCookie*>(Cookie);
  if (cookie != nullptr && cookie->Kind == kMessageBoxCookieKind) MessageBoxResult = cookie->Value;
}

// The record of the memo: a 7-byte SUBTITLE whose prompt is the message.
UINT8* BuildMessageOp(EFI_STRING_ID Text) {
  // The caller owns the buffer. The id goes in at byte 2, after the opcode and length, and the
  // last three bytes stay zero.
  UINT8* op = static_cast<UINT8*>(AllocateZeroedBuffer(kSubtitleLength));
  if (op == nullptr) return nullptr;
  op[0] = kSubtitleOp;
  op[1] = kSubtitleLength;
  memcpy(op + 2, &Text, sizeof(Text));
  return op;
}

}  // namespace

UINTN ButtonTextWidth(CHAR16* Text) {
  if (Text == nullptr) return 0;
  if (TextCellWidth(Text) > kMaxButtonCells) Text[CharsFittingWidth(Text, kMaxButtonCells)] = 0;
  // Measured again after the cut, so the result is the width of the text as it now stands.
  return TextCellWidth(Text);
}

namespace {

constexpr TextClass kTextMessageBoxClass = {&TextPopupMethods, &TextMessageBoxMethods.Base, sizeof(TextMessageBox)};

}  // namespace

EFI_STATUS EFIAPI TextMessageBoxCreate(VOID** Object) {
  // Noted before CreateTextObject fills the pointer: on failure only an object allocated by this
  // call may be freed, not one the caller passed in.
  const BOOLEAN allocated = Object != nullptr && *Object == nullptr;
  EFI_STATUS status = CreateTextObject(&kTextMessageBoxClass, Object);
  if (EFI_ERROR(status)) return status;
  TextMessageBox* box = static_cast<TextMessageBox*>(*Object);
  // A box that already has a memo keeps it.
  if (box->Memo == nullptr) {
    VOID* memo = nullptr;
    status = TextMemoMethods.Base.Create(&memo);
    box->Memo = static_cast<TextMemo*>(memo);
  }
  if (EFI_ERROR(status) && allocated) FreePoolAndClear(Object);
  return status;
}

EFI_STATUS EFIAPI TextMessageBoxDestroy(VOID* Object, UINT8 FreeObject) {
  if (Object == nullptr) return EFI_SUCCESS;
  TextMessageBox* box = static_cast<TextMessageBox*>(Object);
  // The free flag is FALSE because the box's own fields are still needed below; its memory goes
  // last.
  TextPopupMethods.Destroy(Object, FALSE);
  if (box->Memo != nullptr) {
    // Initialize allocated this op for the memo, so it is freed here while the memo can still be
    // reached.
    FreePoolAndClear(&box->Memo->Control.Record.QuestionOp);
    MethodsOf(box->Memo)->Destroy(box->Memo, TRUE);
    box->Memo = nullptr;
  }
  FreePoolAndClear(&box->Popup.Title);
  // Put back whenever a copy was taken, even when the phase has moved on since.
  RestoreSavedScreen(box->SavedScreen);
  box->SavedScreen = nullptr;
  // Without the free flag the footer and the custom button ids stay with the box.
  if (FreeObject) {
    FreePoolAndClear(&box->Footer);
    FreePoolAndClear(&box->CustomButtonIds);
    FreePopupTexts(&box->Popup);
    // Clears only the local copy of the pointer; the caller must drop its own.
    FreePoolAndClear(&Object);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextMessageBoxInitialize(VOID* Object, VOID* Record) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  // The parent goes first because the code below reads control->Record, not the Record argument.
  EFI_STATUS status = TextPopupMethods.Initialize(Object, Record);
  if (EFI_ERROR(status)) return status;
  TextMessageBox* box = static_cast<TextMessageBox*>(Object);
  TextControl* control = ControlOf(box);
  // The memo is gone after a Destroy without the free flag, until Create supplies a new one.
  if (box->Memo == nullptr) return EFI_NOT_READY;

  const UINT8 scheme = SchemeAttribute(box->ColorScheme);
  control->FirstAttribute = scheme & 0x0F;
  control->SecondAttribute = scheme & 0xF0;
  control->Object.Context = 0;
  box->Popup.Border = TRUE;

  // The record comes from other drivers too: read it by bytes.
  MessageRecord message;
  memcpy(&message, control->Record.QuestionOp, sizeof(message));
  // The message text comes from the package named in the MessageRecord, while the title is looked
  // up with the handle of the control record.
  const EFI_HII_HANDLE messagePackage = reinterpret_cast<EFI_HII_HANDLE>(message.HiiHandle);

  FreePoolAndClear(&box->Popup.Title);
  if (message.TitleStringId != 0) {
    box->Popup.Title = GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(control->Record.HiiHandle),
                                                  message.TitleStringId, nullptr);
    if (box->Popup.Title == nullptr) box->Popup.Title = DuplicateWideString(u" ");
  }

  // A 30-cell message under a 12-cell title gives 34 cells. In a box without buttons a 36-cell
  // footer raises that to 44. A 60-cell message is held at 45 and wraps. Footer must be set before
  // this point to count.
  UINTN width = GetWidestLineCellWidth(messagePackage, message.TextStringId);
  const UINTN titleCells = TextCellWidth(box->Popup.Title);
  if (titleCells > width) width = titleCells;
  width += 4;
  const UINTN footerCells = TextCellWidth(box->Footer);
  if (ButtonKind(box) == kMessageBoxNoButtons && footerCells > width) width = footerCells + 8;
  if (width > kMaxBoxWidth) width = kMaxBoxWidth;

  // Taken only once: a second Initialize would otherwise overwrite the pointer to the first copy,
  // and that screen could not be put back.
  if (BootPhase == kBootPhaseSetupRunning && box->SavedScreen == nullptr) box->SavedScreen = SaveScreen();
  if (BootPhase == kBootPhaseBooting) {
    ClearGraphicsScreen();
    ClearScreen();
  }

  TextMemo* memo = box->Memo;
  // Releases the op left by an earlier Initialize before a new one takes its place.
  FreePoolAndClear(&memo->Control.Record.QuestionOp);
  SetupControlRecord memoRecord;
  memset(&memoRecord, 0, sizeof(memoRecord));
  memoRecord.HiiHandle = message.HiiHandle;
  memoRecord.Flags = kTextRecordComplete;
  memoRecord.QuestionOp = BuildMessageOp(message.TextStringId);
  if (memoRecord.QuestionOp == nullptr) return EFI_OUT_OF_RESOURCES;
  // On success the op stays in the memo's record until Destroy or the next Initialize frees it.
  status = MethodsOf(memo)->Initialize(memo, &memoRecord);
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&memoRecord.QuestionOp);
    return status;
  }
  // A cell of padding inside each side of the border.
  const UINT16 memoWidth = static_cast<UINT16>(width - 4);
  // Sizing takes two passes. The width, less two border and two padding cells, must be set first
  // because GetHeight counts lines at that width; the height of 1 is a placeholder until the count
  // is known.
  status = MethodsOf(memo)->SetDimensions(memo, memoWidth, 1);
  if (EFI_ERROR(status)) return status;
  // A message that cannot be read leaves one empty line: the box is still shown.
  UINT16 lines = 1;
  if (EFI_ERROR(MethodsOf(memo)->GetHeight(memo, nullptr, &lines))) lines = 1;
  // Three lines give a box of 7 rows and a memo of 4. The memo starts at box row 2 and covers rows
  // 2 to 5, just above the border or, once SetType has added two rows, the separator.
  const UINT16 height = static_cast<UINT16>(lines + 4);
  MethodsOf(box)->SetDimensions(box, static_cast<UINT16>(width), height);
  MethodsOf(memo)->SetAttributes(memo, control->FirstAttribute, control->SecondAttribute);
  status = MethodsOf(memo)->SetDimensions(memo, memoWidth, static_cast<UINT16>(height - 3));
  if (EFI_ERROR(status)) return status;
  // Only a starting value: each draw sets the alignment again from Type.
  return TextMemoMethods.SetAlignment(memo, kAlignCentre);
}

EFI_STATUS EFIAPI TextMessageBoxDraw(VOID* Object) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextMessageBox* box = static_cast<TextMessageBox*>(Object);
  TextControl* control = ControlOf(box);
  // The popup comes first, since the buttons and the message are drawn inside it.
  EFI_STATUS status = TextPopupDraw(Object);
  if (EFI_ERROR(status)) return status;
  DrawMessageBoxButtons(box);

  if (box->Memo != nullptr) {
    TextMemo* memo = box->Memo;
    // Set on every draw so that the message follows the box; the offset of 2 columns skips the
    // border and the padding.
    MethodsOf(memo)->SetPosition(memo, static_cast<UINT16>(control->Column + 2), static_cast<UINT16>(control->Row + 2));
    UINT8 alignment = box->Type >> 4;
    // SetAlignment refuses values above kAlignRight, so these are centred instead.
    if (alignment > kAlignRight) alignment = kAlignCentre;
    TextMemoMethods.SetAlignment(memo, alignment);
    // A message that cannot be read leaves the box without text.
    MethodsOf(memo)->Draw(memo);
  }
  if (ButtonKind(box) == kMessageBoxNoButtons) DrawFooter(box);
  MarkDirtyRows(control->Row, control->Row + control->Height);
  FlushScreen();
  return EFI_SUCCESS;
}

// Every key returns EFI_SUCCESS, even one that does nothing here. Left and Right redraw the box
// even when the selection is already at its end.
EFI_STATUS EFIAPI TextMessageBoxHandleAction(VOID* Object, TextAction* Action) {
  if (Object == nullptr || Action == nullptr) return EFI_INVALID_PARAMETER;
  if (Action->Kind != TextActionKey) return EFI_UNSUPPORTED;
  TextMessageBox* box = static_cast<TextMessageBox*>(Object);
  KeyEventRecord key;
  // Data is read as a key record only after the kind check above.
  memcpy(&key, Action->Data, sizeof(key));
  switch (HookKeyToAction(&key)) {
    case KeyActionLeft:
      if (HasChoice(box) && box->Selection > 0) box->Selection--;
      MethodsOf(box)->Draw(box);
      break;
    case KeyActionRight:
      if (HasChoice(box) && box->Selection < LastButton(box)) box->Selection++;
      MethodsOf(box)->Draw(box);
      break;
    case KeyActionSelect:
      // A custom box without buttons has nothing to choose: only Esc closes it.
      if (ButtonKind(box) != kMessageBoxNoButtons &&
          !(ButtonKind(box) == kMessageBoxCustom && (box->CustomButtonIds == nullptr || box->ButtonCount == 0))) {
        Report(box, box->Selection);
      }
      break;
    case KeyActionAbort:
      // Esc counts as the second button, Cancel or No. It gives 1 in a box with a single OK too,
      // where Enter gives 0.
      box->Selection = 1;
      Report(box, 1);
      // The report ends the modal loop before its next ClearAction, and a shared reader can
      // outlive the box, so Esc is cleared here.
      Action->Methods->ClearAction(Action);
      break;
    default: break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextMessageBoxSetType(VOID* Object, UINT8 Type) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextMessageBox* box = static_cast<TextMessageBox*>(Object);
  box->Type = Type;
  // The two rows are added on every call, so call this once after each Initialize: a one-line
  // message makes 5 rows, then 7.
  if ((Type & 0x0F) != 0) ControlOf(box)->Height = static_cast<UINT16>(ControlOf(box)->Height + 2);
  return EFI_SUCCESS;
}

VOID ResetMessageBoxState() {
  if (SharedTextAction != nullptr) {
    TextAction* action = SharedTextAction;
    // Cleared before the destruction so that the global never points at a destroyed reader.
    SharedTextAction = nullptr;
    action->Methods->Destroy(action, TRUE);
  }
  MessageBoxResult = kMessageBoxFailed;
  // Byte for byte as loaded: an assignment of a braced record may leave its padding undefined.
  memset(&MessageBoxResultCookie, 0, sizeof(MessageBoxResultCookie));
  MessageBoxResultCookie.Kind = kMessageBoxCookieKind;
}

// Needs an initialised box and a SharedTextAction; without either it returns kMessageBoxFailed at
// once. It replaces any callback the box had.
UINT8 RunMessageBoxLoop(TextMessageBox* Box) {
  MessageBoxResult = kMessageBoxFailed;
  if (Box == nullptr || SharedTextAction == nullptr) return MessageBoxResult;
  MethodsOf(Box)->SetCallback(Box, nullptr, MessageBoxResultCallback, &MessageBoxResultCookie);
  TextAction* action = SharedTextAction;
  while (MessageBoxResult == kMessageBoxFailed) {
    // Drops the action of the previous pass so that it is not handled twice.
    if (action->Kind != TextActionNone) action->Methods->ClearAction(action);
    MethodsOf(Box)->Draw(Box);
    // A failed read is not an error here: the loop draws and asks again.
    if (!EFI_ERROR(action->Methods->GetAction(action))) MethodsOf(Box)->HandleAction(Box, action);
    FlushScreen();
  }
  return MessageBoxResult;
}

UINT8 ShowModalMessageBox(const MessageRecord* Record, UINT8 Type) {
  if (Record == nullptr) return kMessageBoxFailed;
  TextAction* ownAction = nullptr;
  // A reader that already exists is borrowed and left in place; one created here is removed and
  // destroyed before returning.
  if (SharedTextAction == nullptr) {
    VOID* action = nullptr;
    if (EFI_ERROR(TextActionMethodTable.Create(&action))) return kMessageBoxFailed;
    ownAction = static_cast<TextAction*>(action);
    SharedTextAction = ownAction;
  }

  UINT8 result = kMessageBoxFailed;
  VOID* object = nullptr;
  if (!EFI_ERROR(TextMessageBoxMethods.Base.Create(&object))) {
    TextMessageBox* box = static_cast<TextMessageBox*>(object);
    SetupControlRecord record;
    memset(&record, 0, sizeof(record));
    record.HiiHandle = kTextOwnRecordHandle;
    record.Flags = kTextRecordComplete;
    // The caller's MessageRecord travels in the question-op field, and TextMessageBoxInitialize
    // copies it out from there.
    record.QuestionOp = reinterpret_cast<UINT8*>(const_cast<MessageRecord*>(Record));
    if (!EFI_ERROR(MethodsOf(box)->Initialize(box, &record))) {
      // Comes after Initialize, which sets the height afresh and would discard the two button
      // rows.
      TextMessageBoxMethods.SetType(box, Type);
      result = RunMessageBoxLoop(box);
    }
    // Runs whether or not Initialize succeeded, and puts back the screen if a copy was taken.
    MethodsOf(box)->Destroy(box, TRUE);
  }

  if (ownAction != nullptr) {
    SharedTextAction = nullptr;
    ownAction->Methods->Destroy(ownAction, TRUE);
  }
  return result;
}
