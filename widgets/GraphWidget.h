// The graph (element kind 1016): the history of 16-bit samples, one per pixel column with the
// newest at the right, as an area filled with a picture under a light line; or one fan curve of a
// fan curve record as a thin line. The owner writes the samples straight into the widget's buffer
// (shifting the older ones left) and then redraws the widget's control.
#pragma once

#include "FanCurveRecord.h"
#include "gfx/Types.h"
#include "gui/widget/WidgetBase.h"

constexpr UINT32 kAttrGraphFanRecord = 361;  // a pointer to a FanCurveRecord
constexpr UINT32 kAttrGraphPlotX = 364;
constexpr UINT32 kAttrGraphPlotY = 365;
constexpr UINT32 kAttrGraphSettings = 387;  // a pointer to GraphSettings
constexpr UINT32 kAttrGraphCurveColour = 389;

// The picture under the history, of the file of the widget's normal image.
constexpr UINT32 kGraphFillImage = 1838;
constexpr UINT32 kGraphLineColour = 0x77FFFFFF;
constexpr UINT32 kGraphCurveColour = 0xFFF2B700;
// A curve's polyline: its two ends on the left edge, the five points and the right end.
constexpr UINT32 kGraphCurveVertices = 8;

class CGraphWidget : public CWidgetBase {
 public:
  explicit CGraphWidget(CControl* Parent);
  ~CGraphWidget() override;

  void Draw(CControlBitmap* Bitmap) override;
  // 303 (the width) is also the number of samples; a buffer that holds them already is kept.
  void ApplyAttributes(const LayoutAttribute* List) override;

  // The owner's buffer: SampleCount + 1 entries; null while there are no samples.
  UINT16* GetSamples() const { return Samples; }
  UINT64 GetSampleCount() const { return SampleCount; }

  UINT16* Samples = nullptr;  // owned
  UINT64 SampleCount = 0;
  UINT64 SampleCapacity = 0;       // entries the buffer holds beside the spare one
  gfx::Point* Vertices = nullptr;  // owned: the history's points, at least the curve's 8
  UINT64 VertexCapacity = 0;
  GraphSettings Settings = {};
  FanCurveRecord Record = {};
  INT32 PlotX = 0;
  INT32 PlotY = 0;
  UINT32 CurveColour = kGraphCurveColour;

 private:
  void DrawHistory(CControlBitmap* Bitmap);
  void DrawCurve(CControlBitmap* Bitmap);
  BOOLEAN HoldVertices(UINT64 Count);
};
