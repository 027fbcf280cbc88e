/*
 * Keeps a bitmap's size and its pixel pointer, which is either owned or borrowed. setConfig,
 * setPixels, allocPixels and reset first drop the current pixels through freeOwned, which releases
 * only owned ones. The size therefore has to be set before the pixels are attached or allocated.
 */
#include "gfx/Bitmap.h"

#include "gfx/DrawObserver.h"
#include "gfx/Pixels.h"

namespace gfx {

Bitmap::~Bitmap() { freeOwned(); }

void Bitmap::freeOwned() {
  if (ownsPixels_) Release(pixels_);
  ownsPixels_ = false;
  pixels_ = nullptr;
}

void Bitmap::setConfig(Config config, int32_t width, int32_t height, size_t rowBytes) {
  freeOwned();
  if (width < 0 || height < 0) width = height = 0;
  config_ = config;
  width_ = width;
  height_ = height;
  rowBytes_ = rowBytes != 0 ? rowBytes : size_t(width) * 4;
}

void Bitmap::setPixels(void* pixels) {
  freeOwned();
  pixels_ = pixels;
}

bool Bitmap::allocPixels() {
  freeOwned();
  if (config_ != ARGB8888Config) return false;
  size_t size = rowBytes_ * size_t(height_);
  // A product that wrapped does not divide back: with a 64-bit size_t, 2^62 bytes a row times 4
  // rows gives 0, and 0 / 4 is not 2^62. The height test avoids a division by zero.
  if (height_ != 0 && size / size_t(height_) != rowBytes_) return false;
  pixels_ = Allocate(size);
  if (pixels_ == nullptr) return false;
  ownsPixels_ = true;
  if (const DrawObserver* o = GetDrawObserver()) o->fill(o->context, pixels_, IRect{0, 0, width_, height_});
  return true;
}

void Bitmap::reset() {
  freeOwned();
  config_ = NoConfig;
  width_ = height_ = 0;
  rowBytes_ = 0;
  // setConfig leaves this hint as it was; only reset clears it along with the size.
  opaque_ = false;
}

void Bitmap::eraseColor(Color c) {
  if (drawsNothing()) return;
  PMColor p = PremultiplyColor(c);
  // The sizes in locals: a store through a row could otherwise change them, and every pixel would
  // reload them.
  int32_t width = width_, height = height_;
  for (int32_t y = 0; y < height; ++y) FillRow(getAddr32(0, y), p, width);
  if (const DrawObserver* o = GetDrawObserver()) o->fill(o->context, pixels_, IRect{0, 0, width_, height_});
}

}  // namespace gfx
