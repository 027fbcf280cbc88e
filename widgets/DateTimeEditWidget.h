// What the date editor (element kind 1010) and the time editor (1011) share: the bound date or
// time as one line of text that, on Enter, unfolds into three value columns (day, month, year or
// hour, minute, second) with a step-up button above and a step-down button below each, and "Set"
// and "Cancel". The arrow keys move between the columns and step the focused one; Enter or "Set"
// writes the three numbers into the bound EFI_TIME-shaped bytes and tells the owner; Esc, "Cancel"
// or a release outside fold the editor without writing.
#pragma once

#include "gui/widget/TextLabel.h"
#include "gui/widget/WidgetBase.h"
#include "widgets/WidgetDelegate.h"

class CPackLayout;
class CSettingRowWidget;
struct ElementEvent;

// The editors' own attributes.
constexpr UINT32 kAttrEditorAlign = 312;
constexpr UINT32 kAttrEditorSummaryX = 333;
constexpr UINT32 kAttrEditorSummaryReserve = 334;
constexpr UINT32 kAttrEditorColumnWidth = 527;
constexpr UINT32 kAttrEditorColumnHeight = 528;

constexpr UINT32 kEditorColumns = 3;
// The button groups, each with a normal, a hover and a focused image.
constexpr UINT32 kEditorStepUp = 0, kEditorStepDown = 1, kEditorSet = 2, kEditorCancel = 3;
constexpr UINT32 kEditorGroups = 4;
constexpr UINT32 kEditorImageSlots = kEditorGroups * 3;
constexpr INT32 kEditorTextSize = 20;
constexpr UINT32 kEditorValueColour = 0xFF404040;
constexpr INT32 kEditorSummaryWidth = 300;
// The years a date steps through, wrapping at both ends.
constexpr INT32 kEditorFirstYear = 1990, kEditorLastYear = 2100;

class CDateTimeEditWidget : public CWidgetBase {
 public:
  // Date: columns day, month, year and a white summary; time: hour, minute, second.
  CDateTimeEditWidget(CControl* Parent, BOOLEAN IsDate);
  ~CDateTimeEditWidget() override;

  // ---- pointer, keys, focus
  // A release over a control that is none of the editor's folds the open editor (as Esc).
  void OnReleaseElsewhere(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override { (void)X, (void)Y, (void)Flags, (void)Hit; }
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override {
    (void)X, (void)Y, (void)Flags, (void)Hit;
  }
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override {
    (void)X, (void)Y, (void)Flags, (void)Hit;
  }
  BOOLEAN OnKeyAction(UINT32 Action) override;
  // While open, the arrow keys that Set and Cancel send up as navigation.
  void OnMessage(UINTN Message) override;
  void OnFocusIn() override;
  void OnFocusOut() override;
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  // ---- binding
  void ApplyAttributes(const LayoutAttribute* List) override;
  // The summary shows the bytes' date or time.
  void BindEngineData(VOID* Data) override;
  void SetState(INT32 NewState) override;
  CControl* GetChildParentView() override;
  // Frozen while open; otherwise one text colour for the summary and the columns.
  void UpdateStateLook() override;

  // ---- the editor
  void OpenEditor();
  void CloseEditor();
  // The columns into the bound bytes (a date's day brought within its month), EVENT_ACTIVATE,
  // then the editor folds.
  void Commit();
  void StepColumn(UINT32 Column, BOOLEAN Up);
  INT32 GetColumn(UINT32 Column) const { return Columns[Column]; }
  const CHAR16* GetColumnText(UINT32 Column) const { return ValueTexts[Column]; }
  BOOLEAN IsOpen() const { return Open; }
  INT32 GetSelectedColumn() const { return Selected; }

  BOOLEAN IsDate = 0;
  CTextLabel* Summary = nullptr;  // a child of the inner control, which holds it
  CHAR16* SummaryText = nullptr;  // owned; the summary shows it
  BOOLEAN Open = 0;
  CControl* Panel = nullptr;           // a child of the inner control; the editor's parts are its children
  CPackLayout* PanelLayout = nullptr;  // held by the panel
  INT32 CachedPanelHeight = -1;
  CSettingRowWidget* StepUp[kEditorColumns] = {};
  CSettingRowWidget* StepDown[kEditorColumns] = {};
  CSettingRowWidget* SetButton = nullptr;
  CSettingRowWidget* CancelButton = nullptr;
  CTextLabel* ValueLabels[kEditorColumns] = {};
  CHAR16* ValueTexts[kEditorColumns] = {};  // owned; the value labels show them
  INT32 Columns[kEditorColumns] = {};
  CControl* FocusGroup[kEditorColumns] = {};
  // What the open editor puts in the focus lists: the columns, then Set and Cancel.
  CControl* FocusEntries[kEditorColumns + 2] = {};
  UINT16 ImageIndexes[kEditorImageSlots] = {};
  EFI_GUID* ImageFiles[kEditorImageSlots] = {};  // owned, the resources file at first
  INT32 Selected = 0;

 private:
  template <UINT32 Column, BOOLEAN Up>
  static VOID EFIAPI OnStepButton(UiElementNode* Record, ElementEvent* Event, VOID* Data);
  static VOID EFIAPI OnSetButton(UiElementNode* Record, ElementEvent* Event, VOID* Data);
  static VOID EFIAPI OnCancelButton(UiElementNode* Record, ElementEvent* Event, VOID* Data);
  CSettingRowWidget* NewButton(VOID* Callback);
  void ForEachButton(void (*Visit)(CSettingRowWidget* Button, VOID* Context), VOID* Context);
  void GroupButtons(UINT32 Group, CSettingRowWidget** Out, UINT32* Count);
  void ApplyGroupImage(UINT32 Group, UINT32 State);
  void ApplyGroupImageByName(UINT32 Group, UINT32 State, const LayoutAttribute* Attribute);
  void ShowColumnText(UINT32 Column);
  void SelectColumn(INT32 Column);
  void RaiseEditorState(UINT32 Code);
  BOOLEAN IsEditorControl(const CControl* Control) const;
  void ReadColumns();

  CWidgetDelegate<CDateTimeEditWidget>* PanelWatch = nullptr;
};
