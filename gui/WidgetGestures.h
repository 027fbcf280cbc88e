// The three gesture records a widget root embeds, reduced to what its button routing calls: the
// animation layer's drag, resize and fling gestures take their place when they land. Until then a
// gesture only records that it holds the button.
#pragma once

#include "uefi/UefiBase.h"

class CControl;

// Moves a target control with the pointer (mode 0 x, 1 y, 2 both; limits -1 = none).
struct WidgetDragGesture {
  BOOLEAN Capturing = 0;
  CControl* Target = nullptr;
  UINT32 Mode = 2;
  INT32 MinX = -1, MinY = -1, MaxX = -1, MaxY = -1;
  void BeginCapture() {
    if (Target) Capturing = 1;
  }
  void EndCapture() {
    if (Target) Capturing = 0;
  }
};

// Changes a target control's size with the pointer.
struct WidgetResizeGesture {
  CControl* Target = nullptr;
  UINT32 Mode = 2;
  INT32 MinWidth = -1, MinHeight = -1, MaxWidth = -1, MaxHeight = -1;
  BOOLEAN Active = 0;
  void BeginResize() {
    if (Target) Active = 1;
  }
  void EndResize() {
    if (Target) Active = 0;
  }
};

// Drags a target and flings it after the release.
struct WidgetFlingGesture {
  WidgetDragGesture Capture;
  CControl* FlingTarget = nullptr;
  UINT32 FlingMode = 2;
  void BeginDrag() { Capture.BeginCapture(); }
  void EndDrag() { Capture.EndCapture(); }
};

// What a timed animation reports to its owner.
class WidgetAnimationOwner {
 public:
  virtual void OnAnimationStart(UINT32 Id) { (void)Id; }
  virtual void OnAnimationEnd(UINT32 Id) { (void)Id; }
  virtual void OnAnimationStep(UINT32 Id, double Value) { (void)Id, (void)Value; }

 protected:
  ~WidgetAnimationOwner() = default;
};

// The widget base's short scroll animation (ease-in cubic over its duration); until the animation
// manager ticks it, a start only records that it runs.
struct WidgetTween {
  UINT32 DurationMs = 100;
  BOOLEAN Running = 0;
  WidgetAnimationOwner* Owner = nullptr;
  UINT32 Id = 0;
  void Start() { Running = 1; }
};
