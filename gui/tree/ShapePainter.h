// The painter of plain decorative shapes: separator lines, solid bands and soft radial glows, all
// in the control's text colour.
#pragma once

#include "gui/tree/EventSink.h"

constexpr UINT32 kShapeSeparator = 0;
constexpr UINT32 kShapeBand = 1;
constexpr UINT32 kShapeGlowFromEnd = 4;
constexpr UINT32 kShapeGlowFromStart = 5;
constexpr UINT32 kShapeGlowCentred = 6;

class CShapePainter : public CEventSink {
 public:
  void Draw(CControlBitmap* Bitmap) override;

  UINT32 Style = 0;
  UINT32 Orientation = 0;  // 0 horizontal, anything else vertical
};
