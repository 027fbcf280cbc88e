/*
 * Places a window around a picture that another firmware component draws, and keeps the two in
 * step. FitScreenWidgetToScreen reads the component's position and size, sizes the window from
 * them and puts the pixels into PictureControl; the size handlers take the same margins off again
 * for the controls inside. In the other direction, enter and leave events keep PointerOnFrame, a
 * press copies it into DragArmed, and the release pulls the window back onto the screen and sends
 * the component its new position.
 */
#include "gui/widget/ScreenWidget.h"

#include "EngineServices.h"
#include "ForeignScreenProtocol.h"
#include "engine/base/BaseLib.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Control.h"

CScreenWidget::CScreenWidget(CControl* Parent) : CWidgetBase(Parent) {
  VOID* found = nullptr;
  // A failed lookup leaves Component null, and the code below tests for that before it calls the
  // component.
  if (PlatformServices.BootServices != nullptr &&
      !EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gForeignScreenProtocolGuid),
                                                               nullptr, &found))) {
    Component = static_cast<FOREIGN_SCREEN_PROTOCOL*>(found);
  }
  if (InnerControl != nullptr) {
    PictureControl = new CControl(InnerControl);
    if (PictureControl != nullptr) {
      PictureControl->SetBackgroundColour(0xFFEFEFEF);
      PictureControl->SetFocusable(1);
      PictureControl->SetAcceptsPointer(1);
    }
  }
  if (Control != nullptr) {
    Control->SetBackgroundColour(0xFFF08040);
    Control->SetFocusable(1);
    Control->SetAcceptsPointer(1);
  }
  DragArmed = 0;
}

void CScreenWidget::SetControl(CControl* NewControl) {
  if (NewControl == nullptr) PictureControl = nullptr;  // it dies with the control
  CWidgetBase::SetControl(NewControl);
}

void CScreenWidget::OnLeftDown(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  // Only a press on the frame moves the window; one on the picture is the component's.
  DragArmed = PointerOnFrame;
  CWidgetRoot::OnLeftDown(X, Y, Flags, Hit);
  Pressed = 1;
}

void CScreenWidget::OnLeftUp(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  CWidgetRoot::OnLeftUp(X, Y, Flags, Hit);
  Pressed = 0;
  if (Control != nullptr) {
    INT32 x = Control->GetAbsoluteX(), y = Control->GetAbsoluteY();
    const INT32 width = Control->GetWidth(), height = Control->GetHeight();
    if (gScreenWidth != 0 && gScreenHeight != 0) {
      const INT32 screenWidth = INT32(gScreenWidth), screenHeight = INT32(gScreenHeight);
      if (x < 0) {
        x = 0;
      } else if (x + width > screenWidth) {
        // A window 300 wide at x = 900 on a screen of 1024 goes to 724.
        x = screenWidth - width;
      }
      if (y < 0) {
        y = 0;
      } else if (y + height > screenHeight) {
        y = screenHeight - height;
      }
    }
    // The window's place on the screen, given relative to what it is placed from.
    CControl* reference = Control->GetPositionReference();
    Control->SetX(x - (reference != nullptr ? reference->GetAbsoluteX() : 0));
    Control->SetY(y - (reference != nullptr ? reference->GetAbsoluteY() : 0));
    if (Component != nullptr && InnerControl != nullptr) {
      // The component takes the vertical position first. The picture lies TitleHeight below and 2
      // pixels right of the inner control, the same offsets FitScreenWidgetToScreen subtracts.
      Component->SetPosition(Component, 0, InnerControl->GetAbsoluteY() + INT32(TitleHeight),
                             InnerControl->GetAbsoluteX() + 2);
    }
  }
  PointerOnFrame = 0;
  DragArmed = 0;
}

void CScreenWidget::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags;
  PointerOnFrame = Hit == Control;
}

void CScreenWidget::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags;
  // Leaving a control inside the window puts the pointer back on the frame; leaving the window's
  // own control takes it off.
  PointerOnFrame = Hit != Control;
}

void CScreenWidget::OnXChanged() {
  if (PictureControl != nullptr && InnerControl != nullptr) PictureControl->SetX(InnerControl->GetX() + 2);
}

void CScreenWidget::OnYChanged() {
  if (PictureControl != nullptr && InnerControl != nullptr) {
    PictureControl->SetY(InnerControl->GetY() + INT32(TitleHeight));
  }
}

void CScreenWidget::OnWidthChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  InnerControl->SetWidth(Control->GetWidth() - 2 * MarginX);
  // Undoes the sum in FitScreenWidgetToScreen: for a picture 320 wide the window is 324 + 2 *
  // MarginX, the inner control 324 and the picture control 320 again.
  if (PictureControl != nullptr) PictureControl->SetWidth(InnerControl->GetWidth() - 4);
}

void CScreenWidget::OnHeightChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  InnerControl->SetHeight(Control->GetHeight() - 2 * MarginY);
  if (PictureControl != nullptr) PictureControl->SetHeight(InnerControl->GetHeight() - INT32(TitleHeight) - 2);
}

VOID FitScreenWidgetToScreen(CScreenWidget* Widget, BOOLEAN Refresh, const VOID* Pixels, UINTN ByteSize) {
  if (Widget == nullptr) return;
  CControl* window = Widget->GetControl();
  if (window == nullptr) return;
  FOREIGN_SCREEN_PROTOCOL* component = Widget->Component;
  INT32 x = 0, y = 0;
  UINT32 w = 0, h = 0;
  if (component != nullptr) {
    if (EFI_ERROR(component->GetPosition(component, 0, &y, &x))) x = y = 0;
    if (EFI_ERROR(component->GetSize(component, &w, &h))) w = h = 0;
    // Set before the window's height, because OnHeightChanged subtracts it. An empty picture, or a
    // component that gives no size, leaves the earlier title height.
    if (h != 0) Widget->TitleHeight = h / 5;
  }
  const INT32 title = INT32(Widget->TitleHeight);
  const INT32 windowX = x - Widget->MarginX - 2;
  const INT32 windowY = y - Widget->MarginY - title;
  const INT32 windowWidth = INT32(w) + 2 * Widget->MarginX + 4;
  const INT32 windowHeight = title + 2 * Widget->MarginY + INT32(h) + 2;
  if (window->GetX() != windowX) window->SetX(windowX);
  if (window->GetY() != windowY) window->SetY(windowY);
  if (window->GetWidth() != windowWidth) window->SetWidth(windowWidth);
  if (window->GetHeight() != windowHeight) window->SetHeight(windowHeight);

  VOID* own = nullptr;
  if (Refresh) {
    // The picture as the component reads it out now, into a buffer of ours; a component that puts
    // a buffer of its own in its place keeps that one, and only ours is freed.
    const UINT64 bytes = UINT64(w) * UINT64(h) * 4;
    // The byte count is formed in 64 bits and must fit UINTN before the cast: 320 x 200 gives
    // 256000. An empty picture allocates nothing.
    own = bytes != 0 && bytes <= UINT64(~UINTN(0)) ? AllocateZeroedBuffer(UINTN(bytes)) : nullptr;
    UINT32* picture = static_cast<UINT32*>(own);
    if (component != nullptr && picture != nullptr && EFI_ERROR(component->ReadPixels(component, &picture))) {
      // Drops whatever the failed call left in the pointer and goes back to our buffer.
      picture = static_cast<UINT32*>(own);
    }
    Pixels = picture;
    ByteSize = UINTN(bytes);
  }
  CControl* pictureControl = Widget->PictureControl;
  if (pictureControl != nullptr) {
    pictureControl->SetShowImage(1);
    pictureControl->SetImageFromBuffer(Pixels, ByteSize, kForeignScreenPictureKey);
  }
  // Pixels points into this buffer on a refresh, so it is freed only after SetImageFromBuffer has
  // been called.
  FreePoolAndClear(&own);
}
