#include "gui/tree/ControlPaint.h"

#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/EventSink.h"

static BOOLEAN Clipped(FloatRect* r, const FloatRect& with) {
  FloatRect o{r->Left > with.Left ? r->Left : with.Left, r->Top > with.Top ? r->Top : with.Top,
              r->Right < with.Right ? r->Right : with.Right, r->Bottom < with.Bottom ? r->Bottom : with.Bottom};
  if (!(o.Left < o.Right && o.Top < o.Bottom)) return FALSE;
  *r = o;
  return TRUE;
}

static CControlBitmap* EnsureBitmap(CControl* Control) {
  if (Control->Bitmap == nullptr) {
    Control->Bitmap = CreateOffscreenBitmap(Control->Width, Control->Height);
    if (Control->Bitmap != nullptr) Control->Bitmap->Bitmap.setIsOpaque(Control->Opaque != 0);
  }
  return Control->Bitmap;
}

VOID InvalidateSubtreeCaches(CControl* Control) {
  for (CControl* c = Control; c != nullptr; c = c->Parent) {
    if (c->CacheSubtree) c->InvalidateSubtreeCache();
  }
}

VOID ReleaseBitmaps(CControl* Control) {
  if (Control == nullptr) return;
  if (Control->Bitmap != nullptr) {
    // Repainted when it shows again.
    Control->Changed = 1;
    FreeControlBitmap(&Control->Bitmap);
  }
  for (CControl* child = Control->FirstChild; child != nullptr; child = child->NextSibling) ReleaseBitmaps(child);
}

BOOLEAN IsCulled(CControl* Control) {
  if (!Control->Visible) {
    ReleaseBitmaps(Control);
    return 1;
  }
  CControl* root = GetCompositorRootControl();
  if (root == nullptr) return 0;
  INT32 x = Control->AbsoluteX, y = Control->AbsoluteY;
  BOOLEAN outside =
      (x < 0 && x + Control->Width < 0) || x > root->Width || (y < 0 && y + Control->Height < 0) || y > root->Height;
  if (outside) {
    ReleaseBitmaps(Control);
    return 1;
  }
  return 0;
}

VOID* GetPixels(CControl* Control) {
  Control->HasOwnContent = 1;
  CControlBitmap* b = EnsureBitmap(Control);
  return b != nullptr ? b->Pixels : nullptr;
}

UINT32 GetEffectiveAlpha(const CControl* Control) {
  UINT32 e = Control->Alpha;
  for (const CControl* a = Control->Parent; a != nullptr; a = a->Parent) e = e * a->Alpha / 255;
  return e;
}

BOOLEAN IntersectsScreen(const CControl* Control) {
  CControl* root = GetCompositorRootControl();
  if (root == nullptr) return FALSE;
  FloatRect r = Control->GetBounds();
  return Clipped(&r, root->GetBounds());
}

VOID PaintControl(CControl* Control) {
  if (Control == nullptr || IsCulled(Control)) return;
  if (Control->Changed && Control->HasOwnContent) {
    CControlBitmap* b = EnsureBitmap(Control);
    if (b != nullptr) {
      if (!Control->KeepBitmapContents) b->Bitmap.eraseColor(0);
      gfx::Canvas& canvas = b->Canvas;
      canvas.save();
      if (Control->Scale != 1.0f) canvas.scale(Control->Scale, Control->Scale);
      if (Control->BackgroundColour != 0) {
        gfx::Paint paint;
        paint.setColor(Control->BackgroundColour);
        canvas.drawPaint(paint);
      }
      if (Control->ShowImage && Control->Image != nullptr) {
        // The image stretched to the control.
        gfx::IRect src = gfx::IRect::MakeWH(Control->ImageWidth, Control->ImageHeight);
        canvas.drawBitmapRect(*Control->Image, &src, gfx::Rect::MakeWH(float(Control->Width), float(Control->Height)));
      }
      if (Control->Sink != nullptr) Control->Sink->Draw(b);
      canvas.restore();
      AddDirtyRect(Control);
      Control->ClearChanged();
      InvalidateSubtreeCaches(Control);
    }
  }
  for (CControl* child = Control->FirstChild; child != nullptr; child = child->NextSibling) PaintControl(child);
}

// Each damage rectangle that is wider than 0 and meets b, as a source rectangle in the control's
// own pixels and the destination on the canvas.
static void DrawDamaged(const CControl* Control, gfx::Canvas* Canvas, const gfx::Bitmap& Pixels, UINT32 Count,
                        const FloatRect* Rects, const FloatRect& b, INT32 Dx, INT32 Dy, BOOLEAN UseMatrix) {
  UINT32 alpha = GetEffectiveAlpha(Control);
  for (UINT32 i = 0; i < Count; ++i) {
    FloatRect d = Rects[i];
    if (!(d.Right - d.Left > 0) || !Clipped(&d, b)) continue;
    INT32 left = INT32(d.Left - float(Control->AbsoluteX)), top = INT32(d.Top - float(Control->AbsoluteY));
    gfx::IRect s = gfx::IRect::MakeXYWH(left, top, INT32(d.Right - d.Left), INT32(d.Bottom - d.Top));
    gfx::Rect dst{d.Left - float(Dx), d.Top - float(Dy), d.Right - float(Dx), d.Bottom - float(Dy)};
    if (alpha == 255 && !UseMatrix) {
      Canvas->drawBitmapRect(Pixels, &s, dst);
      continue;
    }
    gfx::Paint paint;
    paint.setColor(alpha << 24);
    if (UseMatrix) {
      gfx::ColorFilter* filter = gfx::ColorFilter::MakeColorMatrix(Control->ColorMatrix);
      paint.setColorFilter(filter);
      gfx::SafeUnref(filter);
    }
    Canvas->drawBitmapRect(Pixels, &s, dst, &paint);
  }
}

VOID ComposeControl(CControl* Control, gfx::Canvas* Canvas, UINT32 Count, FloatRect* Rects, FloatRect Clip, INT32 Dx,
                    INT32 Dy) {
  if (Control == nullptr || !Control->Visible) return;
  if (Control->BlurBackdrop) {
    CCompositor* compositor = GetCompositor();
    CControl* root = GetCompositorRootControl();
    if (compositor != nullptr && root != nullptr && Count > 0) {
      BlurBitmap(&compositor->ScreenBitmap, 10, root->Width, root->Height);
      Rects[0] = root->GetBounds();
      Count = 1;
    }
  }
  FloatRect b = Control->GetBounds();
  if (!Clipped(&b, Clip)) return;
  Canvas->save();
  if (Control->ClipChildren) {
    Canvas->clipRect(gfx::Rect{b.Left - float(Dx), b.Top - float(Dy), b.Right - float(Dx), b.Bottom - float(Dy)});
  }
  if (Control->Rotation != 0) {
    Canvas->rotate(float(Control->Rotation), float(Control->AbsoluteX + Control->PivotX - Dx),
                   float(Control->AbsoluteY + Control->PivotY - Dy));
  }
  if (Control->CacheSubtree) {
    if (!Control->SubtreeCacheValid) RenderSubtreeCache(Control);
    if (Control->SubtreeCache != nullptr) {
      DrawDamaged(Control, Canvas, *Control->SubtreeCache, Count, Rects, b, Dx, Dy, FALSE);
    }
  } else {
    if (Control->Bitmap != nullptr) {
      DrawDamaged(Control, Canvas, Control->Bitmap->Bitmap, Count, Rects, b, Dx, Dy, Control->ColorMatrixEnabled != 0);
    }
    for (CControl* child = Control->FirstChild; child != nullptr; child = child->NextSibling) {
      ComposeControl(child, Canvas, Count, Rects, Clip, Dx, Dy);
    }
  }
  Canvas->restore();
}

VOID RenderSubtreeCache(CControl* Control) {
  FreeSubtreeCache(&Control->SubtreeCache);
  gfx::Bitmap* cache = new gfx::Bitmap();
  if (cache == nullptr) return;
  cache->setConfig(gfx::Bitmap::ARGB8888Config, Control->Width, Control->Height);
  if (!cache->allocPixels()) {
    delete cache;
    return;
  }
  cache->eraseColor(0);
  Control->SubtreeCache = cache;
  gfx::Canvas canvas(cache);
  FloatRect r = Control->GetBounds();
  if (Control->Bitmap != nullptr) canvas.drawBitmap(Control->Bitmap->Bitmap, 0, 0);
  for (CControl* child = Control->FirstChild; child != nullptr; child = child->NextSibling) {
    FloatRect rects[1] = {r};
    ComposeControl(child, &canvas, 1, rects, r, Control->AbsoluteX, Control->AbsoluteY);
  }
  Control->SubtreeCacheValid = 1;
}
