// The page container (element kind 2001), the root of a page: it moves the key focus among its
// children by the focus list and by the navigation messages its widgets send up, in one of eight
// navigation modes; it tells its owner of each tick of its timer; and it slides in from the right,
// or fades out, when the setup changes forms. Its children lie under its inner control, placed by
// their own layout attributes.
#pragma once

#include "gui/runtime/Animation.h"
#include "gui/runtime/Clock.h"
#include "gui/widget/WidgetBase.h"

// 1 while no page slides or fades; the element refresh and the drop-down read and write it too.
extern UINT8 PageAnimationIdle;

constexpr UINT32 kAttrPageNavigationMode = 353;
constexpr UINT32 kAttrPageTickPeriod = 354;  // in 100-ms ticks of the timer scheduler
constexpr UINT32 kAttrPageClip = 405;

constexpr UINT32 kPageSlideMs = 400;
constexpr UINT32 kPageSlideAnimation = 1;  // the widget base's scroll animation is 0
constexpr INT32 kPageNavigationDefault = 1;
constexpr INT32 kPageNavigationPassAll = 7;

class CPageContainer;

// The interface the timer scheduler ticks when attribute 354 asks for a period.
class CPageTick final : public CTimerCallback {
 public:
  void OnTick() override;
  CPageContainer* Owner = nullptr;
};

class CPageContainer : public CWidgetBase {
 public:
  explicit CPageContainer(CControl* Parent);
  ~CPageContainer() override;

  // ---- keys and messages
  // By the focus list: Left and Up to the control before the focused one (wrapping to the
  // newest), Right, Down and Tab after it, Home to the first, End to the last enabled; any other
  // action (or one that finds nothing) goes to the owner as an event of its own kind.
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnMessage(UINTN Message) override;
  // The control's scheduled tick and the tick interface: the owner's editor-state event.
  void OnTimerTick(UINT32 Argument) override;
  void RaiseTick();

  // ---- attributes and content
  void ApplyAttributes(const LayoutAttribute* List) override;
  CControl* GetChildParentView() override { return InnerControl; }

  // ---- slide-in and fade
  // Slides the page in from the right to its home (the place of the first call), or in fade mode
  // fades it out and hides it.
  void RestartPageSlideIn();
  void SetFadeMode(BOOLEAN Fade) { FadeMode = Fade; }
  void OnAnimationStep(UINT32 Id, double Value) override;
  void OnAnimationEnd(UINT32 Id) override;

  CPageTick Tick;
  INT32 SlideStartX = 0, SlideStartY = 0;
  INT32 SlideEndX = 0, SlideEndY = 0;
  INT32 HomeX = 0, HomeY = 0;
  INT32 SavedHomeX = -1, SavedHomeY = -1;
  CTimedAnimation* SlideAnimation = nullptr;  // owned: 400 ms, progress cubed
  INT32 NavigationMode = kPageNavigationDefault;
  BOOLEAN Animating = 0;
  UINT32 TimerRegistration = 0;  // AddTimerCallback's handle; 0 = none
  BOOLEAN FadeMode = 0;

 protected:
  enum class AtEnd { Wrap, PassUp, Stop };
  // The focus from the remembered child through its siblings, forward or backward; at the end
  // the search wraps (at the latest to the remembered child), passes Message up or stops.
  void MoveFocus(BOOLEAN Forward, AtEnd End, UINTN Message);
  // Focus entered: the remembered child is the trail's control, the trail this control, the
  // message goes up; then, when asked, the current-item path.
  void RememberFocusEntered(BOOLEAN UpdateCurrentItem);
  // Whether messages go to this container: not the desktop's control, and placed in the tree.
  BOOLEAN TakesMessages() const;
  // The nearest ancestor sink is the desktop's (or there is none).
  BOOLEAN IsTopLevel() const;
  void PassUp(UINTN Message);
  void StopTimer();
};
