// LZMA compression in the layout of LZMA GUID-defined sections.
#pragma once

#include "tools/lib/Bytes.h"

namespace tools {

// lc=3 lp=0 pb=2: 5 bytes of properties, the uncompressed size as 8 bytes little-endian, the
// stream without an end mark. Deterministic for a given input and level (0 fastest .. 9).
Bytes LzmaCompress(const Bytes& data, int level = 7);

}  // namespace tools
