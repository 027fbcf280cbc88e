// The neutral defaults of RuntimeSeams.h, until the widget library, the image cache and the
// graphical setup application provide their own (the compositor's are in Compositor.cpp).
#include "gui/RuntimeSeams.h"

gfx::Bitmap* LoadBitmapByFileName(const CHAR16* Name) {
  (void)Name;
  return nullptr;
}
gfx::Bitmap* LoadBitmapByFvFile(const EFI_GUID* File, UINT32 Flag, UINT32 Index) {
  (void)File, (void)Flag, (void)Index;
  return nullptr;
}
gfx::Bitmap* LoadBitmapFromBuffer(const VOID* Buffer, UINTN Size, INT32 Width, INT32 Height, const CHAR16* Name) {
  (void)Buffer, (void)Size, (void)Width, (void)Height, (void)Name;
  return nullptr;
}
INT32 CachedBitmapWidth(const gfx::Bitmap* Bitmap) {
  (void)Bitmap;
  return 0;
}
INT32 CachedBitmapHeight(const gfx::Bitmap* Bitmap) {
  (void)Bitmap;
  return 0;
}

BOOLEAN RouteTouchToGopBridge(INT32 X, INT32 Y) {
  (void)X, (void)Y;
  return FALSE;
}
