/*
 * Turns path strings from callers into component lists, and translates single names to and from
 * the host's UTF-8. Parse splits and trims a path but leaves ".." in place; Resolve then applies
 * the result to a directory's components. IsLegal is the shared rule: Parse uses it to mark the
 * first bad component, FromHost to refuse a host name. Comparison goes through the same character
 * folding in Folded and SameName.
 */
#include "platform/storage/FileNames.h"

#include "platform/hii/ConfigRouting.h"

namespace hosted::storage::names {
namespace {

bool IllegalCharacter(CHAR16 c) {
  if (c < 0x20 || c == 0x7F) return true;
  if (c >= 0xD800 && c <= 0xDFFF) return true;  // a lone half of a pair is no UCS-2 character
  switch (c) {
    case u'"':
    case u'*':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|': return true;
    default: return false;
  }
}

// A component of only dots and spaces, such as "...", comes out empty, which IsLegal then refuses.
std::u16string Trimmed(std::u16string_view component) {
  size_t end = component.size();
  while (end > 0 && (component[end - 1] == u' ' || component[end - 1] == u'.')) --end;
  return std::u16string(component.substr(0, end));
}

}  // namespace

bool IsLegal(std::u16string_view component) {
  if (component.empty() || component.size() > kMaxNameLength) return false;
  for (CHAR16 c : component)
    if (IllegalCharacter(c)) return false;
  // Refuses a name that trimming would change: "a." is not legal, "a" is.
  return Trimmed(component) == component;
}

ParsedPath Parse(std::u16string_view name) {
  ParsedPath path;
  size_t at = 0;
  if (!name.empty() && name[0] == u'\\') {
    path.absolute = true;
    at = 1;
  }
  // The bound includes name.size(), where substr still gives an empty part that is skipped; at
  // then moves past the end and stops the loop. For "\a\b" at goes 1, 3, 5.
  while (at <= name.size()) {
    size_t end = name.find(u'\\', at);
    if (end == std::u16string_view::npos) end = name.size();
    std::u16string_view part = name.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == u".") continue;
    // Tested before trimming, which would reduce ".." to nothing.
    if (part == u"..") {
      path.components.emplace_back(part);
      continue;
    }
    std::u16string trimmed = Trimmed(part);
    // The index counts kept components, ".." included, and the bad one is still pushed, so it
    // points at the right entry: "a\..\b*" gives 2.
    if (path.illegalComponent < 0 && !IsLegal(trimmed))
      path.illegalComponent = static_cast<int>(path.components.size());
    path.components.push_back(std::move(trimmed));
  }
  return path;
}

// Base {a, b} with "..\c" gives {a, c}. The result is built apart, so *out keeps its value on
// failure and may be the same vector as base.
bool Resolve(const std::vector<std::u16string>& base, const ParsedPath& path, std::vector<std::u16string>* out) {
  std::vector<std::u16string> result = path.absolute ? std::vector<std::u16string>{} : base;
  for (const std::u16string& part : path.components) {
    if (part == u"..") {
      if (result.empty()) return false;
      result.pop_back();
    } else {
      result.push_back(part);
    }
  }
  *out = std::move(result);
  return true;
}

std::u16string Folded(std::u16string_view name) {
  std::u16string folded(name);
  for (CHAR16& c : folded) c = config::FoldToUpper(c);
  return folded;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  // Folding maps one character to one, so names of different length cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && config::FoldToUpper(a[i]) != config::FoldToUpper(b[i])) return false;
  return true;
}

// Decodes one to three bytes per character: C3 A9 gives 3 << 6 | 0x29 = 0xE9. *name is set only on
// success.
bool FromHost(std::string_view host, std::u16string* name) {
  std::u16string out;
  for (size_t i = 0; i < host.size();) {
    uint8_t b = static_cast<uint8_t>(host[i]);
    uint32_t c = 0;
    size_t length = 0;
    if (b < 0x80) {
      c = b;
      length = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      length = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      length = 3;
    } else {
      return false;  // four-byte forms lie beyond UCS-2; other lead bytes are no UTF-8
    }
    // A sequence cut off by the end of the name is refused before its missing bytes are read.
    if (i + length > host.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      uint8_t next = static_cast<uint8_t>(host[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3F);
    }
    // Overlong forms name a character twice; refuse them as UTF-8 does.
    if ((length == 2 && c < 0x80) || (length == 3 && c < 0x800)) return false;
    out.push_back(static_cast<CHAR16>(c));
    i += length;
  }
  // Also catches surrogates written as three bytes: ED A0 80 decodes to 0xD800, which
  // IllegalCharacter refuses.
  if (!IsLegal(out)) return false;
  *name = std::move(out);
  return true;
}

// The inverse of FromHost for legal names; it does not check legality itself. U+20AC becomes E2 82
// AC.
std::string ToHost(std::u16string_view name) {
  std::string out;
  for (CHAR16 c : name) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace hosted::storage::names
