#include "widgets/DateTimeEditWidget.h"

#include <cstring>

#include "BoardProtocols.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "textui/DateTimeFields.h"
#include "widgets/ElementEvent.h"
#include "widgets/PackLayout.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/TypedValue.h"
#include "widgets/WidgetAttributes.h"

namespace {

constexpr UINT32 kSummaryDateColour = 0xFFFFFFFF;
constexpr UINT32 kSummaryTimeColour = 0xFF404040;
// The buttons' sizes (the editor's own choice: the design gives them none).
constexpr INT32 kStepButtonWidth = 60, kStepButtonHeight = 16;
constexpr INT32 kActionButtonWidth = 90, kActionButtonHeight = 28;
constexpr INT32 kSetTextX = 30, kCancelTextX = 15;
constexpr UINTN kColumnTextChars = 6;  // a fresh buffer of 6, written with a limit of 5

// An image attribute of a button group: its group, its state (normal, hover, focused) and what
// its value is.
enum class ImagePart { Name, File, Index };
struct ImageAttribute {
  UINT32 Id;
  UINT32 Group;
  UINT32 State;
  ImagePart Part;
};
constexpr ImageAttribute kImageAttributes[] = {
    {519, kEditorStepUp, 0, ImagePart::Name},    {521, kEditorStepUp, 1, ImagePart::Name},
    {522, kEditorStepUp, 2, ImagePart::Name},    {523, kEditorStepDown, 0, ImagePart::Name},
    {525, kEditorStepDown, 1, ImagePart::Name},  {526, kEditorStepDown, 2, ImagePart::Name},
    {529, kEditorSet, 0, ImagePart::Name},       {531, kEditorSet, 1, ImagePart::Name},
    {532, kEditorSet, 2, ImagePart::Name},       {533, kEditorCancel, 0, ImagePart::Name},
    {535, kEditorCancel, 1, ImagePart::Name},    {536, kEditorCancel, 2, ImagePart::Name},
    {565, kEditorStepUp, 0, ImagePart::File},    {567, kEditorStepUp, 1, ImagePart::File},
    {568, kEditorStepUp, 2, ImagePart::File},    {569, kEditorStepDown, 0, ImagePart::File},
    {571, kEditorStepDown, 1, ImagePart::File},  {573, kEditorStepDown, 2, ImagePart::File},
    {574, kEditorSet, 0, ImagePart::File},       {576, kEditorSet, 1, ImagePart::File},
    {577, kEditorSet, 2, ImagePart::File},       {578, kEditorCancel, 0, ImagePart::File},
    {580, kEditorCancel, 1, ImagePart::File},    {581, kEditorCancel, 2, ImagePart::File},
    {582, kEditorStepUp, 0, ImagePart::Index},   {584, kEditorStepUp, 1, ImagePart::Index},
    {585, kEditorStepUp, 2, ImagePart::Index},   {586, kEditorStepDown, 0, ImagePart::Index},
    {588, kEditorStepDown, 1, ImagePart::Index}, {589, kEditorStepDown, 2, ImagePart::Index},
    {590, kEditorSet, 0, ImagePart::Index},      {592, kEditorSet, 1, ImagePart::Index},
    {593, kEditorSet, 2, ImagePart::Index},      {594, kEditorCancel, 0, ImagePart::Index},
    {596, kEditorCancel, 1, ImagePart::Index},   {597, kEditorCancel, 2, ImagePart::Index},
};

CHAR16* CopyText(const CHAR16* Text) { return DuplicateWideString(Text); }

// Up to Limit - 1 characters of Value's digits, at least Width of them, framed by the blanks.
CHAR16* ColumnText(INT32 Value, UINT32 Width, BOOLEAN Framed) {
  auto* text = static_cast<CHAR16*>(AllocateZeroedBuffer(kColumnTextChars * sizeof(CHAR16)));
  if (text == nullptr) return nullptr;
  CHAR16 digits[kDecimalTextChars];
  IntToDecimalText(Value, digits);
  CHAR16 line[kDecimalTextChars + 8] = {};
  UINTN at = 0;
  if (Framed) line[at++] = u' ';
  for (UINTN n = WideStringLength(digits); n < Width; ++n) line[at++] = u'0';
  for (const CHAR16* d = digits; *d != 0; ++d) line[at++] = *d;
  if (Framed) line[at++] = u' ';
  // The limit of 5 with the terminator.
  for (UINTN i = 0; i < kColumnTextChars - 2 && line[i] != 0; ++i) text[i] = line[i];
  return text;
}

void SetButtonState(CSettingRowWidget* Button, VOID* Context) { Button->SetState(*static_cast<INT32*>(Context)); }

}  // namespace

// ---- construction ---------------------------------------------------------------------------------

CSettingRowWidget* CDateTimeEditWidget::NewButton(VOID* Callback) {
  auto* button = new CSettingRowWidget(Panel);
  if (button == nullptr) return nullptr;
  button->Release();  // its control keeps it
  button->SetElementNode(reinterpret_cast<UiElementNode*>(this));
  button->SetEventCallback(Callback);
  // A click activates the button whether or not it can hold the focus.
  button->AlwaysActivate = 1;
  button->SetState(kWidgetHidden);
  return button;
}

CDateTimeEditWidget::CDateTimeEditWidget(CControl* Parent, BOOLEAN Date) : CWidgetBase(Parent), IsDate(Date) {
  for (EFI_GUID*& file : ImageFiles) {
    file = static_cast<EFI_GUID*>(AllocateZeroedBuffer(sizeof(EFI_GUID)));
    if (file != nullptr) *file = gUiResourcesFileGuid;
  }
  if (InnerControl == nullptr) return;
  Summary = new CTextLabel(InnerControl);
  if (Summary != nullptr) {
    Summary->Release();  // its control keeps it
    Summary->FontSize = ScaleToScreenY(kEditorTextSize);
    Summary->HorizontalAlign = 1;
    Summary->MultiLine = 0;
    Summary->WordWrap = 0;
    if (CControl* summary = Summary->GetControl()) {
      summary->SetWidth(kEditorSummaryWidth);
      summary->SetAutoHeight(1);
      summary->SetVisible(1);
      summary->SetTextColour(IsDate ? kSummaryDateColour : kSummaryTimeColour);
    }
  }
  Panel = new CControl(InnerControl);
  if (Panel == nullptr) return;
  Panel->SetVisible(0);
  PanelLayout = new CPackLayout();
  if (PanelLayout != nullptr) {
    Panel->SetLayout(PanelLayout);
    PanelLayout->Release();  // the panel holds its own
  }
  StepUp[0] = NewButton(reinterpret_cast<VOID*>(&OnStepButton<0, TRUE>));
  StepUp[1] = NewButton(reinterpret_cast<VOID*>(&OnStepButton<1, TRUE>));
  StepUp[2] = NewButton(reinterpret_cast<VOID*>(&OnStepButton<2, TRUE>));
  for (UINT32 i = 0; i < kEditorColumns; ++i) {
    ValueLabels[i] = new CTextLabel(Panel);
    if (ValueLabels[i] == nullptr) continue;
    ValueLabels[i]->Release();
    ValueLabels[i]->FontSize = ScaleToScreenY(kEditorTextSize);
    ValueLabels[i]->HorizontalAlign = 1;
    ValueLabels[i]->MultiLine = 0;
    ValueLabels[i]->WordWrap = 0;
    CControl* label = ValueLabels[i]->GetControl();
    label->SetWidth(0);
    label->SetHeight(0);
    label->SetTextColour(kEditorValueColour);
    label->SetVisible(0);
    FocusGroup[i] = label;
  }
  StepDown[0] = NewButton(reinterpret_cast<VOID*>(&OnStepButton<0, FALSE>));
  StepDown[1] = NewButton(reinterpret_cast<VOID*>(&OnStepButton<1, FALSE>));
  StepDown[2] = NewButton(reinterpret_cast<VOID*>(&OnStepButton<2, FALSE>));
  SetButton = NewButton(reinterpret_cast<VOID*>(&OnSetButton));
  CancelButton = NewButton(reinterpret_cast<VOID*>(&OnCancelButton));
  for (UINT32 i = 0; i < kEditorColumns; ++i) {
    CSettingRowWidget* steps[2] = {StepUp[i], StepDown[i]};
    for (CSettingRowWidget* step : steps) {
      if (step == nullptr) continue;
      step->RowWidth = UINT32(ScaleToScreenX(kStepButtonWidth));
      step->GetControl()->SetWidth(ScaleToScreenX(kStepButtonWidth));
      step->GetControl()->SetHeight(ScaleToScreenY(kStepButtonHeight));
    }
  }
  CSettingRowWidget* actions[2] = {SetButton, CancelButton};
  for (CSettingRowWidget* action : actions) {
    if (action == nullptr) continue;
    CControl* c = action->GetControl();
    c->SetAcceptsPointer(1);
    // The arrow keys go between Set and Cancel: they hold the focus.
    c->SetFocusable(1);
    action->RowWidth = UINT32(ScaleToScreenX(kActionButtonWidth));
    c->SetWidth(ScaleToScreenX(kActionButtonWidth));
    c->SetHeight(ScaleToScreenY(kActionButtonHeight));
  }
}

CDateTimeEditWidget::~CDateTimeEditWidget() {
  ReleaseWidgetDelegate(&PanelWatch);
  // The labels died with the control before this sink: nothing shows the texts any more.
  FreePoolAndClear(&SummaryText);
  for (CHAR16*& text : ValueTexts) FreePoolAndClear(&text);
  for (EFI_GUID*& file : ImageFiles) FreePoolAndClear(&file);
}

// ---- events ---------------------------------------------------------------------------------------

void CDateTimeEditWidget::RaiseEditorState(UINT32 Code) {
  UINT32 code = Code;
  RaiseElementEvent(this, kEventEditorState, &code);
}

template <UINT32 Column, BOOLEAN Up>
VOID EFIAPI CDateTimeEditWidget::OnStepButton(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  (void)Data;
  auto* editor = reinterpret_cast<CDateTimeEditWidget*>(Record);
  if (editor == nullptr || Event == nullptr || Event->Kind != kEventActivate) return;
  editor->StepColumn(Column, Up);
}

VOID EFIAPI CDateTimeEditWidget::OnSetButton(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  (void)Data;
  auto* editor = reinterpret_cast<CDateTimeEditWidget*>(Record);
  if (editor == nullptr || Event == nullptr || !editor->Open) return;
  if (Event->Kind == kEventActivate) editor->Commit();
  if (Event->Kind == kEventCancel) editor->CloseEditor();
}

VOID EFIAPI CDateTimeEditWidget::OnCancelButton(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  (void)Data;
  auto* editor = reinterpret_cast<CDateTimeEditWidget*>(Record);
  if (editor == nullptr || Event == nullptr || !editor->Open) return;
  if (Event->Kind == kEventActivate) {
    // The owner hears of the end with the value as it was.
    RaiseElementEvent(editor, kEventActivate, nullptr);
    editor->CloseEditor();
  }
  if (Event->Kind == kEventCancel) editor->CloseEditor();
}

// ---- the buttons ----------------------------------------------------------------------------------

void CDateTimeEditWidget::GroupButtons(UINT32 Group, CSettingRowWidget** Out, UINT32* Count) {
  *Count = 0;
  if (Group == kEditorStepUp || Group == kEditorStepDown) {
    for (UINT32 i = 0; i < kEditorColumns; ++i) Out[(*Count)++] = Group == kEditorStepUp ? StepUp[i] : StepDown[i];
  } else {
    Out[(*Count)++] = Group == kEditorSet ? SetButton : CancelButton;
  }
}

void CDateTimeEditWidget::ForEachButton(void (*Visit)(CSettingRowWidget* Button, VOID* Context), VOID* Context) {
  for (UINT32 group = 0; group < kEditorGroups; ++group) {
    CSettingRowWidget* buttons[kEditorColumns];
    UINT32 count = 0;
    GroupButtons(group, buttons, &count);
    for (UINT32 i = 0; i < count; ++i) {
      if (buttons[i] != nullptr) Visit(buttons[i], Context);
    }
  }
}

void CDateTimeEditWidget::ApplyGroupImage(UINT32 Group, UINT32 State) {
  const UINT32 slot = Group * 3 + State;
  EFI_GUID* file = ImageFiles[slot];
  const UINT16 index = ImageIndexes[slot];
  if (file == nullptr || index == 0) return;
  CSettingRowWidget* buttons[kEditorColumns];
  UINT32 count = 0;
  GroupButtons(Group, buttons, &count);
  for (UINT32 i = 0; i < count; ++i) {
    CSettingRowWidget* button = buttons[i];
    if (button == nullptr) continue;
    if (State == 0) {
      button->GetControl()->SetShowImage(1);
      button->GetControl()->SetImageFromFvFile(file, index);
    } else if (State == 1) {
      button->SetRowHoverImage(sizeof(EFI_GUID), file, index);
    } else {
      button->SetRowFocusImage(sizeof(EFI_GUID), file, index);
    }
  }
}

void CDateTimeEditWidget::ApplyGroupImageByName(UINT32 Group, UINT32 State, const LayoutAttribute* Attribute) {
  CSettingRowWidget* buttons[kEditorColumns];
  UINT32 count = 0;
  GroupButtons(Group, buttons, &count);
  EFI_GUID name = {};
  memcpy(&name, Attribute->Value, Attribute->Length < sizeof name ? Attribute->Length : sizeof name);
  for (UINT32 i = 0; i < count; ++i) {
    CSettingRowWidget* button = buttons[i];
    if (button == nullptr) continue;
    if (State == 0) {
      button->GetControl()->SetShowImage(1);
      button->GetControl()->SetImageFromFvFile(&name, 0);
    } else if (State == 1) {
      button->SetRowHoverImage(sizeof name, &name, 0);
    } else {
      button->SetRowFocusImage(sizeof name, &name, 0);
    }
  }
}

// ---- attributes and value -------------------------------------------------------------------------

void CDateTimeEditWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  CControl* control = Control;
  CControl* summary = Summary != nullptr ? Summary->GetControl() : nullptr;
  if (control == nullptr || summary == nullptr || Panel == nullptr) return;
  CSettingRowWidget* actions[2] = {SetButton, CancelButton};
  for (const LayoutAttribute* a = List; a != nullptr; a = a->Next) {
    const UINT32 id = a->Id;
    BOOLEAN image = FALSE;
    for (const ImageAttribute& row : kImageAttributes) {
      if (row.Id != id) continue;
      image = TRUE;
      const UINT32 slot = row.Group * 3 + row.State;
      if (row.Part == ImagePart::Name) {
        ApplyGroupImageByName(row.Group, row.State, a);
      } else if (row.Part == ImagePart::File) {
        if (ImageFiles[slot] != nullptr) {
          memset(ImageFiles[slot], 0, sizeof(EFI_GUID));
          memcpy(ImageFiles[slot], a->Value, a->Length < sizeof(EFI_GUID) ? a->Length : sizeof(EFI_GUID));
        }
        ApplyGroupImage(row.Group, row.State);
      } else {
        UINT64 index = 0;
        if (ReadAttributeValue(a, &index)) ImageIndexes[slot] = UINT16(index);
        ApplyGroupImage(row.Group, row.State);
      }
      break;
    }
    if (image) continue;
    if (id == kAttrFontFile) {
      for (CSettingRowWidget* action : actions) {
        if (action == nullptr) continue;
        action->SetFontFile(a->Length, a->Value);
        if (action->GetTextObject() != nullptr) action->GetTextObject()->FontFile = action->FontFile;
      }
      continue;
    }
    UINT64 number = 0;
    if (!ReadAttributeValue(a, &number)) continue;
    const UINT32 value = UINT32(number);
    switch (id) {
      case kAttrTextColour:
      case kAttrTextColourFocused:
      case kAttrTextColourDisabled:
      case kAttrTextColourHover: {
        const UINT32 look = id == kAttrTextColour           ? kLookNormal
                            : id == kAttrTextColourFocused  ? kLookFocused
                            : id == kAttrTextColourDisabled ? kLookDisabled
                                                            : kLookHover;
        for (CSettingRowWidget* action : actions) {
          if (action == nullptr) continue;
          action->TextColour[look] = value;
          if (look == kLookNormal && action->GetTextObject() != nullptr)
            action->GetTextObject()->GetControl()->SetTextColour(value);
        }
        break;
      }
      case kAttrBackgroundColour:
        for (CSettingRowWidget* action : actions) {
          if (action != nullptr) action->BackgroundColour[kLookNormal] = value;
        }
        break;
      case kAttrTextSize:
        for (CSettingRowWidget* action : actions) {
          if (action == nullptr) continue;
          action->ExtraNumber = INT32(value);
          if (value != 0 && action->GetTextObject() != nullptr) action->GetTextObject()->FontSize = INT32(value);
        }
        break;
      case kAttrEditorAlign: Summary->HorizontalAlign = INT32(value & 0xFF); break;
      case kAttrEditorSummaryX: summary->SetX(INT32(value)); break;
      case kAttrEditorSummaryReserve: Summary->ReserveRight = INT32(value); break;
      case kAttrEditorColumnWidth:
      case kAttrEditorColumnHeight:
        for (CTextLabel* label : ValueLabels) {
          if (label == nullptr) continue;
          if (id == kAttrEditorColumnWidth)
            label->GetControl()->SetWidth(INT32(value));
          else
            label->GetControl()->SetHeight(INT32(value));
        }
        // The step buttons stand as wide as their columns, so that the panel packs them over and
        // under the columns.
        for (UINT32 i = 0; id == kAttrEditorColumnWidth && i < kEditorColumns; ++i) {
          CSettingRowWidget* steps[2] = {StepUp[i], StepDown[i]};
          for (CSettingRowWidget* step : steps) {
            if (step == nullptr) continue;
            step->RowWidth = value;
            step->GetControl()->SetWidth(INT32(value));
          }
        }
        break;
      default: break;
    }
  }
  if (FontFile != nullptr) Summary->FontFile = FontFile;
  if (ExtraNumber != 0) Summary->FontSize = ExtraNumber;
  const UINT32 background = BackgroundColour[kLookNormal];
  if (background != 0) {
    summary->SetBackgroundColour(background);
    for (CTextLabel* label : ValueLabels) {
      if (label != nullptr) label->GetControl()->SetBackgroundColour(background);
    }
  }
  control->SetWidth(summary->Width);
  if (PanelLayout != nullptr) {
    PanelLayout->SetLeftMargin(ScaleToScreenX(ExtraWords[342 - kAttrLayoutWordFirst]));
    PanelLayout->SetTopMargin(ScaleToScreenY(ExtraWords[343 - kAttrLayoutWordFirst]));
    PanelLayout->SetHorizontalSpacing(ScaleToScreenX(ExtraWords[344 - kAttrLayoutWordFirst]));
    PanelLayout->SetVerticalSpacing(ScaleToScreenY(ExtraWords[345 - kAttrLayoutWordFirst]));
    PanelLayout->Layout(Panel);
  }
  if (!control->AutoHeight) {
    if (InnerControl != nullptr) InnerControl->SetHeight(control->Height);
    Panel->SetHeight(control->Height);
  } else {
    Panel->SetAutoHeight(1);
    if (PanelWatch == nullptr) {
      PanelWatch = CWidgetDelegate<CDateTimeEditWidget>::Watch(Panel, kChangeY | kChangeContent, this,
                                                               &CDateTimeEditWidget::OnHeightChanged);
    }
    OnHeightChanged();
  }
}

void CDateTimeEditWidget::BindEngineData(VOID* Data) {
  CWidgetBase::BindEngineData(Data);
  CHAR16* text = nullptr;
  if (EngineData != nullptr) FormatTypedValue(EngineData, &text, UINT32(AuxValue), kDisplaySignedDecimal);
  const UINTN length = text != nullptr ? WideStringLength(text) : 0;
  // The new text (an empty one too) is shown before the old goes: the label keeps the pointer.
  SetLabelText(Summary, text != nullptr ? text : u"");
  FreePoolAndClear(&SummaryText);
  SummaryText = text;
  CControl* summary = Summary != nullptr ? Summary->GetControl() : nullptr;
  if (summary == nullptr || Control == nullptr) return;
  if (summary->AutoHeight) Control->SetHeight(length == 0 ? 0 : summary->Height + 2 * MarginY);
  if (summary->AutoWidth) Control->SetWidth(length == 0 ? 0 : summary->Width + 2 * MarginX);
}

// ---- size -----------------------------------------------------------------------------------------

void CDateTimeEditWidget::OnWidthChanged() {
  CWidgetBase::OnWidthChanged();
  CControl* summary = Summary != nullptr ? Summary->GetControl() : nullptr;
  if (InnerControl == nullptr || Control == nullptr) return;
  InnerControl->SetWidth(Control->Width - 2 * MarginX);
  if (summary != nullptr && !summary->AutoWidth) {
    summary->SetWidth(InnerControl->Width);
    if (Panel != nullptr) Panel->SetWidth(InnerControl->Width);
  }
}

void CDateTimeEditWidget::OnHeightChanged() {
  CControl* summary = Summary != nullptr ? Summary->GetControl() : nullptr;
  if (InnerControl == nullptr || Control == nullptr || Panel == nullptr || summary == nullptr) return;
  const INT32 height = Control->Height - 2 * MarginY;
  if (!Open) {
    InnerControl->SetHeight(height);
    if (!summary->AutoHeight) summary->SetHeight(height);
    return;
  }
  if (!Panel->AutoHeight) {
    InnerControl->SetHeight(height);
    summary->SetHeight(height);
    Panel->SetHeight(height);
    return;
  }
  const INT32 content = PanelLayout != nullptr ? PanelLayout->GetContentHeight() : -1;
  if (content == CachedPanelHeight) return;
  CachedPanelHeight = content;
  InnerControl->SetHeight(content == -1 ? 0 : content);
  Panel->SetHeight(content == -1 ? 0 : content);
}

// ---- state and look -------------------------------------------------------------------------------

void CDateTimeEditWidget::SetState(INT32 NewState) {
  CWidgetBase::SetState(NewState);
  if (Control == nullptr) return;
  if (NewState == kWidgetHidden) {
    Control->SetVisible(0);
    return;
  }
  Control->SetVisible(1);
  UpdateStateLook();
}

CControl* CDateTimeEditWidget::GetChildParentView() { return Summary != nullptr ? Summary->GetControl() : nullptr; }

void CDateTimeEditWidget::UpdateStateLook() {
  if (Open) return;
  UINT32 colour = TextColour[kLookNormal];
  if (State == kWidgetDisabled && TextColour[kLookDisabled] != 0) {
    colour = TextColour[kLookDisabled];
  } else if (Hover == 1 && TextColour[kLookHover] != 0) {
    colour = TextColour[kLookHover];
  } else if (Focused && TextColour[kLookFocused] != 0) {
    colour = TextColour[kLookFocused];
  }
  if (colour == 0) return;
  CTextLabel* labels[] = {Summary, ValueLabels[0], ValueLabels[1], ValueLabels[2]};
  for (CTextLabel* label : labels) {
    CControl* c = label != nullptr ? label->GetControl() : nullptr;
    if (c != nullptr && c->TextColour != colour) c->SetTextColour(colour);
  }
}

void CDateTimeEditWidget::OnFocusIn() {
  CWidgetBase::OnFocusIn();
  UpdateStateLook();
}

void CDateTimeEditWidget::OnFocusOut() {
  CWidgetBase::OnFocusOut();
  UpdateStateLook();
}

// ---- the columns ----------------------------------------------------------------------------------

void CDateTimeEditWidget::ReadColumns() {
  EFI_TIME time = {};
  if (EngineData != nullptr) memcpy(&time, EngineData, sizeof time);
  if (IsDate) {
    Columns[0] = time.Day, Columns[1] = time.Month, Columns[2] = time.Year;
  } else {
    Columns[0] = time.Hour, Columns[1] = time.Minute, Columns[2] = time.Second;
  }
}

void CDateTimeEditWidget::ShowColumnText(UINT32 Column) {
  const BOOLEAN year = IsDate && Column == 2;
  CHAR16* text = ColumnText(Columns[Column], year ? 4 : 2, Column < 2);
  if (text == nullptr) return;
  SetLabelText(ValueLabels[Column], text);
  FreePoolAndClear(&ValueTexts[Column]);
  ValueTexts[Column] = text;
}

void CDateTimeEditWidget::StepColumn(UINT32 Column, BOOLEAN Up) {
  if (Column >= kEditorColumns) return;
  INT32& v = Columns[Column];
  if (IsDate) {
    // Stored values outside the ranges come back into them at the first step.
    if (Column == 0) {
      const INT32 last = DaysInMonth(UINT16(Columns[2]), UINT8(Columns[1]));
      if (Up)
        v = v >= last ? 1 : v + 1;
      else
        v = v <= 1 || v > last ? last : v - 1;
    } else if (Column == 1) {
      if (Up)
        v = v >= 12 || v < 1 ? 1 : v + 1;
      else
        v = v <= 1 || v > 12 ? 12 : v - 1;
    } else {
      if (Up)
        v = v >= kEditorLastYear ? kEditorFirstYear : v < kEditorFirstYear ? kEditorFirstYear : v + 1;
      else
        v = v <= kEditorFirstYear ? kEditorLastYear : v > kEditorLastYear ? kEditorLastYear : v - 1;
    }
    // A month or a year step keeps the day within the new month (31 January up is 28 or 29
    // February, never 31 February).
    if (Column != 0) {
      const INT32 last = DaysInMonth(UINT16(Columns[2]), UINT8(Columns[1]));
      if (Columns[0] > last) {
        Columns[0] = last;
        ShowColumnText(0);
      }
    }
  } else {
    const INT32 top = Column == 0 ? 23 : 59;
    if (Up)
      v = v >= top ? 0 : v + 1;
    else
      v = v <= 0 || v > top ? top : v - 1;
  }
  ShowColumnText(Column);
}

void CDateTimeEditWidget::SelectColumn(INT32 Column) {
  for (INT32 i = 0; i < INT32(kEditorColumns); ++i) {
    CControl* c = ValueLabels[i] != nullptr ? ValueLabels[i]->GetControl() : nullptr;
    if (c == nullptr) continue;
    const BOOLEAN selected = i == Column;
    c->IsActiveItem = selected;
    c->SetTextColour(selected ? TextColour[kLookFocused] : TextColour[kLookNormal]);
    c->Redraw();
  }
  Selected = Column;
  if (FocusGroup[Column] != nullptr) SetKeyFocus(GetEventManager(), FocusGroup[Column]);
}

// ---- open, commit, close --------------------------------------------------------------------------

void CDateTimeEditWidget::OpenEditor() {
  UpdateStateLook();
  Open = 1;
  RaiseEditorState(kEditorOpened);
  CControl* summary = Summary != nullptr ? Summary->GetControl() : nullptr;
  if (summary != nullptr) summary->SetVisible(0);
  OnHeightChanged();
  if (Control != nullptr && Panel != nullptr) Control->SetHeight(Panel->Height);
  INT32 normal = kWidgetNormal;
  ForEachButton(SetButtonState, &normal);
  for (CTextLabel* label : ValueLabels) {
    if (label != nullptr) label->GetControl()->SetVisible(1);
  }
  if (Panel != nullptr) Panel->SetVisible(1);
  ReadColumns();
  for (UINT32 i = 0; i < kEditorColumns; ++i) ShowColumnText(i);
  CSettingRowWidget* actions[2] = {SetButton, CancelButton};
  const CHAR16* texts[2] = {u"Set", u"Cancel"};
  const INT32 textX[2] = {kSetTextX, kCancelTextX};
  for (UINT32 i = 0; i < 2; ++i) {
    CSettingRowWidget* action = actions[i];
    if (action == nullptr) continue;
    if (CTextLabel* text = action->GetTextObject()) {
      CControl* c = text->GetControl();
      c->SetAutoSize(1);
      c->SetX(textX[i]);
      text->VerticalAlign = 1;
    }
    // The row owns the text it is given.
    action->SetRowText(CopyText(texts[i]));
  }
  // Set and Cancel with the columns, so that they can hold the focus the arrow keys move between them.
  for (UINT32 i = 0; i < kEditorColumns; ++i) FocusEntries[i] = FocusGroup[i];
  FocusEntries[kEditorColumns] = SetButton != nullptr ? SetButton->GetControl() : nullptr;
  FocusEntries[kEditorColumns + 1] = CancelButton != nullptr ? CancelButton->GetControl() : nullptr;
  BroadcastInsertAfter(Control, FocusEntries, kEditorColumns + 2);
  SelectColumn(0);
}

void CDateTimeEditWidget::Commit() {
  if (EngineData != nullptr) {
    EFI_TIME time = {};
    memcpy(&time, EngineData, sizeof time);
    if (IsDate) {
      // The day is brought within its month: a date the calendar does not have is never written.
      const INT32 last = DaysInMonth(UINT16(Columns[2]), UINT8(Columns[1]));
      if (Columns[0] > last) Columns[0] = last;
      time.Day = UINT8(Columns[0]);
      time.Month = UINT8(Columns[1]);
      time.Year = UINT16(Columns[2]);
    } else {
      time.Hour = UINT8(Columns[0]);
      time.Minute = UINT8(Columns[1]);
      time.Second = UINT8(Columns[2]);
    }
    // Only the fields of the editor's record: the bound bytes are an EFI_TIME's first seven.
    memcpy(EngineData, &time, 7);
  }
  RaiseElementEvent(this, kEventActivate, nullptr);
  CloseEditor();
}

void CDateTimeEditWidget::CloseEditor() {
  if (!Open) return;
  Open = 0;
  INT32 hidden = kWidgetHidden;
  ForEachButton(SetButtonState, &hidden);
  for (CTextLabel* label : ValueLabels) {
    if (label != nullptr) label->GetControl()->SetVisible(0);
  }
  if (Panel != nullptr) Panel->SetVisible(0);
  if (Control != nullptr) SetKeyFocus(GetEventManager(), Control);
  BroadcastRemoveList(Control, FocusEntries, kEditorColumns + 2);
  if (Summary != nullptr) Summary->GetControl()->SetVisible(1);
  RaiseEditorState(kEditorClosed);
}

BOOLEAN CDateTimeEditWidget::IsEditorControl(const CControl* C) const {
  if (C == Control || C == Panel) return TRUE;
  for (UINT32 i = 0; i < kEditorColumns; ++i) {
    if (FocusGroup[i] == C) return TRUE;
    if (StepUp[i] != nullptr && StepUp[i]->GetControl() == C) return TRUE;
    if (StepDown[i] != nullptr && StepDown[i]->GetControl() == C) return TRUE;
  }
  return (SetButton != nullptr && SetButton->GetControl() == C) ||
         (CancelButton != nullptr && CancelButton->GetControl() == C);
}

void CDateTimeEditWidget::OnReleaseElsewhere(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags;
  if (!Open || State == kWidgetDisabled || State == kWidgetHidden || Hit == nullptr) return;
  if (IsEditorControl(Hit)) return;
  CloseEditor();
}

// ---- keys -----------------------------------------------------------------------------------------

BOOLEAN CDateTimeEditWidget::OnKeyAction(UINT32 Action) {
  if (!Open) {
    if (Action == KeyActionSelect) {
      if (State == kWidgetDisabled || State == kWidgetHidden) return FALSE;
      OpenEditor();
      return TRUE;
    }
    if (Action == KeyActionAbort) return FALSE;
    return CWidgetBase::OnKeyAction(Action);
  }
  CControl* current = nullptr;
  BroadcastNavigate(kNavigateCurrent, &current);
  if (current == nullptr) return FALSE;
  INT32 column = -1;
  for (INT32 i = 0; i < INT32(kEditorColumns); ++i) {
    if (FocusGroup[i] == current) column = i;
  }
  CControl* set = SetButton != nullptr ? SetButton->GetControl() : nullptr;
  CControl* cancel = CancelButton != nullptr ? CancelButton->GetControl() : nullptr;
  const BOOLEAN onAction = current == set || current == cancel;
  CControl* other = current == set ? cancel : set;
  switch (Action) {
    case KeyActionLeft:
    case KeyActionRight:
      if (column >= 0) {
        SelectColumn((column + (Action == KeyActionRight ? 1 : INT32(kEditorColumns) - 1)) % INT32(kEditorColumns));
      } else if (onAction && other != nullptr) {
        SetKeyFocus(GetEventManager(), other);
      }
      return TRUE;
    case KeyActionUp:
    case KeyActionDown:
      if (column >= 0) {
        StepColumn(UINT32(column), Action == KeyActionUp);
      } else if (onAction && other != nullptr) {
        SetKeyFocus(GetEventManager(), other);
      }
      return TRUE;
    case KeyActionSelect: Commit(); return TRUE;
    case KeyActionAbort: CloseEditor(); return TRUE;
    default: return FALSE;
  }
}

void CDateTimeEditWidget::OnMessage(UINTN Message) {
  // While open, the arrow keys on Set and Cancel (their rows make navigation of them) are the
  // editor's.
  if (Open) {
    const UINT32 action = Message == kMessageLeft    ? KeyActionLeft
                          : Message == kMessageRight ? KeyActionRight
                          : Message == kMessageUp    ? KeyActionUp
                          : Message == kMessageDown  ? KeyActionDown
                                                     : 0;
    if (action != 0) {
      OnKeyAction(action);
      return;
    }
  }
  CWidgetBase::OnMessage(Message);
}
