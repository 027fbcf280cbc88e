// The drop-down (element kind 1008) of one-of questions: a framed box with the chosen option's
// text, a setting row at its right end as the opening button, and a pop-up option list below (or
// above) the box. Choosing an option closes the pop-up and hands the list's activation on to the
// owner. A marker entry can make the box a plain read-only text. The pop-up list owns the value
// and the descriptor the drop-down is bound to.
#pragma once

#include "gui/widget/TextLabel.h"
#include "gui/widget/WidgetBase.h"
#include "widgets/ElementEvent.h"
#include "widgets/OptionListWidget.h"
#include "widgets/SettingRowWidget.h"

constexpr UINT32 kAttrDropDownTextRightInset = 334;
constexpr UINT32 kAttrDropDownOpenUpward = 391;
constexpr UINT32 kAttrDropDownButtonHeight = 512;
constexpr UINT32 kAttrDropDownButtonWidth = 513;

class CDropDownWidget : public CWidgetBase {
 public:
  explicit CDropDownWidget(CControl* Parent);
  ~CDropDownWidget() override;

  // ---- pointer, keys, focus, messages (none go further)
  void OnReleaseElsewhere(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnFocusIn() override;
  void OnFocusOut() override;
  void OnWidthChanged() override;
  void OnHeightChanged() override;
  void OnMessage(UINTN Message) override { (void)Message; }

  // ---- binding: the value type, kind, value and descriptor go to the pop-up list
  void ApplyAttributes(const LayoutAttribute* List) override;
  void SetAuxValue(INT32 Value) override;
  void SetKind(INT32 Value) override;
  void BindEngineData(VOID* Data) override;
  void SetState(INT32 NewState) override;
  void BindOptionList(VOID* Descriptor) override;
  CControl* GetChildParentView() override;
  void UpdateStateLook() override;

  void Open();
  void Close();
  BOOLEAN IsOpen() const { return OpenFlag != 0; }
  CTextLabel* GetTextObject() const { return TextObject; }
  const CHAR16* GetShownText() const { return ShownText; }

  CTextLabel* TextObject = nullptr;
  CSettingRowWidget* ButtonRow = nullptr;
  COptionListWidget* PopupList = nullptr;
  CHAR16* ShownText = nullptr;  // owned; the text object shows it
  UINT8 OpenFlag = 0;
  UINT8 ReadOnlyLook = 0;
  UINT32 SavedTextColour[kLookCount] = {};
  UINT8 OpenUpward = 1;

 private:
  static VOID EFIAPI OnRowEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data);
  static VOID EFIAPI OnListEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data);
  void LayOut();
  void RebuildShownText();
  void ShowText(CHAR16* Text);
  void SetFramePasses(BOOLEAN On);
  // The nearest ancestor control (from the parent up) whose sink is a widget; Skip of them first.
  CControl* AncestorWithWidget(UINT32 Skip) const;
};
