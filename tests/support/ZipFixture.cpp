/*
 * Builds in memory the start of a ZIP archive: a local file header with the sizes and checksum
 * filled in, then the name and the deflated bytes. The data is compressed first because its packed
 * size goes into the header before it.
 */
#include "tests/support/ZipFixture.h"

#include <zlib.h>

namespace ziptest {

std::vector<uint8_t> ZipOf(const std::string& name, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> packed(compressBound(data.size()) + 64);
  z_stream z{};
  // Negative window bits give a raw deflate stream without zlib's header and trailer, as ZIP
  // requires.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  auto le = [](std::vector<uint8_t>* out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  std::vector<uint8_t> zip = {'P', 'K', 3, 4};
  le(&zip, 20, 2), le(&zip, 0, 2), le(&zip, 8, 2), le(&zip, 0, 4);
  le(&zip, static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))), 4);
  le(&zip, static_cast<uint32_t>(packed.size()), 4), le(&zip, static_cast<uint32_t>(data.size()), 4);
  le(&zip, static_cast<uint32_t>(name.size()), 2), le(&zip, 0, 2);
  zip.insert(zip.end(), name.begin(), name.end());
  zip.insert(zip.end(), packed.begin(), packed.end());
  return zip;
}

}  // namespace ziptest
