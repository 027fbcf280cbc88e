/*
 * Keeps the packages in call order and joins them only in Build, which appends the END package
 * itself, so a caller adds none.
 */
#include "tools/lib/PackageListBuilder.h"

#include <stdexcept>

namespace tools {

PackageListBuilder& PackageListBuilder::Add(Bytes package) {
  if (package.size() < sizeof(EFI_HII_PACKAGE_HEADER) || HiiPackageLength(package.data()) != package.size())
    throw std::invalid_argument("package list: package length does not match its header");
  packages_.push_back(std::move(package));
  return *this;
}

PackageListBuilder& PackageListBuilder::AddRaw(Bytes bytes) {
  packages_.push_back(std::move(bytes));
  return *this;
}

Bytes EndPackage() {
  Bytes end(sizeof(EFI_HII_PACKAGE_HEADER));
  SetHiiPackageHeader(end.data(), sizeof(EFI_HII_PACKAGE_HEADER), EFI_HII_PACKAGE_END);
  return end;
}

Bytes PackageListBuilder::Build() const {
  Bytes out;
  PutGuid(out, guid_);
  // The length counts the header and the END package too, so a zero holds its place until
  // everything is written.
  PutU32(out, 0);
  for (const Bytes& p : packages_) PutBytes(out, p);
  PutBytes(out, EndPackage());
  PatchU32(out, offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), static_cast<uint32_t>(out.size()));
  return out;
}

}  // namespace tools
