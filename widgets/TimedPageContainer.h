// The timed page (element kind 2010): a page container whose navigation messages never leave it:
// Left and Up move the focus backward, Right, Down and Tab forward, always round; it slides in and
// fades out as a page container does.
#pragma once

#include "widgets/PageContainer.h"

class CTimedPageContainer : public CPageContainer {
 public:
  explicit CTimedPageContainer(CControl* Parent) : CPageContainer(Parent) {}
  void OnMessage(UINTN Message) override;
};
