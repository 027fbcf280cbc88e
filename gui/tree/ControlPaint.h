// Painting and composition of the control tree: Paint renders the content of every changed control
// into its own offscreen bitmap (the paint phase); Compose blends the tree's bitmaps, in z-order,
// into a canvas within damage rectangles (the compose phase).
#pragma once

#include "gfx/Canvas.h"
#include "gui/tree/Control.h"

VOID PaintControl(CControl* Control);
// Draws the subtree into the canvas within the Count rectangles, clipped to Clip; (Dx, Dy) is
// subtracted from screen coordinates. A control with a blurred backdrop may replace Rects[0].
VOID ComposeControl(CControl* Control, gfx::Canvas* Canvas, UINT32 Count, FloatRect* Rects, FloatRect Clip, INT32 Dx,
                    INT32 Dy);
UINT32 GetEffectiveAlpha(const CControl* Control);
// 1 when the control is not visible or lies wholly outside the root; such a control drops its
// bitmaps.
BOOLEAN IsCulled(CControl* Control);
VOID ReleaseBitmaps(CControl* Control);
// The control's pixels (its bitmap made when it has none); null when memory runs out.
VOID* GetPixels(CControl* Control);
BOOLEAN IntersectsScreen(const CControl* Control);
VOID RenderSubtreeCache(CControl* Control);
// From the control up through its ancestors: every subtree cache there is stale.
VOID InvalidateSubtreeCaches(CControl* Control);
