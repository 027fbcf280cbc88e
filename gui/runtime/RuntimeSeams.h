// What the control tree and the loops take from layers built elsewhere: the compositor and the
// painting (their own files replace the defaults in RuntimeSeams.cpp), the widget library's child
// layouts and the image cache, and the graphical setup application's outside drawing component.
// Each default is the neutral result its caller handles.
#pragma once

#include "uefi/UefiBase.h"

class CControl;
struct CControlBitmap;
namespace gfx {
class Bitmap;
}

// ---- the compositor (its own file provides these) ------------------------------------------------
// The control's content is to be repainted: the paint phase of the next pass, requested once.
VOID InvalidateControl(CControl* Control);
// The control's rectangle is to be composed again: the compose phase of the next pass.
VOID AddDirtyRect(CControl* Control);
// The control tree's root and the cursor control; null before the graphical setup starts.
CControl* GetCompositorRootControl();
CControl* GetCompositorCursorControl();
// Frees a control's offscreen bitmap (pixels, bitmap, canvas, record) and clears the pointer.
VOID FreeControlBitmap(CControlBitmap** Bitmap);
// Frees a subtree cache bitmap and clears the pointer.
VOID FreeSubtreeCache(gfx::Bitmap** Cache);
// A control lying wholly off the screen drops its bitmap and is not repainted (the painting layer).
BOOLEAN IsControlCulled(CControl* Control);
// A dying control leaves every place of the compositor that remembers it (the key fallback).
VOID CompositorForgetControl(CControl* Control);

// ---- the widget library -------------------------------------------------------------------------
// What the control tree asks of the layout of a control's children (the widget library's child
// layouts, widgets/ChildLayout.h, derive from it). Reference counted; the control holds one
// reference. The defaults arrange nothing.
class CControlLayout {
 public:
  virtual void AddRef() {}
  virtual void Release() {}
  virtual void Layout(CControl* Control) { (void)Control; }
  virtual void OnChildAdded(CControl* Control, CControl* Child) { (void)Control, (void)Child; }
  virtual void OnChildRemoved(CControl* Control, CControl* Child) { (void)Control, (void)Child; }
  // Relinks the control's children in the layout's own order, then lays them out.
  virtual void ApplyOrder(CControl* Control) { Layout(Control); }

 protected:
  ~CControlLayout() = default;
};

// ---- the image cache (the image cache provides these) --------------------------------------------
// The cache keeps the bitmaps; null when the image cannot be had (the cache gives a placeholder).
gfx::Bitmap* LoadBitmapByFileName(const CHAR16* Name);
gfx::Bitmap* LoadBitmapByFvFile(const EFI_GUID* File, UINT32 Flag, UINT32 Index);
gfx::Bitmap* LoadBitmapFromBuffer(const VOID* Buffer, UINTN Size, INT32 Width, INT32 Height, const CHAR16* Name);
// Width and height of a cached bitmap; 0 for null.
INT32 CachedBitmapWidth(const gfx::Bitmap* Bitmap);
INT32 CachedBitmapHeight(const gfx::Bitmap* Bitmap);
// A control starts or stops showing a cached bitmap (null and unknown bitmaps are ignored).
VOID RetainCachedBitmap(gfx::Bitmap* Bitmap);
VOID ReleaseCachedBitmap(gfx::Bitmap* Bitmap);

// ---- the graphical setup application ------------------------------------------------------------
// Width and height in pixels of the graphics mode the graphical setup chose at its start; 0 before
// then. The widget base's teardown sets them back to 0.
extern UINT32 gScreenWidth;
extern UINT32 gScreenHeight;
// True when the board's outside drawing component takes the pointer at that point; it is told
// either way. Without the component: false.
BOOLEAN RouteTouchToGopBridge(INT32 X, INT32 Y);
