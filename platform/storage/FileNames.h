// File names of the host-folder file system, which follows FAT's long names: UCS-2 components
// separated by '\', compared without regard to case, at most 255 characters, none of the
// characters FAT refuses, trailing spaces and dots not part of the name. The names come from
// callers of the File protocol and from the host folder, so both directions are checked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "uefi/UefiBase.h"

namespace hosted::storage::names {

constexpr size_t kMaxNameLength = 255;

// A name as Open or a rename takes it: from the root when it starts with '\', else from the
// directory the call is made on. "." components are dropped and ".." kept for Resolve; each other
// component is trimmed of trailing spaces and dots. Empty components ("a\\b", a trailing '\')
// are passed over.
struct ParsedPath {
  bool absolute = false;
  std::vector<std::u16string> components;
  // The first component that cannot name a file (empty after trimming, too long, a character FAT
  // refuses), or -1. Such a path finds nothing, and nothing can be made under its name.
  int illegalComponent = -1;
};
ParsedPath Parse(std::u16string_view name);

// The components from the root after applying path to base (the components of the directory the
// call is made on). False when ".." would climb above the root.
bool Resolve(const std::vector<std::u16string>& base, const ParsedPath& path, std::vector<std::u16string>* out);

// Whether the component is a name FAT could hold (after trimming).
bool IsLegal(std::u16string_view component);
// Equal without regard to case (the platform's collation folding).
bool SameName(std::u16string_view a, std::u16string_view b);
// The name folded to upper case, for ordering and comparison.
std::u16string Folded(std::u16string_view name);

// Host folder names are UTF-8. A host name that is not valid UTF-8, holds a character beyond
// UCS-2 or is no legal name has no UEFI name (false), and the volume does not show it.
bool FromHost(std::string_view host, std::u16string* name);
std::string ToHost(std::u16string_view name);

}  // namespace hosted::storage::names
