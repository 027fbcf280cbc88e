// The platform's HII: database, strings and the console font, on one handle.
//
// String ids across languages: the ids belong to the package list, not to a language. NewString
// takes the id one past the highest id of any string package of the list and stores the text in
// the given language only (a package for that language is made when the list has none). In the
// other languages the id is reserved without a text: GetString there answers
// EFI_INVALID_LANGUAGE (the string exists, but not in that language), and SetString there gives
// it its text. An id that no language holds, or one past the list's highest id, is EFI_NOT_FOUND.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "uefi/HiiPackages.h"
#include "uefi/Protocol/HiiDatabase.h"
#include "uefi/Protocol/HiiFont.h"
#include "uefi/Protocol/HiiString.h"

namespace hosted::hii {

// Forgets the previous boot's database, loads the console font (once per process) and installs
// HII Database, HII String and HII Font on a new handle.
void Install(EFI_BOOT_SERVICES* bs);
void Reset();
EFI_HANDLE ProtocolHandle();
const EFI_HII_DATABASE_PROTOCOL* Database();
const EFI_HII_STRING_PROTOCOL* Strings();
const EFI_HII_FONT_PROTOCOL* Font();

// ---- test controls -----------------------------------------------------------------------------
// NewString and SetString in this language refuse this id with the status.
void RefuseString(const std::string& language, EFI_STRING_ID id, EFI_STATUS status = EFI_OUT_OF_RESOURCES);
void ClearStringFaults();
// How GetString answers a size query (null buffer, size 0).
enum class SizeQuery { BufferTooSmall, InvalidParameter };
void SetSizeQueryMode(SizeQuery mode);

// ---- console font ------------------------------------------------------------------------------
// The binary the build makes from unifont (tools/MakeConsoleFont.py): "FWCFONT1", u32 glyph count,
// u32 rows (19), then per glyph u16 code and u8 width (8 or 16) and a zero byte in code order, then
// the bitmaps in the same order, rows top down, width / 8 bytes per row, most significant bit left.
constexpr unsigned kGlyphRows = 19;
constexpr unsigned kGlyphBaseline = 15;  // rows above the baseline
bool LoadConsoleFont(const std::string& path);
bool ConsoleFontLoaded();
// Width 0: no glyph. Bits: kGlyphRows rows of width / 8 bytes.
struct Glyph {
  unsigned width = 0;
  const uint8_t* bits = nullptr;
};
Glyph FindGlyph(CHAR16 code);

// ---- between the protocol files ------------------------------------------------------------------
namespace internal {

void* AllocatePool(size_t size);
EFI_STATUS StatusOfRefusal(const std::string& language, EFI_STRING_ID id);
// GetString's look-up without the size handshake.
EFI_STATUS ReadString(EFI_HII_HANDLE handle, const char* language, EFI_STRING_ID id, std::u16string* text);

// A string package, indexed once when it arrives and kept in step by every change; Bytes() gives
// the original bytes until a change and the rebuilt package afterwards.
class StringPackage {
 public:
  // False for a package whose header or blocks run past its end.
  bool Parse(const uint8_t* package, size_t size);
  // A new, empty package for a language.
  void Create(const std::string& language);

  const std::string& Language() const { return primary_; }
  // The languages after the primary one, ';'-separated.
  std::string SecondaryLanguages() const;
  EFI_STRING_ID HighestId() const { return static_cast<EFI_STRING_ID>(slots_.size()); }
  // Null when the id has no text here.
  const std::u16string* Find(EFI_STRING_ID id) const;
  // Gives an id of 1 .. 0xFFFF its text, splitting skips and runs as needed.
  void Set(EFI_STRING_ID id, const std::u16string& text);
  const std::vector<uint8_t>& Bytes() const;

 private:
  struct Block {
    std::vector<uint8_t> raw;           // the block as stored, type byte first
    std::vector<std::u16string> texts;  // string blocks: one text per id
    UINT8 type = 0;
    EFI_STRING_ID firstId = 0;
    EFI_STRING_ID count = 0;  // ids it covers
  };
  struct Slot {
    Block* block = nullptr;
    EFI_STRING_ID duplicateOf = 0;  // a DUPLICATE block's target
  };
  void AppendBlock(Block block);
  void Reindex(Block* block);
  static Block StringBlock(EFI_STRING_ID id, const std::u16string& text, int fontId);
  static Block SkipBlock(EFI_STRING_ID firstId, unsigned count);
  static Block StringsBlock(EFI_STRING_ID firstId, const std::vector<std::u16string>& texts, size_t from, size_t to,
                            int fontId);

  std::vector<uint8_t> header_;  // the bytes before the first block
  std::string primary_;
  std::string languages_;
  std::list<Block> blocks_;
  std::vector<Slot> slots_;  // by id - 1
  bool hasDuplicates_ = false;
  mutable std::vector<uint8_t> bytes_;
  mutable bool dirty_ = false;
};

struct Package {
  UINT8 type = 0;
  std::vector<uint8_t> bytes;              // every package but strings
  std::unique_ptr<StringPackage> strings;  // string packages
  const std::vector<uint8_t>& Bytes() const { return strings ? strings->Bytes() : bytes; }
};

struct PackageList {
  EFI_GUID guid{};
  EFI_HII_HANDLE handle = nullptr;
  EFI_HANDLE driver = nullptr;
  std::vector<std::shared_ptr<Package>> packages;
};

PackageList* FindList(EFI_HII_HANDLE handle);
// Adds a string package to a list (NewString in a language the list lacks).
StringPackage* AddStringPackage(PackageList& list, const std::string& language);

void InstallStrings(EFI_HII_STRING_PROTOCOL* protocol);
void InstallFont(EFI_HII_FONT_PROTOCOL* protocol);
void ResetStrings();

}  // namespace internal
}  // namespace hosted::hii
