#include "tools/lib/ScriptedImage.h"

#include <algorithm>
#include <stdexcept>

#include "tools/lib/PeBuilder.h"

namespace tools {
namespace {

constexpr uint32_t kInitialisedReadable = 0x40000040;

}  // namespace

Bytes BuildScriptedImage(std::string_view line) {
  if (line.empty() || line.size() > kScriptedImageMaxLine)
    throw std::invalid_argument("a scripted image's line has 1 to 1024 characters");
  if (!std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
    throw std::invalid_argument("a scripted image's line is printable ASCII");
  PeImage image;
  image.subsystem = 10;  // EFI application
  // mov rax, EFI_UNSUPPORTED; ret
  image.sections.push_back({".text", Bytes{0x48, 0xB8, 0x03, 0, 0, 0, 0, 0, 0, 0x80, 0xC3}});
  Bytes marker(line.begin(), line.end());
  marker.push_back('\n');
  image.sections.push_back({kScriptedImageSection, marker, kInitialisedReadable});
  return BuildPeImage(image);
}

}  // namespace tools
