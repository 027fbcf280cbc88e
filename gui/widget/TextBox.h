// The tooltip box of the desktop: a white box holding one label, sized to its text.
#pragma once

#include "gui/widget/TextLabel.h"

class CTextBox : public CEventSink {
 public:
  // A hidden 100 x 100 white control under the parent with its label inside; the creator holds
  // the first reference, the control its own.
  explicit CTextBox(CControl* Parent);
  ~CTextBox() override;

  // Shows a copy of Text; the box becomes 6 pixels wider and taller than its label.
  void SetText(const CHAR16* NewText);

  // The label keeps a 3-pixel border inside the box.
  void OnXChanged() override;
  void OnYChanged() override;
  void OnWidthChanged() override;

  CTextLabel* Label = nullptr;  // a child of the box's control, owned by it
  CHAR16* Text = nullptr;       // owned copy
};

inline VOID SetTextBoxText(CTextBox* Box, const CHAR16* Text) {
  if (Box != nullptr) Box->SetText(Text);
}
