/*
 * Paints one shape per call into the control's bitmap, with Style choosing the shape and
 * Orientation the axis. Separators are a single line, while bands and glows all end in DrawBand,
 * and a glow differs only by the radial shader set on the paint first. An unknown Style draws
 * nothing.
 */
#include "gui/tree/ShapePainter.h"

#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"

// A line of the control's thickness through its middle covers the control.
static void DrawBand(gfx::Canvas& Canvas, gfx::Paint& Paint, INT32 W, INT32 H, BOOLEAN Horizontal) {
  if (Horizontal) {
    if (H >= 0) Paint.setStrokeWidth(float(H));
    Canvas.drawLine(0, float(H / 2), float(W), float(H / 2), Paint);
  } else {
    Paint.setStrokeWidth(float(W));
    Canvas.drawLine(float(W / 2), 0, float(W / 2), float(H), Paint);
  }
}

void CShapePainter::Draw(CControlBitmap* Bitmap) {
  CControl* control = GetControl();
  if (Bitmap == nullptr || control == nullptr) return;
  gfx::Canvas& canvas = Bitmap->Canvas;
  INT32 w = control->Width, h = control->Height;
  BOOLEAN horizontal = Orientation == 0;
  gfx::Paint paint;
  gfx::Color text = control->TextColour;
  paint.setColor(text);
  switch (Style) {
    case kShapeSeparator:
      // The line sits on the last row or column inside the control: for h = 10, y is 9.
      if (horizontal)
        canvas.drawLine(0, float(h - 1), float(w), float(h - 1), paint);
      else
        canvas.drawLine(float(w - 1), 0, float(w - 1), float(h), paint);
      return;
    case kShapeBand: DrawBand(canvas, paint, w, h, horizontal); return;
    case kShapeGlowFromEnd:
    case kShapeGlowFromStart:
    case kShapeGlowCentred: {
      gfx::Point centre{float(w), float(h / 2)};
      float radius = float(w);
      // The glow fades to transparent at its radius: for w = 200, the centred one spans 100 either
      // side of x = 100, the others all 200 from their edge.
      gfx::Color colours[2] = {text, 0};
      if (Style == kShapeGlowFromStart) {
        centre = gfx::Point{0, float(h / 2)};
        colours[1] = text & 0x00FFFFFF;
      } else if (Style == kShapeGlowCentred) {
        centre = gfx::Point{float(w / 2), float(h / 2)};
        radius = float(w / 2);
      }
      // No radius, no shader: the band in the plain colour.
      gfx::Shader* shader = gfx::GradientShader::MakeRadial(centre, radius, colours);
      paint.setShader(shader);
      // The local reference goes before the drawing, so the paint's own must keep the shader
      // alive.
      gfx::SafeUnref(shader);
      DrawBand(canvas, paint, w, h, horizontal);
      return;
    }
    default: return;
  }
}
