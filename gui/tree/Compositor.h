// The compositor: content changes of controls are painted into their offscreen bitmaps in the
// paint frame phase, and the damaged screen areas (at most 40 merged rectangles) are composed into
// the screen bitmap and copied to the frame buffer in the compose phase. The screen buffer holds
// the graphics output and saves and restores the whole screen. Also the offscreen bitmap record of a control
// and the 21-tap box blur behind dialogs.
#pragma once

#include "gfx/Canvas.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "gui/tree/GuiObject.h"
#include "uefi/Protocol/GraphicsOutput.h"

class CControl;

constexpr UINT32 kMaxDamageRects = 40;

struct CControlBitmap : public GuiObject {
  gfx::Canvas Canvas;
  gfx::Bitmap Bitmap;
  VOID* Pixels = nullptr;  // Width × Height × 4 bytes, owned by the record
  INT32 Width = 0;
  INT32 Height = 0;
  // Every pixel is Colour (premultiplied when stored): the last paint filled the background and
  // drew nothing over it, and nobody was given the pixels.
  BOOLEAN OneColour = 0;
  UINT32 Colour = 0;
  BOOLEAN PixelsGiven = 0;  // GetPixels handed the pixels out: they may change at any time
  BOOLEAN Unfilled = 0;     // OneColour, but the pixels are not yet stored (FillPixels stores them)
};

class CCompositor final : public GuiObject, public CFrameListener {
 public:
  void OnFrame(UINT32 Phase, UINT32 Argument) override;

  BOOLEAN ComposeRequested = 0;
  BOOLEAN PaintRequested = 0;
  UINT32 PaintListenerIndex = kNoFrameListener;
  UINT32 ComposeListenerIndex = kNoFrameListener;
  CControl* Root = nullptr;
  CControl* Cursor = nullptr;
  CControl* Tooltip = nullptr;
  CControl* KeyFallback = nullptr;
  gfx::Bitmap ScreenBitmap;
  gfx::Canvas ScreenCanvas;
  UINT32 DamageCount = 0;
  FloatRect Damage[kMaxDamageRects] = {};
  FloatRect ScreenRect = {};
  // Pixels of the screen bitmap (root width × height × 4), owned here.
  VOID* ScreenPixels = nullptr;
};

struct CScreenBuffer : public GuiObject {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = nullptr;
  UINT32 Width = 0;  // the copy stride in pixels
  UINT32 Height = 0;
  UINT32* SavedScreen = nullptr;  // the last capture, or null
  // The capture's own size: a mode change since then must not make the restore read past it.
  UINT32 SavedWidth = 0;
  UINT32 SavedHeight = 0;
};

// Made on first use, never destroyed while the driver runs (the teardown resets it).
CCompositor* GetCompositor();
CScreenBuffer* GetScreenBuffer();

// The root, cursor and tooltip controls; the screen rectangle and bitmap of the root's size. The
// graphical setup's start calls it after making its desktop; false when the screen bitmap cannot
// be had. Registers the two frame listeners on the first call.
BOOLEAN AttachCompositorRoot(CControl* Root, CControl* Cursor, CControl* Tooltip);

// The graphics output and its current mode's size for the screen buffer.
VOID AttachScreenBuffer(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop);

// The compose phase: the damage composed from the tree into the screen bitmap and copied to the
// screen.
VOID ComposeDamage(CCompositor* Compositor);

// Damage: a control's screen area (with its margin, its rotation) to compose again.
VOID AddDirtyRectTo(CCompositor* Compositor, CControl* Control);
VOID InvalidateControlIn(CCompositor* Compositor, CControl* Control);

VOID CaptureScreen(CScreenBuffer* Screen);
VOID RestoreScreen(CScreenBuffer* Screen);
VOID BlitDirtyRects(CScreenBuffer* Screen, UINT32 Count, const FloatRect* Rects, const VOID* Pixels);

// The record made: canvas bound to a zeroed Width × Height bitmap. Null when memory runs out.
CControlBitmap* CreateOffscreenBitmap(INT32 Width, INT32 Height);
// 21-tap box blur in place (the radius is always 10); the result is opaque.
VOID BlurBitmap(gfx::Bitmap* Bitmap, INT32 Radius, INT32 Width, INT32 Height);

// The driver's teardown.
VOID ResetCompositorState();
