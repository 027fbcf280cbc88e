// Scripted images for the simulator: a PE32+ image whose ".fwsim" section holds the lines that say
// what the image does when started (the format is in docs/scripted-images.md).
//
//   tools::Bytes loader = tools::BuildScriptedImage("print \"Demo OS\"\nboot-os\n");
#pragma once

#include <string>

#include "tools/lib/Bytes.h"

namespace tools {

constexpr uint16_t kSubsystemApplication = 10;
constexpr uint16_t kSubsystemBootServiceDriver = 11;

Bytes BuildScriptedImage(const std::string& script, uint16_t subsystem = kSubsystemApplication);

}  // namespace tools
