/*
 * Moves the key focus among a page's controls and runs the page's timer, slide and fade. Key
 * actions go through OnKeyAction, which asks the children by broadcast and then the owner;
 * messages go through OnMessage, where the navigation mode chooses between MoveFocus, passing up
 * and ignoring. MoveFocus starts from the child that RememberFocusEntered stored when the focus
 * came in. RestartPageSlideIn starts the animation, and PageAnimationIdle stays 0 until
 * OnAnimationEnd or the destructor sets it back.
 */
#include "widgets/PageContainer.h"

#include "engine/base/KeyMap.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/LayoutAttributes.h"
#include "widgets/ElementEvent.h"
#include "widgets/KeyFocus.h"
#include "widgets/WidgetAttributes.h"

UINT8 PageAnimationIdle = 1;

namespace {

BOOLEAN TakesFocus(const CControl* Control) {
  return Control->Sink != nullptr && Control->Focusable && Control->Visible && Control->FocusEnabled;
}

// The first control that takes the focus in the subtree of Control (itself included).
CControl* FindInSubtree(CControl* Control, BOOLEAN Forward) {
  if (Control == nullptr || !Control->Visible) return nullptr;
  if (TakesFocus(Control)) return Control;
  // The search from the remembered child comes first, so a group is entered again where the focus
  // last was; the first or last child is only the fallback.
  if (Forward) {
    if (CControl* found = Control->FindFocusableForward(Control->LinkedChild)) return found;
    return Control->FindFocusableForward(Control->FirstChild);
  }
  if (CControl* found = Control->FindFocusableBackward(Control->LinkedChild)) return found;
  return Control->FindFocusableBackward(Control->LastChild);
}

}  // namespace

void CPageTick::OnTick() {
  if (Owner != nullptr) Owner->RaiseTick();
}

CPageContainer::CPageContainer(CControl* Parent) : CWidgetBase(Parent) {
  SetUserData(const_cast<CHAR8*>(kTagPageContainer));
  Tick.Owner = this;
  SlideAnimation = new CTimedAnimation(this, kPageSlideAnimation, kPageSlideMs, EaseInCubic);
}

CPageContainer::~CPageContainer() {
  // Its destruction takes it out of the animation manager's table.
  delete SlideAnimation;
  SlideAnimation = nullptr;
  // A page that dies while it slides leaves the others free to refresh.
  if (Animating) PageAnimationIdle = 1;
  Animating = 0;
  // The scheduler was given the address of Tick, a member of this page, so the registration must
  // go before the page does.
  StopTimer();
  Tick.Owner = nullptr;
}

// May be called at any time: a handle of 0 lacks the id bit, so a second call removes nothing.
void CPageContainer::StopTimer() {
  if ((TimerRegistration & kTimerCallbackIdBit) != 0 && TimerRegistration != kNoTimerCallback) {
    RemoveTimerCallback(GetTimerScheduler(), TimerRegistration);
  }
  TimerRegistration = 0;
}

// ---- attributes -----------------------------------------------------------------------------------

void CPageContainer::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  UINT64 number = 0;
  if (ReadAttributeNumber(List, kAttrPageNavigationMode, &number)) NavigationMode = INT32(number);
  if (ReadAttributeNumber(List, kAttrPageTickPeriod, &number)) {
    // A list applied again replaces the registration rather than adding a second one.
    StopTimer();
    // A period of 0 leaves the timer stopped, and a failed registration is stored as 0, the same
    // as none.
    if (number != 0) {
      const UINT32 id = AddTimerCallback(GetTimerScheduler(), &Tick, UINT32(number));
      TimerRegistration = id == kNoTimerCallback ? 0 : id;
    }
  }
  // Only the presence of this attribute counts; its value is not read, and nothing here turns the
  // clipping off again.
  if (FindLayoutAttribute(List, kAttrPageClip) != nullptr) {
    if (InnerControl != nullptr) InnerControl->SetClipChildren(1);
    if (Control != nullptr) Control->SetClipChildren(1);
  }
}

// ---- ticks ----------------------------------------------------------------------------------------

void CPageContainer::OnTimerTick(UINT32 Argument) {
  (void)Argument;
  RaiseTick();
}

void CPageContainer::RaiseTick() { RaiseElementEvent(this, kEventEditorState, nullptr); }

// ---- keys -----------------------------------------------------------------------------------------

BOOLEAN CPageContainer::OnKeyAction(UINT32 Action) {
  CControl* found = nullptr;
  switch (Action) {
    case KeyActionLeft:
    case KeyActionUp:
      // The second broadcast runs only when the first found nothing, which makes the focus wrap.
      // If both find nothing, the action goes on to the owner below.
      BroadcastNavigate(kNavigatePreviousEnabled, &found);
      if (found == nullptr) BroadcastNavigate(kNavigateLast, &found);
      if (found != nullptr) {
        SetKeyFocus(GetEventManager(), found);
        return TRUE;
      }
      break;
    case KeyActionRight:
    case KeyActionDown:
    case KeyActionNext:
      BroadcastNavigate(kNavigateNextEnabled, &found);
      if (found == nullptr) BroadcastNavigate(kNavigateFirst, &found);
      if (found != nullptr) {
        SetKeyFocus(GetEventManager(), found);
        return TRUE;
      }
      break;
    // Home counts as handled whatever it finds, so unlike the other keys it never reaches the
    // owner.
    case KeyActionHome: FocusFirstControl(GetEventManager()); return TRUE;
    case KeyActionEnd:
      BroadcastNavigate(kNavigateLastEnabled, &found);
      if (found != nullptr) {
        SetKeyFocus(GetEventManager(), found);
        // A scrolling list around it takes the End to scroll to its end; the walk stops below
        // this page, which would take the End again without end.
        for (CControl* c = found->Parent; c != nullptr && c != Control; c = c->Parent) {
          if (c->Sink != nullptr && c->Sink->OnKeyAction(KeyActionEnd)) break;
        }
        return TRUE;
      }
      break;
    default: break;
  }
  // The owner may consume the action: it sets the byte.
  UINT8 consumed = 0;
  if (!RaiseElementEvent(this, Action, &consumed)) return FALSE;
  return consumed != 0;
}

// ---- messages -------------------------------------------------------------------------------------

BOOLEAN CPageContainer::TakesMessages() const {
  CDesktopWidget* desktop = GetDesktopWidget();
  if (Control == nullptr || Control->Parent == nullptr) return FALSE;
  return desktop == nullptr || desktop->GetControl() != Control;
}

// Ancestors without a sink are skipped, so a page inside a plain control on the desktop still
// counts as top level. If there is an ancestor sink but no desktop widget, the answer is FALSE.
BOOLEAN CPageContainer::IsTopLevel() const {
  CControl* ancestor = Control != nullptr ? Control->Parent : nullptr;
  while (ancestor != nullptr && ancestor->Sink == nullptr) ancestor = ancestor->Parent;
  if (ancestor == nullptr) return TRUE;
  CDesktopWidget* desktop = GetDesktopWidget();
  return desktop != nullptr && ancestor->Sink->GetControl() == desktop->GetControl();
}

void CPageContainer::PassUp(UINTN Message) {
  if (Control != nullptr) Control->PostToAncestorSink(Message);
}

// With siblings A, B, C, D and B remembered, a forward move searches C and D; with Wrap it then
// searches A and lastly B itself, so the focus may return to B's own subtree. With no remembered
// child the first loop is skipped and End alone decides: Wrap searches all the inner control's
// children, PassUp sends the message on and Stop does nothing.
void CPageContainer::MoveFocus(BOOLEAN Forward, AtEnd End, UINTN Message) {
  if (Control == nullptr) return;
  CControl* start = Control->LinkedChild;
  CControl* parent = start != nullptr ? start->Parent : InnerControl;
  if (parent == nullptr) return;
  if (start != nullptr) {
    for (CControl* c = Forward ? start->NextSibling : start->PreviousSibling; c != nullptr;
         c = Forward ? c->NextSibling : c->PreviousSibling) {
      if (CControl* found = FindInSubtree(c, Forward)) {
        GiveKeyFocus(found);
        return;
      }
    }
  }
  if (End == AtEnd::PassUp) {
    PassUp(Message);
    return;
  }
  if (End == AtEnd::Stop) return;
  // Round again from the other end, at the latest to the child that holds the focus.
  for (CControl* c = Forward ? parent->FirstChild : parent->LastChild; c != nullptr;
       c = Forward ? c->NextSibling : c->PreviousSibling) {
    if (CControl* found = FindInSubtree(c, Forward)) {
      GiveKeyFocus(found);
      return;
    }
    if (c == start) return;
  }
}

void CPageContainer::RememberFocusEntered(BOOLEAN UpdateCurrentItem) {
  if (Control == nullptr) return;
  // The order matters: the trail is read before it is overwritten, or the control would remember
  // itself, and overwritten before the message goes up, so that a page further up remembers this
  // control.
  Control->SetLinkedChild(gLastFocusedControl);
  gLastFocusedControl = Control;
  PassUp(kMessageFocusIn);
  if (UpdateCurrentItem) Control->UpdateActiveItem();
}

void CPageContainer::OnMessage(UINTN Message) {
  if (!TakesMessages()) return;
  const INT32 mode = NavigationMode;
  // This comes before the focus-in case, so in this mode the page remembers no child and leaves
  // the focus trail alone.
  if (mode == kPageNavigationPassAll) {
    PassUp(Message);
    return;
  }
  const BOOLEAN top = IsTopLevel();
  const BOOLEAN known = mode >= 0 && mode <= 6 && mode != 2;
  if (Message == kMessageFocusIn) {
    RememberFocusEntered(known);
    return;
  }
  if (Message == kMessageDropDownClosed) {
    Control->Redraw();
    PassUp(Message);
    return;
  }
  const BOOLEAN up = Message == kMessageUp, down = Message == kMessageDown;
  const BOOLEAN left = Message == kMessageLeft, right = Message == kMessageRight;
  const BOOLEAN tab = Message == kMessageTab;
  if (!up && !down && !left && !right && !tab) return;
  if (!known) {
    // Mode 2 and unknown modes: a row of its own; Tab cycles inside it.
    if (tab) MoveFocus(TRUE, AtEnd::Wrap, Message);
    if (left || right) MoveFocus(right, AtEnd::PassUp, Message);
    return;
  }
  if (tab) {
    PassUp(Message);
    return;
  }
  // Left and Right wrap in modes 0, 3, 4 and 5 at any depth. Modes 1 and 6 wrap only in a
  // top-level page; in a nested one, mode 1 hands the message up at the end and mode 6 stays put.
  AtEnd end = AtEnd::Wrap;
  if (mode == 1) end = top ? AtEnd::Wrap : AtEnd::PassUp;
  if (mode == 6) end = top ? AtEnd::Wrap : AtEnd::Stop;
  if (left || right) {
    MoveFocus(right, end, Message);
    return;
  }
  // Only Up and Down get here, so a false "down" means Up, which moves backward. Mode 3 lets only
  // Down out of the page, mode 4 only Up, mode 5 both.
  switch (mode) {
    case 0:
    case 1: MoveFocus(down, end, Message); return;
    case 3:
      if (down) PassUp(Message);
      return;
    case 4:
      if (up) PassUp(Message);
      return;
    case 5: PassUp(Message); return;
    default: return;  // 6: Up and Down are ignored
  }
}

// ---- slide-in and fade ------------------------------------------------------------------------------

void CPageContainer::RestartPageSlideIn() {
  if (Control == nullptr || SlideAnimation == nullptr) return;
  SlideAnimation->Timer.Running = 0;
  HomeX = Control->X;
  HomeY = Control->Y;
  // The first call saves the home, with -1, -1 meaning none saved yet. Later calls use the saved
  // place, because a page caught in mid-slide is not at its home.
  if (SavedHomeX != -1 || SavedHomeY != -1) {
    HomeX = SavedHomeX;
    HomeY = SavedHomeY;
  } else {
    SavedHomeX = HomeX;
    SavedHomeY = HomeY;
  }
  SlideStartX = HomeX + Control->Width;
  SlideStartY = HomeY;
  SlideEndX = HomeX;
  SlideEndY = HomeY;
  // An earlier fade ended by hiding the control, so it must be shown again for the new one to be
  // seen.
  if (FadeMode) Control->SetVisible(1);
  PageAnimationIdle = 0;
  Animating = 1;
  StartAnimation(SlideAnimation);
}

void CPageContainer::OnAnimationStep(UINT32 Id, double Value) {
  if (Id != kPageSlideAnimation) {
    CWidgetBase::OnAnimationStep(Id, Value);
    return;
  }
  if (Control == nullptr) return;
  if (FadeMode) {
    Control->SetAlpha(UINT8(INT32((1.0 - Value) * 255.0)));
    return;
  }
  // For a page 800 wide with its home at 0, X starts at 800; halfway through the time the cubed
  // progress is 0.125 and X is 700. Y keeps its value, since its start and end are equal.
  Control->SetX(INT32(double(SlideStartX) + double(SlideEndX - SlideStartX) * Value));
  Control->SetY(INT32(double(SlideStartY) + double(SlideEndY - SlideStartY) * Value));
}

void CPageContainer::OnAnimationEnd(UINT32 Id) {
  if (Id != kPageSlideAnimation) {
    CWidgetBase::OnAnimationEnd(Id);
    return;
  }
  if (Control != nullptr) {
    if (FadeMode) {
      // The alpha goes back to opaque so that the page is not transparent when next shown.
      // Clearing FadeMode limits the fade to one run: the next restart slides unless the mode is
      // set again.
      Control->SetAlpha(255);
      Control->SetVisible(0);
      FadeMode = 0;
    } else {
      Control->SetX(HomeX);
      Control->SetY(HomeY);
    }
  }
  Animating = 0;
  PageAnimationIdle = 1;
}
