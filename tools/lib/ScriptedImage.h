// Scripted images: the boot loaders of the simulated machine. Each is a small PE32+ EFI
// application whose section ".fwsim" holds lines of text, one behaviour each, saying what the image
// does when the simulator starts it ("boot-os", "fail EFI_LOAD_ERROR"; docs/scripted-images.md has
// the format). Its code is a real entry point that returns EFI_UNSUPPORTED, so that real firmware
// starting one comes to no harm.
#pragma once

#include <string_view>

#include "tools/lib/Bytes.h"

namespace tools {

inline constexpr char kScriptedImageSection[] = ".fwsim";
constexpr size_t kScriptedImageMaxScript = 64 * 1024;

// The image for a script: lines separated by '\n' (a last one is added when missing), 1 to
// kScriptedImageMaxScript bytes, no NUL or other control character; anything else throws
// std::invalid_argument.
Bytes ScriptedImageFile(std::string_view script);

}  // namespace tools
