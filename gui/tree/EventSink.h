// The event sink: what draws for a control and reacts to its events. Reference counted; the
// control it serves holds one reference (SetControl). The defaults do nothing, answer "not handled",
// or pass pointer events on to the parent control, so that an event climbs the tree until a sink
// handles it. The desktop widget stands for the whole screen: it owns the root control and holds
// the page layer (its own control), the cursor and the tooltip. The operations keep their slot
// order; the Spare ones hold the places of the unused slots.
#pragma once

#include "gui/tree/GuiObject.h"
#include "uefi/UefiBase.h"

class CControl;
class CWidgetRoot;
struct CControlBitmap;

class CEventSink : public GuiObject {
 public:
  CEventSink() = default;

  // ---- the control served
  virtual CControl* GetControl() { return Control; }
  // A null argument when a control is set is the control's release of its reference.
  virtual void SetControl(CControl* NewControl);
  virtual void Draw(CControlBitmap* Bitmap) { (void)Bitmap; }

  // ---- pointer events (x, y relative to the control that first received them)
  virtual void OnMouseEvent(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) { (void)X, (void)Y, (void)Flags, (void)Hit; }
  virtual void OnLeftDown(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit);
  virtual void OnLeftUp(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit);
  virtual void OnReleaseElsewhere(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit);
  virtual void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit);
  virtual void Spare8() {}
  virtual void Spare9() {}
  virtual void OnThirdButton(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit);
  virtual void Spare11() {}
  virtual void Spare12() {}
  virtual void Spare13() {}
  virtual void OnMouseMove(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) { (void)X, (void)Y, (void)Flags, (void)Hit; }
  virtual void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit);
  virtual void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit);
  virtual void Spare17() {}
  virtual void Spare18() {}
  virtual void Spare19() {}
  virtual void Spare20() {}

  // ---- keys, focus, geometry, timer, messages
  virtual BOOLEAN OnKeyAction(UINT32 Action) {
    (void)Action;
    return 0;
  }
  virtual void OnFocusIn() {}
  virtual void OnFocusOut() {}
  virtual void OnXChanged() {}
  virtual void OnYChanged() {}
  virtual void OnWidthChanged() {}
  virtual void OnHeightChanged() {}
  virtual void OnTimerTick(UINT32 Argument) { (void)Argument; }
  virtual UINTN QuerySinkA() { return 0; }
  virtual void NotifySinkA() {}
  virtual UINTN QuerySinkB() { return 0; }
  virtual void NotifySinkB() {}
  virtual void OnMessage(UINTN Message) { (void)Message; }
  virtual void OnActiveItemChanged() {}

  // ---- user data and lifetime
  // True when the user data is set and equal to the pointer.
  virtual BOOLEAN IsSameUserData(const VOID* Pointer) { return UserData != nullptr && UserData == Pointer; }
  virtual ~CEventSink() = default;
  virtual void SetUserData(VOID* Pointer) { UserData = Pointer; }
  virtual VOID* GetUserData() { return UserData; }
  // The widget this sink is, for the layouts that arm a child's gestures; null for other sinks.
  virtual CWidgetRoot* AsWidgetRoot() { return nullptr; }

  void AddRef() { ++References; }
  // Drops a reference; the sink destroys itself at 0.
  void Release();
  UINT32 ReferenceCount() const { return References; }

 protected:
  VOID* UserData = nullptr;
  CControl* Control = nullptr;
  UINT32 References = 1;
};

class CDesktopWidget : public CEventSink {
 public:
  ~CDesktopWidget() override;

  CControl* Root = nullptr;       // the screen-sized root of the tree; owned by the desktop
  CEventSink* Cursor = nullptr;   // a child of the root
  CEventSink* Tooltip = nullptr;  // a child of the root
  UINT32 ScreenWidth = 0;
  UINT32 ScreenHeight = 0;
};

// The desktop, made on the first call. Its control (the page layer) and root are filled by the
// graphical setup's start.
CDesktopWidget* GetDesktopWidget();
// The driver's teardown: destroys the desktop (its root with the whole tree).
VOID ResetDesktopState();
