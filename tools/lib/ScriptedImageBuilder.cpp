#include "tools/lib/ScriptedImageBuilder.h"

#include "tools/lib/PeBuilder.h"

namespace tools {

Bytes BuildScriptedImage(const std::string& script, uint16_t subsystem) {
  PeImage image;
  image.subsystem = subsystem;
  // A return instruction as the code, so that the image is a whole one; the script says what it does.
  image.sections.push_back({".text", Bytes{0x31, 0xC0, 0xC3}});
  image.sections.push_back({".fwsim", Bytes(script.begin(), script.end()), 0x40000040});
  return BuildPeImage(image);
}

}  // namespace tools
