// The board's raw readings on the graphical test page, so that the simulated board can be seen
// before the fan pages exist: both temperatures, the four rails and the five fan speeds, read as
// the driver reads them (the board's sensor protocol located, its members called with the
// sensors' codes), as label widgets in three columns beside the long list, each column under a
// heading in the bold interface font. The labels follow the sensors: the timer scheduler reads
// them again once a second and a changed reading replaces its label's text.
#pragma once

#include <string>

#include "BoardReadings.h"
#include "gui/runtime/Clock.h"
#include "uefi/UefiSpec.h"

class CControl;
class CLabelWidget;

namespace sim {

// The block's place in the design's 1024 x 768: columns of a heading and name/value lines.
constexpr INT32 kReadingsGap = 8;  // below the text beside the long list
constexpr INT32 kReadingsX = 400, kReadingsColumnStep = 190;
constexpr INT32 kReadingsNameX = 0, kReadingsNameW = 72;
constexpr INT32 kReadingsValueX = 72, kReadingsValueW = 112;
constexpr INT32 kReadingsLineH = 28, kReadingsFirstLine = 32;
constexpr UINT32 kReadingsPeriodTicks = 10;  // of the scheduler's 100 ms: once a second
constexpr UINTN kReadingCount = 11;
constexpr INT32 kReadingsHeight = kReadingsFirstLine + kReadingsLineH * 5;  // the fans' column

// A reading's text as the protocol's number gives it: 0.1 degrees C, mV or RPM.
enum class ReadingUnit { Tenths, Millivolts, Rpm };
std::u16string ReadingText(INT32 Raw, ReadingUnit Unit);

class TestPageReadings {
 public:
  // Locates the sensor protocol and puts the block under Content from Top (design pixels) down;
  // without the protocol every value reads "-". Starts the refresh.
  EFI_STATUS Build(CControl* Content, INT32 Top);
  // Stops the refresh; the labels go with the page.
  void Destroy();
  // Reads every sensor again; a reading that changed replaces its label's text.
  void Refresh();

  struct Line {
    CLabelWidget* name = nullptr;
    CLabelWidget* value = nullptr;
    INT32 raw = 0;
    bool shown = false;
  };
  Line lines[kReadingCount];

 private:
  class Tick final : public CTimerCallback {
   public:
    void OnTick() override {
      if (owner != nullptr) owner->Refresh();
    }
    TestPageReadings* owner = nullptr;
  };
  Tick tick_;
  UINT32 registration_ = kNoTimerCallback;
  BOARD_SENSOR_PROTOCOL* sensors_ = nullptr;
};

}  // namespace sim
