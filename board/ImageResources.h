// The board's image-resource protocol (include/BoardProtocols.h): the encoded images of the
// resource files in its firmware volumes, by index or by group position. A resource file is read
// and checked once per boot, at its first use; every call is a "board.call" event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BoardProtocols.h"

namespace board::imageresources {

struct Entry {
  uint16_t index;
  uint16_t group;
  uint16_t position;
  uint32_t offset;
  uint32_t size;
};

// The entries of a resources file; false (and nothing kept) when the signature, the count or any
// entry's bytes do not lie within the file.
bool ParseResourcesFile(const uint8_t* data, size_t size, std::vector<Entry>* entries);

// Installs the protocol on a handle of its own (once per boot).
void Install();

}  // namespace board::imageresources
