// fwsetup-boardfv: lays out the demo board's firmware volume.
//
//   fwsetup-boardfv --setup-data FILE (--driver-strings FILE | --driver-image FILE)
//                   [--volume-name GUID] -o OUT
//
// The setup driver's file carries its PE32 image, its name and its setup data; resources are files
// of their own beside it: the POST screen's logos and the board drivers' images (drawn by
// tools/lib/BoardLogos), the interface fonts (tools/lib/BoardFonts) and the graphical setup's
// resources file and its images named by GUID (tools/lib/BoardResources), each one RAW section. With
// --driver-image the image is the linked driver, whose "HII" resource holds its package list.
// Otherwise it is a stand-in (the hosted driver is linked into the simulator) and the package list
// travels in a freeform section of its own. A volume that a machine loads beside the board's own needs a name of its own
// (--volume-name; the board's by default), since firmware takes a volume name only once.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "BoardProtocols.h"
#include "SetupDataLayout.h"
#include "board/BoardImage.h"
#include "tools/lib/BoardFonts.h"
#include "tools/lib/BoardLogos.h"
#include "tools/lib/BoardResources.h"
#include "tools/lib/FvBuilder.h"

namespace {

bool ReadFile(const std::string& path, tools::Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The smallest image that still reads as a PE file: "MZ" and the offset of a "PE\0\0" signature.
tools::Bytes StandInImage() {
  tools::Bytes image(0x80, 0);
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = 0x40;
  image[0x40] = 'P';
  image[0x41] = 'E';
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  std::string setupData, driverStrings, driverImage, volumeName, output;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--setup-data")
      setupData = argv[i + 1];
    else if (arg == "--driver-strings")
      driverStrings = argv[i + 1];
    else if (arg == "--driver-image")
      driverImage = argv[i + 1];
    else if (arg == "--volume-name")
      volumeName = argv[i + 1];
    else if (arg == "-o")
      output = argv[i + 1];
  }
  if (setupData.empty() || driverStrings.empty() == driverImage.empty() || output.empty()) {
    std::fprintf(stderr,
                 "usage: fwsetup-boardfv --setup-data FILE (--driver-strings FILE | --driver-image FILE) "
                 "[--volume-name GUID] -o OUT\n");
    return 2;
  }
  EFI_GUID name = board::kBoardVolumeName;
  try {
    if (!volumeName.empty()) name = tools::GuidFromText(volumeName);
  } catch (const std::invalid_argument&) {
    std::fprintf(stderr, "fwsetup-boardfv: %s is not a GUID\n", volumeName.c_str());
    return 2;
  }
  tools::Bytes setup, strings, image;
  if (!ReadFile(setupData, &setup) || (!driverStrings.empty() && !ReadFile(driverStrings, &strings)) ||
      (!driverImage.empty() && !ReadFile(driverImage, &image))) {
    std::fprintf(stderr, "fwsetup-boardfv: cannot read the inputs\n");
    return 1;
  }

  std::vector<tools::Bytes> sections;
  sections.push_back(tools::Pe32Section(driverImage.empty() ? StandInImage() : image));
  sections.push_back(tools::UserInterfaceSection(u"fwsetup"));
  if (driverImage.empty())
    sections.push_back(tools::FreeformSubtypeGuidSection(board::kDriverHiiResourceSubtype, strings));
  sections.push_back(tools::FreeformSubtypeGuidSection(gSetupDataSectionGuid, setup));

  tools::FfsFile driver;
  driver.name = board::kDriverFileGuid;
  driver.type = EFI_FV_FILETYPE_DRIVER;
  driver.data = tools::SectionStream(sections);

  tools::FvOptions options;
  options.name = name;
  tools::FvBuilder volume(options);
  volume.AddFile(driver);
  for (const tools::BoardImageFile& image : tools::BoardImageFiles()) {
    tools::FfsFile file;
    file.name = image.file;
    file.type = EFI_FV_FILETYPE_FREEFORM;
    file.data = tools::SectionStream({tools::RawSection(image.data)});
    volume.AddFile(file);
  }
  for (const tools::BoardFontFile& font : tools::BoardFontFiles()) {
    tools::FfsFile file;
    file.name = font.file;
    file.type = EFI_FV_FILETYPE_FREEFORM;
    try {
      file.data = tools::SectionStream({tools::RawSection(tools::ReadBoardFont(font))});
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "fwsetup-boardfv: %s\n", e.what());
      return 1;
    }
    volume.AddFile(file);
  }
  {
    tools::FfsFile file;
    file.name = gUiResourcesFileGuid;
    file.type = EFI_FV_FILETYPE_FREEFORM;
    file.data = tools::SectionStream({tools::RawSection(tools::ResourcesFile(tools::BoardResourceImages()))});
    volume.AddFile(file);
  }
  for (const tools::GuidImage& image : tools::BoardGuidImages()) {
    tools::FfsFile file;
    file.name = image.file;
    file.type = EFI_FV_FILETYPE_FREEFORM;
    file.data = tools::SectionStream({tools::RawSection(tools::EncodePngRgba(image.width, image.height, image.rgba))});
    volume.AddFile(file);
  }
  tools::Bytes built = volume.Build();

  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(built.data()), static_cast<std::streamsize>(built.size()));
  if (!out) {
    std::fprintf(stderr, "fwsetup-boardfv: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
