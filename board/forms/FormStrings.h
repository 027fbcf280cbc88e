// String table of a board formset in the board's nine languages, written as one STRINGS package
// per language.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "tools/lib/Bytes.h"
#include "uefi/HiiPackages.h"

namespace board::forms {

// en-US fr-FR de-DE es-ES it-IT pt-BR ru-RU zh-Hans ja-JP, in this order.
inline constexpr const char* kLanguages[] = {"en-US", "fr-FR", "de-DE",   "es-ES", "it-IT",
                                             "pt-BR", "ru-RU", "zh-Hans", "ja-JP"};
constexpr size_t kLanguageCount = std::size(kLanguages);
using Texts = std::array<std::u16string, kLanguageCount>;

class FormStrings {
 public:
  // Ids from `firstFree` on are handed out by Add; id 1 names the language.
  explicit FormStrings(EFI_STRING_ID firstFree = 0x100);

  // A translated text under the next free id.
  EFI_STRING_ID Add(const Texts& texts);
  // A translated text under a fixed id (the ids other parts of the firmware look for).
  EFI_STRING_ID At(EFI_STRING_ID id, const Texts& texts);
  // A text that stays the same in every language (help texts, numbers, names).
  EFI_STRING_ID Same(std::u16string text);

  const std::map<EFI_STRING_ID, Texts>& All() const { return texts_; }
  // One STRINGS package per language.
  std::vector<tools::Bytes> Packages() const;

 private:
  EFI_STRING_ID next_;
  std::map<EFI_STRING_ID, Texts> texts_;
};

}  // namespace board::forms
