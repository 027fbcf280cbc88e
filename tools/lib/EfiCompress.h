// The standard's own compression (EFI_STANDARD_COMPRESSION, "type 1"), our encoder: LZ77 over an
// 8 KiB window (copies of 3 to 256 bytes), in blocks of prefix-coded symbols whose code lengths
// lead each block, as the compression chapter lays the stream out:
//
//   tools::Bytes packed = tools::EfiCompress(data);   // UINT32 packed size, UINT32 size, the bits
//   tools::Bytes section = tools::CompressionSection(stream, EFI_STANDARD_COMPRESSION);
//
// Written from the format, sharing nothing with the platform's decoder (platform/fv/EfiDecompress),
// so that each checks the other; the firmware test has OVMF's decoder read a stream of ours too.
#pragma once

#include "tools/lib/Bytes.h"

namespace tools {

struct EfiCompressOptions {
  unsigned searchDepth = 128;   // candidates tried per position (1: the nearest only)
  unsigned blockCodes = 16384;  // codes per block, 1 to 65535
};

// The header and the stream. Deterministic for a given input and options; throws
// std::length_error for data of 4 GiB or more.
Bytes EfiCompress(const Bytes& data, const EfiCompressOptions& options = {});

}  // namespace tools
