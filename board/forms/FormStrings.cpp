/*
 * Collects texts under string ids and turns them into one package per language. Add, Same and the
 * constructor all store through At, which refuses a repeated id, so an id names one text for good.
 * Packages reads the finished table and should run last.
 */
#include "board/forms/FormStrings.h"

#include <stdexcept>

#include "tools/lib/StringPackageBuilder.h"

namespace board::forms {
namespace {

const Texts kLanguageNames = {u"English",   u"Français", u"Deutsch",  u"Español", u"Italiano",
                              u"Português", u"Русский",  u"简体中文", u"日本語"};

}  // namespace

FormStrings::FormStrings(EFI_STRING_ID firstFree) : next_(firstFree) { At(1, kLanguageNames); }

EFI_STRING_ID FormStrings::Add(const Texts& texts) {
  while (texts_.count(next_)) ++next_;
  return At(next_++, texts);
}

EFI_STRING_ID FormStrings::At(EFI_STRING_ID id, const Texts& texts) {
  if (id == 0 || texts_.count(id)) throw std::logic_error("string id given twice");
  // Texts that are blank in every language pass, because the check only applies when the first
  // entry has content.
  for (const std::u16string& text : texts)
    if (text.empty() && !texts[0].empty()) throw std::logic_error("a language lacks its text");
  texts_[id] = texts;
  return id;
}

EFI_STRING_ID FormStrings::Same(std::u16string text) {
  Texts texts;
  texts.fill(text);
  return Add(texts);
}

std::vector<tools::Bytes> FormStrings::Packages() const {
  std::vector<tools::Bytes> packages;
  for (size_t lang = 0; lang < kLanguageCount; ++lang) {
    tools::StringPackageBuilder builder(kLanguages[lang]);
    builder.LanguageName(1);
    for (const auto& [id, texts] : texts_) builder.Set(id, texts[lang]);
    packages.push_back(builder.Package());
  }
  return packages;
}

}  // namespace board::forms
