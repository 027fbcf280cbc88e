// The setup page (element kind 2011): a page container that hands Left and Right to its first
// horizontal list (the form tabs) and tells its owner which record became current when the focus
// enters through a page container below it.
#pragma once

#include "widgets/PageContainer.h"

class CTarqSetupPageContainer : public CPageContainer {
 public:
  explicit CTarqSetupPageContainer(CControl* Parent);

  // The plain event-sink default: it handles no key itself.
  BOOLEAN OnKeyAction(UINT32 Action) override { return CEventSink::OnKeyAction(Action); }
  void OnWidthChanged() override { CWidgetRoot::OnWidthChanged(); }
  void OnHeightChanged() override { CWidgetRoot::OnHeightChanged(); }
  void OnMessage(UINTN Message) override;

  // Its first child that is a horizontal list, or null.
  CControl* FindHorizontalList() const;
};
