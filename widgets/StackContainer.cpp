/*
 * Works as a drawer: pointing at the panel's top right corner slides it in from the right with its
 * children, and leaving past its left edge slides it out again. Enter and leave choose start and
 * end points, the animation steps move the control between them, and the animation's end settles
 * the final place. Open changes when a slide starts, Animating blocks new slides until it ends,
 * and Opening tells the end handler which way it went. Keys move focus among the children,
 * starting from the one remembered in LinkedChild.
 */
#include "widgets/StackContainer.h"

#include "engine/base/KeyMap.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "widgets/ElementEvent.h"
#include "widgets/KeyFocus.h"
#include "widgets/WidgetAttributes.h"

CStackContainer::CStackContainer(CControl* Parent) : CWidgetBase(Parent) {
  if (Control != nullptr) {
    Control->SetAcceptsPointer(1);
    Control->SetVisible(1);
  }
  SlideAnimation = new CTimedAnimation(this, kStackSlideAnimation, kStackSlideMs, EaseLinear);
  if (InnerControl == nullptr) return;
  Content = new CControl(InnerControl);
  if (Content == nullptr) return;
  // The content stays hidden until the first animation step shows it; the panel itself is visible
  // so that its corner can take the pointer.
  Content->SetVisible(0);
  Layout = new CStackLayout(TRUE);
  if (Layout != nullptr) {
    Content->SetLayout(Layout);
    Layout->Release();  // the content holds it now
  }
}

CStackContainer::~CStackContainer() {
  // Its destruction takes it out of the animation manager's table.
  delete SlideAnimation;
  SlideAnimation = nullptr;
}

void CStackContainer::OnWidthChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  // The margin counts on both sides: 300 wide with a margin of 10 leaves 280.
  InnerControl->SetWidth(Control->Width - 2 * MarginX);
  if (Content != nullptr) Content->SetWidth(InnerControl->Width);
}

void CStackContainer::OnHeightChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  InnerControl->SetHeight(Control->Height - 2 * MarginY);
  if (Content != nullptr) Content->SetHeight(InnerControl->Height);
}

void CStackContainer::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  if (Content == nullptr || Layout == nullptr) return;
  // The orientation (340); other values leave the layout as it was made.
  const INT32 orientation = ExtraWords[0];
  if (orientation == 0) {
    Layout->SetVertical(TRUE);
    // Offset and spacing run along the stack, so they are scaled by the screen's height when
    // vertical and by its width when horizontal.
    Layout->SetStartOffset(ScaleToScreenY(ExtraWords[6]));
    Layout->SetSpacing(ScaleToScreenY(ExtraWords[7]));
  } else if (orientation == 1) {
    Layout->SetVertical(FALSE);
    Layout->SetStartOffset(ScaleToScreenX(ExtraWords[6]));
    Layout->SetSpacing(ScaleToScreenX(ExtraWords[7]));
  }
  // The background: the normal look's image file, else the resource image of the normal look.
  if (ImageFile[kLookNormal] != nullptr) {
    Content->SetImageFromFvFile(ImageFile[kLookNormal], 0);
    Content->SetShowImage(1);
  } else if (ImageId[kLookNormal].File != nullptr && ImageId[kLookNormal].Index != 0) {
    Content->SetImageFromFvFile(ImageId[kLookNormal].File, ImageId[kLookNormal].Index);
    Content->SetShowImage(1);
  }
  Layout->Layout(Content);
}

// ---- the drawer ----------------------------------------------------------------------------------

void CStackContainer::EnterChildren(BOOLEAN Enabled) {
  if (Content == nullptr) return;
  CEventManager* manager = GetEventManager();
  // Only direct children are passed on: with TRUE when the drawer opens, with FALSE when it
  // closes.
  for (CControl* c = Content->FirstChild; c != nullptr; c = c->NextSibling) AddFocusableControl(manager, c, Enabled);
}

void CStackContainer::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)Flags;
  if (Animating || Open || Control == nullptr || SlideAnimation == nullptr) return;
  // X and Y are relative to the control that was hit. An X of 5 in a child at 900, with the panel
  // at 700, is 205 in the panel.
  const INT32 x = Hit != nullptr ? X + Hit->AbsoluteX - Control->AbsoluteX : X;
  const INT32 y = Hit != nullptr ? Y + Hit->AbsoluteY - Control->AbsoluteY : Y;
  if (x < Control->Width - kStackCorner || y > kStackCorner) return;
  // Home is taken once, at the first opening, before any slide has moved the control. Later
  // openings reuse it, so moving the panel afterwards does not change where it slides.
  if (HomeNotRecorded) {
    HomeX = Control->X;
    HomeY = Control->Y;
    HomeNotRecorded = 0;
  }
  Animating = 1;
  Opening = 1;
  // The slide begins one panel width to the right: home 500 and width 300 run from 800 to 500.
  StartX = HomeX + Control->Width;
  StartY = HomeY;
  EndX = HomeX;
  EndY = HomeY;
  StartAnimation(SlideAnimation);
  Open = 1;
  EnterChildren(TRUE);
}

void CStackContainer::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)Y, (void)Flags;
  if (Animating || !Open || Control == nullptr || SlideAnimation == nullptr) return;
  // Where the pointer is on the screen: the leave's x from the control that reported it.
  const INT32 x = X + (Hit != nullptr ? Hit->AbsoluteX : Control->AbsoluteX);
  // HomeX is relative to the parent, so the parent's place is added: 100 plus 500 gives 600, and a
  // leave at 599 closes the drawer. Leaving upwards, downwards or to the right keeps it open.
  const INT32 homeX = (Control->Parent != nullptr ? Control->Parent->AbsoluteX : 0) + HomeX;
  if (x >= homeX) return;
  StartX = HomeX;
  StartY = HomeY;
  EndX = Control->Width + HomeX;
  EndY = HomeY;
  Opening = 0;
  StartAnimation(SlideAnimation);
  Animating = 1;
  Open = 0;
  EnterChildren(FALSE);
}

void CStackContainer::OnAnimationStep(UINT32 Id, double Value) {
  if (Id != kStackSlideAnimation) {
    CWidgetBase::OnAnimationStep(Id, Value);
    return;
  }
  if (Control == nullptr) return;
  // With a start of 800 and an end of 500, a value of 0.25 gives 725. The result is truncated to
  // whole pixels, and the end handler sets the exact position.
  Control->SetX(INT32(double(StartX) + double(EndX - StartX) * Value));
  Control->SetY(INT32(double(StartY) + double(EndY - StartY) * Value));
  Control->SetVisible(1);
  if (Content != nullptr) Content->SetVisible(1);
}

void CStackContainer::OnAnimationEnd(UINT32 Id) {
  if (Id != kStackSlideAnimation) {
    CWidgetBase::OnAnimationEnd(Id);
    return;
  }
  if (Control == nullptr) return;
  Control->SetX(EndX);
  Control->SetY(EndY);
  Animating = 0;
  // An opened panel is already at home, so nothing more is to do.
  if (Opening) return;
  // Closed: the content goes and the panel waits at home for the pointer again, as it was made
  // (hidden off to the right, its corner could never be pointed at again).
  if (Content != nullptr) Content->SetVisible(0);
  Control->SetX(HomeX);
  Control->SetY(HomeY);
  CEventManager* manager = GetEventManager();
  if (manager == nullptr) return;
  // The children were passed on with FALSE when closing began, so each key listener is asked to
  // make sure it still has a focus.
  for (CKeyListener* listener : manager->KeyListeners) {
    if (listener != nullptr) listener->EnsureFocus();
  }
}

// ---- keys and messages ---------------------------------------------------------------------------

BOOLEAN CStackContainer::OnKeyAction(UINT32 Action) {
  if (Control == nullptr || (Action != KeyActionUp && Action != KeyActionDown)) return FALSE;
  CControl* remembered = Control->LinkedChild;
  if (remembered == nullptr) return FALSE;
  // The search starts at the neighbour, so the remembered child is not itself the first candidate.
  // FALSE tells the caller that the key was not used.
  CControl* found = Action == KeyActionUp ? Control->FindFocusableBackward(remembered->PreviousSibling)
                                          : Control->FindFocusableForward(remembered->NextSibling);
  if (found == nullptr) return FALSE;
  GiveKeyFocus(found);
  return TRUE;
}

void CStackContainer::OnMessage(UINTN Message) {
  if (Control == nullptr) return;
  switch (Message) {
    // The result is dropped: an up or down message ends here even when there is no further child.
    case kMessageUp: OnKeyAction(KeyActionUp); return;
    case kMessageDown: OnKeyAction(KeyActionDown); return;
    case kMessageFocusIn:
      // The order matters: the control that had just taken focus is remembered first, then this
      // container takes its place in the global, so that an ancestor handling the message the same
      // way remembers the container.
      Control->SetLinkedChild(gLastFocusedControl);
      gLastFocusedControl = Control;
      Control->PostToAncestorSink(kMessageFocusIn);
      return;
    default: Control->PostToAncestorSink(Message); return;
  }
}
