// Writes scripted images (tools/lib/ScriptedImage.h):
//   fwsetup-scriptedimage --line "fail EFI_LOAD_ERROR" -o LOADER.EFI
//   fwsetup-scriptedimage --manifest board/BootVolumes.txt --out build/board-volumes
// A manifest line is "VOLUME PATH LINE": the image for LINE goes to OUT/VOLUME/PATH (PATH relative,
// '/' between folders); '#' starts a comment. --out is made afresh, so that it holds exactly what
// the manifest lists.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/lib/ScriptedImage.h"

namespace {

bool WriteFile(const std::filesystem::path& path, const tools::Bytes& bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A relative path of plain names: no root, no "." or "..", nothing empty.
bool PlainRelative(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return path.back() != '/';
}

int Manifest(const std::string& manifest, const std::string& out) {
  std::ifstream in(manifest);
  if (!in) {
    std::fprintf(stderr, "fwsetup-scriptedimage: cannot read %s\n", manifest.c_str());
    return 1;
  }
  std::error_code error;
  std::filesystem::remove_all(out, error);
  std::filesystem::create_directories(out, error);
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    size_t hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    std::istringstream fields(text);
    std::string volume, path, line;
    if (!(fields >> volume)) continue;
    fields >> path;
    std::getline(fields >> std::ws, line);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!PlainRelative(volume) || volume.find('/') != std::string::npos || !PlainRelative(path) || line.empty()) {
      std::fprintf(stderr, "%s:%d: expected VOLUME PATH LINE\n", manifest.c_str(), number);
      return 1;
    }
    try {
      if (!WriteFile(std::filesystem::path(out) / volume / path, tools::BuildScriptedImage(line))) {
        std::fprintf(stderr, "fwsetup-scriptedimage: cannot write %s/%s/%s\n", out.c_str(), volume.c_str(),
                     path.c_str());
        return 1;
      }
    } catch (const std::invalid_argument& e) {
      std::fprintf(stderr, "%s:%d: %s\n", manifest.c_str(), number, e.what());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string line, output, manifest, out;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--line")
      line = argv[i + 1];
    else if (option == "-o")
      output = argv[i + 1];
    else if (option == "--manifest")
      manifest = argv[i + 1];
    else if (option == "--out")
      out = argv[i + 1];
  }
  if (!manifest.empty() && !out.empty()) return Manifest(manifest, out);
  if (line.empty() || output.empty()) {
    std::fprintf(stderr,
                 "usage: fwsetup-scriptedimage --line LINE -o FILE\n"
                 "       fwsetup-scriptedimage --manifest FILE --out FOLDER\n");
    return 2;
  }
  try {
    if (!WriteFile(output, tools::BuildScriptedImage(line))) {
      std::fprintf(stderr, "fwsetup-scriptedimage: cannot write %s\n", output.c_str());
      return 1;
    }
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "fwsetup-scriptedimage: %s\n", e.what());
    return 1;
  }
  return 0;
}
