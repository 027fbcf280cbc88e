// Writes scripted images (tools/lib/ScriptedImage.h):
//   fwsetup-scriptedimage --script "print \"Loading\"\nboot-os" -o LOADER.EFI
//   fwsetup-scriptedimage --manifest board/BootVolumes.txt --out build/board-volumes [--sign KEY CERT]
// A script's lines are separated by "\n". A manifest line is "VOLUME PATH SCRIPT": the image for
// SCRIPT goes to OUT/VOLUME/PATH (PATH relative, '/' between folders); '#' at the start of a line
// makes it a comment. --out is made afresh, so that it holds exactly what the manifest lists.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/lib/ImageSigner.h"
#include "tools/lib/ScriptedImage.h"

namespace {

// "\n" in a script given on one line is a line end.
std::string Lines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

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

// The image for a script, signed with the key and certificate (PEM files) when they are given.
tools::Bytes Image(const std::string& script, const std::string& key, const std::string& certificate) {
  tools::Bytes image = tools::ScriptedImageFile(Lines(script));
  return key.empty() ? image : tools::SignPeImage(image, key, certificate);
}

int Manifest(const std::string& manifest, const std::string& out, const std::string& key,
             const std::string& certificate) {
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
    // A script may hold '#' in its texts, so only a whole line is a comment.
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos || text[first] == '#') continue;
    std::istringstream fields(text);
    std::string volume, path, script;
    fields >> volume >> path;
    std::getline(fields >> std::ws, script);
    while (!script.empty() && script.back() == ' ') script.pop_back();
    if (!PlainRelative(volume) || volume.find('/') != std::string::npos || !PlainRelative(path) || script.empty()) {
      std::fprintf(stderr, "%s:%d: expected VOLUME PATH SCRIPT\n", manifest.c_str(), number);
      return 1;
    }
    try {
      if (!WriteFile(std::filesystem::path(out) / volume / path, Image(script, key, certificate))) {
        std::fprintf(stderr, "fwsetup-scriptedimage: cannot write %s/%s/%s\n", out.c_str(), volume.c_str(),
                     path.c_str());
        return 1;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s:%d: %s\n", manifest.c_str(), number, e.what());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script, output, manifest, out, key, certificate;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--sign" && i + 2 < argc) {
      key = argv[i + 1];
      certificate = argv[i + 2];
      ++i;
    } else if (option == "--script")
      script = argv[i + 1];
    else if (option == "-o")
      output = argv[i + 1];
    else if (option == "--manifest")
      manifest = argv[i + 1];
    else if (option == "--out")
      out = argv[i + 1];
  }
  if (!manifest.empty() && !out.empty()) return Manifest(manifest, out, key, certificate);
  if (script.empty() || output.empty()) {
    std::fprintf(stderr,
                 "usage: fwsetup-scriptedimage --script SCRIPT -o FILE [--sign KEY CERT]\n"
                 "       fwsetup-scriptedimage --manifest FILE --out FOLDER [--sign KEY CERT]\n");
    return 2;
  }
  try {
    if (!WriteFile(output, Image(script, key, certificate))) {
      std::fprintf(stderr, "fwsetup-scriptedimage: cannot write %s\n", output.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fwsetup-scriptedimage: %s\n", e.what());
    return 1;
  }
  return 0;
}
