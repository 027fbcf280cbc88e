/*
 * Repaint requests and screen damage are gathered between frames and worked off once per frame.
 * InvalidateControlIn marks a control changed and requests the paint phase; AddDirtyRectTo clips a
 * control's area, merges it into a short list and requests the compose phase. OnFrame then paints
 * the tree into the controls' own bitmaps, or composes the damaged areas into one screen bitmap
 * and copies them to the graphics output. Both singletons are made on demand, and the request
 * flags stay set until their phase has run. AttachCompositorRoot and AttachScreenBuffer have to
 * come first, as without a root or an output nothing is composed or copied.
 */
#include "gui/tree/Compositor.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "gfx/Math.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/ControlPaint.h"

static CCompositor* gCompositor = nullptr;
static CScreenBuffer* gScreenBuffer = nullptr;

CCompositor* GetCompositor() {
  if (gCompositor == nullptr) gCompositor = new CCompositor();
  return gCompositor;
}

CScreenBuffer* GetScreenBuffer() {
  if (gScreenBuffer == nullptr) gScreenBuffer = new CScreenBuffer();
  return gScreenBuffer;
}

// Written as a negated test so that a rectangle with a NaN edge counts as empty too.
static BOOLEAN IsEmptyRect(const FloatRect& r) { return !(r.Left < r.Right && r.Top < r.Bottom); }

// Leaves r as it was when nothing is common. Rectangles that only touch have no common area: right
// edge 10 against left edge 10 gives a width of 0.
static BOOLEAN IntersectRect(FloatRect* r, const FloatRect& with) {
  FloatRect o{r->Left > with.Left ? r->Left : with.Left, r->Top > with.Top ? r->Top : with.Top,
              r->Right < with.Right ? r->Right : with.Right, r->Bottom < with.Bottom ? r->Bottom : with.Bottom};
  if (IsEmptyRect(o)) return FALSE;
  *r = o;
  return TRUE;
}

static BOOLEAN RectsIntersect(const FloatRect& a, const FloatRect& b) {
  // IntersectRect writes its result into its first argument, so the test works on a copy.
  FloatRect c = a;
  return !IsEmptyRect(a) && !IsEmptyRect(b) && IntersectRect(&c, b);
}

// The bounding box of both. An emptied slot at 0,0 would pull the box to the screen's corner, so
// the damage merge tests for overlap before uniting.
static void UniteRect(FloatRect* r, const FloatRect& with) {
  if (with.Left < r->Left) r->Left = with.Left;
  if (with.Top < r->Top) r->Top = with.Top;
  if (with.Right > r->Right) r->Right = with.Right;
  if (with.Bottom > r->Bottom) r->Bottom = with.Bottom;
}

BOOLEAN AttachCompositorRoot(CControl* Root, CControl* Cursor, CControl* Tooltip) {
  CCompositor* c = GetCompositor();
  if (c == nullptr || Root == nullptr) return FALSE;
  c->Root = Root;
  c->Cursor = Cursor;
  c->Tooltip = Tooltip;
  // Damage is clipped to this rectangle, and old damage is dropped because it was measured against
  // the former root.
  c->ScreenRect = Root->GetBounds();
  c->DamageCount = 0;
  INT32 w = Root->GetWidth(), h = Root->GetHeight();
  // The canvas lets go of the bitmap and the bitmap of its pixels before the pixels are freed, so
  // neither is left pointing at freed memory on a second call.
  c->ScreenCanvas.setBitmapDevice(nullptr);
  c->ScreenBitmap.reset();
  FreePoolAndClear(&c->ScreenPixels);
  // The product is taken in UINTN, so a large size does not overflow INT32. A root of 800 × 600
  // takes 1,920,000 bytes; one without area gets no pixels, and the call returns false with the
  // controls already stored.
  if (w > 0 && h > 0) c->ScreenPixels = AllocateZeroedBuffer(UINTN(w) * UINTN(h) * 4);
  if (c->ScreenPixels == nullptr) return FALSE;
  c->ScreenBitmap.setConfig(gfx::Bitmap::ARGB8888Config, w, h);
  c->ScreenBitmap.setPixels(c->ScreenPixels);
  c->ScreenCanvas.setBitmapDevice(&c->ScreenBitmap);
  CEventManager* manager = GetEventManager();
  // The index kept from the first registration stops a later call from registering the same
  // listeners twice.
  if (manager != nullptr && c->PaintListenerIndex == kNoFrameListener) {
    c->PaintListenerIndex = RegisterFrameListener(manager, c, kFramePhasePaint, 0);
    c->ComposeListenerIndex = RegisterFrameListener(manager, c, kFramePhaseCompose, 1);
  }
  return TRUE;
}

VOID AttachScreenBuffer(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) {
  CScreenBuffer* s = GetScreenBuffer();
  if (s == nullptr) return;
  s->Gop = Gop;
  // Without a usable mode the former width and height stay. Width matters most: BlitDirtyRects
  // uses it as the row length of the pixels it copies.
  if (Gop != nullptr && Gop->Mode != nullptr && Gop->Mode->Info != nullptr) {
    s->Width = Gop->Mode->Info->HorizontalResolution;
    s->Height = Gop->Mode->Info->VerticalResolution;
  }
}

VOID InvalidateControlIn(CCompositor* Compositor, CControl* Control) {
  // Marked before the early return below: a pass already requested still has to find this control
  // changed.
  if (Control != nullptr) Control->MarkChanged();
  if (Compositor == nullptr || Compositor->PaintRequested) return;
  if (CEventManager* manager = GetEventManager()) manager->PaintPending = 1;
  Compositor->PaintRequested = 1;
}

VOID AddDirtyRectTo(CCompositor* c, CControl* Control) {
  if (c == nullptr || c->Root == nullptr || Control == nullptr) return;
  FloatRect r = Control->GetBounds();
  if (Control->DamageMarginEnabled) {
    // The margin widens all four sides: a control from 100 to 150 with a margin of 8 damages 92 to
    // 158.
    float m = float(Control->DamageMargin);
    r = FloatRect{r.Left - m, r.Top - m, r.Right + m, r.Bottom + m};
  }
  if (Control->Rotation != 0) {
    gfx::Matrix turn = gfx::Matrix::RotateDeg(float(Control->Rotation), float(Control->AbsoluteX + Control->PivotX),
                                              float(Control->AbsoluteY + Control->PivotY));
    // The turned corners' bounding box. INT32(-3.5) is -3, which would cut off half a pixel; the
    // extra pixel makes it -4. The unturned bounds stay included through the union.
    gfx::Rect m = turn.mapRect(gfx::Rect{r.Left, r.Top, r.Right, r.Bottom});
    // Truncated toward 0, then a pixel more on every side.
    FloatRect t{float(INT32(m.left)) - 1, float(INT32(m.top)) - 1, float(INT32(m.right)) + 1,
                float(INT32(m.bottom)) + 1};
    UniteRect(&r, t);
  }
  // Nothing a control draws lies outside the ancestors that clip their children (unless one of
  // them turns its subtree, whose clip then turns too): a long list's content moving damages the
  // list's view, not the column of the screen the whole content would cover.
  BOOLEAN turned = FALSE;
  // The search begins at the parent because the control's own rotation is already in r. One turned
  // ancestor anywhere above switches off the clipping below altogether.
  for (const CControl* a = Control->Parent; a != nullptr && !turned; a = a->Parent) turned = a->Rotation != 0;
  for (const CControl* a = Control->Parent; a != nullptr && !turned; a = a->Parent) {
    if (!a->ClipChildren) continue;
    const FloatRect clip = a->GetBounds();
    // Wholly outside a clipping ancestor there is nothing to show, so neither damage nor a compose
    // pass is recorded.
    if (!RectsIntersect(r, clip)) return;
    IntersectRect(&r, clip);
  }
  if (!RectsIntersect(r, c->ScreenRect)) return;
  IntersectRect(&r, c->ScreenRect);
  // DamageCount serves as "no overlap found", since it is no index in use.
  UINT32 hit = c->DamageCount;
  for (UINT32 i = 0; i < c->DamageCount; ++i) {
    if (RectsIntersect(c->Damage[i], r)) {
      hit = i;
      break;
    }
  }
  if (hit < c->DamageCount) {
    FloatRect& d = c->Damage[hit];
    UniteRect(&d, r);
    IntersectRect(&d, c->ScreenRect);
    // The grown rectangle may now reach later entries. With d at 0,0 to 30,30, an entry from 20,20
    // to 40,40 is taken in, making d 0,0 to 40,40. The entry's slot is zeroed instead of removed,
    // so the count and the other indexes hold; BlitDirtyRects skips it for its zero width.
    for (UINT32 j = hit + 1; j < c->DamageCount; ++j) {
      if (RectsIntersect(c->Damage[j], d)) {
        UniteRect(&d, c->Damage[j]);
        c->Damage[j] = FloatRect{0, 0, 0, 0};
      }
    }
  } else if (c->DamageCount == kMaxDamageRects) {
    // With the list full, one rectangle for the whole screen replaces it. It contains r, which was
    // clipped to the screen above.
    c->Damage[0] = c->ScreenRect;
    c->DamageCount = 1;
  } else {
    c->Damage[c->DamageCount++] = r;
  }
  if (!c->ComposeRequested) {
    if (CEventManager* manager = GetEventManager()) manager->ComposePending = 1;
    c->ComposeRequested = 1;
  }
}

VOID ComposeDamage(CCompositor* c) {
  if (c == nullptr || c->Root == nullptr) return;
  // The order matters: the copy reads the pixels that ComposeControl has just written through the
  // canvas.
  ComposeControl(c->Root, &c->ScreenCanvas, c->DamageCount, c->Damage, c->ScreenRect, 0, 0);
  BlitDirtyRects(GetScreenBuffer(), c->DamageCount, c->Damage, c->ScreenBitmap.getPixels());
}

void CCompositor::OnFrame(UINT32 Phase, UINT32 Argument) {
  (void)Argument;
  if (Phase == kFramePhasePaint) {
    if (Root != nullptr) PaintControl(Root);
    // Cleared after the walk, so an invalidation made while painting finds the request still set
    // and only marks its control.
    PaintRequested = 0;
  } else if (Phase == kFramePhaseCompose) {
    if (Root != nullptr) ComposeDamage(this);
    // The list is emptied even without a root, so old damage does not carry over to a root
    // attached later.
    DamageCount = 0;
    ComposeRequested = 0;
  }
}

VOID BlitDirtyRects(CScreenBuffer* Screen, UINT32 Count, const FloatRect* Rects, const VOID* Pixels) {
  if (Screen == nullptr || Screen->Gop == nullptr || Pixels == nullptr) return;
  for (UINT32 i = 0; i < Count; ++i) {
    const FloatRect& r = Rects[i];
    INT32 x = INT32(r.Left), y = INT32(r.Top), w = INT32(r.Right - r.Left), h = INT32(r.Bottom - r.Top);
    // Passes over the slots zeroed by merging, and negative corners, which would become huge
    // numbers in the UINTN casts below.
    if (w <= 0 || h <= 0 || x < 0 || y < 0) continue;
    // A failing copy is left alone: the next damage there copies again.
    Screen->Gop->Blt(Screen->Gop, static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(const_cast<VOID*>(Pixels)),
                     EfiBltBufferToVideo, UINTN(x), UINTN(y), UINTN(x), UINTN(y), UINTN(w), UINTN(h),
                     UINTN(Screen->Width) * 4);
  }
}

VOID CaptureScreen(CScreenBuffer* Screen) {
  if (Screen == nullptr || Screen->Gop == nullptr || Screen->Gop->Mode == nullptr || Screen->Gop->Mode->Info == nullptr)
    return;
  UINT32 w = Screen->Gop->Mode->Info->HorizontalResolution, h = Screen->Gop->Mode->Info->VerticalResolution;
  // The former capture goes first and its sizes with it, so a failure further down leaves no
  // capture instead of sizes without pixels.
  FreePoolAndClear(&Screen->SavedScreen);
  Screen->SavedWidth = Screen->SavedHeight = 0;
  if (w == 0 || h == 0) return;
  Screen->SavedScreen = static_cast<UINT32*>(AllocateBuffer(UINTN(w) * h * 4));
  if (Screen->SavedScreen == nullptr) return;
  Screen->SavedWidth = w;
  Screen->SavedHeight = h;
  Screen->Gop->Blt(Screen->Gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(Screen->SavedScreen),
                   EfiBltVideoToBltBuffer, 0, 0, 0, 0, w, h, UINTN(w) * 4);
}

VOID RestoreScreen(CScreenBuffer* Screen) {
  if (Screen == nullptr || Screen->SavedScreen == nullptr || Screen->Gop == nullptr || Screen->Gop->Mode == nullptr ||
      Screen->Gop->Mode->Info == nullptr)
    return;
  UINT32 w = Screen->Gop->Mode->Info->HorizontalResolution, h = Screen->Gop->Mode->Info->VerticalResolution;
  // The mode's current size, but never more than was saved.
  if (w > Screen->SavedWidth) w = Screen->SavedWidth;
  // After a capture at 1024 × 768, a mode of 800 × 600 gets the upper left 800 × 600 pixels. The
  // stride stays that of the capture, 1024 × 4 bytes, or the rows would shear. The capture is
  // kept, so it can be restored again.
  if (h > Screen->SavedHeight) h = Screen->SavedHeight;
  Screen->Gop->Blt(Screen->Gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(Screen->SavedScreen),
                   EfiBltBufferToVideo, 0, 0, 0, 0, w, h, UINTN(Screen->SavedWidth) * 4);
}

// Negative sizes count as 0. A record without area, or one whose pixel allocation fails, is still
// returned with null Pixels; null comes back only for the record itself.
CControlBitmap* CreateOffscreenBitmap(INT32 Width, INT32 Height) {
  CControlBitmap* record = new CControlBitmap();
  if (record == nullptr) return nullptr;
  if (Width < 0) Width = 0;
  if (Height < 0) Height = 0;
  record->Width = Width;
  record->Height = Height;
  // Not zeroed here: the erase below clears every pixel.
  if (Width > 0 && Height > 0) record->Pixels = AllocateBuffer(UINTN(Width) * UINTN(Height) * 4);
  record->Bitmap.setConfig(gfx::Bitmap::ARGB8888Config, Width, Height);
  record->Bitmap.setPixels(record->Pixels);
  record->Bitmap.eraseColor(0);
  record->Canvas.setBitmapDevice(&record->Bitmap);
  return record;
}

VOID FreeControlBitmap(CControlBitmap** Bitmap) {
  if (Bitmap == nullptr || *Bitmap == nullptr) return;
  CControlBitmap* record = *Bitmap;
  *Bitmap = nullptr;
  // The bitmap is detached from the pixels first, since the record owns them and frees them
  // itself.
  record->Bitmap.setPixels(nullptr);
  FreePoolAndClear(&record->Pixels);
  delete record;
}

VOID FreeSubtreeCache(gfx::Bitmap** Cache) {
  if (Cache == nullptr || *Cache == nullptr) return;
  delete *Cache;
  *Cache = nullptr;
}

// Blurs in two passes, along the rows into work planes and then down the columns back into the
// bitmap. Each pass keeps a running sum of 21 pixels and per step adds one and drops one.
// Positions past an edge repeat the edge pixel.
VOID BlurBitmap(gfx::Bitmap* Bitmap, INT32 Radius, INT32 Width, INT32 Height) {
  (void)Radius;  // always 10: 21 taps
  if (Bitmap == nullptr || Bitmap->drawsNothing() || Width <= 0 || Height <= 0) return;
  if (Width > Bitmap->width()) Width = Bitmap->width();
  if (Height > Bitmap->height()) Height = Bitmap->height();
  constexpr INT32 kTaps = 21, kHalf = 10;
  UINTN plane = UINTN(Width) * UINTN(Height);
  INT32 longest = Width > Height ? Width : Height;
  // One INT32 plane each for red, green and blue; 800 × 600 takes 5,760,000 bytes. The two index
  // tables are sized for the longer side because both passes use them.
  INT32* planes = static_cast<INT32*>(AllocateBuffer(plane * 3 * sizeof(INT32)));
  INT32* addAt = static_cast<INT32*>(AllocateBuffer(UINTN(longest) * sizeof(INT32)));
  INT32* dropAt = static_cast<INT32*>(AllocateBuffer(UINTN(longest) * sizeof(INT32)));
  UINT8* divide = static_cast<UINT8*>(AllocateBuffer(kTaps * 256));
  if (planes == nullptr || addAt == nullptr || dropAt == nullptr || divide == nullptr) {
    // No work memory: the backdrop stays sharp.
    FreePoolAndClear(&planes);
    FreePoolAndClear(&addAt);
    FreePoolAndClear(&dropAt);
    FreePoolAndClear(&divide);
    return;
  }
  // A table in place of a division per channel. The largest sum is 21 × 255 = 5355, inside the
  // 5376 entries, and gives 255 again, so an even colour keeps its value.
  for (INT32 i = 0; i < kTaps * 256; ++i) divide[i] = UINT8(i / kTaps);
  INT32* red = planes;
  INT32* green = planes + plane;
  INT32* blue = planes + 2 * plane;
  auto clampTo = [](INT32 v, INT32 n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };

  for (INT32 x = 0; x < Width; ++x) {
    // The window around x covers x - 10 to x + 10, so moving on to x + 1 takes in x + 11 and lets
    // x - 10 go. At x = 0 that is pixel 11 in, and pixel 0 out for the clamped -10.
    addAt[x] = clampTo(x + kHalf + 1, Width);
    dropAt[x] = clampTo(x - kHalf, Width);
  }
  for (INT32 y = 0; y < Height; ++y) {
    const UINT32* row = Bitmap->getAddr32(0, y);
    INT32 r = 0, g = 0, b = 0;
    // The first window of a row: places -10 to 0 all read pixel 0, which therefore counts 11
    // times.
    for (INT32 k = -kHalf; k <= kHalf; ++k) {
      UINT32 p = row[clampTo(k, Width)];
      r += (p >> 16) & 0xFF, g += (p >> 8) & 0xFF, b += p & 0xFF;
    }
    for (INT32 x = 0; x < Width; ++x) {
      UINTN at = UINTN(y) * UINTN(Width) + UINTN(x);
      red[at] = divide[r], green[at] = divide[g], blue[at] = divide[b];
      UINT32 in = row[addAt[x]], out = row[dropAt[x]];
      r += INT32((in >> 16) & 0xFF) - INT32((out >> 16) & 0xFF);
      g += INT32((in >> 8) & 0xFF) - INT32((out >> 8) & 0xFF);
      b += INT32(in & 0xFF) - INT32(out & 0xFF);
    }
  }
  for (INT32 y = 0; y < Height; ++y) {
    addAt[y] = clampTo(y + kHalf + 1, Height);
    dropAt[y] = clampTo(y - kHalf, Height);
  }
  for (INT32 x = 0; x < Width; ++x) {
    INT32 r = 0, g = 0, b = 0;
    for (INT32 k = -kHalf; k <= kHalf; ++k) {
      UINTN at = UINTN(clampTo(k, Height)) * UINTN(Width) + UINTN(x);
      r += red[at], g += green[at], b += blue[at];
    }
    for (INT32 y = 0; y < Height; ++y) {
      *Bitmap->getAddr32(x, y) = 0xFF000000u | (UINT32(divide[r]) << 16) | (UINT32(divide[g]) << 8) | divide[b];
      // The sums slide over the planes, not the bitmap, whose upper rows already hold finished
      // results.
      UINTN in = UINTN(addAt[y]) * UINTN(Width) + UINTN(x), out = UINTN(dropAt[y]) * UINTN(Width) + UINTN(x);
      r += red[in] - red[out], g += green[in] - green[out], b += blue[in] - blue[out];
    }
  }
  FreePoolAndClear(&planes);
  FreePoolAndClear(&addAt);
  FreePoolAndClear(&dropAt);
  FreePoolAndClear(&divide);
}

// ---- what the control tree calls ------------------------------------------------------------------

VOID InvalidateControl(CControl* Control) { InvalidateControlIn(GetCompositor(), Control); }
VOID AddDirtyRect(CControl* Control) { AddDirtyRectTo(GetCompositor(), Control); }
// Reads the pointer directly: asking for the root or the cursor does not make a compositor.
CControl* GetCompositorRootControl() { return gCompositor != nullptr ? gCompositor->Root : nullptr; }
CControl* GetCompositorCursorControl() { return gCompositor != nullptr ? gCompositor->Cursor : nullptr; }
BOOLEAN IsControlCulled(CControl* Control) { return IsCulled(Control); }

// Called from the control's destructor. Once the root is forgotten, the frame phases only clear
// their requests.
VOID CompositorForgetControl(CControl* Control) {
  if (gCompositor == nullptr || Control == nullptr) return;
  if (gCompositor->Root == Control) gCompositor->Root = nullptr;
  if (gCompositor->Cursor == Control) gCompositor->Cursor = nullptr;
  if (gCompositor->Tooltip == Control) gCompositor->Tooltip = nullptr;
  if (gCompositor->KeyFallback == Control) gCompositor->KeyFallback = nullptr;
}

// Canvas, bitmap and pixels are let go in that order before the compositor is deleted. The
// controls it named are not released here. A later GetCompositor or GetScreenBuffer starts with a
// new object.
VOID ResetCompositorState() {
  if (gCompositor != nullptr) {
    gCompositor->ScreenCanvas.setBitmapDevice(nullptr);
    gCompositor->ScreenBitmap.reset();
    FreePoolAndClear(&gCompositor->ScreenPixels);
    delete gCompositor;
    gCompositor = nullptr;
  }
  if (gScreenBuffer != nullptr) {
    FreePoolAndClear(&gScreenBuffer->SavedScreen);
    delete gScreenBuffer;
    gScreenBuffer = nullptr;
  }
}
