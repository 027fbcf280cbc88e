// Writes the seeds that are made with the builders into a target's corpus folder:
//   build/fuzz/fwsetup-fuzzseeds fuzz/corpus/FormPackage
// Run it when the seeds' forms change and commit what it writes.
#include <cstdio>
#include <string>

#include "fuzz/support/FormPackageSeeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fwsetup-fuzzseeds FOLDER\n");
    return 2;
  }
  for (const auto& [name, bytes] : fuzzseeds::FormPackageSeeds()) {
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
