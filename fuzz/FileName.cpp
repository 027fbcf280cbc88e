// Fuzzes the file system's names: the input as a UCS-2 name given to Open or a rename (parsed and
// resolved from a folder two deep), and as a host folder entry's UTF-8 name. What it keeps must be
// a legal name, and a legal name must come back the same from the host's spelling.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/storage/FileNames.h"

namespace names = hosted::storage::names;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string name(size / 2, u'\0');
  if (!name.empty()) std::memcpy(name.data(), data, name.size() * 2);
  names::ParsedPath parsed = names::Parse(name);
  // Every component before the first refused one is a legal name or "..", and that one is not.
  const size_t firstRefused =
      parsed.illegalComponent < 0 ? parsed.components.size() : static_cast<size_t>(parsed.illegalComponent);
  if (firstRefused > parsed.components.size()) std::abort();
  for (size_t i = 0; i < firstRefused; ++i)
    if (!names::IsLegal(parsed.components[i]) && parsed.components[i] != u"..") std::abort();
  if (firstRefused < parsed.components.size() && names::IsLegal(parsed.components[firstRefused])) std::abort();
  std::vector<std::u16string> resolved;
  if (names::Resolve({u"EFI", u"BOOT"}, parsed, &resolved) && parsed.illegalComponent < 0)
    for (const std::u16string& c : resolved)
      if (!names::IsLegal(c)) std::abort();

  std::string host(reinterpret_cast<const char*>(data), size);
  std::u16string fromHost;
  if (names::FromHost(host, &fromHost)) {
    if (!names::IsLegal(fromHost)) std::abort();
    std::u16string again;
    if (!names::FromHost(names::ToHost(fromHost), &again) || again != fromHost) std::abort();
    if (!names::SameName(names::Folded(fromHost), fromHost)) std::abort();
  }
  return 0;
}
