// The LZMA SDK decoder (Debian's lzma-dev) with C linkage: the platform's LZMA sections use it,
// and its LzmaDec_* / LzmaDecode symbols are the ones the driver links against in a hosted build.
// Kept in a unit of its own: the SDK's Types.h defines True and False as macros.
#include <algorithm>
#include <cstdlib>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
extern "C" {
#include <lzma/LzmaDec.c>
}
#pragma GCC diagnostic pop

#include "platform/fv/FirmwareVolume.h"

namespace hosted::fv {
namespace {

void* SdkAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void SdkFree(void*, void* address) { std::free(address); }
ISzAlloc gAllocator = {SdkAlloc, SdkFree};

constexpr size_t kHeader = LZMA_PROPS_SIZE + 8;
constexpr size_t kChunk = 64 * 1024;

}  // namespace

bool LzmaDecodeSectionData(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  if (size < kHeader) return false;
  uint64_t expected = 0;
  for (int i = 0; i < 8; ++i) expected |= static_cast<uint64_t>(data[LZMA_PROPS_SIZE + i]) << (8 * i);
  if (expected > kMaxLzmaDecodedSize) return false;

  CLzmaDec state;
  LzmaDec_Construct(&state);
  if (LzmaDec_Allocate(&state, data, LZMA_PROPS_SIZE, &gAllocator) != SZ_OK) return false;
  LzmaDec_Init(&state);

  // Grows with what the stream really yields, so a size field that lies costs no memory.
  const uint8_t* in = data + kHeader;
  size_t inLeft = size - kHeader;
  bool ok = true;
  while (out.size() < expected) {
    const size_t at = out.size();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, expected - at));
    out.resize(at + want);
    SizeT outLen = want;
    SizeT inLen = inLeft;
    ELzmaStatus status;
    const SRes result = LzmaDec_DecodeToBuf(&state, out.data() + at, &outLen, in, &inLen, LZMA_FINISH_ANY, &status);
    in += inLen;
    inLeft -= inLen;
    out.resize(at + outLen);
    if (result != SZ_OK || (outLen == 0 && inLen == 0) || status == LZMA_STATUS_FINISHED_WITH_MARK) {
      ok = out.size() == expected && result == SZ_OK;
      break;
    }
  }
  LzmaDec_Free(&state, &gAllocator);
  if (!ok || out.size() != expected) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace hosted::fv
