// The driver's own variable table (engine/model/setupdata/Variables.txt) in place of the setup data, with
// no pages: for tests of the value cache and the defaults over the variables the driver knows by
// index, on a boot started through DriverBoot.h.
#pragma once

#include <string>

#include "tools/lib/SetupDataBuilder.h"

namespace driverboot {

// The description of Variables.txt, with a built-in formset GUID of the test's own.
tools::SetupDataDescription DriverVariableTableDescription();

// Places that setup data and parses its header; false (with a test failure) when it fails.
bool PlaceDriverVariableTable();

// The index of the first variable of that name in the current table; ~0u when none has it.
unsigned VariableIndexOf(const std::u16string& name);

}  // namespace driverboot
