/*
 * Paints either a history of samples or a single fan curve, chosen by the mode in the settings on
 * each draw. Attributes copy the settings and the fan record in and size the sample buffer, which
 * the owner then fills directly. The vertex buffer grows together with the sample buffer so that
 * each sample has a place in the polyline. Growing replaces the sample buffer, so the owner has to
 * fetch its pointer again after applying a larger width.
 */
#include "widgets/GraphWidget.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "widgets/WidgetAttributes.h"

namespace {

// The record an attribute's 8-byte value points at, copied; false for a null pointer.
BOOLEAN CopyPointedRecord(const LayoutAttribute* Attribute, VOID* Out, UINTN Size) {
  if (Attribute->Length < sizeof(VOID*)) return FALSE;
  const VOID* pointer = nullptr;
  memcpy(&pointer, Attribute->Value, sizeof pointer);
  // Nothing is written on failure, so the caller's earlier record stays in use.
  if (pointer == nullptr) return FALSE;
  memcpy(Out, pointer, Size);
  return TRUE;
}

}  // namespace

CGraphWidget::CGraphWidget(CControl* Parent) : CWidgetBase(Parent) {
  if (Control != nullptr) Control->SetHasContent(1);
  HoldVertices(kGraphCurveVertices);
}

CGraphWidget::~CGraphWidget() {
  FreePoolAndClear(&Samples);
  FreePoolAndClear(&Vertices);
}

BOOLEAN CGraphWidget::HoldVertices(UINT64 Count) {
  if (Count < kGraphCurveVertices) Count = kGraphCurveVertices;
  if (Vertices != nullptr && VertexCapacity >= Count) return TRUE;
  auto* grown = static_cast<gfx::Point*>(AllocateZeroedBuffer(UINTN(Count) * sizeof(gfx::Point)));
  if (grown == nullptr) return FALSE;
  // The old vertices are not copied, since the history recomputes them on every draw. They are
  // freed only once the new buffer exists, so a failed allocation leaves the old one usable.
  FreePoolAndClear(&Vertices);
  Vertices = grown;
  VertexCapacity = Count;
  return TRUE;
}

void CGraphWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  for (const LayoutAttribute* a = List; a != nullptr; a = a->Next) {
    switch (a->Id) {
      case kAttrGraphFanRecord: CopyPointedRecord(a, &Record, sizeof Record); continue;
      case kAttrGraphSettings: CopyPointedRecord(a, &Settings, sizeof Settings); continue;
      default: break;
    }
    UINT64 number = 0;
    if (!ReadAttributeValue(a, &number)) continue;
    switch (a->Id) {
      case kAttrWidth: {
        // Zero samples stops the history from being drawn but keeps the buffer for a later width.
        if (number == 0) {
          SampleCount = 0;
          break;
        }
        // The owner keeps writing into the buffer it was given: one that holds the samples stays.
        if (Samples == nullptr || number > SampleCapacity) {
          auto* grown = static_cast<UINT16*>(AllocateZeroedBuffer(UINTN(number + 1) * sizeof(UINT16)));
          // Both buffers must be available before anything is replaced. If either fails, the old
          // samples, capacity and count stay together unchanged.
          if (grown == nullptr || !HoldVertices(number)) {
            FreePoolAndClear(&grown);
            break;
          }
          // Samples keep their indexes, the spare entry included, and the added entries are zero.
          // Growing from 100 to 150 copies 101 entries into a buffer of 151.
          if (Samples != nullptr) memcpy(grown, Samples, UINTN(SampleCapacity + 1) * sizeof(UINT16));
          FreePoolAndClear(&Samples);
          Samples = grown;
          SampleCapacity = number;
        }
        SampleCount = number;
        break;
      }
      case kAttrGraphPlotX: PlotX = INT32(UINT32(number)); break;
      case kAttrGraphPlotY: PlotY = INT32(UINT32(number)); break;
      case kAttrGraphCurveColour: CurveColour = UINT32(number); break;
      default: break;
    }
  }
  // A picture the common attributes gave is painted under the graph.
  if (Control != nullptr) Control->SetShowImage(1);
}

// ---- drawing --------------------------------------------------------------------------------------

void CGraphWidget::Draw(CControlBitmap* Bitmap) {
  CWidgetBase::Draw(Bitmap);
  if (Bitmap == nullptr || Control == nullptr) return;
  if (Settings.Mode == 0) {
    DrawHistory(Bitmap);
  } else {
    DrawCurve(Bitmap);
  }
}

void CGraphWidget::DrawHistory(CControlBitmap* Bitmap) {
  // No maximum to divide by, or nothing to draw.
  if (Settings.Maximum == 0 || SampleCount == 0 || Samples == nullptr || Vertices == nullptr) return;
  // The count is held to the vertex buffer's size, because the loop writes one vertex per sample.
  const UINT64 count = SampleCount <= VertexCapacity ? SampleCount : VertexCapacity;
  const INT64 w = Control->Width, h = Control->Height;
  gfx::Canvas& canvas = Bitmap->Canvas;
  const EFI_GUID* file = ImageFile[kLookNormal] != nullptr ? ImageFile[kLookNormal] : ImageId[kLookNormal].File;
  gfx::Bitmap* picture = LoadBitmapByFvFile(file, 0, kGraphFillImage);
  gfx::Path area;
  area.moveTo(0.0f, float(h));
  for (UINT64 i = 0; i < count; ++i) {
    // Multiplying before dividing keeps the precision, and 64 bits give the product room. With a
    // height of 100 and a maximum of 200, a sample of 50 gives 100 - 5000 / 200 = 75, a quarter of
    // the way up. A sample above the maximum lands above the top edge.
    const INT64 y = h - (h * INT64(Samples[i])) / INT64(Settings.Maximum);
    Vertices[i] = {float(i), float(y)};
    area.lineTo(float(i), float(y));
  }
  // The outline drops from the last sample to the bottom and returns to the left corner, so the
  // area under the samples is closed.
  area.lineTo(float(count - 1), float(h));
  area.lineTo(0.0f, float(h));
  area.close();
  if (picture != nullptr) {
    // The clip applies to the picture alone; without the restore it would also cut the line drawn
    // afterwards. If no picture loads, the line is still drawn.
    canvas.save();
    canvas.clipPath(area);
    canvas.drawBitmapRect(*picture, nullptr, gfx::Rect::MakeWH(float(w), float(h)));
    canvas.restore();
  }
  gfx::Paint line;
  line.setColor(kGraphLineColour);
  line.setStrokeWidth(0);
  canvas.drawPoints(gfx::Canvas::PolygonMode, UINTN(count), Vertices, line);
}

void CGraphWidget::DrawCurve(CControlBitmap* Bitmap) {
  FanCurve* curve = FanCurveOfMode(&Record, Record.CurveMode);
  if (curve == nullptr) return;  // a mode outside 0-4 has no curve
  // The manual curve starts at its second point's height.
  if (Record.CurveMode == kFanModeManual) curve->Y[0] = curve->Y[1];
  const float ox = float(PlotX), oy = float(PlotY);
  const float innerHeight = InnerControl != nullptr ? float(InnerControl->Height) : float(Control->Height);
  // A local array is enough for the fixed eight vertices, so the curve does not depend on the
  // allocated buffer.
  gfx::Point vertices[kGraphCurveVertices];
  vertices[0] = {ox, innerHeight - oy};
  vertices[1] = {ox, oy + float(curve->Y[0])};
  for (UINT32 i = 0; i < kFanCurvePoints; ++i) vertices[2 + i] = {ox + float(curve->X[i]), oy + float(curve->Y[i])};
  // The last point's height is carried on to the right edge, less the left margin.
  vertices[7] = {float(Control->Width) - ox, oy + float(curve->Y[4])};
  gfx::Paint line;
  line.setColor(CurveColour);
  line.setStrokeWidth(0);
  Bitmap->Canvas.drawPoints(gfx::Canvas::PolygonMode, kGraphCurveVertices, vertices, line);
}
