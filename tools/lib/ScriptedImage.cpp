#include "tools/lib/ScriptedImage.h"

#include <algorithm>
#include <stdexcept>

#include "tools/lib/PeBuilder.h"

namespace tools {
namespace {

constexpr uint32_t kInitialisedReadable = 0x40000040;

}  // namespace

Bytes ScriptedImageFile(std::string_view script) {
  if (script.empty() || script == "\n" || script.size() > kScriptedImageMaxScript - 1)
    throw std::invalid_argument("a scripted image's script has 1 to 65535 bytes");
  if (!std::all_of(script.begin(), script.end(), [](char c) {
        unsigned char b = static_cast<unsigned char>(c);
        return b == '\n' || (b >= 0x20 && b != 0x7F);
      }))
    throw std::invalid_argument("a scripted image's script has no control characters but its line ends");
  PeImage image;
  image.subsystem = 10;  // EFI application
  // mov rax, EFI_UNSUPPORTED; ret
  image.sections.push_back({".text", Bytes{0x48, 0xB8, 0x03, 0, 0, 0, 0, 0, 0, 0x80, 0xC3}});
  Bytes marker(script.begin(), script.end());
  if (marker.back() != '\n') marker.push_back('\n');
  image.sections.push_back({kScriptedImageSection, marker, kInitialisedReadable});
  return BuildPeImage(image);
}

}  // namespace tools
