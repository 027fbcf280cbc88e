// The label (element kind 1001): the text of its bound value, of any value type, in a widget
// frame. It grows in height with its text unless told a preferred height, follows the state
// colours of the widget base, and tells its owner of a click. The option item derives from it.
#pragma once

#include "gui/widget/TextLabel.h"
#include "gui/widget/WidgetBase.h"

constexpr UINT32 kAttrLabelHorizontalAlign = 312;
constexpr UINT32 kAttrLabelVerticalAlign = 328;
constexpr UINT32 kAttrPreferredHeight = 402;

// The widgets' built-in text size of the design (scaled by the screen's height).
constexpr INT32 kWidgetTextSize = 20;
constexpr UINT32 kWidgetTextColour = 0xFF404040;
constexpr INT32 kLabelTextWidth = 300;

class CLabelWidget : public CWidgetBase {
 public:
  explicit CLabelWidget(CControl* Parent);
  ~CLabelWidget() override;

  // ---- pointer, focus (the common state-look handlers)
  void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnFocusIn() override;
  void OnFocusOut() override;

  // ---- size: the text object follows the inner control unless it sizes itself
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  // ---- binding
  void ApplyAttributes(const LayoutAttribute* List) override;
  // The value's text (value type of the widget, signed decimal) replaces the shown one.
  void BindEngineData(VOID* Data) override;
  void SetState(INT32 NewState) override;
  CControl* GetChildParentView() override;
  void UpdateStateLook() override;

  CTextLabel* GetTextObject() const { return TextObject; }
  const CHAR16* GetValueText() const { return ValueText; }

  CHAR16* ValueText = nullptr;  // owned; the text object shows it
  UINT16 ValueTextLength = 0;
  CTextLabel* TextObject = nullptr;  // its control is a child of the inner control
  UINT16 PreferredHeight = 0;        // 0: none
};
