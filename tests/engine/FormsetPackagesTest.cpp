/*
 * Looks up the title and help string ids of a formset through hand-built IFR form packages.
 * FormSetOp and kGuidOp supply single ops, FormPackage joins them behind a header, and the test
 * stores the result in the driver's entry list, which GetFormsetTitleAndHelp searches by HII
 * handle. List and packages are pool copies, because the teardown frees them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/BaseLib.h"
#include "engine/model/FormsetPackages.h"
#include "tests/support/DriverBoot.h"

namespace {

using Bytes = std::vector<UINT8>;

// A form package of the given ops; the header length covers them unless told otherwise.
Bytes FormPackage(std::initializer_list<Bytes> ops, int lengthAdjust = 0) {
  // Room for the 4-byte package header, filled in once the total is known. With lengthAdjust -24,
  // the 48 bytes of header, GUID op and formset op are declared as 24, so the formset op starts
  // just where the package ends.
  Bytes package(4, 0);
  for (const Bytes& op : ops) package.insert(package.end(), op.begin(), op.end());
  SetHiiPackageHeader(package.data(), static_cast<UINT32>(static_cast<int>(package.size()) + lengthAdjust),
                      EFI_HII_PACKAGE_FORMS);
  return package;
}

Bytes FormSetOp(UINT16 title, UINT16 help, UINT8 length = 24) {
  Bytes op(length, 0);
  op[0] = EFI_IFR_FORM_SET_OP;
  // The low seven bits are the op length, the top bit opens a scope: 24 gives 0x98.
  op[1] = static_cast<UINT8>(0x80 | length);
  // The ids fill bytes 18 to 21, low byte first, so a 20-byte op has no room for them.
  if (length >= 22) {
    op[18] = static_cast<UINT8>(title);
    op[19] = static_cast<UINT8>(title >> 8);
    op[20] = static_cast<UINT8>(help);
    op[21] = static_cast<UINT8>(help >> 8);
  }
  return op;
}

const Bytes kGuidOp = {EFI_IFR_GUID_OP, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The entry list is the forms model's: pool memory in a boot, freed by the driver's teardown.
using FormsetPackages = driverboot::DriverTest;

TEST_F(FormsetPackages, TitleAndHelpOfTheHandlesPackage) {
  struct Case {
    const char* what;
    Bytes package;
    EFI_STATUS status;
    UINT16 title;
    UINT16 help;
  } cases[] = {
      {"first op", FormPackage({FormSetOp(0x1234, 0x5678)}), EFI_SUCCESS, 0x1234, 0x5678},
      {"after another op", FormPackage({kGuidOp, FormSetOp(7, 8)}), EFI_SUCCESS, 7, 8},
      {"no formset op", FormPackage({kGuidOp}), EFI_NOT_FOUND, 0, 0},
      {"formset op too short for its ids", FormPackage({FormSetOp(7, 8, 20)}), EFI_NOT_FOUND, 0, 0},
      {"op beyond the package length", FormPackage({kGuidOp, FormSetOp(7, 8)}, -24), EFI_NOT_FOUND, 0, 0},
      {"op of length 0 ends the walk", FormPackage({{0x5F, 0x00}, FormSetOp(7, 8)}), EFI_NOT_FOUND, 0, 0},
  };
  FormsetPackageEntries = driverboot::PoolCopy(std::vector<FormsetPackageEntry>(2));
  FormsetPackageCount = 2;
  FormsetPackageEntry* entries = FormsetPackageEntries;
  for (Case& c : cases) {
    // The first entry has another handle and no package, so the look-up has to go on to the
    // second.
    entries[0] = {};
    entries[0].HiiHandle = 0x100;
    entries[1].HiiHandle = 0x200;
    // Releases the package of the case before; the last one stays in the entry for the teardown.
    FreePoolAndClear(&entries[1].FormPackage);
    entries[1].FormPackage = driverboot::PoolCopy(c.package);
    UINT16 title = 0, help = 0;
    EXPECT_EQ(GetFormsetTitleAndHelp(reinterpret_cast<EFI_HII_HANDLE>(0x200), &title, &help), c.status) << c.what;
    EXPECT_EQ(title, c.title) << c.what;
    EXPECT_EQ(help, c.help) << c.what;
  }
  UINT16 title, help;
  EXPECT_EQ(GetFormsetTitleAndHelp(reinterpret_cast<EFI_HII_HANDLE>(0x300), &title, &help), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetFormsetTitleAndHelp(reinterpret_cast<EFI_HII_HANDLE>(0x100), &title, &help), EFI_NOT_FOUND)
      << "an entry without a package";
}

}  // namespace
