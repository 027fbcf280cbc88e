// The setting row (element kind 1002): one line of text, the bound value's or one its owner sets,
// with an optional icon beside or above it, a background that follows the widget's state with
// colours or images, and the events the element event handler turns into setup actions (activate,
// focus, pointer). The drop-down, the date and time editors and the clock show one as their row.
#pragma once

#include "gui/widget/TextLabel.h"
#include "gui/widget/WidgetBase.h"
#include "widgets/WidgetCallback.h"

// The row's own attributes.
constexpr UINT32 kAttrRowAlignX = 312;
constexpr UINT32 kAttrRowAlignY = 328;
constexpr UINT32 kAttrRowTextX = 333;
constexpr UINT32 kAttrRowContainerFits = 349;
constexpr UINT32 kAttrRowIconSize = 350;
constexpr UINT32 kAttrRowWidth = 351;
constexpr UINT32 kAttrRowLayoutMode = 352;
constexpr UINT32 kAttrRowActivateOnFocus = 392;
constexpr UINT32 kAttrRowLabelBackground = 396;
constexpr UINT32 kAttrRowFocusedLabelBackground = 397;
constexpr UINT32 kAttrRowAlwaysActivate = 399;
constexpr UINT32 kAttrRowHoverEvents = 401;
constexpr UINT32 kAttrRowTextGrowsInHeight = 406;

// Layout modes: text only, icon left of it, right of it, above it.
constexpr UINT32 kRowTextOnly = 0;
constexpr UINT32 kRowIconLeft = 1;
constexpr UINT32 kRowIconRight = 2;
constexpr UINT32 kRowIconAbove = 3;
constexpr UINT32 kRowDefaultWidth = 200;
// A current item without a focused image shows the focused background at this alpha.
constexpr UINT32 kRowMarkedAlpha = 0x14;

class CSettingRowWidget : public CWidgetBase {
 public:
  explicit CSettingRowWidget(CControl* Parent);
  ~CSettingRowWidget() override;

  // ---- pointer, keys, focus
  void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  // Enter activates (handled); every other action is the widget base's navigation.
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnFocusIn() override;
  void OnFocusOut() override;
  void OnActiveItemChanged() override;

  // ---- size: the text container fills the inner control
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  // ---- what the row does
  // The activation callback (its events), then the look.
  void Activate() override;
  void ApplyAttributes(const LayoutAttribute* List) override;
  // The value's text (signed decimal) is shown and the row laid out.
  void BindEngineData(VOID* Data) override;
  void SetState(INT32 NewState) override;
  CControl* GetChildParentView() override { return TextContainer; }
  void UpdateStateLook() override;

  // A text the owner sets (a pool buffer the row owns from now on), laid out like a value's; null
  // is ignored.
  void SetRowText(CHAR16* Text);
  // The hover and focused images, by firmware-file GUID (Index 0) or resource index; the row has
  // one from then on.
  void SetRowHoverImage(UINTN Size, const VOID* Data, UINT16 Index);
  void SetRowFocusImage(UINTN Size, const VOID* Data, UINT16 Index);

  // Any of the five icon indexes is set.
  virtual BOOLEAN HasIcon() const;
  CTextLabel* GetTextObject() const { return TextObject; }
  const CHAR16* GetValueText() const { return ValueText; }

  CHAR16* ValueText = nullptr;  // owned; the text object shows it
  CTextLabel* TextObject = nullptr;
  CControl* TextContainer = nullptr;  // holds the text object, shows the state images
  CControl* IconControl = nullptr;
  UINT32 LayoutMode = kRowTextOnly;
  UINT32 RowWidth = kRowDefaultWidth;
  UINT8 ActivateOnFocus = 0;
  UINT32 FocusedLabelBackground = 0;
  UINT32 LabelBackground = 0;
  UINT16 ContainerAlpha = 255;
  UINT8 AlwaysActivate = 0;
  UINT8 HoverEvents = 0;
  BOOLEAN ContainerFits = 0;
  CWidgetCallback* ActivationCallback = nullptr;  // owned

 protected:
  // The activation callback's operation: the activation events.
  void RaiseActivation(VOID* Argument);
  // Raises an event of the row: needs a callback, a record and (unless Always) a focusable control.
  void RaiseRowEvent(UINT32 Kind, UINT32 Argument, BOOLEAN WithArgument, BOOLEAN Always);
  // Shows Text (kept) and lays the row out; a value's text and an owner's differ as LayoutText says.
  void LayOutWithText(CHAR16* Text, BOOLEAN OwnerText);
  void ShowText(CHAR16* Text);
  BOOLEAN HasLookImage(UINT32 Look) const;
  void ShowLookImage(UINT32 Look);
  void ShowIcon(UINT32 Slot);
};
