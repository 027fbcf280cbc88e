// Writes the seeds that are made with the builders into a target's corpus folder, chosen by the
// folder's name:
//   build/fuzz/fwsetup-fuzzseeds fuzz/corpus/FormPackage
//   build/fuzz/fwsetup-fuzzseeds fuzz/corpus/PeImage
//   build/fuzz/fwsetup-fuzzseeds fuzz/corpus/NvarStore (also UserDefaultsRecord, LegacyDevOrder)
//   build/fuzz/fwsetup-fuzzseeds fuzz/corpus/PartitionTable   (FileName, FileInfo, VolumeRecord)
//   build/fuzz/fwsetup-fuzzseeds fuzz/corpus/ImageLoad
//   build/fuzz/fwsetup-fuzzseeds fuzz/corpus/LoadOptions
//   build/fuzz/fwsetup-fuzzseeds fuzz/corpus/BmpDecoder   (JpegDecoder, PngDecoder)
//   build/fuzz/fwsetup-fuzzseeds fuzz/corpus/EfiDecompress   (GuidedSection)
//   build/fuzz/fwsetup-fuzzseeds fuzz/corpus/ImageSearch
// Run it when the seeds' builders change and commit what it writes.
#include <cstdio>
#include <string>

#include "fuzz/support/DecompressSeeds.h"
#include "fuzz/support/DefaultsSeeds.h"
#include "fuzz/support/FormPackageSeeds.h"
#include "fuzz/support/ImageLoadSeeds.h"
#include "fuzz/support/ImageSearchSeeds.h"
#include "fuzz/support/ImageSeeds.h"
#include "fuzz/support/LoadOptionSeeds.h"
#include "fuzz/support/PeImageSeeds.h"
#include "fuzz/support/StorageSeeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fwsetup-fuzzseeds FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string target = folder.substr(folder.find_last_of('/') + 1);
  auto seeds = fuzzseeds::StorageSeeds(target);
  if (seeds.empty()) {
    seeds = target == "PeImage"              ? fuzzseeds::PeImageSeeds()
            : target == "ImageLoad"          ? fuzzseeds::ImageLoadSeeds()
            : target == "NvarStore"          ? fuzzseeds::NvarStoreSeeds()
            : target == "UserDefaultsRecord" ? fuzzseeds::UserDefaultsSeeds()
            : target == "LegacyDevOrder"     ? fuzzseeds::LegacyOrderSeeds()
            : target == "LoadOptions"        ? fuzzseeds::LoadOptionSeeds()
            : target == "BmpDecoder"         ? fuzzseeds::BmpSeeds()
            : target == "JpegDecoder"        ? fuzzseeds::JpegSeeds()
            : target == "PngDecoder"         ? fuzzseeds::PngSeeds()
            : target == "EfiDecompress"      ? fuzzseeds::EfiDecompressSeeds()
            : target == "GuidedSection"      ? fuzzseeds::GuidedSectionSeeds()
            : target == "ImageSearch"        ? fuzzseeds::ImageSearchSeeds()
                                             : fuzzseeds::FormPackageSeeds();
  }
  for (const auto& [name, bytes] : seeds) {
    std::string path = std::string(argv[1]) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "fwsetup-fuzzseeds: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  }
  return 0;
}
