// TextMemo: wrapped, aligned text in a rectangle, scrollable with K and M in the help pane.
#include "textui/TextMemo.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookList.h"
#include "engine/model/Conditions.h"
#include "engine/model/QuestionAccess.h"
#include "textui/TextAction.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"

namespace {
// Slot 5: a memo reports nothing.
EFI_STATUS EFIAPI RefuseCallback(VOID* Object, VOID* Context, TEXT_OBJECT_CALLBACK Callback, VOID* Cookie) {
  return EFI_UNSUPPORTED;
}
}  // namespace

// The plain control table comes first, so callers that know only ControlMethods can drive a memo;
// the alignment setter follows it. A memo needs its dimensions before it is measured or drawn,
// because both wrap the text to the control's width.
const TextMemoMethodTable TextMemoMethods = {
    {
        TextMemoCreate,
        TextMemoDestroy,
        TextMemoInitialize,
        TextMemoDraw,
        TextMemoHandleAction,
        RefuseCallback,
        ReturnUnsupported,
        TextControlSetPosition,
        TextMemoSetDimensions,
        TextControlSetAttributes,
        TextMemoGetHeight,
    },
    TextMemoSetAlignment,
};

namespace {

// Holds when the colour scheme hook leaves the background unset.
constexpr UINT8 kMemoBackgroundDefault = 0x70;
constexpr UINT8 kGrayedOutAttribute = 0x08;

UINT8 RefreshInterval(const SetupControlRecord& Record) {
  return static_cast<UINT8>((Record.Flags & kControlFlagRefreshMask) >> 8);
}

// The memo's text in the current language, or null when there is none or it is empty.
CHAR16* MemoText(const TextControl* Control) {
  const EFI_STRING_ID id = GetIfrTitleStringId(Control->Record.QuestionOp);
  if (id == 0 || id == INVALID_STRING_ID) return nullptr;
  CHAR16* text = GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(Control->Record.HiiHandle), id, nullptr);
  // An empty string becomes null here, so callers have only one case to test.
  if (text != nullptr && text[0] == 0) FreePoolAndClear(&text);
  return text;
}

}  // namespace

namespace {

constexpr TextClass kTextMemoClass = {&TextControlMethods, &TextMemoMethods.Base, sizeof(TextMemo)};

}  // namespace

EFI_STATUS EFIAPI TextMemoCreate(VOID** Object) { return CreateTextObject(&kTextMemoClass, Object); }

EFI_STATUS EFIAPI TextMemoDestroy(VOID* Object, UINT8 FreeObject) {
  if (Object == nullptr) return EFI_SUCCESS;
  TextControlMethods.Destroy(Object, FALSE);
  if (FreeObject) {
    // BlankLine is reached through the object, so it has to be freed first.
    FreePoolAndClear(&static_cast<TextMemo*>(Object)->BlankLine);
    FreePoolAndClear(&Object);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextMemoInitialize(VOID* Object, VOID* Record) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = TextControlMethods.Initialize(Object, Record);
  if (EFI_ERROR(status)) return status;
  TextMemo* memo = static_cast<TextMemo*>(Object);
  UINT8 background = kMemoBackgroundDefault;
  UINT8* outputs[kColorSchemeOutputs] = {};
  outputs[0] = &background;
  HookGetColorScheme(outputs);
  memo->Control.SecondAttribute = background;
  memo->Control.FirstAttribute = 0;
  memo->Alignment = kAlignLeft;
  memo->FirstVisibleLine = 0;
  memo->RefreshCountdown = RefreshInterval(memo->Control.Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextMemoDraw(VOID* Object) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextMemo* memo = static_cast<TextMemo*>(Object);
  TextControl* control = &memo->Control;
  const UINT8 state = GetControlConditionState(&control->Record);
  // A hidden memo draws nothing and reports EFI_UNSUPPORTED.
  if (state != kConditionActive && state != kConditionGrayedOut) return EFI_UNSUPPORTED;
  if (state == kConditionGrayedOut) control->FirstAttribute = kGrayedOutAttribute;

  CHAR16* text = MemoText(control);
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  const UINT8 attribute = control->FirstAttribute | control->SecondAttribute;
  const UINTN column = control->Column;
  const UINTN row = control->Row;
  const UINTN width = control->Width;
  const UINTN height = control->Height;
  // BlankLine exists only after TextMemoSetDimensions. It wipes the whole width first, since
  // aligned lines may cover only part of it.
  if (memo->BlankLine != nullptr) {
    for (UINTN i = 0; i < height; i++) DrawString(column, row + i, memo->BlankLine, attribute);
  }

  UINT16 lineCount = 0;
  CHAR16* lines = WrapText(text, width != 0 ? width : 1, &lineCount);
  FreePoolAndClear(&text);
  if (lines == nullptr || lineCount == 0) {
    FreePoolAndClear(&lines);
    return EFI_OUT_OF_RESOURCES;
  }

  // Only the help pane scrolls, and only when the text has more lines than the memo has rows.
  const BOOLEAN scrolling = control->DisplayMode == kMemoDisplayHelpPane && lineCount > height;
  if (scrolling) {
    // Keeps the last page full: 30 lines in 10 rows allow a first line of 20 at most. The key
    // handler relies on this when it counts up.
    if (memo->FirstVisibleLine > lineCount - height) memo->FirstVisibleLine = static_cast<UINT16>(lineCount - height);
  } else {
    memo->FirstVisibleLine = 0;
  }

  // Each line is cut out of the wrapped text into a scratch buffer as long as the whole.
  CHAR16* scratch = static_cast<CHAR16*>(AllocateZeroedBuffer((WideStringLength(lines) + 1) * sizeof(CHAR16)));
  if (scratch == nullptr) {
    FreePoolAndClear(&lines);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN index = 0;
  UINTN drawn = 0;
  // index counts lines of the text and drawn counts rows on the screen; they differ once the first
  // lines are scrolled away.
  for (const CHAR16* line = lines; *line != 0; index++) {
    UINTN count = 0;
    while (line[count] != 0 && line[count] != u'\n') count++;
    const BOOLEAN visible = !scrolling || (index >= memo->FirstVisibleLine && drawn < height);
    if (visible) {
      memcpy(scratch, line, count * sizeof(CHAR16));
      scratch[count] = 0;
      DrawAlignedString(column, column + width, row + drawn, memo->Alignment, scratch, attribute);
      drawn++;
    }
    // Steps over a line break but not over the terminator, which has to end the loop.
    line += count + (line[count] == u'\n' ? 1 : 0);
    if (scrolling && drawn >= height) {
      // The break skips the loop's own increment, so the line just drawn is counted here.
      index++;
      break;
    }
  }
  FreePoolAndClear(&scratch);
  FreePoolAndClear(&lines);

  // BlankLine ends at the memo's width, so the column to its right is blanked separately, and only
  // when the text does not scroll.
  if (control->DisplayMode == kMemoDisplayHelpPane && !scrolling) {
    for (UINTN i = 0; i < height; i++) DrawString(column + width, row + i, u" ", attribute);
  }
  memo->ShownLines = static_cast<UINT16>(index < lineCount ? index : lineCount);
  // The last row is inclusive, and a height of 0 still marks one row.
  MarkDirtyRows(row, height != 0 ? row + height - 1 : row);
  // A scroll key redraws through here but its handler reports EFI_UNSUPPORTED, so the new lines
  // are put on the screen at once.
  if (control->DisplayMode == kMemoDisplayHelpPane && scrolling) FlushScreen();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextMemoHandleAction(VOID* Object, TextAction* Action) {
  if (Object == nullptr || Action == nullptr) return EFI_INVALID_PARAMETER;
  TextMemo* memo = static_cast<TextMemo*>(Object);
  if (Action->Kind == TextActionTicks) {
    if (memo->RefreshCountdown == 0) return EFI_UNSUPPORTED;
    // An interval of 3 reports EFI_SUCCESS on every third tick; the memo does not draw itself
    // here.
    if (--memo->RefreshCountdown != 0) return EFI_UNSUPPORTED;
    memo->RefreshCountdown = RefreshInterval(memo->Control.Record);
    return EFI_SUCCESS;
  }
  if (Action->Kind != TextActionKey || memo->Control.DisplayMode != kMemoDisplayHelpPane) return EFI_UNSUPPORTED;
  KeyEventRecord key;
  memcpy(&key, Action->Data, sizeof(key));
  const UINT32 code = HookKeyToAction(&key);
  if (code == KeyActionKeyK) {
    // The line number is unsigned, so counting down stops at the top of the text.
    if (memo->FirstVisibleLine > 0) memo->FirstVisibleLine--;
    MethodsOf(memo)->Draw(memo);
  } else if (code == KeyActionKeyM) {
    memo->FirstVisibleLine++;  // Draw keeps it within the text
    MethodsOf(memo)->Draw(memo);
  }
  // Keys are reported as unhandled even after a scroll.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TextMemoSetDimensions(VOID* Object, UINT16 Width, UINT16 Height) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = TextControlMethods.SetDimensions(Object, Width, Height);
  if (EFI_ERROR(status)) return status;
  TextMemo* memo = static_cast<TextMemo*>(Object);
  // The old line has the old width, so it is replaced on every change of size.
  FreePoolAndClear(&memo->BlankLine);
  memo->BlankLine = static_cast<CHAR16*>(AllocateZeroedBuffer((static_cast<UINTN>(Width) + 1) * sizeof(CHAR16)));
  // The new dimensions are already set at this point; with BlankLine null, a draw leaves out the
  // blanking.
  if (memo->BlankLine == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < Width; i++) memo->BlankLine[i] = u' ';
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextMemoGetHeight(VOID* Object, VOID* Layout, UINT16* Height) {
  if (Object == nullptr || Height == nullptr) return EFI_INVALID_PARAMETER;
  // The text frames' layout record would narrow the width to the frame's; without text frames
  // the memo's own width holds.
  (void)Layout;
  TextControl* control = &static_cast<TextMemo*>(Object)->Control;
  CHAR16* text = MemoText(control);
  // Without text the call fails and leaves Height unwritten.
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT16 lines = 0;
  // Wraps as TextMemoDraw does, including the width of 1 in place of 0, so the height matches the
  // lines drawn.
  CHAR16* wrapped = WrapText(text, control->Width != 0 ? control->Width : 1, &lines);
  FreePoolAndClear(&text);
  if (wrapped == nullptr) return EFI_OUT_OF_RESOURCES;
  FreePoolAndClear(&wrapped);
  *Height = lines != 0 ? lines : 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextMemoSetAlignment(VOID* Object, UINT8 Alignment) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  // The value is unsigned and kAlignRight is the highest accepted, so one comparison is enough. A
  // new alignment shows at the next draw.
  if (Alignment > kAlignRight) return EFI_INVALID_PARAMETER;
  static_cast<TextMemo*>(Object)->Alignment = Alignment;
  return EFI_SUCCESS;
}
