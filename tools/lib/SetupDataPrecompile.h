// The precompiled pages of the setup data: the engine's own form parser runs over a form package
// inside the hosted platform, and its pages and controls become setup-data pages whose IFR
// pointers are stored as package offsets, with the package's length recorded for the formset.
//
//   tools::SetupDataDescription d = ...;            // the variables of the variable table
//   std::string error;
//   tools::PrecompileFormPackage(board::forms::BuildSetupFormsPackage(), &d, &error);
//
// Page 0 gets one REF control per top-level page, whose question op is that page's REF op in the
// engine's generated root formset (offset 27 + 15 x its position). A condition op is stored as its
// signed distance from the question op (from the package without one); package offset 0 is none.
#pragma once

#include <string>

#include "tools/lib/Bytes.h"
#include "tools/lib/SetupDataBuilder.h"

namespace tools {

// Replaces the description's pages with those of the parsed package, takes over the variable
// records the parse bound or added, and adds the package's formset entries with its length.
// Starts (and stops) the hosted platform when none is running. False with a message on failure.
bool PrecompileFormPackage(const Bytes& formsPackage, SetupDataDescription* description, std::string* error);

}  // namespace tools
