// fwsetup-boardfv: lays out the demo board's firmware volume.
//
//   fwsetup-boardfv --setup-data FILE --driver-strings FILE -o OUT
//
// The setup driver's file carries a stand-in PE32 image (the hosted driver is linked into the
// simulator), its name, its HII package list and its setup data; later resources (fonts, logos,
// images) are files of their own beside it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "SetupDataLayout.h"
#include "board/BoardImage.h"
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
  std::string setupData, driverStrings, output;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--setup-data") setupData = argv[i + 1];
    else if (arg == "--driver-strings") driverStrings = argv[i + 1];
    else if (arg == "-o") output = argv[i + 1];
  }
  if (setupData.empty() || driverStrings.empty() || output.empty()) {
    std::fprintf(stderr, "usage: fwsetup-boardfv --setup-data FILE --driver-strings FILE -o OUT\n");
    return 2;
  }
  tools::Bytes setup, strings;
  if (!ReadFile(setupData, &setup) || !ReadFile(driverStrings, &strings)) {
    std::fprintf(stderr, "fwsetup-boardfv: cannot read the inputs\n");
    return 1;
  }

  tools::FfsFile driver;
  driver.name = board::kDriverFileGuid;
  driver.type = EFI_FV_FILETYPE_DRIVER;
  driver.data = tools::SectionStream({
      tools::Pe32Section(StandInImage()),
      tools::UserInterfaceSection(u"fwsetup"),
      tools::FreeformSubtypeGuidSection(board::kDriverHiiResourceSubtype, strings),
      tools::FreeformSubtypeGuidSection(gSetupDataSectionGuid, setup),
  });

  tools::FvOptions options;
  options.name = board::kBoardVolumeName;
  tools::FvBuilder volume(options);
  volume.AddFile(driver);
  tools::Bytes image = volume.Build();

  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::fprintf(stderr, "fwsetup-boardfv: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
