/*
 * Builds package lists from a forms package and string packages and checks their layout: 16 bytes
 * of GUID, a 32-bit total length, the packages, then a 4-byte END package. One test walks a list
 * by the lengths in the package headers, and another covers a list with no packages. The last
 * shows that Add refuses a package whose length field disagrees with its bytes, while AddRaw takes
 * the same bytes as they are.
 */
#include "tools/lib/PackageListBuilder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tools/lib/IfrBuilder.h"
#include "tools/lib/StringPackageBuilder.h"

namespace {

using tools::Bytes;

const EFI_GUID kList = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

TEST(PackageListBuilder, HeaderPackagesAndEnd) {
  tools::IfrBuilder ifr;
  ifr.FormSet(kList, 1, 2).End();
  const Bytes forms = ifr.FormsPackage();
  const Bytes en = tools::StringPackageBuilder("en-US").Set(1, u"Main").Package();
  const Bytes fr = tools::StringPackageBuilder("fr-FR").Set(1, u"Principal").Package();
  const Bytes list = tools::PackageListBuilder(kList).Add(forms).Add(en).Add(fr).Build();

  ASSERT_EQ(list.size(), 20 + forms.size() + en.size() + fr.size() + 4);
  EXPECT_EQ(Bytes(list.begin(), list.begin() + 16), tools::GuidBytes(kList));
  EXPECT_EQ(tools::ReadU32(list, 16), list.size());
  EXPECT_EQ(Bytes(list.begin() + 20, list.begin() + 20 + forms.size()), forms);
  // Walking by package lengths lands on the END package, which closes the list.
  size_t at = 20;
  int packages = 0;
  while (HiiPackageType(&list[at]) != EFI_HII_PACKAGE_END) {
    at += HiiPackageLength(&list[at]);
    ++packages;
  }
  EXPECT_EQ(packages, 3);
  EXPECT_EQ(HiiPackageLength(&list[at]), 4u);
  EXPECT_EQ(at + 4, list.size());
}

TEST(PackageListBuilder, EmptyListIsHeaderAndEnd) {
  const Bytes list = tools::PackageListBuilder(kList).Build();
  EXPECT_EQ(list.size(), 24u);
  EXPECT_EQ(tools::ReadU32(list, 16), 24u);
  EXPECT_EQ(Bytes(list.begin() + 20, list.end()), tools::EndPackage());
}

TEST(PackageListBuilder, RefusesPackageWithWrongLength) {
  Bytes bad = tools::EndPackage();
  // The header still says 4 while the package now has 5 bytes.
  bad.push_back(0);
  EXPECT_THROW(tools::PackageListBuilder(kList).Add(bad), std::invalid_argument);
  // Two bytes are too few for even the 4-byte package header.
  EXPECT_THROW(tools::PackageListBuilder(kList).Add({1, 2}), std::invalid_argument);
  const Bytes list = tools::PackageListBuilder(kList).AddRaw(bad).Build();
  // The total counts the bytes really added, 5, and not the 4 that the package's own header
  // claims.
  EXPECT_EQ(tools::ReadU32(list, 16), 20u + 5 + 4);
}

}  // namespace
