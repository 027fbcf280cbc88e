// The pack container (element kind 2004): a row or panel whose children the pack layout places
// without overlap, with a highlight bar behind them that lights up (or an image the container
// shows) while the pointer is over it or the focus inside it. It tells its owner when the focus
// enters or leaves it, and its packing mode decides how Left, Right and Tab move the focus among
// its children.
#pragma once

#include "gui/widget/WidgetBase.h"
#include "widgets/PackLayout.h"
#include "widgets/WidgetDelegate.h"

constexpr UINT32 kAttrPackingMode = 407;
// The bar lies 3 pixels inside the inner control's top and bottom.
constexpr INT32 kPackBarInset = 3;

class CPackContainer : public CWidgetBase {
 public:
  explicit CPackContainer(CControl* Parent);
  ~CPackContainer() override;

  // The plain event-sink default: keys go on to the parents.
  BOOLEAN OnKeyAction(UINT32 Action) override { return CEventSink::OnKeyAction(Action); }
  void OnYChanged() override;
  void OnWidthChanged() override;
  void OnHeightChanged() override;
  void OnMessage(UINTN Message) override;
  void ApplyAttributes(const LayoutAttribute* List) override;
  void SetState(INT32 NewState) override;
  CControl* GetChildParentView() override { return Content; }

  CPackLayout* GetLayout() const { return Layout; }
  CControl* GetHighlightBar() const { return HighlightBar; }

  CControl* Content = nullptr;       // the children; laid out by the pack layout
  CControl* HighlightBar = nullptr;  // behind the content; transparent until lit
  CPackLayout* Layout = nullptr;     // the content's (it holds the reference)
  INT32 CachedExtent = -1;
  INT32 PackingMode = 0;
  BOOLEAN Hovered = 0;
  BOOLEAN FocusInside = 0;

 private:
  // The lit look: the focused image when one is configured, else the bar in the focus colour.
  void LightUp();
  BOOLEAN HasFocusImage() const;
  void ShowFocusImage();
  void Unlight();
  // The focus from the remembered child to the next focusable sibling, round the content.
  void MoveFocus(BOOLEAN Forward);
  CWidgetDelegate<CPackContainer>* HeightWatch = nullptr;
};
