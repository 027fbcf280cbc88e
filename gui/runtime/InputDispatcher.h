// The input dispatcher turns the event manager's pointer calls into control events: the hit test
// on its root finds the control under the pointer; it keeps the hovered control and the pressed
// (captured) one, which gets the moves and the release; a release within 20 pixels of the press,
// with no move dispatched between them, is a click. Its focus list is the ordered list of
// focusable controls that receives every key action: the focused control gets it first, then its
// parents until one handles it; without a focus the compositor's key-fallback control gets it.
// The dispatcher is mouse listener 0 and the focus list a key listener of the event manager.
#pragma once

#include "gui/runtime/EventManager.h"
#include "gui/runtime/RootStack.h"
#include "gui/tree/GuiObject.h"
#include "uefi/UefiBase.h"

class CControl;

// A release counts as a click within this many pixels of the press, on each axis.
constexpr INT32 kClickTolerance = 20;
// The largest group the focus list's group operations take.
constexpr UINT32 kMaxFocusGroup = 20;

// Navigate kinds.
constexpr UINT32 kNavigatePreviousEnabled = 1;
constexpr UINT32 kNavigateNextEnabled = 2;
constexpr UINT32 kNavigateFirst = 3;
constexpr UINT32 kNavigateLast = 4;
constexpr UINT32 kNavigateLastEnabled = 5;
constexpr UINT32 kNavigateFirstEnabled = 6;
constexpr UINT32 kNavigateCurrent = 7;

struct FocusNode : public GuiObject {
  BOOLEAN Enabled = 0;
  CControl* Control = nullptr;
  FocusNode* Next = nullptr;      // toward the last node
  FocusNode* Previous = nullptr;  // toward the first node
};

class CFocusList final : public GuiObject, public CKeyListener {
 public:
  void OnKeyAction(UINT32 Action) override;
  // A control already in the list only gets the new enabled flag and keeps its place.
  FocusNode* AddControl(CControl* Control, BOOLEAN Enabled) override;
  void FocusFirst() override;
  // The nodes of the listed controls, one contiguous run, relinked in the array's order in place.
  void MoveGroup(CControl* const* Controls, UINT32 Count) override;
  // New enabled nodes for controls not yet in the list, directly after the anchor's node.
  void InsertAfter(CControl* Anchor, CControl* const* Controls, UINT32 Count) override;
  // Removes the run of the listed controls' nodes that directly follows the anchor's node.
  void RemoveList(CControl* Anchor, CControl* const* Controls, UINT32 Count) override;
  void Clear() override;
  FocusNode* EnsureFocus() override;
  void SetFocus(CControl* Control) override;
  void DropFocus(CControl* Control) override;
  CControl* Navigate(UINT32 Kind, CControl** Out) override;
  ~CFocusList();

  FocusNode* FindNode(const CControl* Control) const;
  CControl* CurrentControl() const { return Current ? Current->Control : nullptr; }
  // A dying control's node leaves the list without a focus-out call.
  VOID ForgetControl(const CControl* Control);

  FocusNode* Last = nullptr;
  FocusNode* First = nullptr;
  FocusNode* Current = nullptr;
  UINT32 NodeCount = 0;
  UINT32 KeyListenerSlot = 0xFFFFFFFFu;

 private:
  VOID Unlink(FocusNode* Node);
};

class CInputDispatcher final : public GuiObject, public CMouseListener {
 public:
  // The key interface: nothing registers it, so it receives no calls.
  class CKeyTarget final : public CKeyListener {
   public:
    void OnKeyAction(UINT32 Action) override;
    void SetFocus(CControl* Control) override;
    void Clear() override;
    CInputDispatcher* Owner = nullptr;
  };

  void Move(INT32 X, INT32 Y, UINT32 Flags) override;
  void LeftDown(INT32 X, INT32 Y, UINT32 Flags) override;
  void LeftUp(INT32 X, INT32 Y, UINT32 Flags) override;
  void RightDown(INT32 X, INT32 Y, UINT32 Flags) override;
  void RightUp(INT32 X, INT32 Y, UINT32 Flags) override;
  void ThirdButton(INT32 X, INT32 Y, UINT32 Flags) override;
  void Spare6(INT32 X, INT32 Y, UINT32 Flags) override;
  void Spare7(INT32 X, INT32 Y, UINT32 Flags) override;
  void Spare8(INT32 X, INT32 Y, UINT32 Flags) override;
  void ClearHover() override;
  void GetPressPoint(INT32* X, INT32* Y) override { *X = PressX, *Y = PressY; }
  void SetPressPoint(INT32 X, INT32 Y) override { PressX = X, PressY = Y; }
  ~CInputDispatcher();

  CKeyTarget KeyInterface;
  CControl* KeyTarget = nullptr;
  CRootStack* Roots = nullptr;
  CControl* Root = nullptr;  // null: no pointer input
  CControl* Captured = nullptr;
  UINT32 MouseSlot = 0xFFFFFFFFu;
  CControl* Hovered = nullptr;
  INT32 PressX = -1;
  INT32 PressY = -1;
  CFocusList* FocusList = nullptr;

 private:
  CControl* Hit(INT32 X, INT32 Y) const;
  template <typename Operation>
  VOID PressOther(INT32 X, INT32 Y, UINT32 Flags, Operation operation);
};

// The dispatcher, made on the first call: it takes the first free mouse-listener slot of the event
// manager and its focus list the first free key-listener slot. Null when memory runs out.
CInputDispatcher* GetInputDispatcher();

// A graphical session's start: the current root goes onto the root stack and Root (the page
// layer) takes pointer input. The session's end names the root it pushed (null when that root
// died) and pops the previous root back, only while its root is the current one: EFI_ACCESS_DENIED
// while a session it started still runs, EFI_NOT_FOUND with nothing pushed; the stack stays then.
EFI_STATUS PushInputRoot(CControl* Root);
EFI_STATUS PopInputRoot(CControl* Root);

// A subtree taken out of the tree while something keeps it: when the focused control lies in it,
// the focus list drops its focus (a focus-out call), so keys no longer reach a control off screen.
VOID InputDispatcherDropFocusWithin(CControl* Subtree);

// A dying control leaves every place of the dispatcher that names it (hover, capture, key target,
// root, the root stack, its focus node).
VOID InputDispatcherForgetControl(CControl* Control);

// The driver's teardown: frees the dispatcher with its focus list and root stack and empties their
// listener slots; no control gets a call.
VOID ResetInputDispatcherState();
