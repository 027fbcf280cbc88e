// fwsetup-eficompress: packs files with the standard's compression (EFI_STANDARD_COMPRESSION),
// our encoder (tools/lib/EfiCompress.h), for the firmware test that has the firmware's own EFI
// Decompress read a stream of ours.
//
//   fwsetup-eficompress -o OUT [--plain PLAIN] IN...
//
// OUT is the header and stream of the inputs one after another; PLAIN receives the same inputs
// unpacked, for the check.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/lib/EfiCompress.h"

namespace {

void Write(const std::string& path, const tools::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, plain;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "-o" || arg == "--plain") && i + 1 < argc) {
      (arg == "-o" ? output : plain) = argv[++i];
    } else if (!arg.empty() && arg[0] != '-') {
      inputs.push_back(arg);
    } else {
      output.clear();
      break;
    }
  }
  if (output.empty() || inputs.empty()) {
    std::fprintf(stderr, "usage: fwsetup-eficompress -o OUT [--plain PLAIN] IN...\n");
    return 2;
  }
  try {
    tools::Bytes data;
    for (const std::string& input : inputs) {
      std::ifstream in(input, std::ios::binary);
      if (!in) throw std::runtime_error("cannot read " + input);
      data.insert(data.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Write(output, tools::EfiCompress(data));
    if (!plain.empty()) Write(plain, data);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fwsetup-eficompress: %s\n", e.what());
    return 1;
  }
  return 0;
}
