/*
 * Checks a boot script's size and characters, ends its last line, and has BuildScriptedImage wrap
 * it in an image.
 */
#include "tools/lib/ScriptedImage.h"

#include <algorithm>
#include <stdexcept>

#include "tools/lib/ScriptedImageBuilder.h"

namespace tools {

Bytes ScriptedImageFile(std::string_view script) {
  // One byte stays free for the line end added below: 65535 bytes without one grow to exactly
  // 65536.
  if (script.empty() || script == "\n" || script.size() > kScriptedImageMaxScript - 1)
    throw std::invalid_argument("a scripted image's script has 1 to 65535 bytes");
  if (!std::all_of(script.begin(), script.end(), [](char c) {
        unsigned char b = static_cast<unsigned char>(c);
        return b == '\n' || (b >= 0x20 && b != 0x7F);
      }))
    throw std::invalid_argument("a scripted image's script has no control characters but its line ends");
  std::string lines(script);
  if (lines.back() != '\n') lines.push_back('\n');
  return BuildScriptedImage(lines);
}

}  // namespace tools
