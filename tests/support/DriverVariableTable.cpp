/*
 * Reads a text description from the source tree, builds setup data from it, places that as the
 * loaded section and has the driver parse its header. Only after that does the lookup by name see
 * these variables.
 */
#include "tests/support/DriverVariableTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"
#include "tests/support/DriverBoot.h"

namespace driverboot {

tools::SetupDataDescription DriverVariableTableDescription() {
  std::ifstream in(FWSETUP_SOURCE_DIR "/engine/model/setupdata/Variables.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tools::SetupDataDescription description;
  std::string error;
  // A fatal ASSERT cannot be used in a function that returns a value, so a parse error is recorded
  // as a test failure and the description is still returned.
  EXPECT_TRUE(tools::ParseSetupDataDescription(text, &description, &error)) << error;
  description.formsetGuid = {0x6A1D0E52, 0x33B7, 0x4C09, {0x9E, 0x41, 0x0B, 0x5C, 0x72, 0x18, 0xD4, 0x63}};
  description.formsets.push_back({.guid = description.formsetGuid});
  return description;
}

bool PlaceDriverVariableTable() {
  if (PlaceSetupData(tools::BuildSetupData(DriverVariableTableDescription())) == nullptr) {
    ADD_FAILURE() << "the setup data could not be placed";
    return false;
  }
  EFI_STATUS status = ParseSetupDataHeader();
  EXPECT_EQ(status, EFI_SUCCESS);
  return status == EFI_SUCCESS;
}

unsigned VariableIndexOf(const std::u16string& name) {
  for (UINT32 i = 0; i < GetVariableCount(); i++)
    if (std::u16string(GetVariableRecord(i)->Name) == name) return i;
  return ~0u;
}

}  // namespace driverboot
