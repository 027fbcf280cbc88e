/*
 * Serialises strings into one HII package: texts gather in a map sorted by id, and Package()
 * writes the header, then the blocks, then the end mark into a single buffer. It walks the map in
 * order and turns each hole between ids into skip blocks, which keeps a reader's running count in
 * step. Package() changes no state, so more strings can be set and the package built again.
 */
#include "tools/lib/StringPackageBuilder.h"

#include <stdexcept>

namespace tools {

StringPackageBuilder::StringPackageBuilder(std::string language) : language_(std::move(language)) {
  if (language_.empty()) throw std::invalid_argument("string package: empty language code");
}

StringPackageBuilder& StringPackageBuilder::Set(EFI_STRING_ID id, std::u16string text) {
  if (id == 0) throw std::invalid_argument("string package: string id 0");
  if (text.find(u'\0') != std::u16string::npos) throw std::invalid_argument("string package: NUL inside a string");
  strings_[id] = std::move(text);
  return *this;
}

StringPackageBuilder& StringPackageBuilder::LanguageName(EFI_STRING_ID id) {
  languageName_ = id;
  return *this;
}

Bytes StringPackageBuilder::Package(Runs runs) const {
  // Only room for now: the header holds the total length, which is filled in at the end.
  Bytes out(sizeof(EFI_HII_PACKAGE_HEADER));
  // For "en-US" this is 46 + 5 + 1 = 52, the 1 being the code's terminating NUL.
  const uint32_t hdrSize = static_cast<uint32_t>(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) + language_.size() + 1);
  PutU32(out, hdrSize);
  PutU32(out, hdrSize);  // the blocks follow the header
  out.resize(out.size() + sizeof(EFI_HII_STRING_PACKAGE_HDR::LanguageWindow), 0);
  PutU16(out, languageName_);
  PutAscii(out, language_);

  // Ids are implicit: every string block takes the next id, starting at 1.
  uint32_t next = 1;
  auto it = strings_.begin();
  while (it != strings_.end()) {
    // After id 2, next is 3, so id 10 leaves a gap of 7 and takes one SKIP1; a gap of 300 takes
    // one SKIP2.
    for (uint32_t gap = it->first - next; gap > 0;) {
      if (gap <= 0xFF) {
        PutU8(out, EFI_HII_SIBT_SKIP1);
        PutU8(out, static_cast<uint8_t>(gap));
        gap = 0;
      } else {
        const uint16_t skip = static_cast<uint16_t>(gap > 0xFFFF ? 0xFFFF : gap);
        PutU8(out, EFI_HII_SIBT_SKIP2);
        PutU16(out, skip);
        gap -= skip;
      }
    }
    auto runEnd = it;
    // 32 bits wide, so a run ending at id 0xFFFF steps to 0x10000 and does not wrap to 0.
    uint32_t runNext = it->first;
    while (runEnd != strings_.end() && runEnd->first == runNext) {
      ++runEnd;
      ++runNext;
    }
    const size_t count = static_cast<size_t>(runNext - it->first);
    if (runs == Runs::Grouped && count > 1) {
      PutU8(out, EFI_HII_SIBT_STRINGS_UCS2);
      PutU16(out, static_cast<uint16_t>(count));
      for (; it != runEnd; ++it) PutUtf16(out, it->second);
    } else {
      for (; it != runEnd; ++it) {
        PutU8(out, EFI_HII_SIBT_STRING_UCS2);
        PutUtf16(out, it->second);
      }
    }
    next = runNext;
  }
  PutU8(out, EFI_HII_SIBT_END);

  if (out.size() > 0xFFFFFF) throw std::length_error("string package longer than 24 bits");
  SetHiiPackageHeader(out.data(), static_cast<UINT32>(out.size()), EFI_HII_PACKAGE_STRINGS);
  return out;
}

}  // namespace tools
