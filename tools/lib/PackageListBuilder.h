// HII package list: list header (GUID, total length), the packages, the END package.
//
//   tools::Bytes list = tools::PackageListBuilder(kFormSetGuid)
//                           .Add(ifr.FormsPackage()).Add(en.Package()).Add(fr.Package()).Build();
#pragma once

#include <vector>

#include "tools/lib/Bytes.h"
#include "uefi/HiiPackages.h"

namespace tools {

class PackageListBuilder {
 public:
  explicit PackageListBuilder(const EFI_GUID& guid) : guid_(guid) {}

  // Refuses a package whose header length is not its size.
  PackageListBuilder& Add(Bytes package);
  // Any bytes, unchecked, for broken lists.
  PackageListBuilder& AddRaw(Bytes bytes);

  Bytes Build() const;

 private:
  EFI_GUID guid_;
  std::vector<Bytes> packages_;
};

// The END package alone.
Bytes EndPackage();

}  // namespace tools
