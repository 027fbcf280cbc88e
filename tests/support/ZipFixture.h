// A one-entry ZIP archive (deflated, as the update server publishes its images) for the download
// tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ziptest {

// A local file header named Name, Data deflated after it; no central directory (the update's unzip
// reads the first entry only).
std::vector<uint8_t> ZipOf(const std::string& name, const std::vector<uint8_t>& data);

}  // namespace ziptest
