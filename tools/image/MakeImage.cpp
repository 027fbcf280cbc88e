// fwsetup-image: makes a scripted boot image for the simulator, optionally signed.
//
//   fwsetup-image (--script TEXT | --script-file FILE | --image FILE) [--driver]
//                 [--sign KEY CERT [--chain CERT]...] -o OUT
//   fwsetup-image --digest FILE
//
// --script gives the ".fwsim" lines (\n separates them); --image signs an image made elsewhere.
// --driver makes a boot-service driver instead of an application. --sign appends a signature
// made with the PEM key and certificate; --chain adds a certificate to the signature's SignedData.
// --digest prints the SHA-256 digest a signature of the image covers, for a policy's digest list.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/lib/ImageSigner.h"
#include "tools/lib/ScriptedImageBuilder.h"

namespace {

bool ReadFile(const std::string& path, tools::Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string Unescape(const std::string& text) {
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

int Usage() {
  std::fprintf(stderr,
               "usage: fwsetup-image (--script TEXT | --script-file FILE | --image FILE) [--driver]\n"
               "                     [--sign KEY CERT [--chain CERT]...] -o OUT\n"
               "       fwsetup-image --digest FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script, scriptFile, imageFile, key, cert, output, digestFile;
  std::vector<std::string> chain;
  bool driver = false, haveScript = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&](std::string* value) {
      if (i + 1 >= argc) return false;
      *value = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--script") {
      ok = next(&script);
      haveScript = true;
    } else if (arg == "--script-file") {
      ok = next(&scriptFile);
    } else if (arg == "--image") {
      ok = next(&imageFile);
    } else if (arg == "--driver") {
      driver = true;
    } else if (arg == "--sign") {
      ok = next(&key) && next(&cert);
    } else if (arg == "--chain") {
      std::string c;
      ok = next(&c);
      chain.push_back(c);
    } else if (arg == "--digest") {
      ok = next(&digestFile);
    } else if (arg == "-o") {
      ok = next(&output);
    } else {
      ok = false;
    }
    if (!ok) return Usage();
  }
  try {
    if (!digestFile.empty()) {
      tools::Bytes image;
      if (!ReadFile(digestFile, &image)) throw std::runtime_error("cannot read " + digestFile);
      for (uint8_t b : tools::PeImageDigest(image)) std::printf("%02x", b);
      std::printf("\n");
      return 0;
    }
    if (output.empty() || haveScript + !scriptFile.empty() + !imageFile.empty() != 1) return Usage();
    tools::Bytes image;
    if (!imageFile.empty()) {
      if (!ReadFile(imageFile, &image)) throw std::runtime_error("cannot read " + imageFile);
    } else {
      if (!scriptFile.empty()) {
        tools::Bytes text;
        if (!ReadFile(scriptFile, &text)) throw std::runtime_error("cannot read " + scriptFile);
        script.assign(text.begin(), text.end());
      } else {
        script = Unescape(script);
      }
      image =
          tools::BuildScriptedImage(script, driver ? tools::kSubsystemBootServiceDriver : tools::kSubsystemApplication);
    }
    if (!key.empty()) image = tools::SignPeImage(image, key, cert, chain);
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) throw std::runtime_error("cannot write " + output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fwsetup-image: %s\n", e.what());
    return 1;
  }
  return 0;
}
