// HII String: string packages indexed by id, and the protocol over the database's lists.
#include <cstring>
#include <map>

#include "platform/core/Services.h"
#include "platform/hii/Hii.h"

namespace hosted::hii {
namespace internal {
namespace {

// The fixed part of the header ends where the language text starts. The length of that text
// varies, so it is measured by offset and not by the size of the structure.
constexpr size_t kStringHeaderFixed = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);

// Builds the value byte by byte, low byte first, so p needs no alignment: the bytes 34 12 read as
// 0x1234.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted by
// 24 does not fit a signed int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
// The terminator is written even for an empty text, which therefore takes two bytes.
void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
  for (char16_t c : text) Put16(out, c);
  Put16(out, 0);
}

// A NUL-terminated UCS-2 string at p, within end; the byte length read (NUL included) or 0.
size_t ReadUcs2(const uint8_t* p, const uint8_t* end, std::u16string* text) {
  // Zero can stand for failure because even an empty string uses two bytes, its NUL. The loop
  // needs two whole bytes per character, so an odd byte at the end is never read as half of one.
  text->clear();
  for (const uint8_t* q = p; q + 2 <= end; q += 2) {
    char16_t c = Get16(q);
    if (c == 0) return static_cast<size_t>(q + 2 - p);
    text->push_back(c);
  }
  // No terminator was found before end. The text holds what was read so far, and the caller has to
  // drop it.
  return 0;
}

// SCSU in its initial state: ASCII as is, bytes 0x80-0xFF from the first dynamic window (Latin-1).
// Tags that switch windows or modes are not decoded; they read as U+FFFD.
size_t ReadScsu(const uint8_t* p, const uint8_t* end, std::u16string* text) {
  text->clear();
  for (const uint8_t* q = p; q < end; ++q) {
    uint8_t b = *q;
    if (b == 0) return static_cast<size_t>(q + 1 - p);
    // Tab, line feed and carriage return are the control codes that stand for themselves. Other
    // bytes from 0x20 up keep their value, so 0xE9 becomes U+00E9.
    if (b >= 0x20 || b == 0x09 || b == 0x0A || b == 0x0D)
      text->push_back(static_cast<char16_t>(b));
    else
      text->push_back(u'\xFFFD');
  }
  return 0;
}

// A range test, which relies on the eight string block types having consecutive values.
bool IsStringBlock(UINT8 type) { return type >= EFI_HII_SIBT_STRING_SCSU && type <= EFI_HII_SIBT_STRINGS_UCS2_FONT; }
bool HasFont(UINT8 type) {
  return type == EFI_HII_SIBT_STRING_SCSU_FONT || type == EFI_HII_SIBT_STRINGS_SCSU_FONT ||
         type == EFI_HII_SIBT_STRING_UCS2_FONT || type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
}

}  // namespace

// ---- string package ------------------------------------------------------------------------------

bool StringPackage::Parse(const uint8_t* package, size_t size) {
  // Checks the header, then walks the blocks once, giving out ids from 1 in block order and
  // keeping each block's raw bytes next to its decoded texts. The size is tested first so that the
  // length can be read from the header at all. Once the header has passed, the members are
  // overwritten during the walk, so a false return can leave a partly filled package.
  if (size < kStringHeaderFixed + 1 || HiiPackageLength(package) != size) return false;
  uint32_t hdrSize = Get32(package + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize));
  uint32_t infoOffset = Get32(package + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  // The header has to reach past its fixed part, or there would be no language byte. An info
  // offset equal to size is accepted and means a package without blocks.
  if (hdrSize <= kStringHeaderFixed || hdrSize > size || infoOffset < kStringHeaderFixed || infoOffset > size)
    return false;
  languages_.clear();
  // The language text ends at its NUL or at the header's end, whichever comes first.
  for (size_t i = kStringHeaderFixed; i < hdrSize && package[i] != 0; ++i)
    languages_.push_back(static_cast<char>(package[i]));
  // For "en-US;fr" the primary language is "en-US". Without a semicolon find gives npos, and
  // substr then takes the whole text.
  primary_ = languages_.substr(0, languages_.find(';'));
  // Everything before the first block is kept as it came, so that Bytes() can put it in front of
  // changed blocks.
  header_.assign(package, package + infoOffset);
  blocks_.clear();
  slots_.clear();
  hasDuplicates_ = false;

  const uint8_t* p = package + infoOffset;
  const uint8_t* end = package + size;
  size_t nextId = 1;
  while (p < end) {
    Block block;
    block.type = *p;
    // When all 0xFFFF ids are taken, nextId is 0x10000 and this wraps to 0. Only a block with no
    // ids passes the limit check below in that state.
    block.firstId = static_cast<EFI_STRING_ID>(nextId);
    const uint8_t* body = p + 1;
    size_t length = 0;
    // Counts from p, the type byte, and not from body, so the sizes asked for below include the
    // type byte.
    auto need = [&](size_t bytes) { return static_cast<size_t>(end - p) >= bytes; };
    switch (block.type) {
      // The end block is not stored, and bytes after it are not parsed. The continue belongs to
      // the while loop, whose condition then fails. A package whose blocks run exactly to its end
      // without an end block is accepted too.
      case EFI_HII_SIBT_END: p = end; continue;
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_SCSU_FONT:
      case EFI_HII_SIBT_STRING_UCS2:
      case EFI_HII_SIBT_STRING_UCS2_FONT:
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT: {
        bool font = HasFont(block.type);
        bool several = block.type == EFI_HII_SIBT_STRINGS_SCSU || block.type == EFI_HII_SIBT_STRINGS_SCSU_FONT ||
                       block.type == EFI_HII_SIBT_STRINGS_UCS2 || block.type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
        // Relies on the UCS-2 types being numbered after the SCSU ones.
        bool ucs2 = block.type >= EFI_HII_SIBT_STRING_UCS2;
        // The bytes before the first text are the type, then a font id if there is one, then a
        // 16-bit count if there are several texts. With both, fixed is 4 and the count sits at p +
        // 2, which is p + fixed - 2.
        size_t fixed = 1 + (font ? 1 : 0) + (several ? 2 : 0);
        if (!need(fixed)) return false;
        unsigned count = several ? Get16(p + fixed - 2) : 1;
        const uint8_t* q = p + fixed;
        for (unsigned i = 0; i < count; ++i) {
          std::u16string text;
          size_t used = ucs2 ? ReadUcs2(q, end, &text) : ReadScsu(q, end, &text);
          // A text without a terminator inside the package makes the whole package invalid.
          if (used == 0) return false;
          q += used;
          block.texts.push_back(std::move(text));
        }
        length = static_cast<size_t>(q - p);
        block.count = static_cast<EFI_STRING_ID>(count);
        break;
      }
      case EFI_HII_SIBT_DUPLICATE:
        if (!need(3)) return false;
        length = 3;
        // A duplicate takes an id of its own. The two bytes after the type name the string it
        // repeats, and Reindex reads them from raw.
        block.count = 1;
        hasDuplicates_ = true;
        break;
      case EFI_HII_SIBT_SKIP1:
        if (!need(2)) return false;
        length = 2;
        // A skip uses up ids without giving them text, so Find answers null for them.
        block.count = body[0];
        break;
      case EFI_HII_SIBT_SKIP2:
        if (!need(3)) return false;
        length = 3;
        block.count = Get16(body);
        break;
      case EFI_HII_SIBT_EXT1:
        if (!need(3)) return false;
        // The length stored in an extension block is applied from its type byte, just like the
        // lengths worked out for the other blocks.
        length = body[1];
        break;
      case EFI_HII_SIBT_EXT2:
        if (!need(4)) return false;
        length = Get16(body + 1);
        break;
      case EFI_HII_SIBT_EXT4:
        if (!need(6)) return false;
        length = Get32(body + 1);
        break;
      default: return false;  // an unknown block has no length to skip by
    }
    // A stored length of zero would leave p where it is and the loop would never end. A length
    // past the end would copy bytes from outside the package.
    if (length == 0 || !need(length)) return false;
    // Ids are 16 bits wide and nextId - 1 is the last one given out. With 0xFFFE ids used, a block
    // of one still fits and a block of two is refused.
    if (nextId - 1 + block.count > 0xFFFF) return false;
    block.raw.assign(p, p + length);
    p += length;
    nextId += block.count;
    AppendBlock(std::move(block));
  }
  // The bytes are kept as given, so an unchanged package is returned exactly as it was parsed.
  bytes_.assign(package, package + size);
  dirty_ = false;
  return true;
}

// Makes a package with a language and no strings. The blocks follow the language's NUL directly,
// so the header size and the offset of the string info are the same number: for "en-US" the fixed
// part plus 6.
void StringPackage::Create(const std::string& language) {
  languages_ = primary_ = language;
  // The zeroed package header at the front is filled in by Bytes(), once the total length is
  // known.
  header_.assign(kStringHeaderFixed, 0);
  header_.insert(header_.end(), language.begin(), language.end());
  header_.push_back(0);
  uint32_t hdrSize = static_cast<uint32_t>(header_.size());
  std::memcpy(&header_[offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize)], &hdrSize, 4);
  std::memcpy(&header_[offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset)], &hdrSize, 4);
  blocks_.clear();
  slots_.clear();
  dirty_ = true;
}

// Gives what follows the first semicolon: "fr;de" for "en-US;fr;de", and an empty string when
// there is only a primary language.
std::string StringPackage::SecondaryLanguages() const {
  size_t semicolon = languages_.find(';');
  return semicolon == std::string::npos ? std::string() : languages_.substr(semicolon + 1);
}

// Appended blocks have to start at the id after the last slot, so that the slots stay without
// holes. Slots keep plain pointers to the elements of blocks_, so that container must not move its
// elements when it grows.
void StringPackage::AppendBlock(Block block) {
  blocks_.push_back(std::move(block));
  Block* added = &blocks_.back();
  // A block without ids has to skip this. After a full package its firstId has wrapped to 0, and
  // the sum would turn into a huge size.
  if (added->count != 0) slots_.resize(added->firstId - 1 + added->count);
  Reindex(added);
}

// Points the slots of a block's ids at it and works out its duplicate link. It has to run each
// time a block is added, replaced or split, because the old slots may still name another block.
void StringPackage::Reindex(Block* block) {
  for (unsigned i = 0; i < block->count; ++i) {
    Slot& slot = slots_[block->firstId - 1 + i];
    slot.block = block;
    slot.duplicateOf = 0;
    // A duplicate names an earlier string; anything else would let look-ups loop.
    if (block->type == EFI_HII_SIBT_DUPLICATE) {
      // The target follows the type byte in raw.
      EFI_STRING_ID target = Get16(&block->raw[1]);
      // Each link leads to a smaller id, so Find comes to an end. A duplicate with a target of
      // zero, itself or a later id gets no link and reads as having no string.
      if (target != 0 && target < block->firstId) slot.duplicateOf = target;
    }
  }
}

// Follows duplicate links until it reaches an id that is not a duplicate. Id 0, ids past the last
// slot, skipped ids and duplicates without a valid target give null. The pointer leads into the
// block's own texts, so a later Set can invalidate it.
const std::u16string* StringPackage::Find(EFI_STRING_ID id) const {
  while (id != 0 && id <= slots_.size()) {
    const Slot& slot = slots_[id - 1];
    if (slot.duplicateOf != 0) {
      id = slot.duplicateOf;
      continue;
    }
    if (slot.block == nullptr || !IsStringBlock(slot.block->type)) return nullptr;
    // In a run that starts at id 5, id 7 is texts[2].
    return &slot.block->texts[id - slot.block->firstId];
  }
  return nullptr;
}

// Encodes one string as a block of its own. A negative fontId means no font byte. The text is
// written as UCS-2 whatever the block it replaces used.
StringPackage::Block StringPackage::StringBlock(EFI_STRING_ID id, const std::u16string& text, int fontId) {
  Block block;
  block.type = fontId >= 0 ? EFI_HII_SIBT_STRING_UCS2_FONT : EFI_HII_SIBT_STRING_UCS2;
  block.firstId = id;
  block.count = 1;
  block.raw.push_back(block.type);
  if (fontId >= 0) block.raw.push_back(static_cast<uint8_t>(fontId));
  PutText(block.raw, text);
  block.texts.push_back(text);
  return block;
}

// Takes the shorter form when the count fits a byte. A count of 300 needs the 16-bit form and is
// stored as 2C 01.
StringPackage::Block StringPackage::SkipBlock(EFI_STRING_ID firstId, unsigned count) {
  Block block;
  block.firstId = firstId;
  block.count = static_cast<EFI_STRING_ID>(count);
  if (count <= 0xFF) {
    block.type = EFI_HII_SIBT_SKIP1;
    block.raw = {block.type, static_cast<uint8_t>(count)};
  } else {
    block.type = EFI_HII_SIBT_SKIP2;
    block.raw = {block.type};
    Put16(block.raw, static_cast<uint16_t>(count));
  }
  return block;
}

// Encodes texts[from] up to but not including texts[to], the first of them under firstId. The
// range must not be empty. A single text becomes a plain string block, which Set can later replace
// in place.
StringPackage::Block StringPackage::StringsBlock(EFI_STRING_ID firstId, const std::vector<std::u16string>& texts,
                                                 size_t from, size_t to, int fontId) {
  if (to - from == 1) return StringBlock(firstId, texts[from], fontId);
  Block block;
  block.type = fontId >= 0 ? EFI_HII_SIBT_STRINGS_UCS2_FONT : EFI_HII_SIBT_STRINGS_UCS2;
  block.firstId = firstId;
  block.count = static_cast<EFI_STRING_ID>(to - from);
  block.raw.push_back(block.type);
  if (fontId >= 0) block.raw.push_back(static_cast<uint8_t>(fontId));
  Put16(block.raw, block.count);
  for (size_t i = from; i < to; ++i) {
    PutText(block.raw, texts[i]);
    block.texts.push_back(texts[i]);
  }
  return block;
}

// Handles an id past the end by appending, an id alone in its block by replacing the block, and an
// id inside a run or skip by splitting it. Id 0 is never a string and is ignored.
void StringPackage::Set(EFI_STRING_ID id, const std::u16string& text) {
  if (id == 0) return;
  dirty_ = true;
  if (id > slots_.size()) {
    // With five slots and id 9 the gap is 3, so ids 6 to 8 become a skip and the new string lands
    // on id 9.
    unsigned gap = id - 1 - static_cast<unsigned>(slots_.size());
    if (gap != 0) AppendBlock(SkipBlock(static_cast<EFI_STRING_ID>(slots_.size() + 1), gap));
    AppendBlock(StringBlock(id, text, -1));
    return;
  }
  // Strings that duplicate this one keep the text they had.
  const std::u16string* old = hasDuplicates_ ? Find(id) : nullptr;
  // The search starts at index id, which is the slot of id + 1, because a link only ever points to
  // a smaller id. It has to run before the block of id is replaced, since old points into a text
  // that is still stored.
  for (size_t i = id; old != nullptr && i < slots_.size(); ++i) {
    // Only direct duplicates are rewritten. A duplicate of one of those keeps its link and so
    // still reaches the old text.
    if (slots_[i].duplicateOf != id) continue;
    Block* duplicate = slots_[i].block;
    *duplicate = StringBlock(static_cast<EFI_STRING_ID>(i + 1), *old, -1);
    Reindex(duplicate);
  }

  // The font id is taken from the byte after the type, before the block is overwritten or moved
  // from, so the new text keeps the old font.
  Block* block = slots_[id - 1].block;
  int fontId = HasFont(block->type) ? block->raw[1] : -1;
  if (block->count == 1) {
    *block = StringBlock(id, text, fontId);
    Reindex(block);
    return;
  }
  // Split the run or the skip around the id: before, the id itself, after.
  auto at = blocks_.begin();
  while (&*at != block) ++at;
  // The contents are moved out first because this element is reused for the first part, while the
  // texts and firstId are still needed to build the parts.
  Block whole = std::move(*block);
  // For a run of five from id 10 and id 12, before and after are both 2. The parts are 10 to 11,
  // 12, and 13 to 14.
  size_t before = id - whole.firstId;
  size_t after = whole.count - before - 1;
  bool strings = IsStringBlock(whole.type);
  std::vector<Block> parts;
  if (before != 0)
    parts.push_back(strings ? StringsBlock(whole.firstId, whole.texts, 0, before, fontId)
                            : SkipBlock(whole.firstId, static_cast<unsigned>(before)));
  parts.push_back(StringBlock(id, text, strings ? fontId : -1));
  if (after != 0)
    parts.push_back(strings
                        ? StringsBlock(static_cast<EFI_STRING_ID>(id + 1), whole.texts, before + 1, whole.count, fontId)
                        : SkipBlock(static_cast<EFI_STRING_ID>(id + 1), static_cast<unsigned>(after)));
  *at = std::move(parts[0]);
  // The slots of the later parts still point at the reused element until the loop below reindexes
  // them.
  Reindex(&*at);
  auto next = std::next(at);
  // Each part goes in front of the same next element, so the parts stay in id order. Bytes()
  // writes blocks in list order, and a reader of the package counts its ids from that order.
  for (size_t i = 1; i < parts.size(); ++i) {
    auto inserted = blocks_.insert(next, std::move(parts[i]));
    Reindex(&*inserted);
  }
}

// Rebuilds the package only after a change and keeps the result. The reference stays the same
// object, but its contents change when Bytes() is called after a later Set.
const std::vector<uint8_t>& StringPackage::Bytes() const {
  if (!dirty_) return bytes_;
  bytes_ = header_;
  for (const Block& block : blocks_) bytes_.insert(bytes_.end(), block.raw.begin(), block.raw.end());
  // Parse does not store the end block, so it is added here. The header comes last because it
  // needs the final length.
  bytes_.push_back(EFI_HII_SIBT_END);
  SetHiiPackageHeader(bytes_.data(), static_cast<UINT32>(bytes_.size()), EFI_HII_PACKAGE_STRINGS);
  dirty_ = false;
  return bytes_;
}

// ---- the protocol -----------------------------------------------------------------------------------

namespace {

// Settings that change how the protocol answers: statuses to return for given strings, and what
// GetString does when asked for a size with no buffer.
struct StringState {
  std::map<std::pair<std::string, EFI_STRING_ID>, EFI_STATUS> refusals;
  SizeQuery sizeQuery = SizeQuery::BufferTooSmall;
};

// Built on first use, so it does not depend on the order in which static objects are initialised.
StringState& State() {
  static StringState state;
  return state;
}

// Compares without regard to ASCII case and independently of the locale. The whole tag has to
// match: "en-us" equals "en-US", but "en" does not.
bool SameLanguage(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// When two packages have the same language, the first in list order wins. GetLanguages relies on
// this to name a language once.
StringPackage* FindLanguage(PackageList& list, const char* language) {
  for (auto& package : list.packages)
    if (package->strings && SameLanguage(package->strings->Language(), language)) return package->strings.get();
  return nullptr;
}

// Looks over all languages, because one id names the same string in each of them.
EFI_STRING_ID HighestId(const PackageList& list) {
  EFI_STRING_ID highest = 0;
  for (auto& package : list.packages)
    if (package->strings && package->strings->HighestId() > highest) highest = package->strings->HighestId();
  return highest;
}

bool HeldElsewhere(const PackageList& list, EFI_STRING_ID id) {
  for (auto& package : list.packages)
    if (package->strings && package->strings->Find(id) != nullptr) return true;
  return false;
}

// Copies a NUL-terminated ASCII text out with the size handshake.
EFI_STATUS ReturnAscii(const std::string& text, CHAR8* buffer, UINTN* size) {
  UINTN needed = text.size() + 1;
  if (*size < needed) {
    *size = needed;
    // The needed size includes the NUL and is at least 1. Callers let a null buffer through only
    // with a size of 0, so that case always ends here and never reaches the copy.
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, text.c_str(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

// Fails in order: an unknown list is not found, a missing language is an invalid language, and a
// missing id depends on the other packages. The text returned still belongs to the package.
EFI_STATUS LookUp(EFI_HII_HANDLE handle, const char* language, EFI_STRING_ID id, const std::u16string** text) {
  PackageList* list = FindList(handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  StringPackage* package = FindLanguage(*list, language);
  if (package == nullptr) return EFI_INVALID_LANGUAGE;
  *text = package->Find(id);
  if (*text != nullptr) return EFI_SUCCESS;
  // An id that has text in another language is reported as a language problem, and one without
  // text anywhere as not found.
  return HeldElsewhere(*list, id) ? EFI_INVALID_LANGUAGE : EFI_NOT_FOUND;
}

std::u16string Text(const CHAR16* string) {
  std::u16string text;
  for (; *string != 0; ++string) text.push_back(*string);
  return text;
}

// Gives the new string the id after the highest one in any language, so it cannot collide with a
// string the other packages already have. If the highest is 7, the string gets id 8, and a package
// just added for its language gets a skip over ids 1 to 7.
EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_STRING_ID* StringId,
                            const CHAR8* Language, const CHAR16* LanguageName, const CHAR16* String,
                            const EFI_FONT_INFO* StringFontInfo) {
  ServiceEntry entry("HiiString.NewString", kActs);
  if (StringId == nullptr || Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  internal::PackageList* list = FindList(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;
  EFI_STRING_ID highest = HighestId(*list);
  // Adding one to 0xFFFF would wrap to 0, which is not a valid id.
  if (highest == 0xFFFF) return EFI_OUT_OF_RESOURCES;
  EFI_STRING_ID id = static_cast<EFI_STRING_ID>(highest + 1);
  // Asked before a package is added, so a refused call leaves the list unchanged.
  EFI_STATUS refused = StatusOfRefusal(Language, id);
  if (EFI_ERROR(refused)) return refused;
  StringPackage* package = FindLanguage(*list, Language);
  if (package == nullptr) package = AddStringPackage(*list, Language);
  package->Set(id, Text(String));
  *StringId = id;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language, EFI_HII_HANDLE PackageList,
                            EFI_STRING_ID StringId, CHAR16* String, UINTN* StringSize, EFI_FONT_INFO** StringFontInfo) {
  ServiceEntry entry("HiiString.GetString", Query(Language, PackageList, StringId));
  if (Language == nullptr || StringSize == nullptr) return EFI_INVALID_PARAMETER;
  // A null buffer is accepted only as a question for the size, with a size of 0. The size query
  // mode can turn that into an invalid parameter as well.
  if (String == nullptr && (*StringSize != 0 || State().sizeQuery == SizeQuery::InvalidParameter))
    return EFI_INVALID_PARAMETER;
  const std::u16string* text = nullptr;
  EFI_STATUS status = LookUp(PackageList, Language, StringId, &text);
  if (EFI_ERROR(status)) return status;
  // The size is in bytes and includes the NUL: "abc" needs 8. It is at least 2, so a null String
  // with a size of 0 always takes the branch below.
  UINTN needed = (text->size() + 1) * sizeof(CHAR16);
  if (*StringSize < needed) {
    *StringSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(String, text->c_str(), needed);
  *StringSize = needed;
  if (StringFontInfo != nullptr) {
    // Every string is shown in the system font.
    auto* info = static_cast<EFI_FONT_INFO*>(AllocatePool(sizeof(EFI_FONT_INFO)));
    // A failed allocation does not fail the call: the text is already copied, and the caller gets
    // a null font info.
    if (info != nullptr) {
      info->FontStyle = EFI_HII_FONT_STYLE_NORMAL;
      info->FontSize = kGlyphRows;
      info->FontName[0] = 0;
    }
    *StringFontInfo = info;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                            const CHAR8* Language, const CHAR16* String, const EFI_FONT_INFO* StringFontInfo) {
  ServiceEntry entry("HiiString.SetString", kActs);
  if (Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  internal::PackageList* list = FindList(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;
  // The limit is the highest id in the whole list, not in this language. A language can therefore
  // get its text for an id that so far exists only in another one.
  if (StringId == 0 || StringId > HighestId(*list)) return EFI_NOT_FOUND;
  StringPackage* package = FindLanguage(*list, Language);
  if (package == nullptr) return EFI_NOT_FOUND;
  EFI_STATUS refused = StatusOfRefusal(Language, StringId);
  if (EFI_ERROR(refused)) return refused;
  package->Set(StringId, Text(String));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, CHAR8* Languages,
                               UINTN* LanguagesSize) {
  ServiceEntry entry("HiiString.GetLanguages", Query(PackageList));
  if (LanguagesSize == nullptr || (Languages == nullptr && *LanguagesSize != 0)) return EFI_INVALID_PARAMETER;
  internal::PackageList* list = FindList(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;
  std::string text;
  for (auto& package : list->packages) {
    if (!package->strings) continue;
    // Leaves out a later package whose language an earlier one already has, since look-ups would
    // not reach it.
    if (FindLanguage(*list, package->strings->Language().c_str()) != package->strings.get()) continue;
    if (!text.empty()) text += ';';
    text += package->strings->Language();
  }
  return ReturnAscii(text, Languages, LanguagesSize);
}

EFI_STATUS EFIAPI GetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                        const CHAR8* PrimaryLanguage, CHAR8* SecondaryLanguages,
                                        UINTN* SecondaryLanguagesSize) {
  ServiceEntry entry("HiiString.GetSecondaryLanguages", Query(PackageList, PrimaryLanguage));
  if (PrimaryLanguage == nullptr || SecondaryLanguagesSize == nullptr ||
      (SecondaryLanguages == nullptr && *SecondaryLanguagesSize != 0))
    return EFI_INVALID_PARAMETER;
  internal::PackageList* list = FindList(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;
  StringPackage* package = FindLanguage(*list, PrimaryLanguage);
  if (package == nullptr) return EFI_INVALID_LANGUAGE;
  // A package with no secondary languages succeeds with an empty string, which still needs one
  // byte.
  return ReturnAscii(package->SecondaryLanguages(), SecondaryLanguages, SecondaryLanguagesSize);
}

}  // namespace

// Scans all entries instead of using the map's find, because the keys are ordered with regard to
// case while languages are matched without it.
EFI_STATUS StatusOfRefusal(const std::string& language, EFI_STRING_ID id) {
  for (auto& [key, status] : State().refusals)
    if (key.second == id && SameLanguage(key.first, language.c_str())) return status;
  return EFI_SUCCESS;
}

// Copies the text, so the caller's string stays valid when the package changes later. On an error
// it is left untouched.
EFI_STATUS ReadString(EFI_HII_HANDLE handle, const char* language, EFI_STRING_ID id, std::u16string* text) {
  const std::u16string* found = nullptr;
  EFI_STATUS status = LookUp(handle, language, id, &found);
  if (!EFI_ERROR(status)) *text = *found;
  return status;
}

void InstallStrings(EFI_HII_STRING_PROTOCOL* protocol) {
  protocol->NewString = NewString;
  protocol->GetString = GetString;
  protocol->SetString = SetString;
  protocol->GetLanguages = GetLanguages;
  protocol->GetSecondaryLanguages = GetSecondaryLanguages;
}

// Puts back the size query mode too, unlike ClearStringFaults, which only empties the refusals.
void ResetStrings() { State() = StringState(); }

}  // namespace internal

// A second call for the same language and id replaces the status. Only an error status has an
// effect, because callers go on when the answer is not an error.
void RefuseString(const std::string& language, EFI_STRING_ID id, EFI_STATUS status) {
  internal::State().refusals[{language, id}] = status;
}
void ClearStringFaults() { internal::State().refusals.clear(); }
void SetSizeQueryMode(SizeQuery mode) { internal::State().sizeQuery = mode; }

}  // namespace hosted::hii
