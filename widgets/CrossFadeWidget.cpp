#include "widgets/CrossFadeWidget.h"

#include "gui/tree/Control.h"
#include "widgets/ElementEvent.h"
#include "widgets/StateLook.h"

CCrossFadeWidget::CCrossFadeWidget(CControl* Parent) : CWidgetBase(Parent) {
  Animation = new CTimedAnimation(this, kCrossFadeAnimationId, kCrossFadeMs, EaseLinear);
  if (InnerControl == nullptr) return;
  FrontLayer = new CControl(InnerControl);
  BackLayer = new CControl(InnerControl);
  if (FrontLayer != nullptr) FrontLayer->SetAcceptsPointer(0);
  if (BackLayer != nullptr) BackLayer->SetAcceptsPointer(0);
}

CCrossFadeWidget::~CCrossFadeWidget() {
  delete Animation;
  Animation = nullptr;
}

void CCrossFadeWidget::ShowNormalImage(CControl* Layer) {
  const WidgetImageId& image = ImageId[kLookNormal];
  if (Layer == nullptr || image.File == nullptr || image.Index == 0) return;
  Layer->SetImageFromFvFile(image.File, image.Index);
  Layer->SetShowImage(1);
}

void CCrossFadeWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  if (Control != nullptr) Control->SetShowImage(0);
  ShowNormalImage(FrontLayer);
  ShowNormalImage(BackLayer);
  if (BackLayer != nullptr) BackLayer->SetVisible(0);
}

void CCrossFadeWidget::OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  if (State == kWidgetDisabled || State == kWidgetHidden) return;
  if (EventCallback != nullptr && HasElementRecord(this)) RaiseElementEvent(this, kEventActivate, nullptr);
}

void CCrossFadeWidget::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  StateLookMouseEnter(this, X, Y, Flags, Hit);
}

void CCrossFadeWidget::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  StateLookMouseLeave(this, X, Y, Flags, Hit);
}

void CCrossFadeWidget::OnWidthChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  InnerControl->SetWidth(Control->Width - 2 * MarginX);
  if (FrontLayer != nullptr) FrontLayer->SetWidth(InnerControl->Width);
  if (BackLayer != nullptr) BackLayer->SetWidth(InnerControl->Width);
}

void CCrossFadeWidget::OnHeightChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  InnerControl->SetHeight(Control->Height - 2 * MarginY);
  if (FrontLayer != nullptr) FrontLayer->SetHeight(InnerControl->Height);
  if (BackLayer != nullptr) BackLayer->SetHeight(InnerControl->Height);
}

void CCrossFadeWidget::SetState(INT32 NewState) { StateLookSetState(this, NewState); }

void CCrossFadeWidget::UpdateStateLook() {
  if (State != kWidgetDisabled && Hover == 0 && ImageId[kLookNormal].Index != 0) ShowNormalImage(FrontLayer);
}

void CCrossFadeWidget::OnAnimationStep(UINT32 Id, double Value) {
  if (Id != kCrossFadeAnimationId) {
    CWidgetBase::OnAnimationStep(Id, Value);
    return;
  }
  if (FrontLayer == nullptr || BackLayer == nullptr) return;
  INT32 a = INT32(double(StartAlpha) + double(INT32(EndAlpha) - INT32(StartAlpha)) * Value);
  if (a > 255) a = 255;
  if (a < 0) a = 0;
  FrontLayer->SetAlpha(255);
  BackLayer->SetAlpha(UINT8(255 - a));
  if (WipeMode == 0) {
    FrontLayer->SetX(INT32(double(SlideStartX) + double(SlideEndX - SlideStartX) * Value));
    FrontLayer->SetY(INT32(double(SlideStartY) + double(SlideEndY - SlideStartY) * Value));
  } else {
    BackLayer->SetAlpha(0);
    FrontLayer->SetWidth(INT32(double(FullWidth) * Value));
  }
}

void CCrossFadeWidget::OnAnimationEnd(UINT32 Id) {
  if (Id != kCrossFadeAnimationId) {
    CWidgetBase::OnAnimationEnd(Id);
    return;
  }
  if (FrontLayer == nullptr || BackLayer == nullptr) return;
  FrontLayer->SetAlpha(255);
  BackLayer->SetAlpha(0);
  Running = 0;
  FrontLayer->SetShowImage(1);
  BackLayer->SetShowImage(0);
  if (WipeMode == 0) {
    FrontLayer->SetX(HomeX);
    FrontLayer->SetY(HomeY);
  } else {
    FrontLayer->SetWidth(FullWidth);
  }
}

VOID SetCrossFadeImage(CCrossFadeWidget* Widget, UINT16 Image) {
  if (Widget == nullptr) return;
  Widget->ImageId[kLookNormal].Index = Image;
  if (Widget->ImageId[kLookNormal].File != nullptr && Image != 0 && Widget->FrontLayer != nullptr) {
    Widget->FrontLayer->SetImageFromFvFile(Widget->ImageId[kLookNormal].File, Image);
    Widget->FrontLayer->SetShowImage(1);
  }
}

VOID StartCrossFade(CCrossFadeWidget* Widget) {
  if (Widget == nullptr || Widget->Animation == nullptr) return;
  CControl* front = Widget->FrontLayer;
  CControl* back = Widget->BackLayer;
  if (front == nullptr || back == nullptr) return;
  if (Widget->Running) {
    // The previous change ends in its final state.
    Widget->Animation->Timer.Running = 0;
    RemoveAnimationTimer(&Widget->Animation->Timer);
    Widget->OnAnimationEnd(kCrossFadeAnimationId);
  }
  front->SetShowImage(1);
  back->SetShowImage(1);
  back->SetVisible(1);
  Widget->Running = 1;
  Widget->StartAlpha = 0;
  Widget->EndAlpha = 255;
  if (Widget->WipeMode == 0) {
    Widget->HomeX = front->GetX();
    Widget->HomeY = front->GetY();
    Widget->SlideStartX = front->GetX() + front->GetWidth();
    Widget->SlideStartY = front->GetY();
    Widget->SlideEndX = front->GetX();
    Widget->SlideEndY = front->GetY();
  } else {
    Widget->FullWidth = front->GetWidth();
    Widget->FullHeight = front->GetHeight();
  }
  StartAnimation(Widget->Animation);
}
