// TextPopup: the centred, boxed window that every text dialog derives from. With a legend mode it
// is drawn as a title box, a body and a legend box below it.
#include "textui/TextPopup.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"

const ControlMethods TextPopupMethods = {
    TextPopupCreate,          TextPopupDestroy,         TextPopupInitialize, TextPopupDraw,
    ReturnUnsupported,        TextPopupSetCallback,     ReturnSuccess,       TextControlSetPosition,
    TextControlSetDimensions, TextControlSetAttributes, ReturnUnsupported,
};

namespace {

constexpr UINT8 kOpPassword = 0x08;
constexpr UINT8 kOpReference = 0x0F;
constexpr UINT8 kOpString = 0x1C;
constexpr UINT16 kControlTypeOneOf = 6;

// The op of the form question the popup stands for, 0 for a popup with a record of its own. A
// record of the driver's own strings stands for a question when it carries the question's control
// type: the password prompts copy the question's record with a private copy of its op and only
// change the handle, while the boxes' own records have type 0 and their own data in the op field.
UINT8 QuestionOpcode(const TextControl* Control) {
  if (Control->Record.QuestionOp == nullptr) return 0;
  if (Control->Record.HiiHandle == kTextOwnRecordHandle && (Control->Record.ControlType & 0x0FFF) == 0) return 0;
  return Control->Record.QuestionOp[0];
}

// A new string: the first Keep characters of Text followed by "...".
CHAR16* CutWithEllipsis(const CHAR16* Text, UINTN Keep) {
  const UINTN length = WideStringLength(Text);
  if (Keep > length) Keep = length;
  CHAR16* cut = static_cast<CHAR16*>(AllocateZeroedBuffer((Keep + 4) * sizeof(CHAR16)));
  if (cut == nullptr) return nullptr;
  memcpy(cut, Text, Keep * sizeof(CHAR16));
  cut[Keep] = cut[Keep + 1] = cut[Keep + 2] = u'.';
  return cut;
}

BOOLEAN IsLineEnd(CHAR16 Character) { return Character == u'\r' || Character == u'\n'; }

// Past the line end at Text (CR LF counts as one).
const CHAR16* SkipLineEnd(const CHAR16* Text) {
  if (Text[0] == u'\r' && Text[1] == u'\n') return Text + 2;
  return IsLineEnd(Text[0]) ? Text + 1 : Text;
}

UINTN CountLines(const CHAR16* Text) {
  if (Text == nullptr || Text[0] == 0) return 0;
  UINTN lines = 1;
  for (const CHAR16* p = Text; *p != 0;) {
    if (IsLineEnd(*p)) {
      p = SkipLineEnd(p);
      if (*p != 0) lines++;
    } else {
      p++;
    }
  }
  return lines;
}

}  // namespace

namespace {

constexpr TextClass kTextPopupClass = {&TextControlMethods, &TextPopupMethods, sizeof(TextPopup)};

}  // namespace

EFI_STATUS EFIAPI TextPopupCreate(VOID** Object) { return CreateTextObject(&kTextPopupClass, Object); }

VOID FreePopupTexts(TextPopup* Popup) {
  FreePoolAndClear(&Popup->LegendText);
  FreePoolAndClear(&Popup->Extra[0]);
  FreePoolAndClear(&Popup->Extra[1]);
}

EFI_STATUS EFIAPI TextPopupDestroy(VOID* Object, UINT8 FreeObject) {
  if (Object == nullptr) return EFI_SUCCESS;
  TextControlMethods.Destroy(Object, FALSE);
  if (FreeObject) {
    TextPopup* popup = static_cast<TextPopup*>(Object);
    FreePoolAndClear(&popup->Title);
    FreePopupTexts(popup);
    FreePoolAndClear(&Object);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPopupInitialize(VOID* Object, VOID* Record) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = TextControlMethods.Initialize(Object, Record);
  if (EFI_ERROR(status)) return status;
  static_cast<TextPopup*>(Object)->Initialized = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPopupSetCallback(VOID* Object, VOID* Context, TEXT_OBJECT_CALLBACK Callback, VOID* Cookie) {
  return TextControlMethods.SetCallback(Object, Context, Callback, Cookie);
}

EFI_STATUS EFIAPI TextPopupSetPosition(VOID* Object, UINT16 Column, UINT16 Row) {
  return TextControlMethods.SetPosition(Object, Column, Row);
}

VOID DrawPopupTitle(TextPopup* Popup, const CHAR16* Text, UINTN Row) {
  if (Popup == nullptr || Text == nullptr) return;
  const TextControl* control = &Popup->Control;
  const UINT8 op = QuestionOpcode(control);
  CHAR16* stripped = nullptr;
  if (op != 0 &&
      ((control->Record.ControlType & 0x0FFF) == kControlTypeOneOf || op == kOpString || op == kOpReference)) {
    stripped = StripColorEscapes(Text);
    if (stripped == nullptr) return;
    Text = stripped;
  }

  if (op == kOpPassword || op == kOpString) {
    // A prompt of an edited text wraps inside the box rather than being cut.
    const UINTN width = control->Width;
    if (width > 3) {
      const UINTN lines = (WideStringLength(Text) + width - 1) / width;
      DrawMultilineString(control->Column + 2, Row, width - 3, lines, Text, 0);
    }
    FreePoolAndClear(&stripped);
    return;
  }

  // Too wide: the characters from k - 7 on become "..." (k fit the width), built in a new buffer
  // so that a short fit never reaches before the text's start.
  CHAR16* cut = nullptr;
  if (TextCellWidth(Text) > control->Width) {
    const UINTN fit = CharsFittingWidth(Text, control->Width);
    cut = CutWithEllipsis(Text, fit >= 7 ? fit - 7 : 0);
    if (cut == nullptr) {
      FreePoolAndClear(&stripped);
      return;
    }
    Text = cut;
  }
  const UINTN length = WideStringLength(Text);
  CHAR16* padded = static_cast<CHAR16*>(AllocateZeroedBuffer((length + 3) * sizeof(CHAR16)));
  if (padded != nullptr) {
    padded[0] = u' ';
    memcpy(padded + 1, Text, length * sizeof(CHAR16));
    padded[length + 1] = u' ';
    DrawAlignedString(0, ScreenColumns, Row, kAlignCentre, padded, 0);
    FreePoolAndClear(&padded);
  }
  FreePoolAndClear(&cut);
  FreePoolAndClear(&stripped);
}

EFI_STATUS EFIAPI TextPopupDraw(VOID* Object) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextPopup* popup = static_cast<TextPopup*>(Object);
  TextControl* control = &popup->Control;

  if (control->Width > ScreenColumns)
    control->Width = static_cast<UINT16>(ScreenColumns > 10 ? ScreenColumns - 10 : ScreenColumns);
  // A popup taller than the screen starts at its top rather than wrapping round.
  UINT16 row = control->Height < ScreenRows ? static_cast<UINT16>((ScreenRows - control->Height) / 2) : 0;
  const UINT16 column = static_cast<UINT16>((ScreenColumns - control->Width) / 2);
  const UINTN width = control->Width;
  const UINTN height = control->Height;
  const UINT8 attribute = control->FirstAttribute | control->SecondAttribute;

  if (popup->LegendMode == 0) {
    control->Row = row;
    control->Column = column;
    DrawBox(column, row, width, height, attribute, popup->Border, TRUE);
    if (popup->Title != nullptr) DrawPopupTitle(popup, popup->Title, row);
  } else {
    const UINTN titleRows = popup->Title != nullptr ? 2 : 0;
    const UINTN legendLines = CountLines(popup->LegendText);
    const UINTN legendRows = legendLines == 0 ? 0 : legendLines + 1;
    // The title box stays on the screen.
    if (row < titleRows) row = static_cast<UINT16>(titleRows);
    control->Row = row;
    control->Column = column;
    FillRectangle(column, row - titleRows, width, height + titleRows + legendRows, attribute);
    if (titleRows == 2 && width != 0) DrawBoxBorder(column, row - 2, width, 3);
    if (legendRows != 0 && width != 0) DrawBoxBorder(column, row + height - 1, width, legendRows + 1);
    if (width != 0) DrawBoxBorder(column, row - titleRows, width, height + titleRows + legendRows);
    if (popup->Title != nullptr) DrawPopupTitle(popup, popup->Title, row - 1);

    const CHAR16* line = popup->LegendText;
    for (UINTN i = 0; i < legendLines && line != nullptr && *line != 0; ++i) {
      UINTN length = 0;
      while (line[length] != 0 && !IsLineEnd(line[length])) length++;
      CHAR16* text = static_cast<CHAR16*>(AllocateZeroedBuffer((length + 1) * sizeof(CHAR16)));
      if (text == nullptr) break;
      memcpy(text, line, length * sizeof(CHAR16));
      if (width >= 2 && TextCellWidth(text) > width - 2) {
        CHAR16* cut = CutWithEllipsis(text, CharsFittingWidth(text, width > 5 ? width - 5 : 0));
        FreePoolAndClear(&text);
        text = cut;
      }
      if (text != nullptr) DrawPopupTitle(popup, text, row + height + i);
      FreePoolAndClear(&text);
      line = SkipLineEnd(line + length);
    }
  }
  return TextControlMethods.Draw(Object);
}
