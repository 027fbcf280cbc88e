/*
 * Compresses in one call to the LZMA SDK encoder, which writes its properties and stream into a
 * single buffer; the size field between them is filled in afterwards.
 */
#include "tools/lib/Lzma.h"

#include <cstdlib>
#include <stdexcept>

// Kept out of the other units: the SDK's Types.h defines True and False as macros.
#include <lzma/LzmaEnc.h>

namespace tools {
namespace {

void* SdkAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void SdkFree(void*, void* address) { std::free(address); }
ISzAlloc gAllocator = {SdkAlloc, SdkFree};

}  // namespace

Bytes LzmaCompress(const Bytes& data, int level) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = level;
  props.dictSize = 1u << 23;
  props.lc = 3;
  props.lp = 0;
  props.pb = 2;
  props.numThreads = 1;
  props.writeEndMark = 0;

  constexpr size_t kHeader = LZMA_PROPS_SIZE + 8;
  // Leaves room for input that does not shrink: 3000 bytes get 13 + 3000 + 1000 + 256 = 4269.
  // streamSize passes in the space after the header and comes back as the bytes used, to which out
  // is then cut.
  Bytes out(kHeader + data.size() + data.size() / 3 + 256);
  SizeT propsSize = LZMA_PROPS_SIZE;
  SizeT streamSize = out.size() - kHeader;
  const SRes result = LzmaEncode(out.data() + kHeader, &streamSize, data.data(), data.size(), &props, out.data(),
                                 &propsSize, 0, nullptr, &gAllocator, &gAllocator);
  if (result != SZ_OK || propsSize != LZMA_PROPS_SIZE)
    throw std::runtime_error("LZMA encoder failed with " + std::to_string(result));
  for (int i = 0; i < 8; ++i)
    out[LZMA_PROPS_SIZE + i] = static_cast<uint8_t>(static_cast<uint64_t>(data.size()) >> (8 * i));
  out.resize(kHeader + streamSize);
  return out;
}

}  // namespace tools
