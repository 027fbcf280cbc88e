// Byte streams the kit reads typefaces from.
#pragma once

#include "gfx/Types.h"

namespace gfx {

class Stream : public RefCounted {
 public:
  // Copies up to size bytes into buffer (or skips them when buffer is null); returns the count.
  virtual size_t read(void* buffer, size_t size) = 0;
  virtual bool rewind() = 0;
  virtual size_t getLength() const = 0;
  // The whole content when it lies in memory, else null.
  virtual const void* getMemoryBase() const { return nullptr; }
};

// Over bytes the caller keeps alive (no copy), or owned ones when takeOwnership is set (freed with
// gfx::Release).
class MemoryStream : public Stream {
 public:
  MemoryStream(const void* data, size_t length, bool takeOwnership = false);
  size_t read(void* buffer, size_t size) override;
  bool rewind() override;
  size_t getLength() const override { return length_; }
  const void* getMemoryBase() const override { return data_; }

 protected:
  ~MemoryStream() override;

 private:
  const uint8_t* data_;
  size_t length_;
  size_t offset_ = 0;
  bool owned_;
};

}  // namespace gfx
