// The LZMA SDK decoder (Debian's lzma-dev) with C linkage: the platform's LZMA sections use it,
// and its LzmaDec_* / LzmaDecode symbols are the ones the driver links against in a hosted build.
// Kept in a unit of its own: the SDK's Types.h defines True and False as macros.
#include <cstdlib>
#include <memory>
#include <new>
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

}  // namespace

bool LzmaDecodedSize(const uint8_t* data, size_t size, uint64_t* decoded) {
  if (size < kHeader) return false;
  uint64_t expected = 0;
  for (int i = 0; i < 8; ++i) expected |= static_cast<uint64_t>(data[LZMA_PROPS_SIZE + i]) << (8 * i);
  *decoded = expected;
  return expected <= kMaxLzmaDecodedSize;
}

bool LzmaDecodeSectionInto(const uint8_t* data, size_t size, uint8_t* out, size_t outSize) {
  uint64_t expected = 0;
  if (!LzmaDecodedSize(data, size, &expected) || expected != outSize) return false;
  // One call with the output as the dictionary: the stream's own dictionary size (up to 4 GiB in
  // its properties) is never allocated. The buffer is left untouched beyond what is decoded.
  SizeT outLen = static_cast<SizeT>(expected);
  SizeT inLen = size - kHeader;
  ELzmaStatus status;
  const SRes result =
      LzmaDecode(out, &outLen, data + kHeader, &inLen, data, LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &gAllocator);
  return result == SZ_OK && outLen == expected;
}

bool LzmaDecodeSectionData(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  uint64_t expected = 0;
  if (!LzmaDecodedSize(data, size, &expected)) return false;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[expected == 0 ? 1 : expected]);
  if (!buffer) return false;
  if (!LzmaDecodeSectionInto(data, size, buffer.get(), static_cast<size_t>(expected))) return false;
  out.assign(buffer.get(), buffer.get() + expected);
  return true;
}

}  // namespace hosted::fv
