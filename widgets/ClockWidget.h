// The clock (element kind 1015): the firmware's current date, the time of day (hours and minutes,
// large) and the weekday's name, read from the runtime clock on every tick of the timer scheduler,
// with a small image button at its top right. Activating the clock or its button tells the owner
// (which opens the date and time setting); the bound value is kept and never shown.
#pragma once

#include "gui/runtime/Clock.h"
#include "gui/widget/TextLabel.h"
#include "gui/widget/WidgetBase.h"

class CSettingRowWidget;
struct ElementEvent;

constexpr INT32 kClockTimeTextSize = 32;
constexpr INT32 kClockSmallTextSize = 12;
constexpr UINT32 kClockTextColour = 0xFFFFFFFF;
constexpr INT32 kClockButtonSize = 18;
constexpr INT32 kClockButtonX = 152;
constexpr INT32 kClockLeftWidth = 70;  // the date and weekday lines
constexpr INT32 kClockLineHeight = 15;
constexpr INT32 kClockTimeWidth = 82;
constexpr INT32 kClockTimeHeight = 36;
// The date line until the first tick.
constexpr CHAR16 kClockStartDate[] = u"20130101";

class CClockWidget : public CWidgetBase {
 public:
  explicit CClockWidget(CControl* Parent);
  ~CClockWidget() override;

  // ---- pointer, keys, focus
  void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  // Enter activates (handled); every other action is the widget base's navigation.
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnFocusIn() override;
  void OnFocusOut() override;

  // ---- what the clock does
  // EVENT_ACTIVATE to the owner: needs a callback, a record and a focusable control.
  void Activate() override;
  // The button's icons, the font, then the layout and the first texts.
  void ApplyAttributes(const LayoutAttribute* List) override;
  void SetState(INT32 NewState) override;
  CControl* GetChildParentView() override;
  void UpdateStateLook() override;

  // The runtime clock read again into the three lines; a clock that cannot be read changes none.
  void Refresh();

  CTextLabel* DateLabel = nullptr;  // children of the inner control, which holds them
  CTextLabel* TimeLabel = nullptr;
  CTextLabel* WeekdayLabel = nullptr;
  CSettingRowWidget* Button = nullptr;
  CHAR16* DateText = nullptr;  // owned; the labels show them
  CHAR16* TimeText = nullptr;
  CHAR16* WeekdayText = nullptr;
  UINT32 TimerEntry = kNoTimerCallback;
  UINT64 Weekday = 0;

 private:
  class CRefresh final : public CTimerCallback {
   public:
    void OnTick() override {
      if (Owner != nullptr) Owner->Refresh();
    }
    CClockWidget* Owner = nullptr;
  };
  void Layout();
  // Shows Text on the label and makes it the slot's (the old one freed after); an equal text is
  // freed and nothing changes.
  static void ReplaceText(CTextLabel* Label, CHAR16** Slot, CHAR16* Text);
  static VOID EFIAPI OnButtonEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data);

  CRefresh RefreshTick;
};
