// fwsetup-capsule: makes a firmware image for the file flash utility, carrying the simulator's
// stand-in for the flash driver (tools/lib/FirmwareImageBuilder.h, docs/scripted-images.md).
//
//   fwsetup-capsule [--driver trusted|untrusted|unsigned] [--flat] [--driver-only] [--steps N]
//                   [--key KEY --cert CERT] [--other-key KEY --other-cert CERT] --out FILE
//
// --driver says how the stand-in is signed: with the build's image-signing key (trusted, the
// default), with another key (untrusted) or not at all. The output is a capsule file (the capsule
// header, then the flat ROM image) unless --flat asks for the ROM image alone; --driver-only writes
// the stand-in's PE32 image by itself. --steps gives the progress steps of its Flash (10). The
// build's keys are the defaults of --key/--cert and --other-key/--other-cert.
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tools/lib/FirmwareImageBuilder.h"
#include "tools/lib/ImageSigner.h"

namespace {

#ifndef FWSETUP_CAPSULE_KEY
#define FWSETUP_CAPSULE_KEY ""
#define FWSETUP_CAPSULE_CERT ""
#define FWSETUP_CAPSULE_OTHER_KEY ""
#define FWSETUP_CAPSULE_OTHER_CERT ""
#endif

int Usage() {
  std::fprintf(stderr,
               "usage: fwsetup-capsule [--driver trusted|untrusted|unsigned] [--flat] [--driver-only] [--steps N]\n"
               "                       [--key KEY --cert CERT] [--other-key KEY --other-cert CERT] --out FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string driver = "trusted", output, steps = "10";
  std::string key = FWSETUP_CAPSULE_KEY, cert = FWSETUP_CAPSULE_CERT;
  std::string otherKey = FWSETUP_CAPSULE_OTHER_KEY, otherCert = FWSETUP_CAPSULE_OTHER_CERT;
  bool flat = false, driverOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&](std::string* value) {
      if (i + 1 >= argc) return false;
      *value = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--driver") {
      ok = next(&driver) && (driver == "trusted" || driver == "untrusted" || driver == "unsigned");
    } else if (arg == "--flat") {
      flat = true;
    } else if (arg == "--driver-only") {
      driverOnly = true;
    } else if (arg == "--steps") {
      ok = next(&steps) && !steps.empty() && steps.size() <= 6 &&
           steps.find_first_not_of("0123456789") == std::string::npos;
    } else if (arg == "--key") {
      ok = next(&key);
    } else if (arg == "--cert") {
      ok = next(&cert);
    } else if (arg == "--other-key") {
      ok = next(&otherKey);
    } else if (arg == "--other-cert") {
      ok = next(&otherCert);
    } else if (arg == "--out") {
      ok = next(&output);
    } else {
      ok = false;
    }
    if (!ok) return Usage();
  }
  if (output.empty() || (flat && driverOnly)) return Usage();
  try {
    tools::FlashDriverOptions options;
    options.steps = static_cast<unsigned>(std::stoul(steps));
    tools::Bytes pe = tools::FlashDriverImage(options);
    if (driver == "trusted") pe = tools::SignPeImage(pe, key, cert);
    if (driver == "untrusted") pe = tools::SignPeImage(pe, otherKey, otherCert);
    tools::Bytes file = pe;
    if (!driverOnly) {
      file = tools::FlatFirmwareImage(pe);
      if (!flat) file = tools::FirmwareCapsule(file);
    }
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) throw std::runtime_error("cannot write " + output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fwsetup-capsule: %s\n", e.what());
    return 1;
  }
  return 0;
}
