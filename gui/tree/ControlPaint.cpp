#include "gui/tree/ControlPaint.h"

#include "gfx/Math.h"
#include "gfx/Pixels.h"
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

// Every pixel of the control's bitmap is opaque: the control says so, or its background fills the
// bitmap with alpha 255 (the fill is square, whatever corners the content draws) and nothing of a
// shadow, a colour matrix or a turn is to show through around it.
static BOOLEAN HasOpaqueBackground(const CControl* Control) {
  if (Control->Opaque) return TRUE;
  return (Control->BackgroundColour >> 24) == 0xFF && !Control->ColorMatrixEnabled && Control->Rotation == 0 &&
         !Control->DrawShadow;
}

// A bitmap of one colour whose pixels a reader needs: stored now.
static void FillPixels(CControlBitmap* Bitmap) {
  if (Bitmap == nullptr || !Bitmap->Unfilled) return;
  Bitmap->Bitmap.eraseColor(Bitmap->Colour);
  Bitmap->Unfilled = 0;
}

static CControlBitmap* EnsureBitmap(CControl* Control) {
  if (Control->Bitmap == nullptr) {
    Control->Bitmap = CreateOffscreenBitmap(Control->Width, Control->Height);
    if (Control->Bitmap != nullptr) Control->Bitmap->Bitmap.setIsOpaque(HasOpaqueBackground(Control) != 0);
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
  if (b == nullptr) return nullptr;
  FillPixels(b);
  b->PixelsGiven = 1;
  b->OneColour = 0;
  return b->Pixels;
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
      b->Bitmap.setIsOpaque(HasOpaqueBackground(Control) != 0);
      // A cleared bitmap under the background is the background alone: one pass fills both.
      BOOLEAN filled = !Control->KeepBitmapContents;
      // The background alone (nothing drawn over it, the pixels not handed out) is composed as its
      // fill: its pixels are stored only when a reader needs them.
      const BOOLEAN alone =
          !b->PixelsGiven && filled && !(Control->ShowImage && Control->Image != nullptr) && Control->Sink == nullptr;
      if (!filled) FillPixels(b);  // drawn over what is there
      if (filled && !alone) b->Bitmap.eraseColor(Control->BackgroundColour);
      b->Unfilled = alone;
      gfx::Canvas& canvas = b->Canvas;
      canvas.save();
      if (Control->Scale != 1.0f) canvas.scale(Control->Scale, Control->Scale);
      if (!filled && Control->BackgroundColour != 0) {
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
      b->OneColour = alone;
      b->Colour = Control->BackgroundColour;
      AddDirtyRect(Control);
      Control->ClearChanged();
      InvalidateSubtreeCaches(Control);
    }
  }
  for (CControl* child = Control->FirstChild; child != nullptr; child = child->NextSibling) PaintControl(child);
}

// ---- occlusion -----------------------------------------------------------------------------------
// A control's own pixels under a descendant that covers its bounds with opaque pixels are not
// drawn: the descendant, composed later, replaces them.

constexpr UINT32 kMaxOccluders = 64;

struct Occluders {
  FloatRect Rects[kMaxOccluders];
  UINT32 Count = 0;
  BOOLEAN Usable = TRUE;  // FALSE: a blurred backdrop in the subtree would show what is left undrawn
};

static FloatRect Intersection(const FloatRect& a, const FloatRect& b) {
  return FloatRect{a.Left > b.Left ? a.Left : b.Left, a.Top > b.Top ? a.Top : b.Top,
                   a.Right < b.Right ? a.Right : b.Right, a.Bottom < b.Bottom ? a.Bottom : b.Bottom};
}

static BOOLEAN IsEmpty(const FloatRect& r) { return !(r.Left < r.Right && r.Top < r.Bottom); }

static BOOLEAN IsWhole(float v) { return v == gfx::Floor(v); }

static BOOLEAN IsWholeRect(const FloatRect& r) {
  return IsWhole(r.Left) && IsWhole(r.Top) && IsWhole(r.Right) && IsWhole(r.Bottom);
}

// Composed one to one from an opaque bitmap of its own size at full alpha: it covers its bounds.
static BOOLEAN CoversBounds(const CControl* Control) {
  const CControlBitmap* b = Control->Bitmap;
  return b != nullptr && b->Bitmap.isOpaque() && b->Width == Control->Width && b->Height == Control->Height &&
         !Control->CacheSubtree && !Control->ColorMatrixEnabled && Control->Rotation == 0 &&
         GetEffectiveAlpha(Control) == 255;
}

// The visible descendants that cover their bounds (within the clips of the ancestors between),
// drawn straight: under no turn and not through a subtree cache.
static void FindOccluders(const CControl* Parent, const FloatRect& Clip, BOOLEAN Straight, Occluders* Found) {
  for (const CControl* c = Parent->FirstChild; c != nullptr && Found->Usable; c = c->NextSibling) {
    if (!c->Visible) continue;
    if (c->BlurBackdrop) {
      Found->Usable = FALSE;
      return;
    }
    FloatRect r = Intersection(c->GetBounds(), Clip);
    if (Straight && !IsEmpty(r) && Found->Count < kMaxOccluders && CoversBounds(c)) Found->Rects[Found->Count++] = r;
    FindOccluders(c, c->ClipChildren ? r : Clip, Straight && c->Rotation == 0 && !c->CacheSubtree, Found);
  }
}

// ---- composition ---------------------------------------------------------------------------------

// The control's pixels under the screen rectangle d.
// Under: the opaque colour the control lies over, when nothing but its parent of one colour is
// under it (its parent then leaves those pixels undrawn), else null.
static void DrawPiece(const CControl* Control, gfx::Canvas* Canvas, const gfx::Bitmap& Pixels, const FloatRect& d,
                      INT32 Dx, INT32 Dy, UINT32 Alpha, BOOLEAN UseMatrix, const UINT32* Under) {
  INT32 left = INT32(d.Left - float(Control->AbsoluteX)), top = INT32(d.Top - float(Control->AbsoluteY));
  gfx::IRect s = gfx::IRect::MakeXYWH(left, top, INT32(d.Right - d.Left), INT32(d.Bottom - d.Top));
  gfx::Rect dst{d.Left - float(Dx), d.Top - float(Dy), d.Right - float(Dx), d.Bottom - float(Dy)};
  if (Alpha == 255 && !UseMatrix) {
    // A bitmap of one colour onto whole device pixels is that colour's fill: the same pixels
    // without reading the bitmap.
    CControlBitmap* b = Control->Bitmap;
    const gfx::Matrix& m = Canvas->getTotalMatrix();
    if (b != nullptr && b->OneColour && &b->Bitmap == &Pixels && b->Width == Control->Width &&
        b->Height == Control->Height && m.isTranslate() && IsWhole(m.transX) && IsWhole(m.transY) && IsWholeRect(d) &&
        Canvas->isClipRect()) {
      gfx::Paint fill;
      // Over one opaque colour the blend is one colour too (opaque: premultiplied as it is).
      fill.setColor(Under != nullptr ? gfx::SrcOver(gfx::PremultiplyColor(b->Colour), gfx::PremultiplyColor(*Under))
                                     : b->Colour);
      Canvas->drawRect(dst, fill);
      return;
    }
  }
  // The bitmap itself is read.
  if (Control->Bitmap != nullptr && &Control->Bitmap->Bitmap == &Pixels) FillPixels(Control->Bitmap);
  if (Alpha == 255 && !UseMatrix) {
    Canvas->drawBitmapRect(Pixels, &s, dst);
    return;
  }
  gfx::Paint paint;
  paint.setColor(Alpha << 24);
  if (UseMatrix) {
    gfx::ColorFilter* filter = gfx::ColorFilter::MakeColorMatrix(Control->ColorMatrix);
    paint.setColorFilter(filter);
    gfx::SafeUnref(filter);
  }
  Canvas->drawBitmapRect(Pixels, &s, dst, &paint);
}

// The pieces of d that no occluder covers, band by band between the occluders' edges.
static void DrawUncovered(const CControl* Control, gfx::Canvas* Canvas, const gfx::Bitmap& Pixels, const FloatRect& d,
                          const Occluders& Occ, INT32 Dx, INT32 Dy, UINT32 Alpha, BOOLEAN UseMatrix,
                          const UINT32* Under) {
  FloatRect cuts[kMaxOccluders];
  UINT32 count = 0;
  for (UINT32 i = 0; i < Occ.Count; ++i) {
    FloatRect r = Intersection(Occ.Rects[i], d);
    if (!IsEmpty(r)) cuts[count++] = r;
  }
  if (count == 0) {
    DrawPiece(Control, Canvas, Pixels, d, Dx, Dy, Alpha, UseMatrix, Under);
    return;
  }
  // The bands' edges, sorted: every cut spans each band it meets from top to bottom.
  float edges[2 * kMaxOccluders + 2];
  UINT32 edgeCount = 0;
  auto addEdge = [&](float y) {
    UINT32 at = edgeCount;
    while (at > 0 && edges[at - 1] > y) {
      edges[at] = edges[at - 1];
      --at;
    }
    if (at > 0 && edges[at - 1] == y) {
      for (UINT32 k = at; k < edgeCount; ++k) edges[k] = edges[k + 1];
      return;
    }
    edges[at] = y;
    ++edgeCount;
  };
  addEdge(d.Top);
  addEdge(d.Bottom);
  for (UINT32 i = 0; i < count; ++i) {
    addEdge(cuts[i].Top);
    addEdge(cuts[i].Bottom);
  }
  for (UINT32 e = 0; e + 1 < edgeCount; ++e) {
    float top = edges[e], bottom = edges[e + 1];
    // The cuts of the band by their left edges.
    const FloatRect* band[kMaxOccluders];
    UINT32 n = 0;
    for (UINT32 i = 0; i < count; ++i) {
      if (cuts[i].Top > top || cuts[i].Bottom < bottom) continue;
      UINT32 at = n++;
      while (at > 0 && band[at - 1]->Left > cuts[i].Left) {
        band[at] = band[at - 1];
        --at;
      }
      band[at] = &cuts[i];
    }
    float x = d.Left;
    for (UINT32 i = 0; i < n; ++i) {
      if (band[i]->Left > x)
        DrawPiece(Control, Canvas, Pixels, FloatRect{x, top, band[i]->Left, bottom}, Dx, Dy, Alpha, UseMatrix, Under);
      if (band[i]->Right > x) x = band[i]->Right;
    }
    if (x < d.Right)
      DrawPiece(Control, Canvas, Pixels, FloatRect{x, top, d.Right, bottom}, Dx, Dy, Alpha, UseMatrix, Under);
  }
}

// Each damage rectangle that is wider than 0 and meets b, less what the occluders cover (when
// there are any and the pixels map one to one onto whole device pixels).
static void DrawDamaged(const CControl* Control, gfx::Canvas* Canvas, const gfx::Bitmap& Pixels, UINT32 Count,
                        const FloatRect* Rects, const FloatRect& b, INT32 Dx, INT32 Dy, BOOLEAN UseMatrix,
                        const Occluders* Occ, const UINT32* Under) {
  UINT32 alpha = GetEffectiveAlpha(Control);
  BOOLEAN occlude = Occ != nullptr && Occ->Usable && Occ->Count > 0;
  if (occlude) {
    const gfx::Matrix& m = Canvas->getTotalMatrix();
    occlude = m.isTranslate() && IsWhole(m.transX) && IsWhole(m.transY);
  }
  for (UINT32 i = 0; i < Count; ++i) {
    FloatRect d = Rects[i];
    if (!(d.Right - d.Left > 0) || !Clipped(&d, b)) continue;
    if (occlude && IsWholeRect(d)) {
      DrawUncovered(Control, Canvas, Pixels, d, *Occ, Dx, Dy, alpha, UseMatrix, Under);
    } else {
      DrawPiece(Control, Canvas, Pixels, d, Dx, Dy, alpha, UseMatrix, Under);
    }
  }
}

// Of one opaque colour, composed one to one at full alpha: what lies over it sees that colour.
static BOOLEAN IsOneOpaqueColour(const CControl* Control) {
  const CControlBitmap* b = Control->Bitmap;
  return b != nullptr && b->OneColour && (b->Colour >> 24) == 0xFF && b->Width == Control->Width &&
         b->Height == Control->Height && !Control->CacheSubtree && !Control->ColorMatrixEnabled &&
         Control->Rotation == 0 && GetEffectiveAlpha(Control) == 255;
}

// Children looked at for lying over their parent's colour alone: each asks of those before it.
constexpr UINT32 kMaxGlassChildren = 64;

// A translucent child of one colour, at full alpha, inside its parent of one opaque colour, with
// no sibling drawn before it reaching it (those are leaves, unturned, beside it): under it lies
// the parent's colour alone, so it composes as one colour and the parent leaves its pixels out.
static BOOLEAN LiesOverParentAlone(const CControl* Parent, const CControl* Child, UINT32 Index) {
  const CControlBitmap* b = Child->Bitmap;
  if (Index >= kMaxGlassChildren || !Child->Visible || b == nullptr || !b->OneColour || (b->Colour >> 24) == 0 ||
      (b->Colour >> 24) == 0xFF || b->Width != Child->Width || b->Height != Child->Height || Child->CacheSubtree ||
      Child->ColorMatrixEnabled || Child->Rotation != 0 || Child->BlurBackdrop || GetEffectiveAlpha(Child) != 255)
    return FALSE;
  const FloatRect r = Child->GetBounds(), p = Parent->GetBounds();
  if (r.Left < p.Left || r.Top < p.Top || r.Right > p.Right || r.Bottom > p.Bottom) return FALSE;
  for (const CControl* c = Parent->FirstChild; c != Child; c = c->NextSibling) {
    if (!c->Visible) continue;
    if (c->FirstChild != nullptr || c->Rotation != 0 || !IsEmpty(Intersection(c->GetBounds(), r))) return FALSE;
  }
  return TRUE;
}

static void ComposeTree(CControl* Control, gfx::Canvas* Canvas, UINT32 Count, FloatRect* Rects, FloatRect Clip,
                        INT32 Dx, INT32 Dy, const UINT32* Under);

VOID ComposeControl(CControl* Control, gfx::Canvas* Canvas, UINT32 Count, FloatRect* Rects, FloatRect Clip, INT32 Dx,
                    INT32 Dy) {
  ComposeTree(Control, Canvas, Count, Rects, Clip, Dx, Dy, nullptr);
}

static void ComposeTree(CControl* Control, gfx::Canvas* Canvas, UINT32 Count, FloatRect* Rects, FloatRect Clip,
                        INT32 Dx, INT32 Dy, const UINT32* Under) {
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
  if (Control->FirstChild == nullptr) {
    // A control without children draws only where the damage meets it.
    BOOLEAN meets = FALSE;
    for (UINT32 i = 0; i < Count && !meets; ++i) {
      FloatRect d = Rects[i];
      meets = d.Right - d.Left > 0 && Clipped(&d, b);
    }
    if (!meets) return;
  }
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
      DrawDamaged(Control, Canvas, *Control->SubtreeCache, Count, Rects, b, Dx, Dy, FALSE, nullptr, nullptr);
    }
  } else {
    // Children over this control's one colour alone (only where the pixels map one to one).
    const gfx::Matrix& m = Canvas->getTotalMatrix();
    const BOOLEAN glass = Control->FirstChild != nullptr && IsOneOpaqueColour(Control) && m.isTranslate() &&
                          IsWhole(m.transX) && IsWhole(m.transY) && Canvas->isClipRect();
    UINT64 overAlone = 0;  // bit i: child i
    if (Control->Bitmap != nullptr) {
      Occluders occluders;
      if (Control->FirstChild != nullptr) FindOccluders(Control, Control->GetBounds(), TRUE, &occluders);
      if (glass && occluders.Usable) {
        UINT32 i = 0;
        for (const CControl* c = Control->FirstChild; c != nullptr && i < kMaxGlassChildren; c = c->NextSibling, ++i) {
          if (occluders.Count >= kMaxOccluders || !LiesOverParentAlone(Control, c, i)) continue;
          overAlone |= UINT64(1) << i;
          occluders.Rects[occluders.Count++] = c->GetBounds();
        }
      }
      DrawDamaged(Control, Canvas, Control->Bitmap->Bitmap, Count, Rects, b, Dx, Dy, Control->ColorMatrixEnabled != 0,
                  &occluders, Under);
    }
    UINT32 i = 0;
    for (CControl* child = Control->FirstChild; child != nullptr; child = child->NextSibling, ++i) {
      const BOOLEAN alone = i < kMaxGlassChildren && (overAlone >> i) & 1;
      ComposeTree(child, Canvas, Count, Rects, Clip, Dx, Dy, alone ? &Control->Bitmap->Colour : nullptr);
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
  if (Control->Bitmap != nullptr) {
    FillPixels(Control->Bitmap);
    canvas.drawBitmap(Control->Bitmap->Bitmap, 0, 0);
  }
  for (CControl* child = Control->FirstChild; child != nullptr; child = child->NextSibling) {
    FloatRect rects[1] = {r};
    ComposeControl(child, &canvas, 1, rects, r, Control->AbsoluteX, Control->AbsoluteY);
  }
  Control->SubtreeCacheValid = 1;
}
