// Scripted images: the boot loaders of the simulated machine. Each is a small PE32+ EFI
// application whose section ".fwsim" holds one line of text naming what the image does when the
// simulator starts it ("boot-os", "fail EFI_LOAD_ERROR"; docs/scripted-images.md has the format).
// Its code is a real entry point that returns EFI_UNSUPPORTED, so that real firmware starting one
// comes to no harm.
#pragma once

#include <string_view>

#include "tools/lib/Bytes.h"

namespace tools {

inline constexpr char kScriptedImageSection[] = ".fwsim";
constexpr size_t kScriptedImageMaxLine = 1024;

// The image for one behaviour line: printable ASCII, 1 to kScriptedImageMaxLine characters;
// anything else throws std::invalid_argument.
Bytes BuildScriptedImage(std::string_view line);

}  // namespace tools
