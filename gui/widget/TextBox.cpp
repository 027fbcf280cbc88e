/*
 * Wraps a label in a hidden white control and sizes that control to the label's text. SetText
 * copies the string, lets the label measure it and adds the border to the label's size; the change
 * handlers keep the label inside that border. The label stores only a pointer to the copy, so Text
 * has to stay valid while the label can draw.
 */
#include "gui/widget/TextBox.h"

#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributes.h"

namespace {
constexpr INT32 kBorder = 3;
}

CTextBox::CTextBox(CControl* Parent) {
  CControl* control = new CControl(Parent);
  if (control == nullptr) return;
  AddRef();  // the control's
  control->SetSink(this);
  control->SetWidth(100);
  control->SetHeight(100);
  control->SetBackgroundColour(0xFFFFFFFF);
  control->SetVisible(0);
  control->SetAutoHeight(1);
  Label = new CTextLabel(control);
  if (Label == nullptr) return;
  Label->Release();  // the creation reference: the label's control holds it now
  // 12 pixels at the design's 768 lines, scaled with the screen.
  UINT32 height = gLayoutScale.ScreenHeight != 0 ? gLayoutScale.ScreenHeight : kLayoutDesignHeight;
  Label->FontSize = INT32(12 * height / kLayoutDesignHeight);
  if (CControl* label = Label->GetControl()) {
    label->SetTextColour(0xFF000000);
    label->SetAutoHeight(1);
    label->SetWidth(300);
  }
  Label->VerticalAlign = 1;
  control->Redraw();
}

CTextBox::~CTextBox() { FreePoolAndClear(&Text); }

void CTextBox::SetText(const CHAR16* NewText) {
  // The old copy goes first, so NewText must not point into Text.
  FreePoolAndClear(&Text);
  Text = DuplicateWideString(NewText);
  if (Label == nullptr) return;
  Label->SetText(Text);
  CControl* label = Label->GetControl();
  CControl* box = GetControl();
  if (label == nullptr || box == nullptr) return;
  // A label 300 wide makes the box 306, and OnWidthChanged turns that back into 300.
  box->SetWidth(label->Width + 2 * kBorder);
  box->SetHeight(label->Height + 2 * kBorder);
  InvalidateControl(label);
}

void CTextBox::OnXChanged() {
  if (Label != nullptr && Label->GetControl() != nullptr) Label->GetControl()->SetX(kBorder);
}

void CTextBox::OnYChanged() {
  if (Label != nullptr && Label->GetControl() != nullptr) Label->GetControl()->SetY(kBorder);
}

void CTextBox::OnWidthChanged() {
  CControl* box = GetControl();
  if (Label != nullptr && Label->GetControl() != nullptr && box != nullptr) {
    Label->GetControl()->SetWidth(box->Width - 2 * kBorder);
  }
}
