// The screen widget: a movable window that shows, inside the graphical setup, the picture another
// firmware component (the board's drawing component, include/ForeignScreenProtocol.h) draws into a screen
// of its own. A title strip lies above the picture; a press on the window's frame drags it, and on
// release the window is kept on the screen and the component is told where its picture now lies.
#pragma once

#include "gui/widget/WidgetBase.h"

struct FOREIGN_SCREEN_PROTOCOL;

class CScreenWidget : public CWidgetBase {
 public:
  // Locates the component (the widget works without it: a zero-sized picture).
  explicit CScreenWidget(CControl* Parent);

  void OnLeftDown(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnLeftUp(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  // Hit is the control the pointer entered (left): the window's own control or one inside it.
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnXChanged() override;
  void OnYChanged() override;
  void OnWidthChanged() override;
  void OnHeightChanged() override;
  CControl* GetChildParentView() override { return PictureControl; }
  void SetControl(CControl* NewControl) override;

  CControl* PictureControl = nullptr;  // a child of the inner control
  UINT32 TitleHeight = 15;
  BOOLEAN Pressed = 0;
  BOOLEAN PointerOnFrame = 0;
  FOREIGN_SCREEN_PROTOCOL* Component = nullptr;
};

// Fits the window around the component's picture (its place and size on the screen, the title a
// fifth of the picture's height) and shows the picture: with Refresh set, the one the component
// reads out now; else Pixels (ByteSize bytes, width × height 32-bit pixels), which stay the caller's.
VOID FitScreenWidgetToScreen(CScreenWidget* Widget, BOOLEAN Refresh, const VOID* Pixels, UINTN ByteSize);
