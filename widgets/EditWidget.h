// The edit field (element kind 1006) of numeric, string and password questions and the text
// fields of the built-in pages: an edit buffer of at most the allowed characters fed by typed
// keys, '+' and '-' stepping numbers, a finished number checked against its range and snapped
// down to its step, a mask for passwords (never the password itself), and the result handed to
// the owner as an activation event. A click calls up the board's drawing component through the
// graphics-output bridge when there is one.
#pragma once

#include "gui/widget/TextLabel.h"
#include "gui/widget/WidgetBase.h"

constexpr UINT32 kAttrEditTextX = 333;
constexpr UINT32 kAttrEditCommitOnChange = 355;
constexpr UINT16 kEditErrorTitle = 0x47;  // "ERROR"
constexpr UINT16 kEditErrorText = 0x4A;   // "Invalid Input Range"
constexpr UINT32 kEditPasswordRole = 0x1003A;
// An owner that answers a password keystroke with one of these cancels the key.
constexpr CHAR16 kEditCancelledKey = 0x2000;

// The direction of the step a text field's '+' or '-' commits with (bit 0 '+', bit 1 '-'); set
// only while that commit runs. The driver's teardown clears it.
extern UINT8 gEditStepDirection;

class CEditWidget : public CWidgetBase {
 public:
  explicit CEditWidget(CControl* Parent);
  ~CEditWidget() override;

  // ---- pointer, keys, focus
  void OnReleaseElsewhere(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnFocusIn() override;
  void OnFocusOut() override;
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  // ---- binding: the value type and the descriptor give the lengths and the display base
  void ApplyAttributes(const LayoutAttribute* List) override;
  void SetAuxValue(INT32 Value) override;
  void BindOptionList(VOID* Descriptor) override;
  void BindEngineData(VOID* Data) override;
  void SetState(INT32 NewState) override;
  CControl* GetChildParentView() override { return TextObject != nullptr ? TextObject->GetControl() : nullptr; }
  void UpdateStateLook() override;

  BOOLEAN IsPassword() const;
  CTextLabel* GetTextObject() const { return TextObject; }
  // What the text object shows now.
  const CHAR16* GetShownBuffer() const;

  CHAR16* ShownText = nullptr;  // owned: the last committed value's text
  CHAR16 MaskChar = u'*';
  CHAR16* EditBuffer = nullptr;  // owned, MaxLength + 1 characters
  CHAR16* MaskBuffer = nullptr;  // owned, passwords only
  UINT16 Length = 0;
  UINT16 MinLength = 0;
  UINT16 MaxLength = 0;
  UINT8 DisplayBase = 0;
  CTextLabel* TextObject = nullptr;
  UINT8 CommitOnChange = 0;
  UINT8 Editing = 0;
  UINT8 StartedBridge = 0;

 private:
  void ComputeLengths();
  void FreeBuffers();
  void ShowBuffer();
  void ShowShownText();
  void RestoreFromShownText();
  // Copies Text (cut to the maximum) into the buffer and sets the length.
  void FillBuffer(const CHAR16* Text);
  BOOLEAN TypeCharacter(CHAR16 Character, UINT32 Action);
  BOOLEAN Step(BOOLEAN Up);
  void Commit();
  void CommitNumber();
  void RaiseEditStarted();
  // A password keystroke to the owner: the character it leaves (0 or 0x2000 cancel).
  CHAR16 OfferPasswordKey(UINT32 Action, CHAR16 Character);
  void StopBridge();
  // The range of the bound descriptor: false without one.
  BOOLEAN ReadRange(INT64* Minimum, INT64* Maximum, UINT64* Step) const;
};
