/*
 * Serves reads from a block in memory, which the destructor frees only if owned. Null data counts
 * as length zero.
 */
#include "gfx/Stream.h"

#include <cstring>

namespace gfx {

MemoryStream::MemoryStream(const void* data, size_t length, bool takeOwnership)
    : data_(static_cast<const uint8_t*>(data)), length_(data != nullptr ? length : 0), owned_(takeOwnership) {}

MemoryStream::~MemoryStream() {
  if (owned_) Release(const_cast<uint8_t*>(data_));
}

size_t MemoryStream::read(void* buffer, size_t size) {
  // Cannot wrap: read advances offset_ by no more than what is left.
  size_t left = length_ - offset_;
  if (size > left) size = left;
  if (buffer != nullptr && size != 0) std::memcpy(buffer, data_ + offset_, size);
  offset_ += size;
  return size;
}

bool MemoryStream::rewind() {
  offset_ = 0;
  return true;
}

}  // namespace gfx
