// fwsetup-setupdata: writes the driver's setup data (what follows the section's subtype GUID).
//
//   fwsetup-setupdata [--description FILE] -o OUT
//
// Without a description the setup data holds the built-in form set alone. Built with
// FWSETUP_SETUPDATA_PRECOMPILE (the program then links the driver, the board's forms and the
// hosted platform), it also holds the precompiled pages of the board's main form package.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/lib/SetupDataBuilder.h"
#ifdef FWSETUP_SETUPDATA_PRECOMPILE
#include "board/forms/FormDrivers.h"
#include "tools/lib/SetupDataPrecompile.h"
#endif

namespace {

// The engine's own built-in form set.
constexpr EFI_GUID kBuiltInFormset = {0x2C61A4E9, 0x7D03, 0x4B58, {0xA1, 0x9F, 0x6E, 0x30, 0xC2, 0x5B, 0x84, 0x17}};

}  // namespace

int main(int argc, char** argv) {
  std::string descriptionPath, output;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--description")
      descriptionPath = argv[i + 1];
    else if (arg == "-o")
      output = argv[i + 1];
  }
  if (output.empty()) {
    std::fprintf(stderr, "usage: fwsetup-setupdata [--description FILE] -o OUT\n");
    return 2;
  }

  tools::SetupDataDescription description;
  if (!descriptionPath.empty()) {
    std::ifstream in(descriptionPath);
    if (!in) {
      std::fprintf(stderr, "fwsetup-setupdata: cannot read %s\n", descriptionPath.c_str());
      return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (!tools::ParseSetupDataDescription(text, &description, &error)) {
      std::fprintf(stderr, "fwsetup-setupdata: %s: %s\n", descriptionPath.c_str(), error.c_str());
      return 1;
    }
  }
  // The built-in form set is entry 0 of the formset list unless the description says otherwise.
  bool namedFormset = false;
  for (UINT8 byte : tools::GuidBytes(description.formsetGuid)) namedFormset |= byte != 0;
  if (!namedFormset) description.formsetGuid = kBuiltInFormset;
  if (description.formsets.empty()) description.formsets.push_back({.guid = description.formsetGuid});

#ifdef FWSETUP_SETUPDATA_PRECOMPILE
  {
    std::string error;
    if (!tools::PrecompileFormPackage(board::forms::BuildSetupFormsPackage(), &description, &error)) {
      std::fprintf(stderr, "fwsetup-setupdata: precompiled pages: %s\n", error.c_str());
      return 1;
    }
  }
#endif

  tools::Bytes data;
  try {
    data = tools::BuildSetupData(description);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fwsetup-setupdata: %s\n", e.what());
    return 1;
  }
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) {
    std::fprintf(stderr, "fwsetup-setupdata: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
