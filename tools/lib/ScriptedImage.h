// The board's boot loaders: scripted images (tools/lib/ScriptedImageBuilder.h) whose script is
// checked first. Each is a small PE32+ EFI application whose section ".fwsim" holds lines of text,
// one behaviour each ("boot-os", "fail EFI_LOAD_ERROR"; docs/scripted-images.md has the format).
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
