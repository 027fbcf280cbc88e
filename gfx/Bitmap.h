// A 32-bit premultiplied ARGB raster (0xAARRGGBB per pixel, the frame buffer's byte order).
#pragma once

#include "gfx/Types.h"

namespace gfx {

class Bitmap : public Object {
 public:
  enum Config { NoConfig, ARGB8888Config };

  Bitmap() = default;
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // Sets the size and forgets the pixels (owned ones are freed); rowBytes 0 means width × 4.
  void setConfig(Config config, int32_t width, int32_t height, size_t rowBytes = 0);
  // Uses an outside buffer that the caller owns and keeps alive while the bitmap uses it.
  void setPixels(void* pixels);
  // Allocates rowBytes × height bytes owned by the bitmap (zeroed). False when that fails.
  bool allocPixels();
  // Back to an unconfigured bitmap without pixels.
  void reset();

  // Every pixel (ignores any canvas clip); the colour is premultiplied on the way in.
  void eraseColor(Color c);
  // A hint that every pixel is opaque; the kit may skip blending from such a bitmap.
  void setIsOpaque(bool opaque) { opaque_ = opaque; }
  bool isOpaque() const { return opaque_; }

  Config config() const { return config_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  size_t rowBytes() const { return rowBytes_; }
  void* getPixels() const { return pixels_; }
  uint32_t* getAddr32(int32_t x, int32_t y) const {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels_) + size_t(y) * rowBytes_) + x;
  }
  // No pixels, no size or no configuration: drawing from or into it does nothing.
  bool drawsNothing() const { return config_ != ARGB8888Config || pixels_ == nullptr || width_ <= 0 || height_ <= 0; }

 private:
  void freeOwned();

  Config config_ = NoConfig;
  int32_t width_ = 0;
  int32_t height_ = 0;
  size_t rowBytes_ = 0;
  void* pixels_ = nullptr;
  bool ownsPixels_ = false;
  bool opaque_ = false;
};

}  // namespace gfx
