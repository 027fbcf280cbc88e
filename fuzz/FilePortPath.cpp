// Fuzzes the file port's path splitting: the input as a file name (cut at its first NUL). A path
// it takes must be a rooted UTF-16 path with no empty, "." or ".." part, no ":" and no control
// character, and its volume part must end at the name's first ":".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gui/media/FilePort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  name = name.c_str();
  CHAR16 out[600];
  UINTN volumeEnd = 0;
  for (UINTN room : {UINTN(600), UINTN(8), UINTN(2)}) {
    if (!SplitFilePath(name.c_str(), &volumeEnd, out, room)) continue;
    if (volumeEnd >= name.size() || name[volumeEnd] != ':' || name.find(':') != volumeEnd) std::abort();
    if (out[0] != u'\\') std::abort();
    std::u16string path;
    for (UINTN i = 0;; ++i) {
      if (i >= room) std::abort();  // no terminator inside the room given
      if (out[i] == 0) break;
      path.push_back(out[i]);
    }
    if (path == u"\\") continue;
    size_t start = 1;
    while (start <= path.size()) {
      size_t end = path.find(u'\\', start);
      if (end == std::u16string::npos) end = path.size();
      std::u16string part = path.substr(start, end - start);
      if (part.empty() || part == u"." || part == u"..") std::abort();
      for (char16_t c : part)
        if (c < 0x20 || c == 0x7F || c == u':' || c == u'/') std::abort();
      start = end + 1;
    }
  }
  return 0;
}
