// Fuzzes the PE32+ reader of the image loader: the input is an image file; its headers are read,
// every section's bytes are mapped, and the "HII" resource and one of a type the file does not
// hold are looked up, with every byte of what is found read (so that the sanitizers see any
// read outside the input).
#include <cstdint>
#include <span>

#include "platform/image/PeImage.h"

namespace {

volatile uint8_t gSink;

void Touch(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  gSink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> file(data, size);
  hosted::pe::ImageHeaders headers;
  if (hosted::pe::ReadHeaders(file, &headers) == EFI_SUCCESS) {
    for (const hosted::pe::Section& s : headers.sections) {
      size_t offset = 0;
      if (hosted::pe::MapRva(file, headers, s.virtualAddress, s.rawSize, &offset))
        Touch(file.subspan(offset, s.rawSize));
    }
  }
  for (std::u16string_view type : {std::u16string_view(u"HII"), std::u16string_view(u"ICON")}) {
    std::span<const uint8_t> found;
    if (hosted::pe::FindResource(file, type, &found) == EFI_SUCCESS) Touch(found);
  }
  return 0;
}
