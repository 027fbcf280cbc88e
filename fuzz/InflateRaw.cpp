// Fuzzes the stack's raw-deflate decoder against zlib's raw inflate: wherever zlib decodes the
// input to its end, the decoder must give the same bytes, and it never writes past its room.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/support/FuzzBoot.h"
#include "update/net/InflateRaw.h"

namespace {

constexpr size_t kRoom = 1 << 16;

// zlib's output, and whether it reached the end of the last block.
bool Zlib(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  out->assign(kRoom, 0);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  int result = inflate(&z, Z_FINISH);
  out->resize(z.total_out);
  inflateEnd(&z);
  return result == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzboot::RunInput([&] {
    std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> output(kRoom);
    UINTN outLength = output.size();
    UINTN inLength = input.size();
    INTN result = InflateRaw(output.data(), &outLength, input.data(), &inLength);
    std::vector<uint8_t> expected;
    bool zlibDone = Zlib(data, size, &expected);
    if (result <= 0 && (outLength > kRoom || inLength > size)) std::abort();
    if (zlibDone && result == 0 &&
        (outLength != expected.size() || std::memcmp(output.data(), expected.data(), outLength) != 0))
      std::abort();
    // zlib refuses what the decoder refuses, unless the room ran out first.
    if (zlibDone && result < 0) std::abort();
    UINTN counted = 0;
    inLength = input.size();
    if (InflateRaw(nullptr, &counted, input.data(), &inLength) == 0 && result == 0 && counted != outLength)
      std::abort();
  });
  return 0;
}
