#include "tools/lib/ScriptedImageBuilder.h"

#include "tools/lib/PeBuilder.h"

namespace tools {

Bytes BuildScriptedImage(const std::string& script, uint16_t subsystem) {
  PeImage image;
  image.subsystem = subsystem;
  // mov rax, EFI_UNSUPPORTED; ret: real firmware starting the image comes to no harm; in the
  // simulator the script says what it does.
  image.sections.push_back({".text", Bytes{0x48, 0xB8, 0x03, 0, 0, 0, 0, 0, 0, 0x80, 0xC3}});
  image.sections.push_back({".fwsim", Bytes(script.begin(), script.end()), 0x40000040});
  return BuildPeImage(image);
}

}  // namespace tools
