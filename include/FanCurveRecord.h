// The fan curves of one fan as the fan-control page, the fan-curve chart and the graph widget share
// them, and the settings of a graph widget. Curve points are pixels of the chart's 495 x 246 plot.
#pragma once

#include "uefi/UefiBase.h"

constexpr UINT32 kFanCurvePoints = 5;

// Five x positions, then five y positions, in point order.
struct FanCurve {
  INT32 X[kFanCurvePoints];
  INT32 Y[kFanCurvePoints];
};
static_assert(sizeof(FanCurve) == 40);

// The curve modes: four presets and the user's own (manual) curve.
constexpr UINT32 kFanModeStandard = 0;
constexpr UINT32 kFanModeSilent = 1;
constexpr UINT32 kFanModeTurbo = 2;
constexpr UINT32 kFanModeManual = 3;
constexpr UINT32 kFanModeFullSpeed = 4;

struct FanCurveRecord {
  UINT32 FanNumber;
  UINT32 CurveMode;  // the curve the graph widget draws (0-4)
  UINT32 Setting;    // the fan's setting word
  UINT8 FanOffOffered;
  UINT8 StartAtBottom;
  UINT16 Reserved;
  FanCurve Mode0;   // standard
  FanCurve Mode2;   // turbo
  FanCurve Mode1;   // silent
  FanCurve Mode4;   // full speed
  FanCurve Manual;  // mode 3, also the saved copy of the chart's live points
  UINT8 Tail[8];
};
static_assert(sizeof(FanCurveRecord) == 224);
static_assert(offsetof(FanCurveRecord, CurveMode) == 4);
static_assert(offsetof(FanCurveRecord, Setting) == 8);
static_assert(offsetof(FanCurveRecord, StartAtBottom) == 13);
static_assert(offsetof(FanCurveRecord, Mode0) == 16);
static_assert(offsetof(FanCurveRecord, Mode2) == 56);
static_assert(offsetof(FanCurveRecord, Mode1) == 96);
static_assert(offsetof(FanCurveRecord, Mode4) == 136);
static_assert(offsetof(FanCurveRecord, Manual) == 176);

// The curve of a mode in the record; null for a mode outside 0-4.
inline FanCurve* FanCurveOfMode(FanCurveRecord* Record, UINT32 Mode) {
  if (Record == nullptr) return nullptr;
  switch (Mode) {
    case kFanModeStandard: return &Record->Mode0;
    case kFanModeSilent: return &Record->Mode1;
    case kFanModeTurbo: return &Record->Mode2;
    case kFanModeManual: return &Record->Manual;
    case kFanModeFullSpeed: return &Record->Mode4;
    default: return nullptr;
  }
}

// A graph widget's settings (attribute 387 points at them): mode 0 draws the sample history, any
// other mode the record's curve; the maximum sample is drawn at the top edge.
struct GraphSettings {
  UINT8 Mode;
  UINT8 Reserved[5];
  UINT16 Maximum;
  UINT8 Tail[8];
};
static_assert(sizeof(GraphSettings) == 16);
static_assert(offsetof(GraphSettings, Maximum) == 6);
