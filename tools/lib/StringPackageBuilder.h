// STRINGS package of one language: strings by id, gaps as SKIP blocks, an END block.
//
//   tools::StringPackageBuilder en("en-US");
//   en.LanguageName(1).Set(1, u"English").Set(2, u"Main").Set(10, u"Boot");
//   tools::Bytes package = en.Package();
#pragma once

#include <map>
#include <string>

#include "tools/lib/Bytes.h"
#include "uefi/HiiPackages.h"

namespace tools {

class StringPackageBuilder {
 public:
  // How consecutive ids are written: one STRINGS_UCS2 block per run, or a STRING_UCS2 per string.
  enum class Runs { Grouped, Single };

  explicit StringPackageBuilder(std::string language);

  // Id 0 is not a string id; setting an id again replaces its text.
  StringPackageBuilder& Set(EFI_STRING_ID id, std::u16string text);
  // The id of the string that names the language in the language itself.
  StringPackageBuilder& LanguageName(EFI_STRING_ID id);

  const std::string& Language() const { return language_; }
  const std::map<EFI_STRING_ID, std::u16string>& Strings() const { return strings_; }

  Bytes Package(Runs runs = Runs::Grouped) const;

 private:
  std::string language_;
  EFI_STRING_ID languageName_ = 0;
  std::map<EFI_STRING_ID, std::u16string> strings_;
};

}  // namespace tools
